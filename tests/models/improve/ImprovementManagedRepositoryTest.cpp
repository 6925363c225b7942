/*
 * Checks how a managed folder receives a minimal Git repository and how later changes to it are
 * noticed. The fixture resolves a project folder inside a temporary directory, and the tests pass
 * the resulting reference to prepareCodexRepository, which builds a staging folder and then
 * publishes it as .git. Callbacks passed to that call cancel it or alter the disk at a chosen
 * moment, so a test can act between building, publishing and the final check. Tests then compare
 * the result with what lstat and direct reads report, and use isCurrent() on a returned repository
 * to see whether it still matches the disk.
 */
#include "models/improve/ImprovementManagedRepository.h"

#include "support/FileTesting.h"
#include "support/Printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::canonical;
using test::makeFolder;
using test::native;

// Must differ from the user running the tests; otherwise the chown changes nothing and no refusal
// follows.
constexpr uid_t kOtherUser = 4242;
const QByteArray kHead = QByteArrayLiteral("ref: refs/heads/main\n");
// hooksPath points at /dev/null, where Git can find no hooks to run. The bytes are compared
// exactly, so tabs and the final newline count.
const QByteArray kConfig = QByteArrayLiteral(
    "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n\thooksPath = /dev/null\n");

// Truncates an existing file in place, so its inode stays the same. A failed ASSERT leaves only
// this helper, not the test that called it.
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0600)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    // Set explicitly because the mode at creation depends on the umask, and because an existing
    // file would otherwise keep its old mode.
    ASSERT_EQ(::chmod(native(path).constData(), mode), 0);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a file that does
// not open gives an empty array and a recorded failure.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Uses lstat, so a symbolic link is described itself and not its target; the S_ISLNK checks depend
// on that. On failure the returned struct is all zeros.
struct stat statOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(native(path).constData(), &status), 0) << path.toStdString();
    return status;
}

// A dangling link counts as existing because lstat does not follow it. Any lstat error gives
// false, not just a missing entry.
bool exists(const QString& path)
{
    struct stat status {};
    return ::lstat(native(path).constData(), &status) == 0;
}

// Hidden is needed to list .git, and System to list dangling links and FIFOs. The sort is
// case-sensitive, so HEAD comes before config. A folder that does not exist also gives an empty
// list.
QStringList entries(const QString& path)
{
    QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Sets a file's times to a fixed moment without changing its content.
void touch(const QString& path)
{
    // The inode, size, mode and bytes stay as they were; the modification time becomes 1000000
    // seconds after the epoch, and the kernel moves the change time to now.
    const struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Reads Linux's /proc. The process has descriptors of its own, so callers compare two counts and
// do not expect a fixed number.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// The alternative is tested first because std::get throws when the variant holds another type.
bool isSetupError(const GenerationError& error, QuirnSetupError expected)
{
    return std::holds_alternative<QuirnSetupError>(error) && std::get<QuirnSetupError>(error) == expected;
}

// Returns an AssertionResult so that a failing EXPECT_TRUE says what happened instead: a success,
// another error type by its variant index, or another setup error by its number.
template <typename T>
::testing::AssertionResult failedWith(const std::expected<T, GenerationError>& result, QuirnSetupError expected)
{
    if (result) {
        return ::testing::AssertionFailure() << "succeeded";
    }
    if (!isSetupError(result.error(), expected)) {
        return ::testing::AssertionFailure() << "failed with variant index " << result.error().index()
                                             << (std::holds_alternative<QuirnSetupError>(result.error())
                                                     ? " setup error " + std::to_string(int(std::get<QuirnSetupError>(result.error())))
                                                     : std::string());
    }
    return ::testing::AssertionSuccess();
}

// A step that fails on its `failingCall`-th call (from 1) and counts its calls.
struct CountingStep {
    // Zero means the step never fails, since calls is already 1 at the first comparison.
    int failingCall = 0;
    GenerationError error = CancellationError{};
    int calls = 0;

    ImprovementManagedProject::RepositoryStep step()
    {
        // The callback holds a pointer to this object, so the CountingStep must outlive it and
        // stay in place. Only the chosen call fails: with failingCall = 2, calls 1 and 3 succeed.
        return [this]() -> std::expected<void, GenerationError> {
            ++calls;
            if (calls == failingCall) {
                return std::unexpected(error);
            }
            return {};
        };
    }
};

ImprovementManagedProject::RepositoryStep noCancellation()
{
    return [] { return std::expected<void, GenerationError>(); };
}

class ImprovementManagedRepositoryTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so tests can rely on every path
    // and reference being set. The temporary path is made canonical first because it may itself
    // run through symbolic links.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString scrivlet = canonical(dir.path()) + QStringLiteral("/Scrivlet");
        makeFolder(scrivlet);
        const auto captured = ImprovementManagedProject::capture(scrivlet + QStringLiteral("/Quirn/cli_clients"));
        ASSERT_TRUE(captured.has_value());
        managed = *captured;
        // The reference stands for the folder as it is now. Tests that swap the folder later still
        // pass this one, which makes it stale.
        const auto resolved = managed.resolve();
        ASSERT_TRUE(resolved.has_value());
        project = *resolved;
        folder = managed.path;
        git = folder + QStringLiteral("/.git");
        stage = folder + QStringLiteral("/.scrivlet-git-bootstrap");
    }

    std::expected<ImprovementManagedRepository, GenerationError> prepare()
    {
        return managed.prepareCodexRepository(project, noCancellation());
    }

    // For tests that need a repository as their starting point. On failure value() throws, so the
    // test ends there instead of going on without one.
    ImprovementManagedRepository prepared()
    {
        auto repository = prepare();
        EXPECT_TRUE(repository.has_value());
        return std::move(repository).value();
    }

    // The whole minimal repository, exactly: folders, files, bytes and modes.
    void expectMinimalRepository(const QString& path)
    {
        // Compares the whole st_mode, so a wrong file type or a stray setgid or sticky bit fails
        // as well as wrong permissions.
        EXPECT_EQ(statOf(path).st_mode, mode_t(S_IFDIR | 0700));
        for (const char* name : {"objects", "refs", "refs/heads", "refs/tags"}) {
            EXPECT_EQ(statOf(path + QLatin1Char('/') + QLatin1String(name)).st_mode, mode_t(S_IFDIR | 0700)) << name;
            EXPECT_EQ(statOf(path + QLatin1Char('/') + QLatin1String(name)).st_uid, ::geteuid()) << name;
        }
        for (const auto& [name, bytes] : {std::pair{"HEAD", kHead}, std::pair{"config", kConfig}}) {
            const QString file = path + QLatin1Char('/') + QLatin1String(name);
            const struct stat status = statOf(file);
            EXPECT_EQ(status.st_mode, mode_t(S_IFREG | 0600)) << name;
            EXPECT_EQ(status.st_nlink, nlink_t(1)) << name;
            EXPECT_EQ(status.st_uid, ::geteuid()) << name;
            EXPECT_EQ(contentOf(file), bytes) << name;
        }
        // Exact lists, so an additional entry such as a hooks folder or a description file would
        // fail here.
        EXPECT_EQ(entries(path), (QStringList{QStringLiteral("HEAD"), QStringLiteral("config"),
                                              QStringLiteral("objects"), QStringLiteral("refs")}));
        EXPECT_EQ(entries(path + QStringLiteral("/refs")), (QStringList{QStringLiteral("heads"), QStringLiteral("tags")}));
        EXPECT_TRUE(entries(path + QStringLiteral("/objects")).isEmpty());
        EXPECT_TRUE(entries(path + QStringLiteral("/refs/heads")).isEmpty());
        EXPECT_TRUE(entries(path + QStringLiteral("/refs/tags")).isEmpty());
    }

    // Declared before dir, so it is constructed first and destroyed only after the temporary
    // folder is gone.
    test::UmaskScope umask{022};
    QTemporaryDir dir;
    ImprovementManagedProject managed;
    ImprovementProjectReference project;
    QString folder;
    QString git;
    // Must equal the name the implementation uses; with another name the checks that no stage
    // remains would pass without testing anything.
    QString stage;
};

// Expected when existing content, the stage or the folder is refused, and nothing new has been
// published.
constexpr auto kUnsafe = QuirnSetupError::ManagedRepositoryUnsafe;
// Expected when .git is already in place but the check after publication does not confirm it.
constexpr auto kPublished = QuirnSetupError::ManagedRepositoryPublished;

// Pins the lengths apart from the implementation: HEAD is 5 bytes of "ref: ", 15 of the branch
// name and a newline, 21 in all. An accidental edit of the constants shows up here first.
TEST(ImprovementManagedRepositoryContent, TheFixedFilesHaveTheirExactLengths)
{
    EXPECT_EQ(kHead.size(), 21);
    EXPECT_EQ(kConfig.size(), 90);
}

TEST_F(ImprovementManagedRepositoryTest, AFreshFolderReceivesTheMinimalRepositoryAndNoStageRemains)
{
    const auto repository = prepare();
    ASSERT_TRUE(repository.has_value());
    expectMinimalRepository(git);
    EXPECT_FALSE(exists(stage));
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral(".git")});
    EXPECT_TRUE(repository->isCurrent());
    EXPECT_EQ(repository->managed(), managed);
    EXPECT_EQ(repository->project(), project);
}

// Nodes are keyed by path relative to .git, with the empty key for .git itself, and are iterated
// in sorted order. The device and inode must be those of the published entries.
TEST_F(ImprovementManagedRepositoryTest, TheNodesNameEveryEntryMadeWithItsIdentity)
{
    const ImprovementManagedRepository repository = prepared();
    QStringList keys;
    for (const auto& [name, node] : repository.nodes()) {
        keys.append(name);
        const struct stat status = statOf(name.isEmpty() ? git : git + QLatin1Char('/') + name);
        EXPECT_EQ(node.identity.device, std::uint64_t(status.st_dev)) << name.toStdString();
        EXPECT_EQ(node.identity.inode, std::uint64_t(status.st_ino)) << name.toStdString();
        // Only regular files carry a file identity; folders are known by device and inode alone.
        EXPECT_EQ(node.file.has_value(), S_ISREG(status.st_mode)) << name.toStdString();
        if (node.file) {
            EXPECT_EQ(*node.file, FileIdentity::fromStat(status)) << name.toStdString();
        }
    }
    EXPECT_EQ(keys, (QStringList{QString(), QStringLiteral("HEAD"), QStringLiteral("config"), QStringLiteral("objects"),
                                 QStringLiteral("refs"), QStringLiteral("refs/heads"), QStringLiteral("refs/tags")}));
}

TEST_F(ImprovementManagedRepositoryTest, ModesAreExactWhateverTheUmask)
{
    // This mask would turn a requested 0700 or 0600 into 0400, so the right modes come out only if
    // they are set explicitly after creation.
    test::UmaskScope strict(0377);
    ASSERT_TRUE(prepare().has_value());
    expectMinimalRepository(git);
}

TEST_F(ImprovementManagedRepositoryTest, ASecondPreparationReturnsTheExistingRepositoryWithoutWriting)
{
    const ImprovementManagedRepository first = prepared();
    const struct stat head = statOf(git + QStringLiteral("/HEAD"));
    const struct stat config = statOf(git + QStringLiteral("/config"));
    CountingStep cancellation;
    const auto second = managed.prepareCodexRepository(project, cancellation.step());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, first);
    EXPECT_EQ(second->nodes(), first.nodes());
    // An existing repository takes two cancellation checks. A fresh preparation reaches a third,
    // after publication.
    EXPECT_EQ(cancellation.calls, 2);
    // The file identities from before and after must match, which they would not if the files had
    // been rewritten, even with the same bytes.
    EXPECT_EQ(FileIdentity::fromStat(statOf(git + QStringLiteral("/HEAD"))), FileIdentity::fromStat(head));
    EXPECT_EQ(FileIdentity::fromStat(statOf(git + QStringLiteral("/config"))), FileIdentity::fromStat(config));
    EXPECT_FALSE(exists(stage));
}

// Git adds such entries in normal use. Only the fixed entries are checked, so further names and
// looser modes on them do no harm.
TEST_F(ImprovementManagedRepositoryTest, ExtraEntriesInAnExistingRepositoryAreAccepted)
{
    const ImprovementManagedRepository first = prepared();
    writeFile(git + QStringLiteral("/index"), QByteArrayLiteral("DIRC"), 0644);
    makeFolder(git + QStringLiteral("/logs"), 0755);
    writeFile(git + QStringLiteral("/refs/heads/main"), QByteArrayLiteral("0000\n"), 0644);
    const auto second = prepare();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->nodes(), first.nodes());
    // Adding entries changed the times of .git and refs/heads, so this also shows that folder
    // times are not part of the comparison.
    EXPECT_TRUE(first.isCurrent());
}

TEST_F(ImprovementManagedRepositoryTest, AConfigDifferingByOneByteIsRefusedAndLeftUnchanged)
{
    prepared();
    QByteArray changed = kConfig;
    // Index 20 is the second "r" of "repositoryformatversion": 7 bytes for the first line, a tab,
    // then 12 letters. The length stays 90, so a size check alone would miss the change.
    changed[20] = 'X';
    writeFile(git + QStringLiteral("/config"), changed);
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    EXPECT_EQ(contentOf(git + QStringLiteral("/config")), changed);
    EXPECT_FALSE(exists(stage));
}

TEST_F(ImprovementManagedRepositoryTest, AConfigWithAByteMoreOrLessIsRefused)
{
    prepared();
    writeFile(git + QStringLiteral("/config"), kConfig + '\n');
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    writeFile(git + QStringLiteral("/config"), kConfig.chopped(1));
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    // The config is put right again while HEAD becomes empty, so this refusal can come only from
    // HEAD.
    writeFile(git + QStringLiteral("/HEAD"), QByteArray());
    writeFile(git + QStringLiteral("/config"), kConfig);
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
}

TEST_F(ImprovementManagedRepositoryTest, AHeadWithMode0644IsRefusedAndKeepsItsMode)
{
    prepared();
    // The bytes are still right, so the mode alone causes the refusal. It must be reported and not
    // quietly repaired.
    ASSERT_EQ(::chmod(native(git + QStringLiteral("/HEAD")).constData(), 0644), 0);
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    EXPECT_EQ(statOf(git + QStringLiteral("/HEAD")).st_mode, mode_t(S_IFREG | 0644));
    EXPECT_EQ(contentOf(git + QStringLiteral("/HEAD")), kHead);
}

TEST_F(ImprovementManagedRepositoryTest, AHeadWithASecondHardLinkIsRefusedAndBothLinksStay)
{
    prepared();
    const QString second = folder + QStringLiteral("/HEAD-link");
    // Preparation does not remember the earlier result, so it has to notice the link count of 2 by
    // itself.
    ASSERT_EQ(::link(native(git + QStringLiteral("/HEAD")).constData(), native(second).constData()), 0);
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    EXPECT_EQ(statOf(second).st_nlink, nlink_t(2));
    EXPECT_EQ(contentOf(git + QStringLiteral("/HEAD")), kHead);
}

TEST_F(ImprovementManagedRepositoryTest, AHeadThatIsALinkToAProperFileIsRefused)
{
    prepared();
    const QString real = folder + QStringLiteral("/real-HEAD");
    // The target has the right bytes and mode, so the refusal must come from HEAD being a link.
    writeFile(real, kHead);
    ASSERT_EQ(::unlink(native(git + QStringLiteral("/HEAD")).constData()), 0);
    ASSERT_EQ(::symlink(native(real).constData(), native(git + QStringLiteral("/HEAD")).constData()), 0);
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    EXPECT_TRUE(S_ISLNK(statOf(git + QStringLiteral("/HEAD")).st_mode));
}

// Opening a FIFO for reading normally waits for a writer, so a careless open would hang this test
// and not fail it.
TEST_F(ImprovementManagedRepositoryTest, AHeadThatIsAFifoIsRefusedWithoutBlocking)
{
    prepared();
    ASSERT_EQ(::unlink(native(git + QStringLiteral("/HEAD")).constData()), 0);
    ASSERT_EQ(::mkfifo(native(git + QStringLiteral("/HEAD")).constData(), 0600), 0);
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
}

TEST_F(ImprovementManagedRepositoryTest, EntriesOwnedByAnotherUserAreRefusedAndKeepTheirOwner)
{
    prepared();
    for (const char* name : {"HEAD", "config", "refs/heads", "refs", "objects", ""}) {
        const QString path = QLatin1StringView(name).isEmpty() ? git : git + QLatin1Char('/') + QLatin1String(name);
        // Changing the owner needs privileges; without them this ASSERT ends the test. Each entry
        // gets its owner back before the next turn, so just one is wrong at a time.
        ASSERT_EQ(::chown(native(path).constData(), kOtherUser, kOtherUser), 0);
        EXPECT_TRUE(failedWith(prepare(), kUnsafe)) << name;
        EXPECT_EQ(statOf(path).st_uid, kOtherUser);
        ASSERT_EQ(::chown(native(path).constData(), ::geteuid(), ::getegid()), 0);
    }
    // chown clears nothing a 0700 folder or a 0600 file holds, so it is valid again.
    EXPECT_TRUE(prepare().has_value());
}

TEST_F(ImprovementManagedRepositoryTest, FoldersWithOtherModesAreRefusedAndKeepTheirMode)
{
    prepared();
    for (const char* name : {"refs", "refs/tags", "objects", ""}) {
        const QString path = QLatin1StringView(name).isEmpty() ? git : git + QLatin1Char('/') + QLatin1String(name);
        // The mode must be exactly 0700: looser ones are refused, but so are the stricter 0500 and
        // those with a sticky or setgid bit added.
        for (const mode_t mode : {mode_t(0755), mode_t(0701), mode_t(0500), mode_t(01700), mode_t(02700)}) {
            ASSERT_EQ(::chmod(native(path).constData(), mode), 0);
            EXPECT_TRUE(failedWith(prepare(), kUnsafe)) << name << ' ' << std::oct << mode;
            EXPECT_EQ(statOf(path).st_mode & 07777, mode);
        }
        ASSERT_EQ(::chmod(native(path).constData(), 0700), 0);
    }
    EXPECT_TRUE(prepare().has_value());
}

TEST_F(ImprovementManagedRepositoryTest, AFolderOfTheRepositoryThatIsALinkIsRefused)
{
    prepared();
    const QString real = folder + QStringLiteral("/real-objects");
    makeFolder(real);
    ASSERT_EQ(::rmdir(native(git + QStringLiteral("/objects")).constData()), 0);
    ASSERT_EQ(::symlink(native(real).constData(), native(git + QStringLiteral("/objects")).constData()), 0);
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    EXPECT_TRUE(S_ISLNK(statOf(git + QStringLiteral("/objects")).st_mode));
}

TEST_F(ImprovementManagedRepositoryTest, ARepositoryThatIsALinkToAValidOneIsRefused)
{
    prepared();
    const QString real = folder + QStringLiteral("/real-git");
    // The target is the complete repository just made, so only the link at .git itself can cause
    // the refusal.
    ASSERT_EQ(::rename(native(git).constData(), native(real).constData()), 0);
    ASSERT_EQ(::symlink(native(real).constData(), native(git).constData()), 0);
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    EXPECT_TRUE(S_ISLNK(statOf(git).st_mode));
    EXPECT_FALSE(exists(stage));
}

TEST_F(ImprovementManagedRepositoryTest, ARepositoryNameHoldingAFileOrADanglingLinkIsRefused)
{
    writeFile(git, QByteArrayLiteral("gitdir: elsewhere\n"));
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    EXPECT_EQ(contentOf(git), QByteArrayLiteral("gitdir: elsewhere\n"));
    ASSERT_EQ(::unlink(native(git).constData()), 0);
    // The link leads nowhere, so a check that follows links would take the name for free. The
    // target must not be created through it either.
    ASSERT_EQ(::symlink("nowhere", native(git).constData()), 0);
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    EXPECT_FALSE(exists(folder + QStringLiteral("/nowhere")));
    EXPECT_FALSE(exists(stage));
}

// A stage blocks preparation even beside a valid repository, and its contents are left alone
// because this call did not make them.
TEST_F(ImprovementManagedRepositoryTest, ALeftoverStageBlocksPreparationAndMakesIsCurrentFalse)
{
    const ImprovementManagedRepository repository = prepared();
    makeFolder(stage);
    writeFile(stage + QStringLiteral("/HEAD"), QByteArrayLiteral("partial"));
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    EXPECT_FALSE(repository.isCurrent());
    EXPECT_EQ(contentOf(stage + QStringLiteral("/HEAD")), QByteArrayLiteral("partial"));
    ASSERT_EQ(::unlink(native(stage + QStringLiteral("/HEAD")).constData()), 0);
    ASSERT_EQ(::rmdir(native(stage).constData()), 0);
    // True again once the stage is gone, so isCurrent() reads the disk at each call and keeps no
    // earlier verdict.
    EXPECT_TRUE(repository.isCurrent());
}

TEST_F(ImprovementManagedRepositoryTest, ALeftoverStageWithoutRepositoryBlocksPreparationAndIsKept)
{
    makeFolder(stage, 0755);
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    EXPECT_EQ(statOf(stage).st_mode, mode_t(S_IFDIR | 0755));
    EXPECT_FALSE(exists(git));
}

TEST_F(ImprovementManagedRepositoryTest, AStageNameHoldingALinkBlocksPreparation)
{
    ASSERT_EQ(::symlink("nowhere", native(stage).constData()), 0);
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    EXPECT_TRUE(S_ISLNK(statOf(stage).st_mode));
    EXPECT_FALSE(exists(git));
}

TEST_F(ImprovementManagedRepositoryTest, ACancellationBeforeAnythingIsMadeLeavesTheFolderEmpty)
{
    // The first check comes before the stage is created, so there is nothing to clean up.
    CountingStep cancellation{.failingCall = 1};
    const auto result = managed.prepareCodexRepository(project, cancellation.step());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<CancellationError>(result.error()));
    EXPECT_TRUE(entries(folder).isEmpty());
}

TEST_F(ImprovementManagedRepositoryTest, ACancellationJustBeforePublicationRemovesTheWholeStage)
{
    // The second check comes when the stage is complete but not yet published, so the cleanup has
    // to remove a full tree.
    CountingStep cancellation{.failingCall = 2};
    const auto result = managed.prepareCodexRepository(project, cancellation.step());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<CancellationError>(result.error()));
    EXPECT_EQ(cancellation.calls, 2);
    EXPECT_FALSE(exists(git));
    EXPECT_FALSE(exists(stage));
    EXPECT_TRUE(entries(folder).isEmpty());
}

TEST_F(ImprovementManagedRepositoryTest, ACancellationAfterPublicationKeepsTheRepositoryForTheNextPreparation)
{
    // The third check comes after publication. The error is still passed on, but .git is not
    // rolled back, and the next call finds it as an existing repository.
    CountingStep cancellation{.failingCall = 3};
    const auto result = managed.prepareCodexRepository(project, cancellation.step());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<CancellationError>(result.error()));
    expectMinimalRepository(git);
    EXPECT_FALSE(exists(stage));
    const auto next = prepare();
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(next->isCurrent());
}

TEST_F(ImprovementManagedRepositoryTest, AFailingBeforePublicationHookPassesItsErrorOnAndTheStageIsRemoved)
{
    // The third argument runs once the stage is built and before it is published. Its error must
    // reach the caller unchanged, not turned into a setup error.
    const ImprovementManagedProject::RepositoryStep before = [] {
        return std::expected<void, GenerationError>(std::unexpect, UnexpectedGenerationError{});
    };
    const auto result = managed.prepareCodexRepository(project, noCancellation(), before);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<UnexpectedGenerationError>(result.error()));
    EXPECT_TRUE(entries(folder).isEmpty());
}

TEST_F(ImprovementManagedRepositoryTest, AFailingAfterPublicationHookPassesItsErrorOnAndTheRepositoryStays)
{
    const ImprovementManagedProject::RepositoryStep after = [] {
        return std::expected<void, GenerationError>(std::unexpect, QuirnSetupError::OutcomeUnknown);
    };
    // The empty third argument means no step before publication; the fourth runs after it.
    const auto result = managed.prepareCodexRepository(project, noCancellation(), {}, after);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(isSetupError(result.error(), QuirnSetupError::OutcomeUnknown));
    expectMinimalRepository(git);
}

TEST_F(ImprovementManagedRepositoryTest, AForeignRepositoryAppearingBeforeTheRenameIsKeptAndTheStageRemoved)
{
    const ImprovementManagedProject::RepositoryStep before = [this] {
        // At this moment the earlier check for an existing .git has already passed, so the
        // publication itself must refuse to replace an entry.
        makeFolder(git, 0755);
        writeFile(git + QStringLiteral("/HEAD"), QByteArrayLiteral("foreign\n"), 0644);
        return std::expected<void, GenerationError>();
    };
    const auto result = managed.prepareCodexRepository(project, noCancellation(), before);
    EXPECT_TRUE(failedWith(result, kUnsafe));
    EXPECT_FALSE(exists(stage));
    EXPECT_EQ(entries(git), QStringList{QStringLiteral("HEAD")});
    EXPECT_EQ(contentOf(git + QStringLiteral("/HEAD")), QByteArrayLiteral("foreign\n"));
    EXPECT_EQ(statOf(git).st_mode, mode_t(S_IFDIR | 0755));
}

// The cleanup deletes only what it can still recognise as its own. The bytes are unchanged, but
// the new times alter the file's identity, so HEAD is kept and its folder cannot be removed.
TEST_F(ImprovementManagedRepositoryTest, AStagedFileTouchedBeforePublicationIsNotRemovedSoTheStageStays)
{
    const ImprovementManagedProject::RepositoryStep before = [this] {
        touch(stage + QStringLiteral("/HEAD"));
        return std::expected<void, GenerationError>();
    };
    const auto result = managed.prepareCodexRepository(project, noCancellation(), before);
    EXPECT_TRUE(failedWith(result, kUnsafe));
    EXPECT_FALSE(exists(git));
    // Everything still provably ours went; the changed file, and so the stage, stays.
    EXPECT_EQ(entries(stage), QStringList{QStringLiteral("HEAD")});
    EXPECT_EQ(contentOf(stage + QStringLiteral("/HEAD")), kHead);
    EXPECT_TRUE(failedWith(prepare(), kUnsafe)) << "a leftover stage blocks the next preparation";
}

TEST_F(ImprovementManagedRepositoryTest, AStagedFolderReplacedBeforePublicationIsKept)
{
    const ImprovementManagedProject::RepositoryStep before = [this] {
        const QString tags = stage + QStringLiteral("/refs/tags");
        // After this, refs/tags is a folder with another inode, and the original has a name the
        // cleanup does not know. Both stay, and so do refs and the stage that hold them, while
        // HEAD and objects go.
        EXPECT_EQ(::rename(native(tags).constData(), native(stage + QStringLiteral("/moved-tags")).constData()), 0);
        makeFolder(tags);
        return std::expected<void, GenerationError>();
    };
    const auto result = managed.prepareCodexRepository(project, noCancellation(), before);
    EXPECT_TRUE(failedWith(result, kUnsafe));
    EXPECT_FALSE(exists(git));
    EXPECT_TRUE(exists(stage + QStringLiteral("/refs/tags")));
    EXPECT_TRUE(exists(stage + QStringLiteral("/moved-tags")));
    EXPECT_FALSE(exists(stage + QStringLiteral("/HEAD")));
    EXPECT_FALSE(exists(stage + QStringLiteral("/objects")));
}

TEST_F(ImprovementManagedRepositoryTest, AStagedFileGivenASecondLinkBeforePublicationIsRefusedAndKept)
{
    const QString extra = folder + QStringLiteral("/config-link");
    const ImprovementManagedProject::RepositoryStep before = [this, extra] {
        EXPECT_EQ(::link(native(stage + QStringLiteral("/config")).constData(), native(extra).constData()), 0);
        return std::expected<void, GenerationError>();
    };
    const auto result = managed.prepareCodexRepository(project, noCancellation(), before);
    EXPECT_TRUE(failedWith(result, kUnsafe));
    EXPECT_FALSE(exists(git));
    EXPECT_TRUE(exists(stage + QStringLiteral("/config")));
    // A count of 2 shows that neither name was removed.
    EXPECT_EQ(statOf(extra).st_nlink, nlink_t(2));
}

// The bytes are still right, but the file is no longer the one recorded at publication. The error
// differs from a refusal so that the caller knows .git exists.
TEST_F(ImprovementManagedRepositoryTest, ARepositoryChangedAfterPublicationIsPublishedButUnconfirmed)
{
    const ImprovementManagedProject::RepositoryStep after = [this] {
        touch(git + QStringLiteral("/config"));
        return std::expected<void, GenerationError>();
    };
    const auto result = managed.prepareCodexRepository(project, noCancellation(), {}, after);
    EXPECT_TRUE(failedWith(result, kPublished));
    EXPECT_TRUE(exists(git + QStringLiteral("/config")));
    EXPECT_EQ(contentOf(git + QStringLiteral("/config")), kConfig);
}

TEST_F(ImprovementManagedRepositoryTest, EditingTouchingOrReplacingHeadAfterPublicationMakesIsCurrentFalse)
{
    const ImprovementManagedRepository repository = prepared();
    ASSERT_TRUE(repository.isCurrent());
    const QString head = git + QStringLiteral("/HEAD");

    touch(head);
    EXPECT_FALSE(repository.isCurrent());

    // Same bytes, mode and link count in a new file: a different file.
    const ImprovementManagedRepository touched = prepared();
    // The old file is moved and not deleted, so its inode stays in use and the new file cannot be
    // given the same number.
    ASSERT_EQ(::rename(native(head).constData(), native(folder + QStringLiteral("/old-HEAD")).constData()), 0);
    writeFile(head, kHead);
    EXPECT_FALSE(touched.isCurrent());

    const ImprovementManagedRepository replaced = prepared();
    QFile file(head);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Also 21 bytes, with X in place of the newline, and written into the same inode, so neither
    // length nor inode reveals the change.
    file.write("ref: refs/heads/mainX");
    file.close();
    EXPECT_FALSE(replaced.isCurrent());
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
}

TEST_F(ImprovementManagedRepositoryTest, IsCurrentIsFalseOnceTheManagedFolderChanges)
{
    const ImprovementManagedRepository repository = prepared();
    ASSERT_EQ(::chmod(native(folder).constData(), 0750), 0);
    EXPECT_FALSE(repository.isCurrent());
    ASSERT_EQ(::chmod(native(folder).constData(), 0700), 0);
    // Restoring the mode is enough, although both chmod calls moved the folder's change time.
    EXPECT_TRUE(repository.isCurrent());
    ASSERT_EQ(::rename(native(folder).constData(), native(folder + QStringLiteral("-moved")).constData()), 0);
    EXPECT_FALSE(repository.isCurrent());
}

TEST_F(ImprovementManagedRepositoryTest, AStaleReferenceIsRefusedBeforeAnythingIsWritten)
{
    const QString moved = folder + QStringLiteral("-moved");
    ASSERT_EQ(::rename(native(folder).constData(), native(moved).constData()), 0);
    // Same path, but a different folder from the one the reference was taken from. Nothing may be
    // written to either.
    makeFolder(folder);
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    EXPECT_TRUE(entries(folder).isEmpty());
    EXPECT_TRUE(entries(moved).isEmpty());
}

TEST_F(ImprovementManagedRepositoryTest, AManagedFolderWithASetIdBitIsNotARepositoryRoot)
{
    ASSERT_EQ(::chmod(native(folder).constData(), 02700), 0);
    // Preparation is stricter than this check: the setgid bit passes here but is refused as a
    // place for a repository.
    ASSERT_TRUE(managed.isCurrent(project)) << "the folder itself is still private";
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    EXPECT_TRUE(entries(folder).isEmpty());
}

TEST_F(ImprovementManagedRepositoryTest, PreparationAndChecksCloseEveryDescriptor)
{
    const int before = openDescriptors();
    // Runs the fresh, existing and refused paths in turn between the two counts.
    const ImprovementManagedRepository repository = prepared();
    EXPECT_TRUE(repository.isCurrent());
    ASSERT_TRUE(prepare().has_value());
    ASSERT_EQ(::chmod(native(git + QStringLiteral("/config")).constData(), 0644), 0);
    EXPECT_TRUE(failedWith(prepare(), kUnsafe));
    EXPECT_FALSE(repository.isCurrent());
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ImprovementManagedRepositoryTest, FailedPreparationsCloseEveryDescriptor)
{
    const int before = openDescriptors();
    // The cancelled call must remove its stage; otherwise the second call would be refused at once
    // and never reach its step. That second call then fails with a stage left behind.
    CountingStep cancellation{.failingCall = 2};
    EXPECT_FALSE(managed.prepareCodexRepository(project, cancellation.step()).has_value());
    const ImprovementManagedProject::RepositoryStep touchHead = [this] {
        touch(stage + QStringLiteral("/HEAD"));
        return std::expected<void, GenerationError>();
    };
    EXPECT_TRUE(failedWith(managed.prepareCodexRepository(project, noCancellation(), touchHead), kUnsafe));
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
