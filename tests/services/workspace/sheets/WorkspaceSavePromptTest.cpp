/*
 * Checks how text from History, a session result, the clipboard or a blank sheet is saved as a
 * literal prompt. An opener fills a SavePromptForm with text and its source; saves and slot
 * requests then take the form's id and are judged after the store settles. Success closes the
 * sheet, while a slot conflict or a failed favourite leaves it open with an issue. A form
 * cancelled during its save becomes the recovery form until that save ends, and after a failure it
 * can be resumed.
 */
#include "services/workspace/WorkspaceState.h"

#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"

#include <gtest/gtest.h>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Form = SavePromptForm;
using Toast = test::WorkspaceToast;
using Kind = WorkspaceToasts::Kind;
const Date kNow = test::kWorkspaceNow;

// The result is dereferenced unchecked, so the character must be one that RecipeSlot accepts, such
// as '1'.
RecipeSlot slot(char text)
{
    return *RecipeSlot::fromRawValue(QString(QLatin1Char(text)));
}

class WorkspaceSavePromptTest : public test::WorkspaceRecipeStoreTest {
protected:
    // A saved literal prompt pinned to `pinned`.
    RecipeStoreSnapshot pinnedPrompt(RecipeSlot pinned)
    {
        // Writes straight to the store and not through a form, which lets a test change a pin
        // while an open form still holds older bindings.
        test::Reply<RecipeStoreSnapshot> reply;
        EXPECT_TRUE(store->createRecipe(QStringLiteral("Pinned"), QStringLiteral("Pinned text"), 1,
                                        RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, pinned,
                                        std::nullopt, Uuid::generate(), kNow, reply.callback()));
        settle(*store);
        return *reply.value();
    }

    // The open form named and with its bindings loaded.
    std::shared_ptr<Form> openNamed(const QString& name)
    {
        // Expectations instead of assertions, because the ASSERT macros cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(state->savePrompt().openNewSavedPrompt());
        std::shared_ptr<Form> form = state->savePrompt().savePromptForm();
        form->setName(name);
        form->setText(QStringLiteral("Text of ") + name);
        // Slot requests are refused until the bindings are loaded, so the helper waits for them
        // here.
        settle(*store);
        EXPECT_TRUE(form->bindingsLoaded());
        return form;
    }

    // Asks the store for the pins as they are now, independent of what a form has read.
    std::vector<RecipeSlotBinding> bindings()
    {
        test::Reply<std::vector<RecipeSlotBinding>> reply;
        store->loadRecipeSlotBindings(reply.callback());
        settle(*store);
        return *reply.value();
    }

    // A session with one submission of `action` answered by `result`.
    SessionResult answered(SessionAction action, SessionResultStatus status, const QString& output,
                           std::int64_t originalBytes = -1)
    {
        // Every call builds a new session and puts it in place of the held one, so a result from
        // an earlier call no longer belongs to the workspace.
        PromptSession session =
            *PromptSession::create(QStringLiteral("Prompt"), SessionProvenance::typed(), Uuid::generate(), kNow);
        const SessionSubmission submission =
            *session.addSubmission(action, std::nullopt, std::nullopt, Uuid::generate(), kNow);
        SessionResult result;
        result.requestID = Uuid::generate();
        result.submissionID = submission.id;
        result.provider = SessionProviderSnapshot{QStringLiteral("claude"), QStringLiteral("Claude Code")};
        result.createdAt = kNow;
        result.status = status;
        result.setOutput(output);
        // A negative count means none was given. It is set after setOutput so that this value
        // stands: 1000 bytes against the six of "Answer" marks the output as cut.
        if (originalBytes >= 0) {
            result.originalOutputBytes = originalBytes;
        }
        // A running result has no completion time yet.
        if (status != SessionResultStatus::Running) {
            result.completedAt = kNow;
        }
        EXPECT_TRUE(session.addResult(result));
        // Read before the session is moved into the state on the next step.
        sessionID = session.sessionID;
        WorkspaceStateTesting::setSession(*state, std::move(session));
        return result;
    }

    // The session made by the latest answered call, for comparison with the provenance of a
    // capture.
    Uuid sessionID;
};

TEST_F(WorkspaceSavePromptTest, EachOpenerPrefillsItsSourceAndProvenance)
{
    // The line break matters: the provenance label is expected on one line, as "Fix the build".
    PromptStub stub{.id = Uuid::generate(), .text = QStringLiteral("Fix\nthe build"), .createdAt = kNow,
                    .updatedAt = kNow};
    // Carries both a text and an error. The error is what gets captured, and the response counts
    // as partial.
    StubResponse failed{.id = Uuid::generate(), .stubID = stub.id, .text = QStringLiteral("ignored"), .createdAt = kNow,
                        .error = QStringLiteral("Timed out")};
    // Differs from the failed response only in its stub id, so the mismatch alone explains the
    // refusal.
    StubResponse foreign = failed;
    foreign.stubID = Uuid::generate();
    EXPECT_FALSE(state->savePrompt().captureHistoryResponse(stub, foreign));
    EXPECT_EQ(state->savePrompt().savePromptForm(), nullptr);

    ASSERT_TRUE(state->savePrompt().captureHistoryResponse(stub, failed));
    const std::shared_ptr<Form> history = state->savePrompt().savePromptForm();
    EXPECT_EQ(history->text(), QStringLiteral("Timed out"));
    EXPECT_EQ(history->source().label(), QStringLiteral("Selected History response"));
    EXPECT_TRUE(history->source().requiresAcknowledgement());
    ASSERT_TRUE(history->source().provenance());
    EXPECT_EQ(history->source().provenance()->sourceKind, QStringLiteral("historyResponse"));
    EXPECT_EQ(history->source().provenance()->sourceLabel, QStringLiteral("Fix the build"));
    EXPECT_EQ(history->source().provenance()->resultLabel, QStringLiteral("Error response"));
    EXPECT_TRUE(history->source().provenance()->isPartial);
    // Another opener meanwhile opens nothing.
    EXPECT_FALSE(state->savePrompt().openNewSavedPrompt());
    EXPECT_EQ(state->savePrompt().savePromptForm(), history);
    // Save demands the acknowledgement of the partial text.
    history->setName(QStringLiteral("Timeout"));
    // The name is already filled in, which leaves the missing acknowledgement as the reason to
    // refuse.
    EXPECT_FALSE(state->savePrompt().savePrompt(history->id(), std::nullopt, std::nullopt));
    EXPECT_EQ(history->notice(), QStringLiteral("Acknowledge saving the exact captured partial text before continuing."));
    state->savePrompt().cancelSavePrompt(history->id());
    EXPECT_EQ(state->savePrompt().savePromptRecoveryForm(), nullptr);  // dropped: nothing was in flight
    settle(*store);

    // Partial follows from a result that is still running, truncated from an output cut short. A
    // Coach result opens no form at all.
    const struct {
        const char* name;
        SessionAction action;
        SessionResultStatus status;
        std::int64_t originalBytes;
        bool opens;
        QString label;
        bool partial;
        bool truncated;
    } cases[] = {
        {"completed run", SessionAction::Run, SessionResultStatus::Completed, -1, true, QStringLiteral("Run output"),
         false, false},
        {"cut compare", SessionAction::Compare, SessionResultStatus::Completed, 1000, true,
         QStringLiteral("Compare output"), false, true},
        {"running improve", SessionAction::Improve, SessionResultStatus::Running, -1, true,
         QStringLiteral("Workspace Improve output"), true, false},
        {"coach", SessionAction::Coach, SessionResultStatus::Completed, -1, false, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionResult result = answered(c.action, c.status, QStringLiteral("Answer"), c.originalBytes);
        // An assertion, because the checks below need an open form when the row expects one.
        ASSERT_EQ(state->savePrompt().captureWorkspaceResult(result), c.opens);
        if (!c.opens) {
            continue;
        }
        const std::shared_ptr<Form> form = state->savePrompt().savePromptForm();
        const RecipeProvenance& provenance = *form->source().provenance();
        EXPECT_EQ(form->text(), QStringLiteral("Answer"));
        EXPECT_EQ(form->source().label(), c.label);
        // Built from the raw value of the action followed by "Output".
        EXPECT_EQ(provenance.sourceKind, rawValue(c.action) + QStringLiteral("Output"));
        EXPECT_EQ(provenance.sourceID, std::optional(sessionID));
        EXPECT_EQ(provenance.resultID, std::optional(result.requestID));
        EXPECT_EQ(provenance.resultLabel, QStringLiteral("Claude Code"));
        EXPECT_EQ(provenance.revisionLabel, QStringLiteral("Workspace revision 0"));
        EXPECT_EQ(provenance.isPartial, c.partial);
        EXPECT_EQ(provenance.isTruncated, c.truncated);
        // Either flag is enough: the cut compare has completed and still needs the
        // acknowledgement.
        EXPECT_EQ(form->source().requiresAcknowledgement(), c.partial || c.truncated);
        // Only one sheet may be open, so this one has to close before the next row can capture.
        state->savePrompt().cancelSavePrompt(form->id());
        settle(*store);
    }
    // A result the session no longer holds.
    const SessionResult gone = answered(SessionAction::Run, SessionResultStatus::Completed, QStringLiteral("Answer"));
    // Replaces the session, so the result kept above is now unknown to the workspace although its
    // content is the same.
    answered(SessionAction::Run, SessionResultStatus::Completed, QStringLiteral("Answer"));
    EXPECT_FALSE(state->savePrompt().captureWorkspaceResult(gone));
}

TEST_F(WorkspaceSavePromptTest, TheClipboardIsReadOnlyForASheetThatCanOpen)
{
    // All that counts is that some recipe sheet is open. With no session held the first opener
    // refuses, and the second then opens on a saved template.
    ASSERT_TRUE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current) ||
                state->recipeSheets().openRecipeRevisionEditor(saved(QStringLiteral("T"), QStringLiteral("{{x}}")),
                                                Uuid::generate()));
    EXPECT_FALSE(state->savePrompt().openClipboardSavedPrompt());
    // The refusal comes before the clipboard is touched, so an opening that cannot succeed neither
    // reads it nor shows a toast.
    EXPECT_EQ(clipboardReads, 0);
    EXPECT_TRUE(toasts.empty());
    state->recipeSheets().cancelRecipeEditor(state->recipeSheets().recipeEditor()->id());

    // Missing text and empty text are treated alike. Each attempt shows the same toast, which is
    // why two equal ones are expected.
    for (const std::optional<QString>& held : {std::optional<QString>(), std::optional(QString())}) {
        clipboardText = held;
        EXPECT_FALSE(state->savePrompt().openClipboardSavedPrompt());
    }
    EXPECT_EQ(toasts, std::vector<Toast>(2, Toast{QStringLiteral("Clipboard has no plain text"), Kind::Info, 2.0}));

    clipboardText = QStringLiteral("Copied\r\ntext");
    ASSERT_TRUE(state->savePrompt().openClipboardSavedPrompt());
    // The text is taken exactly as copied, with CR LF intact.
    EXPECT_EQ(state->savePrompt().savePromptForm()->text(), QStringLiteral("Copied\r\ntext"));
    EXPECT_EQ(state->savePrompt().savePromptForm()->source().label(), QStringLiteral("Clipboard · explicit capture"));
}

TEST_F(WorkspaceSavePromptTest, AnOccupiedSlotIsTakenOverOnlyAfterConfirmingItsCurrentPin)
{
    // Kept to compare with the occupant that the confirmation shows later.
    const RecipeStoreSnapshot pinned = pinnedPrompt(slot('1'));

    // A free slot is pinned by the save at once.
    std::shared_ptr<Form> form = openNamed(QStringLiteral("Free"));
    // The form knows this slot to be free, so the request saves and pins with no confirmation
    // step.
    ASSERT_TRUE(state->savePrompt().requestSavePromptAssignment(form->id(), slot('2')));
    settle(*store);
    EXPECT_EQ(state->savePrompt().savePromptForm(), nullptr);

    form = openNamed(QStringLiteral("Takeover"));
    // Accepted, but nothing is saved yet: the form is pending while the present occupant is looked
    // up, and settling brings up the confirmation.
    ASSERT_TRUE(state->savePrompt().requestSavePromptAssignment(form->id(), slot('1')));
    EXPECT_TRUE(form->isPending());
    settle(*store);
    ASSERT_TRUE(form->assignmentConfirmation());
    EXPECT_EQ(form->assignmentConfirmation()->snapshot, pinned);
    // An id that is not the shown confirmation's is refused and uses nothing up; the right id
    // still works afterwards.
    EXPECT_FALSE(state->savePrompt().confirmSavePromptAssignment(form->id(), Uuid::generate()));
    ASSERT_TRUE(state->savePrompt().confirmSavePromptAssignment(form->id(), form->assignmentConfirmation()->id));
    settle(*store);
    EXPECT_EQ(state->savePrompt().savePromptForm(), nullptr);
    ASSERT_TRUE(form->savedSnapshot());

    std::map<QString, Uuid> pins;
    for (const RecipeSlotBinding& binding : bindings()) {
        pins[binding.slot.rawValue()] = binding.recipeID;
    }
    EXPECT_EQ(pins[QStringLiteral("1")], form->savedSnapshot()->recipe.id);
    // Slot 1 now points to the new recipe and slot 2 to the one saved first. The former occupant
    // was displaced, not moved to another slot.
    EXPECT_EQ(pins.size(), 2u);

    // Re-pinned after the form read the pins: the form must read them again.
    form = openNamed(QStringLiteral("Late"));
    // The form finished loading its bindings before this pin was made, so it still takes slot 3
    // for free.
    pinnedPrompt(slot('3'));
    ASSERT_TRUE(state->savePrompt().requestSavePromptAssignment(form->id(), slot('3')));  // free as far as the form knows
    settle(*store);
    EXPECT_EQ(form->issue(), std::optional(RecipeStoreIssue::slotConflict()));
    // The conflict proves the loaded pins outdated, so they are dropped. Even the request for slot
    // 4 is then refused, and the form stays open with its text.
    EXPECT_FALSE(form->bindingsLoaded());
    EXPECT_FALSE(state->savePrompt().requestSavePromptAssignment(form->id(), slot('4')));
    EXPECT_EQ(state->savePrompt().savePromptForm(), form);
}

TEST_F(WorkspaceSavePromptTest, AFailedFavouriteIsRetriedAloneUnlessTheFormWasEditedSince)
{
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "unchanged");
        toasts.clear();
        // Both passes share one store, so the counts are taken relative to what the earlier pass
        // left behind.
        const std::size_t before = store->recipes().size();
        std::shared_ptr<Form> form = openNamed(edited ? QStringLiteral("Edited") : QStringLiteral("Kept"));
        form->setIsFavorite(true);
        ASSERT_TRUE(state->savePrompt().savePrompt(form->id(), std::nullopt, std::nullopt));
        // The saved recipe is being renamed when its favourite is asked for.
        store->flush();
        // The create has been written, but its answer has not been delivered to the form. The new
        // id is therefore looked up in the database by name, which differs between the two passes.
        std::optional<Uuid> created;
        const auto stored = connection()->queryRecipes();
        for (const Recipe& recipe : *stored) {
            if (recipe.name == form->name()) {
                created = recipe.id;
            }
        }
        ASSERT_TRUE(created);
        test::Reply<Recipe> renamed;
        // Renaming to the same name alters nothing visible; it is there to keep the recipe busy.
        ASSERT_TRUE(store->renameRecipe(*created, form->name(), kNow, renamed.callback()));
        // Delivers the create's answer by hand while the rename is still under way. The form then
        // asks for the favourite and is told that a write is already pending.
        for (auto& delivery : takeDeliveries()) {
            delivery();
        }
        EXPECT_EQ(form->issue(), std::optional(RecipeStoreIssue::alreadyPending()));
        settle(*store);
        EXPECT_EQ(state->savePrompt().savePromptForm(), form);
        EXPECT_EQ(form->notice(),
                  QStringLiteral("Prompt saved. Favorite was not changed. Retry Save to favorite this saved entry."));
        ASSERT_TRUE(form->savedSnapshot());
        // The prompt itself was saved even though the sheet stays open, and no success toast
        // appears until the favourite is done as well.
        EXPECT_EQ(store->recipes().size(), before + 1);
        EXPECT_TRUE(toasts.empty());

        if (edited) {
            // After an edit the saved entry no longer matches the form, so the retry has to write
            // the prompt again.
            form->setText(QStringLiteral("Better text"));
        }
        ASSERT_TRUE(state->savePrompt().savePrompt(form->id(), std::nullopt, std::nullopt));
        settle(*store);
        EXPECT_EQ(state->savePrompt().savePromptForm(), nullptr);
        EXPECT_EQ(toasts, std::vector<Toast>({{QStringLiteral("Prompt saved"), Kind::Success, 2.0}}));
        EXPECT_TRUE(form->savedSnapshot()->recipe.isFavorite);
        EXPECT_EQ(form->savedSnapshot()->revision.templateText, form->text());
        // An unchanged retry only sets the favourite, leaving one new recipe. The edited one
        // creates a second beside the first, which makes two.
        EXPECT_EQ(store->recipes().size(), before + (edited ? 2 : 1));
    }
}

TEST_F(WorkspaceSavePromptTest, AFormClosedWhileSavingIsKeptUntilItsSaveEnds)
{
    std::shared_ptr<Form> form = openNamed(QStringLiteral("Closed"));
    ASSERT_TRUE(state->savePrompt().savePrompt(form->id(), std::nullopt, std::nullopt));
    // Cancelling with a save in flight moves the form to recovery instead of dropping it, so that
    // its text survives a failure.
    state->savePrompt().cancelSavePrompt(form->id());
    EXPECT_EQ(state->savePrompt().savePromptRecoveryForm(), form);
    settle(*store);
    // A successful save leaves nothing to recover, so the form is let go and only the toast tells
    // of it.
    EXPECT_EQ(state->savePrompt().savePromptRecoveryForm(), nullptr);
    EXPECT_EQ(toasts, std::vector<Toast>({{QStringLiteral("Prompt submitted before closing was saved"), Kind::Success,
                                           2.0}}));

    toasts.clear();
    form = openNamed(QStringLiteral("Failing"));
    // Set after the form has loaded and before the save, so that the create is the step that
    // fails.
    failOn(test::Operation::Create);
    ASSERT_TRUE(state->savePrompt().savePrompt(form->id(), std::nullopt, std::nullopt));
    state->savePrompt().cancelSavePrompt(form->id());
    settle(*store);
    EXPECT_EQ(toasts, std::vector<Toast>({{QStringLiteral("Prompt save failed. Your captured draft is available in "
                                                          "Recipes."),
                                           Kind::Info, 5.0}}));
    // Resuming brings back the very same form, with its text and the issue from the failed save,
    // and empties the recovery place.
    ASSERT_TRUE(state->savePrompt().resumeSavePromptDraft());
    EXPECT_EQ(state->savePrompt().savePromptForm(), form);
    EXPECT_EQ(form->text(), QStringLiteral("Text of Failing"));
    EXPECT_TRUE(form->issue());
    EXPECT_EQ(state->savePrompt().savePromptRecoveryForm(), nullptr);
    // Ends the forced failure set up above.
    clearFailures();
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
