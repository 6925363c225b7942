// Runs the program's benchmarks, then prints one GOAL line per registered goal.
#include "support/Goals.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace scrivlet::bench {

namespace {

std::vector<Goal>& goals()
{
    // Built on the first call, because addGoal may run from static initialisers in other source
    // files, whose order relative to this one is not fixed.
    static std::vector<Goal> list;
    return list;
}

ApplicationFactory& applicationFactory()
{
    static ApplicationFactory factory = nullptr;
    return factory;
}

// Keeps each benchmark's real time per iteration, in nanoseconds, beside the
// usual console table.
class RecordingReporter final : public benchmark::ConsoleReporter {
public:
    // No colours: the console reporter ends each coloured line with a reset
    // code after its newline, which would stand before the first GOAL line.
    RecordingReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions, the library also reports aggregates such as median and stddev; of
            // these only the mean is kept. It arrives after the single repetitions and overwrites
            // their entry, as both share one name.
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean")) {
                continue;
            }
            const double perIteration = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // The key leaves out suffixes such as "/iterations:100" or "/manual_time", so a goal
            // names a benchmark by function name and arguments alone.
            const std::string name =
                run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            // The adjusted time is in the run's own unit: 2.5 ms is divided by 1e3 to 0.0025 s,
            // then stored as 2.5e6 ns.
            nanoseconds[name] = perIteration * 1e9;
            for (const auto& [counter, value] : run.counters) {
                counters[name][counter] = value.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
    std::map<std::string, std::map<std::string, double>> counters;
};

// Nanoseconds in one `unit`; "ms" and any unknown string fall through to 1e6.
double scale(const std::string& unit)
{
    if (unit == "ns") return 1;
    if (unit == "us") return 1e3;
    if (unit == "s") return 1e9;
    return 1e6;
}

} // namespace

bool addGoal(Goal goal)
{
    goals().push_back(std::move(goal));
    return true;
}

bool setApplicationFactory(ApplicationFactory factory)
{
    applicationFactory() = factory;
    return true;
}

} // namespace scrivlet::bench

int main(int argc, char** argv)
{
    using namespace scrivlet::bench;
    // Comes before benchmark::Initialize, so Qt takes its own options out of argc and argv first,
    // and the object outlives every benchmark.
    const std::unique_ptr<QCoreApplication> app =
        applicationFactory() ? applicationFactory()(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);

    for (const Goal& goal : goals()) {
        // A counter goal is settled here: its value is compared unconverted, and `floor` and
        // `beside` are not consulted.
        if (goal.counter) {
            const auto run = reporter.counters.find(goal.benchmark);
            if (run == reporter.counters.end()) {
                continue;
            }
            const auto counted = run->second.find(*goal.counter);
            if (counted == run->second.end()) {
                continue;
            }
            std::printf("GOAL %s %.4g %s target %.4g %s\n", goal.name.c_str(), counted->second, goal.unit.c_str(),
                        goal.target, counted->second <= goal.target ? "PASS" : "MISS");
            continue;
        }
        const auto found = reporter.nanoseconds.find(goal.benchmark);
        if (found == reporter.nanoseconds.end()) {
            continue; // filtered out
        }
        double measured = found->second / scale(goal.unit);
        const char* unit = goal.unit.c_str();
        if (goal.floor) {
            const auto floor = reporter.nanoseconds.find(*goal.floor);
            // Without a positive floor time there is no ratio, so the goal prints no line.
            if (floor == reporter.nanoseconds.end() || floor->second <= 0) {
                continue;
            }
            // Both times are in nanoseconds, so 3e6 over 2e6 gives 1.5 x, and `target` is read as
            // a ratio too.
            measured = found->second / floor->second;
            unit = "x";
        }
        std::printf("GOAL %s %.4g %s target %.4g %s", goal.name.c_str(), measured, unit, goal.target,
                    measured <= goal.target ? "PASS" : "MISS");
        // Extra information only: the verdict is already printed, and a missing benchmark just
        // leaves this part out.
        if (goal.beside) {
            if (const auto floor = reporter.nanoseconds.find(*goal.beside); floor != reporter.nanoseconds.end()) {
                std::printf(" floor %.4g %s", floor->second / scale(goal.unit), goal.unit.c_str());
            }
        }
        std::printf("\n");
    }
    // A MISS does not change the exit status; it shows only in the GOAL lines.
    return 0;
}
