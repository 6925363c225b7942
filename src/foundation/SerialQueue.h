#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace scrivlet {

// One worker thread that runs its tasks one at a time in the order they were
// given. Stores do their file and SQL work here and post results back to the
// main thread. Destruction runs what is queued, then joins.
class SerialQueue {
public:
    // `label` is the application identifier plus a suffix, e.g. "org.scrivlet.Scrivlet.history".
    explicit SerialQueue(QString label);
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return label_; }

    // True on this queue's own thread.
    bool isCurrent() const;

    void async(std::function<void()> task);

    // Runs `task` on the queue after everything queued before it and waits for
    // it. Called from the queue's own thread it runs at once, which is what a
    // task that is already on the queue means by it.
    void sync(const std::function<void()>& task);

    template <typename F>
        requires(!std::is_void_v<std::invoke_result_t<F&>>)
    std::invoke_result_t<F&> sync(F&& task)
    {
        std::optional<std::invoke_result_t<F&>> result;
        sync(std::function<void()>([&] { result.emplace(task()); }));
        return std::move(*result);
    }

private:
    void run();

    QString label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace scrivlet
