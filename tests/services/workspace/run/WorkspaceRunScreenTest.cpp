/*
 * Drives a workspace opened by the fixture through choosing an agent, running, cancelling, copying
 * and moving between screens. The usual path is to set the installed agents, open a workspace, act
 * on its run state, then feed an answer or failure back to the request that was started. What
 * leaves the workspace is read from shared fixture records: started requests, cancelled ids,
 * toasts and the pasteboard. These records gather across steps, so several tests clear them just
 * before the action they check. Many assertions are about what must not happen: no second request,
 * no toast, no change of screen.
 */
#include "models/prompts/SavePromptForm.h"
#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using test::WorkspaceScreenTest;
using Status = SessionResultStatus;

// The same ids serve as installed tools, stored settings and expected providers. Texts shown to
// the user go through nameOf instead.
const QString kClaude = QStringLiteral("claude");
const QString kCodex = QStringLiteral("codex");
const QString kGemini = QStringLiteral("gemini");

// Adds nothing to the fixture; TEST_F uses the class name as the suite name, so these tests are
// grouped apart from others on the same fixture.
class WorkspaceRunScreenTest : public WorkspaceScreenTest {};

// ---- choosing the agent ----

TEST_F(WorkspaceRunScreenTest, TheRunAgentFollowsTheChoiceThenAnInstalledAutomaticDefaultThenTheActiveAgent)
{
    // One row sets up stored settings, installed agents and an optional choice, then states the
    // agent and note they must lead to. An empty note means that no note at all is shown, not a
    // blank one.
    struct Case {
        const char* name;
        QStringList installed;
        QString activeID;
        std::optional<QString> debuggingDefault;
        bool autoApply;
        std::optional<QString> chosen;
        QString expectedID;
        std::optional<QString> note;
        bool isOverride;
    };
    const QString claude = nameOf(kClaude);
    const QString codex = nameOf(kCodex);
    // Precedence runs from the choice, through an installed default with auto-apply on, to the
    // active agent. With only claude installed and codex as default, claude is used and the note
    // names both. Being installed is not a condition for the last two rows: claude is the fallback
    // while only codex is installed, and the chosen gemini wins although it is missing from the
    // installed list.
    const std::vector<Case> cases = {
        {"no default", {kClaude, kCodex}, kClaude, std::nullopt, true, std::nullopt, kClaude, std::nullopt, false},
        {"installed default applied", {kClaude, kCodex}, kClaude, kCodex, true, std::nullopt, kCodex,
         QStringLiteral("default applied \u2014 ") + codex, false},
        {"missing default falls back", {kClaude}, kClaude, kCodex, true, std::nullopt, kClaude,
         QStringLiteral("Debugging default ") + codex + QStringLiteral(" unavailable \u2014 using ") + claude, false},
        {"unknown default named by its id", {kClaude}, kClaude, QStringLiteral("mystery"), true, std::nullopt, kClaude,
         QStringLiteral("Debugging default mystery unavailable \u2014 using ") + claude, false},
        {"default without auto-apply is unused", {kClaude, kCodex}, kClaude, kCodex, false, std::nullopt, kClaude,
         std::nullopt, false},
        {"unknown active agent gives the first core agent", {kCodex}, QStringLiteral("gone"), std::nullopt, false,
         std::nullopt, kClaude, std::nullopt, false},
        {"the choice for this prompt wins", {kClaude, kCodex}, kClaude, kCodex, true, kGemini, kGemini,
         QStringLiteral("For this prompt \u2014 ") + nameOf(kGemini) + QStringLiteral("; resets when the prompt changes"),
         true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        install(row.installed);
        // Each of the three settings is written for each row, so a default or auto-apply flag from
        // the row before cannot carry over.
        preferences([&](AppSettings& value) {
            value.workspaceActiveProviderID = row.activeID;
            // An empty map has to be in place first, because the insert below reaches through this
            // field to the map it holds.
            value.workspaceTaskDefaults = QMap<QString, QString>();
            value.workspaceTaskAutoApply = QMap<QString, bool>{{QStringLiteral("debugging"), row.autoApply}};
            if (row.debuggingDefault) {
                value.workspaceTaskDefaults->insert(QStringLiteral("debugging"), *row.debuggingDefault);
            }
        });
        WorkspaceState& workspace = open();
        // The rows store their default under the debugging task, so they prove nothing unless the
        // opened prompt is inferred to be that task.
        ASSERT_EQ(workspace.run().inferredTask(), std::optional(TaskKind::Debugging));
        // The choice comes after opening because it is held by this workspace's run state and not
        // by the stored preferences.
        if (row.chosen) {
            workspace.run().selectProvider(*row.chosen);
        }
        EXPECT_EQ(workspace.run().effectiveRunProvider().id, row.expectedID);
        EXPECT_EQ(workspace.run().manualOverride(), row.chosen.has_value());
        const auto note = workspace.run().defaultNote();
        EXPECT_EQ(note ? std::optional(note->text) : std::nullopt, row.note);
        // The first operand keeps the missing note from being dereferenced, and makes "no note"
        // count as "no override".
        EXPECT_EQ(note && note->isOverride, row.isOverride);
    }
}

TEST_F(WorkspaceRunScreenTest, UntilAvailabilityIsKnownNoRequestStartsAndOnlyAChoiceIsNoted)
{
    // Nothing is installed or scanned before opening, which leaves availability in its unchecked
    // state.
    WorkspaceState& workspace = open();
    workspace.setScreen(WorkspaceScreen::Run);
    const QString notChecked =
        QStringLiteral("Provider availability has not been checked. Open Providers to check installed CLIs.");
    EXPECT_EQ(workspace.providerCheckNotice(), notChecked);
    // Three different entry points meet the same check. Each adds one toast with the same text,
    // hence three equal entries, and the run phase stays idle because a refusal is not a failed
    // Run.
    workspace.run().startRun();
    workspace.primaryAction();
    workspace.compareNow();
    EXPECT_EQ(toasts, QStringList({notChecked, notChecked, notChecked}));
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(workspace.run().runPhase(), RunPhase::idle());

    {
        // The lock is held only for this inner block, so it is released again before the refresh
        // begins.
        std::lock_guard guard(toolsLock);
        installedTools = {kClaude, kCodex};
    }
    // The scan is still going when this returns, so the next checks see the state between "not
    // checked" and "known".
    registry->refresh(false);
    EXPECT_EQ(workspace.providerCheckNotice(),
              QStringLiteral("Checking provider availability. Wait for the check to finish."));
    EXPECT_EQ(workspace.run().defaultNote(), std::nullopt);
    // A choice is accepted and noted even before the scan has finished; without one, the same
    // moment gives no note.
    workspace.run().selectProvider(kCodex);
    EXPECT_EQ(workspace.run().defaultNote(),
              (RunState::DefaultNote{QStringLiteral("For this prompt \u2014 ") + nameOf(kCodex)
                                               + QStringLiteral("; resets when the prompt changes"),
                                           true}));
    // Turns the event loop for up to five seconds until the scan ends. The assertion stops the
    // test on a timeout, since the notice would then still be present.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !registry->isScanning(); }, 5s));
    EXPECT_EQ(workspace.providerCheckNotice(), std::nullopt);
}

TEST_F(WorkspaceRunScreenTest, ChoosingByIndexTakesTheInstalledAgentsInRegistryOrder)
{
    // Codex is left out on purpose: the valid indexes are 0 to 2, and index 1 means gemini because
    // agents that are not installed take no place in the count.
    install({kClaude, kGemini, QStringLiteral("aider")});
    WorkspaceState& workspace = open();
    // Covers one below the range, the first index past the end and one further. They are ignored
    // without a toast, as is the unknown id after them.
    for (const qsizetype index : {qsizetype(-1), qsizetype(3), qsizetype(4)}) {
        workspace.run().selectProvider(index);
    }
    workspace.run().selectProvider(QStringLiteral("not-a-tool"));
    EXPECT_EQ(workspace.run().selectedProviderID(), std::nullopt);
    EXPECT_TRUE(toasts.isEmpty());

    workspace.run().selectProvider(qsizetype(1));
    EXPECT_EQ(workspace.run().selectedProviderID(), kGemini);
    EXPECT_EQ(toasts, QStringList{QStringLiteral("For this prompt \u2014 ") + nameOf(kGemini)});
    EXPECT_EQ(workspace.run().effectiveRunProvider().id, kGemini);
}

TEST_F(WorkspaceRunScreenTest, TheProviderMenuOpensOnRequestNotifiesOnlyRealChangesAndClosesOnAChoice)
{
    install({kClaude, kGemini});
    WorkspaceState& workspace = open();
    int notices = 0;
    // Other fields may change when an agent is chosen, so only notices for the menu field are
    // counted.
    QObject::connect(&workspace.run(), &RunState::changed, [&](RunState::Field field) {
        notices += field == RunState::Field::ProviderMenuOpen ? 1 : 0;
    });
    workspace.run().setProviderMenuOpen(true);
    // Setting the value it already has must not notify again, so the count stays at one.
    workspace.run().setProviderMenuOpen(true);
    EXPECT_TRUE(workspace.run().providerMenuOpen());
    EXPECT_EQ(notices, 1);

    workspace.run().selectProvider(QStringLiteral("not-a-tool"));
    EXPECT_TRUE(workspace.run().providerMenuOpen()) << "an unknown row leaves the menu open";
    workspace.run().selectProvider(kGemini);
    EXPECT_FALSE(workspace.run().providerMenuOpen());
    EXPECT_EQ(workspace.run().selectedProviderID(), kGemini);
    // One notice for opening and one for the close caused by the valid choice; the repeated open
    // and the unknown id added none.
    EXPECT_EQ(notices, 2);
}

// ---- running ----

TEST_F(WorkspaceRunScreenTest, ARunSendsTheWholePromptToItsAgentOnceAndEndsWithItsAnswer)
{
    install({kClaude, kCodex});
    WorkspaceState& workspace = open();
    workspace.run().selectProvider(kCodex);
    workspace.run().startRun();
    // The second call arrives while the first request is still running and must be dropped,
    // leaving exactly one started request.
    workspace.run().startRun();
    ASSERT_EQ(started.size(), 1u);
    // The input is a variant, and std::get throws if the Run was submitted with any other kind of
    // input.
    const auto& input = std::get<WorkspaceOperation::ProviderInput>(started[0].operation.input);
    EXPECT_EQ(input.provider.id, kCodex);
    EXPECT_EQ(input.executable.path, QStringLiteral("/tools/codex"));
    EXPECT_EQ(input.prompt, kPrompt);
    EXPECT_TRUE(workspace.run().isRunning());

    complete(kCodex, QStringLiteral("Use a guard."));
    EXPECT_EQ(workspace.run().runPhase().kind, RunPhase::Kind::Done);
    workspace.run().startRun();
    EXPECT_EQ(started.size(), 2u) << "a finished Run may be started again";
}

TEST_F(WorkspaceRunScreenTest, ARunThatCannotStartSaysWhy)
{
    install({kClaude});
    // Makes codex the agent that would run, though only claude is installed. The Run then ends in
    // a failed phase that carries the reason, and no request is sent.
    preferences([](AppSettings& value) { value.workspaceActiveProviderID = kCodex; });
    WorkspaceState& workspace = open();
    workspace.run().startRun();
    EXPECT_EQ(workspace.run().runPhase(),
              RunPhase::failed(nameOf(kCodex) + QStringLiteral(" is not installed. Add it on the Providers screen.")));
    EXPECT_TRUE(started.empty());

    // Without a session the engine refuses the batch.
    WorkspaceState& empty = open(std::nullopt);
    // Claude is chosen because the active agent set above is not installed; that failure would
    // otherwise hide the refusal tested here. The refusal shows as a toast and leaves the phase
    // idle, unlike the missing agent.
    empty.run().selectProvider(kClaude);
    empty.run().startRun();
    EXPECT_EQ(empty.sessionInputIssue(), SessionInputIssue::InvalidRecords);
    EXPECT_EQ(toasts.last(), QStringLiteral("This request could not be admitted. Check the prompt and instruction limits."));
    EXPECT_EQ(empty.run().runPhase(), RunPhase::idle());

    WorkspaceState& closing = open();
    closing.run().selectProvider(kClaude);
    // Once termination has been prepared, a Run with an installed agent chosen still starts
    // nothing.
    closing.prepareForTermination();
    closing.run().startRun();
    EXPECT_TRUE(started.empty());
}

TEST_F(WorkspaceRunScreenTest, CancellingARunMarksOnlyItsRunningResultAndTellsTheDriver)
{
    install({kClaude});
    WorkspaceState& workspace = open();
    // With no Run in progress, cancelling must neither reach the driver nor change the phase.
    workspace.run().cancelRun();
    EXPECT_TRUE(cancelled.isEmpty());
    EXPECT_EQ(workspace.run().runPhase(), RunPhase::idle());

    workspace.run().startRun();
    // Both ids are kept so that the two results can be told apart at the end: the first must stay
    // completed when the second is cancelled.
    const Uuid first = started[0].operation.requestID;
    complete(kClaude, QStringLiteral("Answer"));
    workspace.run().cancelRun();
    EXPECT_EQ(workspace.run().runPhase(), RunPhase::done(1'200)) << "a finished Run stays shown";
    workspace.run().startRun();
    const Uuid second = started[1].operation.requestID;
    workspace.run().cancelRun();
    EXPECT_EQ(workspace.run().runPhase(), RunPhase::idle());
    EXPECT_EQ(workspace.run().runToken(), std::nullopt);
    // Only the second id is passed on, because the first request had already finished when cancel
    // was called on it.
    EXPECT_EQ(cancelled, QList<Uuid>{second});
    EXPECT_EQ(result(first)->status, Status::Completed);
    EXPECT_EQ(result(second)->status, Status::Cancelled);
    EXPECT_TRUE(workspace.requests().workspaceRequests().empty());
}

TEST_F(WorkspaceRunScreenTest, RevokingUnregisteredRequestsReportsNothingButStillForgetsTheirCancellation)
{
    WorkspaceState& workspace = open();
    const Uuid gone = Uuid::generate();
    // Puts an id straight into the cancelling set with no request registered for it, a state the
    // usual calls would not leave behind so simply.
    WorkspaceStateTesting::setCancelling(workspace, {gone});
    // The result is false since nothing was revoked, yet the id must still leave the cancelling
    // set, and the driver is told nothing.
    EXPECT_FALSE(workspace.requests().revokeWorkspaceRequests({gone}, true));
    EXPECT_TRUE(workspace.requests().cancellingImprovements().empty());
    EXPECT_TRUE(cancelled.isEmpty());
}

// ---- copying ----

TEST_F(WorkspaceRunScreenTest, OnlyACompletedResultIsCopied)
{
    install({kClaude, kCodex, kGemini});
    WorkspaceState& workspace = open();
    // The selection has to be prepared before Compare starts; with three agents installed it
    // yields three requests, which the next lines bring to a completed, a failed and a running
    // state.
    workspace.compare().prepareCompareSelection();
    workspace.compare().startCompare();
    ASSERT_EQ(started.size(), 3u);
    complete(kClaude, QStringLiteral("Claude's answer"));
    fail(kCodex);
    const Uuid running = request(kGemini)->operation.requestID;

    struct Case {
        const char* name;
        Uuid requestID;
        bool copied;
    };
    for (const Case& row : {Case{"completed", request(kClaude)->operation.requestID, true},
                            Case{"failed", request(kCodex)->operation.requestID, false},
                            Case{"running", running, false}, Case{"unknown", Uuid::generate(), false}}) {
        SCOPED_TRACE(row.name);
        // Emptied for each row, so that text left by the completed row cannot pass for a copy made
        // by a later one.
        pasteboard->text.reset();
        EXPECT_EQ(workspace.copyOutput(row.requestID), row.copied);
        EXPECT_EQ(pasteboard->text, row.copied ? std::optional(QStringLiteral("Claude's answer")) : std::nullopt);
    }
    EXPECT_FALSE(workspace.improve().copyIncompleteImprovement(request(kClaude)->operation.requestID))
        << "a completed result is no interrupted Improve";

    workspace.copyPrompt();
    EXPECT_EQ(pasteboard->text, kPrompt);
}

TEST_F(WorkspaceRunScreenTest, CopyingTheRunOutputAcknowledgesOnlyAWrittenCopy)
{
    install({kClaude});
    WorkspaceState& workspace = open();
    workspace.run().copyRunOutput();
    EXPECT_TRUE(toasts.isEmpty()) << "nothing to copy yet";

    workspace.run().startRun();
    complete(kClaude, QStringLiteral("Run answer"));
    // The Run may have left its own toasts, and the checks below compare whole lists, so only the
    // copy may be recorded.
    toasts.clear();
    toastKinds.clear();
    pasteboard->text.reset();
    workspace.run().copyRunOutput();
    EXPECT_EQ(pasteboard->text, QStringLiteral("Run answer"));
    EXPECT_TRUE(workspace.run().runCopied());
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Copied \u2014 Ctrl+V anywhere")});
    EXPECT_EQ(toastKinds, std::vector{WorkspaceToasts::Kind::Success});

    // The copy before this one set the copied mark, so a refused write must take it back as well
    // as report the failure.
    pasteboard->acceptsWrites = false;
    toasts.clear();
    workspace.run().copyRunOutput();
    EXPECT_FALSE(workspace.run().runCopied());
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Could not copy to clipboard")});
}

TEST_F(WorkspaceRunScreenTest, ACopyOfACutRunOutputSaysOnlyPartOfItWasCopied)
{
    install({kClaude});
    WorkspaceState& workspace = open();
    workspace.run().startRun();
    // Long enough for the stored result to be cut, which is asserted below before the copy is
    // made.
    complete(kClaude, QString(200'000, QLatin1Char('a')));
    const SessionResult shown = workspace.requests().visibleResults(SessionAction::Run).last();
    ASSERT_TRUE(shown.isTruncated());
    toasts.clear();
    pasteboard->text.reset();
    workspace.run().copyRunOutput();
    // The pasteboard gets the stored, shortened output and not the full 200,000 characters, so the
    // toast has to say so.
    EXPECT_EQ(pasteboard->text, shown.output);
    ASSERT_TRUE(workspace.run().runCopied());
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Copied (truncated) \u2014 Ctrl+V anywhere")});
}

TEST_F(WorkspaceRunScreenTest, ARunOutputCopyIsNotAcknowledgedWhenTheSessionMovedOnMeanwhile)
{
    install({kClaude});
    WorkspaceState& workspace = open();
    workspace.run().startRun();
    complete(kClaude, QStringLiteral("Run answer"));
    // The effect sink starts another Run while the copy is delivered.
    onEffect = [&](const WorkspaceEffect& effect) {
        // Only a clipboard effect sets off the second Run, which places it after the copy has been
        // sent but before it is acknowledged.
        if (std::holds_alternative<WorkspaceEffects::Clipboard>(effect)) {
            onEffect = nullptr;
            workspace.run().startRun();
        }
    };
    toasts.clear();
    workspace.run().copyRunOutput();
    // By now the session holds a newer Run, so neither the copied mark nor the success toast may
    // appear for the older answer. Two started requests confirm that the second Run really began
    // during the copy.
    EXPECT_FALSE(workspace.run().runCopied());
    EXPECT_FALSE(toasts.contains(QStringLiteral("Copied \u2014 Ctrl+V anywhere")));
    EXPECT_EQ(started.size(), 2u);
}

// ---- the main action and navigation ----

TEST_F(WorkspaceRunScreenTest, TheMainActionStartsOnlyTheShownScreensRequest)
{
    struct Case {
        WorkspaceScreen screen;
        std::optional<SessionAction> started;
    };
    // Only Run and Compare have a request of their own; on the other six screens the main action
    // must start nothing.
    const std::vector<Case> cases = {
        {WorkspaceScreen::Run, SessionAction::Run},           {WorkspaceScreen::Compare, SessionAction::Compare},
        {WorkspaceScreen::Tests, std::nullopt},               {WorkspaceScreen::Insights, std::nullopt},
        {WorkspaceScreen::Defaults, std::nullopt},            {WorkspaceScreen::Workshop, std::nullopt},
        {WorkspaceScreen::Recipes, std::nullopt},             {WorkspaceScreen::Providers, std::nullopt},
    };
    install({kClaude, kCodex});
    for (const Case& row : cases) {
        SCOPED_TRACE(label(row.screen).toStdString());
        // Requests recorded for the previous row would otherwise be read as this row's first
        // request.
        started.clear();
        WorkspaceState& workspace = open();
        // Done for each row, so the screens that start nothing do so even though a Compare would
        // be ready to go.
        workspace.compare().prepareCompareSelection();
        workspace.setScreen(row.screen);
        workspace.primaryAction();
        // Compare may start one request per agent, so the action of the first is checked and not
        // the number of requests.
        EXPECT_EQ(started.empty() ? std::nullopt : std::optional(started.front().operation.submission.action),
                  row.started);
        EXPECT_EQ(workspace.screen(), row.screen);
    }
}

TEST_F(WorkspaceRunScreenTest, CompareNowSwitchesToCompareAndRunsThePreparedSelection)
{
    // Four agents are installed but only the first three end up in the selection, so aider is left
    // out and three requests start.
    install({kClaude, kCodex, kGemini, QStringLiteral("aider")});
    WorkspaceState& workspace = open();
    QList<WorkspaceState::Field> screens;
    QObject::connect(&workspace, &WorkspaceState::changed, [&](WorkspaceState::Field field) {
        if (field == WorkspaceState::Field::Screen) {
            screens.append(field);
        }
    });
    workspace.compareNow();
    EXPECT_EQ(workspace.screen(), WorkspaceScreen::Compare);
    EXPECT_EQ(workspace.compare().compareSelection(), QStringList({kClaude, kCodex, kGemini}));
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0].operation.submission.action, SessionAction::Compare);

    workspace.goToCompare();
    workspace.goToWorkshop();
    workspace.goToWorkshop();
    EXPECT_EQ(workspace.screen(), WorkspaceScreen::Workshop);
    // The two changes are the move to Compare and the first move to Workshop. Going to Compare
    // while on it, and to Workshop a second time, add none.
    EXPECT_EQ(screens.size(), 2) << "showing the shown screen notifies nobody";
    EXPECT_EQ(started.size(), 3u) << "going to a screen starts nothing";
}

TEST_F(WorkspaceRunScreenTest, AnOpenSheetOrTheRecipesScreenHoldsBackBothKeys)
{
    install({kClaude, kCodex});
    // Each row brings a fresh workspace into one blocking state through a callback, so the same
    // checks can run against them all.
    struct Case {
        const char* name;
        std::function<void(WorkspaceState&)> block;
    };
    const std::vector<Case> cases = {
        {"save-prompt form",
         [](WorkspaceState& workspace) {
             WorkspaceStateTesting::setSavePromptForm(
                 workspace, std::make_shared<SavePromptForm>(SavePromptSource(kPrompt, std::nullopt, {}, false)));
         }},
        {"recipe editor form",
         [](WorkspaceState& workspace) {
             // A failed ASSERT inside a lambda returns from the lambda only, not from the test;
             // the row is still marked as failed.
             ASSERT_TRUE(workspace.recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
         }},
        {"recipe fill form",
         [](WorkspaceState& workspace) {
             const Uuid recipeID = Uuid::generate();
             const Date now(1'000);
             // The recipe and its revision share one id, and the content has the slot {{who}},
             // which gives the fill form something to ask for.
             RecipeStoreSnapshot snapshot{*Recipe::create(recipeID, QStringLiteral("Review"), false, now, now), {}};
             snapshot.revision = *RecipeRevision::create(Uuid::generate(), recipeID, 1, QStringLiteral("Hi {{who}}"), 1,
                                                         RecipeContentKind::SlotTemplate, std::nullopt, std::nullopt, now);
             ASSERT_TRUE(workspace.recipeSheets().openRecipeFill(snapshot));
         }},
        {"local prompt sheet closing",
         [](WorkspaceState& workspace) { WorkspaceStateTesting::setLocalPromptDismissing(workspace, Uuid::generate()); }},
        {"recipes screen", [](WorkspaceState& workspace) { workspace.setScreen(WorkspaceScreen::Recipes); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WorkspaceState& workspace = open();
        row.block(workspace);
        // Read after the block is applied, because the last row changes the screen itself.
        const WorkspaceScreen shown = workspace.screen();
        // Two agents are installed, so an empty list of started requests is due to the block and
        // not to a lack of agents. Compare must also not switch the screen before it is held back.
        workspace.primaryAction();
        workspace.compareNow();
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(workspace.screen(), shown);
        workspace.goToCompare();
        EXPECT_EQ(workspace.screen(), WorkspaceScreen::Compare) << "navigation has no gate";
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
