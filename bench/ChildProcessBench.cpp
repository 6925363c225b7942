#include "foundation/ChildProcess.h"
#include "support/Goals.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {
namespace SCRIVLET_FILE_LOCAL {

// The floor: the same child started the bare way the layer starts every
// child, through a starter process of its own that forks it and waits (the
// shell), with a bare posix_spawn and waitpid of that starter.
void bareSpawnAndReap(benchmark::State& state)
{
    char path[] = "/bin/sh";
    char flag[] = "-c";
    // Not the script's last command, so the shell forks it rather than
    // becoming it.
    char script[] = "/bin/true; :";
    char* argv[] = {path, flag, script, nullptr};
    char* envp[] = {nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        if (posix_spawn(&pid, path, nullptr, nullptr, argv, envp) != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
}
BENCHMARK(bareSpawnAndReap)->Unit(benchmark::kMicrosecond);

// The same child through the layer: the keeper, pipes, its own group, pidfd,
// supervision and reaping.
void layerSpawnAndReap(benchmark::State& state)
{
    const scrivlet::ChildCommand command{QStringLiteral("/bin/true"), {}, {}, {}};
    scrivlet::ChildRunOptions options;
    options.timeout = std::chrono::seconds(10);
    for (auto _ : state) {
        const scrivlet::ChildRun run = scrivlet::runChild(command, options);
        if (!run.started()) {
            state.SkipWithError("spawn failed");
            break;
        }
        benchmark::DoNotOptimize(run.termination);
    }
}
BENCHMARK(layerSpawnAndReap)->Unit(benchmark::kMicrosecond);

const bool spawnGoal = scrivlet::bench::addGoal({
    .name = "child.spawn_and_reap_ratio",
    .benchmark = "layerSpawnAndReap",
    .target = 1.5,
    .unit = "x",
    .floor = "bareSpawnAndReap",
});

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
