#pragma once

#include "services/MainThreadCompletion.h"

#include <memory>
#include <thread>
#include <utility>

namespace scrivlet {

// Runs `work` on a short-lived thread of its own and hands its value to the
// coroutine waiting on the main thread. Agent setup's blocking steps (lookups,
// probes, consumer configuration files) are few, one at a time, and bounded.
template <typename T, typename Work>
MainThreadCompletion<T> onSetupWorkerThread(Work work)
{
    MainThreadCompletion<T> completion;
    auto owned = std::make_unique<Work>(std::move(work));
    std::thread([completion, owned = std::move(owned)]() mutable {
        T value = (*owned)();
        // What the work held (a child's descriptors among it) goes before the
        // caller resumes.
        owned.reset();
        completion.complete(std::move(value));
    }).detach();
    return completion;
}

} // namespace scrivlet
