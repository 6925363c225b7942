// The runtime the build bundles, read and run the way the application does:
// its manifest through the launch descriptor, its replies through the landed
// readers, with fake agent tools standing in for the real ones.
#include "foundation/AppFolders.h"
#include "foundation/ChildProcess.h"
#include "foundation/Text.h"
#include "models/improve/ImprovementFailure.h"
#include "models/improve/ImprovementProjectReference.h"
#include "models/runtime/QuirnCapabilityReply.h"
#include "models/runtime/QuirnConsumerConfiguration.h"
#include "models/runtime/QuirnGenerationReply.h"
#include "models/runtime/QuirnGenerationRequest.h"
#include "models/runtime/QuirnLaunchDescriptor.h"
#include "models/settings/AppSettings.h"
#include "support/EventLoop.h"
#include "support/Printers.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// Runs the bundled runtime as a child process against shell scripts that stand in for agent tools,
// and checks that the application's parsers accept what it prints. The fixture captures one launch
// descriptor in a temporary home; every command line is built from it, so configuration written by
// a test and read by the runtime meet in the same consumer folder. A generation needs its tool
// script first, then the consumer configuration and the project grant, then the request on
// standard input; the reply is parsed together with the exit code and the request it answers.
// Failures go one step further, through the classifier that picks the user's sentence and recovery
// action. The last test starts no process: it reads the runtime's code table as text and
// classifies each code found there.
ImprovementExecutionSettings bundledSettings()
{
    ImprovementExecutionSettings settings;
    settings.backend = ImprovementExecutionSettings::Backend::Quirn;
    settings.cli = QStringLiteral("claude");
    settings.runtime = ImprovementExecutionSettings::Runtime::Bundled;
    return settings;
}

// Each test gets a home, tools folder and project of its own, so a grant or a tool script written
// by one test is not there for the next.
class QuirnBundledRuntimeTest : public test::TemporaryHomeTest {
protected:
    void SetUp() override
    {
        // Only the path is set here; the folder itself is not created. The capture below puts this
        // path into the launch arguments, so it has to be assigned before that call.
        consumerFolder = home.path() + QStringLiteral("/Quirn/cli_clients");
        tools = home.path() + QStringLiteral("/tools");
        project = home.path() + QStringLiteral("/project");
        ASSERT_TRUE(QDir().mkpath(tools));
        ASSERT_TRUE(QDir().mkpath(project));
        // The resources folder exactly as the application resolves it from
        // this executable: <build>/share/scrivlet.
        auto captured = QuirnLaunchDescriptor::capture(bundledSettings(), appfolders::resourcesFolder(),
                                                       consumerFolder);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty descriptor, and the dereference below is reached only with a value.
        ASSERT_TRUE(captured.has_value()) << "the build did not assemble a runtime the application accepts in "
                                          << appfolders::resourcesFolder().toStdString();
        launch = *captured;
    }

    // A fake Claude Code in the tools folder; its path as the runtime sees it.
    QString fakeClaude(const QString& text)
    {
        // The path is fixed, so a second call replaces the first script. The answer and the
        // fixture's path go between single quotes unescaped: neither may contain a single quote,
        // or the shell would end the word there. With exec the agent takes the shell's place and
        // keeps its pid, and "$@" after the double dash hands on the runtime's own arguments
        // unchanged.
        const QString path = tools + QStringLiteral("/claude");
        test::writeFile(path,
                        QByteArrayLiteral("#!/bin/sh\nexec '") + QFile::encodeName(test::fixture("fake-agent")) +
                            QByteArrayLiteral("' --family claude --text '") + text.toUtf8() +
                            QByteArrayLiteral("' -- \"$@\"\n"),
                        0755);
        return path;
    }

    // The runtime started as the application starts it, with the command
    // words, but a patient version check. It runs only the tools it is named
    // or configured with, so no real agent tool of this machine is ever run.
    ChildRun run(const QStringList& words, const std::optional<QByteArray>& input = std::nullopt)
    {
        // The 60 s limit is on the whole child process and is separate from the timeout a
        // generation request carries. Callers test `termination` before they use the output, since
        // it can be absent.
        ChildRunOptions options;
        options.input = input;
        options.timeout = 60s;
        return runChild(launch.childCommand(words, test::patientBundledEnvironment(), QStringLiteral("/")),
                        options);
    }

    // The same path must go to `prepare` and `inspect` as went into `launch`; with another one the
    // test would configure a folder the runtime is not told about.
    QString consumerFolder;
    QString tools;
    QString project;
    QuirnLaunchDescriptor launch;
};

TEST_F(QuirnBundledRuntimeTest, ManifestIsAcceptedWhereTheApplicationLooks)
{
    // Resolved through symbolic links, as the descriptor's paths are expected to be.
    // canonicalFilePath gives an empty string for a folder that does not exist, and the prefix
    // would then be just "/python/", which the check below would not find.
    const QString runtime = QFileInfo(appfolders::resourcesFolder() + QStringLiteral("/QuirnRuntime")).canonicalFilePath();
    EXPECT_TRUE(launch.executable.path.startsWith(runtime + QStringLiteral("/python/")));
    // The order matters to Python: what precedes -m is for the interpreter, what follows the
    // module name is for quirn.cli. -I keeps the user's Python environment variables and site
    // packages out, and -B stops bytecode files from being written into the bundle.
    EXPECT_EQ(launch.argumentPrefix,
              (QStringList{QStringLiteral("-I"), QStringLiteral("-B"), QStringLiteral("-m"), QStringLiteral("quirn.cli"),
                           QStringLiteral("--consumer-config-dir"), consumerFolder}));
    EXPECT_EQ(launch.manifestURL, runtime + QStringLiteral("/runtime-manifest.json"));
    EXPECT_TRUE(launch.supportsCapabilities());
    EXPECT_TRUE(launch.isCurrent());
}

TEST_F(QuirnBundledRuntimeTest, CapabilityRepliesAreAccepted)
{
    // Without --cli no tool is named, so the reply must list the families and carry no preflight.
    // The second half of the test names one and expects the opposite.
    const ChildRun plain = run({QStringLiteral("generation-capabilities"), QStringLiteral("--json")});
    ASSERT_TRUE(plain.termination && plain.termination->isExit(0)) << plain.error.data.toStdString();
    const auto capabilities = QuirnGenerationCapabilities::parse(plain.output.data, std::nullopt);
    ASSERT_TRUE(capabilities.has_value());
    ASSERT_EQ(capabilities->families.size(), 4U);
    EXPECT_FALSE(capabilities->preflight.has_value());

    // The tool is asked about, not given a prompt, so its answer text plays no part in what is
    // checked.
    const QString claude = fakeClaude(QStringLiteral("unused"));
    const ChildRun probe = run({QStringLiteral("generation-capabilities"), QStringLiteral("--json"),
                                QStringLiteral("--cli"), QStringLiteral("claude"), QStringLiteral("--executable"),
                                claude});
    ASSERT_TRUE(probe.termination && probe.termination->isExit(0)) << probe.error.data.toStdString();
    // The family passed to the parser is the one named on the command line; the earlier reply,
    // which named none, is parsed with nullopt.
    const auto probed = QuirnGenerationCapabilities::parse(probe.output.data, QStringLiteral("claude"));
    ASSERT_TRUE(probed.has_value());
    ASSERT_TRUE(probed->preflight.has_value());
    EXPECT_EQ(probed->preflight->status, QStringLiteral("compatible"));
    // Probing one tool must not vouch for the others: claude reads as verified, and every other
    // family in the reply stays unverified.
    for (const QuirnGenerationFamily& family : probed->families) {
        EXPECT_EQ(family.admission.status, family.id == QStringLiteral("claude") ? QStringLiteral("verified")
                                                                                  : QStringLiteral("unverified"));
    }
}

TEST_F(QuirnBundledRuntimeTest, GrantAndGenerationAreAcceptedByTheApplicationsReaders)
{
    const QString claude = fakeClaude(QStringLiteral("A sharper prompt."));
    const ExecutableReference executable = AppSettings::executableIdentity(claude);
    const auto reference = ImprovementProjectReference::capture(project);
    ASSERT_TRUE(reference.has_value());
    // No project is passed, so this sets up the tool without granting anything. The grant checked
    // below can then only come from the runtime's own `allow` command.
    ASSERT_TRUE(QuirnConsumerConfiguration::prepare(consumerFolder, QStringLiteral("claude"), executable, std::nullopt)
                    .has_value());

    // The runtime's grant is what the application reads back.
    const ChildRun grant = run({QStringLiteral("allow"), reference->path, QStringLiteral("--cli"),
                                QStringLiteral("claude"), QStringLiteral("--yes"), QStringLiteral("--json")});
    ASSERT_TRUE(grant.termination && grant.termination->isExit(0)) << grant.output.data.toStdString();
    // Inspected with the same executable identity and project reference as were prepared and
    // granted, so that the answer is about this very pair.
    const auto inspection =
        QuirnConsumerConfiguration::inspect(consumerFolder, QStringLiteral("claude"), executable, *reference);
    ASSERT_TRUE(inspection.has_value());
    EXPECT_TRUE(inspection->allowed);

    // The input mixes a line separator (U+2028), a slash and an accented letter, which JSON
    // writers may escape or leave raw. The request has to survive the trip from the application's
    // encoder to the runtime's reader either way.
    QuirnGenerationRequest request{
        .requestID = Uuid::generate(),
        .cli = QStringLiteral("claude"),
        .model = QStringLiteral("claude-sonnet-4-5"),
        .instructions = QStringLiteral("Make it specific."),
        .input = QStringLiteral("fix it \u2028 /\u00e9"),
        .timeoutSeconds = 30,
        .executionMode = QStringLiteral("native"),
        .projectDirectory = reference->path,
    };
    const auto line = request.encoded();
    ASSERT_TRUE(line.has_value());
    const ChildRun generation = run({QStringLiteral("generate"), QStringLiteral("--request-json"), QStringLiteral("-")},
                                    *line);
    // Any exit code will do here, but it must be an exit: the code is handed to the parser with
    // the output, and a process ended by a signal has none to give.
    ASSERT_TRUE(generation.termination && generation.termination->kind == ChildTermination::Kind::Exited);
    const auto result =
        QuirnGenerationProtocol::parse(generation.output.data, generation.termination->code, request);
    ASSERT_TRUE(result.has_value()) << generation.output.data.toStdString();
    // This is the text written into the fake tool's script, so it has passed through the tool, the
    // runtime and the parser unaltered.
    EXPECT_EQ(result->text, QStringLiteral("A sharper prompt."));
    EXPECT_FALSE(result->incomplete);
    ASSERT_TRUE(result->metadata.has_value());
    EXPECT_EQ(result->metadata->admission, QStringLiteral("verified"));
    EXPECT_EQ(result->metadata->projectDirectory, reference->path);

    // A request for a folder that was never granted is a failure the
    // application reads with its code.
    const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
    // The folder has to exist before the next line, because canonicalFilePath returns an empty
    // string for a missing one and the request would then name no project at all.
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Everything else in the request stays as it was when it succeeded, so the refusal can only be
    // due to the folder. The parser below gets this changed request, the one the reply answers.
    request.projectDirectory = QFileInfo(elsewhere).canonicalFilePath();
    const ChildRun refused = run({QStringLiteral("generate"), QStringLiteral("--request-json"), QStringLiteral("-")},
                                 *request.encoded());
    ASSERT_TRUE(refused.termination.has_value());
    const auto failure = QuirnGenerationProtocol::parse(refused.output.data, refused.termination->code, request);
    ASSERT_FALSE(failure.has_value());
    // The kind tells a failure the runtime reported in a well-formed reply from a reply the
    // application could not read.
    EXPECT_EQ(failure.error().kind(), QuirnProtocolError::Kind::RemoteFailure);
    EXPECT_EQ(failure.error().code(), QStringLiteral("path_not_allowed"));
    EXPECT_TRUE(failure.error().metadata().has_value());
}

// Every failure the runtime reports for a condition the application knows is
// read, through the application's own reader and table, as the sentence and
// the action the user is offered. The two sides cannot drift apart unseen.
TEST_F(QuirnBundledRuntimeTest, FailuresReadAsTheApplicationWordsThem)
{
    using Action = ImprovementRecovery::Action;
    // Every expected message ends with this text, so a case spells out only its own first
    // sentences.
    const QString suffix = QStringLiteral(
        " Your source was retained. Native effects are not rolled back. Check the project and integrations before "
        "retrying.");
    const QString unexpected = QStringLiteral("Quirn rejected an invalid or unexpected native response.") + suffix;
    const QString pidFile = home.path() + QStringLiteral("/tool.pid");
    // The cases fill these fields by position. In `true, false, 30, false` the values are granted,
    // removeTool, timeout and stopOnceTheToolRuns, so a field added or moved here shifts every
    // row.
    struct Case {
        const char* name;
        QString family;
        QStringList toolOptions;
        // Decides whether `prepare` receives the project reference or nullopt.
        bool granted = true;
        bool removeTool = false;
        // In seconds, and sent inside the request, so it is the runtime that enforces it. The case
        // with 1 has to time out there, long before the 60 s limit on the child process.
        double timeout = 30;
        bool stopOnceTheToolRuns = false;
        QString message;
        // Absent when the failure must offer no recovery at all, not when the action does not
        // matter.
        std::optional<Action> action;
    };
    const Case cases[] = {
        {"not signed in", QStringLiteral("claude"), {QStringLiteral("--mode"), QStringLiteral("no-credential")}, true,
         false, 30, false,
         QStringLiteral("Quirn's selected native CLI requires authentication. Authenticate that CLI in a terminal "
                        "before trying again.") + suffix,
         Action::NativeAuthentication},
        // Whether the deadline cuts the version check short or stops the
        // tool, the request timed out.
        {"past the deadline", QStringLiteral("codex"), {QStringLiteral("--mode"), QStringLiteral("offline")}, true,
         false, 1, false, QStringLiteral("Quirn timed out.") + suffix, std::nullopt},
        {"stopped while the tool runs", QStringLiteral("claude"),
         {QStringLiteral("--mode"), QStringLiteral("hang"), QStringLiteral("--pid-file"), pidFile}, true, false, 30,
         true, QStringLiteral("Quirn cancelled this request.") + suffix, std::nullopt},
        {"the tool is gone", QStringLiteral("claude"), {}, true, true, 30, false,
         QStringLiteral("Quirn could not find its native Claude Code executable. Check the Quirn generation "
                        "configuration.") + suffix,
         Action::Setup},
        {"the folder is not granted", QStringLiteral("claude"), {}, false, false, 30, false,
         QStringLiteral("Quirn does not allow the selected project. Choose a custom folder and explicitly approve its "
                        "private Quirn grant in Settings, or use the app-managed folder.") + suffix,
         Action::InspectProject},
        {"no answer to the version check", QStringLiteral("codex"),
         {QStringLiteral("--mode"), QStringLiteral("no-version")}, true, false, 30, false,
         QStringLiteral("Quirn generation is not admitted for this installed agent and model selection. Use a "
                        "verified agent version in Settings before trying again.") + suffix,
         Action::Settings},
        {"an unreadable answer", QStringLiteral("claude"), {QStringLiteral("--text"), QStringLiteral("a\\0b")},
         true, false, 30, false, unexpected, std::nullopt},
        {"a tool call for an answer", QStringLiteral("grok"), {QStringLiteral("--mode"), QStringLiteral("tool-call")},
         true, false, 30, false, unexpected, std::nullopt},
    };
    const auto reference = ImprovementProjectReference::capture(project);
    ASSERT_TRUE(reference.has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A grant left by an earlier case would let the ungranted one through. On the first pass
        // the folder does not exist yet, which removeRecursively counts as success.
        ASSERT_TRUE(QDir(consumerFolder).removeRecursively());
        // The file's existence is a signal twice below: that the tool has started, and that there
        // is a process to check at the end. A stale one would cancel too early and point at an old
        // pid. The result is not checked, as there is often nothing to remove.
        QFile::remove(pidFile);
        const QString tool = tools + QLatin1Char('/') + c.family;
        QString script = QStringLiteral("#!/bin/sh\nexec %1 --family %2")
                             .arg(text::shellQuoted(test::fixture("fake-agent")), c.family);
        // Quoting each option keeps it one shell word and leaves backslashes alone: the text a\\0b
        // in the table is the four characters a, backslash, 0 and b, and arrives as such.
        for (const QString& option : c.toolOptions) {
            script += QLatin1Char(' ') + text::shellQuoted(option);
        }
        test::writeFile(tool, (script + QStringLiteral(" -- \"$@\"\n")).toUtf8(), 0755);
        ASSERT_TRUE(QuirnConsumerConfiguration::prepare(consumerFolder, c.family,
                                                        AppSettings::executableIdentity(tool),
                                                        c.granted ? reference : std::nullopt)
                        .has_value());
        // Only now, because `prepare` is given the identity of the executable and that is taken
        // while the file is there. The configuration then names a tool that has vanished.
        if (c.removeTool) {
            ASSERT_TRUE(QFile::remove(tool));
        }

        QuirnGenerationRequest request{
            .requestID = Uuid::generate(),
            .cli = c.family,
            .model = c.family == u"codex" ? QStringLiteral("gpt-6.1-sol") : QStringLiteral("claude-sonnet-4-5"),
            .instructions = QStringLiteral("Make it specific."),
            .input = QStringLiteral("fix it"),
            .timeoutSeconds = c.timeout,
            .executionMode = QStringLiteral("native"),
            .projectDirectory = reference->path,
        };
        // No model is named for this family: the name is emptied and the selection says to use the
        // tool's own default.
        if (c.family == u"grok") {
            request.model.clear();
            request.modelSelection = ImprovementModelSelection::nativeDefault();
        }
        const CancelToken stop;
        ChildRunOptions options;
        options.input = request.encoded().value();
        options.timeout = 60s;
        // Leaves the runtime time to end its tool and print its reply after being asked to stop.
        // The check on `killSent` below fails if it needed longer and had to be killed.
        options.terminationGrace = 20s;
        options.cancel = stop;
        ChildRun generation;
        // The run blocks until the child ends, so it gets a thread of its own while this one waits
        // for the pid file and cancels. `generation` belongs to the worker until the join; reading
        // it earlier would be a data race.
        std::thread worker([&] {
            generation = runChild(
                launch.childCommand({QStringLiteral("generate"), QStringLiteral("--request-json"), QStringLiteral("-")},
                                    test::patientBundledEnvironment(), QStringLiteral("/")),
                options);
        });
        if (c.stopOnceTheToolRuns) {
            // This must not be an ASSERT: returning from the test here would destroy a thread that
            // is still joinable, which terminates the program. If the wait runs out, the cancel
            // still follows and the join is reached.
            EXPECT_TRUE(test::runEventLoopUntil([&] { return QFile::exists(pidFile); }, 30s));
            stop.cancel();
        }
        worker.join();
        // Holds for the cancelled case too: the runtime is to exit by itself with a reply, not die
        // of the signal.
        ASSERT_TRUE(generation.termination && generation.termination->kind == ChildTermination::Kind::Exited)
            << generation.error.data.toStdString();
        EXPECT_FALSE(generation.killSent) << "the runtime answered its stop";
        const auto parsed = QuirnGenerationProtocol::parse(generation.output.data, generation.termination->code,
                                                           request);
        ASSERT_FALSE(parsed.has_value()) << generation.output.data.toStdString();

        const GenerationFailureContext context{.cli = c.family, .requestedAttribution = std::nullopt,
                                               .externalRuntime = false,
                                               .runtimeExecutablePath = launch.executable.path,
                                               .projectDirectory = reference->path};
        const ClassifiedGenerationFailure classified = classifyGenerationFailure(parsed.error(), context);
        // The classifier can also give a plain ScrivletError, and get_if returns null for that.
        // All cases here must be improvement failures, and the lines below rely on the pointer.
        const auto* failure = std::get_if<ImprovementFailure>(&classified.failure);
        ASSERT_NE(failure, nullptr) << parsed.error().code().toStdString();
        EXPECT_EQ(failure->error.userMessage(), c.message) << parsed.error().code().toStdString();
        const std::optional<ImprovementRecovery> recovery = failure->error.recovery();
        // Presence is compared first, so a missing or a surplus recovery fails here, and the
        // details are read only when both sides have one. For the timeout both are absent and the
        // block is skipped.
        EXPECT_EQ(recovery.has_value(), c.action.has_value());
        if (recovery && c.action) {
            EXPECT_EQ(recovery->action, *c.action);
            EXPECT_EQ(recovery->cli, c.family);
        }
        // Whatever went wrong, the runtime must have accounted for its tool; none of these
        // failures may leave the clean-up in doubt.
        EXPECT_FALSE(classified.cleanupUncertain);
        // Only the case that passes --pid-file can produce this file, so for the others there is
        // no process to wait for.
        if (QFile::exists(pidFile)) {
            EXPECT_TRUE(test::endsWithin(test::pidFrom(pidFile), 5s)) << "the tool outlived the runtime";
        }
    }
}

// The runtime spells every code it reports in one table. Those the
// application has a sentence of its own for are exactly the ones the test
// above drives the runtime into (and the unconfirmed clean-up, which has its
// own tests): a code added or renamed on either side shows here.
TEST_F(QuirnBundledRuntimeTest, TheRuntimesCodeTableMatchesTheApplicationsReading)
{
    QString table;
    QDirIterator found(appfolders::resourcesFolder() + QStringLiteral("/QuirnRuntime"), {QStringLiteral("codes.py")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (found.hasNext()) {
        const QString path = found.next();
        // Other packages in the bundle may have a codes.py too, so only the one directly in a
        // quirn folder counts. If none is found the path stays empty, and opening it fails at the
        // assertion below.
        if (path.endsWith(QStringLiteral("/quirn/codes.py")))
            table = path;
    }
    QFile file(table);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no code table in the bundled runtime";
    const QString source = QString::fromUtf8(file.readAll());

    const GenerationFailureContext context{.cli = QStringLiteral("claude"), .requestedAttribution = std::nullopt,
                                           .externalRuntime = false,
                                           .runtimeExecutablePath = launch.executable.path,
                                           .projectDirectory = home.path()};
    QSet<QString> codes;
    QSet<QString> worded;
    // Multiline mode lets ^ and $ match at each line, so only a whole line of this shape counts:
    // TIMEOUT = "timeout" yields timeout. An indented line, a digit in the name or code, or a
    // trailing comment makes the line pass unnoticed.
    const QRegularExpression definition(QStringLiteral("^[A-Z_]+ = \"([a-z_]+)\"$"),
                                        QRegularExpression::MultilineOption);
    for (auto match = definition.globalMatch(source); match.hasNext();) {
        const QString code = match.next().captured(1);
        codes.insert(code);
        // Each code is classified bare, without metadata, so the wording found depends on the code
        // and the fixed context alone.
        const ClassifiedGenerationFailure classified =
            classifyGenerationFailure(QuirnProtocolError::remoteFailure(code, std::nullopt), context);
        const auto* failure = std::get_if<ImprovementFailure>(&classified.failure);
        // The error sits inside an ImprovementFailure or stands alone as a ScrivletError. Either
        // is accepted, since only its sentence matters here; null means the classifier returned
        // something else.
        const ScrivletError* error = failure ? &failure->error : std::get_if<ScrivletError>(&classified.failure);
        ASSERT_NE(error, nullptr) << code.toStdString();
        // The fallback sentence quotes the code, so a code counts as worded when its message does
        // not begin that way. For example, timeout reads "Quirn timed out." and is added, while
        // one answered with "Quirn failed (" and its own name is not.
        if (!error->userMessage().startsWith(QStringLiteral("Quirn failed (") + code + QStringLiteral(").")))
            worded.insert(code);
    }
    // A floor, not the exact size: new codes may be added freely, but a table whose layout the
    // pattern no longer matches would give few or none.
    EXPECT_GE(codes.size(), 20) << "the table was not read";
    // Eight codes for the eight cases of the test above, plus cleanup_unconfirmed. A code that
    // gains a sentence of its own needs an entry here and a case there; one that loses its
    // sentence, or is renamed in the table, makes the sets differ as well.
    const QSet<QString> expected{
        QStringLiteral("authentication_required"), QStringLiteral("timeout"), QStringLiteral("cancelled"),
        QStringLiteral("cli_missing"), QStringLiteral("path_not_allowed"), QStringLiteral("policy_unverified"),
        QStringLiteral("protocol_error"), QStringLiteral("unexpected_tool_event"), QStringLiteral("cleanup_unconfirmed"),
    };
    EXPECT_EQ(worded, expected);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
