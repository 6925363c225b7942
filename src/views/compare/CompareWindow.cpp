#include "views/compare/CompareWindow.h"

#include "components/Appearance.h"
#include "components/DialogPlacement.h"
#include "components/ScrivletTheme.h"
#include "views/compare/CompareView.h"
#include "components/editing/SessionTextView.h"
#include "stores/SettingsStore.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

namespace scrivlet {

CompareWindow::CompareWindow(CompareWindowController& controller, CompareViewEnvironment environment)
    : QWidget(nullptr, Qt::Window), controller_(controller), view_(new CompareView(controller, environment, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    resize(760, 540);
    setAppearance(controller.settingsStore().settings().paletteAppearance);
}

CompareWindow::~CompareWindow()
{
    removeKeyMonitor();
}

CompareWindowController::WindowFactory CompareWindow::factory(CompareViewEnvironment environment)
{
    return [environment](CompareWindowController& controller) -> std::unique_ptr<CompareWindowSurface> {
        return std::make_unique<CompareWindow>(controller, environment);
    };
}

CompareScreens CompareWindow::screens() const
{
    CompareScreens screens;
    if (const QWindow* handle = windowHandle(); handle && handle->isVisible() && handle->screen()) {
        screens.windowScreen = handle->screen()->availableGeometry();
    }
    if (const QScreen* pointer = QGuiApplication::screenAt(QCursor::pos())) {
        screens.pointerScreen = pointer->availableGeometry();
    }
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        screens.primaryScreen = primary->availableGeometry();
    }
    return screens;
}

// The controller places the whole window, title bar included, inside the
// screen's free area.
QRect CompareWindow::frame() const
{
    return wholeFrame(*this);
}

void CompareWindow::setFrame(const QRect& frame, const QSize& minimumSize)
{
    setMinimumSize(minimumSize);
    setWholeFrame(*this, frame);
}

void CompareWindow::setTitle(const QString& title)
{
    setWindowTitle(title);
}

void CompareWindow::setAppearance(std::optional<PaletteAppearance> appearance)
{
    ScrivletTheme::applySettingToWindow(*this, appearance);
    update();
}

void CompareWindow::present()
{
    // Only a minimised window has its state changed: setting the state of a
    // window being mapped left it unpainted until its next move.
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

void CompareWindow::orderOut()
{
    hide();
}

void CompareWindow::installKeyMonitor(CompareKeyMonitor monitor)
{
    removeKeyMonitor();
    monitor_ = std::move(monitor);
    qApp->installEventFilter(this);
}

void CompareWindow::removeKeyMonitor()
{
    if (monitor_) {
        qApp->removeEventFilter(this);
        monitor_.reset();
    }
}

CompareKeyPress CompareWindow::keyPress(QObject* receiver, const QKeyEvent& event) const
{
    CompareKeyPress press;
    press.key = event.key();
    press.modifiers = event.modifiers();
    const auto* widget = qobject_cast<const QWidget*>(receiver);
    press.inCompareWindow = widget && widget->window() == this;
    // Keys go to the focused widget; a press passed up to a parent still
    // belongs to the editor that has the focus.
    const auto* editor = qobject_cast<const SessionTextView*>(receiver);
    if (!editor) {
        editor = qobject_cast<const SessionTextView*>(QApplication::focusWidget());
    }
    press.hasMarkedText = editor && editor->session() && editor->session()->hasMarkedText();
    return press;
}

bool CompareWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Widgets only: the same press also passes the window's QWindow first.
    if (!monitor_ || (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !watched->isWidgetType()) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const CompareKeyCommand command = monitor_->decide(keyPress(watched, *key));
    if (!command.consumes()) {
        return QWidget::eventFilter(watched, event);
    }
    if (type == QEvent::ShortcutOverride) {
        // Claim the press from the application's shortcuts; it acts as a key press.
        event->accept();
        return true;
    }
    const CompareKeyMonitor monitor = *monitor_;
    monitor.perform(command);
    return true;
}

void CompareWindow::closeEvent(QCloseEvent* event)
{
    // The close the application sends as it quits goes through: quitting is
    // never refused. The close button only hides the window, kept for next time.
    if (!event->spontaneous() || controller_.windowShouldClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace scrivlet
