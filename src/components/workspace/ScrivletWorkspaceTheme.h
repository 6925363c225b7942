#pragma once

#include "components/ScrivletTheme.h"
#include "components/editing/EditorColors.h"

#include <QFont>

#include <cstdint>

namespace scrivlet::ScrivletWorkspaceTheme {

// The Workspace's names for the palette colours: no value of its own, so the
// two kits always agree. The names shift one step against the palette's.
namespace Colors {
inline constexpr AdaptiveColor void_ = ScrivletTheme::Colors::page;
inline constexpr AdaptiveColor abyss = ScrivletTheme::Colors::sidebar;
inline constexpr AdaptiveColor depth = ScrivletTheme::Colors::surface;
inline constexpr AdaptiveColor surface = ScrivletTheme::Colors::elevated;
inline constexpr AdaptiveColor elevated = ScrivletTheme::Colors::input;
inline constexpr AdaptiveColor accentFill = ScrivletTheme::Colors::amber;
inline constexpr AdaptiveColor accentInk = ScrivletTheme::Colors::amberInk;
inline constexpr AdaptiveColor synapse = accentInk;
inline constexpr AdaptiveColor cortex = accentInk;
inline constexpr AdaptiveColor pulse = accentInk;
inline constexpr AdaptiveColor cortex2 = accentInk;
inline constexpr AdaptiveColor warning = accentInk;
inline constexpr AdaptiveColor signal = ScrivletTheme::Colors::success;
inline constexpr AdaptiveColor error = ScrivletTheme::Colors::error;
inline constexpr AdaptiveColor fg1 = ScrivletTheme::Colors::textPrimary;
inline constexpr AdaptiveColor fg2 = ScrivletTheme::Colors::textSecondary;
inline constexpr AdaptiveColor fg3 = ScrivletTheme::Colors::textTertiary;
inline constexpr AdaptiveColor fg4 = ScrivletTheme::Colors::border;
inline constexpr AdaptiveColor glass = ScrivletTheme::Colors::elevated;
inline constexpr AdaptiveColor glassBorder = ScrivletTheme::Colors::borderSubtle;
inline constexpr AdaptiveColor selectedRow = ScrivletTheme::Colors::selectedRow;
inline constexpr AdaptiveColor selectedRowLine = ScrivletTheme::Colors::selectedRowLine;
} // namespace Colors

namespace Fonts {
const QFont& displayMedium();
const QFont& displaySmall();
const QFont& bodyMedium();
const QFont& bodySmall();
const QFont& codeLarge();
const QFont& codeMedium();
const QFont& codeSmall();
const QFont& labelLarge();
const QFont& labelMedium();
const QFont& labelSmall();
const QFont& caption();
const QFont& statNumber();
} // namespace Fonts

// What the Workspace hands the editors it hosts: its text colour, and its
// tertiary one for the hint under a prompt editor.
inline constexpr EditorColors editorColors{Colors::fg1, Colors::fg3};

// Every provider is drawn in the one secondary text colour, whatever its
// catalogue colour.
AdaptiveColor providerColor(std::uint32_t hex);

} // namespace scrivlet::ScrivletWorkspaceTheme

namespace scrivlet {

// The names every Workspace view uses for the theme's colours and fonts.
namespace WorkspaceColors = ScrivletWorkspaceTheme::Colors;
namespace WorkspaceFonts = ScrivletWorkspaceTheme::Fonts;

} // namespace scrivlet
