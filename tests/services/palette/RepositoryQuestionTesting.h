/*
 * Lets a test drive a repository question one step at a time, by suspending its requests and
 * recording its folder operations. The fixture builds the question from a settings store, a
 * defaults file, a resources folder and a set of folder operations. A test usually waits for a
 * call to arrive, completes it through the service's stored handle and then runs the event loop
 * until the question has settled. The service is shared between fixture and question, so the
 * recorded calls can be read while the question still uses them.
 */
#pragma once

// A repository question over a real settings store in a temporary home, with
// a bundled-runtime agent target whose tool is a small script, and an Improve
// service the test answers by hand.
#include "services/palette/RepositoryQuestion.h"

#include "foundation/AppFolders.h"
#include "foundation/UserDefaults.h"
#include "models/settings/AppSettings.h"
#include "services/improve/ImprovementShutdown.h"
#include "foundation/MainThreadCompletion.h"
#include "stores/SettingsStore.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace scrivlet::test {

using QuestionOutcome = std::expected<ImprovementResult, ImprovementError>;

// Records every call; each request waits until the test answers it.
class FakeQuestionService final : public ImprovementJobServicing {
public:
    struct Call {
        QString prompt;
        ImprovementInstruction instruction;
        std::optional<ImprovementConfiguration> configuration;
        // The consumer configuration file of the question, as it was when
        // the request came in (none when there was no file).
        std::optional<QByteArray> consumerFile;
    };

    QCoro::Task<QuestionOutcome> improvePrompt(QString userPrompt, ImprovementInstruction instruction,
                                               std::optional<ImprovementConfiguration> configuration,
                                               Uuid /*requestID*/) override
    {
        Call call{.prompt = userPrompt, .instruction = instruction, .configuration = configuration,
                  .consumerFile = std::nullopt};
        // Without a launch or a consumer folder, consumerFile stays empty. An existing file with
        // no content gives an engaged but empty byte array, so the two cases can be told apart.
        if (configuration && configuration->launch && configuration->launch->consumerConfigDirectory) {
            QFile file(*configuration->launch->consumerConfigDirectory + QStringLiteral("/claude.json"));
            if (file.open(QIODevice::ReadOnly)) {
                call.consumerFile = file.readAll();
            }
        }
        // The call is recorded and the handle below is set with no suspension in between, so a
        // test on the same thread that sees the call can answer it at once.
        calls.push_back(std::move(call));
        MainThreadCompletion<QuestionOutcome> answer;
        // Completing this second handle resumes the coroutine waiting on the local one. A later
        // request replaces it, so answer() reaches the latest request.
        pending = answer;
        QuestionOutcome outcome = co_await answer;
        co_return outcome;
    }

    // The count goes up even with cancelAnswers off. The request then stays suspended, as with a
    // service that is slow to react, until the test completes it.
    void cancel() override
    {
        ++cancels;
        if (cancelAnswers && pending) {
            pending->complete(std::unexpected(ImprovementError(CancellationError{})));
        }
    }

    // Repeated calls return the same ticket, so the test and the caller look at one object. A
    // waiting request is not ended here.
    std::shared_ptr<ImprovementCleanupTicket> beginShutdown() override
    {
        ++shutdowns;
        return ticket;
    }

    void answer(QuestionOutcome outcome)
    {
        ASSERT_TRUE(pending) << "no request is waiting";
        pending->complete(std::move(outcome));
    }

    std::vector<Call> calls;
    std::optional<MainThreadCompletion<QuestionOutcome>> pending;
    int cancels = 0;
    int shutdowns = 0;
    // cancel() ends the waiting request as cancelled, as the real service does.
    bool cancelAnswers = true;
    std::shared_ptr<ImprovementCleanupTicket> ticket = std::make_shared<ImprovementCleanupTicket>();
};

inline ImprovementResult resultOf(const QString& text, bool incomplete = false)
{
    return ImprovementResult{.text = text, .metadata = std::nullopt, .incomplete = incomplete};
}

class RepositoryQuestionFixture : public ::testing::Test {
protected:
    // The tool path must be set before updateSettings() runs, because bundledClaude() copies it
    // into the stored settings.
    void SetUp() override
    {
        root = home.path();
        repository = root + QStringLiteral("/work/MyApp");
        temporary = home.runtimeDir();
        ASSERT_TRUE(QDir().mkpath(repository));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/tools")));
        tool = root + QStringLiteral("/tools/claude");
        writeFile(tool, "#!/bin/sh\nexit 0\n", 0755);
        store = std::make_unique<SettingsStore>(root + QStringLiteral("/settings.json"),
                                                SettingsStore::FileOperations::live(), std::chrono::milliseconds(500),
                                                &scheduler);
        store->updateSettings([&](AppSettings& settings) { settings.improvementExecution = bundledClaude(); });
        resources = appfolders::resourcesFolder();
    }

    // A test may leave its question running. With cancelAnswers off, cancelling would leave the
    // request suspended, so it is also completed directly before the loop waits for the question
    // to stop.
    void TearDown() override
    {
        if (question && question->running()) {
            question->cancel();
            service->cancelAnswers = true;
            if (service->pending) {
                service->pending->complete(std::unexpected(ImprovementError(CancellationError{})));
            }
            runEventLoopUntil([&] { return !question->running(); });
        }
        // The question goes first and the posted events are drained next, while the store, the
        // service and the folders still exist.
        question.reset();
        drainPostedEvents();
    }

    ImprovementExecutionSettings bundledClaude() const
    {
        ImprovementExecutionSettings execution;
        execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        execution.cli = QStringLiteral("claude");
        execution.model = QStringLiteral("claude-sonnet-4-5");
        execution.runtime = ImprovementExecutionSettings::Runtime::Bundled;
        execution.nativeExecutablePath = tool;
        execution.executionMode = QStringLiteral("native");
        return execution;
    }

    QString defaultsFile() const { return root + QStringLiteral("/defaults.conf"); }
    std::unique_ptr<UserDefaults> defaults() const
    {
        return UserDefaults::open(defaultsFile());
    }

    // The operations of the question: live, except what the test changes.
    RepositoryQuestion::Operations operations()
    {
        RepositoryQuestion::Operations made;
        made.temporaryFolder = [this] { return temporary; };
        made.createPrivateFolder = [this](const QString& path) {
            // The path is noted before the failure flag is looked at, so a refused attempt appears
            // in the list as well.
            created.append(path);
            return !failCreate && RepositoryQuestion::Operations::live().createPrivateFolder(path);
        };
        made.removeFolder = [this](const QString& path) {
            removed.append(path);
            // With failRemove set the live removal is skipped, so the folder stays on disk and
            // leftovers() still shows it.
            return !failRemove && RepositoryQuestion::Operations::live().removeFolder(path);
        };
        // This is copied when the question is made, so a test must set prepare before
        // makeQuestion(). The failure flags are read at each operation and may change later.
        made.prepareConsumerConfiguration = prepare;
        return made;
    }

    RepositoryQuestion& makeQuestion()
    {
        question = std::make_unique<RepositoryQuestion>(*store, service, defaults(), resources, operations());
        return *question;
    }

    // Begun, with the repository chosen and a question typed.
    RepositoryQuestion& readyQuestion(const QString& text = QStringLiteral("  Where is the entry point?\n"))
    {
        RepositoryQuestion& made = makeQuestion();
        // The default text has two leading spaces and a final newline, so trimming would show in
        // the recorded prompt.
        made.begin(text);
        made.chooseFolder(repository);
        return made;
    }

    // What is left in the temporary folder.
    QStringList leftovers() const { return QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    // The count is the total since the fixture was made, not the number of new calls: a second
    // request is awaited with 2.
    bool waitForCall(std::size_t count = 1)
    {
        return runEventLoopUntil([&] { return service->calls.size() >= count; });
    }
    bool waitUntilSettled()
    {
        return runEventLoopUntil([&] { return !question->running(); });
    }

    // Declaration order matters here: the scheduler refers to the clock, the store to the
    // scheduler and the question to the store, and destruction runs in reverse.
    TemporaryHome home;
    FakeClock clock;
    ManualScheduler scheduler{clock};
    QString root;
    QString repository;
    QString temporary;
    QString tool;
    std::optional<QString> resources;
    std::unique_ptr<SettingsStore> store;
    std::shared_ptr<FakeQuestionService> service = std::make_shared<FakeQuestionService>();
    std::function<std::expected<void, QuirnConsumerConfigurationError>(
        const QString&, const QString&, const ExecutableReference&, const std::optional<ImprovementProjectReference>&)>
        prepare;
    bool failCreate = false;
    bool failRemove = false;
    QStringList created;
    QStringList removed;
    std::unique_ptr<RepositoryQuestion> question;
};

} // namespace scrivlet::test
