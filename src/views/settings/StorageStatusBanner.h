#pragma once

#include "models/common/StorageHealth.h"
#include "services/settings/StorageStatusLine.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;

namespace scrivlet {

class KitText;
class StyledButton;

// One store's health as a row: an icon, the status line, the guidance of a
// failure, and optionally one action button. It keeps no state of its own
// beyond its inputs and never hides itself: whoever places it decides.
class StorageStatusBanner final : public QWidget {
    Q_OBJECT

public:
    explicit StorageStatusBanner(QWidget* parent = nullptr);

    // `guidance` none: the failure's own guidance. Given, it is said in its
    // place, or on its own for a store with no failure; empty, the banner
    // says nothing under its status line (another row says why).
    void setInputs(const QString& storeLabel, const StorageHealth& health,
                   std::optional<QString> actionLabel = std::nullopt, std::function<void()> action = {},
                   std::optional<QString> guidance = std::nullopt);

    const StorageStatusLine& line() const { return line_; }
    // The action button, or none while the banner offers no action.
    StyledButton* actionButton() const;
    KitText* guidanceText() const { return guidance_; }

private:
    class Icon;

    StorageStatusLine line_;
    std::function<void()> action_;
    Icon* icon_;
    KitText* status_;
    KitText* guidance_;
    StyledButton* button_ = nullptr;
    QHBoxLayout* row_;
};

} // namespace scrivlet
