#pragma once

#include "models/palette/PaletteModels.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <Qt>

#include <functional>
#include <optional>

namespace scrivlet {

// One key press as the Compare window's key monitor sees it, in QtCore terms.
// Keys follow the application's key map: Command is Ctrl, Option is Alt,
// Control is Super (Qt's Meta).
struct CompareKeyPress {
    int key = 0;  // a Qt::Key; printable keys by their upper-case character
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool inCompareWindow = true;   // the press belongs to the Compare window
    bool hasMarkedText = false;    // the focused text view is composing with an input method
};

// What the key monitor does with a press.
struct CompareKeyCommand {
    enum class Kind {
        Pass,        // the press goes on unchanged
        Escape,
        Cancel,      // Ctrl+.
        Submit,      // Ctrl+Return or Ctrl+Enter, compose only
        OpenDiff,    // Ctrl+D, results only
        KeepColumn,  // Ctrl+1 to Ctrl+3, results only
    };
    Kind kind = Kind::Pass;
    int column = -1;  // for KeepColumn, from 0

    bool consumes() const { return kind != Kind::Pass; }
    bool operator==(const CompareKeyCommand&) const = default;
};

// The key monitor the controller hands its window while it is shown: the
// window asks `decide` before any other handling of a press and, when the
// answer consumes it, calls `perform` and stops the press there.
struct CompareKeyMonitor {
    std::function<CompareKeyCommand(const CompareKeyPress&)> decide;
    std::function<void(const CompareKeyCommand&)> perform;
};

// The screens the window can be placed on, as usable areas.
struct CompareScreens {
    std::optional<QRect> windowScreen;   // the screen the window is on
    std::optional<QRect> pointerScreen;  // the first screen holding the pointer
    std::optional<QRect> primaryScreen;
};

// The platform window of the Compare view, as the controller drives it. The
// controller creates it on the first presentation and releases it at shutdown.
class CompareWindowSurface {
public:
    virtual ~CompareWindowSurface() = default;

    virtual CompareScreens screens() const = 0;
    virtual QRect frame() const = 0;
    virtual void setFrame(const QRect& frame, const QSize& minimumSize) = 0;
    virtual void setTitle(const QString& title) = 0;
    // None, like system, follows the desktop.
    virtual void setAppearance(std::optional<PaletteAppearance> appearance) = 0;
    // Shows the window in front, activated, restored when minimised.
    virtual void present() = 0;
    virtual void orderOut() = 0;
    virtual void installKeyMonitor(CompareKeyMonitor monitor) = 0;
    virtual void removeKeyMonitor() = 0;
};

} // namespace scrivlet
