/*
 * Times how long the Compare screen takes to go from a plain board to one with its distinctive
 * lines marked and painted. The fixture saves one session with three answers into a memory-only
 * store, and each pass rebuilds a Workspace and its view over that store. Only the switch of the
 * highlight, the delivery of posted events and one repaint are timed; rebuilding the board and
 * checking its marks run with the timer paused.
 */
#include "components/ScrivletTheme.h"
#include "components/SelectableTextBlock.h"
#include "database/SQLiteDatabase.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "services/providers/ProviderRegistry.h"
#include "services/providers/ProviderRunner.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/compare/CompareState.h"
#include "stores/PromptSessionStore.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"
#include "support/CompareAnswers.h"
#include "support/Goals.h"
#include "support/PaintFloor.h"
#include "views/workspace/compare/CompareScreenView.h"

#include <QApplication>
#include <QScrollArea>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;

// Runs during static initialization, which only registers the factory. The platform variable is
// set before QApplication is constructed, because Qt reads it there to choose its platform plugin.
const bool widgets = bench::setApplicationFactory([](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
});

// A session whose last Compare batch holds three finished answers of
// 131,072 bytes, and a Workspace restored over it with the Compare screen shown.
struct FinishedCompareBoard {
    FinishedCompareBoard()
        : settings(home.filePath(QStringLiteral("settings.json")), SettingsStore::FileOperations::live(),
                   std::chrono::milliseconds(500)),
          registry(QStringList(), [](const QStringList&) {}, [] { return QString(); }),
          sessions(PromptSessionStore::makeMemoryOnly())
    {
        // Whatever is logged from here on goes to an empty function.
        Log::setSink([](const Log::Entry&) {});
        auto database = SQLiteDatabase::open(QString::fromLatin1(SQLiteDatabase::kMemoryPath));
        if (!database) {
            std::abort();
        }
        verdicts = std::make_unique<VerdictStore>(std::move(*database), StorageHealth::Mode::MemoryOnly, std::nullopt);
        const Date now = Clock::live().now();
        auto session = PromptSession::create(QStringLiteral("Review the parser module for error handling."),
                                             SessionProvenance::typed(), Uuid::generate(), now);
        if (!session) {
            std::abort();
        }
        const auto batch =
            session->addSubmission(SessionAction::Compare, std::nullopt, std::nullopt, Uuid::generate(), now);
        if (!batch) {
            std::abort();
        }
        const std::pair<const char*, const char*> agents[] = {
            {"claude", "Claude Code"}, {"codex", "Codex CLI"}, {"gemini", "Gemini CLI"}};
        for (int agent = 0; agent < 3; ++agent) {
            SessionResult result{
                .requestID = Uuid::generate(),
                .submissionID = batch->id,
                .provider = SessionProviderSnapshot{QString::fromLatin1(agents[agent].first),
                                                    QString::fromLatin1(agents[agent].second)},
                .createdAt = now,
                .status = SessionResultStatus::Completed,
                .output = {},
            };
            // The index picks the answer as well as the agent: 0 goes with claude, 1 with codex
            // and 2 with gemini.
            result.setOutput(bench::compareAnswer(agent));
            result.completedAt = now;
            result.durationMs = 4'200;
            if (!session->addResult(std::move(result))) {
                std::abort();
            }
        }
        // Takes the generation after the store's current one. The session is moved from here and
        // must not be used again. show() builds each Workspace from this store, so the save has to
        // come first.
        sessions->save(std::move(*session), sessions->generation() + 1, PromptSessionStore::SaveMode::Immediate);
    }

    // A Workspace restored over the session, its board shown and painted
    // with the highlight off.
    void show()
    {
        // The view holds references into the state, so the host, which owns the view, goes first.
        // Deferred deletions are then delivered by name, since processEvents() leaves them queued
        // and leftovers would pile up from pass to pass. On the first call both resets do nothing.
        host.reset();
        state.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        WorkspaceStateOptions options;
        options.sessionStore = sessions.get();
        options.clipboardWriter = [](const QString&) {};
        state = std::make_unique<WorkspaceState>(registry, runner, *verdicts, settings, WorkspaceToasts{},
                                                 std::move(options));
        state->setScreen(WorkspaceScreen::Compare);
        host = std::make_unique<QScrollArea>();
        host->setWidgetResizable(true);
        host->setFrameShape(QFrame::NoFrame);
        ScrivletTheme::applyToWindow(*host, Appearance::Dark);
        // setWidget() hands the view to the scroll area, so `screen` only observes it and is valid
        // until the next host.reset().
        screen = new CompareScreenView(state->compare(), *state);
        host->setWidget(screen);
        host->resize(1280, 900);
        host->show();
        QCoreApplication::processEvents();
        host->repaint();
        // Every answer shaped, as it is a moment after the screen appears.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Layout still pending here would otherwise fall into the timed part. Each call returns at
        // once when no event is waiting, so this polls until everything is shaped or five seconds
        // are over.
        while (!shaped() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // A column without output text counts as shaped, and so does a board without columns; marked()
    // is what insists on three.
    bool shaped() const
    {
        for (const CompareResultColumn* column : screen->resultColumns()) {
            if (column->outputText() && !column->outputText()->isFullyLaidOut()) {
                return false;
            }
        }
        return true;
    }

    // Every column of the board shows marked lines.
    bool marked() const
    {
        // Without this count an empty board would pass, as the loop below would find nothing to
        // reject.
        if (screen->resultColumns().size() != 3) {
            return false;
        }
        for (const CompareResultColumn* column : screen->resultColumns()) {
            if (!column->outputText() || column->outputText()->lineMarks().isEmpty()) {
                return false;
            }
        }
        return true;
    }

    // Declaration order matters: `home` exists before `settings` takes a path in it, and
    // destruction runs backwards, so the host goes before the state, and the state before the
    // stores and registry it was given.
    QTemporaryDir home;
    SettingsStore settings;
    ProviderRegistry registry;
    ProviderRunner runner;
    std::unique_ptr<VerdictStore> verdicts;
    std::unique_ptr<PromptSessionStore> sessions;
    std::unique_ptr<WorkspaceState> state;
    std::unique_ptr<QScrollArea> host;
    CompareScreenView* screen = nullptr;
};

// The highlight switched on over three finished answers of 131,072 bytes, one
// line in ten differing: the distinctive lines worked out for the new board,
// marked in the three columns and painted.
void compareDistinctiveLines3x128k(benchmark::State& benchmarkState)
{
    FinishedCompareBoard board;
    for (auto _ : benchmarkState) {
        benchmarkState.PauseTiming();
        // A Workspace of its own each time: its distinctive lines are not known yet.
        board.show();
        benchmarkState.ResumeTiming();
        board.state->compare().setCompareDiffEnabled(true);
        // The screen's redraw and the layout it asks for, then the frame.
        QCoreApplication::sendPostedEvents();
        // repaint() paints before it returns, whereas update() would only queue the frame and
        // leave it out of the measurement.
        board.host->repaint();
        benchmarkState.PauseTiming();
        // A highlight that marked nothing would look fast, so such a pass ends the run with an
        // error instead of a time.
        if (!board.marked()) {
            benchmarkState.SkipWithError("a column shows no distinctive line");
            return;
        }
        // The next pass begins by pausing the timer, so it has to be running when this one ends.
        benchmarkState.ResumeTiming();
    }
}
// The count is fixed, so the library doesn't pick one from the short timed part and repeat the
// much longer untimed setup to match.
BENCHMARK(compareDistinctiveLines3x128k)->Unit(benchmark::kMillisecond)->Iterations(20);

// The lambda gives the registration a value to initialize, so it runs before main(). The goal
// refers to the benchmark by a string, so the compiler won't notice if the function is renamed.
const bool goals = [] {
    bench::addPaintedGoal({.name = "compare.distinctive_lines_3x128k", .benchmark = "compareDistinctiveLines3x128k",
                    .target = 16, .unit = "ms"});
    return true;
}();

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
