#pragma once

#include "components/workspace/ProviderPicker.h"

class QWidget;

namespace scrivlet {

class RunState;
class WorkspaceState;

// The capsule above the composer that names the agent the next Run uses and
// opens the provider menu.
ProviderPickerButton* makeRunProviderPicker(QWidget* parent);

// The drop-down below the picker: a heading, one row per installed agent and
// the way to the Providers screen. It reads the state and the verdict log
// when it is built; the Run screen builds it afresh whenever they change.
class ProviderMenu final : public ProviderPickerMenu {
    Q_OBJECT

public:
    // The narrowest the menu is drawn.
    static constexpr int kWidth = kCapsuleWidth;

    ProviderMenu(RunState& run, WorkspaceState& state, QWidget* parent = nullptr);
};

} // namespace scrivlet
