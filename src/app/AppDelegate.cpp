/*
 * Runs the application from launch to quit around a tray icon and its menu. Launch builds the
 * status item, then the jobs and notifications behind the palette, the look, the menu commands and
 * the hot key; the menu and the hot key then ask windows_ for the palette and the other windows.
 * Job changes come back through jobsChanged to the icon and the ready notifications. The Workspace
 * and its services are built on first request by ensureWorkspaceState. Quitting collects cleanup
 * tickets from running work, flushes the stores, waits if a ticket needs it, then ends child
 * processes and exits.
 */
#include "app/AppDelegate.h"

#include "components/DialogPlacement.h"
#include "components/Appearance.h"
#include "components/ChevronIcon.h"
#include "components/PlainMessageBox.h"
#include "components/PlainText.h"
#include "components/ScrivletTheme.h"
#include "components/SystemColorScheme.h"
#include "components/ToastCenter.h"
#include "components/WindowKeys.h"
#include "views/palette/PalettePanelWindow.h"
#include "foundation/AppFolders.h"
#include "foundation/ChildKeeperClient.h"
#include "foundation/MainThread.h"
#include "platform/ChildProcessSweep.h"
#include "platform/DesktopNotificationTransport.h"
#include "platform/KeyboardLayoutWatcher.h"
#include "platform/LauncherSystemOperations.h"
#include "platform/X11HotKeyOperations.h"
#include "platform/XInputMonitor.h"
#include "services/setup/AgentSetupCoordinator.h"
#include "services/improve/ImprovementService.h"
#include "services/palette/RepositoryQuestion.h"
#include "views/compare/CompareWindow.h"
#include "services/palette/CommandPaletteController.h"
#include "services/shell/SingleInstanceGuard.h"
#include "database/SQLiteDatabase.h"
#include "platform/SystemClipboard.h"
#include "services/providers/ProviderRunner.h"
#include "services/runtime/QuirnGenerationService.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "views/workspace/WorkspaceWindowController.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QKeySequence>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>

#include <chrono>

namespace scrivlet {

namespace {

// While a job runs the status button carries this colour (sRGB 0.831, 0.659, 0.325).
const QColor kActivityTint = QColor::fromRgbF(0.831f, 0.659f, 0.325f, 1.0f);

// Draws the chevron once per pixel density, so a tray on a normal or a doubled screen finds a
// pixmap of its own size instead of a stretched one. A new icon is built for each colour, since
// the colour is baked into the pixels.
QIcon tintedStatusImage(const QColor& color)
{
    QIcon icon;
    for (const int scale : {1, 2}) {
        QPixmap pixmap(ChevronIcon::kWidth * scale, ChevronIcon::kHeight * scale);
        // The ratio is set before the painter opens, so drawing is in logical units: at scale 2
        // the pixmap has twice the pixels each way, yet the same kWidth by kHeight rectangle fills
        // it.
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        ChevronIcon::draw(painter, QRectF(0, 0, ChevronIcon::kWidth, ChevronIcon::kHeight), color);
        // The painter lets go of the pixmap before the icon takes a shared copy of it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Draws the About box's mark in the box's own ink, again whenever the box's
// palette changes: an Appearance switch leaves no mark the colour of its ground.
class AboutMarkFollower final : public QObject {
public:
    // The box is both the parent and the watched object, so the follower is deleted with it and
    // the caller keeps no pointer. The first mark is drawn here, because no palette change need
    // ever come.
    explicit AboutMarkFollower(QMessageBox& box) : QObject(&box), box_(box)
    {
        box.installEventFilter(this);
        draw();
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) {
            draw();
        }
        // False lets the box handle the event itself as well; the follower just listens.
        return false;
    }

private:
    // Builds the pixmap at the box's own device pixel ratio and draws in logical units. At a ratio
    // of 1.5 the 36 by 32 mark is 54 by 48 pixels, shown at the same size as at ratio 1.
    void draw()
    {
        const QSize size(36, 32);
        const qreal scale = box_.devicePixelRatioF();
        QPixmap mark(size * scale);
        mark.setDevicePixelRatio(scale);
        mark.fill(Qt::transparent);
        QPainter painter(&mark);
        ChevronIcon::draw(painter, QRectF(QPointF(0, 0), size), box_.palette().color(QPalette::WindowText));
        painter.end();
        box_.setIconPixmap(mark);
    }

    QMessageBox& box_;
};

// Without a system to ask, every registration fails and the launch's
// failure path runs.
constexpr HotkeyService::OSStatus kUnimplemented = -4;

// Stands in when the options carry no installHandler. Each operation is filled in, so
// HotkeyService has a function to call for every step; registering answers with the failure status
// and no reference, which setupGlobalHotkey sees as a shortcut that did not succeed.
HotkeyService::CarbonOperations unavailableHotkeyOperations()
{
    return HotkeyService::CarbonOperations{
        .installHandler = [](const HotkeyService::EventHandler&) { return kUnimplemented; },
        .registerHotKey = [](const HotkeyShortcut&, HotkeyService::HotKeyID, std::uint32_t) {
            return HotkeyService::RegisterAnswer{kUnimplemented, std::nullopt};
        },
        .unregister = [](HotkeyService::HotKeyRef) { return kUnimplemented; },
        .removeHandler = [] {},
    };
}

// The Edit menu's commands go to the focused text field, as the responder
// chain would take them.
void sendToFocusedWidget(const char* slot)
{
    // With no widget of this application focused there is nobody to edit, and the command does
    // nothing.
    QWidget* focused = QApplication::focusWidget();
    if (!focused) {
        return;
    }
    // The meta-object lists methods by full signature, so "undo" is looked up as "undo()". A
    // focused widget without such a slot, a button for instance, is passed over silently instead
    // of making invokeMethod print a warning.
    const QByteArray signature = QByteArray(slot) + "()";
    if (focused->metaObject()->indexOfMethod(signature.constData()) >= 0) {
        QMetaObject::invokeMethod(focused, slot);
    }
}

} // namespace

// The working set of dependencies for a real run. An entry left empty means that the default is
// chosen where it is used: userDefaults() opens the standard defaults, and ensureWorkspaceState
// builds its own ImprovementService and a registry without special dependencies.
AppDelegate::Options AppDelegate::Options::live()
{
    return Options{
        // Not quit(): that first asks every window to close and gives up when
        // one refuses, after the termination was already prepared.
        .quit = [] { QCoreApplication::exit(0); },
        .isSystemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
        .makeImprovementService = {},
        .makeNotificationTransport =
            [](PromptReadyNotificationTransport::PresentationOptionsFunction presentationOptions) {
                return std::make_unique<DesktopNotificationTransport>(QDBusConnection::sessionBus(),
                                                                      std::move(presentationOptions));
            },
        .scheduler = &Scheduler::live(),
        .hotkeyOperations = X11HotKeyOperations::live(),
        .runningUnderTestHost = [] { return qEnvironmentVariableIsSet(SingleInstanceGuard::kTestHostVariable); },
        .endChildProcesses = [] { childsweep::endChildren(std::chrono::milliseconds(500)); },
        .stopAnsweringShowRequests = &SingleInstanceGuard::stopAnswering,
        .makeColorScheme = [] { return std::make_unique<SystemColorScheme>(); },
        .makeKeyboardLayoutWatcher = [] { return std::make_unique<KeyboardLayoutWatcher>(); },
        .clock = &Clock::live(),
        .makeLauncherAdapter = [] { return LauncherSystemOperations::adapter(); },
        .makeDesktopPresses = [] { return std::make_unique<XInputMonitor>(); },
        .makeCompareWindow = CompareWindow::factory(),
        .makeAgentSetupCoordinator =
            [](SettingsStore& store) {
                // Its own Improve service for connection tests, over the bundled runtime's resources.
                return std::make_unique<AgentSetupCoordinator>(
                    store, AgentDiscoveryService(), AgentSetupCoordinator::ImprovementServiceFactory{},
                    appfolders::resourcesFolder(), QuirnLaunchDescriptor::defaultConsumerConfigDirectory());
            },
        .openVerdictStore = [] { return VerdictStore::makeDefault(); },
        .providerRegistryDependencies = {},
        .makeWorkspaceImprovementService = {},
        .openUserDefaults = {},
        .clipboardReader = [] { return readClipboardText(); },
        .inputFocus = InputFocusOperations::live(),
    };
}

// What the Workspace is made of. Members go in reverse: the window before the
// state, the state before the services and stores it reads.
struct AppDelegate::WorkspaceParts {
    // Declared first and so destroyed last: the state is built over references to this store, the
    // registry and the runner, and each of them must outlast it. A new member that the state reads
    // belongs above state.
    std::unique_ptr<VerdictStore> verdictStore;
    std::unique_ptr<PromptSessionStore> sessionStore;        // when none was injected
    std::unique_ptr<RecipeStore> recipeStore;                // when none was injected
    std::unique_ptr<LocalPromptDraftStore> localDraftStore;  // when none was injected
    std::unique_ptr<ProviderRegistry> registry;
    std::unique_ptr<ProviderRunner> runner;
    // Shared, because the request driver made in ensureWorkspaceState holds the service too.
    std::shared_ptr<ImprovementJobServicing> improvementService;
    std::unique_ptr<WorkspaceState> state;
    std::unique_ptr<WorkspaceWindowController> controller;
};

// The hot-key service and the window router read options_, not the parameter, which has been moved
// from by then. options_ must therefore stay declared ahead of them in the class.
AppDelegate::AppDelegate(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      hotkeyService_(std::make_unique<HotkeyService>(
          options_.hotkeyOperations.installHandler ? options_.hotkeyOperations : unavailableHotkeyOperations())),
      windows_(std::make_unique<WindowRouter>(*this, WindowRouter::Factories{
          .scheduler = options_.scheduler,
          .clock = options_.clock,
          .makeLauncherAdapter = options_.makeLauncherAdapter,
          .makeDesktopPresses = options_.makeDesktopPresses,
          .makeCompareWindow = options_.makeCompareWindow,
          .makeAgentSetupCoordinator = options_.makeAgentSetupCoordinator,
      }))
{
    // Without a way to give the input focus to a window of ours there is nothing for WindowKeys to
    // work with, so it is not made.
    if (options_.inputFocus.giveToOwn) {
        windowKeys_ = std::make_unique<WindowKeys>(options_.inputFocus);
    }
}

AppDelegate::~AppDelegate()
{
    // Windows that go now give no keys to anyone.
    windowKeys_.reset();
    delete about_.data();
    // The Workspace's window first, then its state and what the state reads.
    workspace_.reset();
    // The history store is not owned here and may live on, so its observer is taken back. Both
    // conditions matter: the observer is registered only once notifications exist, and the store
    // may be absent.
    if (notificationDeletionObserver_ && historyStore_) {
        historyStore_->removeDeletionObserver(*notificationDeletionObserver_);
    }
    // The item before the menu it shows.
    statusItem_.reset();
}

void AppDelegate::setToastCenter(ToastCenter* center)
{
    toastCenter_ = center;
}

ToastCenter* AppDelegate::toastCenter() const
{
    // The cast holds because setToastCenter accepts nothing but a ToastCenter. The result is null
    // until one was set, and callers check for that.
    return static_cast<ToastCenter*>(toastCenter_.data());
}

// Opens the defaults on first use and keeps them, so that later callers share one object. The
// Workspace window gets them through a callback to this method, which puts off the opening until
// the window asks.
std::shared_ptr<UserDefaults> AppDelegate::userDefaults()
{
    requireMainThread();
    if (!userDefaults_) {
        userDefaults_ = options_.openUserDefaults ? options_.openUserDefaults() : userdefaults::standardDefaults();
    }
    return userDefaults_;
}

// ---- launch ----

void AppDelegate::applicationDidFinishLaunching()
{
    // The order of the steps below counts. The status item comes first, because setupPalette ends
    // in updateActivity, which needs an icon to change; the palette comes before the hot key and
    // the waiting request that open it.
    requireMainThread();
    if (launched_) {
        return;
    }
    // Set before the test-host check, so a second call returns at once in either case. Under a
    // test host nothing below is built, not even the status item.
    launched_ = true;
    if (options_.runningUnderTestHost && options_.runningUnderTestHost()) {
        return;
    }
    setupStatusItem();
    setupPalette();
    // The look applies whatever the palette's services could be built with.
    observeAppearance();
    setupEditMenu();
    setupGlobalHotkey();
    // A request that came while the application started is honoured once, now.
    if (SingleInstanceGuard::hasPendingShow) {
        // Lowered before the palette is presented, so whatever presenting sets off finds the
        // request already taken.
        SingleInstanceGuard::hasPendingShow = false;
        windows_->presentPalette(WindowRouter::PaletteRequest::show, QStringLiteral("another copy"));
    }
    connect(&ShowRequestNotifications::center(), &ShowRequestNotifications::scrivletShowFromIPC, this,
            &AppDelegate::showFromAnotherCopy);
    // For the hot-key recorder: a new layout redraws the key's name.
    if (options_.makeKeyboardLayoutWatcher) {
        keyboardLayoutWatcher_ = options_.makeKeyboardLayoutWatcher();
    }
    // Asked last, when the status item, the palette and the look are in place, so that the setup
    // window opens over a finished launch.
    if (settingsStore_ && settingsStore_->isImprovementSetupPending()) {
        windows_->openAgentSetup();
    }
}

// Serves a request that arrives while the application runs. Lowering the flag keeps a request
// answered here from still counting as waiting.
void AppDelegate::showFromAnotherCopy()
{
    SingleInstanceGuard::hasPendingShow = false;
    windows_->presentPalette(WindowRouter::PaletteRequest::show, QStringLiteral("another copy"));
}

// Builds the menu, then the icon that shows it. QSystemTrayIcon does not take ownership of its
// context menu, so both are members, and the destructor drops the icon first.
void AppDelegate::setupStatusItem()
{
    statusMenu_ = std::make_unique<QMenu>();
    connect(statusMenu_.get(), &QMenu::aboutToShow, this, &AppDelegate::menuNeedsUpdate);
    // Presses on the item and in the menu leave the palette shown (see
    // WindowRouter); it goes once the menu closes, before the chosen item acts.
    connect(statusMenu_.get(), &QMenu::aboutToHide, this, [this] { windows_->hidePalette(); });
    // Some trays read the menu before it is ever shown, so it starts filled.
    menuNeedsUpdate();

    statusItem_ = std::make_unique<QSystemTrayIcon>(statusImage());
    setPlainToolTip(*statusItem_, QStringLiteral("Scrivlet"));
    statusItem_->setContextMenu(statusMenu_.get());
    // A left click opens the same menu as a right click.
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this, &AppDelegate::statusItemActivated);
    if (!options_.isSystemTrayAvailable()) {
        // Keep running: a tray that appears later still picks up the item.
        log_.error(QStringLiteral("System tray unavailable; the status item is not shown"));
    }
    statusItem_->show();
}

void AppDelegate::statusItemActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A right click (Context) already opens the context menu; on an XEmbed
    // tray Qt pops it up itself, through a StatusNotifierItem host the host does.
    if (reason == QSystemTrayIcon::Trigger && statusMenu_ && !statusMenu_->isVisible()) {
        statusMenu_->popup(QCursor::pos());
    }
    // A press that opens no menu is a click away from the palette like any other.
    if (reason == QSystemTrayIcon::MiddleClick) {
        windows_->hidePalette();
    }
}

// Wires the palette's jobs, notifications and history together. It needs the settings and history
// stores and returns without doing anything if either is missing. Parts that already exist are
// kept, so a repeated call adds no second coordinator and no second deletion observer.
void AppDelegate::setupPalette()
{
    requireMainThread();
    if (!settingsStore_ || !historyStore_) {
        return;
    }
    // A coordinator set from outside is used as it is. Otherwise one is built and owned here, and
    // that needs the clipboard broker; without it the method stops before any palette or
    // notification is made.
    if (!improvementJobs_) {
        if (!clipboardBroker_) {
            return;
        }
        ownedJobs_ = std::make_unique<ImprovementJobCoordinator>(*settingsStore_, *historyStore_, *clipboardBroker_,
                                                                 options_.makeImprovementService,
                                                                 options_.clock ? *options_.clock : Clock::live());
        improvementJobs_ = ownedJobs_.get();
    }
    windows_->ensureCommandPalette();
    if (!readyNotifications_ && options_.makeNotificationTransport) {
        // The callbacks below stay with the notification coordinator and may be called when the
        // jobs or this object are gone, so they hold guarded pointers and test them on each call.
        const QPointer<ImprovementJobCoordinator> jobs(improvementJobs_);
        const QPointer<AppDelegate> self(this);
        readyNotifications_ = std::make_unique<PromptReadyNotificationCoordinator>(
            *settingsStore_,
            [jobs](const Uuid& groupID, const Uuid& resultID) -> std::optional<PaletteRetainedOutput> {
                return jobs ? jobs->resolveRetainedResult(groupID, resultID) : std::nullopt;
            },
            [jobs](const Uuid& groupID, const Uuid& resultID) {
                // A notification can be clicked long after it was shown. The result is looked up
                // again first, and one that is no longer kept is answered with Stale rather than
                // copied.
                if (!jobs || !jobs->resolveRetainedResult(groupID, resultID)) {
                    return ClipboardBroker::Outcome::Stale;
                }
                return jobs->copyResult(resultID);
            },
            [self](const Uuid& groupID, const Uuid& resultID) {
                if (self) {
                    // Hidden first, so that a palette already open on something else is presented
                    // afresh with the result that the notification names.
                    self->windows_->hidePalette();
                    self->windows_->presentPalette(WindowRouter::PaletteRequest::showResult,
                                                   QStringLiteral("a notification"), groupID, resultID);
                }
            },
            options_.makeNotificationTransport);
    }
    improvementJobs_->setOnChange([self = QPointer<AppDelegate>(this)] {
        if (self) {
            self->jobsChanged();
        }
    });
    // Registered once; the token is kept because the destructor needs it to remove the observer.
    if (readyNotifications_ && !notificationDeletionObserver_) {
        notificationDeletionObserver_ = historyStore_->observeCommittedDeletion(
            [self = QPointer<AppDelegate>(this)](const std::set<Uuid>& stubIDs) {
                if (!self || !self->improvementJobs_ || !self->readyNotifications_) {
                    return;
                }
                const std::optional<ImprovementJobGroup>& group = self->improvementJobs_->group();
                // Deletions arrive as history stub IDs, while notifications are known by group ID,
                // so the current group translates one to the other. If its stub is among those
                // deleted, its notification is withdrawn; deletions of other entries leave it
                // alone.
                if (group && stubIDs.contains(group->stubID)) {
                    self->readyNotifications_->invalidate(group->id);
                }
            });
    }
    observeAppearance();
    updateActivity();
}

// Called on each change of the job coordinator. Whether the result is already on screen is handed
// along with the group, so that the notification side can take it into account.
void AppDelegate::jobsChanged()
{
    updateActivity();
    if (improvementJobs_ && improvementJobs_->group() && readyNotifications_) {
        readyNotifications_->notifyIfNeeded(*improvementJobs_->group(), improvementJobs_->isPresentationVisible());
    }
}

// Jobs may change many times in one run, but the icon and tooltip are touched only when running
// turns into idle or back. With no status item it leaves showingActivity_ as it was, so a later
// call with an item still sees the difference.
void AppDelegate::updateActivity()
{
    if (!statusItem_) {
        return;
    }
    const bool running = improvementJobs_ && improvementJobs_->isRunning();
    if (running == showingActivity_) {
        return;
    }
    // Recorded before statusImage() is called, because that method picks its colour by this flag.
    showingActivity_ = running;
    statusItem_->setIcon(statusImage());
    setPlainToolTip(*statusItem_, running ? QStringLiteral("Scrivlet \u2014 improving in the background")
                                    : QStringLiteral("Scrivlet"));
}

QIcon AppDelegate::statusImage() const
{
    // The activity colour wins over the desktop's scheme, so while a job runs a scheme change
    // redraws the same icon.
    if (showingActivity_) {
        return tintedStatusImage(kActivityTint);
    }
    // The tray is the desktop's: the icon takes the desktop's colour scheme,
    // not the appearance the application itself is set to.
    const Appearance desktop = resolveAppearance(std::nullopt, colorScheme_ ? colorScheme_->scheme() : std::nullopt,
                                                 ScrivletTheme::desktopPaletteIsDark());
    return tintedStatusImage(ScrivletTheme::palette(desktop).color(QPalette::Active, QPalette::WindowText));
}

// Runs twice in a normal launch, once from setupPalette and once after it. The second call covers
// the case where setupPalette returned early for want of the history store or the clipboard
// broker.
void AppDelegate::observeAppearance()
{
    if (!settingsStore_) {
        return;
    }
    if (options_.makeColorScheme && !colorScheme_) {
        colorScheme_ = options_.makeColorScheme();
        connect(colorScheme_.get(), &SystemColorScheme::schemeChanged, this, [this] {
            // The setting itself has not changed when the desktop's scheme does, so
            // applyAppearance would return early. Forgetting what was applied makes it work out
            // the look again.
            appliedAppearance_.reset();
            applyAppearance();
        });
    }
    // A unique connection, as this method runs more than once: without it each settings change
    // would call applyAppearance twice.
    connect(settingsStore_, &SettingsStore::settingsChanged, this, &AppDelegate::applyAppearance,
            Qt::UniqueConnection);
    applyAppearance();
}

// Resolves the look from the user's setting, the desktop's reported scheme and the desktop
// palette, and applies it to the application first, then to the palette window if one exists, then
// to the tray icon. It runs on every settings change and so stops early when the appearance
// setting is the one already applied.
void AppDelegate::applyAppearance()
{
    if (!settingsStore_) {
        return;
    }
    const std::optional<PaletteAppearance> setting = settingsStore_->settings().paletteAppearance;
    // Other settings changes leave the look alone.
    if (appliedAppearance_ && *appliedAppearance_ == setting) {
        return;
    }
    appliedAppearance_ = setting;
    ScrivletTheme::applyToApplication(resolveAppearance(
        setting, colorScheme_ ? colorScheme_->scheme() : std::nullopt, ScrivletTheme::desktopPaletteIsDark()));
    if (PalettePanelWindow* palette = windows_->paletteWindow()) {
        palette->updateAppearance();
    }
    if (statusItem_) {
        statusItem_->setIcon(statusImage());
    }
}

// Rebuilds the whole menu from the present state each time it is about to open, and once at setup.
// clear() deletes the actions the menu owns, so a pointer to an item must not be kept from one
// opening to the next. statusMenu_ must exist.
void AppDelegate::menuNeedsUpdate()
{
    requireMainThread();
    QMenu& menu = *statusMenu_;
    menu.clear();
    // A null action makes a disabled line, which is how the notices further down are shown.
    const auto add = [&](const QString& title, void (AppDelegate::*action)(), const QKeySequence& key = {}) {
        QAction* item = menu.addAction(plainTitle(title));
        item->setShortcut(key);
        if (action) {
            connect(item, &QAction::triggered, this, action);
        } else {
            item->setEnabled(false);
        }
        return item;
    };
    // A running job hides any earlier result: the menu offers either the current run and its
    // cancel, or the last result while it is still fresh, or neither.
    const bool running = improvementJobs_ && improvementJobs_->isRunning();
    add(QStringLiteral("Open Command Palette"), &AppDelegate::openPaletteFromMenu);
    if (running) {
        add(QStringLiteral("Improving\u2026 Show Current Run"), &AppDelegate::openPaletteFromMenu);
        add(QStringLiteral("Cancel Current Run"), &AppDelegate::cancelCurrentJob, QKeySequence(Qt::CTRL | Qt::Key_Period));
    } else if (improvementJobs_ && improvementJobs_->lastResult()) {
        const LastResultRecord& record = *improvementJobs_->lastResult();
        const Date now = (options_.clock ? *options_.clock : Clock::live()).now();
        if (record.isFresh(now)) {
            const std::optional<PaletteRetainedOutput> selected = record.selectedOutput();
            // A result without a selected output has no model to name and is listed as "Result
            // ready · Prompt".
            add(QStringLiteral("Result ready \u00B7 ") + (selected ? selected->modelLabel() : QStringLiteral("Prompt")),
                &AppDelegate::showReadyResult);
        }
    }
    if (canRestoreLauncherClipboard()) {
        add(QStringLiteral("Restore Previous Clipboard"), &AppDelegate::restorePreviousLauncherClipboard);
    }
    menu.addSeparator();
    add(QStringLiteral("Compare\u2026"), &AppDelegate::openCompareFromMenu, QKeySequence(Qt::CTRL | Qt::Key_L));
    add(QStringLiteral("Saved Prompts\u2026"), &AppDelegate::openSavedPromptLibraryFromMenu);
    add(QStringLiteral("History\u2026"), &AppDelegate::openHistoryFromMenu);
    add(QStringLiteral("Providers\u2026"), &AppDelegate::openProvidersFromMenu);
    add(QStringLiteral("Instructions\u2026"), &AppDelegate::openInstructionsFromMenu);
    add(QStringLiteral("Workspace"), &AppDelegate::openWorkspaceFromMenu);
    add(QStringLiteral("Settings\u2026"), &AppDelegate::openSettingsFromMenu, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    if (readyNotifications_ && readyNotifications_->issue()) {
        add(*readyNotifications_->issue(), nullptr);
    }
    // The toast alone shows only inside the Workspace, so the menu says it too.
    if (hotkeyUnavailable_) {
        add(QStringLiteral("Palette shortcut unavailable. Choose another in Settings."), nullptr);
    }
    // Said once at start in a box; the menu keeps saying it while it lasts.
    if (dataFolderUnavailable_) {
        // The value being present is what signals the trouble. An empty text means that there is
        // no folder name to show, so the sentence leaves it out rather than print a gap.
        add(dataFolderUnavailable_->isEmpty()
                ? QStringLiteral("Data folder cannot be written. Nothing new is kept after Scrivlet quits.")
                : QStringLiteral("Data folder %1 cannot be written. Nothing new is kept after Scrivlet quits.")
                      .arg(*dataFolderUnavailable_),
            nullptr);
    }
    // No agent tool runs while it lasts; the menu says where it was looked for.
    if (const std::optional<QString> keeperMissing = childkeeper::missingNotice()) {
        add(*keeperMissing, nullptr);
    }
    // Nothing a keeper starts is marked: the sweeps cannot tell it from a stranger.
    if (const std::optional<QString> unmarked = childkeeper::unmarkedNotice()) {
        add(*unmarked, nullptr);
    }
    menu.addSeparator();
    add(QStringLiteral("About Scrivlet"), &AppDelegate::openAbout);
    add(QStringLiteral("Quit Scrivlet"), &AppDelegate::quitApp, QKeySequence(Qt::CTRL | Qt::Key_Q));
}

// Builds the commands whose keys the windows use. The menu bar is never shown here; it owns the
// Edit and View menus and their actions, so it has to live as long as the keys should work.
void AppDelegate::setupEditMenu()
{
    mainMenu_ = std::make_unique<QMenuBar>();
    QMenu* edit = mainMenu_->addMenu(QStringLiteral("Edit"));
    const auto addEdit = [edit](const QString& title, const QKeySequence& key, const char* slot) {
        QAction* item = edit->addAction(plainTitle(title));
        item->setShortcut(key);
        // The lambda keeps the bare pointer to the slot name, so addEdit must be given string
        // literals, which last as long as the program. The target is looked up at the moment of
        // the press, not when the menu is built.
        QObject::connect(item, &QAction::triggered, item, [slot] { sendToFocusedWidget(slot); });
    };
    addEdit(QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), "undo");
    addEdit(QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo");
    edit->addSeparator();
    addEdit(QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), "cut");
    addEdit(QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), "copy");
    addEdit(QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), "paste");
    addEdit(QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll");

    QMenu* view = mainMenu_->addMenu(QStringLiteral("View"));
    QAction* compare = view->addAction(QStringLiteral("Compare\u2026"));
    compare->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(compare, &QAction::triggered, this, &AppDelegate::openCompareFromMenu);

    // The application's own command, beside the menus.
    settingsCommand_ = new QAction(QStringLiteral("Settings\u2026"), this);
    settingsCommand_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settingsCommand_, &QAction::triggered, this, &AppDelegate::openSettingsFromMenu);
    // No menu bar shows on the desktop, so the windows take these keys.
    windows_->setWindowCommands({compare, settingsCommand_.data()});
    log_.info(QStringLiteral("Edit menu configured for keyboard shortcuts"));
}

// Registers the single global shortcut that opens the palette, saved or default. The launcher
// action is cleared and unregistered first, which leaves quickImprove as the one action this
// method registers.
void AppDelegate::setupGlobalHotkey()
{
    hotkeyService_->onHotkeyPressed = [self = QPointer<AppDelegate>(this)] {
        if (self) {
            self->togglePopover();
        }
    };
    hotkeyService_->onLauncherPressed = nullptr;
    hotkeyService_->unregister(HotkeyService::Action::launcher);
    const HotkeyShortcut shortcut = settingsStore_ && settingsStore_->settings().globalHotkey
                                        ? *settingsStore_->settings().globalHotkey
                                        : HotkeyShortcut::defaultShortcut();
    // The outcome is kept as well as shown in a toast: menuNeedsUpdate reads the flag to repeat
    // the notice until updateGlobalHotkey succeeds.
    hotkeyUnavailable_ = !hotkeyService_->registerShortcut(HotkeyService::Action::quickImprove, shortcut).succeeded();
    if (hotkeyUnavailable_) {
        if (ToastCenter* toasts = toastCenter()) {
            toasts->show(QStringLiteral("Palette shortcut unavailable. Choose another in Settings."),
                         ToastCenter::ToastKind::Info, 2);
        }
    }
}

// Registers before saving. A shortcut the system refuses returns false with the stored setting and
// the menu's notice untouched, so the next launch does not start from a key that was turned down.
// A success clears the notice and stores the key.
bool AppDelegate::updateGlobalHotkey(const HotkeyShortcut& shortcut)
{
    requireMainThread();
    if (!hotkeyService_->registerShortcut(HotkeyService::Action::quickImprove, shortcut).succeeded()) {
        return false;
    }
    hotkeyUnavailable_ = false;
    if (settingsStore_) {
        settingsStore_->updateSettings([&](AppSettings& settings) { settings.globalHotkey = shortcut; });
    }
    return true;
}

void AppDelegate::togglePopover()
{
    windows_->presentPalette(WindowRouter::PaletteRequest::toggle, QStringLiteral("the hot key"));
}

// ---- status menu actions ----

void AppDelegate::openPaletteFromMenu()
{
    windows_->presentPalette(WindowRouter::PaletteRequest::show, QStringLiteral("the status menu"));
}

void AppDelegate::cancelCurrentJob()
{
    if (improvementJobs_) {
        improvementJobs_->cancel();
    }
}

bool AppDelegate::canRestoreLauncherClipboard() const
{
    // The palette is null until the router has built it, and then there is nothing to restore and
    // the menu leaves the item out.
    const CommandPaletteController* palette = windows_->palette();
    return palette && palette->launcher().canRestore();
}

void AppDelegate::restorePreviousLauncherClipboard()
{
    if (CommandPaletteController* palette = windows_->palette()) {
        palette->restorePreviousClipboard();
    }
}

void AppDelegate::showReadyResult()
{
    // No IDs are given, unlike the notification's request, which names the group and result it was
    // shown for.
    windows_->presentPalette(WindowRouter::PaletteRequest::showResult, QStringLiteral("the status menu"));
}

// Shows one box at a time. The new one is shown without a nested event loop, so the rest of the
// application, jobs and hot key included, carries on while it is open.
void AppDelegate::openAbout()
{
    // Chosen again while open, the same box comes to the front.
    if (about_) {
        about_->show();
        about_->raise();
        about_->activateWindow();
        return;
    }
    auto* about = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Scrivlet"), QStringLiteral("Scrivlet"),
                                  QMessageBox::Ok);
    // Closing deletes the box, so the next choice of the menu item builds a new one with the then
    // current look.
    about->setAttribute(Qt::WA_DeleteOnClose);
    centreOnOwnerWhenShown(*about);
    about->setTextFormat(Qt::PlainText);
    // No view opens it: it takes the application's look, as that changes.
    ScrivletTheme::followOwnersLook(*about, *qApp);
    new AboutMarkFollower(*about);
    const QString version = QCoreApplication::applicationVersion();
    QString details = QStringLiteral("Improves prompts for AI coding-agent tools with the agents installed on this "
                                     "computer.");
    if (!version.isEmpty()) {
        // The version goes in front as its own paragraph; an application without a version set
        // shows the description alone.
        details = QStringLiteral("Version %1\n\n").arg(version) + details;
    }
    setPlainInformativeText(*about, details);
    about->setModal(false);
    about_ = about;
    about->show();
    about->raise();
    about->activateWindow();
}

// The menu's way out. The service is cancelled and the palette hidden right away, so neither
// lingers while terminate() may still be waiting for cleanup.
void AppDelegate::quitApp()
{
    requireMainThread();
    if (claudeCodeService_) {
        claudeCodeService_->cancel();
    }
    windows_->hidePalette();
    terminate();
}

void AppDelegate::openSavedPromptLibraryFromMenu()
{
    windows_->openSettings(PaletteSettingsSection::SavedPrompts);
}

void AppDelegate::openHistoryFromMenu()
{
    windows_->openSettings(PaletteSettingsSection::History);
}

void AppDelegate::openProvidersFromMenu()
{
    windows_->openSettings(PaletteSettingsSection::Providers);
}

void AppDelegate::openInstructionsFromMenu()
{
    windows_->openSettings(PaletteSettingsSection::Instructions);
}

void AppDelegate::openSettingsFromMenu()
{
    windows_->openSettings(PaletteSettingsSection::General);
}

void AppDelegate::openCompareFromMenu()
{
    windows_->openCompare();
}

void AppDelegate::openWorkspaceFromMenu()
{
    windows_->openWorkspace();
}

// ---- the Workspace ----

WorkspaceWindowController* AppDelegate::workspaceController() const
{
    return workspace_ ? workspace_->controller.get() : nullptr;
}

// Tries the opener first and falls back to a database in memory, so the Workspace can still open
// when the file cannot. The fallback store is marked MemoryOnly and carries the open failure as
// its issue. Null comes back only when the memory database fails too, and the caller must then
// give up.
std::unique_ptr<VerdictStore> AppDelegate::makeVerdictStore(const VerdictOpener& openPersistent)
{
    static const Log log(QStringLiteral("AppDelegate"));
    auto persistent = openPersistent();
    if (persistent) {
        return std::move(*persistent);
    }
    const StorageIssue issue{StorageIssue::Operation::Open, StorageIssue::Reason::DatabaseFailure};
    log.error(QStringLiteral("Verdict storage fallback: %1/%2")
                  .arg(StorageIssue::rawValue(issue.operation), StorageIssue::rawValue(issue.reason)));
    auto memory = SQLiteDatabase::open(QString::fromLatin1(SQLiteDatabase::kMemoryPath));
    if (!memory) {
        log.fault(QStringLiteral("In-memory verdict database unavailable: %1; the Workspace cannot open")
                      .arg(describe(memory.error())));
        return nullptr;
    }
    return std::make_unique<VerdictStore>(std::move(*memory), StorageHealth::Mode::MemoryOnly, issue);
}

void AppDelegate::prepareWorkspaceRegistry(ProviderRegistry& registry, bool discoverProviders)
{
    // Starts a scan only if none has finished or is under way, so opening the Workspace again does
    // not search for providers each time. A caller that passes false gets the registry unscanned,
    // and a later call with true still starts the first scan.
    if (discoverProviders && !registry.lastCheckedAt() && !registry.isScanning()) {
        registry.refresh(false);
    }
}

// Returns the one Workspace state, building it on the first call. Everything is assembled in a
// local WorkspaceParts and handed to workspace_ at the end. Null is returned once termination was
// prepared, before the settings and toasts are set, or when no verdict store can be opened.
WorkspaceState* AppDelegate::ensureWorkspaceState(bool discoverProviders)
{
    requireMainThread();
    if (terminationPrepared_) {
        return nullptr;
    }
    if (workspace_) {
        prepareWorkspaceRegistry(*workspace_->registry, discoverProviders);
        return workspace_->state.get();
    }
    ToastCenter* toasts = toastCenter();
    if (!settingsStore_ || !toasts) {
        log_.error(QStringLiteral("Workspace requested before dependencies were injected"));
        return nullptr;
    }
    auto parts = std::make_unique<WorkspaceParts>();
    parts->verdictStore = makeVerdictStore(options_.openVerdictStore ? options_.openVerdictStore
                                                                     : [] { return VerdictStore::makeDefault(); });
    if (!parts->verdictStore) {
        return nullptr;
    }
    const QPointer<SettingsStore> settings(settingsStore_);
    // The registry reports a changed list of added providers and it is saved in the settings; the
    // list read just below feeds it back at the next start.
    auto onAddedProvidersChanged = [settings](const QStringList& ids) {
        if (settings) {
            settings->updateSettings([&](AppSettings& document) { document.workspaceAddedProviderIDs = ids; });
        }
    };
    // A function rather than a value: the path is read when the registry asks, so a change in
    // Settings counts without rebuilding the Workspace.
    auto configuredClaudePath = [settings] { return settings ? settings->settings().claudeCodeCLIPath : QString(); };
    const QStringList added = settingsStore_->settings().workspaceAddedProviderIDs.value_or(QStringList());
    parts->registry = options_.providerRegistryDependencies
        ? std::make_unique<ProviderRegistry>(added, std::move(onAddedProvidersChanged), std::move(configuredClaudePath),
                                             *options_.providerRegistryDependencies)
        : std::make_unique<ProviderRegistry>(added, std::move(onAddedProvidersChanged),
                                             std::move(configuredClaudePath));
    // Each of these three stores is made only when none was injected, and the member then points
    // into parts. No early return may be added between here and the handover to workspace_, or
    // parts would go while the members still name its stores.
    if (!promptSessionStore_) {
        parts->sessionStore = PromptSessionStore::makeDefault();
        promptSessionStore_ = parts->sessionStore.get();
    }
    if (!recipeStore_) {
        parts->recipeStore = RecipeStore::makeDefault();
        recipeStore_ = parts->recipeStore.get();
    }
    if (!localPromptDraftStore_) {
        parts->localDraftStore = LocalPromptDraftStore::makeDefault();
        localPromptDraftStore_ = parts->localDraftStore.get();
    }
    parts->runner = std::make_unique<ProviderRunner>();
    // Its own, shared with no other owner of Improve calls.
    parts->improvementService = options_.makeWorkspaceImprovementService
        ? options_.makeWorkspaceImprovementService(*settingsStore_)
        : std::make_shared<ImprovementService>(
              settingsStore_.data(), std::make_unique<QuirnGenerationService>(ImprovementService::generationOptions()));

    WorkspaceStateOptions stateOptions;
    stateOptions.sessionStore = promptSessionStore_;
    stateOptions.recipeStore = recipeStore_;
    WorkspaceRequestDriver driver =
        WorkspaceRequestDriver::production(*parts->runner, parts->improvementService, clock());
    // After a cleanup that could not be confirmed, the palette's and Compare's
    // Improve are refused until a restart: so is the Workspace's, and it says
    // so as soon as they do, before any press.
    const QPointer<ImprovementJobCoordinator> jobs(improvementJobs_);
    // The driver's own check is moved into the capture before the new function replaces it, so
    // both are asked. Either one answering true refuses Improve; if the job coordinator is gone,
    // the Workspace's own answer decides alone.
    driver.improvementCleanupUnconfirmed = [own = std::move(driver.improvementCleanupUnconfirmed), jobs] {
        return (own && own()) || (jobs && jobs->cleanupUnconfirmed());
    };
    driver.watchImprovementCleanup = [jobs](QObject& context, std::function<void()> turned) {
        if (jobs) {
            // The context object ends the connection when it is destroyed, so the callback cannot
            // reach a Workspace that has gone.
            QObject::connect(jobs, &ImprovementJobCoordinator::cleanupUnconfirmedChanged, &context, std::move(turned));
        }
    };
    stateOptions.workspaceDriver = std::move(driver);
    stateOptions.workspaceEffects = WorkspaceRequestEngine::productionWorkspaceEffects(
        *parts->registry, *parts->verdictStore, historyStore_.data(), std::function<void(const QString&)>());
    stateOptions.clipboardBroker = clipboardBroker_;
    stateOptions.clipboardReader = options_.clipboardReader;
    stateOptions.localPromptDraftStore = localPromptDraftStore_;
    stateOptions.clock = &clock();
    const QPointer<ToastCenter> center(toasts);
    WorkspaceToasts workspaceToasts;
    workspaceToasts.show = [center](const QString& message, WorkspaceToasts::Kind kind, double seconds) {
        if (center) {
            center->show(message,
                         kind == WorkspaceToasts::Kind::Success ? ToastCenter::ToastKind::Success
                                                                : ToastCenter::ToastKind::Info,
                         seconds);
        }
    };
    workspaceToasts.revise = [center](const QString& shown, const QString& message) {
        if (center) {
            center->revise(shown, message);
        }
    };
    // Built after everything it refers to. The registry, runner and verdict store are passed by
    // reference and stay where they are when parts moves, since only the owning pointers change
    // hands.
    parts->state = std::make_unique<WorkspaceState>(*parts->registry, *parts->runner, *parts->verdictStore,
                                                    *settingsStore_, std::move(workspaceToasts),
                                                    std::move(stateOptions));

    const QPointer<AppDelegate> self(this);
    WorkspaceWindowController::Environment environment;
    environment.defaults = [self] { return self ? self->userDefaults() : nullptr; };
    environment.toasts = toasts;
    // Ctrl+, works there; Ctrl+L is the window's own (it hides the Workspace).
    environment.windowCommands = {settingsCommand_};
    // Both recovery callbacks answer false when this object is gone, the same answer as a window
    // that could not be opened.
    parts->controller = std::make_unique<WorkspaceWindowController>(
        *parts->state, [self] { return self && self->windows_->openSettingsForRecovery(); },
        [self](const ImprovementRecovery& recovery) { return self && self->windows_->openAgentRecovery(recovery); },
        std::move(environment));

    // Read before the move, after which parts is empty. flushStores uses the first pointer, and
    // applicationShouldTerminate uses the second to stop the Workspace's Improve work.
    verdictStore_ = parts->verdictStore.get();
    workspaceImprovementService_ = parts->improvementService.get();
    workspace_ = std::move(parts);
    prepareWorkspaceRegistry(*workspace_->registry, discoverProviders);
    return workspace_->state.get();
}

// ---- notifications ----

void AppDelegate::setNotificationsEnabled(bool enabled)
{
    requireMainThread();
    // Posted, so the call returns at once, as the settings switch expects.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<AppDelegate>(this), enabled] {
            // Tested when the posted call runs, not when it was made, so notifications created or
            // dropped in between are seen as they are then. Quick changes of the switch are
            // applied in the order they were made.
            if (self && self->readyNotifications_) {
                self->readyNotifications_->setEnabled(enabled);
            }
        },
        Qt::QueuedConnection);
}

// ---- termination ----

void AppDelegate::terminate()
{
    // A reply of now finishes at once. With later, the callback given to the shutdown coordinator
    // calls finishTermination, so it must not be called here too.
    requireMainThread();
    if (applicationShouldTerminate() == TerminateReply::now) {
        finishTermination();
    }
}

// Stops the Improve work of each owner, prepares the end, then waits on the collected tickets. An
// owner that does not exist or hands over no ticket adds nothing to the wait.
AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    requireMainThread();
    // Improve work stops first; what is still running hands over the tickets
    // of its runtime children's cleanup.
    std::vector<std::shared_ptr<ImprovementCleanupTicket>> tickets;
    for (ImprovementJobServicing* service :
         {static_cast<ImprovementJobServicing*>(claudeCodeService_), workspaceImprovementService_}) {
        if (service) {
            if (auto ticket = service->beginShutdown()) {
                tickets.push_back(std::move(ticket));
            }
        }
    }
    if (improvementJobs_) {
        for (auto& ticket : improvementJobs_->beginShutdown()) {
            tickets.push_back(std::move(ticket));
        }
    }
    if (AgentSetupCoordinator* setup = windows_->agentSetupCoordinator()) {
        for (auto& ticket : setup->beginShutdown()) {
            tickets.push_back(std::move(ticket));
        }
    }
    if (CommandPaletteController* palette = windows_->palette(); palette && palette->repositoryQuestion()) {
        if (auto ticket = palette->repositoryQuestion()->beginShutdown()) {
            tickets.push_back(std::move(ticket));
        }
    }
    // Comes after the tickets are collected, because it shuts the palette down and dismisses the
    // setup coordinator, both of which were just asked for theirs.
    prepareTermination();
    const bool waiting =
        improvementShutdown().begin(tickets, [self = QPointer<AppDelegate>(this)](bool confirmed) {
            if (!self) {
                return;
            }
            if (!confirmed) {
                self->log_.error(QStringLiteral("Quirn shutdown cleanup could not be confirmed before quit"));
            }
            self->finishTermination();
        });
    return waiting ? TerminateReply::later : TerminateReply::now;
}

// Made on first use and kept as a member, because its timer and callback have to outlast the call
// that starts the wait. The wait is bounded by kQuitTimeout.
ImprovementShutdownCoordinator& AppDelegate::improvementShutdown()
{
    if (!improvementShutdown_) {
        improvementShutdown_ = std::make_unique<ImprovementShutdownCoordinator>(
            ImprovementShutdownCoordinator::kQuitTimeout, options_.scheduler ? *options_.scheduler : Scheduler::live());
    }
    return *improvementShutdown_;
}

void AppDelegate::finishTermination()
{
    // Whatever the wait ended with, no child of ours outlives the application.
    if (options_.endChildProcesses) {
        options_.endChildProcesses();
    }
    options_.quit();
}

// Shuts down the sources of new work first and flushes the stores last, so that what the shutdowns
// still write is included. The work is done once; later calls return at the flag.
void AppDelegate::prepareTermination()
{
    requireMainThread();
    if (terminationPrepared_) {
        return;
    }
    // Raised before anything is shut down: from here on ensureWorkspaceState returns null, so no
    // shutdown step can bring a new Workspace into being.
    terminationPrepared_ = true;
    // First: a copy started from now on waits for this one to end and
    // starts, rather than handing its "show" to a copy that is going.
    if (options_.stopAnsweringShowRequests) {
        options_.stopAnsweringShowRequests();
    }
    if (CommandPaletteController* palette = windows_->palette()) {
        palette->shutdown();
    }
    if (CompareWindowController* compare = windows_->compareWindow()) {
        compare->shutdown();
    }
    if (readyNotifications_) {
        readyNotifications_->shutdown();
    }
    hotkeyService_->shutdown();
    // No clipboard work outlives the app, and a kept previous clipboard is dropped.
    if (clipboardBroker_) {
        clipboardBroker_->shutdown();
    }
    if (claudeCodeService_) {
        claudeCodeService_->cancel();
    }
    if (AgentSetupCoordinator* setup = windows_->agentSetupCoordinator()) {
        setup->dismiss();
    }
    flushStores();
}

// Writes what each store still holds and logs what could not be written. It may run more than once
// on the way out, so it closes nothing. The Workspace goes first, since stopping it puts its
// session and draft into the stores flushed after it.
void AppDelegate::flushStores()
{
    requireMainThread();
    // The Workspace stops its requests and writes its session and its local
    // draft. It answers with the session's issue, else the draft's: each
    // store is asked itself, so the draft's issue is said under its own name.
    std::optional<StorageIssue> workspaceIssue;
    if (workspace_) {
        workspaceIssue = workspace_->state->prepareForTermination();
    }
    const std::optional<StorageIssue> sessionIssue =
        promptSessionStore_ ? promptSessionStore_->flush() : std::optional<StorageIssue>();
    const std::optional<StorageIssue> draftIssue =
        localPromptDraftStore_ ? localPromptDraftStore_->flush() : std::optional<StorageIssue>();
    // The store's own session issue comes first. Otherwise the Workspace's answer is logged as the
    // session's only if it differs from the draft's: if both report the same failure, Session logs
    // nothing and the draft's line below says it once.
    logFlushIssue(QStringLiteral("Session"), sessionIssue          ? sessionIssue
                                             : workspaceIssue != draftIssue ? workspaceIssue
                                                                            : std::nullopt);
    logFlushIssue(QStringLiteral("Local draft"), draftIssue);
    // A debounced save still waiting is written now rather than lost.
    if (settingsStore_) {
        logFlushIssue(QStringLiteral("Settings"), settingsStore_->flush());
    }
    // Writes still queued reach their databases before the process ends.
    if (historyStore_) {
        logFlushIssue(QStringLiteral("History"), historyStore_->flush());
    }
    if (recipeStore_) {
        logFlushIssue(QStringLiteral("Recipe"), recipeStore_->flush());
    }
    if (verdictStore_) {
        logFlushIssue(QStringLiteral("Verdict"), verdictStore_->flush());
    }
}

// The last call before the process ends. If no quit went through applicationShouldTerminate, as
// when the session closes the application, the full preparation happens here, without a wait for
// cleanup tickets.
void AppDelegate::applicationWillTerminate()
{
    if (terminationPrepared_) {
        // The wait for cleanup kept Settings and the Workspace open: what
        // changed since the first flush is written too.
        flushStores();
        return;
    }
    prepareTermination();
}

// For an end where no event loop is left to run callbacks: it skips the ticket wait and the
// orderly shutdowns, and keeps to what can be done directly. Stores are written before the
// children are ended.
void AppDelegate::endAtProcessExit()
{
    log_.error(QStringLiteral("Ending without the event loop; writing pending changes and ending child processes"));
    flushStores();
    if (options_.endChildProcesses) {
        options_.endChildProcesses();
    }
}

// Logs an issue once for as long as it stays the same. If History fails twice alike, the second
// flush is silent; if a flush in between succeeds, the entry is removed and the same failure is
// logged again. A different issue replaces the remembered one and is logged.
void AppDelegate::logFlushIssue(const QString& store, const std::optional<StorageIssue>& issue)
{
    if (!issue) {
        loggedFlushIssues_.remove(store);
        return;
    }
    // The second flush at the very end finds the same issue again.
    if (const auto logged = loggedFlushIssues_.constFind(store);
        logged != loggedFlushIssues_.cend() && *logged == *issue) {
        return;
    }
    loggedFlushIssues_.insert(store, *issue);
    log_.error(QStringLiteral("%1 termination flush issue: %2/%3")
                   .arg(store, StorageIssue::rawValue(issue->operation), StorageIssue::rawValue(issue->reason)));
}

} // namespace scrivlet
