/*
 * Checks the folder functions on real files below a temporary home: choosing and preparing the
 * data folder, making private temporary folders, removing trees and finding the resources. The
 * helpers build each scene with direct system calls, so that modes and links are exactly what a
 * case needs, and look at the outcome with lstat, which does not follow a final link. Failures are
 * compared by error number and by the name of the operation that failed, which pins down the step
 * that refused. The test groups are aliases of one fixture, so they all start from the same kind
 * of home.
 */
#include "foundation/AppFolders.h"

#include "support/FileTesting.h"
#include "support/Printers.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet {

namespace appfolders {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::TemporaryHomeTest;

using test::failureOf;
using test::fileError;
using test::succeeded;

// The folder, or the failure in words, so a mismatch shows which.
QString describe(const std::expected<QString, FileError>& result)
{
    // The angle brackets keep a failure from ever being equal to an expected absolute path.
    return result ? *result : QStringLiteral("<%1 failed: %2>").arg(result.error().operation, result.error().name());
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

mode_t permissionsOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(encoded(path).constData(), &status), 0) << path.toStdString();
    // The mask drops the file type and keeps the permission, set-id and sticky bits. If lstat
    // failed, the zeroed status makes this 0.
    return status.st_mode & 07777;
}

bool exists(const QString& path)
{
    struct stat status {};
    // A dangling link counts as existing here. The removal tests need that, since a check that
    // followed links would call a leftover link gone.
    return ::lstat(encoded(path).constData(), &status) == 0;
}

void makeFolder(const QString& path, mode_t mode = 0755)
{
    ASSERT_EQ(::mkdir(encoded(path).constData(), mode), 0) << path.toStdString();
    // mkdir takes the umask off the mode, so 0777 under a umask of 022 would become 0755; chmod
    // sets the exact bits.
    ASSERT_EQ(::chmod(encoded(path).constData(), mode), 0);
}

void makeFile(const QString& path, const QByteArray& content = "content")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
}

void makeLink(const QString& target, const QString& link)
{
    // The target is stored as plain text. It need not exist, and a relative one is resolved from
    // the folder that holds the link.
    ASSERT_EQ(::symlink(encoded(target).constData(), encoded(link).constData()), 0) << link.toStdString();
}

using test::UmaskScope;

using DataFolder = TemporaryHomeTest;

TEST_F(DataFolder, ChoosesXdgDataHomeOnlyWhenAbsolute)
{
    const QString custom = home.path() + QStringLiteral("/custom");
    const QString fallback = home.dataHome() + QStringLiteral("/Scrivlet");
    // A trailing slash must not show up doubled in the result, and an empty or relative value
    // counts as not set.
    const struct {
        QString xdgDataHome;
        QString expected;
    } cases[] = {
        {custom, custom + QStringLiteral("/Scrivlet")},
        {custom + QLatin1Char('/'), custom + QStringLiteral("/Scrivlet")},
        {QString(), fallback},
        {QStringLiteral("relative/data"), fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdgDataHome.toStdString());
        EXPECT_EQ(describe(prepareDataFolder(c.xdgDataHome, home.path())), c.expected);
        EXPECT_TRUE(QFileInfo(c.expected).isDir());
    }
    // A relative value could have been taken from the home or from the current folder, so neither
    // place may have gained a folder.
    EXPECT_FALSE(exists(home.path() + QStringLiteral("/relative")));
    EXPECT_FALSE(exists(QDir::currentPath() + QStringLiteral("/relative/data")));
}

TEST_F(DataFolder, CreatesMissingFoldersPrivate)
{
    const QString base = home.path() + QStringLiteral("/a/b");
    // The lambda ends the umask scope before the checks run. Under 022 a folder asked for with
    // 0777 would become 0755, so 0700 shows that the narrow mode was asked for or set.
    const auto folder = [&] {
        UmaskScope umask(0022);
        return prepareDataFolder(base, home.path());
    }();
    ASSERT_TRUE(succeeded(folder));
    EXPECT_EQ(*folder, base + QStringLiteral("/Scrivlet"));
    // The missing parents have to be private too, not just the last folder.
    for (const QString& path : {home.path() + QStringLiteral("/a"), base, *folder}) {
        EXPECT_EQ(permissionsOf(path), 0700u) << path.toStdString();
    }
}

TEST_F(DataFolder, IsUsableWhateverTheUmask)
{
    makeFolder(home.path() + QStringLiteral("/base"));
    const auto folder = [&] {
        // This umask takes the owner's write bit as well: 0700 would come out as 0500. Reaching
        // 0700 therefore needs the mode to be set after the folder is made.
        UmaskScope umask(0277);
        return prepareDataFolder(home.path() + QStringLiteral("/base"), home.path());
    }();
    ASSERT_TRUE(succeeded(folder));
    EXPECT_EQ(permissionsOf(*folder), 0700u);
}

TEST_F(DataFolder, NarrowsAnExistingFolderOfOursAndKeepsItsContent)
{
    const QString folder = home.path() + QStringLiteral("/Scrivlet");
    // Bits of an existing folder are only taken away, never added: the result is before & 0700, so
    // 0710 becomes 0700 while 0500 stays 0500.
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {{0755, 0700}, {0777, 0700}, {0710, 0700}, {0701, 0700}, {0700, 0700}, {0500, 0500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.before);
        // The folder starts at 0700 so that the file can be put in; only then does it get the mode
        // under test.
        makeFolder(folder, 0700);
        makeFile(folder + QStringLiteral("/history.sqlite"));
        ASSERT_EQ(::chmod(encoded(folder).constData(), c.before), 0);
        ASSERT_TRUE(succeeded(prepareDataFolder(home.path(), home.path())));
        EXPECT_EQ(permissionsOf(folder), c.after);
        EXPECT_TRUE(exists(folder + QStringLiteral("/history.sqlite")));
        // The next round makes the same folder again, and mkdir fails on an existing one. Keep
        // 0500 as the last case, since an ordinary user cannot remove files from a folder without
        // write permission.
        QDir(folder).removeRecursively();
    }
}

TEST_F(DataFolder, LeavesTheModeOfSomeoneElsesFolder)
{
    const QString folder = home.path() + QStringLiteral("/Scrivlet");
    makeFolder(folder, 0755);
    // Giving a folder away needs privileges, so ordinary users skip the rest. With another owner
    // 0755 must stay, where a folder of our own would be narrowed to 0700.
    if (::chown(encoded(folder).constData(), 12345, 12345) != 0) {
        GTEST_SKIP() << "changing the owner needs root";
    }
    ASSERT_TRUE(succeeded(prepareDataFolder(home.path(), home.path())));
    EXPECT_EQ(permissionsOf(folder), 0755u);
}

TEST_F(DataFolder, ResolvesLinks)
{
    const QString real = home.path() + QStringLiteral("/real");
    makeFolder(real);
    makeFolder(real + QStringLiteral("/Scrivlet"), 0700);
    makeLink(real, home.path() + QStringLiteral("/linked"));
    // The link is first a folder on the way and, further down, the last name itself. Both must
    // give the real path, which also means that home.path() has to be free of links.
    EXPECT_EQ(describe(prepareDataFolder(home.path() + QStringLiteral("/linked"), home.path())),
              real + QStringLiteral("/Scrivlet"));

    makeLink(real + QStringLiteral("/Scrivlet"), home.path() + QStringLiteral("/Scrivlet"));
    EXPECT_EQ(describe(prepareDataFolder(home.path(), home.path())), real + QStringLiteral("/Scrivlet"));
}

TEST_F(DataFolder, RefusesWhatIsNotAFolder)
{
    const QString file = home.path() + QStringLiteral("/file");
    makeFile(file);
    makeFile(home.path() + QStringLiteral("/Scrivlet"), "not a folder");
    const QString danglingBase = home.path() + QStringLiteral("/dangling");
    makeFolder(danglingBase);
    makeLink(home.path() + QStringLiteral("/nowhere"), danglingBase + QStringLiteral("/Scrivlet"));
    // The operation tells how far each case got. A file or dangling link named Scrivlet already
    // takes the name, so the failure comes at open; a file used as a parent fails at mkdir.
    // Without an absolute home there is no fallback to build on.
    const struct {
        QString xdgDataHome;
        QString home;
        FileError error;
    } cases[] = {
        {home.path(), home.path(), fileError(ENOTDIR, "open")},
        {file, home.path(), fileError(ENOTDIR, "mkdir")},
        {file + QStringLiteral("/deeper"), home.path(), fileError(ENOTDIR, "mkdir")},
        {danglingBase, home.path(), fileError(ENOENT, "open")},
        {QString(), QString(), fileError(ENOENT, "home")},
        {QString(), QStringLiteral("relative"), fileError(ENOENT, "home")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdgDataHome.toStdString());
        const auto folder = prepareDataFolder(c.xdgDataHome, c.home);
        EXPECT_EQ(failureOf(folder), c.error);
    }
    // The file in the way must be neither replaced nor emptied by the refusal.
    QFile existing(home.path() + QStringLiteral("/Scrivlet"));
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("not a folder"));
}

using TemporaryFolders = TemporaryHomeTest;

TEST_F(TemporaryFolders, BaseIsTheFirstAbsoluteExistingFolder)
{
    const QString runtime = home.runtimeDir();
    // The test does not make this folder itself and relies on the fixture for it, because a
    // missing folder would be passed over.
    const QString tmp = home.path() + QStringLiteral("/tmp");
    const QString file = home.path() + QStringLiteral("/file");
    makeFile(file);
    // Each candidate must be absolute and an existing folder, or the next one is tried: the
    // runtime folder, then tmpDir, then /tmp. A plain file is passed over like a missing path.
    const struct {
        QString xdgRuntimeDir;
        QString tmpDir;
        QString expected;
    } cases[] = {
        {runtime, tmp, runtime},
        {QString(), tmp, tmp},
        {QStringLiteral("run"), tmp, tmp},
        {home.path() + QStringLiteral("/missing"), tmp, tmp},
        {file, tmp, tmp},
        {QString(), QString(), QStringLiteral("/tmp")},
        {file, QStringLiteral("tmp"), QStringLiteral("/tmp")},
        {QString(), home.path() + QStringLiteral("/missing"), QStringLiteral("/tmp")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(temporaryBase(c.xdgRuntimeDir, c.tmpDir), c.expected)
            << c.xdgRuntimeDir.toStdString() << ", " << c.tmpDir.toStdString();
    }
}

TEST_F(TemporaryFolders, AreFreshAndPrivateInTheBaseOfTheMoment)
{
    // As above, 0700 would shrink to 0500 under this umask unless the mode is set afterwards.
    UmaskScope umask(0277);
    const auto first = makePrivateTemporaryFolder(QStringLiteral("scrivlet-run-"));
    const auto second = makePrivateTemporaryFolder(QStringLiteral("scrivlet-run-"));
    ASSERT_TRUE(succeeded(first));
    ASSERT_TRUE(succeeded(second));
    // The prefix is the same both times, so the rest of the name must make the folders differ.
    EXPECT_NE(*first, *second);
    for (const QString& folder : {*first, *second}) {
        EXPECT_EQ(QFileInfo(folder).path(), home.runtimeDir());
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("scrivlet-run-")));
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_EQ(permissionsOf(folder), 0700u);
    }

    // The environment is read at each call.
    ::unsetenv("XDG_RUNTIME_DIR");
    // Without the runtime folder the choice falls to the tmp folder below the home, so a base
    // remembered from the first calls would fail here.
    const auto fallback = makePrivateTemporaryFolder(QStringLiteral("x"));
    ASSERT_TRUE(succeeded(fallback));
    EXPECT_EQ(QFileInfo(*fallback).path(), home.path() + QStringLiteral("/tmp"));
}

TEST_F(TemporaryFolders, RefuseAPrefixThatLeavesTheBase)
{
    // The first prefix would climb out of the base and the second would lead into a subfolder;
    // both are refused as invalid.
    EXPECT_EQ(failureOf(makePrivateTemporaryFolder(QStringLiteral("../escape-"))), fileError(EINVAL, "mkdir"));
    EXPECT_EQ(failureOf(makePrivateTemporaryFolder(QStringLiteral("sub/x"))), fileError(EINVAL, "mkdir"));
    // Hidden entries are counted too, as isEmpty leaves them out by default and would miss a
    // leftover with a leading dot.
    EXPECT_TRUE(QDir(home.runtimeDir()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

using RemoveTree = TemporaryHomeTest;

TEST_F(RemoveTree, RemovesAFolderAndEverythingInIt)
{
    const QString root = home.path() + QStringLiteral("/tree");
    makeFolder(root);
    makeFile(root + QStringLiteral("/file"));
    makeFile(root + QStringLiteral("/.hidden"));
    makeFolder(root + QStringLiteral("/empty"));
    makeFolder(root + QStringLiteral("/sub"));
    makeFile(root + QStringLiteral("/sub/unreadable"));
    // Removing a file needs write permission on its folder, not on the file, so mode 0 must not
    // get in the way.
    ASSERT_EQ(::chmod(encoded(root + QStringLiteral("/sub/unreadable")).constData(), 0), 0);
    // Opening a FIFO for reading can block until a writer comes, so a removal that opened every
    // entry could hang here.
    ASSERT_EQ(::mkfifo(encoded(root + QStringLiteral("/fifo")).constData(), 0600), 0);
    QString deep = root;
    // Each round goes one folder deeper, so the file below ends up 40 levels under the root.
    for (int level = 0; level < 40; ++level) {
        deep += QStringLiteral("/d");
        makeFolder(deep);
    }
    makeFile(deep + QStringLiteral("/bottom"));

    // The trailing slash must still name the tree itself, and its parent has to stay.
    ASSERT_TRUE(succeeded(removeTree(root + QLatin1Char('/'))));
    EXPECT_FALSE(exists(root));
    EXPECT_TRUE(exists(home.path()));
}

TEST_F(RemoveTree, NeverFollowsALink)
{
    const QString outside = home.path() + QStringLiteral("/outside");
    makeFolder(outside);
    makeFile(outside + QStringLiteral("/keep"));
    makeFolder(outside + QStringLiteral("/sub"));
    makeFile(outside + QStringLiteral("/sub/keep"));

    const QString root = home.path() + QStringLiteral("/tree");
    makeFolder(root);
    makeFolder(root + QStringLiteral("/sub"));
    makeLink(outside, root + QStringLiteral("/to-folder"));
    makeLink(outside + QStringLiteral("/keep"), root + QStringLiteral("/sub/to-file"));
    // Seen from tree/sub, this leads up to the home and into outside/sub, so following it would
    // reach a file that must be kept.
    makeLink(QStringLiteral("../../outside/sub"), root + QStringLiteral("/sub/relative"));
    // A lookup that followed this link would fail with ENOENT, though the link itself is there to
    // be removed.
    makeLink(home.path() + QStringLiteral("/nowhere"), root + QStringLiteral("/dangling"));

    ASSERT_TRUE(succeeded(removeTree(root)));
    EXPECT_FALSE(exists(root));
    for (const QString& kept : {outside + QStringLiteral("/keep"), outside + QStringLiteral("/sub/keep")}) {
        EXPECT_TRUE(exists(kept)) << kept.toStdString();
    }

    // A link given as the tree itself is removed; what it points at stays.
    const QString link = home.path() + QStringLiteral("/link");
    makeLink(outside, link);
    ASSERT_TRUE(succeeded(removeTree(link)));
    EXPECT_FALSE(exists(link));
    EXPECT_TRUE(exists(outside + QStringLiteral("/sub/keep")));
}

TEST_F(RemoveTree, ReachesTheTreeThroughLinkedFolders)
{
    const QString real = home.path() + QStringLiteral("/real");
    makeFolder(real);
    makeFolder(real + QStringLiteral("/tree"));
    makeFile(real + QStringLiteral("/tree/file"));
    makeLink(real, home.path() + QStringLiteral("/via"));

    // Only the last name must not be followed. Links in the folders before it are, so the real
    // tree goes and the link to its parent stays.
    ASSERT_TRUE(succeeded(removeTree(home.path() + QStringLiteral("/via/tree"))));
    EXPECT_FALSE(exists(real + QStringLiteral("/tree")));
    EXPECT_TRUE(exists(home.path() + QStringLiteral("/via")));
}

TEST_F(RemoveTree, ReportsWhatItCouldNotRemove)
{
    // The parent is opened first and the entry then looked up in it: a missing entry fails at
    // stat, a missing parent at open.
    EXPECT_EQ(failureOf(removeTree(home.path() + QStringLiteral("/absent"))), fileError(ENOENT, "stat"));
    EXPECT_EQ(failureOf(removeTree(home.path() + QStringLiteral("/absent/inner"))), fileError(ENOENT, "open"));

    // Names that are not an entry of their folder are refused before anything is emptied.
    const QString folder = home.path() + QStringLiteral("/folder");
    makeFolder(folder);
    makeFolder(folder + QStringLiteral("/sub"));
    makeFile(folder + QStringLiteral("/keep"));
    // The path ending in sub/.. means the folder itself, so emptying first and checking later
    // would lose the file keep.
    for (const QString& path : {folder + QStringLiteral("/."), folder + QStringLiteral("/sub/.."), QString()}) {
        EXPECT_EQ(failureOf(removeTree(path)), fileError(EINVAL, "remove")) << path.toStdString();
    }
    EXPECT_TRUE(exists(folder + QStringLiteral("/keep")));
}

using Resources = TemporaryHomeTest;

TEST_F(Resources, PrefersTheVariableThenTheInstalledFolderThenTheBuildTree)
{
    const QString prefix = home.path() + QStringLiteral("/usr");
    makeFolder(prefix);
    makeFolder(prefix + QStringLiteral("/bin"));
    makeFolder(prefix + QStringLiteral("/share"));
    makeFolder(prefix + QStringLiteral("/share/scrivlet"));
    const QString other = home.path() + QStringLiteral("/other");
    makeFolder(other);
    makeFolder(other + QStringLiteral("/bin"));
    makeFolder(other + QStringLiteral("/share"));
    // A plain file in the place of the installed folder must not count as one.
    makeFile(other + QStringLiteral("/share/scrivlet"));
    const QString build = QStringLiteral("/source/resources");

    // The variable wins without its folder having to exist. A relative one is resolved from the
    // current folder, unlike the XDG values, which are ignored when relative. Otherwise
    // share/scrivlet beside the bin folder is used if it is a folder, and the build path is
    // returned as given.
    const struct {
        QString variable;
        QString executableFolder;
        QString expected;
    } cases[] = {
        {QStringLiteral("/elsewhere"), prefix + QStringLiteral("/bin"), QStringLiteral("/elsewhere")},
        {QStringLiteral("relative"), prefix + QStringLiteral("/bin"),
         QDir::currentPath() + QStringLiteral("/relative")},
        {QString(), prefix + QStringLiteral("/bin"), prefix + QStringLiteral("/share/scrivlet")},
        {QString(), prefix + QStringLiteral("/bin/"), prefix + QStringLiteral("/share/scrivlet")},
        {QString(), home.path() + QStringLiteral("/missing/bin"), build},
        {QString(), other + QStringLiteral("/bin"), build},
        {QString(), QString(), build},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resourcesFolder(c.variable, c.executableFolder, build), c.expected)
            << c.variable.toStdString() << ", " << c.executableFolder.toStdString();
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace appfolders
} // namespace scrivlet
