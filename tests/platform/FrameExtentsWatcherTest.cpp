// The X events that tell of a window manager changing its part of a frame.
#include "platform/FrameExtentsWatcher.h"

#include <xcb/xcb.h>

#include <array>
#include <cstring>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

constexpr std::uint32_t kFrameAtom = 391;

// Builds the raw form in which an X event reaches the watcher. The fields are set on a zeroed xcb
// struct, which is copied to the front of a zeroed 32-byte buffer, so the bytes the struct does
// not cover read as zero.
std::array<std::uint8_t, 32> propertyEvent(std::uint8_t type, std::uint32_t window, std::uint32_t atom)
{
    xcb_property_notify_event_t event{};
    event.response_type = type;
    event.window = window;
    event.atom = atom;
    std::array<std::uint8_t, 32> bytes{};
    std::memcpy(bytes.data(), &event, sizeof(event));
    return bytes;
}

TEST(FrameExtentsWatcher, OnlyAChangeOfTheFramesPartNamesItsWindow)
{
    const struct {
        const char* name;
        std::array<std::uint8_t, 32> event;
        std::uint32_t atom;
        bool change;
    } cases[] = {
        {"the frame's part", propertyEvent(XCB_PROPERTY_NOTIFY, 0x4a00007, kFrameAtom), kFrameAtom, true},
        {"sent by another client", propertyEvent(XCB_PROPERTY_NOTIFY | 0x80, 0x4a00007, kFrameAtom), kFrameAtom,
         true},
        {"another property", propertyEvent(XCB_PROPERTY_NOTIFY, 0x4a00007, kFrameAtom + 1), kFrameAtom, false},
        {"another event", propertyEvent(XCB_CONFIGURE_NOTIFY, 0x4a00007, kFrameAtom), kFrameAtom, false},
        {"no atom known (no window manager's word)", propertyEvent(XCB_PROPERTY_NOTIFY, 0x4a00007, 0), 0, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Starts at zero again for every row, so a window number left by an earlier row cannot
        // pass for this row's answer.
        std::uint32_t window = 0;
        EXPECT_EQ(FrameExtentsWatcher::isFrameChange(item.event.data(), item.atom, window), item.change);
        // The output is written for a change alone: the row with kFrameAtom + 1 expects false and
        // a window still at 0, the row with the matching atom expects 0x4a00007.
        EXPECT_EQ(window, item.change ? 0x4a00007u : 0u);
    }
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
