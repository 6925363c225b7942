#pragma once

#include <QString>

#include <set>
#include <utility>

class QObject;

namespace scrivlet {

// Stores `value` and calls `notify` only when it differs from what is stored:
// an observed field of a state object changes through this, so that its
// views redraw for real changes only. True when it changed.
template <class T, class U, class Notify>
bool assignIfChanged(T& stored, U&& value, Notify&& notify)
{
    if (stored == value) {
        return false;
    }
    stored = std::forward<U>(value);
    std::forward<Notify>(notify)();
    return true;
}

// The observed fields read while a recording is the current one: a state
// object's getters note their field, so a test can see what a view's redraw
// reads and check that the view follows each of those fields. Main thread
// only; without a recording a read costs the test of one pointer.
class ObservedReads final {
public:
    // One field of one state object, by the value of its `Field` enumerator.
    struct Read {
        const QObject* object = nullptr;
        int field = 0;
        auto operator<=>(const Read&) const = default;
    };

    // Records until it goes; one made meanwhile records in its place.
    ObservedReads();
    ~ObservedReads();
    ObservedReads(const ObservedReads&) = delete;
    ObservedReads& operator=(const ObservedReads&) = delete;

    const std::set<Read>& reads() const { return reads_; }

    static void note(const QObject& object, int field)
    {
        if (current_ != nullptr) {
            current_->reads_.insert(Read{&object, field});
        }
    }

    // "RunState::RunPhase": the state object's class and the field's enumerator.
    static QString name(const Read& read);

    // Reads made while it lives are recorded nowhere: a view that follows
    // what it reads itself may redraw inside another view's redraw.
    class Pause final {
    public:
        Pause() : paused_(std::exchange(current_, nullptr)) {}
        ~Pause() { current_ = paused_; }
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        ObservedReads* paused_;
    };

private:
    static inline ObservedReads* current_ = nullptr;
    ObservedReads* previous_;
    std::set<Read> reads_;
};

} // namespace scrivlet
