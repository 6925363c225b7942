/*
 * Keeps the palette's improve draft in step between the editor, the controller's fields and the
 * settings document. An edit passes through setDraft, which checks it, gives it a new revision and
 * hands it to persistDraft. Revision ids tie the parts together: a failed request's source put
 * back into the editor may overwrite the stored draft only while the stored revision is the one it
 * owns. Further down, recovery is handed to another window, and a failing draft save is reported
 * and retried until it succeeds or no longer applies.
 */
#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/editing/PaletteTextSession.h"
#include "services/palette/CommandPaletteController.h"
#include "stores/SettingsStore.h"

#include <algorithm>

namespace scrivlet {

const QString& CommandPaletteController::sourceLimitMessage()
{
    // The figure is kSourceByteLimit written out by hand, so the two have to change together.
    static const QString text =
        QStringLiteral("Prompt must be plain text up to 262,144 UTF-8 bytes. Your previous text was retained.");
    return text;
}

const QString& CommandPaletteController::runningDraftMessage()
{
    static const QString text = QStringLiteral("A request is still running. Your new draft is retained.");
    return text;
}

const QString& CommandPaletteController::recoveryUnavailableMessage()
{
    static const QString text = QStringLiteral("Agent recovery is unavailable right now. Your draft was retained.");
    return text;
}

const QString& CommandPaletteController::setupRecoveryMessage()
{
    static const QString text = QStringLiteral("Connect an agent, then return and submit your draft explicitly.");
    return text;
}

// Built on first use from the draft held at that moment; later changes made outside the editor
// must be pushed in with replace, as putBackSource does. The callbacks hold a QPointer, so once
// the controller is gone they do nothing or answer false.
PaletteTextSession& CommandPaletteController::draftEditor()
{
    requireMainThread();
    if (!draftEditor_) {
        const QPointer self(this);
        draftEditor_ = new PaletteTextSession(
            draft_, QStringLiteral("Prompt to improve"), false,
            [self](const QString& text) {
                if (self) {
                    self->setDraft(text);
                }
            },
            [self](const QString& selector) { return self && self->routeTextCommand(selector); },
            [self](const QString& text) { return self && self->validateSource(text); }, clock(), this);
    }
    return *draftEditor_;
}

bool CommandPaletteController::validateSource(const QString& text)
{
    requireMainThread();
    // Counts encoded bytes, not QString's length: 131,072 two-byte characters make exactly 262,144
    // and pass, and one more is refused.
    if (text::utf8ByteCount(text) <= kSourceByteLimit && !text::containsNul(text)) {
        return true;
    }
    setGuidance(sourceLimitMessage());
    return false;
}

void CommandPaletteController::setDraft(const QString& text)
{
    requireMainThread();
    // An equal text stops here, so an editor reporting text the controller has just put in it
    // neither renews the revision nor saves again.
    if (!validateSource(text) || text == draft_) {
        return;
    }
    // Cleared before saving: text typed and then deleted must reach persistDraft as a real edit
    // that removes the stored draft, not as an untouched empty editor.
    draftOpenedEmpty_ = false;
    assign(draft_, text, &CommandPaletteController::draftChanged);
    // Must come before persistDraft, which stores this id with the text.
    renewDraftRevision();
    persistDraft();
}

void CommandPaletteController::restoreDraft()
{
    requireMainThread();
    const auto& pending = settingsStore_.settings().pendingDraft;
    if (!pending) {
        assign(selectedInstructionID_, settingsStore_.settings().defaultInstructionID,
               &CommandPaletteController::selectedInstructionIDChanged);
        return;
    }
    // Works on a copy because the signals emitted below may reach code that changes the settings
    // the reference points into.
    const AppSettings::PendingDraft stored = *pending;
    draftOpenedEmpty_ = false;
    assign(draft_, stored.text, &CommandPaletteController::draftChanged);
    assign(nudge_, stored.nudge.value_or(QString()), &CommandPaletteController::nudgeChanged);
    assign(selectedInstructionID_, stored.selectedInstructionID,
           &CommandPaletteController::selectedInstructionIDChanged);
    // A stored draft without a revision gets a fresh one here; it reaches the settings only with
    // the next save.
    assign(draftRevisionID_, stored.revisionID.value_or(Uuid::generate()),
           &CommandPaletteController::draftRevisionIDChanged);
}

void CommandPaletteController::persistDraft()
{
    requireMainThread();
    if (draftOpenedEmpty_ && draft_.isEmpty()) {
        // Nothing was written here yet: a retained draft stays retained.
        return;
    }
    const auto& settings = settingsStore_.settings();
    if (recoveryContext_) {
        const std::optional<Uuid> pendingRevision =
            settings.pendingDraft ? settings.pendingDraft->revisionID : std::nullopt;
        // Two missing revisions count as equal. After a recovered draft is emptied, both the
        // stored and the owned revision are none, so the next typed text is still saved.
        if (!recoveryContext_->persistsDraft || recoveryContext_->ownedDraftRevisionID != pendingRevision) {
            // An older source put back into the editor never overwrites a
            // pending draft written since.
            RecoveryContext context = *recoveryContext_;
            // Lasts as long as this context: later edits of the recovered text stay out of the
            // settings too, even if the pending draft goes away.
            context.persistsDraft = false;
            context.ownedDraftRevisionID.reset();
            setRecoveryContext(context);
            return;
        }
    }
    // Stays none for an empty draft, so the update below then removes the stored one.
    std::optional<AppSettings::PendingDraft> pending;
    if (!draft_.isEmpty()) {
        AppSettings::PendingDraft written;
        written.text = draft_;
        if (draftEditor_) {
            written.cursorLocation = draftEditor_->selection().location;
        }
        written.selectedInstructionID = selectedInstructionID_;
        written.savedAt = now();
        written.nudge = nudge_.isEmpty() ? std::nullopt : std::optional<QString>(nudge_);
        written.revisionID = draftRevisionID_;
        pending = written;
    }
    settingsStore_.updateSettings([&](AppSettings& document) { document.pendingDraft = pending; });
    // Ownership moves on with each save. If the context owns A and an edit writes B, it must own B
    // now, or the next edit would take B for someone else's draft and stop saving.
    if (recoveryContext_) {
        RecoveryContext context = *recoveryContext_;
        const auto& stored = settingsStore_.settings().pendingDraft;
        context.ownedDraftRevisionID = stored ? stored->revisionID : std::nullopt;
        setRecoveryContext(context);
    }
}

// The source goes back before the mode changes, so whoever reacts to the new mode already finds
// the recovered text.
void CommandPaletteController::recoverEditor(const ImprovementJobGroup& group)
{
    requireMainThread();
    putBackSource(group);
    renewPresentation();
    setMode(PaletteMode::improve());
    clearSaveForm();
}

void CommandPaletteController::putBackSource(const ImprovementJobGroup& group)
{
    // Only a submission accepted from this palette for this very group can own a stored draft.
    const std::optional<Uuid> owned = acceptedSubmission_ && acceptedSubmission_->groupID == group.id
                                          ? acceptedSubmission_->draftRevisionID
                                          : std::nullopt;
    const auto& pending = settingsStore_.settings().pendingDraft;
    // The stored draft must also be unchanged since submission: sent as A and still A, it is
    // owned; rewritten as B meanwhile, it is left alone and the recovered text gets its own
    // revision.
    const bool ownership = owned && pending && pending->revisionID == owned;
    RecoveryContext context;
    context.groupID = group.id;
    context.instruction = group.instruction;
    context.persistsDraft = ownership;
    context.ownedDraftRevisionID = ownership ? owned : std::nullopt;
    setRecoveryContext(context);
    assign(draft_, group.source, &CommandPaletteController::draftChanged);
    assign(nudge_, group.nudge.value_or(QString()), &CommandPaletteController::nudgeChanged);
    assign(selectedInstructionID_, std::optional<Uuid>(group.instruction.id),
           &CommandPaletteController::selectedInstructionIDChanged);
    assign(draftRevisionID_, ownership ? *owned : Uuid::generate(), &CommandPaletteController::draftRevisionIDChanged);
    draftOpenedEmpty_ = false;
    // Replaces the text explicitly because an editor built earlier still shows what it held
    // before.
    draftEditor().replace(draft_, Uuid::generate());
    // Typing goes on at the end of the text put back.
    draftEditor().select({draft_.size(), 0});
}

bool CommandPaletteController::offersAgentSetup() const
{
    requireMainThread();
    return !settingsStore_.readOnlyFolder();
}

void CommandPaletteController::openRecovery(const std::optional<ImprovementRecovery>& recovery)
{
    requireMainThread();
    if (const auto& folder = settingsStore_.readOnlyFolder()) {
        setGuidance(folder->refusal(QStringLiteral("Agent setup")));
        resize();
        return;
    }
    // The caller's recovery wins, then the one already held, then a plain setup request.
    const ImprovementRecovery opened = recovery.value_or(
        recovery_.value_or(ImprovementRecovery{ImprovementRecovery::Reason::SetupRequired, std::nullopt,
                                               setupRecoveryMessage(), ImprovementRecovery::Action::Setup}));
    if (mode_.kind() == PaletteMode::Kind::Improve) {
        persistDraft();
    }
    // Hides only once a surface has really opened; a missing or refusing callback leaves the
    // palette up with its draft and a sentence.
    if (callbacks_.onRecovery && callbacks_.onRecovery(opened)) {
        hide();
        return;
    }
    setGuidance(recoveryUnavailableMessage());
    resize();
}

void CommandPaletteController::observeDraftSaving()
{
    connect(&settingsStore_, &SettingsStore::settingsChanged, this, &CommandPaletteController::refreshDraftSaveIssue);
    for (auto signal : {&SettingsStore::storageHealthChanged, &SettingsStore::writeProtectedChanged}) {
        connect(&settingsStore_, signal, this, &CommandPaletteController::refreshDraftSaveIssue);
    }
    // Picks up a failure the store already had before these connections were made.
    refreshDraftSaveIssue();
}

void CommandPaletteController::refreshDraftSaveIssue()
{
    // A write-protected store keeps the draft in this session on purpose,
    // and the footer says so; a failure latched by an earlier save no longer
    // matters once a later save reached the disk.
    const std::optional<StorageIssue> issue = settingsStore_.storageHealth().issue();
    // True only with an issue present, which lets the retry check below read its reason without
    // testing it again.
    const bool failing = issue && !settingsStore_.isWriteProtected() && settingsStore_.hasUnsavedChanges() &&
                         settingsStore_.settings().pendingDraft.has_value();
    assign(draftSaveIssue_,
           failing ? std::optional<QString>(QStringLiteral("Some changes were not saved. ") + issue->guidance())
                   : std::nullopt,
           &CommandPaletteController::draftSaveIssueChanged);
    // Disk space and access can come back by themselves; the other failures
    // repeat until the document changes.
    if (!failing || issue->reason != StorageIssue::Reason::WriteFailed || isShutdown_) {
        draftSaveRetry_.cancel();
        return;
    }
    // A running wait is kept, not restarted; otherwise store signals arriving more often than
    // every five seconds would put the retry off for good.
    if (draftSaveRetry_.isPending()) {
        return;
    }
    Scheduler& scheduler = environment_.scheduler ? *environment_.scheduler : Scheduler::live();
    draftSaveRetry_ = scheduler.schedule(kDraftSaveRetryInterval, [self = QPointer(this)] {
        if (self && !self->isShutdown_) {
            // As the storage banners' Retry: writes everything held now and
            // clears the failure once it is on disk.
            self->settingsStore_.retry(false);
            // Starts the next wait if the save failed again, or clears the message if it went
            // through.
            self->refreshDraftSaveIssue();
        }
    });
}

double CommandPaletteController::editorHeight() const
{
    // A maximum height of 500 gives 336, cut to 188; 300 gives 136; 200 gives 36, raised to 60.
    return std::clamp(maximumHeight_ - 164.0, 60.0, 188.0);
}

} // namespace scrivlet
