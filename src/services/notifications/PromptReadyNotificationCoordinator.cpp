/*
 * Posts one notification for a finished improvement job group and answers the copy and open
 * actions on it. A group enters a bounded list of observed groups when it is first considered, and
 * a coroutine then carries it through authorization and scheduling, checking again after each wait
 * that the result may still be announced. Invalidation, a changed preference, a visible
 * presentation and shutdown reach that coroutine through shared state: the task's cancel flag, the
 * preference generation and the group lists. Results are looked up through the resolver each time
 * and not kept here. Entry points run on the main thread.
 */
#include "PromptReadyNotificationCoordinator.h"

#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "models/common/PlatformWording.h"
#include "foundation/MainThreadCompletion.h"

#include <QPointer>

#include <utility>

namespace scrivlet {

namespace {

namespace Contract = PromptReadyNotificationContract;

QString preferencesUnchangeable()
{
    return platformWording(u"Notification preferences could not be changed. Repair Settings and try again; "
                           u"results remain available from the menubar.");
}

QString permissionRequestFailed()
{
    return platformWording(u"Notification permission could not be requested. Try again in Settings; results "
                           u"remain available from the menubar.");
}

QString unavailableAfterEnabling()
{
    return platformWording(u"Notifications are unavailable in macOS Settings. Results remain available from the "
                           u"menubar.");
}

// Used when a result is already waiting, so it says where to find it; unavailableAfterEnabling
// serves the moment the preference is switched on.
QString unavailableWhenDue()
{
    return platformWording(u"Notifications are unavailable in macOS Settings. Open Scrivlet from the menubar to "
                           u"view the result.");
}

QString schedulingFailed()
{
    return platformWording(u"The completion notification could not be scheduled. Open Scrivlet from the menubar "
                           u"to view the result.");
}

QString resultUnavailable()
{
    return platformWording(u"This notification\u2019s result is no longer available. Open Scrivlet from the "
                           u"menubar and choose a retained result or History.");
}

QString copyFailed()
{
    return platformWording(u"The result could not be copied. Open it from the menubar and try Copy again.");
}

// A model name fit to show: 1 to 256 UTF-8 bytes, not blank, and no control
// character anywhere. Shown as written, not trimmed.
std::optional<QString> safeModel(const std::optional<QString>& model)
{
    if (!model) {
        return std::nullopt;
    }
    const qsizetype bytes = text::utf8ByteCount(*model);
    // The limit counts encoded bytes, not characters: 256 ASCII letters pass, while 129 letters of
    // two bytes each make 258 and are refused.
    if (bytes < 1 || bytes > 256 || text::isBlank(*model)) {
        return std::nullopt;
    }
    for (const QChar character : *model) {
        if (character.category() == QChar::Other_Control) {
            return std::nullopt;
        }
    }
    return model;
}

// The reported model wins over the requested one. A reported name that safeModel refuses counts as
// missing, so the requested name gets its chance before the fixed text.
QString attribution(const PaletteRetainedOutput& output)
{
    if (output.metadata) {
        if (const auto reported = safeModel(output.metadata->reportedModel)) {
            return QStringLiteral("Reported: ") + *reported;
        }
        if (const auto requested = safeModel(output.metadata->requestedModel)) {
            return QStringLiteral("Requested: ") + *requested;
        }
    }
    return QStringLiteral("Model not reported");
}

QString copyStatus(const ImprovementJobGroup& group, const Uuid& resultID)
{
    if (!group.clipboardWritten) {
        return QStringLiteral("Not copied automatically");
    }
    if (group.automaticCopyResultID == resultID) {
        return QStringLiteral("Copied at completion");
    }
    // The clipboard was written for this group, but the recorded result is absent or is another
    // one, so neither definite statement would be true of this result.
    return QStringLiteral("Automatic copy status unavailable");
}

} // namespace

const QString& PromptReadyNotificationCoordinator::kTitle()
{
    static const QString title = QStringLiteral("Improved prompt ready");
    return title;
}

PromptReadyNotificationCoordinator::PromptReadyNotificationCoordinator(SettingsStore& settingsStore,
                                                                       ResolveResult resolveResult,
                                                                       CopyResult copyResult, OpenResult onOpen,
                                                                       const TransportFactory& makeTransport,
                                                                       QObject* parent)
    : QObject(parent),
      settingsStore_(settingsStore),
      resolveResult_(std::move(resolveResult)),
      copyResult_(std::move(copyResult)),
      onOpen_(std::move(onOpen)),
      presentation_(std::make_shared<PromptReadyNotificationPresentation>())
{
    requireMainThread();
    // The foreground rule holds the shared state, the store and the resolver,
    // never the coordinator.
    auto rule = [presentation = presentation_, store = QPointer<SettingsStore>(&settingsStore),
                 resolve = resolveResult_](const Uuid& groupID, const Uuid& resultID, bool carriesSound) {
        // Runs when a notification is to be presented, perhaps long after it was scheduled, so
        // visibility, shutdown, the preference and the result are all read afresh. Only an
        // explicit true in the settings counts as enabled.
        if (presentation->isVisible || presentation->isShutdown || !store || store->isWriteProtected() ||
            store->settings().promptReadyNotificationsEnabled != true) {
            return PromptReadyPresentationOptions{};
        }
        const std::optional<PaletteRetainedOutput> output = resolve(groupID, resultID);
        if (!output || output->id != resultID || !output->canKeep()) {
            return PromptReadyPresentationOptions{};
        }
        // Sound needs both the request to carry it and the setting to be on now, so switching
        // sound off also silences a notification scheduled earlier.
        return PromptReadyPresentationOptions{
            true, true, carriesSound && store->settings().promptReadySoundEnabled == true};
    };
    transport_ = makeTransport(std::move(rule));
    // The transport keeps this handler, so it holds a guarded pointer and does nothing once the
    // coordinator is gone.
    transport_->installActionHandler([self = QPointer<PromptReadyNotificationCoordinator>(this)](
                                         const QString& action, std::optional<Uuid> groupID,
                                         std::optional<Uuid> resultID) {
        if (self) {
            self->handleNotificationAction(action, groupID, resultID);
        }
    });
}

PromptReadyNotificationCoordinator::~PromptReadyNotificationCoordinator()
{
    // Tasks still waiting find the coordinator gone and end by themselves.
    for (const auto& task : std::as_const(pendingTasks_)) {
        task->cancel();
    }
}

bool PromptReadyNotificationCoordinator::isEnabled() const
{
    return !isShutdown() && !settingsStore_.isWriteProtected() &&
           settingsStore_.settings().promptReadyNotificationsEnabled == true;
}

void PromptReadyNotificationCoordinator::setIssue(std::optional<QString> issue)
{
    if (issue_ == issue) {
        return;
    }
    issue_ = std::move(issue);
    Q_EMIT issueChanged();
}

// Returns the started task, or null when nothing is to be announced. The visibility passed in
// takes effect even when this group itself is not announced.
std::shared_ptr<PromptReadyNotificationCoordinator::SchedulingTask>
PromptReadyNotificationCoordinator::notifyIfNeeded(const ImprovementJobGroup& group, bool isPresentationVisible)
{
    requireMainThread();
    if (isShutdown()) {
        return nullptr;
    }
    presentation_->isVisible = isPresentationVisible;
    // Once the presentation is visible, waiting announcements are pointless. Their entries stay in
    // the map, since each cancelled coroutine removes its own through finishTask; the identifiers
    // are withdrawn too because a request may already be with the transport.
    if (isPresentationVisible && !pendingTasks_.isEmpty()) {
        QStringList identifiers;
        for (auto pending = pendingTasks_.cbegin(); pending != pendingTasks_.cend(); ++pending) {
            pending.value()->cancel();
            identifiers.append(Contract::identifier(pending.key()));
        }
        transport_->remove(identifiers);
    }
    // Active or cancelled groups leave here without being remembered, so a later call can still
    // announce them after they finish.
    if (group.isActive() || group.cancellationRequested || observedGroups_.contains(group.id)) {
        return nullptr;
    }

    QList<PaletteRetainedOutput> candidates = group.completeOutputs();
    candidates.removeIf([](const PaletteRetainedOutput& output) { return !output.canKeep(); });
    if (candidates.isEmpty()) {
        // Not remembered: a rerun that produces a keepable result can still
        // be announced.
        return nullptr;
    }
    // The automatically copied result outranks the selected one, and there is no second try: with
    // keepable results A and B, B selected and an automatic copy of C, which is not keepable, A is
    // announced because it comes first.
    const std::optional<Uuid> preferred =
        group.automaticCopyResultID ? group.automaticCopyResultID : group.selectedResultID;
    // Points into candidates, which must not be modified from here on; the loop reads it as const
    // so that the list does not detach.
    const PaletteRetainedOutput* announced = &candidates.first();
    for (const PaletteRetainedOutput& candidate : std::as_const(candidates)) {
        if (preferred && candidate.id == *preferred) {
            announced = &candidate;
            break;
        }
    }

    // Comes before the preference and visibility checks on purpose: a group that finished while
    // notifications were off or the presentation was visible counts as seen, and is not announced
    // late when that changes.
    remember(group.id);
    if (!isEnabled() || isPresentationVisible) {
        return nullptr;
    }

    auto task = std::make_shared<SchedulingTask>();
    // The entry must exist before the coroutine starts, because the coroutine runs at once up to
    // its first wait and later looks for its entry in finishTask.
    pendingTasks_.insert(group.id, task);
    runScheduling(task, group.id, announced->id, announced->targetID, preferenceGeneration_,
                  copyStatus(group, announced->id));
    return task;
}

// Takes its arguments by value, since they must outlive the caller across the waits. After each
// co_await the coordinator may have been destroyed, so self is tested before any member is
// touched, and eligibility is tested after that. Every exit goes through finish.
QCoro::Task<> PromptReadyNotificationCoordinator::runScheduling(std::shared_ptr<SchedulingTask> task, Uuid groupID,
                                                                Uuid resultID, Uuid targetID,
                                                                std::uint64_t generation, QString copyStatus)
{
    const QPointer<PromptReadyNotificationCoordinator> self(this);
    // The task is marked finished even when the coordinator is gone, because whoever received it
    // from notifyIfNeeded may still hold it.
    const auto finish = [&] {
        task->finished_ = true;
        if (self) {
            self->finishTask(groupID, task);
        }
    };

    // Named, not temporaries: GCC 12 mishandles temporaries in a co_await
    // expression.
    MainThreadCompletion<bool> turn = nextTurnOfTheEventLoop();
    co_await turn;
    if (!self || !eligibleOutput(groupID, resultID, targetID, generation, *task)) {
        finish();
        co_return;
    }

    QCoro::Task<PromptReadyNotificationAuthorization> asking = transport_->authorization();
    const PromptReadyNotificationAuthorization authorization = co_await asking;
    if (!self) {
        finish();
        co_return;
    }
    // This fresh copy supplies the model and word count below, so the text describes the result as
    // it is after the wait. The copy status was fixed when the task was created.
    const std::optional<PaletteRetainedOutput> output = eligibleOutput(groupID, resultID, targetID, generation, *task);
    if (!output) {
        finish();
        co_return;
    }
    if (!authorization.allowsDelivery()) {
        setIssue(unavailableWhenDue());
        finish();
        co_return;
    }

    PromptReadyNotificationRequest request;
    // Built from the group ID alone, so any method can withdraw the notification later without a
    // record of what was delivered.
    request.identifier = Contract::identifier(groupID);
    request.title = kTitle();
    const QString separator = QStringLiteral(" \u00B7 ");
    // Gives, for example, "Not copied automatically · Model not reported · 42 words". The prompt
    // itself is not included.
    request.body = copyStatus + separator + attribution(*output) + separator + QString::number(output->wordCount()) +
                   QStringLiteral(" words");
    request.categoryIdentifier = Contract::kCategoryIdentifier.toString();
    request.threadIdentifier = groupID.upperText();
    request.userInfo.insert(Contract::kGroupIDKey.toString(), groupID.upperText());
    request.userInfo.insert(Contract::kResultIDKey.toString(), output->id.upperText());
    request.carriesSound = settingsStore_.settings().promptReadySoundEnabled == true && authorization.soundsEnabled;
    // Kept aside because the request is moved into the transport, while the identifier is still
    // needed if the notification must be withdrawn.
    const QString identifier = request.identifier;

    QCoro::Task<std::expected<void, PromptReadyNotificationError>> scheduling =
        transport_->schedule(std::move(request));
    const std::expected<void, PromptReadyNotificationError> scheduled = co_await scheduling;
    if (!self) {
        finish();
        co_return;
    }
    // An earlier remove may have run before the transport had the request, so a task that lost its
    // eligibility during the wait withdraws it again here and leaves the issue text alone.
    const bool stillEligible = eligibleOutput(groupID, resultID, targetID, generation, *task).has_value();
    if (stillEligible) {
        setIssue(scheduled ? std::nullopt : std::optional<QString>(schedulingFailed()));
    } else {
        // Withdraws what may just have been delivered.
        transport_->remove({identifier});
    }
    finish();
}

// Gives the current result if it may still be announced, otherwise nothing. The generation must
// equal the one the task started with: a task begun at 4 is void once setEnabled has moved it to
// 5. An evicted group fails as well, since it is no longer observed.
std::optional<PaletteRetainedOutput> PromptReadyNotificationCoordinator::eligibleOutput(
    const Uuid& groupID, const Uuid& resultID, const Uuid& targetID, std::uint64_t generation,
    const SchedulingTask& task) const
{
    if (!isEnabled() || presentation_->isVisible || task.isCancelled() || generation != preferenceGeneration_ ||
        !observedGroups_.contains(groupID) || invalidatedGroups_.contains(groupID)) {
        return std::nullopt;
    }
    std::optional<PaletteRetainedOutput> output = resolveResult_(groupID, resultID);
    if (!output || output->id != resultID || output->targetID != targetID || !output->canKeep()) {
        return std::nullopt;
    }
    return output;
}

// A missing entry is normal here: invalidate, remember and shutdown take entries out of the map
// before the coroutine wakes.
void PromptReadyNotificationCoordinator::finishTask(const Uuid& groupID, const std::shared_ptr<SchedulingTask>& task)
{
    // Only its own entry: the group may have been evicted and scheduled anew.
    const auto found = pendingTasks_.constFind(groupID);
    if (found != pendingTasks_.constEnd() && found.value() == task) {
        pendingTasks_.erase(found);
    }
}

// Keeps the observed groups in order of first sight, at most kRememberedGroupLimit of them. At the
// limit the append goes one over and the oldest is dropped along with its mark, task and
// notification. Seeing a group again does not renew its place, and an evicted group counts as new.
void PromptReadyNotificationCoordinator::remember(const Uuid& groupID)
{
    if (observedGroups_.contains(groupID)) {
        return;
    }
    const bool full = observedGroups_.size() >= kRememberedGroupLimit;
    observedGroups_.append(groupID);
    if (!full) {
        return;
    }
    const Uuid evicted = observedGroups_.takeFirst();
    invalidatedGroups_.remove(evicted);
    if (const auto task = pendingTasks_.take(evicted)) {
        task->cancel();
    }
    transport_->remove({Contract::identifier(evicted)});
}

QCoro::Task<> PromptReadyNotificationCoordinator::setEnabled(bool enabled)
{
    requireMainThread();
    if (isShutdown()) {
        co_return;
    }
    // Voids every scheduling task in flight, whatever the new value is; the
    // answers below count only while no later call has come.
    const std::uint64_t expected = ++preferenceGeneration_;

    if (!enabled) {
        for (const auto& task : std::as_const(pendingTasks_)) {
            task->cancel();
        }
        QStringList identifiers;
        // Goes through all observed groups and not just the pending ones, because a notification
        // already delivered has no task left.
        for (const Uuid& groupID : std::as_const(observedGroups_)) {
            identifiers.append(Contract::identifier(groupID));
        }
        transport_->remove(identifiers);
    }
    // Tested after the withdrawal above, so switching off still clears notifications when the
    // preference itself cannot be saved.
    if (settingsStore_.isWriteProtected()) {
        setIssue(preferencesUnchangeable());
        co_return;
    }
    AppSettings settings = settingsStore_.settings();
    settings.promptReadyNotificationsEnabled = enabled;
    settingsStore_.setSettings(std::move(settings));
    if (!enabled) {
        setIssue(std::nullopt);
        co_return;
    }

    const QPointer<PromptReadyNotificationCoordinator> self(this);
    // Tests self first, as the other conditions read members. If a second call arrives while the
    // first awaits an answer, the generation differs and the first ends without touching the
    // issue.
    const auto stillCurrent = [&] { return self && self->isEnabled() && self->preferenceGeneration_ == expected; };

    QCoro::Task<std::expected<bool, PromptReadyNotificationError>> requesting = transport_->requestAuthorization();
    const std::expected<bool, PromptReadyNotificationError> granted = co_await requesting;
    if (!stillCurrent()) {
        co_return;
    }
    // An error means the request itself failed; a refusal by the user arrives as a value of false
    // and is handled below. The stored preference stays on in both cases.
    if (!granted) {
        setIssue(permissionRequestFailed());
        co_return;
    }
    QCoro::Task<PromptReadyNotificationAuthorization> asking = transport_->authorization();
    const PromptReadyNotificationAuthorization authorization = co_await asking;
    if (!stillCurrent()) {
        co_return;
    }
    if (*granted && authorization.allowsDelivery()) {
        setIssue(std::nullopt);
    } else {
        setIssue(unavailableAfterEnabling());
    }
}

void PromptReadyNotificationCoordinator::invalidate(const Uuid& groupID)
{
    requireMainThread();
    // Remembering first keeps the invalidated groups a subset of the observed ones, so eviction
    // also clears their marks. It also stops a group not yet announced from being announced later.
    remember(groupID);
    invalidatedGroups_.insert(groupID);
    if (const auto task = pendingTasks_.take(groupID)) {
        task->cancel();
    }
    transport_->remove({Contract::identifier(groupID)});
}

void PromptReadyNotificationCoordinator::shutdown()
{
    requireMainThread();
    if (isShutdown()) {
        return;
    }
    // The flag lives in the shared presentation state, so the foreground rule held by the
    // transport sees it too.
    presentation_->isShutdown = true;
    ++preferenceGeneration_;
    QStringList identifiers;
    for (auto pending = pendingTasks_.cbegin(); pending != pendingTasks_.cend(); ++pending) {
        pending.value()->cancel();
        identifiers.append(Contract::identifier(pending.key()));
    }
    pendingTasks_.clear();
    // Covers pending tasks only; notifications whose tasks have finished are left in place.
    transport_->remove(identifiers);
}

// Does not ask whether notifications are enabled, so one delivered earlier still works after they
// are switched off. The IDs come back from outside, so the result is resolved and checked again
// before it is copied or opened.
void PromptReadyNotificationCoordinator::handleNotificationAction(const QString& action, std::optional<Uuid> groupID,
                                                                  std::optional<Uuid> resultID)
{
    requireMainThread();
    const bool copy = action == Contract::kCopyAction;
    const bool open = action == Contract::kOpenAction || action == Contract::kDefaultAction;
    if (isShutdown() || (!copy && !open)) {
        return;
    }
    if (!groupID || !resultID || invalidatedGroups_.contains(*groupID)) {
        setIssue(resultUnavailable());
        return;
    }
    const std::optional<PaletteRetainedOutput> output = resolveResult_(*groupID, *resultID);
    if (!output || output->id != *resultID || !output->canKeep()) {
        setIssue(resultUnavailable());
        return;
    }
    if (copy) {
        const ClipboardBroker::Outcome outcome = copyResult_(*groupID, *resultID);
        setIssue(outcome == ClipboardBroker::Outcome::Written ? std::nullopt
                                                              : std::optional<QString>(copyFailed()));
        return;
    }
    setIssue(std::nullopt);
    onOpen_(*groupID, *resultID);
}

} // namespace scrivlet
