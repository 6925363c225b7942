/*
 * Works out what the Compare screen shows and allows from a const WorkspaceState, afresh on each
 * call and with nothing kept in between. The run gate, chips and placeholders read the registry
 * and the selection; the result columns join the request engine's results with the outcomes and
 * preference held by CompareState. Results take precedence over outcomes, and outcomes over the
 * bare selection, when the board chooses its kind. The line functions at the end need no state:
 * they turn an output into positions, and keep the positions whose text is in a given set.
 */
#include "services/workspace/compare/CompareScreenPresentation.h"

#include "models/common/PlatformWording.h"
#include "models/workspace/WorkspaceLabels.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/session/SessionState.h"
#include "stores/RecipeStore.h"
#include "stores/VerdictStore.h"

#include <QStringBuilder>

#include <algorithm>

namespace scrivlet {

namespace CompareScreenPresentation {

// The order decides which reason is reported when several hold: with a batch running and an empty
// prompt the answer is Running, not BlankPrompt. Moving a test changes what the screen gives as
// the reason, though not whether the run is blocked.
std::optional<RunAllBlock> runAllBlock(const WorkspaceState& state)
{
    if (state.compare().compareRunning()) {
        return RunAllBlock::Running;
    }
    if (state.providerCheckNotice()) {
        return RunAllBlock::ProviderCheckPending;
    }
    if (state.compare().compareSelection().size() < 2) {
        return RunAllBlock::TooFewProviders;
    }
    // Trimmed first, so a prompt of nothing but spaces and line breaks counts as blank.
    if (state.prompt().trimmed().isEmpty()) {
        return RunAllBlock::BlankPrompt;
    }
    if (state.isTerminating()) {
        return RunAllBlock::Terminating;
    }
    if (state.sessionState().pendingSessionOpen()) {
        return RunAllBlock::SessionOpenPending;
    }
    if (state.requests().pendingRevisionReplacement()) {
        return RunAllBlock::RevisionReplacementPending;
    }
    return std::nullopt;
}

bool runAllDisabled(const WorkspaceState& state)
{
    return runAllBlock(state).has_value();
}

QString runAllTitle(const WorkspaceState& state)
{
    return state.compare().compareRunning() ? QStringLiteral("Running\u2026")
                                            : linuxKeyGlyphs(u"Run All (\u21E7\u2318\u21A9)");
}

// An agent the registry has no status for counts as not expired.
bool isAuthExpired(const WorkspaceState& state, const QString& providerID)
{
    const std::optional<ProviderStatus> status = state.registry().status(providerID);
    return status && status->health.kind() == ProviderHealth::Kind::AuthExpired;
}

QList<Chip> chips(const WorkspaceState& state)
{
    QList<Chip> chips;
    for (const Provider& provider : state.registry().visibleProviders()) {
        const bool expired = isAuthExpired(state, provider.id);
        chips.append(Chip{
            .provider = provider,
            .selected = state.compare().compareSelection().contains(provider.id),
            .authExpired = expired,
            .helpText = expired ? QStringLiteral("Auth expired \u2014 will fail until reconnected") : QString(),
        });
    }
    return chips;
}

QString medianCaption(std::optional<std::int64_t> medianDurationMs)
{
    if (!medianDurationMs) {
        return QStringLiteral("no runs yet on your machine");
    }
    return u"median " % WorkspaceFormat::seconds(*medianDurationMs) % u" on your machine";
}

// With 5 agents selected and no results this gives 3, with nothing selected 1. As soon as one
// result is visible the selection no longer counts, so a batch keeps its own width.
int columnCount(const WorkspaceState& state)
{
    const qsizetype results = state.requests().visibleResults(SessionAction::Compare).size();
    const qsizetype shown = results > 0 ? results : state.compare().compareSelection().size();
    return static_cast<int>(std::clamp<qsizetype>(shown, 1, 3));
}

namespace {

// Takes canPrefer from the caller because the answer concerns the batch as a whole, and working it
// out walks the session's results; board() asks once for all columns.
ResultColumn compareResultColumnOf(const WorkspaceState& state, const SessionResult& result, bool canPrefer)
{
    ResultColumn column;
    column.result = result;
    column.providerName = WorkspaceResultPresentation::providerName(result.provider);
    column.providerID = result.provider ? std::optional(result.provider->id) : std::nullopt;
    const bool completed = result.status == SessionResultStatus::Completed;
    // An empty preference compares unequal to any id, so no column is preferred before a verdict.
    column.preferred = result.provider && state.compare().comparePreferredID() == result.provider->id;
    column.glows = completed;
    if (result.durationMs) {
        column.durationText = WorkspaceFormat::seconds(*result.durationMs);
    }
    // The bars give way as soon as the first output arrives, even though the result is still
    // running.
    column.showsRunningBars = result.status == SessionResultStatus::Running && result.output.isEmpty();
    // The message and the auth flag come from the outcome, not from the session result. If no
    // failed outcome is held for this provider, failureMessage stays empty although the result
    // itself failed.
    if (result.status == SessionResultStatus::Failed && result.provider) {
        const std::map<QString, ProviderOutcome>& outcomes = state.compare().compareOutcomes();
        const auto outcome = outcomes.find(result.provider->id);
        if (outcome != outcomes.end() && outcome->second.kind == ProviderOutcome::Kind::Failed) {
            column.failureMessage = outcome->second.message;
            column.failureIsAuth = outcome->second.isAuth;
        }
    }
    // Does not ask for completion: a running or failed result with some output can be saved too,
    // as long as the recipe store accepts saves.
    column.showsSaveAsPrompt = !result.output.isEmpty() && state.recipeStore().acceptsSaves();
    // A partial output without Save as Prompt has no action: no empty row.
    column.showsActions = completed || column.showsSaveAsPrompt;
    column.showsPreferredMark = completed && column.preferred;
    column.showsPreferButton = completed && !column.preferred;
    // Kept apart from showsPreferButton: a completed column in a batch that cannot be judged still
    // shows the button, but disabled.
    column.preferEnabled = column.showsPreferButton && canPrefer && result.provider.has_value();
    column.showsCopy = completed;
    column.copyLabel = WorkspaceResultPresentation::copyLabel(result);
    return column;
}

} // namespace

// Exactly one kind is chosen, and only its own list is filled; a Pruned board leaves both lists
// empty.
Board board(const WorkspaceState& state)
{
    Board board;
    board.columns = columnCount(state);
    const QList<SessionResult> results = state.requests().visibleResults(SessionAction::Compare);
    if (!results.isEmpty()) {
        board.kind = Board::Kind::Results;
        const bool canPrefer = state.compare().canPreferCompare();
        for (const SessionResult& result : results) {
            board.results.append(compareResultColumnOf(state, result, canPrefer));
        }
        return board;
    }
    // Outcomes are held for a batch, but none of its results is visible any more. Tested before
    // the placeholders, which would otherwise look as if nothing had been run.
    if (!state.compare().compareOutcomes().empty()) {
        board.kind = Board::Kind::Pruned;
        return board;
    }
    board.kind = Board::Kind::Placeholders;
    for (const QString& id : state.compare().compareSelection()) {
        // A selected id that Provider::byID does not resolve gets no placeholder.
        if (std::optional<Provider> provider = Provider::byID(id)) {
            board.placeholders.append(
                Placeholder{*provider, medianCaption(state.verdictStore().medianDurationMs(provider->id))});
        }
    }
    return board;
}

bool showsProvenance(const WorkspaceState& state)
{
    return !state.compare().compareOutcomes().empty() || !state.requests().visibleResults(SessionAction::Compare).isEmpty();
}

WorkspaceSubmissionProvenance provenance(const WorkspaceState& state)
{
    return WorkspaceSubmissionProvenance{
        .submission = state.requests().visibleSubmission(SessionAction::Compare),
        .results = state.requests().visibleResults(SessionAction::Compare),
        .currentSessionID = state.session() ? std::optional(state.session()->sessionID) : std::nullopt,
        .currentRevision = state.editRevision(),
        .hidesProviders = false,
    };
}

QString failureBadge(bool isAuth)
{
    return isAuth ? QStringLiteral("\u25CF auth expired") : QStringLiteral("\u25CF failed");
}

// The preferred case has to come first: once a preference is set, canPreferCompare() turns false,
// and the later test would then explain why no preference is possible instead of confirming the
// one just made.
QString footnoteText(const WorkspaceState& state)
{
    if (state.compare().comparePreferredID()) {
        return state.compare().compareRecordFeedback() % u" (compare \u00B7 "
            % WorkspaceResultPresentation::taskName(state.requests().visibleSubmission(SessionAction::Compare)) % u"). "
            % QString::number(state.verdictStore().verdictCount()) % u" verdicts total.";
    }
    if (state.compare().compareSelection().size() < 2) {
        return QStringLiteral("Pick at least 2 providers.");
    }
    if (!state.requests().visibleResults(SessionAction::Compare).isEmpty() && !state.compare().canPreferCompare()) {
        return QStringLiteral("Preference is available only for a live, unjudged batch where every column completed "
                              "successfully. Restored or incomplete results remain available to copy.");
    }
    return QStringLiteral("A verdict is one click on the column you'd actually use. It records to Insights for this "
                          "session and copies that output.");
}

// For "a\r\nb" the ranges are (0,1), (2,0) and (3,1): the terminators belong to no range, and the
// pair leaves an empty one. An empty output gives a single empty range, and an output ending in a
// terminator gives an empty last one.
QList<LineRange> outputLines(QStringView output)
{
    QList<LineRange> lines;
    qsizetype start = 0;
    for (qsizetype at = 0; at < output.size(); ++at) {
        const char16_t c = output.at(at).unicode();
        // Most of an answer is printable ASCII, between the line terminators.
        if ((c > u'\r' && c < u'\u0085') || !WorkspaceRevisionPreview::isLineTerminator(c)) {
            continue;
        }
        lines.append(LineRange{start, at - start});
        start = at + 1;
    }
    // The last line has no terminator to close it, so it is added after the loop.
    lines.append(LineRange{start, output.size() - start});
    return lines;
}

// Compares lines untrimmed and with their case, which suits a set holding lines as the output has
// them. A line that occurs twice is marked in both places.
QList<LineRange> distinctiveRanges(QStringView output, const QSet<QString>& distinctive)
{
    QList<LineRange> marked;
    if (distinctive.isEmpty()) {
        return marked;
    }
    // Asked by view: a copy of each of an answer's thousands of lines costs
    // more than the rest of the search.
    QSet<QStringView> keys;
    keys.reserve(distinctive.size());
    for (const QString& line : distinctive) {
        // The view points into the string held by `distinctive`, so that set must stay unchanged
        // while `keys` is in use.
        keys.insert(line);
    }
    // The length test goes first, so short lines are never hashed. It can use the untrimmed length
    // because trimming only shortens a line.
    for (const LineRange& line : outputLines(output)) {
        // The rule counts no line under 13 characters.
        if (line.length >= 13 && keys.contains(output.sliced(line.start, line.length))) {
            marked.append(line);
        }
    }
    return marked;
}

} // namespace CompareScreenPresentation

} // namespace scrivlet
