#include "services/improve/ClaudeCodeService.h"

#include "models/improve/AgentToolEnvironment.h"

#include "foundation/Text.h"
#include "services/improve/InvocationResources.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/Printers.h"
#include "support/ProcessChecks.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Kind = ScrivletError::Kind;

TEST(ClaudeCodeServiceCategorize, SignInComesFirstThenAMissingTool)
{
    struct Case {
        const char* name;
        QString stderrText;
        QString stdoutText;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"invalid API key", QStringLiteral("Invalid API key · Please run /login"), {}, Kind::AuthRequired},
        {"API key in capitals", QStringLiteral("ERROR: API KEY MISSING"), {}, Kind::AuthRequired},
        {"API key in mixed case", QStringLiteral("Api Key rejected"), {}, Kind::AuthRequired},
        {"auth inside a longer word", QStringLiteral("OAuth token expired"), {}, Kind::AuthRequired},
        {"the word author", {}, QStringLiteral("Written by the author"), Kind::AuthRequired},
        {"unauthorized", QStringLiteral("HTTP 401 Unauthorized"), {}, Kind::AuthRequired},
        {"not logged in", QStringLiteral("You are Not Logged In."), {}, Kind::AuthRequired},
        {"not authenticated", QStringLiteral("NOT AUTHENTICATED"), {}, Kind::AuthRequired},
        {"sign-in only on standard output", QStringLiteral("boom"), QStringLiteral("please login first"),
         Kind::AuthRequired},
        {"sign-in wins over not found", QStringLiteral("Please run claude login"),
         QStringLiteral("model not found"), Kind::AuthRequired},
        {"a Unicode capital that lowers to ASCII (Kelvin sign)", QStringLiteral("API \u212AEY"), {},
         Kind::AuthRequired},
        {"the streams are joined by one space", QStringLiteral("api"), QStringLiteral("key"), Kind::AuthRequired},
        {"shell command not found", QStringLiteral("sh: 1: claude: not found\n"), {}, Kind::CliNotFound},
        {"zsh command not found", QStringLiteral("zsh: command not found: claude"), {}, Kind::CliNotFound},
        {"not found only on standard output", {}, QStringLiteral("Not Found"), Kind::CliNotFound},
        {"no such file", QStringLiteral("env: 'claude': No such file or directory"), {}, Kind::CliNotFound},
        {"no such file in capitals", QStringLiteral("NO SUCH FILE"), {}, Kind::CliNotFound},
        {"not found across the join", QStringLiteral("not"), QStringLiteral("found"), Kind::CliNotFound},
        {"plain failure", QStringLiteral("Segmentation fault"), {}, Kind::CliError},
        // Lower-casing, not case folding: the long s stays a long s.
        {"long s is not an s", QStringLiteral("no \u017Fuch file"), {}, Kind::CliError},
        {"separated words are no match", QStringLiteral("not  found; api-key"), {}, Kind::CliError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClaudeCodeService::categorizeError(1, c.stderrText, c.stdoutText).kind(), c.kind);
    }
}

TEST(ClaudeCodeServiceCategorize, APlainErrorCarriesTheStatusAndTheRawMessage)
{
    struct Case {
        const char* name;
        std::int32_t exitCode;
        QString stderrText;
        QString stdoutText;
        QString message;
    };
    const std::vector<Case> cases = {
        {"standard error wins", 1, QStringLiteral("bad flag\n"), QStringLiteral("usage"), QStringLiteral("bad flag\n")},
        {"empty standard error falls back to standard output", 2, {}, QStringLiteral("something odd\n"),
         QStringLiteral("something odd\n")},
        {"both empty", 2, {}, {}, QString()},
        {"white space alone is a message", 3, QStringLiteral(" \n"), QStringLiteral("details"),
         QStringLiteral(" \n")},
        {"case and length untouched", 139, QStringLiteral("  Segmentation FAULT  ") + QString(5000, QLatin1Char('x')),
         {}, QStringLiteral("  Segmentation FAULT  ") + QString(5000, QLatin1Char('x'))},
        {"a negative status is carried", -9, QStringLiteral("killed"), {}, QStringLiteral("killed")},
        {"a zero status is carried too", 0, QStringLiteral("odd"), {}, QStringLiteral("odd")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScrivletError error = ClaudeCodeService::categorizeError(c.exitCode, c.stderrText, c.stdoutText);
        ASSERT_EQ(error.kind(), Kind::CliError);
        EXPECT_EQ(error.exitCode(), c.exitCode);
        EXPECT_EQ(error.stderrText(), c.message);
    }
    EXPECT_EQ(ClaudeCodeService::categorizeError(2, {}, {}).userMessage(),
              QStringLiteral("Claude CLI error: Exit code 2"));
}

class ClaudeCodeServiceEnvironment : public test::TemporaryHomeTest {};

TEST_F(ClaudeCodeServiceEnvironment, IsTheLiveAgentToolEnvironment)
{
    const Environment built = ClaudeCodeService::buildEnvironment();
    EXPECT_EQ(built, agentToolEnvironment());
    const auto path = built.find(QStringLiteral("PATH"));
    ASSERT_NE(path, built.end());
    EXPECT_TRUE(path->second.startsWith(home.path() + QStringLiteral("/.local/bin:")));
}

// The legacy call over fake `claude` executables.

using namespace std::chrono_literals;
using Result = ClaudeCodeService::Result;

std::optional<ScrivletError> scrivletError(const Result& result)
{
    if (result || !std::holds_alternative<ScrivletError>(result.error())) {
        return std::nullopt;
    }
    return std::get<ScrivletError>(result.error());
}

bool cancelled(const Result& result)
{
    return !result && std::holds_alternative<CancellationError>(result.error());
}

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
        tools = QDir(home.path()).canonicalPath() + QStringLiteral("/tools");
        ASSERT_TRUE(QDir().mkpath(tools));
    }

    void TearDown() override
    {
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
        file.close();
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }

    // A `claude` that runs a fixture with fixed arguments.
    QString fixtureTool(const QString& name, const char* fixture, const QStringList& arguments,
                        bool readInputFirst = false)
    {
        QString command = QString::fromLatin1(readInputFirst ? "cat > /dev/null\nexec " : "exec ") +
                          text::shellQuoted(test::fixture(fixture));
        for (const QString& argument : arguments) {
            command += QLatin1Char(' ') + text::shellQuoted(argument);
        }
        return tool(name, command);
    }

    ClaudeCodeService& service(ClaudeCodeService::Options options = quickOptions())
    {
        if (!options.onDirectory) {
            options.onDirectory = [this](const QString& directory) {
                std::lock_guard lock(directoriesLock);
                directories << directory;
            };
        }
        services.push_back(std::make_unique<ClaudeCodeService>(nullptr, std::move(options)));
        return *services.back();
    }

    QCoro::Task<Result> improve(ClaudeCodeService& on, const QString& cliPath,
                                std::shared_ptr<QuirnCancellationOwner> owner = nullptr)
    {
        ImprovementInstruction instruction;
        instruction.instructionText = QStringLiteral("Make it clearer.");
        return on.improvePrompt(QStringLiteral("fix  the bug\r\n"), instruction, cliPath, std::move(owner));
    }

    static Result outcome(QCoro::Task<Result>& task)
    {
        EXPECT_TRUE(test::runEventLoopUntil([&] { return task.isReady(); }, 20s));
        return task.isReady() ? QCoro::waitFor(task)
                              : Result(std::unexpected(ClaudeCodeService::Error(CancellationError{})));
    }

    QStringList createdDirectories()
    {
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
    EXPECT_EQ(*result, QStringLiteral("Improved  text"));

    const auto read = [&](const char* name) {
        QFile file(record + QLatin1Char('/') + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_EQ(read("stdin"), QByteArray("Make it clearer.\n\n---\n\nUser prompt to improve:\n\nfix  the bug\r\n"));
    EXPECT_EQ(read("args"), QByteArray("--print\n--output-format\ntext\n"));
    EXPECT_EQ(read("mode"), QByteArray("700\n"));
    const QStringList created = createdDirectories();
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(read("cwd"), created[0].toUtf8() + '\n');
    EXPECT_TRUE(QFileInfo(created[0]).fileName().startsWith(QStringLiteral("Scrivlet-")));
    EXPECT_EQ(QFileInfo(created[0]).fileName().size(), 9 + 36);
    EXPECT_FALSE(QFileInfo::exists(created[0]));
}

TEST_F(ClaudeCodeServiceRun, EveryEndOfTheChildBecomesItsError)
{
    struct Case {
        const char* name;
        const char* fixture;
        std::vector<const char*> arguments;
        ScrivletError::Kind kind;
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
        if (QLatin1String(c.fixture) == QLatin1String("leave-grandchild")) {
            arguments = {home.path() + QStringLiteral("/grandchild.pid"), QStringLiteral("text")};
        }
        auto task = improve(service(), fixtureTool(QStringLiteral("claude"), c.fixture, arguments,
                                                   c.arguments.empty()));
        const auto error = scrivletError(outcome(task));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        if (c.kind == ScrivletError::Kind::CliError) {
            EXPECT_EQ(error->exitCode(), c.exitCode);
            EXPECT_EQ(error->stderrText(), c.message);
        }
    }
    EXPECT_TRUE(test::endsWithin(test::pidFrom(home.path() + QStringLiteral("/grandchild.pid")), 5s));
}

TEST_F(ClaudeCodeServiceRun, AToolThatCannotBeFoundOrStartedIsNotFound)
{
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
        options.writeInput = [&](int, const QByteArray&) { return c.writeError; };
        options.closeInput = [&](InvocationResources& resources) {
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
    ClaudeCodeService::Options options = quickOptions();
    options.timeoutInterval = 0.3;
    const QString pidFile = home.path() + QStringLiteral("/child.pid");
    // Prints before it is stopped, and ignores SIGTERM: SIGKILL ends it.
    auto task = improve(service(std::move(options)),
                        fixtureTool(QStringLiteral("claude"), "ignore-term",
                                    {QStringLiteral("--pid-file"), pidFile, QStringLiteral("partial")}));
    const auto error = scrivletError(outcome(task));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ScrivletError::Kind::Timeout);
    EXPECT_TRUE(test::endsWithin(test::pidFrom(pidFile), 5s));
}

TEST_F(ClaudeCodeServiceRun, CancellingStopsTheChildWhereverTheRequestWaits)
{
    const QString pidFile = home.path() + QStringLiteral("/child.pid");
    const QString cli = fixtureTool(QStringLiteral("claude"), "sleep-forever", {QStringLiteral("--pid-file"), pidFile});

    // While it runs: through the service, or through the caller's owner.
    for (const bool throughOwner : {false, true}) {
        SCOPED_TRACE(throughOwner ? "owner" : "service");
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
    early->cancel();
    auto before = improve(service(), cli, early);
    EXPECT_TRUE(cancelled(outcome(before)));

    auto queuedOwner = std::make_shared<QuirnCancellationOwner>();
    ClaudeCodeService::Options options = quickOptions();
    options.onQueued = [queuedOwner] { queuedOwner->cancel(); };
    auto queued = improve(service(std::move(options)), cli, queuedOwner);
    EXPECT_TRUE(cancelled(outcome(queued)));
    EXPECT_EQ(createdDirectories().size(), 2);
}

TEST_F(ClaudeCodeServiceRun, ANewRequestSupersedesTheRunningOne)
{
    const QString pidFile = home.path() + QStringLiteral("/first.pid");
    ClaudeCodeService& shared = service();
    auto first = improve(shared, fixtureTool(QStringLiteral("first"), "sleep-forever",
                                             {QStringLiteral("--pid-file"), pidFile}));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return QFileInfo::exists(pidFile); }));
    auto second = improve(shared, fixtureTool(QStringLiteral("second"), "reply",
                                              {QStringLiteral("--read-input"), QStringLiteral("--"),
                                               QStringLiteral("second")}));
    EXPECT_TRUE(cancelled(outcome(first)));
    const Result result = outcome(second);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, QStringLiteral("second"));
}

TEST_F(ClaudeCodeServiceRun, ANewRequestIsRefusedWhileThePreviousChildWillNotEnd)
{
    test::LogCapture log;
    ClaudeCodeService::Options options = quickOptions();
    options.terminationGrace = 1;
    options.priorExitInterval = 0.2;
    const QString pidFile = home.path() + QStringLiteral("/first.pid");
    ClaudeCodeService& shared = service(std::move(options));
    auto first = improve(shared, fixtureTool(QStringLiteral("first"), "ignore-term",
                                             {QStringLiteral("--pid-file"), pidFile}));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return QFileInfo::exists(pidFile); }));
    auto second = improve(shared, fixtureTool(QStringLiteral("second"), "reply", {QStringLiteral("second")}));
    const auto refused = scrivletError(outcome(second));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->userMessage(), QStringLiteral("The previous Claude Code request is still finishing. Wait a "
                                                     "moment before starting another."));
    EXPECT_TRUE(log.contains(QStringLiteral("Prior invocation did not exit within 7s; refusing to launch")));
    // The first still ends on its own, killed after its grace.
    EXPECT_TRUE(cancelled(outcome(first)));
    EXPECT_EQ(createdDirectories().size(), 1);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
