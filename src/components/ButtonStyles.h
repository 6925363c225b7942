#pragma once

#include "components/ScrivletTheme.h"

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QPalette>

namespace scrivlet {

// What a button style is drawn from: the control's enabled flag, whether the
// pointer is over it and whether it is held down.
struct ButtonState {
    bool enabled = true;
    bool hovered = false;
    bool pressed = false;
};

// How a button looks in one state. A transparent fill or border is not drawn.
struct ButtonLook {
    QColor label;
    QColor fill;
    QColor border;
    bool borderInset = true;  // stroked inside the outline, else centred on it
    double opacity = 1.0;

    bool operator==(const ButtonLook&) const = default;
};

// A style draws a button's label and background from its state. Styles with
// no disabled look of their own show Qt's: the label in the palette's disabled
// text colour, and no hover or pressed look, so a disabled button never reads
// as one that can be clicked.
class ButtonStyle {
public:
    virtual ~ButtonStyle() = default;

    virtual ButtonLook look(const ButtonState& state, Appearance appearance, const QPalette& palette) const = 0;
    // Space between the label and the edge: above and below, left and right.
    virtual QMarginsF padding() const = 0;
    virtual const QFont& font() const { return Font::lpLabel(); }
    virtual double cornerRadius() const { return 6; }

protected:
    // Qt's disabled look for the label.
    static QColor disabledLabel(const QPalette& palette);
};

// The accent-filled primary button of the palette and Settings.
class AmberButtonStyle final : public ButtonStyle {
public:
    ButtonLook look(const ButtonState& state, Appearance appearance, const QPalette& palette) const override;
    QMarginsF padding() const override { return {11, 6, 11, 6}; }
    // The fill for the state: dim when disabled or pressed, lighter on hover.
    static AdaptiveColor backgroundColor(const ButtonState& state);
};

// The bordered secondary button of the palette and Settings.
class RizidezaBorderedButtonStyle final : public ButtonStyle {
public:
    ButtonLook look(const ButtonState& state, Appearance appearance, const QPalette& palette) const override;
    QMarginsF padding() const override { return {11, 6, 11, 6}; }
};

} // namespace scrivlet
