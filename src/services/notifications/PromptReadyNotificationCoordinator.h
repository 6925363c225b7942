#pragma once

#include "foundation/Uuid.h"
#include "models/improve/ImprovementTarget.h"
#include "models/improve/LastResultRecord.h"
#include "services/clipboard/ClipboardBroker.h"
#include "PromptReadyNotificationTransport.h"
#include "stores/SettingsStore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace scrivlet {

// State shared with the transport's presentation rule, so the rule sees it
// without holding the coordinator.
struct PromptReadyNotificationPresentation {
    bool isVisible = false;   // a palette or Compare window was visible at the last notifyIfNeeded
    bool isShutdown = false;  // set once by shutdown()
};

// Announces a finished Improve group with one "Improved prompt ready"
// notification while no palette or Compare window is on screen, withdraws
// notifications that no longer apply, carries out the user's notification
// switch, and performs the notification's Copy and Open actions. `issue` is
// the sentence the Settings window shows beside the switch. Main thread only.
class PromptReadyNotificationCoordinator final : public QObject {
    Q_OBJECT

public:
    // A result of the current group or of the retained last result.
    using ResolveResult =
        std::function<std::optional<PaletteRetainedOutput>(const Uuid& groupID, const Uuid& resultID)>;
    // Copies that result to the clipboard.
    using CopyResult = std::function<ClipboardBroker::Outcome(const Uuid& groupID, const Uuid& resultID)>;
    // Shows that result in the palette.
    using OpenResult = std::function<void(const Uuid& groupID, const Uuid& resultID)>;
    // Builds the transport around the coordinator's foreground presentation
    // rule.
    using TransportFactory = std::function<std::unique_ptr<PromptReadyNotificationTransport>(
        PromptReadyNotificationTransport::PresentationOptionsFunction presentationOptions)>;

    // The work of scheduling one group's notification, while it runs.
    class SchedulingTask {
    public:
        void cancel() { cancelled_ = true; }
        bool isCancelled() const { return cancelled_; }
        bool isFinished() const { return finished_; }

    private:
        friend class PromptReadyNotificationCoordinator;
        bool cancelled_ = false;
        bool finished_ = false;
    };

    // At most this many groups are remembered; the oldest leaves first.
    static constexpr qsizetype kRememberedGroupLimit = 64;

    static const QString& kTitle();

    PromptReadyNotificationCoordinator(SettingsStore& settingsStore, ResolveResult resolveResult, CopyResult copyResult,
                                       OpenResult onOpen, const TransportFactory& makeTransport,
                                       QObject* parent = nullptr);
    ~PromptReadyNotificationCoordinator() override;

    // Called after every change of the job coordinator. Returns the task that
    // schedules the group's notification, or none; callers may drop it.
    std::shared_ptr<SchedulingTask> notifyIfNeeded(const ImprovementJobGroup& group, bool isPresentationVisible);
    // The user's switch. Finishes when the permission request, if any, has
    // been answered.
    QCoro::Task<> setEnabled(bool enabled);
    // The group's history source was deleted: never offer its result again.
    // Works after shutdown too.
    void invalidate(const Uuid& groupID);
    void shutdown();

    const std::optional<QString>& issue() const { return issue_; }

    // "COPY", "OPEN" or a click on the notification; anything else is ignored.
    void handleNotificationAction(const QString& action, std::optional<Uuid> groupID, std::optional<Uuid> resultID);

    PromptReadyNotificationTransport& transport() const { return *transport_; }

Q_SIGNALS:
    // Only when the value of issue() changes.
    void issueChanged();

private:
    QCoro::Task<> runScheduling(std::shared_ptr<SchedulingTask> task, Uuid groupID, Uuid resultID, Uuid targetID,
                                std::uint64_t generation, QString copyStatus);
    std::optional<PaletteRetainedOutput> eligibleOutput(const Uuid& groupID, const Uuid& resultID,
                                                        const Uuid& targetID, std::uint64_t generation,
                                                        const SchedulingTask& task) const;
    void finishTask(const Uuid& groupID, const std::shared_ptr<SchedulingTask>& task);
    void remember(const Uuid& groupID);
    bool isEnabled() const;
    bool isShutdown() const { return presentation_->isShutdown; }
    void setIssue(std::optional<QString> issue);

    std::optional<QString> issue_;
    SettingsStore& settingsStore_;
    ResolveResult resolveResult_;
    CopyResult copyResult_;
    OpenResult onOpen_;
    std::shared_ptr<PromptReadyNotificationPresentation> presentation_;
    std::unique_ptr<PromptReadyNotificationTransport> transport_;
    QList<Uuid> observedGroups_;
    QSet<Uuid> invalidatedGroups_;
    QHash<Uuid, std::shared_ptr<SchedulingTask>> pendingTasks_;
    std::uint64_t preferenceGeneration_ = 0;
};

} // namespace scrivlet
