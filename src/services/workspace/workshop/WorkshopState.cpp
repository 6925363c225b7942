/*
 * Keeps what the Workshop shows and follows a Coach request from start to end. requestCoach() only
 * checks and launches; the request engine then reports back through presentStart() and
 * presentEnd(), or shows a stored result through restore(). The suggestion actions change just the
 * applied ids and the why, from which score and result are computed on demand. Fields are written
 * one at a time through assign(), each with its own change signal, so a listener may run between
 * two writes and the order of assignments matters.
 */
#include "services/workspace/workshop/WorkshopState.h"

#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "models/workspace/CoachWorkshop.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"

#include <algorithm>

namespace scrivlet {

namespace {

const QString kCoachProviderID = QStringLiteral("claude");

} // namespace

WorkshopState::WorkshopState(WorkspaceState& owner) : owner_(owner) {}

std::int64_t WorkshopState::workshopScore() const
{
    // Goes through the getters rather than the members, because the getters note the read for
    // observers. Reading the members directly would leave a view of the score without that record.
    return workshop::projectedScore(coachBaselineScore(), coachSuggestions(), appliedSuggestionIDs());
}

QString WorkshopState::workshopResult() const
{
    // WorkshopScreenPresentation::candidate() joins the same text in a loop of its own to find the
    // mark, so a change to how additions are joined has to be made in both.
    return workshop::candidateText(workshopBase(), coachSuggestions(), appliedSuggestionIDs());
}

QString WorkshopState::workshopStrengthLabel() const
{
    return workshop::strengthLabel(workshopScore());
}

void WorkshopState::requestCoach(bool force)
{
    requireMainThread();
    if (owner_.isTerminating()) {
        return;
    }
    if (owner_.refuseWhileAgentsUnchecked()) {
        return;
    }
    const QString current = owner_.prompt();
    if (text::isBlank(current)) {
        // Only the phase changes. The base, the suggestions and the result id of an earlier reply
        // stay as they were.
        assign(coachPhase_,
               CoachPhase::failed(
                   QStringLiteral("Type a prompt on the Run screen first \u2014 the coach needs something to improve.")),
               Field::CoachPhase);
        return;
    }
    // Idle and failed phases do not count, so the same prompt can be sent again after a failure
    // without `force`.
    const bool shownOrComing =
        coachPhase_.kind == CoachPhase::Kind::Ready || coachPhase_.kind == CoachPhase::Kind::Loading;
    // The comparison is exact: "Fix it" and "Fix it " are two prompts, and the second starts a new
    // request.
    if (!force && current == workshopBase_ && shownOrComing) {
        return;
    }
    const std::optional<WorkspaceOperation::Input> input =
        owner_.requests().providerInput(kCoachProviderID, workshop::coachExecutionPrompt(current));
    if (!input) {
        assign(coachPhase_, CoachPhase::failed(QStringLiteral("Claude Code is not installed \u2014 the coach runs on it.")),
               Field::CoachPhase);
        return;
    }
    // The phase is not set to Loading here. That happens in presentStart(), together with the new
    // base and ids, so a launch that never starts leaves the screen unchanged.
    owner_.requests().launchWorkspaceAction(SessionAction::Coach, {*input});
}

void WorkshopState::applySuggestion(const CoachSuggestion& suggestion)
{
    requireMainThread();
    // Only a suggestion of the reply on screen: a stale one would otherwise
    // mark a later reply's suggestion of the same id as applied.
    const bool current = std::any_of(coachSuggestions_.cbegin(), coachSuggestions_.cend(),
                                     [&](const CoachSuggestion& shown) { return shown.id == suggestion.id; });
    // An id already applied returns before the why is touched, so applying it again does not bring
    // its why back on display.
    if (!current || appliedSuggestionIDs_.contains(suggestion.id)) {
        return;
    }
    // The new id goes to the end, which records the order of applying; candidate() relies on that
    // to mark the newest addition.
    assign(appliedSuggestionIDs_, appliedSuggestionIDs_ + QStringList{suggestion.id}, Field::AppliedSuggestionIDs);
    assign(activeWhy_, std::optional(suggestion.why), Field::ActiveWhy);
}

void WorkshopState::applyAllSuggestions()
{
    requireMainThread();
    // Read before the ids are replaced, since workshopScore() depends on them. With baseline 50,
    // deltas 10 and 8 and the first already applied, the toast goes from 60 to 68 and still says 2
    // suggestions, because the count covers the whole reply.
    const std::int64_t before = workshopScore();
    QStringList all;
    for (const CoachSuggestion& suggestion : coachSuggestions_) {
        all.append(suggestion.id);
    }
    const QString count = QString::number(coachSuggestions_.size());
    assign(appliedSuggestionIDs_, std::move(all), Field::AppliedSuggestionIDs);
    assign(activeWhy_, std::optional(QStringLiteral("Appended all ") + count + QStringLiteral(" suggestions to the base prompt.")),
           Field::ActiveWhy);
    owner_.toasts_.show(QStringLiteral("Appended ") + count + QStringLiteral(" suggestions \u2014 ")
                         + QString::number(before) + QStringLiteral(" \u2192 ") + QString::number(workshopScore()),
                     WorkspaceToasts::Kind::Success);
}

void WorkshopState::resetWorkshop()
{
    requireMainThread();
    // The baseline score stays too, so workshopScore() falls back to the score without deltas.
    assign(appliedSuggestionIDs_, QStringList(), Field::AppliedSuggestionIDs);
    assign(activeWhy_, std::optional<QString>(), Field::ActiveWhy);
}

RevisionApplyResult WorkshopState::applyWorkshopRevision(const PendingRevisionReplacement::Action& action)
{
    requireMainThread();
    using Kind = PendingRevisionReplacement::Action::Kind;
    // The result id is set as soon as a request starts, so this test alone does not show that a
    // reply has arrived. It does guard the dereference below, and kinds other than the two
    // Workshop hand-offs are rejected.
    if (!coachResultID_ || (action.kind != Kind::WorkshopRun && action.kind != Kind::WorkshopCompare)) {
        return RevisionApplyResult::rejected(SessionInputIssue::InvalidRecords);
    }
    return owner_.requests().applyCapturedRevision(action, *coachResultID_, std::nullopt);
}

RevisionApplyResult WorkshopState::workshopRun()
{
    return applyWorkshopRevision(PendingRevisionReplacement::Action::workshopRun());
}

RevisionApplyResult WorkshopState::workshopSendToCompare()
{
    return applyWorkshopRevision(PendingRevisionReplacement::Action::workshopCompare());
}

void WorkshopState::presentStart(const Uuid& requestID, const QString& base)
{
    // Both ids name the same request at first. The token is cleared when the request ends, while
    // the result id stays so that a later hand-off can name its source.
    assign(coachToken_, std::optional(requestID), Field::CoachToken);
    assign(coachResultID_, std::optional(requestID), Field::CoachResultID);
    assign(workshopBase_, base, Field::WorkshopBase);
    assign(coachPhase_, CoachPhase::loading(), Field::CoachPhase);
    assign(coachSuggestions_, QList<CoachSuggestion>(), Field::CoachSuggestions);
    // Applied ids must not outlive their reply: a new reply may use the same id again, and its
    // suggestion would then appear as already applied. The baseline keeps its old value until a
    // reply is adopted.
    assign(appliedSuggestionIDs_, QStringList(), Field::AppliedSuggestionIDs);
    assign(activeWhy_, std::optional<QString>(), Field::ActiveWhy);
}

void WorkshopState::presentEnd(const CoachPhase& phase, const std::optional<CoachResponse>& reply)
{
    assign(coachToken_, std::optional<Uuid>(), Field::CoachToken);
    // The reply is adopted before the phase changes, so a listener that reacts to the phase finds
    // the new score and suggestions in place. Without a reply the suggestions stay empty, as
    // presentStart() left them.
    if (reply) {
        adoptCoachReply(*reply);
    }
    assign(coachPhase_, phase, Field::CoachPhase);
}

void WorkshopState::restore(const Uuid& requestID, const QString& base, const CoachPhase& phase,
                            const std::optional<CoachResponse>& reply)
{
    assign(coachResultID_, std::optional(requestID), Field::CoachResultID);
    assign(workshopBase_, base, Field::WorkshopBase);
    // The starting value for a stored result without a readable reply; adoptCoachReply() below
    // overwrites it when there is one. The running request's token is left alone.
    assign(coachBaselineScore_, std::int64_t(30), Field::CoachBaselineScore);
    assign(coachSuggestions_, QList<CoachSuggestion>(), Field::CoachSuggestions);
    assign(appliedSuggestionIDs_, QStringList(), Field::AppliedSuggestionIDs);
    assign(activeWhy_, std::optional<QString>(), Field::ActiveWhy);
    if (reply) {
        adoptCoachReply(*reply);
    }
    assign(coachPhase_, phase, Field::CoachPhase);
}

void WorkshopState::resetPresentation()
{
    assign(coachResultID_, std::optional<Uuid>(), Field::CoachResultID);
    assign(workshopBase_, QString(), Field::WorkshopBase);
    assign(coachPhase_, CoachPhase::idle(), Field::CoachPhase);
    assign(coachBaselineScore_, std::int64_t(30), Field::CoachBaselineScore);
    assign(coachSuggestions_, QList<CoachSuggestion>(), Field::CoachSuggestions);
    assign(appliedSuggestionIDs_, QStringList(), Field::AppliedSuggestionIDs);
    assign(activeWhy_, std::optional<QString>(), Field::ActiveWhy);
}

void WorkshopState::stopRunning()
{
    assign(coachToken_, std::optional<Uuid>(), Field::CoachToken);
    // Ready and failed phases keep what they show. From Idle, the unchanged prompt can be
    // requested again without `force`.
    if (coachPhase_.kind == CoachPhase::Kind::Loading) {
        assign(coachPhase_, CoachPhase::idle(), Field::CoachPhase);
    }
}

void WorkshopState::adoptCoachReply(const CoachResponse& reply)
{
    assign(coachBaselineScore_, workshop::baselineScore(reply.score), Field::CoachBaselineScore);
    // Applying is tracked by id alone, so with two suggestions of one id a single click would
    // append both additions.
    assign(coachSuggestions_, workshop::firstOfEachID(reply.suggestions), Field::CoachSuggestions);
}

} // namespace scrivlet
