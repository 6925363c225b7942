#pragma once

#include "models/settings/HotkeyShortcut.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;
class QToolButton;

namespace scrivlet {

class HotkeyRecorder;

// The Settings control that records the global shortcut: a field that shows
// the shortcut and records on a click (or Space or Return from the keyboard),
// a clear button while a shortcut is set, and the recorder's rejection
// message beside them. It draws the recorder's state and hands it key presses
// and the loss of focus; the recorder decides.
class HotkeyRecorderView final : public QWidget {
    Q_OBJECT

public:
    // The macOS key code at a key event's position; none for a modifier or a
    // key no shortcut can use.
    using KeyCodeOf = std::function<std::optional<std::uint16_t>(const QKeyEvent&)>;

    HotkeyRecorderView(HotkeyRecorder& recorder, HotkeyShortcut::LayoutOperations layout, KeyCodeOf keyCodeOf,
                       QWidget* parent = nullptr);
    ~HotkeyRecorderView() override;

    QWidget* field() const;
    QToolButton* clearButton() const { return clearButton_; }
    QLabel* rejectionLabel() const { return rejection_; }
    QString fieldText() const;

private:
    class Field;
    void refresh();

    HotkeyRecorder& recorder_;
    HotkeyShortcut::LayoutOperations layout_;
    Field* field_;
    QToolButton* clearButton_;
    QLabel* rejection_;
};

} // namespace scrivlet
