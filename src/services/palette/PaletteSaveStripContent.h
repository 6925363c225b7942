#pragma once

#include <QString>

#include <optional>

namespace scrivlet {

class SavePromptForm;

// What the palette's save strip shows for one save form, worked out afresh at
// every redraw: the size line, which buttons stand, the one message, the one
// issue sentence, the notice and what Return in the name field asks for.
struct PaletteSaveStripContent {
    enum class Message { None, AcknowledgementRequired, SlotsOccupied };

    static const QString& acknowledgementMessage();
    static const QString& slotsOccupiedMessage();

    // "literal · N bytes", N the UTF-8 byte count of the source text.
    QString sizeLine;
    // No save button while the capture waits for an acknowledgement.
    bool showsSave = false;
    // "Save & Assign " and the slot, while a slot is chosen from loaded pins.
    std::optional<QString> assignTitle;
    Message message = Message::None;
    // The form's issue, or else its pins' issue, as one sentence.
    std::optional<QString> issue;
    std::optional<QString> notice;
    bool pending = false;
    // Return in the name field saves pinned exactly when a slot is chosen.
    bool returnAssigns = false;

    // The text of `message`; empty for None.
    QString messageText() const;

    static PaletteSaveStripContent of(const SavePromptForm& form);
};

} // namespace scrivlet
