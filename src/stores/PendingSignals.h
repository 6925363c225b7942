#pragma once

#include <functional>
#include <utility>

namespace scrivlet {

// The change signals a store owes its observers during one operation. Each
// public entry point opens a Scope; the signals marked meanwhile are emitted
// when the outermost scope ends, so an observer always sees the finished
// state and may call the store again from its slot.
class PendingSignals {
public:
    // `emit` receives the marked bits, once per outermost scope that marked any.
    explicit PendingSignals(std::function<void(unsigned)> emit) : emit_(std::move(emit)) {}

    void mark(unsigned signal) { pending_ |= signal; }

    class Scope {
    public:
        explicit Scope(PendingSignals& signals) : signals_(signals) { ++signals_.depth_; }
        ~Scope()
        {
            if (--signals_.depth_ == 0 && signals_.pending_ != 0) {
                signals_.emit_(std::exchange(signals_.pending_, 0u));
            }
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        PendingSignals& signals_;
    };

private:
    std::function<void(unsigned)> emit_;
    int depth_ = 0;
    unsigned pending_ = 0;
};

} // namespace scrivlet
