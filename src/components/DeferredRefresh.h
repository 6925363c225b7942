#pragma once

#include <functional>

class QObject;

namespace scrivlet {

// A view's redraw, on the event loop's next turn: controls change the state
// they show, so a view never redraws inside a control's own signal, and a
// burst of changes costs one redraw. Kept by the view it redraws; a redraw
// still queued when the view goes is dropped with it.
class DeferredRefresh final {
public:
    DeferredRefresh(QObject& owner, std::function<void()> refresh);

    // Queues the redraw unless one is queued already.
    void schedule();

private:
    QObject& owner_;
    std::function<void()> refresh_;
    bool queued_ = false;
};

} // namespace scrivlet
