#include "foundation/Text.h"
#include "models/compare/ParagraphDiff.h"
#include "support/Goals.h"

#include <QSet>
#include <QString>

#include <benchmark/benchmark.h>

namespace {
namespace SCRIVLET_FILE_LOCAL {

constexpr qsizetype kOutputBytes = 131'072;
constexpr qsizetype kParagraphBytes = 512;  // separator included: 256 paragraphs, so the cap is reached

// One 512-byte paragraph of mixed scripts; `variant` changes its first word.
QString paragraph(int index, bool variant)
{
    QString text = QStringLiteral("%1 paragraph %2: caf\u00E9, \u65E5\u672C\u8A9E, \U0001F44D and plain words ")
                       .arg(variant ? QStringLiteral("Changed") : QStringLiteral("Original"))
                       .arg(index);
    while (scrivlet::text::utf8ByteCount(text) < kParagraphBytes - 2) {
        text += QLatin1Char('w');
    }
    return text + QStringLiteral("\n\n");
}

// Two 131,072-byte results that differ in every tenth paragraph.
std::pair<QString, QString> outputs()
{
    QString left;
    QString right;
    for (int index = 0; index < kOutputBytes / kParagraphBytes; ++index) {
        left += paragraph(index, false);
        right += paragraph(index, index % 10 == 0);
    }
    return {left, right};
}

void paragraphDiffOf128KiBOutputs(benchmark::State& state)
{
    const auto [left, right] = outputs();
    if (scrivlet::text::utf8ByteCount(left) != kOutputBytes || scrivlet::text::utf8ByteCount(right) != kOutputBytes) {
        state.SkipWithError("the outputs are not 131,072 bytes each");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(scrivlet::ParagraphDiff::diff(left, right));
    }
}
BENCHMARK(paragraphDiffOf128KiBOutputs)->Unit(benchmark::kMicrosecond);

// The floor: the least that finds the changed paragraphs, both results
// split at blank lines and each paragraph of one looked up in a hash set of
// the other's.
void plainSharedParagraphs128k(benchmark::State& state)
{
    const auto [left, right] = outputs();
    for (auto _ : state) {
        const QList<QStringView> before = QStringView(left).split(QStringLiteral("\n\n"));
        const QList<QStringView> after = QStringView(right).split(QStringLiteral("\n\n"));
        const QSet<QStringView> known(before.begin(), before.end());
        qsizetype shared = 0;
        for (const QStringView paragraph : after) {
            shared += known.contains(paragraph) ? 1 : 0;
        }
        benchmark::DoNotOptimize(shared);
    }
}
BENCHMARK(plainSharedParagraphs128k)->Unit(benchmark::kMicrosecond);

// Against splitting both results and looking their paragraphs up in a hash set.
const bool diffGoal = scrivlet::bench::addGoal({
    .name = "compare.paragraph_diff_128k",
    .benchmark = "paragraphDiffOf128KiBOutputs",
    .target = 1.0,
    .unit = "x",
    .floor = "plainSharedParagraphs128k",
});

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
