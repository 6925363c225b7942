#include "foundation/UserDefaults.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The defaults file read past a leading byte-order mark exactly as Qt's INI
// format reads it without one: every key in its group, no format error, and
// the file untouched until the next write, which writes Qt's INI.
TEST(UserDefaults, ALeadingByteOrderMarkReadsAsTheFileWithout)
{
    const QByteArray ini = "[Workspace]\nframe=@ByteArray(\\x1\\x2)\nscreen=recipes\n\n"
                           "[General]\nlist=a, b\n";
    QTemporaryDir folder;
    const QString plain = folder.filePath(QStringLiteral("plain.conf"));
    const QString marked = folder.filePath(QStringLiteral("marked.conf"));
    writeAll(plain, ini);
    writeAll(marked, "\xEF\xBB\xBF" + ini);

    const QSettings expected(plain, QSettings::IniFormat);
    ASSERT_EQ(expected.status(), QSettings::NoError);
    for (const QString& path : {plain, marked}) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray before = readAll(path);
        {
            const QSettings read(path, userdefaults::defaultsFormat());
            EXPECT_EQ(read.status(), QSettings::NoError);
            EXPECT_EQ(read.allKeys(), expected.allKeys());
            for (const QString& key : expected.allKeys()) {
                EXPECT_EQ(read.value(key), expected.value(key)) << key.toStdString();
            }
        }
        EXPECT_EQ(readAll(path), before) << "reading writes nothing";
    }

    {
        QSettings written(marked, userdefaults::defaultsFormat());
        written.setValue(QStringLiteral("Workspace/screen"), QStringLiteral("run"));
        written.sync();
        EXPECT_EQ(written.status(), QSettings::NoError);
    }
    EXPECT_FALSE(readAll(marked).startsWith("\xEF\xBB\xBF"));
    const QSettings again(marked, QSettings::IniFormat);
    EXPECT_EQ(again.status(), QSettings::NoError);
    EXPECT_EQ(again.value(QStringLiteral("Workspace/screen")).toString(), QStringLiteral("run"));
    EXPECT_EQ(again.value(QStringLiteral("Workspace/frame")).toByteArray(), QByteArray("\x01\x02"));
    EXPECT_EQ(again.value(QStringLiteral("list")).toStringList(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
