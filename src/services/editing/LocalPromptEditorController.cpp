#include "services/editing/LocalPromptEditorController.h"

#include "foundation/MainThread.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/RecipeStore.h"

#include <QPointer>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

// A draft the store cannot keep as it stands.
StorageIssue unrepresentableDraft()
{
    return StorageIssue{StorageIssue::Operation::Write, StorageIssue::Reason::UnrepresentableValue};
}

// The refusal of a trial save: the name or the content; anything else cannot
// be stored as it stands.
RecipeStoreIssue saveIssue(const RecipeRecordIssue& issue)
{
    if (const auto* validation = std::get_if<RecipeValidationIssue>(&issue)) {
        return RecipeStoreIssue::validation(*validation);
    }
    if (const auto* content = std::get_if<RecipeContentIssue>(&issue)) {
        return RecipeStoreIssue::content(*content);
    }
    return RecipeStoreIssue::storageFailure(unrepresentableDraft());
}

}  // namespace SCRIVLET_FILE_LOCAL
using namespace SCRIVLET_FILE_LOCAL;
} // namespace

LocalPromptEditorController::LocalPromptEditorController(LocalPromptDraftStore& store, RecipeStore& recipeStore,
                                                         CopyAction copy, const Clock& clock, QObject* parent)
    : QObject(parent), store_(store), recipeStore_(recipeStore), clock_(clock), copy_(std::move(copy))
{
    requireMainThread();
    // The store is read once; later drafts arrive only through this controller.
    if (const std::optional<LocalPromptDraft>& stored = store_.draft()) {
        install(*stored);
    }
}

LocalPromptEditorController::~LocalPromptEditorController() = default;

void LocalPromptEditorController::setName(QString name)
{
    requireMainThread();
    if (name == name_) {
        return;
    }
    name_ = std::move(name);
    Q_EMIT changed(Field::Name);
    formDidChange();
}

void LocalPromptEditorController::setTopic(QString topic)
{
    requireMainThread();
    if (topic == topic_) {
        return;
    }
    topic_ = std::move(topic);
    Q_EMIT changed(Field::Topic);
    formDidChange();
}

bool LocalPromptEditorController::savedCurrentGeneration() const
{
    requireMainThread();
    return savedTicket_ && matches(*savedTicket_);
}

bool LocalPromptEditorController::open(const RecipeStoreSnapshot& snapshot)
{
    requireMainThread();
    if (isTerminating_ || snapshot.recipe.id != snapshot.revision.recipeID) {
        return false;
    }
    auto made = LocalPromptDraft::create(snapshot.revision, snapshot.recipe.name, Uuid::generate(), clock_.now());
    if (!made) {
        assign(storageIssue_, std::optional(unrepresentableDraft()), Field::StorageIssue);
        return false;
    }
    LocalPromptDraft draft = std::move(*made);

    if (session_) {
        // The copy being edited already is this revision under this name:
        // nothing to choose between.
        const LocalPromptDraft& current = session_->draft();
        if (current.source == draft.source && current.sourceName == draft.sourceName) {
            assign(pendingSource_, std::optional<LocalPromptDraft>(), Field::PendingSource);
        } else {
            assign(pendingSource_, std::optional(std::move(draft)), Field::PendingSource);
        }
        return true;
    }

    if (store_.isWriteProtected()) {
        // The damaged file is left alone; the copy lives in memory only.
        const auto held = store_.checkpoint(draft, LocalPromptDraftStore::SaveMode::Debounced);
        if (!held) {
            assign(storageIssue_, std::optional(unrepresentableDraft()), Field::StorageIssue);
            return false;
        }
        assign(storageIssue_, *held, Field::StorageIssue);
    } else {
        const std::optional<StorageIssue> replaced = store_.replace(draft, false);
        assign(storageIssue_, replaced, Field::StorageIssue);
        if (replaced) {
            return false;
        }
    }
    install(std::move(draft));
    return true;
}

bool LocalPromptEditorController::replacePendingSource()
{
    requireMainThread();
    if (isTerminating_ || !pendingSource_) {
        return false;
    }
    const std::optional<StorageIssue> replaced = store_.replace(*pendingSource_, true);
    assign(storageIssue_, replaced, Field::StorageIssue);
    if (replaced) {
        return false;  // the pending source stays on offer
    }
    LocalPromptDraft draft = *pendingSource_;
    install(std::move(draft));
    assign(pendingSource_, std::optional<LocalPromptDraft>(), Field::PendingSource);
    return true;
}

void LocalPromptEditorController::resumeExisting()
{
    requireMainThread();
    assign(pendingSource_, std::optional<LocalPromptDraft>(), Field::PendingSource);
}

void LocalPromptEditorController::cancelPendingSource()
{
    requireMainThread();
    assign(pendingSource_, std::optional<LocalPromptDraft>(), Field::PendingSource);
}

std::optional<StorageIssue> LocalPromptEditorController::prepareForTermination()
{
    requireMainThread();
    assign(isTerminating_, true, Field::IsTerminating);
    return store_.flush();
}

void LocalPromptEditorController::install(LocalPromptDraft draft)
{
    const Uuid ownerID = Uuid::generate();
    assign(editorOwnerID_, ownerID, Field::EditorOwnerID);
    QPointer<LocalPromptEditorController> self(this);
    setSession(std::make_shared<LocalPromptEditorSession>(draft, [self, ownerID](const LocalPromptDraft& changed) {
        if (self) {
            self->sessionDidChange(ownerID, changed);
        }
    }));
    setName(draft.sourceName);
    setTopic(draft.source.topic.value_or(QString()));
    assign(expectedLatestRevisionID_, std::optional(draft.source.id), Field::ExpectedLatestRevisionID);
    assign(latestSnapshot_, std::optional<RecipeStoreSnapshot>(), Field::LatestSnapshot);
    assign(latestIssue_, std::optional<RecipeStoreIssue>(), Field::LatestIssue);
    assign(latestReadID_, std::optional<Uuid>(), Field::LatestReadID);
    assign(isLoadingLatest_, false, Field::IsLoadingLatest);
    setSavedTicket(std::nullopt);
    assign(savedRevisionID_, std::optional<Uuid>(), Field::SavedRevisionID);
    setConfirmation(std::nullopt);
    assign(issue_, std::optional<RecipeStoreIssue>(), Field::Issue);
    assign(notice_, std::optional<QString>(), Field::Notice);
}

void LocalPromptEditorController::sessionDidChange(const Uuid& ownerID, const LocalPromptDraft& draft)
{
    requireMainThread();
    // A replaced session, or a report that is not what the session holds, is
    // not the draft on screen.
    if (ownerID != editorOwnerID_ || !session_ || !(session_->draft() == draft)) {
        return;
    }
    setConfirmation(std::nullopt);
    const auto held = store_.checkpoint(draft, LocalPromptDraftStore::SaveMode::Debounced);
    assign(storageIssue_, held ? *held : std::optional(unrepresentableDraft()), Field::StorageIssue);
}

void LocalPromptEditorController::formDidChange()
{
    assign(formRevision_, Uuid::generate(), Field::FormRevision);
    setConfirmation(std::nullopt);
}

bool LocalPromptEditorController::matches(const SaveTicket& ticket) const
{
    if (!session_) {
        return false;
    }
    const LocalPromptDraft& draft = session_->draft();
    return draft.id == ticket.draftID && draft.generation == ticket.generation && formRevision_ == ticket.formRevision;
}

std::expected<RecipeProvenance, RecipeRecordIssue> LocalPromptEditorController::provenance(
    const LocalPromptDraft& draft) const
{
    const std::optional<RecipeProvenance>& captured = draft.source.provenance;
    return RecipeProvenance::create(QStringLiteral("localEdit"), draft.source.recipeID, std::nullopt, draft.source.id,
                                    draft.sourceName, std::nullopt,
                                    QStringLiteral("Revision ") + QString::number(draft.source.revisionNumber),
                                    captured && captured->isPartial, captured && captured->isTruncated);
}

std::optional<LocalPromptDraft> LocalPromptEditorController::validatedDraft(bool requireName)
{
    if (isTerminating_ || isPending_ || !session_) {
        return std::nullopt;
    }
    const LocalPromptDraft draft = session_->draft();
    if (requireName) {
        if (const auto named = RecipeValidation::name(name_); !named) {
            assign(issue_, std::optional(RecipeStoreIssue::validation(named.error())), Field::Issue);
            return std::nullopt;
        }
    }
    // An empty topic is no topic; any other is taken as typed.
    const std::optional<QString> trialTopic = topic_.isEmpty() ? std::nullopt : std::optional(topic_);
    const auto recorded = provenance(draft);
    if (!recorded) {
        assign(issue_, std::optional(saveIssue(recorded.error())), Field::Issue);
        return std::nullopt;
    }
    RecipeRevision trial;
    trial.id = Uuid::generate();
    trial.recipeID = draft.source.recipeID;
    trial.revisionNumber = 1;
    trial.templateText = draft.candidate;
    trial.syntaxVersion = 1;
    trial.createdAt = clock_.now();
    trial.contentKind = RecipeContentKind::LiteralPrompt;
    trial.topic = trialTopic;
    trial.provenance = *recorded;
    if (const auto valid = trial.validate(); !valid) {
        assign(issue_, std::optional(saveIssue(valid.error())), Field::Issue);
        return std::nullopt;
    }
    return draft;
}

void LocalPromptEditorController::setSession(std::shared_ptr<LocalPromptEditorSession> session)
{
    session_ = std::move(session);
    Q_EMIT changed(Field::Session);
}

void LocalPromptEditorController::setConfirmation(std::optional<Confirmation> confirmation)
{
    confirmation_ = std::move(confirmation);
    Q_EMIT changed(Field::Confirmation);
}

void LocalPromptEditorController::setSavedTicket(std::optional<SaveTicket> ticket)
{
    savedTicket_ = std::move(ticket);
    Q_EMIT changed(Field::SavedTicket);
}

} // namespace scrivlet
