/*
 * Measures how long it takes to build, lay out and paint the split-test history over a full
 * verdict log. One fixture fills an in-memory store with generated verdicts and puts a
 * WorkspaceState on the Tests screen. Each iteration then builds a new view over that same state,
 * so only widget work is repeated. An untimed first pass checks the row count before the timed
 * loop starts. The application factory and the goal are registered by namespace-scope
 * initialisers.
 */
#include "components/ScrivletTheme.h"
#include "database/SQLiteDatabase.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "services/providers/ProviderRegistry.h"
#include "services/providers/ProviderRunner.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"
#include "support/Goals.h"
#include "support/PaintFloor.h"
#include "views/workspace/splittests/SplitTestHistoryList.h"
#include "views/workspace/splittests/SplitTestsScreenView.h"

#include <QApplication>
#include <QScrollArea>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;

const bool widgets = bench::setApplicationFactory([](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
});

// A Workspace whose verdict log is full of split and blind tests.
struct FullSplitTestLog {
    FullSplitTestLog()
        : settings(home.filePath(QStringLiteral("settings.json")), SettingsStore::FileOperations::live(),
                   std::chrono::milliseconds(500)),
          registry(QStringList(), [](const QStringList&) {}, [] { return QString(); })
    {
        Log::setSink([](const Log::Entry&) {});
        auto database = SQLiteDatabase::open(QString::fromLatin1(SQLiteDatabase::kMemoryPath));
        if (!database) {
            std::abort();
        }
        // The store takes over the in-memory database, so disk speed stays out of the figures.
        verdicts = std::make_unique<VerdictStore>(std::move(*database), StorageHealth::Mode::MemoryOnly, std::nullopt);
        // A fixed seed repeats the same mix of providers, tasks, ties and blind tests on every
        // run; only the ids and dates differ.
        std::mt19937 random(7);
        const QStringList providers{QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("gemini"),
                                    QStringLiteral("aider"), QStringLiteral("llm")};
        const Date now = Clock::live().now();
        for (int i = 0; i < static_cast<int>(VerdictStore::kMaximumVerdicts); ++i) {
            const QString a = providers[static_cast<qsizetype>(random() % 5)];
            const QString b = providers[static_cast<qsizetype>(random() % 5)];
            const bool tie = random() % 5 == 0;
            const bool blind = random() % 2 == 0;
            // A tie has no winner and lists both providers as losers; otherwise a wins and b
            // loses. Each verdict is a minute older than the one before: i = 90 lies 5,400 seconds
            // before now.
            verdicts->recordVerdict(WorkspaceVerdict{
                Uuid::generate(), kAllTaskKinds[static_cast<std::size_t>(random() % 6)],
                tie ? std::nullopt : std::optional(a), tie ? QStringList{a, b} : QStringList{b},
                blind ? VerdictSource::BlindTest : VerdictSource::SplitTest, blind, now.adding(-60.0 * i)});
        }
        // No clipboard broker: nothing here copies.
        WorkspaceStateOptions options;
        options.clipboardWriter = [](const QString&) {};
        state = std::make_unique<WorkspaceState>(registry, runner, *verdicts, settings, WorkspaceToasts{},
                                                 std::move(options));
        state->setScreen(WorkspaceScreen::Tests);
    }

    // Declared first because settings takes its path from it. Members are destroyed in reverse, so
    // state goes before the stores, registry and runner it was built with, and the folder goes
    // last.
    QTemporaryDir home;
    SettingsStore settings;
    ProviderRegistry registry;
    ProviderRunner runner;
    std::unique_ptr<VerdictStore> verdicts;
    std::unique_ptr<WorkspaceState> state;
};

// The screen made, laid out and painted in the Workspace's scroll area.
bool paintSplitTests(WorkspaceState& state)
{
    // Lives on the stack, so returning destroys it together with the screen, and that teardown
    // falls inside the timed span.
    QScrollArea host;
    host.setWidgetResizable(true);
    host.setFrameShape(QFrame::NoFrame);
    ScrivletTheme::applyToWindow(host, Appearance::Dark);
    auto* screen = new SplitTestsScreenView(state.splitTests(), state);
    // The scroll area takes ownership of the screen here, which is why nothing deletes it
    // explicitly.
    host.setWidget(screen);
    host.resize(960, 760);
    host.show();
    QCoreApplication::processEvents();
    // Into the window's backing store, as a frame reaches the screen.
    host.repaint();
    return screen->historyList() != nullptr && screen->historyList()->rows().size() == 2'000;
}

// The Split Tests screen over 2,000 verdicts, from its making to its painted frame.
void splitTestsList2000Painted(benchmark::State& benchmarkState)
{
    FullSplitTestLog log;
    // Once untimed: the fonts loaded, as the running application has them.
    if (!paintSplitTests(*log.state)) {
        benchmarkState.SkipWithError("the history did not list every verdict");
        return;
    }
    for (auto _ : benchmarkState) {
        paintSplitTests(*log.state);
        benchmarkState.PauseTiming();
        // Outside a running event loop, processEvents() leaves deleteLater() objects waiting, so
        // they are requested by type. Otherwise they would pile up across iterations.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        benchmarkState.ResumeTiming();
    }
}
BENCHMARK(splitTestsList2000Painted)->Unit(benchmark::kMillisecond)->Iterations(30);

const bool goals = [] {
    // The benchmark string has to match the registered function name.
    bench::addPaintedGoal({.name = "split_tests.list_2000_painted", .benchmark = "splitTestsList2000Painted", .target = 50,
                    .unit = "ms"});
    return true;
}();

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
