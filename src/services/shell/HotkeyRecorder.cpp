/*
 * Keeps the state of a shortcut field as it moves between idle and recording. beginRecording opens
 * it to handleKeyDown, which stores a usable combination, refuses one without a required modifier
 * and keeps recording, or stops on Escape. The setters emit changed() only when a value really
 * differs, so a view can redraw on that one signal. Nothing is registered with the system here: a
 * recorded shortcut leaves through onShortcutRecorded.
 */
#include "services/shell/HotkeyRecorder.h"

#include "foundation/MainThread.h"
#include "models/common/PlatformWording.h"

#include <QPointer>

namespace scrivlet {

HotkeyRecorder::HotkeyRecorder(Scheduler& scheduler, QObject* parent) : QObject(parent), scheduler_(scheduler)
{
    requireMainThread();
}

HotkeyRecorder::~HotkeyRecorder()
{
    // Cancelled so that no clearing stays scheduled for a recorder that is gone.
    for (auto& handle : clearings_) {
        handle.cancel();
    }
}

void HotkeyRecorder::setShortcut(const std::optional<HotkeyShortcut>& shortcut)
{
    requireMainThread();
    if (shortcut_ != shortcut) {
        shortcut_ = shortcut;
        Q_EMIT changed();
    }
}

QString HotkeyRecorder::displayText(const HotkeyShortcut::LayoutOperations& layout) const
{
    if (isRecording_) {
        return QStringLiteral("Type shortcut\u2026");
    }
    if (!shortcut_) {
        return QStringLiteral("Click to record");
    }
    return shortcut_->displayString(layout);
}

void HotkeyRecorder::beginRecording()
{
    requireMainThread();
    setRecording(true);
    setRejectionMessage(std::nullopt);
}

void HotkeyRecorder::cancelRecording()
{
    requireMainThread();
    setRecording(false);
}

void HotkeyRecorder::handleKeyDown(std::optional<std::uint16_t> keyCode, Qt::KeyboardModifiers modifiers)
{
    requireMainThread();
    if (!isRecording_ || !keyCode) {
        return;
    }
    const HotkeyShortcut candidate = HotkeyShortcut::fromKeyEvent(*keyCode, modifiers);
    // Tested before the modifiers, so Ctrl+Escape also just stops recording, and the stored
    // shortcut stays.
    if (candidate.keyCode == kEscapeKeyCode) {
        setRecording(false);
        return;
    }
    if (candidate.hasRequiredModifier()) {
        // The state is settled before the callback runs, so a callback that reads the recorder
        // finds the new shortcut and recording off.
        setShortcut(candidate);
        setRecording(false);
        setRejectionMessage(std::nullopt);
        if (onShortcutRecorded) {
            onShortcutRecorded(candidate);
        }
        return;
    }
    setRejectionMessage(linuxKeyGlyphs(u"Requires \u2318 or \u2303"));
    // Each rejection clears whatever message shows two seconds later.
    QPointer<HotkeyRecorder> weak(this);
    clearings_.push_back(scheduler_.schedule(kRejectionDuration, [weak] {
        if (weak) {
            weak->setRejectionMessage(std::nullopt);
        }
    }));
    // Without this the list would grow by one handle with each refusal.
    std::erase_if(clearings_, [](const Scheduler::Handle& handle) { return !handle.isPending(); });
}

void HotkeyRecorder::clearShortcut()
{
    requireMainThread();
    // onClear replaces the default handling: shortcut_ stays as it is until someone calls
    // setShortcut.
    if (onClear) {
        onClear();
        return;
    }
    setShortcut(std::nullopt);
    if (onShortcutRecorded) {
        // The default applies again, while the field shows no shortcut.
        onShortcutRecorded(HotkeyShortcut::defaultShortcut());
    }
}

void HotkeyRecorder::keyboardLayoutDidChange()
{
    requireMainThread();
    // shortcut_ is the same but its text may not be, so changed() goes out without a comparison.
    ++keyboardLayoutRevision_;
    Q_EMIT changed();
}

void HotkeyRecorder::setRecording(bool recording)
{
    if (isRecording_ != recording) {
        isRecording_ = recording;
        Q_EMIT changed();
    }
}

void HotkeyRecorder::setRejectionMessage(const std::optional<QString>& message)
{
    if (rejectionMessage_ != message) {
        rejectionMessage_ = message;
        Q_EMIT changed();
    }
}

} // namespace scrivlet
