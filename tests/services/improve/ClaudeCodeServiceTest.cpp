/*
 * Runs ClaudeCodeService against small shell scripts and fixture programs that take the place of
 * the real tool. A test writes a script with tool() or fixtureTool(), creates a service with short
 * time limits, starts a request with improve() and lets outcome() turn the event loop until the
 * result is there. The working folders a service reports are collected under a lock, and TearDown
 * checks that none remain. Tests that interrupt a request first wait for the script's pid file,
 * which shows that the child is really running.
 */
#include "services/improve/ClaudeCodeService.h"

#include "models/improve/AgentTool.h"
#include "models/settings/AppSettings.h"

#include "foundation/ChildKeeperClient.h"
#include "foundation/Text.h"
#include "services/improve/InvocationResources.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/Printers.h"
#include "support/ProcessChecks.h"
#include "support/TemporaryHome.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// The legacy call over fake `claude` executables.

using namespace std::chrono_literals;
using Result = ClaudeCodeService::Result;

// Empty for a success and also for a cancellation, so a test that asserts on the value rules out
// both at once.
std::optional<ScrivletError> scrivletError(const Result& result)
{
    if (result || !std::holds_alternative<ScrivletError>(result.error())) {
        return std::nullopt;
    }
    return std::get<ScrivletError>(result.error());
}

// True only for a failure that carries CancellationError; a timeout or a tool error does not count
// as cancelled.
bool cancelled(const Result& result)
{
    return !result && std::holds_alternative<CancellationError>(result.error());
}

// Intervals are in seconds. Grace and settlement are short to keep the tests quick, while the 10 s
// timeout stays under the 20 s that outcome() waits, so a hanging tool can end as the service's
// own timeout first.
ClaudeCodeService::Options quickOptions()
{
    ClaudeCodeService::Options options;
    options.timeoutInterval = 10;
    options.terminationGrace = 0.2;
    options.settlementInterval = 0.3;
    options.priorExitInterval = 5;
    return options;
}

class ClaudeCodeServiceRun : public test::ProcessHygieneTest {
protected:
    void SetUp() override
    {
        ProcessHygieneTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(home.runtimeDir()));
        // canonicalPath() resolves symbolic links, so the scripts are started from their real
        // location.
        tools = QDir(home.path()).canonicalPath() + QStringLiteral("/tools");
        ASSERT_TRUE(QDir().mkpath(tools));
    }

    void TearDown() override
    {
        // The services go first, so the folder check below runs when none of them is left to be
        // using a folder.
        services.clear();
        EXPECT_TRUE(QDir(home.runtimeDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
            << "a working folder was left behind";
        ProcessHygieneTest::TearDown();
    }

    // An executable named `name` running `body` under /bin/sh.
    QString tool(const QString& name, const QString& body)
    {
        const QString path = tools + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\nPATH=/usr/bin:/bin\n" + body.toUtf8() + "\n");
        // Closing writes out the buffered text, and it has to precede the start: Linux can refuse
        // to execute a file that is still open for writing.
        file.close();
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }

    // A `claude` that runs a fixture with fixed arguments.
    QString fixtureTool(const QString& name, const char* fixture, const QStringList& arguments,
                        bool readInputFirst = false)
    {
        // exec replaces the shell, so the fixture keeps the pid of the started process and gets
        // its signals directly. With readInputFirst the shell first reads the input to its end,
        // for a fixture that does not do so itself.
        QString command = QString::fromLatin1(readInputFirst ? "cat > /dev/null\nexec " : "exec ") +
                          text::shellQuoted(test::fixture(fixture));
        for (const QString& argument : arguments) {
            command += QLatin1Char(' ') + text::shellQuoted(argument);
        }
        return tool(name, command);
    }

    ClaudeCodeService& service(ClaudeCodeService::Options options = quickOptions(),
                               ClaudeCodeService::Resolver resolver = {})
    {
        // A test may bring its own callback; otherwise the folders are noted for
        // createdDirectories() and the counts made from it.
        if (!options.onDirectory) {
            options.onDirectory = [this](const QString& directory) {
                std::lock_guard lock(directoriesLock);
                directories << directory;
            };
        }
        services.push_back(std::make_unique<ClaudeCodeService>(nullptr, std::move(options), std::move(resolver)));
        // The reference stays valid when more services are added: the vector moves the pointers,
        // not the services.
        return *services.back();
    }

    QCoro::Task<Result> improve(ClaudeCodeService& on, const QString& cliPath,
                                std::shared_ptr<QuirnCancellationOwner> owner = nullptr)
    {
        ImprovementInstruction instruction;
        instruction.instructionText = QStringLiteral("Make it clearer.");
        // The double space and the CR LF are there on purpose, so that a test can see whether the
        // prompt reaches the tool unchanged.
        return on.improvePrompt(QStringLiteral("fix  the bug\r\n"), instruction, cliPath, std::move(owner));
    }

    static Result outcome(QCoro::Task<Result>& task)
    {
        EXPECT_TRUE(test::runEventLoopUntil([&] { return task.isReady(); }, 20s));
        // When the wait runs out, a cancellation is made up so that there is a result to return. A
        // test expecting a cancellation still fails then, because the EXPECT above has recorded
        // it.
        return task.isReady() ? QCoro::waitFor(task)
                              : Result(std::unexpected(ClaudeCodeService::Error(CancellationError{})));
    }

    QStringList createdDirectories()
    {
        // Returns a copy made under the lock, so a caller can look through it while a service adds
        // another folder.
        std::lock_guard lock(directoriesLock);
        return directories;
    }

    test::TemporaryHome home;
    QString tools;
    std::mutex directoriesLock;
    QStringList directories;
    std::vector<std::unique_ptr<ClaudeCodeService>> services;
};

TEST_F(ClaudeCodeServiceRun, RunsTheToolOnceInAFreshPrivateFolderAndReturnsItsTrimmedOutput)
{
    const QString record = home.path() + QStringLiteral("/record");
    ASSERT_TRUE(QDir().mkpath(record));
    // The script saves its input, arguments, real working folder and that folder's permissions
    // under the record folder, then answers with white space around and inside the text.
    const QString cli = tool(QStringLiteral("claude"),
                             QStringLiteral("r=%1\n"
                                            "cat > \"$r/stdin\"\n"
                                            "printf '%s\\n' \"$@\" > \"$r/args\"\n"
                                            "pwd -P > \"$r/cwd\"\n"
                                            "stat -c %a . > \"$r/mode\"\n"
                                            "printf ' \\n Improved  text\\n\\t'")
                                 .arg(text::shellQuoted(record)));
    auto task = improve(service(), cli);
    const Result result = outcome(task);
    ASSERT_TRUE(result) << (scrivletError(result) ? scrivletError(result)->userMessage().toStdString() : "cancel");
    // Trimming applies to the ends only: the two spaces inside the answer remain.
    EXPECT_EQ(*result, QStringLiteral("Improved  text"));

    const auto read = [&](const char* name) {
        QFile file(record + QLatin1Char('/') + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The instruction comes first, then the separator and heading, then the prompt with its double
    // space and CR LF intact.
    EXPECT_EQ(read("stdin"), QByteArray("Make it clearer.\n\n---\n\nUser prompt to improve:\n\nfix  the bug\r\n"));
    EXPECT_EQ(read("args"), QByteArray("--print\n--output-format\ntext\n"));
    EXPECT_EQ(read("mode"), QByteArray("700\n"));
    const QStringList created = createdDirectories();
    // One reported folder means one launch; the recorded working folder must be this same one.
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(read("cwd"), created[0].toUtf8() + '\n');
    EXPECT_TRUE(QFileInfo(created[0]).fileName().startsWith(QStringLiteral("Scrivlet-")));
    // "Scrivlet-" takes 9 characters and the remainder must take 36, so the whole name has 45.
    EXPECT_EQ(QFileInfo(created[0]).fileName().size(), 9 + 36);
    // The folder must be gone by the time the result is delivered, not just when the service is
    // destroyed.
    EXPECT_FALSE(QFileInfo::exists(created[0]));
}

TEST_F(ClaudeCodeServiceRun, TheChildGetsTheAgentToolEnvironmentUnlessOneIsGiven)
{
    // The tool reads its input, records its environment as the kernel passed
    // it (the shell's PWD dropped) and answers.
    const QString record = home.path() + QStringLiteral("/environment");
    // Written by hand because tool() assigns PATH inside the script. Assigning a variable that is
    // already exported changes what child processes get, so the recorded PATH would not be the one
    // the service passed.
    const QString cli = tools + QStringLiteral("/claude");
    QFile file(cli);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\ncat > /dev/null\nunset PWD\n" + text::shellQuoted(test::fixture("show-environment")).toUtf8()
               + " > " + text::shellQuoted(record).toUtf8() + "\necho recorded\n");
    file.close();
    ::chmod(QFile::encodeName(cli).constData(), 0755);
    const auto shown = [&] {
        QFile recorded(record);
        const QByteArray lines = recorded.open(QIODevice::ReadOnly) ? recorded.readAll() : QByteArray();
        // Drops the first line of the record and keeps the rest. With no line break, indexOf()
        // gives -1, so the cut is at 0 and nothing is lost.
        return lines.mid(lines.indexOf('\n') + 1);
    };
    const auto listed = [](const Environment& environment) {
        QByteArrayList entries;
        for (const auto& [name, value] : environment) {
            entries << "env " + (name + QLatin1Char('=') + value).toUtf8() + '\n';
        }
        // Sorted so that the comparison does not depend on the container's order; the entries take
        // the form in which the fixture lists them.
        std::sort(entries.begin(), entries.end());
        return entries.join();
    };

    auto task = improve(service(), cli);
    const Result result = outcome(task);
    ASSERT_TRUE(result) << (scrivletError(result) ? scrivletError(result)->userMessage().toStdString() : "cancel");
    EXPECT_EQ(*result, QStringLiteral("recorded"));
    Environment expected = agentToolEnvironment();
    // The script unsets PWD before recording, so it has to leave the expected side as well.
    expected.erase(QStringLiteral("PWD"));
    EXPECT_EQ(shown(), listed(expected));
    EXPECT_TRUE(shown().contains("env PATH=" + home.path().toUtf8() + "/.local/bin:"));

    ClaudeCodeService::Options options = quickOptions();
    // Exactly these two variables must arrive. A third line in the record would mean that the
    // given environment was merged with the default one instead of replacing it.
    options.environment = Environment{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
                                      {QStringLiteral("ONLY"), QStringLiteral("this one")}};
    // The script's redirection truncates the record, so what is read next belongs to this second
    // run.
    auto given = improve(service(options), cli);
    ASSERT_TRUE(outcome(given));
    EXPECT_EQ(shown(), QByteArray("env ONLY=this one\nenv PATH=/usr/bin:/bin\n"));
}

TEST_F(ClaudeCodeServiceRun, EveryEndOfTheChildBecomesItsError)
{
    struct Case {
        const char* name;
        const char* fixture;
        std::vector<const char*> arguments;
        ScrivletError::Kind kind;
        // Compared for CliError only: the tool's own status, the signal number (9 for KILL), or -1
        // when the output could not be read completely.
        std::int32_t exitCode = 0;
        QString message = {};
    };
    const std::vector<Case> cases = {
        {"sign-in needed", "reply", {"--read-input", "--status", "1", "--stderr", "Not logged in", "--"},
         ScrivletError::Kind::AuthRequired},
        {"plain failure with standard output as message", "reply", {"--read-input", "--status", "2", "--", "odd"},
         ScrivletError::Kind::CliError, 2, QStringLiteral("odd")},
        {"died of a signal", "reply", {"--read-input", "--signal", "KILL"}, ScrivletError::Kind::CliError, 9},
        {"only white space", "reply", {"--read-input", "--", " \n\t "}, ScrivletError::Kind::EmptyOutput},
        {"bytes that are not UTF-8", "reply", {"--read-input", "--escaped", "--", "ok\\0377"},
         ScrivletError::Kind::EmptyOutput},
        {"a grandchild keeps the output open", "leave-grandchild", {}, ScrivletError::Kind::CliError, -1,
         QStringLiteral("The complete CLI output could not be read.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList arguments;
        for (const char* argument : c.arguments) {
            arguments << QString::fromUtf8(argument);
        }
        // These arguments need the temporary home's path, which the table does not have. Its list
        // is left empty there, and that also makes fixtureTool() read the input first; the other
        // rows do so through --read-input.
        if (QLatin1String(c.fixture) == QLatin1String("leave-grandchild")) {
            arguments = {home.path() + QStringLiteral("/grandchild.pid"), QStringLiteral("text")};
        }
        auto task = improve(service(), fixtureTool(QStringLiteral("claude"), c.fixture, arguments,
                                                   c.arguments.empty()));
        const auto error = scrivletError(outcome(task));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        // The remaining kinds are told apart by the kind alone, so their rows give no status or
        // message.
        if (c.kind == ScrivletError::Kind::CliError) {
            EXPECT_EQ(error->exitCode(), c.exitCode);
            EXPECT_EQ(error->stderrText(), c.message);
        }
    }
    // The last row's grandchild held the output open after its parent ended; it must be gone too,
    // not merely ignored.
    EXPECT_TRUE(test::endsWithin(test::pidFrom(home.path() + QStringLiteral("/grandchild.pid")), 5s));
}

TEST_F(ClaudeCodeServiceRun, AToolThatCannotBeFoundOrStartedIsNotFound)
{
    // Created without an execute permission, so the path exists but cannot be started. The second
    // path does not exist at all, and both must give the same error.
    const QString notExecutable = home.path() + QStringLiteral("/plain-file");
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const QString& path : {notExecutable, home.path() + QStringLiteral("/missing")}) {
        auto task = improve(service(), path);
        const auto error = scrivletError(outcome(task));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ScrivletError::Kind::CliNotFound);
    }
    // A configured path is never replaced by discovery: nothing started.
    EXPECT_TRUE(createdDirectories().isEmpty());
}

TEST_F(ClaudeCodeServiceRun, TheInputCountsOnlyWhenItWasDeliveredWhole)
{
    struct Case {
        const char* name;
        // errno values reported in place of the real results, with 0 for success. A write error
        // means the input was not delivered. At the close, EPIPE and EBADF still count as
        // delivered, since the write was already complete, but EIO does not.
        int writeError;
        int closeError;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"the write broke off", EPIPE, 0, false},
        {"the write ran out of time", ETIMEDOUT, 0, false},
        {"the reader went away at the close", 0, EPIPE, true},
        {"the end was already closed", 0, EBADF, true},
        {"another close error", 0, EIO, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClaudeCodeService::Options options = quickOptions();
        // Nothing is really written, so the child sees empty input. The reported number alone
        // decides how the service judges the delivery.
        options.writeInput = [&](int, const QByteArray&) { return c.writeError; };
        options.closeInput = [&](InvocationResources& resources) {
            // The real close has to happen even when an error is reported: the fixture reads to
            // the end of its input and would otherwise keep waiting.
            resources.closeInput();
            return c.closeError;
        };
        auto task = improve(service(std::move(options)), fixtureTool(QStringLiteral("claude"), "reply",
                                                                      {QStringLiteral("--read-input"),
                                                                       QStringLiteral("--"), QStringLiteral("done")}));
        const Result result = outcome(task);
        if (c.delivered) {
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, QStringLiteral("done"));
        } else {
            const auto error = scrivletError(result);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->stderrText(), QStringLiteral("The complete prompt could not be delivered to the CLI."));
        }
    }
}

TEST_F(ClaudeCodeServiceRun, AChildThatOutlivesItsTimeIsStoppedAndTimesOut)
{
    const QString pidFile = home.path() + QStringLiteral("/child.pid");
    // The callback returns false when the time ran out before the tool wrote its pid file, since
    // such a run says nothing about stopping a running child. True means that the stop was really
    // tested.
    test::untilStartedBeforeTheDeadline(300ms, 4800ms, [&](std::chrono::milliseconds timeout) {
        ClaudeCodeService::Options options = quickOptions();
        // The option takes seconds as a floating-point number, so 300 ms becomes 0.3.
        options.timeoutInterval = std::chrono::duration<double>(timeout).count();
        // Prints before it is stopped, and ignores SIGTERM: SIGKILL ends it.
        auto task = improve(service(std::move(options)),
                            fixtureTool(QStringLiteral("claude"), "ignore-term",
                                        {QStringLiteral("--pid-file"), pidFile, QStringLiteral("partial")}));
        const auto error = scrivletError(outcome(task));
        // Not an ASSERT, because the lambda returns a value; the check below leaves it by hand.
        EXPECT_TRUE(error);
        if (!error) {
            return false;
        }
        EXPECT_EQ(error->kind(), ScrivletError::Kind::Timeout);
        if (!QFile::exists(pidFile)) {
            return false;
        }
        // A timeout error alone would not show that the process is gone, so its pid is checked as
        // well.
        EXPECT_TRUE(test::endsWithin(test::pidFrom(pidFile), 5s));
        return true;
    });
}

// A keeper killed leaves its tool and what the tool left to the application:
// both go at once, though they hold the output open, and the request fails
// without waiting out the settlement, saying that the keeper stopped (not
// that the tool failed, nor that it is missing). The tool may run ahead of
// its keeper, which can be killed before it said the tool started.
TEST_F(ClaudeCodeServiceRun, WhatAKilledKeeperLeftEndsAtOnceAndTheRequestFails)
{
    const test::LastResortSubreaper lastResort;
    ASSERT_TRUE(childkeeper::lineage().has_value()) << "what keepers start cannot be told apart";
    // Starts its child marked and in its group, as the keeper does, and
    // never reports the start.
    const QString silentKeeper =
        tool(QLatin1String(childkeeper::kProgramName),
             QStringLiteral("mark=$3\nshift 3\nprlimit --locks=$mark:$mark -- \"$@\" 3>&- &\nwait"));
    struct Case {
        const char* name;
        bool silent;  // killed by its tool before it reports the start
    };
    for (const Case& c : {Case{"killed once the tool runs", false}, Case{"killed before its report", true}}) {
        SCOPED_TRACE(c.name);
        std::optional<test::KeeperAt> standIn;
        if (c.silent) {
            standIn.emplace(childkeeper::Location{QFile::encodeName(silentKeeper), tools});
        }
        const QString pidFile = home.path() + QStringLiteral("/left.pid");
        // Otherwise the wait below would be satisfied by the pid from the previous round.
        QFile::remove(pidFile);
        // What it leaves says its pid once in a session of its own, and kills
        // the keeper (the tool's parent) when told to.
        const QString cli = tool(QStringLiteral("claude"),
                                 QStringLiteral("setsid sh -c 'echo $$ > \"$1\"; [ -z \"$2\" ] || kill -KILL \"$2\"; "
                                                "exec sleep 600' left %1 %2 &\nexec sleep 600")
                                     .arg(text::shellQuoted(pidFile), QLatin1String(c.silent ? "\"$PPID\"" : "''")));
        ClaudeCodeService::Options options = quickOptions();
        // Both limits are far beyond the 20 s of outcome(), so a result in time can come neither
        // from the timeout nor from waiting out the settlement.
        options.timeoutInterval = 600;
        options.settlementInterval = 600;
        auto task = improve(service(std::move(options)), cli);
        // Waits for content, not mere existence: the shell creates the file before echo writes the
        // pid into it.
        ASSERT_TRUE(test::runEventLoopUntil([&] { return QFileInfo(pidFile).size() > 0; }));
        const pid_t left = test::pidFrom(pidFile);
        if (!c.silent) {
            const pid_t keeper = test::ourChildAbove(left);
            // kill() with 0 or a negative pid addresses whole groups of processes, so the test
            // must stop here when no keeper was found.
            ASSERT_GT(keeper, 0);
            ::kill(keeper, SIGKILL);
        }
        const auto error = scrivletError(outcome(task));
        ASSERT_TRUE(error) << "read as done";
        EXPECT_EQ(error->userMessage(), childkeeper::stoppedNotice());
        const bool ended = test::endsWithin(left, 2s);
        EXPECT_TRUE(ended) << "what the tool left outlived its keeper";
        // After a failed check the process is ended here, so that its 600 s sleep does not outlast
        // the test.
        if (!ended) {
            ::kill(left, SIGKILL);
        }
    }
}

TEST_F(ClaudeCodeServiceRun, CancellingStopsTheChildWhereverTheRequestWaits)
{
    const QString pidFile = home.path() + QStringLiteral("/child.pid");
    const QString cli = fixtureTool(QStringLiteral("claude"), "sleep-forever", {QStringLiteral("--pid-file"), pidFile});

    // While it runs: through the service, or through the caller's owner.
    for (const bool throughOwner : {false, true}) {
        SCOPED_TRACE(throughOwner ? "owner" : "service");
        // Both rounds use one pid file; a leftover would let the cancel go out before the second
        // child runs.
        QFile::remove(pidFile);
        ClaudeCodeService& running = service();
        auto owner = std::make_shared<QuirnCancellationOwner>();
        auto task = improve(running, cli, owner);
        ASSERT_TRUE(test::runEventLoopUntil([&] { return QFileInfo::exists(pidFile); }));
        throughOwner ? owner->cancel() : running.cancel();
        EXPECT_TRUE(cancelled(outcome(task)));
        EXPECT_TRUE(test::endsWithin(test::pidFrom(pidFile), 5s));
    }

    // Before the request exists, and while it waits in the launch queue:
    // no child, no folder.
    auto early = std::make_shared<QuirnCancellationOwner>();
    // Cancelled before the request is made, so the owner must remember the cancel and apply it to
    // a request attached later.
    early->cancel();
    auto before = improve(service(), cli, early);
    EXPECT_TRUE(cancelled(outcome(before)));

    // The queue may take the request up before the cancel: its preparation
    // waits for it, so the cancel comes first however the threads run.
    auto queuedOwner = std::make_shared<QuirnCancellationOwner>();
    // Signals that the cancel has been sent. It is shared because the callback that fulfils it
    // belongs to the service's options, not to this function.
    auto cancelSent = std::make_shared<std::promise<void>>();
    ClaudeCodeService::Options options = quickOptions();
    // Held weakly: the request's options would otherwise hold the owner that
    // holds the request once it is attached, and neither would be freed.
    options.onQueued = [weakOwner = std::weak_ptr(queuedOwner), cancelSent] {
        if (const auto owner = weakOwner.lock()) {
            owner->cancel();
        }
        // Fulfilled even if the owner were already gone, because the resolver waits without a
        // limit and would otherwise block for good.
        cancelSent->set_value();
    };
    // Resolves the path in the usual way, but only after the cancel. The future is turned into a
    // shared one because a plain future cannot be copied, and a callable stored in a std::function
    // must be.
    const auto afterTheCancel = [cancelled = cancelSent->get_future().share()](const QString& configured) {
        cancelled.wait();
        return AppSettings::resolveClaudeExecutable(configured, ClaudeExecutableDiscoveryOptions::production());
    };
    auto queued = improve(service(std::move(options), afterTheCancel), cli, queuedOwner);
    EXPECT_TRUE(cancelled(outcome(queued)));
    // The two folders belong to the two running requests of the loop; the early and the queued
    // request added none.
    EXPECT_EQ(createdDirectories().size(), 2);
}

TEST_F(ClaudeCodeServiceRun, ANewRequestSupersedesTheRunningOne)
{
    const QString pidFile = home.path() + QStringLiteral("/first.pid");
    ClaudeCodeService& shared = service();
    auto first = improve(shared, fixtureTool(QStringLiteral("first"), "sleep-forever",
                                             {QStringLiteral("--pid-file"), pidFile}));
    // The first child must be running before the second request starts, or this would test a
    // request superseded before its launch.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return QFileInfo::exists(pidFile); }));
    // A different script name, because tool() would otherwise overwrite the first one's file.
    auto second = improve(shared, fixtureTool(QStringLiteral("second"), "reply",
                                              {QStringLiteral("--read-input"), QStringLiteral("--"),
                                               QStringLiteral("second")}));
    // The replaced request ends as cancelled, not as a tool error, although its child was stopped
    // from outside.
    EXPECT_TRUE(cancelled(outcome(first)));
    const Result result = outcome(second);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, QStringLiteral("second"));
}

TEST_F(ClaudeCodeServiceRun, ANewRequestIsRefusedWhileThePreviousChildWillNotEnd)
{
    test::LogCapture log;
    ClaudeCodeService::Options options = quickOptions();
    // The first child ignores SIGTERM and so lives until the 1 s grace is over, while the second
    // request waits only 0.2 s for it. The gap between the two values is what brings about the
    // refusal.
    options.terminationGrace = 1;
    options.priorExitInterval = 0.2;
    const QString pidFile = home.path() + QStringLiteral("/first.pid");
    ClaudeCodeService& shared = service(std::move(options));
    auto first = improve(shared, fixtureTool(QStringLiteral("first"), "ignore-term",
                                             {QStringLiteral("--pid-file"), pidFile}));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return QFileInfo::exists(pidFile); }));
    auto second = improve(shared, fixtureTool(QStringLiteral("second"), "reply", {QStringLiteral("second")}));
    // The second result is awaited first, since the refusal is due while the first child is still
    // within its grace.
    const auto refused = scrivletError(outcome(second));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->userMessage(), QStringLiteral("The previous Claude Code request is still finishing. Wait a "
                                                     "moment before starting another."));
    EXPECT_TRUE(log.contains(QStringLiteral("Prior invocation did not exit within 7s; refusing to launch")));
    // The first still ends on its own, killed after its grace.
    EXPECT_TRUE(cancelled(outcome(first)));
    // The folder belongs to the first request: the second was refused before one was made for it.
    EXPECT_EQ(createdDirectories().size(), 1);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
