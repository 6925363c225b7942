#include "models/session/PromptSession.h"
#include "models/session/PromptSessionEnvelope.h"
#include "models/settings/AppSettings.h"
#include "stores/PromptSessionStore.h"
#include "stores/SettingsStore.h"
#include "support/ChildMemory.h"
#include "support/Goals.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;

// The child that reads one document and prints what its memory did: the
// document's path in this variable.
constexpr const char* kReadingChild = "SCRIVLET_BENCH_DOCUMENT_READ";

// Values a parsed tree of `value` holds, itself included.
qsizetype valueCount(const nlohmann::json& value)
{
    qsizetype count = 1;
    if (value.is_structured()) {
        for (const auto& element : value) {
            count += valueCount(element);
        }
    }
    return count;
}

// The largest settings.json the store reads: instructions of 64,000
// characters (each read into text of twice its bytes) up to the file limit,
// and a key of a later version holding as many empty arrays as the tree may
// hold values, the costliest text per byte for a parsed tree.
QByteArray largestSettings()
{
    AppSettings settings = AppSettings::makeDefault();
    const Date now(800'000'000.0);
    const QString text = QStringLiteral("Rewrite the prompt so that it is clearer and more specific. ").repeated(1'067);
    const QString instruction = text.left(64'000);
    // Room for the arrays, which pretty-printed take 8 bytes each.
    const qsizetype room = SettingsStore::kMaximumFileBytes - 8 * kMaximumJsonValues - 4'096;
    while (qsizetype(settings.instructions.size() + 1) * (instruction.size() + 200) < room) {
        const QString name = QStringLiteral("Instruction %1").arg(settings.instructions.size());
        settings.instructions.append(ImprovementInstruction{Uuid::generate(), name, instruction, now, now});
    }
    nlohmann::json document = settings;
    const qsizetype arrays = kMaximumJsonValues - valueCount(document) - 1;
    document["laterVersionKey"] = nlohmann::json::array();
    for (qsizetype index = 0; index < arrays; ++index) {
        document["laterVersionKey"].push_back(nlohmann::json::array());
    }
    return QByteArray::fromStdString(document.dump(2));
}

// The largest current-session.json the store reads: a full session (a
// palette draft of 64 KiB, four submissions, the eight results a session
// keeps, each of the largest output) and a key of a later version holding
// empty arrays up to the file limit.
QByteArray largestSession()
{
    const Date now(800'000'000.0);
    auto session = PromptSession::create(
        QStringLiteral("Review the parser module for error handling and propose fixes.\n").repeated(1'024),
        SessionProvenance::quickDraft(), Uuid::generate(), now);
    if (!session) {
        std::abort();
    }
    const QString output =
        QStringLiteral("An answer line of an agent tool, long enough to wrap a little.\n").repeated(2'048);
    for (int submission = 0; submission < PromptSession::kMaximumSubmissions; ++submission) {
        const auto added = session->addSubmission(SessionAction::Run, std::nullopt, std::nullopt, Uuid::generate(),
                                                  now.adding(submission));
        if (!added) {
            std::abort();
        }
        for (int answer = 0; answer < PromptSession::kMaximumResults / PromptSession::kMaximumSubmissions; ++answer) {
            SessionResult result{
                .requestID = Uuid::generate(),
                .submissionID = added->id,
                .provider = SessionProviderSnapshot{QStringLiteral("claude"), QStringLiteral("Claude Code")},
                .createdAt = now.adding(submission),
                .status = SessionResultStatus::Completed,
                .output = {},
            };
            result.setOutput(output);
            result.completedAt = now.adding(submission + 1);
            result.durationMs = 4200;
            if (!session->addResult(std::move(result))) {
                std::abort();
            }
        }
    }
    const auto bounded = PromptSessionEnvelope(std::move(*session), 1).boundedData();
    if (!bounded) {
        std::abort();
    }
    QByteArray arrays = "\"laterVersionKey\":[";
    while (bounded->data.size() + arrays.size() + 4 < PromptSessionEnvelope::kMaximumBytes) {
        arrays += "[],";
    }
    arrays.chop(1);
    arrays += "],";
    return QByteArray(bounded->data).insert(1, arrays);
}

// Reads the document at the child's path with its store, as the
// application does at start, and prints the peak of its resident memory
// while reading and what it kept afterwards, above what it had before.
void readInChild(const std::function<bool(const QString&)>& reader)
{
    const QString path = qEnvironmentVariable(kReadingChild);
    const long before = bench::statusKilobytes("VmRSS");
    if (!bench::resetPeakResident()) {
        std::_Exit(2);
    }
    const bool read = reader(path);
    std::printf("READ %d PEAK %ld KEPT %ld\n", read ? 1 : 0, bench::statusKilobytes("VmHWM") - before,
                bench::statusKilobytes("VmRSS") - before);
    std::fflush(stdout);
    std::_Exit(0);
}

// Runs this program's `benchmark` in a child that reads `bytes` from a
// file, and counts the peak and what was kept as ratios to the file's size.
void measureInChild(benchmark::State& state, const char* benchmark, const QByteArray& bytes)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("document.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        state.SkipWithError("the document could not be written");
        return;
    }
    file.close();
    long peak = 0;
    long kept = 0;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kReadingChild), path);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--benchmark_filter=^%1/").arg(QLatin1String(benchmark))});
        if (!child.waitForFinished(120'000)) {
            state.SkipWithError("the child did not finish");
            return;
        }
        const QList<QByteArray> words = child.readAllStandardOutput().split('\n').value(0).split(' ');
        if (words.size() != 6 || words[0] != "READ") {
            state.SkipWithError("the child reported no memory");
            return;
        }
        if (words[1] != "1") {
            state.SkipWithError("the store refused the document");
            return;
        }
        peak = words[3].toLong();
        kept = words[5].toLong();
    }
    state.counters["file_mb"] = double(bytes.size()) / (1024.0 * 1024.0);
    state.counters["peak_ratio"] = double(peak) * 1024.0 / double(bytes.size());
    state.counters["kept_ratio"] = double(kept) * 1024.0 / double(bytes.size());
}

void settingsReadPeakMemory(benchmark::State& state)
{
    if (qEnvironmentVariableIsSet(kReadingChild)) {
        readInChild([](const QString& path) {
            SettingsStore store(path, SettingsStore::FileOperations::live(), std::chrono::milliseconds(500));
            return store.loadProvenance() == SettingsStore::LoadProvenance::existing();
        });
    }
    measureInChild(state, "settingsReadPeakMemory", largestSettings());
}
BENCHMARK(settingsReadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void sessionReadPeakMemory(benchmark::State& state)
{
    if (qEnvironmentVariableIsSet(kReadingChild)) {
        readInChild([](const QString& path) {
            PromptSessionStore store(path);
            return store.session().has_value() && !store.isWriteProtected();
        });
    }
    measureInChild(state, "sessionReadPeakMemory", largestSession());
}
BENCHMARK(sessionReadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

const bool goals = [] {
    bench::addGoal({.name = "settings.read_peak_memory", .benchmark = "settingsReadPeakMemory", .target = 6,
                    .unit = "x", .counter = "peak_ratio"});
    bench::addGoal({.name = "session.read_peak_memory", .benchmark = "sessionReadPeakMemory", .target = 4,
                    .unit = "x", .counter = "peak_ratio"});
    return true;
}();

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
