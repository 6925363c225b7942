#pragma once

#include "foundation/ChildProcess.h"
#include "models/improve/ImprovementConfiguration.h"
#include "models/improve/ImprovementManagedRepository.h"
#include "models/runtime/AgentFamily.h"
#include "models/runtime/QuirnConsumerConfiguration.h"
#include "models/runtime/QuirnGenerationRequest.h"
#include "ClaudeCodeService.h"
#include "services/jobs/ImprovementJobServicing.h"
#include "ImprovementProjectCoordinator.h"
#include "ImprovementShutdown.h"
#include "services/runtime/QuirnGenerationService.h"
#include "services/runtime/QuirnProjectPermission.h"
#include "stores/SettingsStore.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace scrivlet {

// The runtime calls an Improve request makes; tests replace them so the
// request path runs without a runtime. live() is the real runtime.
struct ImprovementServiceOperations {
    // The agent tool's executable for a family and configured path (empty:
    // discover it). Blocking; runs off the main thread.
    std::function<std::optional<ExecutableReference>(AgentFamily family, const QString& configuredPath)> resolveAgent;
    // Creates or validates the tool's private consumer configuration.
    // Blocking; runs off the main thread.
    std::function<std::expected<void, QuirnConsumerConfigurationError>(
        const QString& directory, const QString& cli, const ExecutableReference& nativeExecutable)>
        prepareConsumerConfiguration;
    // The runtime's "allow" grant of the managed folder.
    std::function<QCoro::Task<QuirnProjectPermission::AllowOutcome>(
        QuirnLaunchDescriptor launch, ImprovementProjectReference project, QString cli, double timeout,
        std::optional<Environment> environment, std::shared_ptr<QuirnCancellationOwner> owner,
        std::optional<ImprovementManagedRepository> repository, std::optional<AgentExecutableSnapshot> snapshot)>
        allow;
    // One "generate" child through the service's generation service.
    std::function<QCoro::Task<QuirnGenerationService::Result>(
        QuirnGenerationService& quirn, QuirnGenerationRequest request, ExecutableReference executable,
        std::optional<ImprovementProjectReference> project, std::optional<QuirnLaunchDescriptor> launch,
        std::shared_ptr<QuirnCancellationOwner> owner, std::optional<ImprovementManagedRepository> repository)>
        generate;

    static ImprovementServiceOperations live();
};

// Everything an ImprovementService may be given besides its settings store
// and generation service; every owner leaves all of it at its default.
struct ImprovementServiceDependencies {
    // Absent: a ClaudeCodeService over the same store with default options.
    std::unique_ptr<ClaudeCodeService> legacy;
    // Where leases are taken; empty: ImprovementProjectCoordinator::shared().
    std::function<ImprovementProjectCoordinator&()> projectCoordinator;
    // Called at the start of the consumer preparation, off the main thread.
    std::function<void()> beforeConsumerPreparation;
    // Awaited on the main thread right before the default grant.
    std::function<QCoro::Task<void>()> beforeDefaultEnrollment;
    // The environment of the default grant's child; absent: the runtime's own.
    std::optional<Environment> enrollmentEnvironment;
    // Turns the settings and their write protection into a configuration;
    // empty: the default capture (the application's resources and consumer
    // configuration folder).
    std::function<ImprovementConfiguration(const AppSettings& settings, bool settingsProtected)>
        captureConfiguration;
    // Empty members are the live ones.
    ImprovementServiceOperations operations;
};

// Runs one Improve call at a time for one owner: chooses the backend (the
// legacy Claude Code call, or the bundled or an external runtime), applies
// the setup gates in their fixed order, prepares the runtime's consumer
// configuration, leases the project folder, prepares the managed Codex
// repository, grants the managed folder, runs "generate", and turns every
// failure into the user's message. A runtime request holds a cleanup ticket
// that it finishes on every exit, confirmed unless a runtime child's end could
// not be confirmed; after that the service refuses every later request.
//
// Main thread, except cancel(), which any thread may call. Releasing the
// service cancels nothing and finishes no ticket; a request in progress keeps
// what it needs until it ends.
class ImprovementService final : public ImprovementJobServicing {
public:
    // The time-out of a "generate" request and of the default grant, in seconds.
    static constexpr double kGenerationTimeout = 120;
    static constexpr double kEnrollmentTimeout = 10;

    ImprovementService(SettingsStore* settingsStore, std::unique_ptr<QuirnGenerationService> quirn,
                       ImprovementServiceDependencies dependencies = {});
    ~ImprovementService() override;

    ImprovementService(const ImprovementService&) = delete;
    ImprovementService& operator=(const ImprovementService&) = delete;

    // The generation service options every owner passes.
    static QuirnGenerationService::Options generationOptions();

    // `configuration` absent: captured from the settings now.
    QCoro::Task<std::expected<ImprovementResult, ImprovementError>>
    improvePrompt(QString userPrompt, ImprovementInstruction instruction,
                  std::optional<ImprovementConfiguration> configuration, Uuid requestID) override;

    // Stops whatever the service runs now; the request ends on its own with
    // the cancellation. Changes no flag.
    void cancel() override;

    bool cleanupUnconfirmed() const override;

    // Closes the service for good, cancels it and hands over the ticket of the
    // runtime request in progress, if any.
    std::shared_ptr<ImprovementCleanupTicket> beginShutdown() override;

    // The configuration a request without one runs with.
    ImprovementConfiguration snapshotConfiguration() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace scrivlet
