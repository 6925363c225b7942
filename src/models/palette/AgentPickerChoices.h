#pragma once

#include "foundation/Uuid.h"
#include "models/improve/ImprovementTarget.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace scrivlet {

// What the agent picker offers: the choice "Choose an agent", a stale choice
// kept visible as unavailable, then one entry per target in the caller's
// order. The selection itself stays with the caller.
struct AgentPickerChoices {
    // One entry of the pop-up; the tag is what choosing it selects.
    struct Item {
        QString text;
        std::optional<Uuid> tag;
        bool operator==(const Item&) const = default;
    };

    static const QString& defaultLabel();
    static const QString& defaultHint();

    QList<ImprovementTarget> targets;
    std::optional<Uuid> selectedID;
    // Why the current choice cannot run; shown instead of the hint.
    std::optional<QString> unavailableReason;
    bool isDisabled = false;
    QString label = defaultLabel();
    QString hint = defaultHint();

    std::vector<Item> items() const;
    // The entry showing `selectedID`.
    std::size_t selectedIndex() const;
    QString helpText() const;
};

} // namespace scrivlet
