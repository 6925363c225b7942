#pragma once

#include <QStringView>

#include <vector>

namespace scrivlet {

// Positions of a session's text against the QTextDocument that shows it. The
// document turns CR, LF, CR LF and U+2029 into one block break each, so the
// two differ only where a CR LF pair (two units) is one document position.
class DocumentPositionMap {
public:
    void reset(QStringView text);

    qsizetype toDocument(qsizetype textPosition) const;
    qsizetype toText(qsizetype documentPosition) const;

    // What to rewrite in the document after text[position, position +
    // removedLength) became insertedLength units of `text` (the new whole
    // text): the document stretch [documentStart, documentEnd) gets
    // text[textStart, textEnd). Widened over a CR or LF next to the change, so
    // a pair made or broken there is redrawn. Updates the map.
    struct Rewrite {
        qsizetype documentStart = 0;
        qsizetype documentEnd = 0;
        qsizetype textStart = 0;
        qsizetype textEnd = 0;
    };
    Rewrite update(QStringView text, qsizetype position, qsizetype removedLength, qsizetype insertedLength);

private:
    std::vector<qsizetype> pairs_;  // text position of every CR followed by LF, ascending
};

} // namespace scrivlet
