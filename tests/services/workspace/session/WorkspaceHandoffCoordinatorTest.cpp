/*
 * Tests the shared coordinator that hands prompt text to a Workspace state and then tells the
 * surroundings what to do next. An opening succeeds at once, is parked until it is confirmed or
 * cancelled, or is refused. Success leads to the Run screen and a focus request; a refusal or a
 * cancellation asks for the source to be restored instead. A focus request is carried out later,
 * against a window's text views, and only while it still matches the session. The tests therefore
 * check the state and the coordinator side by side, since an answer may concern one and not the
 * other.
 */
#include "services/workspace/session/SessionState.h"
#include "services/workspace/session/WorkspaceHandoffCoordinator.h"

#include "services/workspace/WorkspaceRecipeStoreTesting.h"

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Coordinator = WorkspaceHandoffCoordinator;
using Field = Coordinator::Field;

// The coordinator is one object for the whole process, so every case starts
// with an opening of its own and never reads what an earlier case left.
class WorkspaceHandoffCoordinatorTest : public test::WorkspaceRecipeStoreTest {
protected:
    // `receiver` is the context of the connection, so Qt drops the connection when the fixture is
    // destroyed. The coordinator outlives the fixture, and without that context a later change
    // would call a lambda whose `this` is gone.
    WorkspaceHandoffCoordinatorTest()
    {
        QObject::connect(&coordinator, &Coordinator::changed, &receiver,
                         [this](Field field) { notified.push_back(field); });
    }

    // The provenance is the same in each call, so tests can vary the text alone and still compare
    // the provenance with a fixed value.
    static QuickPromptHandoff handoff(const QString& text)
    {
        return QuickPromptHandoff{text, SessionProvenance::recipe(recipeID, revisionID, QStringLiteral("Saved"))};
    }

    // An opening over a held session, parked for confirmation.
    Uuid parked(WorkspaceState& workspace, const QString& text = QStringLiteral("Incoming"))
    {
        const SessionOpenResult result = coordinator.open(handoff(text), workspace);
        EXPECT_EQ(result.kind, SessionOpenResult::Kind::RequiresReplacement);
        // Falls back to a default id when nothing was parked, so a failed expectation above
        // doesn't lead to reading an empty optional.
        return result.pending ? result.pending->pendingID : Uuid();
    }

    // The focus request that an opening of `state`'s current session makes.
    void expectFocusOnCurrentSession(const WorkspaceState& workspace)
    {
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(coordinator.focusRequest());
        ASSERT_TRUE(workspace.session());
        // The request names its session by id, edit revision and generation together. The id alone
        // wouldn't show that the text was edited after the request was made.
        EXPECT_EQ(coordinator.focusRequest()->sessionID, workspace.session()->sessionID);
        EXPECT_EQ(coordinator.focusRequest()->editRevision, workspace.editRevision());
        EXPECT_EQ(coordinator.focusRequest()->generation, workspace.sessionGeneration());
    }

    static inline const Uuid recipeID = Uuid::generate();
    static inline const Uuid revisionID = Uuid::generate();
    Coordinator& coordinator = Coordinator::shared();
    QObject receiver;
    // Collects notifications in the order they arrive, including those from a test's own setup, so
    // a test clears it before the part it measures.
    std::vector<Field> notified;
};

TEST_F(WorkspaceHandoffCoordinatorTest, SharedIsOneObject)
{
    EXPECT_EQ(&Coordinator::shared(), &Coordinator::shared());
}

TEST_F(WorkspaceHandoffCoordinatorTest, AnOpeningIntoAnEmptyWorkspaceGoesToRunAndAsksForTheEditorFocus)
{
    // Starts away from Run, so that the move to Run is visible.
    state->setScreen(WorkspaceScreen::Recipes);

    const SessionOpenResult result = coordinator.open(handoff(QStringLiteral("Saved text")), *state);

    ASSERT_EQ(result.kind, SessionOpenResult::Kind::Opened);
    ASSERT_TRUE(state->session());
    EXPECT_EQ(result.sessionID, state->session()->sessionID);
    EXPECT_EQ(state->prompt(), QStringLiteral("Saved text"));
    EXPECT_EQ(state->session()->provenance, SessionProvenance::recipe(recipeID, revisionID, QStringLiteral("Saved")));
    EXPECT_EQ(state->screen(), WorkspaceScreen::Run);
    expectFocusOnCurrentSession(*state);
    EXPECT_FALSE(coordinator.pendingID());
    EXPECT_FALSE(coordinator.sourceRestoreRequested());
    EXPECT_EQ(coordinator.owner(), state.get());

    // The next opening starts by forgetting that request; this one now waits.
    const Uuid firstRequest = coordinator.focusRequest()->id;
    parked(*state);
    EXPECT_FALSE(coordinator.focusRequest());
    // Each request is new, even for an equal session.
    coordinator.resolve(SessionOpenResult::opened(state->session()->sessionID), *state);
    // `resolve` was given a ready-made result for the session that is already open, so the request
    // must be new although the session didn't change.
    ASSERT_TRUE(coordinator.focusRequest());
    EXPECT_NE(coordinator.focusRequest()->id, firstRequest);
}

TEST_F(WorkspaceHandoffCoordinatorTest, AReplacementWaitsForTheUserThenOpensOrKeepsTheSession)
{
    for (const bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "cancelled");
        // Both passes share one state. The confirmed pass leaves "Incoming" on the Run screen, so
        // each pass first sets up its session and screen again.
        holdSession(QStringLiteral("Existing"));
        state->setScreen(WorkspaceScreen::Recipes);

        const Uuid pendingID = parked(*state);
        EXPECT_EQ(coordinator.pendingID(), pendingID);
        ASSERT_TRUE(state->sessionState().pendingSessionOpen());
        EXPECT_EQ(state->sessionState().pendingSessionOpen()->pendingID, pendingID);
        // Parking changes neither the text nor the screen; both wait for the user's answer.
        EXPECT_EQ(state->prompt(), QStringLiteral("Existing"));
        EXPECT_EQ(state->screen(), WorkspaceScreen::Recipes);
        EXPECT_FALSE(coordinator.focusRequest());

        if (confirmed) {
            const SessionOpenResult result = coordinator.confirm(pendingID, *state);
            EXPECT_EQ(result.kind, SessionOpenResult::Kind::Opened);
            EXPECT_EQ(state->prompt(), QStringLiteral("Incoming"));
            EXPECT_EQ(state->screen(), WorkspaceScreen::Run);
            expectFocusOnCurrentSession(*state);
            EXPECT_FALSE(coordinator.sourceRestoreRequested());
        } else {
            coordinator.cancel(pendingID, *state);
            EXPECT_FALSE(state->sessionState().pendingSessionOpen());
            EXPECT_EQ(state->prompt(), QStringLiteral("Existing"));
            EXPECT_EQ(state->screen(), WorkspaceScreen::Recipes);
            EXPECT_FALSE(coordinator.focusRequest());
            EXPECT_TRUE(coordinator.sourceRestoreRequested());
            // Acting on the restore request uses it up, so a second call would find nothing to do.
            coordinator.restoreSourceIfRequested(*state);
            EXPECT_FALSE(coordinator.sourceRestoreRequested());
        }
        EXPECT_FALSE(coordinator.pendingID());
    }
}

TEST_F(WorkspaceHandoffCoordinatorTest, AnotherOpeningsConfirmationReachesOnlyTheState)
{
    holdSession(QStringLiteral("Existing"));
    const Uuid ours = parked(*state);
    // A sheet of the Workspace opens through the state itself; its dialog replaces ours.
    const SessionOpenResult other = state->sessionState().openSession(QStringLiteral("From a sheet"), SessionProvenance::typed());
    ASSERT_EQ(other.kind, SessionOpenResult::Kind::RequiresReplacement);
    // Set away from Run, to show that confirming an opening the coordinator didn't make doesn't
    // navigate.
    state->setScreen(WorkspaceScreen::Recipes);

    const SessionOpenResult confirmed = coordinator.confirm(other.pending->pendingID, *state);

    // The state opens the session, but the id isn't the one the coordinator waits for. Its own
    // wait stays, and it makes no focus request.
    EXPECT_EQ(confirmed.kind, SessionOpenResult::Kind::Opened);
    EXPECT_EQ(state->prompt(), QStringLiteral("From a sheet"));
    EXPECT_EQ(state->screen(), WorkspaceScreen::Recipes);
    EXPECT_FALSE(coordinator.focusRequest());
    EXPECT_EQ(coordinator.pendingID(), ours);

    // Our own dialog's answer is applied even when the state no longer has it.
    const SessionOpenResult late = coordinator.confirm(ours, *state);
    // The state has already replaced this opening and rejects the id. The coordinator was still
    // waiting for it, so it takes the rejection as its own result: the wait ends and the source is
    // asked back.
    EXPECT_EQ(late.kind, SessionOpenResult::Kind::Rejected);
    EXPECT_FALSE(coordinator.pendingID());
    EXPECT_TRUE(coordinator.sourceRestoreRequested());
    EXPECT_EQ(state->prompt(), QStringLiteral("From a sheet"));
}

TEST_F(WorkspaceHandoffCoordinatorTest, ACancellationActsOnlyOnTheStatesPendingOpening)
{
    // A cancellation has its full effect only when the id matches both the state's pending opening
    // and the coordinator's wait. The steps below try an id that matches neither, one that matches
    // only the coordinator and one that matches only the state.
    holdSession(QStringLiteral("Existing"));
    const Uuid ours = parked(*state);

    // Not the state's pending opening: nothing at all.
    coordinator.cancel(Uuid::generate(), *state);
    ASSERT_TRUE(state->sessionState().pendingSessionOpen());
    EXPECT_EQ(state->sessionState().pendingSessionOpen()->pendingID, ours);
    EXPECT_EQ(coordinator.pendingID(), ours);
    EXPECT_FALSE(coordinator.sourceRestoreRequested());

    // Ours, but the state has since parked another opening: nothing at all.
    const SessionOpenResult other = state->sessionState().openSession(QStringLiteral("From a sheet"), SessionProvenance::typed());
    ASSERT_EQ(other.kind, SessionOpenResult::Kind::RequiresReplacement);
    coordinator.cancel(ours, *state);
    ASSERT_TRUE(state->sessionState().pendingSessionOpen());
    EXPECT_EQ(state->sessionState().pendingSessionOpen()->pendingID, other.pending->pendingID);
    EXPECT_EQ(coordinator.pendingID(), ours);
    EXPECT_FALSE(coordinator.sourceRestoreRequested());

    // The state's, but another opening's: cancelled in the state only.
    coordinator.cancel(other.pending->pendingID, *state);
    EXPECT_FALSE(state->sessionState().pendingSessionOpen());
    EXPECT_EQ(coordinator.pendingID(), ours);
    EXPECT_FALSE(coordinator.sourceRestoreRequested());
    EXPECT_EQ(state->prompt(), QStringLiteral("Existing"));
}

TEST_F(WorkspaceHandoffCoordinatorTest, AStaleConfirmationIsAskedAgainUnderANewIdentifier)
{
    holdSession(QStringLiteral("Existing"));
    const Uuid first = parked(*state);
    // Edited after the dialog was asked for.
    ASSERT_FALSE(state->sessionState().setEditableText(QStringLiteral("Existing, edited")));

    // The user agreed to replace "Existing", but the session now holds other text. The state
    // therefore parks the opening again instead of losing the edit, and the coordinator moves its
    // wait to the new id.
    const SessionOpenResult again = coordinator.confirm(first, *state);

    ASSERT_EQ(again.kind, SessionOpenResult::Kind::RequiresReplacement);
    EXPECT_NE(again.pending->pendingID, first);
    EXPECT_EQ(coordinator.pendingID(), again.pending->pendingID);
    EXPECT_EQ(state->prompt(), QStringLiteral("Existing, edited"));
    EXPECT_FALSE(coordinator.focusRequest());

    // Nothing was edited since the second question, so this answer is accepted.
    EXPECT_EQ(coordinator.confirm(again.pending->pendingID, *state).kind, SessionOpenResult::Kind::Opened);
    EXPECT_EQ(state->prompt(), QStringLiteral("Incoming"));
    expectFocusOnCurrentSession(*state);
}

TEST_F(WorkspaceHandoffCoordinatorTest, ARefusedOpeningAsksForTheSourceBackAndClearsAnEarlierWait)
{
    holdSession(QStringLiteral("Existing"));
    // Leaves a wait behind, so the refusal below has something to clear.
    parked(*state);
    state->setScreen(WorkspaceScreen::Recipes);
    // Each 'x' takes one byte in UTF-8, so this text is exactly one byte over the limit.
    const QString oversized(SessionText::kPromptBytes + 1, QLatin1Char('x'));

    const SessionOpenResult result = coordinator.open(handoff(oversized), *state);

    ASSERT_EQ(result.kind, SessionOpenResult::Kind::Rejected);
    EXPECT_EQ(result.issue, SessionInputIssue::PromptTooLarge);
    EXPECT_FALSE(coordinator.pendingID());
    EXPECT_TRUE(coordinator.sourceRestoreRequested());
    EXPECT_FALSE(coordinator.focusRequest());
    EXPECT_EQ(state->prompt(), QStringLiteral("Existing"));
    EXPECT_EQ(state->screen(), WorkspaceScreen::Recipes);
}

TEST_F(WorkspaceHandoffCoordinatorTest, OnlyTheLatestOpeningsStateIsActedFor)
{
    // A second live state, so that an answer can come from a state that didn't make the opening.
    std::unique_ptr<WorkspaceState> other = build();
    holdSession(QStringLiteral("Existing"));
    const Uuid ours = parked(*state);

    // The same identifier answered by another Workspace state changes nothing here.
    EXPECT_EQ(coordinator.confirm(ours, *other).kind, SessionOpenResult::Kind::Rejected);
    // The rejection came from a state that isn't the owner, so it is not applied. Otherwise the
    // real dialog's answer would find no wait.
    EXPECT_EQ(coordinator.pendingID(), ours);
    EXPECT_FALSE(coordinator.sourceRestoreRequested());

    const QString oversized(SessionText::kPromptBytes + 1, QLatin1Char('x'));
    coordinator.open(handoff(oversized), *state);
    ASSERT_TRUE(coordinator.sourceRestoreRequested());
    // Only the owner can use up the restore request; the call for `other` leaves it standing.
    coordinator.restoreSourceIfRequested(*other);
    EXPECT_TRUE(coordinator.sourceRestoreRequested());

    // The owner lapses with its state; no other state takes its place.
    state.reset();
    // The coordinator doesn't keep the state alive: `owner()` reads as null once the state is
    // destroyed, while the restore request itself remains.
    EXPECT_EQ(coordinator.owner(), nullptr);
    coordinator.restoreSourceIfRequested(*other);
    EXPECT_TRUE(coordinator.sourceRestoreRequested());

    // A new opening makes its state the owner.
    EXPECT_EQ(coordinator.open(handoff(QStringLiteral("Fresh")), *other).kind, SessionOpenResult::Kind::Opened);
    EXPECT_EQ(coordinator.owner(), other.get());
    EXPECT_FALSE(coordinator.sourceRestoreRequested());
}

// A window of text views that records which one took the focus.
struct RecordingFocusWindow {
    // An empty `text` is a view that can't give its text; it must be passed over even when it is
    // editable.
    struct View {
        bool editable;
        std::optional<QString> text;
    };

    // The callbacks capture `this`, so the recorder must outlive the window and stay in place. In
    // return, later changes to `sheet` and `views` are seen through the same window.
    WorkspaceFocusWindow window()
    {
        return WorkspaceFocusWindow{
            .hasAttachedSheet = [this] { return sheet; },
            .textViews =
                [this] {
                    // Counts how often the views are asked for, which shows whether a check
                    // stopped the attempt before it came to the views.
                    ++layouts;
                    QList<WorkspaceFocusWindow::TextView> found;
                    for (qsizetype index = 0; index < views.size(); ++index) {
                        // `index` is captured by value, so each callback records its own position
                        // and not the last one of the loop.
                        found.append({views[index].editable, views[index].text, [this, index] { focused = index; }});
                    }
                    return found;
                },
        };
    }

    bool sheet = false;
    QList<View> views;
    int layouts = 0;
    // Keeps the last recorded view until it is reset; a test that expects no focus must clear it
    // first.
    std::optional<qsizetype> focused;
};

TEST_F(WorkspaceHandoffCoordinatorTest, TheFocusGoesToTheFirstEditableViewHoldingThePromptExactly)
{
    // Holds a CR LF pair, a line separator and a no-break space, which a comparison of flattened
    // text would treat as equal to plain breaks and spaces.
    const QString text = QStringLiteral("Line one\r\nline\u2028two\u00A0end");
    ASSERT_EQ(coordinator.open(handoff(text), *state).kind, SessionOpenResult::Kind::Opened);
    ASSERT_TRUE(coordinator.focusRequest());

    RecordingFocusWindow recording;
    // What a widget would give back: line breaks and the no-break space lost.
    recording.views = {{true, QStringLiteral("Line one\nline\ntwo end")},
                       {false, text},
                       {true, std::nullopt},
                       {true, text},
                       {true, text}};
    const WorkspaceFocusWindow window = recording.window();

    // Nothing happens without a window or while a sheet is open; the request stays.
    coordinator.focusWorkspace(nullptr, *state);
    recording.sheet = true;
    coordinator.focusWorkspace(&window, *state);
    EXPECT_FALSE(recording.focused);
    // The sheet is checked before the views are collected, so the count is still zero.
    EXPECT_EQ(recording.layouts, 0);
    ASSERT_TRUE(coordinator.focusRequest());

    recording.sheet = false;
    coordinator.focusWorkspace(&window, *state);
    // View 0 has flattened text, view 1 is read-only and view 2 has no text. Views 3 and 4 both
    // qualify, and the first of them wins.
    EXPECT_EQ(recording.focused, 3) << "the first editable view whose model holds the prompt byte for byte";
    EXPECT_FALSE(coordinator.focusRequest()) << "carried out once";

    // A request for a session that was edited since is never carried out.
    ASSERT_EQ(coordinator.open(handoff(QStringLiteral("Other")), *state).kind,
              SessionOpenResult::Kind::RequiresReplacement);
    const Uuid pending = *coordinator.pendingID();
    ASSERT_EQ(coordinator.confirm(pending, *state).kind, SessionOpenResult::Kind::Opened);
    ASSERT_TRUE(coordinator.focusRequest());
    // Still holds 3 from the successful attempt above.
    recording.focused.reset();
    recording.views = {{true, QStringLiteral("Other")}};
    ASSERT_EQ(state->sessionState().setEditableText(QStringLiteral("Other, edited")), std::nullopt);
    // The view matches the current prompt exactly, so only the edit made after the request can be
    // what stops the focus.
    recording.views = {{true, QStringLiteral("Other, edited")}};
    coordinator.focusWorkspace(&window, *state);
    EXPECT_FALSE(recording.focused);
    EXPECT_TRUE(coordinator.focusRequest()) << "kept until the next opening replaces it";

    // With no view holding the prompt, the request stays for a later attempt.
    ASSERT_EQ(coordinator.open(handoff(QStringLiteral("Third")), *state).kind,
              SessionOpenResult::Kind::RequiresReplacement);
    ASSERT_EQ(coordinator.confirm(*coordinator.pendingID(), *state).kind, SessionOpenResult::Kind::Opened);
    // The trailing space alone makes the text differ: nothing is trimmed before the comparison.
    recording.views = {{true, QStringLiteral("Third ")}};
    coordinator.focusWorkspace(&window, *state);
    EXPECT_FALSE(recording.focused);
    ASSERT_TRUE(coordinator.focusRequest());
    recording.views = {{true, QStringLiteral("Third")}};
    coordinator.focusWorkspace(&window, *state);
    EXPECT_EQ(recording.focused, 0);
}

TEST_F(WorkspaceHandoffCoordinatorTest, ObserversHearOnlyRealChanges)
{
    holdSession(QStringLiteral("Existing"));
    parked(*state);
    // A copy of the real pending opening, so that a step can report the same wait again under the
    // same id.
    const PendingSessionOpen pending = *state->sessionState().pendingSessionOpen();
    notified.clear();

    // The steps run in order on one coordinator, and each expects only the fields that differ from
    // the step before. At the start there is a wait and no focus request. "opened" ends the wait
    // and adds a request, giving two entries in that order; "rejected" adds only the restore
    // request, as the wait is already gone. Calling `resolve` directly skips the clearing that
    // `open` does first, so "another wait" changes the pending id alone.
    const struct {
        const char* name;
        SessionOpenResult result;
        std::vector<Field> expected;
    } steps[] = {
        {"the same wait again", SessionOpenResult::requiresReplacement(pending), {}},
        {"opened", SessionOpenResult::opened(Uuid::generate()), {Field::PendingID, Field::FocusRequest}},
        {"rejected", SessionOpenResult::rejected(SessionInputIssue::InvalidRecords), {Field::SourceRestoreRequested}},
        {"rejected again", SessionOpenResult::rejected(SessionInputIssue::PromptTooLarge), {}},
        {"another wait", SessionOpenResult::requiresReplacement(pending), {Field::PendingID}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        notified.clear();
        coordinator.resolve(step.result, *state);
        EXPECT_EQ(notified, step.expected);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
