#pragma once

#include "foundation/ChildProcess.h"
#include "foundation/Clock.h"
#include "foundation/Uuid.h"
#include "models/workspace/WorkspaceRequests.h"
#include "services/jobs/ImprovementJobServicing.h"
#include "services/providers/ProviderRunner.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

class QObject;

namespace scrivlet {

// Runs Workspace requests, one task each, and reports their events through the
// sink given at start. Both operations are called on the main thread.
struct WorkspaceRequestDriver {
    using EventSink = std::function<void(const WorkspaceEvent&)>;

    std::function<void(const WorkspaceOperation&, EventSink)> start;
    // Cancels the request with this identifier, if it is running.
    std::function<void(const Uuid&)> cancel;
    // The Improve service refuses every request until Scrivlet restarts; empty: never.
    std::function<bool()> improvementCleanupUnconfirmed = {};
    // Calls `turned` on the main thread, for as long as `context` lives, each
    // time improvementCleanupUnconfirmed may have turned true by a run outside
    // the Workspace (the palette's or Compare's); empty: only the Workspace's
    // own Improve turns it, and that Improve's end says so.
    std::function<void(QObject& context, std::function<void()> turned)> watchImprovementCleanup = {};

    // The live driver over the Workspace's runner and its own Improve service;
    // the runner must outlive the driver.
    static WorkspaceRequestDriver production(ProviderRunner& runner,
                                             std::shared_ptr<ImprovementJobServicing> improvementService,
                                             const Clock& clock = Clock::live());
};

// The two runner calls the driver makes; tests give their own.
struct WorkspaceRunnerOperations {
    // Resumes on the main thread; `cancel` stops the run as well as
    // cancel(token) does; `onPartial` is called on the main thread.
    std::function<QCoro::Task<ProviderRunOutcome>(Provider provider, QString binaryPath, QString prompt, Uuid token,
                                                  CancelToken cancel,
                                                  std::function<void(const QString&)> onPartial)>
        run;
    std::function<void(const Uuid& token)> cancel;

    static WorkspaceRunnerOperations over(ProviderRunner& runner);
};

// What each running request holds, so a cancel stops the right work: a
// provider run by its runner token; an Improve by whether it still owns the
// Improve service, which serves one request at a time.
struct WorkspaceRequestOwnership {
    struct ProviderTarget {
        Uuid token;
        bool operator==(const ProviderTarget&) const = default;
    };
    struct ImprovementTarget {
        bool isCurrentOwner = false;
        bool operator==(const ImprovementTarget&) const = default;
    };
    using Target = std::variant<ProviderTarget, ImprovementTarget>;

    std::map<Uuid, Target> targets;
    std::optional<Uuid> improvementOwner;

    // An Improve becomes the service's owner.
    void registerOperation(const WorkspaceOperation& operation);
    // Removes and returns the request's target. An Improve's ownership is read
    // from `improvementOwner`, which is cleared when it names the request.
    std::optional<Target> take(const Uuid& requestID);
};

// The live driver's state: the running task of every started request and what
// each holds. At most one Improve runs: a new one supersedes the one in
// flight. Main thread only; owned through a shared_ptr, which the request
// tasks hold weakly: once it is gone they report nothing.
class WorkspaceLiveRequests : public std::enable_shared_from_this<WorkspaceLiveRequests> {
public:
    WorkspaceLiveRequests(WorkspaceRunnerOperations runner, std::shared_ptr<ImprovementJobServicing> improvementService,
                          const Clock& clock = Clock::live());

    // Starts the request on a later turn of the event loop; nothing of it runs
    // before this returns. A request already running is left alone.
    void start(const WorkspaceOperation& operation, WorkspaceRequestDriver::EventSink emit);
    void cancel(const Uuid& requestID);

    bool isRunning(const Uuid& requestID) const { return tasks_.contains(requestID); }
    const WorkspaceRequestOwnership& ownership() const { return ownership_; }

private:
    struct RequestTask {
        CancelToken cancel;
        bool ended = false;  // the final event was emitted
    };

    static QCoro::Task<> run(std::weak_ptr<WorkspaceLiveRequests> weak, std::shared_ptr<RequestTask> task,
                             WorkspaceOperation operation, WorkspaceRequestDriver::EventSink emit);
    void forget(const Uuid& requestID, const std::shared_ptr<RequestTask>& task);

    WorkspaceRunnerOperations runner_;
    std::shared_ptr<ImprovementJobServicing> improvementService_;
    const Clock& clock_;
    std::map<Uuid, std::shared_ptr<RequestTask>> tasks_;
    WorkspaceRequestOwnership ownership_;
};

} // namespace scrivlet
