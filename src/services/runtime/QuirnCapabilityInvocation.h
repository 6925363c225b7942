#pragma once

#include "foundation/ChildProcess.h"
#include "models/improve/ImprovementFailure.h"
#include "models/runtime/AgentFamily.h"
#include "models/runtime/QuirnCapabilityReply.h"
#include "models/runtime/QuirnLaunchDescriptor.h"
#include "QuirnCancellation.h"

#include <QString>

#include <chrono>
#include <expected>
#include <optional>

namespace scrivlet {

// The limits of one capability probe child, and the environment it gets.
struct QuirnCapabilityOptions {
    // From the start; then SIGTERM.
    std::chrono::milliseconds deadline = std::chrono::seconds(8);
    // From SIGTERM to SIGKILL.
    std::chrono::milliseconds terminationGrace = std::chrono::seconds(1);
    // How long the child may take to go and its pipes to close once it exited
    // or was killed; past it the child's end is unconfirmed.
    std::chrono::milliseconds drainInterval = std::chrono::seconds(1);
    // Replaces the runtime's own environment when set (tests keep the runtime
    // away from real tools with it).
    std::optional<Environment> environment;
};

// One run of the runtime's "generation-capabilities --json" command: for the
// runtime as a whole, or with "--cli" and "--executable" for one found agent
// tool. Made, attached to an owner, run once on a worker thread, then dropped.
class QuirnCapabilityInvocation final : public QuirnCancellableInvocation {
public:
    using Result = std::expected<QuirnGenerationCapabilities, GenerationError>;

    QuirnCapabilityInvocation(QuirnLaunchDescriptor launch, std::optional<QString> cli,
                              std::optional<AgentExecutableSnapshot> executable, QuirnCapabilityOptions options = {});

    // Runs the child from start to end, blocking the calling thread for at
    // most the deadline, the grace and the drain interval. Fails with:
    // - CancellationError when cancelled before the start, or at any time
    //   unless the child's end could not be confirmed;
    // - QuirnSetupError::CleanupUnconfirmed when the child or its pipes were
    //   still there a drain interval after its exit or its SIGKILL;
    // - QuirnSetupError::RuntimeInvalid when the runtime or the tool is not
    //   current (before or after the run), exactly one of `cli` and
    //   `executable` is given, the child cannot start, ran out of time, wrote
    //   more than a reply may hold, or did not exit with status 0;
    // - otherwise the reply parser's error, or the parsed reply.
    Result run();

    // Any thread, any time, repeatable: nothing starts after it; a running
    // child's process group gets SIGTERM, and SIGKILL after the grace.
    void cancel() override;

private:
    const QuirnLaunchDescriptor launch_;
    const std::optional<QString> cli_;
    const std::optional<AgentExecutableSnapshot> executable_;
    const QuirnCapabilityOptions options_;
    CancelToken cancelToken_;
};

} // namespace scrivlet
