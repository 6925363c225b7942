// One Compare run end to end: real settings, history and saved-prompt stores
// in a temporary data folder, the job coordinator with a new Improve service
// per attempt running the bundled runtime over a fake Claude Code, then keep,
// History replay, the paragraph diff of the two results and a save.
#include "services/compare/CompareWindowController.h"

#include "database/SQLiteDatabase.h"
#include "foundation/AppFolders.h"
#include "foundation/Text.h"
#include "services/clipboard/ClipboardBroker.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/improve/ImprovementService.h"
#include "services/runtime/QuirnRuntimeTesting.h"
#include "stores/HistoryStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"
#include "support/EventLoop.h"
#include "support/FakeClipboard.h"
#include "support/Printers.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Kind = ImprovementAttemptPhase::Kind;

// The fake tool looks for this name in its arguments: a command line holding kSonnet is answered
// with kFirst, and one without it, such as kOpus, with kSecond.
const QString kSonnet = QStringLiteral("claude-sonnet-4-5");
const QString kOpus = QStringLiteral("claude-opus-4-1");
// Both answers have three paragraphs, the first break written as LF and the second as CR LF. The
// later checks compare output, clipboard and saved text with these constants by equality, so a
// step that changed line endings on the way would fail the test.
const QString kFirst = QStringLiteral("Name the failing test.\n\nQuote its error.\r\n\r\nKeep it short.");
const QString kSecond = QStringLiteral("Name the failing test.\n\nQuote the whole log.\r\n\r\nKeep it short.");

// The application's data folder is fixed for the whole test process, so each
// attempt's configuration is captured again with the runtime's private
// folders inside this test's temporary data folder; everything else is the
// real Improve service.
class RelocatedService final : public ImprovementJobServicing {
public:
    // ImprovementService gets a plain pointer to the settings, so the store has to outlive this
    // object; TearDown keeps to this by resetting the jobs before the settings.
    RelocatedService(QString consumerFolder, SettingsStore& settings)
        : consumerFolder_(std::move(consumerFolder)),
          service_(std::make_shared<ImprovementService>(
              &settings, std::make_unique<QuirnGenerationService>(test::patientGenerationOptions())))
    {
    }

    QCoro::Task<std::expected<ImprovementResult, ImprovementError>> improvePrompt(
        QString userPrompt, ImprovementInstruction instruction, std::optional<ImprovementConfiguration> configuration,
        Uuid requestID) override
    {
        std::optional<ImprovementConfiguration> relocated;
        if (configuration) {
            // Starts from default settings and takes over the execution settings and, below, the
            // protected flag. Another setting that an attempt came to depend on would have to be
            // copied here too, or the attempts would run with its default.
            AppSettings document = AppSettings::makeDefault();
            document.improvementExecution = configuration->execution;
            relocated = ImprovementConfiguration(document, configuration->settingsProtected,
                                                 appfolders::resourcesFolder(), consumerFolder_);
        }
        return service_->improvePrompt(std::move(userPrompt), std::move(instruction), std::move(relocated), requestID);
    }

    void cancel() override { service_->cancel(); }
    std::shared_ptr<ImprovementCleanupTicket> beginShutdown() override { return service_->beginShutdown(); }

private:
    QString consumerFolder_;
    std::shared_ptr<ImprovementService> service_;
};

class CompareEndToEndTest : public test::ProcessHygieneTest {
protected:
    void SetUp() override
    {
        ProcessHygieneTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(home.runtimeDir()));
        // canonicalPath resolves symbolic links, so the paths built from root name the real
        // folders even where the temporary directory is reached through a link.
        const QString root = QDir(home.path()).canonicalPath();
        data = root + QStringLiteral("/data/Scrivlet");
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/tools")));
        // Claude Code answers by the model it is asked for.
        tool = root + QStringLiteral("/tools/claude");
        // QString::arg with several strings fills the places in one pass, so a percent sign inside
        // an answer would not be taken for a place marker. The quoting matters because the answers
        // hold spaces and line breaks, and exec replaces the shell, so that it does not stay on as
        // a parent of the fake agent. The arguments the script was called with follow the double
        // dash unchanged.
        test::writeFile(tool,
                        QStringLiteral("#!/bin/sh\n"
                                       "case \"$*\" in *%1*) text=%2 ;; *) text=%3 ;; esac\n"
                                       "exec %4 --family claude --text \"$text\" -- \"$@\"\n")
                            .arg(kSonnet, text::shellQuoted(kFirst), text::shellQuoted(kSecond),
                                 text::shellQuoted(test::fixture("fake-agent")))
                            .toUtf8(),
                        0755);

        settings = std::make_unique<SettingsStore>(data + QStringLiteral("/settings.json"),
                                                   SettingsStore::FileOperations::live(), 500ms);
        // With the default target disabled, the two added below are the whole choice, which is why
        // the test expects the controller to select exactly these.
        ASSERT_TRUE(settings->setImprovementTargetMetadata(ImprovementTarget::defaultID(), false, std::nullopt));
        // The order of adding is the order of the columns: Sonnet becomes column 0 and Opus column
        // 1.
        sonnet = addClaude(QStringLiteral("Sonnet"), kSonnet);
        opus = addClaude(QStringLiteral("Opus"), kOpus);

        auto opened = SQLiteDatabase::open(data + QStringLiteral("/history.sqlite"));
        ASSERT_TRUE(opened);
        history = std::make_unique<HistoryStore>(std::move(*opened), StorageHealth::Mode::Persistent, std::nullopt);
        const QString recipesFile = data + QStringLiteral("/recipes.sqlite");
        // The file name is captured by value because the function may be called after SetUp has
        // returned.
        recipes = std::make_unique<RecipeStore>([recipesFile] { return SQLiteDatabase::open(recipesFile); });
        auto made = std::make_unique<test::FakePasteboard>();
        // The raw pointer is taken before ownership moves to the broker, and is valid as long as
        // the broker lives.
        pasteboard = made.get();
        broker = std::make_unique<ClipboardBroker>(std::move(made), std::make_unique<test::FakeMaterializer>());
        const QString consumerFolder = data + QStringLiteral("/Quirn/cli_clients");
        // The coordinator works on the settings, history and broker, so they are built before it
        // and reset after it. The factory makes a new service on each call and reads the settings
        // through this.
        jobs = std::make_unique<ImprovementJobCoordinator>(
            *settings, *history, *broker, [this, consumerFolder](const ImprovementTarget&) {
                return std::make_shared<RelocatedService>(consumerFolder, *settings);
            });
    }

    void TearDown() override
    {
        // The controller goes first because it was built on the settings and the jobs. The others
        // follow in the reverse of the order SetUp made them in.
        controller.reset();
        // GoogleTest calls TearDown even when an assertion ended SetUp early, so the coordinator
        // may not have been made.
        if (jobs) {
            jobs->beginShutdown();
            // Shutdown finishes on the event loop, so the loop runs until the coordinator is idle
            // or 30 seconds are over. The result is not checked, and the resets below happen
            // either way.
            test::runEventLoopUntil([&] { return !jobs->isRunning(); }, 30s);
        }
        jobs.reset();
        broker.reset();
        recipes.reset();
        history.reset();
        settings.reset();
        // Looked at after the services are gone, so that their own cleanup has had its chance to
        // empty the folder.
        EXPECT_TRUE(test::leftovers(home.runtimeDir()).isEmpty()) << "a working folder was left behind";
        ProcessHygieneTest::TearDown();
    }

    Uuid addClaude(const QString& name, const QString& model)
    {
        ImprovementTargetPreference record;
        record.id = Uuid::generate();
        record.name = name;
        record.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        record.execution.cli = QStringLiteral("claude");
        record.execution.model = model;
        record.execution.modelSelection = ImprovementModelSelection::explicitModel(model);
        record.execution.runtime = ImprovementExecutionSettings::Runtime::Bundled;
        record.execution.nativeExecutablePath = tool;
        record.execution.executionMode = QStringLiteral("native");
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns one.
        EXPECT_TRUE(settings->setImprovementTarget(record));
        return record.id;
    }

    test::TemporaryHome home;
    QString data;
    QString tool;
    Uuid sonnet;
    Uuid opus;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<RecipeStore> recipes;
    test::FakePasteboard* pasteboard = nullptr;
    std::unique_ptr<ClipboardBroker> broker;
    std::unique_ptr<ImprovementJobCoordinator> jobs;
    std::unique_ptr<CompareWindowController> controller;
};

TEST_F(CompareEndToEndTest, TwoTargetsRunAreKeptReplayedDiffedAndSaved)
{
    std::optional<RecipeStoreSnapshot> saved;
    controller = std::make_unique<CompareWindowController>(
        *settings, *jobs,
        CompareWindowController::Callbacks{
            .onSave =
                [&](const SavePromptSource& source) {
                    recipes->createRecipe(source.label(), source.text(), 1, RecipeContentKind::LiteralPrompt,
                                          std::nullopt, source.provenance(), std::nullopt, std::nullopt,
                                          Uuid::generate(), Date(800'000'000),
                                          [&](RecipeStore::Result<RecipeStoreSnapshot> result) {
                                              // ASSERT here leaves just the lambda. On an error
                                              // saved stays empty and the wait at the end of the
                                              // test fails.
                                              ASSERT_TRUE(result.has_value());
                                              saved = std::move(*result);
                                          });
                },
            .onOpenSettings = {},
            .onRecovery = {},
        });
    CompareWindowController& window = *controller;
    ASSERT_EQ(window.targetSelection().ids(), (QList<Uuid>{sonnet, opus}));

    window.setSource(QStringLiteral("fix the flaky test"));
    window.setNudge(QStringLiteral("be specific"));
    window.submit();
    ASSERT_EQ(window.guidance(), std::nullopt);
    ASSERT_EQ(window.stage(), ComparePresentationStage::Results);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !jobs->isRunning(); }, 90s));

    QList<CompareWindowController::Column> columns = window.columns();
    ASSERT_EQ(columns.size(), 2);
    for (const CompareWindowController::Column& column : columns) {
        ASSERT_EQ(column.phase.kind(), Kind::Complete) << column.phase.failureMessage().value_or(QString()).toStdString();
        EXPECT_TRUE(column.canKeep());
    }
    EXPECT_EQ(columns.at(0).output()->text, kFirst);
    EXPECT_EQ(columns.at(1).output()->text, kSecond);
    EXPECT_EQ(columns.at(0).requestedModel, kSonnet);
    EXPECT_EQ(columns.at(1).requestedModel, kOpus);
    EXPECT_EQ(pasteboard->text, kFirst) << "the group's automatic copy";

    // Keep the second result: copied, and recorded in history.
    window.copy(*columns.at(1).output(), true);
    EXPECT_EQ(window.guidance(), QStringLiteral("Copied to clipboard."));
    EXPECT_EQ(pasteboard->text, kSecond);
    // The kept mark is looked at after pending history work is flushed and posted events have run;
    // without both the check could come too early.
    history->flush();
    test::drainPostedEvents();
    EXPECT_EQ(window.keptResultID(), columns.at(1).id);

    // History replays the same entry with the kept response.
    const Uuid stubID = jobs->group()->stubID;
    std::optional<PromptStub> stub;
    for (const PromptStub& candidate : history->stubs()) {
        if (candidate.id == stubID) {
            stub = candidate;
        }
    }
    ASSERT_TRUE(stub.has_value());
    const auto listed = history->responses().find(stubID);
    ASSERT_NE(listed, history->responses().end());
    window.showHistory(*stub, QList<StubResponse>(listed->second.begin(), listed->second.end()));
    EXPECT_EQ(window.displayedNudge(), QStringLiteral("be specific"));
    // The same id as in the live view, which shows that the response is recorded under the id of
    // its attempt.
    EXPECT_EQ(window.keptResultID(), columns.at(1).id);
    const QList<PaletteRetainedOutput> outputs = window.completeOutputs();
    ASSERT_EQ(outputs.size(), 2);

    // The two results differ in their middle paragraph only.
    const ParagraphDiff::Comparison comparison = ParagraphDiff::diff(outputs.at(0).text, outputs.at(1).text);
    // Three paragraphs a side make three rows: the changed pair shares row 1, with "Quote its
    // error." on the left and "Quote the whole log." on the right. So the summary counts one block
    // on each side and two shared, although there are three rows.
    ASSERT_EQ(comparison.rows.size(), 3);
    EXPECT_EQ(comparison.rows.at(0).left.kind, ParagraphDiff::Kind::Shared);
    EXPECT_EQ(comparison.rows.at(1).left.kind, ParagraphDiff::Kind::OnlyLeft);
    EXPECT_EQ(comparison.rows.at(2).right.kind, ParagraphDiff::Kind::Shared);
    EXPECT_EQ(comparison.summary, QStringLiteral("1 blocks only in left \u00B7 1 only in right \u00B7 2 shared"));

    // Saving a replayed response stores its exact text with where it came from.
    CompareWindowController::Column replayed;
    // The column is picked again by id from the replayed ones, so the save starts from history and
    // not from the earlier copy of the live columns. With no match a default column would be saved
    // and the checks below would fail.
    for (const CompareWindowController::Column& column : window.columns()) {
        if (column.id == columns.at(1).id) {
            replayed = column;
        }
    }
    window.save(replayed);
    recipes->flush();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return saved.has_value(); }));
    EXPECT_EQ(saved->revision.templateText, kSecond);
    ASSERT_TRUE(saved->revision.provenance.has_value());
    EXPECT_EQ(saved->revision.provenance->sourceKind, QStringLiteral("comparisonOutput"));
    EXPECT_EQ(saved->revision.provenance->sourceID, stubID);
    EXPECT_EQ(saved->revision.provenance->resultID, columns.at(1).id);
    EXPECT_EQ(saved->revision.provenance->resultLabel, replayed.modelLabel());
    EXPECT_FALSE(saved->revision.provenance->isTruncated);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
