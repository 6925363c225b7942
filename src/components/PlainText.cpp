/*
 * Turns outside text into forms that tooltips, titles and labels show literally. Tooltips and
 * titles are rewritten as strings, while a label keeps its text unchanged and is switched to plain
 * format instead. Both tooltip setters share one conversion, and the label factory shares its
 * setup with the function that prepares an existing label.
 */
#include "components/PlainText.h"

#include <QLabel>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QWidget>

namespace scrivlet {

QString plainToolTip(const QString& text)
{
    // A tooltip reads its text as markup exactly when this guess says so;
    // such a text is handed over escaped, its white space kept.
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget& widget, const QString& text)
{
    widget.setToolTip(plainToolTip(text));
}

void setPlainToolTip(QSystemTrayIcon& icon, const QString& text)
{
    icon.setToolTip(plainToolTip(text));
}

// Walks the title once: "R&D", CR LF, "x" becomes "R&&D x", since the CR is dropped and the LF
// after it turns into the space.
QString plainTitle(const QString& title)
{
    QString shown;
    // Room for four doubled ampersands before the string may have to grow.
    shown.reserve(title.size() + 4);
    for (qsizetype index = 0; index < title.size(); ++index) {
        const QChar c = title.at(index);
        if (c == u'&') {
            shown += QStringLiteral("&&");
        } else if (c == u'\r' && index + 1 < title.size() && title.at(index + 1) == u'\n') {
            continue;  // CR LF is one break
        } else if (c == u'\t' || c == u'\n' || c == u'\r' || c == QChar::LineSeparator ||
                   c == QChar::ParagraphSeparator) {
            shown += u' ';
        } else {
            shown += c;
        }
    }
    return shown;
}

// Options left at their defaults change nothing: a font, selection flags or word wrap the label
// already has stay in place.
void makePlainLabel(QLabel& label, const PlainLabelOptions& options)
{
    label.setTextFormat(Qt::PlainText);
    if (options.font) {
        label.setFont(*options.font);
    }
    switch (options.selection) {
    case PlainSelection::none:
        break;
    case PlainSelection::byMouse:
        // The flags replace the label's whole set, so its default link interaction goes as well.
        label.setTextInteractionFlags(Qt::TextSelectableByMouse);
        break;
    case PlainSelection::byMouseAndKeyboard:
        label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        break;
    }
    if (options.wordWrap) {
        label.setWordWrap(true);
    }
}

QLabel* plainLabel(const QString& text, const PlainLabelOptions& options, QWidget* parent)
{
    auto* label = new QLabel(parent);
    makePlainLabel(*label, options);
    label->setText(text);
    return label;
}

} // namespace scrivlet
