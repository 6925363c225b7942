// A system tray host that reports when icons dock, for timing start-ups.
//
// It takes the tray selection of the display's first screen, embeds every
// icon that asks to dock (XEMBED, in a row along its own window) and writes
// one line per event to standard output:
//   ready <window>                   once it holds the selection
//   dock <icon> <x> <y> <nanoseconds>  an icon asked to dock, on CLOCK_MONOTONIC,
//                                      placed at root coordinates x, y
// It runs until its standard input closes.

#include <xcb/xcb.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Side of an icon in pixels. The strip's width, each icon's offset and the reported centre all
// derive from it.
constexpr int kIconSize = 24;
constexpr std::uint32_t kDockRequest = 0;
constexpr std::uint32_t kEmbeddedNotify = 0;

// Waits for the server's answer, creating the atom if it does not exist yet. A failed request
// gives XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* connection, const std::string& name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.c_str()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

std::int64_t monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened to 64 bits before the multiplication, so the product cannot overflow a narrower
    // time_t.
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The target is where the server delivers the event, while window is only a field inside it. The
// array reference fixes the length at five 32-bit values, so the copy is 20 bytes. The request is
// only queued: the caller has to flush.
void sendClientMessage(xcb_connection_t* connection, xcb_window_t target, xcb_window_t window, xcb_atom_t type,
                       std::uint32_t mask, const std::uint32_t (&data)[5])
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::memcpy(event.data.data32, data, sizeof data);
    xcb_send_event(connection, 0, target, mask, reinterpret_cast<const char*>(&event));
}

} // namespace

int main()
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "tray_probe: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // The suffix 0 names the screen, matching the first one taken above.
    const xcb_atom_t selection = intern(connection, "_NET_SYSTEM_TRAY_S0");
    const xcb_atom_t opcode = intern(connection, "_NET_SYSTEM_TRAY_OPCODE");
    const xcb_atom_t manager = intern(connection, "MANAGER");
    const xcb_atom_t xembed = intern(connection, "_XEMBED");

    // The tray: a strip along the top right of the screen.
    constexpr int kWidth = 10 * kIconSize;
    const int trayX = screen->width_in_pixels - kWidth;
    const xcb_window_t tray = xcb_generate_id(connection);
    // The values must stand in the order of their mask bits: background, override-redirect, event
    // mask. Override-redirect keeps a window manager from moving the strip, which the reported
    // coordinates rely on.
    const std::uint32_t values[] = {screen->black_pixel, 1,
                                    XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, tray, screen->root, trayX, 0, kWidth, kIconSize, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection, tray);
    xcb_set_selection_owner(connection, tray, selection, XCB_CURRENT_TIME);
    // Setting the owner has no reply of its own, so ownership is confirmed by asking for it.
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = owner && owner->owner == tray;
    std::free(owner);
    if (!owned) {
        std::fprintf(stderr, "tray_probe: another tray holds the selection\n");
        return 1;
    }
    // Tells clients listening on the root window that a tray now exists, so it comes after
    // ownership is confirmed.
    sendClientMessage(connection, screen->root, screen->root, manager, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                      {XCB_CURRENT_TIME, selection, tray, 0, 0});
    xcb_flush(connection);
    std::printf("ready %u\n", tray);
    std::fflush(stdout);

    int docked = 0;
    pollfd watched[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    while (!xcb_connection_has_error(connection)) {
        // Empties the queue before sleeping: xcb may already have read events off the socket, and
        // poll would not wake for those.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // The top bit marks events sent by another client, so it is masked off before
            // comparing.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->type == opcode && message->data.data32[1] == kDockRequest) {
                    // Taken before the embedding, so that work is not counted in the start-up
                    // time.
                    const std::int64_t at = monotonicNanoseconds();
                    const xcb_window_t icon = message->data.data32[2];
                    // The third icon gets x = 48. The eleventh starts again at 0, over the first.
                    const int x = (docked++ % 10) * kIconSize;
                    xcb_reparent_window(connection, icon, tray, x, 0);
                    const std::uint32_t size[] = {kIconSize, kIconSize};
                    xcb_configure_window(connection, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                    xcb_map_window(connection, icon);
                    // With an empty mask the event goes to the client that created the icon
                    // window.
                    sendClientMessage(connection, icon, icon, xembed, XCB_EVENT_MASK_NO_EVENT,
                                      {XCB_CURRENT_TIME, kEmbeddedNotify, 0, tray, 0});
                    xcb_flush(connection);
                    // Reports the icon's centre: on a screen 1920 wide trayX is 1680, so the third
                    // icon gives 1740 and 12.
                    std::printf("dock %u %d %d %lld\n", icon, trayX + x + kIconSize / 2, kIconSize / 2,
                                static_cast<long long>(at));
                    std::fflush(stdout);
                }
            }
            std::free(event);
        }
        if (::poll(watched, 2, -1) < 0) {
            break;
        }
        // Any flag counts, since a closed pipe may raise only a hang-up. Bytes that arrive are
        // discarded; end of input or a read error ends the loop.
        if (watched[1].revents) {
            char buffer[64];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                break;
            }
        }
    }
    xcb_disconnect(connection);
    return 0;
}
