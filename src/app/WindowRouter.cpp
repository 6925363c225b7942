#include "app/WindowRouter.h"

#include "app/AppDelegate.h"
#include "components/DialogPlacement.h"
#include "components/TabOrder.h"
#include "components/workspace/FocusKeeper.h"
#include "foundation/MainThread.h"
#include "platform/PalettePanelMonitors.h"
#include "platform/PromptLauncherWindowController.h"
#include "services/palette/CommandPaletteController.h"
#include "services/setup/AgentSetupCoordinator.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"
#include "views/palette/PalettePanelWindow.h"
#include "views/settings/SettingsView.h"
#include "views/setup/AgentSetupView.h"
#include "views/workspace/WorkspaceWindowController.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/sheets/SavePromptState.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace scrivlet {

namespace {

// A window of the application's own: titled, closable, miniaturisable, never
// resized by the user; closing it only hides it, and keeps its native window
// (the one the window manager framed and placed). Qt destroys the native
// window of a window that lets itself be closed, and the next opening would
// make a new one, placed afresh: so the window manager's close button only
// hides it, and the application hides its windows rather than closing them.
class KeptWindow final : public QWidget {
public:
    KeptWindow()
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                               Qt::WindowMinimizeButtonHint)
    {
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // The close the application sends as it quits goes through: quitting
        // is never refused.
        if (!event->spontaneous()) {
            QWidget::closeEvent(event);
            return;
        }
        event->ignore();
        hide();
    }
};

std::unique_ptr<QWidget> makeWindow(const QString& title, std::unique_ptr<QWidget> content)
{
    auto window = std::make_unique<KeptWindow>();
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content.release());
    return window;
}

// Escape and Ctrl+W close the window, as they close the palette.
void closesOnEscapeAndCtrlW(QWidget& window)
{
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* close = new QAction(QStringLiteral("Close"), &window);
        close->setShortcut(key);
        close->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(close, &QAction::triggered, &window, &QWidget::hide);
        window.addAction(close);
    }
}

// Makes the window key and brings it to the front, restored when minimised,
// with the application active.
void bringToFront(QWidget& window)
{
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace

WindowRouter::WindowRouter(AppDelegate& delegate, Factories factories)
    : delegate_(delegate), factories_(std::move(factories))
{
}

WindowRouter::~WindowRouter() = default;

bool WindowRouter::terminating() const
{
    return delegate_.isTerminationPrepared();
}

// ---- the palette ----

CommandPaletteController* WindowRouter::ensureCommandPalette()
{
    requireMainThread();
    if (terminating()) {
        return nullptr;
    }
    if (palette_) {
        return palette_.get();
    }
    SettingsStore* settings = delegate_.settingsStore();
    ImprovementJobCoordinator* jobs = delegate_.jobCoordinator();
    ClipboardBroker* clipboard = delegate_.clipboardBroker();
    // Without a paste-target adapter there is no launcher, hence no palette.
    if (!settings || !jobs || !clipboard || !factories_.makeLauncherAdapter) {
        return nullptr;
    }
    if (!delegate_.recipeStore()) {
        ownedRecipeStore_ = RecipeStore::makeDefault();
        delegate_.setRecipeStore(ownedRecipeStore_.get());
    }
    const QPointer<WindowRouter> self(this);
    CommandPaletteController::Callbacks callbacks;
    callbacks.onOpenSettings = [self](PaletteSettingsSection section) {
        if (self) {
            self->openSettings(section);
        }
    };
    callbacks.onOpenCompare = [self](const std::optional<QString>& source, const std::optional<Uuid>& instructionID,
                                     const std::optional<QString>& nudge) {
        if (!self) {
            return;
        }
        if (CompareWindowController* compare = self->ensureCompareWindow()) {
            compare->show(source, instructionID, nudge);
        }
    };
    callbacks.onOpenWorkspace = [self] {
        if (self) {
            self->openWorkspaceOnMain();
        }
    };
    callbacks.onMoreOptions = [self](const SavePromptSource& source) {
        if (!self) {
            return false;
        }
        if (self->saveQuickOutputAsPrompt(source)) {
            return true;
        }
        // Refused while the Workspace holds another form or question: the
        // Workspace comes forward with it, behind the palette, which keeps
        // the keys and its strip and says what to finish first.
        WorkspaceWindowController* workspace = self->delegate_.workspaceController();
        if (workspace && !self->terminating()) {
            workspace->showWithoutKeys();
            // Where no window manager keeps the palette on top, the raised
            // Workspace would cover it and the sentence it says.
            if (self->paletteWindow_) {
                self->paletteWindow_->raise();
            }
        }
        return false;
    };
    callbacks.onRecovery = [self](const ImprovementRecovery& recovery) {
        return self && self->openAgentRecovery(recovery);
    };
    CommandPaletteController::Environment environment;
    environment.scheduler = factories_.scheduler;
    environment.clock = factories_.clock;
    environment.currentInputSource = [] { return PromptLauncherWindowController::currentInputSource(); };
    environment.heldModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
    environment.defaults = delegate_.userDefaults();
    palette_ = std::make_unique<CommandPaletteController>(*settings, *delegate_.recipeStore(), *jobs, *clipboard,
                                                          std::move(callbacks), factories_.makeLauncherAdapter(),
                                                          nullptr, environment);
    if (factories_.makeDesktopPresses) {
        desktopPresses_ = factories_.makeDesktopPresses();
    }
    PalettePanelWindow::Environment window;
    window.clock = factories_.clock;
    window.scheduler = factories_.scheduler;
    window.globalPresses = desktopPresses_.get();
    // A press on the status item, or any press while its menu is open, leaves
    // the palette to the menu, which hides it as it closes: hidden at the
    // press, the palette would take the application's activation and the
    // menu with it.
    window.hidesItself = [self = QPointer<WindowRouter>(this)](QPointF at) {
        if (!self) {
            return false;
        }
        const QMenu* menu = self->delegate_.statusMenu();
        const QSystemTrayIcon* item = self->delegate_.statusItem();
        return (menu && menu->isVisible()) || (item && item->isVisible() && item->geometry().contains(at.toPoint()));
    };
    paletteWindow_ = std::make_unique<PalettePanelWindow>(*palette_, *settings, *jobs, window);
    palette_->setPanel(paletteWindow_->panel());
    return palette_.get();
}

void WindowRouter::presentPalette(PaletteRequest request, const QString& from, const std::optional<Uuid>& groupID,
                                  const std::optional<Uuid>& resultID)
{
    requireMainThread();
    if (!ensureCommandPalette()) {
        if (!terminating()) {
            log_.info(QStringLiteral("Palette %1 requested from %2; the palette window is not available")
                          .arg(request == PaletteRequest::toggle ? QStringLiteral("toggle")
                               : request == PaletteRequest::show ? QStringLiteral("show")
                                                                 : QStringLiteral("show result"),
                               from));
        }
        return;
    }
    switch (request) {
    case PaletteRequest::toggle:
        // By what is on screen: a press never hides a palette nobody sees.
        if (palette_->isOnScreen()) {
            palette_->hide();
        } else {
            palette_->show();
        }
        break;
    case PaletteRequest::show:
        palette_->show();
        break;
    case PaletteRequest::showResult:
        palette_->showResult(groupID, resultID);
        break;
    }
}

void WindowRouter::hidePalette()
{
    if (palette_) {
        palette_->hide();
    }
}

void WindowRouter::useHistoryStub(const PromptStub& stub)
{
    requireMainThread();
    if (CommandPaletteController* palette = ensureCommandPalette()) {
        palette->openEditor(stub.text, stub.instructionID,
                            stub.paletteMetadata ? stub.paletteMetadata->nudge : std::nullopt);
    }
}

// ---- Compare ----

CompareWindowController* WindowRouter::ensureCompareWindow()
{
    requireMainThread();
    if (terminating()) {
        return nullptr;
    }
    if (compareWindow_) {
        return compareWindow_.get();
    }
    SettingsStore* settings = delegate_.settingsStore();
    ImprovementJobCoordinator* jobs = delegate_.jobCoordinator();
    if (!settings || !jobs) {
        return nullptr;
    }
    const QPointer<WindowRouter> self(this);
    CompareWindowController::Callbacks callbacks{
        .onSave = {},
        .onOpenSettings =
            [self](PaletteSettingsSection section) {
                if (self) {
                    self->openSettings(section);
                }
            },
        .onRecovery = [self](const ImprovementRecovery& recovery) { return self && self->openAgentRecovery(recovery); },
    };
    // A library read from a folder that cannot be written takes no save, so
    // no result offers one.
    if (const RecipeStore* recipes = delegate_.recipeStore(); !recipes || recipes->acceptsSaves()) {
        callbacks.onSave = [self](const SavePromptSource& source) {
            if (self) {
                self->saveQuickOutputAsPrompt(source);
            }
        };
    }
    compareWindow_ = std::make_unique<CompareWindowController>(*settings, *jobs, std::move(callbacks));
    if (factories_.makeCompareWindow) {
        compareWindow_->setWindowFactory([self, make = factories_.makeCompareWindow](CompareWindowController& owner) {
            std::unique_ptr<CompareWindowSurface> surface = make(owner);
            if (auto* window = dynamic_cast<QWidget*>(surface.get()); window && self) {
                self->takeWindowCommands(*window);
            }
            return surface;
        });
    }
    return compareWindow_.get();
}

void WindowRouter::openCompare()
{
    requireMainThread();
    hidePalette();
    if (CompareWindowController* compare = ensureCompareWindow()) {
        compare->show(std::nullopt, std::nullopt, std::nullopt);
    }
}

void WindowRouter::runHistoryAgain(const PromptStub& stub)
{
    requireMainThread();
    hidePalette();
    if (CompareWindowController* compare = ensureCompareWindow()) {
        compare->show(stub.text, stub.instructionID,
                      stub.paletteMetadata ? stub.paletteMetadata->nudge : std::nullopt);
    }
}

void WindowRouter::compareHistory(const PromptStub& stub, const QList<StubResponse>& responses)
{
    requireMainThread();
    hidePalette();
    if (CompareWindowController* compare = ensureCompareWindow()) {
        compare->showHistory(stub, responses);
    }
}

// ---- Settings ----

void WindowRouter::openSettings(PaletteSettingsSection section)
{
    requireMainThread();
    if (PaletteSettingsNavigation* navigation = delegate_.settingsNavigation()) {
        navigation->setSection(section);
    }
    openSettingsForRecovery();
}

bool WindowRouter::openSettingsForRecovery()
{
    requireMainThread();
    if (terminating()) {
        return false;
    }
    if (!makeSettingsContent_) {
        if (!openSettingsAction_) {
            return false;
        }
        hidePalette();
        openSettingsAction_();
        return true;
    }
    hidePalette();
    if (!settingsWindow_) {
        settingsWindow_ = makeWindow(QStringLiteral("Settings"), makeSettingsContent_());
        settingsWindow_->setMinimumSize(SettingsView::kMinimumSize);
        settingsWindow_->resize(760, 560);
        takeWindowCommands(*settingsWindow_);
        closesOnEscapeAndCtrlW(*settingsWindow_);
        // Once, when it is made; reopened, it comes back where the user left it.
        centreOnScreen(*settingsWindow_);
    }
    // Where it was left may be off the screens there are now, and a screen
    // smaller than the window gets it whole, title bar included.
    keepOnScreen(*settingsWindow_);
    bringToFront(*settingsWindow_);
    return true;
}

bool WindowRouter::openAgentRecovery(const ImprovementRecovery& recovery)
{
    requireMainThread();
    if (terminating()) {
        return false;
    }
    if (recovery.action == ImprovementRecovery::Action::Setup) {
        return openAgentSetup();
    }
    if (PaletteSettingsNavigation* navigation = delegate_.settingsNavigation()) {
        navigation->showAgentRecovery(recovery);
    }
    return openSettingsForRecovery();
}

// ---- agent setup ----

AgentSetupCoordinator* WindowRouter::ensureAgentSetupCoordinator()
{
    requireMainThread();
    SettingsStore* settings = delegate_.settingsStore();
    if (terminating() || !settings) {
        return nullptr;
    }
    if (!agentSetupCoordinator_ && factories_.makeAgentSetupCoordinator) {
        agentSetupCoordinator_ = factories_.makeAgentSetupCoordinator(*settings);
    }
    return agentSetupCoordinator_.get();
}

bool WindowRouter::openAgentSetup()
{
    requireMainThread();
    AgentSetupCoordinator* coordinator = terminating() ? nullptr : ensureAgentSetupCoordinator();
    if (!coordinator) {
        return false;
    }
    hidePalette();
    if (!agentSetupWindow_) {
        const QPointer<WindowRouter> self(this);
        // Its buttons close it as the window's own close button does.
        auto view = std::make_unique<AgentSetupView>(*coordinator, [self] {
            if (self && self->agentSetupWindow_) {
                self->windowWillClose(self->agentSetupWindow_.get());
                self->agentSetupWindow_->hide();
            }
        });
        // The content's own size, followed as it grows or shrinks; on a
        // screen too small for it the window stops there and the content scrolls.
        auto area = std::make_unique<QScrollArea>();
        area->setObjectName(QStringLiteral("agentSetupFit"));
        area->setFrameShape(QFrame::NoFrame);
        area->setFocusPolicy(Qt::NoFocus);
        area->setWidgetResizable(true);
        area->setWidget(view.release());
        QScrollArea& fit = *area;
        agentSetupWindow_ = makeWindow(QStringLiteral("Set Up Agents"), std::move(area));
        fitToContentOnScreen(*agentSetupWindow_, fit);
        keepFocusInView(*agentSetupWindow_, 16);
        centreOnScreen(*agentSetupWindow_);
        agentSetupWindow_->installEventFilter(this);
        takeWindowCommands(*agentSetupWindow_);
    }
    if (!agentSetupWindow_->isVisible()) {
        // Each opening starts at the top, the keys on the first control,
        // wherever the last one left them; the window stands whole on the
        // screen it has now.
        if (auto* fit = agentSetupWindow_->findChild<QScrollArea*>(QStringLiteral("agentSetupFit"))) {
            fit->verticalScrollBar()->setValue(0);
        }
        if (auto* view = agentSetupWindow_->findChild<AgentSetupView*>()) {
            QWidget* first = namedFirstControl(*view);
            if (!first) {
                first = firstTabStop(*view);
            }
            if (first) {
                first->setFocus(Qt::OtherFocusReason);
            }
        }
        keepOnScreen(*agentSetupWindow_);
    }
    bringToFront(*agentSetupWindow_);
    return true;
}

bool WindowRouter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && watched == agentSetupWindow_.get()) {
        windowWillClose(watched);
    }
    return QObject::eventFilter(watched, event);
}

void WindowRouter::windowWillClose(QObject* window)
{
    requireMainThread();
    if (window && window == agentSetupWindow_.get() && agentSetupCoordinator_) {
        agentSetupCoordinator_->dismiss();
    }
}

void WindowRouter::takeWindowCommands(QWidget& window)
{
    for (const QPointer<QAction>& command : windowCommands_) {
        if (command) {
            window.addAction(command);
        }
    }
}

// ---- the Workspace ----

void WindowRouter::openWorkspace()
{
    openWorkspaceOnMain();
}

void WindowRouter::openWorkspaceOnMain()
{
    requireMainThread();
    if (terminating()) {
        return;
    }
    hidePalette();
    delegate_.ensureWorkspaceState(true);
    if (WorkspaceWindowController* workspace = delegate_.workspaceController()) {
        workspace->show();
    }
}

void WindowRouter::openWorkspaceProviders()
{
    requireMainThread();
    if (WorkspaceState* state = delegate_.ensureWorkspaceState(true)) {
        state->setScreen(WorkspaceScreen::Providers);
    }
    openWorkspaceOnMain();
}

bool WindowRouter::openSavedPromptLibrary()
{
    requireMainThread();
    if (terminating()) {
        return false;
    }
    WorkspaceState* state = delegate_.ensureWorkspaceState(false);
    if (!state) {
        return false;
    }
    hidePalette();
    showWorkspaceRecipes(*state);
    return true;
}

bool WindowRouter::saveHistoryResponseAsPrompt(const PromptStub& stub, const StubResponse& response)
{
    requireMainThread();
    WorkspaceState* state = delegate_.ensureWorkspaceState(false);
    if (!state || !state->savePrompt().captureHistoryResponse(stub, response)) {
        return false;
    }
    showWorkspaceRecipes(*state);
    return true;
}

bool WindowRouter::saveQuickOutputAsPrompt(const SavePromptSource& source)
{
    requireMainThread();
    WorkspaceState* state = delegate_.ensureWorkspaceState(false);
    if (!state || !state->savePrompt().openSavedPrompt(source)) {
        return false;
    }
    showWorkspaceRecipes(*state);
    return true;
}

void WindowRouter::showWorkspaceRecipes(WorkspaceState& state)
{
    state.setScreen(WorkspaceScreen::Recipes);
    if (WorkspaceWindowController* workspace = delegate_.workspaceController()) {
        workspace->show();
    }
}

} // namespace scrivlet
