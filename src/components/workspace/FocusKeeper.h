#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QWidget;

namespace scrivlet {

// Keeps the keyboard focus of one part of a window (a Workspace screen, a
// sheet) inside that part when the widget holding it goes: hidden, disabled
// or deleted, most often because the card it stood on was built again. Left
// to Qt, the focus would move along the window's focus chain, wrap to the
// window's first control (the storage bar's "Clear Session…") or land on
// whatever button comes next, and the next Space or Return would press it.
//
// The focus waits on the part itself at once; then, once the views have been
// rebuilt and laid out, it goes to the widget that now stands where the lost
// one stood on the same card (the rebuilt control of the same role, else the
// next one in reading order), else to what `fallback` names, else it stays
// on the part. A focus that something else moves in the meantime is left
// where it was put. Made by the part's owner; lives as long as the part.
class FocusKeeper final : public QObject {
    Q_OBJECT

public:
    // `fallback`: where the keys go when the card offers nothing, for
    // example the screen's main editor; none leaves them on `area`.
    FocusKeeper(QWidget& area, std::function<QWidget*()> fallback);

    // The widget whose loss this keeper answers, if any.
    QWidget* held() const { return held_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where the lost widget stood: its card and both rectangles in the
    // area's coordinates, and what it was (its role), to find it rebuilt.
    struct Place {
        QPointer<QWidget> card;
        QRect cardRect;
        QRect rect;
        QString role;
    };

    void focusChanged(QWidget* old, QWidget* now);
    void hold(QWidget* widget);
    void release();
    // The held widget can no longer take the keys; `parks` puts them on the area meanwhile.
    void lose(bool parks);
    void settle();
    QWidget* successor() const;
    QWidget* cardAt(const QRect& rect) const;
    Place placeOf(QWidget& widget) const;
    QRect rectOf(const QWidget& widget) const;
    bool inArea(const QWidget* widget) const;
    bool canTakeKeys(const QWidget& widget) const;

    QWidget& area_;
    std::function<QWidget*()> fallback_;
    QPointer<QWidget> held_;
    QMetaObject::Connection heldGone_;
    Place place_;
    bool lost_ = false;
    bool settling_ = false;
};

// Where the keys go in a sheet when the control that held them goes: its
// first field that takes typing, else `primary` while it is on, else none
// (the sheet itself).
QWidget* sheetFocusFallback(QWidget& sheet, QWidget* primary);

} // namespace scrivlet
