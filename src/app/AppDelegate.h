#pragma once

#include "app/WindowRouter.h"
#include "platform/InputFocus.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/Scheduler.h"
#include "foundation/UserDefaults.h"
#include "models/palette/PaletteModels.h"
#include "services/clipboard/ClipboardBroker.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/improve/ImprovementShutdown.h"
#include "services/launcher/LauncherTargetAdapter.h"
#include "services/notifications/PromptReadyNotificationCoordinator.h"
#include "services/compare/CompareWindowController.h"
#include "services/shell/HotkeyService.h"
#include "services/providers/ProviderRegistry.h"
#include "database/DatabaseError.h"
#include "stores/HistoryStore.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/PromptSessionStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"

#include <QAction>
#include <QHash>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

namespace scrivlet {

class AgentSetupCoordinator;
class GlobalButtonPresses;
class ImprovementJobServicing;
class ImprovementService;
class KeyboardLayoutWatcher;
class SystemColorScheme;
class ToastCenter;
class WindowKeys;
class WorkspaceState;
class WorkspaceWindowController;

// The application delegate: holds the long-lived stores and services the
// application object built, sets up the status item and its menu, the Edit
// and View menus and the palette's global hot key at launch, answers "show"
// requests from a second copy, and runs the termination sequence. Its
// windows are made, placed and opened by its WindowRouter.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    using VerdictOpener = std::function<DatabaseResult<std::unique_ptr<VerdictStore>>()>;

    struct Options {
        // Ends the event loop, which nothing may cancel; tests replace it.
        std::function<void()> quit;
        // Whether the desktop offers a system tray.
        std::function<bool()> isSystemTrayAvailable;
        // Builds the service each Improve attempt runs on when the delegate
        // makes its own job coordinator; empty: a new ImprovementService for
        // every attempt.
        ImprovementJobCoordinator::ServiceFactory makeImprovementService = {};
        // The desktop's notification service for prompt-ready notifications;
        // empty: none are posted.
        PromptReadyNotificationCoordinator::TransportFactory makeNotificationTransport = {};
        // Timers of the quit wait.
        Scheduler* scheduler = nullptr;
        // The hot-key service's system operations; empty: every registration fails.
        HotkeyService::CarbonOperations hotkeyOperations = {};
        // A unit-test host ("XCTestConfigurationFilePath" set): launch does nothing.
        std::function<bool()> runningUnderTestHost = {};
        // Ends the child processes still running, right before the event loop ends.
        std::function<void()> endChildProcesses = {};
        // Tells the single-instance guard that this copy begins to end, so it
        // takes no "show" request it could not act on; empty: nothing is told.
        std::function<void()> stopAnsweringShowRequests = {};
        // The desktop's colour-scheme preference, for the "system" appearance.
        std::function<std::unique_ptr<SystemColorScheme>()> makeColorScheme = {};
        // Watches the keyboard layout for the hot-key recorder.
        std::function<std::unique_ptr<KeyboardLayoutWatcher>()> makeKeyboardLayoutWatcher = {};
        // The current time, for the freshness of the retained result.
        const Clock* clock = nullptr;
        // The paste target adapter of the palette's launcher; empty: no
        // palette is built and its requests are only logged.
        std::function<LauncherTargetAdapter()> makeLauncherAdapter = {};
        // Mouse presses anywhere on the desktop, which hide the palette;
        // empty: only presses in this application's windows do.
        std::function<std::unique_ptr<GlobalButtonPresses>()> makeDesktopPresses = {};
        // Builds the Compare window on its first presentation; empty: the
        // Compare controller keeps its state without a window.
        CompareWindowController::WindowFactory makeCompareWindow = {};
        // Builds the agent-setup coordinator over the settings store; empty:
        // agent setup cannot be opened.
        std::function<std::unique_ptr<AgentSetupCoordinator>(SettingsStore&)> makeAgentSetupCoordinator = {};
        // ---- the Workspace's outside parts; each empty one takes its live default ----
        // Opens cockpit.sqlite for the verdict store.
        VerdictOpener openVerdictStore = {};
        // How the Workspace's agent tools are detected and probed.
        std::optional<ProviderRegistry::Dependencies> providerRegistryDependencies = {};
        // The Workspace's own Improve service over the settings store.
        std::function<std::shared_ptr<ImprovementJobServicing>(SettingsStore&)> makeWorkspaceImprovementService = {};
        // Opens the user defaults that keep the Workspace window's frame and
        // the palette's repository library, once per run; empty: the user's file.
        std::function<std::shared_ptr<UserDefaults>()> openUserDefaults = {};
        // Reads the desktop clipboard's text for the Workspace; empty: nothing is read.
        std::function<std::optional<QString>()> clipboardReader = {};
        // Which window has the keys; empty: closing a window gives none back.
        InputFocusOperations inputFocus = {};
        static Options live();
    };

    // How the platform is told whether quitting may go on at once.
    enum class TerminateReply { now, later };

    explicit AppDelegate(Options options = Options::live(), QObject* parent = nullptr);
    ~AppDelegate() override;

    // ---- injected by the application object before launch ----
    void setSettingsStore(SettingsStore* store) { settingsStore_ = store; }
    SettingsStore* settingsStore() const { return settingsStore_; }
    void setClaudeCodeService(ImprovementService* service) { claudeCodeService_ = service; }
    ImprovementService* claudeCodeService() const { return claudeCodeService_; }
    void setToastCenter(ToastCenter* center);
    ToastCenter* toastCenter() const;
    void setHistoryStore(HistoryStore* store) { historyStore_ = store; }
    HistoryStore* historyStore() const { return historyStore_; }
    void setRecipeStore(RecipeStore* store) { recipeStore_ = store; }
    RecipeStore* recipeStore() const { return recipeStore_; }
    void setImprovementJobs(ImprovementJobCoordinator* jobs) { improvementJobs_ = jobs; }
    void setSettingsNavigation(PaletteSettingsNavigation* navigation) { settingsNavigation_ = navigation; }
    PaletteSettingsNavigation* settingsNavigation() const { return settingsNavigation_; }
    // No data folder to write in: every store keeps its data in memory for
    // this run only, and the status menu says so.
    // The data folder (its path, empty when there is none) that keeps nothing
    // after Scrivlet quits.
    void setDataFolderUnavailable(QString folder) { dataFolderUnavailable_ = std::move(folder); }
    // The process's clipboard broker (the shared one, unless a test gives its own).
    void setClipboardBroker(ClipboardBroker* broker) { clipboardBroker_ = broker; }
    ClipboardBroker* clipboardBroker() const { return clipboardBroker_; }
    // The main thread's scheduler and clock the delegate was given.
    Scheduler& scheduler() const { return options_.scheduler ? *options_.scheduler : Scheduler::live(); }
    const Clock& clock() const { return options_.clock ? *options_.clock : Clock::live(); }

    // ---- built with the Workspace ----
    void setSessionStore(PromptSessionStore* store) { promptSessionStore_ = store; }
    PromptSessionStore* sessionStore() const { return promptSessionStore_; }
    void setLocalDraftStore(LocalPromptDraftStore* store) { localPromptDraftStore_ = store; }
    LocalPromptDraftStore* localDraftStore() const { return localPromptDraftStore_; }
    void setVerdictStore(VerdictStore* store) { verdictStore_ = store; }
    VerdictStore* verdictStore() const { return verdictStore_; }
    void setWorkspaceImprovementService(ImprovementJobServicing* service) { workspaceImprovementService_ = service; }
    ImprovementJobServicing* workspaceImprovementService() const { return workspaceImprovementService_; }

    // ---- the Workspace ----
    // The Workspace state, built with its stores, services and window
    // controller on first use and kept; none once quit has begun or without
    // the settings store and toast centre. With `discoverProviders` the
    // first detection of its agent tools starts, if none ever ran or runs.
    WorkspaceState* ensureWorkspaceState(bool discoverProviders);
    WorkspaceWindowController* workspaceController() const;
    // The verdict store over cockpit.sqlite, or, when it cannot be opened,
    // one over an in-memory database reporting (open, databaseFailure) as
    // memory-only. None only when even that database cannot be had.
    static std::unique_ptr<VerdictStore> makeVerdictStore(const VerdictOpener& openPersistent);
    // Starts the first detection pass when asked for and none ever completed or runs.
    static void prepareWorkspaceRegistry(ProviderRegistry& registry, bool discoverProviders);

    // The run's one view of the user defaults, shared by every reader so
    // that a reset in one is seen by all; opened on first use.
    std::shared_ptr<UserDefaults> userDefaults();

    // ---- launch ----
    void applicationDidFinishLaunching();
    // Creates the job coordinator when none was injected, and the
    // prompt-ready notifications, and connects them.
    void setupPalette();
    ImprovementJobCoordinator* jobCoordinator() const { return improvementJobs_; }
    PromptReadyNotificationCoordinator* readyNotifications() const { return readyNotifications_.get(); }
    // Every window: the palette (once setupPalette built it), Compare,
    // Settings and agent setup.
    WindowRouter& windows() const { return *windows_; }
    HotkeyService& hotkeyService() { return *hotkeyService_; }
    KeyboardLayoutWatcher* keyboardLayoutWatcher() const { return keyboardLayoutWatcher_.get(); }

    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    QMenu* statusMenu() const { return statusMenu_.get(); }
    // The Edit and View menus; windows take their actions for the shortcuts.
    QMenuBar* mainMenu() const { return mainMenu_.get(); }

    // Fills the status menu afresh; runs every time it is about to open.
    void menuNeedsUpdate();
    // The status button's tint and tool tip from the job coordinator.
    void updateActivity();
    bool isShowingActivity() const { return showingActivity_; }

    // Registers a new palette shortcut; on success the settings keep it.
    bool updateGlobalHotkey(const HotkeyShortcut& shortcut);
    // The hot key's action.
    void togglePopover();

    // ---- status menu actions ----
    void openPaletteFromMenu();
    void cancelCurrentJob();
    void showReadyResult();
    // The status menu offers "Restore Previous Clipboard" while the palette's
    // launcher still holds what a pick replaced.
    bool canRestoreLauncherClipboard() const;
    void restorePreviousLauncherClipboard();
    void openAbout();
    void quitApp();
    void openSavedPromptLibraryFromMenu();
    void openHistoryFromMenu();
    void openProvidersFromMenu();
    void openInstructionsFromMenu();
    void openSettingsFromMenu();
    void openCompareFromMenu();
    void openWorkspaceFromMenu();

    // Returns at once; the notification coordinator stores the switch.
    void setNotificationsEnabled(bool enabled);

    // ---- termination ----
    // Begins the shutdown of the Improve work, collects its cleanup tickets,
    // runs the preparation, then waits for the tickets at most 17 seconds.
    TerminateReply applicationShouldTerminate();
    // Once per process: shuts the services down and writes every store.
    void prepareTermination();
    // The event loop's last word: prepares if nothing did yet, else writes
    // again what changed while the cleanup was awaited.
    void applicationWillTerminate();
    // The process is about to end without the event loop's way out (the
    // display went away and the toolkit calls exit next): writes what is
    // pending and ends every child, touching no window.
    void endAtProcessExit();
    // The platform's terminate request: SIGTERM, SIGINT, the session's
    // logout and "Quit Scrivlet" all come here. Ends the event loop now or
    // when the wait is over; never refused.
    void terminate();
    bool isTerminationPrepared() const { return terminationPrepared_; }

private:
    void flushStores();
    void setupStatusItem();
    void setupEditMenu();
    void setupGlobalHotkey();
    void observeAppearance();
    void applyAppearance();
    void statusItemActivated(QSystemTrayIcon::ActivationReason reason);
    QIcon statusImage() const;
    void showFromAnotherCopy();
    // After every change of the job coordinator.
    void jobsChanged();
    ImprovementShutdownCoordinator& improvementShutdown();
    void finishTermination();
    void logFlushIssue(const QString& store, const std::optional<StorageIssue>& issue);

    Options options_;
    Log log_{QStringLiteral("AppDelegate")};
    std::shared_ptr<UserDefaults> userDefaults_;
    QPointer<SettingsStore> settingsStore_;
    ImprovementService* claudeCodeService_ = nullptr;
    QPointer<QObject> toastCenter_;
    QPointer<HistoryStore> historyStore_;
    std::unique_ptr<HotkeyService> hotkeyService_;
    QPointer<ClipboardBroker> clipboardBroker_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    QPointer<ImprovementJobCoordinator> improvementJobs_;
    QPointer<PaletteSettingsNavigation> settingsNavigation_;
    std::unique_ptr<PromptReadyNotificationCoordinator> readyNotifications_;
    std::optional<Uuid> notificationDeletionObserver_;
    QPointer<VerdictStore> verdictStore_;
    ImprovementJobServicing* workspaceImprovementService_ = nullptr;
    std::unique_ptr<ImprovementShutdownCoordinator> improvementShutdown_;
    bool terminationPrepared_ = false;
    // Each store's flush issue already logged: Quit flushes before its wait
    // and again at the very end.
    QHash<QString, StorageIssue> loggedFlushIssues_;
    QPointer<PromptSessionStore> promptSessionStore_;
    QPointer<RecipeStore> recipeStore_;
    QPointer<LocalPromptDraftStore> localPromptDraftStore_;

    // The job coordinator made at launch when none was injected.
    std::unique_ptr<ImprovementJobCoordinator> ownedJobs_;
    std::unique_ptr<QMenu> statusMenu_;
    std::unique_ptr<QMenuBar> mainMenu_;
    std::unique_ptr<SystemColorScheme> colorScheme_;
    std::unique_ptr<KeyboardLayoutWatcher> keyboardLayoutWatcher_;
    std::unique_ptr<WindowKeys> windowKeys_;
    std::optional<std::optional<PaletteAppearance>> appliedAppearance_;
    // The palette's hot key could not be registered: the menu says so.
    bool hotkeyUnavailable_ = false;
    std::optional<QString> dataFolderUnavailable_;
    bool showingActivity_ = false;
    bool launched_ = false;

    // The application's own Settings command, for the windows' keys.
    QPointer<QAction> settingsCommand_;
    // The one About box while it is open.
    QPointer<QWidget> about_;
    // Everything the Workspace is made of, once built; it goes before the
    // stores the application object injected.
    struct WorkspaceParts;
    std::unique_ptr<WorkspaceParts> workspace_;
    // Gone before the job coordinator and the stores its windows read.
    std::unique_ptr<WindowRouter> windows_;
};

} // namespace scrivlet
