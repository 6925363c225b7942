/*
 * Holds the typed name and instruction text, judges them, and builds the finished instruction. The
 * setters store the text as typed and emit changed() only for a new value. Validity, error lines
 * and the Save state are not stored but worked out from the fields on each call, through issueOf.
 * The first attemptSave sets showValidation_, which nothing sets back, so the error lines follow
 * the fields from then on.
 */
#include "components/InstructionEditorForm.h"

#include "foundation/MainThread.h"
#include "foundation/Text.h"

namespace scrivlet {

namespace {

enum class FieldIssue {
    None,
    Empty,
    // Also stands for text with a NUL in it, since one message covers both cases.
    OverLimit,
};

// Trims before measuring, because attemptSave hands out the trimmed text: spaces round a name of
// exactly 512 bytes do not make it too long. The limit counts UTF-8 bytes, not characters, so 300
// two-byte letters are 600 bytes and exceed the name's 512.
FieldIssue issueOf(const QString& value, qsizetype byteLimit)
{
    const QString trimmed = text::trimmed(value);
    if (trimmed.isEmpty()) {
        return FieldIssue::Empty;
    }
    if (text::containsNul(trimmed) || text::utf8ByteCount(trimmed) > byteLimit) {
        return FieldIssue::OverLimit;
    }
    return FieldIssue::None;
}

} // namespace

InstructionEditorForm::InstructionEditorForm(std::optional<ImprovementInstruction> existing, const Clock& clock,
                                             QObject* parent)
    : QObject(parent), existing_(std::move(existing)), clock_(clock)
{
    requireMainThread();
    // Reads the member, as the parameter has already been moved from.
    if (existing_) {
        name_ = existing_->name;
        instructionText_ = existing_->instructionText;
    }
}

QString InstructionEditorForm::title() const
{
    return existing_ ? QStringLiteral("Edit Instruction") : QStringLiteral("New Instruction");
}

void InstructionEditorForm::setName(const QString& name)
{
    requireMainThread();
    if (name == name_) {
        return;
    }
    name_ = name;
    Q_EMIT changed();
}

void InstructionEditorForm::setInstructionText(const QString& text)
{
    requireMainThread();
    if (text == instructionText_) {
        return;
    }
    instructionText_ = text;
    Q_EMIT changed();
}

bool InstructionEditorForm::nameIsValid() const
{
    return issueOf(name_, kNameByteLimit) == FieldIssue::None;
}

bool InstructionEditorForm::textIsValid() const
{
    return issueOf(instructionText_, kTextByteLimit) == FieldIssue::None;
}

std::optional<QString> InstructionEditorForm::nameError() const
{
    if (!showValidation_) {
        return std::nullopt;
    }
    switch (issueOf(name_, kNameByteLimit)) {
    case FieldIssue::None:
        return std::nullopt;
    case FieldIssue::Empty:
        return QStringLiteral("Name cannot be empty.");
    case FieldIssue::OverLimit:
        return QStringLiteral("Name must be plain text up to 512 UTF-8 bytes.");
    }
    return std::nullopt;
}

std::optional<QString> InstructionEditorForm::textError() const
{
    if (!showValidation_) {
        return std::nullopt;
    }
    switch (issueOf(instructionText_, kTextByteLimit)) {
    case FieldIssue::None:
        return std::nullopt;
    case FieldIssue::Empty:
        return QStringLiteral("Instruction text cannot be empty.");
    case FieldIssue::OverLimit:
        return QStringLiteral("Instruction text must be plain text up to 65,536 UTF-8 bytes.");
    }
    return std::nullopt;
}

// Stays true before the first attempt even with empty fields, because that attempt is what brings
// up the errors. After it, a blank name turns this false until both fields are valid again.
bool InstructionEditorForm::isSaveEnabled() const
{
    return !showValidation_ || (nameIsValid() && textIsValid());
}

std::optional<ImprovementInstruction> InstructionEditorForm::attemptSave()
{
    requireMainThread();
    if (!showValidation_) {
        // Emitted before the fields are checked, so that a refused first save still makes
        // listeners show the errors.
        showValidation_ = true;
        Q_EMIT changed();
    }
    if (!nameIsValid() || !textIsValid()) {
        return std::nullopt;
    }
    const QString name = text::trimmed(name_);
    const QString instructionText = text::trimmed(instructionText_);
    if (existing_) {
        // Edits a copy, so the id, the creation date and existing_ itself stay as they were.
        ImprovementInstruction edited = *existing_;
        edited.name = name;
        edited.instructionText = instructionText;
        edited.updatedAt = clock_.now();
        return edited;
    }
    ImprovementInstruction created;
    created.id = Uuid::generate();
    created.createdAt = clock_.now();
    created.updatedAt = clock_.now();
    created.name = name;
    created.instructionText = instructionText;
    return created;
}

} // namespace scrivlet
