#pragma once

#include "foundation/Uuid.h"
#include "models/prompts/RecipeModels.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace scrivlet {

class SavePromptForm;

// What the Workspace's save-prompt sheet shows and allows for one state of
// its form and of the recipe store, worked out without any widget.
struct SavePromptPresentation {
    static constexpr qsizetype kBodyLimitBytes = 262'144;

    // The replacement question for an occupied slot.
    struct Alert {
        Uuid confirmationID;
        QString title;
        QString message;
        bool operator==(const Alert&) const = default;
    };

    // `recoveryGuidance` is the store's sentence when it cannot persist.
    static SavePromptPresentation read(const SavePromptForm& form, bool canPersist,
                                       const std::optional<QString>& recoveryGuidance);
    // "N / 262144 UTF-8 bytes".
    static QString byteCounter(QStringView text);

    // Shared by both save buttons: pending, a store that cannot persist, or
    // an unacknowledged partial capture.
    bool saveDisabled = false;
    // Name, topic, body and slot picker: pending or saved already.
    bool entryLocked = false;
    bool pending = false;
    bool bodyEditable = true;
    bool slotPickerEnabled = false;
    // "Choose a slot (optional)", then each slot of the save order with
    // " · occupied" or " · unused".
    QStringList slotChoices;
    // The picker's row for the selected slot; 0 for none.
    int selectedSlotRow = 0;
    std::optional<QString> bindingsIssue;
    std::optional<RecipeSlot> suggestion;
    QString suggestionTitle;
    bool showsAllOccupied = false;
    std::optional<QString> issue;
    std::optional<QString> storageGuidance;
    // The assign button, shown for a chosen slot until the prompt is saved.
    bool showsAssign = false;
    bool assignEnabled = false;
    QString assignTitle;
    QString saveTitle;
    std::optional<Alert> alert;

    bool operator==(const SavePromptPresentation&) const = default;
};

} // namespace scrivlet
