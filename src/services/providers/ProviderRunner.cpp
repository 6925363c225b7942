#include "ProviderRunner.h"

#include "foundation/AppFolders.h"
#include "foundation/ChildKeeperClient.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "foundation/Scheduler.h"
#include "foundation/Text.h"
#include "models/improve/AgentTool.h"
#include "foundation/MainThreadCompletion.h"

#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace scrivlet {

namespace {

const Log& runnerLog()
{
    static const Log instance(QStringLiteral("ProviderInvocation"));
    return instance;
}

std::unexpected<ProviderRunError> runFailure(ScrivletError error)
{
    return std::unexpected(ProviderRunError(std::move(error)));
}

std::unexpected<ProviderRunError> runCancelled()
{
    return std::unexpected(ProviderRunError(CancellationError{}));
}

// Up to 3 trailing bytes that begin a UTF-8 sequence and could be completed
// by what comes next; 0 when the end is not such a start.
qsizetype incompleteTail(QByteArrayView bytes)
{
    for (qsizetype length = 1; length <= 3 && length <= bytes.size(); ++length) {
        const auto lead = static_cast<unsigned char>(bytes[bytes.size() - length]);
        if ((lead & 0xC0) == 0x80) {
            continue;  // a continuation byte: look further back
        }
        const qsizetype needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
        return needed > length ? length : 0;
    }
    return 0;
}

// The text a stream decodes to, or "" when its bytes are not valid UTF-8.
// Output cut at the limit may end inside a character; that part is dropped.
QString decoded(const PipeReader::Snapshot& snapshot)
{
    QByteArrayView bytes(snapshot.data);
    if (snapshot.overflow) {
        bytes.chop(incompleteTail(bytes));
    }
    return text::decodeUtf8Strictly(bytes).value_or(QString());
}

} // namespace

// One run: what the worker, the partial publications and cancel(token) share.
struct ProviderRunner::Invocation {
    Provider provider;
    QString binaryPath;
    QString prompt;
    Uuid token;
    CancelToken cancel;
    std::function<void(const QString&)> onPartial;
    MainThreadCompletion<ProviderRunOutcome> completion;
    MonotonicTime started;
    MonotonicTime deadline;

    std::mutex lock;
    bool finished = false;
    // Partial publication: the text decoded so far, the bytes of a character
    // split across reads, and whether the output stopped being valid UTF-8
    // (no partial from then on). The child layer keeps the bytes themselves,
    // up to the limit.
    QString checkedText;
    QByteArray splitCharacter;
    bool invalidOutput = false;
    // One post at a time: the main thread takes the latest text when it gets
    // to it, so a tool that floods its output never queues a copy per read.
    bool partialPosted = false;

    bool canPublishLocked() const
    {
        return !finished && !cancel.isCancelled() && Clock::live().monotonicNow() < deadline;
    }

    bool canPublish()
    {
        std::lock_guard guard(lock);
        return canPublishLocked();
    }

    // On the worker thread: whether a partial must be posted for this chunk.
    bool append(const QByteArray& chunk)
    {
        std::lock_guard guard(lock);
        if (invalidOutput) {
            return false;
        }
        const QByteArray fresh = splitCharacter + chunk;
        const qsizetype tail = incompleteTail(fresh);
        const auto text = text::decodeUtf8Strictly(QByteArrayView(fresh).first(fresh.size() - tail));
        if (!text) {
            invalidOutput = true;
            checkedText.clear();
            splitCharacter.clear();
            return false;
        }
        splitCharacter = fresh.last(tail);
        checkedText += *text;
        // A character split across reads only delays the next partial.
        if (text->isEmpty() || partialPosted) {
            return false;
        }
        partialPosted = true;
        return true;
    }

    // On the main thread: the whole text so far, unless the run may no longer
    // publish or its output stopped decoding.
    std::optional<QString> takePartial()
    {
        std::lock_guard guard(lock);
        partialPosted = false;
        if (invalidOutput || !canPublishLocked()) {
            return std::nullopt;
        }
        return checkedText;
    }
};

ProviderRunner::ProviderRunner(Options options) : options_(std::move(options))
{
    // Every run blocks one thread for its whole life.
    pool_.setMaxThreadCount(64);
}

ProviderRunner::~ProviderRunner()
{
    {
        std::lock_guard guard(lock_);
        for (const auto& [token, invocation] : invocations_) {
            invocation->cancel.cancel();
        }
    }
    pool_.waitForDone();
}

QStringList ProviderRunner::arguments(const Provider& provider, const QString& prompt)
{
    QStringList arguments = provider.oneShotArgs;
    if (provider.promptViaStdin) {
        return arguments;
    }
    if (!arguments.isEmpty() && arguments.last().startsWith(QLatin1String("--"))) {
        arguments.last() += QLatin1Char('=') + prompt;
    } else {
        arguments << prompt;
    }
    return arguments;
}

Environment ProviderRunner::environment(const Provider& provider, Environment base)
{
    for (const auto& [name, value] : provider.oneShotEnvironment) {
        base.insert_or_assign(name, value);
    }
    return base;
}

void ProviderRunner::cancel(const Uuid& token)
{
    std::shared_ptr<Invocation> invocation;
    {
        std::lock_guard guard(lock_);
        const auto found = invocations_.find(token);
        if (found == invocations_.end()) {
            return;
        }
        invocation = found->second;
    }
    invocation->cancel.cancel();
}

void ProviderRunner::unregister(const Uuid& token, const Invocation* invocation)
{
    std::lock_guard guard(lock_);
    const auto found = invocations_.find(token);
    if (found != invocations_.end() && found->second.get() == invocation) {
        invocations_.erase(found);
    }
}

QCoro::Task<ProviderRunOutcome> ProviderRunner::run(Provider provider, QString binaryPath, QString prompt, Uuid token,
                                                    std::optional<CancelToken> cancel,
                                                    std::function<void(const QString&)> onPartial)
{
    const MonotonicTime started = Clock::live().monotonicNow();
    auto invocation = std::make_shared<Invocation>();
    invocation->provider = std::move(provider);
    invocation->binaryPath = std::move(binaryPath);
    invocation->prompt = std::move(prompt);
    invocation->token = token;
    invocation->cancel = cancel.value_or(CancelToken());
    invocation->onPartial = std::move(onPartial);
    invocation->started = started;
    invocation->deadline = started + durationFromSeconds(options_.timeoutInterval);

    if (invocation->cancel.isCancelled()) {
        co_return runCancelled();
    }
    {
        std::lock_guard guard(lock_);
        invocations_.insert_or_assign(token, invocation);
    }
    const auto completion = invocation->completion;
    pool_.start([this, invocation] { execute(invocation); });
    co_return co_await completion;
}

void ProviderRunner::execute(const std::shared_ptr<Invocation>& invocation)
{
    const auto finish = [&](ProviderRunOutcome outcome) {
        // Marked on the main thread, behind the partials already posted: the
        // end's publication still arrives, and nothing arrives after run()
        // has returned.
        postToMainThread([invocation] {
            std::lock_guard guard(invocation->lock);
            invocation->finished = true;
        });
        // A cancel that came before the end decides the outcome.
        if (invocation->cancel.isCancelled()) {
            outcome = runCancelled();
        }
        if (outcome) {
            const auto elapsed = Clock::live().monotonicNow() - invocation->started;
            outcome->durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        }
        unregister(invocation->token, invocation.get());
        if (options_.onFinished) {
            options_.onFinished();
        }
        invocation->completion.complete(std::move(outcome));
    };

    const Provider& provider = invocation->provider;
    if (invocation->cancel.isCancelled()) {
        finish(runCancelled());
        return;
    }
    const QStringList arguments = ProviderRunner::arguments(provider, invocation->prompt);
    // The kernel's limit counts the argument as it is passed: "--message="
    // and the prompt, and the NUL that ends it.
    if (!provider.promptViaStdin && std::ranges::any_of(arguments, [](const QString& argument) {
            return text::utf8ByteCount(argument) + 1 > kArgumentLimit;
        })) {
        finish(runFailure(ScrivletError::cliError(
            -1, QStringLiteral("The prompt is longer than the %1-byte limit of a single command-line argument.")
                    .arg(QLocale(QLocale::English).toString(kArgumentLimit)))));
        return;
    }

    const auto folder = appfolders::makePrivateTemporaryFolder(QStringLiteral("Scrivlet-"));
    if (!folder) {
        finish(runFailure(ScrivletError::cliError(-1, QStringLiteral("Could not prepare the request directory."))));
        return;
    }
    if (options_.onDirectory) {
        options_.onDirectory(*folder);
    }

    const ChildCommand command{
        .executable = invocation->binaryPath,
        .arguments = arguments,
        .environment = environment(provider, options_.environment ? *options_.environment : agentToolEnvironment()),
        .workingDirectory = *folder,
    };
    ChildRunOptions childOptions;
    if (provider.promptViaStdin) {
        childOptions.input = invocation->prompt.toUtf8();
        childOptions.inputTimeout = durationFromSeconds(options_.timeoutInterval + options_.settlementInterval);
    }
    childOptions.outputLimit = options_.outputLimit;
    childOptions.errorLimit = kErrorLimit;
    childOptions.timeout = durationFromSeconds(options_.timeoutInterval);
    childOptions.terminationGrace = durationFromSeconds(options_.terminationGrace);
    childOptions.drainInterval = durationFromSeconds(options_.settlementInterval);
    childOptions.cancel = invocation->cancel;
    if (invocation->onPartial) {
        std::weak_ptr<Invocation> weak = invocation;
        childOptions.onOutput = [weak](const QByteArray& chunk) {
            const auto strong = weak.lock();
            if (!strong) {
                return;
            }
            if (!strong->append(chunk)) {
                return;
            }
            postToMainThread([weak] {
                const auto alive = weak.lock();
                if (!alive) {
                    return;
                }
                if (auto text = alive->takePartial()) {
                    alive->onPartial(*text);
                }
            });
        };
    }
    if (options_.beforeLaunch) {
        options_.beforeLaunch();
    }

    const ChildRun run = runChild(command, childOptions);
    if (invocation->onPartial && run.output.reachedEndOfFile) {
        // The end of the output publishes the whole text once more, an empty
        // one included, unless it stopped being UTF-8.
        std::optional<QString> whole;
        {
            std::lock_guard guard(invocation->lock);
            if (!invocation->invalidOutput) {
                whole = decoded(run.output);
            }
        }
        if (whole) {
            postToMainThread([weak = std::weak_ptr<Invocation>(invocation), text = std::move(*whole)] {
                const auto alive = weak.lock();
                if (alive && alive->canPublish()) {
                    alive->onPartial(text);
                }
            });
        }
    }

    if (const auto removed = appfolders::removeTree(*folder); !removed) {
        runnerLog().error(QStringLiteral("Could not remove the request directory"));
    }
    if (!run.started()) {
        if (const auto keeper = childkeeper::failureNotice(*run.startError)) {
            finish(runFailure(ScrivletError::improvementFailure(*keeper)));
            return;
        }
        finish(run.startError->code == ECANCELED ? runCancelled() : runFailure(ScrivletError::cliNotFound()));
        return;
    }
    if (run.timedOut) {
        finish(runFailure(ScrivletError::timeout()));
        return;
    }
    if (provider.promptViaStdin && !run.inputDelivered && run.inputError != 0) {
        runnerLog().error(QStringLiteral("Input delivery failed for %1").arg(provider.id));
    }

    const ChildTermination termination = run.termination.value_or(ChildTermination{});
    // Its keeper's end, not the tool's: no status of the tool's to judge.
    if (const auto keeper = childkeeper::failureNotice(termination)) {
        finish(runFailure(ScrivletError::improvementFailure(*keeper)));
        return;
    }
    const QString output = decoded(run.output);
    if (!termination.isExit(0)) {
        finish(runFailure(categorizeAgentToolError(termination.code, decoded(run.error), output)));
        return;
    }
    if (provider.promptViaStdin && !run.inputDelivered) {
        finish(runFailure(ScrivletError::cliError(-1, QStringLiteral("The complete prompt could not be delivered to the CLI."))));
        return;
    }
    if (!run.outputComplete()) {
        finish(runFailure(ScrivletError::cliError(-1, QStringLiteral("The complete CLI output could not be read."))));
        return;
    }
    const QString trimmed = text::trimmed(output);
    if (trimmed.isEmpty()) {
        finish(runFailure(ScrivletError::emptyOutput()));
        return;
    }
    finish(ProviderRunResult{trimmed, 0, run.output.dropped});
}

} // namespace scrivlet
