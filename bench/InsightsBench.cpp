/*
 * Times how long the Insights screen takes from construction to its first paint over a large
 * verdict log. The log is filled once and its counts checked before timing starts, so the loop
 * measures the screen and not the stores. Each pass builds a new view over the same workspace
 * state, puts it in a scroll area that is already shown and runs the event loop until an
 * application-wide event filter sees that view's paint. Static initialisers register the
 * application factory and the goal.
 */
#include "database/SQLiteDatabase.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "services/providers/ProviderRegistry.h"
#include "services/providers/ProviderRunner.h"
#include "services/workspace/WorkspaceState.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"
#include "support/Goals.h"
#include "support/PaintFloor.h"
#include "views/workspace/insights/InsightsScreenView.h"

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
using SteadyClock = std::chrono::steady_clock;

// The platform is set before QApplication is constructed because Qt picks its platform plugin
// there; offscreen needs no display.
const bool widgets = bench::setApplicationFactory([](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
});

// A Workspace over a full verdict log: 2,000 verdicts (every task and none, a
// tenth ties, a third with hidden labels, over a month, two ids outside the
// catalogue) and 5,000 runs, the most the store keeps in memory.
struct FullInsights {
    FullInsights()
    {
        // Log entries are dropped from here on, before the stores are made, so filling them prints
        // nothing.
        Log::setSink([](const Log::Entry&) {});
        settings = std::make_unique<SettingsStore>(home.filePath(QStringLiteral("settings.json")),
                                                   SettingsStore::FileOperations::live(),
                                                   std::chrono::milliseconds(500));
        auto database = SQLiteDatabase::open(QString::fromLatin1(SQLiteDatabase::kMemoryPath));
        if (!database) {
            std::abort();
        }
        verdicts = std::make_unique<VerdictStore>(std::move(*database), StorageHealth::Mode::MemoryOnly, std::nullopt);
        // A fixed seed, and braced initialisers that evaluate left to right, give the same draws
        // on every run; only the ids and the dates differ.
        std::mt19937 random(5);
        const QStringList providers{QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("gemini"),
                                    QStringLiteral("aider"),  QStringLiteral("llm"),   QStringLiteral("retired"),
                                    QStringLiteral("custom")};
        const auto pick = [&] { return providers[static_cast<qsizetype>(random() % providers.size())]; };
        const Date now = Clock::live().now();
        // Runs draw from the first five providers only, so the last two names appear in verdicts
        // alone. Dates rise from 5,000 seconds before now to 1 second before it.
        for (int i = 0; i < 5'000; ++i) {
            verdicts->recordRun(ProviderRunRecord{Uuid::generate(), providers[static_cast<qsizetype>(random() % 5)],
                                                  std::nullopt, static_cast<std::int64_t>(random() % 60'000),
                                                  random() % 5 != 0, QStringLiteral("compare"), now.adding(-5'000 + i)});
        }
        // Oldest first, 1,300 seconds apart: the first verdict lies 2,000 * 1,300 = 2,600,000
        // seconds back, about 30 days, and the last 1,300. A task draw of 6 stands for no task; 0
        // to 5 index the task kinds.
        for (int i = 0; i < 2'000; ++i) {
            const auto task = random() % 7;
            const auto source = static_cast<VerdictSource>(random() % 3);
            verdicts->recordVerdict(WorkspaceVerdict{
                Uuid::generate(),
                task == 6 ? std::nullopt : std::optional<TaskKind>(kAllTaskKinds[task]),
                random() % 10 == 0 ? std::nullopt : std::optional<QString>(pick()),
                {pick(), pick()},
                source,
                source == VerdictSource::BlindTest,
                now.adding(-static_cast<double>(2'000 - i) * 1'300),
            });
        }
        // A log that came out short would make the screen look faster than it is, so the run stops
        // here.
        if (verdicts->verdictCount() != 2'000 || verdicts->runs().size() != 5'000) {
            std::abort();
        }
        registry = std::make_unique<ProviderRegistry>(QStringList(), [](const QStringList&) {},
                                                      [] { return QString(); });
        WorkspaceStateOptions options;
        options.clipboardWriter = [](const QString&) {};
        state = std::make_unique<WorkspaceState>(*registry, runner, *verdicts, *settings, WorkspaceToasts{},
                                                 std::move(options));
    }

    // Members are destroyed in reverse order: the state goes before the runner, registry and
    // stores it was built from, and the folder goes last, after the settings store whose file lies
    // in it.
    QTemporaryDir home;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<VerdictStore> verdicts;
    std::unique_ptr<ProviderRegistry> registry;
    ProviderRunner runner;
    std::unique_ptr<WorkspaceState> state;
};

// Notes the first paint of one widget.
class ScreenPaintWatch final : public QObject {
public:
    explicit ScreenPaintWatch(const QWidget* target) : target_(target) { qApp->installEventFilter(this); }
    ~ScreenPaintWatch() override { qApp->removeEventFilter(this); }

    // Runs the event loop until the paint, at most two seconds.
    bool wait()
    {
        const auto deadline = SteadyClock::now() + std::chrono::seconds(2);
        while (!painted_ && SteadyClock::now() < deadline) {
            // Each turn is capped at 5 ms so the deadline is checked again even while events keep
            // coming.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return painted_;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The flag latches on the first match. The filter runs before the widget handles the event
        // and returns false, so the paint still goes ahead; it has finished by the time wait()
        // looks at the flag again.
        painted_ = painted_ || (event->type() == QEvent::Paint && watched == target_);
        return false;
    }

private:
    // Only compared by address, never dereferenced.
    const QWidget* target_;
    bool painted_ = false;
};

// The Insights screen built over the full log (every figure derived), laid out
// in the Workspace's scroll area at the window's size and painted, as the root
// view shows it.
void insightsPainted2000(benchmark::State& state)
{
    FullInsights insights;
    // Declared after the data, so the area and the view it owns are destroyed while the state
    // still exists.
    QScrollArea area;
    area.setWidgetResizable(true);
    area.resize(1040, 740);
    area.show();
    // Once untimed: fonts loaded and the window mapped.
    area.setWidget(new InsightsScreenView(*insights.state));
    ScreenPaintWatch(area.widget()).wait();
    for (auto _ : state) {
        auto* view = new InsightsScreenView(*insights.state);
        // Installed before the view enters the area, so its first paint cannot be missed.
        ScreenPaintWatch watch(view);
        // The screen shown before goes, as on a switch of screens.
        area.setWidget(view);
        // The time includes deleting the previous view, which setWidget does.
        if (!watch.wait()) {
            state.SkipWithError("the Insights screen was never painted");
            return;
        }
    }
}
BENCHMARK(insightsPainted2000)->Unit(benchmark::kMillisecond)->Iterations(50);

// The benchmark field repeats the name of the function registered above, so a rename has to change
// both.
const bool goals = [] {
    bench::addPaintedGoal({.name = "insights.painted_2000", .benchmark = "insightsPainted2000", .target = 16, .unit = "ms"});
    return true;
}();

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
