/*
 * Checks how a typed folder path becomes a captured reference with a canonical path, the folder's
 * device and inode, and the identities of the folders above it, and when such a reference stops
 * being current. The fixture gives each test a fresh temporary root, and expected identities are
 * read separately through lstat. The currency tests capture first, change the disk, then ask
 * isCurrent() again. The last tests leave the fixture and check the JSON form, equality and hash
 * of a single directory identity.
 */
#include "models/improve/ImprovementProjectReference.h"

#include "models/improve/ImprovementPrinters.h"
#include "support/FileTesting.h"
#include "support/Printers.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet {

// Only the count of ancestors is printed, so two unequal references can read the same in a failure
// message. Compare ancestorIdentities directly when the difference lies there.
static void PrintTo(const ImprovementProjectReference& reference, std::ostream* os)
{
    *os << '{' << reference.path.toStdString() << ", ";
    PrintTo(reference.identity, os);
    *os << ", " << reference.ancestorIdentities.size() << " ancestors}";
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

// lstat does not follow a final link, so a link would give its own identity; callers pass real
// folders. EXPECT is used because ASSERT needs a void function, so after a failed call the
// function still returns a value.
ImprovementDirectoryIdentity identityOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// The identities of `path` and every folder above it, read here on their own.
std::unordered_set<ImprovementDirectoryIdentity> ancestorsOf(QString path)
{
    std::unordered_set<ImprovementDirectoryIdentity> identities;
    while (true) {
        identities.insert(identityOf(path));
        if (path == u"/") {
            return identities;
        }
        const qsizetype slash = path.lastIndexOf(u'/');
        // In "/tmp" the slash is at 0 and left(0) would give an empty text, so "/" is set by hand.
        // In "/tmp/a" it is at 4 and left(4) gives "/tmp".
        path = slash == 0 ? QStringLiteral("/") : path.left(slash);
    }
}

class ImprovementProjectReferenceTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an empty
    // root_.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The temporary path may itself run through a link. Captured paths are canonical, so
        // comparisons need a canonical root as well.
        root_ = QFileInfo(dir_.path()).canonicalFilePath();
        ASSERT_FALSE(root_.isEmpty());
    }

public:
    // Public because the callbacks in ChangesThatEndCurrency call it through a reference to this
    // base class, where a test class derived from it has no access to protected members.
    QString pathOf(const QString& name) const { return root_ + u'/' + name; }

protected:

    // mkpath also creates missing parents and succeeds when the folder exists, so a nested name
    // such as "work/project" takes one call.
    QString makeFolder(const QString& name) const
    {
        const QString path = pathOf(name);
        EXPECT_TRUE(QDir().mkpath(path)) << path.toStdString();
        return path;
    }

    // Hides the C function of the same name inside the fixture, hence the explicit ::rename. A
    // moved folder keeps its inode, which the currency tests build on. A failed ASSERT ends only
    // this helper, not the calling test.
    static void rename(const QString& from, const QString& to)
    {
        ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
    }

    // Deletes the folder and its contents when the fixture is destroyed.
    QTemporaryDir dir_;
    // Canonical path of dir_ without a trailing slash; pathOf() adds the separator.
    QString root_;
};

TEST_F(ImprovementProjectReferenceTest, CapturesAFolderWithEveryFolderAboveIt)
{
    const QString path = makeFolder(QStringLiteral("work/project"));
    const auto reference = ImprovementProjectReference::capture(path);
    ASSERT_TRUE(reference);
    // Equal as text only because root_ is canonical and neither "work" nor "project" is a link.
    EXPECT_EQ(reference->path, path);
    EXPECT_EQ(reference->identity, identityOf(path));
    EXPECT_EQ(reference->ancestorIdentities, ancestorsOf(path));
    // The set comparison above would miss a mistake shared with ancestorsOf(), so the folder
    // itself, the temporary root and "/" are looked up one by one.
    EXPECT_TRUE(reference->ancestorIdentities.contains(reference->identity)) << "its own identity";
    EXPECT_TRUE(reference->ancestorIdentities.contains(identityOf(root_)));
    EXPECT_TRUE(reference->ancestorIdentities.contains(identityOf(QStringLiteral("/"))));
    EXPECT_TRUE(reference->isCurrent());
    EXPECT_EQ(ImprovementProjectReference::capture(path), reference) << "two captures of an unchanged folder agree";
}

// The last case holds 1 + 1366 * 3 = 4,099 UTF-8 bytes but only 1,367 UTF-16 units, so a check on
// QString::size() would measure something much smaller.
TEST_F(ImprovementProjectReferenceTest, RefusesBadTextBeforeLookingAtTheDisk)
{
    // An absent text, a null QString and an empty QString are three inputs: Qt treats the last two
    // as equal, yet isNull() tells them apart.
    EXPECT_EQ(ImprovementProjectReference::capture(std::nullopt), std::nullopt);
    EXPECT_EQ(ImprovementProjectReference::capture(QString()), std::nullopt);
    EXPECT_EQ(ImprovementProjectReference::capture(QStringLiteral("")), std::nullopt);

    // The part before the NUL is a real folder.
    EXPECT_EQ(ImprovementProjectReference::capture(root_ + QChar(u'\0') + QStringLiteral("/x")), std::nullopt);
    // Cut at the NUL, as a C call would do, this text would name the real root folder.
    EXPECT_EQ(ImprovementProjectReference::capture(root_ + QChar(u'\0')), std::nullopt);

    // A lone surrogate would be written out as another name.
    EXPECT_EQ(ImprovementProjectReference::capture(root_ + QChar(0xD800)), std::nullopt);

    // Too long, although "." components would shrink it to a real folder.
    QString longPath = root_;
    // Each round adds two bytes, so the loop stops one or two bytes above the limit.
    while (longPath.toUtf8().size() <= ImprovementProjectReference::kMaximumPathBytes) {
        longPath += QStringLiteral("/.");
    }
    EXPECT_EQ(ImprovementProjectReference::capture(longPath), std::nullopt);
    // Counted in UTF-8 bytes, not UTF-16 units: 1,366 three-byte characters.
    EXPECT_EQ(ImprovementProjectReference::capture(u'/' + QString(1366, QChar(0x20AC))), std::nullopt);
}

TEST_F(ImprovementProjectReferenceTest, RefusesARelativePath)
{
    makeFolder(QStringLiteral("here"));
    const QString previous = QDir::currentPath();
    // The folder does exist as seen from this directory, so a refusal comes from the path being
    // relative and not from a missing folder.
    ASSERT_TRUE(QDir::setCurrent(root_));
    EXPECT_EQ(ImprovementProjectReference::capture(QStringLiteral("here")), std::nullopt);
    EXPECT_EQ(ImprovementProjectReference::capture(QStringLiteral("./here")), std::nullopt);
    EXPECT_EQ(ImprovementProjectReference::capture(QStringLiteral(".")), std::nullopt);
    // The current directory belongs to the whole process, so it is put back before the fixture
    // deletes root_.
    ASSERT_TRUE(QDir::setCurrent(previous));
}

TEST_F(ImprovementProjectReferenceTest, ExpandsATildeToTheHomeFolder)
{
    test::TemporaryHome home;
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/projects/site")));
    // Capture returns canonical paths, so the expected home must be canonical too.
    const QString canonicalHome = QFileInfo(home.path()).canonicalFilePath();

    const auto site = ImprovementProjectReference::capture(QStringLiteral("~/projects/site"));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->path, canonicalHome + QStringLiteral("/projects/site"));

    // A bare tilde must give the home folder itself, without a trailing slash.
    const auto homeFolder = ImprovementProjectReference::capture(QStringLiteral("~"));
    ASSERT_TRUE(homeFolder);
    EXPECT_EQ(homeFolder->path, canonicalHome);

    // Another user's home is not expanded, so the path stays relative.
    EXPECT_EQ(ImprovementProjectReference::capture(QStringLiteral("~root")), std::nullopt);
    // Only a leading tilde is special.
    EXPECT_EQ(ImprovementProjectReference::capture(root_ + QStringLiteral("/~")), std::nullopt);
}

TEST_F(ImprovementProjectReferenceTest, ResolvesLinksDotsAndDoubleDots)
{
    const QString target = makeFolder(QStringLiteral("real/target"));
    // On POSIX the lookup of "other/.." goes through the folder on disk, so it must exist for the
    // dotted spelling below to resolve.
    makeFolder(QStringLiteral("other"));
    ASSERT_TRUE(QFile::link(target, pathOf(QStringLiteral("link"))));
    ASSERT_TRUE(QFile::link(pathOf(QStringLiteral("real")), pathOf(QStringLiteral("linked-parent"))));

    const auto expected = ImprovementProjectReference::capture(target);
    ASSERT_TRUE(expected);
    // All the spellings name one folder: through a link, a link with a trailing slash, a linked
    // parent, dot components and a doubled slash. Each must give the same reference in every
    // field, not only the same path.
    for (const QString& spelling : {pathOf(QStringLiteral("link")), pathOf(QStringLiteral("link/")),
                                    pathOf(QStringLiteral("linked-parent/target")),
                                    pathOf(QStringLiteral("other/../real/./target/.")),
                                    pathOf(QStringLiteral("real//target"))}) {
        const auto captured = ImprovementProjectReference::capture(spelling);
        ASSERT_TRUE(captured) << spelling.toStdString();
        EXPECT_EQ(*captured, *expected) << spelling.toStdString();
    }
}

TEST_F(ImprovementProjectReferenceTest, TheRootFolderIsItsOwnOnlyAncestor)
{
    const auto root = ImprovementProjectReference::capture(QStringLiteral("/"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->path, QStringLiteral("/"));
    EXPECT_EQ(root->identity, identityOf(QStringLiteral("/")));
    // For "/" the folder and the top of the chain coincide, so the set has one element.
    EXPECT_EQ(root->ancestorIdentities, (std::unordered_set<ImprovementDirectoryIdentity>{root->identity}));
    EXPECT_TRUE(root->isCurrent());
    // On POSIX the parent of "/" is "/" itself.
    EXPECT_EQ(ImprovementProjectReference::capture(QStringLiteral("/..")), root);
}

TEST_F(ImprovementProjectReferenceTest, RefusesWhatIsNotAFolder)
{
    const QString file = pathOf(QStringLiteral("notes.txt"));
    QFile writer(file);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    writer.close();
    EXPECT_EQ(ImprovementProjectReference::capture(file), std::nullopt);

    ASSERT_TRUE(QFile::link(file, pathOf(QStringLiteral("file-link"))));
    EXPECT_EQ(ImprovementProjectReference::capture(pathOf(QStringLiteral("file-link"))), std::nullopt);

    // A link can be made before its target exists, which leaves it dangling here.
    ASSERT_TRUE(QFile::link(pathOf(QStringLiteral("nowhere")), pathOf(QStringLiteral("broken"))));
    EXPECT_EQ(ImprovementProjectReference::capture(pathOf(QStringLiteral("broken"))), std::nullopt);

    EXPECT_EQ(ImprovementProjectReference::capture(pathOf(QStringLiteral("missing"))), std::nullopt);
    // Tidied as text alone, this would become the existing root_. Looked up on disk it fails,
    // because notes.txt is a file and has no "..".
    EXPECT_EQ(ImprovementProjectReference::capture(pathOf(QStringLiteral("notes.txt/.."))), std::nullopt);
    // Exists, but is a device and not a folder.
    EXPECT_EQ(ImprovementProjectReference::capture(QStringLiteral("/dev/null")), std::nullopt);
}

TEST_F(ImprovementProjectReferenceTest, RefusesAResolvedPathThatIsNotUtf8)
{
    // The byte 0xFF never occurs in valid UTF-8, so no text can name this folder exactly. The
    // hyphen after it also ends the hex escape.
    const test::RawNamedFolder badName(QFile::encodeName(root_) + "/bad-\xFF-name");
    ASSERT_TRUE(badName.made());
    // The link has a plain name, so the text given to capture is acceptable and only the resolved
    // path is not UTF-8.
    ASSERT_EQ(::symlink(badName.path().constData(), QFile::encodeName(pathOf(QStringLiteral("good"))).constData()),
              0);
    EXPECT_EQ(ImprovementProjectReference::capture(pathOf(QStringLiteral("good"))), std::nullopt);
}

TEST_F(ImprovementProjectReferenceTest, AllowsAtMost512PathComponents)
{
    // "/" counts as one component.
    const qsizetype rootComponents = 1 + root_.split(u'/', Qt::SkipEmptyParts).size();
    // With root_ at "/tmp/x" there are 1 + 2 = 3 root components, and a limit of 512 leaves 509
    // levels.
    const qsizetype deepest = ImprovementProjectReference::kMaximumPathComponents - rootComponents;
    ASSERT_GT(deepest, 0);
    QString relative;
    // The <= makes one level more than allowed. In the example that is 510 levels, so tooDeep has
    // 513 components and its parent exactly 512.
    for (qsizetype level = 0; level <= deepest; ++level) {
        relative += relative.isEmpty() ? QStringLiteral("d") : QStringLiteral("/d");
    }
    const QString tooDeep = makeFolder(relative);
    const QString deepestAllowed = QFileInfo(tooDeep).path();

    const auto allowed = ImprovementProjectReference::capture(deepestAllowed);
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->path, deepestAllowed);
    EXPECT_EQ(allowed->ancestorIdentities, ancestorsOf(deepestAllowed));
    EXPECT_TRUE(allowed->isCurrent());

    EXPECT_EQ(ImprovementProjectReference::capture(tooDeep), std::nullopt);
    // Also when the text given is short and only the resolved path is deep.
    ASSERT_TRUE(QFile::link(tooDeep, pathOf(QStringLiteral("shortcut"))));
    EXPECT_EQ(ImprovementProjectReference::capture(pathOf(QStringLiteral("shortcut"))), std::nullopt);
}

TEST_F(ImprovementProjectReferenceTest, AFolderReplacedAtTheSamePathIsNoLongerCurrent)
{
    const QString path = makeFolder(QStringLiteral("project"));
    const auto before = ImprovementProjectReference::capture(path);
    ASSERT_TRUE(before);

    // Made first and renamed over, so it cannot reuse the old inode.
    makeFolder(QStringLiteral("replacement"));
    // The old folder is moved aside and not deleted, so its inode stays in use.
    rename(path, pathOf(QStringLiteral("old-project")));
    rename(pathOf(QStringLiteral("replacement")), path);

    EXPECT_FALSE(before->isCurrent());
    const auto after = ImprovementProjectReference::capture(path);
    ASSERT_TRUE(after);
    // The path is unchanged, so only the identity tells the two folders apart.
    EXPECT_EQ(after->path, before->path);
    EXPECT_NE(after->identity, before->identity);
    EXPECT_NE(after, before);
}

TEST_F(ImprovementProjectReferenceTest, AReplacedFolderAboveIsNoLongerCurrent)
{
    const QString path = makeFolder(QStringLiteral("parent/child"));
    const auto before = ImprovementProjectReference::capture(path);
    ASSERT_TRUE(before);

    // The child itself moves into a new parent of the same name: same path,
    // same folder, another folder above it.
    rename(pathOf(QStringLiteral("parent")), pathOf(QStringLiteral("old-parent")));
    makeFolder(QStringLiteral("parent"));
    rename(pathOf(QStringLiteral("old-parent/child")), path);

    EXPECT_FALSE(before->isCurrent());
    const auto after = ImprovementProjectReference::capture(path);
    ASSERT_TRUE(after);
    // Moves within one file system keep the child's device and inode, so a check of the folder
    // alone would still call the old reference current. The ancestors reveal the change.
    EXPECT_EQ(after->identity, before->identity);
    EXPECT_NE(after->ancestorIdentities, before->ancestorIdentities);
}

TEST_F(ImprovementProjectReferenceTest, ChangesThatEndCurrency)
{
    // Each change must make a fresh reference outdated, because the path is gone, resolves
    // elsewhere or no longer names a folder. The lambdas capture nothing and get the fixture as an
    // argument.
    const struct {
        const char* what;
        std::function<void(ImprovementProjectReferenceTest&, const QString&)> change;
    } cases[] = {
        {"renamed away",
         [](ImprovementProjectReferenceTest& test, const QString& path) {
             rename(path, test.pathOf(QStringLiteral("moved")));
         }},
        {"removed", [](ImprovementProjectReferenceTest&, const QString& path) { ASSERT_TRUE(QDir().rmdir(path)); }},
        {"redirected through a link to itself",
         [](ImprovementProjectReferenceTest& test, const QString& path) {
             // The same folder, now reached through a link: the canonical path moved.
             const QString moved = test.pathOf(QStringLiteral("moved"));
             rename(path, moved);
             ASSERT_TRUE(QFile::link(moved, path));
         }},
        {"replaced by a file",
         [](ImprovementProjectReferenceTest&, const QString& path) {
             ASSERT_TRUE(QDir().rmdir(path));
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         }},
    };
    int index = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const QString path = makeFolder(QStringLiteral("case-%1").arg(index++));
        const auto reference = ImprovementProjectReference::capture(path);
        ASSERT_TRUE(reference);
        // An ASSERT that fails inside the callback returns from the callback only; the checks
        // below still run.
        testCase.change(*this, path);
        EXPECT_FALSE(reference->isCurrent());
        // Removes the link or file that a case left at the path; where nothing is left, this does
        // nothing. "moved" is used by two cases, so it is cleared before the next one.
        QFile::remove(path);
        QDir(pathOf(QStringLiteral("moved"))).removeRecursively();
    }
}

TEST_F(ImprovementProjectReferenceTest, WorkInsideTheFolderKeepsItCurrent)
{
    const QString path = makeFolder(QStringLiteral("project"));
    const auto reference = ImprovementProjectReference::capture(path);
    ASSERT_TRUE(reference);
    // New entries and another mode change the folder's times and permissions, but not its device
    // and inode or the folders above it.
    makeFolder(QStringLiteral("project/src"));
    QFile file(path + QStringLiteral("/README"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0700), 0);
    EXPECT_TRUE(reference->isCurrent());
}

TEST_F(ImprovementProjectReferenceTest, ReferencesCompareEveryField)
{
    const auto reference = ImprovementProjectReference::capture(makeFolder(QStringLiteral("a")));
    ASSERT_TRUE(reference);
    // One field is changed at a time on a fresh copy, so each inequality can only come from that
    // field.
    auto other = *reference;
    other.path += u'/';
    EXPECT_NE(other, *reference);
    EXPECT_FALSE(other.isCurrent()) << "a path that is not canonical is never current";
    other = *reference;
    other.identity.inode += 1;
    EXPECT_NE(other, *reference);
    EXPECT_FALSE(other.isCurrent());
    other = *reference;
    // An invented extra ancestor. The stored set must match the folders above exactly; containing
    // them all is not enough.
    other.ancestorIdentities.insert({1, 2});
    EXPECT_NE(other, *reference);
    EXPECT_FALSE(other.isCurrent());
}

// ---- directory identities

TEST(ProjectReferenceDirectoryIdentityTest, CodedFormHasExactlyDeviceAndInode)
{
    const nlohmann::json coded = ImprovementDirectoryIdentity{7, 42};
    // nlohmann::json sorts object keys, so the dumped text is stable and can be compared whole.
    EXPECT_EQ(coded.dump(), "{\"device\":7,\"inode\":42}");
    EXPECT_EQ(coded.get<ImprovementDirectoryIdentity>(), (ImprovementDirectoryIdentity{7, 42}));

    // Values near 2^64 do not fit a signed 64-bit integer and lose digits in a double, so a detour
    // through either would show here.
    const ImprovementDirectoryIdentity largest{std::numeric_limits<std::uint64_t>::max(),
                                               std::numeric_limits<std::uint64_t>::max() - 1};
    const nlohmann::json large = largest;
    EXPECT_EQ(large.dump(), "{\"device\":18446744073709551615,\"inode\":18446744073709551614}");
    EXPECT_EQ(parseJson(QByteArray::fromStdString(large.dump()))->get<ImprovementDirectoryIdentity>(), largest);
}

TEST(ProjectReferenceDirectoryIdentityTest, ReadingNeedsBothKeysAsUnsignedWholeNumbers)
{
    // Text that does not parse is reported and then replaced by a JSON null, so the decode still
    // runs.
    const auto read = [](const char* text) {
        const auto json = parseJson(QByteArrayView(text));
        EXPECT_TRUE(json) << text;
        return decodeJson<ImprovementDirectoryIdentity>(json.value_or(nullptr));
    };
    EXPECT_EQ(read(R"({"device":7,"inode":42})"), (ImprovementDirectoryIdentity{7, 42}));
    EXPECT_EQ(read(R"({"inode":42,"device":7,"note":"x"})"), (ImprovementDirectoryIdentity{7, 42}))
        << "other keys are ignored";
    EXPECT_EQ(read(R"({"device":7.0,"inode":4.2e1})"), (ImprovementDirectoryIdentity{7, 42}))
        << "whole numbers in any notation";

    // The number 18446744073709551616 is 2^64, one more than the field can hold; it must be
    // refused and not wrapped to 0.
    for (const char* refused : {R"({"device":7})", R"({"inode":42})", R"({})", R"({"device":null,"inode":42})",
                                R"({"device":-1,"inode":42})", R"({"device":7,"inode":4.5})",
                                R"({"device":"7","inode":42})", R"({"device":7,"inode":18446744073709551616})",
                                R"([7,42])", R"(null)"}) {
        EXPECT_EQ(read(refused), std::nullopt) << refused;
    }
}

TEST(ProjectReferenceDirectoryIdentityTest, EqualityAndHashFollowBothFields)
{
    const ImprovementDirectoryIdentity identity{7, 42};
    EXPECT_EQ(identity, (ImprovementDirectoryIdentity{7, 42}));
    EXPECT_NE(identity, (ImprovementDirectoryIdentity{42, 7}));
    EXPECT_NE(identity, (ImprovementDirectoryIdentity{7, 43}));
    EXPECT_EQ(qHash(identity), qHash(ImprovementDirectoryIdentity{7, 42}));
    // Both hashes must agree, so the type behaves alike in Qt and standard containers.
    EXPECT_EQ(std::hash<ImprovementDirectoryIdentity>()(identity), qHash(identity));
    // The second entry equals the first and is dropped, while the swapped pair stays: three
    // entries, size 2.
    const std::unordered_set<ImprovementDirectoryIdentity> set{identity, {7, 42}, {42, 7}};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
