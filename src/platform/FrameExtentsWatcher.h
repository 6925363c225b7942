#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

namespace scrivlet {

// Tells when the window manager changes its part of one of our windows'
// frames (a title bar, borders, resize handles), which it may do some time
// after it has mapped the window and which no Qt event reports. Reads the X
// server's property changes that the application's connection already
// receives; without X11 it never fires. Main thread only; made on first use.
class FrameExtentsWatcher final : public QObject, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    static FrameExtentsWatcher& shared();
    ~FrameExtentsWatcher() override;

    // Whether one X event (its first 32 bytes) is a change of that part of a
    // frame, given the atom that names it; `window` is then the window's id.
    static bool isFrameChange(const std::uint8_t* event, std::uint32_t frameAtom, std::uint32_t& window);

Q_SIGNALS:
    // Once the window system has taken the change in (connected queued by
    // the caller, or read on the event loop's next turn).
    void frameChanged(quintptr window);

private:
    FrameExtentsWatcher();
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    std::uint32_t frameAtom_ = 0;
};

} // namespace scrivlet
