/*
 * Keeps one cancelled flag and one attached child under a single lock, so cancel() and attach()
 * can race: whichever takes the lock second sees what the other stored and stops the child.
 */
#include "QuirnCancellation.h"

namespace scrivlet {

void QuirnCancellationOwner::cancel()
{
    std::shared_ptr<QuirnCancellableInvocation> attached;
    {
        std::lock_guard lock(lock_);
        cancelled_ = true;
        attached = invocation_;
    }
    // Never under our lock: the child takes its own.
    if (attached) {
        attached->cancel();
    }
}

std::expected<void, CancellationError> QuirnCancellationOwner::checkCancellation() const
{
    std::lock_guard lock(lock_);
    if (cancelled_) {
        return std::unexpected(CancellationError{});
    }
    return {};
}

void QuirnCancellationOwner::attach(std::shared_ptr<QuirnCancellableInvocation> invocation)
{
    bool cancelled = false;
    // Declared outside the locked block so that, if this was the last reference, the old child is
    // destroyed after the lock is released.
    std::shared_ptr<QuirnCancellableInvocation> previous;
    {
        std::lock_guard lock(lock_);
        previous = std::exchange(invocation_, invocation);
        cancelled = cancelled_;
    }
    if (cancelled && invocation) {
        invocation->cancel();
    }
}

} // namespace scrivlet
