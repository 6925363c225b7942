#include "platform/InputFocus.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Holder = InputFocusOperations::Holder;

// A window manager parks the keys on a window of its own while no client has
// them, and without one the keys that follow the pointer reach nobody over
// the bare root or a panel: a window of ours opened then came from nowhere,
// not from another application, and hands them on among our windows as it closes.
TEST(InputFocus, TheWindowManagersOwnWindowHoldsTheKeysForNobody)
{
    constexpr std::uint32_t kRoot = 0x2ab;
    constexpr std::uint32_t kParking = 0x60020b;
    constexpr std::uint32_t kClient = 0x1e00005;
    constexpr std::uint32_t kPointerRoot = 1;
    const struct {
        const char* what;
        std::uint32_t focus;
        std::uint32_t parking;
        // The window under the pointer that takes keys.
        std::uint32_t underPointer;
        Holder holder;
    } cases[] = {
        {"the window manager's own window", kParking, kParking, 0, {}},
        {"another client's window", kClient, kParking, 0, {Holder::Kind::window, kClient}},
        {"a client's window without a window manager", kClient, 0, 0, {Holder::Kind::window, kClient}},
        {"another client's window, the pointer elsewhere", kClient, 0, 0x2200007, {Holder::Kind::window, kClient}},
        {"no window", 0, 0, 0, {}},
        {"the root window", kRoot, 0, 0, {}},
        {"the pointer's window", kPointerRoot, 0, kClient, {Holder::Kind::pointerRoot, kClient}},
        // The keys reach nobody: a window of ours that closes does not hand them back there.
        {"the pointer over the bare root or a panel", kPointerRoot, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InputFocusOperations::holderOf(c.focus, kRoot, c.parking, c.underPointer), c.holder);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
