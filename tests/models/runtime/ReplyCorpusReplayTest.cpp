// Runs the reply fuzz target itself over its seed corpus in the ordinary
// sanitizer build: the target traps when a parser breaks one of its promises,
// so every seed keeps holding without clang or libFuzzer.
#include "FuzzTargets.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, ReplySeedsKeepEveryParserPromise)
{
    const QString folder = QDir::cleanPath(QStringLiteral(SCRIVLET_TEST_FIXTURES_DIR "/../../fuzz/corpus/reply"));
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << folder.toStdString();
    for (const QFileInfo& info : files) {
        QFile file(info.absoluteFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << info.fileName().toStdString();
        const QByteArray bytes = file.readAll();
        SCOPED_TRACE(info.fileName().toStdString());
        EXPECT_EQ(replayQuirnReplyFuzz(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        static_cast<std::size_t>(bytes.size())),
                  bytes.isEmpty() ? -1 : 0);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
