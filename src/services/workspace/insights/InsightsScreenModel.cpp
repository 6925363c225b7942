/*
 * Turns verdict statistics into ready-to-draw texts, colours and bar fractions.
 * insightsPresentation takes the verdict count first and stops there for an empty log; otherwise
 * it fills the stat cards, task blocks, suggestion and recent rows with the help of the small
 * functions above it. Names and colours are looked up separately by provider id, and an id outside
 * the catalogue keeps its raw text and gets no colour. The fixed wording of the screen sits in
 * InsightsScreenText at the end.
 */
#include "services/workspace/insights/InsightsScreenModel.h"

#include "models/workspace/WorkspaceLabels.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "stores/VerdictStore.h"

#include <QStringList>

#include <cmath>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

constexpr std::size_t kInsightsRecentVerdicts = 6;

QString insightsProviderName(const QString& providerID)
{
    const std::optional<Provider> provider = Provider::byID(providerID);
    return provider ? provider->name : providerID;
}

std::optional<std::uint32_t> insightsCatalogueColor(const QString& providerID)
{
    const std::optional<Provider> provider = Provider::byID(providerID);
    return provider ? std::optional(provider->colorHex) : std::nullopt;
}

// Keeps the order and any duplicates of the given ids, so the sentence lists providers just as the
// verdict does.
QStringList insightsProviderNames(const QStringList& providerIDs)
{
    QStringList names;
    names.reserve(providerIDs.size());
    for (const QString& id : providerIDs) {
        names << insightsProviderName(id);
    }
    return names;
}

QString insightsSourceTag(VerdictSource source)
{
    switch (source) {
    case VerdictSource::BlindTest: return QStringLiteral("labels hidden");
    case VerdictSource::Compare: return QStringLiteral("compare");
    case VerdictSource::SplitTest: return QStringLiteral("split test");
    }
    // Reached only by a value outside the listed sources. Leaving out a default label lets
    // compilers that check enum switches point to a newly added source.
    return QString();
}

InsightsTaskBlock insightsTaskBlock(const verdictstats::TaskBreakdown& breakdown)
{
    InsightsTaskBlock block;
    block.task = breakdown.task;
    block.title = displayName(breakdown.task);
    // Without a leader the text stays unset, while the count and the segments are still filled in.
    if (const auto leader = breakdown.leader()) {
        block.leaderText = insightsProviderName(leader->providerID) + QStringLiteral(" \u2014 ")
            + QString::number(leader->wins) + QStringLiteral(" of ") + QString::number(breakdown.total);
    }
    block.countText = QString::number(breakdown.total) + QStringLiteral(" verdicts");
    // Guards the division below; a task with no verdicts gets no segments.
    if (breakdown.total > 0) {
        block.segments.reserve(breakdown.wins.size());
        for (const verdictstats::ProviderWins& wins : breakdown.wins) {
            // Ties count in the total but belong to no provider, so the fractions may add up to
            // less than 1. With 5 verdicts, wins of 3 and 1 and one tie, the segments are 0.6 and
            // 0.2 and the remaining 0.2 of the bar is unclaimed.
            block.segments.push_back(InsightsBarSegment{
                .providerID = wins.providerID,
                .colorHex = insightsCatalogueColor(wins.providerID),
                .fraction = static_cast<double>(wins.wins) / static_cast<double>(breakdown.total),
            });
        }
    }
    return block;
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
using namespace SCRIVLET_FILE_LOCAL;

// The product is formed in double, so part × 100 cannot overflow an integer and the fraction
// survives until rounding: 1 of 3 gives 33, and 1 of 8 is 12.5 and gives 13. The result is not
// clamped, so a part larger than the whole gives more than 100.
std::int64_t insightsPercent(std::int64_t part, std::int64_t whole)
{
    if (whole <= 0) {
        return 0;
    }
    // std::llround takes halves away from zero.
    return std::llround(static_cast<double>(part) * 100.0 / static_cast<double>(whole));
}

QString insightsVerdictSentence(const WorkspaceVerdict& verdict)
{
    // A tie has no winner, and the providers named in its sentence come from loserIDs. Its
    // sentence leaves out the task, unlike the one for a win.
    if (!verdict.winnerID) {
        return QStringLiteral("Tie \u2014 ") + insightsProviderNames(verdict.loserIDs).join(QStringLiteral(" vs "));
    }
    return insightsProviderName(*verdict.winnerID) + QStringLiteral(" over ")
        + insightsProviderNames(verdict.loserIDs).join(QStringLiteral(", ")) + QStringLiteral(" \u2014 ")
        + taskLabel(verdict.task);
}

InsightsPresentation insightsPresentation(const WorkspaceState& state)
{
    const VerdictStore& store = state.verdictStore();
    InsightsPresentation presentation;
    // Must be set before isEmpty is asked, since that only compares this field with 0.
    presentation.verdictCount = store.verdictCount();
    // An empty log leaves every other field at its default, so even a fastest median or a
    // suggestion is not looked up.
    if (presentation.isEmpty()) {
        return presentation;
    }
    presentation.verdictCountText = QString::number(presentation.verdictCount);
    presentation.weekCaption = QStringLiteral("+") + QString::number(store.verdictsThisWeek())
        + QStringLiteral(" this week \u00b7 ") + QString::number(store.blindVerdictCount())
        + QStringLiteral(" with labels hidden");
    // The share is taken over all verdicts, not just those with a winner: 7 wins in 12 verdicts
    // read "7 of 12 verdicts · 58%".
    if (const auto top = store.topOverall()) {
        presentation.topOverall = InsightsProviderFigure{
            .name = insightsProviderName(top->providerID),
            .colorHex = insightsCatalogueColor(top->providerID),
            .caption = QString::number(top->wins) + QStringLiteral(" of ") + QString::number(presentation.verdictCount)
                + QStringLiteral(" verdicts \u00b7 ")
                + QString::number(insightsPercent(top->wins, presentation.verdictCount)) + QStringLiteral("%"),
        };
    }
    if (const auto fastest = store.fastestMedian()) {
        presentation.fastestMedian = InsightsProviderFigure{
            .name = insightsProviderName(fastest->providerID),
            .colorHex = insightsCatalogueColor(fastest->providerID),
            .caption = WorkspaceFormat::seconds(fastest->medianMs) + QStringLiteral(" across ")
                + QString::number(fastest->samples) + QStringLiteral(" runs"),
        };
    }
    for (const verdictstats::TaskBreakdown& breakdown : store.taskBreakdowns()) {
        presentation.breakdowns.push_back(insightsTaskBlock(breakdown));
    }
    // The rest begins with a space because it is drawn straight after providerName.
    if (const auto suggestion = state.taskDefaults().currentSuggestion()) {
        presentation.suggestion = InsightsSuggestionText{
            .providerName = insightsProviderName(suggestion->providerID),
            .rest = QStringLiteral(" for ") + displayName(suggestion->task) + QLatin1Char(' ')
                + QString::number(suggestion->wins) + QStringLiteral(" of ") + QString::number(suggestion->total)
                + QStringLiteral(" times \u2014 make it the default?"),
        };
    }
    // Read once, so the ages of all rows are measured from the same moment.
    const Date now = state.clock().now();
    const std::vector<WorkspaceVerdict>& verdicts = store.verdicts();
    // Keeps the index within a log shorter than the limit. Rows are taken from the front, so
    // showing the newest ones relies on verdicts() listing them first.
    const std::size_t shown = std::min(verdicts.size(), kInsightsRecentVerdicts);
    presentation.recent.reserve(shown);
    for (std::size_t index = 0; index < shown; ++index) {
        const WorkspaceVerdict& verdict = verdicts[index];
        presentation.recent.push_back(InsightsVerdictRow{
            .id = verdict.id,
            .dotHex = verdict.winnerID ? insightsCatalogueColor(*verdict.winnerID) : std::nullopt,
            .sentence = insightsVerdictSentence(verdict),
            .sourceTag = insightsSourceTag(verdict.source),
            .age = WorkspaceFormat::relative(verdict.createdAt, now),
        });
    }
    return presentation;
}

namespace InsightsScreenText {

QString title()
{
    return QStringLiteral("Insights");
}

QString subtitle()
{
    return QStringLiteral("Your preferences from informal comparisons, counted by task and source.");
}

// This title, the subtitle and the button text below suit a presentation whose isEmpty() is true,
// where the other fields have nothing to draw.
QString emptyTitle()
{
    return QStringLiteral("No verdicts yet");
}

QString emptySubtitle()
{
    return QStringLiteral("Choose an output in Compare or Split Tests to see your preferences here. Split Tests use "
                          "fixed A/B slots with optional hidden labels.");
}

QString emptyButton()
{
    return QStringLiteral("Run a comparison");
}

} // namespace InsightsScreenText

} // namespace scrivlet
