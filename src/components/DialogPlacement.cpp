#include "components/DialogPlacement.h"

#include "models/common/WindowFrame.h"
#include "platform/FrameExtentsWatcher.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace scrivlet {

namespace {

// Set by tests only (setWindowManagerPartSource).
std::function<QMargins(const QWindow&)>& windowManagerPartSource()
{
    static std::function<QMargins(const QWindow&)> source;
    return source;
}

// The window manager's part of a window's frame as the window system has it
// now: none before the window manager first maps the window, and none again
// once the window is hidden (the window manager gives it back to the desktop
// without its frame). Asked of the window system, as a widget learns of it
// only when the window next moves.
QMargins mappedMargins(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    if (!handle) {
        return QMargins();
    }
    const auto& source = windowManagerPartSource();
    return source ? source(*handle) : handle->frameMargins();
}

// The part the window manager gave the window when it last showed it.
constexpr const char* kKnownMarginsProperty = "scrivlet_frameMargins";

// Kept while the window shows, for when it is hidden and shown again.
void noteMargins(QWidget& window)
{
    const QMargins margins = mappedMargins(window);
    if (!margins.isNull() && window.property(kKnownMarginsProperty).value<QMargins>() != margins) {
        window.setProperty(kKnownMarginsProperty, QVariant::fromValue(margins));
    }
}

// The events after which the window manager's part may have changed, the
// last while the window still has it.
bool framingEvent(QEvent::Type type)
{
    return type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowActivate || type == QEvent::Hide;
}

// The window manager's part, or, while the window has none (hidden), the part
// it had when last shown, which it gets again: without it a window shown
// again would be placed and sized as if it had no title bar. A window whose
// native window is not made yet (or made anew) has none known.
QMargins windowManagerPart(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    if (!handle || !handle->handle()) {
        return QMargins();
    }
    const QMargins margins = mappedMargins(window);
    return margins.isNull() ? window.property(kKnownMarginsProperty).value<QMargins>() : margins;
}

QSize frameMargins(const QWidget& window)
{
    const QMargins margins = windowManagerPart(window);
    return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QRect frameOf(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    if (!handle) {
        return window.frameGeometry();
    }
    const QMargins margins = windowManagerPart(window);
    return QRect(handle->geometry().topLeft() - QPoint(margins.left(), margins.top()),
                 window.size() + frameMargins(window));
}

// Moves the window so that its frame's top-left is at `topLeft`. Qt places a
// window by its frame before it has made its native window (or after a close
// took it away) and while the window manager's part is known. Hidden, or not
// yet mapped, the window system knows no part, but a move may still add the
// part Qt last learnt of, which the window manager may or may not have taken
// back as it unmapped the window: the window itself is put where the part it
// gets again leaves it, whatever Qt would add.
void moveFrameTo(QWidget& window, const QPoint& topLeft)
{
    if (!window.testAttribute(Qt::WA_WState_Created) || !mappedMargins(window).isNull()) {
        window.move(topLeft);
        return;
    }
    const QMargins margins = windowManagerPart(window);
    const QPoint addedByQt = window.geometry().topLeft() - window.frameGeometry().topLeft();
    window.move(topLeft + QPoint(margins.left(), margins.top()) - addedByQt);
}

// The bounds the window was made with, before any screen capped them: the
// ones it has unless those are the caps set here, since its owner may give
// it new bounds between fittings (a window that follows its content).
constexpr const char* kDesignBoundsProperty = "scrivlet_designBounds";
constexpr const char* kCappedBoundsProperty = "scrivlet_cappedBounds";

QRect asRect(const WindowFrame::Bounds& bounds)
{
    return QRect(QPoint(bounds.minimum.width(), bounds.minimum.height()), bounds.maximum);
}

WindowFrame::Bounds designBounds(QWidget& window)
{
    const WindowFrame::Bounds now{window.minimumSize(), window.maximumSize()};
    const QVariant kept = window.property(kDesignBoundsProperty);
    if (kept.isValid() && window.property(kCappedBoundsProperty).toRect() == asRect(now)) {
        const QRect design = kept.toRect();
        return {QSize(design.x(), design.y()), design.size()};
    }
    window.setProperty(kDesignBoundsProperty, asRect(now));
    return now;
}

void applyBounds(QWidget& window, const WindowFrame::Bounds& bounds)
{
    if (window.minimumSize() != bounds.minimum || window.maximumSize() != bounds.maximum) {
        // Never a minimum above the maximum in between.
        window.setMaximumSize(bounds.maximum.expandedTo(window.minimumSize()));
        window.setMinimumSize(bounds.minimum);
        window.setMaximumSize(bounds.maximum);
    }
    window.setProperty(kCappedBoundsProperty, asRect(bounds));
}

// Places a shown window (or one about to show) by the one rule, on the
// screen holding most of its frame.
void fitOnScreen(QWidget& window)
{
    // The window manager fits a maximised or full-screen window itself.
    if (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        return;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<QRect> areas;
    areas.reserve(static_cast<std::size_t>(screens.size()));
    for (const QScreen* screen : screens) {
        areas.push_back(screen->geometry());
    }
    const qsizetype primary = screens.indexOf(QGuiApplication::primaryScreen());
    const QRect frame = frameOf(window);
    const auto index = WindowFrame::screenHolding(areas, frame, primary < 0 ? 0 : static_cast<std::size_t>(primary));
    if (!index) {
        return;
    }
    const QRect area = screens.at(static_cast<qsizetype>(*index))->availableGeometry();
    const WindowFrame::Placement placement =
        WindowFrame::placed(frame, windowManagerPart(window), designBounds(window), area);
    applyBounds(window, placement.bounds);
    if (placement.frame != frameOf(window)) {
        window.resize(placement.frame.size() - frameMargins(window));
        moveFrameTo(window, placement.frame.topLeft());
        window.setProperty(kFittedFrameProperty, window.geometry());
    }
}

// While a window kept on screen is shown: a window manager adds its frame
// only once it has mapped the window, and may change it later (resize
// handles for a window that became resizable), so when the frame changes the
// window is fitted again.
class KeepsOnScreen final : public QObject {
public:
    explicit KeepsOnScreen(QWidget& window) : QObject(&window)
    {
        // No Qt event tells of a frame that changed where the window stands.
        connect(&FrameExtentsWatcher::shared(), &FrameExtentsWatcher::frameChanged, this,
                [this](quintptr changed) {
                    auto& shown = *static_cast<QWidget*>(parent());
                    if (armed_ && changed != 0 && shown.internalWinId() == changed) {
                        // Read once the window system has taken the change in.
                        QTimer::singleShot(0, this, [this] { refitOnNewFrame(); });
                    }
                });
    }

    void arm(const QWidget& window)
    {
        margins_ = frameMargins(window);
        armed_ = true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!armed_ || watched != parent()) {
            return false;
        }
        auto& window = *static_cast<QWidget*>(watched);
        const QEvent::Type type = event->type();
        if (framingEvent(type)) {
            noteMargins(window);
        }
        if (type == QEvent::Hide) {
            armed_ = false;
        } else if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowActivate) {
            // A window manager that keeps the window where it was asked to be
            // sends no move: the activation that follows its mapping tells.
            refitOnNewFrame();
        }
        return false;
    }

private:
    void refitOnNewFrame()
    {
        auto& window = *static_cast<QWidget*>(parent());
        noteMargins(window);
        if (armed_ && frameMargins(window) != margins_) {
            margins_ = frameMargins(window);
            fitOnScreen(window);
        }
    }

    QSize margins_;
    bool armed_ = false;
};

void centreOnOwner(QWidget& dialog)
{
    QWidget* owner = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    if (owner && !owner->isVisible()) {
        owner = nullptr;
    }
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::screenAt(QCursor::pos());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const QPoint centre = owner ? owner->frameGeometry().center() : area.center();
    // The window manager's part is known once mapped (or from a showing
    // before); until then the frame is the window's own.
    const QRect frame = frameOf(dialog);
    QRect placed(QPoint(), frame.size());
    placed.moveCenter(centre);
    // Moved onto the screen, never shrunk: a dialog keeps its size.
    moveFrameTo(dialog, WindowFrame::fitted(placed, area, frame.size()).topLeft());
}

class CentresOnShow final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show event comes after the size is settled and before the window
        // is mapped, so the window manager is handed the position.
        if (event->type() == QEvent::Show && watched == parent()) {
            auto& dialog = *static_cast<QWidget*>(watched);
            centreOnOwner(dialog);
            // And whole on screen once its frame is known, as every window.
            keepOnScreen(dialog);
        }
        return false;
    }
};

// Sizes a window to its scrolled content, capped at its screen's free area.
class FollowsContent final : public QObject {
public:
    // A child of the area, so that it goes with the area and never asks a
    // part-destroyed area for its content.
    FollowsContent(QWidget& window, QScrollArea& area)
        : QObject(&area), window_(window), area_(area), content_(area.widget())
    {
        // The room left by a frame that changed where the window stands.
        connect(&FrameExtentsWatcher::shared(), &FrameExtentsWatcher::frameChanged, this, [this](quintptr changed) {
            if (changed != 0 && window_.internalWinId() == changed) {
                QTimer::singleShot(0, this, [this] {
                    noteMargins(window_);
                    if (frameMargins(window_) != margins_) {
                        fit();
                    }
                });
            }
        });
    }

    void fit()
    {
        QWidget* content = content_.data();
        if (!content) {
            return;
        }
        const QScreen* screen = window_.isVisible() ? window_.screen() : QGuiApplication::screenAt(QCursor::pos());
        screen = screen ? screen : QGuiApplication::primaryScreen();
        if (!screen) {
            return;
        }
        const QRect free = screen->availableGeometry();
        const QSize margins = frameMargins(window_);
        const QSize room = free.size() - margins;
        // The content's preferred size within the bounds it was given, at
        // the height it needs for that width.
        QSize size = content->sizeHint()
                         .expandedTo(content->minimumSizeHint())
                         .expandedTo(content->minimumSize())
                         .boundedTo(content->maximumSize());
        if (content->hasHeightForWidth()) {
            size.setHeight(std::max(content->heightForWidth(size.width()), content->minimumHeight()));
        }
        if (size.height() > room.height()) {
            size.setHeight(room.height());
            size.rwidth() += area_.verticalScrollBar()->sizeHint().width();
        }
        size = size.boundedTo(room);
        if (window_.minimumSize() != size || window_.maximumSize() != size) {
            window_.setFixedSize(size);
        }
        margins_ = margins;
        if (window_.isVisible()) {
            fitOnScreen(window_);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (watched == &window_ && framingEvent(type)) {
            noteMargins(window_);
        }
        if (type == QEvent::LayoutRequest && watched == content_.data()) {
            // Measured once the content's layout has taken the change in.
            QTimer::singleShot(0, this, [this] { fit(); });
        } else if (watched == &window_ && (type == QEvent::Show || type == QEvent::ScreenChangeInternal)) {
            fit();
        } else if (watched == &window_ && (type == QEvent::Move || type == QEvent::WindowActivate) &&
                   frameMargins(window_) != margins_) {
            // The window manager's frame arrives after mapping.
            fit();
        }
        return false;
    }

private:
    QWidget& window_;
    QScrollArea& area_;
    QPointer<QWidget> content_;
    QSize margins_;
};

} // namespace

void fitToContentOnScreen(QWidget& window, QScrollArea& area)
{
    auto* follows = new FollowsContent(window, area);
    window.installEventFilter(follows);
    if (area.widget()) {
        area.widget()->installEventFilter(follows);
    }
    follows->fit();
}

QRect wholeFrame(const QWidget& window)
{
    return frameOf(window);
}

void setWholeFrame(QWidget& window, const QRect& frame)
{
    window.resize(frame.size() - frameMargins(window));
    moveFrameTo(window, frame.topLeft());
    keepOnScreen(window);
}

void centreOnScreen(QWidget& window)
{
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    screen = screen ? screen : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QSize margins = frameMargins(window);
    const QRect area = screen->availableGeometry();
    const QSize minimum = window.minimumSize().boundedTo(area.size() - margins) + margins;
    setWholeFrame(window, WindowFrame::centred(window.size() + margins, area, minimum));
}

void keepOnScreen(QWidget& window)
{
    fitOnScreen(window);
    static const QString name = QStringLiteral("scrivlet_keepsOnScreen");
    auto* watch = window.findChild<KeepsOnScreen*>(name, Qt::FindDirectChildrenOnly);
    if (!watch) {
        watch = new KeepsOnScreen(window);
        watch->setObjectName(name);
        window.installEventFilter(watch);
    }
    watch->arm(window);
}

void setWindowManagerPartSource(std::function<QMargins(const QWindow&)> source)
{
    windowManagerPartSource() = std::move(source);
}

void centreOnOwnerWhenShown(QWidget& dialog)
{
    static const QString name = QStringLiteral("scrivlet_centresOnShow");
    if (dialog.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) {
        return;
    }
    auto* filter = new CentresOnShow(&dialog);
    filter->setObjectName(name);
    dialog.installEventFilter(filter);
}

} // namespace scrivlet
