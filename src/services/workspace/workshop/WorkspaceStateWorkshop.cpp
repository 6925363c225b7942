/*
 * Carries out the Workshop actions on the fields of WorkspaceState itself: asking for a Coach
 * request, applying or clearing suggestions and handing the result on. Score and result text are
 * not stored but computed from the baseline or base, the suggestions and the applied ids, so a
 * change to these shows at the next call. requestCoach() runs its checks in order and launches
 * only when all have passed. The two hand-offs meet in applyWorkshopRevision(), which ties them to
 * the Coach result on display.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "models/workspace/CoachWorkshop.h"
#include "services/providers/ProviderRegistry.h"

#include <algorithm>

namespace scrivlet {

namespace {

const QString kCoachProviderID = QStringLiteral("claude");

} // namespace

std::int64_t WorkspaceState::workshopScore() const
{
    return workshop::projectedScore(coachBaselineScore_, coachSuggestions_, appliedSuggestionIDs_);
}

QString WorkspaceState::workshopResult() const
{
    return workshop::candidateText(workshopBase_, coachSuggestions_, appliedSuggestionIDs_);
}

QString WorkspaceState::workshopStrengthLabel() const
{
    return workshop::strengthLabel(workshopScore());
}

void WorkspaceState::requestCoach(bool force)
{
    requireMainThread();
    if (isTerminating_) {
        return;
    }
    // Told by a toast and not by a failed phase, so suggestions already on screen keep their
    // phase. The quitting check comes first, so no toast appears during shutdown.
    if (const std::optional<QString> notice = providerCheckNotice()) {
        showToast(*notice, WorkspaceToasts::Kind::Info);
        return;
    }
    const QString current = prompt();
    // Tested before the comparison with the base and before an input is built, so a blank prompt
    // fails with its own message and never reaches a provider.
    if (text::isBlank(current)) {
        assign(coachPhase_,
               CoachPhase::failed(
                   QStringLiteral("Type a prompt on the Run screen first \u2014 the coach needs something to improve.")),
               Field::CoachPhase);
        return;
    }
    const bool shownOrComing =
        coachPhase_.kind == CoachPhase::Kind::Ready || coachPhase_.kind == CoachPhase::Kind::Loading;
    // Without `force`, the base must match exactly and its suggestions be shown or under way.
    // After a failure the same prompt goes through, because a failed phase is neither Ready nor
    // Loading.
    if (!force && current == workshopBase_ && shownOrComing) {
        return;
    }
    const std::optional<WorkspaceOperation::Input> input =
        providerInput(kCoachProviderID, workshop::coachExecutionPrompt(current));
    // No input means the coach cannot run. The reason goes into the phase, and the suggestions and
    // applied ids remain.
    if (!input) {
        assign(coachPhase_, CoachPhase::failed(QStringLiteral("Claude Code is not installed \u2014 the coach runs on it.")),
               Field::CoachPhase);
        return;
    }
    launchWorkspaceAction(SessionAction::Coach, {*input});
}

void WorkspaceState::applySuggestion(const CoachSuggestion& suggestion)
{
    requireMainThread();
    // Only a suggestion of the reply on screen: a stale one would otherwise
    // mark a later reply's suggestion of the same id as applied.
    const bool current = std::any_of(coachSuggestions_.cbegin(), coachSuggestions_.cend(),
                                     [&](const CoachSuggestion& shown) { return shown.id == suggestion.id; });
    // Both cases leave the why alone: an unknown id, and an id applied earlier.
    if (!current || appliedSuggestionIDs_.contains(suggestion.id)) {
        return;
    }
    // The list is built anew and passed whole to assign(), with the new id last. The why follows
    // as a second assignment, so for a moment the new id stands beside the previous why.
    assign(appliedSuggestionIDs_, appliedSuggestionIDs_ + QStringList{suggestion.id}, Field::AppliedSuggestionIDs);
    assign(activeWhy_, std::optional(suggestion.why), Field::ActiveWhy);
}

void WorkspaceState::applyAllSuggestions()
{
    requireMainThread();
    // Must be taken before the applied ids change, or the toast would show the same score twice.
    // Suggestions applied earlier are already part of it: baseline 40 with deltas 5 and 10, the
    // first applied, reads 45 to 55.
    const std::int64_t before = workshopScore();
    QStringList all;
    for (const CoachSuggestion& suggestion : coachSuggestions_) {
        all.append(suggestion.id);
    }
    const QString count = QString::number(coachSuggestions_.size());
    // This replaces the list instead of adding to it, so ids applied one by one are not doubled
    // and the order becomes that of the suggestions.
    assign(appliedSuggestionIDs_, std::move(all), Field::AppliedSuggestionIDs);
    assign(activeWhy_, std::optional(QStringLiteral("Appended all ") + count + QStringLiteral(" suggestions to the base prompt.")),
           Field::ActiveWhy);
    showToast(QStringLiteral("Appended ") + count + QStringLiteral(" suggestions \u2014 ") + QString::number(before)
                  + QStringLiteral(" \u2192 ") + QString::number(workshopScore()),
              WorkspaceToasts::Kind::Success);
}

void WorkspaceState::resetWorkshop()
{
    requireMainThread();
    assign(appliedSuggestionIDs_, QStringList(), Field::AppliedSuggestionIDs);
    assign(activeWhy_, std::optional<QString>(), Field::ActiveWhy);
}

RevisionApplyResult WorkspaceState::applyWorkshopRevision(const PendingRevisionReplacement::Action& action)
{
    requireMainThread();
    using Kind = PendingRevisionReplacement::Action::Kind;
    // The action's kind is checked because this method takes it from the caller, unlike
    // workshopRun() and workshopSendToCompare(), which pass fixed ones. A rejected call changes
    // nothing.
    if (!coachResultID_ || (action.kind != Kind::WorkshopRun && action.kind != Kind::WorkshopCompare)) {
        return RevisionApplyResult::rejected(SessionInputIssue::InvalidRecords);
    }
    return applyCapturedRevision(action, *coachResultID_, std::nullopt);
}

RevisionApplyResult WorkspaceState::workshopRun()
{
    return applyWorkshopRevision(PendingRevisionReplacement::Action::workshopRun());
}

RevisionApplyResult WorkspaceState::workshopSendToCompare()
{
    return applyWorkshopRevision(PendingRevisionReplacement::Action::workshopCompare());
}

void WorkspaceState::adoptCoachReply(const CoachResponse& reply)
{
    // Score and suggestions are replaced, but the applied ids are not cleared here. They have to
    // be cleared before a different reply is adopted, or ids the two replies share would count as
    // applied.
    assign(coachBaselineScore_, workshop::baselineScore(reply.score), Field::CoachBaselineScore);
    assign(coachSuggestions_, workshop::firstOfEachID(reply.suggestions), Field::CoachSuggestions);
}

// ---- neighbouring screens' actions ----

void WorkspaceState::scanForCLIs()
{
    requireMainThread();
    registry_.refresh(true);
}

} // namespace scrivlet
