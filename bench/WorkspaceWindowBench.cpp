#include "app/AppDelegate.h"
#include "app/WindowRouter.h"
#include "components/KitText.h"
#include "components/ToastCenter.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "database/SQLiteDatabase.h"
#include "foundation/AppFolders.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "models/workspace/WorkspaceResults.h"
#include "models/workspace/WorkspaceScreens.h"
#include "platform/SystemClipboard.h"
#include "services/providers/ProviderRegistry.h"
#include "services/clipboard/ClipboardBroker.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "stores/HistoryStore.h"
#include "stores/PromptSessionStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"
#include "support/CompareAnswers.h"
#include "support/TrayApplication.h"
#include "support/Goals.h"
#include "support/PaintFloor.h"
#include "support/SavedPromptLibrary.h"
#include "views/workspace/WorkspaceRootView.h"
#include "views/workspace/WorkspaceSidebar.h"
#include "views/workspace/WorkspaceWindowController.h"
#include "views/workspace/run/RunScreenView.h"
#include "views/workspace/sheets/SavePromptView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
// The save-prompt sheet's header keeps its question box through a QPointer.
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;
using SteadyClock = std::chrono::steady_clock;

// The child that opens the Workspace once and prints its resident memory.
constexpr const char* kMemoryChild = "SCRIVLET_BENCH_WORKSPACE_MEMORY";
// The home every run of this program works in; the child is given its parent's.
constexpr const char* kHome = "SCRIVLET_BENCH_WORKSPACE_HOME";

QString homeFolder()
{
    static QTemporaryDir folder;
    static const QString path = qEnvironmentVariableIsSet(kHome) ? qEnvironmentVariable(kHome) : folder.path();
    return path;
}

// The data folder is read once per process, so the home is set before anything asks for it.
const bool widgets = bench::setApplicationFactory([](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
    const QString home = homeFolder();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toLocal8Bit());
    // No agent tool is found, so detection ends at once and starts nothing.
    QDir().mkpath(home + QStringLiteral("/bin"));
    qputenv("PATH", (home + QStringLiteral("/bin")).toLocal8Bit());
    qputenv(kHome, home.toLocal8Bit());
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

// A full session: four submissions and the eight results a session keeps,
// each the largest output it keeps. The Compare batch holds three answers
// that differ in one line in ten; the last Run holds two.
void writeFullSession()
{
    PromptSessionStore store(dataPath(QString::fromLatin1(PromptSessionStore::kFileName)));
    const Date now(800'000'000.0);
    // A palette draft of 1,000 lines, kept as the session's original.
    auto session = PromptSession::create(
        QStringLiteral("Review the parser module for error handling and propose fixes.\n").repeated(1'000),
        SessionProvenance::quickDraft(), Uuid::generate(), now);
    if (!session) {
        std::abort();
    }
    const QString output = QStringLiteral("An answer line of an agent tool, long enough to wrap a little.\n")
                               .repeated(131'072 / 64)
                               .left(131'072);
    struct Batch {
        SessionAction action;
        int results;
    };
    const std::pair<const char*, const char*> agents[] = {
        {"claude", "Claude Code"}, {"codex", "Codex CLI"}, {"gemini", "Gemini CLI"}};
    const Batch batches[] = {{SessionAction::Run, 1}, {SessionAction::Run, 2}, {SessionAction::Compare, 3},
                             {SessionAction::Run, 2}};
    for (int submission = 0; submission < 4; ++submission) {
        const Batch& batch = batches[submission];
        const auto added = session->addSubmission(batch.action, std::nullopt, std::nullopt, Uuid::generate(),
                                                  now.adding(submission));
        if (!added) {
            std::abort();
        }
        const bool compare = batch.action == SessionAction::Compare;
        for (int answer = 0; answer < batch.results; ++answer) {
            const auto& agent = agents[compare ? answer : 0];
            SessionResult result{
                .requestID = Uuid::generate(),
                .submissionID = added->id,
                .provider = SessionProviderSnapshot{QString::fromLatin1(agent.first), QString::fromLatin1(agent.second)},
                .createdAt = now.adding(submission),
                .status = SessionResultStatus::Completed,
                .output = {},
            };
            result.setOutput(compare ? bench::compareAnswer(answer) : output);
            result.completedAt = now.adding(submission + 1);
            result.durationMs = 4200;
            if (!session->addResult(std::move(result))) {
                std::abort();
            }
        }
    }
    if (store.save(std::move(*session), store.generation() + 1, PromptSessionStore::SaveMode::Immediate) ||
        store.flush()) {
        std::abort();
    }
}

// A full verdict log: 2,000 verdicts and 5,000 runs over the catalogue.
void writeFullVerdictLog()
{
    auto store = VerdictStore::makeDefault();
    if (!store) {
        std::abort();
    }
    std::mt19937 random(11);
    const QStringList providers{QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("gemini"),
                                QStringLiteral("aider"), QStringLiteral("llm")};
    const Date now = Clock::live().now();
    for (int i = 0; i < 5'000; ++i) {
        (*store)->recordRun(ProviderRunRecord{Uuid::generate(), providers[static_cast<qsizetype>(random() % 5)],
                                              std::nullopt, static_cast<std::int64_t>(random() % 60'000),
                                              random() % 5 != 0, QStringLiteral("run"), now.adding(-i)});
    }
    for (int i = 0; i < 2'000; ++i) {
        (*store)->recordVerdict(WorkspaceVerdict{
            Uuid::generate(), kAllTaskKinds[static_cast<std::size_t>(random() % 6)],
            providers[static_cast<qsizetype>(random() % 5)], {providers[static_cast<qsizetype>(random() % 5)]},
            VerdictSource::Compare, random() % 2 == 0, now.adding(-static_cast<double>(i) * 60)});
    }
    if ((*store)->flush()) {
        std::abort();
    }
}

// The data of a long-used Workspace, written once per home.
void writeData()
{
    static const bool written = [] {
        if (QFile::exists(dataPath(QStringLiteral("cockpit.sqlite")))) {
            return true;
        }
        bench::writeFullLibrary(dataPath(QStringLiteral("recipes.sqlite")));
        writeFullSession();
        writeFullVerdictLog();
        return true;
    }();
    (void)written;
}

// The settings file, with the benchmark's data written before any store
// reads it.
QString writtenSettings()
{
    Log::setSink([](const Log::Entry&) {});
    writeData();
    return dataPath(QStringLiteral("settings.json"));
}

// The application as it is when the tray is up, over the Workspace's data.
struct Application : bench::TrayApplication {
    Application() : TrayApplication(writtenSettings(), dataPath(QStringLiteral("recipes.sqlite"))) {}
};

// Notes the first paint of a widget of the given kind, or of the given widget.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(const QWidget* target = nullptr) : target_(target) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }

    bool painted() const { return painted_; }
    // Runs the event loop until the paint, at most two seconds.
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
    // When the frame with that paint was done. The loop above may go on to
    // work queued for after the frame.
    SteadyClock::time_point frameEnd() const { return frameEnd_.value_or(SteadyClock::now()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest && !painted_ && !inFrame_ && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            // A window paints all its widgets in one go on this request:
            // delivered here, its end is known.
            inFrame_ = true;
            watched->event(event);
            inFrame_ = false;
            if (painted_) {
                frameEnd_ = SteadyClock::now();
            }
            return true;
        }
        if (event->type() == QEvent::Paint && !painted_) {
            const bool matches = target_ ? watched == target_ : qobject_cast<RunScreenView*>(watched) != nullptr;
            painted_ = painted_ || matches;
        }
        return false;
    }

private:
    const QWidget* target_;
    bool painted_ = false;
    bool inFrame_ = false;
    std::optional<SteadyClock::time_point> frameEnd_;
};

RunScreenView* runScreen(AppDelegate& delegate)
{
    WorkspaceWindowController* controller = delegate.workspaceController();
    if (!controller || !controller->rootView()) {
        return nullptr;
    }
    return qobject_cast<RunScreenView*>(controller->rootView()->screenView());
}

// From openWorkspace() (state, stores and window built) to the Run screen's
// first painted frame, each time in a delegate that never had a Workspace.
void workspaceOpenToPainted(benchmark::State& state)
{
    // Once untimed: the files in the page cache and the fonts loaded, as the
    // running application has them.
    {
        Application application;
        PaintWatch watch;
        application.delegate->windows().openWorkspace();
        watch.wait();
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto application = std::make_unique<Application>();
        PaintWatch watch;
        state.ResumeTiming();
        application->delegate->windows().openWorkspace();
        if (!watch.wait()) {
            state.SkipWithError("the Run screen was never painted");
            return;
        }
        state.PauseTiming();
        application.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(workspaceOpenToPainted)->Unit(benchmark::kMillisecond)->Iterations(10);

// The window hidden and opened again, to the Run screen painted.
void workspaceOpenToPaintedLater(benchmark::State& state)
{
    Application application;
    application.delegate->windows().openWorkspace();
    PaintWatch first;
    first.wait();
    for (auto _ : state) {
        state.PauseTiming();
        application.delegate->workspaceController()->window()->hide();
        QCoreApplication::processEvents();
        PaintWatch watch;
        state.ResumeTiming();
        application.delegate->windows().openWorkspace();
        if (!watch.wait()) {
            state.SkipWithError("the Run screen was never painted again");
            return;
        }
    }
}
BENCHMARK(workspaceOpenToPaintedLater)->Unit(benchmark::kMillisecond)->Iterations(20);

// One keystroke at the end of a full composer (262,144 bytes with the typed
// character), to the editor's painted frame; with the before/after preview
// hidden (0) or shown (1) at its line budget.
void workspaceKeystroke256k(benchmark::State& state)
{
    Application application;
    application.delegate->windows().openWorkspace();
    PaintWatch opened;
    opened.wait();
    RunScreenView* screen = runScreen(*application.delegate);
    WorkspaceState* workspace = application.delegate->ensureWorkspaceState(false);
    if (!screen || !workspace) {
        state.SkipWithError("no Run screen");
        return;
    }
    // 999 lines that all differ from the original's 1,000 (and the empty one
    // after its last line break): the preview's whole budget of 2,000 lines.
    QString text;
    const QString line = QStringLiteral("Describe what the function does and why it was written that way. ")
                             .repeated(4)
                             .left(261) +
                         QLatin1Char('\n');
    for (int index = 0; index < 999; ++index) {
        text += line;
    }
    // The last line runs on, unterminated, to one byte short of the limit, so
    // that the typed character fills the composer and takes it to 262,144.
    text.chop(1);
    text += QString(262'143 - text.size(), QLatin1Char('.'));
    if (workspace->sessionState().setEditableText(text)) {
        state.SkipWithError("the composer refused the text");
        return;
    }
    if (!workspace->session() || !workspace->session()->originalText ||
        WorkspaceRevisionPreview(*workspace->session()->originalText, text + QLatin1Char('x')).usesPlainFallback()) {
        state.SkipWithError("the preview would not compare the lines");
        return;
    }
    screen->setShowsPreview(state.range(0) == 1);
    QCoreApplication::processEvents();
    SessionTextView* editor = screen->editor();
    editor->setFocus();
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::sendEvent(editor, &end);
    QCoreApplication::processEvents();
    bool typed = false;
    for (auto _ : state) {
        PaintWatch watch(editor->viewport());
        // A character, then a backspace that takes it away again.
        QKeyEvent press = typed ? QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier)
                                : QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        typed = !typed;
        QCoreApplication::sendEvent(editor, &press);
        if (!watch.wait()) {
            state.SkipWithError("the composer was never painted");
            return;
        }
        // The preview follows the edit on the next turn; its work counts.
        QCoreApplication::processEvents();
    }
}
BENCHMARK(workspaceKeystroke256k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

// One keystroke at the end of the save-prompt sheet's body full to 262,144
// bytes (with the typed character), to the painted frame of the body and of
// its byte counter.
void savePromptKeystroke256k(benchmark::State& state)
{
    Application application;
    application.delegate->windows().openWorkspace();
    PaintWatch opened;
    opened.wait();
    WorkspaceState* workspace = application.delegate->ensureWorkspaceState(false);
    WorkspaceWindowController* controller = application.delegate->workspaceController();
    if (!workspace || !controller || !controller->rootView() || !workspace->savePrompt().openNewSavedPrompt()) {
        state.SkipWithError("no save-prompt sheet");
        return;
    }
    SavePromptView* sheet = controller->rootView()->savePromptSheet();
    if (!sheet) {
        state.SkipWithError("no save-prompt sheet");
        return;
    }
    // Lines of mixed scripts with CR LF ends, to one byte short of the limit.
    const QString line = QStringLiteral("Keep {{braces}} and C:\\paths as typed \u00B7 \u00FCbersetzen \u6587\u5B57\r\n");
    QString text;
    while (text.toUtf8().size() + line.toUtf8().size() < 262'143) {
        text += line;
    }
    text += QString(262'143 - text.toUtf8().size(), QLatin1Char('.'));
    workspace->savePrompt().savePromptForm()->setText(text);
    PaintWatch shown(sheet);
    shown.wait();
    SessionTextView* body = sheet->bodyEditor()->textView();
    body->setFocus();
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::sendEvent(body, &end);
    QCoreApplication::processEvents();
    bool typed = false;
    for (auto _ : state) {
        PaintWatch bodyPainted(body->viewport());
        PaintWatch counterPainted(sheet->byteCounter());
        // A character, then a backspace that takes it away again.
        QKeyEvent press = typed ? QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier)
                                : QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        typed = !typed;
        QCoreApplication::sendEvent(body, &press);
        if (!bodyPainted.wait() || !counterPainted.wait()) {
            state.SkipWithError("the sheet was never painted");
            return;
        }
    }
    if (workspace->savePrompt().savePromptForm()->text().toUtf8().size() != 262'143 + (typed ? 1 : 0)) {
        state.SkipWithError("the typed text did not reach the form");
    }
}
BENCHMARK(savePromptKeystroke256k)->Unit(benchmark::kMillisecond)->Iterations(30);

// A click on a sidebar row to the new screen's first painted frame, over the
// full session, verdict log and library; the screen is left for Run (Run for
// Split Tests) between iterations, untimed. The argument is the screen's place
// in the sidebar.
void workspaceScreenSwitch(benchmark::State& state)
{
    Application application;
    application.delegate->windows().openWorkspace();
    PaintWatch opened;
    opened.wait();
    WorkspaceWindowController* controller = application.delegate->workspaceController();
    if (!controller || !controller->rootView()) {
        state.SkipWithError("no Workspace window");
        return;
    }
    WorkspaceRootView* root = controller->rootView();
    const WorkspaceScreen target = kAllWorkspaceScreens.at(static_cast<std::size_t>(state.range(0)));
    const WorkspaceScreen left = target == WorkspaceScreen::Run ? WorkspaceScreen::Tests : WorkspaceScreen::Run;
    state.SetLabel(rawValue(target).toStdString());
    if (target == WorkspaceScreen::Compare) {
        // The board at its heaviest: three long answers with their distinctive lines marked.
        application.delegate->ensureWorkspaceState(false)->compare().setCompareDiffEnabled(true);
    }
    for (auto _ : state) {
        root->sidebar()->row(left)->click();
        PaintWatch back(root->screenView());
        back.wait();
        const auto clicked = SteadyClock::now();
        root->sidebar()->row(target)->click();
        PaintWatch painted(root->screenView());
        if (!painted.wait()) {
            state.SkipWithError("the screen was never painted");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(painted.frameEnd() - clicked).count());
    }
}
BENCHMARK(workspaceScreenSwitch)->DenseRange(0, 7)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The detection pass that showing Providers starts, from refresh() to its
// statuses applied: mostly the start-up of its lookups' children, one after
// another. It runs beside the frame, not in it; on a machine where children
// start slowly this row says so, without a goal.
void providersDetectionPass(benchmark::State& state)
{
    Application application;
    ProviderRegistry& registry = application.delegate->ensureWorkspaceState(false)->registry();
    for (auto _ : state) {
        registry.refresh(false);
        // Each lookup ends within its deadline, and the pass posts its end.
        while (registry.isScanning()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
}
BENCHMARK(providersDetectionPass)->Unit(benchmark::kMillisecond)->Iterations(10);

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// Set in the child that opens the Workspace and prints its resident memory.
const bool memoryChild = qEnvironmentVariableIsSet(kMemoryChild);

// The resident memory of a fresh process once the Workspace was opened over
// a full session, verdict log and library, in megabytes.
void workspaceResidentMemory(benchmark::State& state)
{
    if (memoryChild) {
        Application application;
        application.delegate->windows().openWorkspace();
        PaintWatch watch;
        watch.wait();
        std::printf("RSS %ld\n", residentKilobytes());
        std::fflush(stdout);
        std::_Exit(0);
    }
    writeData();
    double megabytes = 0;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kMemoryChild), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--benchmark_filter=^workspaceResidentMemory/")});
        if (!child.waitForFinished(30'000)) {
            state.SkipWithError("the child did not finish");
            return;
        }
        const QByteArray output = child.readAllStandardOutput();
        const qsizetype at = output.indexOf("RSS ");
        if (at < 0) {
            state.SkipWithError("the child reported no memory");
            return;
        }
        megabytes = output.mid(at + 4).split('\n').value(0).trimmed().toDouble() / 1024.0;
    }
    state.counters["rss_mb"] = megabytes;
}
BENCHMARK(workspaceResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

const bool goals = [] {
    bench::addPaintedGoal({.name = "workspace.open_to_painted", .benchmark = "workspaceOpenToPainted", .target = 100,
                    .unit = "ms"});
    bench::addPaintedGoal({.name = "workspace.open_to_painted_later", .benchmark = "workspaceOpenToPaintedLater",
                    .target = 10, .unit = "ms"});
    bench::addPaintedGoal({.name = "workspace.keystroke_256k_painted", .benchmark = "workspaceKeystroke256k/0",
                    .target = 16, .unit = "ms"});
    bench::addPaintedGoal({.name = "workspace.keystroke_256k_painted_with_preview",
                    .benchmark = "workspaceKeystroke256k/1", .target = 33, .unit = "ms"});
    bench::addPaintedGoal({.name = "save_prompt.keystroke_256k_painted", .benchmark = "savePromptKeystroke256k",
                    .target = 16, .unit = "ms"});
    bench::addGoal({.name = "workspace.rss_after_open", .benchmark = "workspaceResidentMemory", .target = 55,
                    .unit = "MB", .counter = "rss_mb"});
    for (std::size_t index = 0; index < kAllWorkspaceScreens.size(); ++index) {
        bench::addPaintedGoal({.name = "workspace.screen_switch." + rawValue(kAllWorkspaceScreens[index]).toStdString(),
                        .benchmark = "workspaceScreenSwitch/" + std::to_string(index),
                        .target = 16,
                        .unit = "ms"});
    }
    return true;
}();

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
