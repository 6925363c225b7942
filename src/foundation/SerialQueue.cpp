/*
 * Hands tasks to one worker thread through a mutex-guarded deque; a blocking call is an ordinary
 * queued task that also signals its waiting caller.
 */
#include "foundation/SerialQueue.h"

#include <pthread.h>

namespace scrivlet {

SerialQueue::SerialQueue(QString label) : label_(std::move(label))
{
    thread_ = std::thread([this] { run(); });
    // Thread names hold 15 bytes; the suffix is the part worth seeing.
    QByteArray name = label_.section(QLatin1Char('.'), -1).toUtf8().left(15);
    pthread_setname_np(thread_.native_handle(), name.constData());
}

SerialQueue::~SerialQueue()
{
    {
        // Without the lock the worker could test the flag, miss the notify and sleep for ever.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialQueue::async(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& task)
{
    // Waiting here on the queue's own thread would deadlock.
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        task();
        std::lock_guard lock(doneMutex);
        done = true;
        // Notifying under the lock keeps the caller from returning and destroying the signal while
        // it is in use.
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Empty after the wait means stopping, so queued tasks run first.
            if (tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs unlocked, so a task may queue more.
        task();
    }
}

} // namespace scrivlet
