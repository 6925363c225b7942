#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace scrivlet {

// Counts outstanding pieces of work (a writer, two readers, ...) and lets a
// thread wait, with a bound, until every one has left. Each enter is matched
// by exactly one leave; leaving more often is a bug and aborts.
class CompletionGroup {
public:
    void enter()
    {
        std::lock_guard lock(mutex_);
        ++outstanding_;
    }

    void leave()
    {
        {
            std::lock_guard lock(mutex_);
            if (outstanding_ == 0) {
                std::abort();
            }
            --outstanding_;
        }
        done_.notify_all();
    }

    int outstanding() const
    {
        std::lock_guard lock(mutex_);
        return outstanding_;
    }

    // True when every piece left before `deadline`.
    bool waitUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        return done_.wait_until(lock, deadline, [this] { return outstanding_ == 0; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable done_;
    int outstanding_ = 0;
};

} // namespace scrivlet
