#pragma once

#include "components/Appearance.h"

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace scrivlet {

class SettingsStore;

namespace test {

// The application in the kit's style and the palette of one look, as it
// runs; the style and palette it had before come back when this goes.
class ApplicationLook {
public:
    explicit ApplicationLook(Appearance appearance);
    ~ApplicationLook();
    ApplicationLook(const ApplicationLook&) = delete;
    ApplicationLook& operator=(const ApplicationLook&) = delete;

    // Changes the look as the Appearance setting does in the application:
    // the application's palette first, then the setting in `settings`, which
    // the windows that keep a look of their own follow.
    void switchTo(Appearance appearance, SettingsStore& settings);

private:
    QString style_;
    bool kitStyled_;
    QPalette palette_;
};

// The texts `window` shows that `render` (a render of that window) paints too
// faint to read: kit texts, labels, text blocks, editors, and the titles of
// buttons, check boxes and pickers. A text is faint when its strongest ink
// stands off the colour painted most under it by less than a reader needs:
// 4.5:1, or 3:1 for large text (24 pixels, or 19 bold). Disabled controls
// are left out, being dimmed on purpose, and so are symbols with no letter or
// digit (a bullet, a cross), which are not read. Each faint text is given as
// "<class> '<text>' <ratio>:1, ink <colour> on <colour>".
QStringList faintTexts(const QWidget& window, const QImage& render);

// How one text of `window` reads in `render`, measured as faintTexts()
// measures it, disabled or not: the text, its strongest ink, the colour
// painted most under it and their contrast. None for a widget that shows no
// text with a letter or digit, or none of it on screen.
struct ShownInk {
    QString text;
    QColor ink;
    QColor under;
    double contrast = 1;
};
std::optional<ShownInk> shownInk(const QWidget& window, const QImage& render, const QWidget& widget);

} // namespace test

} // namespace scrivlet
