#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>

class QWindow;

namespace scrivlet {

// Mouse-button presses made outside this application, as the desktop reports
// them. Unavailable sources answer false from start.
class GlobalButtonPresses {
public:
    virtual ~GlobalButtonPresses() = default;
    // Calls `pressed` for every mouse-button press anywhere on the desktop
    // until stop; false when the desktop cannot report them.
    virtual bool start(std::function<void()> pressed) = 0;
    virtual void stop() = 0;
};

// The palette's three monitors while it is presented: a press in any of this
// application's windows other than the panel hides the palette, a press
// elsewhere on the desktop does too, and modifier changes in the panel reach
// the launcher. Nothing hides while the folder chooser is open. Every event is
// passed on. Main thread only.
class PalettePanelMonitors final : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // The panel's window; none before the panel exists.
        std::function<QWindow*()> panel;
        std::function<bool()> choosingRepository;
        std::function<void()> hide;
        std::function<void(Qt::KeyboardModifiers)> modifiersChanged;
        // The pointer's global position, for presses from the desktop.
        std::function<QPointF()> pointer;
        // Whether a press at this global position leaves hiding the palette to
        // something else (the status item's menu, as it closes); none: no press does.
        std::function<bool(QPointF)> hidesItself;
    };

    // `global` may be null (no desktop source); it must outlive this object.
    PalettePanelMonitors(Hooks hooks, GlobalButtonPresses* global, QObject* parent = nullptr);
    ~PalettePanelMonitors() override;

    // Removes any installed monitors, then installs all three.
    void install();
    void remove();

    bool localInstalled() const { return localInstalled_; }
    bool globalInstalled() const { return globalInstalled_; }

    // Whether `window` is the panel or one of its own popups.
    static bool belongsToPanel(const QWindow* window, const QWindow* panel);
    // The modifiers held once a press or release of `key` is done; other keys leave `held` as it is.
    static Qt::KeyboardModifiers modifiersAfter(int key, bool pressed, Qt::KeyboardModifiers held);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pressedOnDesktop();

    Hooks hooks_;
    GlobalButtonPresses* global_;
    bool localInstalled_ = false;
    bool globalInstalled_ = false;
};

} // namespace scrivlet
