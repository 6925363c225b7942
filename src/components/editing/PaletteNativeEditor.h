#pragma once

#include "components/editing/SessionTextView.h"
#include "services/editing/PaletteTextSession.h"

#include <functional>

namespace scrivlet {

// A palette text field shown in `container`: the session's view, moved there
// when another container held it, told to report focus to `focusChanged`
// (replacing the callback of the container that embedded it before).
struct PaletteNativeEditor {
    static SessionTextView* attach(QWidget* container, PaletteTextSession& session,
                                   std::function<void(bool)> focusChanged = {});
};

} // namespace scrivlet
