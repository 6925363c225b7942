#pragma once

#include "components/DeferredRefresh.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <type_traits>
#include <utility>

namespace scrivlet {

// A screen's redraw by parts: a change names the parts of the screen it
// touches, the parts gather until the event loop's next turn and the screen
// redraws them once. Parts are the screen's own bits; a view redrawn whole
// has the one part kWhole. Kept by the view it redraws.
//
// follow() is the one way a view names what it shows of a state object: each
// observed field mapped to the parts that show it. A view reads no observed
// field that it does not follow for the part reading it; the views' tests
// check that with ObservedReads.
class ScreenRedraw final {
public:
    static constexpr unsigned kWhole = 1U;

    // `refresh` redraws the parts it is given.
    ScreenRedraw(QObject& owner, std::function<void(unsigned parts)> refresh);

    // Adds the parts to the redraw of the next turn.
    void schedule(unsigned parts);
    // Redraws the parts, with any still waiting, at once.
    void refreshNow(unsigned parts);

    // Schedules the parts `partsOf` gives for each field `changed` reports;
    // 0 for a field the view does not show.
    template <class State, class Signal, class PartsOf>
    void follow(State& state, Signal changed, PartsOf partsOf)
    {
        using Field = typename SignalArgument<Signal>::Type;
        if constexpr (std::is_enum_v<Field>) {
            follows_.append(Follow{&state, [partsOf](int field) { return unsigned(partsOf(Field(field))); }});
        }
        QObject::connect(&state, changed, &owner_,
                         [this, partsOf = std::move(partsOf)](const Field& field) { schedule(partsOf(field)); });
    }

    // ---- what it follows, for the views' tests ----
    // The state objects followed, in the order followed.
    QList<const QObject*> followed() const;
    // The parts a change of the field (its Field value) of `state` redraws.
    unsigned partsFollowing(const QObject& state, int field) const;
    // Every part ever scheduled or redrawn.
    unsigned knownParts() const { return known_; }
    // The parts the last redraw drew, with those a part brought along by
    // redrawing them at once.
    unsigned lastDrawn() const { return drawn_; }

private:
    // What a change signal reports: its first argument.
    template <class Signal>
    struct SignalArgument;
    template <class Sender, class Argument, class... Rest>
    struct SignalArgument<void (Sender::*)(Argument, Rest...)> {
        using Type = std::decay_t<Argument>;
    };

    struct Follow {
        const QObject* state;
        std::function<unsigned(int)> partsOf;
    };

    void run();

    QObject& owner_;
    std::function<void(unsigned)> refresh_;
    unsigned pending_ = 0;
    unsigned known_ = 0;
    unsigned drawn_ = 0;
    bool running_ = false;
    QList<Follow> follows_;
    DeferredRefresh deferred_;
};

} // namespace scrivlet
