// The application's stand-in that the child guard's test ends without letting
// it run any code of its own (SIGKILL, or Ctrl+C reaching its group).
//
//   child_guard_host <folder>
//
// Starts the guard first, as main() does, then through the child-process
// layer: a tool that sleeps, one that ignores SIGTERM, one that exits
// leaving a grandchild in its group, started from a thread that ends at once
// (a parent-death signal would fire there), and one that answers leaving a
// daemon in a session of its own. Another runs to its end and is reaped.
// Each writes the pid of what must end to <name>.pid in the folder, the
// guard's goes to guard.pid and the host's own to host.pid; then "ready" is
// printed and the host waits to be ended, at most a minute.
#include "foundation/ChildGuard.h"
#include "foundation/ChildProcess.h"
#include "foundation/Waiting.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#include <memory>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace scrivlet;

QString fixture(const char* name)
{
    return QStringLiteral(SCRIVLET_TEST_FIXTURES_DIR "/") + QLatin1String(name);
}

// Until the child has printed "ready", so its handlers are in place.
bool printedReady(int fd)
{
    QByteArray seen;
    pollfd readable{fd, POLLIN, 0};
    while (!seen.contains("ready")) {
        char buffer[64];
        const ssize_t got =
            pollFor(&readable, 1, std::chrono::seconds(30)) == 1 ? ::read(fd, buffer, sizeof buffer) : -1;
        if (got <= 0) {
            return false;
        }
        seen.append(buffer, got);
    }
    return true;
}

struct Held {
    std::unique_ptr<Pipe> output;
    std::unique_ptr<ChildProcess> process;
};

Held launchReady(const QString& tool, const QStringList& arguments)
{
    auto pipe = Pipe::make();
    if (!pipe) {
        return {};
    }
    auto launched = ChildProcess::launch({tool, arguments, {}, {}}, {.output = (*pipe)->writeEnd()});
    (*pipe)->closeWriteEnd();
    if (!launched || !printedReady((*pipe)->readEnd())) {
        return {};
    }
    return {std::move(*pipe), std::move(*launched)};
}

bool writePid(const QString& file, pid_t pid)
{
    std::FILE* out = std::fopen(QFile::encodeName(file).constData(), "w");
    if (out == nullptr) {
        return false;
    }
    std::fprintf(out, "%d\n", static_cast<int>(pid));
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<pid_t> guard = childguard::start();
    ignoreBrokenPipeSignal();
    if (argc != 2 || !guard) {
        std::fprintf(stderr, "usage: child_guard_host <folder> (and a guard that starts)\n");
        return 2;
    }
    const QString folder = QFile::decodeName(argv[1]);

    std::vector<Held> held;
    held.push_back(launchReady(fixture("sleep-forever"),
                               {QStringLiteral("--pid-file"), folder + QStringLiteral("/sleep-forever.pid"),
                                QStringLiteral("ready")}));
    // Its marker is empty: printing one into a pipe whose reader died with
    // the host would end it by SIGPIPE instead of needing the SIGKILL.
    held.push_back(launchReady(fixture("ignore-term"),
                               {QStringLiteral("--marker"), QString(), QStringLiteral("--pid-file"),
                                folder + QStringLiteral("/ignore-term.pid"), QStringLiteral("ready")}));
    std::thread([&] {
        held.push_back(launchReady(fixture("leave-grandchild"),
                                   {folder + QStringLiteral("/grandchild.pid"), QStringLiteral("ready")}));
    }).join();
    held.push_back(launchReady(fixture("fake-agent"),
                               {QStringLiteral("--family"), QStringLiteral("claude"), QStringLiteral("--mode"),
                                QStringLiteral("leave-session"), QStringLiteral("--text"), QStringLiteral("ready"),
                                QStringLiteral("--pid-file"), folder + QStringLiteral("/daemon.pid"),
                                QStringLiteral("--"), QStringLiteral("--print")}));
    // Its pid file is written before it exits; it stays unreaped, as a run
    // still draining its output would.
    if (held.back().process) {
        held.back().process->waitForExit(std::nullopt);
    }
    const ChildRun finished = runChild({fixture("reply"), {QStringLiteral("done")}, {}, {}}, {});

    for (const Held& child : held) {
        if (!child.process) {
            std::fprintf(stderr, "a child did not start\n");
            return 1;
        }
    }
    if (!finished.termination || !finished.termination->isExit(0) ||
        !writePid(folder + QStringLiteral("/guard.pid"), *guard) ||
        !writePid(folder + QStringLiteral("/host.pid"), ::getpid())) {
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    sleepFor(std::chrono::seconds(60));
    return 0;
}
