/*
 * Answers the Workspace's font names mostly with the shared Font roles, several names to one role:
 * bodySmall and labelMedium both follow lpLabel, so a change there reaches both.
 */
#include "ScrivletWorkspaceTheme.h"

namespace scrivlet::ScrivletWorkspaceTheme {

namespace Fonts {

const QFont& displayMedium()
{
    return Font::lpScreenTitle();
}

const QFont& displaySmall()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold on to it.
    static const QFont font = Font::system(15, true);
    return font;
}

const QFont& bodyMedium()
{
    return Font::lpBody();
}

const QFont& bodySmall()
{
    return Font::lpLabel();
}

const QFont& codeLarge()
{
    static const QFont font = Font::system(12.5, false, true);
    return font;
}

const QFont& codeMedium()
{
    static const QFont font = Font::system(12, false, true);
    return font;
}

const QFont& codeSmall()
{
    return Font::lpChip();
}

const QFont& labelLarge()
{
    return Font::lpRow();
}

const QFont& labelMedium()
{
    return Font::lpLabel();
}

const QFont& labelSmall()
{
    return Font::lpChip();
}

const QFont& caption()
{
    return Font::lpMeta();
}

const QFont& statNumber()
{
    return Font::lpScreenTitle();
}

} // namespace Fonts

AdaptiveColor providerColor(std::uint32_t)
{
    return Colors::fg2;
}

} // namespace scrivlet::ScrivletWorkspaceTheme
