/*
 * Pins down the four agent families, the discovery result built on them, and the snapshot that
 * ties an executable's path to one exact file on disk. The family and result tests are pure: small
 * builders fill in a result, and the tests read its id, label, version and right to connect. The
 * snapshot tests work on real files in a temporary folder. There a reference is made from a path,
 * capture() turns it into a snapshot or refuses, the file is then changed, and isCurrent() or a
 * second capture() must notice. References are taken before the change, since that order is what
 * makes them stale.
 */
#include "models/runtime/AgentFamily.h"

#include "models/settings/AppSettings.h"
#include "support/Printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet {

// GoogleTest finds this by argument-dependent lookup, so it stands in the namespace of the
// snapshot type and not in the unnamed namespace below. The mode is printed in octal, and std::dec
// must follow it because the base stays set on the stream: without it the modification time would
// come out in octal too.
static void PrintTo(const AgentExecutableSnapshot& snapshot, std::ostream* os)
{
    *os << '{' << snapshot.executable.path.toStdString() << ", size ";
    // The size is optional, and a missing one is printed as a word so that it can't be mistaken
    // for a size of 0.
    if (snapshot.executable.byteSize) {
        *os << *snapshot.executable.byteSize;
    } else {
        *os << "absent";
    }
    *os << ", inode " << snapshot.identity.inode << ", mode " << std::oct << snapshot.identity.mode << std::dec
        << ", mtime " << snapshot.identity.modifiedSeconds << '.' << snapshot.identity.modifiedNanoseconds << '}';
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Availability = AgentDiscoveryResult::Availability;

// ---- families

TEST(AgentFamilyTest, AllCasesInDeclarationOrderWithTheirWords)
{
    // Fatal on purpose: the loop below indexes this list and the table up to 3, so a shorter list
    // must stop the test here.
    ASSERT_EQ(AgentFamilies::allCases.size(), 4u);
    const struct {
        AgentFamily family;
        const char* raw;
        const char* name;
    } expected[] = {
        {AgentFamily::Codex, "codex", "Codex"},
        {AgentFamily::Claude, "claude", "Claude Code"},
        {AgentFamily::Agy, "agy", "Antigravity"},
        {AgentFamily::Grok, "grok", "Grok"},
    };
    // Matching by index checks the order as well as the words; the same families in another order
    // would fail.
    for (std::size_t index = 0; index < 4; ++index) {
        const auto family = AgentFamilies::allCases[index];
        SCOPED_TRACE(expected[index].raw);
        EXPECT_EQ(family, expected[index].family);
        EXPECT_EQ(AgentFamilies::rawValue(family), QString::fromLatin1(expected[index].raw));
        EXPECT_EQ(AgentFamilies::id(family), AgentFamilies::rawValue(family));
        EXPECT_EQ(AgentFamilies::name(family), QString::fromLatin1(expected[index].name));
        // The way back gives an optional. Comparing it with a plain family fails both for a wrong
        // family and for no family.
        EXPECT_EQ(AgentFamilies::fromRawValue(AgentFamilies::rawValue(family)), family);
    }
}

// Checks all four families, so giving a second one a reason, or dropping this one, shows up here.
// The text is compared whole because it is wording for the user.
TEST(AgentFamilyTest, OnlyAntigravityHasAnUnavailableReason)
{
    EXPECT_EQ(AgentFamilies::unavailableReason(AgentFamily::Agy),
              QStringLiteral("Antigravity is unavailable in this Scrivlet release"));
    EXPECT_EQ(AgentFamilies::unavailableReason(AgentFamily::Codex), std::nullopt);
    EXPECT_EQ(AgentFamilies::unavailableReason(AgentFamily::Claude), std::nullopt);
    EXPECT_EQ(AgentFamilies::unavailableReason(AgentFamily::Grok), std::nullopt);
}

TEST(AgentFamilyTest, RawValuesAreExactAndCaseSensitive)
{
    EXPECT_EQ(AgentFamilies::fromRawValue(u"codex"), AgentFamily::Codex);
    // Each text is close to a raw value but not equal to it: other case, spaces around it, a
    // display name, an empty text. The last one has four characters like "grok" and differs only
    // in its final letter, which is outside ASCII.
    for (const QString& text : {QStringLiteral("Codex"), QStringLiteral("gemini"), QString(), QStringLiteral(" codex"),
                                QStringLiteral("codex "), QStringLiteral("CLAUDE"), QStringLiteral("claude-code"),
                                QStringLiteral("Antigravity"), QString::fromUtf8("gro\xC3\xA9")}) {
        EXPECT_EQ(AgentFamilies::fromRawValue(text), std::nullopt) << text.toStdString();
    }
    // A NUL after a valid name is part of the text, not its end.
    EXPECT_EQ(AgentFamilies::fromRawValue(QStringView(u"grok\0", 5)), std::nullopt);
}

// ---- discovery results

QuirnGenerationFamily capabilityRecord(const QString& id, std::optional<QString> admittedVersion)
{
    // The id doubles as display name and sole executable name. The tests on results look at the
    // admission and at whether a record is present, so the other values only need to be plausible.
    QuirnGenerationFamily family;
    family.id = id;
    family.displayName = id;
    family.executableNames = {id};
    family.generationSchema = 2;
    family.modelSelectionKinds = {QStringLiteral("native_default")};
    // Status follows from the version: "1.2.3" gives "verified", no version gives "unverified". It
    // is worked out before the next line moves the argument away.
    family.admission.status = admittedVersion ? QStringLiteral("verified") : QStringLiteral("unverified");
    family.admission.admittedVersion = std::move(admittedVersion);
    return family;
}

AgentExecutableSnapshot someSnapshot()
{
    // Never captured: the flags read only whether one is present.
    return AgentExecutableSnapshot{ExecutableReference{QStringLiteral("/usr/bin/tool"), Date(1), 10}, FileIdentity{}};
}

// Builds a result without any discovery, so a test can combine states that need not occur together
// in practice, such as Missing with an executable. The executable's digest keeps its default.
AgentDiscoveryResult result(AgentFamily family, Availability availability, bool withExecutable,
                            std::optional<QuirnGenerationFamily> capability)
{
    AgentDiscoveryResult found;
    found.family = family;
    found.availability = availability;
    if (withExecutable) {
        found.executable = someSnapshot();
    }
    found.capability = std::move(capability);
    return found;
}

// Uses the barest result, with no executable and no capability, to show that the id depends on the
// family alone.
TEST(AgentFamilyTest, ResultIdIsTheFamilysRawValue)
{
    for (const auto family : AgentFamilies::allCases) {
        EXPECT_EQ(result(family, Availability::Missing, false, std::nullopt).id(), AgentFamilies::rawValue(family));
    }
}

// The first line meets every condition. The refusals below then take away one thing at a time: the
// executable, the capability, the Compatible state. The fourth condition, the family itself, is
// covered by the Antigravity test that follows.
TEST(AgentFamilyTest, CanConnectNeedsAllFourConditions)
{
    const auto codex = capabilityRecord(QStringLiteral("codex"), QStringLiteral("1.2.3"));
    EXPECT_TRUE(result(AgentFamily::Codex, Availability::Compatible, true, codex).canConnect());
    // The record here is the one for "codex", yet a Grok result connects with it: canConnect()
    // doesn't match the record's id against the family.
    EXPECT_TRUE(result(AgentFamily::Grok, Availability::Compatible, true, codex).canConnect());

    EXPECT_FALSE(result(AgentFamily::Codex, Availability::Compatible, false, codex).canConnect()) << "no executable";
    EXPECT_FALSE(result(AgentFamily::Codex, Availability::Compatible, true, std::nullopt).canConnect())
        << "no capability";
    // The remaining four availabilities, each with executable and capability present, so that the
    // state is the one reason left to refuse. The cast prints the number of the scoped enum in a
    // failure.
    for (const auto availability : {Availability::Missing, Availability::AdmissionUnverified,
                                    Availability::Incompatible, Availability::RuntimeUnavailable}) {
        EXPECT_FALSE(result(AgentFamily::Codex, availability, true, codex).canConnect())
            << static_cast<int>(availability);
    }
}

// Everything but the family is as good as for Codex above. The block must sit in canConnect() and
// leave the label and the version alone, so that the user still sees what was found.
TEST(AgentFamilyTest, AntigravityNeverConnectsEvenWhenCompatible)
{
    const auto agy = capabilityRecord(QStringLiteral("agy"), QStringLiteral("0.9"));
    const auto found = result(AgentFamily::Agy, Availability::Compatible, true, agy);
    EXPECT_FALSE(found.canConnect());
    // Shown as found and compatible all the same.
    EXPECT_EQ(found.label(), QString::fromUtf8("Found \xC2\xB7 compatible"));
    EXPECT_EQ(found.installedVersion(), QStringLiteral("0.9"));
}

// Three things must hold together: a Compatible state, a capability and an admitted version in it.
// With state Incompatible the record still holds "2.0.1", but the answer is no version.
TEST(AgentFamilyTest, InstalledVersionOnlyForACompatibleResultWithACapability)
{
    const auto versioned = capabilityRecord(QStringLiteral("claude"), QStringLiteral("2.0.1"));
    EXPECT_EQ(result(AgentFamily::Claude, Availability::Compatible, true, versioned).installedVersion(),
              QStringLiteral("2.0.1"));
    EXPECT_EQ(result(AgentFamily::Claude, Availability::Compatible, true, std::nullopt).installedVersion(),
              std::nullopt);
    EXPECT_EQ(result(AgentFamily::Claude, Availability::AdmissionUnverified, true, versioned).installedVersion(),
              std::nullopt);
    EXPECT_EQ(result(AgentFamily::Claude, Availability::Incompatible, true, versioned).installedVersion(),
              std::nullopt);
    // A compatible family whose admission names no version has none to show.
    EXPECT_EQ(result(AgentFamily::Claude, Availability::Compatible, true,
                     capabilityRecord(QStringLiteral("claude"), std::nullopt))
                  .installedVersion(),
              std::nullopt);
}

TEST(AgentFamilyTest, LabelIsTheStatusAlone)
{
    // The middle dot is written as its two UTF-8 bytes, C2 B7, so the expected text has to go
    // through fromUtf8; fromLatin1 would make two characters of it.
    const struct {
        Availability availability;
        const char* label;
    } cases[] = {
        {Availability::Missing, "Not found"},
        {Availability::Compatible, "Found \xC2\xB7 compatible"},
        {Availability::AdmissionUnverified, "Found \xC2\xB7 support has not been verified"},
        {Availability::Incompatible, "Found \xC2\xB7 this version is not supported"},
        {Availability::RuntimeUnavailable, "A compatible Scrivlet runtime is required"},
    };
    for (const auto& expected : cases) {
        // Five states times four families gives 20 results. Antigravity gets the same label as the
        // others, and Missing reads "Not found" even though an executable is set, so availability
        // alone decides.
        for (const auto family : AgentFamilies::allCases) {
            EXPECT_EQ(result(family, expected.availability, true, std::nullopt).label(),
                      QString::fromUtf8(expected.label));
        }
    }
}

// Every step starts again from a copy of base and changes one field, so an inequality can come
// only from that field. Without the reset, an earlier change would hide a field that the
// comparison leaves out.
TEST(AgentFamilyTest, ResultsCompareEveryField)
{
    const auto base = result(AgentFamily::Codex, Availability::Compatible, true,
                             capabilityRecord(QStringLiteral("codex"), QStringLiteral("1.0")));
    EXPECT_EQ(base, base);

    auto other = base;
    other.capability->admission.evidenceSHA256 = QString(64, u'a');
    EXPECT_NE(other, base) << "an admission digest";
    other = base;
    other.executableSHA256 = QString(64, u'b');
    EXPECT_NE(other, base);
    other = base;
    other.executable->identity.inode = 99;
    EXPECT_NE(other, base);
    other = base;
    other.executable.reset();
    EXPECT_NE(other, base);
    other = base;
    other.availability = Availability::AdmissionUnverified;
    EXPECT_NE(other, base);
    other = base;
    other.family = AgentFamily::Grok;
    EXPECT_NE(other, base);
}

// ---- executable snapshots

// A temporary folder by its canonical path, so references made in it need no
// link resolved.
class AgentFamilySnapshotTest : public ::testing::Test {
protected:
    // canonicalFilePath() gives an empty text for a path that doesn't exist, hence the second
    // check. The path must be canonical because the temporary folder may itself lie behind a link,
    // and capture() refuses such paths.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = QFileInfo(dir_.path()).canonicalFilePath();
        ASSERT_FALSE(root_.isEmpty());
    }

public:
    // Public because the table in ChangesThatEndCurrency calls it through a reference to this base
    // class. Test bodies belong to derived classes, which can't reach a protected member that way.
    QString pathOf(const QString& name) const { return root_ + u'/' + name; }

protected:

    // Truncates and rewrites in place, so an existing file keeps its inode and gets a new size and
    // time. A test that needs a new inode has to rename another file over the old one. The
    // separate chmod makes the mode exact whatever the umask.
    static void writeFile(const QString& path, const QByteArray& bytes, mode_t mode)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
        // QFile buffers what it writes. Closing pushes the bytes out, so the size and time are
        // settled before a caller makes a reference.
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }

    // An executable written in place, and the reference discovery would make of it.
    QString makeTool(const QString& name, const QByteArray& bytes = "#!/bin/sh\nexit 0\n", mode_t mode = 0755)
    {
        const QString path = pathOf(name);
        writeFile(path, bytes, mode);
        return path;
    }

    // Leaves the access time alone and sets the modification time to the nanosecond. The change
    // time can't be set this way; the kernel moves it to the present.
    static void setModified(const QString& path, timespec modified)
    {
        const timespec times[2] = {{0, UTIME_OMIT}, modified};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }

    // Reads the entry itself, not a link's target. EXPECT is used because a fatal assertion can't
    // return from a function with a result; on failure the zeroed status gives time 0.
    static timespec modifiedOf(const QString& path)
    {
        struct stat status {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
        return status.st_mtim;
    }

    QTemporaryDir dir_;
    QString root_;
};

TEST_F(AgentFamilySnapshotTest, CapturesARegularExecutableFile)
{
    const QString path = makeTool(QStringLiteral("codex"));
    const ExecutableReference reference = AppSettings::executableIdentity(path);
    // Holds because root_ is canonical, so making the reference has no link to resolve. The tests
    // below rely on the reference keeping the path they gave.
    ASSERT_EQ(reference.path, path);

    const auto snapshot = AgentExecutableSnapshot::capture(reference);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->executable, reference);
    // An identity read separately, without following links, must agree with the one inside the
    // snapshot.
    const auto identity = FileIdentity::ofPath(path, FollowLinks::No);
    ASSERT_TRUE(identity);
    EXPECT_EQ(snapshot->identity, *identity);
    EXPECT_TRUE(S_ISREG(snapshot->identity.mode));
    EXPECT_TRUE(snapshot->isCurrent());
    EXPECT_TRUE(snapshot->isCurrent()) << "asking again reads the same file";
    EXPECT_EQ(AgentExecutableSnapshot::capture(reference), snapshot) << "captures of an unchanged file agree";
}

TEST_F(AgentFamilySnapshotTest, RefusesARelativePath)
{
    const QString path = makeTool(QStringLiteral("claude"));
    ExecutableReference reference = AppSettings::executableIdentity(path);
    // The absolute path works, so the refusals below are due to the path's form and not to the
    // file.
    ASSERT_TRUE(AgentExecutableSnapshot::capture(reference));

    // Even one that names the same file from the current folder.
    const QString previous = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back below. The checks in
    // between are EXPECT and not ASSERT, so a failure there can't skip that step.
    ASSERT_TRUE(QDir::setCurrent(root_));
    reference.path = QStringLiteral("claude");
    EXPECT_EQ(AgentExecutableSnapshot::capture(reference), std::nullopt);
    reference.path = QStringLiteral("./claude");
    EXPECT_EQ(AgentExecutableSnapshot::capture(reference), std::nullopt);
    ASSERT_TRUE(QDir::setCurrent(previous));
    reference.path = QString();
    EXPECT_EQ(AgentExecutableSnapshot::capture(reference), std::nullopt);
}

TEST_F(AgentFamilySnapshotTest, RefusesASymbolicLinkEvenToAValidExecutable)
{
    const QString target = makeTool(QStringLiteral("real-grok"));
    const QString link = pathOf(QStringLiteral("grok"));
    ASSERT_TRUE(QFile::link(target, link));

    // What discovery makes of the link names its target, which is fine.
    const ExecutableReference resolved = AppSettings::executableIdentity(link);
    EXPECT_EQ(resolved.path, target);
    EXPECT_TRUE(AgentExecutableSnapshot::capture(resolved));

    // The link itself, with its target's date and size, is refused.
    ExecutableReference throughLink = resolved;
    // Only the path changes. Date and size still match the target, so a check that followed the
    // link would find nothing wrong.
    throughLink.path = link;
    EXPECT_EQ(AgentExecutableSnapshot::capture(throughLink), std::nullopt);
}

// Here the last component is a real file and the link sits in the middle of the path. Looking only
// at the final name without following links would miss it.
TEST_F(AgentFamilySnapshotTest, RefusesAPathThroughALinkedFolder)
{
    ASSERT_TRUE(QDir(root_).mkdir(QStringLiteral("real")));
    const QString target = makeTool(QStringLiteral("real/codex"));
    ASSERT_TRUE(QFile::link(pathOf(QStringLiteral("real")), pathOf(QStringLiteral("linked"))));

    ExecutableReference reference = AppSettings::executableIdentity(target);
    ASSERT_TRUE(AgentExecutableSnapshot::capture(reference));
    reference.path = pathOf(QStringLiteral("linked/codex"));
    EXPECT_EQ(AgentExecutableSnapshot::capture(reference), std::nullopt);
}

TEST_F(AgentFamilySnapshotTest, RefusesADirectory)
{
    ASSERT_TRUE(QDir(root_).mkdir(QStringLiteral("codex")));
    const QString path = pathOf(QStringLiteral("codex"));
    // Gives the folder execute bits, so a test of permission alone would let it pass; its type has
    // to be what refuses it.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    EXPECT_EQ(AgentExecutableSnapshot::capture(AppSettings::executableIdentity(path)), std::nullopt);
}

TEST_F(AgentFamilySnapshotTest, RefusesAFileWithoutExecutePermission)
{
    // A regular file at a canonical path with a fresh reference: the missing execute bits are what
    // is left to refuse.
    const QString path = makeTool(QStringLiteral("claude"), "#!/bin/sh\n", 0644);
    EXPECT_EQ(AgentExecutableSnapshot::capture(AppSettings::executableIdentity(path)), std::nullopt);
}

TEST_F(AgentFamilySnapshotTest, RefusesAMissingFileAndAPathWithNul)
{
    const QString path = pathOf(QStringLiteral("gone"));
    EXPECT_EQ(AgentExecutableSnapshot::capture(AppSettings::executableIdentity(path)), std::nullopt);

    const QString tool = makeTool(QStringLiteral("codex"));
    ExecutableReference reference = AppSettings::executableIdentity(tool);
    // The part before the NUL names a usable file; the whole text does not.
    reference.path = tool + QChar(u'\0') + QStringLiteral("tail");
    EXPECT_EQ(AgentExecutableSnapshot::capture(reference), std::nullopt);
}

TEST_F(AgentFamilySnapshotTest, RefusesAReferenceMadeBeforeTheFileWasRewritten)
{
    const QString path = makeTool(QStringLiteral("codex"), "#!/bin/sh\nexit 0\n");
    // Both the reference and the time are taken before the rewrite. The file then grows from 17 to
    // 33 bytes while its date is set back.
    const ExecutableReference before = AppSettings::executableIdentity(path);
    const timespec modified = modifiedOf(path);

    // Same path, new size; the date put back so only the size tells.
    writeFile(path, "#!/bin/sh\nexit 0\n# a longer file\n", 0755);
    setModified(path, modified);
    EXPECT_EQ(AgentExecutableSnapshot::capture(before), std::nullopt);

    // A fresh reference of the new file captures.
    EXPECT_TRUE(AgentExecutableSnapshot::capture(AppSettings::executableIdentity(path)));
}

TEST_F(AgentFamilySnapshotTest, RefusesAReferenceMadeBeforeTheFileWasTouched)
{
    const QString path = makeTool(QStringLiteral("grok"));
    // Both dates are set by hand, one second apart, so the test doesn't depend on how quickly the
    // two steps follow each other. The size stays equal, leaving the date to tell.
    setModified(path, {1'600'000'000, 0});
    const ExecutableReference before = AppSettings::executableIdentity(path);
    setModified(path, {1'600'000'001, 0});
    EXPECT_EQ(AgentExecutableSnapshot::capture(before), std::nullopt);
}

TEST_F(AgentFamilySnapshotTest, TouchingTheFileEndsCurrencyEvenWithTheSameContents)
{
    const QString path = makeTool(QStringLiteral("claude"));
    setModified(path, {1'600'000'000, 500});
    const auto snapshot = AgentExecutableSnapshot::capture(AppSettings::executableIdentity(path));
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(snapshot->isCurrent());

    // One nanosecond later. Size and modification second are unchanged, so a check in whole
    // seconds would still call the snapshot current.
    setModified(path, {1'600'000'000, 501});
    EXPECT_FALSE(snapshot->isCurrent());
    // A fresh reference of the touched file captures, and differs.
    const auto touched = AgentExecutableSnapshot::capture(AppSettings::executableIdentity(path));
    ASSERT_TRUE(touched);
    EXPECT_NE(touched, snapshot);
    EXPECT_TRUE(touched->isCurrent());
}

TEST_F(AgentFamilySnapshotTest, RenameOverMakesANewInodeAndANewSnapshot)
{
    const QString path = makeTool(QStringLiteral("codex"), "#!/bin/sh\nexit 0\n");
    setModified(path, {1'650'000'000, 0});
    const ExecutableReference reference = AppSettings::executableIdentity(path);
    const auto before = AgentExecutableSnapshot::capture(reference);
    ASSERT_TRUE(before);

    // The same bytes and modification time in a new file renamed over the old one.
    const QString replacement = makeTool(QStringLiteral(".codex.new"), "#!/bin/sh\nexit 0\n");
    setModified(replacement, {1'650'000'000, 0});
    // Both files exist until this moment, so they can't share an inode. The rename swaps the file
    // behind the path in one step.
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()), 0);

    EXPECT_FALSE(before->isCurrent());
    // The path, date and size still match, so the old reference captures the new file.
    const auto after = AgentExecutableSnapshot::capture(reference);
    ASSERT_TRUE(after);
    // The two halves part ways here: the reference is equal, the identity is not. That is why a
    // snapshot keeps both.
    EXPECT_EQ(after->executable, before->executable);
    EXPECT_NE(after->identity.inode, before->identity.inode);
    EXPECT_NE(after, before);
}

TEST_F(AgentFamilySnapshotTest, ChangesThatEndCurrency)
{
    const struct {
        const char* what;
        // The fixture comes in as a parameter, so the lambdas capture nothing. An ASSERT inside
        // one ends that lambda only, and the loop goes on to its check.
        std::function<void(AgentFamilySnapshotTest&, const QString&)> change;
    } cases[] = {
        {"made non-executable",
         [](AgentFamilySnapshotTest&, const QString& path) {
             ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
         }},
        {"mode changed but still executable",
         [](AgentFamilySnapshotTest&, const QString& path) {
             // From 0755 to 0700 the owner can still run the file, but the mode is part of the
             // identity, so the snapshot ends all the same.
             ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0700), 0);
         }},
        {"deleted", [](AgentFamilySnapshotTest&, const QString& path) { ASSERT_TRUE(QFile::remove(path)); }},
        {"moved away",
         [](AgentFamilySnapshotTest& test, const QString& path) {
             ASSERT_TRUE(QFile::rename(path, test.pathOf(QStringLiteral("elsewhere"))));
         }},
        {"re-linked to the same file",
         [](AgentFamilySnapshotTest& test, const QString& path) {
             const QString moved = test.pathOf(QStringLiteral("moved"));
             // Following the new link leads to the very same inode with the same contents. The
             // snapshot must end because the path itself is now a link.
             ASSERT_TRUE(QFile::rename(path, moved));
             ASSERT_TRUE(QFile::link(moved, path));
         }},
    };
    int index = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // A new name for each case, because some cases leave a link or a changed file behind at
        // the old one.
        const QString path = makeTool(QStringLiteral("tool-%1").arg(index++));
        // A time set in the past, so a change made in the same tick still shows.
        setModified(path, {1'500'000'000, 0});
        const auto snapshot = AgentExecutableSnapshot::capture(AppSettings::executableIdentity(path));
        ASSERT_TRUE(snapshot);
        ASSERT_TRUE(snapshot->isCurrent());
        testCase.change(*this, path);
        EXPECT_FALSE(snapshot->isCurrent());
        // QFile::rename refuses to overwrite, so leftovers would get in the way of a later case
        // using the same name. The result is ignored since most cases create neither file.
        QFile::remove(pathOf(QStringLiteral("elsewhere")));
        QFile::remove(pathOf(QStringLiteral("moved")));
    }
}

TEST_F(AgentFamilySnapshotTest, SnapshotsCompareBothFields)
{
    const QString path = makeTool(QStringLiteral("codex"));
    const auto snapshot = AgentExecutableSnapshot::capture(AppSettings::executableIdentity(path));
    ASSERT_TRUE(snapshot);
    auto other = *snapshot;
    // A change time that the file on disk doesn't have: it breaks equality, and it breaks currency
    // because isCurrent() compares with the real file.
    other.identity.changedNanoseconds += 1;
    EXPECT_NE(other, *snapshot);
    EXPECT_FALSE(other.isCurrent()) << "a made-up identity is never current";
    // Undoes the change to the identity, so that the size alone accounts for the two results
    // below.
    other = *snapshot;
    other.executable.byteSize = *other.executable.byteSize + 1;
    EXPECT_NE(other, *snapshot);
    EXPECT_FALSE(other.isCurrent());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
