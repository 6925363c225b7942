#include "platform/InputFocus.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Holder = InputFocusOperations::Holder;

// A window manager parks the keys on a window of its own while no client has
// them: a window of ours opened then came from nowhere, not from another
// application, and hands them on among our windows as it closes.
TEST(InputFocus, TheWindowManagersOwnWindowHoldsTheKeysForNobody)
{
    constexpr std::uint32_t kRoot = 0x2ab;
    constexpr std::uint32_t kParking = 0x60020b;
    constexpr std::uint32_t kClient = 0x1e00005;
    const struct {
        const char* what;
        std::uint32_t focus;
        std::uint32_t parking;
        Holder holder;
    } cases[] = {
        {"the window manager's own window", kParking, kParking, {}},
        {"another client's window", kClient, kParking, {Holder::Kind::window, kClient}},
        {"a client's window without a window manager", kClient, 0, {Holder::Kind::window, kClient}},
        {"no window", 0, 0, {}},
        {"the root window", kRoot, 0, {}},
        {"the pointer's window", 1, 0, {Holder::Kind::pointerRoot, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InputFocusOperations::holderOf(c.focus, kRoot, c.parking), c.holder);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
