/*
 * Drives UserDefaults against real files in temporary folders and takes QSettings in its INI
 * format as the reference for what the text means. The usual path is to put an item in place, take
 * a snapshot of it, open it, set a value, sync or reset, and then compare the path with the
 * snapshot or have QSettings read the result. Objects are mostly destroyed before the file is
 * compared, so a write made on destruction would show too. Failures of the file system are brought
 * about by swapping single functions in UserDefaults::Operations, which is handed over at open.
 */
#include "foundation/UserDefaults.h"

#include "foundation/IniText.h"
#include "support/TemporaryHome.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// A file that cannot be opened gives the same empty array as an empty file, so a check that must
// tell the two apart goes through itemAt, which also records the kind.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT_TRUE leaves only this function, not the test that called it, and it needs a
// function returning void. The file is closed when the QFile goes out of scope, so the bytes are
// at the path once this returns.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Neither this key nor the frame key has a slash, so in the INI text both stand under [General]
// and are looked up without a group.
const QString kLibraryKey = QStringLiteral("repositoryQuestion.library.v1");
const QString kFrameKey = QStringLiteral("CockpitWindow");
const QByteArray kLibrary = R"({"entries":[{"path":"/src/app"}]})";
// The library line as Qt writes it.
const QByteArray kLibraryLine = R"(repositoryQuestion.library.v1=@ByteArray({\"entries\":[{\"path\":\"/src/app\"}]}))";
// The length is given because the fifth byte is NUL: built from the bare literal, the array would
// end after four bytes.
const QByteArray kFrame("\x01\xd9\xd0\xcb\x00\x03", 6);

// 200 bytes that are no text, the same each run.
QByteArray noiseBytes()
{
    // The standard fixes the sequence of mt19937 for a given seed, so the bytes are the same with
    // each standard library as well as in each run.
    std::mt19937 generator(80);
    QByteArray bytes;
    for (int index = 0; index < 200; ++index) {
        bytes.append(char(generator() & 0xFF));
    }
    return bytes;
}

// What is at a path: its kind and, for a file (or what a link leads to), its
// bytes; for a link, also where it leads.
struct ItemAtPath {
    // Zero stands for nothing at the path, as no file type has that value. An item absent before
    // and after therefore compares equal, and one that has appeared does not.
    mode_t kind = 0;
    QByteArray bytes;
    QString target;

    // Compares all three fields, so a link replaced by a regular file with the same bytes counts
    // as a change.
    bool operator==(const ItemAtPath&) const = default;
};

// Every name in the folder, hidden ones included.
QStringList namesIn(const QString& folder)
{
    // QDir::System is what brings in fifos and links that lead nowhere, which the listing would
    // leave out otherwise.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The order is by character code, with capitals first: "Scrivlet.conf" comes before
    // "elsewhere". Expected lists must be written in that order.
    names.sort();
    return names;
}

// Looks at the item twice: lstat tells what the name itself is, and stat then follows a link to
// see whether there are bytes to read.
ItemAtPath itemAt(const QString& path)
{
    // The word struct is needed, as the function of the same name hides the type.
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return {};
    }
    ItemAtPath item{.kind = mode_t(status.st_mode & S_IFMT), .bytes = {}, .target = {}};
    if (S_ISLNK(status.st_mode)) {
        item.target = QFile::symLinkTarget(path);
    }
    // Only a regular file is read. Opening a fifo for reading waits for a writer, and since there
    // is none the test would hang here.
    struct stat target {};
    if (::stat(QFile::encodeName(path).constData(), &target) == 0 && S_ISREG(target.st_mode)) {
        item.bytes = readAll(path);
    }
    return item;
}

// The defaults file read past a leading byte-order mark exactly as Qt's INI
// format reads it without one: every key in its group, no format error, and
// the file untouched until the next write, which writes Qt's INI.
TEST(UserDefaults, ALeadingByteOrderMarkReadsAsTheFileWithout)
{
    // The escapes stand for the two bytes 1 and 2, and the comma makes the last line a list of two
    // texts. The [General] header comes second, so keys must be put in the right group on both
    // sides of it.
    const QByteArray ini = "[Workspace]\nframe=@ByteArray(\\x1\\x2)\nscreen=recipes\n\n"
                           "[General]\nlist=a, b\n";
    QTemporaryDir folder;
    const QString plain = folder.filePath(QStringLiteral("plain.conf"));
    const QString marked = folder.filePath(QStringLiteral("marked.conf"));
    writeAll(plain, ini);
    writeAll(marked, "\xEF\xBB\xBF" + ini);

    // Reads the file without the mark, so it sets what both files must give: Workspace/frame,
    // Workspace/screen and list, the last without a group name.
    const QSettings expected(plain, QSettings::IniFormat);
    ASSERT_EQ(expected.status(), QSettings::NoError);
    for (const QString& path : {plain, marked}) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray before = readAll(path);
        {
            // The inner block ends the reader's life before the bytes are compared, so that a
            // write on destruction would be caught as well.
            const auto read = UserDefaults::open(path);
            EXPECT_FALSE(read->isKept());
            for (const QString& key : expected.allKeys()) {
                EXPECT_EQ(read->value(key), expected.value(key)) << key.toStdString();
            }
        }
        EXPECT_EQ(readAll(path), before) << "reading writes nothing";
    }

    {
        // One changed key is enough to have the whole file written anew, which is when the mark
        // goes.
        const auto written = UserDefaults::open(marked);
        written->setValue(QStringLiteral("Workspace/screen"), QStringLiteral("run"));
        EXPECT_TRUE(written->sync());
    }
    EXPECT_FALSE(readAll(marked).startsWith("\xEF\xBB\xBF"));
    // A fresh QSettings judges the result, so the check does not rest on the reader under test.
    // The frame and the list were not touched and must have come through the rewrite.
    const QSettings again(marked, QSettings::IniFormat);
    EXPECT_EQ(again.status(), QSettings::NoError);
    EXPECT_EQ(again.value(QStringLiteral("Workspace/screen")).toString(), QStringLiteral("run"));
    EXPECT_EQ(again.value(QStringLiteral("Workspace/frame")).toByteArray(), QByteArray("\x01\x02"));
    EXPECT_EQ(again.value(QStringLiteral("list")).toStringList(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

// Each kind of item in the file's place, read alone and read then given a
// frame: what cannot be read whole is kept exactly as it was, with the keys
// that could be read used for the run; a whole file keeps every key it had.
TEST(UserDefaults, AFileThatIsNotWholeIsKeptAndAWholeOneKeepsEveryKey)
{
    // What is set up at the path. For the three links it also says what the link leads to, which
    // is made under the name "elsewhere" or, for LinkToNothing, not made at all.
    enum class Make { File, Fifo, Folder, LinkToFile, LinkToFifo, LinkToNothing, Nothing };
    // A damaged file can still give the library value, so the two expectations are separate. With
    // "CockpitWin" as its last line the file is Damaged, yet the line above is read. With a NUL
    // byte nothing is read, though the library line comes before it. The value claiming a list
    // names 0x7fffffff entries and then ends, so taking the count at its word would ask for a huge
    // amount of memory.
    const struct {
        const char* name;
        Make make;
        QByteArray bytes;
        UserDefaults::Kept kept;
        // Whether the library value is found after opening, be the file kept or not. It also tells
        // what a file saved from it must hold.
        bool libraryReadable;
    } cases[] = {
        {"a file Qt wrote", Make::File, "[General]\n" + kLibraryLine + "\n", UserDefaults::Kept::No, true},
        {"the same after a byte-order mark", Make::File, "\xEF\xBB\xBF[General]\n" + kLibraryLine + "\n",
         UserDefaults::Kept::No, true},
        {"comments, blank lines, a line going on", Make::File,
         "; mine\n\n[General]\r\n" + kLibraryLine + "\r\nnote=one \\\n two\n", UserDefaults::Kept::No, true},
        {"nothing there", Make::Nothing, {}, UserDefaults::Kept::No, false},
        {"an empty file", Make::File, {}, UserDefaults::Kept::No, false},
        {"random bytes", Make::File, noiseBytes(), UserDefaults::Kept::Damaged, false},
        {"a header without its ]", Make::File, "[General]\n" + kLibraryLine + "\n[Workspace\nscreen=run\n",
         UserDefaults::Kept::Damaged, true},
        {"a stray line", Make::File, "[General]\n" + kLibraryLine + "\nthis line is no key\n",
         UserDefaults::Kept::Damaged, true},
        {"a key cut short", Make::File, "[General]\n" + kLibraryLine + "\nCockpitWin", UserDefaults::Kept::Damaged,
         true},
        {"a typed value cut short", Make::File, "[General]\n" + kLibraryLine + "\nCockpitWindow=@ByteArray(\\x1\\xd9",
         UserDefaults::Kept::Damaged, true},
        {"a quoted typed value cut short", Make::File,
         "[General]\n" + kLibraryLine + "\nCockpitWindow=\"@ByteArray(\\x1\\xd9=\\0", UserDefaults::Kept::Damaged,
         true},
        {"a quoted frame as Qt writes it", Make::File,
         "[General]\n" + kLibraryLine + "\nCockpitWindow=\"@ByteArray(\\x1\\xd9=\\0)\"\n", UserDefaults::Kept::No,
         true},
        {"a typed value claiming a list larger than its bytes", Make::File,
         "[General]\n" + kLibraryLine + "\nCockpitWindow=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n",
         UserDefaults::Kept::Damaged, true},
        {"a # line, which is no comment to Qt", Make::File, "# mine\n[General]\n" + kLibraryLine + "\n",
         UserDefaults::Kept::Damaged, true},
        {"an empty key", Make::File, "[General]\n" + kLibraryLine + "\n=5\n", UserDefaults::Kept::Damaged, true},
        {"a NUL byte, which no text holds", Make::File, "[General]\n" + kLibraryLine + "\n" + QByteArray("a=\0", 3),
         UserDefaults::Kept::Damaged, false},
        {"a fifo", Make::Fifo, {}, UserDefaults::Kept::NotAFile, false},
        {"a folder", Make::Folder, {}, UserDefaults::Kept::NotAFile, false},
        {"a link to a whole file", Make::LinkToFile, "[General]\n" + kLibraryLine + "\n", UserDefaults::Kept::Link,
         true},
        {"a link to a fifo, as to a device", Make::LinkToFifo, {}, UserDefaults::Kept::NotAFile, false},
        {"a link to nothing", Make::LinkToNothing, {}, UserDefaults::Kept::NotAFile, false},
    };
    for (const auto& test : cases) {
        // Both rounds start from a new folder, so the saving round never sees what the reading
        // round did.
        for (const bool saves : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (saves ? ", then a frame saved" : ", read"));
            QTemporaryDir folder;
            const QString path = folder.filePath(QStringLiteral("Scrivlet.conf"));
            // Outside the link cases nothing is made here, and the later comparison then checks
            // that nothing has appeared.
            const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
            switch (test.make) {
            case Make::File: writeAll(path, test.bytes); break;
            // No writer is ever attached, so an open that waited for one would hang the test
            // instead of failing it.
            case Make::Fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); break;
            case Make::Folder: ASSERT_TRUE(QDir().mkdir(path)); break;
            case Make::LinkToFile:
                writeAll(elsewhere, test.bytes);
                ASSERT_TRUE(QFile::link(elsewhere, path));
                break;
            case Make::LinkToFifo:
                ASSERT_EQ(::mkfifo(QFile::encodeName(elsewhere).constData(), 0600), 0);
                ASSERT_TRUE(QFile::link(elsewhere, path));
                break;
            // A save that followed this link would create "elsewhere", which the snapshot of the
            // absent item would show.
            case Make::LinkToNothing: ASSERT_TRUE(QFile::link(elsewhere, path)); break;
            case Make::Nothing: break;
            }
            // Both snapshots must be taken before open, or a change made by opening would pass as
            // the starting state.
            const ItemAtPath before = itemAt(path);
            const ItemAtPath beforeElsewhere = itemAt(elsewhere);

            auto defaults = UserDefaults::open(path);
            EXPECT_EQ(defaults->kept(), test.kept);
            // There is a message for the user exactly when the item is kept. An absent file and an
            // empty one are ordinary starts and give none.
            EXPECT_EQ(defaults->issue().has_value(), test.kept != UserDefaults::Kept::No);
            // A key that was not read gives a value without content, which turns into an empty
            // array.
            EXPECT_EQ(defaults->value(kLibraryKey).toByteArray(), test.libraryReadable ? kLibrary : QByteArray());
            if (saves) {
                defaults->setValue(kFrameKey, kFrame);
                // For a kept item sync reports false, as the frame did not reach the disk. The
                // value set must still be readable from the object, as the next check shows.
                EXPECT_EQ(defaults->sync(), test.kept == UserDefaults::Kept::No);
                EXPECT_EQ(defaults->value(kFrameKey).toByteArray(), kFrame) << "kept for the run all the same";
            }
            // Destroys the object before the path is looked at, so its destructor is covered by
            // the checks that follow.
            defaults.reset();

            EXPECT_EQ(itemAt(elsewhere), beforeElsewhere) << "nothing is written through a link";
            // Past this point are only whole or absent files with a saved frame, where the path
            // must have changed.
            if (test.kept != UserDefaults::Kept::No || !saves) {
                EXPECT_EQ(itemAt(path), before) << "kept byte for byte, of the same kind";
                continue;
            }
            struct stat status {};
            // lstat and not stat, so a link at the path could not pass for the regular file it
            // leads to.
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode));
            // writeAll asks for no particular mode, while the saved file must be readable and
            // writable by its owner alone. The mask takes in the set-user, set-group and sticky
            // bits too.
            EXPECT_EQ(status.st_mode & 07777, mode_t(0600));
            const QSettings written(path, QSettings::IniFormat);
            EXPECT_EQ(written.status(), QSettings::NoError);
            EXPECT_EQ(written.value(kFrameKey).toByteArray(), kFrame);
            EXPECT_EQ(written.value(kLibraryKey).toByteArray(), test.libraryReadable ? kLibrary : QByteArray());
            // Decodes the bytes the case began with, to learn which keys the rewrite had to carry
            // over. Where there was no file or an empty one, the loop has nothing to check.
            const UserDefaults::Decoded earlier = UserDefaults::decoded(test.bytes);
            for (auto entry = earlier.values.cbegin(); entry != earlier.values.cend(); ++entry) {
                // The frame was overwritten by the save and has been checked above. It matters for
                // the case whose file already held a quoted frame.
                if (entry.key() != kFrameKey) {
                    EXPECT_EQ(written.value(entry.key()), entry.value()) << entry.key().toStdString();
                }
            }
        }
    }
}

// Qt's stream of a value, as "@Variant(...)" holds it.
QByteArray variantStream(const QVariant& value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Version Qt_4_0 writes the type's number in four bytes with the data right after it. Later
    // versions put a null flag in between, which would shift the offset 4 used for the counts
    // below.
    stream.setVersion(QDataStream::Qt_4_0);
    stream << value;
    return bytes;
}

// The defaults file with the library line and `key`'s typed value holding
// these stream bytes, each escaped.
QByteArray fileWithStream(const QString& key, const QByteArray& stream)
{
    // The key goes in as it stands, so it must be made of characters that need no escape in INI
    // text.
    QByteArray line = key.toUtf8() + "=@Variant(";
    for (const char byte : stream) {
        // Without the cast a byte such as 0xd9 could come out as a negative number. No padding is
        // needed: each escape is followed by a backslash or the closing bracket, neither of which
        // is a hex digit.
        line += "\\x" + QByteArray::number(uchar(byte), 16);
    }
    return "[General]\n" + kLibraryLine + "\n" + line + ")\n";
}

// A list, map or hash whose stream runs short of what it claims, or holds an
// element that does, is not whole: Qt's reader would end it quietly and a
// save would write it back empty. The file is then kept byte for byte and
// said; a whole stream writes back the same value.
TEST(UserDefaults, AContainerThatRunsShortKeepsTheFile)
{
    // The nested list sits inside each container below, so that a fault one level down must be
    // found as well as one in the outer container.
    const QString key = QStringLiteral("other/value");
    const QVariantList nested{QStringLiteral("nested")};
    const struct {
        const char* name;
        QVariant value;
    } containers[] = {
        {"a list", QVariantList{QStringLiteral("first"), nested}},
        {"a map", QVariantMap{{QStringLiteral("a"), QStringLiteral("first")}, {QStringLiteral("b"), nested}}},
        {"a hash", QVariantHash{{QStringLiteral("a"), QStringLiteral("first")}, {QStringLiteral("b"), nested}}},
    };
    // The container's count follows its type's number.
    const auto withCount = [](QByteArray stream, quint32 count) {
        // The stream came in by value, so the count is overwritten in a copy and the whole stream
        // stays as it was for the next case.
        qToBigEndian(count, stream.data() + 4);
        return stream;
    };
    for (const auto& container : containers) {
        const QByteArray written = variantStream(container.value);
        // A text is streamed as its length in bytes and then UTF-16. "nested" gives 4 bytes of
        // type, 4 of length and 12 of text. Dropping the type leaves the 16 bytes to look for
        // inside the container.
        const QByteArray nestedText = variantStream(QStringLiteral("nested")).sliced(4);
        const qsizetype nestedAt = written.indexOf(nestedText);
        // Stops the test if the text was not found: indexOf would give -1 and the patch below
        // would write in front of the buffer.
        ASSERT_GT(nestedAt, 0);
        // Two for each of these containers, so one past its entries claims three.
        const quint32 count = qFromBigEndian<quint32>(written.constData() + 4);
        const struct {
            const char* name;
            QByteArray stream;
            bool whole;
        } cases[] = {
            {"whole", written, true},
            {"a count one past its entries", withCount(written, count + 1), false},
            {"a huge count", withCount(written, 0x7fffffff), false},
            {"its last element cut short", written.chopped(2), false},
            {"a nested text shorter than its bytes",
             [&] {
                 QByteArray stream = written;
                 // The offset is that of the length field. It held 12 and now holds 16 - 4 - 2 =
                 // 10, one character fewer, so two bytes are left over that belong to no text.
                 qToBigEndian(quint32(nestedText.size() - 4 - 2), stream.data() + nestedAt);
                 return stream;
             }(),
             false},
        };
        for (const auto& test : cases) {
            SCOPED_TRACE(std::string(container.name) + ", " + test.name);
            const QByteArray file = fileWithStream(key, test.stream);
            // Checks the decoder on the bytes alone first. The same bytes then go through a file,
            // to show that open and sync act on its verdict.
            const UserDefaults::Decoded read = UserDefaults::decoded(file);
            EXPECT_EQ(read.whole, test.whole);
            // The value is either complete or missing altogether, never a shortened container that
            // looks valid.
            EXPECT_EQ(read.values.value(key), test.whole ? container.value : QVariant());
            EXPECT_EQ(read.values.value(kLibraryKey).toByteArray(), kLibrary) << "the other keys are read";

            QTemporaryDir folder;
            const QString path = folder.filePath(QStringLiteral("Scrivlet.conf"));
            writeAll(path, file);
            {
                auto defaults = UserDefaults::open(path);
                EXPECT_EQ(defaults->issue().has_value(), !test.whole);
                // Without a change there might be nothing to save. This one touches another key,
                // so the container is at stake only through the rewrite of the whole file.
                defaults->setValue(kFrameKey, kFrame);
                EXPECT_EQ(defaults->sync(), test.whole);
            }
            if (!test.whole) {
                EXPECT_EQ(readAll(path), file) << "kept byte for byte";
                continue;
            }
            // The saved bytes are decoded again, and the flag is checked too, so a container
            // written short could not slip by as an equal value.
            const UserDefaults::Decoded saved = UserDefaults::decoded(readAll(path));
            EXPECT_TRUE(saved.whole);
            EXPECT_EQ(saved.values.value(key), container.value) << "written back as it was";
        }
    }
}

// The defaults are never written as a file their reader would keep.
TEST(UserDefaults, NeverWritesAFileItWouldNotReadWhole)
{
    // Shows that the encoder accepts an ordinary value, so the two refusals below are due to the
    // limits.
    EXPECT_TRUE(UserDefaults::encoded({{kLibraryKey, kLibrary}}).has_value());
    // The value alone has as many bytes as the file may have. The header, the key and the type's
    // wrapping come on top, so the text is over the limit.
    EXPECT_EQ(UserDefaults::encoded({{kLibraryKey, QByteArray(UserDefaults::kMaximumFileBytes, 'a')}}), std::nullopt)
        << "too large";
    // One item more than the reader's own limit. The count is refused when writing, since a file
    // with that many items would be kept as damaged at the next start.
    EXPECT_EQ(UserDefaults::encoded({{kLibraryKey, QStringList(initext::kMaximumValues + 1, QStringLiteral("a"))}}),
              std::nullopt)
        << "more items than are read";
}

// A file QSettings wrote reads as QSettings reads it, and a save writes the
// bytes QSettings would write for the same keys, so either reads the other's.
TEST(UserDefaults, ReadsAndWritesTheTextQSettingsWrites)
{
    QTemporaryDir folder;
    const QString ours = folder.filePath(QStringLiteral("ours.conf"));
    const QString theirs = folder.filePath(QStringLiteral("theirs.conf"));
    // Chosen to need the INI format's special treatment: bytes with a NUL, a comma inside a list
    // item, a letter outside ASCII, a leading @, and a semicolon, quotes and a line break in one
    // text.
    const QVariantMap values{
        {kFrameKey, kFrame},
        {kLibraryKey, kLibrary},
        {QStringLiteral("repositoryQuestion.recentPaths"),
         QStringList{QStringLiteral("/a"), QStringLiteral("/b, c"), QStringLiteral("~/d\u00e9")}},
        {QStringLiteral("Workspace/screen"), QStringLiteral("@run; \"quoted\"\n")},
        {QStringLiteral("count"), 3},
    };
    {
        // QSettings writes when it is destroyed at the end of the block, so the file is complete
        // before UserDefaults opens it.
        QSettings qt(ours, QSettings::IniFormat);
        for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
            qt.setValue(entry.key(), entry.value());
        }
    }
    {
        auto defaults = UserDefaults::open(ours);
        EXPECT_FALSE(defaults->isKept());
        // The values are compared with QSettings' reading and not with the map above, because INI
        // text keeps no number type: the 3 stored under count comes back as text.
        const QSettings qt(ours, QSettings::IniFormat);
        for (const QString& key : qt.allKeys()) {
            EXPECT_EQ(defaults->value(key), qt.value(key)) << key.toStdString();
        }
        // A changed value makes sync write. The same change is made below to the file QSettings
        // writes, so both hold equal keys and values.
        defaults->setValue(QStringLiteral("Workspace/screen"), QStringLiteral("compare"));
        EXPECT_TRUE(defaults->sync());
    }
    {
        QSettings qt(theirs, QSettings::IniFormat);
        for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
            qt.setValue(entry.key(), entry.value());
        }
        qt.setValue(QStringLiteral("Workspace/screen"), QStringLiteral("compare"));
    }
    // Compares bytes, so the order of keys and groups, the escapes and the line ends must agree
    // too, not just the values.
    EXPECT_EQ(readAll(ours), readAll(theirs));
}

// A key written by hand with a slash in front is read with its value, which
// the next save writes back in its plain spelling, as Qt writes it back; a
// plain spelling of the same key in the file wins, as it does for Qt.
TEST(UserDefaults, AKeyWrittenWithASlashInFrontKeepsItsValue)
{
    // Each text is what a hand might write and saved is the full file after one more key is set.
    // In the group case the name reads as Workspace, a slash and /screen, and must end up as
    // Workspace/screen. In the case with both spellings the plain one's 2 is kept and the 1 is
    // dropped.
    const struct {
        const char* name;
        QByteArray text;
        QByteArray saved;
    } cases[] = {
        {"a slash", "/myKey=1\n", "[General]\ncount=3\nmyKey=1\n"},
        {"a backslash, as Qt writes a slash", "[General]\n\\myKey=1\n", "[General]\ncount=3\nmyKey=1\n"},
        {"also spelled plainly", "\\myKey=1\nmyKey=2\n", "[General]\ncount=3\nmyKey=2\n"},
        {"in a group", "[Workspace]\n\\screen=run\n", "[General]\ncount=3\n\n[Workspace]\nscreen=run\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("Scrivlet.conf"));
        writeAll(path, test.text);
        auto defaults = UserDefaults::open(path);
        EXPECT_FALSE(defaults->isKept());
        // The added key is what makes sync write the file. It sorts before myKey, hence its place
        // in the expected texts.
        defaults->setValue(QStringLiteral("count"), 3);
        EXPECT_TRUE(defaults->sync());
        EXPECT_EQ(readAll(path), test.saved);
    }
}

// Two readers of one file, as the palette and the Workspace are: each save
// writes its own keys over what the file holds then.
TEST(UserDefaults, ASaveKeepsWhatAnotherReaderSavedMeanwhile)
{
    // The folder Scrivlet does not exist yet, so the first save has to create it along with the
    // file.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Scrivlet/Scrivlet.conf"));
    // Both are opened before either saves, so this one has never seen the library key. If it wrote
    // only what it read at the start, the key saved by the other would be lost.
    auto workspace = UserDefaults::open(path);
    auto palette = UserDefaults::open(path);
    palette->setValue(kLibraryKey, kLibrary);
    EXPECT_TRUE(palette->sync());
    workspace->setValue(kFrameKey, kFrame);
    EXPECT_TRUE(workspace->sync());
    const QSettings written(path, QSettings::IniFormat);
    EXPECT_EQ(written.value(kLibraryKey).toByteArray(), kLibrary);
    EXPECT_EQ(written.value(kFrameKey).toByteArray(), kFrame);
    // The folder made by the save must be closed to other users, as the file in it is.
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(folder.filePath(QStringLiteral("Scrivlet"))).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode_t(0700));

    // A file damaged after the start is found at the next save and kept.
    writeAll(path, "[General\n" + kLibraryLine + "\n");
    // Gives sync something to write. This object read the file as whole, so the damage can only
    // come to light when sync reads it again before writing.
    workspace->setValue(kFrameKey, QByteArray("other"));
    EXPECT_FALSE(workspace->sync());
    EXPECT_EQ(workspace->kept(), UserDefaults::Kept::Damaged);
    EXPECT_EQ(readAll(path), "[General\n" + kLibraryLine + "\n");
}

// The reset moves the kept item aside as it is and starts a file with the
// values of the run, which is saved to from then on.
TEST(UserDefaults, ResetMovesTheKeptItemAsideAndStartsAFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Scrivlet.conf"));
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    const QByteArray damaged = "[General]\n" + kLibraryLine + "\nstray\n";
    // The link cases lead to these damaged bytes. They must stay as they are through the whole
    // loop, since each link round starts from them.
    writeAll(elsewhere, damaged);
    // Some network and FUSE file systems cannot rename without replacing:
    // the item gets a second name instead, which never replaces either.
    UserDefaults::Operations withoutExclusiveRename = UserDefaults::Operations::live();
    // Follows the contract of the system call, -1 with errno set. EINVAL is what renameat2 gives
    // when the file system does not support the flag.
    withoutExclusiveRename.renameExclusive = [](const QByteArray&, const QByteArray&) {
        errno = EINVAL;
        return -1;
    };
    for (const auto& [system, operations] :
         {std::pair("renaming without replacing", UserDefaults::Operations::live()),
          std::pair("a file system that cannot", withoutExclusiveRename)}) {
        // In the link rounds the link itself is what gets moved aside, not the file it leads to.
        for (const bool link : {false, true}) {
            SCOPED_TRACE(std::string(link ? "a link, " : "a damaged file, ") + system);
            if (link) {
                ASSERT_TRUE(QFile::link(elsewhere, path));
            } else {
                writeAll(path, damaged);
            }
            const ItemAtPath before = itemAt(path);
            auto defaults = UserDefaults::open(path, operations);
            ASSERT_TRUE(defaults->isKept());
            // Set but not synced: the value lives only in the object until the reset writes it to
            // the new file.
            defaults->setValue(kFrameKey, kFrame);
            const UserDefaults::Reset reset = defaults->resetWithBackup();
            ASSERT_EQ(reset.failure, std::nullopt);
            ASSERT_TRUE(reset.backup);
            EXPECT_TRUE(reset.backup->startsWith(path + QStringLiteral(".backup-")));
            // Compares kind and link target as well as bytes, so a link backed up as a copy of its
            // contents would fail.
            EXPECT_EQ(itemAt(*reset.backup), before) << "the backup is the item itself";
            const QString sentence = QStringLiteral("The defaults file was reset. The previous one is kept at %1.");
            EXPECT_EQ(reset.sentence(), sentence.arg(*reset.backup));
            // In sorted order: the file's name is a prefix of the backup's and so comes first, and
            // small letters follow capitals.
            const QStringList names{QStringLiteral("Scrivlet.conf"), QFileInfo(*reset.backup).fileName(),
                                    QStringLiteral("elsewhere")};
            EXPECT_EQ(namesIn(folder.path()), names) << "no temporary file is left";
            EXPECT_FALSE(defaults->isKept());
            EXPECT_EQ(defaults->issue(), std::nullopt);
            const QSettings written(path, QSettings::IniFormat);
            EXPECT_EQ(written.value(kLibraryKey).toByteArray(), kLibrary);
            EXPECT_EQ(written.value(kFrameKey).toByteArray(), kFrame);
            // Shows that the object has left the kept state for good: an ordinary save works again
            // without reopening.
            defaults->setValue(QStringLiteral("next"), 1);
            EXPECT_TRUE(defaults->sync());
            EXPECT_EQ(readAll(elsewhere), damaged) << "what a link led to is untouched";
            // Clears the path and the backup for the next round, which uses the same folder and
            // needs the path free for its file or link.
            ASSERT_TRUE(QFile::remove(*reset.backup));
            ASSERT_TRUE(QFile::remove(path));
        }
    }
}

// The reset writes the new file before it moves anything: whichever step
// fails, the item is at its path byte for byte with nothing left beside it,
// and the sentence says so; a backup is named only where the item is.
TEST(UserDefaults, AFailedResetLeavesTheItemAtItsPath)
{
    const QByteArray damaged = "[General]\n" + kLibraryLine + "\nstray\n";
    const auto failing = [](int code) {
        return [code](const QByteArray&, const QByteArray&) {
            errno = code;
            return -1;
        };
    };
    // Lives outside the loop, as a value set below holds a pointer to it for as long as the
    // defaults exist. A pointer to an object has no stream form, so the encoder cannot write it.
    QObject noText;
    // The failure names the step that went wrong as well as the code. In the last case three
    // renames are tried: the item aside, the new file into place, and the item back. The first
    // succeeds and the other two fail, so the backup's name is the only place the item can be
    // found.
    const struct {
        const char* name;
        // Left empty for the encoding case, which needs no failing operation but a value that
        // cannot be written.
        std::function<void(UserDefaults::Operations&)> fail;
        bool folderAtPath;  // the kept item is a folder
        FileError failure;
        bool leftAside;     // the item could not be put back
    } cases[] = {
        {"the encoding fails: a value without a text form", nullptr, false, {EINVAL, QStringLiteral("encode")}, false},
        {"the write fails",
         [](UserDefaults::Operations& operations) {
             // Fails before anything exists beside the item, so there must be nothing to clean up
             // and nothing moved.
             operations.writeBeside = [](const QString&, QByteArrayView) -> std::expected<QString, FileError> {
                 return std::unexpected(FileError{ENOSPC, QStringLiteral("write")});
             };
         },
         false, {ENOSPC, QStringLiteral("write")}, false},
        {"moving it aside fails",
         [&](UserDefaults::Operations& operations) { operations.renameExclusive = failing(EIO); }, false,
         {EIO, QStringLiteral("rename")}, false},
        {"putting the new file in its place fails",
         [&](UserDefaults::Operations& operations) { operations.rename = failing(EIO); }, false,
         {EIO, QStringLiteral("rename")}, false},
        {"no rename without replacing, and no second name for a folder",
         [&](UserDefaults::Operations& operations) { operations.renameExclusive = failing(EINVAL); }, true,
         {EPERM, QStringLiteral("link")}, false},
        {"neither the new file nor the old one can be put at the path",
         [&](UserDefaults::Operations& operations) {
             operations.rename = failing(EIO);
             // Counts its own calls: the first, which moves the item aside, is let through, and
             // later ones, which would put it back, fail.
             operations.renameExclusive = [calls = 0](const QByteArray& from, const QByteArray& to) mutable {
                 if (++calls > 1) {
                     errno = EIO;
                     return -1;
                 }
                 // Really moves the item, and fails if the new name is already taken instead of
                 // replacing what is there.
                 return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
             };
         },
         false, {EIO, QStringLiteral("rename")}, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("Scrivlet.conf"));
        // The system refuses a second hard link to a folder with EPERM, so the fallback of giving
        // the item a second name cannot work here.
        if (test.folderAtPath) {
            ASSERT_TRUE(QDir().mkdir(path));
        } else {
            writeAll(path, damaged);
        }
        const ItemAtPath before = itemAt(path);
        UserDefaults::Operations operations = UserDefaults::Operations::live();
        if (test.fail) {
            test.fail(operations);
        }
        auto defaults = UserDefaults::open(path, operations);
        ASSERT_TRUE(defaults->isKept());
        // Remembered so that the end of the test can show that a failed reset leaves the message
        // about the kept item as it was.
        const std::optional<QString> issue = defaults->issue();
        defaults->setValue(kFrameKey, kFrame);
        if (!test.fail) {
            // Setting it raises no error. The failure shows when the reset tries to encode the
            // values, before it has written or moved anything.
            defaults->setValue(QStringLiteral("object"), QVariant::fromValue(&noText));
        }

        const UserDefaults::Reset reset = defaults->resetWithBackup();
        EXPECT_EQ(reset.failure, test.failure);
        const QString failed = QStringLiteral("The defaults file could not be reset (%1: %2).")
                                   .arg(test.failure.operation, test.failure.name());
        // Lists the folder after the reset, so a temporary file forgotten on one of the failing
        // paths would show up as an extra name.
        const QStringList left = namesIn(folder.path());
        if (test.leftAside) {
            ASSERT_TRUE(reset.backup);
            EXPECT_EQ(itemAt(*reset.backup), before);
            EXPECT_EQ(reset.sentence(), failed + QStringLiteral(" The previous one is now at %1.").arg(*reset.backup));
            // The backup alone: nothing stands at the path, and the new file that could not be put
            // there has been removed.
            EXPECT_EQ(left, QStringList{QFileInfo(*reset.backup).fileName()});
        } else {
            EXPECT_EQ(reset.backup, std::nullopt);
            EXPECT_EQ(itemAt(path), before) << "the item is at its path as it was";
            EXPECT_EQ(reset.sentence(), failed + QStringLiteral(" It is kept as it is."));
            EXPECT_EQ(left, QStringList{QStringLiteral("Scrivlet.conf")}) << "nothing is left beside it";
        }
        // The object must still refuse to save over the path, even where the item now lies under
        // its backup name.
        EXPECT_TRUE(defaults->isKept());
        EXPECT_EQ(defaults->issue(), issue);
        EXPECT_EQ(defaults->value(kFrameKey).toByteArray(), kFrame) << "the run keeps its values";
    }
}

// Reading and saving need nothing but the file: with no temporary folder to
// be had, a whole file is read whole and a saved frame keeps every key.
TEST(UserDefaults, AWholeFileNeedsNoTemporaryFolder)
{
    const test::TemporaryHome home;  // puts XDG_RUNTIME_DIR and TMPDIR back
    // Bytes, a list and texts come back from INI text with their own types, so these can be
    // compared directly. The frame has NUL, an equals sign, a comma and a semicolon in it, hence
    // the explicit length of 9.
    const QVariantMap values{
        {kLibraryKey, kLibrary},
        {kFrameKey, QByteArray("\x01\xd9\xd0\xcb\x00\x03=,;", 9)},
        {QStringLiteral("repositoryQuestion.recentPaths"), QStringList{QStringLiteral("/a"), QStringLiteral("/b, c")}},
        {QStringLiteral("Workspace/screen"), QStringLiteral("@run")},
    };
    // Made while a temporary folder can still be had.
    const QTemporaryDir folder;
    // A file where a folder is expected: nothing can be made under it, whoever runs the test.
    const QByteArray unusablePath = folder.filePath(QStringLiteral("not-a-folder")).toUtf8();
    {
        QFile file(QString::fromUtf8(unusablePath));
        // Opening for writing creates the file. A path below it then fails even for root, which a
        // folder without write permission would not ensure.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Points into unusablePath, which must stay alive and unchanged while the cases are in use.
    const char* const unusable = unusablePath.constData();
    const struct {
        const char* name;
        const char* runtime;
        const char* temporary;
    } cases[] = {
        {"no runtime folder, TMPDIR a folder where nothing can be made", nullptr, unusable},
        {"a runtime folder where nothing can be made", unusable, unusable},
    };
    // Gives each round its own folder, 1 to 4, so no round opens a file another has saved.
    int serial = 0;
    for (const auto& test : cases) {
        for (const bool saves : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (saves ? ", then a frame saved" : ", read"));
            const QString path = folder.filePath(QStringLiteral("%1/Scrivlet.conf").arg(++serial));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            {
                QSettings qt(path, QSettings::IniFormat);
                for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
                    qt.setValue(entry.key(), entry.value());
                }
            }
            // A null entry means the variable is unset, not empty. Both are set right before open,
            // so reading and saving alike run without a usable temporary folder.
            test.runtime ? qputenv("XDG_RUNTIME_DIR", test.runtime) : qunsetenv("XDG_RUNTIME_DIR");
            test.temporary ? qputenv("TMPDIR", test.temporary) : qunsetenv("TMPDIR");

            auto defaults = UserDefaults::open(path);
            EXPECT_FALSE(defaults->isKept());
            EXPECT_EQ(defaults->issue(), std::nullopt);
            for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
                EXPECT_EQ(defaults->value(entry.key()), entry.value()) << entry.key().toStdString();
            }
            // The reading round ends here. The other goes on to save under the same environment.
            if (!saves) {
                continue;
            }
            defaults->setValue(kFrameKey, kFrame);
            EXPECT_TRUE(defaults->sync());
            defaults.reset();
            const QSettings written(path, QSettings::IniFormat);
            EXPECT_EQ(written.status(), QSettings::NoError);
            for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
                // The frame must hold the new bytes and the other keys their first values, so a
                // save that dropped what it could not read would fail here.
                EXPECT_EQ(written.value(entry.key()), entry.key() == kFrameKey ? QVariant(kFrame) : entry.value())
                    << entry.key().toStdString();
            }
        }
    }
}

// A write that fails says so and keeps the changes for the next save, which
// writes them; the file is never taken for damaged.
TEST(UserDefaults, AFailedWriteIsTriedAgainAtTheNextSave)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Scrivlet.conf"));
    writeAll(path, "[General]\n" + kLibraryLine + "\n");
    // Captured by reference in the operation below, so flipping it later changes what the already
    // opened defaults meet on disk.
    bool full = true;
    UserDefaults::Operations operations = UserDefaults::Operations::live();
    // While the disk is full nothing is touched, as with a write that fails before the new file
    // takes the old one's place.
    operations.replace = [&full](const QString& target, QByteArrayView bytes) -> std::expected<void, FileError> {
        if (full) {
            return std::unexpected(FileError{ENOSPC, QStringLiteral("write")});
        }
        // The real write once there is room, with a mode that lets only the owner read and write.
        return writeFileAtomically(target, bytes, 0600);
    };
    auto defaults = UserDefaults::open(path, operations);
    defaults->setValue(kFrameKey, kFrame);
    EXPECT_FALSE(defaults->sync());
    // A failed write says nothing about the file's contents, so it must not bring on the kept
    // state, which would block the next save.
    EXPECT_FALSE(defaults->isKept());
    EXPECT_EQ(defaults->issue(), std::nullopt);
    EXPECT_EQ(readAll(path), "[General]\n" + kLibraryLine + "\n");

    full = false;
    // No value is set again: the sync succeeds with the frame left over from the failed one, which
    // the reading below proves.
    EXPECT_TRUE(defaults->sync());
    const QSettings written(path, QSettings::IniFormat);
    EXPECT_EQ(written.value(kFrameKey).toByteArray(), kFrame);
    // The library key came from the file and was never set here, so the second save must have
    // carried it over.
    EXPECT_EQ(written.value(kLibraryKey).toByteArray(), kLibrary);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
