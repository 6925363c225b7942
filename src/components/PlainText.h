#pragma once

#include <QFont>
#include <QString>

#include <optional>

class QLabel;
class QSystemTrayIcon;
class QWidget;

namespace scrivlet {

// Outside text (names, paths, outputs, messages) where Qt would read it as
// something else: a tooltip guesses markup from the text and would load an
// image it names, and a menu entry or button title takes "&" as the mark of
// its shortcut. Every tooltip, and every menu entry or button title that can
// carry outside text, goes through these.

// The tooltip form of `text`: shown exactly as written, line breaks
// included, never as markup.
QString plainToolTip(const QString& text);
// Gives `widget` the tooltip `text`, shown plain; an empty text removes it.
void setPlainToolTip(QWidget& widget, const QString& text);
void setPlainToolTip(QSystemTrayIcon& icon, const QString& text);

// The form of `title` that a menu entry or button shows exactly: an "&" is
// shown and makes no shortcut, and a tab or line break does not split the
// entry (a tab would start the shortcut column).
QString plainTitle(const QString& title);

// How the text of a plain label can be selected and copied.
enum class PlainSelection { none, byMouse, byMouseAndKeyboard };

struct PlainLabelOptions {
    std::optional<QFont> font;  // none: the parent's
    PlainSelection selection = PlainSelection::none;
    bool wordWrap = false;
};

// Makes `label` show its text exactly as written, never as markup (and so
// never a link or an image it names), in the options' font, selection and
// wrapping.
void makePlainLabel(QLabel& label, const PlainLabelOptions& options = {});
// A new label showing `text` that way.
QLabel* plainLabel(const QString& text, const PlainLabelOptions& options = {}, QWidget* parent = nullptr);

} // namespace scrivlet
