#include "models/workspace/TaskClassifier.h"
#include "models/workspace/WorkspaceResults.h"
#include "support/Goals.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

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

const bool classifyGoal = scrivlet::bench::addGoal({
    .name = "workspace.classify_256k",
    .benchmark = "classify256k",
    .target = 2.0,
    .unit = "ms",
    .floor = std::nullopt,
});

// The preview at its budget: 1,000 original and 1,000 revision lines, all different.
void revisionPreview2000(benchmark::State& state)
{
    QString original;
    QString revision;
    for (int i = 0; i < 1'000; ++i) {
        original += QStringLiteral("original line %1 of the prompt before the edit\n").arg(i);
        revision += QStringLiteral("revised line %1 of the prompt after the edit\n").arg(i);
    }
    original.chop(1);
    revision.chop(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(WorkspaceRevisionPreview(original, revision));
    }
}
BENCHMARK(revisionPreview2000)->Unit(benchmark::kMicrosecond);

const bool revisionPreviewGoal = scrivlet::bench::addGoal({
    .name = "workspace.revision_preview_2000",
    .benchmark = "revisionPreview2000",
    .target = 10.0,
    .unit = "ms",
    .floor = std::nullopt,
});

} // namespace
