#pragma once

#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/Uuid.h"
#include "models/history/HistoryModels.h"
#include "models/improve/ImprovementTarget.h"
#include "models/improve/LastResultRecord.h"
#include "models/settings/ImprovementInstruction.h"
#include "services/clipboard/ClipboardBroker.h"
#include "ImprovementJobServicing.h"
#include "services/improve/ImprovementShutdown.h"
#include "stores/HistoryStore.h"
#include "stores/SettingsStore.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace scrivlet {

// The one owner of Improve requests from the palette and the Compare window.
// It runs one group of one to three targets at a time, its attempts strictly
// one after another, each on a service of its own; records the group and every
// attempt in history; makes the group's automatic copy of its first complete
// result; offers cancel, rerun, selection, keep and copy; keeps the last
// result in the settings document across restarts; and hands its cleanup
// tickets to the quit wait. Main thread only: every entry point aborts
// elsewhere.
class ImprovementJobCoordinator final : public QObject {
    Q_OBJECT

public:
    // Builds the service one attempt runs on.
    using ServiceFactory = std::function<std::shared_ptr<ImprovementJobServicing>(const ImprovementTarget&)>;
    using Outcome = ClipboardBroker::Outcome;

    // Submission limits, in UTF-8 bytes.
    static constexpr qsizetype kSourceByteLimit = 262'144;
    static constexpr qsizetype kNameByteLimit = 512;
    static constexpr qsizetype kEffectiveInstructionByteLimit = 65'536;
    static constexpr qsizetype kNudgeByteLimit = 4'096;
    static constexpr qsizetype kMaximumTargets = 3;
    // What an attempt's output and stored metadata are cut or checked to.
    static constexpr qsizetype kOutputByteLimit = 131'072;
    static constexpr qsizetype kModelByteLimit = 256;
    static constexpr qsizetype kFailureMessageCharacterLimit = 4'096;
    static constexpr std::int64_t kMaximumDurationMs = 86'400'000;

    // The sentences an attempt settles with.
    static const QString& cleanupMessage();
    static const QString& cancelledMessage();
    static const QString& noOutputMessage();
    static const QString& unknownFailureMessage();
    static const QString& providerFailureMessage();
    static const QString& cancelledBeforeDispatchMessage();

    // Without a factory of its own, every attempt gets a new
    // ImprovementService over the settings store, with its own legacy Claude
    // Code service and runtime generation service. Restores the retained last
    // result from the settings document when it is valid, not from the future
    // and its history entry is still reachable, and starts following history
    // deletions.
    ImprovementJobCoordinator(SettingsStore& settingsStore, HistoryStore& historyStore,
                              ClipboardBroker& clipboardBroker, ServiceFactory makeService = {},
                              const Clock& clock = Clock::live(), QObject* parent = nullptr);
    // Only releases the state: the deletion observer goes with beginShutdown().
    ~ImprovementJobCoordinator() override;

    // ---- observed state (each signal only when the value changed) ----

    // The current or last group.
    const std::optional<ImprovementJobGroup>& group() const { return group_; }
    // The retained last result.
    const std::optional<LastResultRecord>& lastResult() const { return lastResult_; }
    // A runtime cleanup could not be confirmed: nothing runs again in this process.
    bool cleanupUnconfirmed() const { return cleanupUnconfirmed_; }
    // A palette or Compare presentation is on screen.
    bool isPresentationVisible() const { return isPresentationVisible_; }

    // An attempt task exists, or the group has a queued or running attempt.
    bool isRunning() const;

    // Called after every change the owner should react to.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // ---- submission and shutdown ----

    // Admits a group and starts its first attempt; false, changing nothing,
    // when shutting down, after an unconfirmed cleanup, while running, or
    // when a limit is broken. `draftRevisionID` is the caller's draft
    // revision: while the settings still hold it as the pending palette
    // draft when the first complete result arrives, that draft is removed.
    bool submit(const QString& source, const ImprovementInstruction& instruction,
                const std::optional<QString>& nudge, const QList<ImprovementTarget>& targets,
                const std::optional<Uuid>& draftRevisionID);
    // The instruction text an attempt runs with: the nudge, when not empty,
    // follows it after "\n\nAdditional guidance:\n".
    static QString effectiveInstructionText(const ImprovementInstruction& instruction,
                                            const std::optional<QString>& nudge);

    // Cancels the group and the running service, and returns the tickets
    // the quit sequence waits for. Final: afterwards nothing is admitted.
    std::vector<std::shared_ptr<ImprovementCleanupTicket>> beginShutdown();

    // ---- cancel and rerun ----

    // Stops the whole group: what has not started is cancelled at once and
    // noted in history; the running attempt settles as cancelled.
    void cancel();
    // Stops one attempt of the current group.
    void cancelTarget(const Uuid& attemptID);
    // Replaces the first attempt of `targetID` in a finished group by a new
    // one on `target` (whose id must be `targetID`) and starts it.
    bool rerun(const Uuid& targetID, const ImprovementTarget& target);

    // ---- selection and the retained result ----

    void selectResult(const Uuid& resultID);
    // A result of the current group while its history entry is publishable,
    // else of the retained last result while that is reachable.
    std::optional<PaletteRetainedOutput> resolveRetainedResult(const Uuid& groupID, const Uuid& resultID) const;
    // Each window that shows results registers its own owner while visible.
    void setPresentationVisible(bool visible, const Uuid& owner);
    // The palette's and Compare window's storage banner; none when all is well.
    std::optional<QString> storageGuidance() const;
    // What storageGuidance reads while a save is under way and nothing is wrong.
    static const QString& savingMessage();

    // ---- keep and copy (each copy under a manual ticket of its own) ----

    Outcome copyResult(const Uuid& resultID);
    Outcome keepAndCopy(const Uuid& resultID);
    Outcome copyHistoryResponse(const Uuid& stubID, const Uuid& responseID);
    Outcome keepHistoryResponse(const Uuid& stubID, const Uuid& responseID);
    std::optional<Uuid> historyKeptResponseID(const Uuid& stubID) const;

Q_SIGNALS:
    void groupChanged();
    void lastResultChanged();
    void cleanupUnconfirmedChanged();
    void presentationVisibilityChanged();
    // Either store's health changed, so storageGuidance may read differently.
    void storageGuidanceChanged();

private:
    // The cooperative cancellation of one attempt's task.
    struct AttemptTask {
        bool cancelled = false;
    };
    // When an attempt started: the date shown, and the monotonic time its
    // duration is measured from.
    struct AttemptStart {
        Date startedAt;
        MonotonicTime monotonic;
    };
    using AttemptOutcome = std::expected<ImprovementResult, ImprovementError>;

    // ---- admission and attempts ----
    bool validSubmission(const QString& source, const ImprovementInstruction& instruction,
                         const std::optional<QString>& nudge, const QList<ImprovementTarget>& targets) const;
    static ServiceFactory defaultServiceFactory(SettingsStore& settingsStore);
    static bool validTarget(const ImprovementTarget& target);
    static bool valid(QStringView text, qsizetype bytes);
    void launchNextAttempt();
    QCoro::Task<> runAttempt(std::shared_ptr<AttemptTask> task, std::shared_ptr<ImprovementJobServicing> service,
                             std::shared_ptr<ImprovementCleanupTicket> ticket, QString source,
                             ImprovementInstruction instruction, ImprovementConfiguration configuration,
                             Uuid groupID, Uuid attemptID, AttemptStart start);
    void finishAutomaticTicket();
    bool canPublish(const Uuid& stubID) const;

    // ---- settling ----
    void settle(const AttemptOutcome& outcome, const Uuid& groupID, const Uuid& attemptID, const AttemptStart& start,
                bool taskCancelled);
    static std::pair<QString, bool> boundedOutput(const QString& text);
    static std::optional<ImprovementExecutionMetadata> safeMetadata(
        const std::optional<ImprovementExecutionMetadata>& metadata);
    static QString failureMessage(const std::optional<ScrivletError>& error);
    static HistoryResponseMetadata historyMetadata(const ImprovementTarget& target,
                                                   const std::optional<ImprovementExecutionMetadata>& metadata,
                                                   bool incomplete, bool truncated);
    void appendUndispatchedFailure(const ImprovementJobAttempt& attempt, const ImprovementJobGroup& group,
                                   Date completedAt);
    void appendCancellation(const ImprovementJobAttempt& attempt, const ImprovementJobGroup& group);

    // ---- the retained result ----
    void persistRetainedResult();
    void persistSettingsRecord(const std::optional<LastResultRecord>& record);
    std::optional<std::pair<PaletteRetainedOutput, Uuid>> retainedResult(const Uuid& resultID) const;
    bool canResolveRetained(const LastResultRecord& record) const;
    void historyWasDeleted(const std::set<Uuid>& stubIDs);

    // ---- keep and copy ----
    Outcome copyText(const QString& text);
    void recordKeep(const Uuid& stubID, const Uuid& responseID);
    std::optional<StubResponse> historyResponse(const Uuid& stubID, const Uuid& responseID) const;

    // ---- observed assignments ----
    void setGroup(std::optional<ImprovementJobGroup> group);
    void setLastResult(std::optional<LastResultRecord> record);
    void latchCleanupUnconfirmed();
    void changed();

    Log log_{QStringLiteral("ImprovementJobCoordinator")};
    std::optional<ImprovementJobGroup> group_;
    std::optional<LastResultRecord> lastResult_;
    bool cleanupUnconfirmed_ = false;
    bool isPresentationVisible_ = false;
    std::function<void()> onChange_;
    SettingsStore& settingsStore_;
    HistoryStore& historyStore_;
    ClipboardBroker& clipboardBroker_;
    ServiceFactory makeService_;
    const Clock& clock_;
    std::shared_ptr<AttemptTask> activeTask_;
    std::optional<Uuid> activeAttemptID_;
    std::shared_ptr<ImprovementJobServicing> activeService_;
    std::shared_ptr<ImprovementCleanupTicket> activeCleanupTicket_;
    std::shared_ptr<ImprovementCleanupTicket> uncertainCleanupTicket_;
    std::optional<ClipboardBroker::Ticket> automaticTicket_;
    std::optional<Uuid> capturedDraftRevisionID_;
    std::set<Uuid> cancelledAttempts_;
    std::set<Uuid> deletedStubIDs_;
    std::set<Uuid> presentationOwners_;
    std::optional<Uuid> deletionObserverID_;
    bool shuttingDown_ = false;
};

} // namespace scrivlet
