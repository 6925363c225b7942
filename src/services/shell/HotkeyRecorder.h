#pragma once

#include "foundation/Scheduler.h"
#include "models/settings/HotkeyShortcut.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace scrivlet {

// The state of the control that records a global shortcut in Settings: shows
// the current shortcut, records on a click, takes the next key press that
// holds Ctrl or Super, turns others away with a short message, stops on Escape
// or when it loses the focus. Keys are taken by position, as settings keep
// them. Main thread only; the view reads it and calls its methods.
class HotkeyRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint16_t kEscapeKeyCode = 53;
    static constexpr Scheduler::Duration kRejectionDuration{2000};

    explicit HotkeyRecorder(Scheduler& scheduler = Scheduler::live(), QObject* parent = nullptr);
    ~HotkeyRecorder() override;

    const std::optional<HotkeyShortcut>& shortcut() const { return shortcut_; }
    void setShortcut(const std::optional<HotkeyShortcut>& shortcut);
    bool isRecording() const { return isRecording_; }
    const std::optional<QString>& rejectionMessage() const { return rejectionMessage_; }
    int keyboardLayoutRevision() const { return keyboardLayoutRevision_; }

    std::function<void(const HotkeyShortcut&)> onShortcutRecorded;
    std::function<void()> onClear;

    // "Type shortcut…", "Click to record", or the shortcut's display string.
    QString displayText(const HotkeyShortcut::LayoutOperations& layout) const;

    // A click on the field.
    void beginRecording();
    // The capture lost the keyboard focus.
    void cancelRecording();
    // One key press while recording: the macOS key code at the key's position
    // (none for a modifier key or a key no shortcut can use, which are
    // ignored) and the modifiers held.
    void handleKeyDown(std::optional<std::uint16_t> keyCode, Qt::KeyboardModifiers modifiers);
    // The clear button.
    void clearShortcut();
    // The keyboard layout changed: the key name is drawn again.
    void keyboardLayoutDidChange();

Q_SIGNALS:
    void changed();

private:
    void setRecording(bool recording);
    void setRejectionMessage(const std::optional<QString>& message);

    Scheduler& scheduler_;
    std::optional<HotkeyShortcut> shortcut_;
    bool isRecording_ = false;
    std::optional<QString> rejectionMessage_;
    int keyboardLayoutRevision_ = 0;
    std::vector<Scheduler::Handle> clearings_;
};

} // namespace scrivlet
