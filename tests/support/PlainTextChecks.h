#pragma once

#include <QString>

namespace scrivlet::test {

// What a tooltip set to `toolTip` shows: its text as the tooltip's label
// reads it, and how many resources (images, style sheets) reading it asked
// for. A label reads a text as markup when Qt guesses it is.
struct ShownToolTip {
    QString text;
    int resourcesRequested = 0;
};
ShownToolTip shownToolTip(const QString& toolTip);

// What a menu entry or button titled `title` shows: each "&&" as "&", any
// other "&" taken as the shortcut mark and not shown.
QString shownTitle(const QString& title);

} // namespace scrivlet::test
