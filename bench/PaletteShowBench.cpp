#include "database/SQLiteDatabase.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "platform/LauncherSystemOperations.h"
#include "platform/SystemClipboard.h"
#include "services/clipboard/ClipboardBroker.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/palette/CommandPaletteController.h"
#include "services/palette/RepositoryQuestion.h"
#include "stores/HistoryStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"
#include "support/Goals.h"
#include "support/PaintFloor.h"
#include "support/SavedPromptLibrary.h"
#include "views/palette/CommandPaletteView.h"
#include "views/palette/PalettePanelWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;

// Widgets draw on the offscreen platform.
const bool widgets = bench::setApplicationFactory([](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
});

// The stores the palette stands on, in a folder of their own: the settings,
// an in-memory history, the library at its limits (200 saved prompts, 36
// pinned) and a broker over the desktop's clipboard.
struct Stores {
    Stores()
    {
        Log::setSink([](const Log::Entry&) {});
        const QString recipesPath = folder.filePath(QStringLiteral("recipes.sqlite"));
        bench::writeFullLibrary(recipesPath);
        settings = std::make_unique<SettingsStore>(folder.filePath(QStringLiteral("settings.json")),
                                                   SettingsStore::FileOperations::live(),
                                                   std::chrono::milliseconds(500));
        auto memory = SQLiteDatabase::open(QString::fromLatin1(SQLiteDatabase::kMemoryPath));
        if (!memory) {
            std::abort();
        }
        history = std::make_unique<HistoryStore>(std::move(*memory), StorageHealth::Mode::MemoryOnly, std::nullopt);
        broker = std::make_unique<ClipboardBroker>(std::make_unique<SystemClipboardPasteboard>(),
                                                   std::make_unique<SystemClipboardSnapshotMaterializer>());
        jobs = std::make_unique<ImprovementJobCoordinator>(*settings, *history, *broker);
        recipes = std::make_unique<RecipeStore>([recipesPath] { return SQLiteDatabase::open(recipesPath); });
    }

    QTemporaryDir folder;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<ClipboardBroker> broker;
    std::unique_ptr<ImprovementJobCoordinator> jobs;
    std::unique_ptr<RecipeStore> recipes;
};

Stores& stores()
{
    static Stores shared;
    return shared;
}

// The palette as the application builds it at start: the controller and its
// panel window, never shown yet.
struct ShownPalette {
    ShownPalette()
    {
        Stores& s = stores();
        question = std::make_unique<RepositoryQuestion>(
            *s.settings, nullptr,
            UserDefaults::open(s.folder.filePath(QStringLiteral("defaults.conf"))),
            std::nullopt);
        controller = std::make_unique<CommandPaletteController>(*s.settings, *s.recipes, *s.jobs, *s.broker,
                                                                CommandPaletteController::Callbacks{},
                                                                LauncherSystemOperations::adapter(), question.get(),
                                                                CommandPaletteController::Environment{});
        window = std::make_unique<PalettePanelWindow>(*controller, *s.settings, *s.jobs,
                                                      PalettePanelWindow::Environment{});
        controller->setPanel(window->panel());
    }

    ~ShownPalette()
    {
        controller->hide();
        window.reset();
        controller.reset();
        QCoreApplication::processEvents();
    }

    // From show() until the palette has painted a frame; with `pinned`, until
    // it has painted one listing the pinned prompts. Seconds; none when no
    // such frame came within five seconds.
    std::optional<double> show(bool pinned)
    {
        const auto listed = [this] { return controller->savedPrompts().size() == bench::kLibraryPinned; };
        bool painted = false;
        PaintWatch watch(*window, [&] { painted = painted || !pinned || listed(); });
        QElapsedTimer timer;
        timer.start();
        controller->show();
        while (!painted) {
            if (timer.elapsed() > 5000) {
                return std::nullopt;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }

    // Runs `paint` as each paint within the palette's window begins; a pass
    // paints every widget it must before control returns to the event loop,
    // so the frame is whole once that returns.
    class PaintWatch final : public QObject {
    public:
        PaintWatch(QWidget& window, std::function<void()> paint) : window_(window), paint_(std::move(paint))
        {
            QCoreApplication::instance()->installEventFilter(this);
        }
        ~PaintWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

    protected:
        bool eventFilter(QObject* object, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && object->isWidgetType()
                && static_cast<QWidget*>(object)->window() == &window_) {
                paint_();
            }
            return false;
        }

    private:
        QWidget& window_;
        std::function<void()> paint_;
    };

    std::unique_ptr<RepositoryQuestion> question;
    std::unique_ptr<CommandPaletteController> controller;
    std::unique_ptr<PalettePanelWindow> window;
};

// Fonts, the style and the platform's first window are loaded once per
// process; the application has them from its start, before any palette.
void warmUp()
{
    static const bool done = [] {
        ShownPalette palette;
        return palette.show(true).has_value();
    }();
    (void)done;
}

// The first show of a palette built at start: its panel, views and first
// search are made on the way.
void paletteFirstShow(benchmark::State& state, bool pinned)
{
    warmUp();
    for (auto _ : state) {
        ShownPalette palette;
        const auto seconds = palette.show(pinned);
        if (!seconds) {
            state.SkipWithError("the palette painted no frame");
            return;
        }
        state.SetIterationTime(*seconds);
    }
}

// A later show: hidden, then shown again.
void paletteLaterShow(benchmark::State& state, bool pinned)
{
    warmUp();
    ShownPalette palette;
    palette.show(true);
    for (auto _ : state) {
        palette.controller->hide();
        QCoreApplication::processEvents();
        const auto seconds = palette.show(pinned);
        if (!seconds) {
            state.SkipWithError("the palette painted no frame");
            return;
        }
        state.SetIterationTime(*seconds);
    }
}

void paletteShowFirst(benchmark::State& state)
{
    paletteFirstShow(state, false);
}
BENCHMARK(paletteShowFirst)->UseManualTime()->Unit(benchmark::kMillisecond);

void paletteShowLater(benchmark::State& state)
{
    paletteLaterShow(state, false);
}
BENCHMARK(paletteShowLater)->UseManualTime()->Unit(benchmark::kMillisecond);

// Until the pinned prompts are painted: the search through the store's queue
// adds its hop. No goal.
void paletteShowFirstPinned(benchmark::State& state)
{
    paletteFirstShow(state, true);
}
BENCHMARK(paletteShowFirstPinned)->UseManualTime()->Unit(benchmark::kMillisecond);

void paletteShowLaterPinned(benchmark::State& state)
{
    paletteLaterShow(state, true);
}
BENCHMARK(paletteShowLaterPinned)->UseManualTime()->Unit(benchmark::kMillisecond);

const bool firstGoal = bench::addPaintedGoal({.name = "palette.show_to_painted",
                                       .benchmark = "paletteShowFirst",
                                       .target = 30.0,
                                       .unit = "ms",
                                       .floor = std::nullopt});

const bool laterGoal = bench::addPaintedGoal({.name = "palette.show_to_painted_later",
                                       .benchmark = "paletteShowLater",
                                       .target = 10.0,
                                       .unit = "ms",
                                       .floor = std::nullopt});

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
