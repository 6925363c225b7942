/*
 * Works out what a user would see of a tooltip or a title, by laying the tooltip out in a document
 * that counts resource requests and by dropping the shortcut marks from the title.
 */
#include "support/PlainTextChecks.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QVariant>

namespace scrivlet::test {

namespace {

class CountingDocument final : public QTextDocument {
public:
    int requests = 0;

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        ++requests;
        return QTextDocument::loadResource(type, name);
    }
};

} // namespace

ShownToolTip shownToolTip(const QString& toolTip)
{
    if (!Qt::mightBeRichText(toolTip)) {
        return {toolTip, 0};
    }
    CountingDocument document;
    document.setHtml(toolTip);
    // Images are asked for when the text is laid out.
    document.setTextWidth(400);
    (void)document.documentLayout()->documentSize();
    return {document.toPlainText(), document.requests};
}

QString shownTitle(const QString& title)
{
    QString shown;
    for (qsizetype index = 0; index < title.size(); ++index) {
        // An "&" at the very end has nothing to mark and stays: "&Save && Quit" gives "Save &
        // Quit", while "Save &" is unchanged.
        if (title.at(index) == u'&' && index + 1 < title.size()) {
            ++index;  // "&&" shows one "&"; "&x" shows "x"
        }
        shown += title.at(index);
    }
    return shown;
}

} // namespace scrivlet::test
