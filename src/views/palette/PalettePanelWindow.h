#pragma once

#include "foundation/Clock.h"
#include "foundation/Scheduler.h"
#include "models/palette/PaletteGeometry.h"
#include "services/palette/CommandPaletteController.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QKeyEvent;
class QPropertyAnimation;

namespace scrivlet {

class CommandPaletteView;
class GlobalButtonPresses;
class ImprovementJobCoordinator;
class PalettePanelMonitors;
class SettingsStore;

// The palette's floating panel: a frameless tool window that stays on top of
// the others, on the screen under the pointer, holding the palette's view. It
// fills in the controller's panel operations, places itself by the palette's
// geometry and hands the controller its keys.
//
// X11 gives a window the keyboard only by activating it, so the panel
// activates itself when it takes the keys. Presses outside it hide it; where
// the desktop cannot report them, losing activation does.
class PalettePanelWindow final : public QWidget {
    Q_OBJECT

public:
    struct Environment {
        const Clock* clock = nullptr;   // none: the live clock
        Scheduler* scheduler = nullptr; // none: the main thread's timers
        // The desktop's screens in its order, and which of them is primary;
        // none: the application's screens.
        std::function<std::vector<PalettePanelGeometry::Screen>()> screens;
        std::function<std::size_t()> primaryScreen;
        // The pointer's global position; none: the cursor's.
        std::function<QPointF()> pointer;
        // Presses anywhere on the desktop; none: only this application's.
        GlobalButtonPresses* globalPresses = nullptr;
        // Whether a press at a global position hides the palette its own way;
        // none: every press outside the panel hides it.
        std::function<bool(QPointF)> hidesItself;
        // None: the kit's reduce-motion setting.
        std::function<bool()> reduceMotion;
    };

    PalettePanelWindow(CommandPaletteController& palette, SettingsStore& settings, ImprovementJobCoordinator& jobs,
                       Environment environment, QWidget* parent = nullptr);
    ~PalettePanelWindow() override;

    // The operations the controller calls; give them with setPanel.
    CommandPaletteController::Panel panel();

    CommandPaletteView& view() const { return *view_; }
    PalettePanelMonitors& monitors() const { return *monitors_; }
    bool built() const { return built_; }
    bool isAnimating() const;

    // Places the panel again after the screens changed.
    void reattachToScreen();
    void updateAppearance();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void present(bool key, bool initial);
    void orderOut();
    // Fits the panel to what its mode shows once the views have followed the
    // change that asked for it.
    void requestFit();
    void resizeToFit();
    // Brings a message that came up into view once the panel has its frame:
    // on a short screen the body scrolls and the messages sit at its end.
    // `settled`: the window system reported the frame, whatever it is.
    void revealMessages(bool settled);
    // The frame the panel was last placed at, top-left; the window system's
    // own report of it can lag behind or read a window manager's interim
    // position.
    QRect currentFrame() const;
    void focusEditor();
    std::optional<bool> moveFocus(bool backward);
    void chooseFolder(std::function<void(std::optional<QString>)> chosen);
    void setFrame(const QRectF& bottomLeft, bool animate);
    void routeKeys();
    double axis() const;
    std::vector<PalettePanelGeometry::Screen> screens() const;
    std::size_t primaryScreen() const;
    QPointF pointer() const;
    bool reduceMotion() const;

    CommandPaletteController& palette_;
    SettingsStore& settings_;
    ImprovementJobCoordinator& jobs_;
    Environment environment_;
    CommandPaletteView* view_ = nullptr;
    std::unique_ptr<PalettePanelMonitors> monitors_;
    QPropertyAnimation* animation_ = nullptr;
    std::optional<QRect> placed_;
    bool fitRequested_ = false;
    bool revealPending_ = false;
    // The mode changed since the panel was last fitted.
    bool modeChanged_ = false;
    bool built_ = false;
};

// The palette's key event for a Qt key press.
PaletteKeyEvent paletteKeyEvent(const QKeyEvent& event);

} // namespace scrivlet
