/*
 * Runs one prompt against a list of targets, one attempt at a time, and publishes the progress as
 * a job group. submit() checks the input, opens a history stub and a clipboard ticket, and builds
 * a group of queued attempts. launchNextAttempt() picks the first queued one and gives it a
 * service and a cleanup ticket; runAttempt() awaits the call, passes the outcome to settle() and
 * finishes the ticket. Unconfirmed cleanup or shutdown stops further launches. Work happens on the
 * main thread, and the coroutine guards against the coordinator being destroyed while it waits.
 */
#include "ImprovementJobCoordinator.h"

#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "services/improve/ImprovementService.h"
#include "foundation/MainThreadCompletion.h"

#include <QPointer>

#include <utility>

namespace scrivlet {

namespace {

// The cleanup error can arrive wrapped in an ImprovementFailure or as a bare ScrivletError, so
// both forms are checked. Success, cancellation and errors of another kind return false.
bool isCleanupFailure(const std::expected<ImprovementResult, ImprovementError>& outcome)
{
    if (outcome) {
        return false;
    }
    if (const auto* failure = std::get_if<ImprovementFailure>(&outcome.error())) {
        return failure->error.kind() == ScrivletError::Kind::CleanupUnconfirmed;
    }
    if (const auto* error = std::get_if<ScrivletError>(&outcome.error())) {
        return error->kind() == ScrivletError::Kind::CleanupUnconfirmed;
    }
    return false;
}

} // namespace

ImprovementJobCoordinator::ImprovementJobCoordinator(SettingsStore& settingsStore, HistoryStore& historyStore,
                                                     ClipboardBroker& clipboardBroker, ServiceFactory makeService,
                                                     const Clock& clock, QObject* parent)
    : QObject(parent),
      settingsStore_(settingsStore),
      historyStore_(historyStore),
      clipboardBroker_(clipboardBroker),
      makeService_(makeService ? std::move(makeService) : defaultServiceFactory(settingsStore)),
      clock_(clock)
{
    requireMainThread();
    const std::optional<LastResultRecord>& stored = settingsStore_.settings().lastPaletteResult;
    // A stored result is taken over only if it is valid, not dated later than the present clock
    // and still resolvable. Otherwise lastResult_ stays empty, and the stored record is not
    // changed here.
    if (stored && stored->isValid() && stored->completedAt <= clock_.now() && canResolveRetained(*stored)) {
        lastResult_ = stored;
    }
    // The ID is kept so that beginShutdown() can remove the observer; the QPointer covers a
    // deletion reported after this object is gone.
    deletionObserverID_ = historyStore_.observeCommittedDeletion(
        [self = QPointer<ImprovementJobCoordinator>(this)](const std::set<Uuid>& stubIDs) {
            if (self) {
                self->historyWasDeleted(stubIDs);
            }
        });
    connect(&settingsStore_, &SettingsStore::storageHealthChanged, this,
            &ImprovementJobCoordinator::storageGuidanceChanged);
    connect(&historyStore_, &HistoryStore::storageHealthChanged, this,
            &ImprovementJobCoordinator::storageGuidanceChanged);
}

ImprovementJobCoordinator::~ImprovementJobCoordinator() = default;

ImprovementJobCoordinator::ServiceFactory ImprovementJobCoordinator::defaultServiceFactory(SettingsStore& settingsStore)
{
    // A new service is made per call, so no state carries over from one attempt to the next. The
    // target is ignored here because runAttempt() passes its configuration with the call.
    return [store = QPointer<SettingsStore>(&settingsStore)](const ImprovementTarget&) {
        return std::make_shared<ImprovementService>(
            store.data(), std::make_unique<QuirnGenerationService>(ImprovementService::generationOptions()));
    };
}

bool ImprovementJobCoordinator::isRunning() const
{
    // Either condition is enough: a task that is still unwinding blocks a new submission even when
    // the group no longer counts as active.
    return activeTask_ != nullptr || (group_ && group_->isActive());
}

void ImprovementJobCoordinator::setGroup(std::optional<ImprovementJobGroup> group)
{
    if (group_ == group) {
        return;
    }
    // The new value is in place before the signal, so a slot that reads the group sees the new
    // state.
    group_ = std::move(group);
    Q_EMIT groupChanged();
}

void ImprovementJobCoordinator::setLastResult(std::optional<LastResultRecord> record)
{
    if (lastResult_ == record) {
        return;
    }
    lastResult_ = std::move(record);
    Q_EMIT lastResultChanged();
}

void ImprovementJobCoordinator::latchCleanupUnconfirmed()
{
    if (cleanupUnconfirmed_) {
        return;
    }
    // Once set, this makes submit() refuse and launchNextAttempt() start nothing, since a child
    // process may still be running.
    cleanupUnconfirmed_ = true;
    Q_EMIT cleanupUnconfirmedChanged();
}

void ImprovementJobCoordinator::changed()
{
    if (onChange_) {
        // A copy: the callback may replace itself.
        const std::function<void()> onChange = onChange_;
        onChange();
    }
}

bool ImprovementJobCoordinator::valid(QStringView text, qsizetype bytes)
{
    // The limit is inclusive and counts UTF-8 bytes, not QString units: three "é" are three units
    // but six bytes, so they pass a limit of 6 and fail one of 5.
    return text::utf8ByteCount(text) <= bytes && !text::containsNul(text);
}

bool ImprovementJobCoordinator::validTarget(const ImprovementTarget& target)
{
    return !target.name.isEmpty() && valid(target.name, kNameByteLimit);
}

QString ImprovementJobCoordinator::effectiveInstructionText(const ImprovementInstruction& instruction,
                                                            const std::optional<QString>& nudge)
{
    // An empty nudge is treated like an absent one, so the heading is never added with nothing
    // below it.
    if (nudge && !nudge->isEmpty()) {
        return instruction.instructionText + QStringLiteral("\n\nAdditional guidance:\n") + *nudge;
    }
    return instruction.instructionText;
}

bool ImprovementJobCoordinator::validSubmission(const QString& source, const ImprovementInstruction& instruction,
                                                const std::optional<QString>& nudge,
                                                const QList<ImprovementTarget>& targets) const
{
    if (text::isBlank(source) || !valid(source, kSourceByteLimit)) {
        return false;
    }
    if (instruction.name.isEmpty() || !valid(instruction.name, kNameByteLimit)) {
        return false;
    }
    // Blankness is judged on the instruction alone, so a nudge cannot stand in for it, while the
    // size is judged on the combined text. The heading adds 23 bytes: a 100-byte instruction with
    // a 10-byte nudge counts as 133.
    if (text::isBlank(instruction.instructionText) ||
        !valid(effectiveInstructionText(instruction, nudge), kEffectiveInstructionByteLimit)) {
        return false;
    }
    if (nudge && !valid(*nudge, kNudgeByteLimit)) {
        return false;
    }
    if (targets.isEmpty() || targets.size() > kMaximumTargets) {
        return false;
    }
    std::set<Uuid> ids;
    for (const ImprovementTarget& target : targets) {
        // Targets must differ by ID; two with the same name are allowed. One duplicate refuses the
        // whole submission.
        if (!ids.insert(target.id).second) {
            return false;
        }
    }
    for (const ImprovementTarget& target : targets) {
        if (!validTarget(target)) {
            return false;
        }
    }
    return true;
}

bool ImprovementJobCoordinator::submit(const QString& source, const ImprovementInstruction& instruction,
                                       const std::optional<QString>& nudge, const QList<ImprovementTarget>& targets,
                                       const std::optional<Uuid>& draftRevisionID)
{
    requireMainThread();
    // Refusal comes before any side effect, so a rejected submission leaves no history stub,
    // clipboard ticket or changed group behind.
    if (shuttingDown_ || cleanupUnconfirmed_ || isRunning() || !validSubmission(source, instruction, nudge, targets)) {
        return false;
    }
    // A ticket left from the previous group is finished before a new one replaces it below;
    // otherwise it would be lost unfinished.
    finishAutomaticTicket();
    const Uuid groupID = Uuid::generate();
    // The stub must exist before the first launch, because launchNextAttempt() asks canPublish()
    // about it. The group ID is shared by the stub and the job group.
    const Uuid stubID = historyStore_.beginStub(source, instruction.id,
                                                HistoryGroupMetadata{
                                                    .groupID = groupID,
                                                    .instructionName = instruction.name,
                                                    .nudge = nudge,
                                                    .keptResponseID = std::nullopt,
                                                });
    capturedDraftRevisionID_ = draftRevisionID;
    cancelledAttempts_.clear();
    automaticTicket_ = clipboardBroker_.begin(ClipboardBroker::Intent::Automatic);

    ImprovementJobGroup group;
    group.id = groupID;
    group.stubID = stubID;
    group.source = source;
    group.instruction = instruction;
    group.nudge = nudge;
    group.admittedAt = clock_.now();
    for (const ImprovementTarget& target : targets) {
        group.attempts.append(ImprovementJobAttempt{
            .id = Uuid::generate(),
            .target = target,
            .phase = ImprovementAttemptPhase::queued(),
        });
    }
    // The group is published with its attempts still queued; launchNextAttempt() then publishes
    // again with the first one running.
    setGroup(std::move(group));
    launchNextAttempt();
    changed();
    return true;
}

void ImprovementJobCoordinator::launchNextAttempt()
{
    if (!activeTask_ && !shuttingDown_ && !cleanupUnconfirmed_ && group_) {
        const auto next = std::find_if(group_->attempts.cbegin(), group_->attempts.cend(), [](const auto& attempt) {
            return attempt.phase.kind() == ImprovementAttemptPhase::Kind::Queued;
        });
        if (next != group_->attempts.cend()) {
            // The stub may have been deleted since the previous attempt. The rest is then
            // cancelled instead of run, as its results would have no history entry to go to.
            if (!canPublish(group_->stubID)) {
                cancel();
                return;
            }
            const qsizetype index = std::distance(group_->attempts.cbegin(), next);
            // The wall clock gives the start time kept in the phase; the monotonic reading is not
            // affected by changes to the system time.
            const AttemptStart start{clock_.now(), clock_.monotonicNow()};
            // The change is made on a copy because setGroup() compares old and new: editing group_
            // in place would leave nothing to compare and send no signal.
            ImprovementJobGroup updated = *group_;
            ImprovementJobAttempt& attempt = updated.attempts[index];
            attempt.phase = ImprovementAttemptPhase::running(start.startedAt);
            // This copy, like updated, is used for the rest of the launch, since slots run by
            // setGroup() may change group_.
            const ImprovementJobAttempt launched = attempt;
            setGroup(updated);

            std::shared_ptr<ImprovementJobServicing> service = makeService_(launched.target);
            auto ticket = std::make_shared<ImprovementCleanupTicket>();
            activeService_ = service;
            activeAttemptID_ = launched.id;
            activeCleanupTicket_ = ticket;
            ImprovementInstruction composed = updated.instruction;
            composed.instructionText = effectiveInstructionText(updated.instruction, updated.nudge);
            // The task is stored before the coroutine starts, so isRunning() is true from its
            // first step. The returned QCoro task is dropped, which does not stop the coroutine.
            activeTask_ = std::make_shared<AttemptTask>();
            runAttempt(activeTask_, std::move(service), std::move(ticket), updated.source, std::move(composed),
                       launched.target.configuration, updated.id, launched.id, start);
            return;
        }
    }
    // Nothing was launched and nothing is running, so the group's clipboard ticket is closed.
    // While a task is active the ticket stays open for it.
    if (!activeTask_) {
        finishAutomaticTicket();
    }
}

QCoro::Task<> ImprovementJobCoordinator::runAttempt(std::shared_ptr<AttemptTask> task,
                                                    std::shared_ptr<ImprovementJobServicing> service,
                                                    std::shared_ptr<ImprovementCleanupTicket> ticket, QString source,
                                                    ImprovementInstruction instruction,
                                                    ImprovementConfiguration configuration, Uuid groupID,
                                                    Uuid attemptID, AttemptStart start)
{
    // The coroutine can outlive the coordinator. After each wait, self must be checked before a
    // member is touched.
    const QPointer<ImprovementJobCoordinator> self(this);
    // Named, not temporaries: GCC 12 mishandles temporaries in a co_await
    // expression.
    MainThreadCompletion<bool> turn = nextTurnOfTheEventLoop();
    // Waiting a turn lets submit() return before the service is called, and gives a cancellation
    // made in the meantime a chance to prevent the call.
    co_await turn;

    // This is the outcome that stands when the call below is skipped.
    AttemptOutcome outcome = std::unexpected(ImprovementError(CancellationError{}));
    // Cancelled before it began: the call is never made.
    if (self && !task->cancelled) {
        QCoro::Task<AttemptOutcome> call =
            service->improvePrompt(std::move(source), std::move(instruction), std::move(configuration), attemptID);
        outcome = co_await call;
    }
    if (!self) {
        // With the coordinator gone there is nothing to settle, but the ticket must still be
        // finished, or a quit waiting for it would run into its timeout.
        ticket->finish(!isCleanupFailure(outcome));
        co_return;
    }
    settle(outcome, groupID, attemptID, start, task->cancelled);
    // self is checked again because settle() may lead to the coordinator's destruction. If it
    // still exists, its latched flag decides, which also covers an earlier unconfirmed cleanup.
    // Finishing comes last, so observers find the attempt already settled.
    ticket->finish(self ? !self->cleanupUnconfirmed_ : !isCleanupFailure(outcome));
}

void ImprovementJobCoordinator::finishAutomaticTicket()
{
    if (!automaticTicket_) {
        return;
    }
    // The member is emptied before the broker is called, so a nested call finds no ticket and
    // cannot finish this one twice.
    const ClipboardBroker::Ticket ticket = *std::exchange(automaticTicket_, std::nullopt);
    clipboardBroker_.finish(ticket);
}

bool ImprovementJobCoordinator::canPublish(const Uuid& stubID) const
{
    // Both must agree: the stub is not among the deletions noted here, and the store still accepts
    // additions to it.
    return !deletedStubIDs_.contains(stubID) && historyStore_.canAppend(stubID);
}

std::vector<std::shared_ptr<ImprovementCleanupTicket>> ImprovementJobCoordinator::beginShutdown()
{
    requireMainThread();
    std::vector<std::shared_ptr<ImprovementCleanupTicket>> tickets;
    // The running attempt's ticket comes first; without one, a ticket kept for uncertain cleanup
    // is used, so quit still learns of it.
    const auto ownTicket = [this] { return activeCleanupTicket_ ? activeCleanupTicket_ : uncertainCleanupTicket_; };
    // A repeated call cancels nothing again and returns at most this coordinator's own ticket,
    // without the service's.
    if (shuttingDown_) {
        if (auto ticket = ownTicket()) {
            tickets.push_back(std::move(ticket));
        }
        return tickets;
    }
    // The flag is set before cancel(), so that nothing run by the cancellation can launch the next
    // queued attempt.
    shuttingDown_ = true;
    cancel();
    finishAutomaticTicket();
    std::shared_ptr<ImprovementCleanupTicket> serviceTicket;
    if (activeService_) {
        // The service's ticket is separate from the attempt's, so quit may receive two: one for
        // the runtime request and one for the attempt around it.
        serviceTicket = activeService_->beginShutdown();
    }
    if (auto ticket = ownTicket()) {
        tickets.push_back(std::move(ticket));
    }
    if (serviceTicket) {
        tickets.push_back(std::move(serviceTicket));
    }
    if (deletionObserverID_) {
        historyStore_.removeDeletionObserver(*std::exchange(deletionObserverID_, std::nullopt));
    }
    return tickets;
}

} // namespace scrivlet
