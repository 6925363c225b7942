#pragma once

#include "platform/InputFocus.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <optional>

class QWidget;
class QWindow;

namespace scrivlet {

// Gives the keys back when a window of ours that had them closes (a sheet, a
// dialog, the palette, a window hidden by its key): to where they came from
// as it opened, a window of ours still shown or another application's window;
// else to the window it belongs to, else to the last other window of ours
// still shown, as the application stays in front. A window manager may do
// that itself; without one the X input focus falls to the root window, and
// the keys would reach a window only while the pointer lies over it. Only
// where the keys went nowhere: a click or the desktop that took them
// elsewhere keeps them there. A window held behind a sheet or a question
// that is given the keys (a click on it: the toolkit asks for whatever is
// clicked, and a window manager, or none, may agree) hands them on to that
// sheet or question, where they can act. Watches every window of the
// application while it exists; main thread only.
class WindowKeys final : public QObject {
public:
    // What is known as a window of ours closes.
    struct Closing {
        bool hadKeys = false;      // it had the keys as it closed
        bool keysElsewhere = false; // another window has them now
        bool originShown = false;   // the window of ours that had the keys when it opened is still shown
        bool ownerShown = false;    // the window it belongs to is shown
        bool foreignOrigin = false; // another client's window (or the pointer) had the keys when it opened
        bool otherShown = false;    // another window of ours that had the keys before is still shown
    };
    enum class Target {
        none,          // the keys stay where they are
        origin,        // the window of ours it came from
        owner,         // the window it belongs to
        foreignOrigin, // another client's window, or the pointer, as before it opened
        other,         // the last other window of ours that had the keys
    };
    static Target target(const Closing& closing);

    // The sheet or question, shown over `window` or over the whole
    // application, that keeps the pointer and the keys out of it as the
    // toolkit rules; none for one opened from `window` itself.
    static const QWidget* modalOver(const QWidget& window);

    explicit WindowKeys(InputFocusOperations focus, QObject* parent = nullptr);
    ~WindowKeys() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Origin {
        QPointer<QWindow> own;
        std::optional<InputFocusOperations::Holder> foreign;
    };

    void opened(QWidget& window);
    // The keys came to `window`: on to the sheet or question in front of it, if any.
    void keysCame(QWindow& window);
    void closed(QWidget& window);
    QWindow* ownWindow(const InputFocusOperations::Holder& holder) const;
    // The window of ours that had the keys last, other than `closing`, while shown.
    QWindow* lastOther(const QWindow* closing) const;

    InputFocusOperations focus_;
    QHash<const QWidget*, Origin> origins_;
    // The windows whose end is watched, each once however often it opens.
    QSet<const QWidget*> watched_;
    // The latest window of ours with the keys: the toolkit learns only a
    // moment later that a closed window lost them.
    QPointer<QWindow> keys_;
    // The windows of ours that had the keys, the latest first.
    QList<QPointer<QWindow>> recent_;
};

} // namespace scrivlet
