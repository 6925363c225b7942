/*
 * Tests editing a copy of a saved prompt in the Workspace's local prompt sheet, driven through the
 * state object and its own editor. A copy request moves a saved revision into the editor's draft
 * and puts the sheet up; the tests follow it by comparing the sheet's id, the revision the draft
 * came from and the visible screen. Later tests hand the draft on towards a session, through the
 * sheet's dismissal and the replacement dialog. Tests that need a second start drop `state` before
 * they build a new one, because the draft and the hand-off are both reached through it.
 */
#include "services/workspace/WorkspaceState.h"

#include "services/editing/LocalPromptEditorController.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/WorkspaceStateTesting.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "stores/DocumentStoreTesting.h"
#include "stores/LocalPromptDraftStore.h"

#include <gtest/gtest.h>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Testing = WorkspaceStateTesting;
using Open = LocalPromptState::LocalPromptOpen;

const QString kDraftPath = QStringLiteral("/data/Scrivlet/local-prompt-draft.json");

class WorkspaceEditCopyTest : public test::WorkspaceRecipeStoreTest {
protected:
    // Looked up through `state` on each call: the tests rebuild `state`, and a reference kept from
    // before would belong to the earlier one.
    LocalPromptEditorController& editor() const { return state->localPromptEditor(); }
    // Comparing two results tells whether the same sheet is still up or another has taken its
    // place; empty means that no sheet is shown.
    std::optional<Uuid> shownID() const
    {
        const auto& shown = state->localPrompt().localPromptPresentation();
        return shown ? std::optional(shown->id) : std::nullopt;
    }
    // The id of the saved revision that the draft was copied from, or empty while the editor has
    // no session.
    std::optional<Uuid> editedSource() const
    {
        return editor().session() ? std::optional(editor().session()->draft().source.id) : std::nullopt;
    }
};

TEST_F(WorkspaceEditCopyTest, EditingACopyOpensItInTheEditorAndShowsTheSheetOnce)
{
    const RecipeStoreSnapshot review = saved(QStringLiteral("Review"), QStringLiteral("Review this"),
                                             RecipeContentKind::LiteralPrompt);
    const RecipeStoreSnapshot tests = saved(QStringLiteral("Tests"), QStringLiteral("Write tests"),
                                            RecipeContentKind::LiteralPrompt);
    ASSERT_EQ(state->screen(), WorkspaceScreen::Run);

    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(review));
    const std::optional<Uuid> shown = shownID();
    ASSERT_TRUE(shown);
    // The sheet works on the state's own editor, so checks made through `editor()` see exactly
    // what the sheet edits.
    EXPECT_EQ(state->localPrompt().localPromptPresentation()->controller, &editor());
    EXPECT_EQ(state->screen(), WorkspaceScreen::Recipes);
    EXPECT_EQ(editedSource(), std::optional(review.revision.id));
    // The draft has reached the store by the time the call returns; no later save step is needed.
    EXPECT_EQ(editor().store().draft(), editor().session()->draft());
    EXPECT_TRUE(state->localPrompt().hasActiveLocalPrompt());

    // With the sheet up, another copy waits for the user's choice in the same sheet.
    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(tests));
    EXPECT_EQ(shownID(), shown);
    EXPECT_EQ(editedSource(), std::optional(review.revision.id));
    // The second request also returns true, but it is only parked: the draft still comes from
    // "Review" while "Tests" waits as the pending source.
    ASSERT_TRUE(editor().pendingSource());
    EXPECT_EQ(editor().pendingSource()->source, tests.revision);
}

TEST_F(WorkspaceEditCopyTest, EditingACopyIsRefusedForAnythingButALiteralWhileNothingElseIsUnderway)
{
    const RecipeStoreSnapshot literal = saved(QStringLiteral("Literal"), QStringLiteral("As is"),
                                              RecipeContentKind::LiteralPrompt);
    const RecipeStoreSnapshot template_ = saved(QStringLiteral("Template"), QStringLiteral("Hi {{who}}"));
    // Still a literal, but its revision now names the template's recipe, so the two halves of the
    // snapshot disagree. The refusal can then only come from that mismatch.
    RecipeStoreSnapshot foreign = literal;
    foreign.revision.recipeID = template_.recipe.id;

    struct Case {
        const char* why;
        RecipeStoreSnapshot snapshot;
        // Run after the state is rebuilt. The lambdas reach `state` through `this` when they are
        // called, so they arrange the new state and not the one that existed when the table was
        // made.
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"a slot template", template_, [] {}},
        {"a revision of another recipe", foreign, [] {}},
        {"quitting", literal, [this] { state->prepareForTermination(); }},
        {"a save-prompt form is open", literal, [this] { ASSERT_TRUE(state->savePrompt().openNewSavedPrompt()); }},
        {"a recipe editor is open", literal,
         [this] {
             holdSession(QStringLiteral("Now"));
             ASSERT_TRUE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
         }},
        {"a recipe fill is open", literal, [&] { ASSERT_TRUE(state->recipeSheets().openRecipeFill(template_)); }},
        {"a local hand-off is under way", literal,
         [this] { Testing::setLocalPromptOpen(*state, Open{Uuid::generate(), std::nullopt, Open::Other{Uuid::generate()}}); }},
        {"a session open waits for confirmation", literal,
         [this] {
             // Only the id is filled in: a parked opening is enough to block the copy, without a
             // real session behind it.
             PendingSessionOpen pending;
             pending.pendingID = Uuid::generate();
             Testing::setPendingSessionOpen(*state, pending);
         }},
        {"the editor refuses the copy", literal,
         [this, literal] {
             // The store already holds a copy the editor never installed.
             const LocalPromptDraft other =
                 *LocalPromptDraft::create(literal.revision, QStringLiteral("Other"), Uuid::generate(), test::kWorkspaceNow);
             ASSERT_EQ(editor().store().replace(other, true), std::nullopt);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        // A new state for each case keeps one block, such as quitting, from causing the refusal in
        // the next case.
        state.reset();
        settle(*store);
        state = build();
        test.arrange();
        // Read after `arrange`, which may itself change the screen; what matters is that the
        // refused call doesn't.
        const WorkspaceScreen screen = state->screen();

        EXPECT_FALSE(state->localPrompt().editSavedPromptCopy(test.snapshot));

        EXPECT_EQ(shownID(), std::nullopt);
        EXPECT_FALSE(editor().session());
        EXPECT_EQ(state->screen(), screen);
    }
}

TEST_F(WorkspaceEditCopyTest, ADamagedDraftFileIsShownEvenWithoutADraftAndACopyIsThenKeptInMemory)
{
    test::FakeDocumentFolder folder;
    // The JSON stops right after a key, so it can't be parsed as a draft.
    const QByteArray damaged("{\"draft\":");
    folder.put(kDraftPath, damaged);
    LocalPromptDraftStore drafts(kDraftPath, folder.operations<DraftFileOperations>(), StorageHealth::Mode::Persistent,
                                 &scheduler);
    state.reset();
    state = build(&drafts);
    ASSERT_FALSE(editor().session());
    EXPECT_EQ(&editor().store(), &drafts);

    // There is no draft to resume, yet the call succeeds and shows the sheet, so the storage
    // problem has a place to appear.
    ASSERT_TRUE(state->localPrompt().resumeLocalPromptDraft());
    const std::optional<Uuid> shown = shownID();
    ASSERT_TRUE(shown);

    const RecipeStoreSnapshot literal = saved(QStringLiteral("Literal"), QStringLiteral("As is"),
                                              RecipeContentKind::LiteralPrompt);
    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(literal));
    // The copy goes into the sheet that is already up. It becomes the draft at once, without
    // waiting as a pending source, because the editor held no session.
    EXPECT_EQ(shownID(), shown);
    EXPECT_EQ(editedSource(), std::optional(literal.revision.id));
    EXPECT_EQ(editor().storageIssue(), drafts.storageHealth().issue());
    state->prepareForTermination();
    // Compared after quitting has been prepared, so that a write made at that late point would
    // show too. The damaged bytes must stay as they were.
    EXPECT_EQ(folder.file(kDraftPath), damaged);
    // The editor uses `drafts`, a local of this test, while `state` belongs to the fixture and
    // would outlive it. Dropping `state` here keeps it from pointing to a destroyed store.
    state.reset();
}

TEST_F(WorkspaceEditCopyTest, TheHandOffFollowsTheDraftTheEditorHoldsNow)
{
    const RecipeStoreSnapshot review = saved(QStringLiteral("Review"), QStringLiteral("Review this"),
                                             RecipeContentKind::LiteralPrompt);
    const RecipeStoreSnapshot tests = saved(QStringLiteral("Tests"), QStringLiteral("Write tests"),
                                            RecipeContentKind::LiteralPrompt);
    const struct {
        const char* why;
        bool replaceDraft;
    } cases[] = {
        {"the same draft comes back", false},
        {"a replaced draft does not", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.why);
        state.reset();
        settle(*store);
        state = build();
        // The held session is what makes the hand-off need a confirmation.
        holdSession(QStringLiteral("Work in progress"));
        ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(review));
        ASSERT_TRUE(state->localPrompt().prepareLocalPromptOpen(*shownID()));
        const Uuid handedOver = *state->localPrompt().localPromptSheetDismissingID();

        // Opening would replace the session: the hand-off waits for the dialog.
        const auto waiting = state->localPrompt().localPromptDidDismiss(handedOver);
        ASSERT_TRUE(waiting && waiting->pending);
        const Uuid dialog = waiting->pending->pendingID;
        // Taken while the dialog is still pending and given back after the cancellation, when the
        // dialog's dismissal is recorded.
        const auto token = state->localPrompt().localPromptRootDialogDismissalToken(dialog);
        ASSERT_TRUE(token);
        if (test.replaceDraft) {
            // The editor already has a draft, so `open` only parks the new source; the second call
            // makes it the draft.
            ASSERT_TRUE(editor().open(tests));
            ASSERT_TRUE(editor().replacePendingSource());
        }
        state->sessionState().cancelSessionReplacement(dialog);
        state->localPrompt().recordLocalPromptRootDialogDismissal(*token);

        EXPECT_EQ(Testing::localPromptOpen(*state), std::nullopt);
        // After the cancellation the sheet returns only if the editor still holds the draft that
        // was handed over.
        EXPECT_EQ(shownID().has_value(), !test.replaceDraft);
        EXPECT_EQ(state->prompt(), QStringLiteral("Work in progress"));
    }

    // A draft replaced before the dismissal is reported ends the hand-off with nothing opened.
    state.reset();
    settle(*store);
    state = build();
    // No session is held this time, so no dialog could delay the opening; the changed draft alone
    // stops it.
    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(review));
    const Uuid shown = *shownID();
    ASSERT_TRUE(state->localPrompt().prepareLocalPromptOpen(shown));
    ASSERT_TRUE(editor().open(tests));
    ASSERT_TRUE(editor().replacePendingSource());
    EXPECT_EQ(state->localPrompt().localPromptDidDismiss(shown), std::nullopt);
    EXPECT_EQ(Testing::localPromptOpen(*state), std::nullopt);
    EXPECT_FALSE(state->session());
    EXPECT_EQ(shownID(), std::nullopt);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
