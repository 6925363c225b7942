#include "components/editing/DocumentPositionMap.h"

#include <QString>

#include <gtest/gtest.h>

#include <random>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

QString documentForm(QString text)
{
    text.replace(QStringLiteral("\r\n"), QChar(0x2029));
    text.replace(QLatin1Char('\r'), QChar(0x2029));
    text.replace(QLatin1Char('\n'), QChar(0x2029));
    return text;
}

// Edits made of CR, LF and letters, so pairs are made and broken at every
// edge: after each, rewriting the document as told must give the document of
// the new text, and positions must agree with a map built afresh.
TEST(DocumentPositionMapTest, RewritesFollowPairsMadeAndBrokenAtTheEdgesOfEachEdit)
{
    std::mt19937 random(25);
    const QString alphabet = QStringLiteral("\r\nab");
    const auto pick = [&](int count) {
        QString piece;
        for (int index = 0; index < count; ++index) {
            piece += alphabet[static_cast<qsizetype>(random() % alphabet.size())];
        }
        return piece;
    };
    QString text = QStringLiteral("a\r\nb\rc\n\r\n");
    DocumentPositionMap map;
    map.reset(text);
    QString document = documentForm(text);
    for (int round = 0; round < 2000; ++round) {
        const qsizetype position = static_cast<qsizetype>(random() % (text.size() + 1));
        const qsizetype removed = static_cast<qsizetype>(random() % (text.size() - position + 1)) % 4;
        const QString inserted = pick(static_cast<int>(random() % 4));
        text.replace(position, removed, inserted);
        const DocumentPositionMap::Rewrite rewrite = map.update(text, position, removed, inserted.size());
        document.replace(rewrite.documentStart, rewrite.documentEnd - rewrite.documentStart,
                         documentForm(text.sliced(rewrite.textStart, rewrite.textEnd - rewrite.textStart)));
        ASSERT_EQ(document, documentForm(text)) << round;

        DocumentPositionMap fresh;
        fresh.reset(text);
        for (qsizetype at = 0; at <= document.size(); ++at) {
            ASSERT_EQ(map.toText(at), fresh.toText(at));
            ASSERT_EQ(map.toDocument(map.toText(at)), at);
        }
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
