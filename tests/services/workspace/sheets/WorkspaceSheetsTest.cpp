/*
 * Checks how a filled recipe template or a held local prompt draft leaves its sheet and becomes
 * session text. The path runs from opening a sheet, through a prepare call that closes it, to a
 * dismissal report, which either opens the text or leaves the sheet waiting for a replacement
 * dialog. A waiting sheet comes back in three steps: take the dialog's token, let the pending open
 * go, then record the dismissal with that token. The form tests need no workspace; the sheet tests
 * write waiting states in directly, and the hand-off tests mostly reach them through the public
 * calls.
 */
#include "services/workspace/WorkspaceState.h"

#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeFillForm.h"
#include "services/workspace/WorkspaceSheetFixture.h"
#include "services/workspace/WorkspaceStateTesting.h"

#include "services/editing/LocalPromptEditorController.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "stores/LocalPromptDraftStore.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Fill = RecipeFillForm;
using RenderIssue = RecipeTemplate::RenderIssue;
using Testing = WorkspaceStateTesting;
using Open = LocalPromptState::LocalPromptOpen;

// One fixed instant for the dates of the recipes and revisions built here, so that no snapshot
// depends on the clock.
const Date kNow = test::kWorkspaceSheetStart;

// Creates the recipe under a name known to pass and only then overwrites it, so a caller can get a
// blank name into the snapshot. The text goes straight through RecipeRevision::create and its
// result is dereferenced at once, so it must be text that create accepts for the given kind; a
// test that wants broken text puts it into the revision afterwards.
RecipeStoreSnapshot snapshotOf(const QString& text, RecipeContentKind kind = RecipeContentKind::SlotTemplate,
                               const QString& name = QStringLiteral("Review"))
{
    // The recipe and its revision share this ID. A test that wants a mismatched pair changes the
    // revision's copy.
    const Uuid recipeID = Uuid::generate();
    RecipeStoreSnapshot snapshot{*Recipe::create(recipeID, QStringLiteral("Review"), false, kNow, kNow), {}};
    snapshot.recipe.name = name;  // as a store row may hold it
    snapshot.revision = *RecipeRevision::create(Uuid::generate(), recipeID, 1, text, 1, kind, std::nullopt,
                                                std::nullopt, kNow);
    return snapshot;
}

// Each call generates a new ID, so two pending opens with the same text still count as different
// ones. Fields other than the ID and the text keep their defaults.
PendingSessionOpen pendingOf(const QString& text)
{
    PendingSessionOpen pending;
    pending.pendingID = Uuid::generate();
    pending.text = text;
    return pending;
}

// Each snapshot is broken in one way, and the form has to report that from construction on. The
// issue belongs to the snapshot, which no edit can change, so setting a value must not clear it as
// it clears a render or session issue.
TEST(RecipeFillFormTest, TheCapturedSnapshotIsCheckedOnceAndItsIssueOutlivesEveryEdit)
{
    RecipeStoreSnapshot mismatched = snapshotOf(QStringLiteral("Hi {{who}}"));
    mismatched.revision.recipeID = Uuid::generate();
    RecipeStoreSnapshot unnamed = snapshotOf(QStringLiteral("Hi {{who}}"), RecipeContentKind::SlotTemplate,
                                             QStringLiteral("  "));
    RecipeStoreSnapshot unparsable = snapshotOf(QStringLiteral("Hi {{who}}"));
    // Swapped in after the revision was created from text that parses. The opening braces start at
    // index 3 of "Hi {{who", after 'H', 'i' and the space, and this is the offset the expected
    // parse issue carries.
    unparsable.revision.templateText = QStringLiteral("Hi {{who");

    const struct {
        const char* name;
        RecipeStoreSnapshot snapshot;
        Fill::Issue issue;
    } cases[] = {
        {"recipe and revision disagree", mismatched, Fill::Issue::invalidSnapshot()},
        {"recipe name breaks the rules", unnamed, Fill::Issue::validation(RecipeValidationIssue::blankName())},
        {"template does not parse", unparsable,
         Fill::Issue::templateIssue(RecipeTemplate::ParseIssue::unmatchedOpeningDelimiter(3))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fill form(c.snapshot);
        EXPECT_EQ(form.issue(), std::optional(c.issue));
        // Holds for the first two cases as well, although their template does contain a variable:
        // a form with a bad snapshot offers nothing to fill in.
        EXPECT_TRUE(form.variables().isEmpty());
        form.setValue(QStringLiteral("who"), QStringLiteral("Ada"));
        EXPECT_EQ(form.issue(), std::optional(c.issue));
        // Even with a value set for "who", render hands back the snapshot's issue instead of
        // trying the template.
        EXPECT_EQ(form.render(), std::unexpected(c.issue));
    }
}

TEST(RecipeFillFormTest, RendersTheValuesAndAnyEditClearsTheLastIssue)
{
    // A template without variables renders with no value set, and its CRLF comes through
    // unchanged.
    Fill plain(snapshotOf(QStringLiteral("No variables\r\nhere")));
    EXPECT_EQ(plain.render(), QStringLiteral("No variables\r\nhere"));

    Fill form(snapshotOf(QStringLiteral("Dear {{who}}, see {{what}} by {{who}}.")));
    // Variables are listed in order of first appearance and without repeats: "who" occurs twice in
    // the text but once here.
    EXPECT_EQ(form.variables(), QStringList({QStringLiteral("who"), QStringLiteral("what")}));
    EXPECT_EQ(form.issue(), std::nullopt);

    // The same form runs through all the cases in order, so each one also shows that nothing is
    // left over from the one before.
    const struct {
        const char* name;
        RecipeTemplate::Values values;
        std::expected<QString, Fill::Issue> rendered;
    } cases[] = {
        {"an untouched variable is missing", {{QStringLiteral("who"), QStringLiteral("Ada")}},
         std::unexpected(Fill::Issue::render(RenderIssue::missingValue(QStringLiteral("what"))))},
        {"an erased value is blank, not missing",
         {{QStringLiteral("who"), QString()}, {QStringLiteral("what"), QStringLiteral("it")}},
         std::unexpected(Fill::Issue::render(RenderIssue::blankValue(QStringLiteral("who"))))},
        {"a name the template lacks",
         {{QStringLiteral("who"), QStringLiteral("Ada")}, {QStringLiteral("what"), QStringLiteral("it")},
          {QStringLiteral("whom"), QStringLiteral("x")}},
         std::unexpected(Fill::Issue::render(RenderIssue::extraValue(QStringLiteral("whom"))))},
        {"values go in as typed",
         {{QStringLiteral("who"), QStringLiteral(" Ada ")}, {QStringLiteral("what"), QStringLiteral("{{x}}")}},
         QStringLiteral("Dear  Ada , see {{x}} by  Ada .")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole set of values and does not merge into it. The third case leaves an
        // extra "whom" behind, and the fourth could not render if that entry survived. In the
        // fourth case "{{x}}" is a value, so it is put in as plain text and not expanded again.
        form.setValues(c.values);
        EXPECT_EQ(form.render(), c.rendered);
    }

    // The last case rendered without an issue, so the one set by hand here is the only thing the
    // next call can clear.
    form.setIssue(Fill::Issue::session(SessionInputIssue::PromptTooLarge));
    form.setValues(form.values());  // an unchanged assignment still counts as an edit
    EXPECT_EQ(form.issue(), std::nullopt);
}

class WorkspaceSheetsTest : public test::WorkspaceSheetFixture {
protected:
    // A local copy of a saved literal prompt, opened in the local prompt
    // editor and so held by the draft store.
    Uuid holdDraft()
    {
        // Returns the draft's ID, which a local open must carry for its sheet to come back: a
        // dismissal recorded under another draft's ID ends the open without showing a sheet.
        const RecipeStoreSnapshot source = snapshotOf(QStringLiteral("Summarise"), RecipeContentKind::LiteralPrompt);
        EXPECT_TRUE(state->localPromptEditor().open(source));
        const LocalPromptDraft& draft = state->localPromptEditor().session()->draft();
        EXPECT_EQ(drafts->draft(), draft);
        return draft.id;
    }

    // A fill opened, rendered and closed, that now waits for `pending`'s dialog.
    std::shared_ptr<Fill> fillAwaiting(const PendingSessionOpen& pending, bool ownOpen)
    {
        // Goes through the real open and prepare calls first, so the fill has its value and its
        // presentation is already gone. Only the pending open and the phase are then written in by
        // hand, which lets a test choose them freely.
        EXPECT_TRUE(state->recipeSheets().openRecipeFill(snapshotOf(QStringLiteral("Hi {{who}}"))));
        std::shared_ptr<Fill> fill = state->recipeSheets().recipeFill();
        fill->setValue(QStringLiteral("who"), QStringLiteral("Ada"));
        EXPECT_TRUE(state->recipeSheets().prepareRecipeFillOpen(fill->id()));
        // Has to come before ownership is prepared below, because ownership is refused for an ID
        // that is not the pending open's.
        Testing::setPendingSessionOpen(*state, pending);
        // A fill waiting for its own open keeps the whole pending open, text included; one waiting
        // for another source's dialog keeps just the dialog's ID.
        fill->setPhase(ownOpen ? Fill::Phase(Fill::AwaitingReplacement{pending})
                               : Fill::Phase(Fill::AwaitingOtherRootDialog{pending.pendingID}));
        EXPECT_TRUE(state->recipeSheets().prepareRecipeRootDialogAcknowledgment(fill->id(), pending.pendingID));
        return fill;
    }
};

// Tries each obstacle alone: a literal prompt, a pending session open, a local prompt open and a
// fill already shown. Each obstacle that was set up is cleared before the next, so a refusal can
// have one cause only.
TEST_F(WorkspaceSheetsTest, AFillOpensOnlyForATemplateWhileNoOtherSheetOrOpenIsActive)
{
    EXPECT_FALSE(
        state->recipeSheets().openRecipeFill(snapshotOf(QStringLiteral("Literal"), RecipeContentKind::LiteralPrompt)));
    EXPECT_EQ(state->recipeSheets().recipeFill(), nullptr);

    Testing::setPendingSessionOpen(*state, pendingOf(QStringLiteral("from the palette")));
    EXPECT_FALSE(state->recipeSheets().openRecipeFill(snapshotOf(QStringLiteral("Hi {{who}}"))));
    Testing::setPendingSessionOpen(*state, std::nullopt);

    // Carries no draft ID and waits for a dialog that no pending open matches; that it exists is
    // enough to keep a fill out.
    Testing::setLocalPromptOpen(
        *state, LocalPromptState::LocalPromptOpen{Uuid::generate(), std::nullopt,
                                                LocalPromptState::LocalPromptOpen::Other{Uuid::generate()}});
    EXPECT_FALSE(state->recipeSheets().openRecipeFill(snapshotOf(QStringLiteral("Hi {{who}}"))));
    Testing::setLocalPromptOpen(*state, std::nullopt);

    ASSERT_TRUE(state->recipeSheets().openRecipeFill(snapshotOf(QStringLiteral("Hi {{who}}"))));
    const std::shared_ptr<Fill> first = state->recipeSheets().recipeFill();
    EXPECT_EQ(state->recipeSheets().recipeFillPresentation(), first);
    // The refused second open must also leave the first fill in place, as the pointer comparison
    // below confirms.
    EXPECT_FALSE(state->recipeSheets().openRecipeFill(snapshotOf(QStringLiteral("Bye {{who}}"))));
    EXPECT_EQ(state->recipeSheets().recipeFill(), first);
}

// A question the window asks (Clear, a deletion) is an open form for as long
// as it shows: no sheet opens over it, whichever opener asks, until the last
// question asked is gone.
TEST_F(WorkspaceSheetsTest, AQuestionTheWindowAsksKeepsEveryFormOutUntilItGoes)
{
    std::vector<WorkspaceState::Field> notified;
    QObject::connect(state.get(), &WorkspaceState::changed,
                     [&](WorkspaceState::Field field) { notified.push_back(field); });
    const std::pair<const char*, std::function<bool()>> openers[] = {
        {"Save as Prompt", [this] { return state->savePrompt().openNewSavedPrompt(); }},
        {"a fill", [this] { return state->recipeSheets().openRecipeFill(snapshotOf(QStringLiteral("Hi {{who}}"))); }},
    };
    const Uuid clear = Uuid::generate();
    const Uuid deletion = Uuid::generate();
    // Three calls for two questions. A question is known by its ID, so asking about the deletion
    // again adds nothing and notifies nobody.
    state->questionShown(clear);
    state->questionShown(deletion);
    state->questionShown(deletion);
    const std::vector<WorkspaceState::Field> twice{WorkspaceState::Field::OpenQuestions,
                                                   WorkspaceState::Field::OpenQuestions};
    EXPECT_EQ(notified, twice) << "one change for each question, none for one asked again";
    EXPECT_TRUE(state->hasOpenFormSheet());
    for (const auto& [name, open] : openers) {
        SCOPED_TRACE(name);
        // Takes one of the two questions away so that the opener meets just the deletion, then
        // puts it back so the next opener starts from the same state.
        state->questionGone(clear);
        EXPECT_FALSE(open()) << "another question is still asked";
        state->questionShown(clear);
    }
    state->questionGone(clear);
    // The deletion was shown twice, yet one call removes it: questions are held by ID and not
    // counted.
    state->questionGone(deletion);
    EXPECT_FALSE(state->hasOpenSheet());
    // The same opener was refused in the loop, so its success here shows that the questions alone
    // were keeping it out.
    ASSERT_TRUE(openers[0].second());
    EXPECT_TRUE(state->savePrompt().savePromptForm());
}

// Follows both outcomes of pressing Open on one fill: with "who" missing it stays shown and
// editable with the issue on it, and once "who" has a value it closes carrying the rendered text.
TEST_F(WorkspaceSheetsTest, OpenKeepsTheSheetWithTheRenderIssueOrClosesItWithTheText)
{
    ASSERT_TRUE(state->recipeSheets().openRecipeFill(snapshotOf(QStringLiteral("Hi {{who}}"))));
    const std::shared_ptr<Fill> fill = state->recipeSheets().recipeFill();

    // An ID that is not the current fill's is refused. The next call uses the right ID and is
    // refused for the missing value instead, which is the refusal that leaves an issue on the
    // form.
    EXPECT_FALSE(state->recipeSheets().prepareRecipeFillOpen(Uuid::generate()));
    EXPECT_FALSE(state->recipeSheets().prepareRecipeFillOpen(fill->id()));
    EXPECT_EQ(fill->issue(), std::optional(Fill::Issue::render(RenderIssue::missingValue(QStringLiteral("who")))));
    EXPECT_EQ(state->recipeSheets().recipeFillPresentation(), fill);
    EXPECT_TRUE(fill->isEditing());

    fill->setValue(QStringLiteral("who"), QStringLiteral("Ada"));
    EXPECT_EQ(fill->issue(), std::nullopt);
    ASSERT_TRUE(state->recipeSheets().prepareRecipeFillOpen(fill->id()));
    // The text is rendered now and kept in the phase: "Hi {{who}}" with "Ada" gives "Hi Ada",
    // which is what the later dismissal report will open.
    EXPECT_EQ(fill->phase(), Fill::Phase(Fill::Dismissing{QStringLiteral("Hi Ada")}));
    // The presentation is what is on screen, while the fill itself lives on until the dismissal is
    // reported. The two therefore differ during closing.
    EXPECT_EQ(state->recipeSheets().recipeFillPresentation(), nullptr);
    EXPECT_EQ(state->recipeSheets().recipeFill(), fill);
    // Closing already: a second Open does nothing.
    EXPECT_FALSE(state->recipeSheets().prepareRecipeFillOpen(fill->id()));
}

TEST_F(WorkspaceSheetsTest, TheFillNotifiesOnEveryAssignmentAndItsDialogOwnerOnlyOnChange)
{
    const PendingSessionOpen pending = pendingOf(QStringLiteral("from the palette"));
    // Built before the observer is connected, so the notifications from its own setup are not
    // recorded.
    const std::shared_ptr<Fill> fill = fillAwaiting(pending, false);
    using SheetField = RecipeSheetsState::Field;
    std::vector<SheetField> notified;
    // Limits the connection to this test. Declared after the vector, it is destroyed first, and Qt
    // drops the connection with it, so no later signal can reach a vector that is gone.
    QObject observer;
    QObject::connect(&state->recipeSheets(), &RecipeSheetsState::changed, &observer,
                     [&](SheetField field) { notified.push_back(field); });

    // The same owner again: nothing to tell.
    EXPECT_TRUE(state->recipeSheets().prepareRecipeRootDialogAcknowledgment(fill->id(), pending.pendingID));
    EXPECT_TRUE(notified.empty());
    // The presentation is empty already and is assigned again: that is told too.
    state->recipeSheets().cancelRecipeFill(fill->id());
    // The order is part of the expectation: presentation, then fill, then dialog owner.
    EXPECT_EQ(notified, (std::vector<SheetField>{SheetField::RecipeFillPresentation, SheetField::RecipeFill,
                                                 SheetField::RecipeRootDialogOwner}));
}

// Puts a fill and a local prompt open behind one foreign dialog, renews that dialog, and checks
// that tokens for the old one have lost their force while tokens for the new one bring both sheets
// back.
TEST_F(WorkspaceSheetsTest, BothSheetsFollowARenewedDialogAndComeBackOnlyForTheCurrentToken)
{
    const Uuid draftID = holdDraft();
    const PendingSessionOpen first = pendingOf(QStringLiteral("from the palette"));
    const std::shared_ptr<Fill> fill = fillAwaiting(first, false);
    const Uuid localPresentation = Uuid::generate();
    Testing::setLocalPromptOpen(*state, LocalPromptState::LocalPromptOpen{localPresentation, draftID,
                                                                        LocalPromptState::LocalPromptOpen::Other{
                                                                            first.pendingID}});
    Testing::ownLocalDialog(*state, first.pendingID);

    // Taken before the renewal on purpose, so that they name a dialog which both owners will have
    // left by the time they are used.
    const auto staleRecipe = state->recipeSheets().recipeRootDialogDismissalToken(first.pendingID);
    const auto staleLocal = state->localPrompt().localPromptRootDialogDismissalToken(first.pendingID);
    ASSERT_TRUE(staleRecipe && staleLocal);
    // A clear dialog, say.
    EXPECT_EQ(state->recipeSheets().recipeRootDialogDismissalToken(Uuid::generate()), std::nullopt);

    // The confirmation was asked again: both owners move to the new dialog.
    PendingSessionOpen renewed = first;
    // Same text under a new ID, as when one question is asked again.
    renewed.pendingID = Uuid::generate();
    Testing::setPendingSessionOpen(*state, renewed);
    state->recipeSheets().renewRecipeRootDialogAcknowledgment(first.pendingID, renewed.pendingID);
    state->localPrompt().renewLocalPromptRootDialogAcknowledgment(first.pendingID, renewed.pendingID);
    // Asked twice for the same confirmation: the second finds no token for the old dialog.
    state->recipeSheets().renewRecipeRootDialogAcknowledgment(first.pendingID, Uuid::generate());
    EXPECT_EQ(fill->phase(), Fill::Phase(Fill::AwaitingOtherRootDialog{renewed.pendingID}));
    EXPECT_EQ(Testing::localPromptOpen(*state)->phase,
              LocalPromptState::LocalPromptOpen::Phase(LocalPromptState::LocalPromptOpen::Other{renewed.pendingID}));

    // The renewed dialog is cancelled; the old tokens arrive late and change nothing.
    Testing::setPendingSessionOpen(*state, std::nullopt);
    // No open is pending any more, so that cannot be what holds the sheets back; the tokens are
    // ignored because they belong to the earlier dialog.
    state->recipeSheets().recordRecipeRootDialogDismissal(*staleRecipe);
    state->localPrompt().recordLocalPromptRootDialogDismissal(*staleLocal);
    EXPECT_EQ(state->recipeSheets().recipeFillPresentation(), nullptr);
    EXPECT_EQ(state->localPrompt().localPromptPresentation(), std::nullopt);

    // Tokens can still be had after the pending open is gone, because they come from the recorded
    // owners, which now name the renewed dialog.
    const auto recipeToken = state->recipeSheets().recipeRootDialogDismissalToken(renewed.pendingID);
    const auto localToken = state->localPrompt().localPromptRootDialogDismissalToken(renewed.pendingID);
    ASSERT_TRUE(recipeToken && localToken);
    state->recipeSheets().recordRecipeRootDialogDismissal(*recipeToken);
    state->localPrompt().recordLocalPromptRootDialogDismissal(*localToken);

    EXPECT_TRUE(fill->isEditing());
    EXPECT_EQ(fill->values().value(QStringLiteral("who")), QStringLiteral("Ada"));
    EXPECT_EQ(state->recipeSheets().recipeFillPresentation(), fill);
    // The fill returns under its own ID, whereas the local sheet below gets a new presentation ID.
    // Code that remembers the old local ID will not match the returned sheet.
    EXPECT_EQ(state->recipeSheets().acknowledgedRecipePresentationID(), std::optional(fill->id()));
    EXPECT_EQ(Testing::recipeOwner(*state), std::nullopt);
    EXPECT_EQ(Testing::localPromptOpen(*state), std::nullopt);
    ASSERT_TRUE(state->localPrompt().localPromptPresentation());
    EXPECT_NE(state->localPrompt().localPromptPresentation()->id, localPresentation);
    EXPECT_EQ(state->screen(), WorkspaceScreen::Recipes);
}

TEST_F(WorkspaceSheetsTest, ADismissalWhileTheOpenStillWaitsKeepsTheOwnerUntilThatOpenIsGone)
{
    const PendingSessionOpen pending = pendingOf(QStringLiteral("Hi Ada"));
    const std::shared_ptr<Fill> fill = fillAwaiting(pending, true);
    const auto token = state->recipeSheets().recipeRootDialogDismissalToken(pending.pendingID);
    ASSERT_TRUE(token);

    // Too early: the open is still pending, so the call neither gives the sheet back nor uses up
    // the ownership. The same token works further down once the pending open is cleared.
    state->recipeSheets().recordRecipeRootDialogDismissal(*token);
    EXPECT_EQ(Testing::recipeOwner(*state), token);
    EXPECT_EQ(state->recipeSheets().recipeFillPresentation(), nullptr);

    // Ownership is not taken for an open that is not the pending one.
    EXPECT_FALSE(state->recipeSheets().prepareRecipeRootDialogAcknowledgment(fill->id(), Uuid::generate()));
    EXPECT_EQ(Testing::recipeOwner(*state), token);

    Testing::setPendingSessionOpen(*state, std::nullopt);
    state->recipeSheets().recordRecipeRootDialogDismissal(*token);
    EXPECT_EQ(state->recipeSheets().recipeFillPresentation(), fill);
    EXPECT_TRUE(fill->isEditing());
}

// Here the new question is about a different text, not the same one asked again. A sheet waiting
// for its own open must not take over an open that holds somebody else's text, so both phases keep
// the first one.
TEST_F(WorkspaceSheetsTest, ARenewalWithOtherTextKeepsTheWaitingPhases)
{
    const Uuid draftID = holdDraft();
    const PendingSessionOpen first = pendingOf(QStringLiteral("Hi Ada"));
    const std::shared_ptr<Fill> fill = fillAwaiting(first, true);
    Testing::setLocalPromptOpen(*state, LocalPromptState::LocalPromptOpen{Uuid::generate(), draftID,
                                                                        LocalPromptState::LocalPromptOpen::Replacement{
                                                                            first}});
    Testing::ownLocalDialog(*state, first.pendingID);

    const PendingSessionOpen other = pendingOf(QStringLiteral("Something else"));
    Testing::setPendingSessionOpen(*state, other);
    state->recipeSheets().renewRecipeRootDialogAcknowledgment(first.pendingID, other.pendingID);
    state->localPrompt().renewLocalPromptRootDialogAcknowledgment(first.pendingID, other.pendingID);

    // The whole pending open is compared, so both the old ID and "Hi Ada" must still be there.
    EXPECT_EQ(fill->pendingReplacement(), std::optional(first));
    // The recipe owner moves all the same.
    EXPECT_TRUE(state->recipeSheets().recipeRootDialogDismissalToken(other.pendingID));
    EXPECT_TRUE(state->localPrompt().localPromptRootDialogDismissalToken(first.pendingID));  // the local one stays
    EXPECT_EQ(state->localPrompt().localPromptRootDialogDismissalToken(other.pendingID), std::nullopt);
}

// Covers three cases where a sheet must not be brought back or disturbed: a local open for a draft
// the editor no longer holds, a fill still being edited when another open asks, and a dismissal
// recorded for a fill that is not waiting.
TEST_F(WorkspaceSheetsTest, RecordingForAnotherDraftOrAnotherPhaseGivesNoSheetBack)
{
    holdDraft();
    const PendingSessionOpen pending = pendingOf(QStringLiteral("from the palette"));
    // A local hand-off recorded after the editor took up another draft.
    Testing::setLocalPromptOpen(*state, LocalPromptState::LocalPromptOpen{Uuid::generate(), Uuid::generate(),
                                                                        LocalPromptState::LocalPromptOpen::Other{
                                                                            pending.pendingID}});
    Testing::ownLocalDialog(*state, pending.pendingID);
    LocalPromptState& local = state->localPrompt();
    // Nothing is pending in the state, so the draft ID that does not match the held draft is what
    // keeps the sheet away. The open and its ownership are cleared all the same.
    local.recordLocalPromptRootDialogDismissal(*local.localPromptRootDialogDismissalToken(pending.pendingID));
    EXPECT_EQ(Testing::localPromptOpen(*state), std::nullopt);
    EXPECT_EQ(state->localPrompt().localPromptRootDialogDismissalToken(pending.pendingID), std::nullopt);
    EXPECT_EQ(state->localPrompt().localPromptPresentation(), std::nullopt);

    // A fill still shown when another open needs confirmation is left alone.
    ASSERT_EQ(state->sessionState().openSession(QStringLiteral("current"), SessionProvenance::typed()).kind,
              SessionOpenResult::Kind::Opened);
    ASSERT_TRUE(state->recipeSheets().openRecipeFill(snapshotOf(QStringLiteral("Hi {{who}}"))));
    const std::shared_ptr<Fill> fill = state->recipeSheets().recipeFill();
    const SessionOpenResult palette = state->sessionState().openSession(QStringLiteral("from the palette"), SessionProvenance::typed());
    ASSERT_EQ(palette.kind, SessionOpenResult::Kind::RequiresReplacement);
    EXPECT_TRUE(fill->isEditing());
    EXPECT_EQ(state->recipeSheets().recipeFillPresentation(), fill);
    EXPECT_EQ(Testing::recipeOwner(*state), std::nullopt);

    // Owned, then recorded while the fill no longer waits for that dialog.
    ASSERT_TRUE(state->recipeSheets().prepareRecipeRootDialogAcknowledgment(fill->id(), palette.pending->pendingID));
    // The open is cancelled before recording, because a dismissal recorded while it is pending
    // would leave the ownership in place.
    state->sessionState().cancelSessionReplacement(palette.pending->pendingID);
    // Set so that an unwanted switch shows up: a dismissal that brings the fill back ends on
    // Recipes, but this fill never left, so the screen must stay on Run.
    state->setScreen(WorkspaceScreen::Run);
    state->recipeSheets().recordRecipeRootDialogDismissal(*Testing::recipeOwner(*state));
    // The dismissal is acknowledged for this fill and the ownership ends, even though no sheet had
    // to be restored.
    EXPECT_EQ(state->recipeSheets().acknowledgedRecipePresentationID(), std::optional(fill->id()));
    EXPECT_EQ(Testing::recipeOwner(*state), std::nullopt);
    EXPECT_EQ(state->screen(), WorkspaceScreen::Run);
}

// A fill rendered to "Hi Ada" whose sheet has just closed.
class WorkspaceHandoffTest : public WorkspaceSheetsTest {
protected:
    // Stops in the Dismissing phase with no dialog involved, so the test itself reports the
    // dismissal and sees where the text goes.
    std::shared_ptr<Fill> closedFill()
    {
        EXPECT_TRUE(state->recipeSheets().openRecipeFill(snapshotOf(QStringLiteral("Hi {{who}}"))));
        std::shared_ptr<Fill> fill = state->recipeSheets().recipeFill();
        fill->setValue(QStringLiteral("who"), QStringLiteral("Ada"));
        EXPECT_TRUE(state->recipeSheets().prepareRecipeFillOpen(fill->id()));
        return fill;
    }
    // The local sheet for the held draft, "Open in Workspace" pressed.
    Uuid closedLocalSheet()
    {
        // Needs a draft held beforehand. The presentation's ID is read before the prepare call
        // because that call takes it and the dismissal is later reported under it.
        EXPECT_TRUE(state->localPrompt().resumeLocalPromptDraft());
        const Uuid shown = state->localPrompt().localPromptPresentation()->id;
        EXPECT_TRUE(state->localPrompt().prepareLocalPromptOpen(shown));
        return shown;
    }
    // With a session in place, the next open has to ask for replacement. ASSERT macros return from
    // the enclosing function, so this must be void, and a failure here ends the helper but not the
    // calling test.
    void holdSession() { ASSERT_EQ(state->sessionState().openSession(QStringLiteral("current"), SessionProvenance::typed()).kind,
                                   SessionOpenResult::Kind::Opened); }
};

// Reports three dismissals: a stale one, one with no session to replace, and one that finds
// another source's open already pending.
TEST_F(WorkspaceHandoffTest, AFillDismissalOpensItsTextOrWaitsForTheDialogAlreadyUp)
{
    // Stale reports change nothing.
    std::shared_ptr<Fill> fill = closedFill();
    EXPECT_EQ(state->recipeSheets().recipeFillDidDismiss(Uuid::generate()), std::nullopt);
    EXPECT_EQ(fill->phase(), Fill::Phase(Fill::Dismissing{QStringLiteral("Hi Ada")}));

    // Nothing to replace: the text opens with the recipe's provenance.
    state->setScreen(WorkspaceScreen::Recipes);
    const auto opened = state->recipeSheets().recipeFillDidDismiss(fill->id());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, SessionOpenResult::Kind::Opened);
    EXPECT_EQ(state->prompt(), QStringLiteral("Hi Ada"));
    EXPECT_EQ(state->session()->provenance,
              SessionProvenance::recipe(fill->snapshot().recipe.id, fill->snapshot().revision.id,
                                        QStringLiteral("Review")));
    // The state lets go of the fill once its text is open. The test's own shared pointer keeps the
    // object alive, so its ID can still be used for the repeated report.
    EXPECT_EQ(state->recipeSheets().recipeFill(), nullptr);
    EXPECT_EQ(state->screen(), WorkspaceScreen::Run);
    EXPECT_EQ(state->recipeSheets().recipeFillDidDismiss(fill->id()), std::nullopt);  // reported twice

    // Another source's open became pending while the sheet was closing: the text is dropped.
    fill = closedFill();
    const SessionOpenResult palette = state->sessionState().openSession(QStringLiteral("from the palette"), SessionProvenance::typed());
    ASSERT_EQ(palette.kind, SessionOpenResult::Kind::RequiresReplacement);
    EXPECT_EQ(fill->phase(), Fill::Phase(Fill::Dismissing{QStringLiteral("Hi Ada")}));  // the closing sheet is left alone
    // Returns nothing because no open was made for the fill; it now waits for the palette's dialog
    // and carries a session issue to show for it.
    EXPECT_EQ(state->recipeSheets().recipeFillDidDismiss(fill->id()), std::nullopt);
    EXPECT_EQ(fill->phase(), Fill::Phase(Fill::AwaitingOtherRootDialog{palette.pending->pendingID}));
    EXPECT_EQ(fill->issue(), std::optional(Fill::Issue::session(SessionInputIssue::InvalidRecords)));
    EXPECT_EQ(state->prompt(), QStringLiteral("Hi Ada"));

    // Its dialog is cancelled: the sheet comes back with the inputs.
    const auto token = state->recipeSheets().recipeRootDialogDismissalToken(palette.pending->pendingID);
    ASSERT_TRUE(token);
    // The token is taken while the dialog is up, the open is cancelled next, and the dismissal is
    // recorded last. Recorded before the cancel, it would leave the fill waiting.
    state->sessionState().cancelSessionReplacement(palette.pending->pendingID);
    state->recipeSheets().recordRecipeRootDialogDismissal(*token);
    EXPECT_EQ(state->recipeSheets().recipeFillPresentation(), fill);
    EXPECT_EQ(fill->values().value(QStringLiteral("who")), QStringLiteral("Ada"));
}

TEST_F(WorkspaceHandoffTest, AConfirmedReplacementReachesTheFillThatWaitsForIt)
{
    holdSession();
    const std::shared_ptr<Fill> fill = closedFill();
    const auto parked = state->recipeSheets().recipeFillDidDismiss(fill->id());
    ASSERT_TRUE(parked && parked->pending);
    // The fill holds the very open that the report returned, and it owns that open's dialog
    // without the test preparing the ownership.
    EXPECT_EQ(fill->pendingReplacement(), parked->pending);
    ASSERT_TRUE(state->recipeSheets().recipeRootDialogDismissalToken(parked->pending->pendingID));

    // Asked against a session edited since: the fill follows the new question.
    ASSERT_EQ(state->sessionState().setEditableText(QStringLiteral("current, edited")), std::nullopt);
    const SessionOpenResult asked = state->sessionState().confirmSessionReplacement(parked->pending->pendingID);
    ASSERT_EQ(asked.kind, SessionOpenResult::Kind::RequiresReplacement);
    // Confirming renewed the question under a new pending open, and the fill moved to it without a
    // separate renewal call. The text is the fill's own here, unlike a renewal with other text,
    // which leaves the phase alone.
    EXPECT_EQ(fill->pendingReplacement(), asked.pending);
    EXPECT_TRUE(state->recipeSheets().recipeRootDialogDismissalToken(asked.pending->pendingID));

    // Moves away from Run first, so that the check at the end proves the confirmed open switched
    // the screen.
    state->setScreen(WorkspaceScreen::Recipes);
    EXPECT_EQ(state->sessionState().confirmSessionReplacement(asked.pending->pendingID).kind, SessionOpenResult::Kind::Opened);
    EXPECT_EQ(state->prompt(), QStringLiteral("Hi Ada"));
    EXPECT_EQ(state->recipeSheets().recipeFill(), nullptr);
    EXPECT_EQ(Testing::recipeOwner(*state), std::nullopt);
    EXPECT_EQ(state->screen(), WorkspaceScreen::Run);
}

TEST_F(WorkspaceHandoffTest, CancellingAWaitingFillCancelsOnlyItsOwnOpen)
{
    holdSession();
    std::shared_ptr<Fill> fill = closedFill();
    const auto own = state->recipeSheets().recipeFillDidDismiss(fill->id());
    ASSERT_TRUE(own && own->pending);
    // An unknown ID changes nothing; the fill must still be there for the real cancel that
    // follows.
    state->recipeSheets().cancelRecipeFill(Uuid::generate());
    EXPECT_EQ(state->recipeSheets().recipeFill(), fill);
    state->recipeSheets().cancelRecipeFill(fill->id());
    EXPECT_EQ(state->sessionState().pendingSessionOpen(), std::nullopt);
    EXPECT_EQ(state->recipeSheets().recipeFill(), nullptr);
    EXPECT_TRUE(fill->isEditing() && fill->values().isEmpty());  // a view still holding it sees it reset
    EXPECT_EQ(Testing::recipeOwner(*state), std::nullopt);

    // Waiting for another source's dialog: that dialog stays up.
    fill = closedFill();
    // The dismissal first parks the fill behind its own open. The palette's open then takes the
    // pending place, and the fill changes from waiting for its own replacement to waiting for the
    // palette's dialog.
    ASSERT_TRUE(state->recipeSheets().recipeFillDidDismiss(fill->id()));
    const auto palette = state->sessionState().openSession(QStringLiteral("from the palette"), SessionProvenance::typed());
    ASSERT_EQ(fill->phase(), Fill::Phase(Fill::AwaitingOtherRootDialog{palette.pending->pendingID}));
    state->recipeSheets().cancelRecipeFill(fill->id());
    // The pending open is no longer the fill's, so cancelling the fill gives up its ownership and
    // leaves the palette's question standing.
    EXPECT_EQ(state->sessionState().pendingSessionOpen(), palette.pending);
    EXPECT_EQ(Testing::recipeOwner(*state), std::nullopt);
}

// Sends the same draft through twice: first with no session, where the text opens at once, then
// with a session holding other text, where it has to be confirmed.
TEST_F(WorkspaceHandoffTest, ALocalDismissalOpensTheCapturedTextOrWaitsForConfirmation)
{
    const Uuid draftID = holdDraft();
    Uuid shown = closedLocalSheet();
    EXPECT_EQ(state->localPrompt().localPromptDidDismiss(Uuid::generate()), std::nullopt);  // stale
    EXPECT_EQ(state->localPrompt().localPromptSheetDismissingID(), std::optional(shown));
    const auto opened = state->localPrompt().localPromptDidDismiss(shown);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, SessionOpenResult::Kind::Opened);
    EXPECT_EQ(state->prompt(), QStringLiteral("Summarise"));
    EXPECT_FALSE(state->localPrompt().hasActiveLocalPrompt());
    EXPECT_EQ(state->screen(), WorkspaceScreen::Run);

    // With text in the Workspace the open waits; a confirmation opens it.
    ASSERT_EQ(state->sessionState().setEditableText(QStringLiteral("current")), std::nullopt);
    // The draft outlives the first open, so its sheet can be resumed and closed again. The waiting
    // open below therefore carries the same draft ID.
    shown = closedLocalSheet();
    const auto parked = state->localPrompt().localPromptDidDismiss(shown);
    ASSERT_TRUE(parked && parked->pending);
    EXPECT_FALSE(state->localPrompt().isOpeningLocalPrompt());
    // While waiting, the open keeps the closed sheet's ID and the full pending replacement, and it
    // no longer counts as opening.
    EXPECT_EQ(Testing::localPromptOpen(*state),
              std::optional(Open{shown, draftID, Open::Replacement{*parked->pending}}));
    ASSERT_TRUE(state->localPrompt().localPromptRootDialogDismissalToken(parked->pending->pendingID));
    state->setScreen(WorkspaceScreen::Recipes);
    EXPECT_EQ(state->sessionState().confirmSessionReplacement(parked->pending->pendingID).kind, SessionOpenResult::Kind::Opened);
    EXPECT_EQ(state->prompt(), QStringLiteral("Summarise"));
    EXPECT_EQ(Testing::localPromptOpen(*state), std::nullopt);
    EXPECT_EQ(state->localPrompt().localPromptRootDialogDismissalToken(parked->pending->pendingID), std::nullopt);
    EXPECT_EQ(state->screen(), WorkspaceScreen::Run);
}

TEST_F(WorkspaceHandoffTest, ACancelledReplacementBringsTheLocalSheetBack)
{
    const Uuid draftID = holdDraft();
    holdSession();

    // Own open cancelled.
    Uuid shown = closedLocalSheet();
    const auto parked = state->localPrompt().localPromptDidDismiss(shown);
    ASSERT_TRUE(parked && parked->pending);
    auto token = state->localPrompt().localPromptRootDialogDismissalToken(parked->pending->pendingID);
    ASSERT_TRUE(token);
    // Cancelled before the dismissal is recorded, so that the token finds nothing pending and the
    // sheet can return.
    state->sessionState().cancelSessionReplacement(parked->pending->pendingID);
    state->localPrompt().recordLocalPromptRootDialogDismissal(*token);
    ASSERT_TRUE(state->localPrompt().localPromptPresentation());
    EXPECT_NE(state->localPrompt().localPromptPresentation()->id, shown);

    // Another source's open while the sheet is shown: it steps aside, and a
    // confirmation that is asked again carries it along.
    shown = state->localPrompt().localPromptPresentation()->id;
    const auto palette = state->sessionState().openSession(QStringLiteral("from the palette"), SessionProvenance::typed());
    ASSERT_EQ(palette.kind, SessionOpenResult::Kind::RequiresReplacement);
    // Differs from a fill, which stays on screen when another source's open needs confirmation:
    // the shown local sheet is withdrawn and waits for that dialog under the ID it had.
    EXPECT_EQ(state->localPrompt().localPromptPresentation(), std::nullopt);
    EXPECT_EQ(Testing::localPromptOpen(*state), std::optional(Open{shown, draftID, Open::Other{palette.pending->pendingID}}));
    // Editing the session after the question was asked makes the confirmation ask again under a
    // new ID, which the waiting sheet then has to follow.
    ASSERT_EQ(state->sessionState().setEditableText(QStringLiteral("current, edited")), std::nullopt);
    const auto asked = state->sessionState().confirmSessionReplacement(palette.pending->pendingID);
    ASSERT_EQ(asked.kind, SessionOpenResult::Kind::RequiresReplacement);
    EXPECT_EQ(Testing::localPromptOpen(*state)->phase, Open::Phase(Open::Other{asked.pending->pendingID}));
    token = state->localPrompt().localPromptRootDialogDismissalToken(asked.pending->pendingID);
    ASSERT_TRUE(token);
    state->sessionState().cancelSessionReplacement(asked.pending->pendingID);
    state->localPrompt().recordLocalPromptRootDialogDismissal(*token);
    EXPECT_TRUE(state->localPrompt().localPromptPresentation());
    // The palette's text was never confirmed, so the edited session text is still in place after
    // the sheet returns.
    EXPECT_EQ(state->prompt(), QStringLiteral("current, edited"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
