/*
 * Lists the text views inside a window and packs them, with a check for an open modal dialog, into
 * a WorkspaceFocusWindow made of callbacks. Nothing is read when that object is built: each
 * callback looks at the window at the moment it is called. The window and each listed view are
 * held by QPointer, so a callback that outlives its widget answers false, gives an empty list or
 * does nothing.
 */
#include "views/workspace/WorkspaceSourceFocus.h"

#include "components/editing/SessionTextView.h"

#include <QApplication>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace scrivlet {

namespace {

void collectTextViews(QWidget* widget, QList<QWidget*>& found)
{
    if (qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QTextEdit*>(widget)) {
        found.append(widget);
        return;
    }
    for (QObject* child : widget->children()) {
        // Dialogs and popups are QObject children too, but are windows of their own, so their text
        // views are left out.
        if (auto* childWidget = qobject_cast<QWidget*>(child); childWidget && !childWidget->isWindow()) {
            collectTextViews(childWidget, found);
        }
    }
}

// A modal dialog whose window belongs to `window`.
bool hasModalDialogOn(const QWidget& window)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // The dialog's parent may be any widget inside the window, so it is the parent's window
        // that is compared.
        if (top != &window && top->isVisible() && top->isModal() && top->parentWidget() &&
            top->parentWidget()->window() == &window) {
            return true;
        }
    }
    return false;
}

} // namespace

QList<QWidget*> WorkspaceSourceFocus::textViews(QWidget* root)
{
    QList<QWidget*> found;
    if (root) {
        collectTextViews(root, found);
    }
    return found;
}

WorkspaceFocusWindow workspaceFocusWindow(QWidget& window)
{
    const QPointer<QWidget> held(&window);
    return WorkspaceFocusWindow{
        .hasAttachedSheet = [held] { return held && hasModalDialogOn(*held); },
        .textViews =
            [held] {
                QList<WorkspaceFocusWindow::TextView> views;
                if (!held) {
                    return views;
                }
                // Lay the tree out first, so a screen built a moment ago is there.
                if (QLayout* layout = held->layout()) {
                    layout->activate();
                }
                for (QWidget* found : WorkspaceSourceFocus::textViews(held)) {
                    WorkspaceFocusWindow::TextView view;
                    const QPointer<QWidget> target(found);
                    // Other text views are still listed and can take the focus, but keep the
                    // default editable and text values.
                    if (auto* session = qobject_cast<SessionTextView*>(found)) {
                        view.editable = !session->isReadOnly() && session->isEnabled();
                        if (session->session()) {
                            view.text = session->session()->text();
                        }
                    }
                    view.makeFirstResponder = [target] {
                        if (target) {
                            // The window is activated first, since focus set in an inactive window
                            // takes no effect until that window becomes active.
                            target->window()->activateWindow();
                            target->setFocus(Qt::OtherFocusReason);
                        }
                    };
                    views.append(view);
                }
                return views;
            },
    };
}

} // namespace scrivlet
