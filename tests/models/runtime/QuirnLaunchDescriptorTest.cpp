/*
 * Exercises a launch descriptor from capture through later re-checks, and the environment and
 * default configuration folder that go with it. The bundled fixture builds a real runtime tree in
 * a temporary folder; cases alter one part of it before capture to see which error comes back, or
 * after capture to see whether the descriptor still counts as current. External cases do the same
 * with a lone executable in a temporary home folder, where no manifest is involved. The
 * environment cases change this process's own variables, and one external case changes its working
 * folder, so both put the old state back before they end.
 */
#include "models/runtime/QuirnLaunchDescriptor.h"

#include "models/settings/AppSettings.h"
#include "support/FileTesting.h"
#include "support/Printers.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using json = nlohmann::json;
using test::backdate;
using test::makeLink;
using test::realPath;
using test::writeFile;
using Manifest = QuirnRuntimeManifest;
using Error = QuirnLaunchDescriptor::Error;

// Returns a new document on each call, so a test can edit its copy freely. Schema 2 is the default
// because it is the one that supportsCapabilities accepts; schema 1 still captures, but without
// capabilities.
json manifest(int schema = 2)
{
    return test::quirnManifest(schema);
}

// The default json type keeps object keys sorted, so equal documents give equal bytes. The tests
// lean on this both to compare captured bytes and to rewrite a manifest with identical content.
QByteArray bytesOf(const json& document)
{
    return QByteArray::fromStdString(document.dump());
}

// Gives the bytes that POSIX calls expect for a path. Calling constData() on the returned
// temporary is valid until the end of the full expression, which is why the callers do it inside
// the call and do not store the pointer.
QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// A successful capture gives false here as well as a failure of another kind, so a test using it
// pins the exact error and not just the lack of a result.
bool isRuntimeInvalid(const std::expected<QuirnLaunchDescriptor, Error>& result)
{
    return !result && result.error() == Error(QuirnSetupError::RuntimeInvalid);
}

// The external counterpart. Keeping it apart from the invalid-runtime check means a bad user path
// that is reported as a broken bundled runtime fails the test.
bool isExternalMissing(const std::expected<QuirnLaunchDescriptor, Error>& result)
{
    return !result && result.error() == Error(QuirnSetupError::ExternalMissing);
}

// Stands for a manifest that was read but whose JSON is malformed or has an unexpected shape. A
// well-formed manifest with an unsupported version counts as an invalid runtime instead.
bool isShapeError(const std::expected<QuirnLaunchDescriptor, Error>& result)
{
    return !result && result.error() == Error(QuirnProtocolError::invalidResponse());
}

// An empty optional leaves the runtime choice unset, which is a case of its own and is expected to
// behave like the external one.
ImprovementExecutionSettings quirnSettings(std::optional<ImprovementExecutionSettings::Runtime> runtime,
                                           const QString& executablePath = {})
{
    ImprovementExecutionSettings settings;
    settings.backend = ImprovementExecutionSettings::Backend::Quirn;
    settings.executablePath = executablePath;
    settings.cli = QStringLiteral("claude");
    settings.runtime = runtime;
    return settings;
}

ImprovementExecutionSettings bundledSettings()
{
    return quirnSettings(ImprovementExecutionSettings::Runtime::Bundled);
}

ImprovementExecutionSettings externalSettings(const QString& path)
{
    return quirnSettings(ImprovementExecutionSettings::Runtime::External, path);
}

// A resources folder holding a valid bundled runtime: the manifest and a small
// script as its interpreter.
class QuirnLaunchDescriptorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Resolves links in the temporary folder's own path first. Captured paths come back
        // resolved, so comparing them with an unresolved root would fail on systems where the
        // temporary folder is reached through a link.
        root = realPath(dir.path());
        resources = root + QStringLiteral("/Resources");
        runtime = resources + QStringLiteral("/QuirnRuntime");
        manifestPath = runtime + QStringLiteral("/runtime-manifest.json");
        interpreter = runtime + QStringLiteral("/python/bin/python3");
        // Just a path: nothing creates this folder, and the first capture test checks that it
        // still does not exist afterwards.
        configDirectory = root + QStringLiteral("/data/Quirn/cli_clients");
        // Creates the runtime folder on the way, so the manifest and the interpreter both have a
        // parent folder before they are written.
        ASSERT_TRUE(QDir().mkpath(runtime + QStringLiteral("/python/bin")));
        writeManifest(bytesOf(manifest()));
        writeFile(interpreter, "#!/bin/sh\nexit 0\n", 0755);
        backdate(interpreter);
    }

    // Replaces the manifest and then backdates it. The order matters because writing sets a fresh
    // modification time, which would undo an earlier backdate.
    void writeManifest(const QByteArray& bytes)
    {
        writeFile(manifestPath, bytes);
        backdate(manifestPath);
    }

    std::expected<QuirnLaunchDescriptor, Error> captureBundled() const
    {
        return QuirnLaunchDescriptor::capture(bundledSettings(), resources, configDirectory);
    }

    // For tests that need a descriptor and not the capture result. It uses EXPECT because the
    // fatal ASSERT macros cannot be used in a function that returns a value; on failure the test
    // is marked failed and goes on with a default descriptor.
    QuirnLaunchDescriptor captured() const
    {
        auto descriptor = captureBundled();
        EXPECT_TRUE(descriptor.has_value());
        return descriptor.value_or(QuirnLaunchDescriptor{});
    }

    // Owns the tree on disk and removes it when the fixture is destroyed. The strings below are
    // only paths into it, filled in by SetUp.
    QTemporaryDir dir;
    QString root;
    QString resources;
    QString runtime;
    QString manifestPath;
    QString interpreter;
    QString configDirectory;
};

// ------------------------------------------------------------- bundled capture

TEST_F(QuirnLaunchDescriptorTest, CapturesTheBundledRuntime)
{
    const auto descriptor = captureBundled();
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_EQ(descriptor->executable, AppSettings::executableIdentity(interpreter));
    EXPECT_EQ(descriptor->executable.path, interpreter);
    EXPECT_TRUE(descriptor->executable.modificationDate.has_value());
    // The order is part of the contract. For Python, -I ignores PYTHON* variables and the user's
    // site folder, -B stops it writing bytecode files next to the modules, and whatever follows
    // the -m module name goes to that module, so the configuration option must come last.
    EXPECT_EQ(descriptor->argumentPrefix,
              QStringList({QStringLiteral("-I"), QStringLiteral("-B"), QStringLiteral("-m"),
                           QStringLiteral("quirn.cli"), QStringLiteral("--consumer-config-dir"), configDirectory}));
    EXPECT_EQ(descriptor->consumerConfigDirectory, configDirectory);
    EXPECT_EQ(descriptor->manifestURL, manifestPath);
    EXPECT_EQ(descriptor->manifestBytes, bytesOf(manifest()));
    // The expected identity is taken separately from the file system, without following links, so
    // it describes the manifest entry itself.
    const auto identity = FileIdentity::ofPath(manifestPath, FollowLinks::No);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(descriptor->manifestIdentity, *identity);
    // The configuration folder is neither created nor checked.
    EXPECT_FALSE(QFileInfo::exists(configDirectory));
    EXPECT_TRUE(descriptor->isCurrent());
    EXPECT_TRUE(descriptor->supportsCapabilities());
}

// Two separate captures of an untouched tree must be equal, while a difference in a single field
// is enough to make them unequal. Each change starts from a fresh copy of the first descriptor so
// that the differences do not add up.
TEST_F(QuirnLaunchDescriptorTest, CapturesAreEqualByValue)
{
    const QuirnLaunchDescriptor first = captured();
    EXPECT_EQ(first, captured());

    QuirnLaunchDescriptor other = first;
    ASSERT_TRUE(other.manifestIdentity.has_value());
    // One nanosecond is the smallest step this field can show, so the comparison may not round
    // times to seconds.
    other.manifestIdentity->changedNanoseconds += 1;
    EXPECT_NE(first, other);
    other = first;
    other.manifestIdentity.reset();
    EXPECT_NE(first, other);
    other = first;
    other.argumentPrefix.removeLast();
    EXPECT_NE(first, other);
}

// No folder, a folder that does not exist and an empty path all end in the same error. The empty
// path in particular must not be taken as the current folder.
TEST_F(QuirnLaunchDescriptorTest, NoResourceFolderIsInvalid)
{
    EXPECT_TRUE(isRuntimeInvalid(QuirnLaunchDescriptor::capture(bundledSettings(), std::nullopt, configDirectory)));
    EXPECT_TRUE(isRuntimeInvalid(
        QuirnLaunchDescriptor::capture(bundledSettings(), root + QStringLiteral("/missing"), configDirectory)));
    EXPECT_TRUE(isRuntimeInvalid(QuirnLaunchDescriptor::capture(bundledSettings(), QString(), configDirectory)));
}

// The link is resolved before the other paths are built from it, so the descriptor names files
// under the real folder and the link's name does not appear in it.
TEST_F(QuirnLaunchDescriptorTest, ResourceFolderReachedThroughALinkIsResolved)
{
    const QString link = root + QStringLiteral("/ResourcesLink");
    makeLink(resources, link);
    const auto descriptor = QuirnLaunchDescriptor::capture(bundledSettings(), link, configDirectory);
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_EQ(descriptor->manifestURL, manifestPath);
    EXPECT_EQ(descriptor->executable.path, interpreter);
}

// The runtime's content stays intact and only its place changes: it now lies in Elsewhere, beside
// Resources and not below it. The refusal is therefore about where the link leads.
TEST_F(QuirnLaunchDescriptorTest, RuntimeFolderLinkLeadingOutsideIsInvalid)
{
    const QString outside = root + QStringLiteral("/Elsewhere");
    ASSERT_EQ(::rename(encoded(runtime).constData(), encoded(outside).constData()), 0);
    makeLink(outside, runtime);
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));
}

// The counterpart of the outside case. The relative target is resolved from the folder holding the
// link, giving Resources/Versions/QuirnRuntime, which is still below Resources. The captured paths
// use that real location.
TEST_F(QuirnLaunchDescriptorTest, RuntimeFolderLinkStayingInsideIsAccepted)
{
    const QString inside = resources + QStringLiteral("/Versions/QuirnRuntime");
    ASSERT_TRUE(QDir().mkpath(resources + QStringLiteral("/Versions")));
    ASSERT_EQ(::rename(encoded(runtime).constData(), encoded(inside).constData()), 0);
    makeLink(QStringLiteral("Versions/QuirnRuntime"), runtime);
    const auto descriptor = captureBundled();
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_EQ(descriptor->manifestURL, inside + QStringLiteral("/runtime-manifest.json"));
    EXPECT_EQ(descriptor->executable.path, inside + QStringLiteral("/python/bin/python3"));
    EXPECT_TRUE(descriptor->isCurrent());
}

// Covers a missing entry first and then a regular file under the same name. The folder has to be
// removed before the file can take its place.
TEST_F(QuirnLaunchDescriptorTest, RuntimeFolderMustBeAFolder)
{
    ASSERT_TRUE(QDir(runtime).removeRecursively());
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));
    writeFile(runtime, "not a folder");
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));
}

// A link to "." resolves to the resource folder, so the runtime would be the same folder as its
// container and not one below it.
TEST_F(QuirnLaunchDescriptorTest, RuntimeFolderThatIsTheResourceFolderItselfIsInvalid)
{
    ASSERT_TRUE(QDir(runtime).removeRecursively());
    makeLink(QStringLiteral("."), runtime);
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));
}

// The target is a valid manifest in the same folder, yet the link is refused. This is stricter
// than for the runtime folder and the interpreter, where a link that stays inside is followed.
TEST_F(QuirnLaunchDescriptorTest, ManifestThatIsALinkIsInvalid)
{
    const QString real = runtime + QStringLiteral("/real-manifest.json");
    ASSERT_EQ(::rename(encoded(manifestPath).constData(), encoded(real).constData()), 0);
    makeLink(QStringLiteral("real-manifest.json"), manifestPath);
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));
}

// Checks that capture hands on the reason a manifest was refused. A missing file, an unsupported
// version or too many bytes give an invalid runtime; an unknown key or broken JSON gives a shape
// error.
TEST_F(QuirnLaunchDescriptorTest, ManifestErrorsPassThrough)
{
    ASSERT_EQ(::unlink(encoded(manifestPath).constData()), 0);
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));

    json document = manifest();
    document["quirn"]["version"] = "0.3.0";
    writeManifest(bytesOf(document));
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));

    document = manifest();
    document["extra"] = true;
    writeManifest(bytesOf(document));
    EXPECT_TRUE(isShapeError(captureBundled()));

    writeManifest("{not json");
    EXPECT_TRUE(isShapeError(captureBundled()));

    // One byte over the limit. Spaces alone are not valid JSON either and would give a shape error
    // if parsed, so the invalid-runtime result shows that the size is checked before the content.
    writeManifest(QByteArray(Manifest::kByteLimit + 1, ' '));
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));
}

TEST_F(QuirnLaunchDescriptorTest, InterpreterLinkLeadingOutsideIsInvalid)
{
    const QString outside = root + QStringLiteral("/python3");
    writeFile(outside, "#!/bin/sh\nexit 0\n", 0755);
    ASSERT_EQ(::unlink(encoded(interpreter).constData()), 0);
    makeLink(outside, interpreter);
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));
    // Outside the runtime folder though inside the resource folder is outside too.
    const QString beside = resources + QStringLiteral("/python3");
    writeFile(beside, "#!/bin/sh\nexit 0\n", 0755);
    // Removes the link from the first half, not the file it points to. The name must be free
    // before a new link can be made there.
    ASSERT_EQ(::unlink(encoded(interpreter).constData()), 0);
    makeLink(beside, interpreter);
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));
}

// The descriptor holds the file the link leads to, here python3.11, and not the python3 name that
// capture started from.
TEST_F(QuirnLaunchDescriptorTest, InterpreterLinkStayingInsideIsResolved)
{
    const QString versioned = runtime + QStringLiteral("/python/bin/python3.11");
    ASSERT_EQ(::rename(encoded(interpreter).constData(), encoded(versioned).constData()), 0);
    makeLink(QStringLiteral("python3.11"), interpreter);
    const auto descriptor = captureBundled();
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_EQ(descriptor->executable.path, versioned);
    EXPECT_TRUE(descriptor->isCurrent());
}

// The steps build on one another: each one clears the interpreter's name before something else
// takes it, from a file without execute permission to nothing, a folder and finally a link whose
// target does not exist.
TEST_F(QuirnLaunchDescriptorTest, InterpreterMustBeAnExecutableRegularFile)
{
    ASSERT_EQ(::chmod(encoded(interpreter).constData(), 0644), 0);
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));

    ASSERT_EQ(::unlink(encoded(interpreter).constData()), 0);
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));

    // A folder passes the execute-permission test but is no interpreter.
    ASSERT_TRUE(QDir().mkdir(interpreter));
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));
    ASSERT_TRUE(QDir().rmdir(interpreter));

    makeLink(QStringLiteral("missing"), interpreter);
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));
}

// A leading tilde is not expanded here, unlike in the path of an external executable, so
// "~/cli_clients" counts as relative.
TEST_F(QuirnLaunchDescriptorTest, ConfigurationFolderMustBeAbsolute)
{
    for (const QString& relative : {QStringLiteral("data/Quirn/cli_clients"), QStringLiteral("./cli_clients"),
                                    QStringLiteral("~/cli_clients"), QString()}) {
        EXPECT_TRUE(isRuntimeInvalid(QuirnLaunchDescriptor::capture(bundledSettings(), resources, relative)))
            << relative.toStdString();
    }
    // The path is absolute but holds a NUL character. C functions stop reading there, so a child
    // process would be given the plain folder name without the final "x"; capture refuses the path
    // instead.
    EXPECT_TRUE(isRuntimeInvalid(QuirnLaunchDescriptor::capture(
        bundledSettings(), resources, configDirectory + QChar(u'\0') + QStringLiteral("x"))));
}

// The path is relative and would be refused for an external runtime. With the bundled choice it
// must not affect the result.
TEST_F(QuirnLaunchDescriptorTest, BundledCaptureIgnoresTheExternalPath)
{
    ImprovementExecutionSettings settings = bundledSettings();
    settings.executablePath = QStringLiteral("relative/quirn");
    EXPECT_TRUE(QuirnLaunchDescriptor::capture(settings, resources, configDirectory).has_value());
}

// ----------------------------------------------------------------- isCurrent

TEST_F(QuirnLaunchDescriptorTest, ManifestTouchedWithIdenticalBytesIsNotCurrent)
{
    const QuirnLaunchDescriptor descriptor = captured();
    ASSERT_TRUE(descriptor.isCurrent());
    // The first entry leaves the access time alone and the second sets the modification time to
    // 2000 seconds after the epoch, so the bytes stay exactly as captured.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {2'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, encoded(manifestPath).constData(), times, 0), 0);
    EXPECT_FALSE(descriptor.isCurrent());
}

// Uses writeFile directly and not writeManifest, so the new file is not backdated and its
// modification time differs from the captured one.
TEST_F(QuirnLaunchDescriptorTest, ManifestRewrittenWithIdenticalBytesIsNotCurrent)
{
    const QuirnLaunchDescriptor descriptor = captured();
    writeFile(manifestPath, bytesOf(manifest()));
    EXPECT_FALSE(descriptor.isCurrent());
}

// The copy is made while the original still exists, so they are two distinct files on disk. The
// rename then puts the second one under the captured path with the same bytes and a backdated
// time.
TEST_F(QuirnLaunchDescriptorTest, ManifestReplacedByAnIdenticalCopyIsNotCurrent)
{
    const QuirnLaunchDescriptor descriptor = captured();
    const QString copy = runtime + QStringLiteral("/copy.json");
    writeFile(copy, bytesOf(manifest()));
    backdate(copy);
    ASSERT_EQ(::rename(encoded(copy).constData(), encoded(manifestPath).constData()), 0);
    EXPECT_FALSE(descriptor.isCurrent());
}

// The new manifest is valid by itself, as the second capture shows. The old descriptor is refused
// because the file is no longer the one it captured.
TEST_F(QuirnLaunchDescriptorTest, ManifestReplacedByAnotherValidOneIsNotCurrent)
{
    const QuirnLaunchDescriptor descriptor = captured();
    writeManifest(bytesOf(manifest(1)));
    EXPECT_FALSE(descriptor.isCurrent());
    // Captured again, the new manifest is current.
    EXPECT_TRUE(captured().isCurrent());
}

// The owner can still read the file with mode 0600, and chmod alters neither the bytes nor the
// modification time, so the refusal comes from the change in the file's metadata and not from a
// failed read.
TEST_F(QuirnLaunchDescriptorTest, ManifestWithNewModeIsNotCurrent)
{
    const QuirnLaunchDescriptor descriptor = captured();
    ASSERT_EQ(::chmod(encoded(manifestPath).constData(), 0600), 0);
    EXPECT_FALSE(descriptor.isCurrent());
}

TEST_F(QuirnLaunchDescriptorTest, ManifestWrittenThroughAnExtraHardLinkIsNotCurrent)
{
    // The link has to be made before the capture: adding a name changes the file's link count and
    // status-change time, which would otherwise look like a later change to the manifest.
    const QString other = root + QStringLiteral("/hard-link.json");
    ASSERT_EQ(::link(encoded(manifestPath).constData(), encoded(other).constData()), 0);
    // A second name alone is accepted.
    const QuirnLaunchDescriptor descriptor = captured();
    EXPECT_TRUE(descriptor.isCurrent());
    // The write goes through the other name and the manifest's own path is not used, so the change
    // has to be noticed through the file itself.
    writeFile(other, bytesOf(manifest()));
    EXPECT_FALSE(descriptor.isCurrent());
}

// First there is no file at the captured path. Then the original is reachable again, but through a
// link, a form that capture refuses as well.
TEST_F(QuirnLaunchDescriptorTest, ManifestGoneOrLinkedIsNotCurrent)
{
    const QuirnLaunchDescriptor descriptor = captured();
    const QString moved = runtime + QStringLiteral("/moved.json");
    ASSERT_EQ(::rename(encoded(manifestPath).constData(), encoded(moved).constData()), 0);
    EXPECT_FALSE(descriptor.isCurrent());
    // The very same file behind a link is refused too.
    makeLink(QStringLiteral("moved.json"), manifestPath);
    EXPECT_FALSE(descriptor.isCurrent());
}

TEST_F(QuirnLaunchDescriptorTest, CapturedBytesThatNoLongerValidateAreNotCurrent)
{
    QuirnLaunchDescriptor descriptor = captured();
    // Only the copy held in memory changes and the file on disk stays valid, so a good file does
    // not make up for bad captured bytes.
    descriptor.manifestBytes = QByteArray("{}");
    EXPECT_FALSE(descriptor.isCurrent());
}

// The manifest's path, bytes and identity belong together: a bundled capture sets all three and an
// external one sets none. A descriptor missing one of them is refused and not treated as external.
// Each step captures again so that just one field is absent.
TEST_F(QuirnLaunchDescriptorTest, HalfManifestDescriptorsAreNotCurrent)
{
    QuirnLaunchDescriptor descriptor = captured();
    descriptor.manifestIdentity.reset();
    EXPECT_FALSE(descriptor.isCurrent());
    descriptor = captured();
    descriptor.manifestBytes.reset();
    EXPECT_FALSE(descriptor.isCurrent());
    descriptor = captured();
    descriptor.manifestURL.reset();
    EXPECT_FALSE(descriptor.isCurrent());
}

// Each block captures again because the block before it left the interpreter altered, and a
// descriptor from then would be refused for the wrong reason.
TEST_F(QuirnLaunchDescriptorTest, InterpreterChangedIsNotCurrent)
{
    {
        const QuirnLaunchDescriptor descriptor = captured();
        ASSERT_EQ(::chmod(encoded(interpreter).constData(), 0644), 0);
        EXPECT_FALSE(descriptor.isCurrent());
        ASSERT_EQ(::chmod(encoded(interpreter).constData(), 0755), 0);
        // With the execute bits back, the same descriptor is current again. The earlier failure
        // leaves no mark on it, since the check looks at the file anew on each call.
        EXPECT_TRUE(descriptor.isCurrent());
    }
    {
        const QuirnLaunchDescriptor descriptor = captured();
        // "exit 1" is as long as "exit 0", so the size gives nothing away. The file is not
        // backdated this time, so its modification time differs.
        writeFile(interpreter, "#!/bin/sh\nexit 1\n", 0755);
        EXPECT_FALSE(descriptor.isCurrent());
    }
    {
        const QuirnLaunchDescriptor descriptor = captured();
        // Same size, new modification time.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {3'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, encoded(interpreter).constData(), times, 0), 0);
        EXPECT_FALSE(descriptor.isCurrent());
    }
    {
        const QuirnLaunchDescriptor descriptor = captured();
        ASSERT_EQ(::unlink(encoded(interpreter).constData()), 0);
        EXPECT_FALSE(descriptor.isCurrent());
    }
}

TEST_F(QuirnLaunchDescriptorTest, ManifestThatStopsValidatingIsNotCurrentEvenWithMatchingCapture)
{
    // A manifest captured as bytes that no longer pass (another build's
    // architecture) is refused at the last step.
    json document = manifest();
    document["architecture"] = "no-such-machine";
    writeManifest(bytesOf(document));
    EXPECT_TRUE(isRuntimeInvalid(captureBundled()));
    // Reading succeeds even though capture refused this manifest: it returns the bytes and the
    // identity without judging the architecture. That allows a descriptor whose captured data
    // matches the disk exactly, which leaves validation as the reason for refusal.
    const auto snapshot = Manifest::read(manifestPath);
    ASSERT_TRUE(snapshot.has_value());
    const QuirnLaunchDescriptor descriptor{
        .executable = AppSettings::executableIdentity(interpreter),
        .argumentPrefix = {},
        .consumerConfigDirectory = configDirectory,
        .manifestURL = manifestPath,
        .manifestBytes = snapshot->bytes,
        .manifestIdentity = snapshot->identity,
    };
    EXPECT_FALSE(descriptor.isCurrent());
}

// ------------------------------------------------------- supportsCapabilities

TEST_F(QuirnLaunchDescriptorTest, SupportsCapabilitiesFollowsTheSchemaVersionText)
{
    EXPECT_TRUE(captured().supportsCapabilities());
    writeManifest(bytesOf(manifest(1)));
    EXPECT_FALSE(captured().supportsCapabilities());

    QuirnLaunchDescriptor descriptor = captured();
    // These are near misses: a string, a number written as 2.0, a longer number that begins with
    // 2, a missing key, values that are not objects, and broken or empty text. The value must be
    // written as the plain integer 2.
    for (const char* bytes : {R"({"schema_version":"2"})", R"({"schema_version":2.0})", R"({"schema_version":20})",
                              R"({"other":2})", "[2]", "2", "{", ""}) {
        descriptor.manifestBytes = QByteArray(bytes);
        EXPECT_FALSE(descriptor.supportsCapabilities()) << bytes;
    }
    // The other manifest keys are absent and the answer is still yes, so this question depends on
    // the schema version alone and does not validate the whole manifest.
    descriptor.manifestBytes = QByteArray(R"({"schema_version":2})");
    EXPECT_TRUE(descriptor.supportsCapabilities());
}

// ---------------------------------------------------------- external runtime

class QuirnLaunchDescriptorExternalTest : public test::TemporaryHomeTest {
protected:
    // Places the script in the temporary home folder, so "~/" plus the name refers to it as well.
    // A mode without execute bits gives a file that exists but cannot be run.
    QString makeExecutable(const QString& name, mode_t mode = 0755)
    {
        const QString path = home.path() + u'/' + name;
        writeFile(path, "#!/bin/sh\nexit 0\n", mode);
        backdate(path);
        return path;
    }
};

TEST_F(QuirnLaunchDescriptorExternalTest, CapturesTheExternalExecutable)
{
    // The missing resource folder and the relative configuration folder would each make a bundled
    // capture fail. An external capture succeeds with both, so it does not depend on them.
    const QString tool = makeExecutable(QStringLiteral("quirn"));
    const auto descriptor =
        QuirnLaunchDescriptor::capture(externalSettings(tool), std::nullopt, QStringLiteral("relative/ignored"));
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_EQ(descriptor->executable, AppSettings::executableIdentity(tool));
    EXPECT_EQ(descriptor->executable.path, realPath(tool));
    EXPECT_TRUE(descriptor->argumentPrefix.isEmpty());
    EXPECT_FALSE(descriptor->consumerConfigDirectory.has_value());
    EXPECT_FALSE(descriptor->manifestURL.has_value());
    EXPECT_FALSE(descriptor->manifestBytes.has_value());
    EXPECT_FALSE(descriptor->manifestIdentity.has_value());
    EXPECT_TRUE(descriptor->isCurrent());
    // With no manifest to consult, an external executable is taken to support capabilities, while
    // a bundled runtime with schema 1 is not.
    EXPECT_TRUE(descriptor->supportsCapabilities());
}

TEST_F(QuirnLaunchDescriptorExternalTest, SettingsWithoutARuntimeChoiceTakeTheExternalPath)
{
    // The path is still empty at first, and the error is that of a missing external executable. An
    // unset choice therefore does not fall back to the bundled runtime.
    ImprovementExecutionSettings settings = quirnSettings(std::nullopt);
    EXPECT_TRUE(isExternalMissing(QuirnLaunchDescriptor::capture(settings, std::nullopt, QString())));
    settings.executablePath = makeExecutable(QStringLiteral("quirn"));
    const auto descriptor = QuirnLaunchDescriptor::capture(settings, std::nullopt, QString());
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_TRUE(descriptor->argumentPrefix.isEmpty());
}

TEST_F(QuirnLaunchDescriptorExternalTest, LeadingTildeIsTheHomeFolder)
{
    const QString tool = makeExecutable(QStringLiteral("quirn"));
    const auto descriptor =
        QuirnLaunchDescriptor::capture(externalSettings(QStringLiteral("~/quirn")), std::nullopt, QString());
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_EQ(descriptor->executable.path, realPath(tool));
}

TEST_F(QuirnLaunchDescriptorExternalTest, UnusablePathsAreExternalMissing)
{
    // This file is made so that "quirn" and "./quirn" really exist in the folder the test switches
    // to. They are then refused for being relative and not for being absent.
    const QString tool = makeExecutable(QStringLiteral("quirn"));
    const QString plain = makeExecutable(QStringLiteral("plain"), 0644);
    // Relative paths would name these files from here, and still must not pass.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(home.path()));
    // The other entries cover an empty path, another user's home, files that do not exist, a file
    // without execute permission and a folder, which has execute bits but is not a program.
    for (const QString& path : {QString(), QStringLiteral("quirn"), QStringLiteral("./quirn"),
                                QStringLiteral("~other/quirn"), QStringLiteral("~/missing"), plain,
                                home.path() + QStringLiteral("/missing"), home.path()}) {
        EXPECT_TRUE(isExternalMissing(QuirnLaunchDescriptor::capture(externalSettings(path), std::nullopt, QString())))
            << path.toStdString();
    }
    // A blank path never falls back to discovering one.
    EXPECT_TRUE(isExternalMissing(
        QuirnLaunchDescriptor::capture(externalSettings(QStringLiteral("   ")), std::nullopt, QString())));
    EXPECT_FALSE(tool.isEmpty());
    // The working folder belongs to the whole process. It is put back before the temporary home
    // goes away, or later tests would run from a folder that no longer exists.
    EXPECT_TRUE(QDir::setCurrent(previous));
}

TEST_F(QuirnLaunchDescriptorExternalTest, ExternalLinkIsResolved)
{
    // The link is accepted although its target has a different name, and the descriptor records
    // the target's path.
    const QString tool = makeExecutable(QStringLiteral("quirn-0.2"));
    const QString link = home.path() + QStringLiteral("/quirn");
    makeLink(tool, link);
    const auto descriptor = QuirnLaunchDescriptor::capture(externalSettings(link), std::nullopt, QString());
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_EQ(descriptor->executable.path, realPath(tool));
}

TEST_F(QuirnLaunchDescriptorExternalTest, IsCurrentChecksOnlyTheExecutable)
{
    const QString tool = makeExecutable(QStringLiteral("quirn"));
    const auto descriptor = QuirnLaunchDescriptor::capture(externalSettings(tool), std::nullopt, QString());
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_TRUE(descriptor->isCurrent());

    // An external descriptor has no manifest fields. Adding a single one makes it a half-filled
    // bundled descriptor, which is refused even though the executable has not changed.
    QuirnLaunchDescriptor withBytes = *descriptor;
    withBytes.manifestBytes = QByteArray("{}");
    EXPECT_FALSE(withBytes.isCurrent());
    withBytes = *descriptor;
    // A default identity still counts as present, because what matters is that the optional holds
    // something.
    withBytes.manifestIdentity = FileIdentity{};
    EXPECT_FALSE(withBytes.isCurrent());

    writeFile(tool, "#!/bin/sh\nexit 2\n", 0755);
    EXPECT_FALSE(descriptor->isCurrent());
}

// Neither the content nor the modification time changes here, so the execute permission has to be
// tested again on each check and not remembered from capture.
TEST_F(QuirnLaunchDescriptorExternalTest, ExecutableMadeNonExecutableIsNotCurrent)
{
    const QString tool = makeExecutable(QStringLiteral("quirn"));
    const auto descriptor = QuirnLaunchDescriptor::capture(externalSettings(tool), std::nullopt, QString());
    ASSERT_TRUE(descriptor.has_value());
    ASSERT_EQ(::chmod(encoded(tool).constData(), 0644), 0);
    EXPECT_FALSE(descriptor->isCurrent());
}

// ------------------------------------------------------------- environment

// Sets or clears environment variables for one scope.
class EnvironmentScope {
public:
    // The old value must be saved before the new one is written, or the destructor would restore
    // the test's own value.
    void set(const char* name, const char* value)
    {
        remember(name);
        ::setenv(name, value, 1);
    }
    void unset(const char* name)
    {
        remember(name);
        ::unsetenv(name);
    }
    // An empty optional means the variable did not exist before, so it is removed again. Setting
    // it to an empty string would leave behind a variable that is present, a difference the code
    // under test reacts to.
    ~EnvironmentScope()
    {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    // Only the first call for a name saves anything. If a variable holds A and a test sets it to B
    // and then C, the map keeps A and the scope ends with A.
    void remember(const char* name)
    {
        if (saved_.count(name) == 0) {
            const char* value = ::getenv(name);
            // Copies the text, because the pointer from getenv may become invalid once the
            // variable is changed.
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(QuirnLaunchDescriptorEnvironment, OnlyTheListedVariablesReachTheChild)
{
    EnvironmentScope scope;
    scope.set("HOME", "/home/someone");
    scope.set("PATH", "/opt/bin:/usr/bin");
    scope.set("TERM", "xterm-256color");
    scope.set("TMPDIR", "/var/tmp/scrivlet");
    scope.set("LANG", "de_DE.UTF-8");
    scope.unset("LC_ALL");
    // This variable and the next are not on the list, so they show that the parent's environment
    // is not simply passed on.
    scope.set("ANTHROPIC_API_KEY", "secret");
    scope.set("PYTHONPATH", "/somewhere");

    const Environment environment = QuirnLaunchDescriptor::bundledEnvironment();
    EXPECT_EQ(environment.at(QStringLiteral("HOME")), QStringLiteral("/home/someone"));
    // PATH and TERM do not follow the values set above but have fixed ones, and NO_COLOR is added
    // without this test setting it. HOME, TMPDIR and LANG are taken over as they are.
    EXPECT_EQ(environment.at(QStringLiteral("PATH")), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
    EXPECT_EQ(environment.at(QStringLiteral("TERM")), QStringLiteral("dumb"));
    EXPECT_EQ(environment.at(QStringLiteral("NO_COLOR")), QStringLiteral("1"));
    EXPECT_EQ(environment.at(QStringLiteral("TMPDIR")), QStringLiteral("/var/tmp/scrivlet"));
    EXPECT_EQ(environment.at(QStringLiteral("LANG")), QStringLiteral("de_DE.UTF-8"));
    EXPECT_FALSE(environment.contains(QStringLiteral("LC_ALL")));
    EXPECT_FALSE(environment.contains(QStringLiteral("ANTHROPIC_API_KEY")));
    EXPECT_FALSE(environment.contains(QStringLiteral("PYTHONPATH")));
    ASSERT_TRUE(environment.contains(QStringLiteral("USER")));
    EXPECT_FALSE(environment.at(QStringLiteral("USER")).isEmpty());
    // Goes through the result from the other side, so a variable that nobody thought to name above
    // would still fail the test. LC_ALL is allowed here although it is unset in this run.
    for (const auto& [name, value] : environment) {
        EXPECT_TRUE(QStringList({QStringLiteral("USER"), QStringLiteral("HOME"), QStringLiteral("PATH"),
                                 QStringLiteral("TERM"), QStringLiteral("NO_COLOR"), QStringLiteral("TMPDIR"),
                                 QStringLiteral("LANG"), QStringLiteral("LC_ALL")})
                        .contains(name))
            << name.toStdString();
    }
}

TEST(QuirnLaunchDescriptorEnvironment, UserIsTheLoginNameNotTheVariable)
{
    EnvironmentScope scope;
    // The parent's USER is replaced by a made-up name, which must not show up in the child's
    // environment.
    scope.set("USER", "pretender");
    const Environment environment = QuirnLaunchDescriptor::bundledEnvironment();
    EXPECT_NE(environment.at(QStringLiteral("USER")), QStringLiteral("pretender"));
}

// HOME is filled in when the parent lacks it, while TMPDIR and LANG are simply left out. The exact
// folder depends on the account running the tests, so only an absolute path is required.
TEST(QuirnLaunchDescriptorEnvironment, HomeFallsBackToTheUserDatabase)
{
    EnvironmentScope scope;
    scope.unset("HOME");
    scope.unset("TMPDIR");
    scope.unset("LANG");
    scope.set("LC_ALL", "C.UTF-8");
    const Environment environment = QuirnLaunchDescriptor::bundledEnvironment();
    ASSERT_TRUE(environment.contains(QStringLiteral("HOME")));
    EXPECT_TRUE(environment.at(QStringLiteral("HOME")).startsWith(u'/'));
    EXPECT_FALSE(environment.contains(QStringLiteral("TMPDIR")));
    EXPECT_FALSE(environment.contains(QStringLiteral("LANG")));
    EXPECT_EQ(environment.at(QStringLiteral("LC_ALL")), QStringLiteral("C.UTF-8"));
}

// Present but empty is different from absent: the entry must exist with an empty value, where an
// unset LANG gives no entry at all.
TEST(QuirnLaunchDescriptorEnvironment, EmptyVariablesThatArePresentAreCopied)
{
    EnvironmentScope scope;
    scope.set("LANG", "");
    const Environment environment = QuirnLaunchDescriptor::bundledEnvironment();
    ASSERT_TRUE(environment.contains(QStringLiteral("LANG")));
    EXPECT_TRUE(environment.at(QStringLiteral("LANG")).isEmpty());
}

TEST(QuirnLaunchDescriptorLocations, DefaultConsumerConfigurationFolderIsInTheDataFolder)
{
    // Set up before the folder is asked for, so the default is worked out under the temporary
    // home. Only the path's form is checked, not whether the folder exists.
    test::TemporaryHome home;
    const QString folder = QuirnLaunchDescriptor::defaultConsumerConfigDirectory();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.startsWith(u'/'));
    EXPECT_TRUE(folder.endsWith(QStringLiteral("/Scrivlet/Quirn/cli_clients"))) << folder.toStdString();
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
