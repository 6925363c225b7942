// The repository library: remembering with its pin rules, the name filter,
// its JSON form, and loading and saving through the user defaults.
#include "models/palette/RepositoryLibrary.h"

#include "foundation/UserDefaults.h"

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;

using Entry = RepositoryLibrary::Entry;

// The device is always 7, so in these tests the inode alone decides whether two folders are the
// same.
ImprovementDirectoryIdentity id(std::uint64_t inode)
{
    return ImprovementDirectoryIdentity{.device = 7, .inode = inode};
}

// Without an inode the entry has no identity, like one carried over from the old list of paths.
// Such an entry can be matched by its path only.
Entry entry(const char* path, std::optional<std::uint64_t> inode)
{
    return Entry{.path = QString::fromUtf8(path),
                 .identity = inode ? std::optional(id(*inode)) : std::nullopt};
}

// The folder as the user picks it. Its ancestors are not part of a library entry, so the expected
// entries below carry just path and identity.
ImprovementProjectReference folder(const char* path, std::uint64_t inode)
{
    return ImprovementProjectReference{.path = QString::fromUtf8(path), .identity = id(inode),
                                       .ancestorIdentities = {id(inode), id(1)}};
}

// Lets a table write nullptr for no pin. An empty literal would be a pin that is present but
// empty.
std::optional<QString> optionalText(const char* value)
{
    return value ? std::optional(QString::fromUtf8(value)) : std::nullopt;
}

// Turns a library into one line for comparison, for example "/c#3 /a#1 pin=/a", with "#-" for an
// entry without identity. The device is left out, so a difference there would not show.
std::string describe(const RepositoryLibrary& library)
{
    std::string out;
    for (const Entry& item : library.entries) {
        out += item.path.toStdString();
        out += item.identity ? "#" + std::to_string(item.identity->inode) : std::string("#-");
        out += " ";
    }
    out += "pin=" + (library.pinnedPath ? library.pinnedPath->toStdString() : std::string("none"));
    return out;
}

struct RememberCase {
    const char* name;
    QList<Entry> entries;
    const char* pinned;
    ImprovementProjectReference chosen;
    QList<Entry> expectedEntries;
    const char* expectedPin;
};

// Every entry with the chosen path or the chosen identity goes, and the folder is put in front.
// The pin is a path, so it has to be adjusted with them: pinned "/old" with inode 2 becomes "/new"
// when inode 2 is chosen there, but pinned "/p" with inode 2 is cleared when "/p" now has inode 9.
// An entry without identity cannot prove that it is the same folder, so its pin is cleared too.
TEST(RepositoryLibraryTest, RememberPutsTheFolderFirstAndKeepsOrMovesThePin)
{
    const std::vector<RememberCase> cases = {
        {"new folder goes first, others keep their order",
         {entry("/a", 1), entry("/b", 2)}, nullptr, folder("/c", 3),
         {entry("/c", 3), entry("/a", 1), entry("/b", 2)}, nullptr},
        {"a folder already listed moves to the front",
         {entry("/a", 1), entry("/b", 2), entry("/c", 3)}, "/a", folder("/b", 2),
         {entry("/b", 2), entry("/a", 1), entry("/c", 3)}, "/a"},
        {"a moved folder replaces its old entry and takes the pin along",
         {entry("/a", 1), entry("/old", 2)}, "/old", folder("/new", 2),
         {entry("/new", 2), entry("/a", 1)}, "/new"},
        {"another folder at the pinned path replaces the entry and drops the pin",
         {entry("/a", 1), entry("/p", 2)}, "/p", folder("/p", 9),
         {entry("/p", 9), entry("/a", 1)}, nullptr},
        {"a pin on an unrelated folder stays",
         {entry("/a", 1), entry("/p", 2)}, "/p", folder("/a", 1),
         {entry("/a", 1), entry("/p", 2)}, "/p"},
        {"a carried-over entry at the same path is replaced and its pin dropped",
         {entry("/a", std::nullopt), entry("/b", 2)}, "/a", folder("/a", 5),
         {entry("/a", 5), entry("/b", 2)}, nullptr},
        {"a carried-over entry under another spelling stays beside the new one",
         {entry("~/code", std::nullopt)}, nullptr, folder("/home/u/code", 4),
         {entry("/home/u/code", 4), entry("~/code", std::nullopt)}, nullptr},
        {"entries with the path or the identity both go",
         {entry("/x", 4), entry("/y", 5), entry("/x", 6)}, nullptr, folder("/x", 5),
         {entry("/x", 5)}, nullptr},
        {"a pin naming no entry is left alone",
         {entry("/a", 1)}, "/gone", folder("/b", 2),
         {entry("/b", 2), entry("/a", 1)}, "/gone"},
    };
    for (const RememberCase& test : cases) {
        RepositoryLibrary library{.entries = test.entries, .pinnedPath = optionalText(test.pinned)};
        library.remember(test.chosen);
        // The expected library goes through describe as well, so a failure prints two lines that
        // can be compared by eye.
        const RepositoryLibrary expected{.entries = test.expectedEntries, .pinnedPath = optionalText(test.expectedPin)};
        EXPECT_EQ(describe(library), describe(expected)) << test.name;
    }
}

TEST(RepositoryLibraryTest, EveryDistinctFolderStays)
{
    RepositoryLibrary library;
    // Paths and inodes are all different, so nothing may be replaced, and no upper limit may cut
    // the list. The folder remembered last comes first, which puts "/f300" at the front.
    for (std::uint64_t inode = 1; inode <= 300; ++inode) {
        library.remember(folder(("/f" + std::to_string(inode)).c_str(), inode));
    }
    ASSERT_EQ(library.entries.size(), 300);
    EXPECT_EQ(library.entries.first().path, QStringLiteral("/f300"));
    EXPECT_EQ(library.entries.last().path, QStringLiteral("/f1"));
}

// The filter is trimmed and then looked for inside the last path component, ignoring case and
// accents. That is why "src" finds nothing although "/src/MyApp" contains it, and "app" skips
// "/apps/tool". A blank filter lets every entry through, and the order of the library is kept.
TEST(RepositoryLibraryTest, MatchingFiltersByTheLastComponent)
{
    const RepositoryLibrary library{.entries = {entry("/src/MyApp", 1), entry("/apps/tool", 2), entry("/x/APPS", 3),
                                                entry("/x/Café", 4), entry("/", 5), entry("~/notes/", std::nullopt)},
                                    .pinnedPath = std::nullopt};
    const struct {
        const char* filter;
        std::vector<const char*> expected;
    } cases[] = {
        {"", {"/src/MyApp", "/apps/tool", "/x/APPS", "/x/Café", "/", "~/notes/"}},
        {" \n\t ", {"/src/MyApp", "/apps/tool", "/x/APPS", "/x/Café", "/", "~/notes/"}},
        {"app", {"/src/MyApp", "/x/APPS"}},
        {"  app\n", {"/src/MyApp", "/x/APPS"}},
        {"cafe", {"/x/Café"}},
        {"CAFÉ", {"/x/Café"}},
        {"notes", {"~/notes/"}},
        {"src", {}},
        {"/", {"/"}},
    };
    for (const auto& test : cases) {
        QStringList found;
        // Collects the paths only; comparing lists rather than sets also checks that filtering
        // does not reorder the entries.
        for (const Entry& item : library.matching(QString::fromUtf8(test.filter))) {
            found.append(item.path);
        }
        QStringList expected;
        for (const char* path : test.expected) {
            expected.append(QString::fromUtf8(path));
        }
        EXPECT_EQ(found, expected) << "filter '" << test.filter << "'";
    }
}

// Trailing slashes do not count for the name, but a path made only of slashes is named "/", so the
// name does not end up empty.
TEST(RepositoryLibraryTest, EntryNameIsTheLastPathComponent)
{
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/Users/me/MyApp", "MyApp"}, {"/a/b/", "b"}, {"/", "/"}, {"~", "~"}, {"~/x", "x"}, {"//", "/"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(entry(test.path, 1).name(), QString::fromUtf8(test.name)) << test.path;
        // The id is the path exactly as stored. For "/a/b/" the name is "b" while the id keeps the
        // last slash.
        EXPECT_EQ(entry(test.path, 1).id(), QString::fromUtf8(test.path));
    }
}

TEST(RepositoryLibraryTest, EncodesEntriesInOrderLeavingOutWhatIsAbsent)
{
    // The device is the largest 64-bit value, which a floating-point number could not hold
    // exactly. It has to come out as a whole number and survive the way back.
    const RepositoryLibrary library{
        .entries = {Entry{.path = QStringLiteral("/r\u00e9po"),
                          .identity = ImprovementDirectoryIdentity{
                              .device = std::numeric_limits<std::uint64_t>::max(), .inode = 42}},
                    entry("~/old", std::nullopt)},
        .pinnedPath = QStringLiteral("/r\u00e9po")};
    const auto bytes = library.encoded();
    ASSERT_TRUE(bytes);
    // The keys stand in alphabetical order, identity before path and entries before pinnedPath,
    // and the accented letter is written as its two UTF-8 bytes rather than as an escape.
    EXPECT_EQ(*bytes, QByteArray("{\"entries\":[{\"identity\":{\"device\":18446744073709551615,\"inode\":42},"
                                 "\"path\":\"/r\xc3\xa9po\"},{\"path\":\"~/old\"}],\"pinnedPath\":\"/r\xc3\xa9po\"}"));
    EXPECT_EQ(RepositoryLibrary::decoded(*bytes), library);

    // An absent pin leaves out its key instead of writing null, but the entries key is written
    // even for an empty list, because decoding refuses a document without it.
    const RepositoryLibrary unpinned{.entries = {}, .pinnedPath = std::nullopt};
    EXPECT_EQ(unpinned.encoded(), QByteArray("{\"entries\":[]}"));
}

TEST(RepositoryLibraryTest, TextWithoutAnExactUtf8FormIsNotEncoded)
{
    // A leading byte-order mark is text like any other.
    const QString marked = QStringLiteral("\uFEFF/a");
    const RepositoryLibrary kept{.entries = {Entry{.path = marked}}, .pinnedPath = marked};
    const auto bytes = kept.encoded();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(RepositoryLibrary::decoded(*bytes), kept);

    // Half of a surrogate pair has no UTF-8 form. Writing a replacement character would store a
    // path that names another folder, so encoding gives no result, whether the text is in an entry
    // or in the pin.
    const QString lone = QStringLiteral("/a") + QChar(0xD800);
    EXPECT_FALSE((RepositoryLibrary{.entries = {Entry{.path = lone}}, .pinnedPath = std::nullopt}.encoded()));
    EXPECT_FALSE((RepositoryLibrary{.entries = {}, .pinnedPath = lone}.encoded()));
}

// Unknown keys are ignored at each level, and null counts as absent for the identity and the pin,
// but not for a path. One bad entry refuses the whole document, so a library is not read in part:
// an identity without its inode or with a negative device is enough. Repeated entries are kept as
// they are.
TEST(RepositoryLibraryTest, DecodingNeedsEntriesAndPathsAndIgnoresUnknownKeys)
{
    const struct {
        const char* json;
        std::optional<std::string> expected;  // describe() of the result; none when refused
    } cases[] = {
        {R"({"entries":[]})", "pin=none"},
        {R"({"entries":[{"path":"/a"}],"pinnedPath":"/a","other":1})", "/a#- pin=/a"},
        {R"({"entries":[{"path":"/a","identity":{"device":1,"inode":2,"x":0},"more":[]}]})", "/a#2 pin=none"},
        {R"({"entries":[{"path":"/a","identity":null}],"pinnedPath":null})", "/a#- pin=none"},
        {R"({"entries":[{"path":"/a"},{"path":"/a"}]})", "/a#- /a#- pin=none"},
        {R"({})", std::nullopt},
        {R"({"entries":{}})", std::nullopt},
        {R"({"entries":[{"identity":{"device":1,"inode":2}}]})", std::nullopt},
        {R"({"entries":[{"path":7}]})", std::nullopt},
        {R"({"entries":[{"path":null}]})", std::nullopt},
        {R"({"entries":["/a"]})", std::nullopt},
        {R"({"entries":[{"path":"/a","identity":{"device":1}}]})", std::nullopt},
        {R"({"entries":[{"path":"/a","identity":{"device":-1,"inode":2}}]})", std::nullopt},
        {R"({"entries":[],"pinnedPath":3})", std::nullopt},
        {R"([{"path":"/a"}])", std::nullopt},
        {"{\"entries\":[{\"path\":\"/\xff\"}]}", std::nullopt},
        {"bplist00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& test : cases) {
        const auto decoded = RepositoryLibrary::decoded(QByteArray(test.json));
        if (test.expected) {
            // Ends the whole test when decoding fails, since the next line dereferences the
            // result.
            ASSERT_TRUE(decoded) << test.json;
            EXPECT_EQ(describe(*decoded), *test.expected) << test.json;
        } else {
            EXPECT_FALSE(decoded) << test.json;
        }
    }
}

// Gives each test a directory of its own with one defaults file in it. Each call of open makes a
// new instance on that same file, so a test can write through one and check through another what
// really reached the disk.
class RepositoryLibraryDefaultsTest : public ::testing::Test {
protected:
    QString file() const { return dir.filePath(QStringLiteral("defaults.conf")); }
    std::unique_ptr<UserDefaults> open() const { return UserDefaults::open(file()); }

    // GoogleTest builds a new fixture for every test, and the directory is deleted with it, so no
    // file is carried from one test to the next.
    QTemporaryDir dir;
};

TEST_F(RepositoryLibraryDefaultsTest, LoadReadsTheLibraryOrCarriesTheOldListOverOnce)
{
    // Holds the same path twice, once with and once without identity. Both must still be there
    // after loading, which shows that a stored library is not tidied up.
    const QByteArray stored = R"({"entries":[{"path":"/dup","identity":{"device":1,"inode":2}},{"path":"/dup"}]})";
    const struct {
        const char* name;
        // What the two keys hold before loading; an empty optional leaves the key out of the file
        // altogether.
        std::optional<QVariant> library;
        std::optional<QVariant> old;
        std::string expected;
        std::optional<QString> issue;
        // What the library key holds afterwards; none: it was not written.
        std::optional<QVariant> storedAfter;
    } cases[] = {
        {"nothing stored: an empty library is written", std::nullopt, std::nullopt, "pin=none", std::nullopt,
         QVariant(QByteArray(R"({"entries":[]})"))},
        {"old list: absolute paths once, in first order",
         std::nullopt,
         QVariant(QStringList{u"relative/x"_s, u"/a"_s, u"~/b"_s, u"/a"_s, u""_s, u"./c"_s, u"~/b"_s, u"/d"_s}),
         "/a#- ~/b#- /d#- pin=none", std::nullopt,
         QVariant(QByteArray(R"({"entries":[{"path":"/a"},{"path":"~/b"},{"path":"/d"}]})"))},
        {"old value that is not a list of strings counts as empty", std::nullopt,
         QVariant(QByteArray("/a,/b")), "pin=none", std::nullopt,
         QVariant(QByteArray(R"({"entries":[]})"))},
        {"a stored library is used unchanged, duplicates included", QVariant(stored),
         QVariant(QStringList{u"/ignored"_s, u"/too"_s}), "/dup#2 /dup#- pin=none", std::nullopt, QVariant(stored)},
        {"a string instead of bytes is unreadable and left as it is", QVariant(QString::fromUtf8(stored)),
         std::nullopt, "pin=none", RepositoryLibrary::kReadIssue, QVariant(QString::fromUtf8(stored))},
        {"bytes that are no library are unreadable and left as they are", QVariant(QByteArray("not a library")),
         std::nullopt, "pin=none", RepositoryLibrary::kReadIssue, QVariant(QByteArray("not a library"))},
    };
    // In the old-list case, eight strings shrink to "/a", "~/b" and "/d": relative and empty ones
    // go, and repeats keep their first place. The carry-over happens only while the library key is
    // missing. A value that is there but unreadable blocks it, raises the read issue and stays in
    // the file.
    for (const auto& test : cases) {
        // The cases share one file name, so each has to start without the keys of the case before
        // it.
        QFile::remove(file());
        {
            // The enclosing braces end this instance before the file is opened again for loading.
            auto writing = open();
            if (test.library) {
                writing->setValue(QString::fromLatin1(RepositoryLibrary::kStorageKey), *test.library);
            }
            if (test.old) {
                writing->setValue(QString::fromLatin1(RepositoryLibrary::kLegacyKey), *test.old);
            }
        }
        auto defaults = open();
        const RepositoryLibrary::Loaded loaded = RepositoryLibrary::load(*defaults);
        EXPECT_EQ(describe(loaded.library), test.expected) << test.name;
        EXPECT_EQ(loaded.issue, test.issue) << test.name;
        // Lets go of the instance that load used, so the checks below go through a new one and see
        // the file's content.
        defaults.reset();

        const auto reading = open();
        const QString key = QString::fromLatin1(RepositoryLibrary::kStorageKey);
        EXPECT_EQ(reading->contains(key), test.storedAfter.has_value()) << test.name;
        if (test.storedAfter) {
            EXPECT_EQ(reading->value(key), *test.storedAfter) << test.name;
        }
        if (test.old) {
            // The old key has to keep its value after the carry-over as well as when it was
            // ignored.
            EXPECT_EQ(reading->value(QString::fromLatin1(RepositoryLibrary::kLegacyKey)), *test.old)
                << "the old key stays: " << test.name;
        }
    }
}

TEST_F(RepositoryLibraryDefaultsTest, SaveWritesOnlyWithoutAnIssue)
{
    const QString key = QString::fromLatin1(RepositoryLibrary::kStorageKey);
    const RepositoryLibrary library{.entries = {entry("/a", 2)}, .pinnedPath = QStringLiteral("/a")};
    // A lone low surrogate makes this library impossible to encode, which leads to the save issue
    // further down.
    const RepositoryLibrary unencodable{.entries = {Entry{.path = QStringLiteral("/") + QChar(0xDC00)}},
                                        .pinnedPath = std::nullopt};
    {
        auto defaults = open();
        // The last argument is the issue the library already has. With none, the library is
        // written, and the result is empty.
        EXPECT_EQ(RepositoryLibrary::save(*defaults, library, std::nullopt), std::nullopt);
    }
    EXPECT_EQ(RepositoryLibrary::decoded(open()->value(key).toByteArray()), library);

    {
        auto defaults = open();
        const RepositoryLibrary other{.entries = {}, .pinnedPath = std::nullopt};
        // A library that could not be read is not overwritten: save hands the same issue back and
        // leaves the stored value alone. Otherwise this empty library would replace what the user
        // had.
        EXPECT_EQ(RepositoryLibrary::save(*defaults, other, RepositoryLibrary::kReadIssue),
                  RepositoryLibrary::kReadIssue);
        EXPECT_EQ(RepositoryLibrary::save(*defaults, unencodable, std::nullopt), RepositoryLibrary::kSaveIssue);
    }
    // Neither of the two calls above may have touched the file, so the first library must still be
    // found there.
    EXPECT_EQ(RepositoryLibrary::decoded(open()->value(key).toByteArray()), library) << "nothing was written";
}

// A defaults file that is kept as it is: what could be read of it is the
// library of the run, the file's own issue is the library's, and neither the
// carry-over nor a later save writes to it.
TEST_F(RepositoryLibraryDefaultsTest, AKeptDefaultsFileLendsItsLibraryAndIsNeverWritten)
{
    // One settings line holding a library as bytes, with its quotes escaped inside
    // @ByteArray(...). Of the two closing parentheses at the end, the first belongs to that form
    // and the second ends the raw string.
    const QByteArray line = R"(repositoryQuestion.library.v1=@ByteArray({\"entries\":[{\"path\":\"/kept\"}]}))";
    const struct {
        const char* name;
        // The exact content of the file. The first case passes its length because it contains a
        // zero byte, where a plain literal would be cut off.
        QByteArray bytes;
        std::string expected;
    } cases[] = {
        {"bytes that are no text", QByteArray("\x93\x00\xff=\x01[\xfe\n\x80", 9), "pin=none"},
        {"a header without its ]", "[General]\n" + line + "\n[Workspace\nscreen=run\n", "/kept#- pin=none"},
        {"a stray line, no library", "[General]\nrepositoryQuestion.recentPaths=/a, /b\nstray\n", "/a#- /b#- pin=none"},
    };
    for (const auto& test : cases) {
        {
            // Leaving the block closes the file and flushes it, so the defaults opened next see
            // all the bytes.
            QFile written(file());
            ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
            written.write(test.bytes);
        }
        auto defaults = open();
        RepositoryLibrary::Loaded loaded = RepositoryLibrary::load(*defaults);
        // In the last case the old list is still carried over, to "/a" and "/b" without identity,
        // but only in memory.
        EXPECT_EQ(describe(loaded.library), test.expected) << test.name;
        // The file's issue must be there before it is compared; two empty optionals would be equal
        // and prove nothing.
        ASSERT_TRUE(defaults->issue()) << test.name;
        EXPECT_EQ(loaded.issue, defaults->issue()) << test.name;
        loaded.library.entries.append(Entry{.path = QStringLiteral("/new")});
        // No issue is passed in here, so the refusal comes from the defaults themselves and does
        // not depend on the caller remembering what load reported.
        EXPECT_EQ(RepositoryLibrary::save(*defaults, loaded.library, std::nullopt), defaults->issue()) << test.name;
        defaults.reset();
        QFile kept(file());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // Compares the raw bytes instead of parsed values, because even rewriting the same
        // settings in another layout would count as a change.
        EXPECT_EQ(kept.readAll(), test.bytes) << test.name;
    }
}

// A save that does not reach the file says so, and keeps nothing from being
// saved: the next change saves again, and once written the issue is gone.
TEST_F(RepositoryLibraryDefaultsTest, AFailedWriteIsSavedAgainAtTheNextChange)
{
    // Stands for a full disk. The replaced operation below holds a reference to it, so setting it
    // to false later lets the same defaults instance write again.
    bool full = true;
    UserDefaults::Operations operations = UserDefaults::Operations::live();
    // Only the step that replaces the file is swapped; the other operations stay the real ones.
    // While the flag is set it reports ENOSPC and writes nothing, afterwards it writes with access
    // for the owner alone.
    operations.replace = [&full](const QString& path, QByteArrayView bytes) -> std::expected<void, FileError> {
        if (full) {
            return std::unexpected(FileError{ENOSPC, QStringLiteral("write")});
        }
        return writeFileAtomically(path, bytes, 0600);
    };
    auto defaults = UserDefaults::open(file(), operations);
    RepositoryLibrary library{.entries = {entry("/a", 2)}, .pinnedPath = std::nullopt};
    const std::optional<QString> issue = RepositoryLibrary::save(*defaults, library, std::nullopt);
    EXPECT_EQ(issue, RepositoryLibrary::kWriteIssue);
    // A write issue must not be treated like a read issue. The stored value was readable, so
    // nothing there needs protecting, and blocking later saves would lose each following change.
    EXPECT_FALSE(RepositoryLibrary::keepsStored(issue));
    EXPECT_FALSE(defaults->isKept());

    full = false;
    library.pinnedPath = QStringLiteral("/a");
    // The issue from the failed attempt is passed in, yet the library is written and the issue is
    // cleared. A read issue passed the same way would have stopped the save.
    EXPECT_EQ(RepositoryLibrary::save(*defaults, library, issue), std::nullopt);
    const QString key = QString::fromLatin1(RepositoryLibrary::kStorageKey);
    // Opens the file with the ordinary operations, so this reads what the second save put on disk,
    // pin included.
    EXPECT_EQ(RepositoryLibrary::decoded(open()->value(key).toByteArray()), library);
}

TEST_F(RepositoryLibraryDefaultsTest, AnUnwritableDefaultsFileIsASaveIssue)
{
    // Permission bits do not hold back the superuser, so the write would succeed and the expected
    // issue would not appear.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "the superuser writes through any mode";
    }
    QFile(file()).open(QIODevice::WriteOnly);
    QFile::setPermissions(file(), QFileDevice::ReadOwner);
    // Replacing a file by renaming needs write permission on the directory, not on the file, so
    // both are made read-only. The execute bit stays, because without it the file could not be
    // reached at all.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    auto defaults = open();
    // The file is empty, so load tries to store an empty library at once. That is how a write
    // issue can come from loading.
    const RepositoryLibrary::Loaded loaded = RepositoryLibrary::load(*defaults);
    EXPECT_EQ(loaded.issue, RepositoryLibrary::kWriteIssue);
    // Gives the directory its write permission back, without which the temporary directory could
    // not delete the file inside it.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
