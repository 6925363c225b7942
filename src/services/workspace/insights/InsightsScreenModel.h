#pragma once

#include "foundation/Uuid.h"
#include "models/providers/Provider.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace scrivlet {

class WorkspaceState;

// A provider named in a stat card: the catalogue name (drawn in the
// provider's colour) or the raw id (in the primary text colour).
struct InsightsProviderFigure {
    QString name;
    // The catalogue colour; none for an id outside the catalogue.
    std::optional<std::uint32_t> colorHex;
    QString caption;

    bool operator==(const InsightsProviderFigure&) const = default;
};

// One provider's share of a task's bar.
struct InsightsBarSegment {
    QString providerID;
    // None draws the muted colour.
    std::optional<std::uint32_t> colorHex;
    // Wins in the task over the task's verdicts, ties included.
    double fraction = 0;

    bool operator==(const InsightsBarSegment&) const = default;
};

// One task kind's block of the preference breakdown.
struct InsightsTaskBlock {
    TaskKind task = TaskKind::Review;
    QString title;
    // "<leader> — <wins> of <total>", without a winner in the task none.
    std::optional<QString> leaderText;
    QString countText;
    std::vector<InsightsBarSegment> segments;

    bool operator==(const InsightsTaskBlock&) const = default;
};

// The banner's sentence: "You preferred ", the name in bold, then the rest.
struct InsightsSuggestionText {
    QString providerName;
    QString rest;

    bool operator==(const InsightsSuggestionText&) const = default;
};

struct InsightsVerdictRow {
    Uuid id;
    // The winner's catalogue colour; none (a tie, or a winner outside the
    // catalogue) draws the muted dot.
    std::optional<std::uint32_t> dotHex;
    QString sentence;
    QString sourceTag;
    QString age;

    bool operator==(const InsightsVerdictRow&) const = default;
};

// Every figure the Insights screen shows, derived afresh from the verdict log
// and the Workspace state on each call; nothing is kept between calls.
struct InsightsPresentation {
    std::int64_t verdictCount = 0;
    QString verdictCountText;
    QString weekCaption;
    std::optional<InsightsProviderFigure> topOverall;
    std::optional<InsightsProviderFigure> fastestMedian;
    std::vector<InsightsTaskBlock> breakdowns;
    std::optional<InsightsSuggestionText> suggestion;
    // The six newest verdicts.
    std::vector<InsightsVerdictRow> recent;

    bool isEmpty() const { return verdictCount == 0; }
    bool operator==(const InsightsPresentation&) const = default;
};

InsightsPresentation insightsPresentation(const WorkspaceState& state);

// part × 100 ÷ whole to the nearest whole number, halves away from zero; 0
// for a whole of 0 or less.
std::int64_t insightsPercent(std::int64_t part, std::int64_t whole);
// "<winner> over <losers, joined by ", "> — <task>", or for a tie
// "Tie — <providers joined by " vs ">".
QString insightsVerdictSentence(const WorkspaceVerdict& verdict);

namespace InsightsScreenText {
QString title();
QString subtitle();
QString emptyTitle();
QString emptySubtitle();
QString emptyButton();
} // namespace InsightsScreenText

} // namespace scrivlet
