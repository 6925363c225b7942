#pragma once

#include "models/improve/ImprovementFailure.h"

#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace scrivlet {

// A runtime child that can be told to stop: a generation, a project grant or
// a capability probe. cancel() may come from any thread, any number of times,
// before, during or after the child's life.
class QuirnCancellableInvocation {
public:
    virtual ~QuirnCancellableInvocation() = default;
    virtual void cancel() = 0;
};

// Ties one caller-level operation (an Improve request, a connection in agent
// setup) to whichever runtime child runs for it at the moment, so one cancel
// reaches the right child, and a child attached after the cancel is stopped
// as soon as it attaches. Shared by reference between the caller and the
// runtime calls; thread-safe.
class QuirnCancellationOwner {
public:
    QuirnCancellationOwner() = default;
    QuirnCancellationOwner(const QuirnCancellationOwner&) = delete;
    QuirnCancellationOwner& operator=(const QuirnCancellationOwner&) = delete;

    // Marks the owner cancelled for good and cancels the attached child, which
    // stays attached.
    void cancel();

    // The cancellation error once cancel() was called.
    std::expected<void, CancellationError> checkCancellation() const;

    // Replaces the attached child (the previous one is released, not
    // cancelled); a child attached to a cancelled owner is cancelled at once.
    void attach(std::shared_ptr<QuirnCancellableInvocation> invocation);

private:
    mutable std::mutex lock_;
    std::shared_ptr<QuirnCancellableInvocation> invocation_;
    bool cancelled_ = false;
};

} // namespace scrivlet
