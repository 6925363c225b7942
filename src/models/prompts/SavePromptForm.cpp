/*
 * Holds the editable state of one save: each field has a getter and a setter that check for the
 * main thread, and the setters signal changes. The form starts from an immutable source, whose
 * text is copied into an editable field while the source keeps the original. Some setters affect
 * other fields: a new name re-examines the current issue, and a changed text withdraws the
 * acknowledgement. The slot suggestion and the validation are computed from the fields on every
 * call and not stored, so callers ask again after a change.
 */
#include "models/prompts/SavePromptForm.h"

#include "foundation/Clock.h"
#include "foundation/MainThread.h"
#include "foundation/Text.h"

#include <QSet>

#include <utility>

namespace scrivlet {

namespace {

// Stores `value` and notifies only when it differs from the current one.
template <class T, class Signal>
void assignFormField(SavePromptForm* form, T& field, T value, Signal signal)
{
    requireMainThread();
    if (field == value) {
        return;
    }
    // Store first, then signal: a directly connected slot that reads the getter must see the new
    // value. Because equal values return above, a slot that sets the same value again ends there
    // and does not loop.
    field = std::move(value);
    Q_EMIT(form->*signal)();
}

} // namespace

// The flag reads the member provenance_, not the parameter, which has already been moved from.
// This depends on provenance_ being declared before requiresAcknowledgement_ in the class, since
// members are initialised in declaration order. Passing false cannot switch off the requirement
// for a partial or truncated provenance.
SavePromptSource::SavePromptSource(QString text, std::optional<RecipeProvenance> provenance, QString label,
                                   bool requiresAcknowledgement)
    : text_(std::move(text)), provenance_(std::move(provenance)), label_(std::move(label)),
      requiresAcknowledgement_(requiresAcknowledgement || (provenance_ && provenance_->isPartial)
                               || (provenance_ && provenance_->isTruncated))
{
}

QString SavePromptSource::boundedLabel(QStringView label)
{
    QString bounded;
    qsizetype bytes = 0;
    for (qsizetype index = 0; index < label.size();) {
        // A surrogate pair is one scalar; a lone surrogate counts as one of
        // three bytes, as Text.h counts it.
        const bool pair = label[index].isHighSurrogate() && index + 1 < label.size()
            && label[index + 1].isLowSurrogate();
        // The index moves on before the NUL check below, so skipping a NUL still advances the
        // loop. A skipped NUL also uses none of the byte budget.
        const QStringView scalar = label.sliced(index, pair ? 2 : 1);
        index += scalar.size();
        if (scalar[0].unicode() == 0) {
            continue;
        }
        // With 511 bytes taken, a two-byte "é" would make 513 and ends the label at 511, even if a
        // one-byte letter follows. Exactly 512 still fits.
        const qsizetype scalarBytes = text::utf8ByteCount(scalar);
        // The first scalar that does not fit ends the label; later, shorter
        // ones are not tried.
        if (bytes + scalarBytes > kLabelMaximumBytes) {
            break;
        }
        bytes += scalarBytes;
        bounded.append(scalar);
    }
    return bounded;
}

namespace SavePromptSlots {

const QList<RecipeSlot>& ordered()
{
    static const QList<RecipeSlot> slots = [] {
        const QString characters = QStringLiteral("1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        QList<RecipeSlot> made;
        for (qsizetype index = 0; index < characters.size(); ++index) {
            // The dereference relies on fromRawValue accepting each of these 36 one-character
            // strings. Anyone who changes the list must keep to characters it accepts.
            made.append(*RecipeSlot::fromRawValue(characters.sliced(index, 1)));
        }
        return made;
    }();
    return slots;
}

// Collects the used slots in a set, so duplicate bindings do no harm, then walks the offered
// order. With pins on 1 and 3 the answer is 2; with no pins it is 1; with 1 to 9 taken it is 0.
std::optional<RecipeSlot> firstUnused(const QList<RecipeSlotBinding>& bindings)
{
    QSet<RecipeSlot> used;
    for (const RecipeSlotBinding& binding : bindings) {
        used.insert(binding.slot);
    }
    for (const RecipeSlot& slot : ordered()) {
        if (!used.contains(slot)) {
            return slot;
        }
    }
    return std::nullopt;
}

} // namespace SavePromptSlots

// The text is copied from source_, not from the parameter, which is empty-handed after the move;
// source_ must therefore stay declared before text_.
SavePromptForm::SavePromptForm(SavePromptSource source, QObject* parent)
    : QObject(parent), id_(Uuid::generate()), source_(std::move(source)), text_(source_.text()),
      bindingsRequestID_(Uuid::generate())
{
    requireMainThread();
}

const Uuid& SavePromptForm::id() const
{
    requireMainThread();
    return id_;
}

const SavePromptSource& SavePromptForm::source() const
{
    requireMainThread();
    return source_;
}

const QString& SavePromptForm::name() const
{
    requireMainThread();
    return name_;
}

void SavePromptForm::setName(QString name)
{
    // The name is stored before the issue is re-examined, because followingName must judge the new
    // name. Slots on nameChanged therefore still see the old issue; issueChanged follows if it
    // differs.
    assignFormField(this, name_, std::move(name), &SavePromptForm::nameChanged);
    // A refusal of the name is about the name as it reads now.
    setIssue(RecipeStoreIssue::followingName(issue_, name_));
}

const QString& SavePromptForm::text() const
{
    requireMainThread();
    return text_;
}

void SavePromptForm::setText(QString text)
{
    requireMainThread();
    // An equal text must return before the last step, or setting the same text again would
    // withdraw a valid acknowledgement. That is why this setter does its own comparison instead of
    // using assignFormField.
    if (text_ == text) {
        return;
    }
    text_ = std::move(text);
    Q_EMIT textChanged();
    // Editing the text and restoring it still needs a new acknowledgement.
    setAcknowledgesPartial(false);
}

const QString& SavePromptForm::topic() const
{
    requireMainThread();
    return topic_;
}

void SavePromptForm::setTopic(QString topic)
{
    assignFormField(this, topic_, std::move(topic), &SavePromptForm::topicChanged);
}

bool SavePromptForm::isFavorite() const
{
    requireMainThread();
    return isFavorite_;
}

void SavePromptForm::setIsFavorite(bool isFavorite)
{
    assignFormField(this, isFavorite_, isFavorite, &SavePromptForm::isFavoriteChanged);
}

bool SavePromptForm::acknowledgesPartial() const
{
    requireMainThread();
    return acknowledgesPartial_;
}

void SavePromptForm::setAcknowledgesPartial(bool acknowledgesPartial)
{
    assignFormField(this, acknowledgesPartial_, acknowledgesPartial, &SavePromptForm::acknowledgesPartialChanged);
}

const std::optional<RecipeSlot>& SavePromptForm::selectedSlot() const
{
    requireMainThread();
    return selectedSlot_;
}

void SavePromptForm::setSelectedSlot(std::optional<RecipeSlot> slot)
{
    assignFormField(this, selectedSlot_, slot, &SavePromptForm::selectedSlotChanged);
}

const std::optional<RecipeStoreIssue>& SavePromptForm::issue() const
{
    requireMainThread();
    return issue_;
}

void SavePromptForm::setIssue(std::optional<RecipeStoreIssue> issue)
{
    assignFormField(this, issue_, std::move(issue), &SavePromptForm::issueChanged);
}

const std::optional<QString>& SavePromptForm::notice() const
{
    requireMainThread();
    return notice_;
}

void SavePromptForm::setNotice(std::optional<QString> notice)
{
    assignFormField(this, notice_, std::move(notice), &SavePromptForm::noticeChanged);
}

bool SavePromptForm::isPending() const
{
    requireMainThread();
    return isPending_;
}

void SavePromptForm::setIsPending(bool isPending)
{
    assignFormField(this, isPending_, isPending, &SavePromptForm::isPendingChanged);
}

const std::optional<RecipeStoreSnapshot>& SavePromptForm::savedSnapshot() const
{
    requireMainThread();
    return savedSnapshot_;
}

void SavePromptForm::setSavedSnapshot(std::optional<RecipeStoreSnapshot> snapshot)
{
    assignFormField(this, savedSnapshot_, std::move(snapshot), &SavePromptForm::savedSnapshotChanged);
}

const QList<RecipeSlotBinding>& SavePromptForm::bindings() const
{
    requireMainThread();
    return bindings_;
}

// When pins arrive, set them before setting bindingsLoaded to true: suggestedSlot reads both, and
// the other order would briefly offer a slot worked out from the old list.
void SavePromptForm::setBindings(QList<RecipeSlotBinding> bindings)
{
    assignFormField(this, bindings_, std::move(bindings), &SavePromptForm::bindingsChanged);
}

const std::optional<RecipeStoreIssue>& SavePromptForm::bindingsIssue() const
{
    requireMainThread();
    return bindingsIssue_;
}

void SavePromptForm::setBindingsIssue(std::optional<RecipeStoreIssue> issue)
{
    assignFormField(this, bindingsIssue_, std::move(issue), &SavePromptForm::bindingsIssueChanged);
}

bool SavePromptForm::bindingsLoaded() const
{
    requireMainThread();
    return bindingsLoaded_;
}

void SavePromptForm::setBindingsLoaded(bool loaded)
{
    assignFormField(this, bindingsLoaded_, loaded, &SavePromptForm::bindingsLoadedChanged);
}

const Uuid& SavePromptForm::bindingsRequestID() const
{
    requireMainThread();
    return bindingsRequestID_;
}

void SavePromptForm::setBindingsRequestID(Uuid requestID)
{
    assignFormField(this, bindingsRequestID_, requestID, &SavePromptForm::bindingsRequestIDChanged);
}

const std::optional<SavePromptForm::AssignmentConfirmation>& SavePromptForm::assignmentConfirmation() const
{
    requireMainThread();
    return assignmentConfirmation_;
}

// Even clearing an already empty confirmation notifies, so a slot on this signal must not call the
// setter unconditionally.
void SavePromptForm::setAssignmentConfirmation(std::optional<AssignmentConfirmation> confirmation)
{
    // No equality: every assignment notifies.
    requireMainThread();
    assignmentConfirmation_ = std::move(confirmation);
    Q_EMIT assignmentConfirmationChanged();
}

std::optional<RecipeSlot> SavePromptForm::suggestedSlot() const
{
    requireMainThread();
    // Before loading, an empty list says nothing about which slots are free; without this check it
    // would suggest slot 1 even if that is taken.
    if (!bindingsLoaded_) {
        return std::nullopt;
    }
    return SavePromptSlots::firstUnused(bindings_);
}

std::optional<RecipeStoreIssue> SavePromptForm::validationIssue() const
{
    requireMainThread();
    // The name is checked apart from the trial below, which is not given it. A bad name returns at
    // once, so a problem in the text shows only after the name passes.
    if (auto checked = RecipeValidation::name(name_); !checked) {
        return RecipeStoreIssue::validation(checked.error());
    }
    // The text exactly as typed, never trimmed; a topic only when not empty,
    // and then untrimmed too.
    const auto trial = RecipeRevision::create(
        Uuid::generate(), Uuid::generate(), 1, text_, RecipeTemplate::kSyntaxVersion,
        RecipeContentKind::LiteralPrompt, topic_.isEmpty() ? std::nullopt : std::optional<QString>(topic_),
        source_.provenance(), Clock::live().now());
    // Only the trial's error is used; the revision, with its freshly generated ids, is discarded.
    if (!trial) {
        return RecipeStoreIssue::fromRecordIssue(trial.error());
    }
    return std::nullopt;
}

} // namespace scrivlet
