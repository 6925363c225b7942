#pragma once

#include "platform/PalettePanelMonitors.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>

namespace scrivlet {

// Mouse-button presses anywhere on an X11 desktop, from XInput 2 raw button
// events selected on the root window (they arrive whichever client the press
// goes to). Wheel steps (buttons 4 to 7) are not presses. Without an X11
// connection or XInput 2.2 (Wayland, offscreen) start answers false.
class XInputMonitor final : public GlobalButtonPresses, private QAbstractNativeEventFilter {
public:
    XInputMonitor();
    ~XInputMonitor() override;

    bool start(std::function<void()> pressed) override;
    void stop() override;

    // Whether raw button `detail` is a press rather than a wheel step.
    static bool isButtonPress(std::uint32_t detail);

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    bool select(bool on);

    std::function<void()> pressed_;
    bool running_ = false;
    std::uint8_t opcode_ = 0;
};

} // namespace scrivlet
