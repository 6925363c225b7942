#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace scrivlet {

// Tells when the keyboard layout in effect changes: another layout group
// chosen, or a new keymap loaded. Reads the X server's XKB events that the
// application's connection already receives; without X11 it never fires.
// Main thread only.
class KeyboardLayoutWatcher : public QObject, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit KeyboardLayoutWatcher(QObject* parent = nullptr);
    ~KeyboardLayoutWatcher() override;

    // Whether one X event (its first 32 bytes) changes the layout, given the
    // XKB extension's first event number and the group last seen (updated).
    static bool isLayoutChange(const std::uint8_t* event, std::uint8_t xkbFirstEvent,
                               std::optional<std::uint8_t>& lastGroup);

    // The macOS key code at the position of a key event's key; none for a
    // modifier key or a key no shortcut can use.
    static std::optional<std::uint16_t> keyCode(const QKeyEvent& event);

Q_SIGNALS:
    void keyboardLayoutDidChange();

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    std::optional<std::uint8_t> xkbFirstEvent_;
    std::optional<std::uint8_t> lastGroup_;
};

} // namespace scrivlet
