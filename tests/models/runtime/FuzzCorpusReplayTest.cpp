// Replays the fuzzers' seed corpora in the ordinary sanitizer build, so every
// seed keeps passing without clang or libFuzzer: nothing may crash, seeds named
// valid-* must be accepted and seeds named refuse-* must be refused.
#include "models/runtime/QuirnJSONReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

QString corpusDirectory(const QString& name)
{
    return QDir::cleanPath(QStringLiteral(SCRIVLET_TEST_FIXTURES_DIR "/../../fuzz/corpus/") + name);
}

QFileInfoList corpusFiles(const QString& name)
{
    return QDir(corpusDirectory(name)).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
}

TEST(FuzzCorpusReplay, JsonReaderSeedsAreReadAsTheirNamesSay)
{
    const QFileInfoList files = corpusFiles(QStringLiteral("json-reader"));
    ASSERT_FALSE(files.isEmpty()) << corpusDirectory(QStringLiteral("json-reader")).toStdString();
    int valid = 0;
    int refused = 0;
    for (const QFileInfo& info : files) {
        QFile file(info.absoluteFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << info.fileName().toStdString();
        const QByteArray bytes = file.readAll();
        const auto result = QuirnJSONParser(bytes).parse();
        const QString name = info.fileName();
        if (name.startsWith(QStringLiteral("valid-"))) {
            EXPECT_TRUE(result.has_value()) << name.toStdString();
            ++valid;
        } else if (name.startsWith(QStringLiteral("refuse-"))) {
            ASSERT_FALSE(result.has_value()) << name.toStdString();
            EXPECT_EQ(result.error(), QuirnProtocolError::invalidResponse()) << name.toStdString();
            ++refused;
        }
    }
    // The corpus keeps both kinds, so this test checks both directions.
    EXPECT_GT(valid, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
