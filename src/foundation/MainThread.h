#pragma once

#include <functional>
#include <source_location>

namespace scrivlet {

// The main thread is the thread of the application object (before one exists,
// the process's first thread). State objects and views live there.
bool isMainThread();

// Aborts the process when called from any other thread: a state object used off
// the main thread is a bug that must not corrupt the user's data.
void requireMainThread(std::source_location where = std::source_location::current());

// Runs `call` on the main thread's event loop, after the calls posted before it.
// Callers that touch an object in `call` hold it weakly (QPointer) and check it.
void postToMainThread(std::function<void()> call);

} // namespace scrivlet
