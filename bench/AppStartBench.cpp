#include "database/SQLiteDatabase.h"
#include "foundation/ChildProcess.h"
#include "stores/HistoryStore.h"
#include "support/Goals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include <poll.h>
#include <unistd.h>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;
using Clock = std::chrono::steady_clock;

// 200 literal saved prompts with ten revisions each, the first 36 pinned to
// the slots: the library at its limits.
constexpr const char* kLibrary = R"SQL(
BEGIN;
WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 200)
INSERT INTO recipes(id, name, is_favorite, created_at, updated_at)
SELECT printf('%08X-0000-4000-8000-%012X', k, k),
       CASE k % 4 WHEN 0 THEN 'Review' WHEN 1 THEN 'Refactor' WHEN 2 THEN 'Explain' ELSE 'Document' END
       || ' the module ' || k,
       k % 23 = 0, 1700000000 - k * 60, 1700000000 - k * 60
FROM n;
WITH RECURSIVE r(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM r WHERE v < 10)
INSERT INTO recipe_revisions(id, recipe_id, revision_number, template, syntax_version, created_at,
                             content_kind, topic)
SELECT printf('%08X-%04X-4000-8000-%012X', recipes.rowid, v, recipes.rowid), recipes.id, v,
       'Read the code below carefully. Point out anything that could fail at run time, anything that is '
       || 'hard to follow, and anything that duplicates existing helpers. Version ' || v || '.',
       1, created_at + v, 'literalPrompt',
       CASE recipes.rowid % 3 WHEN 0 THEN NULL WHEN 1 THEN 'backend' ELSE 'writing' END
FROM recipes, r;
INSERT INTO recipe_slot_bindings(id, slot, recipe_id, revision_id)
SELECT printf('B0000000-0000-4000-8000-%012X', rowid), substr('0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ', rowid, 1),
       id, printf('%08X-%04X-4000-8000-%012X', rowid, 10, rowid)
FROM recipes WHERE rowid <= 36;
COMMIT;
)SQL";

// A home whose data folder holds a full history (500 entries with a
// response each) and a full library, and the environment to start in it.
struct StartFixture {
    QTemporaryDir home;
    Environment environment;
    QString executable;
    // The floor: a Qt Widgets program that only shows a tray icon.
    QString minimalTray;
    bool ready = false;

    StartFixture()
    {
        const QString root = home.path();
        const QString data = root + QStringLiteral("/data/Scrivlet");
        const QString runtime = root + QStringLiteral("/run");
        if (!QDir().mkpath(data) || !QDir().mkpath(runtime) ||
            !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) ||
            !QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
            return;
        }
        auto history = SQLiteDatabase::open(data + QStringLiteral("/history.sqlite"));
        if (!history) {
            return;
        }
        double seconds = 800'000'000;
        for (std::size_t index = 0; index < HistoryStore::kMaximumStubs; ++index) {
            const PromptStub stub{
                .id = Uuid::generate(),
                .text = QStringLiteral("Refactor the parser so that errors carry line numbers. ").repeated(6),
                .instructionID = Uuid::generate(),
                .createdAt = Date(seconds += 1),
                .updatedAt = Date(seconds),
                .paletteMetadata = HistoryGroupMetadata{.groupID = Uuid::generate(),
                                                        .instructionName = QStringLiteral("Make it specific")},
            };
            const StubResponse response{
                .id = Uuid::generate(),
                .stubID = stub.id,
                .text = QStringLiteral("An improved prompt. ").repeated(40),
                .createdAt = Date(seconds),
                .instructionID = stub.instructionID,
                .instructionSnapshot = QStringLiteral("Make it specific"),
                .durationMs = 4200,
            };
            if (!HistoryStore::insertStubKeepingLimit(**history, stub) || !(*history)->insertResponse(response)) {
                return;
            }
        }
        auto library = SQLiteDatabase::open(data + QStringLiteral("/recipes.sqlite"));
        if (!library || !(*library)->run(kLibrary)) {
            return;
        }
        const auto saved = (*library)->queryRecipes();
        if (!saved || saved->size() != 200) {
            return;
        }

        environment = {
            {QStringLiteral("HOME"), root},
            {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
            {QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data")},
            {QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config")},
            {QStringLiteral("XDG_RUNTIME_DIR"), runtime},
            {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
            {QStringLiteral("SCRIVLET_READY_REPORT"), QStringLiteral("1")},
        };
        executable = qEnvironmentVariable("SCRIVLET_EXECUTABLE");
        if (executable.isEmpty()) {
            executable = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../src/scrivlet"));
        }
        minimalTray = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("minimal_tray"));
        ready = QFile::exists(executable) && QFile::exists(minimalTray);
    }
};

// Starts the program and returns the time from the spawn to its readiness
// line, or a negative duration when it never came.
std::chrono::duration<double> startOnce(const StartFixture& fixture, const QString& executable)
{
    auto output = Pipe::make();
    if (!output) {
        return std::chrono::duration<double>(-1);
    }
    const auto started = Clock::now();
    auto child = ChildProcess::launch(ChildCommand{executable, {}, fixture.environment, {}},
                                      ChildProcess::Stdio{.input = -1, .output = (*output)->writeEnd(), .error = -1});
    (*output)->closeWriteEnd();
    if (!child) {
        return std::chrono::duration<double>(-1);
    }
    QByteArray seen;
    std::optional<Clock::time_point> readyAt;
    const auto deadline = started + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        pollfd entry{(*output)->readEnd(), POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t count = ::read((*output)->readEnd(), buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        seen.append(buffer, count);
        if (!readyAt && seen.contains(" ready\n")) {
            readyAt = Clock::now();
        }
    }
    // The next copy may start only once this one let its lock go.
    const auto ended = (*child)->waitForExit(Clock::now() + std::chrono::seconds(10));
    (*child)->reap();
    if (!readyAt || !ended || !ended->isExit(0)) {
        return std::chrono::duration<double>(-1);
    }
    return *readyAt - started;
}

// From the spawn of `executable` to its readiness line, with a full history
// and library on disk.
void startToReady(benchmark::State& state, QString StartFixture::*executable)
{
    static const StartFixture fixture;
    if (!fixture.ready) {
        state.SkipWithError("no data folder or no application to start");
        return;
    }
    // Once untimed, so the files are in the page cache.
    if (startOnce(fixture, fixture.*executable).count() < 0) {
        state.SkipWithError("the program did not report readiness");
        return;
    }
    for (auto _ : state) {
        const auto elapsed = startOnce(fixture, fixture.*executable);
        if (elapsed.count() < 0) {
            state.SkipWithError("the program did not report readiness");
            return;
        }
        state.SetIterationTime(elapsed.count());
    }
}

// The release application to its status item shown and its event loop idle.
void appStartToReady(benchmark::State& state)
{
    startToReady(state, &StartFixture::executable);
}
BENCHMARK(appStartToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// The floor: bench/tools/MinimalTray started the same way, to its event loop
// first idle: what any Qt Widgets tray program pays on this machine.
void minimalTrayStartToReady(benchmark::State& state)
{
    startToReady(state, &StartFixture::minimalTray);
}
BENCHMARK(minimalTrayStartToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// Against a minimal Qt Widgets tray program started the same way.
const bool goal = scrivlet::bench::addGoal({.name = "app.start_to_ready",
                                            .benchmark = "appStartToReady",
                                            .target = 4.5,
                                            .unit = "x",
                                            .floor = "minimalTrayStartToReady"});

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
