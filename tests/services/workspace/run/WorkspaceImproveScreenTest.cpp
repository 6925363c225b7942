/*
 * Drives Improve, and the protocol that replaces the editable revision with a result, and checks
 * state, wording and side effects. A test opens a workspace, selects a target, begins a request
 * and ends it through the sink kept in `started`. A completed Improve or Coach result is then
 * applied: directly when the revision is unchanged, or after a confirmation tied to the session
 * and revision it was given for. Later tests cover refusals, cancelling and recovery. The request
 * helpers act on `state`, so a workspace has to be open before they are called.
 */
#include "models/improve/ImprovementTarget.h"
#include "models/workspace/WorkspaceLabels.h"
#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/RunImprovePresentation.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/providers/ProvidersScreenModel.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "services/workspace/workshop/WorkshopScreenPresentation.h"
#include "services/workspace/workshop/WorkshopState.h"
#include "support/ProcessChecks.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace WorkspaceEvents;
using Action = PendingRevisionReplacement::Action;
using Issue = SessionInputIssue;
using Kind = RevisionApplyResult::Kind;
using test::WorkspaceScreenTest;

const QString kClaude = QStringLiteral("claude");
const QString kCodex = QStringLiteral("codex");
// Differs from the text the workspaces open with, so a prompt equal to it shows that a candidate
// was applied.
const QString kCandidate = QStringLiteral("Fix the crash in parser.cpp; the traceback follows.");
// A reply the Workshop can read, with a score and one suggestion. `readyWorkshop` depends on that:
// a reply that is not JSON leaves no result that can be applied.
const QString kCoachReply = QStringLiteral(
    R"({"score":40,"suggestions":[{"id":"a","title":"Name the file","addition":"In parser.cpp.","why":"Scope","delta":5}]})");

// The Workspace Improve and the revision-apply protocol through the real
// request engine; a test ends a request by sending its event.
class WorkspaceImproveScreenTest : public WorkspaceScreenTest {
public:
    // An eligible Improve target on the runtime or the legacy backend, selected.
    void selectTarget(ImprovementExecutionSettings::Backend backend = ImprovementExecutionSettings::Backend::Quirn)
    {
        // The id is new on each call and the list is replaced below, so a second call leaves one
        // target and selects that one.
        ImprovementTargetPreference record;
        record.id = Uuid::generate();
        record.name = QStringLiteral("Codex");
        record.execution.backend = backend;
        // The two backends are described by different fields: the runtime one by a CLI and an
        // explicit model, the legacy one by the path of its tool. The choice matters for
        // cancelling, where a legacy Improve ends at once and a runtime one waits for its event.
        if (backend == ImprovementExecutionSettings::Backend::Quirn) {
            record.execution.cli = QStringLiteral("codex");
            record.execution.model = QStringLiteral("gpt-5");
            record.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
        } else {
            record.legacyClaudePath = QStringLiteral("/tools/claude");
        }
        preferences([&](AppSettings& value) {
            value.improvementTargets = QList<ImprovementTargetPreference>{record};
            value.selectedImprovementTargetID = record.id;
        });
        // Were the selection empty, `startImprove` would fail before it begins a request. The
        // ASSERT leaves this helper alone, not the test that called it.
        ASSERT_TRUE(settings->selectedImprovementTarget());
    }

    // Admits an Improve of the editable revision straight through the engine.
    Uuid beginImprove()
    {
        // Goes around `startImprove`, so no instruction has to be saved or selected; one is made
        // up here and travels with the request as a snapshot.
        const auto begun = state->requests().beginWorkspaceRequests(
            SessionAction::Improve,
            {WorkspaceOperation::ImprovementInput{
                SessionInstructionSnapshot{Uuid::generate(), QStringLiteral("Clarify"), QStringLiteral("Be clear.")}}},
            {});
        EXPECT_TRUE(begun);
        // A refused request has already failed the test above. The fresh id matches nothing and
        // keeps the helper from reading an empty result.
        return begun ? begun->front().requestID : Uuid::generate();
    }

    // The most recently started Improve request.
    const Started* improveRequest() const
    {
        // Searches from the newest back, because a Run or a Coach may have started since. The
        // pointer leads into `started`, so ask again after another request starts instead of
        // keeping it.
        for (auto it = started.rbegin(); it != started.rend(); ++it) {
            if (it->operation.isImprovement()) {
                return &*it;
            }
        }
        return nullptr;
    }

    void improved(const Uuid& requestID, const QString& text, bool incomplete = false,
                  std::optional<ImprovementExecutionMetadata> metadata = std::nullopt)
    {
        // Looks the request up by id rather than taking the newest, so a test can also end an
        // older Improve while a later one exists.
        const auto found = std::find_if(started.cbegin(), started.cend(),
                                        [&](const Started& entry) { return entry.operation.requestID == requestID; });
        ASSERT_NE(found, started.cend());
        // The sink is called directly, and callers check the new state on the lines that follow.
        // `incomplete` marks a partial answer, which can be copied but not applied.
        found->sink(Improved{requestID, ImprovementResult{text, std::move(metadata), incomplete}, 700});
    }

    // A completed Improve of the current revision: the applicable candidate.
    Uuid candidate(const QString& text = kCandidate)
    {
        // Begins and completes in one step. The check that `improveRequestID` names this request
        // matters, since apply takes just the live completed one.
        const Uuid id = beginImprove();
        improved(id, text);
        EXPECT_EQ(state->improve().improveRequestID(), id);
        return id;
    }

    // A ready Workshop from a Coach request of the current revision.
    Uuid readyWorkshop()
    {
        // The provider and its executable are written out here instead of being looked up, so the
        // helper does not go through the tool search.
        const auto input = WorkspaceOperation::ProviderInput{
            *Provider::byID(kClaude), ExecutableReference{QStringLiteral("/tools/claude"), Date(1'000), 64},
            QStringLiteral("coach: ") + state->prompt(), Uuid::generate()};
        const auto begun = state->requests().beginWorkspaceRequests(SessionAction::Coach, {input}, {});
        EXPECT_TRUE(begun);
        // Without a readable reply the phase would not reach ready, and the Workshop would have
        // nothing to send on.
        complete(kClaude, kCoachReply);
        EXPECT_EQ(state->workshop().coachPhase(), CoachPhase::ready());
        return begun ? begun->front().requestID : Uuid::generate();
    }

    // An empty optional means the text was accepted. The edit also moves the revision on, which is
    // what makes a later apply ask for a confirmation.
    void edit(const QString& text) { ASSERT_EQ(state->sessionState().setEditableText(text), std::nullopt); }
};

// ---- the revision-apply protocol ----

TEST_F(WorkspaceImproveScreenTest, AnUnchangedRevisionTakesTheCandidateOnceAsItsNextRevision)
{
    WorkspaceState& workspace = open();
    selectTarget();
    const Uuid id = candidate();
    // One apply must move the revision on by exactly one, so 5 would become 6. It also records the
    // id as applied and leaves no confirmation waiting.
    const std::uint64_t before = workspace.editRevision();

    EXPECT_EQ(workspace.requests().applyImprovement(id), RevisionApplyResult::applied());
    EXPECT_EQ(workspace.prompt(), kCandidate);
    EXPECT_EQ(workspace.editRevision(), before + 1);
    EXPECT_EQ(workspace.improve().appliedImprovementIDs(), std::set<Uuid>{id});
    EXPECT_EQ(workspace.requests().pendingRevisionReplacement(), std::nullopt);

    // The first text is put back so that the refusal cannot be explained by the prompt already
    // holding the candidate. What stands in the way is that this id was applied before.
    edit(kPrompt);
    EXPECT_EQ(workspace.requests().applyImprovement(id), RevisionApplyResult::rejected(Issue::InvalidRecords))
        << "an applied candidate is never applied again";
    EXPECT_EQ(workspace.prompt(), kPrompt);
}

// Takes a confirmation through its whole course: asked for, gone stale, renewed and accepted.
// Confirming a stale one is not a plain refusal; it gives a new pending replacement, with a new
// id, for the revision as it now stands. Text typed between the question and the answer is
// therefore not overwritten on the strength of the old consent.
TEST_F(WorkspaceImproveScreenTest, AnEditedRevisionIsReplacedOnlyWithAConsentThatStillMatches)
{
    WorkspaceState& workspace = open();
    selectTarget();
    const Uuid id = candidate();
    edit(QStringLiteral("Edited after submitting"));

    // Asking leaves the prompt alone. It records what the consent is for: the action, the session,
    // the edit revision, the result and its text.
    const RevisionApplyResult asked = workspace.requests().applyImprovement(id);
    ASSERT_EQ(asked.kind, Kind::RequiresReplacement);
    const PendingRevisionReplacement first = *asked.pending;
    EXPECT_EQ(first.action, Action::improvement(id));
    EXPECT_EQ(first.sessionID, workspace.session()->sessionID);
    EXPECT_EQ(first.editRevision, workspace.editRevision());
    EXPECT_EQ(first.resultID, id);
    EXPECT_EQ(first.text, kCandidate);
    EXPECT_EQ(workspace.requests().pendingRevisionReplacement(), first);
    EXPECT_EQ(workspace.prompt(), QStringLiteral("Edited after submitting"));

    // Edited again before confirming: the consent no longer matches.
    edit(QStringLiteral("Edited twice"));
    const RevisionApplyResult again = workspace.requests().confirmRevisionReplacement(first.pendingID);
    ASSERT_EQ(again.kind, Kind::RequiresReplacement);
    EXPECT_NE(again.pending->pendingID, first.pendingID);
    EXPECT_EQ(again.pending->editRevision, workspace.editRevision());
    EXPECT_EQ(workspace.requests().pendingRevisionReplacement(), again.pending);
    EXPECT_EQ(workspace.prompt(), QStringLiteral("Edited twice"));
    // The old id is refused and leaves the renewed confirmation standing, as the accepted confirm
    // further down shows.
    EXPECT_EQ(workspace.requests().confirmRevisionReplacement(first.pendingID),
              RevisionApplyResult::rejected(Issue::InvalidRecords))
        << "the first confirmation is no longer shown";

    EXPECT_EQ(workspace.requests().confirmRevisionReplacement(again.pending->pendingID), RevisionApplyResult::applied());
    EXPECT_EQ(workspace.prompt(), kCandidate);
    EXPECT_EQ(workspace.requests().pendingRevisionReplacement(), std::nullopt);
    EXPECT_TRUE(workspace.improve().appliedImprovementIDs().contains(id));
}

TEST_F(WorkspaceImproveScreenTest, OnlyTheShownConfirmationIsConfirmedOrCancelled)
{
    // `between` happens after the confirmation appears, and `stillShown` says whether it survives.
    // A cancel has to name the shown id, while starting another request or clearing the session
    // drops the confirmation without naming it.
    struct Case {
        const char* name;
        std::function<void(WorkspaceState&, const PendingRevisionReplacement&)> between;
        bool stillShown;
    };
    const std::vector<Case> cases = {
        {"another confirmation's cancel",
         [](WorkspaceState& workspace, const PendingRevisionReplacement&) {
             workspace.requests().cancelRevisionReplacement(Uuid::generate());
         },
         true},
        {"its own cancel",
         [](WorkspaceState& workspace, const PendingRevisionReplacement& pending) {
             workspace.requests().cancelRevisionReplacement(pending.pendingID);
         },
         false},
        {"another request starting",
         [](WorkspaceState& workspace, const PendingRevisionReplacement&) { workspace.run().startRun(); }, false},
        {"the session cleared",
         [](WorkspaceState& workspace, const PendingRevisionReplacement&) { (void)workspace.sessionState().clearSession(); }, false},
    };
    // Needed by the row that starts a Run, which has to begin a real request to dismiss the
    // confirmation.
    install({kClaude});
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WorkspaceState& workspace = open();
        selectTarget();
        const Uuid id = candidate();
        // Without this edit the apply would succeed at once, and `pending`, which is dereferenced
        // on the next line, would be empty.
        edit(QStringLiteral("Edited after submitting"));
        const PendingRevisionReplacement pending = *workspace.requests().applyImprovement(id).pending;

        // A confirm with an unknown id is refused and does not use up the shown confirmation;
        // otherwise the first row would fail below.
        EXPECT_EQ(workspace.requests().confirmRevisionReplacement(Uuid::generate()),
                  RevisionApplyResult::rejected(Issue::InvalidRecords));
        row.between(workspace, pending);
        EXPECT_EQ(workspace.requests().pendingRevisionReplacement().has_value(), row.stillShown);
        // A dropped confirmation cannot be accepted later, even by its own id. The prompt is
        // compared with the candidate and not with the edited text, because a cleared session no
        // longer holds that text.
        if (!row.stillShown) {
            EXPECT_EQ(workspace.requests().confirmRevisionReplacement(pending.pendingID),
                      RevisionApplyResult::rejected(Issue::InvalidRecords));
            EXPECT_NE(workspace.prompt(), kCandidate) << "nothing was applied";
        }
    }
}

// Tries ids that do not name the live and complete Improve answer, and two workspaces that can
// take no change. A refusal must leave the session and the applied ids as they were and put up no
// confirmation. Seven rows report InvalidRecords; the eighth has a good candidate in a workspace
// at its limit and reports RevisionExhausted.
TEST_F(WorkspaceImproveScreenTest, ACandidateThatIsNotTheLiveCompletedOneIsRefusedWithoutChange)
{
    struct Case {
        const char* name;
        // Returns the request to apply.
        std::function<Uuid()> arrange;
        Issue issue;
    };
    const std::vector<Case> cases = {
        {"an unknown request", [] { return Uuid::generate(); }, Issue::InvalidRecords},
        {"a running request", [this] { return this->beginImprove(); },
         Issue::InvalidRecords},
        {"a failed request",
         [this] {
             const Uuid id = this->beginImprove();
             this->improveRequest()->sink(Failed{id, WorkspaceFailure::timeout()});
             return id;
         },
         Issue::InvalidRecords},
        {"an incomplete answer",
         [this] {
             const Uuid id = this->beginImprove();
             this->improved(id, QStringLiteral("Fix the"), true);
             return id;
         },
         Issue::InvalidRecords},
        {"a candidate retained while a newer Improve runs",
         [this] {
             // The first candidate is still the shown one, since `improveRequestID` keeps pointing
             // to it, yet it cannot be applied while the second Improve runs. Being shown and
             // being applicable are separate things.
             const Uuid id = this->candidate();
             this->beginImprove();
             EXPECT_EQ(this->state->improve().improveRequestID(), id);
             return id;
         },
         Issue::InvalidRecords},
        {"a Coach result", [this] { return this->readyWorkshop(); },
         Issue::InvalidRecords},
        {"while quitting",
         [this] {
             const Uuid id = this->candidate();
             this->state->prepareForTermination();
             return id;
         },
         Issue::InvalidRecords},
        {"a session that cannot take another revision",
         [this] {
             const Uuid id = this->candidate();
             // Set after the candidate completes, so that the candidate itself would be accepted
             // and the lack of a further generation is the one reason to refuse.
             WorkspaceStateTesting::setGeneration(*this->state, WorkspaceState::kMaximumGeneration);
             return id;
         },
         Issue::RevisionExhausted},
    };
    install({kClaude});
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WorkspaceState& workspace = open();
        selectTarget();
        const Uuid id = row.arrange();
        // Taken after `arrange`, which may change the session itself, and before the apply, so a
        // difference can come from the apply alone.
        const std::optional<PromptSession> session = workspace.session();
        const std::set<Uuid> applied = workspace.improve().appliedImprovementIDs();

        EXPECT_EQ(workspace.requests().applyImprovement(id), RevisionApplyResult::rejected(row.issue));
        EXPECT_EQ(workspace.session(), session);
        EXPECT_EQ(workspace.improve().appliedImprovementIDs(), applied);
        EXPECT_EQ(workspace.requests().pendingRevisionReplacement(), std::nullopt);
    }
}

// The partial answer comes first and a finished one after it, so copying by id must reach a result
// that is not the latest. The incomplete copy also refuses the finished answer, which keeps the
// two kinds apart.
TEST_F(WorkspaceImproveScreenTest, AnIncompleteAnswerIsCopiedButNeverApplied)
{
    WorkspaceState& workspace = open();
    selectTarget();
    const Uuid partial = beginImprove();
    improved(partial, QStringLiteral("Fix the crash in"), true);
    const Uuid finished = candidate();

    // Emptied so that the two refused copies can be seen to write nothing.
    pasteboard->text.reset();
    EXPECT_FALSE(workspace.improve().copyIncompleteImprovement(finished)) << "a finished answer is copied as a result";
    EXPECT_FALSE(workspace.improve().copyIncompleteImprovement(Uuid::generate()));
    EXPECT_EQ(pasteboard->text, std::nullopt);
    EXPECT_TRUE(workspace.improve().copyIncompleteImprovement(partial));
    EXPECT_EQ(pasteboard->text, QStringLiteral("Fix the crash in"));
    EXPECT_EQ(workspace.requests().applyImprovement(partial), RevisionApplyResult::rejected(Issue::InvalidRecords));
}

TEST_F(WorkspaceImproveScreenTest, TheWorkshopResultGoesOnToRunWithClaudeCodeOrToCompare)
{
    install({kClaude, kCodex});
    {
        SCOPED_TRACE("to Run");
        WorkspaceState& workspace = open();
        readyWorkshop();
        // Read before the edit, as this is the text that must reach Run in place of what is typed
        // next.
        const QString base = workspace.workshop().workshopBase();
        edit(QStringLiteral("Edited after coaching"));
        // Another provider than the one the Workshop sends to, and a Run in flight, so that both
        // the switch and the cancel can be seen. The Run starts before the question is asked,
        // since a request begun afterwards would dismiss the confirmation.
        workspace.run().selectProvider(kCodex);
        workspace.run().startRun();
        const Uuid running = *workspace.run().runToken();
        // Both lists are emptied here, so what they hold at the end comes from the send itself.
        cancelled.clear();
        toasts.clear();

        const RevisionApplyResult asked = workspace.workshop().workshopRun();
        ASSERT_EQ(asked.kind, Kind::RequiresReplacement);
        EXPECT_EQ(asked.pending->text, base);
        EXPECT_EQ(asked.pending->action, Action::workshopRun());
        // The confirm carries out the whole action and not just the text: it cancels the Run,
        // selects the Workshop's provider, opens the Run screen and shows the toast. It starts no
        // Run, so the phase ends idle.
        EXPECT_EQ(workspace.requests().confirmRevisionReplacement(asked.pending->pendingID), RevisionApplyResult::applied());
        EXPECT_EQ(workspace.prompt(), base);
        EXPECT_EQ(cancelled, QList<Uuid>{running});
        EXPECT_EQ(workspace.run().runPhase(), RunPhase::idle());
        EXPECT_EQ(workspace.run().selectedProviderID(), kClaude);
        EXPECT_EQ(workspace.screen(), WorkspaceScreen::Run);
        EXPECT_EQ(toasts, QStringList{QStringLiteral("Sent to Run \u2014 Claude Code for this prompt")});
        EXPECT_EQ(toastKinds.back(), WorkspaceToasts::Kind::Info);
    }
    {
        SCOPED_TRACE("to Compare");
        WorkspaceState& workspace = open();
        // No edit follows the coaching, so the revision still matches and the send is applied
        // without a confirmation.
        readyWorkshop();
        toasts.clear();
        EXPECT_EQ(workspace.workshop().workshopSendToCompare(), RevisionApplyResult::applied());
        EXPECT_EQ(workspace.screen(), WorkspaceScreen::Compare);
        EXPECT_EQ(workspace.compare().compareSelection(), QStringList({kClaude, kCodex}));
        EXPECT_TRUE(workspace.compare().compareOutcomes().empty());
        EXPECT_EQ(toasts, QStringList{QStringLiteral("Sent to Compare")});
    }
}

TEST_F(WorkspaceImproveScreenTest, TheWorkshopResultIsAppliedOnlyFromItsReadyCoachResult)
{
    install({kClaude});
    struct Case {
        const char* name;
        std::function<Uuid()> resultID;
    };
    const std::vector<Case> cases = {
        {"an unreadable reply",
         [this] {
             // A good result comes first and then a reply that cannot be read. `coachResultID`
             // names the second, so the row also shows that an earlier good result does not vouch
             // for it.
             this->readyWorkshop();
             this->state->requests().beginWorkspaceRequests(
                 SessionAction::Coach,
                 {WorkspaceOperation::ProviderInput{*Provider::byID(kClaude),
                                                    ExecutableReference{QStringLiteral("/tools/claude"), Date(1'000), 64},
                                                    QStringLiteral("coach"), Uuid::generate()}},
                 {});
             this->complete(kClaude, QStringLiteral("no JSON here"));
             return *this->state->workshop().coachResultID();
         }},
        {"an earlier Coach result",
         [this] {
             // Both replies are readable. The id handed back is that of the first, which is no
             // longer the current Coach result.
             const Uuid earlier = this->readyWorkshop();
             this->readyWorkshop();
             return earlier;
         }},
        {"an Improve result",
         [this] {
             this->readyWorkshop();
             return this->candidate();
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WorkspaceState& workspace = open();
        selectTarget();
        const Uuid id = row.resultID();
        const QString prompt = workspace.prompt();
        // Goes through the testing hook because `workshopRun` takes no id; this way a result of
        // the test's choosing can be put forward.
        EXPECT_EQ(WorkspaceStateTesting::applyCapturedRevision(workspace, Action::workshopRun(), id, std::nullopt),
                  RevisionApplyResult::rejected(Issue::InvalidRecords));
        EXPECT_EQ(workspace.prompt(), prompt);
    }

    // From here on the Workshop's own calls are used. The workspace first has no Coach result at
    // all. Later it gets both a candidate and a ready Workshop, so the refusal of the candidate
    // cannot be for want of a Coach result.
    WorkspaceState& workspace = open();
    edit(QStringLiteral("Never coached"));
    EXPECT_EQ(workspace.workshop().workshopRun(), RevisionApplyResult::rejected(Issue::InvalidRecords))
        << "no Coach result";
    EXPECT_EQ(workspace.workshop().workshopSendToCompare(), RevisionApplyResult::rejected(Issue::InvalidRecords));
    selectTarget();
    const Uuid improved = candidate();
    readyWorkshop();
    // Set so that a move to another screen in spite of the refusal would show.
    workspace.setScreen(WorkspaceScreen::Workshop);
    const QString prompt = workspace.prompt();
    EXPECT_EQ(workspace.workshop().applyWorkshopRevision(Action::improvement(improved)),
              RevisionApplyResult::rejected(Issue::InvalidRecords))
        << "an Improve candidate never goes through the Workshop";
    EXPECT_EQ(workspace.prompt(), prompt);
    EXPECT_EQ(workspace.screen(), WorkspaceScreen::Workshop);
}

// ---- starting, cancelling and the candidate ----

ImprovementInstruction instructionNamed(const QString& name)
{
    // Each call makes a new id, and the text comes from the name: Tighten gives Rewrite: Tighten.
    // Nothing is saved here, so a test must put the instruction into the settings before selecting
    // it.
    return ImprovementInstruction{Uuid::generate(), name, QStringLiteral("Rewrite: ") + name, Date(1.0), Date(1.0)};
}

TEST_F(WorkspaceImproveScreenTest, AnInstructionIsChosenOnlyFromTheSettingsAndKeptInTheSession)
{
    const ImprovementInstruction tighten = instructionNamed(QStringLiteral("Tighten"));
    preferences([&](AppSettings& value) { value.instructions = {tighten}; });
    // Opens without a session, to show which call creates one: the unknown id must not, the saved
    // one must, with an empty prompt.
    WorkspaceState& workspace = open(std::nullopt);
    ASSERT_FALSE(workspace.session());
    EXPECT_EQ(workspace.improve().selectedInstructionID(), std::nullopt);

    workspace.improve().selectInstruction(Uuid::generate());
    EXPECT_FALSE(workspace.session()) << "an id outside the settings changes nothing";

    workspace.improve().selectInstruction(tighten.id);
    ASSERT_TRUE(workspace.session()) << "an empty session holds the choice";
    EXPECT_EQ(workspace.prompt(), QString());
    EXPECT_EQ(workspace.improve().selectedInstructionID(), tighten.id);

    // An empty optional clears the choice. It is made again below so that the reopen has something
    // to restore.
    workspace.improve().selectInstruction(std::nullopt);
    EXPECT_EQ(workspace.improve().selectedInstructionID(), std::nullopt);

    // The choice is saved with the session.
    workspace.improve().selectInstruction(tighten.id);
    EXPECT_EQ(reopen().improve().selectedInstructionID(), tighten.id);
}

// The two conditions fail one at a time: first the instruction is good and the target is not, then
// the other way round. In both cases the failure is set at once and no request reaches `started`.
TEST_F(WorkspaceImproveScreenTest, ImproveFailsAtOnceWithoutAnAvailableTargetOrInstruction)
{
    const ImprovementInstruction tighten = instructionNamed(QStringLiteral("Tighten"));
    preferences([&](AppSettings& value) {
        value.instructions = {tighten};
        // A choice that names no target.
        value.selectedImprovementTargetID = Uuid::generate();
    });
    WorkspaceState& workspace = open();
    workspace.improve().selectInstruction(tighten.id);
    // Kept to show that the refused Improve adds no submission and leaves the text alone.
    const std::optional<PromptSession> session = workspace.session();

    workspace.improve().startImprove();
    const QString noTarget = QStringLiteral("The selected agent is unavailable. Choose an agent explicitly or open "
                                            "agent setup. Your revision was retained.");
    EXPECT_EQ(workspace.improve().improvementPhase(), RunPhase::failed(noTarget));
    ASSERT_TRUE(workspace.improve().improvementRecovery());
    // A missing target can be put right in agent setup, so the failure carries that action. The
    // recovery names no tool, as the saved choice leads to no target.
    EXPECT_EQ(*workspace.improve().improvementRecovery(),
              (ImprovementRecovery{ImprovementRecovery::Reason::ConfigurationChanged, std::nullopt, noTarget,
                                   ImprovementRecovery::Action::Setup}));
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(workspace.session(), session) << "the revision is retained";

    selectTarget();
    // The session still holds the id chosen earlier, but the settings no longer have that
    // instruction, so a stored choice alone is not enough. The recovery of the failure before must
    // go as well, since setup would not help here.
    preferences([&](AppSettings& value) { value.instructions = {}; });
    workspace.improve().startImprove();
    EXPECT_EQ(workspace.improve().improvementPhase(),
              RunPhase::failed(QStringLiteral("Choose an available instruction before improving.")));
    EXPECT_EQ(workspace.improve().improvementRecovery(), std::nullopt);
    EXPECT_TRUE(started.empty());
}

// While the settings' folder cannot be written every saved agent counts as
// unavailable, and agent setup could not change that: Improve is not offered,
// and its refusal names the folder and what to do, with nothing that opens
// setup.
TEST_F(WorkspaceImproveScreenTest, AReadOnlyDataFolderRefusesImproveNamingTheFolderNotSetup)
{
    const ImprovementInstruction tighten = instructionNamed(QStringLiteral("Tighten"));
    // Target and instruction are saved through a writable store and flushed. The store opened
    // below then reads real choices from disk, and the refusal cannot be due to missing ones.
    selectTarget();
    preferences([&](AppSettings& value) { value.instructions = {tighten}; });
    ASSERT_EQ(settings->flush(), std::nullopt);
    // The workspace works with the settings store, so it has to go before that store is replaced
    // below.
    state.reset();
    SettingsStore::FileOperations files = SettingsStore::FileOperations::live();
    // Write access is reported as denied for whatever folder is asked about, while the other file
    // operations stay real. No permission is changed on disk, so the result does not depend on the
    // user who runs the test.
    files.readOnlyFolder = [](const QString&) { return std::optional(FileError{EACCES, QStringLiteral("access")}); };
    settings = std::make_unique<SettingsStore>(home.filePath(QStringLiteral("settings.json")), std::move(files),
                                               std::chrono::milliseconds(500), &scheduler);
    ASSERT_TRUE(settings->isWriteProtected());
    WorkspaceState& workspace = open();
    workspace.improve().selectInstruction(tighten.id);
    const std::optional<PromptSession> session = workspace.session();
    // One `arg` call fills both places, since QString replaces each occurrence of the same marker.
    const QString refusal = QStringLiteral("Improve cannot run: Scrivlet cannot write to its data folder %1. To let "
                                           "it, make the folder writable with chmod u+w %1 and start Scrivlet again.")
                                .arg(home.path());

    // Not offered: the guidance says why, and no button leads to agent setup.
    const RunImprovePresentation::Controls controls = RunImprovePresentation::controls(workspace, false);
    EXPECT_FALSE(controls.improveEnabled);
    EXPECT_EQ(controls.guidance, refusal);
    EXPECT_FALSE(controls.showsRecovery);

    // Asked for all the same (its key), it is refused in the same words.
    workspace.improve().startImprove();
    // The refusal of a press is the guidance with one sentence added, so the two wordings have to
    // change together.
    EXPECT_EQ(workspace.improve().improvementPhase(),
              RunPhase::failed(refusal + QStringLiteral(" Your revision was retained.")));
    EXPECT_EQ(workspace.improve().improvementRecovery(), std::nullopt);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(workspace.session(), session) << "the revision is retained";
}

// Without the keeper no agent tool runs: every refusal it causes says so in
// the words of the status menu and the palette, none says a tool is
// missing, and nothing is started; the screens that say why beforehand say
// it too, and the Providers screen says it of every tool it lists.
TEST_F(WorkspaceImproveScreenTest, WithoutTheKeeperEveryRefusalSaysSoAndNoToolIsSaidToBeMissing)
{
    // Held in a named local so that it lasts to the end of the test; a temporary would be gone
    // after this line, before anything is asked for.
    const test::KeeperAt missing({{}, QStringLiteral("/opt/scrivlet/bin")});
    const QString sentence = QStringLiteral(
        "scrivlet-keeper is missing beside scrivlet in /opt/scrivlet/bin. No agent tool runs until it is back there.");
    install({kClaude, kCodex});
    const ImprovementInstruction tighten = instructionNamed(QStringLiteral("Tighten"));
    selectTarget();
    preferences([&](AppSettings& value) { value.instructions = {tighten}; });
    WorkspaceState& workspace = open();
    workspace.improve().selectInstruction(tighten.id);
    workspace.compare().prepareCompareSelection();
    // `toggleCompareProvider` takes a selected provider out again, so an id is toggled just when
    // the selection lacks it. With the Compare and Split Test choices filled in, a refusal cannot
    // be about a choice left open.
    for (const QString& id : {kClaude, kCodex}) {
        if (!workspace.compare().compareSelection().contains(id)) {
            workspace.compare().toggleCompareProvider(id);
        }
    }
    ASSERT_EQ(workspace.compare().compareSelection().size(), 2);
    workspace.splitTests().setTestAID(kClaude);
    workspace.splitTests().setTestBID(kCodex);

    // Gives an empty string when nothing was said, so a silent refusal fails the comparison
    // instead of reading the last entry of an empty list.
    const auto lastToast = [&] { return toasts.isEmpty() ? QString() : toasts.last(); };
    // Five of the six refusals are said in a toast. Improve puts its own into the phase message
    // and adds that the revision was kept; `said` hides that difference from the loop.
    const struct {
        const char* name;
        std::function<void()> ask;
        std::function<QString()> said;
        QString expected;
    } refusals[] = {
        {"a Run", [&] { workspace.run().startRun(); }, lastToast, sentence},
        {"Compare", [&] { workspace.compare().startCompare(); }, lastToast, sentence},
        {"a Split Test", [&] { workspace.splitTests().startTest(); }, lastToast, sentence},
        {"the Workshop's coach", [&] { workspace.workshop().requestCoach(true); }, lastToast, sentence},
        {"Improve on the Run screen", [&] { workspace.improve().startImprove(); },
         [&] { return workspace.improve().improvementPhase().message; },
         sentence + QStringLiteral(" Your revision was retained.")},
        {"the Providers scan", [&] { workspace.scanForCLIs(); }, lastToast, sentence},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // The expected sentence is nearly the same in each row, so a toast left by the row before
        // could pass for this one's.
        toasts.clear();
        refusal.ask();
        EXPECT_EQ(refusal.said(), refusal.expected);
        // A Run that reports a missing tool would not leave this phase idle, so it is checked
        // after each request and not just after the Run.
        EXPECT_EQ(workspace.run().runPhase().kind, RunPhase::Kind::Idle) << "said a tool is missing";
    }
    EXPECT_TRUE(started.empty()) << "a tool was started";
    EXPECT_FALSE(registry->isScanning()) << "the scan ran";

    // Said beforehand where a screen says why it cannot start.
    const RunImprovePresentation::Controls improve = RunImprovePresentation::controls(workspace, false);
    EXPECT_FALSE(improve.improveEnabled);
    EXPECT_EQ(improve.guidance, sentence);
    EXPECT_FALSE(improve.showsRecovery) << "agent setup cannot bring the keeper back";
    EXPECT_EQ(WorkshopScreenPresentation::screen(workspace).notice, sentence);
    // The version checks could not run: each tool says why, installed or
    // not, and none is offered an install command.
    const ProvidersScreenPresentation providers = providersScreenPresentation(workspace);
    EXPECT_EQ(providers.subtitle, sentence);
    // An empty list would let the loop below pass without checking a single row.
    ASSERT_FALSE(providers.rows.empty());
    for (const ProviderRow& row : providers.rows) {
        SCOPED_TRACE(row.id.toStdString());
        EXPECT_EQ(row.detail, sentence);
        EXPECT_FALSE(row.actions.contains(ProviderRowAction::CopyInstallCommand));
    }
}

// After a cleanup that could not be confirmed, by the Workspace's own Improve
// or by a run elsewhere (the palette's, Compare's), Improve shows itself
// refused before any press, as the palette's and Compare's do: off, with the
// reason in their words, said once. A press already on its way is refused in
// the same words, and each one is seen.
TEST_F(WorkspaceImproveScreenTest, AnUnconfirmedCleanupShowsImproveRefusedBeforeAPressAndEveryPressIsSeen)
{
    const QString sentence = ScrivletError::cleanupRefusalMessage();
    // Outlive every Workspace built here.
    bool latched = false;
    // Receives the callback the workspace registers for cleanups elsewhere; calling it plays the
    // part of such a run.
    std::function<void()> turned;
    std::vector<ImproveState::Field> heard;
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "a run elsewhere" : "its own Improve");
        // The first pass leaves the latch on, so it and the callback are cleared before the next
        // workspace opens.
        latched = false;
        turned = nullptr;
        // Set before `open`, so that the new workspace works with this driver. `latched` and
        // `turned` are captured by reference, which lets the test change the answer later and is
        // why both live outside the loop.
        driver = WorkspaceRequestDriver{
            .start =
                [this](const WorkspaceOperation& operation, WorkspaceRequestDriver::EventSink sink) {
                    started.push_back(Started{operation, std::move(sink)});
                },
            .cancel = [](const Uuid&) {},
            .improvementCleanupUnconfirmed = [&latched] { return latched; },
            .watchImprovementCleanup = [&turned](QObject&, std::function<void()> call) { turned = std::move(call); },
        };
        started.clear();
        const ImprovementInstruction tighten = instructionNamed(QStringLiteral("Tighten"));
        selectTarget();
        preferences([&](AppSettings& value) { value.instructions = {tighten}; });
        WorkspaceState& workspace = open();
        workspace.improve().selectInstruction(tighten.id);
        const auto controls = [&] { return RunImprovePresentation::controls(workspace, false); };
        ASSERT_TRUE(controls().improveEnabled);
        ASSERT_NE(controls().guidance, sentence);

        if (elsewhere) {
            ASSERT_TRUE(turned) << "the Workspace listens for runs elsewhere";
            heard.clear();
            // Connected just before the latch turns, so that `heard` holds the fields changed by
            // it and not those changed during setup.
            QObject::connect(&workspace.improve(), &ImproveState::changed, &workspace.improve(),
                             [&heard](ImproveState::Field field) { heard.push_back(field); });
            // The callback carries no value, so the latch must already be on when it is called, or
            // the workspace would ask the driver and find nothing changed.
            latched = true;
            turned();
            EXPECT_EQ(heard, std::vector{ImproveState::Field::ImprovementCleanupUnconfirmed}) << "the screen redraws";
            EXPECT_EQ(controls().guidance, sentence) << "said before any press";
            EXPECT_EQ(controls().failureMessage, std::nullopt);
        } else {
            // In the workspace's own case the failure event brings the news, without the callback.
            // The sentence then stands as the failure message, and the guidance is empty so that
            // it is not said twice.
            workspace.improve().startImprove();
            ASSERT_EQ(started.size(), 1u) << "Improve runs before the latch";
            latched = true;
            improveRequest()->sink(ImprovementFailed{improveRequest()->operation.requestID,
                                                     WorkspaceFailure::cleanupUnconfirmed(), {}});
            EXPECT_EQ(controls().failureMessage, sentence) << "the failure itself says what helps";
            EXPECT_EQ(controls().guidance, std::nullopt) << "said once";
        }
        EXPECT_FALSE(controls().improveEnabled) << "drawn off, as the palette's Improve and Compare's Run All";
        EXPECT_FALSE(controls().showsRecovery) << "agent setup cannot lift it";

        const std::size_t before = started.size();
        // Counts the presses that found the sentence already in place. After a run elsewhere the
        // first press moves it from the guidance to the failure message, a visible change, so two
        // presses add 1. After the workspace's own failure it is the failure message already, so
        // two presses add 2.
        const int refusals = workspace.improve().repeatedRefusals();
        for (int press = 1; press <= 2; ++press) {
            SCOPED_TRACE(press);
            workspace.improve().startImprove();
            EXPECT_EQ(controls().failureMessage, sentence);
            EXPECT_EQ(controls().guidance, std::nullopt) << "said once";
            EXPECT_FALSE(controls().improveEnabled);
        }
        // Each press that left the line as it was shows it again.
        EXPECT_EQ(workspace.improve().repeatedRefusals(), refusals + (elsewhere ? 1 : 2));
        EXPECT_EQ(started.size(), before) << "nothing started after the latch";
    }
}

// Takes candidates through their states: applicable, retained while the next Improve runs,
// replaced by the new answer, applied and gone, and restored after a restart. In the retained and
// the restored state the candidate can be read, but the reason for not applying it differs, and so
// does the sentence.
TEST_F(WorkspaceImproveScreenTest, ANewImproveKeepsTheOldCandidateReadableUntilItsOwnCompletes)
{
    const ImprovementInstruction tighten = instructionNamed(QStringLiteral("Tighten"));
    preferences([&](AppSettings& value) { value.instructions = {tighten}; });
    WorkspaceState& workspace = open();
    selectTarget();
    workspace.improve().selectInstruction(tighten.id);

    workspace.improve().startImprove();
    ASSERT_NE(improveRequest(), nullptr);
    const Uuid first = improveRequest()->operation.requestID;
    // The request carries the instruction's id, name and text as a snapshot, so the submission
    // itself says what was asked.
    EXPECT_EQ(improveRequest()->operation.submission.instruction,
              (SessionInstructionSnapshot{tighten.id, tighten.name, tighten.instructionText}));
    EXPECT_EQ(workspace.improve().improvementPhase(), RunPhase::running());
    EXPECT_EQ(workspace.improve().improvementCandidate(), std::nullopt);
    improved(first, kCandidate);
    ASSERT_TRUE(workspace.improve().improvementCandidate());
    EXPECT_EQ(workspace.improve().improvementCandidate()->requestID, first);
    EXPECT_TRUE(workspace.improve().canApplyImprovement());
    EXPECT_EQ(workspace.improve().improvementApplyUnavailableReason(), std::nullopt);

    workspace.improve().startImprove();
    // Asked for again, since the newest Improve is now another one; the first id was copied and
    // can still be compared.
    const Uuid second = improveRequest()->operation.requestID;
    ASSERT_NE(second, first);
    EXPECT_EQ(workspace.improve().improvementCandidate()->requestID, first) << "still shown for preview and copying";
    EXPECT_FALSE(workspace.improve().canApplyImprovement());
    EXPECT_EQ(workspace.improve().improvementApplyUnavailableReason(),
              QStringLiteral("Previous candidate retained for preview and copying. Complete Improve again to apply a "
                             "new candidate."));
    improved(second, QStringLiteral("Second candidate"));
    EXPECT_EQ(workspace.improve().improvementCandidate()->requestID, second);
    EXPECT_TRUE(workspace.improve().canApplyImprovement());

    // Applied, it is no candidate any more; restored after a restart, one is read-only.
    EXPECT_EQ(workspace.requests().applyImprovement(second), RevisionApplyResult::applied());
    EXPECT_EQ(workspace.improve().improvementCandidate(), std::nullopt);
    // The third answer is completed but not applied, because an applied one is no candidate any
    // more and the reopen would have nothing to show.
    workspace.improve().startImprove();
    improved(improveRequest()->operation.requestID, QStringLiteral("Third candidate"));
    WorkspaceState& restored = reopen();
    ASSERT_TRUE(restored.improve().improvementCandidate());
    EXPECT_FALSE(restored.improve().canApplyImprovement());
    EXPECT_EQ(restored.improve().improvementApplyUnavailableReason(),
              QStringLiteral("This restored result is read-only. Run Improve again to create a candidate you can apply."));
}

// Both blocks press the same cancel and see the id passed to the driver once. They differ in what
// ends the request: the legacy one is idle as soon as `cancelImprove` returns, while the runtime
// one stays running, with `improvementIsCancelling` set, until its Cancelled event arrives.
TEST_F(WorkspaceImproveScreenTest, CancellingEndsALegacyImproveAtOnceAndARuntimeOneOnItsEvent)
{
    const ImprovementInstruction tighten = instructionNamed(QStringLiteral("Tighten"));
    preferences([&](AppSettings& value) { value.instructions = {tighten}; });
    {
        SCOPED_TRACE("legacy");
        WorkspaceState& workspace = open();
        selectTarget(ImprovementExecutionSettings::Backend::LegacyClaude);
        workspace.improve().selectInstruction(tighten.id);
        workspace.improve().startImprove();
        const Uuid id = improveRequest()->operation.requestID;
        cancelled.clear();
        workspace.improve().cancelImprove();
        EXPECT_EQ(workspace.improve().improvementPhase(), RunPhase::idle());
        EXPECT_FALSE(workspace.improve().improvementIsCancelling());
        EXPECT_EQ(cancelled, QList<Uuid>{id});
        // The stored result is settled as cancelled although no event was sent for it.
        EXPECT_EQ(result(id)->status, SessionResultStatus::Cancelled);
    }
    {
        SCOPED_TRACE("runtime");
        WorkspaceState& workspace = open();
        selectTarget(ImprovementExecutionSettings::Backend::Quirn);
        workspace.improve().selectInstruction(tighten.id);
        workspace.improve().startImprove();
        const Uuid id = improveRequest()->operation.requestID;
        cancelled.clear();
        workspace.improve().cancelImprove();
        EXPECT_EQ(workspace.improve().improvementPhase(), RunPhase::running());
        EXPECT_TRUE(workspace.improve().improvementIsCancelling());
        EXPECT_EQ(cancelled, QList<Uuid>{id});
        // Until this event the Improve counts as running, so the phase and the cancelling flag
        // change together here.
        improveRequest()->sink(Cancelled{id});
        EXPECT_EQ(workspace.improve().improvementPhase(), RunPhase::idle());
        EXPECT_FALSE(workspace.improve().improvementIsCancelling());
    }
}

// The metadata is there in one window: after the live Improve has failed and before the next one
// starts. While a request runs there is none, even if the one before it failed with some.
TEST_F(WorkspaceImproveScreenTest, TheFailureMetadataIsThatOfTheLiveFailedImprove)
{
    const ImprovementInstruction tighten = instructionNamed(QStringLiteral("Tighten"));
    preferences([&](AppSettings& value) { value.instructions = {tighten}; });
    WorkspaceState& workspace = open();
    selectTarget();
    workspace.improve().selectInstruction(tighten.id);
    workspace.improve().startImprove();
    const Uuid id = improveRequest()->operation.requestID;
    EXPECT_EQ(workspace.improve().currentImprovementFailureMetadata(), std::nullopt) << "still running";
    ImprovementExecutionMetadata metadata;
    metadata.reportedModel = QStringLiteral("gpt-5");
    improveRequest()->sink(ImprovementFailed{id, WorkspaceFailure::timeout(), metadata});
    ASSERT_EQ(workspace.improve().improvementPhase().kind, RunPhase::Kind::Failed);
    EXPECT_EQ(workspace.improve().currentImprovementFailureMetadata(), metadata);

    workspace.improve().startImprove();
    EXPECT_EQ(workspace.improve().currentImprovementFailureMetadata(), std::nullopt) << "a newer request is live";
}

// The sentence of a failed Improve and the recovery it offers speak of the
// agent that failed: choosing another agent takes both away, choosing the
// same one again keeps them.
TEST_F(WorkspaceImproveScreenTest, AFailureGoesWithItsAgentWhenAnotherIsChosen)
{
    const ImprovementInstruction tighten = instructionNamed(QStringLiteral("Tighten"));
    preferences([&](AppSettings& value) { value.instructions = {tighten}; });
    WorkspaceState& workspace = open();
    selectTarget();
    const Uuid failing = settings->selectedImprovementTarget()->id;
    // Built by hand and appended, because `selectTarget` would replace the list and with it the
    // agent that is to fail. The selection stays on that first agent.
    ImprovementTargetPreference other;
    other.id = Uuid::generate();
    other.name = QStringLiteral("Other");
    other.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
    other.execution.cli = QStringLiteral("claude");
    other.execution.model = QStringLiteral("sonnet");
    other.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("sonnet"));
    preferences([&](AppSettings& value) { value.improvementTargets->append(other); });
    workspace.improve().selectInstruction(tighten.id);

    workspace.improve().startImprove();
    const Uuid id = improveRequest()->operation.requestID;
    // The action in the recovery decides the button: signing in gives Review Sign-In, and once the
    // failure is gone the title falls back to Set Up Agents.
    const ImprovementRecovery signIn{ImprovementRecovery::Reason::AuthenticationRequired, QStringLiteral("codex"),
                                     QStringLiteral("Codex is not signed in. Your source was retained."),
                                     ImprovementRecovery::Action::NativeAuthentication};
    improveRequest()->sink(ImprovementFailed{id, WorkspaceFailure::improvementRecovery(signIn), {}});
    const auto controls = [&] { return RunImprovePresentation::controls(workspace, false); };
    ASSERT_TRUE(controls().failureMessage.has_value());
    ASSERT_EQ(controls().recoveryTitle, QStringLiteral("Review Sign-In"));

    workspace.improve().selectImprovementTarget(failing);
    EXPECT_TRUE(controls().failureMessage.has_value()) << "the same agent: its failure still holds";

    // Another agent clears the failure as a whole: message, recovery, phase and metadata. Leaving
    // one of them behind would show the new agent with the old one's trouble.
    workspace.improve().selectImprovementTarget(other.id);
    EXPECT_EQ(controls().failureMessage, std::nullopt);
    EXPECT_EQ(controls().recoveryTitle, QStringLiteral("Set Up Agents"));
    EXPECT_EQ(workspace.improve().improvementPhase(), RunPhase::idle());
    EXPECT_EQ(workspace.improve().currentImprovementFailureMetadata(), std::nullopt);
}

// Needs no workspace, as the sentence depends on the issue alone. The promise in each sentence
// rests on the apply protocol, where a refusal leaves the prompt as it was.
TEST(WorkspaceRevisionApplyGuidanceTest, EachRefusalSaysTheRevisionWasPreserved)
{
    const QString tooLarge =
        QStringLiteral("This candidate exceeds the workspace size limit. Your editable revision was preserved.");
    // Context and envelope issues share one sentence, while the prompt limit has its own.
    const std::vector<std::pair<Issue, QString>> cases = {
        {Issue::PromptTooLarge,
         QStringLiteral("This candidate exceeds the prompt size limit. Your editable revision was preserved.")},
        {Issue::ContextTooLarge, tooLarge},
        {Issue::EnvelopeTooLarge, tooLarge},
        {Issue::InvalidRecords, QStringLiteral("This candidate is no longer available to apply. Your editable revision "
                                               "was preserved. Get a fresh result and try again.")},
        {Issue::RevisionExhausted,
         QStringLiteral("This workspace cannot accept another revision. Your editable revision was preserved.")},
    };
    for (const auto& [issue, sentence] : cases) {
        EXPECT_EQ(workspaceRevisionApplyGuidance(issue), sentence) << rawValue(issue).toStdString();
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
