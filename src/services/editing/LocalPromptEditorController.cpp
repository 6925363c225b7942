/*
 * Holds one local draft of a prompt in an editing session, mirrors it to the draft store, and
 * saves it to the recipe library as a new recipe or as a further revision. A save runs
 * validatedDraft, then provenance, then beginSave, whose ticket records the draft and form as they
 * were; the store's callback hands that ticket to finish, which judges the result against what is
 * on screen by then. Append, reset, discard and replace are asked first: a request method stores a
 * confirmation, and confirm runs it if draft and form are unchanged. Edits made in the session
 * come back through sessionDidChange. Public methods run on the main thread, and asynchronous
 * answers are matched by id, so late ones are dropped.
 */
#include "services/editing/LocalPromptEditorController.h"

#include "foundation/MainThread.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/RecipeStore.h"

#include <QPointer>

#include <algorithm>
#include <type_traits>

namespace scrivlet {

namespace {

// A draft the store cannot keep as it stands.
StorageIssue unrepresentableDraft()
{
    // Stands in when the store or the draft's own factory gives no result at all, so that the
    // screen still has an ordinary storage issue to show.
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
    // Any alternative of the variant without a branch above ends here, so a kind added later would
    // be shown as a failed write until it gets its own branch.
    return RecipeStoreIssue::storageFailure(unrepresentableDraft());
}

} // namespace

// A restored draft goes through install like a freshly opened one, so its name and topic fields
// start from its source. The signals emitted on the way reach nobody, since no one can connect
// before the constructor returns.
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

// Callbacks still waiting in the stores or held by a session keep a QPointer to this object. It
// turns null here, and their answers are then ignored.
LocalPromptEditorController::~LocalPromptEditorController() = default;

void LocalPromptEditorController::setName(QString name)
{
    requireMainThread();
    // Setting the same name again must stay without effect: going on would renew the form
    // revision, which voids an open confirmation and makes a finished save look outdated.
    if (name == name_) {
        return;
    }
    name_ = std::move(name);
    Q_EMIT changed(Field::Name);
    formDidChange();
    // A refusal of the name is about the name as it reads now.
    assign(issue_, RecipeStoreIssue::followingName(issue_, name_), Field::Issue);
}

// Works like setName, except that a standing issue is left as it is.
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

// True from a successful save until the draft's id, its generation or the form revision differs
// from the ticket. A save made at generation 4 no longer counts once the session stands at
// generation 5.
bool LocalPromptEditorController::savedCurrentGeneration() const
{
    requireMainThread();
    return savedTicket_ && matches(*savedTicket_);
}

// Compares contents, not revisions: if the name is changed from A to B and back to A, this is true
// again, while savedCurrentGeneration stays false because each change gave the form a new revision
// id.
bool LocalPromptEditorController::isSavedAsNew() const
{
    requireMainThread();
    if (!savedAsNew_ || !session_) {
        return false;
    }
    const LocalPromptDraft& draft = session_->draft();
    return draft.id == savedAsNew_->draftID && draft.candidate == savedAsNew_->candidate
        && name_ == savedAsNew_->name && topic_ == savedAsNew_->topic;
}

// True means the snapshot was accepted, not that it is now being edited: with a session open it
// becomes at most a pending source, which the user may take or decline.
bool LocalPromptEditorController::open(const RecipeStoreSnapshot& snapshot)
{
    requireMainThread();
    // Snapshot and revision must belong together, because the draft later appends to the recipe
    // named by its source revision.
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
        // The new draft has just been given its own id and time, so whole drafts would differ even
        // for the same revision. Source and source name are what tell whether there is a real
        // choice.
        if (current.source == draft.source && current.sourceName == draft.sourceName) {
            // Opening the current source again also withdraws an offer left from another recipe.
            assign(pendingSource_, std::optional<LocalPromptDraft>(), Field::PendingSource);
        } else {
            assign(pendingSource_, std::optional(std::move(draft)), Field::PendingSource);
        }
        return true;
    }

    if (store_.isWriteProtected()) {
        // The damaged file is left alone; the copy lives in memory only.
        const auto held = store_.checkpoint(draft, LocalPromptDraftStore::SaveMode::Debounced);
        // Two outcomes are told apart here. No result means the draft cannot be represented, and
        // opening fails; a result may still carry a storage issue, which is shown while the draft
        // opens anyway.
        if (!held) {
            assign(storageIssue_, std::optional(unrepresentableDraft()), Field::StorageIssue);
            return false;
        }
        assign(storageIssue_, *held, Field::StorageIssue);
    } else {
        const std::optional<StorageIssue> replaced = store_.replace(draft, false);
        assign(storageIssue_, replaced, Field::StorageIssue);
        // The store must hold the draft before a session exists for it. On an issue nothing is
        // installed and the screen keeps its empty state.
        if (replaced) {
            return false;
        }
    }
    install(std::move(draft));
    return true;
}

// The store goes first and the session second, so a failed write leaves both the current session
// and the offer untouched.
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
    // A copy is installed rather than moved out, because install emits signals and a slot reading
    // the pending source meanwhile would otherwise find an emptied draft.
    LocalPromptDraft draft = *pendingSource_;
    install(std::move(draft));
    assign(pendingSource_, std::optional<LocalPromptDraft>(), Field::PendingSource);
    return true;
}

// Only the offer is dropped; the session is not touched. A replace confirmation still on screen
// then comes to nothing, since confirmReplace finds no pending source.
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

void LocalPromptEditorController::requestReplacePendingSource()
{
    requireMainThread();
    if (isTerminating_ || !pendingSource_) {
        return;
    }
    // The confirmation is stamped with the draft that would be lost, while its action carries the
    // id of the draft that would replace it. Both must still hold when the user agrees.
    const LocalPromptDraft* current = session_ ? &session_->draft() : nullptr;
    makeConfirmation(Confirmation::Replace{pendingSource_->id}, current, QStringLiteral("Replace Local Copy?"),
                     QStringLiteral("Replace the existing local draft and its notes with a copy of \u201C")
                         + pendingSource_->sourceName
                         + QStringLiteral("\u201D. Copy or save the existing candidate first to keep it."),
                     QStringLiteral("Replace Local Copy"));
}

std::optional<StorageIssue> LocalPromptEditorController::prepareForTermination()
{
    requireMainThread();
    // Raised before the flush and not lowered again in this class, so no new open, save, library
    // read, reset or discard can start once the final write is under way. The flush result goes to
    // the caller and is not put in storageIssue_.
    assign(isTerminating_, true, Field::IsTerminating);
    return store_.flush();
}

// ---- saving ----

bool LocalPromptEditorController::saveAsNew()
{
    requireMainThread();
    if (isSavedAsNew()) {
        return false;  // it would only make a second identical prompt
    }
    const std::optional<LocalPromptDraft> draft = validatedDraft(true);
    if (!draft) {
        return false;
    }
    const auto recorded = provenance(*draft);
    if (!recorded) {
        assign(issue_, std::optional(RecipeStoreIssue::content(RecipeContentIssue::invalidProvenance())), Field::Issue);
        return false;
    }
    // The ticket must be in place before the store is called. A callback arriving without a
    // matching pendingSave_ would be discarded, and the controller would stay pending.
    const SaveTicket ticket = beginSave(*draft);
    const std::optional<QString> savedTopic = topic_.isEmpty() ? std::nullopt : std::optional(topic_);
    // What this save stores, so that the same save is not offered again even
    // when the screen moved on while it ran and came back to it.
    SavedCopy copy{draft->id, draft->candidate, name_, topic_};
    QPointer<LocalPromptEditorController> self(this);
    // Name, topic, content kind and the version number 1 are the same values validatedDraft has
    // just tried, so what is stored is what passed the checks.
    return recipeStore_.createRecipe(
        name_, draft->candidate, 1, RecipeContentKind::LiteralPrompt, savedTopic, *recorded, std::nullopt,
        std::nullopt, ticket.id, clock_.now(),
        [self, ticket, copy = std::move(copy)](RecipeStore::Result<RecipeStoreSnapshot> result) {
            if (!self) {
                return;
            }
            // This has to come before finish, which clears pendingSave_. The copy is remembered
            // even if the draft has changed meanwhile, so undoing those changes makes isSavedAsNew
            // true again.
            if (result && self->pendingSave_ && self->pendingSave_->id == ticket.id) {
                self->setSavedAsNew(copy);
            }
            self->finish(ticket, result ? SaveResult(std::move(result->revision)) : SaveResult(std::unexpected(result.error())),
                         false);
        });
}

// Common start of both kinds of save. Its callers validate first, so a refused save leaves the
// previous notice and saved ticket standing.
LocalPromptEditorController::SaveTicket LocalPromptEditorController::beginSave(const LocalPromptDraft& draft)
{
    const SaveTicket ticket{Uuid::generate(), draft.id, draft.generation, formRevision_};
    setPendingSave(ticket);
    assign(isPending_, true, Field::IsPending);
    assign(issue_, std::optional<RecipeStoreIssue>(), Field::Issue);
    setConfirmation(std::nullopt);
    // The lines about the last save go with it: this save's outcome replaces
    // them, so a failure is never shown beside an earlier success.
    assign(notice_, std::optional<QString>(), Field::Notice);
    // setSavedTicket emits on every call, so the check spares listeners a signal when there was no
    // earlier success to clear.
    if (savedTicket_) {
        setSavedTicket(std::nullopt);
    }
    return ticket;
}

// Takes one of three ways: an answer for another ticket is ignored, an answer for a draft or form
// that has moved on gives only a notice, and a matching one sets the issue or the saved state.
void LocalPromptEditorController::finish(const SaveTicket& ticket, const SaveResult& result, bool appended)
{
    requireMainThread();
    if (!pendingSave_ || pendingSave_->id != ticket.id) {
        return;  // no save this controller waits for
    }
    setPendingSave(std::nullopt);
    assign(isPending_, false, Field::IsPending);
    // If the ticket was made at generation 7 and the session now stands at 8, even a success marks
    // nothing as saved and leaves the append base as it was. A failure shows this notice in place
    // of its error.
    if (!matches(ticket)) {
        // The draft or form on screen moved on while the save ran.
        assign(notice_,
               std::optional(result ? QStringLiteral("An earlier save completed. Current edits remain unsaved; inspect "
                                                     "library revisions before saving again.")
                                    : QStringLiteral("An earlier save failed. Current edits are retained; inspect "
                                                     "library revisions before saving again.")),
               Field::Notice);
        return;
    }
    if (!result) {
        assign(issue_, std::optional(result.error()), Field::Issue);
        return;
    }
    setSavedTicket(ticket);
    assign(savedRevisionID_, std::optional(result->id), Field::SavedRevisionID);
    // The next append must build on the revision just stored: after appending revision 4 to base
    // 3, the expected latest becomes 4. A save as a new recipe leaves the source recipe alone, so
    // its base stays.
    if (appended) {
        assign(expectedLatestRevisionID_, std::optional(result->id), Field::ExpectedLatestRevisionID);
        // The revision inspected before is no longer the source's latest.
        if (latestSnapshot_ && latestSnapshot_->revision.id != result->id) {
            assign(latestSnapshot_, std::optional<RecipeStoreSnapshot>(), Field::LatestSnapshot);
        }
    }
    assign(notice_,
           std::optional(QStringLiteral("Saved revision ") + QString::number(result->revisionNumber)
                         + QStringLiteral(". The local copy and notes are retained.")),
           Field::Notice);
}

// Saves nothing yet. The draft is checked now so that the user is not asked about something that
// would be refused, and checked again in confirmAppend. The form's name is not checked, since an
// append does not use it.
bool LocalPromptEditorController::requestAppend()
{
    requireMainThread();
    const std::optional<LocalPromptDraft> draft = validatedDraft(false);
    if (!draft || !expectedLatestRevisionID_) {
        return false;
    }
    makeConfirmation(Confirmation::Append{*expectedLatestRevisionID_}, &*draft,
                     QStringLiteral("Save as New Revision?"),
                     QStringLiteral("Append this candidate to \u201C") + draft->sourceName
                         + QStringLiteral("\u201D only if the captured latest revision still matches. Existing "
                                          "revisions and pinned slots remain unchanged."),
                     QStringLiteral("Confirm New Revision"));
    return true;
}

// Shows the latest revision without moving the append base: if the base is revision 3 and the
// library is at 5, the base stays 3 and an append still expects 3.
bool LocalPromptEditorController::inspectLatest()
{
    requireMainThread();
    return readLatest(false);
}

// Also makes the revision it reads the new append base, so with base 3 and the library at 5 the
// next append expects 5.
bool LocalPromptEditorController::refreshLatest()
{
    requireMainThread();
    return readLatest(true);
}

bool LocalPromptEditorController::confirm(const Uuid& confirmationID)
{
    requireMainThread();
    // The id ties the answer to the question it was given for, so a click on an older dialog
    // cannot approve a newer one.
    if (isTerminating_ || !confirmation_ || confirmation_->id != confirmationID) {
        return false;
    }
    // Copied and cleared before the action runs: each confirmation works once, and confirmReset
    // may put up a second one that must not be wiped afterwards.
    const Confirmation used = *confirmation_;
    setConfirmation(std::nullopt);
    // Anything accepted since it was shown voids it.
    const LocalPromptDraft* current = session_ ? &session_->draft() : nullptr;
    const std::optional<Uuid> draftID = current ? std::optional(current->id) : std::nullopt;
    const std::optional<std::uint64_t> generation = current ? std::optional(current->generation) : std::nullopt;
    // Empty optionals compare equal, so a reset asked without a session can be confirmed as long
    // as there is still none. A question asked at generation 4 is void at generation 5.
    if (used.draftID != draftID || used.generation != generation || used.formRevision != formRevision_) {
        return false;
    }
    return std::visit(
        [this](const auto& action) {
            using A = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<A, Confirmation::Append>) {
                return confirmAppend(action.expectedLatestRevisionID);
            } else if constexpr (std::is_same_v<A, Confirmation::Reset>) {
                return confirmReset(action.replacingBackup);
            } else if constexpr (std::is_same_v<A, Confirmation::Discard>) {
                return confirmDiscard();
            } else {
                // Replace is the remaining alternative. A new action type needs its own branch
                // above, or it would be treated as a replacement.
                return confirmReplace(action.pendingDraftID);
            }
        },
        used.action);
}

// A late cancel carrying an old id leaves the current question standing.
void LocalPromptEditorController::cancelConfirmation(const Uuid& confirmationID)
{
    requireMainThread();
    if (confirmation_ && confirmation_->id == confirmationID) {
        setConfirmation(std::nullopt);
    }
}

// Stamps the question with the draft's id and generation and the form revision, which confirm
// compares later. It takes the place of any question already open.
void LocalPromptEditorController::makeConfirmation(Confirmation::Action action, const LocalPromptDraft* draft,
                                                   QString title, QString message, QString actionTitle)
{
    setConfirmation(Confirmation{Uuid::generate(), std::move(title), std::move(message), std::move(actionTitle),
                                 std::move(action), draft ? std::optional(draft->id) : std::nullopt,
                                 draft ? std::optional(draft->generation) : std::nullopt, formRevision_});
}

bool LocalPromptEditorController::confirmAppend(const Uuid& base)
{
    const std::optional<LocalPromptDraft> draft = validatedDraft(false);
    // The base can move while the question is open: an append may be requested during a refresh,
    // whose answer then sets a newer base. The user agreed to the old one, so the append is
    // refused.
    if (!draft || expectedLatestRevisionID_ != base) {
        return false;
    }
    const auto recorded = provenance(*draft);
    if (!recorded) {
        assign(issue_, std::optional(RecipeStoreIssue::content(RecipeContentIssue::invalidProvenance())), Field::Issue);
        return false;
    }
    const SaveTicket ticket = beginSave(*draft);
    const std::optional<QString> savedTopic = topic_.isEmpty() ? std::nullopt : std::optional(topic_);
    QPointer<LocalPromptEditorController> self(this);
    return recipeStore_.appendRecipeRevision(
        draft->source.recipeID, base, draft->candidate, 1, RecipeContentKind::LiteralPrompt, savedTopic, *recorded,
        clock_.now(), [self, ticket](RecipeStore::Result<RecipeAppendResult> result) {
            if (!self) {
                return;
            }
            // An unchanged latest revision is what the user asked for as well.
            self->finish(ticket, result ? SaveResult(std::move(result->revision)) : SaveResult(std::unexpected(result.error())),
                         true);
        });
}

// Reads in two steps, first the list of revisions and then the full newest one. Both callbacks
// carry the same read and draft ids, so the answer is dropped at either step if the draft was
// replaced or discarded.
bool LocalPromptEditorController::readLatest(bool authorize)
{
    if (isTerminating_ || isPending_ || isLoadingLatest_ || !session_) {
        return false;
    }
    const Uuid draftID = session_->draft().id;
    const Uuid recipeID = session_->draft().source.recipeID;
    const Uuid readID = Uuid::generate();
    assign(latestReadID_, std::optional(readID), Field::LatestReadID);
    assign(isLoadingLatest_, true, Field::IsLoadingLatest);
    assign(latestIssue_, std::optional<RecipeStoreIssue>(), Field::LatestIssue);
    // The read may change the append base, so a question asked on the old one is withdrawn.
    setConfirmation(std::nullopt);
    // Not the store's cached list: the answer must come from the file.
    recipeStore_.selectRecipe(std::nullopt);
    QPointer<LocalPromptEditorController> self(this);
    return recipeStore_.loadRevisions(recipeID, [self, readID, draftID, recipeID, authorize](
                                                    RecipeStore::Result<std::vector<RecipeRevisionSummary>> listed) {
        // A stale answer returns without lowering isLoadingLatest_: install or confirmDiscard has
        // already done so, and the flag may by now belong to a newer read.
        if (!self || !self->isCurrentRead(readID, draftID)) {
            return;
        }
        // A recipe without revisions is reported as not found. The check also ensures that
        // max_element below has an element to return.
        if (!listed || listed->empty()) {
            self->assign(self->isLoadingLatest_, false, Field::IsLoadingLatest);
            self->assign(self->latestIssue_, std::optional(listed ? RecipeStoreIssue::notFound() : listed.error()),
                         Field::LatestIssue);
            return;
        }
        // The highest number decides, whatever order the list has: 3, 5, 4 gives revision 5.
        const auto latest = std::max_element(listed->begin(), listed->end(), [](const auto& a, const auto& b) {
            return a.revisionNumber < b.revisionNumber;
        });
        self->recipeStore_.loadRevision(recipeID, latest->id, [self, readID, draftID, authorize](
                                                                  RecipeStore::Result<RecipeStoreSnapshot> read) {
            if (!self || !self->isCurrentRead(readID, draftID)) {
                return;
            }
            self->assign(self->isLoadingLatest_, false, Field::IsLoadingLatest);
            if (!read) {
                self->assign(self->latestIssue_, std::optional(read.error()), Field::LatestIssue);
                return;
            }
            // Taken before the snapshot is moved away on the next line.
            const Uuid latestID = read->revision.id;
            self->assign(self->latestSnapshot_, std::optional(std::move(*read)), Field::LatestSnapshot);
            if (authorize) {
                self->assign(self->expectedLatestRevisionID_, std::optional(latestID), Field::ExpectedLatestRevisionID);
                // An earlier refusal, such as one over an outdated base, was about the state
                // before this refresh.
                self->assign(self->issue_, std::optional<RecipeStoreIssue>(), Field::Issue);
                self->assign(self->notice_,
                             std::optional(QStringLiteral("Latest revision refreshed. Confirm Save as New Revision to "
                                                          "append after it.")),
                             Field::Notice);
            }
        });
    });
}

// Both parts count: the read id is cleared on install and discard, and the draft id ties the
// answer to the draft it was asked for.
bool LocalPromptEditorController::isCurrentRead(const Uuid& readID, const Uuid& draftID) const
{
    return latestReadID_ == readID && session_ && session_->draft().id == draftID;
}

// ---- the draft as a whole ----

bool LocalPromptEditorController::copyCandidate()
{
    requireMainThread();
    if (!session_) {
        return false;
    }
    const bool copied = copy_(session_->draft().candidate);
    assign(notice_,
           std::optional(copied ? QStringLiteral("Candidate copied.")
                                : QStringLiteral("Copy failed. The draft is retained.")),
           Field::Notice);
    return copied;
}

void LocalPromptEditorController::requestDiscard()
{
    requireMainThread();
    // A write-protected file is replaced only by a reset behind a backup.
    if (isTerminating_ || isPending_ || !session_ || store_.isWriteProtected()) {
        return;
    }
    makeConfirmation(Confirmation::Discard{}, &session_->draft(), QStringLiteral("Discard Local Copy?"),
                     QStringLiteral("Delete this local draft and its notes, then remove its recovery backup. Saved "
                                    "library prompts and Workspace remain unchanged."),
                     QStringLiteral("Discard Local Copy"));
}

// Needs no session, as the store can be reset without a draft in memory. The first question does
// not cover replacing an existing backup; confirmReset asks about that when the store demands it.
void LocalPromptEditorController::requestReset()
{
    requireMainThread();
    if (isTerminating_ || isPending_) {
        return;
    }
    makeConfirmation(Confirmation::Reset{false}, session_ ? &session_->draft() : nullptr,
                     QStringLiteral("Reset with Recovery Backup?"),
                     QStringLiteral("Create and verify a bounded backup of the protected original before replacing it "
                                    "with the current in-memory draft. Current candidate and notes are retained."),
                     QStringLiteral("Back Up and Reset"));
}

void LocalPromptEditorController::retryStorage()
{
    requireMainThread();
    if (isTerminating_) {
        return;
    }
    assign(storageIssue_, store_.retry(), Field::StorageIssue);
    const std::optional<LocalPromptDraft>& stored = store_.draft();
    // Installing resets the name, topic and saved state, so it is done only when the store holds
    // something other than the session. If both hold the same draft, a retry changes just the
    // storage issue.
    if (!stored || (session_ && session_->draft() == *stored)) {
        return;
    }
    install(*stored);
}

bool LocalPromptEditorController::confirmDiscard()
{
    assign(storageIssue_, store_.discard(true), Field::StorageIssue);
    // What counts is whether the draft is gone, not whether an issue came back. While the store
    // still holds it, the session stays open; once it is gone, the session closes even if an issue
    // is shown.
    if (store_.draft()) {
        return false;
    }
    setSession(nullptr);
    assign(pendingSource_, std::optional<LocalPromptDraft>(), Field::PendingSource);
    assign(expectedLatestRevisionID_, std::optional<Uuid>(), Field::ExpectedLatestRevisionID);
    setSavedTicket(std::nullopt);
    assign(savedRevisionID_, std::optional<Uuid>(), Field::SavedRevisionID);
    // Clearing the read id makes answers still on their way fail isCurrentRead, which is why the
    // loading flag has to be lowered here.
    assign(latestReadID_, std::optional<Uuid>(), Field::LatestReadID);
    assign(latestSnapshot_, std::optional<RecipeStoreSnapshot>(), Field::LatestSnapshot);
    assign(isLoadingLatest_, false, Field::IsLoadingLatest);
    return true;
}

bool LocalPromptEditorController::confirmReset(bool replacingBackup)
{
    const std::optional<StorageIssue> reset = store_.protectedReset(true, replacingBackup);
    assign(storageIssue_, reset, Field::StorageIssue);
    // With Reset{false} and a backup present, this asks again with Reset{true}, and the second
    // confirm calls protectedReset(true, true). Testing replacingBackup keeps the same demand from
    // raising the question endlessly.
    if (reset && reset->reason == StorageIssue::Reason::ConfirmationRequired && !replacingBackup) {
        // A recovery copy is already there: replacing it is asked separately.
        makeConfirmation(Confirmation::Reset{true}, session_ ? &session_->draft() : nullptr,
                         QStringLiteral("Replace Existing Recovery Backup?"),
                         QStringLiteral("Replace the existing backup with a verified copy of the protected original, "
                                        "then retain the current in-memory draft. The previous backup will be "
                                        "removed."),
                         QStringLiteral("Replace Backup and Reset"));
        return true;
    }
    if (reset) {
        return false;
    }
    // The draft the store ends up with is installed as a new session, which also clears the
    // notices and saved marks of the old one.
    if (const std::optional<LocalPromptDraft>& stored = store_.draft()) {
        install(*stored);
    }
    return true;
}

// If another source was opened while the question stood, the pending draft has a different id, and
// the user did not agree to that one.
bool LocalPromptEditorController::confirmReplace(const Uuid& pendingDraftID)
{
    if (!pendingSource_ || pendingSource_->id != pendingDraftID) {
        return false;
    }
    return replacePendingSource();
}

// Starts a fresh session and resets what belonged to the previous draft. A save still running is
// not cancelled: finish later compares its ticket with the draft installed here.
void LocalPromptEditorController::install(LocalPromptDraft draft)
{
    const Uuid ownerID = Uuid::generate();
    // Set before the session is made, so that reports from the old session, which carry the old
    // owner id, are refused from here on.
    assign(editorOwnerID_, ownerID, Field::EditorOwnerID);
    // The session is shared and can outlive the controller, so its callback must not hold a plain
    // pointer.
    QPointer<LocalPromptEditorController> self(this);
    setSession(std::make_shared<LocalPromptEditorSession>(
        draft,
        [self, ownerID](const LocalPromptDraft& changed) {
            if (self) {
                self->sessionDidChange(ownerID, changed);
            }
        },
        clock_));
    setName(draft.sourceName);
    setTopic(draft.source.topic.value_or(QString()));
    // The copied revision is taken as the latest until a refresh says otherwise, which makes it
    // the base of a first append.
    assign(expectedLatestRevisionID_, std::optional(draft.source.id), Field::ExpectedLatestRevisionID);
    assign(latestSnapshot_, std::optional<RecipeStoreSnapshot>(), Field::LatestSnapshot);
    assign(latestIssue_, std::optional<RecipeStoreIssue>(), Field::LatestIssue);
    assign(latestReadID_, std::optional<Uuid>(), Field::LatestReadID);
    assign(isLoadingLatest_, false, Field::IsLoadingLatest);
    setSavedTicket(std::nullopt);
    assign(savedRevisionID_, std::optional<Uuid>(), Field::SavedRevisionID);
    setSavedAsNew(std::nullopt);
    setConfirmation(std::nullopt);
    // Cleared after setName, because setName assigns issue_ anew from the old issue.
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
    // The draft differs from what the open question described, so the question goes even if the
    // write below fails.
    setConfirmation(std::nullopt);
    const auto held = store_.checkpoint(draft, LocalPromptDraftStore::SaveMode::Debounced);
    // A checkpoint without an issue also clears an earlier one, so the storage issue on screen
    // reflects the latest edit.
    assign(storageIssue_, held ? *held : std::optional(unrepresentableDraft()), Field::StorageIssue);
}

void LocalPromptEditorController::formDidChange()
{
    // A fresh id rather than a comparison of texts: typing a letter and removing it still counts
    // as a change for tickets and confirmations.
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
    // The new record points at the source recipe and revision, with a label such as "Revision 3".
    // The partial and truncated marks are carried over, so a copy of incomplete text stays marked
    // as such; without captured provenance both are false.
    return RecipeProvenance::create(QStringLiteral("localEdit"), draft.source.recipeID, std::nullopt, draft.source.id,
                                    draft.sourceName, std::nullopt,
                                    QStringLiteral("Revision ") + QString::number(draft.source.revisionNumber),
                                    captured && captured->isPartial, captured && captured->isTruncated);
}

// The shared gate before a save or an append question. It refuses during termination, during
// another save or without a session, leaving the issue alone; a failed check sets the issue. The
// draft is returned by value, so callers work on exactly what was checked.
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
    // A throwaway revision that runs the record's own rules over the candidate before the library
    // is called. Its id and its number 1 serve the check alone and are not passed on.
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

// Emits even when there was no confirmation to clear, so listeners must accept repeated signals
// without a change.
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

void LocalPromptEditorController::setPendingSave(std::optional<SaveTicket> ticket)
{
    pendingSave_ = std::move(ticket);
    Q_EMIT changed(Field::PendingSave);
}

void LocalPromptEditorController::setSavedAsNew(std::optional<SavedCopy> copy)
{
    // Clearing what is already empty stays silent; setting a copy emits each time, even for an
    // equal one.
    if (!copy && !savedAsNew_) {
        return;
    }
    savedAsNew_ = std::move(copy);
    Q_EMIT changed(Field::SavedAsNew);
}

} // namespace scrivlet
