#pragma once

#include "foundation/ChildProcess.h"
#include "foundation/Uuid.h"
#include "models/improve/ImprovementFailure.h"
#include "models/improve/ScrivletError.h"
#include "models/providers/Provider.h"

#include <QString>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace scrivlet {

// What a Workspace provider run returns: the tool's standard output trimmed
// (never empty), and the time from the call to the return. Output past the
// runner's limit is dropped as it arrives; droppedBytes counts it.
struct ProviderRunResult {
    QString text;
    std::int64_t durationMs = 0;
    std::int64_t droppedBytes = 0;
    bool operator==(const ProviderRunResult&) const = default;
};

// A run fails with a cancellation (never shown to the user) or a ScrivletError:
// cliError, cliNotFound, authRequired, timeout or emptyOutput.
using ProviderRunError = std::variant<CancellationError, ScrivletError>;
using ProviderRunOutcome = std::expected<ProviderRunResult, ProviderRunError>;

// How a provider run is bounded, and hooks for tests.
struct ProviderRunnerOptions {
    double timeoutInterval = 180;    // seconds a child may run
    double terminationGrace = 2;     // SIGTERM, then SIGKILL this much later
    double settlementInterval = 10;  // pipes and input writer after the child ends
    // Standard output bytes kept; a smaller limit for tests.
    static constexpr qsizetype kOutputLimit = 4'194'304;
    qsizetype outputLimit = kOutputLimit;
    // The child's whole environment; absent: the agent-tool environment,
    // built at each launch.
    std::optional<Environment> environment;
    // Hooks for tests; each may be called from any thread.
    std::function<void(const QString& folder)> onDirectory;  // the working folder exists
    std::function<void()> beforeLaunch;                      // just before the launch decision
    std::function<void()> onFinished;                        // just before run() resumes
};

// Runs one agent tool of the Workspace non-interactively on one prompt, as a
// child on the one child-process layer, in a fresh private working folder
// that is removed afterwards. One runner per Workspace; runs go side by side,
// each blocking a thread of the runner's own pool.
//
// Cancellation is the child layer's CancelToken: the request driver passes
// the request's token to run() and cancels it, or calls cancel(token) with the
// run's identifier. A run cancelled before it finished fails as cancelled
// whatever the child did meanwhile; otherwise a run whose time-out fired fails
// with timeout. Nothing the tool prints is ever logged.
class ProviderRunner {
public:
    // Standard output kept; past it the rest is counted and dropped.
    static constexpr qsizetype kOutputLimit = ProviderRunnerOptions::kOutputLimit;
    static constexpr qsizetype kErrorLimit = 65'536;
    // The longest single argument the system takes, its final NUL included:
    // a prompt whose argument would be longer is refused before anything
    // starts.
    static constexpr qsizetype kArgumentLimit = 131'072;

    using Options = ProviderRunnerOptions;
    using RunResult = ProviderRunResult;

    explicit ProviderRunner(Options options = {});
    // Cancels every run and waits for their threads.
    ~ProviderRunner();

    ProviderRunner(const ProviderRunner&) = delete;
    ProviderRunner& operator=(const ProviderRunner&) = delete;

    // Call on the main thread; resumes there. `onPartial` gets the whole
    // standard output read so far, decoded, on the main thread, never after the
    // run has finished, was cancelled or timed out. Partials come no faster
    // than the main thread takes them: while one waits, later output only
    // makes the text it will carry longer. `cancel` defaults to a
    // fresh token. A later run under the same `token` replaces the earlier one
    // for cancel(token).
    QCoro::Task<ProviderRunOutcome> run(Provider provider, QString binaryPath, QString prompt, Uuid token,
                                        std::optional<CancelToken> cancel = std::nullopt,
                                        std::function<void(const QString&)> onPartial = {});

    // Cancels the run registered under `token`; unknown tokens do nothing.
    // Any thread.
    void cancel(const Uuid& token);

    // The arguments after the executable: the one-shot arguments and, for a
    // tool that takes its prompt as an argument, the prompt joined to a final
    // option as "--option=prompt" (so a prompt starting with "-" is never an
    // option of its own), else appended.
    static QStringList arguments(const Provider& provider, const QString& prompt);
    // The child's environment: `base` with the tool's one-shot variables set
    // over it.
    static Environment environment(const Provider& provider, Environment base);

private:
    struct Invocation;

    void execute(const std::shared_ptr<Invocation>& invocation);
    void unregister(const Uuid& token, const Invocation* invocation);

    const Options options_;
    std::mutex lock_;
    std::map<Uuid, std::shared_ptr<Invocation>> invocations_;
    QThreadPool pool_;
};

} // namespace scrivlet
