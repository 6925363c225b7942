#pragma once

#include <QPointer>
#include <QWidget>

namespace scrivlet {

// The keyboard-focus ring: a rounded outline 2 points outside a field, laid
// over it in the field's parent. It never takes pointer events, and while it
// is off it is still there, only invisible. It follows the field's focus
// unless told otherwise with setFocused.
class FocusRing final : public QWidget {
    Q_OBJECT

public:
    // Lives as long as `target`.
    FocusRing(QWidget* target, double cornerRadius);

    void setFocused(bool focused);
    bool isFocused() const { return focused_; }
    QWidget* target() const { return target_; }

    // How far the ring's outline lies outside the field, and its width.
    static constexpr double kOutset = 2.0;
    static constexpr double kLineWidth = 2.0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QPointer<QWidget> target_;
    double cornerRadius_;
    bool focused_ = false;
};

// Lays a focus ring of `cornerRadius` over `field`; it shows while the field
// has keyboard focus. The ring belongs to the field.
FocusRing* rizidezaFocusRing(QWidget* field, double cornerRadius);

} // namespace scrivlet
