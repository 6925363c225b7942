#pragma once

#include <QProxyStyle>

namespace scrivlet {

// Fusion with the kit's marks on it: check boxes, radio buttons and text
// fields outlined in `controlOutline` (a disabled box in the dimmer
// `controlOutlineDisabled`), keyboard focus shown as a 2-pixel ring
// in `focusRing`, text fields that keep their text off the border, and
// scroll bars whose thumb is the stronger piece against a quiet track.
class KitStyle final : public QProxyStyle {
    Q_OBJECT

public:
    KitStyle();

    // Space between a text field's border and its text, on the left and right.
    static constexpr int kFieldInset = 6;
    static constexpr int kFocusLineWidth = 2;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
};

} // namespace scrivlet
