#pragma once

#include <QtGlobal>

#include <functional>

namespace scrivlet {

// Runs an action when the toolkit reports that its X11 connection broke.
// The toolkit then ends the process with exit(1), past the event loop and
// every orderly way out; its warning comes first, on the main thread, while
// everything the action may touch still exists (by exit's handlers, static
// objects are already gone). Every message still reaches the handler that
// was installed before. The action runs at most once. One hook per process;
// the previous handler comes back when it goes.
class LostDisplayHook final {
public:
    explicit LostDisplayHook(std::function<void()> action);
    ~LostDisplayHook();

    LostDisplayHook(const LostDisplayHook&) = delete;
    LostDisplayHook& operator=(const LostDisplayHook&) = delete;

    // False when another hook is installed already.
    bool isInstalled() const { return installed_; }

    // The start of the toolkit's warning (its wording differs across versions).
    static constexpr const char* kBrokenConnectionWarning = "The X11 connection broke";

private:
    bool installed_ = false;
};

} // namespace scrivlet
