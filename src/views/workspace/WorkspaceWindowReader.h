#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace scrivlet {

// Tells its view's owner which top-level window hosts the view: once each
// time the view comes into a window and is shown there, one turn of the event
// loop later, and only if the view is still in that window by then. A view
// taken out of its window and put back reports the window again.
class WorkspaceWindowReader final : public QObject {
    Q_OBJECT

public:
    WorkspaceWindowReader(QWidget& view, std::function<void(QWidget* window)> onWindow);

    // Replaces the callback and reports the current window if it has not been.
    void setOnWindow(std::function<void(QWidget* window)> onWindow);
    QWidget* lastPublishedWindow() const { return lastPublished_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window hosting the view, none while it stands alone or is hidden.
    QWidget* hostWindow() const;
    void publishWindow();

    QPointer<QWidget> view_;
    std::function<void(QWidget*)> onWindow_;
    QPointer<QWidget> lastPublished_;
};

} // namespace scrivlet
