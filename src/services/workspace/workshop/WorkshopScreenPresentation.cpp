/*
 * Reads the Workspace state and turns it into plain values for the Workshop screen, changing
 * nothing in that state. screen() is the gathering point: it copies some values straight from the
 * Workshop state and fills the rest through the smaller functions here. Both gates follow one
 * pattern, where a block function finds the first reason and its bool partner only asks whether
 * there is one. The candidate text is put together here from the base, the suggestions and the
 * applied ids, so those three have to belong to the same reply.
 */
#include "services/workspace/workshop/WorkshopScreenPresentation.h"

#include "foundation/Text.h"
#include "models/workspace/CoachWorkshop.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/RunImprovePresentation.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/workshop/WorkshopState.h"

#include <algorithm>

namespace scrivlet::WorkshopScreenPresentation {

// The order matters only for which reason is reported, since one reason is enough to disable
// submission. A blank prompt during a running request gives BlankPrompt, not CoachLoading.
std::optional<SubmissionBlock> submissionBlock(const WorkspaceState& state)
{
    // The blank test looks at the ends only, so a large prompt costs nothing here.
    if (text::isBlank(state.prompt())) {
        return SubmissionBlock::BlankPrompt;
    }
    if (state.providerCheckNotice()) {
        return SubmissionBlock::ProviderCheck;
    }
    // Only Loading blocks. A failed or ready phase lets the request through, which is what makes a
    // retry or a refresh possible.
    if (state.workshop().coachPhase().kind == CoachPhase::Kind::Loading) {
        return SubmissionBlock::CoachLoading;
    }
    if (state.isTerminating()) {
        return SubmissionBlock::Terminating;
    }
    if (state.sessionState().pendingSessionOpen()) {
        return SubmissionBlock::SessionOpenPending;
    }
    if (state.requests().pendingRevisionReplacement()) {
        return SubmissionBlock::ReplacementPending;
    }
    return std::nullopt;
}

bool submissionDisabled(const WorkspaceState& state)
{
    return submissionBlock(state).has_value();
}

std::optional<HandoffBlock> handoffBlock(const WorkspaceState& state)
{
    const QList<SessionResult> results = state.requests().visibleResults(SessionAction::Coach);
    if (results.isEmpty()) {
        return HandoffBlock::NoCoachResult;
    }
    // Only the newest result counts: a completed one followed by one of another status gives
    // LatestNotCompleted. The empty check above has to come first, because last() needs an
    // element.
    if (results.last().status != SessionResultStatus::Completed) {
        return HandoffBlock::LatestNotCompleted;
    }
    if (state.sessionState().pendingSessionOpen()) {
        return HandoffBlock::SessionOpenPending;
    }
    if (state.requests().pendingRevisionReplacement()) {
        return HandoffBlock::ReplacementPending;
    }
    return std::nullopt;
}

bool handoffDisabled(const WorkspaceState& state)
{
    return handoffBlock(state).has_value();
}

bool allSuggestionsApplied(const WorkspaceState& state)
{
    // Comparing the sizes is enough because WorkshopState::applySuggestion() refuses unknown and
    // repeated ids, and presentStart() and restore() clear the applied ids before another reply is
    // adopted.
    return state.workshop().appliedSuggestionIDs().size() == state.workshop().coachSuggestions().size();
}

StrengthTier strengthTier(std::int64_t score)
{
    // Each bound belongs to the lower tier: 39 is Vague and 40 Workable, 69 is Workable and 70
    // Sharp, 89 is Sharp and 90 Surgical. There is no range check, so a negative score is Vague
    // and one above 100 Surgical.
    if (score <= 39) {
        return StrengthTier::Vague;
    }
    if (score <= 69) {
        return StrengthTier::Workable;
    }
    if (score <= 89) {
        return StrengthTier::Sharp;
    }
    return StrengthTier::Surgical;
}

QString strengthCaption(std::int64_t score)
{
    // The word comes from workshop::strengthLabel(), not from strengthTier(), so new bounds in
    // strengthTier() do not reach this caption.
    return QStringLiteral("/ 100 \u00B7 ") + workshop::strengthLabel(score);
}

double strengthFillWidth(std::int64_t score, double barWidth)
{
    // The score is clamped before scaling, so the fill never runs past the bar: on a bar 240 wide,
    // 50 gives 120, 130 gives 240 and -5 gives 0. The cast to double keeps fractions, as in 33 on
    // a bar 50 wide, which gives 16.5.
    return static_cast<double>(std::clamp<std::int64_t>(score, 0, 100)) * barWidth / 100.0;
}

QString afterCaption(qsizetype applied, qsizetype suggestions)
{
    if (applied == 0) {
        return QStringLiteral("additions land here");
    }
    return QString::number(applied) + QStringLiteral(" of ") + QString::number(suggestions)
        + QStringLiteral(" additions appended");
}

Candidate candidate(const WorkspaceState& state)
{
    const QStringList& applied = state.workshop().appliedSuggestionIDs();
    // The applied ids stand in the order they were applied, so last() is the newest. The empty
    // check guards last(), and without a why on display nothing gets marked.
    const std::optional<QString> marked =
        state.workshop().activeWhy() && !applied.isEmpty() ? std::optional(applied.last()) : std::nullopt;
    Candidate shown{state.workshop().workshopBase(), 0, 0};
    // Additions follow the suggestions' order, not the order of applying. With base "A",
    // suggestions x ("B") and y ("C"), and y applied before x, the text is "A B C" and x is marked
    // with start 2 and length 1.
    for (const CoachSuggestion& suggestion : state.workshop().coachSuggestions()) {
        if (!applied.contains(suggestion.id)) {
            continue;
        }
        shown.text += QLatin1Char(' ');
        if (marked == suggestion.id) {
            // Taken after the space and before the addition is appended, so the mark covers the
            // addition alone. Start and length count UTF-16 units, as QString does.
            shown.markStart = shown.text.size();
            shown.markLength = suggestion.addition.size();
        }
        shown.text += suggestion.addition;
    }
    return shown;
}

QList<Chip> chips(const WorkspaceState& state)
{
    QList<Chip> all;
    for (const CoachSuggestion& suggestion : state.workshop().coachSuggestions()) {
        all.append(Chip{suggestion, state.workshop().appliedSuggestionIDs().contains(suggestion.id)});
    }
    return all;
}

ApplyAllButton applyAllButton(bool allApplied)
{
    if (allApplied) {
        return {QStringLiteral("checkmark"), QStringLiteral("All suggestions applied"),
                QStringLiteral("Every suggestion has been added. Copy the candidate or open it in Run.")};
    }
    return {QStringLiteral("wand.and.stars"), QStringLiteral("Apply all suggestions"),
            QStringLiteral("Append every suggestion to the base prompt in order.")};
}

std::optional<Confirmation> confirmation(const WorkspaceState& state)
{
    const std::optional<PendingRevisionReplacement>& pending = state.requests().pendingRevisionReplacement();
    using Kind = PendingRevisionReplacement::Action::Kind;
    // An Improvement replacement gets no question here, yet it still disables the hand-offs,
    // because handoffBlock() looks at a pending replacement of whatever kind.
    if (!pending || pending->action.kind == Kind::Improvement) {
        return std::nullopt;
    }
    // Improvement has already returned, so a kind other than WorkshopCompare is treated as the
    // hand-off to Run. A new kind would need its own case here.
    const QString destination =
        pending->action.kind == Kind::WorkshopCompare ? QStringLiteral("Compare") : QStringLiteral("Run");
    return Confirmation{
        pending->pendingID,
        QStringLiteral("Your revision changed after these suggestions. Replace current revision ")
            + QString::number(pending->editRevision) + QStringLiteral(" with this candidate and open ") + destination
            + QLatin1Char('?'),
        QStringLiteral("Replace and Open ") + destination,
        pending->action.kind == Kind::WorkshopCompare,
    };
}

std::optional<QString> applyFeedback(const RevisionApplyResult& result)
{
    return RunImprovePresentation::applyFeedback(result);
}

Screen screen(const WorkspaceState& state)
{
    Screen shown;
    shown.phase = state.workshop().coachPhase();
    shown.notice = state.providerCheckNotice();
    shown.submissionDisabled = submissionDisabled(state);
    shown.handoffDisabled = handoffDisabled(state);
    shown.score = state.workshop().workshopScore();
    const std::optional<SessionSubmission> submission = state.requests().visibleSubmission(SessionAction::Coach);
    const QList<SessionResult> results = state.requests().visibleResults(SessionAction::Coach);
    // Without a result, only a submitted request whose submission is gone has
    // an attribution to call unavailable; a refused one never submitted any.
    shown.showsProvenance = !results.isEmpty()
        || (shown.phase.kind != CoachPhase::Kind::Idle && state.requests().visibleSubmissionIsMissing(SessionAction::Coach));
    const std::optional<PromptSession>& session = state.session();
    // Without an open session the id is none and the revision 0, so the session is never
    // dereferenced when absent.
    shown.provenance = WorkspaceSubmissionProvenance{
        submission,
        results,
        session ? std::optional(session->sessionID) : std::nullopt,
        session ? session->editRevision : 0,
        false,
    };
    // The base shown comes from the submission, while candidate() starts from workshopBase(). When
    // the submission is gone, baseText stays none and the candidate is still built.
    if (submission) {
        shown.baseText = submission->text;
    }
    shown.candidate = candidate(state);
    shown.afterCaption =
        afterCaption(state.workshop().appliedSuggestionIDs().size(), state.workshop().coachSuggestions().size());
    shown.chips = chips(state);
    shown.allSuggestionsApplied = allSuggestionsApplied(state);
    shown.why = state.workshop().activeWhy();
    shown.confirmation = confirmation(state);
    return shown;
}

} // namespace scrivlet::WorkshopScreenPresentation
