#include "foundation/Text.h"
#include "support/Goals.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <benchmark/benchmark.h>

namespace {
namespace SCRIVLET_FILE_LOCAL {

// A 256 KiB prompt of mixed scripts: ASCII, accents (composed and combining),
// CJK and emoji with modifiers and joiners, so grapheme rules are exercised.
QString largePrompt()
{
    const QString piece = QString::fromUtf8(
        "Refactor the parser so that caf\xC3\xA9 and cafe\xCC\x81 match; "
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87 "
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB\n");
    QString prompt;
    while (prompt.toUtf8().size() < 256 * 1024) {
        prompt += piece;
    }
    return prompt;
}

void graphemePrefixOfLargePrompt(benchmark::State& state)
{
    const QString prompt = largePrompt();
    for (auto _ : state) {
        benchmark::DoNotOptimize(scrivlet::text::graphemePrefix(prompt, 80));
    }
}
BENCHMARK(graphemePrefixOfLargePrompt)->Unit(benchmark::kMicrosecond);

void graphemeCountOfLargePrompt(benchmark::State& state)
{
    const QString prompt = largePrompt();
    for (auto _ : state) {
        benchmark::DoNotOptimize(scrivlet::text::graphemeCount(prompt));
    }
}
BENCHMARK(graphemeCountOfLargePrompt)->Unit(benchmark::kMicrosecond);

// The floor: the least the prefix needs, Qt's grapheme finder given only the
// first 256 code units (which hold 80 characters of this text), stepped 80
// times, and that prefix copied.
void graphemeFinderOnShortWindow(benchmark::State& state)
{
    const QString prompt = largePrompt();
    const QStringView window = QStringView(prompt).first(256);
    for (auto _ : state) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
        qsizetype boundary = 0;
        for (int count = 0; count < 80; ++count) {
            boundary = finder.toNextBoundary();
        }
        benchmark::DoNotOptimize(window.first(boundary).toString());
    }
}
BENCHMARK(graphemeFinderOnShortWindow)->Unit(benchmark::kMicrosecond);

// Against the grapheme finder on a short window.
const bool prefixGoal = scrivlet::bench::addGoal({
    .name = "text.grapheme_prefix_256k",
    .benchmark = "graphemePrefixOfLargePrompt",
    .target = 1.5,
    .unit = "x",
    .floor = "graphemeFinderOnShortWindow",
});

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
