#include "platform/KeyboardLayout.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <linux/input-event-codes.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <memory>

namespace scrivlet {

namespace {

struct KeyPosition {
    std::uint16_t macKeyCode;  // macOS virtual key code (kVK_…)
    std::uint16_t evdevCode;   // Linux input event code (KEY_…)
};

// One row per key position the shortcuts use: the ANSI letters, digits and
// punctuation, Return, Tab, Space, the grave key, the deletes, Escape, F1 to
// F12 and the arrows.
constexpr KeyPosition kKeyPositions[] = {
    {0, KEY_A},
    {1, KEY_S},
    {2, KEY_D},
    {3, KEY_F},
    {4, KEY_H},
    {5, KEY_G},
    {6, KEY_Z},
    {7, KEY_X},
    {8, KEY_C},
    {9, KEY_V},
    {11, KEY_B},
    {12, KEY_Q},
    {13, KEY_W},
    {14, KEY_E},
    {15, KEY_R},
    {16, KEY_Y},
    {17, KEY_T},
    {18, KEY_1},
    {19, KEY_2},
    {20, KEY_3},
    {21, KEY_4},
    {22, KEY_6},
    {23, KEY_5},
    {24, KEY_EQUAL},
    {25, KEY_9},
    {26, KEY_7},
    {27, KEY_MINUS},
    {28, KEY_8},
    {29, KEY_0},
    {30, KEY_RIGHTBRACE},
    {31, KEY_O},
    {32, KEY_U},
    {33, KEY_LEFTBRACE},
    {34, KEY_I},
    {35, KEY_P},
    {36, KEY_ENTER},  // Return
    {37, KEY_L},
    {38, KEY_J},
    {39, KEY_APOSTROPHE},
    {40, KEY_K},
    {41, KEY_SEMICOLON},
    {42, KEY_BACKSLASH},
    {43, KEY_COMMA},
    {44, KEY_SLASH},
    {45, KEY_N},
    {46, KEY_M},
    {47, KEY_DOT},
    {48, KEY_TAB},
    {49, KEY_SPACE},
    {50, KEY_GRAVE},
    {51, KEY_BACKSPACE},  // Delete
    {53, KEY_ESC},
    {96, KEY_F5},
    {97, KEY_F6},
    {98, KEY_F7},
    {99, KEY_F3},
    {100, KEY_F8},
    {101, KEY_F9},
    {103, KEY_F11},
    {109, KEY_F10},
    {111, KEY_F12},
    {117, KEY_DELETE},  // Forward delete
    {118, KEY_F4},
    {120, KEY_F2},
    {122, KEY_F1},
    {123, KEY_LEFT},
    {124, KEY_RIGHT},
    {125, KEY_DOWN},
    {126, KEY_UP},
};

// X keycodes are evdev codes moved up by 8, the lowest keycode X allows.
constexpr std::uint16_t kXKeycodeOffset = 8;

// A dead key names the accent it puts on the next letter, written on its own,
// as a layout typing it without dead-key processing would.
struct DeadKey {
    xkb_keysym_t keysym;
    char16_t spacing;
};

constexpr DeadKey kDeadKeys[] = {
    {XKB_KEY_dead_grave, u'`'},
    {XKB_KEY_dead_acute, u'\u00B4'},        // ´
    {XKB_KEY_dead_circumflex, u'^'},
    {XKB_KEY_dead_tilde, u'~'},
    {XKB_KEY_dead_macron, u'\u00AF'},       // ¯
    {XKB_KEY_dead_breve, u'\u02D8'},        // ˘
    {XKB_KEY_dead_abovedot, u'\u02D9'},     // ˙
    {XKB_KEY_dead_diaeresis, u'\u00A8'},    // ¨
    {XKB_KEY_dead_abovering, u'\u02DA'},    // ˚
    {XKB_KEY_dead_doubleacute, u'\u02DD'},  // ˝
    {XKB_KEY_dead_caron, u'\u02C7'},        // ˇ
    {XKB_KEY_dead_cedilla, u'\u00B8'},      // ¸
    {XKB_KEY_dead_ogonek, u'\u02DB'},       // ˛
};

QString keysymText(xkb_keysym_t keysym)
{
    std::array<char, 8> buffer{};  // one character and its terminating NUL
    const int written = xkb_keysym_to_utf8(keysym, buffer.data(), buffer.size());
    if (written > 1) {
        return QString::fromUtf8(buffer.data(), written - 1);
    }
    for (const auto& dead : kDeadKeys) {
        if (dead.keysym == keysym) {
            return QString(QChar(dead.spacing));
        }
    }
    return {};
}

struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

// The application's own X11 connection; none on any other platform plugin.
xcb_connection_t* x11Connection()
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application) {
        return nullptr;
    }
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

std::optional<QString> liveKeyName(std::uint16_t macKeyCode)
{
    const auto keycode = KeyboardLayout::xKeycode(macKeyCode);
    xcb_connection_t* connection = x11Connection();
    if (!keycode || !connection || xcb_connection_has_error(connection)) {
        return std::nullopt;
    }
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        return std::nullopt;
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0) {
        return std::nullopt;
    }
    // Read afresh each time, so a changed layout or keymap names the key anew.
    const std::unique_ptr<xkb_context, ContextDeleter> context(
        xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                       XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
    if (!context) {
        return std::nullopt;
    }
    const std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        return std::nullopt;
    }
    const std::unique_ptr<xkb_state, StateDeleter> state(
        xkb_x11_state_new_from_device(keymap.get(), connection, device));
    if (!state) {
        return std::nullopt;
    }
    // The layout group in effect for this key; the level is the base one, so
    // held or locked modifiers (Shift, Caps Lock) never change the name.
    const xkb_layout_index_t layout = xkb_state_key_get_layout(state.get(), *keycode);
    if (layout == XKB_LAYOUT_INVALID) {
        return std::nullopt;
    }
    const xkb_keysym_t* symbols = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), *keycode, layout, 0, &symbols);
    QString name;
    for (int index = 0; index < count; ++index) {
        name += keysymText(symbols[index]);
    }
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name;
}

} // namespace

HotkeyShortcut::LayoutOperations KeyboardLayout::live()
{
    return {.translatedKeyName = &liveKeyName};
}

std::optional<std::uint8_t> KeyboardLayout::xKeycode(std::uint16_t macKeyCode)
{
    for (const auto& key : kKeyPositions) {
        if (key.macKeyCode == macKeyCode) {
            return static_cast<std::uint8_t>(key.evdevCode + kXKeycodeOffset);
        }
    }
    return std::nullopt;
}

std::optional<std::uint16_t> KeyboardLayout::macKeyCode(std::uint8_t xKeycode)
{
    for (const auto& key : kKeyPositions) {
        if (key.evdevCode + kXKeycodeOffset == xKeycode) {
            return key.macKeyCode;
        }
    }
    return std::nullopt;
}

} // namespace scrivlet
