#pragma once

#include "components/ButtonStyles.h"
#include "ScrivletWorkspaceTheme.h"

#include <QFont>

namespace scrivlet {

// The Workspace's filled button.
class NeonButtonStyle final : public ButtonStyle {
public:
    explicit NeonButtonStyle(AdaptiveColor color = ScrivletWorkspaceTheme::Colors::accentFill) : color_(color) {}
    ButtonLook look(const ButtonState& state, Appearance appearance, const QPalette& palette) const override;
    QMarginsF padding() const override { return {16, 7, 16, 7}; }

private:
    AdaptiveColor color_;
};

// The Workspace's raised secondary button.
class SurfaceButtonStyle final : public ButtonStyle {
public:
    ButtonLook look(const ButtonState& state, Appearance appearance, const QPalette& palette) const override;
    QMarginsF padding() const override { return {14, 7, 14, 7}; }
};

// The Workspace's text-only button.
class GhostButtonStyle final : public ButtonStyle {
public:
    ButtonLook look(const ButtonState& state, Appearance appearance, const QPalette& palette) const override;
    QMarginsF padding() const override { return {12, 7, 12, 7}; }
};

// The Workspace's outlined button in a given colour.
class AccentOutlineButtonStyle final : public ButtonStyle {
public:
    explicit AccentOutlineButtonStyle(AdaptiveColor color) : color_(color) {}
    ButtonLook look(const ButtonState& state, Appearance appearance, const QPalette& palette) const override;
    QMarginsF padding() const override { return {14, 7, 14, 7}; }

private:
    AdaptiveColor color_;
};

// The Workspace's text link in the accent colour, in `font`; the whole text
// rectangle takes clicks.
class LinkButtonStyle final : public ButtonStyle {
public:
    explicit LinkButtonStyle(const QFont& font) : font_(font) {}
    ButtonLook look(const ButtonState& state, Appearance appearance, const QPalette& palette) const override;
    QMarginsF padding() const override { return {0, 0, 0, 0}; }
    const QFont& font() const override { return font_; }

private:
    QFont font_;
};

} // namespace scrivlet
