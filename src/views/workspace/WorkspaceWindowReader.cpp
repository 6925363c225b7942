/*
 * Watches a view through an event filter and hands the window that hosts it to a callback.
 * ParentChange and Show events lead to publishWindow(), which asks hostWindow() and puts the
 * report off to a later turn of the event loop. lastPublished_ holds the window already reported,
 * so a repeated Show stays silent.
 */
#include "views/workspace/WorkspaceWindowReader.h"

#include <QEvent>
#include <QMetaObject>

namespace scrivlet {

WorkspaceWindowReader::WorkspaceWindowReader(QWidget& view, std::function<void(QWidget*)> onWindow)
    : QObject(&view), view_(&view), onWindow_(std::move(onWindow))
{
    view.installEventFilter(this);
    publishWindow();
}

void WorkspaceWindowReader::setOnWindow(std::function<void(QWidget*)> onWindow)
{
    onWindow_ = std::move(onWindow);
    publishWindow();
}

QWidget* WorkspaceWindowReader::hostWindow() const
{
    if (!view_ || !view_->isVisible()) {
        return nullptr;
    }
    QWidget* window = view_->window();
    // A view without a parent is its own window(), which does not count as being hosted.
    return window != view_ ? window : nullptr;
}

bool WorkspaceWindowReader::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_ && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
        // Out of every window: the next window it comes into is reported, even the same one.
        if (event->type() == QEvent::ParentChange && view_->window() == view_) {
            lastPublished_ = nullptr;
        }
        publishWindow();
    }
    return QObject::eventFilter(watched, event);
}

void WorkspaceWindowReader::publishWindow()
{
    QWidget* window = hostWindow();
    if (!window || window == lastPublished_) {
        return;
    }
    // The view may leave the window before the next turn; look again then.
    const QPointer<WorkspaceWindowReader> self(this);
    // Several events may queue several calls for one window: the first to run sets lastPublished_,
    // and the later ones stop at the check against it.
    const QPointer<QWidget> candidate(window);
    QMetaObject::invokeMethod(
        this,
        [self, candidate] {
            if (!self || !candidate || self->hostWindow() != candidate || self->lastPublished_ == candidate) {
                return;
            }
            self->lastPublished_ = candidate;
            if (self->onWindow_) {
                self->onWindow_(candidate);
            }
        },
        Qt::QueuedConnection);
}

} // namespace scrivlet
