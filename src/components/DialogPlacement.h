#pragma once

#include <QMargins>
#include <QRect>

#include <functional>

class QScrollArea;
class QWidget;
class QWindow;

namespace scrivlet {

// Each time `dialog` shows, it is centred on its parent's window (on the screen
// under the pointer when it has none) and kept whole on that screen, its frame
// included (keepOnScreen). Qt places only its own dialogs, and only before they
// know their final size; a window manager places the rest wherever it likes,
// and without one they open at the corner.
void centreOnOwnerWhenShown(QWidget& dialog);

// Brings a window whose frame was kept (from an earlier showing or an earlier
// run) back inside the free area of the screen holding most of it, or of the
// primary screen when it lies on none, by the one rule of WindowFrame::placed:
// its whole frame moved in, and shrunk only as far as needed, never below its
// minimum size, which itself gives way to a screen smaller than it; a window
// of fixed size stays fixed. Call it just before showing the window; while the
// window is shown it looks again when the window manager's part of the frame
// changes (a window manager adds it only once it has mapped the window, and
// may change it later). A window it
// moved or shrank carries the resulting geometry in the property named
// kFittedFrameProperty, so its owner can tell that frame from one the user chose.
void keepOnScreen(QWidget& window);
inline constexpr const char* kFittedFrameProperty = "scrivlet_fittedFrame";

// The window's whole frame, the window manager's part (title bar, borders)
// included; that part is none until the window manager has first mapped the
// window, and while it is hidden, the part it had when last shown.
QRect wholeFrame(const QWidget& window);

// Gives `window` the whole frame `frame`, the window manager's part included,
// and keeps it on screen (keepOnScreen): a window manager that adds its part
// only once it maps the window has the window fitted again then.
void setWholeFrame(QWidget& window, const QRect& frame);

// Once, when a window is made: its whole frame (the window manager's part
// included, once that is known) centred on the free area of the screen under
// the pointer, or of the primary screen, and kept on screen (setWholeFrame).
void centreOnScreen(QWidget& window);

// Makes `window` exactly as large as the content of `area` (its only content)
// and has it follow the content as it grows or shrinks, as a fixed-size
// window does, but never larger than the free area of its screen: there the
// window stops and `area` scrolls. Once shown it is also kept inside that
// free area, its frame included.
void fitToContentOnScreen(QWidget& window, QScrollArea& area);

// Where the window manager's part of a window's frame is read from; empty:
// the window system (QWindow::frameMargins). Tests set it so that a platform
// that knows the part at once stands for one whose window manager adds it
// only once it has mapped the window and takes it back when it unmaps it.
void setWindowManagerPartSource(std::function<QMargins(const QWindow&)> source);

} // namespace scrivlet
