#pragma once

#include "services/launcher/PromptLauncherController.h"

#include <optional>

namespace scrivlet {

// What the palette asks of the desktop's keyboard input for slot keys.
class PromptLauncherWindowController {
public:
    PromptLauncherWindowController() = delete;

    // The kinds of keyboard input source a desktop can report.
    enum class InputSourceType {
        KeyboardLayout,           // a plain layout: a key types its character
        InputMode,                // a mode of an input method
        InputMethodWithoutModes,  // an input method that composes text
        InputMethodModeEnabled,   // an input method with its modes on
        Other,
    };

    // The source in effect now. On X11 the core keyboard's XKB keymap is a
    // plain layout; without an X11 connection (Wayland, offscreen) nothing can
    // be read and the source is unknown. An input method's composition is not
    // seen here: the palette's text field reports it while it lasts.
    static PromptLauncherController::InputSource currentInputSource();
    static std::optional<InputSourceType> currentInputSourceType();
    static PromptLauncherController::InputSource classifyInputSource(std::optional<InputSourceType> type);
};

} // namespace scrivlet
