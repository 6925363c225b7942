#pragma once

#include "components/RoundedSurface.h"

class QVBoxLayout;

namespace scrivlet {

// One group of a settings form: a rounded card on the content surface whose
// rows go into column().
class SettingsGroupCard final : public RoundedSurface {
public:
    explicit SettingsGroupCard(QWidget* parent);

    QVBoxLayout* column() const { return column_; }

private:
    QVBoxLayout* column_;
};

} // namespace scrivlet
