/*
 * Follows a stored local prompt draft into its sheet and from there into a workspace session. The
 * tests hold a draft through the editor, resume it into a sheet and then track that sheet by its
 * id. Closing or preparing a hand-off only starts the dismissal; the captured text is opened when
 * localPromptDidDismiss reports the same id. WorkspaceStateTesting reads the hand-off directly and
 * plants the states that compete with it.
 */
#include "services/workspace/WorkspaceState.h"

#include "services/workspace/WorkspaceSheetFixture.h"
#include "services/workspace/WorkspaceStateTesting.h"

#include "services/editing/LocalPromptEditorController.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "stores/LocalPromptDraftStore.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Testing = WorkspaceStateTesting;
using Open = LocalPromptState::LocalPromptOpen;

const Date kNow = test::kWorkspaceSheetStart;

class WorkspaceLocalPromptTest : public test::WorkspaceSheetFixture {
protected:
    // A copy of a saved literal prompt opened in the local prompt editor,
    // which writes it to the draft store.
    LocalPromptDraft holdDraft(const QString& text = QStringLiteral("Summarise\r\nthis"))
    {
        // Both create calls are dereferenced unchecked, so a caller must pass text that the
        // revision factory accepts.
        const Recipe recipe = *Recipe::create(Uuid::generate(), QStringLiteral("Summary"), false, kNow, kNow);
        const RecipeRevision source = *RecipeRevision::create(
            Uuid::generate(), recipe.id, 2, text, 1, RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, kNow);
        EXPECT_TRUE(state->localPromptEditor().open({recipe, source}));
        // Taken by value, so the returned draft keeps its first state even after retype changes
        // the session's own.
        const LocalPromptDraft draft = editedDraft();
        EXPECT_EQ(drafts->draft(), draft);
        return draft;
    }

    // A reference into the live session: it needs an open draft and changes with later edits.
    const LocalPromptDraft& editedDraft() const { return state->localPromptEditor().session()->draft(); }

    // Replaces the candidate as the user would in the sheet's editor.
    void retype(const QString& text)
    {
        WorkspaceEditorSession& editor = state->localPromptEditor().session()->editor();
        // Selecting from 0 to the full length makes the insert replace the candidate instead of
        // adding to it. A failed assertion here leaves only this helper, so a caller that depends
        // on the edit has to check it again.
        editor.select({0, editor.text().size()});
        ASSERT_TRUE(editor.insertText(text, EditingSession::EditKind::Other));
    }

    // Dereferences the presentation, so it may be called only while a sheet is shown. Keep the id
    // beforehand if it is needed after a close or a hand-off.
    Uuid shownID() const { return state->localPrompt().localPromptPresentation()->id; }
};

TEST_F(WorkspaceLocalPromptTest, ResumingShowsOneSheetForTheStoredDraftOnly)
{
    EXPECT_FALSE(state->localPrompt().resumeLocalPromptDraft());  // no draft, healthy storage
    EXPECT_FALSE(state->localPrompt().hasActiveLocalPrompt());

    holdDraft();
    // Starts from another screen, so that the later check proves the resume itself switched to
    // Recipes.
    state->setScreen(WorkspaceScreen::Run);
    ASSERT_TRUE(state->localPrompt().resumeLocalPromptDraft());
    const Uuid first = shownID();
    EXPECT_EQ(state->screen(), WorkspaceScreen::Recipes);
    EXPECT_TRUE(state->localPrompt().resumeLocalPromptDraft());
    EXPECT_EQ(shownID(), first);

    // Close keeps the sheet active until its dismissal is reported.
    state->localPrompt().closeLocalPromptEditor(Uuid::generate());
    // The random id matches no sheet, so that close changed nothing.
    EXPECT_TRUE(state->localPrompt().localPromptPresentation());
    state->localPrompt().closeLocalPromptEditor(first);
    EXPECT_EQ(state->localPrompt().localPromptPresentation(), std::nullopt);
    EXPECT_EQ(state->localPrompt().localPromptSheetDismissingID(), std::optional(first));
    EXPECT_TRUE(state->localPrompt().hasActiveLocalPrompt());
}

TEST_F(WorkspaceLocalPromptTest, OpenInWorkspaceIsRefusedWhileAnotherHandoffIsUnderway)
{
    holdDraft();
    ASSERT_TRUE(state->localPrompt().resumeLocalPromptDraft());

    // Each row sets up one obstacle and removes it again, so that every refusal has a single cause
    // and the last part starts clear.
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
    } blockers[] = {
        {"a replacement from elsewhere is pending",
         [this] {
             PendingSessionOpen pending;
             pending.pendingID = Uuid::generate();
             Testing::setPendingSessionOpen(*state, pending);
         },
         [this] { Testing::setPendingSessionOpen(*state, std::nullopt); }},
        {"another local hand-off exists",
         [this] {
             Testing::setLocalPromptOpen(*state, Open{Uuid::generate(), std::nullopt, Open::Other{Uuid::generate()}});
         },
         [this] { Testing::setLocalPromptOpen(*state, std::nullopt); }},
    };
    for (const auto& blocker : blockers) {
        SCOPED_TRACE(blocker.name);
        blocker.arrange();
        EXPECT_FALSE(state->localPrompt().prepareLocalPromptOpen(shownID()));
        // A refused hand-off must leave the sheet on screen, with the draft still within the
        // user's reach.
        EXPECT_TRUE(state->localPrompt().localPromptPresentation());
        blocker.undo();
    }

    // An earlier sheet's dismissal not reported yet.
    const Uuid earlier = shownID();
    // No localPromptDidDismiss follows this close, so the resumed sheet appears while the earlier
    // one is still counted as dismissing. That alone must block the hand-off.
    state->localPrompt().closeLocalPromptEditor(earlier);
    ASSERT_TRUE(state->localPrompt().resumeLocalPromptDraft());
    EXPECT_FALSE(state->localPrompt().prepareLocalPromptOpen(shownID()));
    EXPECT_TRUE(state->localPrompt().localPromptPresentation());
}

TEST_F(WorkspaceLocalPromptTest, OpenInWorkspaceCapturesTheTextAndStepsAsideForAnotherSource)
{
    const LocalPromptDraft draft = holdDraft();
    ASSERT_TRUE(state->localPrompt().resumeLocalPromptDraft());
    const Uuid shown = shownID();
    ASSERT_TRUE(state->localPrompt().prepareLocalPromptOpen(shown));
    EXPECT_EQ(state->localPrompt().localPromptPresentation(), std::nullopt);
    EXPECT_EQ(state->localPrompt().localPromptSheetDismissingID(), std::optional(shown));
    // A copy of the hand-off, compared again after the edit below to show that it did not follow
    // the draft.
    const Open open = *Testing::localPromptOpen(*state);
    EXPECT_EQ(open.draftID, std::optional(draft.id));
    // The line break stays as CR LF, and the provenance names the recipe and revision the draft
    // came from.
    EXPECT_EQ(open.phase, Open::Phase(Open::Dismissing{
                              QStringLiteral("Summarise\r\nthis"),
                              SessionProvenance::recipe(draft.source.recipeID, draft.source.id, QStringLiteral("Summary"))}));
    // Edits after Open in Workspace are not taken.
    retype(QStringLiteral("Later"));
    // Without this check the next one could pass merely because the edit had failed.
    ASSERT_EQ(editedDraft().candidate, QStringLiteral("Later"));
    EXPECT_EQ(Testing::localPromptOpen(*state), open);

    // The captured text opens once the sheet has gone.
    ASSERT_TRUE(state->localPrompt().localPromptDidDismiss(shown));
    // The session gets the text captured at the hand-off, not the "Later" typed since.
    EXPECT_EQ(state->prompt(), QStringLiteral("Summarise\r\nthis"));

    // A shown sheet steps aside for another source's confirmation and owns its dialog.
    ASSERT_TRUE(state->localPrompt().resumeLocalPromptDraft());
    const Uuid second = shownID();
    // The session now holds the text handed over above, so typed text from elsewhere needs a
    // confirmed replacement and comes back as pending.
    const SessionOpenResult other = state->sessionState().openSession(QStringLiteral("from the palette"), SessionProvenance::typed());
    ASSERT_EQ(other.kind, SessionOpenResult::Kind::RequiresReplacement);
    const Uuid otherID = other.pending->pendingID;
    EXPECT_EQ(state->localPrompt().localPromptPresentation(), std::nullopt);
    EXPECT_EQ(state->localPrompt().localPromptSheetDismissingID(), std::optional(second));
    // Here the hand-off carries no text. It records the sheet, its draft and the pending id of the
    // other source, and the dismissal token below joins the same three ids.
    EXPECT_EQ(Testing::localPromptOpen(*state), std::optional(Open{second, draft.id, Open::Other{otherID}}));
    EXPECT_EQ(state->localPrompt().localPromptRootDialogDismissalToken(otherID),
              std::optional(LocalPromptState::LocalPromptRootDialogDismissal{otherID, second, draft.id}));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
