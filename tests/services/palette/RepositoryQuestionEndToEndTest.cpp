// The repository question with its own Improve service and the runtime the
// build bundles, driving a fake Claude Code in the chosen folder; and a
// question cancelled while that agent hangs.
#include "services/palette/RepositoryQuestion.h"

#include "foundation/AppFolders.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "models/settings/AppSettings.h"
#include "services/improve/ImprovementService.h"
#include "services/runtime/QuirnGenerationService.h"
#include "stores/SettingsStore.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// Runs a question through the real Improve service and the bundled runtime down to a child
// process, the fake agent. SetUp() makes the folders and the settings store, makeQuestion() writes
// the tool, the settings and then the question, and a test asks and runs the event loop until
// running() turns false. What the agent saw is read from files it leaves: a record of its folder,
// arguments and input, or its process id. TearDown() ends the run before it checks that no
// question folder remains.
class RepositoryQuestionEndToEndTest : public test::ProcessHygieneTest {
protected:
    void SetUp() override
    {
        ProcessHygieneTest::SetUp();
        root = home.path();
        repository = root + QStringLiteral("/work/MyApp");
        ASSERT_TRUE(QDir().mkpath(repository));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/tools")));
        record = root + QStringLiteral("/tools/claude.record");
        pidFile = root + QStringLiteral("/tools/claude.pid");
        store = std::make_unique<SettingsStore>(root + QStringLiteral("/settings.json"),
                                                SettingsStore::FileOperations::live(), 500ms, &scheduler);
    }

    void TearDown() override
    {
        // There is no question if SetUp() or the test stopped before makeQuestion() stored one.
        if (question) {
            question->cancel();
            // A test that failed halfway may leave the agent running, so the run is given time to
            // end and clean up before the question is destroyed.
            test::runEventLoopUntil([&] { return !question->running(); }, 30s);
        }
        question.reset();
        // Events still queued are delivered before the folder check, so late cleanup is not taken
        // for a leftover.
        test::drainPostedEvents();
        EXPECT_TRUE(QDir(home.runtimeDir()).isEmpty()) << "a question folder was left behind";
        ProcessHygieneTest::TearDown();
    }

    // A claude on the target whose every run is the fake agent with `options`.
    RepositoryQuestion& makeQuestion(const QString& options)
    {
        const QString tool = root + QStringLiteral("/tools/claude");
        // The options go in unquoted, as several shell words, so callers quote values inside them.
        // The three arguments are filled in one pass, so a percent sign in one is not expanded
        // again. With exec the agent takes the shell's place, and a signal to the started process
        // reaches it directly.
        test::writeFile(tool,
                        QStringLiteral("#!/bin/sh\nexec %1 --family claude %2 --record %3 -- \"$@\"\n")
                            .arg(text::shellQuoted(test::fixture("fake-agent")), options, text::shellQuoted(record))
                            .toUtf8(),
                        0755);
        // Written before the question is made, because begin() picks its agent from these
        // settings.
        store->updateSettings([&](AppSettings& settings) {
            ImprovementExecutionSettings execution;
            execution.backend = ImprovementExecutionSettings::Backend::Quirn;
            execution.cli = QStringLiteral("claude");
            execution.model = QStringLiteral("claude-sonnet-4-5");
            execution.runtime = ImprovementExecutionSettings::Runtime::Bundled;
            execution.nativeExecutablePath = tool;
            execution.executionMode = QStringLiteral("native");
            settings.improvementExecution = execution;
        });
        // The service the question makes for itself, with a patient version check.
        question = std::make_unique<RepositoryQuestion>(
            *store,
            std::make_shared<ImprovementService>(
                store.get(), std::make_unique<QuirnGenerationService>(test::patientGenerationOptions())),
            UserDefaults::open(root + QStringLiteral("/defaults.conf")), appfolders::resourcesFolder());
        question->begin(QStringLiteral("Where does it start?\n"));
        question->chooseFolder(repository);
        // The fixture keeps ownership; the reference holds until the next makeQuestion() or
        // TearDown().
        return *question;
    }

    test::TemporaryHome home;
    test::FakeClock clock;
    // Declared after clock, which it is constructed from.
    test::ManualScheduler scheduler{clock};
    QString root;
    QString repository;
    QString record;
    QString pidFile;
    std::unique_ptr<SettingsStore> store;
    // Declared after store, which it refers to, so it is also destroyed first.
    std::unique_ptr<RepositoryQuestion> question;
};

TEST_F(RepositoryQuestionEndToEndTest, TheAgentAnswersFromTheChosenFolder)
{
    RepositoryQuestion& asking = makeQuestion(QStringLiteral("--text 'It starts in `src/main.cpp:3`.'"));
    ASSERT_TRUE(asking.agentID());
    asking.ask();
    // If a gate refused the question, its message is printed here instead of a later timeout.
    ASSERT_TRUE(asking.running()) << asking.message().value_or(QString()).toStdString();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !asking.running(); }, 60s));
    EXPECT_EQ(asking.message(), std::nullopt);
    EXPECT_EQ(asking.answer(), QStringLiteral("It starts in `src/main.cpp:3`."));

    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto recorded = nlohmann::json::parse(file.readAll().toStdString());
    // The agent's working folder is the chosen repository, not the private folder of the question.
    EXPECT_EQ(recorded.at("cwd").get<std::string>(), repository.toStdString());
    // What the agent was told, wherever the runtime put it: its arguments or its input.
    const std::string told = recorded.at("arguments").dump() + recorded.at("stdin").get<std::string>();
    EXPECT_NE(told.find("Where does it start?"), std::string::npos);
    // This sentence ends the standing instruction, so finding it shows that the instruction
    // arrived along with the question.
    EXPECT_NE(told.find("Never invent a citation."), std::string::npos);
}

TEST_F(RepositoryQuestionEndToEndTest, CancellingStopsTheAgentAndRemovesTheQuestionFolder)
{
    RepositoryQuestion& asking =
        makeQuestion(QStringLiteral("--mode hang --pid-file %1").arg(text::shellQuoted(pidFile)));
    asking.ask();
    ASSERT_TRUE(asking.running());
    // The file may exist before the id is in it, so its size is checked too. Cancelling earlier
    // would hit the run before the agent hangs.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return QFile::exists(pidFile) && QFile(pidFile).size() > 0; }, 60s));
    asking.cancel();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !asking.running(); }, 30s));
    EXPECT_EQ(asking.message(), QStringLiteral("Question cancelled."));
    EXPECT_EQ(asking.answer(), std::nullopt);
    // running() turning false does not prove that the process is gone, so the process itself is
    // watched.
    EXPECT_TRUE(test::endsWithin(test::pidFrom(pidFile), 5s));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
