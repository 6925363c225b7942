#include "platform/X11HotKeyOperations.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {

TEST(X11HotKeyOperations, CarbonModifiersMapToTheLinuxKeys)
{
    struct Case {
        std::uint32_t carbon;
        std::uint16_t x;
    };
    const Case cases[] = {
        {0, 0},
        {HotkeyShortcut::kCommand, X11HotKeyOperations::kControlMask},
        {HotkeyShortcut::kOption, X11HotKeyOperations::kMod1Mask},
        {HotkeyShortcut::kControl, X11HotKeyOperations::kMod4Mask},
        {HotkeyShortcut::kShift, X11HotKeyOperations::kShiftMask},
        {HotkeyShortcut::defaultShortcut().modifierFlags,
         X11HotKeyOperations::kControlMask | X11HotKeyOperations::kMod1Mask},
        // Bits this system never sets (caps lock 0x400, right-hand variants) grab nothing more.
        {0x400 | 0x2000 | 0x4000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.carbon);
        EXPECT_EQ(X11HotKeyOperations::xModifiers(c.carbon), c.x);
    }
}

TEST(X11HotKeyOperations, WithoutAnX11ConnectionEveryRegistrationFails)
{
    // The test application runs offscreen, as under Wayland the grab has no X server.
    auto operations = X11HotKeyOperations::live();
    EXPECT_EQ(operations.installHandler([](HotkeyService::HotKeyID, HotkeyService::HotKeyRef) {
        return HotkeyService::kNoErr;
    }),
              X11HotKeyOperations::kUnimplementedErr);
    const auto [status, reference] =
        operations.registerHotKey(HotkeyShortcut::defaultShortcut(), {HotkeyService::kSignature, 1}, 1);
    EXPECT_EQ(status, X11HotKeyOperations::kUnimplementedErr);
    EXPECT_FALSE(reference.has_value());

    HotkeyService service(X11HotKeyOperations::live());
    EXPECT_EQ(service.registerShortcut(HotkeyService::Action::quickImprove, HotkeyShortcut::defaultShortcut()),
              HotkeyService::RegistrationResult::failed(X11HotKeyOperations::kUnimplementedErr));
    EXPECT_TRUE(service.shutdown());
}

} // namespace
} // namespace scrivlet
