#pragma once

#include "foundation/SerialQueue.h"
#include "QuirnCancellation.h"
#include "QuirnInvocation.h"

#include <qcoro/qcorotask.h>

#include <expected>
#include <memory>
#include <optional>

namespace scrivlet {

// The only way a generation request reaches the runtime. Each owner of
// Improve calls has its own service. Its runs go strictly one after another
// on the serial queue "org.scrivlet.Scrivlet.quirn.generate"; the runs waiting
// or running can be cancelled together; after beginShutdown() nothing new is
// started; and once any run has left its clean-up unconfirmed, the service
// refuses everything for the rest of its life.
//
// generate() is a coroutine for callers on the main thread, which resumes
// there. cancel() and beginShutdown() may be called from any thread.
// Destroying the service waits for the runs it has queued; owners call
// beginShutdown() first, which makes them end quickly.
class QuirnGenerationService {
public:
    using Options = QuirnGenerationServiceOptions;
    using Result = QuirnInvocation::Result;

    explicit QuirnGenerationService(Options options);
    ~QuirnGenerationService();

    QuirnGenerationService(const QuirnGenerationService&) = delete;
    QuirnGenerationService& operator=(const QuirnGenerationService&) = delete;

    // Runs one "generate" child for `request` and returns its verified result.
    // Refused before anything is queued: a request that does not encode, or a
    // schema 2 or 3 request whose project folder cannot be pinned, is not the
    // folder the request names, or has changed (invalidRequest); a cancelled
    // owner, or a service shutting down (CancellationError). A run reached
    // after the clean-up latch is refused with cleanupUnconfirmed; everything
    // else is the run's own outcome. `project` is ignored for schema 1; when
    // absent for schema 2 or 3 it is captured from the request. Without
    // `cancellationOwner` the call gets a fresh one.
    QCoro::Task<Result> generate(QuirnGenerationRequest request, ExecutableReference executable,
                                 std::optional<ImprovementProjectReference> project,
                                 std::optional<QuirnLaunchDescriptor> launch,
                                 std::shared_ptr<QuirnCancellationOwner> cancellationOwner,
                                 std::optional<ImprovementManagedRepository> repository);

    // Cancels every run waiting or running; the service stays usable.
    void cancel();

    // From now on every generate() is refused as cancelled, and every run
    // waiting or running is cancelled.
    void beginShutdown();

    // A run left its clean-up unconfirmed; nothing will run again.
    bool isCleanupUncertain() const;

private:
    struct State;

    const Options options_;
    const std::shared_ptr<State> state_;
    SerialQueue queue_;
};

} // namespace scrivlet
