#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace scrivlet {

// The cancellation of one launcher task. Copies share one state; a sleeping
// step watches it to end early. Main thread only.
class LauncherCancellation {
public:
    LauncherCancellation() : state_(std::make_shared<State>()) {}

    // Runs each watcher once; later calls do nothing.
    void cancel() const
    {
        if (state_->cancelled) {
            return;
        }
        state_->cancelled = true;
        auto watchers = std::exchange(state_->watchers, {});
        for (auto& [key, watcher] : watchers) {
            watcher();
        }
    }

    bool isCancelled() const { return state_->cancelled; }

    // Calls `onCancel` when cancelled, at once when already cancelled. The
    // key forgets it.
    std::uint64_t watch(std::function<void()> onCancel) const
    {
        const std::uint64_t key = ++state_->lastKey;
        if (state_->cancelled) {
            onCancel();
        } else {
            state_->watchers.emplace(key, std::move(onCancel));
        }
        return key;
    }

    void forget(std::uint64_t key) const { state_->watchers.erase(key); }

private:
    struct State {
        bool cancelled = false;
        std::uint64_t lastKey = 0;
        std::map<std::uint64_t, std::function<void()>> watchers;
    };
    std::shared_ptr<State> state_;
};

} // namespace scrivlet
