#include "views/workspace/WorkspaceWindowController.h"

#include "components/DialogPlacement.h"
#include "foundation/MainThread.h"
#include "foundation/UserDefaults.h"
#include "platform/KeyboardLayoutWatcher.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/session/SessionState.h"
#include "views/workspace/WorkspaceRootView.h"
#include "views/workspace/WorkspaceSourceFocus.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace scrivlet {

namespace {

// The Workspace window: the window manager draws its title bar; closing it
// only hides it; every move or resize is kept.
//
// A close the window accepted would also destroy its native window, and the
// window manager would place the one made anew as if it had no title bar yet,
// one title bar lower each time. Hidden instead, as Ctrl+L hides it, the
// window keeps its native window, which the window manager maps again with
// its frame where it was.
class WorkspaceWindow final : public QWidget {
public:
    explicit WorkspaceWindow(WorkspaceWindowController& controller)
        : QWidget(nullptr, Qt::Window), controller_(controller)
    {
    }

    bool keepsFrame = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        controller_.saveFrame();
        controller_.windowWillClose();
        // The close the application sends as it quits goes through: quitting
        // is never refused.
        if (!event->spontaneous()) {
            QWidget::closeEvent(event);
            return;
        }
        event->ignore();
        hide();
    }
    void moveEvent(QMoveEvent* event) override
    {
        QWidget::moveEvent(event);
        if (keepsFrame && isVisible()) {
            controller_.saveFrame();
        }
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (keepsFrame && isVisible()) {
            controller_.saveFrame();
        }
    }
    void hideEvent(QHideEvent* event) override
    {
        QWidget::hideEvent(event);
        controller_.saveFrame();
    }

private:
    WorkspaceWindowController& controller_;
};

// Whether the window's frame lies whole in the free area of its screen.
bool fitsItsScreen(const QWidget& window)
{
    const QScreen* screen = QGuiApplication::screenAt(window.frameGeometry().center());
    screen = screen ? screen : QGuiApplication::primaryScreen();
    return !screen || screen->availableGeometry().contains(window.frameGeometry());
}

} // namespace

WorkspaceWindowController::WorkspaceWindowController(WorkspaceState& state,
                                                     std::function<bool()> onOpenSettingsForRecovery,
                                                     WorkspaceAgentRecovery onAgentRecovery, Environment environment)
    : state_(state),
      onOpenSettingsForRecovery_(std::move(onOpenSettingsForRecovery)),
      onAgentRecovery_(std::move(onAgentRecovery)),
      environment_(std::move(environment))
{
}

WorkspaceWindowController::~WorkspaceWindowController()
{
    removeKeyMonitor();
    if (window_) {
        saveFrame();
    }
    // The window and its views go before anything they read.
    window_.reset();
}

void WorkspaceWindowController::makeWindow()
{
    defaults_ = environment_.defaults ? environment_.defaults() : userdefaults::standardDefaults();
    auto window = std::make_unique<WorkspaceWindow>(*this);
    rootView_ = new WorkspaceRootView(state_, environment_.toasts, onOpenSettingsForRecovery_, onAgentRecovery_);
    rootView_->setDefaults(defaults_.get());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // On a screen smaller than the Workspace's minimum the window gives way,
    // and with it the root view: only its screen scrolls.
    layout->addWidget(rootView_);
    window->setWindowTitle(title());
    window->setMinimumSize(kMinimumWidth, kMinimumHeight);
    window->resize(kWidth, kHeight);
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    screen = screen ? screen : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame(QPoint(), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    for (const QPointer<QAction>& command : environment_.windowCommands) {
        if (command) {
            window->addAction(command);
        }
    }
    // Last, so that a frame kept from an earlier run replaces size and place.
    const QByteArray kept = defaults_ ? defaults_->value(frameKey()).toByteArray() : QByteArray();
    // Qt declines a frame kept on a screen of another width or scale; the
    // window then comes back at its own size, kept on screen all the same.
    if (!kept.isEmpty()) {
        window->restoreGeometry(kept);
        frameKept_ = true;
    }
    window->keepsFrame = true;
    window_ = std::move(window);
}

void WorkspaceWindowController::show()
{
    present(true);
}

void WorkspaceWindowController::showWithoutKeys()
{
    present(false);
}

void WorkspaceWindowController::present(bool takeKeys)
{
    requireMainThread();
    if (!window_) {
        makeWindow();
    }
    if (window_->isMinimized()) {
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    }
    // A window with a frame kept from an earlier run or showing comes back on
    // the screens there are now; a new one takes its own size, centred, and
    // is fitted too where that size does not fit.
    if (frameKept_ || !fitsItsScreen(*window_)) {
        keepOnScreen(*window_);
    }
    frameKept_ = true;
    if (!takeKeys) {
        window_->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    window_->show();
    window_->setAttribute(Qt::WA_ShowWithoutActivating, false);
    window_->raise();
    // A sheet or dialog open on the window comes back in front of it and
    // takes the keys, which the window it blocks could not: no window
    // manager may be there to keep it above the window.
    QWidget* front = window_.get();
    for (QWidget* child : window_->findChildren<QWidget*>()) {
        if (child->isWindow() && child->isVisible() && child->isModal()) {
            child->raise();
            front = child;
        }
    }
    if (takeKeys) {
        front->activateWindow();
    }
    installKeyMonitorIfNeeded();
    log_.info(QStringLiteral("Workspace window shown"));
}

void WorkspaceWindowController::saveFrame()
{
    if (!window_ || !defaults_) {
        return;
    }
    // A frame only fitted to a smaller screen is not the user's: the one kept
    // from a larger screen waits for that screen to be back.
    if (window_->property(kFittedFrameProperty).toRect() == window_->geometry() &&
        defaults_->contains(frameKey())) {
        return;
    }
    defaults_->setValue(frameKey(), window_->saveGeometry());
}

void WorkspaceWindowController::windowWillClose()
{
    removeKeyMonitor();
    if (defaults_) {
        defaults_->sync();
    }
}

void WorkspaceWindowController::installKeyMonitorIfNeeded()
{
    if (keyMonitorInstalled_) {
        return;
    }
    qApp->installEventFilter(this);
    keyMonitorInstalled_ = true;
}

void WorkspaceWindowController::removeKeyMonitor()
{
    if (keyMonitorInstalled_) {
        if (qApp) {
            qApp->removeEventFilter(this);
        }
        keyMonitorInstalled_ = false;
    }
}

WorkspaceKeyContext WorkspaceWindowController::keyContext() const
{
    WorkspaceKeyContext context;
    context.sheetAttached = window_ && workspaceFocusWindow(*window_).hasAttachedSheet();
    if (const auto& replacement = state_.requests().pendingRevisionReplacement()) {
        context.pendingRevisionReplacementID = replacement->pendingID;
    }
    context.pendingSessionOpen = state_.sessionState().pendingSessionOpen().has_value();
    context.isTerminating = state_.isTerminating();
    context.prompt = state_.prompt();
    return context;
}

bool WorkspaceWindowController::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Widgets only: the same press also passes the window's QWindow first.
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !watched->isWidgetType() || !window_ ||
        !window_->isActiveWindow() || static_cast<QWidget*>(watched)->window() != window_.get()) {
        return QObject::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const WorkspaceKeyPress press{
        .key = key->key(),
        .modifiers = key->modifiers(),
        .autoRepeat = key->isAutoRepeat(),
        .keyPosition = KeyboardLayoutWatcher::keyCode(*key),
    };
    const WorkspaceKeyCommand command = workspaceKeyCommand(press, keyContext());
    if (!command.consumed) {
        return QObject::eventFilter(watched, event);
    }
    if (type == QEvent::ShortcutOverride) {
        // Claimed from the application's shortcuts; it comes back as a key press.
        event->accept();
        return true;
    }
    perform(command);
    return true;
}

void WorkspaceWindowController::perform(const WorkspaceKeyCommand& command)
{
    using Action = WorkspaceKeyCommand::Action;
    switch (command.action) {
    case Action::None:
        return;
    case Action::CancelRevisionReplacement:
        if (command.pendingID) {
            state_.requests().cancelRevisionReplacement(*command.pendingID);
        }
        return;
    case Action::PrimaryAction:
        state_.primaryAction();
        return;
    case Action::CompareNow:
        state_.compareNow();
        return;
    case Action::SelectProvider:
        state_.run().selectProvider(command.providerIndex);
        return;
    case Action::HideWindow:
        if (window_) {
            window_->hide();
        }
        return;
    }
}

} // namespace scrivlet
