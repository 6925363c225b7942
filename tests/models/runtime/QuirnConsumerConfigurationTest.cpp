/*
 * Exercises the private per-tool JSON file that names a command and the folders it may work in:
 * how it is written, judged, created and read back. document() makes the bytes and validate()
 * judges them, and both are tested without files. prepare() creates the folders and the file, or
 * accepts a valid one already there, while inspect() only reads and says whether a project lies
 * inside an allowed root. Errors are turned into one word each, so a test can tell a malformed
 * file from a refused one. The later tests replace single system calls through Operations to place
 * a change or a race at an exact moment.
 */
#include "models/runtime/QuirnConsumerConfiguration.h"

#include "foundation/AppFolders.h"
#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "models/settings/AppSettings.h"
#include "support/FileTesting.h"
#include "support/Printers.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Configuration = QuirnConsumerConfiguration;

// A user id that must differ from the one running the tests. Giving a file to another user needs
// privilege on Linux, so the tests with chown stop at their ASSERT without it.
constexpr uid_t kOtherUser = 4242;

// One word per outcome, so a failure message says which error came back.
template <typename T>
std::string outcome(const std::expected<T, QuirnConsumerConfigurationError>& result)
{
    if (result) {
        return "ok";
    }
    // The error is a variant. The protocol kind is tried first with get_if, and what is left is
    // taken as a setup error.
    if (const auto* protocol = std::get_if<QuirnProtocolError>(&result.error())) {
        return protocol->kind() == QuirnProtocolError::Kind::InvalidResponse ? "invalidResponse" : "otherProtocol";
    }
    switch (std::get<QuirnSetupError>(result.error())) {
    case QuirnSetupError::ProtectedConfiguration: return "protectedConfiguration";
    case QuirnSetupError::NativeMissing: return "nativeMissing";
    case QuirnSetupError::RuntimeInvalid: return "runtimeInvalid";
    // No test expects this word, so a setup error outside the three above shows up as a mismatch
    // and not as one of them.
    default: return "otherSetup";
    }
}

// Returns the bytes by value. Callers use constData() within the same expression, which is as long
// as the temporary lives; a stored pointer would dangle.
QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Uses lstat, so a dangling link counts as existing. The link tests depend on that to tell "the
// link is there" from "its target was created".
bool exists(const QString& path)
{
    struct stat status {};
    return ::lstat(encoded(path).constData(), &status) == 0;
}

// Describes a link itself, not its target. It returns a value and so can't use ASSERT; after a
// failure the caller gets a zeroed status and the test goes on, already marked as failed.
struct stat statusOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(encoded(path).constData(), &status), 0) << path.toStdString();
    return status;
}

// Drops the file type and keeps the setuid, setgid and sticky bits along with the nine permission
// bits, so a stray special bit would also break an exact comparison.
mode_t permissionsOf(const QString& path)
{
    return statusOf(path).st_mode & 07777;
}

// Writes a new file with exactly `mode`.
void writeFile(const QString& path, QByteArrayView bytes, mode_t mode = 0600)
{
    // O_TRUNC rewrites an existing file in place, with the same inode and links. The mode given
    // here is cut by the umask and ignored for an existing file, which is why fchmod sets it again
    // below.
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, bytes.data(), size_t(bytes.size())), ssize_t(bytes.size()));
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

// An unreadable file gives empty bytes plus a recorded failure, so the comparison that follows
// still runs.
QByteArray contents(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// mkpath also creates missing parents, but the mode is set on the last folder only. A test that
// needs the parent private has to set that itself.
void makeFolder(const QString& path, mode_t mode = 0700)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    ASSERT_EQ(::chmod(encoded(path).constData(), mode), 0);
}

// The target need not exist, which is how the tests make dangling links.
void makeLink(const QString& target, const QString& link)
{
    ASSERT_EQ(::symlink(encoded(target).constData(), encoded(link).constData()), 0) << link.toStdString();
}

// A JSON string's text as our writer spells a path: every "/" as "\/".
QByteArray escaped(const QString& text)
{
    // Covers the solidus alone. Quotes and backslashes in a path would need escaping too, as the
    // test with a single quote in the path does by hand.
    return text.toUtf8().replace("/", "\\/");
}

// Spells out the expected file by hand, keys in sorted order, so the writer isn't checked against
// itself. The roots go in as raw JSON, which lets a test pass a malformed list. Name and adapter
// are both the tool's name.
QByteArray documentText(const QString& cli, const QString& command, const QByteArray& rootsJson)
{
    return "{\"adapter\":\"" + cli.toUtf8() + "\",\"allowed_roots\":" + rootsJson + ",\"command\":\"" +
           escaped(command) + "\",\"generation_native\":{\"inherit_env\":[],\"required_env\":[]},\"name\":\"" +
           cli.toUtf8() + "\",\"schema_version\":1}";
}

// The names begin with a dot, so QDir lists them only with the Hidden flag. Without it the checks
// for leftovers would pass whatever was there.
QStringList temporaryNames(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".bootstrap-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// The folder as captured now; every test folder can be captured.
ImprovementProjectReference currentProject(const QString& path)
{
    // On failure a default reference is returned, so that the caller can go on after the recorded
    // failure.
    auto reference = ImprovementProjectReference::capture(path);
    EXPECT_TRUE(reference) << path.toStdString();
    return reference.value_or(ImprovementProjectReference{});
}

// A reference to a folder that has since been replaced by another at the same path.
ImprovementProjectReference staleProject(const QString& path)
{
    const ImprovementProjectReference reference = currentProject(path);
    // Moved aside rather than removed, so the new folder cannot reuse its inode.
    EXPECT_EQ(::rename(encoded(path).constData(), encoded(path + QStringLiteral(".old")).constData()), 0);
    // The path exists again, so a check of the path alone would accept the reference. The next
    // line makes sure that it really went stale before a test relies on it.
    EXPECT_TRUE(QDir().mkpath(path));
    EXPECT_FALSE(reference.isCurrent());
    return reference;
}

// Sets up a home with a data folder and a small executable, but leaves the "Quirn" folder
// uncreated, since creating it is part of what prepare() must do. The reference is captured last,
// after the executable has its final contents and mode.
class QuirnConsumerConfigurationTest : public test::TemporaryHomeTest {
protected:
    void SetUp() override
    {
        const auto data = appfolders::prepareDataFolder(home.dataHome(), home.path());
        ASSERT_TRUE(test::succeeded(data));
        dataFolder = *data;
        quirn = dataFolder + QStringLiteral("/Quirn");
        directory = quirn + QStringLiteral("/cli_clients");
        codexFile = directory + QStringLiteral("/codex.json");
        executablePath = home.path() + QStringLiteral("/bin/codex");
        makeFolder(home.path() + QStringLiteral("/bin"), 0755);
        writeFile(executablePath, "#!/bin/sh\nexit 0\n", 0755);
        executable = AppSettings::executableIdentity(executablePath);
        // Making a reference resolves links, so this holds only if the home path has none. The
        // expected command below is built from the same spelling.
        ASSERT_EQ(executable.path, executablePath);
        command = text::shellQuoted(executablePath);
    }

    // Prepares codex.json without a root and checks that it is there.
    void prepareCodex()
    {
        ASSERT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("codex"), executable, std::nullopt)), "ok");
        ASSERT_TRUE(exists(codexFile));
    }

    // Writes codex.json by hand into the prepared folders.
    void writeCodex(QByteArrayView bytes, mode_t mode = 0600)
    {
        // Creating the inner folder may also create "Quirn" with a mode that depends on the umask.
        // It is set to 0700 next, as otherwise the folder would be refused before the file was
        // looked at.
        makeFolder(directory);
        ASSERT_EQ(::chmod(encoded(quirn).constData(), 0700), 0);
        writeFile(codexFile, bytes, mode);
    }

    // Fills in the usual folder, tool and executable, so a test varies only the project or what is
    // on disk.
    std::string inspectOutcome(const ImprovementProjectReference& project)
    {
        return outcome(Configuration::inspect(directory, QStringLiteral("codex"), executable, project));
    }

    // Uses the live system calls. The race tests call it from inside a replaced operation to play
    // the other process, and it doesn't run into that replacement again.
    std::string prepareOutcome(const std::optional<ImprovementProjectReference>& root = std::nullopt)
    {
        return outcome(Configuration::prepare(directory, QStringLiteral("codex"), executable, root));
    }

    // Creates parents as needed. Each folder lies in the test's own home, so its path goes into a
    // root list as it stands.
    QString folderIn(const QString& relative)
    {
        const QString path = home.path() + QLatin1Char('/') + relative;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    QString dataFolder;
    // Parent of the folder below. These two innermost folders are the ones that must be private
    // and owned by the user.
    QString quirn;
    // The folder handed to prepare() and inspect(); a tool's file in it is the tool's name plus
    // ".json".
    QString directory;
    QString codexFile;
    QString executablePath;
    ExecutableReference executable;
    // The executable's path in shell quotes, which is the text a valid file must hold as its
    // command.
    QString command;
};

// --- The document and the quoting -------------------------------------------------------------------------------

TEST(QuirnConsumerConfigurationDocumentTest, NewDocumentIsCompactSortedAndEscapesEverySolidus)
{
    // The comparison is byte for byte: keys sorted, no spaces, "/" written as "\/", and an empty
    // list when no root is given.
    const auto bytes = Configuration::document(u"codex", text::shellQuoted(u"/usr/local/bin/codex"),
                                               std::nullopt);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, QByteArray(R"({"adapter":"codex","allowed_roots":[],"command":"'\/usr\/local\/bin\/codex'",)"
                                 R"("generation_native":{"inherit_env":[],"required_env":[]},"name":"codex",)"
                                 R"("schema_version":1})"));
}

TEST(QuirnConsumerConfigurationDocumentTest, RootIsTheOnlyAllowedRoot)
{
    const auto bytes =
        Configuration::document(u"claude", u"'/opt/claude'", std::optional<QString>(QStringLiteral("/home/me/src")));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, QByteArray(R"({"adapter":"claude","allowed_roots":["\/home\/me\/src"],)"
                                 R"("command":"'\/opt\/claude'","generation_native":{"inherit_env":[],)"
                                 R"("required_env":[]},"name":"claude","schema_version":1})"));
}

TEST(QuirnConsumerConfigurationDocumentTest, QuotesBackslashesAndControlCharactersAsTheMacWriterDoes)
{
    const auto bytes = Configuration::document(u"grok", u"a\"b\\c\td\n\x01\u00e9", std::nullopt);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->contains(QByteArray("\"command\":\"a\\\"b\\\\c\\td\\n\\u0001\xc3\xa9\",")))
        << bytes->toStdString();
}

TEST(QuirnConsumerConfigurationDocumentTest, TextWithoutExactUtf8IsNotWritten)
{
    // A high surrogate without its partner has no UTF-8 form. A writer that put a replacement
    // character there would name another path, so document() must give nothing, both for the
    // command and for the root.
    const QChar lone[] = {QChar(u'/'), QChar(char16_t(0xD800))};
    EXPECT_FALSE(Configuration::document(u"codex", QStringView(lone, 2), std::nullopt));
    EXPECT_FALSE(Configuration::document(u"codex", u"'/x'", QString(lone, 2)));
}

// Nothing can be escaped inside single quotes, so each one closes the text, adds a quoted "'" and
// opens it again: it's becomes 'it'"'"'s'. Empty text still gives '' so that a shell sees one
// empty word.
TEST(QuirnConsumerConfigurationDocumentTest, ShellQuoteWrapsAndReplacesEachSingleQuote)
{
    EXPECT_EQ(text::shellQuoted(u"/usr/local/bin/codex"), QStringLiteral("'/usr/local/bin/codex'"));
    EXPECT_EQ(text::shellQuoted(u"/opt/it's/codex"), QStringLiteral("'/opt/it'\"'\"'s/codex'"));
    EXPECT_EQ(text::shellQuoted(u"''"), QStringLiteral("''\"'\"''\"'\"''"));
    EXPECT_EQ(text::shellQuoted(u""), QStringLiteral("''"));
}

TEST(QuirnConsumerConfigurationDocumentTest, WrittenDocumentValidates)
{
    const QString quoted = text::shellQuoted(u"/opt/it's/codex");
    // Takes a path with a quote and the root "/" through writer and reader. The double quotes
    // added by the shell quoting must be escaped in JSON and read back to the same command.
    const auto bytes = Configuration::document(u"codex", quoted, std::optional<QString>(QStringLiteral("/")));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(outcome(Configuration::validate(*bytes, u"codex", quoted)), "ok");
}

// --- Validation --------------------------------------------------------------------------------------------------

class QuirnConsumerConfigurationValidateTest : public ::testing::Test {
protected:
    const QString command = QStringLiteral("'/usr/bin/codex'");

    // Validation looks at bytes only. No file or folder is needed, and the roots in these tests
    // don't have to exist.
    std::string check(const QByteArray& bytes) { return outcome(Configuration::validate(bytes, u"codex", command)); }

    QByteArray withRoots(const QByteArray& roots) { return documentText(QStringLiteral("codex"), command, roots); }

    // The valid document with one member's raw JSON replaced.
    QByteArray replacing(const QByteArray& from, const QByteArray& to)
    {
        // The check that the searched text is present matters: a replacement that matched nothing
        // would leave a valid document and test the wrong thing. Note that every occurrence is
        // replaced.
        QByteArray bytes = withRoots("[]");
        EXPECT_TRUE(bytes.contains(from));
        return bytes.replace(from, to);
    }
};

// A file is judged by its content, not its spelling: other key order, plain slashes and white
// space around the document are accepted.
TEST_F(QuirnConsumerConfigurationValidateTest, AcceptsTheWrittenFormAndTheSameDocumentUnescaped)
{
    EXPECT_EQ(check(withRoots("[]")), "ok");
    EXPECT_EQ(check(withRoots(R"(["\/a","\/b\/c"])")), "ok");
    EXPECT_EQ(check(R"({"schema_version":1,"name":"codex","adapter":"codex","command":"'/usr/bin/codex'",)"
                    R"("allowed_roots":["/"],"generation_native":{"required_env":[],"inherit_env":[]}})"),
              "ok");
    EXPECT_EQ(check(" " + withRoots("[]") + "\n"), "ok");
}

// Covers bytes that are not a document of the expected form: bad JSON, a missing or extra key at
// either level, or a member of the wrong type. They get another word than a well-formed document
// whose values are refused.
TEST_F(QuirnConsumerConfigurationValidateTest, WrongShapeIsInvalidResponse)
{
    EXPECT_EQ(check("not json"), "invalidResponse");
    EXPECT_EQ(check(""), "invalidResponse");
    EXPECT_EQ(check("[]"), "invalidResponse");
    EXPECT_EQ(check(replacing("\"schema_version\":1}", "\"schema_version\":1,\"extra\":true}")), "invalidResponse");
    EXPECT_EQ(check(replacing(",\"schema_version\":1}", "}")), "invalidResponse");
    EXPECT_EQ(check(replacing(",\"required_env\":[]", "")), "invalidResponse");
    EXPECT_EQ(check(replacing("\"required_env\":[]}", "\"required_env\":[],\"x\":[]}")), "invalidResponse");
    EXPECT_EQ(check(replacing("{\"inherit_env\":[],\"required_env\":[]}", "[]")), "invalidResponse");
    EXPECT_EQ(check(replacing("\"name\":\"codex\"", "\"name\":7")), "invalidResponse");
    EXPECT_EQ(check(replacing("\"adapter\":\"codex\"", "\"adapter\":null")), "invalidResponse");
    EXPECT_EQ(check(replacing("\"command\":\"'\\/usr\\/bin\\/codex'\"", "\"command\":[]")), "invalidResponse");
    EXPECT_EQ(check(withRoots("[7]")), "invalidResponse");
    // The first element is fine and the second is not, so looking at the first alone isn't enough.
    EXPECT_EQ(check(withRoots("[\"\\/a\",null]")), "invalidResponse");
    // The strict reader refuses a duplicate key and an escaped NUL.
    EXPECT_EQ(check(replacing("\"name\":\"codex\"", "\"name\":\"codex\",\"name\":\"codex\"")), "invalidResponse");
    EXPECT_EQ(check(withRoots("[\"\\/a\\u0000\"]")), "invalidResponse");
}

// The JSON is readable and has the right keys, but a value isn't the one required. The two groups
// meet in "allowed_roots": a value that isn't a list lands here, while a list with an element that
// isn't text is an invalid response.
TEST_F(QuirnConsumerConfigurationValidateTest, UnacceptableValuesAreProtectedConfiguration)
{
    EXPECT_EQ(check(replacing("\"schema_version\":1", "\"schema_version\":2")), "protectedConfiguration");
    // Equal to 1 as a number but not written as the integer 1, so it is refused.
    EXPECT_EQ(check(replacing("\"schema_version\":1", "\"schema_version\":1.0")), "protectedConfiguration");
    EXPECT_EQ(check(replacing("\"schema_version\":1", "\"schema_version\":\"1\"")), "protectedConfiguration");
    EXPECT_EQ(check(replacing("\"name\":\"codex\"", "\"name\":\"claude\"")), "protectedConfiguration");
    EXPECT_EQ(check(replacing("\"adapter\":\"codex\"", "\"adapter\":\"Codex\"")), "protectedConfiguration");
    EXPECT_EQ(check(replacing("'\\/usr\\/bin\\/codex'", "'\\/usr\\/local\\/bin\\/codex'")),
              "protectedConfiguration");
    EXPECT_EQ(check(replacing("\"allowed_roots\":[]", "\"allowed_roots\":{}")), "protectedConfiguration");
    EXPECT_EQ(check(replacing("\"allowed_roots\":[]", "\"allowed_roots\":\"\\/\"")), "protectedConfiguration");
    EXPECT_EQ(check(withRoots("[\"relative\"]")), "protectedConfiguration");
    // A tilde isn't expanded: the root has to begin with "/" as written.
    EXPECT_EQ(check(withRoots("[\"~\\/src\"]")), "protectedConfiguration");
    // Both environment lists must be empty lists; even a harmless-looking name in one is refused.
    EXPECT_EQ(check(replacing("\"inherit_env\":[]", "\"inherit_env\":[\"HOME\"]")), "protectedConfiguration");
    EXPECT_EQ(check(replacing("\"required_env\":[]", "\"required_env\":{}")), "protectedConfiguration");
    // The name is compared with the caller's tool name, exactly.
    EXPECT_EQ(outcome(Configuration::validate(withRoots("[]"), u"claude", command)), "protectedConfiguration");
}

TEST_F(QuirnConsumerConfigurationValidateTest, RootTextLimits)
{
    EXPECT_EQ(check(withRoots("[\"\"]")), "runtimeInvalid");
    // One "/" and 4,095 letters make 4,096 bytes, the longest root accepted. One more letter tips
    // it over.
    const QByteArray longest = "/" + QByteArray(4095, 'a');
    EXPECT_EQ(check(withRoots("[\"" + longest + "\"]")), "ok");
    EXPECT_EQ(check(withRoots("[\"" + longest + "a\"]")), "runtimeInvalid");
    // Bytes, not characters: 2,048 two-byte letters make 4,097 bytes with the "/".
    QByteArray wide = "/";
    for (int i = 0; i < 2048; ++i) {
        wide += "\xc3\xa9";
    }
    EXPECT_EQ(check(withRoots("[\"" + wide + "\"]")), "runtimeInvalid");
    // The text rule comes before the "/" rule.
    EXPECT_EQ(check(withRoots("[\"\\/ok\",\"\"]")), "runtimeInvalid");
}

TEST_F(QuirnConsumerConfigurationValidateTest, AtMost512Roots)
{
    // Builds distinct roots with the comma in front of each but the first: for 2 it gives
    // ["\/r0","\/r1"].
    const auto roots = [](int count) {
        QByteArray list = "[";
        for (int i = 0; i < count; ++i) {
            list += (i ? ",\"\\/r" : "\"\\/r") + QByteArray::number(i) + "\"";
        }
        return list + "]";
    };
    EXPECT_EQ(check(withRoots(roots(512))), "ok");
    EXPECT_EQ(check(withRoots(roots(513))), "protectedConfiguration");
}

// Each document here has two faults that lead to different words, so the word returned tells which
// check came first. Changing the order of checks changes what a caller reports.
TEST_F(QuirnConsumerConfigurationValidateTest, ChecksInOrder)
{
    // A wrong schema version is found before a name of the wrong type...
    EXPECT_EQ(check(replacing("\"schema_version\":1", "\"schema_version\":2").replace("\"name\":\"codex\"",
                                                                                     "\"name\":7")),
              "protectedConfiguration");
    // ...and a wrong command before a malformed "generation_native".
    EXPECT_EQ(check(replacing("{\"inherit_env\":[],\"required_env\":[]}", "[]")
                        .replace("'\\/usr\\/bin\\/codex'", "'\\/other'")),
              "protectedConfiguration");
    // A key set is checked before any value.
    EXPECT_EQ(check(replacing("\"schema_version\":1}", "\"schema_version\":2,\"x\":0}")), "invalidResponse");
}

TEST_F(QuirnConsumerConfigurationValidateTest, MoreThanTheFileLimitIsRefused)
{
    // Padding with trailing spaces keeps the JSON valid, so length is the one reason to refuse.
    // The first size is one byte over the limit, and removing one byte lands exactly on it.
    QByteArray padded = withRoots("[]");
    padded += QByteArray(Configuration::kMaximumFileBytes + 1 - padded.size(), ' ');
    EXPECT_EQ(check(padded), "protectedConfiguration");
    padded.chop(1);
    EXPECT_EQ(check(padded), "ok");
}

// --- prepare: a new file --------------------------------------------------------------------------------------------

TEST_F(QuirnConsumerConfigurationTest, PrepareCreatesPrivateFoldersAndTheExactFile)
{
    // Shows that the fixture didn't create the folder, so the modes checked below are the work of
    // prepare().
    ASSERT_FALSE(exists(quirn));
    prepareCodex();
    EXPECT_EQ(permissionsOf(quirn), 0700u);
    EXPECT_EQ(permissionsOf(directory), 0700u);
    EXPECT_EQ(permissionsOf(codexFile), 0600u);
    const struct stat file = statusOf(codexFile);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    // A file published through a hard link has two names until the temporary one goes. A count of
    // 1, with no leftover name, shows that step was completed.
    EXPECT_EQ(file.st_nlink, 1u);
    EXPECT_EQ(file.st_uid, ::geteuid());
    EXPECT_EQ(contents(codexFile), documentText(QStringLiteral("codex"), u'\'' + executablePath + u'\'', "[]"));
    EXPECT_TRUE(temporaryNames(directory).isEmpty());
    // Lists hidden names too, so nothing but the finished file may remain in the folder.
    EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("codex.json")});
}

TEST_F(QuirnConsumerConfigurationTest, PrepareWritesTheInitialRoot)
{
    const QString project = folderIn(QStringLiteral("src/app"));
    ASSERT_EQ(prepareOutcome(currentProject(project)), "ok");
    EXPECT_EQ(contents(codexFile),
              documentText(QStringLiteral("codex"), command, "[\"" + escaped(project) + "\"]"));
    const auto inspection =
        Configuration::inspect(directory, QStringLiteral("codex"), executable, currentProject(project));
    // Fatal because the lines below reach into the result, which is not allowed when it holds an
    // error.
    ASSERT_EQ(outcome(inspection), "ok");
    EXPECT_TRUE(inspection->allowed);
    EXPECT_EQ(inspection->bytes, contents(codexFile));
}

TEST_F(QuirnConsumerConfigurationTest, PrepareQuotesAnExecutablePathWithASingleQuote)
{
    const QString folder = folderIn(QStringLiteral("it's"));
    const QString path = folder + QStringLiteral("/claude");
    writeFile(path, "#!/bin/sh\n", 0700);
    const ExecutableReference reference = AppSettings::executableIdentity(path);
    ASSERT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("claude"), reference, std::nullopt)), "ok");
    const QByteArray bytes = contents(directory + QStringLiteral("/claude.json"));
    // The expected text is built in two layers: first the shell quoting of "it's", then, in the
    // search below, a backslash before each double quote for JSON.
    QByteArray quoted = "'" + escaped(home.path()) + "\\/it'\"'\"'s\\/claude'";
    EXPECT_TRUE(bytes.contains("\"command\":\"" + quoted.replace("\"", "\\\"") + "\"")) << bytes.toStdString();
    EXPECT_EQ(outcome(Configuration::validate(bytes, u"claude", text::shellQuoted(path))), "ok");
}

TEST_F(QuirnConsumerConfigurationTest, PrepareKeepsModesExactWhateverTheUmask)
{
    // With this umask a plain creation with mode 0700 would end as 0500, and 0600 as 0400. The
    // exact modes below are reached only if they are set again after creation.
    const test::UmaskScope mask(0277);
    prepareCodex();
    EXPECT_EQ(permissionsOf(quirn), 0700u);
    EXPECT_EQ(permissionsOf(directory), 0700u);
    EXPECT_EQ(permissionsOf(codexFile), 0600u);
}

TEST_F(QuirnConsumerConfigurationTest, EveryToolGetsItsOwnFile)
{
    // All four tools share one executable here. Only the file name and the name and adapter inside
    // it follow the tool.
    for (const QString& cli : {QStringLiteral("codex"), QStringLiteral("claude"), QStringLiteral("agy"),
                               QStringLiteral("grok")}) {
        ASSERT_EQ(outcome(Configuration::prepare(directory, cli, executable, std::nullopt)), "ok");
        EXPECT_EQ(contents(directory + QLatin1Char('/') + cli + QStringLiteral(".json")),
                  documentText(cli, command, "[]"));
    }
}

// --- prepare: an existing file -------------------------------------------------------------------------------------

TEST_F(QuirnConsumerConfigurationTest, PrepareOverAValidFileWritesNothing)
{
    prepareCodex();
    // The identity holds more than the contents: a rewrite with the same bytes would still change
    // its times, and a replacement its inode.
    const auto before = FileIdentity::ofPath(codexFile, FollowLinks::No);
    ASSERT_TRUE(before);
    ASSERT_EQ(prepareOutcome(), "ok");
    EXPECT_EQ(FileIdentity::ofPath(codexFile, FollowLinks::No), before);
}

// Without a root of its own to add, prepare() asks only that the existing file is valid for this
// tool and command. Which roots it lists is left as found.
TEST_F(QuirnConsumerConfigurationTest, PrepareAcceptsAnExistingFileWithRootsOfItsOwn)
{
    const QString project = folderIn(QStringLiteral("work"));
    writeCodex(documentText(QStringLiteral("codex"), command, "[\"" + escaped(project) + "\",\"\\/\"]"));
    EXPECT_EQ(prepareOutcome(), "ok");
}

// An existing file combined with a root is refused even though the file is valid. Answering "ok"
// would let the caller believe that the root had been added.
TEST_F(QuirnConsumerConfigurationTest, PrepareNeverReRootsAnExistingFile)
{
    prepareCodex();
    const QByteArray before = contents(codexFile);
    const auto identity = FileIdentity::ofPath(codexFile, FollowLinks::No);
    EXPECT_EQ(prepareOutcome(currentProject(folderIn(QStringLiteral("src")))), "protectedConfiguration");
    EXPECT_EQ(contents(codexFile), before);
    EXPECT_EQ(FileIdentity::ofPath(codexFile, FollowLinks::No), identity);
}

TEST_F(QuirnConsumerConfigurationTest, PrepareRefusesAFileForAnotherExecutableAndKeepsIt)
{
    // Valid in every way except the command, which names another path. It is neither accepted nor
    // overwritten.
    const QByteArray other = documentText(QStringLiteral("codex"), QStringLiteral("'/usr/local/bin/codex'"), "[]");
    writeCodex(other);
    const auto identity = FileIdentity::ofPath(codexFile, FollowLinks::No);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    EXPECT_EQ(contents(codexFile), other);
    EXPECT_EQ(FileIdentity::ofPath(codexFile, FollowLinks::No), identity);
    EXPECT_TRUE(temporaryNames(directory).isEmpty());
}

TEST_F(QuirnConsumerConfigurationTest, PrepareReportsAMalformedFileAndKeepsIt)
{
    // The errors of validate() come through prepare() unchanged: missing keys give one word, and
    // an empty root in a well-formed file another.
    writeCodex("{\"adapter\":\"codex\"}");
    EXPECT_EQ(prepareOutcome(), "invalidResponse");
    EXPECT_EQ(contents(codexFile), QByteArray("{\"adapter\":\"codex\"}"));
    writeCodex(documentText(QStringLiteral("codex"), command, "[\"\"]"));
    EXPECT_EQ(prepareOutcome(), "runtimeInvalid");
}

// --- The file itself -------------------------------------------------------------------------------------------------

TEST_F(QuirnConsumerConfigurationTest, FileThatIsASymbolicLinkIsRefused)
{
    const QString target = home.path() + QStringLiteral("/elsewhere.json");
    writeFile(target, documentText(QStringLiteral("codex"), command, "[]"));
    makeFolder(directory);
    makeLink(target, codexFile);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    EXPECT_EQ(inspectOutcome(currentProject(home.path())), "protectedConfiguration");
    // The link is still a link, so it was not replaced by a file of the same name.
    EXPECT_TRUE(S_ISLNK(statusOf(codexFile).st_mode));
    // A dangling link is refused too, never written through.
    ASSERT_EQ(::unlink(encoded(target).constData()), 0);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    EXPECT_FALSE(exists(target));
    EXPECT_TRUE(temporaryNames(directory).isEmpty());
}

TEST_F(QuirnConsumerConfigurationTest, FileOfTheWrongModeIsRefused)
{
    // Each of these modes gives the group or others at least one bit, down to a single execute
    // bit. None is repaired: the mode afterwards is the one the test set.
    for (const mode_t mode : {0644, 0640, 0604, 0601, 0610}) {
        writeCodex(documentText(QStringLiteral("codex"), command, "[]"), mode_t(mode));
        EXPECT_EQ(prepareOutcome(), "protectedConfiguration") << std::oct << mode;
        EXPECT_EQ(permissionsOf(codexFile), mode_t(mode));
    }
    // Owner bits alone are no concern of ours.
    writeCodex(documentText(QStringLiteral("codex"), command, "[]"), 0400);
    EXPECT_EQ(prepareOutcome(), "ok");
}

TEST_F(QuirnConsumerConfigurationTest, FileOwnedByAnotherUserIsRefused)
{
    writeCodex(documentText(QStringLiteral("codex"), command, "[]"));
    // Done after writing, so contents, mode and folders are all acceptable and the owner is what
    // differs.
    ASSERT_EQ(::chown(encoded(codexFile).constData(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    EXPECT_EQ(inspectOutcome(currentProject(home.path())), "protectedConfiguration");
    EXPECT_EQ(statusOf(codexFile).st_uid, kOtherUser);
}

TEST_F(QuirnConsumerConfigurationTest, FileWithASecondHardLinkIsRefused)
{
    prepareCodex();
    // The file could be changed through its second name at any time, wherever that name is, so a
    // link count other than 1 is refused even with valid contents.
    const QString second = directory + QStringLiteral("/second");
    ASSERT_EQ(::link(encoded(codexFile).constData(), encoded(second).constData()), 0);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    EXPECT_EQ(inspectOutcome(currentProject(home.path())), "protectedConfiguration");
    EXPECT_EQ(statusOf(codexFile).st_nlink, 2u);
}

// The same limit as for validate(), now measured on the file: one byte over is refused, exactly
// the limit is accepted.
TEST_F(QuirnConsumerConfigurationTest, FileLargerThanTheLimitIsRefused)
{
    QByteArray bytes = documentText(QStringLiteral("codex"), command, "[]");
    bytes += QByteArray(Configuration::kMaximumFileBytes + 1 - bytes.size(), ' ');
    writeCodex(bytes);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    bytes.chop(1);
    writeCodex(bytes);
    EXPECT_EQ(prepareOutcome(), "ok");
}

TEST_F(QuirnConsumerConfigurationTest, SomethingOtherThanARegularFileIsRefused)
{
    makeFolder(codexFile);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    // Frees the name, because mkfifo doesn't replace an existing entry.
    ASSERT_TRUE(QDir(codexFile).removeRecursively());
    // Opened without blocking: a named pipe with no writer never hangs the read.
    ASSERT_EQ(::mkfifo(encoded(codexFile).constData(), 0600), 0);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    EXPECT_EQ(inspectOutcome(currentProject(home.path())), "protectedConfiguration");
}

// --- The folder ----------------------------------------------------------------------------------------------------

TEST_F(QuirnConsumerConfigurationTest, InspectOfAMissingFolderIsRefusedAndCreatesNothing)
{
    // prepare() creates what is missing; inspect() must not. A missing folder is an error for it,
    // while a missing file in a proper folder is a normal answer, as the next test shows.
    EXPECT_EQ(inspectOutcome(currentProject(home.path())), "protectedConfiguration");
    EXPECT_FALSE(exists(quirn));
}

TEST_F(QuirnConsumerConfigurationTest, InspectWithoutAFileAnswersAbsentAndFalse)
{
    makeFolder(directory);
    ASSERT_EQ(::chmod(encoded(quirn).constData(), 0700), 0);
    const auto inspection =
        Configuration::inspect(directory, QStringLiteral("codex"), executable, currentProject(home.path()));
    ASSERT_EQ(outcome(inspection), "ok");
    // The default value stands for "no file": no bytes, and not allowed.
    EXPECT_EQ(*inspection, Configuration::Inspection{});
    EXPECT_FALSE(exists(codexFile));
}

TEST_F(QuirnConsumerConfigurationTest, SymbolicLinkToTheInnermostFolderIsRefused)
{
    // Target and parent both have mode 0700, so the one thing wrong is that the last component is
    // a link.
    const QString real = folderIn(QStringLiteral("real-clients"));
    ASSERT_EQ(::chmod(encoded(real).constData(), 0700), 0);
    makeFolder(quirn);
    makeLink(real, directory);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    EXPECT_EQ(inspectOutcome(currentProject(home.path())), "protectedConfiguration");
    // Nothing was written through the link into the real folder.
    EXPECT_TRUE(QDir(real).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(QuirnConsumerConfigurationTest, SymbolicLinkHigherOnThePathIsRefused)
{
    // The data folder reached through a link to it: every component is walked without following links.
    const QString link = home.path() + QStringLiteral("/data-link");
    makeLink(dataFolder, link);
    const QString throughLink = link + QStringLiteral("/Quirn/cli_clients");
    EXPECT_EQ(outcome(Configuration::prepare(throughLink, QStringLiteral("codex"), executable, std::nullopt)),
              "protectedConfiguration");
    EXPECT_FALSE(exists(quirn));
    // Creates a proper file by the direct path. The inspection below is then refused for the
    // spelling of its path and not for want of a file.
    prepareCodex();
    EXPECT_EQ(outcome(Configuration::inspect(throughLink, QStringLiteral("codex"), executable,
                                             currentProject(home.path()))),
              "protectedConfiguration");
}

TEST_F(QuirnConsumerConfigurationTest, SymbolicLinkForAMissingComponentIsNeverFollowedToCreate)
{
    // "Quirn" is a dangling link: mkdir must not create its target.
    const QString target = home.path() + QStringLiteral("/target");
    // mkdir reports EEXIST for the name of a dangling link, just as for a folder that is already
    // there. The two have to be told apart afterwards without following the link.
    makeLink(target, quirn);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    EXPECT_FALSE(exists(target));
}

TEST_F(QuirnConsumerConfigurationTest, InnermostFoldersMustBePrivate)
{
    makeFolder(directory);
    ASSERT_EQ(::chmod(encoded(directory).constData(), 0755), 0);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    EXPECT_EQ(inspectOutcome(currentProject(home.path())), "protectedConfiguration");
    EXPECT_FALSE(exists(codexFile));
    EXPECT_EQ(permissionsOf(directory), 0755u);  // preserved, not repaired

    ASSERT_EQ(::chmod(encoded(directory).constData(), 0700), 0);
    // The inner folder was put right on the line before, so this tests the outer one alone. A
    // single execute bit for the group is enough to refuse.
    ASSERT_EQ(::chmod(encoded(quirn).constData(), 0710), 0);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    EXPECT_EQ(permissionsOf(quirn), 0710u);

    ASSERT_EQ(::chmod(encoded(quirn).constData(), 0700), 0);
    // Proves that the modes were the only obstacle: with both at 0700 the same call works.
    EXPECT_EQ(prepareOutcome(), "ok");
}

TEST_F(QuirnConsumerConfigurationTest, InnermostFoldersMustBeOurs)
{
    makeFolder(directory);
    ASSERT_EQ(::chown(encoded(directory).constData(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    EXPECT_FALSE(exists(codexFile));

    // Gives the inner folder back before the outer one changes hands, so each is tested on its
    // own.
    ASSERT_EQ(::chown(encoded(directory).constData(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chown(encoded(quirn).constData(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    EXPECT_EQ(inspectOutcome(currentProject(home.path())), "protectedConfiguration");
}

// The data folder is open to reading and belongs to someone else, and still passes. The rule on
// mode and owner ends at the two innermost folders. Creating a folder in it takes the same
// privilege as the chown.
TEST_F(QuirnConsumerConfigurationTest, FoldersAboveTheInnermostTwoAreNotJudged)
{
    ASSERT_EQ(::chmod(encoded(dataFolder).constData(), 0755), 0);
    ASSERT_EQ(::chown(encoded(dataFolder).constData(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(prepareOutcome(), "ok");
}

TEST_F(QuirnConsumerConfigurationTest, AComponentThatIsAFileIsRefused)
{
    // A file stands where a folder is needed. It must be neither replaced nor altered, which the
    // last line checks.
    writeFile(quirn, "not a folder");
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    EXPECT_EQ(contents(quirn), QByteArray("not a folder"));
}

TEST_F(QuirnConsumerConfigurationTest, MalformedFolderPathsAreRefused)
{
    // Relative, empty, with "." or ".." inside or at the end, and with a NUL. In the last two, the
    // part before the odd ending is a usable path, so cutting it short there would wrongly
    // succeed.
    for (const QString& path :
         {QStringLiteral("relative/cli_clients"), QString(), quirn + QStringLiteral("/./cli_clients"),
          quirn + QStringLiteral("/x/../cli_clients"), directory + QStringLiteral("/."),
          directory + QChar(u'\0') + QStringLiteral("x")}) {
        EXPECT_EQ(outcome(Configuration::prepare(path, QStringLiteral("codex"), executable, std::nullopt)),
                  "protectedConfiguration")
            << path.toStdString();
    }
    // The path is judged before the first folder is made; otherwise one that starts well would
    // leave "Quirn" behind.
    EXPECT_FALSE(exists(quirn));
}

TEST_F(QuirnConsumerConfigurationTest, RepeatedAndTrailingSlashesAreSkipped)
{
    // Empty components add nothing to the path, unlike "." and "..", which are refused. The file
    // ends up in the usual place.
    const QString spelled = dataFolder + QStringLiteral("//Quirn///cli_clients/");
    EXPECT_EQ(outcome(Configuration::prepare(spelled, QStringLiteral("codex"), executable, std::nullopt)), "ok");
    EXPECT_TRUE(exists(codexFile));
}

TEST_F(QuirnConsumerConfigurationTest, ExplicitFolderOutsideTheDataFolder)
{
    QTemporaryDir scratch;
    // The system's temporary folder may be reached through a link, and a link anywhere on the path
    // is refused.
    const QString base = QDir(scratch.path()).canonicalPath();
    const QString folder = base + QStringLiteral("/a/b");
    ASSERT_EQ(outcome(Configuration::prepare(folder, QStringLiteral("grok"), executable, std::nullopt)), "ok");
    EXPECT_EQ(contents(folder + QStringLiteral("/grok.json")), documentText(QStringLiteral("grok"), command, "[]"));
    // The privacy rule goes by position and not by name: "a" is the second folder from the end, so
    // it is created private like "Quirn".
    EXPECT_EQ(permissionsOf(base + QStringLiteral("/a")), 0700u);
}

// --- The executable and the project -------------------------------------------------------------------------------

TEST_F(QuirnConsumerConfigurationTest, UnknownToolIsNativeMissingForPrepareAndProtectedForInspect)
{
    EXPECT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("aider"), executable, std::nullopt)),
              "nativeMissing");
    // The tool's name becomes part of a file name, so a text like this would lead out of the
    // folder. It is turned away as unknown before any folder is created.
    EXPECT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("../codex"), executable, std::nullopt)),
              "nativeMissing");
    EXPECT_FALSE(exists(quirn));
    prepareCodex();
    EXPECT_EQ(outcome(Configuration::inspect(directory, QStringLiteral("aider"), executable,
                                             currentProject(home.path()))),
              "protectedConfiguration");
}

TEST_F(QuirnConsumerConfigurationTest, ExecutableMustStillBeTheCapturedFile)
{
    // Varies the reference alone. As long as the path is the same, the command is too, so the file
    // written by the first success suits the later ones.
    const auto attempt = [&](const ExecutableReference& reference) {
        return outcome(Configuration::prepare(directory, QStringLiteral("codex"), reference, std::nullopt));
    };
    EXPECT_EQ(attempt(ExecutableReference{.path = QStringLiteral("bin/codex")}), "nativeMissing");
    EXPECT_EQ(attempt(ExecutableReference{.path = home.path() + QStringLiteral("/bin/missing")}), "nativeMissing");
    ExecutableReference withNul = executable;
    withNul.path += QChar(u'\0');
    EXPECT_EQ(attempt(withNul), "nativeMissing");
    // A folder may well have execute bits; it is refused all the same.
    EXPECT_EQ(attempt(AppSettings::executableIdentity(home.path() + QStringLiteral("/bin"))), "nativeMissing");

    // A link to the executable: the reference must name the file itself.
    const QString link = home.path() + QStringLiteral("/codex-link");
    makeLink(executablePath, link);
    // Date and size are those of the real file, so the path being a link is what must be noticed.
    EXPECT_EQ(attempt(ExecutableReference{link, executable.modificationDate, executable.byteSize}), "nativeMissing");

    // Touched after it was captured.
    const struct timespec times[2] = {{1000, 0}, {1000, 0}};
    // Sets the modification time to second 1000, far from the captured one. The contents stay the
    // same.
    ASSERT_EQ(::utimensat(AT_FDCWD, encoded(executablePath).constData(), times, 0), 0);
    EXPECT_EQ(attempt(executable), "nativeMissing");
    const ExecutableReference touched = AppSettings::executableIdentity(executablePath);
    EXPECT_EQ(attempt(touched), "ok");

    // Replaced by a file of another size.
    writeFile(executablePath, "#!/bin/sh\nexit 1\n\n", 0755);
    // The file grew from 17 to 18 bytes, so the reference taken before no longer fits.
    EXPECT_EQ(attempt(touched), "nativeMissing");

    // No longer executable.
    const ExecutableReference replaced = AppSettings::executableIdentity(executablePath);
    ASSERT_EQ(::chmod(encoded(executablePath).constData(), 0644), 0);
    EXPECT_EQ(attempt(AppSettings::executableIdentity(executablePath)), "nativeMissing");
    ASSERT_EQ(::chmod(encoded(executablePath).constData(), 0755), 0);
    // Permission is read at the time of the call and isn't part of the reference: one taken before
    // the two mode changes works again once the execute bits are back.
    EXPECT_EQ(attempt(replaced), "ok");
}

TEST_F(QuirnConsumerConfigurationTest, InitialRootThatIsNoLongerCurrentIsRefusedBeforeAnythingElse)
{
    // The path exists, but it leads to another folder than the one captured. A root the user chose
    // earlier must not pass to whatever took its place.
    const ImprovementProjectReference stale = staleProject(folderIn(QStringLiteral("src")));
    EXPECT_EQ(prepareOutcome(stale), "protectedConfiguration");
    // Even with an unknown tool, the stale root is reported first.
    EXPECT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("aider"), executable, stale)),
              "protectedConfiguration");
    // The stale root stops the call before anything is created.
    EXPECT_FALSE(exists(quirn));
}

TEST_F(QuirnConsumerConfigurationTest, InspectOfAProjectNoLongerCurrentIsRefused)
{
    prepareCodex();
    // The file itself is fine, so the refusal comes from the project. An answer about a folder
    // that has been replaced would be of no use.
    EXPECT_EQ(inspectOutcome(staleProject(folderIn(QStringLiteral("src")))), "protectedConfiguration");
}

TEST_F(QuirnConsumerConfigurationTest, InspectComparesTheCommandWithTheExecutableGivenNow)
{
    prepareCodex();
    // Same tool, other path. The file was written for the fixture's executable, so its command
    // doesn't match this one.
    const ExecutableReference other{.path = QStringLiteral("/usr/local/bin/codex")};
    EXPECT_EQ(outcome(Configuration::inspect(directory, QStringLiteral("codex"), other,
                                             currentProject(home.path()))),
              "protectedConfiguration");
}

// --- inspect: the allowed roots ------------------------------------------------------------------------------------

TEST_F(QuirnConsumerConfigurationTest, ProjectInsideARootIsAllowed)
{
    const QString src = folderIn(QStringLiteral("me/src"));
    const QString work = folderIn(QStringLiteral("me/work"));
    const QString app = folderIn(QStringLiteral("me/src/app"));
    // Shares its first letters with the root "src" but lies beside it. A comparison of plain text
    // prefixes would let it in; the match must end at a whole component.
    const QString srcs = folderIn(QStringLiteral("me/srcs"));
    const QByteArray bytes =
        documentText(QStringLiteral("codex"), command, "[\"" + escaped(src) + "\",\"" + escaped(work) + "\"]");
    writeCodex(bytes);

    const auto allowed = [&](const QString& project) {
        const auto inspection =
            Configuration::inspect(directory, QStringLiteral("codex"), executable, currentProject(project));
        EXPECT_EQ(outcome(inspection), "ok");
        // The bytes come back whether or not the project is allowed, so a caller can show the file
        // in both cases.
        EXPECT_EQ(inspection.value_or(Configuration::Inspection{}).bytes, std::optional(bytes));
        return inspection.value_or(Configuration::Inspection{}).allowed;
    };
    EXPECT_TRUE(allowed(app));
    EXPECT_TRUE(allowed(src));
    EXPECT_TRUE(allowed(work));
    EXPECT_FALSE(allowed(srcs));
    // A root opens what lies below it, not the folder above it.
    EXPECT_FALSE(allowed(home.path() + QStringLiteral("/me")));
}

TEST_F(QuirnConsumerConfigurationTest, NoRootsAllowNothingAndTheRootFolderAllowsEverything)
{
    prepareCodex();
    const auto none =
        Configuration::inspect(directory, QStringLiteral("codex"), executable, currentProject(home.path()));
    ASSERT_EQ(outcome(none), "ok");
    EXPECT_FALSE(none->allowed);

    // "/" already ends in a slash. Adding another before comparing would look for "//" and match
    // nothing, so both "/" itself and a folder below it are tried.
    writeCodex(documentText(QStringLiteral("codex"), command, "[\"\\/\"]"));
    const auto all = Configuration::inspect(directory, QStringLiteral("codex"), executable,
                                            currentProject(QStringLiteral("/")));
    ASSERT_EQ(outcome(all), "ok");
    EXPECT_TRUE(all->allowed);
    EXPECT_TRUE(Configuration::inspect(directory, QStringLiteral("codex"), executable, currentProject(home.path()))
                    ->allowed);
}

TEST_F(QuirnConsumerConfigurationTest, RootsMustBeCanonicalExistingFolders)
{
    const QString src = folderIn(QStringLiteral("src"));
    const QString link = home.path() + QStringLiteral("/src-link");
    makeLink(src, link);
    const QString file = home.path() + QStringLiteral("/plain");
    writeFile(file, "x");
    const ImprovementProjectReference project = currentProject(src);
    const QByteArray first = "\"" + escaped(src) + "\",";  // allows the project, and still the walk goes on

    // All of these begin with "/" and so pass validate(), which doesn't look at the disk.
    // inspect() must refuse each one: a link, a trailing or doubled slash, a missing folder, a
    // plain file, a "." component.
    for (const QString& root :
         {link, src + QLatin1Char('/'), home.path() + QStringLiteral("/missing"), file,
          home.path() + QStringLiteral("//src"), home.path() + QStringLiteral("/./src")}) {
        writeCodex(documentText(QStringLiteral("codex"), command, "[" + first + "\"" + escaped(root) + "\"]"));
        EXPECT_EQ(inspectOutcome(project), "protectedConfiguration") << root.toStdString();
    }
    // The same root listed twice is accepted, which also shows that the refusals above came from
    // the second entry.
    writeCodex(documentText(QStringLiteral("codex"), command, "[" + first + "\"" + escaped(src) + "\"]"));
    EXPECT_EQ(inspectOutcome(project), "ok");
}

// inspect() hands on all three words that validate() can give, so a caller can tell a malformed
// file from one that is refused.
TEST_F(QuirnConsumerConfigurationTest, InspectReportsValidationErrors)
{
    writeCodex(documentText(QStringLiteral("codex"), command, "[]")
                   .replace("\"schema_version\":1}", "\"schema_version\":1,\"x\":1}"));
    EXPECT_EQ(inspectOutcome(currentProject(home.path())), "invalidResponse");
    writeCodex(documentText(QStringLiteral("codex"), command, "[\"\"]"));
    EXPECT_EQ(inspectOutcome(currentProject(home.path())), "runtimeInvalid");
    writeCodex(documentText(QStringLiteral("codex"), command, "[\"a\"]"));
    EXPECT_EQ(inspectOutcome(currentProject(home.path())), "protectedConfiguration");
}

// --- Changes while reading ------------------------------------------------------------------------------------------

// The live operations with a read that runs `change` once, before its first real read.
Configuration::Operations changingOnFirstRead(std::function<void()> change)
{
    auto operations = Configuration::Operations::live();
    // Held by a shared pointer because a std::function copies its lambda: copies of the operations
    // then share one flag, and the change still happens only once.
    auto pending = std::make_shared<bool>(true);
    operations.read = [change = std::move(change), pending](int fd, void* buffer, size_t count) {
        // Clears the flag before the change runs, and then does the real read, so the reader sees
        // the file as it is after the change.
        if (std::exchange(*pending, false)) {
            change();
        }
        return ::read(fd, buffer, count);
    };
    return operations;
}

TEST_F(QuirnConsumerConfigurationTest, FileGrowingWhileReadIsRefused)
{
    prepareCodex();
    // A space at the end keeps the JSON valid, so checking the contents would find nothing. The
    // file must be compared with its state before the read.
    const auto operations = changingOnFirstRead([&] {
        const int fd = ::open(encoded(codexFile).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, " ", 1), 1);
        ::close(fd);
    });
    EXPECT_EQ(outcome(Configuration::inspect(directory, QStringLiteral("codex"), executable,
                                             currentProject(home.path()), operations)),
              "protectedConfiguration");
}

TEST_F(QuirnConsumerConfigurationTest, FileGrowingPastTheLimitWhileReadIsRefused)
{
    prepareCodex();
    const auto operations = changingOnFirstRead([&] {
        const int fd = ::open(encoded(codexFile).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // A whole limit's worth of bytes on top of a file that isn't empty. The size was fine when
        // the file was opened, so the limit has to hold for the bytes actually read as well.
        const QByteArray padding(Configuration::kMaximumFileBytes, ' ');
        ASSERT_EQ(::write(fd, padding.constData(), size_t(padding.size())), ssize_t(padding.size()));
        ::close(fd);
    });
    EXPECT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("codex"), executable, std::nullopt,
                                             operations)),
              "protectedConfiguration");
}

TEST_F(QuirnConsumerConfigurationTest, FileReplacedWhileReadIsRefused)
{
    prepareCodex();
    const QString replacement = directory + QStringLiteral("/replacement");
    // Same bytes and same mode as the original. The open descriptor goes on reading the old file,
    // so the swap shows only if the path is looked at again afterwards.
    writeFile(replacement, contents(codexFile));
    const auto operations = changingOnFirstRead([&] {
        ASSERT_EQ(::rename(encoded(replacement).constData(), encoded(codexFile).constData()), 0);
    });
    EXPECT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("codex"), executable, std::nullopt,
                                             operations)),
              "protectedConfiguration");
}

TEST_F(QuirnConsumerConfigurationTest, FileGivenASecondLinkWhileReadIsRefused)
{
    prepareCodex();
    const auto operations = changingOnFirstRead([&] {
        // Contents and size don't change; the link count goes from 1 to 2 during the read. The
        // condition checked at the start must still hold at the end.
        ASSERT_EQ(::link(encoded(codexFile).constData(), encoded(directory + QStringLiteral("/extra")).constData()),
                  0);
    });
    EXPECT_EQ(outcome(Configuration::inspect(directory, QStringLiteral("codex"), executable,
                                             currentProject(home.path()), operations)),
              "protectedConfiguration");
}

TEST_F(QuirnConsumerConfigurationTest, FolderReplacedWhileTheFileIsReadIsRefused)
{
    prepareCodex();
    const QString moved = quirn + QStringLiteral("/moved");
    const auto operations = changingOnFirstRead([&] {
        // The file stays readable through its descriptor although the path now leads to a new,
        // empty and equally private folder. Checking the file alone would miss it.
        ASSERT_EQ(::rename(encoded(directory).constData(), encoded(moved).constData()), 0);
        ASSERT_EQ(::mkdir(encoded(directory).constData(), 0700), 0);
    });
    EXPECT_EQ(outcome(Configuration::inspect(directory, QStringLiteral("codex"), executable,
                                             currentProject(home.path()), operations)),
              "protectedConfiguration");
}

TEST_F(QuirnConsumerConfigurationTest, InterruptedReadsAreRetriedAndReadErrorsRefused)
{
    prepareCodex();
    auto operations = Configuration::Operations::live();
    int calls = 0;
    operations.read = [&](int fd, void* buffer, size_t count) -> ssize_t {
        // An interrupted call is no failure: the reader has to try again.
        if (++calls == 1) {
            errno = EINTR;
            return -1;
        }
        // One byte at a time: many reads make up one file.
        return ::read(fd, buffer, std::min<size_t>(count, 1));
    };
    const auto inspection = Configuration::inspect(directory, QStringLiteral("codex"), executable,
                                                   currentProject(home.path()), operations);
    ASSERT_EQ(outcome(inspection), "ok");
    EXPECT_EQ(inspection->bytes, std::optional(contents(codexFile)));
    // With one byte per call, the number of calls exceeds the file's length, which is well over
    // 100. It proves that the replaced read was the one in use.
    EXPECT_GT(calls, 100);

    operations.read = [](int, void*, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(outcome(Configuration::inspect(directory, QStringLiteral("codex"), executable,
                                             currentProject(home.path()), operations)),
              "protectedConfiguration");
    // A read that claims more than it was asked for is not believed.
    operations.read = [](int, void*, size_t count) -> ssize_t { return ssize_t(count + 1); };
    // The live read accepts the file, so the refusal after this comes from the read's false count.
    EXPECT_EQ(prepareOutcome(), "ok");
    EXPECT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("codex"), executable, std::nullopt,
                                             operations)),
              "protectedConfiguration");
}

// --- Publication and races -----------------------------------------------------------------------------------------

TEST_F(QuirnConsumerConfigurationTest, LosingARaceWithoutARootUsesTheWinnersFile)
{
    auto operations = Configuration::Operations::live();
    // Kept before the member is replaced, since the new function still needs the real call.
    const auto live = operations.renameExclusive;
    operations.renameExclusive = [&](int folder, const char* from, const char* to) {
        // The other preparer publishes first.
        EXPECT_EQ(prepareOutcome(), "ok");
        // The real call now finds codex.json in place and must fail without replacing it. The
        // outer prepare() then reads that file and, being satisfied with it, succeeds.
        return live(folder, from, to);
    };
    EXPECT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("codex"), executable, std::nullopt,
                                             operations)),
              "ok");
    EXPECT_EQ(contents(codexFile), documentText(QStringLiteral("codex"), command, "[]"));
    // The loser's temporary file has to be gone, and the winner's must have no second name.
    EXPECT_EQ(statusOf(codexFile).st_nlink, 1u);
    EXPECT_TRUE(temporaryNames(directory).isEmpty());
}

// The same race, but the caller wanted a root and the winner's file has none. It is refused just
// as an existing file would be, and the winner's file stays as it was.
TEST_F(QuirnConsumerConfigurationTest, LosingARaceWithARootIsRefused)
{
    const QString project = folderIn(QStringLiteral("src"));
    auto operations = Configuration::Operations::live();
    const auto live = operations.renameExclusive;
    operations.renameExclusive = [&](int folder, const char* from, const char* to) {
        EXPECT_EQ(prepareOutcome(), "ok");
        return live(folder, from, to);
    };
    EXPECT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("codex"), executable,
                                             currentProject(project), operations)),
              "protectedConfiguration");
    EXPECT_EQ(contents(codexFile), documentText(QStringLiteral("codex"), command, "[]"));
    EXPECT_TRUE(temporaryNames(directory).isEmpty());
}

TEST_F(QuirnConsumerConfigurationTest, LosingARaceToAFileForAnotherExecutableIsRefused)
{
    auto operations = Configuration::Operations::live();
    const auto live = operations.renameExclusive;
    const QByteArray other = documentText(QStringLiteral("codex"), QStringLiteral("'/other'"), "[]");
    operations.renameExclusive = [&](int folder, const char* from, const char* to) {
        // The winner is written directly, because prepare() in this test would write the expected
        // command. Losing a race doesn't lower the demands: the file found is validated in full.
        writeFile(codexFile, other);
        return live(folder, from, to);
    };
    EXPECT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("codex"), executable, std::nullopt,
                                             operations)),
              "protectedConfiguration");
    EXPECT_EQ(contents(codexFile), other);
    EXPECT_TRUE(temporaryNames(directory).isEmpty());
}

TEST_F(QuirnConsumerConfigurationTest, WithoutAnExclusiveRenameTheHardLinkPublishes)
{
    auto operations = Configuration::Operations::live();
    operations.renameExclusive = [](int, const char*, const char*) {
        // The error given when a file system doesn't support an exclusive rename. prepare() then
        // links the temporary file to the final name, which also fails if that name is taken.
        errno = EINVAL;
        return -1;
    };
    EXPECT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("codex"), executable, std::nullopt,
                                             operations)),
              "ok");
    EXPECT_EQ(contents(codexFile), documentText(QStringLiteral("codex"), command, "[]"));
    // Linking leaves two names for a moment. A count of 1 shows that the temporary one was
    // removed; with 2 the next reader would refuse the file.
    EXPECT_EQ(statusOf(codexFile).st_nlink, 1u);
    EXPECT_TRUE(temporaryNames(directory).isEmpty());

    // The hard link also loses a race as the rename does.
    ASSERT_EQ(::unlink(encoded(codexFile).constData()), 0);
    operations.renameExclusive = [&](int, const char*, const char*) {
        EXPECT_EQ(prepareOutcome(), "ok");
        // Set after the other preparer has run, since its calls could change errno. This value
        // means that the system lacks the call, and it leads to the hard link as well.
        errno = ENOSYS;
        return -1;
    };
    EXPECT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("codex"), executable, std::nullopt,
                                             operations)),
              "ok");
    // By now codex.json exists, so asking for a root is refused here too.
    EXPECT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("codex"), executable,
                                             currentProject(home.path()), operations)),
              "protectedConfiguration");
    EXPECT_TRUE(temporaryNames(directory).isEmpty());
}

TEST_F(QuirnConsumerConfigurationTest, PublicationFailureLeavesNoTemporaryFile)
{
    auto operations = Configuration::Operations::live();
    QString seen;
    operations.renameExclusive = [&](int, const char* from, const char*) {
        seen = QString::fromUtf8(from);
        // Neither a lost race nor a missing feature, so there is nothing to fall back on and the
        // call must fail.
        errno = EACCES;
        return -1;
    };
    EXPECT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("codex"), executable, std::nullopt,
                                             operations)),
              "protectedConfiguration");
    EXPECT_FALSE(exists(codexFile));
    EXPECT_TRUE(temporaryNames(directory).isEmpty());
    // The temporary name: ".bootstrap-" and an upper-case UUID.
    ASSERT_TRUE(seen.startsWith(u".bootstrap-"));
    // ".bootstrap-" is 11 characters long, so the UUID starts at index 11. Parsing may accept
    // lower case, hence the comparison with the upper-case form below.
    const auto uuid = Uuid::parse(QStringView(seen).mid(11));
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->upperText(), seen.mid(11));
}

TEST_F(QuirnConsumerConfigurationTest, FolderReplacedWhileTheWinnersFileIsReadIsRefused)
{
    auto operations = Configuration::Operations::live();
    const auto live = operations.renameExclusive;
    const QString moved = quirn + QStringLiteral("/moved");
    // The replaced read looks at this so that the folder is moved at the first read only; a second
    // rename would fail.
    bool renamed = false;
    // The race is lost, and the folder is moved away while the winner's file is read.
    operations.renameExclusive = [&](int folder, const char* from, const char* to) {
        EXPECT_EQ(prepareOutcome(), "ok");
        return live(folder, from, to);
    };
    // Belongs to the outer prepare() alone; the inner one uses the live read. The first call here
    // therefore reads the winner's file after the lost race.
    operations.read = [&](int fd, void* buffer, size_t count) {
        if (!std::exchange(renamed, true)) {
            EXPECT_EQ(::rename(encoded(directory).constData(), encoded(moved).constData()), 0);
            EXPECT_EQ(::mkdir(encoded(directory).constData(), 0700), 0);
        }
        return ::read(fd, buffer, count);
    };
    EXPECT_EQ(outcome(Configuration::prepare(directory, QStringLiteral("codex"), executable, std::nullopt,
                                             operations)),
              "protectedConfiguration");
    // Without this the test could pass for another reason, with the folder never moved.
    EXPECT_TRUE(renamed);
    // The temporary file was made in the folder that is now called "moved", so that is the place
    // to look for leftovers.
    EXPECT_TRUE(temporaryNames(moved).isEmpty());
}

TEST_F(QuirnConsumerConfigurationTest, ConcurrentPreparersAllSucceedWithOneFile)
{
    constexpr int kPreparers = 8;
    std::atomic<int> ready = 0;
    // Sized in advance, so each thread writes its own element and no lock is needed.
    std::vector<std::string> outcomes(kPreparers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPreparers; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            // Holds each thread until all eight have started, which makes it likely that several
            // find no file and try to publish together.
            while (ready.load() < kPreparers) {
                std::this_thread::yield();
            }
            outcomes[size_t(i)] =
                outcome(Configuration::prepare(directory, QStringLiteral("codex"), executable, std::nullopt));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Checked after joining, when all results are written. Losing a thread race without a root
    // counts as success, so each one must report "ok".
    for (const std::string& result : outcomes) {
        EXPECT_EQ(result, "ok");
    }
    // One file and no temporary names, however many of the eight got as far as writing one.
    EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("codex.json")});
    EXPECT_EQ(contents(codexFile), documentText(QStringLiteral("codex"), command, "[]"));
}

// Linux lists a process's open descriptors here. Reading the list opens one itself, but that
// happens in both counts and cancels out in the comparison.
int openDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

TEST_F(QuirnConsumerConfigurationTest, NoDescriptorIsLeftOpenOnAnyPath)
{
    // Each call below leaves by another way: new file, valid file, refused root, inspection,
    // malformed contents, wrong file mode, wrong folder mode. A descriptor forgotten on one of
    // them would raise the final count.
    const int before = openDescriptorCount();
    prepareCodex();
    EXPECT_EQ(prepareOutcome(), "ok");
    EXPECT_EQ(prepareOutcome(currentProject(home.path())), "protectedConfiguration");
    EXPECT_EQ(inspectOutcome(currentProject(home.path())), "ok");
    writeCodex("{}");
    EXPECT_EQ(inspectOutcome(currentProject(home.path())), "invalidResponse");
    ASSERT_EQ(::chmod(encoded(codexFile).constData(), 0644), 0);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    ASSERT_EQ(::chmod(encoded(quirn).constData(), 0755), 0);
    EXPECT_EQ(prepareOutcome(), "protectedConfiguration");
    EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
