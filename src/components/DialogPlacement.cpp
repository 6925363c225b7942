#include "components/DialogPlacement.h"

#include "models/common/WindowFrame.h"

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
    // The frame's own size is known only once mapped; before that it is the
    // window's.
    const QRect frame = dialog.frameGeometry();
    QRect placed(QPoint(), frame.size());
    placed.moveCenter(centre);
    // Moved onto the screen, never shrunk: a dialog keeps its size.
    dialog.move(WindowFrame::fitted(placed, area, frame.size()).topLeft());
}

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

// The minimum the window was made with, before any screen capped it: the
// one it has unless that is the cap set here, since its owner may give it a
// new minimum between fittings.
constexpr const char* kDesignMinimumProperty = "scrivlet_designMinimum";
constexpr const char* kCappedMinimumProperty = "scrivlet_cappedMinimum";

QSize designMinimum(QWidget& window)
{
    const QVariant kept = window.property(kDesignMinimumProperty);
    if (kept.isValid() && window.property(kCappedMinimumProperty).toSize() == window.minimumSize()) {
        return kept.toSize();
    }
    window.setProperty(kDesignMinimumProperty, window.minimumSize());
    return window.minimumSize();
}

void capMinimum(QWidget& window, const QSize& room)
{
    const QSize capped = designMinimum(window).boundedTo(room);
    window.setMinimumSize(capped);
    window.setProperty(kCappedMinimumProperty, capped);
}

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
    const QSize margins = frameMargins(window);
    const QRect area = screens.at(static_cast<qsizetype>(*index))->availableGeometry();
    // A screen smaller than the window's minimum would leave its title bar
    // and buttons out of reach: the minimum gives way, the content scrolls.
    capMinimum(window, area.size() - margins);
    const QRect placed = WindowFrame::fitted(frame, area, window.minimumSize() + margins);
    if (placed != frame) {
        window.resize(placed.size() - margins);
        moveFrameTo(window, placed.topLeft());
        window.setProperty(kFittedFrameProperty, window.geometry());
    }
}

// While a window kept on screen is shown: a window manager adds its frame
// only once it has mapped the window, so when the frame changes the window
// is fitted again.
class KeepsOnScreen final : public QObject {
public:
    using QObject::QObject;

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
        } else if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowActivate) &&
                   frameMargins(window) != margins_) {
            // A window manager that keeps the window where it was asked to be
            // sends no move: the activation that follows its mapping tells.
            margins_ = frameMargins(window);
            fitOnScreen(window);
        }
        return false;
    }

private:
    QSize margins_;
    bool armed_ = false;
};

class CentresOnShow final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show event comes after the size is settled and before the window
        // is mapped, so the window manager is handed the position.
        if (event->type() == QEvent::Show && watched == parent()) {
            centreOnOwner(*static_cast<QWidget*>(watched));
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
        if (!window_.isVisible()) {
            return;
        }
        const QRect frame = frameOf(window_);
        const QRect placed = WindowFrame::fitted(frame, free, size + margins);
        if (placed.topLeft() != frame.topLeft()) {
            moveFrameTo(window_, placed.topLeft());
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
        watch = new KeepsOnScreen(&window);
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
