#include "components/ScreenRedraw.h"

#include <utility>

namespace scrivlet {

ScreenRedraw::ScreenRedraw(QObject& owner, std::function<void(unsigned parts)> refresh)
    : owner_(owner), refresh_(std::move(refresh)), deferred_(owner, [this] { run(); })
{
}

void ScreenRedraw::schedule(unsigned parts)
{
    if (parts == 0) {
        return;
    }
    pending_ |= parts;
    deferred_.schedule();
}

void ScreenRedraw::refreshNow(unsigned parts)
{
    pending_ |= parts;
    run();
}

void ScreenRedraw::run()
{
    // Taken first: a redraw that schedules parts gets a turn of its own.
    if (const unsigned parts = std::exchange(pending_, 0U)) {
        refresh_(parts);
    }
}

} // namespace scrivlet
