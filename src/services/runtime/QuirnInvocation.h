#pragma once

#include "foundation/ChildProcess.h"
#include "models/improve/ImprovementExecutionMetadata.h"
#include "models/improve/ImprovementFailure.h"
#include "models/improve/ImprovementManagedRepository.h"
#include "models/improve/ImprovementProjectReference.h"
#include "models/runtime/QuirnGenerationRequest.h"
#include "models/runtime/QuirnLaunchDescriptor.h"
#include "models/settings/ExecutableReference.h"
#include "QuirnCancellation.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <mutex>
#include <optional>

namespace scrivlet {

// How much each runtime child may write. The child-process layer's readers
// keep at most this many bytes; standard error is always read and dropped.
struct QuirnPipeReader {
    // One byte more than the largest reply the reply parser accepts, so a
    // reply that is too long is seen as such.
    static constexpr qsizetype kGenerationOutputLimit = 1'048'577;
    // The project grant and the capability probe: replies of at most 65,536
    // bytes, plus one.
    static constexpr qsizetype kHelperOutputLimit = 65'537;
    static constexpr qsizetype kErrorLimit = 0;
};

// What every generation service runs its children with.
struct QuirnGenerationServiceOptions {
    // Seconds from SIGTERM to SIGKILL; negative counts as 0.
    double cancellationGrace = 15;
    // Seconds the pipes and the writer may take once the child ended (or was
    // killed); negative counts as 0.
    double drainInterval = 1;
    // Replaces the child's environment when set.
    std::optional<Environment> environment;
    // Awaited once per generate(), on the main thread, before the invocation
    // is registered.
    std::function<QCoro::Task<void>()> beforeRegistration;
};

// One "generate" command of the runtime, run as a supervised child in a
// fresh private working folder: the request line goes to standard input, the
// reply and exit status come back verified against the request. Made, run
// once and cancelled by QuirnGenerationService; run() blocks its thread for
// the whole life of the child.
class QuirnInvocation final : public QuirnCancellableInvocation {
public:
    using Result = std::expected<ImprovementResult, GenerationError>;

    // Every way the request line may be written before the writer gives up,
    // independent of the request's own timeout.
    static constexpr auto kInputTimeout = std::chrono::seconds(10);

    // `body` is `request.encoded()`. `project` is ignored for a schema 1
    // request by the caller, never here.
    QuirnInvocation(QuirnGenerationRequest request, QByteArray body, ExecutableReference executable,
                    std::optional<ImprovementProjectReference> project, QuirnGenerationServiceOptions options,
                    std::optional<QuirnLaunchDescriptor> launch,
                    std::optional<ImprovementManagedRepository> repository);

    // Runs the child from start to end. Every way out removes the working
    // folder. Fails with:
    // - CancellationError when cancelled before the launch, or after it
    //   (unless the reply could not be trusted for another reason first);
    // - QuirnProtocolError::invalidRequest when the executable, the launch
    //   descriptor or the project changed since they were captured;
    // - QuirnSetupError::ManagedRepositoryUnsafe when the repository did;
    // - UnexpectedGenerationError when the working folder cannot be made or
    //   the child cannot be started;
    // - ScrivletError::improvementFailure when the request's timeout passed;
    // - QuirnProtocolError::invalidResponse when the request was not delivered
    //   whole or the reply was too long;
    // - QuirnProtocolError::cleanupUnconfirmed when the child had to be
    //   killed, a schema 2 or 3 child died of a signal, or its pipes stayed
    //   open past the drain time (cleanupUncertain() is then true);
    // - otherwise the reply parser's result or error.
    Result run();

    // Stops the child: before the launch nothing starts; after it the child's
    // process group gets SIGTERM, and SIGKILL once the grace has passed.
    void cancel() override;

    // The child or its effects may outlive the run. Read after run().
    bool cleanupUncertain() const;

    // The folder of the last run, for tests that check it is gone.
    QString workingDirectory() const;

private:
    Environment childEnvironment() const;
    std::optional<GenerationError> checkBeforeLaunch() const;
    Result finish(const ChildRun& run, bool cancelled);
    void removeWorkingDirectory();

    const QuirnGenerationRequest request_;
    const QByteArray body_;
    const ExecutableReference executable_;
    const std::optional<ImprovementProjectReference> project_;
    const QuirnGenerationServiceOptions options_;
    const std::optional<QuirnLaunchDescriptor> launch_;
    const std::optional<ImprovementManagedRepository> repository_;

    CancelToken cancelToken_;
    mutable std::mutex lock_;
    bool cleanupUncertain_ = false;
    QString workingDirectory_;
};

} // namespace scrivlet
