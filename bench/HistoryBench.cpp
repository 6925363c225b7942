#include "database/SQLiteDatabase.h"
#include "stores/HistoryStore.h"
#include "support/ChildMemory.h"
#include "support/FullHistory.h"
#include "support/Goals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;

void historyInsertWithPrune(benchmark::State& state)
{
    QTemporaryDir folder;
    auto opened = SQLiteDatabase::open(folder.path() + QStringLiteral("/history.sqlite"));
    if (!opened) {
        state.SkipWithError("cannot open the database");
        return;
    }
    SQLiteDatabase& database = **opened;
    double seconds = bench::fillHistory(database);
    for (auto _ : state) {
        bench::insertHistoryStub(database, bench::historyStub(Date(seconds += 1)));
    }
}
BENCHMARK(historyInsertWithPrune)->Unit(benchmark::kMicrosecond);

// The floor: the same write as bare statements through SQLite's C API on a
// full file of its own, prepared once: BEGIN EXCLUSIVE, the count, the delete
// of the oldest entry (its responses go with it), the insert of the entry and
// of its metadata, COMMIT. The same connection settings (foreign keys on, WAL).
void bareInsertWithPrune(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/history.sqlite");
    double seconds = 0;
    {
        auto opened = SQLiteDatabase::open(path);
        if (!opened) {
            state.SkipWithError("cannot open the database");
            return;
        }
        seconds = bench::fillHistory(**opened);
    }
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &connection, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
        || sqlite3_exec(connection, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(connection);
        state.SkipWithError("cannot open the database bare");
        return;
    }
    const char* texts[] = {
        "BEGIN EXCLUSIVE TRANSACTION",
        "SELECT COUNT(*) FROM prompt_stubs",
        "DELETE FROM prompt_stubs WHERE id IN (SELECT id FROM prompt_stubs ORDER BY created_at ASC LIMIT ?)",
        "INSERT INTO prompt_stubs (id, text, display_name, instruction_id, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        "INSERT INTO palette_stub_metadata(stub_id, group_id, instruction_name, nudge, kept_response_id) "
        "VALUES (?, ?, ?, ?, ?)",
        "COMMIT",
    };
    std::vector<sqlite3_stmt*> statements;
    for (const char* text : texts) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection, text, -1, &statement, nullptr) != SQLITE_OK) {
            state.SkipWithError("cannot prepare a statement");
        }
        statements.push_back(statement);
    }
    enum { Begin, Count, Prune, InsertStub, InsertMetadata, Commit };
    const auto step = [&](int index) {
        const int result = sqlite3_step(statements[static_cast<std::size_t>(index)]);
        sqlite3_reset(statements[static_cast<std::size_t>(index)]);
        return result == SQLITE_DONE || result == SQLITE_ROW;
    };
    const auto bindText = [](sqlite3_stmt* statement, int index, const QByteArray& bytes) {
        sqlite3_bind_text(statement, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    };
    if (!state.error_occurred()) {
        for (auto _ : state) {
            const PromptStub stub = bench::historyStub(Date(seconds += 1));
            bool written = step(Begin);
            sqlite3_stmt* count = statements[Count];
            written = written && sqlite3_step(count) == SQLITE_ROW;
            const sqlite3_int64 stubs = sqlite3_column_int64(count, 0);
            sqlite3_reset(count);
            const auto limit = static_cast<sqlite3_int64>(HistoryStore::kMaximumStubs);
            sqlite3_bind_int64(statements[Prune], 1, stubs - limit + 1);
            written = written && step(Prune);
            sqlite3_stmt* insert = statements[InsertStub];
            bindText(insert, 1, stub.id.upperText().toUtf8());
            bindText(insert, 2, stub.text.toUtf8());
            sqlite3_bind_null(insert, 3);
            bindText(insert, 4, stub.instructionID->upperText().toUtf8());
            sqlite3_bind_double(insert, 5, stub.createdAt.secondsSince1970());
            sqlite3_bind_double(insert, 6, stub.updatedAt.secondsSince1970());
            written = written && step(InsertStub);
            sqlite3_stmt* metadata = statements[InsertMetadata];
            bindText(metadata, 1, stub.id.upperText().toUtf8());
            bindText(metadata, 2, stub.paletteMetadata->groupID.upperText().toUtf8());
            bindText(metadata, 3, stub.paletteMetadata->instructionName->toUtf8());
            sqlite3_bind_null(metadata, 4);
            sqlite3_bind_null(metadata, 5);
            written = written && step(InsertMetadata) && step(Commit);
            if (!written) {
                state.SkipWithError("the bare write failed");
                break;
            }
        }
    }
    for (sqlite3_stmt* statement : statements) {
        sqlite3_finalize(statement);
    }
    sqlite3_close(connection);
}
BENCHMARK(bareInsertWithPrune)->Unit(benchmark::kMicrosecond);

// ---- reading a history that holds rows far over their limit ----

// What only outside bytes put in history.sqlite: an entry whose text is 60 MB,
// a 60 MB response of the newest entry and an entry whose nudge is 60 MB.
constexpr qsizetype kOversizedBytes = 60'000'000;

// The child that reads a history file and prints what its memory did: the
// file's path in this variable.
constexpr const char* kReadingChild = "SCRIVLET_BENCH_HISTORY_READ";

struct HistoryFiles {
    QTemporaryDir folder;
    QString plain;      // a full history (500 entries, two responses each)
    QString oversized;  // the same with the three oversized rows
};

QString copyOf(const QString& path, const QString& name)
{
    const QString copy = QFileInfo(path).dir().filePath(name);
    if (!QFile::copy(path, copy)) {
        std::abort();
    }
    return copy;
}

// Written once per process, through the store's own statements, which write
// any text unchecked; the folder, over 100 MB, goes when the process ends.
const HistoryFiles& historyFiles()
{
    static const std::unique_ptr<const HistoryFiles> files([] {
        auto* made = new HistoryFiles;
        made->plain = made->folder.filePath(QStringLiteral("plain.sqlite"));
        double seconds = 0;
        {
            auto opened = SQLiteDatabase::open(made->plain);
            if (!opened) {
                std::abort();
            }
            seconds = bench::fillHistory(**opened);
        }
        made->oversized = copyOf(made->plain, QStringLiteral("oversized.sqlite"));
        auto opened = SQLiteDatabase::open(made->oversized);
        if (!opened) {
            std::abort();
        }
        const auto stubs = (*opened)->queryStubs();
        if (!stubs || stubs->empty()) {
            std::abort();
        }
        PromptStub huge = bench::historyStub(Date(seconds + 1));
        huge.text = QString(kOversizedBytes, u'x');
        huge.paletteMetadata.reset();
        const StubResponse answer{.id = Uuid::generate(),
                                  .stubID = stubs->front().id,
                                  .text = QString(kOversizedBytes, u'y'),
                                  .createdAt = Date(seconds + 1)};
        if (!(*opened)->insertStub(huge) || !(*opened)->insertResponse(answer)) {
            std::abort();
        }
        // The store refuses to write such a nudge: it goes in as bare SQL.
        const PromptStub nudged = bench::historyStub(Date(seconds + 2));
        if (!(*opened)->insertStub(nudged)
            || !(*opened)->insertHistoryGroupMetadata(nudged.id, *nudged.paletteMetadata)
            || !(*opened)->run("UPDATE palette_stub_metadata SET nudge = replace(hex(zeroblob("
                               + std::to_string(kOversizedBytes) + ")), '00', 'n') WHERE stub_id = '"
                               + nudged.id.upperText().toStdString() + "'")) {
            std::abort();
        }
        return made;
    }());
    return *files;
}

// What the History window reads: the entries at start, the search its list
// shows, and the responses of the newest entry, opened. Aborts unless the
// oversized rows are left out and the rest listed.
void readHistory(SQLiteDatabase& database)
{
    const auto stubs = database.queryStubs();
    const auto listed = database.searchHistory(QString(), HistoryStore::kSearchRowLimit);
    if (!stubs || stubs->size() != HistoryStore::kMaximumStubs || !listed
        || listed->size() != std::size_t(HistoryStore::kSearchRowLimit)) {
        std::abort();
    }
    const auto responses = database.queryResponses(stubs->front().id);
    if (!responses || responses->size() != 2) {
        std::abort();
    }
    benchmark::DoNotOptimize(responses->front().text.size());
}

void readEach(benchmark::State& state, const QString& path)
{
    auto opened = SQLiteDatabase::open(path);
    if (!opened) {
        state.SkipWithError("cannot open the database");
        return;
    }
    for (auto _ : state) {
        readHistory(**opened);
    }
}

void historyReadWithOversizedRows(benchmark::State& state)
{
    readEach(state, historyFiles().oversized);
}
BENCHMARK(historyReadWithOversizedRows)->Unit(benchmark::kMillisecond);

// The floor: the same reads of the same history without the three rows.
void historyReadWithoutThem(benchmark::State& state)
{
    readEach(state, historyFiles().plain);
}
BENCHMARK(historyReadWithoutThem)->Unit(benchmark::kMillisecond);

// The peak of a fresh process's resident memory while it opens a file and
// reads it as the History window does, above what it had before, in
// kilobytes.
long peakOfReadInChild(benchmark::State& state, const QString& path)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kReadingChild), path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--benchmark_filter=^historyReadPeakMemory/")});
    if (!child.waitForFinished(120'000)) {
        state.SkipWithError("the child did not finish");
        return -1;
    }
    const QList<QByteArray> words = child.readAllStandardOutput().split('\n').value(0).split(' ');
    if (words.size() != 2 || words[0] != "PEAK") {
        state.SkipWithError("the child reported no memory");
        return -1;
    }
    return words[1].toLong();
}

void historyReadPeakMemory(benchmark::State& state)
{
    if (qEnvironmentVariableIsSet(kReadingChild)) {
        const long before = bench::statusKilobytes("VmRSS");
        if (!bench::resetPeakResident()) {
            std::_Exit(2);
        }
        {
            auto opened = SQLiteDatabase::open(qEnvironmentVariable(kReadingChild));
            if (!opened) {
                std::_Exit(3);
            }
            readHistory(**opened);
        }
        std::printf("PEAK %ld\n", bench::statusKilobytes("VmHWM") - before);
        std::fflush(stdout);
        std::_Exit(0);
    }
    const HistoryFiles& files = historyFiles();
    long peak = 0;
    long plainPeak = 0;
    for (auto _ : state) {
        peak = peakOfReadInChild(state, files.oversized);
        plainPeak = peakOfReadInChild(state, files.plain);
    }
    state.counters["peak_mb"] = double(peak) / 1024.0;
    state.counters["peak_without_them_mb"] = double(plainPeak) / 1024.0;
}
BENCHMARK(historyReadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

const bool goals = [] {
    // Against the same write as bare statements.
    bench::addGoal({.name = "history.insert_with_prune_500",
                    .benchmark = "historyInsertWithPrune",
                    .target = 2.5,
                    .unit = "x",
                    .floor = "bareInsertWithPrune"});
    // Rows far over their limit cost the read nothing of their size.
    bench::addGoal({.name = "history.read_with_60mb_rows",
                    .benchmark = "historyReadWithOversizedRows",
                    .target = 1.25,
                    .unit = "x",
                    .floor = "historyReadWithoutThem"});
    bench::addGoal({.name = "history.read_peak_memory_60mb_rows",
                    .benchmark = "historyReadPeakMemory",
                    .target = 10,
                    .unit = "MB",
                    .counter = "peak_mb"});
    return true;
}();

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
