// Every route a tool is started on, with tools that misbehave as real ones
// do: whatever a tool leaves running, in its process group or in a session of
// its own, is gone within 2 s of the end of the work that started it, however
// that work ended, its keeper's own end included.
#include "foundation/AppFolders.h"
#include "foundation/ChildKeeperClient.h"
#include "foundation/ProcessTable.h"
#include "foundation/Text.h"
#include "models/runtime/QuirnConsumerConfiguration.h"
#include "models/runtime/QuirnLaunchDescriptor.h"
#include "models/improve/ImprovementFailure.h"
#include "models/settings/AppSettings.h"
#include "models/workspace/WorkspaceRequests.h"
#include "services/providers/ProviderRegistry.h"
#include "services/providers/ProviderRunner.h"
#include "services/runtime/QuirnGenerationService.h"
#include "services/runtime/QuirnProjectPermission.h"
#include "support/EventLoop.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

enum class Route { Probe, Run, Compare, Improve };

const char* routeName(Route route)
{
    switch (route) {
    case Route::Probe: return "Probe";
    case Route::Run: return "Run";
    case Route::Compare: return "Compare";
    case Route::Improve: return "ImproveThroughTheRuntime";
    }
    return "";
}

void PrintTo(Route route, std::ostream* out)
{
    *out << routeName(route);
}

struct Behaviour {
    const char* name;
    const char* mode;  // the fake agent's, when it runs a prompt
    // What answers the version check on the probe route; "PID" stands for
    // the file the pid of what must end goes to.
    const char* versionFixture;
    QStringList versionArguments;
};

// Work in progress on one route: polled until done, cancelled if the route
// can be (a version probe cannot). Once done, `failure` (called once: it
// takes the outcome) is absent when the work succeeded, else what the user
// reads of the failure (a version check has no words for it).
struct Work {
    std::function<bool()> done;
    std::function<void()> cancel;
    std::function<std::optional<QString>()> failure;
};

// The running children of this process whose command name is `name`.
std::vector<pid_t> ourChildrenNamed(const QByteArray& name)
{
    std::vector<pid_t> named;
    for (const processes::ProcessStatus& child : processes::childrenOf(::getpid(), processes::allProcesses())) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(child.pid));
        if (!child.hasExited() && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
            named.push_back(child.pid);
        }
    }
    return named;
}

class ToolLeftoversTest : public test::ProcessHygieneTest, public testing::WithParamInterface<Route> {
protected:
    void SetUp() override
    {
        ProcessHygieneTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(home.runtimeDir()));
        ASSERT_TRUE(QDir().mkpath(tools));
        ASSERT_TRUE(QDir().mkpath(projectPath));
    }

    QString toolPath(int index) const { return tools + QStringLiteral("/claude%1").arg(index); }
    QString pidFile(int index) const { return tools + QStringLiteral("/left%1.pid").arg(index); }
    int toolCount() const { return GetParam() == Route::Compare ? 3 : 1; }

    void writeTools(const Behaviour& behaviour)
    {
        for (int index = 0; index < toolCount(); ++index) {
            QFile::remove(pidFile(index));
            QString command;
            if (GetParam() == Route::Probe) {
                command = text::shellQuoted(test::fixture(behaviour.versionFixture));
                for (const QString& argument : behaviour.versionArguments) {
                    command += QLatin1Char(' ') +
                               text::shellQuoted(argument == u"PID" ? pidFile(index) : argument);
                }
            } else {
                command = QStringLiteral("%1 --family claude --mode %2 --text 'Answer.' --pid-file %3 -- \"$@\"")
                              .arg(text::shellQuoted(test::fixture("fake-agent")), QLatin1String(behaviour.mode),
                                   text::shellQuoted(pidFile(index)));
            }
            test::writeFile(toolPath(index), (QStringLiteral("#!/bin/sh\nexec ") + command + u'\n').toUtf8(), 0755);
        }
    }

    // The bundled runtime with the tool as its Claude Code, granted the project.
    void prepareRuntime()
    {
        ImprovementExecutionSettings settings;
        settings.backend = ImprovementExecutionSettings::Backend::Quirn;
        settings.cli = QStringLiteral("claude");
        settings.runtime = ImprovementExecutionSettings::Runtime::Bundled;
        const QString consumers = home.path() + QStringLiteral("/Quirn/cli_clients");
        auto captured = QuirnLaunchDescriptor::capture(settings, appfolders::resourcesFolder(), consumers);
        ASSERT_TRUE(captured.has_value()) << "no bundled runtime in " << appfolders::resourcesFolder().toStdString();
        launch = *captured;
        project = *ImprovementProjectReference::capture(projectPath);
        ASSERT_TRUE(QuirnConsumerConfiguration::prepare(consumers, QStringLiteral("claude"),
                                                        AppSettings::executableIdentity(toolPath(0)), std::nullopt)
                        .has_value());
        QCoro::Task<QuirnProjectPermission::AllowOutcome> grant =
            QuirnProjectPermission::allow(launch, project, QStringLiteral("claude"), 10, std::nullopt,
                                          std::make_shared<QuirnCancellationOwner>(), std::nullopt, std::nullopt);
        ASSERT_TRUE(test::runEventLoopUntil([&] { return grant.isReady(); }, 60s));
        const auto granted = QCoro::waitFor(grant);
        ASSERT_TRUE(granted.has_value());
        ASSERT_NE(granted->status, QStringLiteral("failed"));
    }

    Work start(std::chrono::milliseconds deadline)
    {
        const double seconds = std::chrono::duration<double>(deadline).count();
        switch (GetParam()) {
        case Route::Probe: {
            auto version = std::make_shared<std::future<std::optional<QString>>>(
                std::async(std::launch::async, [tool = toolPath(0), seconds] {
                    return ProviderRegistry::fetchVersion(
                        tool, {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}}, seconds);
                }));
            return {[version] { return version->wait_for(0s) == std::future_status::ready; }, {},
                    [version] { return version->get() ? std::nullopt : std::optional(QString()); }};
        }
        case Route::Run:
        case Route::Compare: {
            ProviderRunner::Options options;
            options.timeoutInterval = seconds;
            options.terminationGrace = 0.2;
            options.settlementInterval = 0.3;
            options.environment = Environment{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
            auto runner = std::make_shared<ProviderRunner>(options);
            // Side by side, as Compare runs them.
            auto runs = std::make_shared<std::vector<QCoro::Task<ProviderRunOutcome>>>();
            auto tokens = std::make_shared<std::vector<Uuid>>();
            for (int index = 0; index < toolCount(); ++index) {
                tokens->push_back(Uuid::generate());
                runs->push_back(
                    runner->run(Provider::core().front(), toolPath(index), QStringLiteral("p"), tokens->back()));
            }
            return {[runs] { return std::all_of(runs->begin(), runs->end(), [](auto& run) { return run.isReady(); }); },
                    [runner, tokens] {
                        for (const Uuid& token : *tokens) {
                            runner->cancel(token);
                        }
                    },
                    [runs]() -> std::optional<QString> {
                        // Failed when every run failed; in words as the Run card says them.
                        std::optional<QString> words;
                        for (auto& run : *runs) {
                            const ProviderRunOutcome outcome = QCoro::waitFor(run);
                            if (outcome) {
                                return std::nullopt;
                            }
                            const auto* error = std::get_if<ScrivletError>(&outcome.error());
                            words = error ? WorkspaceFailure::from(*error).sentence(QStringLiteral("Claude Code"))
                                          : QString();
                        }
                        return words;
                    }};
        }
        case Route::Improve: {
            // A service of its own: one whose cleanup went unconfirmed refuses
            // every later run. The tool's deadline is the subject here, not
            // the runtime's check of its version.
            auto service = std::make_shared<QuirnGenerationService>(
                QuirnGenerationService::Options{.cancellationGrace = 5,
                                                .drainInterval = 1,
                                                .environment = test::patientBundledEnvironment(),
                                                .beforeRegistration = {}});
            auto owner = std::make_shared<QuirnCancellationOwner>();
            const QuirnGenerationRequest request{
                .requestID = Uuid::generate(),
                .cli = QStringLiteral("claude"),
                .model = QStringLiteral("claude-sonnet-4-5"),
                .instructions = QStringLiteral("Make it specific."),
                .input = QStringLiteral("fix the flaky test"),
                .timeoutSeconds = std::max(seconds, 1.0),
                .executionMode = QStringLiteral("native"),
                .projectDirectory = project.path,
            };
            auto task = std::make_shared<QCoro::Task<QuirnGenerationService::Result>>(
                service->generate(request, AppSettings::executableIdentity(toolPath(0)), std::nullopt, launch,
                                  owner, std::nullopt));
            return {[task, service] { return task->isReady(); }, [owner] { owner->cancel(); },
                    [task]() -> std::optional<QString> {
                        // In words as the palette and the Workspace say them.
                        const QuirnGenerationService::Result result = QCoro::waitFor(*task);
                        if (result) {
                            return std::nullopt;
                        }
                        const auto classified = classifyGenerationFailure(result.error(), {}).failure;
                        if (const auto* failure = std::get_if<ImprovementFailure>(&classified)) {
                            return failure->error.userMessage();
                        }
                        const auto* error = std::get_if<ScrivletError>(&classified);
                        return error ? error->userMessage() : QString();
                    }};
        }
        }
        return {};
    }

    bool anyPidWritten() const
    {
        for (int index = 0; index < toolCount(); ++index) {
            if (QFileInfo(pidFile(index)).size() > 0) {
                return true;
            }
        }
        return false;
    }

    bool everyPidWritten() const
    {
        for (int index = 0; index < toolCount(); ++index) {
            if (QFileInfo(pidFile(index)).size() == 0) {
                return false;
            }
        }
        return true;
    }

    // Waits for `work` to end, then for what each tool left to be gone.
    void expectNothingLeftAfter(const Work& work)
    {
        ASSERT_TRUE(test::runEventLoopUntil(work.done, 90s)) << "the work never ended";
        for (int index = 0; index < toolCount(); ++index) {
            if (!QFileInfo::exists(pidFile(index))) {
                continue;
            }
            const pid_t left = test::pidFrom(pidFile(index));
            const bool ended = test::endsWithin(left, 2s);
            EXPECT_TRUE(ended) << "pid " << left << " outlived its work by 2 s";
            if (!ended) {
                ::kill(left, SIGKILL);
            }
        }
    }

    test::TemporaryHome home;
    QString tools = home.path() + QStringLiteral("/tools");
    QString projectPath = home.path() + QStringLiteral("/project");
    QuirnLaunchDescriptor launch;
    ImprovementProjectReference project;
};

TEST_P(ToolLeftoversTest, WhatAToolLeavesRunningEndsWithItsWork)
{
    const Behaviour behaviours[] = {
        {"hangs", "hang", "sleep-forever", {QStringLiteral("--pid-file"), QStringLiteral("PID")}},
        {"ignores SIGTERM", "ignore-term", "ignore-term", {QStringLiteral("--pid-file"), QStringLiteral("PID")}},
        {"leaves a grandchild in its group", "grandchild", "leave-grandchild",
         {QStringLiteral("PID"), QStringLiteral("1.0.0")}},
        {"leaves a process in a session of its own", "leave-session", "fake-agent",
         {QStringLiteral("--family"), QStringLiteral("claude"), QStringLiteral("--mode"),
          QStringLiteral("version-hang"), QStringLiteral("--pid-file"), QStringLiteral("PID"), QStringLiteral("--"),
          QStringLiteral("--version")}},
    };
    writeTools(behaviours[0]);
    if (GetParam() == Route::Improve) {
        prepareRuntime();
    }
    // The runtime checks the tool's version before it runs it, each in an
    // interpreter of its own: its shortest deadline is longer.
    const auto shortest = GetParam() == Route::Improve ? 2s : 500ms;
    for (const Behaviour& behaviour : behaviours) {
        SCOPED_TRACE(behaviour.name);
        {
            SCOPED_TRACE("ended by itself or by its deadline");
            test::untilStartedBeforeTheDeadline(shortest, 16 * shortest, [&](std::chrono::milliseconds deadline) {
                writeTools(behaviour);
                const Work work = start(deadline);
                expectNothingLeftAfter(work);
                return anyPidWritten();
            });
        }
        if (GetParam() != Route::Probe) {
            SCOPED_TRACE("cancelled once the tool ran");
            writeTools(behaviour);
            const Work work = start(60s);
            EXPECT_TRUE(test::runEventLoopUntil([&] { return anyPidWritten() || work.done(); }, 60s));
            work.cancel();
            expectNothingLeftAfter(work);
        }
    }
}

// A keeper killed itself, or one that gives up on what it cannot kill, leaves
// what the tool started to Scrivlet, which ends it; the work reads as failed,
// never as done, since the tool's exit status was never reported, and never
// as the tool's failure. The runtime, killed with its keeper, confirmed no
// cleanup of what it did in the project.
TEST_P(ToolLeftoversTest, WhatAToolLeftEndsWhenItsKeeperDidNotEndItAndTheWorkFails)
{
    struct Ending {
        const char* name;
        const char* keeper;  // its command name
        int signal;
    };
    const Ending endings[] = {
        {"keeper killed with SIGKILL", childkeeper::kProgramName, SIGKILL},
        {"keeper giving up when asked to end", "give-up-keeper", childkeeper::kEndSignal},
    };
    const Behaviour leaves{"answers, leaves a process in a session of its own and hangs", "leave-session-hang", "fake-agent",
                           {QStringLiteral("--family"), QStringLiteral("claude"), QStringLiteral("--mode"),
                            QStringLiteral("version-hang"), QStringLiteral("--pid-file"), QStringLiteral("PID"),
                            QStringLiteral("--"), QStringLiteral("--version")}};
    writeTools(leaves);
    if (GetParam() == Route::Improve) {
        prepareRuntime();
    }
    const test::LastResortSubreaper lastResort;
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        writeTools(leaves);
        // The stand-in keeper, found as one beside the program would be.
        std::optional<test::KeeperAt> fake;
        if (ending.signal != SIGKILL) {
            fake.emplace(childkeeper::Location{QFile::encodeName(test::fixture(ending.keeper)),
                                               QFileInfo(test::fixture(ending.keeper)).path()});
        }
        const Work work = start(60s);
        ASSERT_TRUE(test::runEventLoopUntil([&] { return everyPidWritten() || work.done(); }, 60s));
        ASSERT_FALSE(work.done()) << "the tool ended before its keeper";
        const std::vector<pid_t> keepers = ourChildrenNamed(ending.keeper);
        EXPECT_EQ(keepers.size(), static_cast<std::size_t>(toolCount()));
        for (const pid_t keeper : keepers) {
            ::kill(keeper, ending.signal);
        }
        expectNothingLeftAfter(work);
        const std::optional<QString> failure = work.failure();
        ASSERT_TRUE(failure) << "read as done";
        if (GetParam() == Route::Improve) {
            EXPECT_EQ(*failure, ScrivletError::cleanupUnconfirmed().userMessage());
        } else if (GetParam() != Route::Probe) {
            EXPECT_EQ(*failure, childkeeper::stoppedNotice());
        }
    }
}

// Without a keeper, or with one killed before it said the tool started, no
// tool runs, and each failure says what became of the keeper: where it
// belongs, or that it stopped (not that the tool is missing or failed).
TEST_P(ToolLeftoversTest, WithoutAKeeperOrWithOneKilledBeforeItsReportNoToolRunsAndTheFailureSaysSo)
{
    const Behaviour hangs{"hangs", "hang", "sleep-forever", {QStringLiteral("--pid-file"), QStringLiteral("PID")}};
    writeTools(hangs);
    if (GetParam() == Route::Improve) {
        prepareRuntime();
    }
    const struct {
        const char* name;
        childkeeper::Location keeper;
        QString words;  // how the failure begins
    } cases[] = {
        {"missing", {{}, QStringLiteral("/opt/scrivlet/bin")},
         QStringLiteral("scrivlet-keeper is missing beside scrivlet in /opt/scrivlet/bin. ")},
        {"killed before its report",
         test::giveUpKeeperIn(home.path() + QStringLiteral("/bin"), {QStringLiteral("--killed-first")}),
         childkeeper::stoppedNotice()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::KeeperAt keeper(c.keeper);
        const Work work = start(60s);
        ASSERT_TRUE(test::runEventLoopUntil(work.done, 60s));
        const std::optional<QString> failure = work.failure();
        ASSERT_TRUE(failure) << "read as done";
        EXPECT_FALSE(anyPidWritten()) << "a tool ran";
        if (GetParam() != Route::Probe) {
            EXPECT_TRUE(failure->startsWith(c.words)) << failure->toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, ToolLeftoversTest,
                         testing::Values(Route::Probe, Route::Run, Route::Compare, Route::Improve),
                         [](const testing::TestParamInfo<Route>& info) { return routeName(info.param); });

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
