#pragma once

#include "components/DeferredRefresh.h"

#include <QObject>

#include <functional>
#include <utility>

namespace scrivlet {

// A screen's redraw by parts: a change names the parts of the screen it
// touches, the parts gather until the event loop's next turn and the screen
// redraws them once. Parts are the screen's own bits; a state object's change
// signal is mapped to them by follow(). Kept by the view it redraws.
class ScreenRedraw final {
public:
    // `refresh` redraws the parts it is given.
    ScreenRedraw(QObject& owner, std::function<void(unsigned parts)> refresh);

    // Adds the parts to the redraw of the next turn.
    void schedule(unsigned parts);
    // Redraws the parts, with any still waiting, at once.
    void refreshNow(unsigned parts);

    // Schedules the parts `partsOf` gives for each field `changed` reports.
    template <class State, class Signal, class PartsOf>
    void follow(State& state, Signal changed, PartsOf partsOf)
    {
        QObject::connect(&state, changed, &owner_,
                         [this, partsOf = std::move(partsOf)](const auto& field) { schedule(partsOf(field)); });
    }

private:
    void run();

    QObject& owner_;
    std::function<void(unsigned)> refresh_;
    unsigned pending_ = 0;
    DeferredRefresh deferred_;
};

} // namespace scrivlet
