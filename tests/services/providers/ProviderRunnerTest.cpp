/*
 * Runs real child programs through the provider runner and checks how each run ends: with text, a
 * classified error, a time-out or a cancellation. A test describes a tool by its arguments, starts
 * a run and turns the event loop until the task is ready, then compares the ending as one line of
 * text. Tests that need other limits or hooks replace the fixture's runner with one of their own.
 * Prompt delivery, output limits, partial text and the killing of leftover processes are covered
 * as well. Tear-down destroys the runner before it checks that no working folder remains.
 */
#include "services/providers/ProviderRunner.h"

#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// The executable is not part of this description; it is passed to run() separately. With
// promptViaStdin off, the prompt becomes a command-line argument.
Provider tool(const QStringList& arguments, bool promptViaStdin = true)
{
    Provider provider;
    provider.id = QStringLiteral("fake");
    provider.oneShotArgs = arguments;
    provider.promptViaStdin = promptViaStdin;
    return provider;
}

// What a run ended with, as one comparable line.
std::string describe(const ProviderRunOutcome& outcome)
{
    if (outcome) {
        return "text:" + outcome->text.toStdString();
    }
    // Cancellation has to be ruled out first, because std::get below throws when the variant holds
    // the other type.
    if (std::holds_alternative<CancellationError>(outcome.error())) {
        return "cancelled";
    }
    const auto& error = std::get<ScrivletError>(outcome.error());
    switch (error.kind()) {
    case ScrivletError::Kind::CliError:
        return "cliError:" + std::to_string(error.exitCode()) + ":" + error.stderrText().toStdString();
    case ScrivletError::Kind::CliNotFound: return "cliNotFound";
    case ScrivletError::Kind::AuthRequired: return "authRequired";
    case ScrivletError::Kind::Timeout: return "timeout";
    case ScrivletError::Kind::EmptyOutput: return "emptyOutput";
    // A kind without a line of its own still gives a readable mismatch in the test's output.
    default: return "other";
    }
}

class ProviderRunnerTest : public test::ProcessHygieneTest {
protected:
    void SetUp() override
    {
        ProcessHygieneTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(home.runtimeDir()));
    }

    void TearDown() override
    {
        // The runner must be gone before the folder is checked, so that the check sees what is
        // left after its destruction.
        runner.reset();
        EXPECT_TRUE(QDir(home.runtimeDir()).isEmpty()) << "a working folder was left behind";
        ProcessHygieneTest::TearDown();
    }

    static ProviderRunner::Options quick()
    {
        ProviderRunner::Options options;
        // Twenty seconds is far more than the fixtures need, so a slow machine does not turn other
        // endings into time-outs. The two intervals below are short, because tests with stubborn
        // processes have to sit through them.
        options.timeoutInterval = 20;
        options.terminationGrace = 0.2;
        options.settlementInterval = 0.3;
        // A fixed environment keeps the results independent of the variables the tests were
        // started with.
        options.environment = Environment{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
        return options;
    }

    ProviderRunOutcome outcome(QCoro::Task<ProviderRunOutcome>& task)
    {
        // Thirty seconds is longer than the runner's own 20, so a stuck tool normally ends as the
        // runner's time-out before this wait gives up.
        EXPECT_TRUE(test::runEventLoopUntil([&] { return task.isReady(); }, 30s));
        // Waiting on a task that is not ready could block for good, so a failed wait returns a
        // substitute time-out instead. The expectation above has already failed the test by then.
        return task.isReady() ? QCoro::waitFor(task) : ProviderRunOutcome(std::unexpected(ScrivletError::timeout()));
    }

    std::string runOnce(const QString& fixture, const QStringList& arguments, const QString& prompt,
                        bool promptViaStdin = true)
    {
        auto task = runner->run(tool(arguments, promptViaStdin), test::fixture(fixture.toUtf8().constData()), prompt,
                                Uuid::generate());
        return describe(outcome(task));
    }

    test::TemporaryHome home;
    std::unique_ptr<ProviderRunner> runner = std::make_unique<ProviderRunner>(quick());
};

TEST_F(ProviderRunnerTest, ExitStatusAndOutputAreClassifiedAsTheWorkspaceShowsThem)
{
    struct Case {
        const char* name;
        QStringList arguments;
        std::string expected;
    };
    // Surrounding white space is trimmed, but byte-order marks are kept: each U+FEFF becomes the
    // bytes EF BB BF. The expected literal is split before "Answer" because the A would otherwise
    // be read as part of the hexadecimal escape. For failures the words on stderr decide first, in
    // any letter case as "Not Logged In" shows. Otherwise the exit code is reported with stderr,
    // or with stdout when stderr is empty.
    const Case cases[] = {
        {"trimmed", {QStringLiteral("\n  Answer\n\n")}, "text:Answer"},
        {"byte-order mark kept", {QStringLiteral("\uFEFF\uFEFFAnswer\n")}, "text:\xEF\xBB\xBF\xEF\xBB\xBF" "Answer"},
        {"nothing", {}, "emptyOutput"},
        {"blank lines", {QStringLiteral("\n \n\t\n")}, "emptyOutput"},
        {"sign-in", {QStringLiteral("--status"), QStringLiteral("1"), QStringLiteral("--stderr"),
                     QStringLiteral("Error: Not Logged In")}, "authRequired"},
        {"missing", {QStringLiteral("--status"), QStringLiteral("1"), QStringLiteral("--stderr"),
                     QStringLiteral("model not found")}, "cliNotFound"},
        {"tool error", {QStringLiteral("--status"), QStringLiteral("2"), QStringLiteral("--stderr"),
                        QStringLiteral("boom"), QStringLiteral("partial")}, "cliError:2:boom"},
        {"stdout only", {QStringLiteral("--status"), QStringLiteral("3"), QStringLiteral("only out")},
         "cliError:3:only out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading the prompt first, so the tool never exits before it is written.
        EXPECT_EQ(runOnce(QStringLiteral("reply"), QStringList{QStringLiteral("--read-input")} + c.arguments,
                          QStringLiteral("prompt")),
                  c.expected);
    }
    // The end of the output is published once more, also when there was none.
    QStringList partials;
    auto silent = runner->run(tool({QStringLiteral("--read-input")}), test::fixture("reply"), QStringLiteral("p"),
                              Uuid::generate(), std::nullopt, [&](const QString& text) { partials << text; });
    EXPECT_EQ(describe(outcome(silent)), "emptyOutput");
    // The list holds exactly one empty string: the closing publication, and no partial text before
    // it.
    EXPECT_EQ(partials, QStringList{QString()});

    auto task = runner->run(tool({}), home.path() + QStringLiteral("/no-such-tool"), QStringLiteral("p"),
                            Uuid::generate());
    EXPECT_EQ(describe(outcome(task)), "cliNotFound");
    // This file exists but cannot be executed, and it ends the same way as a path where nothing
    // exists.
    auto notExecutable = runner->run(tool({}), test::fixture("README.md"), QStringLiteral("p"), Uuid::generate());
    EXPECT_EQ(describe(outcome(notExecutable)), "cliNotFound");
}

TEST_F(ProviderRunnerTest, APromptLargerThanThePipeArrivesWholeEvenWhenReadSlowly)
{
    // A Linux pipe holds 65,536 bytes by default, so 300,000 cannot be written in one go. The
    // runner has to keep feeding the tool, and with echo-input it must read the answer at the same
    // time.
    const QString prompt(300'000, QLatin1Char('p'));
    EXPECT_EQ(runOnce(QStringLiteral("echo-input"), {}, prompt), "text:" + prompt.toStdString());
    EXPECT_EQ(runOnce(QStringLiteral("slow-input"), {QStringLiteral("--chunk"), QStringLiteral("65536")}, prompt),
              "text:read 300000 bytes");
    // A tool that exits 0 without reading it did not get the prompt.
    EXPECT_EQ(runOnce(QStringLiteral("close-input"), {QStringLiteral("0"), QStringLiteral("done")}, prompt),
              "cliError:-1:The complete prompt could not be delivered to the CLI.");
}

TEST_F(ProviderRunnerTest, APromptByArgumentIsOneTokenAfterTheFinalOptionAndIsBoundedBeforeLaunch)
{
    // The last argument is a long option, so the prompt is joined to it with an equals sign. A
    // prompt such as "-rf x" then cannot be taken for options of its own.
    const Provider aider = tool({QStringLiteral("--no-git"), QStringLiteral("--message")}, false);
    EXPECT_EQ(ProviderRunner::arguments(aider, QStringLiteral("-rf x")),
              (QStringList{QStringLiteral("--no-git"), QStringLiteral("--message=-rf x")}));
    // Here the last argument is not an option, so the prompt follows as a separate argument.
    EXPECT_EQ(ProviderRunner::arguments(tool({QStringLiteral("run")}, false), QStringLiteral("p")),
              (QStringList{QStringLiteral("run"), QStringLiteral("p")}));
    // With the prompt on standard input, the arguments pass through unchanged.
    EXPECT_EQ(ProviderRunner::arguments(tool({QStringLiteral("-")}), QStringLiteral("p")), QStringList{QStringLiteral("-")});

    const auto shown = runOnce(QStringLiteral("show-environment"), aider.oneShotArgs, QStringLiteral("line one\nline two"),
                               false);
    EXPECT_NE(shown.find("arg --message=line one\nline two"), std::string::npos) << shown;

    // The limit holds for the argument as passed, its final NUL included:
    // "--message=" leaves room for 131,061 bytes of prompt, a bare prompt for 131,071.
    std::atomic<int> folders = 0;
    auto options = quick();
    // Counts the working folders, which shows whether a run was refused before or after one was
    // created.
    options.onDirectory = [&](const QString&) { ++folders; };
    runner = std::make_unique<ProviderRunner>(options);
    const std::string refused =
        "cliError:-1:The prompt is longer than the 131,072-byte limit of a single command-line argument.";
    // In the largest accepted case the 10 bytes of "--message=", 131,061 of prompt and 1 for the
    // NUL add up to 131,072. One more byte of prompt is refused, as are lengths that exceed the
    // limit without the option's name.
    const struct {
        QStringList arguments;
        qsizetype length;
        bool runs;
    } cases[] = {
        {aider.oneShotArgs, 131'061, true},  {aider.oneShotArgs, 131'062, false},
        {aider.oneShotArgs, 131'072, false}, {aider.oneShotArgs, 131'073, false},
        {{}, 131'071, true},                 {{}, 131'072, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string outcome = runOnce(QStringLiteral("show-environment"), c.arguments,
                                            QString(c.length, QLatin1Char('a')), false);
        EXPECT_EQ(outcome.starts_with("text:cwd "), c.runs) << outcome.substr(0, 120);
        if (!c.runs) {
            EXPECT_EQ(outcome, refused);
        }
    }
    // Two of the six cases run, so the four refusals must have come before a folder was made.
    EXPECT_EQ(folders, 2);
}

// Only Gemini CLI is told to trust the run's own folder, by the variable its
// every version takes (an unknown "--skip-trust" fails an older one's parser).
TEST_F(ProviderRunnerTest, TheCatalogueTrustsTheRunFolderOnlyForGemini)
{
    // The variable starts as "false", so the test sees both that Gemini's run overrides it and
    // that the other tools leave an inherited value alone.
    const Environment base{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
                           {QStringLiteral("GEMINI_CLI_TRUST_WORKSPACE"), QStringLiteral("false")}};
    for (const Provider& provider : Provider::catalogue(home.path())) {
        SCOPED_TRACE(provider.id.toStdString());
        Environment expected = base;
        if (provider.id == u"gemini") {
            expected[QStringLiteral("GEMINI_CLI_TRUST_WORKSPACE")] = QStringLiteral("true");
            EXPECT_EQ(ProviderRunner::arguments(provider, QStringLiteral("p")), QStringList());
        }
        EXPECT_EQ(ProviderRunner::environment(provider, base), expected);
    }

    const QString gemini = home.path() + QStringLiteral("/gemini");
    // The wrapper passes its own arguments on after "--". exec makes the agent replace the shell,
    // so the runner deals with a single process.
    test::writeFile(gemini,
                    "#!/bin/sh\nexec '" + test::fixture("fake-agent").toUtf8() +
                        "' --family gemini --text 'Trusted answer.' -- \"$@\"\n",
                    0755);
    auto task = runner->run(*Provider::byID(QStringLiteral("gemini")), gemini, QStringLiteral("p"), Uuid::generate());
    EXPECT_EQ(describe(outcome(task)), "text:Trusted answer.");
}

TEST_F(ProviderRunnerTest, FloodedOutputIsCutAtItsLimitAndInvalidUTF8ReadsAsEmpty)
{
    const auto flooded = runOnce(QStringLiteral("flood-output"),
                                 {QStringLiteral("--stderr"), QStringLiteral("200000"), QStringLiteral("5000000")},
                                 QStringLiteral("p"), false);
    // The text is exactly as long as the limit, plus the five characters of "text:". The 200,000
    // bytes on stderr must neither stall the run nor count towards it.
    EXPECT_EQ(flooded.size(), std::string("text:").size() + ProviderRunner::kOutputLimit);

    test::LogCapture logs;
    const QString marker = home.path() + QStringLiteral("/seen");
    QStringList partials;
    auto task = runner->run(tool({QStringLiteral("--wait"), marker, QStringLiteral("valid"), QStringLiteral("after")},
                                 false),
                            test::fixture("invalid-utf8"), QStringLiteral("p"), Uuid::generate(), std::nullopt,
                            [&](const QString& text) {
                                partials << text;
                                // Creating the file gives the tool the signal it was told to wait
                                // for, so the valid part is published before the rest arrives. The
                                // temporary QFile closes again at the end of the statement.
                                QFile(marker).open(QIODevice::WriteOnly);
                            });
    EXPECT_EQ(describe(outcome(task)), "emptyOutput");
    ASSERT_FALSE(partials.isEmpty());
    // The valid part was shown while the tool ran, although the run as a whole ends as empty
    // because its output cannot be decoded.
    EXPECT_EQ(partials.last(), QStringLiteral("valid"));
    EXPECT_TRUE(logs.messages().filter(QStringLiteral("valid")).isEmpty()) << "tool output reached the log";
}

TEST_F(ProviderRunnerTest, AFloodingToolHoldsNoMoreThanItsLimitWhileTheMainThreadIsBusy)
{
    // A busy main thread (a window laying out a long text) must not gather a
    // copy of the text for every read: one partial waits, carrying the latest.
    constexpr qsizetype kLimit = 65'536;
    constexpr qsizetype kWritten = 1'000'000;
    std::promise<void> ended;
    auto options = quick();
    options.outputLimit = kLimit;
    // This callback must come from another thread: the main thread is blocked on the future below
    // and runs no events until the promise is set.
    options.onFinished = [&] { ended.set_value(); };
    runner = std::make_unique<ProviderRunner>(options);
    QStringList partials;
    auto task = runner->run(tool({QString::number(kWritten)}, false), test::fixture("flood-output"),
                            QStringLiteral("p"), Uuid::generate(), std::nullopt,
                            [&](const QString& text) { partials << text; });
    // A plain wait is used on purpose instead of the event loop, so the flood is over before a
    // single partial can be delivered.
    ASSERT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
    const ProviderRunOutcome flooded = outcome(task);
    ASSERT_TRUE(flooded.has_value()) << describe(flooded);
    EXPECT_EQ(flooded->text.size(), kLimit);
    // Dropped bytes are counted, not just discarded: 1,000,000 written less 65,536 kept leaves
    // 934,464.
    EXPECT_EQ(flooded->droppedBytes, kWritten - kLimit);

    ASSERT_FALSE(partials.isEmpty());
    EXPECT_EQ(partials.last(), flooded->text);
    qsizetype largest = 0;
    qsizetype held = 0;
    for (const QString& partial : partials) {
        largest = std::max(largest, partial.size());
        held += partial.size();
    }
    EXPECT_LE(largest, kLimit);
    // The bound is 131,072 characters in total, room for one waiting partial and the final text. A
    // copy queued for every read would go well past it.
    EXPECT_LE(held, 2 * kLimit) << partials.size() << " partials: one waiting, then the end";
}

TEST_F(ProviderRunnerTest, TimeOutsAndCancellationsStopTheWholeProcessGroup)
{
    const QString pidFile = home.path() + QStringLiteral("/pid");
    // On a loaded machine the short time-out can strike before the tool has written its process
    // id. Returning false then asks for another attempt with more time, up to 4.8 seconds.
    test::untilStartedBeforeTheDeadline(300ms, 4800ms, [&](std::chrono::milliseconds timeout) {
        auto options = quick();
        options.timeoutInterval = std::chrono::duration<double>(timeout).count();
        runner = std::make_unique<ProviderRunner>(options);
        EXPECT_EQ(runOnce(QStringLiteral("ignore-term"), {QStringLiteral("--pid-file"), pidFile}, QStringLiteral("p")),
                  "timeout");
        if (!QFile::exists(pidFile)) {
            return false;
        }
        // The tool ignores SIGTERM, so its end shows that the runner went on to a forced kill
        // after the grace period.
        EXPECT_TRUE(test::endsWithin(test::pidFrom(pidFile), 2s)) << "the child that ignores SIGTERM was killed";
        return true;
    });

    runner = std::make_unique<ProviderRunner>(quick());
    const Uuid token = Uuid::generate();
    QStringList partials;
    auto task = runner->run(tool({QStringLiteral("started")}), test::fixture("sleep-forever"), QStringLiteral("p"),
                            token, std::nullopt, [&](const QString& text) {
                                partials << text;
                                // Cancelling from the partial callback makes sure that the tool
                                // has started and written before the cancellation comes. It also
                                // shows that cancel() may be called from within that callback.
                                runner->cancel(token);
                            });
    EXPECT_EQ(describe(outcome(task)), "cancelled");
    EXPECT_EQ(partials, QStringList{QStringLiteral("started")});
    runner->cancel(token);  // finished: nothing left to cancel

    // Cancelled before the call, or while preparing: no child starts.
    CancelToken early;
    early.cancel();
    auto before = runner->run(tool({}), test::fixture("reply"), QStringLiteral("p"), Uuid::generate(), early);
    EXPECT_EQ(describe(outcome(before)), "cancelled");
    CancelToken preparing;
    auto options = quick();
    // The hook holds a copy of the token, and copies share their state, so the run sees the
    // cancellation although it was given a copy of its own.
    options.beforeLaunch = [preparing] { preparing.cancel(); };
    runner = std::make_unique<ProviderRunner>(options);
    auto during = runner->run(tool({QStringLiteral("--pid-file"), pidFile + QStringLiteral("2"), QStringLiteral("x")}),
                              test::fixture("reply"), QStringLiteral("p"), Uuid::generate(), preparing);
    EXPECT_EQ(describe(outcome(during)), "cancelled");
    // The tool would have written this file on starting, so its absence shows that no child was
    // launched.
    EXPECT_FALSE(QFile::exists(pidFile + QStringLiteral("2")));
}

TEST_F(ProviderRunnerTest, CancellingByIdentifierReachesTheLatestRunRegisteredUnderIt)
{
    const Uuid token = Uuid::generate();
    CancelToken earlier;
    // The first run gets a cancel token of its own, because its identifier stops reaching it once
    // the second run is registered under the same one.
    auto first = runner->run(tool({QStringLiteral("first")}), test::fixture("sleep-forever"), QStringLiteral("p"),
                             token, earlier);
    auto second = runner->run(tool({QStringLiteral("second")}), test::fixture("sleep-forever"), QStringLiteral("p"),
                              token, std::nullopt, [&](const QString&) { runner->cancel(token); });
    EXPECT_EQ(describe(outcome(second)), "cancelled");
    // The second run has been cancelled by identifier, and the first must still be going.
    EXPECT_FALSE(first.isReady());
    earlier.cancel();
    EXPECT_EQ(describe(outcome(first)), "cancelled");
}

TEST_F(ProviderRunnerTest, AGrandchildHoldingTheOutputEndsTheRunAsIncompleteAndIsKilled)
{
    const QString pidFile = home.path() + QStringLiteral("/grandchild");
    // The tool exits, but its child keeps the output pipe open, so the end of the output does not
    // arrive. The runner stops waiting after the settlement interval and rejects the text
    // "answer", since more could have followed.
    EXPECT_EQ(runOnce(QStringLiteral("leave-grandchild"), {pidFile, QStringLiteral("answer")}, QStringLiteral("p"), false),
              "cliError:-1:The complete CLI output could not be read.");
    // The leftover process belongs to the run, so it must be gone soon afterwards even though its
    // parent ended by itself.
    EXPECT_TRUE(test::endsWithin(test::pidFrom(pidFile), 2s));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
