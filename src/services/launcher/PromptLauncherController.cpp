/*
 * Runs one palette session at a time, from recording the paste target on opening to a single final
 * outcome. activate captures the target, prepareExactSelection takes a clipboard ticket, and
 * selectExact spends the session's one pick by starting run, which writes the prompt, hides the
 * chooser and then tries to paste through the target adapter. run shares ownership of the session
 * and, after each wait, goes on only while that session is still the controller's current one.
 * Sessions end in finish, which clears session_ first, so a late step finds nothing to act on.
 */
#include "services/launcher/PromptLauncherController.h"

#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "models/prompts/PromptUsageSettings.h"
#include "stores/SettingsStore.h"

#include <utility>

namespace scrivlet {

namespace {

using AdapterReason = LauncherTargetAdapter::CopyReason;

// Shift, Ctrl, Alt and Super; keypad and group switch are no held keys.
constexpr Qt::KeyboardModifiers kHeldModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

const Log& launcherLog()
{
    static const Log log(QStringLiteral("PromptLauncherController"));
    return log;
}

} // namespace

// Shared by the controller and a running pick. Being alive does not make a session current:
// matches compares it with session_, which finish clears while the coroutine may still hold its
// own pointer.
struct PromptLauncherController::Session {
    Uuid id;
    LauncherTargetAdapter::Capture target;
    std::optional<ClipboardBroker::Ticket> ticket;
    // The setting as it stood on opening; switching it on later does not enable pasting for this
    // session.
    bool pasteEnabled = false;
    bool selectionConsumed = false;
    bool countedWrite = false;
    // One way: once a check has seen the setting off, switching it back on does not bring pasting
    // back for this session.
    bool pasteRevoked = false;
};

PromptLauncherController::PromptLauncherController(ClipboardBroker& broker, LauncherTargetAdapter targetAdapter,
                                                   std::function<bool()> pasteEnabled,
                                                   std::function<void(const Uuid&)> onSuccessfulWrite,
                                                   QObject* parent)
    : QObject(parent),
      broker_(broker),
      targetAdapter_(std::move(targetAdapter)),
      pasteEnabled_(std::move(pasteEnabled)),
      onSuccessfulWrite_(std::move(onSuccessfulWrite))
{
}

PromptLauncherController::~PromptLauncherController()
{
    // A sleeping step wakes and finds its controller gone.
    if (writeTask_) {
        writeTask_->cancel();
    }
}

std::function<bool()> PromptLauncherController::automaticPasteSetting(SettingsStore& settings)
{
    // Reads the store on each call instead of keeping a value, which is what lets hasPasteIntent
    // notice a change in mid-session. A destroyed store or an unset value counts as off.
    return [store = QPointer<SettingsStore>(&settings)] {
        return store && store->settings().launcherAutomaticPasteEnabled.value_or(false);
    };
}

std::function<void(const Uuid&)> PromptLauncherController::usageRecorder(SettingsStore& settings)
{
    return [store = QPointer<SettingsStore>(&settings)](const Uuid& recipeID) {
        if (!store) {
            return;
        }
        PromptUsageRecorder recorder(*store);
        // A failed record is only logged: the prompt is already on the clipboard, so the pick
        // carries on.
        if (const auto issue = recorder.record(PromptUsageSettings::Action::SuccessfulLauncherWrite, recipeID)) {
            launcherLog().error(QStringLiteral("Saved prompt usage persistence failed: %1/%2")
                               .arg(StorageIssue::rawValue(issue->operation), StorageIssue::rawValue(issue->reason)));
        }
    };
}

bool PromptLauncherController::waitingForModifierRelease() const
{
    return waitingForModifierRelease_;
}

PromptLauncherController::InputSource PromptLauncherController::inputSource() const
{
    return inputSource_;
}

const std::optional<PromptLauncherController::Outcome>& PromptLauncherController::lastOutcome() const
{
    return lastOutcome_;
}

const std::optional<ClipboardBroker::RestoreReceipt>& PromptLauncherController::restoreReceipt() const
{
    return restoreReceipt_;
}

bool PromptLauncherController::isShutdown() const
{
    return isShutdown_;
}

std::optional<Uuid> PromptLauncherController::sessionID() const
{
    return session_ ? std::optional(session_->id) : std::nullopt;
}

bool PromptLauncherController::isChoosing() const
{
    // Turns false as soon as a pick is accepted, although sessionID still returns a value until
    // finish runs.
    return session_ && !session_->selectionConsumed;
}

bool PromptLauncherController::canRestore() const
{
    requireMainThread();
    // Holding a receipt is not enough; the broker decides on each call whether it can still be
    // honoured.
    return restoreReceipt_ && broker_.canRestore(*restoreReceipt_);
}

void PromptLauncherController::setOnHideChooser(std::function<void()> onHideChooser)
{
    requireMainThread();
    onHideChooser_ = std::move(onHideChooser);
}

bool PromptLauncherController::activate(Qt::KeyboardModifiers modifiers, bool deferClipboardAuthority)
{
    requireMainThread();
    Q_UNUSED(deferClipboardAuthority);
    if (isShutdown_) {
        return false;
    }
    // Activating while a session is open closes it and opens no new one, so the same trigger works
    // as a toggle.
    if (session_) {
        cancel();
        return false;
    }
    auto session = std::make_shared<Session>();
    session->id = Uuid::generate();
    // The target is captured before setSession emits its signal, so nothing that reacts to the new
    // session can change what is in front beforehand.
    session->target = targetAdapter_.capture(session->id);
    session->pasteEnabled = pasteEnabled_ && pasteEnabled_();
    setSession(std::move(session));
    setLastOutcome(std::nullopt);
    // Opened with Ctrl+Shift held this starts true; with only the keypad flag set the mask leaves
    // nothing and it stays false.
    setWaitingForModifierRelease((modifiers & kHeldModifiers) != Qt::KeyboardModifiers());
    return true;
}

void PromptLauncherController::cancel()
{
    requireMainThread();
    if (!session_) {
        return;
    }
    // Must precede finish, which drops writeTask_ and with it the means to cancel the running
    // step.
    if (writeTask_) {
        writeTask_->cancel();
    }
    finish(session_, Outcome::cancelled());
}

void PromptLauncherController::shutdown()
{
    requireMainThread();
    if (!isShutdown_) {
        // Set before cancel, whose signals and hide callback could otherwise reach activate and
        // open a new session. A repeated call emits nothing more.
        isShutdown_ = true;
        Q_EMIT isShutdownChanged();
    }
    cancel();
}

bool PromptLauncherController::prepareExactSelection()
{
    requireMainThread();
    if (isShutdown_ || !session_ || session_->selectionConsumed) {
        return false;
    }
    // A new ticket also ends any earlier pick's restore record.
    session_->ticket = broker_.begin(ClipboardBroker::Intent::Paste);
    setRestoreReceipt(std::nullopt);
    return true;
}

// Before a pick this only gives the ticket back and leaves the chooser open for another try; once
// a pick is running it cancels the whole session.
void PromptLauncherController::abandonExactSelection()
{
    requireMainThread();
    if (!session_) {
        return;
    }
    if (session_->selectionConsumed) {
        cancel();
        return;
    }
    if (session_->ticket) {
        broker_.finish(*session_->ticket);
        session_->ticket.reset();
    }
}

bool PromptLauncherController::selectExact(const Snapshot& snapshot, bool copyOnly)
{
    requireMainThread();
    if (!session_ || session_->selectionConsumed) {
        return false;
    }
    const RecipeRevision& revision = snapshot.revision;
    // Refusing here leaves selectionConsumed false, so the session stays open. The size limit
    // counts UTF-8 bytes, not characters: "é" weighs two, and a text of exactly the limit passes.
    // A ticket from prepareExactSelection is required.
    if (revision.recipeID != snapshot.recipe.id || revision.contentKind != RecipeContentKind::LiteralPrompt ||
        text::utf8ByteCount(revision.templateText) > kMaximumPromptBytes || !session_->ticket) {
        return false;
    }
    session_->selectionConsumed = true;
    const LauncherCancellation cancellation;
    // Before the task starts: a task that ends at once clears it again.
    writeTask_ = cancellation;
    // QCoro tasks start at once and keep running after the returned Task is dropped. The text and
    // ticket go in by value because the coroutine can outlive the snapshot and the controller.
    run(QPointer<PromptLauncherController>(this), session_, revision.templateText, snapshot.recipe.id,
        *session_->ticket, copyOnly, cancellation);
    return true;
}

ClipboardBroker::RestoreOutcome PromptLauncherController::restorePreviousClipboard()
{
    requireMainThread();
    if (!restoreReceipt_) {
        return ClipboardBroker::RestoreOutcome::Unavailable;
    }
    // The receipt is copied and cleared before the broker is called, so it is used at most once; a
    // second call returns Unavailable.
    const ClipboardBroker::RestoreReceipt receipt = *restoreReceipt_;
    setRestoreReceipt(std::nullopt);
    return broker_.restorePreviousClipboard(receipt);
}

void PromptLauncherController::updateModifiers(Qt::KeyboardModifiers modifiers)
{
    requireMainThread();
    // Only ever clears the wait. Opened with Ctrl+Shift, releasing Ctrl still leaves Shift and
    // keeps waiting; pressing a key again later does not restart it.
    if (session_ && waitingForModifierRelease_ && !(modifiers & kHeldModifiers)) {
        setWaitingForModifierRelease(false);
    }
}

void PromptLauncherController::inputSourceChanged(InputSource source)
{
    requireMainThread();
    if (inputSource_ != source) {
        inputSource_ = source;
        Q_EMIT inputSourceUpdated();
    }
}

std::optional<RecipeSlot> PromptLauncherController::selector(const std::optional<QString>& characters)
{
    // size() counts UTF-16 units, so a character outside the basic plane, stored as two, is
    // refused here as well as longer text.
    if (!characters || characters->size() != 1) {
        return std::nullopt;
    }
    const QChar character = characters->front();
    if (character.unicode() >= 0x80) {
        return std::nullopt;
    }
    // Lower case folds to upper, so "b" and "B" pick the same slot; other ASCII characters go
    // through unchanged and fromRawValue decides.
    if (character >= QLatin1Char('a') && character <= QLatin1Char('z')) {
        return RecipeSlot::fromRawValue(QString(character.toUpper()));
    }
    return RecipeSlot::fromRawValue(QString(character));
}

bool PromptLauncherController::matches(const std::shared_ptr<Session>& session, const std::optional<Uuid>& id) const
{
    // Compares ids, and needs a current session: after finish no session matches. A given id must
    // match as well.
    return session_ && session && session_->id == session->id && (!id || *id == session->id);
}

bool PromptLauncherController::hasPasteIntent(const std::shared_ptr<Session>& session, const std::optional<Uuid>& id)
{
    if (!matches(session, id) || !session->pasteEnabled || session->pasteRevoked) {
        return false;
    }
    // Asks for the live setting on top of the value from opening, and records a refusal so that
    // later checks agree with this one.
    if (!(pasteEnabled_ && pasteEnabled_())) {
        session->pasteRevoked = true;
        return false;
    }
    return true;
}

// By value: the caller may pass the live session itself, which this clears.
void PromptLauncherController::finish(std::shared_ptr<Session> session, const Outcome& outcome)
{
    // The first outcome wins: a second finish for the same session returns here without touching
    // the ticket or the outcome.
    if (!matches(session)) {
        return;
    }
    // Cleared before any callback runs, so a handler that calls cancel finds no session and cannot
    // end this one twice.
    setSession(nullptr);
    writeTask_.reset();
    if (session->ticket) {
        broker_.finish(*session->ticket);
    }
    setLastOutcome(outcome);
    if (onHideChooser_) {
        onHideChooser_();
    }
}

QCoro::Task<void> PromptLauncherController::run(QPointer<PromptLauncherController> self,
                                                std::shared_ptr<Session> session, QString text, Uuid recipeID,
                                                ClipboardBroker::Ticket ticket, bool copyOnly,
                                                LauncherCancellation cancellation)
{
    // After every wait: still this live session, and not cancelled.
    const auto live = [&] { return self && self->matches(session) && !cancellation.isCancelled(); };
    // Dereferences self unchecked, so call it only after live() has held with no wait in between.
    const auto authorized = [&] { return self->broker_.hasAuthority(ticket); };
    const auto copied = [](CopyReason reason) { return Outcome::copiedOnly(reason); };

    if (!self || !self->matches(session)) {
        co_return;
    }
    // Tasks are named, never temporaries: GCC 12 mishandles temporaries in a co_await expression.
    auto writing = self->broker_.writePreservingPrevious(std::move(text), ticket);
    const ClipboardBroker::PreservingWriteResult written = co_await writing;
    if (!live()) {
        co_return;
    }
    // Nothing was placed on the clipboard, so this is the one ending of run that does not report a
    // copy.
    if (written.outcome != ClipboardBroker::Outcome::Written) {
        self->finish(session, Outcome::failedBeforeCopy(written.outcome));
        co_return;
    }
    self->setRestoreReceipt(written.restoreReceipt);
    if (!session->countedWrite) {
        session->countedWrite = true;
        if (self->onSuccessfulWrite_) {
            self->onSuccessfulWrite_(recipeID);
        }
    }
    // The receipt signal and the usage callback run foreign code that may cancel the session or
    // delete the controller, so it is checked again.
    if (!live()) {
        co_return;
    }
    // The panel leaves the screen before anything is pasted.
    if (self->onHideChooser_) {
        // finish calls the same callback later, so it must tolerate being called for a chooser
        // that is already hidden.
        self->onHideChooser_();
    }
    if (!live()) {
        co_return;
    }
    // Tested before the paste setting, so an explicit copy is reported as requested even when
    // pasting is off.
    if (copyOnly) {
        self->finish(session, copied(CopyReason::copyRequested()));
        co_return;
    }
    if (!self->hasPasteIntent(session)) {
        self->finish(session, copied(CopyReason::pasteDisabled()));
        co_return;
    }
    if (!authorized()) {
        self->finish(session, copied(CopyReason::ofTarget(AdapterReason::ClipboardChanged)));
        co_return;
    }

    const QPointer<PromptLauncherController> weak = self;
    // Handed to the adapter, which may call it after the controller is gone; hence the weak
    // pointer. It joins session, setting and ticket in one answer.
    const LauncherTargetAdapter::IsCurrent isCurrent = [weak, session, ticket](const Uuid& id) {
        return weak && weak->hasPasteIntent(session, id) && weak->broker_.hasAuthority(ticket);
    };
    const LauncherTargetAdapter::HasClipboardAuthority hasAuthority = [weak, session, ticket] {
        return weak && weak->hasPasteIntent(session) && weak->broker_.hasAuthority(ticket);
    };
    // Switched off now, or at any check before.
    const auto revoked = [&] {
        if (session->pasteRevoked) {
            return true;
        }
        if (!(self->pasteEnabled_ && self->pasteEnabled_())) {
            session->pasteRevoked = true;
            return true;
        }
        return false;
    };

    // A local copy keeps the adapter alive across the waits even if the controller is destroyed
    // meanwhile.
    LauncherTargetAdapter adapter = self->targetAdapter_;
    auto assessing = adapter.assessAndRestore(session->target, isCurrent, cancellation);
    const LauncherTargetAdapter::Assessment assessment = co_await assessing;
    if (!live()) {
        co_return;
    }
    // The order sets which reason is reported: a switched-off setting first, then a lost
    // clipboard, then the adapter's own reason.
    if (revoked()) {
        self->finish(session, copied(CopyReason::pasteDisabled()));
        co_return;
    }
    if (!authorized()) {
        self->finish(session, copied(CopyReason::ofTarget(AdapterReason::ClipboardChanged)));
        co_return;
    }
    if (const auto* reason = std::get_if<AdapterReason>(&assessment)) {
        self->finish(session, copied(CopyReason::ofTarget(*reason)));
        co_return;
    }

    auto sending = adapter.send(std::get<LauncherTargetAdapter::VerifiedTarget>(assessment), isCurrent, hasAuthority,
                                cancellation);
    const LauncherTargetAdapter::SendResult sent = co_await sending;
    if (!live()) {
        co_return;
    }
    // An empty result means the paste has already gone out, so it is reported as sent even if the
    // setting was switched off meanwhile; only a refused send becomes pasteDisabled.
    if (revoked()) {
        self->finish(session, sent ? copied(CopyReason::pasteDisabled()) : Outcome::pasteSent());
        co_return;
    }
    if (!sent) {
        self->finish(session, Outcome::pasteSent());
        co_return;
    }
    // The adapter's checks return a bare bool that hides which condition failed, so the ticket is
    // tested again and a lost one is named ClipboardChanged.
    const AdapterReason reason = authorized() ? *sent : AdapterReason::ClipboardChanged;
    self->finish(session, copied(CopyReason::ofTarget(reason)));
}

void PromptLauncherController::setSession(std::shared_ptr<Session> session)
{
    session_ = std::move(session);
    Q_EMIT sessionChanged();
}

void PromptLauncherController::setLastOutcome(std::optional<Outcome> outcome)
{
    // Signals only on a real change, and after the new value is stored, so handlers read the
    // current state.
    if (lastOutcome_ != outcome) {
        lastOutcome_ = std::move(outcome);
        Q_EMIT lastOutcomeChanged();
    }
}

void PromptLauncherController::setRestoreReceipt(std::optional<ClipboardBroker::RestoreReceipt> receipt)
{
    if (restoreReceipt_ != receipt) {
        restoreReceipt_ = receipt;
        Q_EMIT restoreReceiptChanged();
    }
}

void PromptLauncherController::setWaitingForModifierRelease(bool waiting)
{
    if (waitingForModifierRelease_ != waiting) {
        waitingForModifierRelease_ = waiting;
        Q_EMIT waitingForModifierReleaseChanged();
    }
}

} // namespace scrivlet
