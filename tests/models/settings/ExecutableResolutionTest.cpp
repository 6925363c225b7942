/*
 * Checks how a command-line tool is located: a path is normalized, described by its resolved path,
 * date and size, and then reported as configured, discovered, invalid or not found. The resolver
 * tests follow one order: a non-blank configured path settles the result by itself, then the
 * candidate paths are tried, and last a child process is asked and its output must name one usable
 * path. The fixture class builds executables, links and a fake `which` under a temporary home, and
 * a pid file or record file left there shows whether a child ran. Further tests call the child
 * process runner directly to pin its output limit, decoding, environment and timeouts. The last
 * group goes through the production options and the by-name resolver, where real system folders
 * can matter.
 */
#include "models/settings/AppSettings.h"
#include "models/settings/ExecutableReference.h"

#include "models/improve/AgentTool.h"
#include "support/Printers.h"
#include "support/ProcessChecks.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace scrivlet {

// Here rather than in the shared printers: these values belong to this test alone so far.
static void PrintTo(const ExecutableReference& reference, std::ostream* os)
{
    *os << '{' << reference.path.toStdString() << ", date ";
    // std::fixed keeps a date of hundreds of millions of seconds out of exponent form, and the
    // default six decimals then show a microsecond difference between two otherwise equal
    // references.
    if (reference.modificationDate) {
        *os << std::fixed << reference.modificationDate->secondsSinceReferenceDate();
    } else {
        *os << "absent";
    }
    *os << ", size ";
    // Absent is spelled out so that a missing size can't be mistaken for a size of 0 in a failure
    // message.
    if (reference.byteSize) {
        *os << *reference.byteSize;
    } else {
        *os << "absent";
    }
    *os << '}';
}

// GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the types and outside the anonymous one below. This one calls the overload above
// for its reference, which therefore has to be declared first.
static void PrintTo(const ClaudeExecutableResolution& resolution, std::ostream* os)
{
    using Kind = ClaudeExecutableResolution::Kind;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a kind is added.
    switch (resolution.kind()) {
    case Kind::Configured: *os << "configured"; break;
    case Kind::Discovered: *os << "discovered"; break;
    case Kind::InvalidConfigured: *os << "invalidConfigured"; break;
    case Kind::NotFound: *os << "notFound"; break;
    }
    // The reference is printed whenever there is one, whatever the kind, so a reference attached
    // to the wrong kind would show in the message.
    if (resolution.executableReference()) {
        *os << ' ';
        PrintTo(*resolution.executableReference(), os);
    }
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Resolution = ClaudeExecutableResolution;

// Real deadlines: one a lookup that answers meets on a loaded machine, as
// what it answers is the subject; one, kept short, for lookups that are
// meant to run out of time.
constexpr double kAnswerDeadline = 20;
constexpr std::chrono::milliseconds kHangDeadline{300};

using test::fixture;

// Gives the direct ClaudeExecutableLookup::run tests an absolute program path with links already
// resolved. canonicalFilePath returns an empty string when the file doesn't exist, so a fixture
// that wasn't built shows up as a lookup without an answer.
QString resolvedFixture(const char* name)
{
    return QFileInfo(fixture(name)).canonicalFilePath();
}

// A fixed, small environment keeps the lookups independent of whatever the developer's shell
// exports.
const Environment kLookupEnvironment{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};

// Creates missing parent folders and replaces earlier content. A failed ASSERT leaves this helper
// only: the calling test is marked as failed but carries on, so later failures in the same test
// may just be consequences.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    // Closing flushes QFile's buffer, so the size on disk is final before a test records it, and
    // no write handle is left open on a file that is about to be run.
    file.close();
    // Set explicitly rather than at creation, because the process umask would otherwise decide
    // which bits survive.
    ASSERT_TRUE(file.setPermissions(permissions));
}

// Mode 0755.
constexpr QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
// Mode 0644: readable but without an execute bit for anyone, which is what makes a file unusable
// as a tool in these tests.
constexpr QFile::Permissions kPlain = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

// The default body exits with 0 and prints nothing. Most tests only resolve these files and never
// start them, so the content matters just where size is compared or the script is a fake `which`.
void makeExecutable(const QString& path, const QByteArray& bytes = "#!/bin/sh\nexit 0\n")
{
    writeFile(path, bytes, kExecutable);
}

// The target is stored as text and isn't checked, so links to missing files and links made before
// their target both work. A relative target is read from the link's own folder, not from the
// current one. symlink fails if the link already exists.
void makeLink(const QString& target, const QString& link)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0)
        << link.toStdString();
}

// The first entry is the access time, left alone by UTIME_OMIT, and the second is the modification
// time. With flags of 0 the call follows links, so the date lands on the target file.
void setModificationTime(const QString& path, std::int64_t seconds, long nanoseconds)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

using test::endsWithin;
using test::pidFrom;

// The reference the resolver is expected to produce for a path. Expectations built with it check
// which file was chosen; what the reference contains is pinned separately by the Identity tests.
ExecutableReference identity(const QString& path)
{
    return AppSettings::executableIdentity(path);
}

// Shared ground for the tests that need files. The paths starting with ~ that they pass are
// expected to expand to this temporary home.
class ExecutableResolutionTest : public test::TemporaryHomeTest {
protected:
    // Plain joining, with no cleaning and no link resolution. Tests compare the result with fully
    // resolved paths, so home.path() itself must not run through a link.
    QString inHome(const QString& relative) const { return home.path() + QLatin1Char('/') + relative; }

    // No candidates; the lookup runs `executable` with `arguments`.
    static ClaudeExecutableDiscoveryOptions lookupOptions(const QString& executable, const QStringList& arguments,
                                                          double deadline = kAnswerDeadline)
    {
        // With no candidates, a blank configured path leads straight to the lookup, so the child's
        // answer alone decides the result. The deadline is in seconds.
        return ClaudeExecutableDiscoveryOptions{
            .candidatePaths = {},
            .environment = kLookupEnvironment,
            .lookupExecutable = executable,
            .lookupArguments = arguments,
            .lookupDeadline = deadline,
            .identity = &AppSettings::executableIdentity,
        };
    }

    // A lookup that would answer with a usable path, and leaves a pid file
    // behind when it runs at all.
    ClaudeExecutableDiscoveryOptions answeringLookup(const QString& answer)
    {
        // The newline imitates what `which` prints. The pid file is only evidence: if it is absent
        // afterwards, the resolver reached its result without starting the child.
        return lookupOptions(fixture("reply"), {QStringLiteral("--pid-file"), lookupPidFile(), answer + u'\n'});
    }
    // One path for the whole test, so a file left by an earlier lookup would count for a later
    // one. A test that runs several lookups and checks each has to remove it in between.
    QString lookupPidFile() const { return inHome(QStringLiteral("lookup.pid")); }
    bool lookupRan() const { return QFile::exists(lookupPidFile()); }

    // A `which` found first on the agent tools' search path: it records what it
    // was started with and names ~/tools/<tool>. The shell's PWD is dropped so
    // the record shows the environment exactly as the lookup passed it.
    void installRecordingWhich()
    {
        // Being in the first search folder puts this script ahead of the system's own `which`. It
        // finds its output folder through HOME, so it depends on the lookup passing that variable
        // on. "$@" forwards the arguments unchanged for the record, and > starts a new record on
        // each run, so only the latest is kept.
        const QString folder = agentToolSearchFolders(home.path()).first();
        makeExecutable(folder + QStringLiteral("/which"),
                       "#!/bin/sh\nunset PWD\n'" + QFile::encodeName(fixture("show-environment")) +
                           "' \"$@\" >\"$HOME/lookup-context\"\nprintf '%s\\n' \"$HOME/tools/$1\"\n");
    }
    QByteArray recordedLookup() const
    {
        // A missing record reads as empty, which makes the content checks fail with a normal
        // message.
        QFile record(inHome(QStringLiteral("lookup-context")));
        return record.open(QIODevice::ReadOnly) ? record.readAll() : QByteArray();
    }
    // The shell creates the record when it sets up the redirection, before the recording program
    // starts, so its existence shows that the script ran even if recording failed.
    bool recordingWhichRan() const { return QFile::exists(inHome(QStringLiteral("lookup-context"))); }
};

// Tests that rely on a system folder not holding the tool skip when it does.
bool systemHasTool(const QString& cli)
{
    // Only existence is tested, not the execute bit, so in doubt a test skips rather than depends
    // on what is installed. QFileInfo::exists follows links, so a dangling link counts as absent.
    for (const char* folder : {"/usr/local/bin/", "/usr/bin/"}) {
        if (QFileInfo::exists(QLatin1String(folder) + cli)) {
            return true;
        }
    }
    return false;
}

// normalizedExecutablePath

TEST_F(ExecutableResolutionTest, NormalizedPathTrimsExpandsCleansAndResolvesLinks)
{
    // The layout gives each rule its own path: a plain file, an absolute link, a link to a link
    // and a link with a relative target.
    makeExecutable(inHome(QStringLiteral("bin/tool")));
    makeExecutable(inHome(QStringLiteral("real/tool-1.2")));
    makeLink(inHome(QStringLiteral("real/tool-1.2")), inHome(QStringLiteral("links/tool")));
    makeLink(inHome(QStringLiteral("links/tool")), inHome(QStringLiteral("links/chain")));
    makeLink(QStringLiteral("../real/tool-1.2"), inHome(QStringLiteral("links/relative")));
    // ".." is removed by the text before links are followed: ~/jump/.. is ~,
    // not the folder above the link's target.
    makeExecutable(inHome(QStringLiteral("tool")));
    // A decoy. Following ~/jump first would turn ~/jump/../tool into ~/deep/inner/../tool, which
    // is this file; as it is executable, the wrong order would give a wrong path instead of a
    // refusal.
    makeExecutable(inHome(QStringLiteral("deep/tool")));
    makeLink(inHome(QStringLiteral("deep/inner")), inHome(QStringLiteral("jump")));
    ASSERT_TRUE(QDir().mkpath(inHome(QStringLiteral("deep/inner"))));

    // For example, "~/bin/./../bin//tool" expands to the home folder, "./" drops out, "bin/.."
    // cancels, and the double slash collapses, leaving bin/tool. The padded input also ends in
    // U+2028, a line separator outside ASCII, which has to be trimmed like a space.
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {inHome(QStringLiteral("bin/tool")), inHome(QStringLiteral("bin/tool"))},
        {QStringLiteral("~/bin/tool"), inHome(QStringLiteral("bin/tool"))},
        {QStringLiteral(" \t~/bin/tool \n\u2028"), inHome(QStringLiteral("bin/tool"))},
        {QStringLiteral("~/bin/./../bin//tool"), inHome(QStringLiteral("bin/tool"))},
        {QStringLiteral("~/links/tool"), inHome(QStringLiteral("real/tool-1.2"))},
        {QStringLiteral("~/links/chain"), inHome(QStringLiteral("real/tool-1.2"))},
        {QStringLiteral("~/links/relative"), inHome(QStringLiteral("real/tool-1.2"))},
        {QStringLiteral("~/jump/../tool"), inHome(QStringLiteral("tool"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppSettings::normalizedExecutablePath(c.input), c.expected) << c.input.toStdString();
    }
}

// Every input here must give nullopt: blank text, relative paths, a bare ~ or another user's
// ~name, and absolute paths that lead to something other than an executable regular file.
TEST_F(ExecutableResolutionTest, NormalizedPathRefusesWhatIsNotAnAbsolutePathToAnExecutableFile)
{
    makeExecutable(inHome(QStringLiteral("bin/tool")));
    writeFile(inHome(QStringLiteral("bin/plain")), "text", kPlain);
    makeLink(inHome(QStringLiteral("bin/missing")), inHome(QStringLiteral("bin/broken")));
    makeLink(inHome(QStringLiteral("bin")), inHome(QStringLiteral("folder-link")));
    // The fifo has execute bits, as folders do, so checking permissions alone would accept it.
    // Only the test for a regular file rules it out.
    ASSERT_EQ(::mkfifo(QFile::encodeName(inHome(QStringLiteral("bin/fifo"))).constData(), 0755), 0);

    // The last entry holds a NUL after the path of a real tool. A C file call would stop reading
    // there and find the tool, so the text has to be refused before it is cut short.
    const QString cases[] = {
        QString(),
        QStringLiteral(" \n\t"),
        QStringLiteral("tool"),
        QStringLiteral("bin/tool"),
        QStringLiteral("./bin/tool"),
        QStringLiteral("~nobody/bin/tool"),
        QStringLiteral("~"),
        inHome(QStringLiteral("bin")),
        inHome(QStringLiteral("folder-link")),
        inHome(QStringLiteral("bin/plain")),
        inHome(QStringLiteral("bin/missing")),
        inHome(QStringLiteral("bin/broken")),
        inHome(QStringLiteral("bin/fifo")),
        inHome(QStringLiteral("bin/tool")) + QChar(u'\0') + QStringLiteral("junk"),
    };
    for (const QString& input : cases) {
        EXPECT_EQ(AppSettings::normalizedExecutablePath(input), std::nullopt) << input.toStdString();
    }
}

// executableIdentity

TEST_F(ExecutableResolutionTest, IdentityRecordsResolvedPathDateAndSize)
{
    // The script is 21 bytes: 10 for "#!/bin/sh" with its newline and 11 for "echo 12345" with its
    // newline. The size check below relies on that count.
    const QString tool = inHome(QStringLiteral("real/tool"));
    makeExecutable(tool, "#!/bin/sh\necho 12345\n");
    setModificationTime(tool, 1'600'000'000, 123'456'789);
    makeLink(tool, inHome(QStringLiteral("links/tool")));

    // The text cleans to ~/links/tool, and the link then leads to ~/real/tool, so the recorded
    // path is the target and not the path that was asked for.
    const ExecutableReference reference = identity(QStringLiteral("%1/links/../links/tool").arg(home.path()));
    EXPECT_EQ(reference.path, tool);
    EXPECT_EQ(reference.byteSize, 21);
    ASSERT_TRUE(reference.modificationDate);
    // Compared with a tolerance because a double near 1.6 billion has steps of about 0.00000024,
    // too coarse to hold single nanoseconds.
    EXPECT_NEAR(reference.modificationDate->secondsSince1970(), 1'600'000'000.123456789, 1e-6);
    EXPECT_EQ(identity(tool), reference) << "the same file, by either path";

    // No check that it is executable: a plain file is described all the same.
    writeFile(inHome(QStringLiteral("plain")), "abc", kPlain);
    EXPECT_EQ(identity(inHome(QStringLiteral("plain"))).byteSize, 3);
}

TEST_F(ExecutableResolutionTest, IdentityOfAMissingFileHasThePathOnly)
{
    // Fields not named here stay empty, so equality also requires that date and size are absent.
    // The "." is removed although the folder gone doesn't exist, so cleaning can't depend on the
    // file being there.
    const ExecutableReference expected{.path = inHome(QStringLiteral("gone/tool"))};
    EXPECT_EQ(identity(inHome(QStringLiteral("gone/./tool"))), expected);
    // For a dangling link only the missing size and date are pinned; which path is recorded is
    // left open.
    makeLink(inHome(QStringLiteral("gone/tool")), inHome(QStringLiteral("broken")));
    EXPECT_EQ(identity(inHome(QStringLiteral("broken"))).byteSize, std::nullopt);
    EXPECT_EQ(identity(inHome(QStringLiteral("broken"))).modificationDate, std::nullopt);
}

TEST_F(ExecutableResolutionTest, IdentityChangesWhenTheFileIsReplaced)
{
    const QString tool = inHome(QStringLiteral("bin/tool"));
    const QByteArray original = "#!/bin/sh\nexit 0\n";
    // Each change is seen by one field alone. "Grown" goes from 17 to 24 bytes under the same
    // date, and the last row keeps the bytes but moves the date by 1,000 nanoseconds. The equal
    // rows show that a new file with the same path, size and date counts as the same, so the inode
    // plays no part.
    const struct {
        const char* change;
        QByteArray bytes;
        long nanoseconds;
        bool equal;
    } cases[] = {
        {"unchanged", original, 500'000'000, true},
        {"rewritten with the same bytes and date", original, 500'000'000, true},
        {"grown", original + "# more\n", 500'000'000, false},
        {"touched by a microsecond", original, 500'001'000, false},
    };
    for (const auto& c : cases) {
        // Restores the starting state, since the previous round left its replacement in place.
        makeExecutable(tool, original);
        setModificationTime(tool, 1'700'000'000, 500'000'000);
        const ExecutableReference before = identity(tool);

        // Replaced the way installers do: a new file renamed over the old one.
        const QString fresh = inHome(QStringLiteral("bin/.tool.new"));
        // Written in the same folder as the tool, because rename can't move a file across file
        // systems. The date is set before the rename, so the tool is never seen with a later one.
        makeExecutable(fresh, c.bytes);
        setModificationTime(fresh, 1'700'000'000, c.nanoseconds);
        ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(tool).constData()), 0);

        EXPECT_EQ(identity(tool) == before, c.equal) << c.change;
    }
}

// ClaudeExecutableResolution

TEST(ExecutableResolutionCases, EqualOnlyInTheSameCaseWithEqualReferences)
{
    // Nothing here touches the disk: references are built by hand so that each variant differs
    // from `a` in one field, the path, the date, or whether there is a date at all.
    const ExecutableReference a{.path = QStringLiteral("/a"), .modificationDate = Date(1), .byteSize = 10};
    ExecutableReference olderA = a;
    olderA.modificationDate = Date(0.5);
    ExecutableReference undatedA = a;
    undatedA.modificationDate.reset();
    const ExecutableReference b{.path = QStringLiteral("/b"), .modificationDate = Date(1), .byteSize = 10};

    // Configured and discovered with the same reference are still unequal, so a caller comparing
    // resolutions also notices a change in how the tool was found. The two kinds without a
    // reference equal themselves but not each other.
    const struct {
        Resolution left;
        Resolution right;
        bool equal;
    } cases[] = {
        {Resolution::configured(a), Resolution::configured(a), true},
        {Resolution::configured(a), Resolution::configured(b), false},
        {Resolution::configured(a), Resolution::configured(olderA), false},
        {Resolution::configured(a), Resolution::configured(undatedA), false},
        {Resolution::configured(undatedA), Resolution::configured(undatedA), true},
        {Resolution::configured(a), Resolution::discovered(a), false},
        {Resolution::discovered(b), Resolution::discovered(b), true},
        {Resolution::invalidConfigured(), Resolution::invalidConfigured(), true},
        {Resolution::notFound(), Resolution::notFound(), true},
        {Resolution::notFound(), Resolution::invalidConfigured(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << ::testing::PrintToString(c.left) << " vs "
                                             << ::testing::PrintToString(c.right);
    }

    // Only configured and discovered carry a reference; the other two answer nullopt, so callers
    // must check before dereferencing.
    EXPECT_EQ(Resolution::configured(a).executableReference(), a);
    EXPECT_EQ(Resolution::discovered(b).executableReference(), b);
    EXPECT_EQ(Resolution::invalidConfigured().executableReference(), std::nullopt);
    EXPECT_EQ(Resolution::notFound().executableReference(), std::nullopt);
}

// resolveClaudeExecutable: a configured path

TEST_F(ExecutableResolutionTest, ConfiguredLinkResolvesToItsTarget)
{
    // Both paths contain a space inside, which must survive while the white space around the
    // configured text is trimmed.
    const QString target = inHome(QStringLiteral("Claude Tools/claude-2.0"));
    makeExecutable(target);
    makeLink(target, inHome(QStringLiteral("my bin/claude")));

    const Resolution resolution =
        AppSettings::resolveClaudeExecutable(QStringLiteral("  ~/my bin/claude \n"), answeringLookup(target));

    EXPECT_EQ(resolution, Resolution::configured(identity(target)));
    ASSERT_TRUE(resolution.executableReference());
    EXPECT_EQ(resolution.executableReference()->path, target);
    // The lookup would have named the same target, so the result alone couldn't show that it was
    // skipped. The absent pid file does.
    EXPECT_FALSE(lookupRan());
}

TEST_F(ExecutableResolutionTest, UnusableConfiguredPathIsNeverReplacedByDiscovery)
{
    const QString installed = inHome(QStringLiteral("candidates/claude"));
    makeExecutable(installed);
    writeFile(inHome(QStringLiteral("plain/claude")), "text", kPlain);
    // Both fallbacks are ready to succeed, so falling through to either would give discovered
    // instead of invalidConfigured.
    ClaudeExecutableDiscoveryOptions options = answeringLookup(installed);
    options.candidatePaths = {installed};

    // Covers a folder with and without a trailing slash, relative names, a file without an execute
    // bit and a missing file. Any non-blank text counts as a choice by the user, so a bad one is
    // reported rather than replaced.
    const QString cases[] = {
        inHome(QStringLiteral("candidates")),
        QStringLiteral("~/candidates/"),
        QStringLiteral("claude"),
        QStringLiteral("candidates/claude"),
        inHome(QStringLiteral("plain/claude")),
        inHome(QStringLiteral("missing/claude")),
    };
    for (const QString& configured : cases) {
        EXPECT_EQ(AppSettings::resolveClaudeExecutable(configured, options), Resolution::invalidConfigured())
            << configured.toStdString();
    }
    EXPECT_FALSE(lookupRan());
}

TEST_F(ExecutableResolutionTest, FoundPathsGoThroughTheGivenIdentity)
{
    const QString tool = inHome(QStringLiteral("bin/claude"));
    makeExecutable(tool);
    makeLink(tool, inHome(QStringLiteral("link")));
    // Collects each path handed to the identity function. The lambda below holds a reference to
    // it, so the options mustn't be used after it goes out of scope.
    QStringList seen;
    ClaudeExecutableDiscoveryOptions options = lookupOptions(fixture("reply"), {inHome(QStringLiteral("link"))});
    options.identity = [&seen](const QString& path) {
        seen << path;
        return ExecutableReference{.path = QStringLiteral("marked:") + path};
    };
    const ExecutableReference marked{.path = QStringLiteral("marked:") + tool};

    // The same link is offered three ways, as configured path, as candidate and as the lookup's
    // output. Each adds one entry to `seen`, and each entry is the link's target.
    EXPECT_EQ(AppSettings::resolveClaudeExecutable(QStringLiteral("~/link"), options), Resolution::configured(marked));
    options.candidatePaths = {QStringLiteral("~/link")};
    EXPECT_EQ(AppSettings::resolveClaudeExecutable(QString(), options), Resolution::discovered(marked));
    options.candidatePaths = {};
    EXPECT_EQ(AppSettings::resolveClaudeExecutable(QString(), options), Resolution::discovered(marked));
    EXPECT_EQ(seen, QStringList({tool, tool, tool})) << "always the resolved path";

    // Without an identity function the result matches AppSettings::executableIdentity, so leaving
    // the field empty is allowed.
    options.identity = nullptr;
    EXPECT_EQ(AppSettings::resolveClaudeExecutable(QString(), options), Resolution::discovered(identity(tool)));
}

// resolveClaudeExecutable: candidates

TEST_F(ExecutableResolutionTest, FirstUsableCandidateWinsWithoutALookup)
{
    makeExecutable(inHome(QStringLiteral("usr-local/claude")));
    makeExecutable(inHome(QStringLiteral("dot-local/claude")));
    writeFile(inHome(QStringLiteral("plain/claude")), "text", kPlain);
    ASSERT_TRUE(QDir().mkpath(inHome(QStringLiteral("folder/claude"))));
    // The lookup names the second usable candidate and not the first, so asking it too early would
    // also change the result.
    ClaudeExecutableDiscoveryOptions options = answeringLookup(inHome(QStringLiteral("dot-local/claude")));
    // The four entries before usr-local are a missing file, one without an execute bit, a folder
    // and a bare name. Unlike a bad configured path, a bad candidate is just passed over.
    options.candidatePaths = {
        QStringLiteral("~/missing/claude"), QStringLiteral("~/plain/claude"), QStringLiteral("~/folder/claude"),
        QStringLiteral("claude"),           QStringLiteral("~/usr-local/claude"), QStringLiteral("~/dot-local/claude"),
    };

    // A null string and one of only white space both mean that nothing is configured, so discovery
    // runs.
    for (const QString& configured : {QString(), QStringLiteral(" \n ")}) {
        EXPECT_EQ(AppSettings::resolveClaudeExecutable(configured, options),
                  Resolution::discovered(identity(inHome(QStringLiteral("usr-local/claude")))));
    }
    EXPECT_FALSE(lookupRan()) << "candidates are tried before any child process";

    options.candidatePaths.removeAll(QStringLiteral("~/usr-local/claude"));
    EXPECT_EQ(AppSettings::resolveClaudeExecutable(QString(), options),
              Resolution::discovered(identity(inHome(QStringLiteral("dot-local/claude")))));
}

// resolveClaudeExecutable: the lookup

TEST_F(ExecutableResolutionTest, LookupAnswerMustNameExactlyOneUsablePath)
{
    const QString tool = inHome(QStringLiteral("bin/claude"));
    makeExecutable(tool);
    makeLink(tool, inHome(QStringLiteral("links/claude")));
    writeFile(inHome(QStringLiteral("bin/plain")), "text", kPlain);
    const QString link = inHome(QStringLiteral("links/claude"));
    const Resolution found = Resolution::discovered(identity(tool));
    const Resolution none = Resolution::notFound();

    // Each list is passed to the `reply` program, and found or none depends on its output and on
    // how it ended. White space is trimmed at the ends only, so two lines keep a newline in the
    // middle and no longer name one path, even when both lines are equal. A usable path doesn't
    // count if the child exits with 1 or dies from a signal.
    const struct {
        const char* name;
        QStringList arguments;
        Resolution expected;
    } cases[] = {
        {"path with a newline", {tool + u'\n'}, found},
        {"bare path", {tool}, found},
        {"surrounding white space", {QStringLiteral(" \t") + tool + QStringLiteral(" \n\n")}, found},
        {"a link", {link + u'\n'}, found},
        {"noise on standard error", {QStringLiteral("--stderr"), QStringLiteral("which: warning\n"), tool + u'\n'},
         found},
        {"two lines", {tool + u'\n' + tool + u'\n'}, none},
        {"nothing", {QString()}, none},
        {"a bare name", {QStringLiteral("claude\n")}, none},
        {"not executable", {inHome(QStringLiteral("bin/plain")) + u'\n'}, none},
        {"a folder", {inHome(QStringLiteral("bin")) + u'\n'}, none},
        {"exit status 1", {QStringLiteral("--status"), QStringLiteral("1"), tool + u'\n'}, none},
        {"killed by a signal", {QStringLiteral("--signal"), QStringLiteral("TERM"), tool + u'\n'}, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppSettings::resolveClaudeExecutable(QString(), lookupOptions(fixture("reply"), c.arguments)),
                  c.expected)
            << c.name;
    }
}

// The program path gets the same treatment as a tool path: it is trimmed, ~ is expanded and links
// are followed, while relative, missing and folder paths prevent the start.
TEST_F(ExecutableResolutionTest, LookupRunsOnlyWithAUsableProgramAndAPositiveFiniteDeadline)
{
    const QString tool = inHome(QStringLiteral("bin/claude"));
    makeExecutable(tool);
    makeLink(fixture("reply"), inHome(QStringLiteral("stand-in/which")));
    // Infinity passes a check for a positive number, and NaN makes every ordered comparison false,
    // so a plain `deadline <= 0` would let both through. They need a check for finiteness.
    const struct {
        const char* name;
        QString executable;
        double deadline;
        bool runs;
    } cases[] = {
        {"usable", fixture("reply"), kAnswerDeadline, true},
        {"through ~ and a link", QStringLiteral(" ~/stand-in/which "), kAnswerDeadline, true},
        {"zero deadline", fixture("reply"), 0, false},
        {"negative deadline", fixture("reply"), -1, false},
        {"infinite deadline", fixture("reply"), std::numeric_limits<double>::infinity(), false},
        {"deadline not a number", fixture("reply"), std::numeric_limits<double>::quiet_NaN(), false},
        {"relative program", QStringLiteral("reply"), kAnswerDeadline, false},
        {"missing program", inHome(QStringLiteral("stand-in/none")), kAnswerDeadline, false},
        {"program is a folder", inHome(QStringLiteral("stand-in")), kAnswerDeadline, false},
    };
    for (const auto& c : cases) {
        // Without this, the pid file of the first successful case would make every later case look
        // as if it had run.
        QFile::remove(lookupPidFile());
        ClaudeExecutableDiscoveryOptions options = answeringLookup(tool);
        options.lookupExecutable = c.executable;
        options.lookupDeadline = c.deadline;
        EXPECT_EQ(AppSettings::resolveClaudeExecutable(QString(), options),
                  c.runs ? Resolution::discovered(identity(tool)) : Resolution::notFound())
            << c.name;
        // notFound alone could also come from a child that ran and failed, so the pid file is
        // checked too.
        EXPECT_EQ(lookupRan(), c.runs) << c.name;
    }
}

TEST_F(ExecutableResolutionTest, LookupThatNeverExitsIsKilledAtTheDeadline)
{
    const QString tool = inHome(QStringLiteral("bin/claude"));
    makeExecutable(tool);
    const QString pidFile = inHome(QStringLiteral("stubborn.pid"));
    // Once started it names a usable path at once; only its exit could make
    // that an answer. It ignores SIGTERM, so only an immediate SIGKILL ends it
    // in time.
    test::untilStartedBeforeTheDeadline(kHangDeadline, 16 * kHangDeadline, [&](std::chrono::milliseconds deadline) {
        // The body may run more than once with different deadlines, and a pid left by an earlier
        // run would point at the wrong process.
        QFile::remove(pidFile);
        // The options take seconds as a double, so 300 ms is passed as 0.3.
        const auto options =
            lookupOptions(fixture("ignore-term"), {QStringLiteral("--pid-file"), pidFile, tool + u'\n'},
                          std::chrono::duration<double>(deadline).count());

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(AppSettings::resolveClaudeExecutable(QString(), options), Resolution::notFound());
        const auto elapsed = std::chrono::steady_clock::now() - start;

        // With 300 ms the call has to take at least 290 ms and less than 1500 ms. The lower bound
        // shows that the usable path, already printed, wasn't accepted early; the 10 ms allow for
        // timer rounding.
        EXPECT_GE(elapsed, deadline - 10ms);
        EXPECT_LT(elapsed, deadline + 1200ms) << "the deadline bounds the wait";
        // On a loaded machine the child can be killed before it writes its pid. There is then no
        // process to check, and false reports that this attempt didn't get that far.
        if (!QFile::exists(pidFile)) {
            return false;
        }
        // No waiting time is granted, so the process must already be gone when the resolver
        // returns, not merely have been sent a signal.
        EXPECT_TRUE(endsWithin(pidFrom(pidFile), 0ms)) << "killed and reaped before returning";
        return true;
    });
}

TEST_F(ExecutableResolutionTest, LookupWhoseGrandchildHoldsTheOutputGivesNoAnswer)
{
    const QString tool = inHome(QStringLiteral("bin/claude"));
    makeExecutable(tool);
    const QString pidFile = inHome(QStringLiteral("grandchild.pid"));
    // The answer deadline of 20 seconds is used on purpose, so returning within 3 seconds can't be
    // the deadline's doing.
    const auto options = lookupOptions(fixture("leave-grandchild"), {pidFile, tool + u'\n'}, kAnswerDeadline);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AppSettings::resolveClaudeExecutable(QString(), options), Resolution::notFound());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "ended by the drain, long before the deadline";
    // The grandchild isn't this process's own child and has to be reaped elsewhere, so it gets up
    // to 2 seconds to disappear, unlike the direct child in the test above.
    EXPECT_TRUE(endsWithin(pidFrom(pidFile), 2s)) << "nothing of the lookup is left running";
}

TEST_F(ExecutableResolutionTest, LookupOutputIsDecidedUpToItsLimit)
{
    // The path, then spaces up to the size: trimming leaves the path alone.
    const QString tool = inHome(QStringLiteral("bin/claude"));
    makeExecutable(tool);
    // Builds a lookup whose standard output is `size` bytes in total and whose standard error is
    // `errorSize` bytes. A large error stream matters because a child blocks once an unread pipe
    // is full, and it would then hang until the deadline.
    const auto flood = [&](int size, int errorSize) {
        return lookupOptions(fixture("flood-output"),
                             {QStringLiteral("--prefix"), tool + u'\n', QStringLiteral("--fill"), QStringLiteral(" "),
                              QStringLiteral("--stderr"), QString::number(errorSize), QString::number(size)});
    };
    const Resolution found = Resolution::discovered(identity(tool));

    // The limit is 65,536 bytes inclusive. One byte more gives no answer at all, although the
    // first 65,536 bytes would still trim to a usable path, so output beyond the limit is refused
    // and not cut.
    EXPECT_EQ(AppSettings::resolveClaudeExecutable(QString(), flood(65'536, 0)), found);
    EXPECT_EQ(AppSettings::resolveClaudeExecutable(QString(), flood(65'537, 0)), Resolution::notFound());
    EXPECT_EQ(AppSettings::resolveClaudeExecutable(QString(), flood(10'000'000, 0)), Resolution::notFound());
    // Standard error is read and dropped, however much there is.
    EXPECT_EQ(AppSettings::resolveClaudeExecutable(QString(), flood(1'000, 1'000'000)), found);
}

// ClaudeExecutableLookup

TEST(ExecutableResolutionLookup, AnswersTheWholeOutputUntrimmed)
{
    // Trimming belongs to the resolver and not to the runner, so the spaces and both newlines must
    // come back here.
    const QString reply = resolvedFixture("reply");
    EXPECT_EQ(ClaudeExecutableLookup::run(reply, {QStringLiteral(" /a b/c \n\n")}, kLookupEnvironment, kAnswerDeadline),
              QStringLiteral(" /a b/c \n\n"));
    // Empty output from a successful child is an answer holding an empty string, which differs
    // from nullopt, the sign that there was no answer.
    EXPECT_EQ(ClaudeExecutableLookup::run(reply, {QString()}, kLookupEnvironment, kAnswerDeadline), QString());

    const auto exact = ClaudeExecutableLookup::run(resolvedFixture("flood-output"), {QStringLiteral("65536")},
                                                   kLookupEnvironment, kAnswerDeadline);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 65'536);
    EXPECT_EQ(ClaudeExecutableLookup::run(resolvedFixture("flood-output"), {QStringLiteral("65537")},
                                          kLookupEnvironment, kAnswerDeadline),
              std::nullopt);
}

TEST(ExecutableResolutionLookup, OutputMustBeStrictUtf8)
{
    // The invalid rows cover different ways to break the encoding. C0 AF would decode to 0x2F, the
    // slash, in two bytes instead of one; ED A0 80 would be U+D800, a surrogate; F4 90 80 80 would
    // be U+110000, one past the last code point; E2 82 lacks the third byte. One bad sequence
    // discards the whole output, with no replacement characters.
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<QString> expected;
    } cases[] = {
        {"ASCII", "/usr/bin/claude\n", QStringLiteral("/usr/bin/claude\n")},
        {"two- to four-byte forms", "/\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80", QStringLiteral("/é/€/😀")},
        {"byte-order mark kept", "\xef\xbb\xbf/x", QStringLiteral("\ufeff/x")},
        {"stray byte", "/x\xff", std::nullopt},
        {"continuation byte alone", "/\x80x", std::nullopt},
        {"overlong slash", "\xc0\xaf" "x", std::nullopt},
        {"encoded surrogate", "/\xed\xa0\x80", std::nullopt},
        {"beyond U+10FFFF", "/\xf4\x90\x80\x80", std::nullopt},
        {"cut short", "/x\xe2\x82", std::nullopt},
    };
    for (const auto& c : cases) {
        // Every byte in octal: an argument could not carry the invalid ones as text.
        QString escaped;
        for (const char byte : c.bytes) {
            // Three octal digits after "\0", so 0xFF becomes \0377 and the slash \0057; the fixed
            // width keeps a following digit from being read as part of the byte. The cast to
            // unsigned char matters where char is signed: 0xFF would otherwise widen to a huge
            // number.
            escaped += QStringLiteral("\\0%1").arg(uint(static_cast<unsigned char>(byte)), 3, 8, QLatin1Char('0'));
        }
        EXPECT_EQ(ClaudeExecutableLookup::run(resolvedFixture("reply"), {QStringLiteral("--escaped"), escaped},
                                              kLookupEnvironment, kAnswerDeadline),
                  c.expected)
            << c.name;
    }
}

TEST(ExecutableResolutionLookup, RunsWithExactlyTheEnvironmentGivenAndNoInput)
{
    // A single variable that the test process doesn't rely on makes anything inherited show up as
    // an extra line in the output.
    const Environment environment{{QStringLiteral("ONLY"), QStringLiteral("this one")}};
    const auto shown = ClaudeExecutableLookup::run(resolvedFixture("show-environment"),
                                                   {QStringLiteral("which"), QStringLiteral("claude")}, environment,
                                                   kAnswerDeadline);
    // The child runs in this process's current folder, compared in resolved form. The arguments
    // listed are only those passed to run, without the program's own name.
    const QString expected = QStringLiteral("cwd %1\narg which\narg claude\nenv ONLY=this one\n")
                                 .arg(QDir::current().canonicalPath());
    EXPECT_EQ(shown, expected);

    // Standard input is the null device: copying it ends at once, with nothing.
    EXPECT_EQ(ClaudeExecutableLookup::run(resolvedFixture("echo-input"), {}, kLookupEnvironment, kAnswerDeadline),
              QString());
}

TEST(ExecutableResolutionLookup, NoAnswerWithoutTimeToAskOrAProgramToStart)
{
    // This test doesn't use the home fixture, so it brings its own folder, which is removed when
    // the test ends.
    QTemporaryDir folder;
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    for (const double timeout : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(ClaudeExecutableLookup::run(resolvedFixture("reply"),
                                              {QStringLiteral("--pid-file"), pidFile, QStringLiteral("/x")},
                                              kLookupEnvironment, timeout),
                  std::nullopt)
            << timeout;
        // No pid file means that the timeout was refused before a child was started, not that a
        // child was started and then killed.
        EXPECT_FALSE(QFile::exists(pidFile)) << timeout;
    }
    // A program that can't be started gives nullopt, the same result as a timeout.
    EXPECT_EQ(ClaudeExecutableLookup::run(folder.filePath(QStringLiteral("missing")), {}, kLookupEnvironment,
                                          kAnswerDeadline),
              std::nullopt);
}

// The production options and resolveNativeExecutable

TEST_F(ExecutableResolutionTest, ClaudeProductionPrefersTheUsersOwnFolder)
{
    // Both copies are usable, so only the order of the production candidates decides. Nothing is
    // skipped for a system install, so the expectation also needs .local/bin to come before a
    // system folder that holds the tool.
    makeExecutable(inHome(QStringLiteral(".npm-global/bin/claude")));
    makeExecutable(inHome(QStringLiteral(".local/bin/claude")));
    EXPECT_EQ(AppSettings::resolveClaudeExecutable(QString(), ClaudeExecutableDiscoveryOptions::production()),
              Resolution::discovered(identity(inHome(QStringLiteral(".local/bin/claude")))));
}

TEST_F(ExecutableResolutionTest, ClaudeProductionAsksWhichOnTheAgentToolSearchPath)
{
    // A copy in a system folder could be found as a candidate, and then the fake `which` would
    // never be asked.
    if (systemHasTool(QStringLiteral("claude"))) {
        GTEST_SKIP() << "Claude Code is installed in a system folder";
    }
    installRecordingWhich();
    // The tools folder is reached only through the fake `which`, so finding this file proves that
    // its answer was used.
    makeExecutable(inHome(QStringLiteral("tools/claude")));

    EXPECT_EQ(AppSettings::resolveClaudeExecutable(QString(), ClaudeExecutableDiscoveryOptions::production()),
              Resolution::discovered(identity(inHome(QStringLiteral("tools/claude")))));
    // The newlines on both sides make these match whole lines, so a longer argument or value that
    // merely contains the text doesn't pass.
    EXPECT_TRUE(recordedLookup().contains("\narg claude\n"));
    EXPECT_TRUE(recordedLookup().contains("\nenv TERM=dumb\n"));
}

TEST_F(ExecutableResolutionTest, NativeCandidatesInOrder)
{
    const QString cli = QStringLiteral("codex");
    // A system copy could be found in place of one of the home copies, or once they have been
    // removed.
    if (systemHasTool(cli)) {
        GTEST_SKIP() << "codex is installed in a system folder";
    }
    // Most preferred first; each is removed in turn to reveal the next.
    const QString installs[] = {
        inHome(QStringLiteral(".local/bin/codex")),
        inHome(QStringLiteral(".npm-global/bin/codex")),
        inHome(QStringLiteral(".codex/bin/codex")),
    };
    for (const QString& path : installs) {
        makeExecutable(path);
    }
    // Each round expects the most preferred copy still present and then deletes it. The array
    // order is therefore the expected search order, and a failed removal has to stop the test
    // because the next round would find the same file again.
    for (const QString& path : installs) {
        EXPECT_EQ(AppSettings::resolveNativeExecutable(cli, QString(), true), Resolution::discovered(identity(path)));
        ASSERT_TRUE(QFile::remove(path));
    }
}

TEST_F(ExecutableResolutionTest, NativeLookupGetsOnlyHomePathAndPlainTerminal)
{
    if (systemHasTool(QStringLiteral("codex"))) {
        GTEST_SKIP() << "codex is installed in a system folder";
    }
    installRecordingWhich();
    makeExecutable(inHome(QStringLiteral("tools/codex")));

    EXPECT_EQ(AppSettings::resolveNativeExecutable(QStringLiteral("codex"), QString(), true),
              Resolution::discovered(identity(inHome(QStringLiteral("tools/codex")))));

    const QString path = agentToolEnvironment().at(QStringLiteral("PATH"));
    // This is the complete text after the working folder line, so an extra argument or any
    // additional variable fails the comparison as surely as a missing one.
    const QByteArray expected = "arg codex\nenv HOME=" + QFile::encodeName(home.path()) +
                                "\nenv NO_COLOR=1\nenv PATH=" + QFile::encodeName(path) + "\nenv TERM=dumb\n";
    const QByteArray recorded = recordedLookup();
    // Drops the first line, the child's working folder, which isn't the subject here. If the
    // record is empty, indexOf gives -1, mid starts at 0 and the comparison fails normally.
    EXPECT_EQ(recorded.mid(recorded.indexOf('\n') + 1), expected);
}

TEST_F(ExecutableResolutionTest, NativeResolutionKnowsOnlyClaudeAndCodex)
{
    installRecordingWhich();
    // "Codex" shows that names are matched with case, and the empty string stands for no name.
    for (const char* name : {"grok", "aider", "Codex", ""}) {
        const QString cli = QString::fromLatin1(name);
        const QString installed = inHome(QStringLiteral(".local/bin/") + cli);
        // With an empty name the path is just the folder .local/bin/, which can't be written as a
        // file.
        if (!cli.isEmpty()) {
            makeExecutable(installed);
        }
        EXPECT_EQ(AppSettings::resolveNativeExecutable(cli, QString(), true), Resolution::notFound()) << name;
        // Even a usable configured path doesn't help an unknown name, and the result is notFound
        // rather than invalidConfigured.
        EXPECT_EQ(AppSettings::resolveNativeExecutable(cli, installed, true), Resolution::notFound()) << name;
    }
    EXPECT_FALSE(recordingWhichRan());
}

TEST_F(ExecutableResolutionTest, NativeWithoutAutomaticDiscoveryUsesOnlyTheConfiguredPath)
{
    installRecordingWhich();
    // This copy lies in a candidate folder and the one in tools can be reached through `which`, so
    // either step would find something if discovery ran.
    const QString installed = inHome(QStringLiteral(".npm-global/bin/codex"));
    makeExecutable(installed);
    makeExecutable(inHome(QStringLiteral("tools/codex")));
    const QString cli = QStringLiteral("codex");

    EXPECT_EQ(AppSettings::resolveNativeExecutable(cli, QString(), false), Resolution::notFound());
    EXPECT_EQ(AppSettings::resolveNativeExecutable(cli, QStringLiteral(" \n"), false), Resolution::notFound());
    EXPECT_FALSE(recordingWhichRan()) << "nothing is searched";

    // The flag limits discovery only. A configured path is still expanded and checked, and a bare
    // name is still reported as invalidConfigured.
    EXPECT_EQ(AppSettings::resolveNativeExecutable(cli, QStringLiteral("~/tools/codex"), false),
              Resolution::configured(identity(inHome(QStringLiteral("tools/codex")))));
    EXPECT_EQ(AppSettings::resolveNativeExecutable(cli, QStringLiteral("codex"), false),
              Resolution::invalidConfigured());
    // With the same files and the flag on, the tool is found, so the notFound results above came
    // from the flag and not from the setup.
    EXPECT_EQ(AppSettings::resolveNativeExecutable(cli, QString(), true), Resolution::discovered(identity(installed)));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
