#pragma once

#include <memory>
#include <optional>
#include <string>

class QCoreApplication;

namespace scrivlet::bench {

// A goal checked after the benchmarks run. The measure is the mean real
// time per iteration of `benchmark` in `unit` ("ns", "us", "ms", "s"), or, with
// a `floor`, the ratio of its time to the floor benchmark's time in the same
// run (unit "x"), or, with a `counter`, the value of that user counter of the
// benchmark as it stands (in `unit`, whatever the benchmark counted in). A goal
// held to a human limit stays absolute; with `beside`, its line also prints
// that benchmark's time in the same run (`floor <time> <unit>`), so a reader
// can tell a slow machine from slow code.
struct Goal {
    std::string name;
    std::string benchmark;
    double target = 0;
    std::string unit = "ms";
    std::optional<std::string> floor = std::nullopt;
    std::optional<std::string> counter = std::nullopt;
    std::optional<std::string> beside = std::nullopt;
};

// Registers a goal; returns a value so it can initialise a static.
bool addGoal(Goal goal);

// Makes the application object the program runs under. A program that draws
// widgets registers one (returning a value so it can initialise a static);
// without it the program runs under a QCoreApplication.
using ApplicationFactory = std::unique_ptr<QCoreApplication> (*)(int& argc, char** argv);
bool setApplicationFactory(ApplicationFactory factory);

} // namespace scrivlet::bench
