// What the bundled runtime adds to an Improve call: one generate request end
// to end through the generation service and the runtime the build bundles,
// with a fake Claude Code that answers at once, less the time of running that
// same tool directly.
#include "foundation/AppFolders.h"
#include "foundation/ChildProcess.h"
#include "models/runtime/QuirnConsumerConfiguration.h"
#include "models/runtime/QuirnLaunchDescriptor.h"
#include "models/settings/AppSettings.h"
#include "services/runtime/QuirnGenerationService.h"
#include "services/runtime/QuirnProjectPermission.h"
#include "support/Goals.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <vector>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 15;

// Claude Code's headless answer, at once: its version for the admission
// check, otherwise one JSON result for the prompt read from standard input.
const QByteArray kFakeClaude = R"(#!/usr/bin/python3 -IS
import json, sys
arguments = sys.argv[1:]
if "--version" in arguments:
    sys.stdout.write("2.0.14 (Claude Code)\n")
    sys.exit(0)
sys.stdin.buffer.read()
model = arguments[arguments.index("--model") + 1] if "--model" in arguments else "claude"
sys.stdout.write(json.dumps({"type": "result", "subtype": "success", "is_error": False,
                             "result": "A sharper prompt.", "modelUsage": {model: {"outputTokens": 1}}}) + "\n")
)";

// Sleeps in an event loop until the task is done, as the application's main
// thread does: a loop that polls for it would take a core from the runtime.
template <typename T>
T await(QCoro::Task<T>& task)
{
    return QCoro::waitFor(task);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A consumer configuration, a granted project and a fake tool, in a folder
// of their own.
struct Setup {
    QTemporaryDir dir;
    QString root = QDir(dir.path()).canonicalPath();
    QString tool = root + QStringLiteral("/tools/claude");
    QString consumer = root + QStringLiteral("/Quirn/cli_clients");
    QString project = root + QStringLiteral("/project");
    std::optional<QuirnLaunchDescriptor> launch;
    std::optional<ImprovementProjectReference> reference;

    QString prepare()
    {
        QDir().mkpath(root + QStringLiteral("/tools"));
        QDir().mkpath(project);
        QFile file(tool);
        if (!file.open(QIODevice::WriteOnly) || file.write(kFakeClaude) != kFakeClaude.size()) {
            return QStringLiteral("cannot write the fake tool");
        }
        file.close();
        ::chmod(QFile::encodeName(tool).constData(), 0755);

        ImprovementExecutionSettings settings;
        settings.backend = ImprovementExecutionSettings::Backend::Quirn;
        settings.cli = QStringLiteral("claude");
        settings.runtime = ImprovementExecutionSettings::Runtime::Bundled;
        const auto captured = QuirnLaunchDescriptor::capture(settings, appfolders::resourcesFolder(), consumer);
        if (!captured) {
            return QStringLiteral("no bundled runtime in ") + appfolders::resourcesFolder();
        }
        launch = *captured;
        reference = ImprovementProjectReference::capture(project);
        if (!QuirnConsumerConfiguration::prepare(consumer, settings.cli, AppSettings::executableIdentity(tool),
                                                 std::nullopt)) {
            return QStringLiteral("cannot prepare the consumer configuration");
        }
        QCoro::Task<QuirnProjectPermission::AllowOutcome> grant = QuirnProjectPermission::allow(
            *launch, *reference, settings.cli, 10, std::nullopt, nullptr, std::nullopt, std::nullopt);
        const auto granted = await(grant);
        if (!granted || granted->status == u"failed") {
            return QStringLiteral("the project grant failed");
        }
        return {};
    }

    QuirnGenerationRequest request() const
    {
        return QuirnGenerationRequest{
            .requestID = Uuid::generate(),
            .cli = QStringLiteral("claude"),
            .model = QStringLiteral("claude-sonnet-4-5"),
            .instructions = QStringLiteral("Improve this prompt without changing its intent."),
            .input = QStringLiteral("Fix the flaky login test and explain the cause."),
            .timeoutSeconds = 60,
            .executionMode = QStringLiteral("native"),
            .projectDirectory = reference->path,
        };
    }
};

// The tool alone, started as the runtime starts it: the prompt on standard
// input, the answer on standard output.
bool runToolDirectly(const Setup& setup)
{
    ChildRunOptions options;
    options.input = QByteArray("Improve this prompt without changing its intent.\n\nFix the flaky login test.");
    options.timeout = std::chrono::seconds(30);
    const ChildRun run =
        runChild(ChildCommand{setup.tool,
                              {QStringLiteral("-p"), QStringLiteral("--output-format"), QStringLiteral("json"),
                               QStringLiteral("--model"), QStringLiteral("claude-sonnet-4-5")},
                              QuirnLaunchDescriptor::bundledEnvironment(),
                              setup.project},
                 options);
    return run.termination && run.termination->isExit(0);
}

// The runtime alone, started with the same request line but without the
// service around it (no queue, working folder or checks): shows what of the
// overhead is the runtime's own.
bool runRuntimeDirectly(const Setup& setup)
{
    ChildRunOptions options;
    options.input = setup.request().encoded().value_or(QByteArray());
    options.timeout = std::chrono::seconds(30);
    const ChildRun run = runChild(
        ChildCommand{setup.launch->executable.path,
                     setup.launch->argumentPrefix +
                         QStringList{QStringLiteral("generate"), QStringLiteral("--request-json"), QStringLiteral("-")},
                     QuirnLaunchDescriptor::bundledEnvironment(), setup.root},
        options);
    return run.termination && run.termination->isExit(0);
}

// One iteration: kRuns generate calls and kRuns direct tool runs, taken in
// turns; its time is the median of the generate times less the median of the
// tool's. The counters show both medians and that of the runtime run alone.
void runtimeOverhead(benchmark::State& state)
{
    Setup setup;
    if (const QString failure = setup.prepare(); !failure.isEmpty()) {
        state.SkipWithError(failure.toStdString().c_str());
        return;
    }
    QuirnGenerationService service(QuirnGenerationService::Options{});
    const auto generateOnce = [&] {
        QCoro::Task<QuirnGenerationService::Result> task = service.generate(
            setup.request(), setup.launch->executable, setup.reference, setup.launch, nullptr, std::nullopt);
        return await(task).has_value();
    };
    // The runtime's first admission of the tool asks its version; later runs
    // find it in the runtime's cache, as an application that keeps running does.
    if (!generateOnce() || !runToolDirectly(setup)) {
        state.SkipWithError("the warm-up run failed");
        return;
    }
    for (auto _ : state) {
        std::vector<double> generations;
        std::vector<double> tools;
        std::vector<double> runtimes;
        const auto seconds = [](Clock::duration duration) { return std::chrono::duration<double>(duration).count(); };
        for (int run = 0; run < kRuns; ++run) {
            const auto started = Clock::now();
            const bool generated = generateOnce();
            const auto generatedAt = Clock::now();
            const bool ran = runToolDirectly(setup);
            const auto ranAt = Clock::now();
            const bool answered = runRuntimeDirectly(setup);
            const auto answeredAt = Clock::now();
            if (!generated || !ran || !answered) {
                state.SkipWithError("a run failed");
                return;
            }
            generations.push_back(seconds(generatedAt - started));
            tools.push_back(seconds(ranAt - generatedAt));
            runtimes.push_back(seconds(answeredAt - ranAt));
        }
        const double generation = median(generations);
        const double tool = median(tools);
        state.counters["generate_ms"] = generation * 1e3;
        state.counters["tool_ms"] = tool * 1e3;
        state.counters["runtime_ms"] = median(runtimes) * 1e3;
        state.SetIterationTime(std::max(generation - tool, 0.0));
    }
}
BENCHMARK(runtimeOverhead)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor: the bundled runtime's interpreter started with the runtime's own
// flags on an empty program, through the same child-process layer; the median
// of kRuns starts. The overhead is almost all that interpreter's start-up, so
// the goal says how many such starts it costs.
void emptyInterpreterStart(benchmark::State& state)
{
    ImprovementExecutionSettings settings;
    settings.backend = ImprovementExecutionSettings::Backend::Quirn;
    settings.cli = QStringLiteral("claude");
    settings.runtime = ImprovementExecutionSettings::Runtime::Bundled;
    QTemporaryDir dir;
    const auto launch = QuirnLaunchDescriptor::capture(settings, appfolders::resourcesFolder(),
                                                       dir.path() + QStringLiteral("/Quirn/cli_clients"));
    if (!launch) {
        state.SkipWithError("no bundled runtime");
        return;
    }
    // The flags before the runtime's module: -I -B.
    const qsizetype module = launch->argumentPrefix.indexOf(QStringLiteral("-m"));
    const QStringList flags = launch->argumentPrefix.first(module < 0 ? launch->argumentPrefix.size() : module);
    const auto startOnce = [&] {
        ChildRunOptions options;
        options.timeout = std::chrono::seconds(30);
        const ChildRun run =
            runChild(ChildCommand{launch->executable.path, flags + QStringList{QStringLiteral("-c"), QString()},
                                  QuirnLaunchDescriptor::bundledEnvironment(), dir.path()},
                     options);
        return run.termination && run.termination->isExit(0);
    };
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not run an empty program");
        return;
    }
    for (auto _ : state) {
        std::vector<double> starts;
        for (int run = 0; run < kRuns; ++run) {
            const auto started = Clock::now();
            if (!startOnce()) {
                state.SkipWithError("a start failed");
                return;
            }
            starts.push_back(std::chrono::duration<double>(Clock::now() - started).count());
        }
        state.SetIterationTime(median(starts));
    }
}
BENCHMARK(emptyInterpreterStart)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Against the same interpreter started with the same flags on an empty program.
const bool overheadGoal = scrivlet::bench::addGoal({
    .name = "improve.runtime_overhead",
    .benchmark = "runtimeOverhead",
    .target = 3.0,
    .unit = "x",
    .floor = "emptyInterpreterStart",
});

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
