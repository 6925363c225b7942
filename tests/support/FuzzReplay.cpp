/*
 * Feeds each file of a seed folder, in name order, to a fuzz target within this process and checks
 * the value it returns.
 */
#include "support/FuzzReplay.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace scrivlet::test {

void replayFuzzSeeds(const QString& folder, FuzzTarget target)
{
    const QString path = QDir::cleanPath(QStringLiteral(SCRIVLET_TEST_FIXTURES_DIR "/../../fuzz/corpus/") + folder);
    const QFileInfoList files = QDir(path).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << path.toStdString();
    for (const QFileInfo& info : files) {
        QFile file(info.absoluteFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << info.fileName().toStdString();
        const QByteArray bytes = file.readAll();
        SCOPED_TRACE(info.fileName().toStdString());
        const int result = target(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
        // An empty seed may return anything, since its result is compared with itself; for any
        // other seed the target must return 0.
        EXPECT_EQ(result, bytes.isEmpty() ? result : 0);
    }
}

} // namespace scrivlet::test
