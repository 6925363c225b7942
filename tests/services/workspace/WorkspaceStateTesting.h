/*
 * Gives tests static helpers that read and write the inside of a WorkspaceState and of the parts
 * it points to, such as the request engine and the run, compare and sheet states. The helpers work
 * in three ways. Some assign a member directly, which skips the state's own checks and
 * notifications; some go through assign() with a Field tag so that observers hear of the change;
 * and some call the state's private operations. The class holds no data, so what a helper changes
 * lives in the state it is given. Private access rests on friendship, so a new part must befriend
 * this class before a helper can reach it.
 */
#pragma once

#include "services/workspace/WorkspaceState.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "services/workspace/workshop/WorkshopState.h"

#include <gtest/gtest.h>

namespace scrivlet {

// Reaches the state's private members for the cases no public operation
// reaches yet.
class WorkspaceStateTesting {
public:
    static QString message(const WorkspaceState& state, const WorkspaceFailure& failure,
                           std::optional<SessionProviderSnapshot> provider)
    {
        return state.requests_->message(failure, provider);
    }
    // Files the operation under its own requestID, so the key and the stored operation agree.
    // Nothing is started: the engine merely holds an entry for the request.
    static void registerRequest(WorkspaceState& state, const WorkspaceOperation& operation)
    {
        state.requests_->workspaceRequests_.emplace(operation.requestID, operation);
    }
    // Puts a comparison, a run phase and a coach phase in place by direct assignment. The
    // comparison counts as running whatever the outcomes say, so even a board of finished outcomes
    // reads as running until something clears the flag.
    static void setBoards(WorkspaceState& state, std::map<QString, ProviderOutcome> outcomes, RunPhase run,
                          CoachPhase coach)
    {
        CompareState& compare = *state.compare_;
        compare.compareOutcomes_ = std::move(outcomes);
        // Has to follow the assignment above: it reads the stored map, since the parameter has
        // been moved from. Without this call the distinctive lines would not be told of the new
        // outputs.
        compare.distinctiveLines_.follow(compare.compareOutcomes_, compare.compareDiffEnabled_);
        compare.compareRunning_ = true;
        state.run_->runPhase_ = std::move(run);
        state.workshop_->coachPhase_ = std::move(coach);
        // A fresh token on each call, so a test can read it with runToken() and tell later whether
        // it was replaced.
        state.run_->runToken_ = Uuid::generate();
    }
    static std::optional<Uuid> runToken(const WorkspaceState& state) { return state.run_->runToken_; }
    // Takes the ticket by value and moves it on, so the engine's map owns it afterwards and the
    // caller should not use its own moved-from ticket.
    static void addTicket(WorkspaceState& state, const Uuid& requestID, ClipboardBroker::Ticket ticket)
    {
        state.requests_->automaticClipboardTickets_.emplace(requestID, std::move(ticket));
    }
    // A session as the request engine leaves it while requests run.
    static void setSession(WorkspaceState& state, PromptSession session) { state.session_ = std::move(session); }
    // Replaces the whole set. To add one request, pass the earlier IDs as well; an empty set means
    // that no improvement is being cancelled.
    static void setCancelling(WorkspaceState& state, std::set<Uuid> requestIDs)
    {
        state.requests_->cancellingImprovements_ = std::move(requestIDs);
    }
    // Installs the session as an accepted change does: under the next
    // generation, saved at once.
    static void commit(WorkspaceState& state, PromptSession session)
    {
        // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper only.
        // The calling test runs on, with the failure recorded, unless it checks for a fatal
        // failure itself.
        ASSERT_TRUE(state.commitSession(std::move(session), PromptSessionStore::SaveMode::Immediate));
    }
    // The sheets' hand-off state, which the sheets' own operations set.
    static void setPendingSessionOpen(WorkspaceState& state, std::optional<PendingSessionOpen> pending)
    {
        state.sessionState_->pendingSessionOpen_ = std::move(pending);
    }
    static void setLocalPromptOpen(WorkspaceState& state, std::optional<LocalPromptState::LocalPromptOpen> open)
    {
        state.localPrompt_->localPromptOpen_ = std::move(open);
    }
    // Returns a reference to the live member, not a copy, so later changes show through it. It
    // must not outlive the state.
    static const std::optional<LocalPromptState::LocalPromptOpen>& localPromptOpen(const WorkspaceState& state)
    {
        return state.localPrompt_->localPromptOpen_;
    }
    static const std::optional<RecipeSheetsState::RecipeRootDialogDismissal>& recipeOwner(const WorkspaceState& state)
    {
        return state.recipeSheets_->recipeRootDialogOwner_;
    }
    // Makes the open local prompt the owner of the root dialog for pendingID. Call
    // setLocalPromptOpen() with a value first.
    static void ownLocalDialog(WorkspaceState& state, const Uuid& pendingID)
    {
        LocalPromptState& local = *state.localPrompt_;
        // The optional is dereferenced unchecked, so it must hold a value here; with an empty one
        // the behaviour is undefined.
        local.ownLocalPromptRootDialog(*local.localPromptOpen_, pendingID);
    }
    // The sheets that hold back the screens' main actions.
    static void setSavePromptForm(WorkspaceState& state, std::shared_ptr<SavePromptForm> form)
    {
        state.savePrompt_->savePromptForm_ = std::move(form);
    }
    // Kept for recovery, as a form whose save was still at work when its sheet closed.
    static void retainSavePromptDraft(WorkspaceState& state, const std::shared_ptr<SavePromptForm>& form)
    {
        state.savePrompt_->retainSavePromptDraft(form);
    }
    // Marks which presentation of the sheet is on its way out; nullopt means that none is.
    static void setLocalPromptDismissing(WorkspaceState& state, std::optional<Uuid> presentationID)
    {
        state.localPrompt_->localPromptSheetDismissingID_ = presentationID;
    }
    // What each screen points at: a result's request for Run, Improve and
    // the Workshop, a submission for Compare and Split Tests.
    static void pointScreens(WorkspaceState& state, std::optional<Uuid> run, std::optional<Uuid> improve,
                             std::optional<Uuid> coach, std::optional<Uuid> compare, std::optional<Uuid> test)
    {
        // All five are written on each call, so nullopt clears a screen's pointer rather than
        // leaving it as it was. The parameters share one type, so the compiler won't notice two
        // swapped arguments.
        state.run_->runResultID_ = run;
        state.improve_->improveRequestID_ = improve;
        state.workshop_->coachResultID_ = coach;
        state.compare_->compareSubmissionID_ = compare;
        state.splitTests_->testSubmissionID_ = test;
    }
    // Runs the state's own reset. Together with showEverything() it lets a test see which fields
    // go back and which are kept.
    static void resetPresentation(WorkspaceState& state) { state.resetSessionPresentation(); }
    // The Workshop's way into the revision-apply protocol.
    static RevisionApplyResult applyCapturedRevision(WorkspaceState& state,
                                                     const PendingRevisionReplacement::Action& action,
                                                     const Uuid& resultID,
                                                     const std::optional<PendingRevisionReplacement>& consent)
    {
        return state.requests_->applyCapturedRevision(action, resultID, consent);
    }
    static bool isResetting(const WorkspaceState& state) { return state.isResettingWorkspace_; }
    // Writes the counter directly, without a commit, so a test can place the state at any
    // generation, including the largest std::uint64_t.
    static void setGeneration(WorkspaceState& state, std::uint64_t generation) { state.sessionGeneration_ = generation; }
    // Notifies as the state would.
    static void setImprovementPhase(WorkspaceState& state, RunPhase phase)
    {
        ImproveState& improve = *state.improve_;
        // The Field tag must name the same member as the first argument, because it tells
        // observers what changed.
        improve.assign(improve.improvementPhase_, std::move(phase), ImproveState::Field::ImprovementPhase);
    }
    // The gates' inputs, notifying as the state would.
    static void setTerminating(WorkspaceState& state, bool terminating)
    {
        state.assign(state.isTerminating_, terminating, WorkspaceState::Field::IsTerminating);
    }
    // Goes through the engine's assign(), so both asking for consent and withdrawing it with
    // nullopt are announced.
    static void setPendingRevisionReplacement(WorkspaceState& state, std::optional<PendingRevisionReplacement> pending)
    {
        WorkspaceRequestEngine& requests = *state.requests_;
        requests.assign(requests.pendingRevisionReplacement_, std::move(pending),
                        WorkspaceRequestEngine::Field::PendingRevisionReplacement);
    }
    // The consent a hand-off asks for once the revision moved on, for this session.
    static void askRevisionReplacement(WorkspaceState& state, PendingRevisionReplacement::Action action)
    {
        // The session ID and edit revision are read at the time of the call, so the request
        // matches the session as it stands now. A session must be present, and an edit made
        // afterwards leaves the request on the older revision.
        setPendingRevisionReplacement(state, PendingRevisionReplacement{Uuid::generate(), action,
                                                                        state.session_->sessionID,
                                                                        state.session_->editRevision, Uuid::generate(),
                                                                        QStringLiteral("Candidate")});
    }
    static void setTestOutcomes(WorkspaceState& state, ProviderOutcome a, ProviderOutcome b)
    {
        // Two separate assignments, each with its own tag: A is written first, so the pair does
        // not change in one step.
        SplitTestsState& tests = *state.splitTests_;
        tests.assign(tests.testOutcomeA_, std::move(a), SplitTestsState::Field::TestOutcomeA);
        tests.assign(tests.testOutcomeB_, std::move(b), SplitTestsState::Field::TestOutcomeB);
    }
    // Every field the screens show, away from its starting value.
    static void showEverything(WorkspaceState& state)
    {
        // One ID serves every ID field below. That is enough to tell a set field from an empty
        // one, but not to tell two fields apart.
        const Uuid some = Uuid::generate();
        state.sessionState_->pendingSessionOpen_ = PendingSessionOpen{some, QStringLiteral("text"), SessionProvenance::typed(), {}, {}, 0};
        state.requests_->pendingRevisionReplacement_ =
            PendingRevisionReplacement{some, {}, some, 1, some, QStringLiteral("t")};
        state.requests_->decisionSubmissionIDs_ = {some};
        ImproveState& improve = *state.improve_;
        // Three fields of different roles get the same ID in one chained assignment, so the live
        // request, the shown one and the failed one coincide here.
        improve.improveRequestID_ = improve.liveImproveRequestID_ = improve.improvementFailureRequestID_ = some;
        improve.appliedImprovementIDs_ = {some};
        // The numbers in this helper only have to differ from the starting values; nothing here
        // depends on their size.
        improve.improvementPhase_ = RunPhase::done(5);
        improve.improvementRecovery_ = ImprovementRecovery{};
        state.run_->runResultID_ = state.compare_->compareSubmissionID_ = state.workshop_->coachResultID_ = some;
        state.splitTests_->testSubmissionID_ = some;
        state.sessionInputIssue_ = SessionInputIssue::PromptTooLarge;
        RunState& run = *state.run_;
        run.selectedProviderID_ = QStringLiteral("codex");
        run.providerMenuOpen_ = true;
        run.runPhase_ = RunPhase::done(9);
        run.runText_ = QStringLiteral("out");
        run.runCopied_ = true;
        run.runProviderID_ = QStringLiteral("claude");
        run.runTask_ = TaskKind::Docs;
        run.runRouteDescription_ = QStringLiteral("route");
        CompareState& compare = *state.compare_;
        // Written without follow(), unlike in setBoards(), so distinctiveLines_ is not told of
        // this board.
        compare.compareOutcomes_ = {{QStringLiteral("claude"), ProviderOutcome::done(QStringLiteral("x"), 1)}};
        compare.comparePreferredID_ = QStringLiteral("claude");
        compare.compareTask_ = TaskKind::Review;
        compare.compareDiffEnabled_ = true;
        SplitTestsState& tests = *state.splitTests_;
        tests.testMode_ = SplitTestsState::TestMode::Judging;
        tests.testOutcomeA_ = tests.testOutcomeB_ = ProviderOutcome::done(QStringLiteral("y"), 2);
        tests.testVerdictSlot_ = QStringLiteral("A");
        tests.testTask_ = TaskKind::Shell;
        tests.testProviderAID_ = tests.testProviderBID_ = QStringLiteral("gemini");
        tests.testWasBlind_ = true;
        WorkshopState& workshop = *state.workshop_;
        workshop.workshopBase_ = QStringLiteral("base");
        workshop.coachPhase_ = CoachPhase::ready();
        workshop.coachBaselineScore_ = 70;
        // One default-made suggestion is enough, as the list only has to be non-empty.
        workshop.coachSuggestions_ = {CoachSuggestion{}};
        workshop.appliedSuggestionIDs_ = {QStringLiteral("a")};
        workshop.activeWhy_ = QStringLiteral("a");
        // Kept by a presentation reset.
        state.run_->runToken_ = workshop.coachToken_ = some;
        // From here on the values belong to the group a presentation reset leaves alone. When a
        // field is added to the state, put it above or below that line according to what the reset
        // does with it.
        compare.compareSelection_ = {QStringLiteral("claude")};
        compare.compareRunning_ = true;
        state.requests_->cancellingImprovements_ = {some};
        state.taskDefaults_->openDefaultMenu_ = TaskKind::Docs;
        state.taskDefaults_->dismissedSuggestionKey_ = QStringLiteral("k");
    }
};

} // namespace scrivlet
