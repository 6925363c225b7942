#include "components/WindowKeys.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace scrivlet {

namespace {

// Sheets, dialogs, the palette and the main windows; never menus or tooltips.
bool typeTakesKeys(Qt::WindowType type)
{
    switch (type) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
        return true;
    default:
        return false;
    }
}

bool windowTakingKeys(const QWidget& widget)
{
    return widget.isWindow() && !widget.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) &&
           typeTakesKeys(widget.windowType());
}

bool windowShown(const QWindow* window)
{
    return window && window->isVisible() && window->visibility() != QWindow::Minimized;
}

} // namespace

WindowKeys::Target WindowKeys::target(const Closing& closing)
{
    if (!closing.hadKeys || closing.keysElsewhere) {
        return Target::none;
    }
    // Where they came from first: the window of ours, or the other
    // application, that had them as it opened.
    if (closing.originShown) {
        return Target::origin;
    }
    if (closing.foreignOrigin) {
        return Target::foreignOrigin;
    }
    if (closing.ownerShown) {
        return Target::owner;
    }
    return closing.otherShown ? Target::other : Target::none;
}

WindowKeys::WindowKeys(InputFocusOperations focus, QObject* parent) : QObject(parent), focus_(std::move(focus))
{
    keys_ = QGuiApplication::focusWindow();
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (window) {
            keys_ = window;
            keysCame(*window);
        }
        // The tray's icon, embedded in the tray's own window, is never one to give the keys to.
        if (window && typeTakesKeys(window->type()) &&
            !(window->flags() & (Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint))) {
            recent_.removeIf([window](const QPointer<QWindow>& known) { return !known || known == window; });
            recent_.prepend(window);
        }
    });
    QCoreApplication::instance()->installEventFilter(this);
}

WindowKeys::~WindowKeys()
{
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

bool WindowKeys::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Only what the application did: the desktop minimising a window moves
    // the keys itself.
    if ((type != QEvent::Show && type != QEvent::Hide) || event->spontaneous() || !watched->isWidgetType()) {
        return false;
    }
    auto& widget = *static_cast<QWidget*>(watched);
    if (!windowTakingKeys(widget)) {
        return false;
    }
    if (type == QEvent::Show) {
        opened(widget);
    } else {
        closed(widget);
    }
    return false;
}

const QWidget* WindowKeys::modalOver(const QWidget& window)
{
    // The window round `inner` (its owner's window), none for a window of its own.
    const auto owner = [](const QWidget* inner) -> const QWidget* {
        return inner->parentWidget() ? inner->parentWidget()->window() : nullptr;
    };
    for (const QWidget* modal : QApplication::topLevelWidgets()) {
        if (modal == &window || !modal->isVisible() || !modal->isModal()) {
            continue;
        }
        // A list or a question opened from the modal window itself.
        bool opensFromIt = false;
        for (const QWidget* up = owner(&window); up && !opensFromIt; up = owner(up)) {
            opensFromIt = up == modal;
        }
        if (opensFromIt) {
            continue;
        }
        if (modal->windowModality() == Qt::ApplicationModal) {
            return modal;
        }
        for (const QWidget* up = owner(modal); up; up = owner(up)) {
            if (up == &window) {
                return modal;
            }
        }
    }
    return nullptr;
}

void WindowKeys::keysCame(QWindow& window)
{
    const QWidget* held = nullptr;
    for (const QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() == &window) {
            held = top;
        }
    }
    const QWidget* front = held ? modalOver(*held) : nullptr;
    // A question over the sheet over the window: the one in front of all.
    for (int depth = 0; front && depth < 8; ++depth) {
        const QWidget* further = modalOver(*front);
        if (!further) {
            break;
        }
        front = further;
    }
    if (front && front->windowHandle() && focus_.giveToOwn) {
        focus_.giveToOwn(*front->windowHandle());
    }
}

void WindowKeys::opened(QWidget& window)
{
    Origin origin;
    QWindow* front = QGuiApplication::focusWindow();
    // The toolkit learns late that a window it hid lost the keys.
    if (!windowShown(front)) {
        front = nullptr;
    }
    if (!front && focus_.holder) {
        if (const auto holder = focus_.holder()) {
            front = ownWindow(*holder);
            if (!front && holder->kind != InputFocusOperations::Holder::Kind::nobody) {
                origin.foreign = holder;
            }
        }
    }
    if (front && front != window.windowHandle()) {
        origin.own = front;
        // Opened from a window of ours that came over another application
        // (the Workspace from the palette): should that window be gone as
        // this one closes, the keys go back to that application.
        for (auto known = origins_.cbegin(); known != origins_.cend(); ++known) {
            if (known.key()->windowHandle() == front && known->foreign) {
                origin.foreign = known->foreign;
            }
        }
    }
    if (!watched_.contains(&window)) {
        watched_.insert(&window);
        connect(&window, &QObject::destroyed, this, [this, key = &window] {
            origins_.remove(key);
            watched_.remove(key);
        });
    }
    origins_.insert(&window, origin);
}

void WindowKeys::closed(QWidget& window)
{
    const Origin origin = origins_.take(&window);
    QWindow* handle = window.windowHandle();
    QWindow* focused = QGuiApplication::focusWindow();
    QWindow* owner = window.parentWidget() ? window.parentWidget()->window()->windowHandle() : nullptr;
    Closing closing;
    closing.hadKeys = handle && (focused == handle || (!focused && keys_ == handle));
    if (!closing.hadKeys) {
        return;
    }
    // Asked after the window is gone from the screen: where its keys went.
    const auto now = focus_.holder ? focus_.holder() : std::nullopt;
    closing.keysElsewhere = now && now->kind == InputFocusOperations::Holder::Kind::window &&
                            (!handle->handle() || now->window != handle->winId());
    closing.originShown = origin.own != handle && windowShown(origin.own);
    closing.ownerShown = owner != handle && windowShown(owner);
    closing.foreignOrigin = origin.foreign.has_value();
    QWindow* other = lastOther(handle);
    closing.otherShown = other != nullptr;
    Target chosen = target(closing);
    if (chosen == Target::foreignOrigin) {
        if (focus_.giveBack(*origin.foreign)) {
            return;
        }
        // That window is gone or hidden since: the keys stay with us.
        closing.foreignOrigin = false;
        chosen = target(closing);
    }
    switch (chosen) {
    case Target::none:
        return;
    case Target::origin:
        focus_.giveToOwn(*origin.own);
        return;
    case Target::owner:
        focus_.giveToOwn(*owner);
        return;
    case Target::foreignOrigin:
        return;
    case Target::other:
        focus_.giveToOwn(*other);
        return;
    }
}

QWindow* WindowKeys::lastOther(const QWindow* closing) const
{
    for (const QPointer<QWindow>& window : recent_) {
        if (window && window != closing && windowShown(window)) {
            return window;
        }
    }
    return nullptr;
}

QWindow* WindowKeys::ownWindow(const InputFocusOperations::Holder& holder) const
{
    // A window of ours under the pointer has the keys that follow the pointer.
    if (holder.kind == InputFocusOperations::Holder::Kind::nobody) {
        return nullptr;
    }
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle() && window->winId() == holder.window) {
            return window;
        }
    }
    return nullptr;
}

} // namespace scrivlet
