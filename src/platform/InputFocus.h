#pragma once

#include <cstdint>
#include <functional>
#include <optional>

class QWindow;

namespace scrivlet {

// Which window has the keys, and handing them to one. On X11 the keys follow
// the input focus: a window manager moves it as it activates windows; without
// one only clients do, and the focus of a window that closes falls to the
// root window, where the keys reach whatever lies under the pointer.
struct InputFocusOperations {
    // Who has the keys, as the X server tells.
    struct Holder {
        enum class Kind {
            nobody,       // no window, or the root window
            pointerRoot,  // whichever window lies under the pointer
            window,
        };
        Kind kind = Kind::nobody;
        // The X window, for `window`; for `pointerRoot` the one under the pointer as asked.
        std::uint32_t window = 0;
        bool operator==(const Holder&) const = default;
    };

    // The holder now; none without an X server.
    std::function<std::optional<Holder>()> holder;
    // Activates a shown window of ours and sets the X input focus on it, so
    // that it has the keys with or without a window manager.
    std::function<void(QWindow&)> giveToOwn;
    // Hands the keys back to another client's window, or to the pointer, as
    // `holder` had them: false when they could not go there (that window is
    // gone or hidden since, or there is no X server).
    std::function<bool(const Holder&)> giveBack;

    // The application's X11 connection; without one the holder is none and
    // giving only asks the toolkit to activate.
    static InputFocusOperations live();
    // Who `focus` is, as the X server names the input focus; `parking` is the
    // window a window manager gives the keys while no client has them;
    // `underPointer` the top-level window under the pointer that takes keys,
    // none over the bare root or over a window that takes none (a panel, the
    // tray): while the keys follow the pointer, nobody has them then.
    static Holder holderOf(std::uint32_t focus, std::uint32_t root, std::uint32_t parking,
                           std::uint32_t underPointer);
};

} // namespace scrivlet
