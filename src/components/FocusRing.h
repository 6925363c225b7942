#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

namespace scrivlet {

class KitText;

// The keyboard-focus ring: a rounded outline 2 points outside a field, laid
// over it. It never takes pointer events, and while it is off it is still
// there, only invisible. It follows the field's focus unless told otherwise
// with setFocused.
//
// The ring lives in the nearest widget round the field that shows it whole
// and at full strength, so a row or box exactly as tall as its buttons does
// not cut their rings and a dimmed card does not dim them; it never reaches
// past the view of a scroll area or out of the window.
// Where even that cuts it, the cut sides are drawn just inside the field.
class FocusRing final : public QWidget {
    Q_OBJECT

public:
    // Lives as long as `target`.
    FocusRing(QWidget* target, double cornerRadius);

    void setFocused(bool focused);
    bool isFocused() const { return focused_; }
    QWidget* target() const { return target_; }
    // A heading's mark (headingFocusMark): a bar under its title's text.
    bool marksHeading() const { return !title_.isNull(); }
    // What it draws, in its own coordinates: the outline round the field, or
    // the bar under the heading's title.
    QRectF drawnShape() const;

    // How far the ring's outline lies outside the field, and its width.
    static constexpr double kOutset = 2.0;
    static constexpr double kLineWidth = 2.0;
    // The room round a field that its whole ring needs, in whole points.
    static constexpr int kRoom = static_cast<int>(kOutset + kLineWidth / 2 + 0.99);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Places the ring over the field. `inLayoutPass`: the field or a widget
    // round it has just been moved or sized, perhaps by a layout at work.
    void follow(bool inLayoutPass = false);
    // Watches the widgets between the field and the ring's host, whose moves
    // and sizes place the ring.
    void watch(QWidget* host);

    friend FocusRing* headingFocusMark(QWidget* heading, KitText& title);

    QPointer<QWidget> target_;
    // Set for a heading's mark: the title it underlines.
    QPointer<KitText> title_;
    QList<QPointer<QWidget>> watched_;
    double cornerRadius_;
    bool focused_ = false;
    bool followPending_ = false;
};

// Lays a focus ring of `cornerRadius` over `field`; it shows while the field
// has keyboard focus. The ring belongs to the field.
FocusRing* rizidezaFocusRing(QWidget* field, double cornerRadius);

// Marks the keyboard focus of `heading`, a heading that takes the keys (a
// screen's title), with a bar in the ring's colour under the last line of
// `title`'s text, as long as that line: a rounded box round a heading reads
// as a field to type in, and round a heading as wide as its screen it ran
// past the window's edge. The mark belongs to the heading.
FocusRing* headingFocusMark(QWidget* heading, KitText& title);

// What shows the ring of `keys`, the widget with the keyboard focus: the
// outermost box below `root` that hands its keys on to it through its focus
// proxies (a field round an editor and its hint), else `keys` itself.
QWidget& ringedField(QWidget& keys, const QWidget& root);

} // namespace scrivlet
