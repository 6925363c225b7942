// Finding each agent family's executable, and deciding its availability from
// the runtime's capability replies.
#include "AgentSetupTesting.h"
#include "foundation/AppFolders.h"
#include "foundation/Text.h"
#include "models/settings/AppSettings.h"
#include "services/setup/AgentDiscoveryService.h"
#include "services/runtime/QuirnRuntimeTesting.h"
#include "support/EventLoop.h"
#include "support/Printers.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Availability = AgentDiscoveryResult::Availability;
using Capabilities = AgentDiscoveryService::Capabilities;
using Discovery = AgentDiscoveryService::Discovery;
using test::failedWith;

// Runs the event loop until the task is ready, then takes its result. The loop has to turn because
// discovery waits on asynchronous work. The task is taken by reference, so the caller keeps the
// coroutine alive meanwhile. After 60 seconds the expectation fails, but waitFor still waits for
// the task to finish.
template <typename Outcome>
Outcome outcome(QCoro::Task<Outcome>& task)
{
    EXPECT_TRUE(test::runEventLoopUntil([&] { return task.isReady(); }, 60s));
    return QCoro::waitFor(task);
}

// The application's PATH for one test.
class SearchPath {
public:
    // The old value is read in the initializer list, before the body overwrites it. PATH belongs
    // to the whole process, so an instance must stay in scope for as long as the lookup under test
    // runs.
    explicit SearchPath(const QString& path) : old_(qgetenv("PATH")) { qputenv("PATH", path.toUtf8()); }
    ~SearchPath() { qputenv("PATH", old_); }

private:
    QByteArray old_;
};

// Builds the record a runtime would report for one family. The id must be one AgentFamilies knows,
// because the result of fromRawValue is dereferenced unchecked. For example, "grok" gets schema 3
// and "native_default", while "codex" gets schema 2 and "explicit". Tests change the version to
// make two records of the same family unequal.
QuirnGenerationFamily familyRecord(const QString& id, const QString& version = QStringLiteral("1.0.0"))
{
    const bool native = id == u"agy" || id == u"grok";
    return QuirnGenerationFamily{
        .id = id,
        .displayName = AgentFamilies::name(*AgentFamilies::fromRawValue(id)),
        .executableNames = {id},
        .generationSchema = native ? 3 : 2,
        .modelSelectionKinds = {native ? QStringLiteral("native_default") : QStringLiteral("explicit")},
        .defaultModelSelection = ImprovementModelSelection::nativeDefault(),
        .admission = QuirnGenerationAdmission{.status = QStringLiteral("unverified"),
                                              .admittedVersion = version},
    };
}

// The order must match AgentFamilies::allCases, since tests compare both lists by index. Codex
// comes first and grok last, and some tests rely on that by replacing element 0 or popping the
// last one.
std::vector<QuirnGenerationFamily> allRecords()
{
    return {familyRecord(QStringLiteral("codex")), familyRecord(QStringLiteral("claude")),
            familyRecord(QStringLiteral("agy")), familyRecord(QStringLiteral("grok"))};
}

class AgentDiscoveryServiceTest : public test::ProcessHygieneTest {
protected:
    void SetUp() override
    {
        ProcessHygieneTest::SetUp();
        tools = home.path() + QStringLiteral("/.local/bin");
        elsewhere = home.path() + QStringLiteral("/elsewhere");
        ASSERT_TRUE(QDir().mkpath(tools));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        const QString runtimePath = home.path() + QStringLiteral("/runtime");
        test::writeFile(runtimePath, "#!/bin/sh\nexit 0\n", 0755);
        // The identity describes the file as it is now, so the script has to be written first. A
        // test that rewrites the runtime must capture the identity again, or discovery treats the
        // launch as out of date.
        launch = QuirnLaunchDescriptor{.executable = AppSettings::executableIdentity(runtimePath), .argumentPrefix = {}};
    }

    // Returns the path as given, without resolving links, so expectations about found tools pass
    // it through test::realPath. Mode 0644 gives a file that exists but cannot be run.
    QString writeTool(const QString& path, mode_t mode = 0755)
    {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        test::writeFile(path, "#!/bin/sh\nexit 0\n", mode);
        return path;
    }

    // Runs one discovery to its end with the given resolver and reader. The service is a local,
    // which works because outcome finishes the task before this function returns.
    Discovery discover(AgentDiscoveryService::Resolver resolver, AgentDiscoveryService::CapabilityReader reader,
                       std::shared_ptr<QuirnCancellationOwner> owner = std::make_shared<QuirnCancellationOwner>())
    {
        const AgentDiscoveryService service(std::move(resolver), std::move(reader));
        QCoro::Task<Discovery> task = service.discover(launch, {}, std::move(owner));
        return outcome(task);
    }

    // A resolver that finds exactly the families written to the tools folder.
    AgentDiscoveryService::Resolver toolsFolder() const
    {
        // The folder is captured by value, so the resolver does not depend on the fixture. It
        // ignores the configured path, which keeps these tests apart from the real search rules.
        return [folder = tools](AgentFamily family, const QString&) -> std::optional<ExecutableReference> {
            const QString path = folder + QLatin1Char('/') + AgentFamilies::rawValue(family);
            if (!QFile::exists(path)) {
                return std::nullopt;
            }
            // The identity is taken at lookup time. Discovery can compare it with the file later,
            // which is what the test of stale discoveries relies on.
            return AppSettings::executableIdentity(path);
        };
    }

    test::TemporaryHome home;
    QString tools;
    QString elsewhere;
    QuirnLaunchDescriptor launch;
};

// Sets up one file for each place a lookup can end: codex in the tools folder, grok in its own
// folder under home, and claude only in a folder on PATH. Agy is written nowhere, so its search
// has to come back empty.
TEST_F(AgentDiscoveryServiceTest, ResolutionFollowsTheSearchOrder)
{
    const QString installed = writeTool(tools + QStringLiteral("/codex"));
    const QString target = writeTool(elsewhere + QStringLiteral("/real-codex"));
    const QString link = elsewhere + QStringLiteral("/linked-codex");
    test::makeLink(target, link);
    const QString plain = writeTool(elsewhere + QStringLiteral("/plain"), 0644);
    const QString ownFolder = writeTool(home.path() + QStringLiteral("/.grok/bin/grok"));
    const QString onPath = writeTool(elsewhere + QStringLiteral("/claude"));
    // The elsewhere folder is on PATH but holds no file called plain "codex", so the blank
    // configured path can only lead to the one in tools. The system folders stay listed because
    // the lookup runs which.
    const SearchPath path(elsewhere + QStringLiteral(":/usr/bin:/bin"));

    struct Case {
        const char* name;
        AgentFamily family;
        QString configured;
        std::optional<QString> expected;
    };
    // A configured path is trimmed, and if anything is left it is the only place looked at. Two
    // spaces, the target and a newline give the target, while " \n\t" trims to nothing and starts
    // the search. A path that is missing, relative, a folder or not executable gives no result,
    // although tools holds a working codex.
    const Case cases[] = {
        {"blank configured path searches", AgentFamily::Codex, QStringLiteral(" \n\t"), test::realPath(installed)},
        {"configured path wins", AgentFamily::Codex, QStringLiteral("  %1\n").arg(target), test::realPath(target)},
        {"configured link gives its target", AgentFamily::Codex, link, test::realPath(target)},
        {"configured ~ is the home folder", AgentFamily::Codex, QStringLiteral("~/elsewhere/real-codex"),
         test::realPath(target)},
        {"configured but missing never searches", AgentFamily::Codex, elsewhere + QStringLiteral("/gone"),
         std::nullopt},
        {"configured relative path", AgentFamily::Codex, QStringLiteral("elsewhere/real-codex"), std::nullopt},
        {"configured folder", AgentFamily::Codex, elsewhere, std::nullopt},
        {"configured but not executable", AgentFamily::Codex, plain, std::nullopt},
        {"the family's own folder", AgentFamily::Grok, QString(), test::realPath(ownFolder)},
        {"which through the application's PATH", AgentFamily::Claude, QString(), test::realPath(onPath)},
        {"nowhere", AgentFamily::Agy, QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ExecutableReference> found = AgentDiscoveryService::resolve(c.family, c.configured);
        // This has to be an ASSERT: once both sides agree on having a value, the expected one can
        // be dereferenced below.
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(*found, AppSettings::executableIdentity(*c.expected));
        }
    }
}

// Checks the environment and arguments prepared for the lookup without running it. The PATH passed
// on must hold both the application's own entries and the tools folder under home. The family's
// own folder comes last among the candidates, still written with its tilde.
TEST_F(AgentDiscoveryServiceTest, LookupSeesOnlyItsFourVariables)
{
    const SearchPath path(QStringLiteral("/somewhere:/usr/bin"));
    const ClaudeExecutableDiscoveryOptions options = AgentDiscoveryService::lookupOptions(AgentFamily::Agy);
    ASSERT_EQ(options.environment.size(), 4u);
    EXPECT_EQ(options.environment.at(QStringLiteral("HOME")), home.path());
    EXPECT_TRUE(options.environment.at(QStringLiteral("PATH")).contains(QStringLiteral("/somewhere")));
    EXPECT_TRUE(options.environment.at(QStringLiteral("PATH")).contains(tools));
    EXPECT_EQ(options.lookupArguments, (QStringList{QStringLiteral("which"), QStringLiteral("agy")}));
    EXPECT_EQ(options.candidatePaths.last(), QStringLiteral("~/.agy/bin/agy"));
}

// What each probe answers, by family; the runtime-wide probe answers allRecords().
struct Replies {
    // Holds an answer for each family a test expects to be probed. An unexpected probe makes at()
    // throw, so it cannot pass unnoticed.
    std::map<QString, Capabilities> perFamily;
    // The probes in the order they were made, with "*" standing for the runtime-wide one.
    QStringList probed;

    // The returned reader points back at this object, so the object must outlive each discovery
    // that uses it. The reader is also a coroutine lambda, whose captures live in the lambda and
    // not in the coroutine frame, so the lambda too must last until its task is done.
    AgentDiscoveryService::CapabilityReader reader()
    {
        return [this](QuirnLaunchDescriptor, std::optional<QString> cli, std::optional<AgentExecutableSnapshot>,
                      std::shared_ptr<QuirnCancellationOwner>) -> QCoro::Task<Capabilities> {
            probed << cli.value_or(QStringLiteral("*"));
            if (!cli) {
                co_return QuirnGenerationCapabilities{.families = allRecords()};
            }
            co_return perFamily.at(*cli);
        };
    }
};

// Builds a reply that holds both the family records and a preflight for one family. The digest is
// 64 times "e", and the admission test below uses the same letter to name the same file. Passing
// other families makes the reply disagree with the runtime-wide one.
Capabilities preflight(const QString& cli, const QString& status, std::vector<QuirnGenerationFamily> families = allRecords())
{
    return QuirnGenerationCapabilities{
        .families = std::move(families),
        .preflight = QuirnGenerationPreflight{.cli = cli, .status = status, .executableSHA256 = QString(64, u'e')}};
}

// Puts one codex reply after another through discovery. A status is believed only if the preflight
// names the probed family and the family's record equals the runtime-wide one; otherwise the
// result is Incompatible and the digest is dropped.
TEST_F(AgentDiscoveryServiceTest, AvailabilityComesFromAConsistentPreflight)
{
    struct Case {
        const char* name;
        Capabilities reply;
        Availability expected;
        bool digest;  // the preflight's digest is kept
    };
    std::vector<QuirnGenerationFamily> otherVersion = allRecords();
    // The runtime-wide reply lists codex with version 1.0.0, so 2.0.0 here makes the two records
    // differ even though the preflight says "compatible".
    otherVersion[0] = familyRecord(QStringLiteral("codex"), QStringLiteral("2.0.0"));
    const Case cases[] = {
        {"compatible", preflight(QStringLiteral("codex"), QStringLiteral("compatible")), Availability::Compatible, true},
        {"admission unverified", preflight(QStringLiteral("codex"), QStringLiteral("admission_unverified")),
         Availability::AdmissionUnverified, true},
        {"missing keeps the snapshot", preflight(QStringLiteral("codex"), QStringLiteral("missing")),
         Availability::Missing, true},
        {"another status", preflight(QStringLiteral("codex"), QStringLiteral("invalid_executable")),
         Availability::Incompatible, true},
        {"another family's preflight", preflight(QStringLiteral("claude"), QStringLiteral("compatible")),
         Availability::Incompatible, false},
        {"record differs from the runtime-wide one", preflight(QStringLiteral("codex"), QStringLiteral("compatible"),
                                                              otherVersion),
         Availability::Incompatible, false},
        {"no preflight", QuirnGenerationCapabilities{.families = allRecords()}, Availability::Incompatible, false},
        {"probe failed", std::unexpected(GenerationError(QuirnSetupError::RuntimeInvalid)),
         Availability::Incompatible, false},
    };
    const QString codex = writeTool(tools + QStringLiteral("/codex"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Replies replies;
        replies.perFamily.emplace(QStringLiteral("codex"), c.reply);
        const Discovery found = discover(toolsFolder(), replies.reader());
        ASSERT_TRUE(found.has_value()) << test::describe(found.error());
        ASSERT_EQ(found->size(), 4u);
        const AgentDiscoveryResult& result = found->front();
        EXPECT_EQ(result.family, AgentFamily::Codex);
        EXPECT_EQ(result.availability, c.expected);
        ASSERT_TRUE(result.executable.has_value());
        // The executable found by the lookup is kept in each case, even where the runtime reports
        // it as missing or the probe fails.
        EXPECT_EQ(result.executable->executable.path, test::realPath(codex));
        // The runtime-wide record is what must be reported. In the case with version 2.0.0, the
        // result therefore still shows 1.0.0.
        EXPECT_EQ(result.capability, familyRecord(QStringLiteral("codex")));
        EXPECT_EQ(result.executableSHA256.has_value(), c.digest);
        // The families without a tool are missing, unprobed, with the runtime's record.
        for (std::size_t index = 1; index < 4; ++index) {
            EXPECT_EQ((*found)[index].family, AgentFamilies::allCases[index]);
            EXPECT_EQ((*found)[index].availability, Availability::Missing);
            EXPECT_EQ((*found)[index].capability, allRecords()[index]);
        }
        // Only codex has a tool, so there is one runtime-wide probe followed by one family probe.
        // A third entry would mean that a family without an executable was probed.
        EXPECT_EQ(replies.probed, (QStringList{QStringLiteral("*"), QStringLiteral("codex")}));
    }
}

// The runtime judges the executable it is asked about, so the probed family's
// admission may name that file where the runtime-wide reply names another (or
// none); nothing else may differ.
TEST_F(AgentDiscoveryServiceTest, AProbedFamilysAdmissionMayNameTheProbedFile)
{
    // Makes a verified codex record whose executable digest is one letter repeated 64 times. The
    // other digests are constant, so the letter alone decides whether the admission names the
    // probed file.
    const auto admitted = [](QChar digest, const QString& version = QStringLiteral("0.46.0")) {
        QuirnGenerationFamily family = familyRecord(QStringLiteral("codex"));
        family.admission = QuirnGenerationAdmission{.status = QStringLiteral("verified"),
                                                    .admittedVersion = version,
                                                    .executableSHA256 = QString(64, digest),
                                                    .recipeSHA256 = QString(64, u'a'),
                                                    .parserSHA256 = QString(64, u'b'),
                                                    .evidenceSHA256 = QString(64, u'c')};
        return family;
    };
    // Starts from the admission that would be accepted and changes only the display name. A
    // rejection therefore comes from the description and not from the digest.
    const auto renamed = [&] {
        QuirnGenerationFamily family = admitted(u'e');
        family.displayName = QStringLiteral("Codex CLI");
        return family;
    };
    const struct {
        const char* name;
        QuirnGenerationFamily entry;
        Availability expected;
    } cases[] = {
        {"the probed file's own admission", admitted(u'e'), Availability::Compatible},
        {"an admission of another file", admitted(u'f'), Availability::Incompatible},
        {"another description besides", renamed(), Availability::Incompatible},
    };
    writeTool(tools + QStringLiteral("/codex"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QuirnGenerationFamily> families = allRecords();
        families[0] = c.entry;
        Replies replies;
        replies.perFamily.emplace(QStringLiteral("codex"),
                                  preflight(QStringLiteral("codex"), QStringLiteral("compatible"), families));
        const Discovery found = discover(toolsFolder(), replies.reader());
        ASSERT_TRUE(found.has_value()) << test::describe(found.error());
        EXPECT_EQ(found->front().availability, c.expected);
        if (c.expected == Availability::Compatible) {
            // Here the record from the probe replaces the runtime-wide one, so the installed
            // version is 0.46.0 and not the 1.0.0 of allRecords().
            EXPECT_EQ(found->front().capability, c.entry);
            EXPECT_EQ(found->front().installedVersion(), QStringLiteral("0.46.0"));
        }
    }
}

// Grok's own probe would answer "compatible" with a full set of records. Its absence from the
// runtime-wide reply is thus the one thing that can make it Incompatible.
TEST_F(AgentDiscoveryServiceTest, FamilyMissingFromTheRuntimeWideReplyIsIncompatible)
{
    writeTool(tools + QStringLiteral("/grok"));
    Replies replies;
    replies.perFamily.emplace(QStringLiteral("grok"), preflight(QStringLiteral("grok"), QStringLiteral("compatible")));
    // Wraps the usual reader, because that one answers the runtime-wide probe with the full set of
    // families.
    const AgentDiscoveryService service(toolsFolder(), [&](QuirnLaunchDescriptor l, std::optional<QString> cli,
                                                           std::optional<AgentExecutableSnapshot> e,
                                                           std::shared_ptr<QuirnCancellationOwner> o)
                                                           -> QCoro::Task<Capabilities> {
        if (!cli) {
            std::vector<QuirnGenerationFamily> withoutGrok = allRecords();
            // Grok is the last record, so this removes exactly that family.
            withoutGrok.pop_back();
            co_return QuirnGenerationCapabilities{.families = withoutGrok};
        }
        // The reader is held in a local so that it lives in this coroutine's frame until the
        // awaited probe ends. A temporary would be destroyed first, and the probe would then use
        // captures that are gone.
        const AgentDiscoveryService::CapabilityReader reader = replies.reader();
        QCoro::Task<Capabilities> probe = reader(std::move(l), std::move(cli), std::move(e), std::move(o));
        co_return co_await probe;
    });
    QCoro::Task<Discovery> task = service.discover(launch, {}, std::make_shared<QuirnCancellationOwner>());
    const Discovery found = outcome(task);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->back().availability, Availability::Incompatible);
    EXPECT_FALSE(found->back().capability.has_value());
}

// A tool that changed between its lookup and its capture, or during its probe,
// or a runtime that changed during a probe: the reply no longer speaks for it.
TEST_F(AgentDiscoveryServiceTest, StaleDiscoveryIsFenced)
{
    const QString codex = writeTool(tools + QStringLiteral("/codex"));
    const QString replacement = writeTool(elsewhere + QStringLiteral("/replacement"));
    test::backdate(codex);
    test::backdate(launch.executable.path);
    // Backdating changes the file's metadata, so the identity taken in SetUp no longer fits and
    // has to be captured again.
    launch.executable = AppSettings::executableIdentity(launch.executable.path);

    struct Case {
        const char* name;
        // The two hooks mark the moments at which a file can change: after the resolver has its
        // reference but before the executable is captured, and while the family probe runs.
        std::function<void()> afterLookup;
        std::function<void()> duringProbe;
        Availability expected;
    };
    // The new script has the same length as the old one, 17 bytes, so the file size does not give
    // the change away. That is why the files are backdated before their identity is taken.
    const auto rewrite = [&] { test::writeFile(codex, "#!/bin/sh\nexit 3\n", 0755); };
    // Puts another file with the very same bytes under the tool's name. Equal content is not
    // enough here: the result must still be Missing.
    const auto renameOver = [&] {
        ASSERT_TRUE(QFile::remove(codex));
        ASSERT_TRUE(QFile::copy(replacement, codex));
    };
    const auto rewriteRuntime = [&] { test::writeFile(launch.executable.path, "#!/bin/sh\nexit 9\n", 0755); };
    // The moment decides the outcome. A tool changed before its capture no longer matches what was
    // looked up and counts as Missing; a change to the tool or the runtime during the probe makes
    // the reply worthless, so the family is Incompatible.
    const Case cases[] = {
        {"unchanged", [] {}, [] {}, Availability::Compatible},
        {"rewritten before capture", rewrite, [] {}, Availability::Missing},
        {"renamed over before capture", renameOver, [] {}, Availability::Missing},
        {"rewritten during the probe", [] {}, rewrite, Availability::Incompatible},
        {"runtime rewritten during the probe", [] {}, rewriteRuntime, Availability::Incompatible},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case may have changed both files, so they are restored first. The order matters:
        // write, then backdate, then capture the runtime's identity, since each step changes what
        // the next one depends on.
        writeTool(codex);
        test::backdate(codex);
        test::writeFile(launch.executable.path, "#!/bin/sh\nexit 0\n", 0755);
        test::backdate(launch.executable.path);
        launch.executable = AppSettings::executableIdentity(launch.executable.path);

        const AgentDiscoveryService::Resolver lookup = toolsFolder();
        Replies replies;
        replies.perFamily.emplace(QStringLiteral("codex"),
                                  preflight(QStringLiteral("codex"), QStringLiteral("compatible")));
        const auto reader = replies.reader();
        const Discovery found = discover(
            [&](AgentFamily family, const QString& configured) {
                // The reference must be taken before the hook runs. The other way round, it would
                // describe the changed file and nothing would be stale.
                auto reference = lookup(family, configured);
                if (family == AgentFamily::Codex) {
                    c.afterLookup();
                }
                return reference;
            },
            [&](QuirnLaunchDescriptor l, std::optional<QString> cli, std::optional<AgentExecutableSnapshot> e,
                std::shared_ptr<QuirnCancellationOwner> o) -> QCoro::Task<Capabilities> {
                // The runtime-wide probe comes first and must not trigger the hook, or the runtime
                // would already have changed before codex was looked up.
                if (cli) {
                    c.duringProbe();
                }
                QCoro::Task<Capabilities> probe = reader(std::move(l), std::move(cli), std::move(e), std::move(o));
                co_return co_await probe;
            });
        ASSERT_TRUE(found.has_value()) << test::describe(found.error());
        EXPECT_EQ(found->front().availability, c.expected);
    }
}

// Separates failures that end the whole discovery from those that only mark one family.
// Cancellation, a runtime that is not current, a failed runtime-wide probe and an unconfirmed
// cleanup each come back as the error of the discovery itself.
TEST_F(AgentDiscoveryServiceTest, FailuresThatStopTheWholeDiscovery)
{
    writeTool(tools + QStringLiteral("/codex"));
    // Claude is installed as well, so a discovery that wrongly went on after codex failed would
    // show up as an extra "claude" in the probe list.
    writeTool(tools + QStringLiteral("/claude"));
    QuirnLaunchDescriptor staleLaunch = launch;
    // One byte too many makes the descriptor disagree with the file on disk, without touching the
    // file that the other cases need.
    staleLaunch.executable.byteSize = *staleLaunch.executable.byteSize + 1;
    const GenerationError invalidReply = QuirnProtocolError::invalidResponse();

    struct Case {
        const char* name;
        std::optional<GenerationError> runtimeWide;  // else the families' reply
        std::optional<GenerationError> codexProbe;
        bool stale;
        bool cancelFirst;
        GenerationError expected;
        // Shows how far discovery got. An empty list means that it stopped before asking the
        // runtime anything.
        QStringList probed;
    };
    const Case cases[] = {
        {"cancelled first", std::nullopt, std::nullopt, false, true, CancellationError{}, {}},
        {"runtime not current", std::nullopt, std::nullopt, true, false, QuirnSetupError::RuntimeInvalid, {}},
        {"runtime-wide failure unchanged", invalidReply, std::nullopt, false, false, invalidReply,
         {QStringLiteral("*")}},
        {"cancelled during the runtime-wide probe", CancellationError{}, std::nullopt, false, false,
         CancellationError{}, {QStringLiteral("*")}},
        {"cleanup unconfirmed in a family probe", std::nullopt, QuirnSetupError::CleanupUnconfirmed, false, false,
         QuirnSetupError::CleanupUnconfirmed, {QStringLiteral("*"), QStringLiteral("codex")}},
        {"cancelled in a family probe", std::nullopt, CancellationError{}, false, false, CancellationError{},
         {QStringLiteral("*"), QStringLiteral("codex")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList probed;
        auto owner = std::make_shared<QuirnCancellationOwner>();
        if (c.cancelFirst) {
            owner->cancel();
        }
        const AgentDiscoveryService service(
            toolsFolder(), [&](QuirnLaunchDescriptor, std::optional<QString> cli, std::optional<AgentExecutableSnapshot>,
                               std::shared_ptr<QuirnCancellationOwner> o) -> QCoro::Task<Capabilities> {
                probed << cli.value_or(QStringLiteral("*"));
                const std::optional<GenerationError>& failure = cli ? c.codexProbe : c.runtimeWide;
                if (failure) {
                    if (std::holds_alternative<CancellationError>(*failure)) {
                        // A cancelled probe goes together with a cancelled owner, so the fake
                        // reader sets both and discovery sees a consistent state.
                        o->cancel();
                    }
                    co_return std::unexpected(*failure);
                }
                // The second branch is converted to Capabilities explicitly so that both branches
                // have the same type.
                co_return cli ? preflight(*cli, QStringLiteral("compatible"))
                              : Capabilities(QuirnGenerationCapabilities{.families = allRecords()});
            });
        QCoro::Task<Discovery> task = service.discover(c.stale ? staleLaunch : launch, {}, owner);
        const Discovery found = outcome(task);
        EXPECT_TRUE(failedWith(found, c.expected));
        EXPECT_EQ(probed, c.probed);
    }
}

// The owner's cancel reaches the runtime-wide probe's child through the
// invocation attached to it; no family is looked up or probed after it.
TEST_F(AgentDiscoveryServiceTest, CancellingTheOwnerStopsTheRunningProbe)
{
    const QString pidFile = home.path() + QStringLiteral("/probe.pid");
    // The script uses exec, so the sleeping program keeps the process id of the child that was
    // started. The pid file then names the probe's own process and not a shell around it.
    test::writeFile(launch.executable.path,
                    QStringLiteral("#!/bin/sh\nexec %1 --pid-file %2\n")
                        .arg(text::shellQuoted(test::fixture("sleep-forever")), text::shellQuoted(pidFile))
                        .toUtf8(),
                    0755);
    launch.executable = AppSettings::executableIdentity(launch.executable.path);
    int lookups = 0;
    // With no reader given, the service runs its real probe against the script. The resolver only
    // counts calls, and a count of zero shows that no family was reached.
    const AgentDiscoveryService service([&](AgentFamily, const QString&) -> std::optional<ExecutableReference> {
        ++lookups;
        return std::nullopt;
    });
    auto owner = std::make_shared<QuirnCancellationOwner>();
    QCoro::Task<Discovery> task = service.discover(launch, {}, owner);
    // Cancelling before the child has written its pid would test a probe that had not properly
    // started, and there would be no process to check at the end.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return QFileInfo(pidFile).size() > 0; }, 10s));
    owner->cancel();
    const Discovery found = outcome(task);
    EXPECT_TRUE(failedWith(found, CancellationError{}));
    EXPECT_EQ(lookups, 0);
    EXPECT_TRUE(test::endsWithin(test::pidFrom(pidFile), 3s));
}

// Real probe children that misbehave while probing one family: the family
// alone is incompatible, unless the child's end cannot be confirmed.
TEST_F(AgentDiscoveryServiceTest, MisbehavingFamilyProbeChildren)
{
    writeTool(tools + QStringLiteral("/codex"));
    const QString reply = home.path() + QStringLiteral("/reply.json");
    // The answer the script prints for the runtime-wide probe. It has to be valid, because a
    // failure there would end discovery before codex is probed. The preflight is null because no
    // family was asked about.
    const nlohmann::json runtimeWide = {{"schema_version", 1},
                                        {"generation_schemas", {2, 3}},
                                        {"families", test::quirnManifest(2)["native_clis"]},
                                        {"preflight", nullptr}};
    test::writeFile(reply, test::bytesOf(runtimeWide));
    const QString pidFile = home.path() + QStringLiteral("/probe.pid");
    const auto fixture = [](const char* name, const QString& arguments) {
        return QStringLiteral("exec %1 %2").arg(text::shellQuoted(test::fixture(name)), arguments);
    };
    struct Case {
        const char* name;
        QString familyProbe;  // shell, run for the codex probe
        // Empty when only codex should suffer; otherwise the error with which the whole discovery
        // must fail.
        std::optional<GenerationError> failure;
        // Short where the time-out is what is tested; a child that must run
        // to its end gets one a loaded machine can meet.
        std::chrono::milliseconds deadline = 300ms;
    };
    const Case cases[] = {
        {"time-out", fixture("sleep-forever", QStringLiteral("--pid-file ") + text::shellQuoted(pidFile)), std::nullopt},
        {"SIGTERM ignored", fixture("ignore-term", QStringLiteral("--pid-file ") + text::shellQuoted(pidFile)),
         std::nullopt},
        {"oversized output", fixture("flood-output", QStringLiteral("70000")), std::nullopt, 20s},
        {"a grandchild holds the pipe", fixture("leave-grandchild", text::shellQuoted(pidFile)),
         QuirnSetupError::CleanupUnconfirmed, 20s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pid left over from the case before would be checked again below. The oversized output
        // case writes no pid file at all, which is why its existence is tested there.
        QFile::remove(pidFile);
        // The third argument tells the two kinds of probe apart. With --cli the script turns into
        // the misbehaving program through exec and never reaches cat; without it, cat prints the
        // prepared reply.
        test::writeFile(launch.executable.path,
                        QStringLiteral("#!/bin/sh\nif [ \"$3\" = --cli ]; then %1; fi\nexec cat %2\n")
                            .arg(c.familyProbe, text::shellQuoted(reply))
                            .toUtf8(),
                        0755);
        launch.executable = AppSettings::executableIdentity(launch.executable.path);
        // This lambda is no coroutine. It hands on the task that capabilities returns and moves
        // its arguments into that call, so the reference to the case is needed only until the call
        // is made.
        const AgentDiscoveryService service(
            toolsFolder(), [&c](QuirnLaunchDescriptor l, std::optional<QString> cli,
                                std::optional<AgentExecutableSnapshot> e, std::shared_ptr<QuirnCancellationOwner> o) {
                // The runtime-wide probe only has to answer: its deadline is
                // one a loaded machine meets.
                const std::chrono::milliseconds deadline = cli ? c.deadline : 20s;
                return AgentDiscoveryService::capabilities(
                    std::move(l), std::move(cli), std::move(e), std::move(o),
                    QuirnCapabilityOptions{.deadline = deadline, .terminationGrace = 200ms, .drainInterval = 300ms,
                                           .environment = std::nullopt});
            });
        QCoro::Task<Discovery> task = service.discover(launch, {}, std::make_shared<QuirnCancellationOwner>());
        const Discovery found = outcome(task);
        if (c.failure) {
            EXPECT_TRUE(failedWith(found, *c.failure));
        } else {
            ASSERT_TRUE(found.has_value()) << test::describe(found.error());
            EXPECT_EQ(found->front().availability, Availability::Incompatible);
            // Claude has no tool here. Its Missing result shows that discovery went on to the next
            // family after codex misbehaved.
            EXPECT_EQ((*found)[1].availability, Availability::Missing);
        }
        // Checked even when discovery itself failed: the process named in the file must end soon,
        // including the grandchild that held the pipe.
        if (QFile::exists(pidFile)) {
            EXPECT_TRUE(test::endsWithin(test::pidFrom(pidFile), 2s)) << "the probe's group outlived it";
        }
    }
}

// The runtime the build bundles, probed as the application probes it, with
// fake agent tools where a user's PATH finds them: Claude Code in the home
// folder's tools, Codex in a package prefix of its own, through a link.
TEST_F(AgentDiscoveryServiceTest, EndToEndThroughTheBundledRuntime)
{
    ImprovementExecutionSettings settings;
    settings.backend = ImprovementExecutionSettings::Backend::Quirn;
    settings.cli = QStringLiteral("claude");
    settings.runtime = ImprovementExecutionSettings::Runtime::Bundled;
    // Takes the launch descriptor from the bundled resources and not from the fixture's script, so
    // this test needs a build that has the runtime in place.
    auto captured = QuirnLaunchDescriptor::capture(settings, appfolders::resourcesFolder(),
                                                   home.path() + QStringLiteral("/Quirn/cli_clients"));
    ASSERT_TRUE(captured.has_value()) << "no bundled runtime in " << appfolders::resourcesFolder().toStdString();

    // Makes a small script that starts the fake agent for one family. The caller's arguments
    // follow the "--", quoted as "$@" so that each one arrives unsplit.
    const auto agent = [](const QString& family) {
        return QStringLiteral("#!/bin/sh\nexec %1 --family %2 -- \"$@\"\n")
            .arg(text::shellQuoted(test::fixture("fake-agent")), family)
            .toUtf8();
    };
    test::writeFile(tools + QStringLiteral("/claude"), agent(QStringLiteral("claude")), 0755);
    const QString package = elsewhere + QStringLiteral("/lib/node_modules/codex/bin");
    ASSERT_TRUE(QDir().mkpath(package));
    ASSERT_TRUE(QDir().mkpath(elsewhere + QStringLiteral("/bin")));
    test::writeFile(package + QStringLiteral("/codex.js"), agent(QStringLiteral("codex")), 0755);
    test::makeLink(package + QStringLiteral("/codex.js"), elsewhere + QStringLiteral("/bin/codex"));
    // The tools folder is left out of this PATH on purpose: claude must be found through the home
    // folder, and codex through the link in elsewhere/bin.
    const SearchPath path(elsewhere + QStringLiteral("/bin:/usr/bin:/bin"));

    const AgentDiscoveryService service = test::patientDiscovery();
    QCoro::Task<Discovery> task = service.discover(*captured, {}, std::make_shared<QuirnCancellationOwner>());
    const Discovery found = outcome(task);
    ASSERT_TRUE(found.has_value()) << test::describe(found.error());
    ASSERT_EQ(found->size(), 4u);
    for (const AgentDiscoveryResult& result : *found) {
        SCOPED_TRACE(AgentFamilies::rawValue(result.family).toStdString());
        EXPECT_TRUE(result.capability.has_value());
        const bool installed = result.family == AgentFamily::Claude || result.family == AgentFamily::Codex;
        EXPECT_EQ(result.executable.has_value(), installed);
        if (installed) {
            EXPECT_EQ(result.availability, Availability::Compatible) << result.label().toStdString();
            EXPECT_TRUE(result.canConnect());
            EXPECT_EQ(result.installedVersion(), result.family == AgentFamily::Claude ? QStringLiteral("2.0.14")
                                                                                       : QStringLiteral("0.46.0"));
            // The digest from the preflight must equal the one in the admission, which ties the
            // runtime's verdict to the very file that was probed.
            EXPECT_EQ(result.executableSHA256, result.capability->admission.executableSHA256);
        } else {
            EXPECT_EQ(result.availability, Availability::Missing);
        }
    }
    // Codex is reported by the file behind the link, codex.js in its package, and not by the
    // bin/codex entry that the search came across.
    EXPECT_EQ((*found)[0].executable->executable.path, test::realPath(package + QStringLiteral("/codex.js")));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
