/*
 * Exercises file identity, atomic replacement, bounded reading, exclusive copying and tidying on
 * real files in a temporary folder, and compares failures with the exact errno and the step that
 * hit it. Small helpers prepare and inspect the files with plain Qt and POSIX calls, so the
 * functions under test are not judged by their own output. Folder listings taken before and after
 * an operation reveal temporary files left behind. Some tests change the umask or the file size
 * limit, which belong to the whole process, and put them back before checking results. The test of
 * killed writes uses a child process instead, whose limits end with it.
 */
#include "foundation/Files.h"

#include "support/FileTesting.h"
#include "support/Printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::failureOf;
using test::fileError;
using test::succeeded;

// Gives a marker text when the file cannot be opened, so a missing file is not mistaken for an
// empty one in a comparison.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Writes into the file in place: an existing file keeps its inode and mode, and a link is written
// through. That makes it fit for preparing the state that an atomic write must then replace. A
// failed assertion returns from this helper only, and the calling test goes on.
void writePlainly(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Looks at the item itself, not at what a link points to. The mask drops the file type bits and
// keeps the permissions with the setuid, setgid and sticky bits. If the lookup fails, the test is
// marked as failed and the zeroed structure gives 0.
mode_t permissionsOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
    return status.st_mode & 07777;
}

// Hidden entries are included because temporary names begin with a dot, and system entries because
// fifos and dangling links would otherwise be left out. Sorting by name lets two listings be
// compared directly.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

using test::UmaskScope;

// Gives each test its own empty folder, which is deleted with the fixture, so names such as "file"
// can be reused from test to test.
class FilesTest : public ::testing::Test {
protected:
    QString pathOf(const QString& name) const { return folder_.path() + QLatin1Char('/') + name; }
    QString folder() const { return folder_.path(); }

private:
    QTemporaryDir folder_;
};

TEST(ErrnoName, NamesKnownNumbersAndNumbersTheRestAndSaysThemInWords)
{
    // The last three codes have no name of their own and fall back to "E" and the number, sign
    // included: -3 becomes "E-3".
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {ENOENT, "ENOENT"}, {EACCES, "EACCES"}, {EEXIST, "EEXIST"}, {EISDIR, "EISDIR"},
        {EFBIG, "EFBIG"},   {EINTR, "EINTR"},   {0, "E0"},          {9999, "E9999"},
        {-3, "E-3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errnoName(c.code), QString::fromLatin1(c.name)) << c.code;
        EXPECT_EQ(fileError(c.code, "open").name(), QString::fromLatin1(c.name)) << c.code;
    }
    // What people read says it in words, whatever the number.
    for (int code = -3; code < 200; ++code) {
        // The range runs over negative numbers, zero and gaps between known codes, so the fallback
        // wording is tested too. The pattern finds a whole word such as ENOENT or E9999, which
        // would mean that a code name slipped into text meant for people.
        const QString words = errnoWords(code);
        EXPECT_FALSE(words.isEmpty()) << code;
        EXPECT_FALSE(words.contains(QRegularExpression(QStringLiteral("\\bE[A-Z0-9]+\\b")))) << code;
    }
    EXPECT_EQ(errnoWords(ENOTDIR), QStringLiteral("a file stands where a folder should be"));
}

TEST(FileIdentity, FromStatKeepsEveryFieldApart)
{
    // Every field gets a different value, so two swapped fields would show. Several values need
    // more than 32 bits: cut to 32 bits, the device 0x1'0000'0001 would become 1 and no longer
    // match. The access time is set to 99 but has no counterpart in the expected identity, since
    // merely reading a file should not make it look changed.
    struct stat status {};
    status.st_dev = 0x1'0000'0001;
    status.st_ino = 0xFFFF'FFFF'FFFF'FFF0;
    status.st_size = 0x2'0000'0003;
    status.st_mode = S_IFREG | 0640;
    status.st_mtim = {0x3'0000'0004, 5};
    status.st_ctim = {0x6'0000'0007, 8};
    status.st_atim = {99, 99};
    const FileIdentity expected{
        .device = 0x1'0000'0001,
        .inode = 0xFFFF'FFFF'FFFF'FFF0,
        .size = 0x2'0000'0003,
        .mode = S_IFREG | 0640,
        .modifiedSeconds = 0x3'0000'0004,
        .modifiedNanoseconds = 5,
        .changedSeconds = 0x6'0000'0007,
        .changedNanoseconds = 8,
    };
    EXPECT_EQ(FileIdentity::fromStat(status), expected);
}

TEST_F(FilesTest, IdentityOfPathAndOfDescriptorAgree)
{
    const QString path = pathOf(QStringLiteral("file"));
    writePlainly(path, "twelve bytes");
    const auto byPath = FileIdentity::ofPath(path, FollowLinks::Yes);
    ASSERT_TRUE(succeeded(byPath));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The descriptor is closed before the result is asserted, because a failed assertion leaves
    // the test at once and would leak it.
    const auto byDescriptor = FileIdentity::ofDescriptor(fd);
    ::close(fd);
    ASSERT_TRUE(succeeded(byDescriptor));
    EXPECT_EQ(*byPath, *byDescriptor);
    EXPECT_EQ(byPath->size, 12);
    EXPECT_TRUE(S_ISREG(byPath->mode));
    EXPECT_EQ(FileIdentity::ofPath(path, FollowLinks::Yes), byPath) << "unchanged file, same identity";
}

TEST_F(FilesTest, IdentityChangesWhenTheFileDoes)
{
    // Sets the modification time only; UTIME_OMIT leaves the access time as it is.
    const auto setTimes = [](const QString& path, timespec modified) {
        const timespec times[2] = {{0, UTIME_OMIT}, modified};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    const struct {
        const char* what;
        std::function<void(const QString&)> change;
    } cases[] = {
        {"touched to another second", [&](const QString& path) { setTimes(path, {1'000'000'000, 0}); }},
        {"touched to another nanosecond", [&](const QString& path) { setTimes(path, {1'500'000'000, 1}); }},
        {"mode changed", [](const QString& path) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0604), 0); }},
        {"grown", [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("!");
         }},
        {"replaced by another file", [](const QString& path) {
             // The replacement has the same size and content, so only the inode and times can tell
             // the two apart. It is created while the old file still exists, which keeps the file
             // system from giving it the same inode number.
             writePlainly(path + QStringLiteral(".new"), "same content");
             ASSERT_EQ(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                                QFile::encodeName(path).constData()),
                       0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = pathOf(QStringLiteral("changing"));
        writePlainly(path, "same content");
        // A known starting time, so a change within the clock's resolution still shows.
        setTimes(path, {1'500'000'000, 0});
        const auto before = FileIdentity::ofPath(path, FollowLinks::Yes);
        ASSERT_TRUE(succeeded(before));
        c.change(path);
        const auto after = FileIdentity::ofPath(path, FollowLinks::Yes);
        ASSERT_TRUE(succeeded(after));
        EXPECT_NE(*before, *after);
        // Removing the file gives the next case a newly created one, without the mode or the extra
        // byte from this case.
        QFile::remove(path);
    }
}

TEST_F(FilesTest, IdentityOfALinkFollowsOnlyWhenAsked)
{
    const QString target = pathOf(QStringLiteral("target"));
    const QString link = pathOf(QStringLiteral("link"));
    const QString dangling = pathOf(QStringLiteral("dangling"));
    writePlainly(target, "content");
    // Both link targets are relative and are resolved from the folder of the link. Nothing named
    // "missing" is created, so the second link dangles.
    ASSERT_EQ(::symlink("target", QFile::encodeName(link).constData()), 0);
    ASSERT_EQ(::symlink("missing", QFile::encodeName(dangling).constData()), 0);

    const auto followed = FileIdentity::ofPath(link, FollowLinks::Yes);
    const auto itself = FileIdentity::ofPath(link, FollowLinks::No);
    ASSERT_TRUE(succeeded(followed));
    ASSERT_TRUE(succeeded(itself));
    // The target is no link, so looking it up without following gives the same identity that
    // following the link must reach.
    EXPECT_EQ(*followed, FileIdentity::ofPath(target, FollowLinks::No).value());
    EXPECT_TRUE(S_ISLNK(itself->mode));
    EXPECT_NE(itself->inode, followed->inode);

    EXPECT_TRUE(succeeded(FileIdentity::ofPath(dangling, FollowLinks::No)));
    // The same dangling link succeeds above and fails here: the link exists, but what it points to
    // does not.
    EXPECT_EQ(failureOf(FileIdentity::ofPath(dangling, FollowLinks::Yes)), fileError(ENOENT, "stat"));
    EXPECT_EQ(failureOf(FileIdentity::ofPath(pathOf(QStringLiteral("absent")), FollowLinks::No)),
              fileError(ENOENT, "stat"));
    // No open file has the descriptor -1, so this reaches the failure path without a race over a
    // closed and reused number.
    EXPECT_EQ(failureOf(FileIdentity::ofDescriptor(-1)), fileError(EBADF, "stat"));
}

TEST_F(FilesTest, WritesNewAndReplacesOldContent)
{
    const QString path = pathOf(QStringLiteral("settings.json"));
    // The odd 17 bytes keep the size from being a multiple of a common block size, so a lost last
    // part would show.
    QByteArray large(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < large.size(); ++i) {
        // The pattern repeats every 251 bytes, which does not line up with blocks sized in powers
        // of two. A block that is dropped, repeated or misplaced therefore changes the content.
        large[i] = char(i * 7 % 251);
    }
    // Each write replaces the one before, longer or shorter, including with nothing.
    for (const QByteArray& bytes : {QByteArray("first, and long"), QByteArray("short"), QByteArray(), large}) {
        ASSERT_TRUE(succeeded(writeFileAtomically(path, bytes)));
        EXPECT_EQ(contentOf(path), bytes);
        // No mode is passed, so this pins the default: readable and writable by the owner alone.
        EXPECT_EQ(permissionsOf(path), 0600u);
    }
    EXPECT_EQ(entriesOf(folder()), QStringList{QStringLiteral("settings.json")});
}

TEST_F(FilesTest, WriteIsANewFileRenamedIntoPlace)
{
    const QString path = pathOf(QStringLiteral("history"));
    writePlainly(path, "old");
    // A reader that opened the old file keeps reading the old content.
    QFile reader(path);
    // Opening must come before the write, because the open descriptor is what ties the reader to
    // the old inode. The content is read only afterwards, so it shows what that inode holds after
    // the rename.
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    const auto before = FileIdentity::ofPath(path, FollowLinks::No).value();
    ASSERT_TRUE(succeeded(writeFileAtomically(path, "new")));
    EXPECT_NE(FileIdentity::ofPath(path, FollowLinks::No).value().inode, before.inode);
    EXPECT_EQ(reader.readAll(), QByteArray("old"));
    EXPECT_EQ(contentOf(path), QByteArray("new"));
}

TEST_F(FilesTest, WriteSetsExactlyTheModeWhateverTheUmask)
{
    // Creating a file with the wanted mode is not enough, since the umask removes bits from it:
    // 0600 under umask 0277 would become 0400, and 0644 under 0077 would become 0600. The expected
    // result is the requested mode in every case.
    const struct {
        mode_t umask;
        mode_t mode;
    } cases[] = {{0, 0600}, {0022, 0600}, {0077, 0600}, {0277, 0600}, {0077, 0644}, {0, 0400}, {0022, 0640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << "umask " << c.umask << " mode " << c.mode);
        const QString path = pathOf(QStringLiteral("moded"));
        // An existing file with another mode does not keep it.
        writePlainly(path, "old");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
        {
            // The inner block ends the life of this object right after the write, so the checks
            // and the next case's preparation lie outside it.
            UmaskScope umask(c.umask);
            ASSERT_TRUE(succeeded(writeFileAtomically(path, "content", c.mode)));
        }
        EXPECT_EQ(permissionsOf(path), c.mode);
        EXPECT_EQ(contentOf(path), QByteArray("content"));
        QFile::remove(path);
    }
}

TEST_F(FilesTest, WriteReplacesALinkInsteadOfWritingThroughIt)
{
    const QString outside = pathOf(QStringLiteral("outside"));
    const QString path = pathOf(QStringLiteral("planted"));
    writePlainly(outside, "precious");
    // The link holds an absolute path to a file that must survive. Writing through the link would
    // overwrite "precious"; renaming onto the name replaces the link itself.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(path).constData()), 0);

    ASSERT_TRUE(succeeded(writeFileAtomically(path, "mine")));
    EXPECT_EQ(contentOf(outside), QByteArray("precious"));
    EXPECT_TRUE(S_ISREG(FileIdentity::ofPath(path, FollowLinks::No).value().mode));
    EXPECT_EQ(contentOf(path), QByteArray("mine"));
}

TEST_F(FilesTest, LongestNamesStillGetATemporaryFile)
{
    // A temporary name built like those in the tidying test, a dot, the name, a dot and 12
    // characters, would be too long here: with a NAME_MAX of 255 it comes to 269. The write must
    // shorten it and still succeed.
    const QString longest = pathOf(QString(NAME_MAX, QLatin1Char('n')));
    ASSERT_TRUE(succeeded(writeFileAtomically(longest, "fits")));
    EXPECT_EQ(contentOf(longest), QByteArray("fits"));
    EXPECT_EQ(entriesOf(folder()).size(), 1);
}

TEST_F(FilesTest, FailedWriteLeavesTargetAndFolderAsTheyWere)
{
    const QString file = pathOf(QStringLiteral("file"));
    const QString directory = pathOf(QStringLiteral("directory"));
    writePlainly(file, "old content");
    ASSERT_TRUE(QDir(folder()).mkdir(QStringLiteral("directory")));
    const QStringList entries = entriesOf(folder());

    // The step in each error tells how far the write got. A folder in the way and a name one
    // character too long are noticed only at the rename, when a temporary file already exists and
    // has to be removed again. The other cases fail at the open, before there is anything to clean
    // up.
    const struct {
        QString path;
        FileError error;
    } cases[] = {
        {directory, fileError(EISDIR, "rename")},
        {pathOf(QStringLiteral("missing/file")), fileError(ENOENT, "open")},
        {file + QStringLiteral("/inner"), fileError(ENOTDIR, "open")},
        {pathOf(QString(NAME_MAX + 1, QLatin1Char('n'))), fileError(ENAMETOOLONG, "rename")},
        {directory + QLatin1Char('/'), fileError(EISDIR, "open")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto result = writeFileAtomically(c.path, "new content");
        EXPECT_EQ(failureOf(result), c.error);
        // The listing was taken before the loop, so a temporary file left by one case also fails
        // the cases after it.
        EXPECT_EQ(entriesOf(folder()), entries);
        EXPECT_TRUE(entriesOf(directory).isEmpty());
        EXPECT_EQ(contentOf(file), QByteArray("old content"));
    }
}

TEST_F(FilesTest, FailedWriteOfContentKeepsTheOldContent)
{
    const QString path = pathOf(QStringLiteral("file"));
    writePlainly(path, "old content");
    const auto before = FileIdentity::ofPath(path, FollowLinks::No);
    const QStringList entries = entriesOf(folder());

    // A file size limit makes the write stop part way (a short write), then fail.
    rlimit previousLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    // Passing the limit raises SIGXFSZ, which by default kills the process. Ignoring it makes the
    // write return EFBIG instead, so the error path can be tested here.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previousLimit;
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, but could not restore a lowered hard limit. Of the 10,000 bytes, 4,096 fit and the
    // rest fail.
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // Nothing is asserted until the limit and the handler are back, since an early return would
    // leave both in force for later tests and for the output of this process.
    const auto result = writeFileAtomically(path, QByteArray(10'000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(failureOf(result), fileError(EFBIG, "write"));
    EXPECT_EQ(contentOf(path), QByteArray("old content"));
    // The identity includes the inode and both times, so this also rules out that the old file was
    // touched and then given its content back.
    EXPECT_EQ(FileIdentity::ofPath(path, FollowLinks::No), before);
    EXPECT_EQ(entriesOf(folder()), entries);
}

TEST_F(FilesTest, ReadsUpToTheLimitAndRefusesMore)
{
    // The limit is inclusive: 5 bytes with a limit of 5 are read, 6 are refused. An empty file
    // fits even a limit of 0, and a limit far above the size does no harm.
    const struct {
        qsizetype size;
        qsizetype maxBytes;
        bool fits;
    } cases[] = {
        {0, 0, true},        {0, 10, true},           {1, 0, false},
        {5, 5, true},        {6, 5, false},           {5, 1'000'000, true},
        {200'000, 200'000, true}, {200'001, 200'000, false}, {200'000, 70'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes, at most " << c.maxBytes);
        const QString path = pathOf(QStringLiteral("data"));
        QByteArray bytes(c.size, '\0');
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            bytes[i] = char(i % 253);
        }
        writePlainly(path, bytes);
        const auto result = readFile(path, c.maxBytes);
        if (c.fits) {
            ASSERT_TRUE(succeeded(result));
            EXPECT_EQ(*result, bytes);
        } else {
            // Content over the limit is an error, not a shortened result, so a caller cannot take
            // part of a file for the whole.
            EXPECT_EQ(failureOf(result), fileError(EFBIG, "read"));
        }
    }
}

TEST_F(FilesTest, ReadsFilesWhoseReportedSizeIsWrong)
{
    // Files under /proc report size 0 but have content.
    const auto result = readFile(QStringLiteral("/proc/self/status"), 1'000'000);
    ASSERT_TRUE(succeeded(result));
    EXPECT_TRUE(result->startsWith("Name:"));
}

TEST_F(FilesTest, ReadFailuresNameTheStep)
{
    EXPECT_EQ(failureOf(readFile(pathOf(QStringLiteral("absent")), 10)), fileError(ENOENT, "open"));
    // A folder can be opened for reading on Linux, so without the option for regular files the
    // error comes from the first read and not from the open.
    EXPECT_EQ(failureOf(readFile(folder(), 10)), fileError(EISDIR, "read"));
}

// A folder holding one of each kind of item a data file's name can end up as.
class FileKindsTest : public FilesTest {
protected:
    // The links have relative targets, and "missing" is never created. This leaves one link each
    // to a file, a folder, a fifo and nothing.
    void SetUp() override
    {
        writePlainly(pathOf(QStringLiteral("file")), "content");
        ASSERT_TRUE(QDir(folder()).mkdir(QStringLiteral("folder")));
        ASSERT_EQ(::mkfifo(native(QStringLiteral("fifo")), 0600), 0);
        for (const char* target : {"file", "folder", "fifo", "missing"}) {
            const QString link = QStringLiteral("link-to-") + QString::fromLatin1(target);
            ASSERT_EQ(::symlink(target, native(link).constData()), 0);
        }
    }

    // Returns the encoded path by value. A pointer taken from the temporary result is valid only
    // until the end of the full expression, which is why the calls use it inside the system call's
    // arguments.
    QByteArray native(const QString& name) const { return QFile::encodeName(pathOf(name)); }
};

TEST_F(FileKindsTest, ReadFollowsLinksOnlyWhenAskedAndRefusesWhatIsNotAFile)
{
    const ReadOptions anything{};
    const ReadOptions regular{.follow = FollowLinks::Yes, .regularFileOnly = true};
    const ReadOptions itself{.follow = FollowLinks::No, .regularFileOnly = true};
    // The options decide which step refuses an item. A link that may not be followed fails at the
    // open with ELOOP, even if it dangles. Items that are not regular files are refused at the
    // stat, before a read, when only regular files are allowed. A dangling link that is followed
    // reports "resolve", while a name that does not exist reports "open".
    const struct {
        const char* name;
        ReadOptions options;
        std::optional<FileError> error;  // none: reads "content"
    } cases[] = {
        {"file", regular, std::nullopt},
        {"file", itself, std::nullopt},
        {"link-to-file", regular, std::nullopt},
        {"link-to-file", itself, fileError(ELOOP, "open")},
        {"link-to-missing", regular, fileError(ENOENT, "resolve")},
        {"link-to-missing", itself, fileError(ELOOP, "open")},
        {"absent", regular, fileError(ENOENT, "open")},
        {"folder", regular, fileError(EISDIR, "stat")},
        {"link-to-folder", regular, fileError(EISDIR, "stat")},
        {"folder", anything, fileError(EISDIR, "read")},
        // A fifo without a writer would block a plain open for ever.
        {"fifo", regular, fileError(EINVAL, "stat")},
        {"link-to-fifo", regular, fileError(EINVAL, "stat")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << (c.options.follow == FollowLinks::Yes ? " followed" : "")
                                          << (c.options.regularFileOnly ? " regular only" : ""));
        const auto result = readFile(pathOf(QString::fromLatin1(c.name)), 100, c.options);
        if (!c.error) {
            ASSERT_TRUE(succeeded(result));
            EXPECT_EQ(*result, QByteArray("content"));
            continue;
        }
        EXPECT_EQ(failureOf(result), *c.error);
        // ENOENT alone does not mean that the name is free: "link-to-missing" gives it too,
        // although a link stands there. Only "absent" may count as nothing at the path, and the
        // differing step keeps the two apart.
        EXPECT_EQ(isNothingAtPath(failureOf(result)), std::string_view(c.name) == "absent");
    }
}

TEST_F(FileKindsTest, ReadNeverBlocksOnAFifo)
{
    // Allowed to read it, but there is no writer: nothing to read, no waiting.
    const auto result = readFile(pathOf(QStringLiteral("fifo")), 100);
    ASSERT_TRUE(succeeded(result));
    // An end of file at once looks the same as an empty file, so a caller that needs to tell them
    // apart has to ask for regular files only.
    EXPECT_TRUE(result->isEmpty());
}

TEST_F(FileKindsTest, ExclusiveCopyMakesANewPrivateFile)
{
    // The source is made readable by others so that a copy taking over its mode would show up as
    // 0644 instead of 0600.
    ASSERT_EQ(::chmod(native(QStringLiteral("file")).constData(), 0644), 0);
    const struct {
        const char* source;
        mode_t umask;
    } cases[] = {{"file", 0022}, {"file", 0}, {"link-to-file", 0077}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const QString target = pathOf(QStringLiteral("copy"));
        {
            UmaskScope umask(c.umask);
            ASSERT_TRUE(succeeded(copyFileExclusively(pathOf(QString::fromLatin1(c.source)), target)));
        }
        EXPECT_EQ(contentOf(target), QByteArray("content"));
        EXPECT_EQ(permissionsOf(target), 0600u);
        // The copy made from "link-to-file" must be a file of its own and not another link.
        EXPECT_TRUE(S_ISREG(FileIdentity::ofPath(target, FollowLinks::No).value().mode));
        // The copy has to go before the next case, because a name that is taken makes an exclusive
        // copy fail.
        QFile::remove(target);
    }
}

TEST_F(FileKindsTest, ExclusiveCopyNeverTouchesWhatIsAtTheTarget)
{
    writePlainly(pathOf(QStringLiteral("other")), "other");
    // Each already-taken name stays exactly what it was, links and their targets included.
    for (const char* taken : {"other", "link-to-file", "link-to-missing", "folder", "fifo"}) {
        SCOPED_TRACE(taken);
        const QString target = pathOf(QString::fromLatin1(taken));
        const auto before = FileIdentity::ofPath(target, FollowLinks::No).value();
        EXPECT_EQ(failureOf(copyFileExclusively(pathOf(QStringLiteral("other")), target)),
                  fileError(EEXIST, "create"));
        // Comparing the identity without following links proves that the item itself is unchanged,
        // including its times.
        EXPECT_EQ(FileIdentity::ofPath(target, FollowLinks::No).value(), before);
    }
    // These two look behind the links, which the identity checks in the loop do not do.
    EXPECT_EQ(contentOf(pathOf(QStringLiteral("file"))), QByteArray("content"));
    EXPECT_FALSE(QFileInfo::exists(pathOf(QStringLiteral("missing"))));
}

TEST_F(FileKindsTest, ExclusiveCopyRefusesSourcesThatAreNotFiles)
{
    const QStringList before = entriesOf(folder());
    // Sources are followed through links, so a link to a fifo fails like the fifo itself. Unlike
    // the reading test, a dangling link reports "open" here, with no separate step for resolving
    // it.
    const struct {
        const char* source;
        FileError error;
    } cases[] = {
        {"absent", fileError(ENOENT, "open")},
        {"link-to-missing", fileError(ENOENT, "open")},
        {"folder", fileError(EISDIR, "stat")},
        {"fifo", fileError(EINVAL, "stat")},
        {"link-to-fifo", fileError(EINVAL, "stat")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(failureOf(copyFileExclusively(pathOf(QString::fromLatin1(c.source)), pathOf(QStringLiteral("copy")))),
                  c.error);
        // A refused source must not leave an empty target or a temporary file behind.
        EXPECT_EQ(entriesOf(folder()), before);
    }
    // Here the source is good and the folder of the target is missing. The failure is named
    // "open", not "create", which is the step reported for a name that is taken.
    EXPECT_EQ(failureOf(copyFileExclusively(pathOf(QStringLiteral("file")), pathOf(QStringLiteral("missing/copy")))),
              fileError(ENOENT, "open"));
}

TEST_F(FilesTest, AFailedExclusiveCopyLeavesNoPartialFile)
{
    const QString source = pathOf(QStringLiteral("source"));
    writePlainly(source, QByteArray(10'000, 'x'));
    const QStringList entries = entriesOf(folder());

    rlimit previousLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    // As in the test of a failing atomic write, the signal is ignored so that the write reports
    // EFBIG, and only the soft limit is lowered so that it can be restored.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previousLimit;
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto result = copyFileExclusively(source, pathOf(QStringLiteral("copy")));
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(failureOf(result), fileError(EFBIG, "write"));
    // The copy had written up to 4,096 of its 10,000 bytes when it failed, so an unchanged listing
    // shows that this part was removed, under whatever name it was held.
    EXPECT_EQ(entriesOf(folder()), entries);
}

// ---- interrupted writes and tidying ----

// Runs `write` in a child process that is killed (SIGXFSZ) as soon as a file
// grows past 4,096 bytes, as a kill -9 in the middle of writing would.
void killedPartWay(const std::function<void()>& write)
{
    // The fork keeps the kill and the limits out of the test process, while the files written by
    // the child stay visible to the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hard limit may be lowered as well, since the child never has to raise it again.
        rlimit limit{4096, 4096};
        // SIGXFSZ dumps core by default, and a core file could otherwise appear among the test's
        // files.
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // An ignored signal stays ignored across a fork, and the write would then return an error
        // and clean up after itself. The default action makes sure that the child dies instead.
        std::signal(SIGXFSZ, SIG_DFL);
        // If the write returns after all, the child leaves through _exit, which runs no
        // destructors. Otherwise the child's copy of the fixture could delete the folder the
        // parent still uses. The parent then sees a normal exit and fails the assertion below.
        write();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
}

TEST_F(FilesTest, AKilledWriteLeavesTheNameWholeAndOnlyATemporaryThatTidyingRemoves)
{
    const QString source = pathOf(QStringLiteral("source"));
    const QString document = pathOf(QStringLiteral("document"));
    const QString backup = pathOf(QStringLiteral("document.backup"));
    writePlainly(source, QByteArray(10'000, 'n'));
    writePlainly(document, "old content");
    // The results are discarded because neither call is expected to return: each handles 10,000
    // bytes and is killed at the limit of 4,096.
    const struct {
        const char* name;
        std::function<void()> write;
    } cases[] = {
        {"atomic write", [&] { (void)writeFileAtomically(document, QByteArray(10'000, 'n')); }},
        {"exclusive copy", [&] { (void)copyFileExclusively(source, backup); }},
    };
    // Serves as both predicates below, so temporary files of either name may be removed. Without
    // "document.backup" the remains of the killed copy would not be recognised.
    const auto ours = [](QByteArrayView name) { return name == "document" || name == "document.backup"; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = entriesOf(folder());
        killedPartWay(c.write);
        EXPECT_EQ(contentOf(document), QByteArray("old content"));
        EXPECT_FALSE(QFileInfo::exists(backup)) << "no partial copy under the name";
        const QStringList left = entriesOf(folder());
        // Exactly one extra entry is expected. None would mean that the child died before creating
        // its file, and the tidying would then have nothing to prove.
        ASSERT_EQ(left.size(), before.size() + 1);

        const FolderTidying tidied = tidyOwnedFiles(folder(), OwnedFiles{.keeps = ours, .replaces = ours});
        EXPECT_EQ(tidied.removed.size(), 1);
        // The removed entries are reported as bare names, like those in the listing. Using
        // value(0) gives an empty string instead of crashing if nothing was removed.
        EXPECT_TRUE(left.contains(tidied.removed.value(0)));
        EXPECT_FALSE(tidied.failure);
        EXPECT_EQ(entriesOf(folder()), before);
    }
}

TEST_F(FilesTest, TidyingTouchesOnlyItsOwnRegularFiles)
{
    const QString outside = pathOf(QStringLiteral("outside"));
    writePlainly(outside, "theirs");
    // The mode is set explicitly because the links in the table point here: narrowing through a
    // link would turn 0644 into 0600.
    ASSERT_EQ(::chmod(test::native(outside).constData(), 0644), 0);
    const QString tidy = pathOf(QStringLiteral("data"));
    ASSERT_TRUE(QDir(folder()).mkdir(QStringLiteral("data")));
    enum class Kind { File, Link, Folder };
    enum class Expect { Removed, Kept, Narrowed };
    // A temporary name is a dot, a name that is replaced, a dot and exactly 12 letters or digits.
    // "Ab3dEf6hIj9K" has 12; the near misses have 11, 13 or a hyphen among them. Files to keep are
    // narrowed to 0600 only if others have access, so "doc.private" stays at 0400 instead of
    // gaining write permission. "notes" belongs to nobody named here and keeps even 0666.
    const struct {
        const char* name;
        Kind kind;
        mode_t mode;
        Expect expect;
    } cases[] = {
        {".doc.Ab3dEf6hIj9K", Kind::File, 0600, Expect::Removed},
        {".doc.zzzzzzzzzzzz", Kind::File, 0644, Expect::Removed},
        // Kept but not replaced through temporary files.
        {".doc.copy.Ab3dEf6hIj9K", Kind::File, 0600, Expect::Kept},
        // Only look like a temporary file of "doc".
        {".doc.Ab3dEf6hIj9", Kind::File, 0600, Expect::Kept},
        {".doc.Ab3dEf6hIj9KL", Kind::File, 0600, Expect::Kept},
        {".doc.Ab3dEf6hIj-K", Kind::File, 0600, Expect::Kept},
        {".doc-Ab3dEf6hIj9K", Kind::File, 0600, Expect::Kept},
        {"doc.Ab3dEf6hIj9K", Kind::File, 0600, Expect::Kept},
        {".other.Ab3dEf6hIj9K", Kind::File, 0600, Expect::Kept},
        // Named like one, but a link (never followed) or a folder.
        {".doc.LinkLinkLink", Kind::Link, 0, Expect::Kept},
        {".doc.FolderFolder", Kind::Folder, 0700, Expect::Kept},
        // Its own files.
        {"doc", Kind::File, 0644, Expect::Narrowed},
        {"doc.copy", Kind::File, 0755, Expect::Narrowed},
        {"doc.private", Kind::File, 0400, Expect::Kept},
        {"doc.linked", Kind::Link, 0, Expect::Kept},
        {"notes", Kind::File, 0666, Expect::Kept},
    };
    for (const auto& c : cases) {
        const QString path = tidy + QLatin1Char('/') + QLatin1String(c.name);
        if (c.kind == Kind::Link) {
            ASSERT_EQ(::symlink(test::native(outside).constData(), test::native(path).constData()), 0);
            // Links skip the chmod below, which would follow them and change the outside file.
            // Their mode of 0 in the table is a filler that is never checked.
            continue;
        }
        if (c.kind == Kind::Folder) {
            ASSERT_TRUE(QDir().mkdir(path));
            // A file inside shows later that the folder was not emptied, which its unchanged mode
            // alone would not prove.
            writePlainly(path + QStringLiteral("/inside"), "kept");
        } else {
            writePlainly(path, "partial");
        }
        ASSERT_EQ(::chmod(test::native(path).constData(), c.mode), 0);
    }
    // The two predicates differ on purpose: "doc.copy" is kept but not replaced, so its own mode
    // is narrowed while the temporary-looking ".doc.copy.Ab3dEf6hIj9K" stays.
    const auto keeps = [](QByteArrayView name) {
        return name == "doc" || name == "doc.copy" || name == "doc.private" || name == "doc.linked";
    };
    const auto replaces = [](QByteArrayView name) { return name == "doc"; };

    const FolderTidying tidied = tidyOwnedFiles(tidy, OwnedFiles{.keeps = keeps, .replaces = replaces});
    // The expected lists are gathered from the table while the files are checked, so a new case
    // needs no second entry elsewhere.
    QStringList removed;
    QStringList narrowed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tidy + QLatin1Char('/') + QLatin1String(c.name);
        switch (c.expect) {
        case Expect::Removed:
            EXPECT_FALSE(QFileInfo::exists(path));
            removed << QLatin1String(c.name);
            break;
        case Expect::Narrowed:
            EXPECT_EQ(permissionsOf(path), 0600u);
            // Narrowing may change only the mode, never the content.
            EXPECT_EQ(contentOf(path), QByteArray("partial"));
            narrowed << QLatin1String(c.name);
            break;
        case Expect::Kept:
            if (c.kind == Kind::Link) {
                // Only the link's presence is checked here; the state of its target is checked
                // once after the loop.
                EXPECT_TRUE(QFileInfo(path).isSymLink());
            } else {
                EXPECT_EQ(permissionsOf(path), c.mode);
            }
            break;
        }
    }
    EXPECT_EQ(contentOf(tidy + QStringLiteral("/.doc.FolderFolder/inside")), QByteArray("kept"));
    EXPECT_EQ(permissionsOf(outside), 0644u);
    EXPECT_EQ(contentOf(outside), QByteArray("theirs"));
    // Both sides are sorted because the order in which names are reported is not part of what is
    // tested.
    removed.sort();
    narrowed.sort();
    QStringList tidiedRemoved = tidied.removed;
    QStringList tidiedNarrowed = tidied.narrowed;
    tidiedRemoved.sort();
    tidiedNarrowed.sort();
    // Comparing whole lists also catches a name that was reported without being touched, or
    // touched without being reported.
    EXPECT_EQ(tidiedRemoved, removed);
    EXPECT_EQ(tidiedNarrowed, narrowed);
    EXPECT_FALSE(tidied.failure);

    // A folder that is not there yet has nothing to tidy.
    const FolderTidying missing = tidyOwnedFiles(pathOf(QStringLiteral("missing")), OwnedFiles{keeps, replaces});
    EXPECT_TRUE(missing.removed.isEmpty() && missing.narrowed.isEmpty());
    // An absent folder is not reported as a failure, so tidying can run before anything was ever
    // written there.
    EXPECT_FALSE(missing.failure);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
