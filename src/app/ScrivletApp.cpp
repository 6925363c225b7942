/*
 * Starts the application and wires it together. The constructor runs the single-instance guard
 * first, then asks whether the data folder can be written, opens the stores, builds the services
 * on top of them, and last hands raw pointers to the delegate. How each object is made comes in
 * through an Operations value, so the order of the steps is separate from what they build. When
 * history cannot be opened on disk, start-up goes on with a store in memory, or with none.
 * Settings content is built later, on request, from a closure that borrows the stores kept here.
 */
#include "app/ScrivletApp.h"

#include "app/AppDelegate.h"
#include "app/SettingsContent.h"
#include "components/ToastCenter.h"
#include "foundation/AppFolders.h"
#include "foundation/Log.h"
#include "models/common/ReadOnlyFolder.h"
#include "models/palette/PaletteModels.h"
#include "platform/AutostartEntry.h"
#include "platform/KeyboardLayout.h"
#include "platform/KeyboardLayoutWatcher.h"
#include "platform/LauncherSystemOperations.h"
#include "platform/SingleInstanceSocket.h"
#include "platform/TerminationSignals.h"
#include "services/setup/AgentSetupCoordinator.h"
#include "services/clipboard/ClipboardBroker.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/improve/ImprovementService.h"
#include "services/runtime/QuirnGenerationService.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

#include <cerrno>
#include <chrono>

namespace scrivlet {

namespace {

const Log& appLog()
{
    // Built on the first call and shared by every later one, so no logger exists before something
    // is logged.
    static const Log log(QStringLiteral("ScrivletApp"));
    return log;
}

// A box for the person who started this copy: from a launcher, standard
// error is read by nobody. None without a display.
std::unique_ptr<QMessageBox> startUpBox(QMessageBox::Icon icon, const QString& line)
{
    // Only X11 and Wayland count as a display. The prefix test also takes names such as
    // "wayland-egl", while "offscreen" or "minimal" gives null, which both callers treat as
    // nothing to show.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"))) {
        return nullptr;
    }
    auto box = std::make_unique<QMessageBox>(icon, QStringLiteral("Scrivlet"), line, QMessageBox::Ok);
    // Paths are the user's: never read as markup.
    box->setTextFormat(Qt::PlainText);
    return box;
}

// The reason this copy does not start, shown before it ends.
void alertWhyNotStarted(const QString& line)
{
    if (auto box = startUpBox(QMessageBox::Critical, line)) {
        // This copy ends when the box goes; a SIGTERM meanwhile ends it at once.
        TerminationSignals::endAtOnceFromNowOn();
        // Blocks in a nested event loop until the box is closed, so the caller goes on to end this
        // copy only after the line was seen.
        box->exec();
    }
}

// A warning this copy starts with: shown without holding up the start.
void showAtStart(const QString& line)
{
    if (auto box = startUpBox(QMessageBox::Warning, line)) {
        // The box deletes itself when closed, so the unique_ptr has to let go of it. Otherwise it
        // would be destroyed at the end of this scope, right after show() returns.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box.release()->show();
    }
}

} // namespace

ScrivletApp::Operations ScrivletApp::Operations::live()
{
    // Designated initializers must follow the order in which the struct declares its fields, so a
    // new operation goes at the same place in both.
    return Operations{
        .bootstrap =
            [] {
                // Takes the live guard operations as they are and replaces only the alert, so that
                // the reason for not starting appears in a box.
                SingleInstanceGuard::Operations operations = liveSingleInstanceOperations();
                operations.alert = &alertWhyNotStarted;
                return SingleInstanceGuard::bootstrap(operations);
            },
        .openSettings =
            [] {
                return std::make_unique<SettingsStore>(std::nullopt, SettingsStore::FileOperations::live(),
                                                       std::chrono::milliseconds(500));
            },
        .makeGenerationService =
            [] { return std::make_unique<QuirnGenerationService>(ImprovementService::generationOptions()); },
        .openHistory = &HistoryStore::makeDefault,
        .openMemoryDatabase = &ScrivletApp::openMemoryDatabase,
        .openRecipes = &RecipeStore::makeDefault,
        .clipboardBroker = []() -> ClipboardBroker& { return ClipboardBroker::shared(); },
        .memoryOnlyReason = []() -> std::optional<QString> {
            // Two failures end in one error: either the folder cannot be had at all, or it is
            // there but cannot be written. The second check runs only when the first succeeds, and
            // no error from either means the stores can use the disk.
            const auto folder = appfolders::dataFolder();
            const std::optional<FileError> error = folder ? appfolders::dataFolderReadOnly() : folder.error();
            if (!error) {
                return std::nullopt;
            }
            // The box says it in words; the log keeps the call and its code.
            appLog().error(QStringLiteral("Data folder %1 unusable: %2 %3")
                               .arg(appfolders::dataFolderPath(), error->operation, error->name()));
            return memoryOnlyNotice(appfolders::dataFolderPath(), *error);
        },
        .notify = &showAtStart,
    };
}

// The factories run one after another in the order written here. memoryOnlyReason and notify may
// be empty and are tested first; the others are called without a test, and calling an empty
// std::function throws. openMemoryDatabase is needed only when openHistory fails.
ScrivletApp::ScrivletApp(AppDelegate& delegate, Operations operations)
{
    // The delegate exists already: the application object is made after it.
    const SingleInstanceGuard::Outcome guard = operations.bootstrap();
    // Reached only with a guard that returns instead of ending the process. Every pointer stays
    // null and the delegate is untouched, so check isPrimary() before using the getters.
    if (guard == SingleInstanceGuard::Outcome::secondary || guard == SingleInstanceGuard::Outcome::refused) {
        return;
    }
    primary_ = true;
    // Every store would fall back to memory one by one, each saying so only
    // where its own window shows it: say it once for all of them.
    const std::optional<QString> reason =
        operations.memoryOnlyReason ? operations.memoryOnlyReason() : std::nullopt;
    // A reason does not stop the start: the stores below are still opened, and the delegate learns
    // of the folder even when there is no notify.
    if (reason) {
        appLog().error(*reason);
        if (operations.notify) {
            operations.notify(*reason);
        }
        delegate.setDataFolderUnavailable(appfolders::dataFolderPath());
    }
    settingsStore_ = operations.openSettings();
    // The delegate's own Improve service: nothing runs on it, quit cancels it.
    claudeCodeService_ =
        std::make_unique<ImprovementService>(settingsStore_.get(), operations.makeGenerationService());
    toastCenter_ = std::make_unique<ToastCenter>();
    // Comes before the job coordinator, which takes the history store by reference and so cannot
    // be built without one.
    historyStore_ = makeHistoryStore(operations.openHistory, operations.openMemoryDatabase);
    recipeStore_ = operations.openRecipes();
    settingsNavigation_ = std::make_unique<PaletteSettingsNavigation>();
    // Borrowed, not owned: this object keeps no pointer to the broker, and the coordinator is
    // handed the reference.
    ClipboardBroker& broker = operations.clipboardBroker();
    if (historyStore_) {
        improvementJobs_ = std::make_unique<ImprovementJobCoordinator>(*settingsStore_, *historyStore_, broker);
    }

    // The delegate gets plain pointers while ownership stays here, so this object must live as
    // long as the delegate uses them. The history store and the job coordinator are null together
    // when even the in-memory database failed.
    delegate.setSettingsStore(settingsStore_.get());
    delegate.setClaudeCodeService(claudeCodeService_.get());
    delegate.setToastCenter(toastCenter_.get());
    delegate.setHistoryStore(historyStore_.get());
    delegate.setRecipeStore(recipeStore_.get());
    delegate.setImprovementJobs(improvementJobs_.get());
    delegate.setSettingsNavigation(settingsNavigation_.get());
    if (historyStore_) {
        // Only the delegate is tracked by a QPointer, which turns null once it is destroyed. The
        // stores and the navigation are raw pointers into this object, so the closure must not be
        // called after it is gone.
        delegate.windows().setMakeSettingsContent(
            [self = QPointer<AppDelegate>(&delegate), settings = settingsStore_.get(), history = historyStore_.get(),
             recipes = recipeStore_.get(), navigation = settingsNavigation_.get()] {
                return settingsContent(*settings, *history, recipes, navigation, self);
            });
    }
}

std::unique_ptr<QWidget> ScrivletApp::settingsContent(SettingsStore& settings, HistoryStore& history,
                                                      RecipeStore* recipes, PaletteSettingsNavigation* navigation,
                                                      AppDelegate* delegate)
{
    // The closure passes its QPointer here, so null means the delegate was destroyed before the
    // content was asked for.
    if (!delegate) {
        return std::make_unique<QWidget>();
    }
    // The raw pointer is good only while this function runs. The callbacks below run later and
    // test self each time; those with a result then give false or no value.
    const QPointer<AppDelegate> self(delegate);
    // Evaluated each time the content is built.
    const QPointer<AgentSetupCoordinator> setup(delegate->windows().ensureAgentSetupCoordinator());
    // Either string may be empty; it is then passed on as an invalid QVariant, which differs from
    // a QVariant holding an empty string.
    const QString version = QCoreApplication::applicationVersion();
    const QString identifier = QGuiApplication::desktopFileName();

    SettingsContent::Inputs inputs;
    inputs.window = SettingsWindowState::Inputs{
        .settingsStore = &settings,
        .historyStore = &history,
        .recipeStore = recipes,
        .navigation = navigation,
        .launchAtLogin = AutostartEntry::launchAtLoginOperations(),
        // Connection tests run on this coordinator.
        .agentSetupCoordinator = setup.data(),
        .startConnectionTest = {},
        .onOpenAgentSetup = [self] { return self && self->windows().openAgentSetup(); },
        .onOpenWorkspaceProviders =
            [self] {
                if (self) {
                    self->windows().openWorkspaceProviders();
                }
            },
        .shortVersion = version.isEmpty() ? QVariant() : QVariant(version),
        .clock = &delegate->clock(),
    };
    inputs.general = GeneralSectionState::Inputs{
        .onShortcutChange = [self](const HotkeyShortcut& shortcut) { return self && self->updateGlobalHotkey(shortcut); },
        .onLauncherPermissionGuidance =
            [self] {
                if (self) {
                    self->windows().hidePalette();
                }
            },
        .launcherPermissionRequests = LauncherSystemOperations::permissionRequests(),
        .onNotificationsEnabled =
            [self](bool enabled) {
                if (self) {
                    self->setNotificationsEnabled(enabled);
                }
            },
        .notificationStatus = [self]() -> std::optional<QString> {
            // The conjunction binds tighter than the conditional, so a missing delegate and a
            // missing coordinator both give no issue.
            return self && self->readyNotifications() ? self->readyNotifications()->issue() : std::nullopt;
        },
        .bundleIdentifier = identifier.isEmpty() ? QVariant() : QVariant(identifier),
        .scheduler = &delegate->scheduler(),
    };
    inputs.savedPrompts = SavedPromptsSectionState::Inputs{
        .onOpenSavedLibrary =
            [self] {
                if (self) {
                    self->windows().openSavedPromptLibrary();
                }
            },
        .clock = &delegate->clock()};
    inputs.history = HistoryViewActions{
        .onUseAsInput =
            [self](const PromptStub& stub) {
                if (self) {
                    self->windows().useHistoryStub(stub);
                }
            },
        .onSaveResponse =
            [self](const PromptStub& stub, const StubResponse& response) {
                if (self) {
                    self->windows().saveHistoryResponseAsPrompt(stub, response);
                }
            },
        .onRunAgain =
            [self](const PromptStub& stub) {
                if (self) {
                    self->windows().runHistoryAgain(stub);
                }
            },
        .onCompareResponses =
            [self](const PromptStub& stub, const std::vector<StubResponse>& responses) {
                if (self) {
                    // The window takes a QList, so the responses are copied from the vector one by
                    // one.
                    self->windows().compareHistory(stub, QList<StubResponse>(responses.begin(), responses.end()));
                }
            },
    };
    // A library read from a folder that cannot be written takes no save, so
    // no response offers one.
    if (recipes && !recipes->acceptsSaves()) {
        // An empty std::function stands for an action that is not offered. It has to be cleared
        // after the history actions are assigned and before inputs is moved into the content.
        inputs.history.onSaveResponse = {};
    }
    inputs.layout = KeyboardLayout::live();
    inputs.keyCodeOf = &KeyboardLayoutWatcher::keyCode;
    inputs.scheduler = &delegate->scheduler();
    auto content = std::make_unique<SettingsContent>(std::move(inputs));
    // A new keyboard layout redraws the shortcut's key name.
    if (KeyboardLayoutWatcher* watcher = delegate->keyboardLayoutWatcher()) {
        // The connection can be made only now, since its receiver lives inside the content. Qt
        // drops it when either end is destroyed, so a watcher that outlives the window calls
        // nothing that is gone.
        QObject::connect(watcher, &KeyboardLayoutWatcher::keyboardLayoutDidChange, &content->generalState().recorder(),
                         &HotkeyRecorder::keyboardLayoutDidChange);
    }
    // The notification problem shows as it changes.
    if (PromptReadyNotificationCoordinator* notifications = delegate->readyNotifications()) {
        QObject::connect(notifications, &PromptReadyNotificationCoordinator::issueChanged, &content->generalState(),
                         &GeneralSectionState::notificationStatusDidChange);
    }
    return content;
}

// Defaulted here and not in the header, because unique_ptr needs the complete type to delete an
// object and the header only declares most of them.
ScrivletApp::~ScrivletApp() = default;

// The cases go from the most specific to the general, and their order matters. An empty folder
// leaves no path to name. "access" means the folder exists and can be read, so its sentences
// promise that the old data still shows. From there on the folder could not be had at all, and the
// code alone picks the advice.
QString ScrivletApp::memoryOnlyNotice(const QString& folder, const FileError& error)
{
    if (folder.isEmpty()) {
        return QStringLiteral("Scrivlet finds no home folder to keep its data in, so it keeps nothing after it quits: "
                              "start it with HOME set to your home folder.");
    }
    if (error.operation == QLatin1String("access")) {
        // Tested before the chmod advice, since changing the mode does not help on a file system
        // mounted read-only.
        if (error.code == EROFS) {
            return QStringLiteral("Scrivlet's data folder %1 is on a read-only file system, so Scrivlet shows what "
                                  "it holds but keeps nothing new after it quits: mount it writable, or start "
                                  "Scrivlet with XDG_DATA_HOME set to a folder you can write.")
                .arg(folder);
        }
        // Both places are filled in one call on purpose. With two chained calls, a folder whose
        // own name contains "%2" would have that part replaced by the second argument. The
        // sentence shows the plain path, the command the form made for a shell.
        return QStringLiteral("Scrivlet cannot write to its data folder %1, so it shows what the folder holds but "
                              "keeps nothing new after it quits: make the folder writable with chmod u+w %2 and "
                              "start Scrivlet again.")
            .arg(folder, ReadOnlyFolder::shellWord(folder));
    }
    if (error.code == ENOTDIR) {
        // ENOTDIR from "open" blames the data folder's own path; from another operation it blames
        // a folder above it.
        return (error.operation == QLatin1String("open")
                    ? QStringLiteral("A file stands where Scrivlet's data folder %1 should be, so Scrivlet keeps "
                                     "nothing after it quits: move that file elsewhere and start Scrivlet again.")
                    : QStringLiteral("A file stands where a folder on the way to Scrivlet's data folder %1 should "
                                     "be, so Scrivlet keeps nothing after it quits: move that file elsewhere and "
                                     "start Scrivlet again."))
            .arg(folder);
    }
    // EROFS comes up again here for a folder that could not be made, as "access" errors have
    // already returned.
    if (error.code == EACCES || error.code == EPERM || error.code == EROFS) {
        return QStringLiteral("Scrivlet cannot make its data folder %1, so it keeps nothing after it quits: make the "
                              "folder that holds it writable and start Scrivlet again.")
            .arg(folder);
    }
    // Whatever is left, such as ENOSPC, gets general advice.
    return QStringLiteral("Scrivlet cannot use its data folder %1, so it keeps nothing after it quits: check that you "
                          "can make and write that folder, and start Scrivlet again.")
        .arg(folder);
}

DatabaseResult<std::unique_ptr<SQLiteDatabase>> ScrivletApp::openMemoryDatabase()
{
    // An in-memory SQLite database lasts only as long as its connection, so the history is gone
    // once the returned object is destroyed.
    return SQLiteDatabase::open(QString::fromLatin1(SQLiteDatabase::kMemoryPath));
}

std::unique_ptr<HistoryStore> ScrivletApp::makeHistoryStore(const HistoryOpener& openPersistent,
                                                            const DatabaseOpener& openMemory)
{
    auto persistent = openPersistent();
    if (persistent) {
        // Dereferencing gives an lvalue, and a unique_ptr cannot be copied, so the move is needed.
        return std::move(*persistent);
    }
    // The same pair is used whatever the opener reported. It goes to the log and, below, into the
    // replacement store.
    const StorageIssue issue{StorageIssue::Operation::Open, StorageIssue::Reason::DatabaseFailure};
    appLog().error(QStringLiteral("History storage fallback: %1/%2")
                       .arg(StorageIssue::rawValue(issue.operation), StorageIssue::rawValue(issue.reason)));
    auto memory = openMemory();
    if (!memory) {
        appLog().fault(QStringLiteral("In-memory history database unavailable: %1; running without history")
                           .arg(describe(memory.error())));
        // Callers must accept null: the constructor then builds no job coordinator and sets no
        // maker for the Settings content.
        return nullptr;
    }
    // Mode and issue go in through the constructor, so the store is never seen as healthy first.
    return std::make_unique<HistoryStore>(std::move(*memory), StorageHealth::Mode::MemoryOnly, issue);
}

} // namespace scrivlet
