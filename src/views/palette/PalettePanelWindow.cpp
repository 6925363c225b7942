/*
 * Turns the controller's wishes to show, size, focus or hide the palette into operations on one
 * top-level window. Changes in the controller and the job coordinator lead to requestFit, which
 * queues a single resizeToFit; that asks the controller for a frame, and setFrame jumps or
 * animates to it. Two coordinate systems meet here: the controller's frames count up from the
 * bottom left, Qt's down from the top left, and axis gives the line they are flipped about. No fit
 * happens before present has set built_ or while the palette is hidden.
 */
#include "views/palette/PalettePanelWindow.h"

#include "components/Motion.h"
#include "components/ScrivletTheme.h"
#include "components/editing/SessionTextView.h"
#include "views/palette/CommandPaletteView.h"
#include "views/palette/PaletteImproveView.h"
#include "views/palette/PaletteSearchView.h"
#include "platform/PalettePanelMonitors.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "stores/SettingsStore.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace scrivlet {

namespace G = PalettePanelGeometry;
using Kind = PaletteMode::Kind;

namespace {

// Rounded up, so that a fractional height never makes a line shorter than its text: ascent 11.2,
// descent 3.1 and no leading give 15.
double lineHeight(const QFont& font)
{
    const QFontMetricsF metrics(font);
    return std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
}

// How long a resize of a shown panel takes.
constexpr int kResizeMilliseconds = 150;

} // namespace

PaletteKeyEvent paletteKeyEvent(const QKeyEvent& event)
{
    return PaletteKeyEvent{event.key(), event.modifiers(), true, event.isAutoRepeat()};
}

// The controller, settings and jobs are kept as references and must outlive their use here. The
// environment's functions may be empty; each has a fallback where it is read.
PalettePanelWindow::PalettePanelWindow(CommandPaletteController& palette, SettingsStore& settings,
                                       ImprovementJobCoordinator& jobs, Environment environment, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), palette_(palette),
      settings_(settings), jobs_(jobs), environment_(std::move(environment))
{
    setObjectName(QStringLiteral("commandPalettePanel"));
    setWindowTitle(QStringLiteral("Scrivlet"));
    setAttribute(Qt::WA_TranslucentBackground);
    // A bare show() leaves the keyboard where it is; present activates the window itself when the
    // keys are asked for.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The palette sets its own size, down to a 48-point message.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    CommandPaletteView::Context context;
    context.clock = environment_.clock;
    context.scheduler = environment_.scheduler;
    context.appearanceChanged = [this] { updateAppearance(); };
    view_ = new CommandPaletteView(palette_, settings_, jobs_, std::move(context));
    layout->addWidget(view_);
    resize(680, 300);

    // The hooks into the controller hold it weakly and do nothing once it is gone. Those that
    // capture this need no such guard, because the window owns the monitors.
    QPointer<CommandPaletteController> weak(&palette_);
    PalettePanelMonitors::Hooks hooks;
    hooks.panel = [this] { return built_ ? windowHandle() : nullptr; };
    hooks.choosingRepository = [weak] { return weak && weak->choosingRepository(); };
    hooks.hide = [weak] {
        if (weak) {
            weak->hide();
        }
    };
    hooks.modifiersChanged = [weak](Qt::KeyboardModifiers modifiers) {
        if (weak) {
            weak->launcher().updateModifiers(modifiers);
        }
    };
    hooks.pointer = [this] { return pointer(); };
    hooks.hidesItself = environment_.hidesItself;
    monitors_ = std::make_unique<PalettePanelMonitors>(std::move(hooks), environment_.globalPresses);

    // Position and size run as one property, so a resize that also moves the panel stays in step.
    animation_ = new QPropertyAnimation(this, "geometry", this);
    animation_->setDuration(kResizeMilliseconds);

    // The palette's shape follows what it shows.
    for (auto signal : {&CommandPaletteController::modeChanged, &CommandPaletteController::savedPromptsChanged,
                        &CommandPaletteController::queryChanged, &CommandPaletteController::guidanceChanged,
                        &CommandPaletteController::isSearchingChanged, &CommandPaletteController::searchIssueChanged,
                        &CommandPaletteController::saveFormChanged, &CommandPaletteController::recoveryChanged,
                        &CommandPaletteController::draftSaveIssueChanged,
                        &CommandPaletteController::displayedResultChanged,
                        &CommandPaletteController::libraryOpenChanged}) {
        connect(&palette_, signal, this, &PalettePanelWindow::requestFit);
    }
    // The chosen output changes with the last result: its warning comes and goes.
    for (auto signal : {&ImprovementJobCoordinator::groupChanged, &ImprovementJobCoordinator::storageGuidanceChanged,
                        &ImprovementJobCoordinator::lastResultChanged}) {
        connect(&jobs_, signal, this, &PalettePanelWindow::requestFit);
    }
    connect(&palette_.launcher(), &PromptLauncherController::restoreReceiptChanged, this,
            &PalettePanelWindow::requestFit);
    // A message that comes up, or a mode that opens with one, is brought into view.
    for (auto signal : {&CommandPaletteController::modeChanged, &CommandPaletteController::guidanceChanged,
                        &CommandPaletteController::recoveryChanged, &CommandPaletteController::searchIssueChanged,
                        &CommandPaletteController::draftSaveIssueChanged}) {
        // This only marks the wish. The scroll waits for revealMessages, which resizeToFit,
        // resizeEvent and the end of the animation each try.
        connect(&palette_, signal, this, [this] { revealPending_ = true; });
    }
    connect(animation_, &QPropertyAnimation::finished, this, [this] { revealMessages(true); });
    // A new mode's section takes its height with it, at once: drawn at the
    // last mode's height, or grown from it, its first frames would squeeze
    // its controls. No frame is drawn until the fit.
    connect(&palette_, &CommandPaletteController::modeChanged, this, [this] {
        modeChanged_ = true;
        if (built_ && isVisible() && palette_.isVisible()) {
            // The condition above covers requestFit's own guard. Were drawing stopped and the fit
            // then refused, no queued call would turn it on again.
            setUpdatesEnabled(false);
            requestFit();
        }
    });
    // Saving from the result starts in the name the strip proposes.
    connect(&palette_, &CommandPaletteController::saveFormChanged, this, [this] {
        if (palette_.saveForm() && palette_.mode().kind() == Kind::Result) {
            focusEditor();
        }
    });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const auto watch = [this](QScreen* screen) {
            connect(screen, &QScreen::availableGeometryChanged, this, &PalettePanelWindow::reattachToScreen);
        };
        // Screens present now are watched here, later ones as they are added; a change in the
        // available area of one of them places the panel anew.
        for (QScreen* screen : QGuiApplication::screens()) {
            watch(screen);
        }
        connect(app, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
            watch(screen);
            reattachToScreen();
        });
        connect(app, &QGuiApplication::screenRemoved, this, [this] {
            // The screen is gone only once this returns.
            QTimer::singleShot(0, this, &PalettePanelWindow::reattachToScreen);
        });
    }
}

PalettePanelWindow::~PalettePanelWindow()
{
    // Done while the window that the hooks capture is still whole, before its members are
    // destroyed.
    monitors_->remove();
}

// The controller may hold these operations longer than the window lives, so each goes through a
// weak pointer. With the window gone, exists and isShown answer false, moveFocus, contentHeight
// and chooseFolder give no value, and the others do nothing.
CommandPaletteController::Panel PalettePanelWindow::panel()
{
    QPointer<PalettePanelWindow> self(this);
    CommandPaletteController::Panel panel;
    panel.exists = [self] { return self && self->built_; };
    // Qt still counts a minimised window as visible, so that is tested separately.
    panel.isShown = [self] { return self && self->built_ && self->isVisible() && !self->isMinimized(); };
    panel.present = [self](bool key, bool initial) {
        if (self) {
            self->present(key, initial);
        }
    };
    panel.orderOut = [self] {
        if (self) {
            self->orderOut();
        }
    };
    panel.resize = [self] {
        if (self) {
            self->requestFit();
        }
    };
    panel.focusEditor = [self] {
        if (self) {
            self->focusEditor();
        }
    };
    panel.moveFocus = [self](bool backward) -> std::optional<bool> {
        return self ? self->moveFocus(backward) : std::nullopt;
    };
    panel.chooseFolder = [self](std::function<void(std::optional<QString>)> chosen) {
        if (self) {
            self->chooseFolder(std::move(chosen));
        } else {
            // The callback is answered even without a window, so the caller is not left waiting
            // for a choice.
            chosen(std::nullopt);
        }
    };
    // Measured once, when panel() is called; the controller gets plain numbers, not a live
    // measurement.
    panel.lineHeights = {lineHeight(Font::system(12)), lineHeight(Font::system(12.5)),
                         lineHeight(Font::system(10, true, true))};
    panel.contentHeight = [self](double width) -> std::optional<double> {
        if (!self) {
            return std::nullopt;
        }
        // Rounded down, so that text is measured no wider than it will be laid out: 643.7 is
        // measured at 643. Rounding up could miss a line break and ask for too little height.
        return self->view_->contentHeight(static_cast<int>(std::floor(width)));
    };
    return panel;
}

std::vector<G::Screen> PalettePanelWindow::screens() const
{
    if (environment_.screens) {
        return environment_.screens();
    }
    std::vector<G::Screen> screens;
    for (QScreen* screen : QGuiApplication::screens()) {
        // The full area and the area left free by the desktop's own bars, both still in Qt's
        // top-left coordinates.
        screens.push_back({QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
    }
    return screens;
}

// The result is an index into screens(), which lists the application's screens in the same order.
// A primary screen missing from the list counts as the first.
std::size_t PalettePanelWindow::primaryScreen() const
{
    if (environment_.primaryScreen) {
        return environment_.primaryScreen();
    }
    const auto all = QGuiApplication::screens();
    const auto found = std::find(all.begin(), all.end(), QGuiApplication::primaryScreen());
    return found == all.end() ? 0 : static_cast<std::size_t>(found - all.begin());
}

QPointF PalettePanelWindow::pointer() const
{
    return environment_.pointer ? environment_.pointer() : QPointF(QCursor::pos());
}

bool PalettePanelWindow::reduceMotion() const
{
    return environment_.reduceMotion ? environment_.reduceMotion() : Motion::reduceMotion();
}

// With a primary screen at y = 0 that is 1080 high the axis is 1080, so a panel whose lower edge
// is at 500 from the top stands 580 above the bottom. Without a usable primary screen the height
// of the fallback frame serves.
double PalettePanelWindow::axis() const
{
    // The bottom edge of the primary screen is the bottom-left system's y = 0.
    const auto all = screens();
    const std::size_t primary = primaryScreen();
    if (primary < all.size()) {
        return all[primary].geometry.y() + all[primary].geometry.height();
    }
    return G::kFallbackVisibleFrame.height();
}

bool PalettePanelWindow::isAnimating() const
{
    return animation_->state() == QAbstractAnimation::Running;
}

QRect PalettePanelWindow::currentFrame() const
{
    return placed_.value_or(geometry());
}

// Takes a bottom-left frame and leaves the panel at, or on its way to, the same place in Qt's
// coordinates.
void PalettePanelWindow::setFrame(const QRectF& bottomLeft, bool animate)
{
    // Aligned outwards to whole pixels, so nothing is cut off: edges at 100.4 and 399.8 become 100
    // and 400.
    const QRect target = G::flipped(bottomLeft, axis()).toAlignedRect();
    // Read before the animation is stopped and placed_ overwritten. During a move placed_ already
    // holds the destination, so starting from it would make the panel jump there first.
    const QRect from = isAnimating() ? animation_->currentValue().toRect() : currentFrame();
    // Recorded before the move ends, so a fit requested midway is worked out from the destination
    // and not from a passing frame.
    placed_ = target;
    // An animation stopped early emits no finished signal, so no reveal is tried at an interrupted
    // size.
    animation_->stop();
    if (animate && from != target) {
        animation_->setStartValue(from);
        animation_->setEndValue(target);
        animation_->start();
    } else {
        setGeometry(target);
    }
}

// With initial set, the panel goes to the screen under the pointer; otherwise it keeps the
// controller's present screen. With key set it also takes the keyboard.
void PalettePanelWindow::present(bool key, bool initial)
{
    built_ = true;
    if (initial) {
        const auto all = screens();
        palette_.placeOnScreen(G::visibleFrame(all, G::screenUnderPointer(all, pointer(), primaryScreen()), axis()));
    } else {
        palette_.placeOnScreen(palette_.screenFrame());
    }
    view_->setReduceMotion(reduceMotion());
    updateAppearance();
    // A first showing passes no previous frame, so the place where the panel last stood has no say
    // in the new one.
    const std::optional<QRectF> previous =
        initial ? std::nullopt : std::optional<QRectF>(G::flipped(QRectF(currentFrame()), axis()));
    // Taken and cleared here, so that the fit queued at the end is no longer treated as a mode
    // change and may animate its correction.
    const bool modeChanged = std::exchange(modeChanged_, false);
    // Only a panel already on screen moves visibly; one that is just appearing, or has a new mode,
    // gets its frame at once.
    const bool animate = !initial && isVisible() && !reduceMotion() && !modeChanged;
    setFrame(palette_.panelFrame(previous), animate);
    // Minimised by the desktop, it would stay so through show().
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    routeKeys();
    if (key) {
        activateWindow();
        focusEditor();
    }
    monitors_->install();
    // What was measured before the views settled is checked once they have.
    requestFit();
}

void PalettePanelWindow::orderOut()
{
    animation_->stop();
    hide();
    // If the controller still counts the palette as visible, only the window has gone and the
    // monitors stay.
    if (!palette_.isVisible()) {
        monitors_->remove();
    }
}

// May be called as often as signals arrive: three changes in one turn of the event loop lead to
// one resize. The keyboard is taken from an editor at once, ahead of that merging, so a request
// already queued does not delay it.
void PalettePanelWindow::requestFit()
{
    if (!built_ || !palette_.isVisible()) {
        return;
    }
    const Kind kind = palette_.mode().kind();
    if (kind != Kind::Search && kind != Kind::Improve && kind != Kind::Repository) {
        // No editor keeps the keyboard while the palette shows no editor;
        // a button or the save strip's name field may.
        if (auto* editor = qobject_cast<SessionTextView*>(focusWidget()); editor && !editor->isReadOnly()) {
            editor->clearFocus();
        }
    }
    if (fitRequested_) {
        return;
    }
    fitRequested_ = true;
    QMetaObject::invokeMethod(this, [this] {
        fitRequested_ = false;
        resizeToFit();
        // Reached even when resizeToFit returned early, for instance because the palette was
        // hidden in the meantime. Without it, drawing stopped by a mode change would stay off at
        // the next showing.
        if (!updatesEnabled()) {
            setUpdatesEnabled(true);
        }
    }, Qt::QueuedConnection);
}

void PalettePanelWindow::resizeToFit()
{
    if (!built_ || !isVisible() || !palette_.isVisible()) {
        return;
    }
    updateAppearance();
    // The exchange comes first in the condition, so the flag is cleared under reduced motion too.
    // Left set, it would suppress the animation of a later, unrelated fit.
    const bool animate = !std::exchange(modeChanged_, false) && !reduceMotion();
    setFrame(palette_.panelFrame(G::flipped(QRectF(currentFrame()), axis())), animate);
    // Left for the next turn, after the frame was asked for; while an animation runs the call does
    // nothing and the animation's end tries again.
    QTimer::singleShot(0, this, [this] { revealMessages(false); });
}

void PalettePanelWindow::revealMessages(bool settled)
{
    // Each early return keeps revealPending_ set, so a later call can still do the work.
    if (!revealPending_ || !built_ || !isVisible() || !palette_.isVisible() || isAnimating()) {
        return;
    }
    // The frame asked for may reach the window a moment later.
    if (!settled && placed_ && size() != placed_->size()) {
        return;
    }
    revealPending_ = false;
    view_->revealMessages();
}

void PalettePanelWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (revealPending_) {
        // Waits a turn so the layouts can follow the new size. The steps of a running animation
        // come through here too and are turned away by revealMessages.
        QTimer::singleShot(0, this, [this] { revealMessages(true); });
    }
}

void PalettePanelWindow::reattachToScreen()
{
    if (!built_ || !isVisible() || !palette_.isVisible()) {
        return;
    }
    const auto all = screens();
    const auto index = G::screenForPanel(all, QRectF(currentFrame()), pointer(), primaryScreen());
    // With no screen to go to, the panel stays where it is; a screen added later leads here again.
    if (!index) {
        return;
    }
    palette_.placeOnScreen(G::visibleFrame(all, index, axis()));
    // Called directly, not through requestFit, so the new frame is set in the same turn as the new
    // screen.
    resizeToFit();
}

void PalettePanelWindow::updateAppearance()
{
    ScrivletTheme::applySettingToWindow(*this, settings_.settings().paletteAppearance);
    update();
}

void PalettePanelWindow::routeKeys()
{
    // Every palette editor offers its keys to the controller first.
    QPointer<CommandPaletteController> weak(&palette_);
    for (SessionTextView* field : view_->findChildren<SessionTextView*>()) {
        // With the controller gone the route answers false, as for a key it did not handle.
        field->setKeyRoute([weak](QKeyEvent* event, bool hasMarkedText) {
            return weak && weak->handleKey(paletteKeyEvent(*event), hasMarkedText);
        });
    }
}

// Deferred by a turn so the views can first show the field that is to take the keys. The palette
// may be hidden in between, so visibility is checked when the call runs, not when it is made.
void PalettePanelWindow::focusEditor()
{
    QTimer::singleShot(0, this, [this] {
        if (!built_ || !isVisible() || !palette_.isVisible()) {
            return;
        }
        // Repeated here because an editor created since the last present has no route yet.
        routeKeys();
        if (QWidget* target = view_->focusTarget()) {
            // A field just added shows on the next turn; it takes the focus now.
            for (QWidget* widget = target; widget && widget != view_; widget = widget->parentWidget()) {
                QCoreApplication::sendPostedEvents(widget, QEvent::MetaCall);
            }
            target->setFocus(Qt::OtherFocusReason);
        }
    });
}

// Gives no value before the panel was first presented, true when another widget got the focus, and
// false when it stayed put, as with a single focusable widget.
std::optional<bool> PalettePanelWindow::moveFocus(bool backward)
{
    if (!built_) {
        return std::nullopt;
    }
    QWidget* before = focusWidget();
    // Qt's argument means forward, hence the negation.
    focusNextPrevChild(!backward);
    return focusWidget() != before;
}

// Returns at once; the answer comes through the callback when the dialog finishes. Opening the
// dialog can take activation from the panel, which changeEvent tolerates while the controller
// reports that a repository is being chosen.
void PalettePanelWindow::chooseFolder(std::function<void(std::optional<QString>)> chosen)
{
    auto* dialog = new QFileDialog(this);
    ScrivletTheme::followOwnersLook(*dialog, *this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose Folder"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::finished, this, [dialog, chosen = std::move(chosen)](int result) {
        const QStringList files = dialog->selectedFiles();
        // The result is checked as well as the list, because a directory dialog can name its
        // current folder even when cancelled.
        chosen(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.first()) : std::nullopt);
    });
    dialog->open();
}

void PalettePanelWindow::keyPressEvent(QKeyEvent* event)
{
    // Keys that no field took, as in the running and result views.
    if (palette_.handleKey(paletteKeyEvent(*event), false)) {
        event->accept();
        return;
    }
    // Return without Ctrl, Alt or Super (Shift allowed) is the result's
    // primary action: save from an open save strip, else copy.
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        palette_.primaryAction();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PalettePanelWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Gaining activation needs no action, and before the first present there is nothing to hide.
    if (event->type() != QEvent::ActivationChange || isActiveWindow() || !built_) {
        return;
    }
    // Losing the keyboard hides the palette, except while a picked prompt is
    // being pasted elsewhere or the folder chooser is open.
    if (palette_.isVisible() && !palette_.selectionPending() && !palette_.choosingRepository()) {
        palette_.hide();
    }
}

void PalettePanelWindow::closeEvent(QCloseEvent* event)
{
    // The close the application sends as it quits goes through: quitting is
    // never refused.
    if (!event->spontaneous()) {
        QWidget::closeEvent(event);
        return;
    }
    // The window manager's close only hides the panel, which is kept.
    event->ignore();
    palette_.hide();
}

} // namespace scrivlet
