#include "models/workspace/WorkspaceResults.h"
#include "support/Goals.h"

#include <benchmark/benchmark.h>

#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;

// 1,000 lines (999 terminators), each about 70 characters of prose with its
// number and the side's own word in it, so no line is found on the other side.
// Line ends vary as pasted text's do.
QString previewSide(const QString& word)
{
    static const QString terminators[] = {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\n"),
                                          QStringLiteral("\u2028")};
    QString text;
    for (int line = 0; line < 1'000; ++line) {
        text += QStringLiteral("Step %1: %2 the parser so nested blocks keep their indentation — ")
                    .arg(line)
                    .arg(word);
        if (line < 999) {
            text += terminators[line % 4];
        }
    }
    return text;
}

// Every line of the revision differs from every line of the original: 1,000
// removed and 1,000 added, the whole budget of the byte-wise preview.
void revisionPreview2000(benchmark::State& state)
{
    const QString original = previewSide(QStringLiteral("rewrite"));
    const QString revision = previewSide(QStringLiteral("refactor"));
    {
        const WorkspaceRevisionPreview check(original, revision);
        if (check.usesPlainFallback() || check.removed().size() != 1'000 || check.added().size() != 1'000) {
            state.SkipWithError("the preview did not compare 1,000 + 1,000 differing lines");
            return;
        }
    }
    for (auto _ : state) {
        WorkspaceRevisionPreview preview(original, revision);
        benchmark::DoNotOptimize(preview);
    }
}
BENCHMARK(revisionPreview2000)->Unit(benchmark::kMicrosecond);

// Without a goal: the same lines on both sides in opposite order, so every
// line is shared and the search for the common lines does its most work.
void revisionPreview2000Reversed(benchmark::State& state)
{
    const QString original = previewSide(QStringLiteral("rewrite"));
    QStringList lines = original.split(QLatin1Char('\n'));
    std::reverse(lines.begin(), lines.end());
    const QString revision = lines.join(QLatin1Char('\n'));
    {
        const WorkspaceRevisionPreview check(original, revision);
        if (check.usesPlainFallback()) {
            state.SkipWithError("the preview fell back to plain text");
            return;
        }
    }
    for (auto _ : state) {
        WorkspaceRevisionPreview preview(original, revision);
        benchmark::DoNotOptimize(preview);
    }
}
BENCHMARK(revisionPreview2000Reversed)->Unit(benchmark::kMicrosecond);

// The floor: the least that finds which lines the two sides share, both
// split at line feeds and each line of the revision looked up in a hash set
// of the original's.
void plainSharedLines2000(benchmark::State& state)
{
    const QString original = previewSide(QStringLiteral("rewrite"));
    const QString revision = previewSide(QStringLiteral("refactor"));
    for (auto _ : state) {
        const QList<QStringView> before = QStringView(original).split(u'\n');
        const QList<QStringView> after = QStringView(revision).split(u'\n');
        const QSet<QStringView> known(before.begin(), before.end());
        qsizetype shared = 0;
        for (const QStringView line : after) {
            shared += known.contains(line) ? 1 : 0;
        }
        benchmark::DoNotOptimize(shared);
    }
}
BENCHMARK(plainSharedLines2000)->Unit(benchmark::kMicrosecond);

// Against splitting both sides and looking their lines up in a hash set.
const bool revisionPreviewGoal = scrivlet::bench::addGoal({
    .name = "workspace.revision_preview_2000",
    .benchmark = "revisionPreview2000",
    .target = 25,
    .unit = "x",
    .floor = "plainSharedLines2000",
});

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
