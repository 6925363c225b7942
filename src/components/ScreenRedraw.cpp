#include "components/ScreenRedraw.h"

#include "foundation/Observed.h"

#include <optional>
#include <utility>

namespace scrivlet {

namespace {

// Redraws running now, outermost first.
int redrawDepth = 0;

} // namespace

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
    known_ |= parts;
    deferred_.schedule();
}

void ScreenRedraw::refreshNow(unsigned parts)
{
    pending_ |= parts;
    known_ |= parts;
    run();
}

QList<const QObject*> ScreenRedraw::followed() const
{
    QList<const QObject*> states;
    for (const Follow& follow : follows_) {
        if (!states.contains(follow.state)) {
            states.append(follow.state);
        }
    }
    return states;
}

unsigned ScreenRedraw::partsFollowing(const QObject& state, int field) const
{
    unsigned parts = 0;
    for (const Follow& follow : follows_) {
        if (follow.state == &state) {
            parts |= follow.partsOf(field);
        }
    }
    return parts;
}

void ScreenRedraw::run()
{
    // Taken first: a redraw that schedules parts gets a turn of its own.
    if (const unsigned parts = std::exchange(pending_, 0U)) {
        drawn_ = (running_ ? drawn_ : 0U) | parts;
        // A redraw inside a redraw, of a view built by another or of parts
        // that a part brings along, answers for its own reads.
        std::optional<ObservedReads::Pause> elsewhere;
        if (redrawDepth > 0) {
            elsewhere.emplace();
        }
        const bool outermost = !std::exchange(running_, true);
        const QPointer<QObject> alive(&owner_);
        ++redrawDepth;
        refresh_(parts);
        --redrawDepth;
        if (outermost && alive) {
            running_ = false;
        }
    }
}

} // namespace scrivlet
