#pragma once

#include "foundation/ChildProcess.h"
#include "models/improve/ImprovementFailure.h"
#include "models/improve/ScrivletError.h"
#include "models/settings/ExecutableReference.h"
#include "models/settings/ImprovementInstruction.h"
#include "services/runtime/QuirnCancellation.h"
#include "stores/SettingsStore.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace scrivlet {

class InvocationResources;

// The limits and hooks every invocation of a ClaudeCodeService copies.
struct ClaudeCodeServiceOptions {
    // Seconds from the start until SIGTERM.
    double timeoutInterval = 60;
    // Seconds from SIGTERM to SIGKILL.
    double terminationGrace = 2;
    // Seconds the settlement waits for the writer and both readers.
    double settlementInterval = 10;
    // Seconds a new start waits for the child it superseded.
    double priorExitInterval = 7;
    // The child's complete environment; absent: agentToolEnvironment().
    std::optional<Environment> environment;

    // Observation and replacement points of the life cycle; the live
    // configuration sets none of them.
    // Awaited on the main thread before the request is registered.
    std::function<QCoro::Task<void>()> beforeRegistration;
    // On the launch queue, right before the child starts.
    std::function<void()> beforeLaunch;
    // Writes the whole input to the descriptor: 0, or an error number.
    std::function<int(int descriptor, const QByteArray& bytes)> writeInput;
    // Closes the input's write end: 0, or the close's error number.
    std::function<int(InvocationResources& resources)> closeInput;
    // The working folder, once created.
    std::function<void(const QString& directory)> onDirectory;
    // After an invocation has finished, before its caller resumes.
    std::function<void()> onFinished;
    // On the main thread, once the start is queued.
    std::function<void()> onQueued;
};


// The legacy backend of Improve: rewrites a prompt by running the Claude Code
// command line once, non-interactively ("--print --output-format text"), with
// the instruction and the prompt on standard input, in a fresh private working
// folder that is always removed. One child at a time per service: a new
// request cancels the running one and waits for it before launching. Every
// start runs on the service's serial launch queue; the child's time-out,
// termination and settlement run on a watcher thread of its own, and the
// caller resumes on the main thread exactly once.
class ClaudeCodeService {
public:
    using Options = ClaudeCodeServiceOptions;

    // Finds the executable for a configured path (empty: discover it).
    // Blocking; runs on the launch queue.
    using Resolver = std::function<ClaudeExecutableResolution(const QString& configuredPath)>;

    using Error = std::variant<CancellationError, ScrivletError>;
    using Result = std::expected<QString, Error>;

    // `resolver` empty: AppSettings::resolveClaudeExecutable with the
    // production discovery options.
    explicit ClaudeCodeService(SettingsStore* settingsStore, Options options = {}, Resolver resolver = {});
    // Waits for the starts already queued; a running child finishes on its own.
    ~ClaudeCodeService();

    ClaudeCodeService(const ClaudeCodeService&) = delete;
    ClaudeCodeService& operator=(const ClaudeCodeService&) = delete;

    // Main thread. Returns the child's standard output trimmed, or fails with
    // a ScrivletError or CancellationError. `configuredCLIPath` absent: the
    // store's claudeCodeCLIPath, read now. `cancellation` is the calling
    // operation's own: cancelling it reaches the request wherever it waits,
    // the launch queue included.
    QCoro::Task<Result> improvePrompt(QString userPrompt, ImprovementInstruction instruction,
                                      std::optional<QString> configuredCLIPath,
                                      std::shared_ptr<QuirnCancellationOwner> cancellation = {});

    // Cancels the running invocation, if any; a request still waiting in the
    // launch queue is reached through its own cancellation. Any thread.
    void cancel();

    // The standard input of one request: the instruction, the separator and
    // the prompt, nothing trimmed or added.
    static QString composeInput(const QString& instructionText, const QString& userPrompt);

    class Invocation;
    class InvocationCancellationOwner;

private:
    struct Shared;

    QPointer<SettingsStore> settingsStore_;
    std::shared_ptr<Shared> shared_;
};

} // namespace scrivlet
