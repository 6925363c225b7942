/*
 * Tells quit whether native work has really ended, within a bounded time. A ticket takes one
 * result and passes it to its observers outside its lock. The coordinator observes the tickets it
 * is given, moves their results to the main thread and counts them down. The last result or the
 * timer, whichever comes first, triggers the single reply.
 */
#include "ImprovementShutdown.h"

#include "foundation/Log.h"
#include "foundation/MainThread.h"

#include <QPointer>

#include <utility>

namespace scrivlet {

void ImprovementCleanupTicket::finish(bool confirmed)
{
    std::vector<Observer> taken;
    {
        std::lock_guard guard(lock_);
        if (result_) {
            return;
        }
        // Storing the result and emptying the list under one lock means a concurrent observe()
        // either lands in the list taken here or finds the result and calls its observer itself.
        result_ = confirmed;
        taken = std::exchange(observers_, {});
    }
    // Outside the lock: an observer may observe or finish this ticket again.
    for (auto& observer : taken) {
        observer(confirmed);
    }
}

void ImprovementCleanupTicket::observe(Observer observer)
{
    std::optional<bool> settled;
    {
        std::lock_guard guard(lock_);
        if (!result_) {
            observers_.push_back(std::move(observer));
            return;
        }
        settled = result_;
    }
    observer(*settled);
}

std::optional<bool> ImprovementCleanupTicket::result() const
{
    std::lock_guard guard(lock_);
    return result_;
}

ImprovementShutdownCoordinator::ImprovementShutdownCoordinator(std::chrono::milliseconds timeout, Scheduler& scheduler,
                                                               QObject* parent)
    : QObject(parent)
    , timeout_(timeout)
    , scheduler_(scheduler)
{
}

ImprovementShutdownCoordinator::~ImprovementShutdownCoordinator()
{
    // A wait still in progress ends without a reply; results posted later find a null QPointer and
    // do nothing.
    timer_.cancel();
}

bool ImprovementShutdownCoordinator::begin(const std::vector<std::shared_ptr<ImprovementCleanupTicket>>& tickets,
                                           std::function<void(bool)> reply)
{
    requireMainThread();
    if (waiting_) {
        return true;
    }
    // An empty list does not spend the coordinator: a later begin() with tickets can still start
    // the wait.
    if (replied_ || tickets.empty()) {
        return false;
    }
    waiting_ = true;
    remaining_ = tickets.size();
    confirmed_ = true;
    reply_ = std::move(reply);

    timer_.cancel();
    timer_ = scheduler_.schedule(timeout_, [self = QPointer<ImprovementShutdownCoordinator>(this)] {
        if (self) {
            self->finish(false);
        }
    });

    for (const auto& ticket : tickets) {
        // A ticket may settle on any thread, or already have settled: its result
        // always reaches the wait through the main thread, after begin returns.
        ticket->observe([self = QPointer<ImprovementShutdownCoordinator>(this)](bool confirmed) {
            postToMainThread([self, confirmed] {
                if (self) {
                    self->ticketSettled(confirmed);
                }
            });
        });
    }
    return true;
}

void ImprovementShutdownCoordinator::ticketSettled(bool confirmed)
{
    if (!waiting_) {
        return;
    }
    // One unconfirmed ticket fixes the answer but does not end the wait: with true, false, true,
    // the reply gets false only after the third.
    confirmed_ = confirmed_ && confirmed;
    if (--remaining_ == 0) {
        finish(confirmed_);
    }
}

void ImprovementShutdownCoordinator::finish(bool confirmed)
{
    if (!waiting_ || replied_) {
        return;
    }
    // The state is closed before the reply runs, so a begin() made from inside the reply returns
    // false.
    waiting_ = false;
    replied_ = true;
    timer_.cancel();
    timer_ = {};
    if (auto reply = std::exchange(reply_, nullptr)) {
        reply(confirmed);
    }
}

void ImprovementShutdownCoordinator::logQuitOutcome(bool confirmed)
{
    if (!confirmed) {
        Log(QStringLiteral("ImprovementShutdownCoordinator"))
            .error(QStringLiteral("Quirn shutdown cleanup could not be confirmed before quit"));
    }
}

} // namespace scrivlet
