/*
 * Lets a test stand in for the provider runner and the Improve service, and turns failures and
 * events into short strings that are easy to compare. Each fake keeps a shared record per call and
 * returns a task suspended on that record's answer, so the code under test waits until the answer
 * is completed by the test, by a cancel or by answerAll(). Records stay in their list after they
 * are answered, so a test can still read the arguments of a finished call.
 */
#pragma once

#include "foundation/MainThreadCompletion.h"
#include "services/workspace/requests/WorkspaceRequestDriver.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <vector>

namespace scrivlet::test {

// The completion is taken by value so that the suspended coroutine holds its own copy and does not
// depend on a reference that may go away. Completing the record's answer is what resumes it.
template <class T>
QCoro::Task<T> awaitAnswer(MainThreadCompletion<T> answer)
{
    co_return co_await answer;
}

// A runner whose runs wait until the test answers them.
class FakeWorkspaceRunner {
public:
    struct Run {
        Provider provider;
        QString binaryPath;
        QString prompt;
        Uuid token;
        CancelToken cancel;
        std::function<void(const QString&)> onPartial;
        MainThreadCompletion<ProviderRunOutcome> answer;
    };

    // Both callbacks capture this fake, so it has to outlive whatever holds the returned
    // operations.
    WorkspaceRunnerOperations operations()
    {
        return WorkspaceRunnerOperations{
            .run = [this](Provider provider, QString binaryPath, QString prompt, Uuid token, CancelToken cancel,
                          std::function<void(const QString&)> onPartial) {
                // Each record is shared, so a test can keep a pointer to it while later runs make
                // the vector grow. The trailing {} leaves the answer open.
                auto run = std::make_shared<Run>(Run{std::move(provider), std::move(binaryPath), std::move(prompt), token,
                                                     cancel, std::move(onPartial), {}});
                runs.push_back(run);
                return awaitAnswer(run->answer);
            },
            .cancel =
                [this](const Uuid& token) {
                    cancelledTokens.push_back(token);
                    // There is no early exit: if two runs were started with one token, both get
                    // the cancellation. A token that matches no run is still listed in
                    // cancelledTokens.
                    for (const auto& run : runs) {
                        if (run->token == token) {
                            run->answer.complete(std::unexpected(ProviderRunError(CancellationError{})));
                        }
                    }
                },
        };
    }

    // Answers every run still waiting, so no task stays suspended.
    void answerAll()
    {
        for (const auto& run : runs) {
            run->answer.complete(std::unexpected(ProviderRunError(CancellationError{})));
        }
    }

    std::vector<std::shared_ptr<Run>> runs;
    std::vector<Uuid> cancelledTokens;
};

using ImproveOutcome = std::expected<ImprovementResult, ImprovementError>;

// An Improve service whose calls wait until the test answers them; cancel()
// answers the call in progress with a cancellation.
class FakeWorkspaceImproveService final : public ImprovementJobServicing {
public:
    struct Call {
        QString userPrompt;
        ImprovementInstruction instruction;
        std::optional<ImprovementConfiguration> configuration;
        Uuid requestID;
        MainThreadCompletion<ImproveOutcome> answer;
    };

    QCoro::Task<ImproveOutcome> improvePrompt(QString userPrompt, ImprovementInstruction instruction,
                                              std::optional<ImprovementConfiguration> configuration,
                                              Uuid requestID) override
    {
        auto call = std::make_shared<Call>(
            Call{std::move(userPrompt), std::move(instruction), std::move(configuration), requestID, {}});
        // Calls are kept in starting order, because cancel() takes the last one as the call in
        // progress.
        calls.push_back(call);
        return awaitAnswer(call->answer);
    }

    void cancel() override
    {
        ++cancels;
        // A cancel before the first call is counted but has nothing to answer.
        if (!calls.empty()) {
            calls.back()->answer.complete(std::unexpected(ImprovementError(CancellationError{})));
        }
    }

    // Gives the caller no ticket and leaves waiting calls suspended; answerAll() is what ends
    // those.
    std::shared_ptr<ImprovementCleanupTicket> beginShutdown() override { return nullptr; }

    void answerAll()
    {
        for (const auto& call : calls) {
            call->answer.complete(std::unexpected(ImprovementError(CancellationError{})));
        }
    }

    std::vector<std::shared_ptr<Call>> calls;
    int cancels = 0;
};

// Only kinds that carry detail add it in brackets: an exit code of 2 reads "processExit(2)", while
// a timeout is just "timeout".
inline std::string describe(const WorkspaceFailure& failure)
{
    switch (failure.kind()) {
    case WorkspaceFailure::Kind::ProcessExit: return "processExit(" + std::to_string(failure.exitCode()) + ")";
    case WorkspaceFailure::Kind::Improvement: return "improvement(" + failure.message().toStdString() + ")";
    case WorkspaceFailure::Kind::ImprovementRecovery:
        return "improvementRecovery(" + failure.recovery()->message.toStdString() + ")";
    case WorkspaceFailure::Kind::Authentication: return "authentication";
    case WorkspaceFailure::Kind::Timeout: return "timeout";
    case WorkspaceFailure::Kind::EmptyOutput: return "emptyOutput";
    case WorkspaceFailure::Kind::Unavailable: return "unavailable";
    case WorkspaceFailure::Kind::Incomplete: return "incomplete";
    case WorkspaceFailure::Kind::CleanupUnconfirmed: return "cleanupUnconfirmed";
    case WorkspaceFailure::Kind::Other: return "other";
    }
    // Reached only for a value outside the cases above. The switch has no default, which lets a
    // compiler warn when a kind is added but not handled.
    return "?";
}

// One event as a comparable line: "partial:<text>", "completed:<text>:<ms>",
// "improved:<text>:<ms>", "failed:<failure>", "improvementFailed:<failure>",
// "cancelled".
inline std::string describe(const WorkspaceEvent& event)
{
    using namespace WorkspaceEvents;
    if (const auto* partial = std::get_if<Partial>(&event)) {
        return "partial:" + partial->text.toStdString();
    }
    if (const auto* completed = std::get_if<Completed>(&event)) {
        // Output "done" after 1200 ms reads "completed:done:1200".
        return "completed:" + completed->text.toStdString() + ":" + std::to_string(completed->durationMs);
    }
    if (const auto* improved = std::get_if<Improved>(&event)) {
        return "improved:" + improved->result.text.toStdString() + ":" + std::to_string(improved->durationMs);
    }
    if (const auto* failed = std::get_if<Failed>(&event)) {
        return "failed:" + describe(failed->error);
    }
    if (const auto* failed = std::get_if<ImprovementFailed>(&event)) {
        return "improvementFailed:" + describe(failed->error);
    }
    // The fallback for whatever matched none of the checks above, so a new kind of event needs its
    // own check or it will read as cancelled.
    return "cancelled";
}

} // namespace scrivlet::test
