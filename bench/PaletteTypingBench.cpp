#include "app/AppDelegate.h"
#include "app/ScrivletApp.h"
#include "app/WindowRouter.h"
#include "components/ToastCenter.h"
#include "components/editing/SessionTextView.h"
#include "database/SQLiteDatabase.h"
#include "foundation/AppFolders.h"
#include "foundation/Log.h"
#include "models/palette/PaletteModels.h"
#include "models/runtime/QuirnLaunchDescriptor.h"
#include "platform/SystemClipboard.h"
#include "services/clipboard/ClipboardBroker.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/palette/CommandPaletteController.h"
#include "services/setup/AgentSetupCoordinator.h"
#include "stores/HistoryStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"
#include "support/TrayApplication.h"
#include "support/Goals.h"
#include "views/palette/CommandPaletteView.h"
#include "views/palette/PaletteImproveView.h"
#include "views/palette/PalettePanelWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include <sys/stat.h>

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
// anything asks for it. The two agent tools are found in its bin folder.
const bool widgets = bench::setApplicationFactory([](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
    const QString home = homeFolder();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toLocal8Bit());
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

// An agent tool on disk, as setup finds and connects it.
QString writeTool(const QString& name)
{
    const QString folder = homeFolder() + QStringLiteral("/bin");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\nexit 0\n") < 0) {
        std::abort();
    }
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// Two agents connected as setup connects them (Codex in the primary slot,
// Claude Code beside it), their private folders made, first-run setup done.
void writeConnectedSettings()
{
    static const bool written = [] {
        const QString consumer = QuirnLaunchDescriptor::defaultConsumerConfigDirectory();
        for (const QString& folder : {consumer, QFileInfo(consumer).path() + QStringLiteral("/PromptImprove")}) {
            QDir().mkpath(folder);
            ::chmod(QFile::encodeName(folder).constData(), 0700);
            ::chmod(QFile::encodeName(QFileInfo(folder).path()).constData(), 0700);
        }
        SettingsStore store(dataPath(QStringLiteral("settings.json")), SettingsStore::FileOperations::live(),
                            std::chrono::milliseconds(500));
        AppSettings settings = store.settings();
        settings.improvementSetupStatus = ImprovementSetupStatus::Pending;
        for (const auto& [cli, name, model] :
             {std::tuple{QStringLiteral("codex"), QStringLiteral("Codex"), QStringLiteral("gpt-5-codex")},
              std::tuple{QStringLiteral("claude"), QStringLiteral("Claude Code"), QStringLiteral("sonnet")}}) {
            const ImprovementExecutionSettings execution{
                .backend = ImprovementExecutionSettings::Backend::Quirn,
                .executablePath = QString(),
                .cli = cli,
                .model = model,
                .modelSelection = ImprovementModelSelection::explicitModel(model),
                .runtime = ImprovementExecutionSettings::Runtime::Bundled,
                .nativeExecutablePath = writeTool(cli),
                .executionMode = QStringLiteral("native"),
                .projectDirectory = std::nullopt,
            };
            if (!AgentSetupCoordinator::insert(execution, Uuid::generate(), name, settings)) {
                std::abort();
            }
        }
        settings.improvementSetupStatus = ImprovementSetupStatus::Completed;
        if (store.saveAcknowledged(settings)) {
            std::abort();
        }
        return true;
    }();
    (void)written;
}

// The settings file, with the benchmark's data written before any store
// reads it.
QString writtenSettings()
{
    Log::setSink([](const Log::Entry&) {});
    writeConnectedSettings();
    return dataPath(QStringLiteral("settings.json"));
}

// The application as it is when the tray is up, with the Settings window
// built as the application builds it.
struct Application : bench::TrayApplication {
    Application() : TrayApplication(writtenSettings(), dataPath(QStringLiteral("recipes.sqlite")))
    {
        jobs = std::make_unique<ImprovementJobCoordinator>(*settings, *history, *broker);
        navigation = std::make_unique<PaletteSettingsNavigation>();
        delegate->setImprovementJobs(jobs.get());
        delegate->setSettingsNavigation(navigation.get());
        delegate->windows().setMakeSettingsContent([this] {
            return ScrivletApp::settingsContent(*settings, *history, recipes.get(), navigation.get(), delegate.get());
        });
    }
    // The delegate holds the coordinator and the navigation: it goes first.
    ~Application() { endDelegate(); }

    std::unique_ptr<ImprovementJobCoordinator> jobs;
    std::unique_ptr<PaletteSettingsNavigation> navigation;
};

// Until a window has painted a frame that paints `target`, at most two
// seconds; the frame's end is when the window's update request returns.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(const QWidget& target) : target_(target) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }

    bool wait()
    {
        const auto deadline = SteadyClock::now() + std::chrono::seconds(2);
        while (!frameEnd_ && SteadyClock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return frameEnd_.has_value();
    }
    SteadyClock::time_point frameEnd() const { return frameEnd_.value_or(SteadyClock::now()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest && !frameEnd_ && !inFrame_ && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            inFrame_ = true;
            watched->event(event);
            inFrame_ = false;
            if (painted_) {
                frameEnd_ = SteadyClock::now();
            }
            return true;
        }
        if (event->type() == QEvent::Paint && watched == &target_) {
            painted_ = true;
        }
        return false;
    }

private:
    const QWidget& target_;
    bool painted_ = false;
    bool inFrame_ = false;
    std::optional<SteadyClock::time_point> frameEnd_;
};

// Characters typed into the palette's Improve editor, each from its key to the
// end of the frame that paints it, with the first-run Set Up Agents window and
// Settings on Providers left open (1) or with neither (0). Every keystroke
// saves the draft into the settings document those windows read.
void paletteTyping(benchmark::State& state)
{
    Application application;
    WindowRouter& windows = application.delegate->windows();
    if (state.range(0) == 1) {
        if (!windows.openAgentSetup()) {
            state.SkipWithError("no Set Up Agents window");
            return;
        }
        windows.openSettings(PaletteSettingsSection::Providers);
    }
    windows.presentPalette(WindowRouter::PaletteRequest::show, QStringLiteral("bench"));
    CommandPaletteController* palette = windows.palette();
    PalettePanelWindow* window = windows.paletteWindow();
    if (!palette || !window) {
        state.SkipWithError("no palette");
        return;
    }
    palette->openEditor(QString(), std::nullopt, std::nullopt);
    QCoreApplication::processEvents();
    SessionTextView* editor = window->view().improveView()->editor();
    editor->setFocus();
    QCoreApplication::processEvents();
    int typed = 0;
    for (auto _ : state) {
        PaintWatch watch(*editor->viewport());
        const auto pressed = SteadyClock::now();
        const QChar letter(u'a' + typed++ % 26);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + letter.unicode() - u'a', Qt::NoModifier, QString(letter));
        QCoreApplication::sendEvent(editor, &press);
        QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, press.text());
        QCoreApplication::sendEvent(editor, &release);
        if (!watch.wait()) {
            state.SkipWithError("the editor was never painted");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(watch.frameEnd() - pressed).count());
    }
    palette->hide();
    QCoreApplication::processEvents();
}
BENCHMARK(paletteTyping)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

const bool goals = [] {
    bench::addGoal({.name = "palette.typing_with_setup_and_settings",
                    .benchmark = "paletteTyping/1",
                    .target = 1.5,
                    .unit = "x",
                    .floor = "paletteTyping/0"});
    return true;
}();

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
