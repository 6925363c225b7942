#pragma once

class QWidget;

namespace scrivlet {

// Each time `dialog` shows, it is centred on its parent's window (on the screen
// under the pointer when it has none) and kept on that screen. Qt places only
// its own dialogs, and only before they know their final size; a window manager
// places the rest wherever it likes, and without one they open at the corner.
void centreOnOwnerWhenShown(QWidget& dialog);

} // namespace scrivlet
