#pragma once

#include "foundation/Clock.h"
#include "models/settings/ImprovementInstruction.h"

#include <QObject>
#include <QString>

#include <optional>

namespace scrivlet {

// The state of the sheet that creates or edits one improvement instruction:
// the two edited fields, their validation, and the finished instruction.
// Errors show only after the first save attempt, and from then on follow
// the fields. Main thread only.
class InstructionEditorForm final : public QObject {
    Q_OBJECT

public:
    // Longer texts would make every Improve request that uses the instruction fail.
    static constexpr qsizetype kNameByteLimit = 512;
    static constexpr qsizetype kTextByteLimit = 65'536;

    explicit InstructionEditorForm(std::optional<ImprovementInstruction> existing,
                                   const Clock& clock = Clock::live(), QObject* parent = nullptr);

    const std::optional<ImprovementInstruction>& existing() const { return existing_; }
    // "New Instruction" or "Edit Instruction".
    QString title() const;

    const QString& name() const { return name_; }
    void setName(const QString& name);
    const QString& instructionText() const { return instructionText_; }
    void setInstructionText(const QString& text);

    bool showValidation() const { return showValidation_; }
    // Not blank after trimming, within its byte limit and free of NUL.
    bool nameIsValid() const;
    bool textIsValid() const;
    // The line under each field; none while it is valid or before the first save.
    std::optional<QString> nameError() const;
    std::optional<QString> textError() const;
    bool isSaveEnabled() const;

    // Turns validation on; when both fields are valid, returns the finished
    // instruction with trimmed name and text: the existing one's identity and
    // creation date with a new update date, or a new identity.
    std::optional<ImprovementInstruction> attemptSave();

Q_SIGNALS:
    // Any field, error or the Save button's state may have changed.
    void changed();

private:
    std::optional<ImprovementInstruction> existing_;
    const Clock& clock_;
    QString name_;
    QString instructionText_;
    bool showValidation_ = false;
};

} // namespace scrivlet
