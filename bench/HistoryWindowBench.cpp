#include "app/AppDelegate.h"
#include "app/ScrivletApp.h"
#include "app/WindowRouter.h"
#include "database/SQLiteDatabase.h"
#include "foundation/AppFolders.h"
#include "foundation/Log.h"
#include "models/palette/PaletteModels.h"
#include "support/FullHistory.h"
#include "support/Goals.h"
#include "support/TrayApplication.h"
#include "views/history/HistoryView.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;
using SteadyClock = std::chrono::steady_clock;

QString homeFolder()
{
    static QTemporaryDir folder;
    return folder.path();
}

// The data folder is read once per process, so the home is set before
// anything asks for it.
const bool widgets = bench::setApplicationFactory([](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
    const QString home = homeFolder();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toLocal8Bit());
    // No agent tool is found, so nothing is detected or started.
    QDir().mkpath(home + QStringLiteral("/bin"));
    qputenv("PATH", (home + QStringLiteral("/bin")).toLocal8Bit());
    return std::make_unique<QApplication>(argc, argv);
});

QString dataPath(const QString& name)
{
    const auto folder = appfolders::dataFolder();
    if (!folder) {
        std::abort();
    }
    return *folder + QLatin1Char('/') + name;
}

// An empty history file and a full one (500 entries, 1,000 responses),
// written once, before any store reads them.
QString historyPath(bool full)
{
    static const bool written = [] {
        Log::setSink([](const Log::Entry&) {});
        for (const bool fill : {false, true}) {
            auto opened = SQLiteDatabase::open(dataPath(fill ? QStringLiteral("full.sqlite")
                                                             : QStringLiteral("empty.sqlite")));
            if (!opened) {
                std::abort();
            }
            if (fill) {
                bench::fillHistory(**opened);
            }
        }
        return true;
    }();
    (void)written;
    return dataPath(full ? QStringLiteral("full.sqlite") : QStringLiteral("empty.sqlite"));
}

// The application as it is when the tray is up, over one of those files, with
// the Settings window built as the application builds it.
struct Application : bench::TrayApplication {
    explicit Application(bool full)
        : TrayApplication(dataPath(QStringLiteral("settings.json")), dataPath(QStringLiteral("recipes.sqlite")),
                          historyPath(full))
    {
        navigation = std::make_unique<PaletteSettingsNavigation>();
        delegate->setSettingsNavigation(navigation.get());
        delegate->windows().setMakeSettingsContent([this] {
            return ScrivletApp::settingsContent(*settings, *history, recipes.get(), navigation.get(), delegate.get());
        });
    }
    // The delegate holds the navigation: it goes first.
    ~Application() { endDelegate(); }

    std::unique_ptr<PaletteSettingsNavigation> navigation;
};

// Until the first frame that paints the History view, at most two seconds;
// the frame's end is when the window's expose or update request returns.
class PaintWatch final : public QObject {
public:
    PaintWatch() { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }

    bool wait()
    {
        const auto deadline = SteadyClock::now() + std::chrono::seconds(2);
        while (!painted_ && SteadyClock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (painted_ && !frameEnd_) {
            frameEnd_ = SteadyClock::now();
        }
        return painted_;
    }
    SteadyClock::time_point frameEnd() const { return frameEnd_.value_or(SteadyClock::now()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A window's first frame is painted on its expose, later ones on an
        // update request: delivered here, the frame's end is known.
        const bool frame = (event->type() == QEvent::Expose && watched->isWindowType()) ||
                           (event->type() == QEvent::UpdateRequest && watched->isWidgetType() &&
                            static_cast<QWidget*>(watched)->isWindow());
        if (frame && !painted_ && !inFrame_) {
            inFrame_ = true;
            watched->event(event);
            inFrame_ = false;
            if (painted_) {
                frameEnd_ = SteadyClock::now();
            }
            return true;
        }
        if (event->type() == QEvent::Paint && !painted_ && qobject_cast<HistoryView*>(watched)) {
            painted_ = true;
        }
        return false;
    }

private:
    bool painted_ = false;
    bool inFrame_ = false;
    std::optional<SteadyClock::time_point> frameEnd_;
};

HistoryView* historyView(QWidget* window)
{
    return window ? window->findChild<HistoryView*>() : nullptr;
}

// From the first opening of Settings on History in a session (the window and
// its sections built) to the frame that first paints the list, over an empty
// history (0) or a full one (1). Every entry's row is there in the end: the
// counter `rows_after_ms` is how long after that frame.
void historyWindowFirstOpening(benchmark::State& state)
{
    const bool full = state.range(0) == 1;
    // Once untimed: the files in the page cache and the fonts loaded, as the
    // running application has them.
    {
        Application application(full);
        PaintWatch watch;
        application.delegate->windows().openSettings(PaletteSettingsSection::History);
        watch.wait();
    }
    double rowsAfter = 0;
    for (auto _ : state) {
        auto application = std::make_unique<Application>(full);
        PaintWatch watch;
        const auto opened = SteadyClock::now();
        application->delegate->windows().openSettings(PaletteSettingsSection::History);
        if (!watch.wait()) {
            state.SkipWithError("the History list was never painted");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(watch.frameEnd() - opened).count());
        HistoryView* view = historyView(application->delegate->windows().settingsWindow());
        const std::size_t expected = full ? HistoryStore::kMaximumStubs : 0;
        const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
        while (view && view->cards().size() != expected && SteadyClock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (!view || view->cards().size() != expected) {
            state.SkipWithError("the History list never held every entry");
            return;
        }
        rowsAfter += std::chrono::duration<double, std::milli>(SteadyClock::now() - watch.frameEnd()).count();
        application.reset();
    }
    state.counters["rows_after_ms"] = benchmark::Counter(rowsAfter / double(state.iterations()));
}
BENCHMARK(historyWindowFirstOpening)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

const bool goals = [] {
    bench::addGoal({.name = "history.window_first_opening_full",
                    .benchmark = "historyWindowFirstOpening/1",
                    .target = 1.5,
                    .unit = "x",
                    .floor = "historyWindowFirstOpening/0"});
    return true;
}();

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
