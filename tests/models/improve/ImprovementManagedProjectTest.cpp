/*
 * Exercises ImprovementManagedProject against real folders. capture records the identity of each
 * folder that exists on the way to the managed one, resolve walks the path again, creates what is
 * missing and returns a reference, and isCurrent tells whether such a reference still holds. The
 * fixture builds a new tree for each test; the tests then change modes, owners, links or whole
 * folders between these calls and expect a refusal that leaves what was found in place. Some tests
 * give folders to another user, which on Linux takes a privileged process.
 */
#include "models/improve/ImprovementManagedProject.h"

#include "support/FileTesting.h"
#include "models/improve/ImprovementPrinters.h"
#include "support/Printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::canonical;
using test::makeFolder;
using test::native;

// Has to differ from the user running the tests. Without the privilege to change owners, the tests
// using it stop at their chown assertion.
constexpr uid_t kOtherUser = 4242;

void makeLink(const QString& target, const QString& link)
{
    // symlink does not require the target to exist, which the test with the dangling link relies
    // on.
    ASSERT_EQ(::symlink(native(target).constData(), native(link).constData()), 0);
}

// Uses lstat, so a link is described as a link and not as the folder behind it; the tests that
// expect a link to be kept depend on that. If the call fails, the test is marked as failed and a
// zeroed struct is returned.
struct stat statOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(native(path).constData(), &status), 0) << path.toStdString();
    return status;
}

// A dangling link counts as existing, because lstat does not follow it.
bool exists(const QString& path)
{
    struct stat status {};
    return ::lstat(native(path).constData(), &status) == 0;
}

// Device and inode number together. A rename keeps them, while a new folder under the old name
// gets others as long as the old one still exists, which is how the tests tell a moved folder from
// its replacement.
ImprovementDirectoryIdentity identityOf(const QString& path)
{
    const struct stat status = statOf(path);
    return {std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
}

// The identities of every folder below "/" on the way to `path`.
QList<ImprovementDirectoryIdentity> identitiesDownTo(const QString& path)
{
    QList<ImprovementDirectoryIdentity> identities;
    QString walked;
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // For /a/b/c the walk visits /a, /a/b and /a/b/c in this order. The results are compared
        // with captured as lists, so the order counts and "/" itself has no entry.
        walked += QLatin1Char('/') + name;
        identities.append(identityOf(walked));
    }
    return identities;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

class ImprovementManagedProjectTest : public ::testing::Test {
protected:
    // Leaves the state of a fresh install: home and Scrivlet exist, Quirn and everything below it
    // do not. The temporary path goes through canonical first, since a link anywhere on the way
    // makes a capture fail.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        home = canonical(dir.path()) + QStringLiteral("/home");
        scrivlet = home + QStringLiteral("/Scrivlet");
        quirn = scrivlet + QStringLiteral("/Quirn");
        // Only a name: no test creates this folder. capture needs it just to find its parent,
        // beside which the managed folder's name is formed.
        configDirectory = quirn + QStringLiteral("/cli_clients");
        managedPath = quirn + QStringLiteral("/PromptImprove");
        makeFolder(home, 0755);
        makeFolder(scrivlet);
    }

    // Marks the test as failed and goes on with an empty value, so that a failed capture is never
    // dereferenced. resolved() below does the same for references.
    ImprovementManagedProject captured()
    {
        const auto managed = ImprovementManagedProject::capture(configDirectory);
        EXPECT_TRUE(managed.has_value());
        return managed.value_or(ImprovementManagedProject{});
    }

    ImprovementProjectReference resolved(const ImprovementManagedProject& managed)
    {
        const auto reference = managed.resolve();
        EXPECT_TRUE(reference.has_value());
        return reference.value_or(ImprovementProjectReference{});
    }

    // Declared before dir, so it is in force when the temporary folder is made and the modes do
    // not depend on the umask of whoever runs the tests.
    test::UmaskScope umask{022};
    QTemporaryDir dir;
    QString home;
    QString scrivlet;
    QString quirn;
    QString configDirectory;
    QString managedPath;
};

// The one error expected for each refusal by capture, resolve and traverse, whether the cause is a
// mode, an owner, a link, a changed identity or a malformed path.
constexpr auto kUnsafe = QuirnSetupError::ManagedProjectUnsafe;

TEST_F(ImprovementManagedProjectTest, FreshInstallCapturesDownToScrivletAndResolveCreatesBothFoldersPrivate)
{
    const ImprovementManagedProject managed = captured();
    EXPECT_EQ(managed.path, managedPath);
    // The list ends at Scrivlet because Quirn does not exist yet. resolve treats the folders
    // recorded here as required and may create only what comes after them.
    EXPECT_EQ(managed.captured, identitiesDownTo(scrivlet));
    EXPECT_FALSE(exists(quirn)) << "capture creates nothing";

    const auto reference = managed.resolve();
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(reference->path, managedPath);
    EXPECT_EQ(reference->identity, identityOf(managedPath));
    EXPECT_EQ(statOf(quirn).st_mode, mode_t(S_IFDIR | 0700));
    EXPECT_EQ(statOf(managedPath).st_mode, mode_t(S_IFDIR | 0700));
    EXPECT_TRUE(managed.isCurrent(*reference));
}

TEST_F(ImprovementManagedProjectTest, CaptureWithEverythingInPlaceHoldsEveryFolder)
{
    makeFolder(quirn);
    makeFolder(managedPath);
    const ImprovementManagedProject managed = captured();
    EXPECT_EQ(managed.captured, identitiesDownTo(managedPath));
    EXPECT_EQ(resolved(managed).identity, identityOf(managedPath));
}

// Cutting the text at its last slash would give .../cli_clients as the parent and put
// PromptImprove inside it; the expected path is still the one next to cli_clients.
TEST_F(ImprovementManagedProjectTest, CaptureTakesTheParentOfAConfigurationFolderWithATrailingSlash)
{
    const auto managed = ImprovementManagedProject::capture(configDirectory + QStringLiteral("/"));
    ASSERT_TRUE(managed.has_value());
    EXPECT_EQ(managed->path, managedPath);
}

TEST_F(ImprovementManagedProjectTest, CaptureRefusesARelativeConfigurationFolder)
{
    EXPECT_EQ(ImprovementManagedProject::capture(QStringLiteral("Quirn/cli_clients")), std::unexpected(kUnsafe));
    EXPECT_EQ(ImprovementManagedProject::capture(QStringLiteral("cli_clients")), std::unexpected(kUnsafe));
}

TEST_F(ImprovementManagedProjectTest, CreatedFoldersAreExactly0700WhateverTheUmask)
{
    // Under this mask a mkdir with mode 0700 leaves only 0500, so the expected 0700 cannot come
    // from the mode passed to mkdir alone.
    test::UmaskScope strict(0277);
    const ImprovementManagedProject managed = captured();
    ASSERT_TRUE(managed.resolve().has_value());
    EXPECT_EQ(statOf(quirn).st_mode, mode_t(S_IFDIR | 0700));
    EXPECT_EQ(statOf(managedPath).st_mode, mode_t(S_IFDIR | 0700));
}

TEST_F(ImprovementManagedProjectTest, AFolderCreatedUnderASetGroupIdParentDropsTheInheritedBit)
{
    // On Linux a folder made inside a set-group-ID folder inherits that bit, so without a further
    // step the new one would end up as 02700.
    makeFolder(quirn, 02700);
    const ImprovementManagedProject managed = captured();
    ASSERT_TRUE(managed.resolve().has_value());
    EXPECT_EQ(statOf(managedPath).st_mode, mode_t(S_IFDIR | 0700));
    EXPECT_EQ(statOf(quirn).st_mode, mode_t(S_IFDIR | 02700)) << "a folder found in place is not changed";
}

TEST_F(ImprovementManagedProjectTest, ResolveRefusesAndPreservesAManagedFolderOpenToTheGroup)
{
    makeFolder(quirn);
    const ImprovementManagedProject managed = captured();
    // Created after the capture, so resolve meets a folder it did not make. It has to refuse it
    // and leave the mode at 0750, not tighten it to 0700.
    makeFolder(managedPath, 0750);
    EXPECT_EQ(managed.resolve(), std::unexpected(kUnsafe));
    EXPECT_EQ(statOf(managedPath).st_mode, mode_t(S_IFDIR | 0750));
    EXPECT_EQ(ImprovementManagedProject::capture(configDirectory), std::unexpected(kUnsafe))
        << "the capture walk checks privacy too";
}

TEST_F(ImprovementManagedProjectTest, ModesThatAreNotPrivateOrLackAnOwnerBitAreRefused)
{
    makeFolder(quirn);
    makeFolder(managedPath);
    // The first five modes grant something to the group or to others. The last three take a bit
    // from the owner: 0600 lacks search, 0500 write and 0300 read.
    for (const mode_t mode : {mode_t(0701), mode_t(0704), mode_t(0710), mode_t(0770), mode_t(0777), mode_t(0600),
                              mode_t(0500), mode_t(0300)}) {
        ASSERT_EQ(::chmod(native(managedPath).constData(), mode), 0);
        EXPECT_EQ(ImprovementManagedProject::capture(configDirectory), std::unexpected(kUnsafe)) << std::oct << mode;
        // Puts the managed folder right again before Quirn gets the same mode, so that each
        // refusal has a single cause.
        ASSERT_EQ(::chmod(native(managedPath).constData(), 0700), 0);
        ASSERT_EQ(::chmod(native(quirn).constData(), mode), 0);
        EXPECT_EQ(ImprovementManagedProject::capture(configDirectory), std::unexpected(kUnsafe)) << std::oct << mode;
        ASSERT_EQ(::chmod(native(quirn).constData(), 0700), 0);
    }
    // With both modes restored the capture succeeds, which shows that the refusals in the loop
    // came from the modes alone.
    EXPECT_TRUE(ImprovementManagedProject::capture(configDirectory).has_value());
}

TEST_F(ImprovementManagedProjectTest, AManagedFolderOwnedByAnotherUserIsRefusedAndKeepsItsOwner)
{
    makeFolder(quirn);
    const ImprovementManagedProject managed = captured();
    makeFolder(managedPath);
    // The mode stays private and only the owner is wrong, so this refusal rests on the owner
    // check.
    ASSERT_EQ(::chown(native(managedPath).constData(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(managed.resolve(), std::unexpected(kUnsafe));
    EXPECT_EQ(statOf(managedPath).st_uid, kOtherUser);
    EXPECT_EQ(statOf(managedPath).st_mode, mode_t(S_IFDIR | 0700));
}

TEST_F(ImprovementManagedProjectTest, AQuirnFolderOwnedByAnotherUserIsRefused)
{
    makeFolder(quirn);
    ASSERT_EQ(::chown(native(quirn).constData(), kOtherUser, 0), 0);
    EXPECT_EQ(ImprovementManagedProject::capture(configDirectory), std::unexpected(kUnsafe));
    // Built by hand because capture has just refused this tree. The identities reach only to
    // Scrivlet and all match, so resolve has to notice the owner of Quirn by itself.
    const ImprovementManagedProject managed{managedPath, identitiesDownTo(scrivlet)};
    EXPECT_EQ(managed.resolve(), std::unexpected(kUnsafe));
    EXPECT_FALSE(exists(managedPath));
}

// Only Quirn and the managed folder have to be private. Above them, a Scrivlet open to reading
// with 0755 and a home owned by someone else are both accepted.
TEST_F(ImprovementManagedProjectTest, FoldersAboveQuirnAreNotCheckedForPrivacy)
{
    ASSERT_EQ(::chmod(native(scrivlet).constData(), 0755), 0);
    ASSERT_EQ(::chown(native(home).constData(), kOtherUser, kOtherUser), 0);
    const ImprovementManagedProject managed = captured();
    EXPECT_TRUE(managed.resolve().has_value());
}

TEST_F(ImprovementManagedProjectTest, AManagedFolderThatIsALinkToAPrivateFolderIsRefusedAndKept)
{
    makeFolder(quirn);
    const QString elsewhere = home + QStringLiteral("/elsewhere");
    // The target is a private folder of the right owner and would pass the checks, so only the
    // link can be the reason for the refusal.
    makeFolder(elsewhere);
    makeLink(elsewhere, managedPath);
    EXPECT_EQ(ImprovementManagedProject::capture(configDirectory), std::unexpected(kUnsafe));
    const ImprovementManagedProject managed{managedPath, identitiesDownTo(quirn)};
    EXPECT_EQ(managed.resolve(), std::unexpected(kUnsafe));
    EXPECT_TRUE(S_ISLNK(statOf(managedPath).st_mode));
}

TEST_F(ImprovementManagedProjectTest, ADanglingLinkWhereTheManagedFolderWouldBeIsRefusedAndNothingIsCreatedThrough)
{
    makeFolder(quirn);
    const QString target = home + QStringLiteral("/target");
    makeLink(target, managedPath);
    // The identities up to Quirn match, so the walk gets as far as the link. Had it created the
    // folder through the link, target would exist afterwards.
    const ImprovementManagedProject managed{managedPath, identitiesDownTo(quirn)};
    EXPECT_EQ(managed.resolve(), std::unexpected(kUnsafe));
    EXPECT_FALSE(exists(target));
}

TEST_F(ImprovementManagedProjectTest, ALinkAboveQuirnIsRefusedThoughThatFolderIsNotCheckedForPrivacy)
{
    const QString real = home + QStringLiteral("/RealScrivlet");
    ASSERT_EQ(::rename(native(scrivlet).constData(), native(real).constData()), 0);
    makeLink(real, scrivlet);
    // Everything behind the link is complete and private, so a walk that followed links would
    // succeed.
    makeFolder(real + QStringLiteral("/Quirn"));
    makeFolder(real + QStringLiteral("/Quirn/PromptImprove"));
    EXPECT_EQ(ImprovementManagedProject::capture(configDirectory), std::unexpected(kUnsafe));
    // An empty list leaves no identity to compare, so resolve has to refuse the link for being
    // one.
    const ImprovementManagedProject managed{managedPath, {}};
    EXPECT_EQ(managed.resolve(), std::unexpected(kUnsafe));
}

TEST_F(ImprovementManagedProjectTest, ALinkAtTheTopOfThePathIsRefused)
{
    const QString linkedHome = canonical(dir.path()) + QStringLiteral("/linked");
    makeLink(home, linkedHome);
    const auto managed = ImprovementManagedProject::capture(linkedHome + QStringLiteral("/Scrivlet/Quirn/cli_clients"));
    EXPECT_EQ(managed, std::unexpected(kUnsafe));
}

TEST_F(ImprovementManagedProjectTest, AFileWhereAFolderShouldBeIsRefused)
{
    makeFolder(quirn);
    QFile file(managedPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(ImprovementManagedProject::capture(configDirectory), std::unexpected(kUnsafe));
    const ImprovementManagedProject managed{managedPath, identitiesDownTo(quirn)};
    EXPECT_EQ(managed.resolve(), std::unexpected(kUnsafe));
    EXPECT_TRUE(S_ISREG(statOf(managedPath).st_mode));
}

// The new Scrivlet has the same name but another identity, while the moved one keeps the recorded
// identity under a new name. resolve must accept neither, so Quirn may appear in neither of them.
TEST_F(ImprovementManagedProjectTest, AFolderOnThePathReplacedAfterCaptureMakesResolveFailAndCreatesNothing)
{
    const ImprovementManagedProject managed = captured();
    const QString moved = home + QStringLiteral("/OldScrivlet");
    ASSERT_EQ(::rename(native(scrivlet).constData(), native(moved).constData()), 0);
    makeFolder(scrivlet);
    EXPECT_EQ(managed.resolve(), std::unexpected(kUnsafe));
    EXPECT_FALSE(exists(quirn));
    EXPECT_FALSE(exists(moved + QStringLiteral("/Quirn")));
}

TEST_F(ImprovementManagedProjectTest, TheSecondCapturedIdentityNoLongerMatchingMakesResolveFail)
{
    ImprovementManagedProject managed = captured();
    ASSERT_GE(managed.captured.size(), 2);
    // Alters an entry near the top of the path while the last one stays right, so checking only
    // the final folder would not be enough. The guard above makes sure that index 1 exists.
    managed.captured[1].inode += 1;
    EXPECT_EQ(managed.resolve(), std::unexpected(kUnsafe));
    EXPECT_FALSE(exists(quirn));
}

// Quirn was there at capture time and so belongs to the recorded folders. Its absence now means
// the tree has changed, which is different from a fresh install where it was never seen.
TEST_F(ImprovementManagedProjectTest, AnExpectedFolderThatVanishedIsNotRecreated)
{
    makeFolder(quirn);
    const ImprovementManagedProject managed = captured();
    ASSERT_EQ(::rmdir(native(quirn).constData()), 0);
    EXPECT_EQ(managed.resolve(), std::unexpected(kUnsafe));
    EXPECT_FALSE(exists(quirn));
}

TEST_F(ImprovementManagedProjectTest, AManagedFolderReplacedAfterCaptureIsRefusedAndTheNewOneKept)
{
    makeFolder(quirn);
    makeFolder(managedPath);
    const ImprovementManagedProject managed = captured();
    // Moved aside rather than removed, so the new folder cannot reuse its inode.
    ASSERT_EQ(::rename(native(managedPath).constData(), native(quirn + QStringLiteral("/Old")).constData()), 0);
    makeFolder(managedPath);
    EXPECT_EQ(managed.resolve(), std::unexpected(kUnsafe));
    EXPECT_TRUE(exists(managedPath));
}

TEST_F(ImprovementManagedProjectTest, APathNeedsAtLeastTwoAndAtMost512Names)
{
    EXPECT_EQ(ImprovementManagedProject::traverse(QStringLiteral("/PromptImprove"), false, {}), std::unexpected(kUnsafe));
    EXPECT_EQ(ImprovementManagedProject::traverse(QStringLiteral("/"), false, {}), std::unexpected(kUnsafe));
    // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
    // inside the braces.
    EXPECT_EQ((ImprovementManagedProject{QStringLiteral("/PromptImprove"), {}}.resolve()), std::unexpected(kUnsafe));

    // Names that do not exist stop the walk without creating, so long paths
    // can be tried without building them.
    const qsizetype existing = scrivlet.split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
    QString longest = scrivlet;
    // Fills the path up to exactly 512 names, whatever the depth of the temporary folder; one more
    // "/a" below makes 513 and is refused. With single letters the text stays well under the limit
    // on bytes.
    for (qsizetype i = existing; i < 512; ++i) {
        longest += QStringLiteral("/a");
    }
    const auto walked = ImprovementManagedProject::traverse(longest, false, {});
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(*walked, identitiesDownTo(scrivlet));
    EXPECT_EQ(ImprovementManagedProject::traverse(longest + QStringLiteral("/a"), false, {}), std::unexpected(kUnsafe));
}

TEST_F(ImprovementManagedProjectTest, RelativeNulDotAndOverlongPathsAreRefused)
{
    EXPECT_EQ(ImprovementManagedProject::traverse(QString(), false, {}), std::unexpected(kUnsafe));
    EXPECT_EQ(ImprovementManagedProject::traverse(QStringLiteral("tmp/PromptImprove"), false, {}),
              std::unexpected(kUnsafe));
    // Passed on as a C string, this path would end at the NUL and name Scrivlet itself, a
    // different folder from the one asked for.
    EXPECT_EQ(ImprovementManagedProject::traverse(scrivlet + QChar(u'\0') + QStringLiteral("/x"), false, {}),
              std::unexpected(kUnsafe));
    // Called with creation switched on here and for the ".." path below, so that the check on
    // Quirn afterwards also proves that nothing was created before the refusal.
    EXPECT_EQ(ImprovementManagedProject::traverse(scrivlet + QStringLiteral("/./Quirn"), true, {}),
              std::unexpected(kUnsafe));
    EXPECT_EQ(ImprovementManagedProject::traverse(scrivlet + QStringLiteral("/../Scrivlet/Quirn"), true, {}),
              std::unexpected(kUnsafe));
    EXPECT_FALSE(exists(quirn));

    QString overlong = QStringLiteral("/");
    overlong += QString(4096, QLatin1Char('a'));
    EXPECT_EQ(ImprovementManagedProject::traverse(overlong, false, {}), std::unexpected(kUnsafe));
    // The limit counts UTF-8 bytes: 2,048 two-byte characters are 4,097 with the slash.
    QString wide = QStringLiteral("/");
    wide += QString(2048, QChar(u'\u00e9'));
    EXPECT_EQ(ImprovementManagedProject::traverse(wide, false, {}), std::unexpected(kUnsafe));
}

TEST_F(ImprovementManagedProjectTest, APathSpelledWithADoubleSlashIsNotHandedOutAsAReference)
{
    // isCurrent compares the reference's canonical path as text, so such a
    // reference could never be current; resolve refuses it at once.
    const ImprovementManagedProject managed{home + QStringLiteral("//Scrivlet/Quirn/PromptImprove"), {}};
    EXPECT_EQ(managed.resolve(), std::unexpected(kUnsafe));
}

// The second call finds the folders the first one made and must accept them. A later capture then
// records two more identities, Quirn and PromptImprove, and still leads to the same reference.
TEST_F(ImprovementManagedProjectTest, ResolveTwiceGivesTheSameReference)
{
    const ImprovementManagedProject managed = captured();
    const ImprovementProjectReference first = resolved(managed);
    EXPECT_EQ(resolved(managed), first);
    const ImprovementManagedProject again = captured();
    EXPECT_EQ(again.captured, identitiesDownTo(managedPath));
    EXPECT_EQ(resolved(again), first);
    EXPECT_TRUE(again.isCurrent(first));
}

TEST_F(ImprovementManagedProjectTest, IsCurrentRefusesAnyOtherFolder)
{
    const ImprovementManagedProject managed = captured();
    const ImprovementProjectReference reference = resolved(managed);
    // A valid reference to an existing private folder, which is nevertheless not the managed one.
    const auto other = ImprovementProjectReference::capture(quirn);
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(managed.isCurrent(*other));

    ImprovementProjectReference renamed = reference;
    // Same folder and same identity, but the text differs by a slash, and that is enough to be
    // refused.
    renamed.path = managedPath + QStringLiteral("/");
    EXPECT_FALSE(managed.isCurrent(renamed));
}

TEST_F(ImprovementManagedProjectTest, IsCurrentIsFalseOnceTheManagedFolderIsRemovedReplacedOrOpened)
{
    const ImprovementManagedProject managed = captured();
    const ImprovementProjectReference reference = resolved(managed);
    ASSERT_TRUE(managed.isCurrent(reference));

    ASSERT_EQ(::chmod(native(managedPath).constData(), 0750), 0);
    EXPECT_FALSE(managed.isCurrent(reference));
    // The answer turns true again with the mode, so isCurrent looks at the folder afresh on each
    // call and remembers no earlier result.
    ASSERT_EQ(::chmod(native(managedPath).constData(), 0700), 0);
    EXPECT_TRUE(managed.isCurrent(reference));

    ASSERT_EQ(::rename(native(managedPath).constData(), native(quirn + QStringLiteral("/Old")).constData()), 0);
    EXPECT_FALSE(managed.isCurrent(reference));
    // The path exists again, but the original folder lives on as Old, so the new one has a
    // different inode and the reference stays invalid.
    makeFolder(managedPath);
    EXPECT_FALSE(managed.isCurrent(reference));
}

TEST_F(ImprovementManagedProjectTest, IsCurrentIsFalseOnceTheManagedFolderIsRemoved)
{
    const ImprovementManagedProject managed = captured();
    const ImprovementProjectReference reference = resolved(managed);
    ASSERT_EQ(::rmdir(native(managedPath).constData()), 0);
    EXPECT_FALSE(managed.isCurrent(reference));
    EXPECT_FALSE(exists(managedPath)) << "a check creates nothing";
}

TEST_F(ImprovementManagedProjectTest, IsCurrentIsFalseWhenAFolderAboveIsSwappedForALink)
{
    const ImprovementManagedProject managed = captured();
    const ImprovementProjectReference reference = resolved(managed);
    const QString moved = home + QStringLiteral("/Moved");
    ASSERT_EQ(::rename(native(scrivlet).constData(), native(moved).constData()), 0);
    // Through the link each folder would still show its recorded identity, as a rename keeps
    // inodes. The link alone makes the answer false.
    makeLink(moved, scrivlet);
    EXPECT_FALSE(managed.isCurrent(reference));
}

// The reference is good, as the newer value confirms. The older one recorded the Quirn folder that
// was moved away, so it has to reject the reference on the strength of its own list.
TEST_F(ImprovementManagedProjectTest, IsCurrentIsFalseForAValueWhoseCapturedFolderWasReplaced)
{
    makeFolder(quirn);
    const ImprovementManagedProject stale = captured();
    const QString moved = scrivlet + QStringLiteral("/OldQuirn");
    ASSERT_EQ(::rename(native(quirn).constData(), native(moved).constData()), 0);
    makeFolder(quirn);
    const ImprovementManagedProject fresh = captured();
    const ImprovementProjectReference reference = resolved(fresh);
    EXPECT_TRUE(fresh.isCurrent(reference));
    EXPECT_FALSE(stale.isCurrent(reference));
    EXPECT_EQ(stale.resolve(), std::unexpected(kUnsafe));
}

TEST_F(ImprovementManagedProjectTest, EveryWalkClosesWhatItOpened)
{
    makeFolder(quirn);
    const int before = openDescriptors();
    const ImprovementManagedProject managed = captured();
    const ImprovementProjectReference reference = resolved(managed);
    EXPECT_TRUE(managed.isCurrent(reference));
    ASSERT_EQ(::chmod(native(managedPath).constData(), 0755), 0);
    EXPECT_EQ(managed.resolve(), std::unexpected(kUnsafe));
    EXPECT_FALSE(managed.isCurrent(reference));
    ImprovementManagedProject replaced = managed;
    // captured holds at least the temporary folder, home, Scrivlet and Quirn, so index 2 is
    // present.
    replaced.captured[2].device += 1;
    EXPECT_EQ(replaced.resolve(), std::unexpected(kUnsafe));
    EXPECT_EQ(openDescriptors(), before);
}

// Works on a struct filled in by hand, so no folder and no change of owner is needed. Each
// rejected case differs from an accepted one in a single respect: the permissions, the file type
// or the owner.
TEST(ImprovementManagedProjectPrivacy, AcceptsOnlyThePrivateFoldersOfTheEffectiveUser)
{
    struct stat status {};
    status.st_uid = ::geteuid();
    status.st_mode = S_IFDIR | 0700;
    EXPECT_TRUE(ImprovementManagedProject::acceptsPrivateDirectory(status));
    status.st_mode = S_IFDIR | 02700;
    EXPECT_TRUE(ImprovementManagedProject::acceptsPrivateDirectory(status)) << "only the permission bits count";
    status.st_mode = S_IFDIR | 0701;
    EXPECT_FALSE(ImprovementManagedProject::acceptsPrivateDirectory(status));
    status.st_mode = S_IFDIR | 0740;
    EXPECT_FALSE(ImprovementManagedProject::acceptsPrivateDirectory(status));
    status.st_mode = S_IFDIR | 0600;
    EXPECT_FALSE(ImprovementManagedProject::acceptsPrivateDirectory(status));
    status.st_mode = S_IFREG | 0700;
    EXPECT_FALSE(ImprovementManagedProject::acceptsPrivateDirectory(status));
    // Goes back to a mode that was accepted above, so that only the owner is wrong in the last
    // check.
    status.st_mode = S_IFDIR | 0700;
    status.st_uid = ::geteuid() + 1;
    EXPECT_FALSE(ImprovementManagedProject::acceptsPrivateDirectory(status));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
