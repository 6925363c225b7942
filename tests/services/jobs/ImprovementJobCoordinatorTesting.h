/*
 * Runs a real job coordinator in a test while the test decides when each attempt's service
 * answers. The coordinator is built on first use; for each attempt it starts, its factory records
 * the target and a new fake service, so the same index in services and targetsServed belongs to
 * one attempt. A test submits, waits with called() until the service has its call, then settles it
 * with answer(). Stores, broker and coordinator refer to one another, so they are replaced and
 * torn down in a fixed order, with the coordinator first.
 */
#pragma once

#include "database/SQLiteDatabase.h"
#include "services/clipboard/ClipboardBroker.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "foundation/MainThreadCompletion.h"
#include "stores/HistoryStore.h"
#include "stores/SettingsStore.h"
#include "support/EventLoop.h"
#include "support/FakeClipboard.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace scrivlet::test {

using AttemptOutcome = std::expected<ImprovementResult, ImprovementError>;

// One attempt's service: its one call waits until the test answers it.
class FakeAttemptService final : public ImprovementJobServicing {
public:
    // Holds the arguments by value, so a test can still read them after the attempt has settled.
    struct Call {
        QString userPrompt;
        ImprovementInstruction instruction;
        std::optional<ImprovementConfiguration> configuration;
        Uuid requestID;
    };

    QCoro::Task<AttemptOutcome> improvePrompt(QString userPrompt, ImprovementInstruction instruction,
                                              std::optional<ImprovementConfiguration> configuration,
                                              Uuid requestID) override
    {
        // Recorded before the wait begins, because called() takes a filled call as the sign that
        // the service was reached. A second call would overwrite the first.
        call = Call{std::move(userPrompt), std::move(instruction), std::move(configuration), requestID};
        // The coroutine waits on its own copy, which shares its outcome with the member:
        // completing answer resumes this wait.
        MainThreadCompletion<AttemptOutcome> waiting = answer;
        co_return co_await waiting;
    }

    void cancel() override
    {
        ++cancels;
        // By default a cancel is only counted and the attempt stays running until the test answers
        // it, which leaves time to look at the state in between.
        if (answersCancel) {
            answer.complete(std::unexpected(ImprovementError(CancellationError{})));
        }
    }

    std::shared_ptr<ImprovementCleanupTicket> beginShutdown() override
    {
        ++shutdowns;
        // A shutdown also counts as a cancel, so one call raises both counters.
        cancel();
        return shutdownTicket;
    }

    std::optional<Call> call;
    MainThreadCompletion<AttemptOutcome> answer;
    bool answersCancel = false;
    int cancels = 0;
    int shutdowns = 0;
    // Null unless the test sets it before the shutdown.
    std::shared_ptr<ImprovementCleanupTicket> shutdownTicket;
};

inline AttemptOutcome success(QString text, std::optional<ImprovementExecutionMetadata> metadata = std::nullopt,
                              bool incomplete = false)
{
    return ImprovementResult{std::move(text), std::move(metadata), incomplete};
}

inline AttemptOutcome failure(ScrivletError error)
{
    return std::unexpected(ImprovementError(std::move(error)));
}

// A cancellation travels as an error, like failure(), but holds a CancellationError instead of a
// ScrivletError.
inline AttemptOutcome cancellation()
{
    return std::unexpected(ImprovementError(CancellationError{}));
}

inline ImprovementTarget makeTarget(QString name, std::optional<ImprovementExecutionSettings> execution = std::nullopt)
{
    ImprovementTarget target;
    // A fresh id each time, so targets with equal names are still different targets to the
    // coordinator, which refuses duplicate ids.
    target.id = Uuid::generate();
    target.name = std::move(name);
    target.configuration.execution = std::move(execution);
    return target;
}

// A runtime target asking for `model` on Claude Code.
inline ImprovementTarget runtimeTarget(QString name, QString model)
{
    ImprovementExecutionSettings execution;
    execution.backend = ImprovementExecutionSettings::Backend::Quirn;
    execution.cli = QStringLiteral("claude");
    execution.model = std::move(model);
    return makeTarget(std::move(name), execution);
}

inline ImprovementInstruction makeInstruction(QString text = QStringLiteral("Make it clearer."))
{
    return ImprovementInstruction{Uuid::generate(), QStringLiteral("Clarify"), std::move(text), Date(700'000'000),
                                  Date(700'000'000)};
}

// The coordinator over real stores in a temporary folder, a broker over an
// in-memory clipboard, a fake clock and scheduler, and a fake service per
// attempt.
class JobCoordinatorTest : public ::testing::Test {
protected:
    JobCoordinatorTest() { openStores(); }

    // Every call still waiting is answered, so no attempt task is left
    // suspended when the test ends.
    ~JobCoordinatorTest() override
    {
        if (coordinator) {
            // Shutting down first cancels the queued attempts, so answering the running one below
            // does not start another service.
            coordinator->beginShutdown();
        }
        // This also reaches services a test has already answered, so completing an answer twice
        // has to be harmless.
        for (const auto& service : services) {
            service->answer.complete(cancellation());
        }
        // The running attempt settles on the event loop and needs the coordinator, stores and
        // broker, so this wait comes before the members are destroyed.
        runEventLoopUntil([&] { return !coordinator || !coordinator->isRunning(); });
        drainPostedEvents();
    }

    // Fresh stores and broker over the same folder; any coordinator goes first.
    void openStores()
    {
        // The coordinator refers to the stores and the broker, so it has to go before they are
        // replaced.
        coordinator.reset();
        settings = std::make_unique<SettingsStore>(folder.filePath(QStringLiteral("settings.json")),
                                                   SettingsStore::FileOperations::live(),
                                                   std::chrono::milliseconds(500), &scheduler);
        openHistory();
        auto pasteboardMade = std::make_unique<FakePasteboard>();
        // The broker takes ownership; the raw pointer is valid until openStores() runs again or
        // the fixture ends.
        pasteboard = pasteboardMade.get();
        broker = std::make_unique<ClipboardBroker>(std::move(pasteboardMade), std::make_unique<FakeMaterializer>(),
                                                   std::make_unique<ClipboardScheduler>(scheduler), clock);
    }

    // Returns void because ASSERT_TRUE leaves the function with a plain return. If the file cannot
    // be opened, history stays null.
    void openHistory(StorageHealth::Mode mode = StorageHealth::Mode::Persistent)
    {
        coordinator.reset();
        // The old store owns its database, so it is dropped before the same file is opened again.
        history.reset();
        auto opened = SQLiteDatabase::open(folder.filePath(QStringLiteral("history.sqlite")));
        ASSERT_TRUE(opened);
        history = std::make_unique<HistoryStore>(std::move(*opened), mode, std::nullopt, clock);
    }

    // Uses the stores as they are now, so a test can reopen history and carry on with a new
    // coordinator. services, targetsServed and changes are not cleared, so their counts run on
    // across coordinators.
    ImprovementJobCoordinator& makeCoordinator()
    {
        coordinator = std::make_unique<ImprovementJobCoordinator>(
            *settings, *history, *broker,
            [this](const ImprovementTarget& target) {
                targetsServed.push_back(target);
                auto service = std::make_shared<FakeAttemptService>();
                services.push_back(service);
                return service;
            },
            clock);
        coordinator->setOnChange([this] { ++changes; });
        return *coordinator;
    }

    ImprovementJobCoordinator& jobs()
    {
        if (!coordinator) {
            makeCoordinator();
        }
        return *coordinator;
    }

    // Sends the fixture's instruction member, so a test that needs another text changes that
    // member first.
    bool submit(const QList<ImprovementTarget>& targets, const QString& source = QStringLiteral("Fix the login bug"),
                std::optional<QString> nudge = std::nullopt, std::optional<Uuid> draftRevisionID = std::nullopt)
    {
        return jobs().submit(source, instruction, nudge, targets, draftRevisionID);
    }

    // Waits until the n-th service (from 0) has been called.
    FakeAttemptService& called(std::size_t index)
    {
        const bool reached =
            runEventLoopUntil([&] { return services.size() > index && services[index]->call.has_value(); });
        EXPECT_TRUE(reached) << "service " << index << " was never called";
        if (!reached) {
            // ASSERT macros cannot be used in a function that returns a value, and there is no
            // service to return, so the exception ends the test.
            throw std::runtime_error("service not called");
        }
        return *services[index];
    }

    // Answers the n-th service's call and waits until its attempt settled.
    void answer(std::size_t index, AttemptOutcome outcome)
    {
        FakeAttemptService& service = called(index);
        // The request id equals the attempt's id, which is how the wait below finds the attempt.
        const Uuid attemptID = service.call->requestID;
        service.answer.complete(std::move(outcome));
        EXPECT_TRUE(runEventLoopUntil([&] { return !isRunning(attemptID); }));
    }

    // False for a queued or settled attempt, for an unknown id and when there is no group. The
    // coordinator itself must exist.
    bool isRunning(const Uuid& attemptID) const
    {
        if (!coordinator->group()) {
            return false;
        }
        for (const ImprovementJobAttempt& attempt : coordinator->group()->attempts) {
            if (attempt.id == attemptID) {
                return attempt.phase.kind() == ImprovementAttemptPhase::Kind::Running;
            }
        }
        return false;
    }

    // Needs an admitted group; there is no check for an empty one.
    const ImprovementJobGroup& group() const { return *coordinator->group(); }
    const ImprovementJobAttempt& attempt(qsizetype index) const { return group().attempts.at(index); }

    // The responses history holds for the current group, oldest first.
    std::vector<StubResponse> responses() const
    {
        const auto found = history->responses().find(group().stubID);
        return found == history->responses().end() ? std::vector<StubResponse>() : found->second;
    }

    // A response has the id of the attempt it came from, so attempt(n).id finds the answer of the
    // n-th attempt.
    std::optional<StubResponse> response(const Uuid& id) const
    {
        for (const StubResponse& response : responses()) {
            if (response.id == id) {
                return response;
            }
        }
        return std::nullopt;
    }

    // Deletes a history entry and waits until the deletion was committed.
    void deleteStub(const Uuid& stubID)
    {
        bool committed = false;
        // Registered before the removal so that the commit cannot be missed. It does not look at
        // the ids, so any committed deletion ends the wait.
        const Uuid token = history->observeCommittedDeletion([&](const std::set<Uuid>&) { committed = true; });
        history->removeStub(stubID);
        EXPECT_TRUE(runEventLoopUntil([&] { return committed; }));
        // The observer refers to the local committed, so it must be gone before this function
        // returns.
        history->removeDeletionObserver(token);
    }

    // Members are destroyed in reverse order: the coordinator goes before the broker and stores it
    // uses, and the clock and folder outlast them all.
    QTemporaryDir folder;
    FakeClock clock;
    ManualScheduler scheduler{clock};
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<HistoryStore> history;
    FakePasteboard* pasteboard = nullptr;
    std::unique_ptr<ClipboardBroker> broker;
    std::unique_ptr<ImprovementJobCoordinator> coordinator;
    std::vector<std::shared_ptr<FakeAttemptService>> services;
    std::vector<ImprovementTarget> targetsServed;
    ImprovementInstruction instruction = makeInstruction();
    int changes = 0;
};

} // namespace scrivlet::test
