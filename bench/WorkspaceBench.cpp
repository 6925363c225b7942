#include "models/workspace/TaskClassifier.h"
#include "support/Goals.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;

// A 262,144-byte prompt that reaches the last rule: ordinary prose lines with
// many near misses of the stack-frame and fatal-line patterns, and no marker.
QString largestPrompt()
{
    const QString line = QStringLiteral("Look at this(value:x) and that at (here: there) please, then go on\n");
    QString prompt;
    while (prompt.size() + line.size() <= 262'144) {
        prompt += line;
    }
    return prompt;
}

void classify256k(benchmark::State& state)
{
    const QString prompt = largestPrompt();
    for (auto _ : state) {
        benchmark::DoNotOptimize(TaskClassifier::classify(prompt));
    }
}
BENCHMARK(classify256k)->Unit(benchmark::kMicrosecond);

// The floor: the least any keyword rule needs, the prompt lowered into UTF-8
// and searched once for one keyword it does not hold.
void lowerAndFindOnce256k(benchmark::State& state)
{
    const QString prompt = largestPrompt();
    for (auto _ : state) {
        const QByteArray lowered = prompt.toUtf8().toLower();
        benchmark::DoNotOptimize(lowered.indexOf("traceback"));
    }
}
BENCHMARK(lowerAndFindOnce256k)->Unit(benchmark::kMicrosecond);

// Against lowering the prompt and searching it once.
const bool classifyGoal = scrivlet::bench::addGoal({
    .name = "workspace.classify_256k",
    .benchmark = "classify256k",
    .target = 3.2,
    .unit = "x",
    .floor = "lowerAndFindOnce256k",
});

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
