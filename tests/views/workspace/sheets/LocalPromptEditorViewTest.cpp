/*
 * Drives the local prompt sheet with simulated mouse and key input, inside the root view that
 * hosts it and over a recipe store whose submitted work finishes when settle() runs. A test saves
 * a source prompt, asks the workspace state for a copy of it, acts on the sheet, then compares the
 * texts on the sheet with the draft session in the state and the recipes in the store. Checks
 * placed between a click and settle() see the pending state. The widgets catch up through posted
 * events, so drainPostedEvents() stands between an action and its checks. The root view refers to
 * the state, so it is built after the state and destroyed before it.
 */
#include "views/workspace/sheets/LocalPromptEditorView.h"

#include "components/KitText.h"
#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "stores/DocumentStoreTesting.h"
#include "stores/LocalPromptDraftStore.h"
#include "support/WidgetRendering.h"
#include "views/workspace/WorkspaceRootView.h"
#include "views/workspace/run/RunRevisionPreview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::drainPostedEvents;

// The two storage tests use this path both to fill the fake folder and to build the draft store
// over it, so the store finds exactly what the test put there.
const QString kLocalDraftPath = QStringLiteral("/data/Scrivlet/local-prompt-draft.json");
const QString kSourceText = QStringLiteral("# Goal\nReview {{file}} for {{topic}}.\n# Steps\nRead it twice.\n");

// The Workspace window's root view over a real recipe store in a temporary
// folder; the local prompt sheet is opened as "Edit a Copy" opens it.
class LocalPromptEditorViewTest : public test::WorkspaceRecipeStoreTest {
protected:
    // The body of this destructor runs before the base fixture's members go, so the view is
    // destroyed while the state it refers to still exists, and events posted by its teardown are
    // delivered before that state goes too.
    ~LocalPromptEditorViewTest() override
    {
        root.reset();
        drainPostedEvents();
    }

    // Takes whatever state the fixture holds at this moment. A test that needs another draft store
    // must replace the state first and call this afterwards.
    void showRoot()
    {
        root = std::make_unique<WorkspaceRootView>(
            *state, nullptr, [] { return false; }, [](const ImprovementRecovery&) { return false; });
        root->resize(1100, 760);
        root->show();
        // Keyboard focus needs an active window; without this a check such as hasFocus() could
        // fail although the sheet had set the focus correctly.
        QApplication::setActiveWindow(root.get());
        drainPostedEvents();
    }

    // Fixes the content kind to a literal prompt, so the {{file}} and {{topic}} in the source are
    // plain text here and not slots of a template.
    RecipeStoreSnapshot literal(const QString& name, const QString& text)
    {
        return saved(name, text, RecipeContentKind::LiteralPrompt);
    }

    // "Edit a Copy" on a saved literal prompt.
    LocalPromptEditorView* editCopy(const RecipeStoreSnapshot& snapshot)
    {
        // EXPECT and not ASSERT, because a function that returns a value cannot use the ASSERT
        // macros. A failure therefore carries on to the return, and the callers check the pointer
        // for null themselves.
        EXPECT_TRUE(state->localPrompt().editSavedPromptCopy(snapshot));
        drainPostedEvents();
        return sheet();
    }

    // Asks the root each time instead of keeping a pointer, because the sheet is destroyed on
    // closing and a later one is another object. The result is null while no sheet is shown, or
    // before showRoot().
    LocalPromptEditorView* sheet() const { return root ? root->localPromptSheet() : nullptr; }

    // Checks the button first, since a click on a hidden or disabled one would have no effect and
    // the failure would surface later in some unrelated check. A failed ASSERT leaves this helper
    // only; the test itself goes on. The events are drained at the end, so callers can check the
    // result straight away.
    void click(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisibleTo(sheet())) << button->text().toStdString();
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        drainPostedEvents();
    }

    // Clicks the toggle only if the group is closed, so it can be called without knowing the
    // present state. Controls inside a group need this first, because click() insists on a visible
    // button.
    void expand(LocalPromptDisclosure* group)
    {
        if (!group->isExpanded()) {
            click(group->toggle());
        }
        ASSERT_TRUE(group->isExpanded());
    }

    // Needs a sheet on screen, as the pointer is used without a check; tests that close the sheet
    // compare sheet() with null instead.
    bool shows(const QString& text) const { return sheet()->shownTexts().contains(text); }

    void renderSheet(const QString& name, QWidget* inView = nullptr)
    {
        if (inView) {
            // The form is taller than its viewport, so the part a render is about has to be
            // scrolled into view before the image is taken.
            sheet()->scrollArea()->ensureWidgetVisible(inView, 0, 0);
        }
        // Dark comes last and is not undone, so the sheet keeps the dark look for the rest of the
        // test. The checks that follow a render must not depend on colours.
        for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
            ScrivletTheme::applyToWindow(*sheet(), appearance);
            const QImage image = test::renderWidget(*sheet());
            ASSERT_FALSE(image.isNull());
            test::keepRender(image, name + (appearance == Appearance::Dark ? QStringLiteral("-dark")
                                                                           : QStringLiteral("-light")));
        }
    }

    // Holds a reference to the state of the base fixture. Whoever resets or replaces that state
    // has to reset this first.
    std::unique_ptr<WorkspaceRootView> root;
};

// Follows one copy from opening to saving and closing. The source must stay a recipe of its own,
// the save must create a second one, and closing the sheet must leave the draft in the state.
TEST_F(LocalPromptEditorViewTest, EditACopyShowsTheSourceBesideTheCandidateAndSavesItAsANewPrompt)
{
    showRoot();
    const RecipeStoreSnapshot source = literal(QStringLiteral("Review"), kSourceText);
    LocalPromptEditorView* view = editCopy(source);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->size(), QSize(LocalPromptEditorView::kWidth, LocalPromptEditorView::kHeight));
    EXPECT_TRUE(shows(QStringLiteral("Copied from \u201CReview\u201D \u00B7 revision 1")));
    EXPECT_TRUE(shows(QStringLiteral("61 UTF-8 bytes")));
    EXPECT_TRUE(shows(QStringLiteral("61 / 262144 UTF-8 bytes")));
    EXPECT_FALSE(view->pendingSourceCard()->isVisible());
    EXPECT_FALSE(view->confirmationCard()->isVisible());
    EXPECT_EQ(view->nameField()->text(), QStringLiteral("Review"));
    EXPECT_EQ(view->advisoryGroup()->title(), QStringLiteral("Advisory checks \u00B7 0 warnings"));

    SessionTextView* candidate = view->candidateEditor();
    ASSERT_NE(candidate, nullptr);
    candidate->setFocus();
    // Ctrl+End puts the caret behind the final line break, so the next character is appended and
    // the expected candidate is simply the source plus that character.
    QTest::keyClick(candidate, Qt::Key_End, Qt::ControlModifier);
    // Built by hand so that the event carries U+00E9 as its text. The character takes two bytes in
    // UTF-8, which tells a byte count from a character count: 61 + 2 gives 63 bytes, while the
    // text has only 62 characters.
    QKeyEvent accented(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QStringLiteral("\u00E9"));
    QCoreApplication::sendEvent(candidate, &accented);
    drainPostedEvents();
    EXPECT_EQ(state->localPromptEditor().session()->draft().candidate, kSourceText + QStringLiteral("\u00E9"));
    EXPECT_TRUE(shows(QStringLiteral("63 / 262144 UTF-8 bytes")));

    QTest::keyClicks(view->nameField(), QStringLiteral(" copy"));
    EXPECT_EQ(state->localPromptEditor().name(), QStringLiteral("Review copy"));
    click(view->saveButton());
    // The save is submitted but not settled, so this is the pending state. Whatever would change
    // or repeat the submission is locked, while Copy and Close stay usable because neither
    // interferes with it.
    EXPECT_FALSE(view->saveButton()->isEnabled());
    EXPECT_FALSE(view->nameField()->isEnabled());
    EXPECT_FALSE(view->discardButton()->isEnabled());
    EXPECT_TRUE(view->copyButton()->isEnabled());
    EXPECT_TRUE(view->closeButton()->isEnabled());
    EXPECT_TRUE(shows(QStringLiteral("Saving\u2026 You can keep editing. Closing does not cancel a submitted save.")));
    // Lets the store complete the save. Moved above the checks before it, it would make the
    // pending state impossible to observe.
    settle(*store);
    drainPostedEvents();
    EXPECT_TRUE(shows(QStringLiteral("Saved revision 1. The local copy and notes are retained.")));
    EXPECT_TRUE(shows(QStringLiteral("This draft generation was saved. The local draft and notes remain available.")));
    // The source and its copy: a save under a new name adds a recipe and does not touch the one it
    // was copied from.
    EXPECT_EQ(store->recipes().size(), 2u);
    renderSheet(QStringLiteral("local-prompt-saved"));

    // Escape is Close: the sheet goes, the draft stays.
    QTest::keyClick(view, Qt::Key_Escape);
    drainPostedEvents();
    EXPECT_EQ(sheet(), nullptr);
    // The presentation and the draft session are separate in the state: the first ends with the
    // sheet, while the second remains for a later resume.
    EXPECT_FALSE(state->localPrompt().localPromptPresentation());
    EXPECT_TRUE(state->localPromptEditor().session());
}

// Once saved as a prompt, "Save as New Prompt" is not offered again for the
// same copy, and Return answers Close; an edit offers it again.
// Its form scrolls over the sheet's own background, not the window colour.
TEST_F(LocalPromptEditorViewTest, TheFormScrollsOverTheSheetsBackground)
{
    showRoot();
    LocalPromptEditorView* view = editCopy(literal(QStringLiteral("Review"), kSourceText));
    ASSERT_NE(view, nullptr);
    // Its end, where the form leaves room between the lines.
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    test::expectBackgroundShowsThrough(*view, *view->scrollArea()->widget());
}

// The save is judged by content and not by whether a field was touched. A saved copy has nothing
// new to save, a changed name makes it savable, and restoring the saved name closes the save
// again.
TEST_F(LocalPromptEditorViewTest, ACopySavedAsANewPromptOffersCloseInsteadOfTheSameSave)
{
    showRoot();
    LocalPromptEditorView* view = editCopy(literal(QStringLiteral("Review"), kSourceText));
    ASSERT_NE(view, nullptr);
    click(view->saveButton());
    settle(*store);
    drainPostedEvents();
    ASSERT_EQ(store->recipes().size(), 2u);
    EXPECT_FALSE(view->saveButton()->isEnabled());

    QTest::keyClicks(view->nameField(), QStringLiteral(" 2"));
    EXPECT_TRUE(view->saveButton()->isEnabled());
    // Two backspaces take the name from "Review 2" back to "Review", the name already saved, so
    // the button has to turn off again although the field was edited twice.
    QTest::keyClick(view->nameField(), Qt::Key_Backspace);
    QTest::keyClick(view->nameField(), Qt::Key_Backspace);
    EXPECT_FALSE(view->saveButton()->isEnabled());

    QTest::keyClick(view->nameField(), Qt::Key_Return);
    drainPostedEvents();
    // If Return had started a save instead of closing, it would land here and the recipe count
    // below would be 3.
    settle(*store);
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(store->recipes().size(), 2u);
    EXPECT_TRUE(state->localPromptEditor().session());
}

// The draft holds one copy at a time, so a second request waits beside it. The source id of the
// draft is the measure throughout: it changes at the confirmation and at no earlier step.
TEST_F(LocalPromptEditorViewTest, APendingSourceIsOfferedAndReplacedOnlyAfterItsConfirmation)
{
    showRoot();
    const RecipeStoreSnapshot first = literal(QStringLiteral("Review"), kSourceText);
    const RecipeStoreSnapshot second = literal(QStringLiteral("Tests"), QStringLiteral("Write the tests first."));
    LocalPromptEditorView* view = editCopy(first);
    ASSERT_NE(view, nullptr);
    // Asked for while the first copy is open. The call succeeds, but its effect is an offer on the
    // sheet and not a new draft.
    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(second));
    drainPostedEvents();
    EXPECT_EQ(sheet(), view);  // the shown sheet stays
    EXPECT_TRUE(view->pendingSourceCard()->isVisible());
    EXPECT_TRUE(shows(QStringLiteral("Resume the existing copy, or replace it with a copy of \u201CTests\u201D. "
                                     "Replacement keeps the existing draft unless it is confirmed and saved "
                                     "successfully.")));

    click(view->replaceButton());
    EXPECT_TRUE(view->confirmationCard()->isVisible());
    EXPECT_EQ(view->confirmButton()->title(), QStringLiteral("Replace Local Copy"));
    EXPECT_TRUE(shows(QStringLiteral("Replace Local Copy?")));
    // Replace has only raised the question so far, so the draft must still come from the first
    // prompt.
    EXPECT_EQ(state->localPromptEditor().session()->draft().source.id, first.revision.id);
    renderSheet(QStringLiteral("local-prompt-pending-and-confirmation"));

    click(view->confirmButton());
    EXPECT_FALSE(view->pendingSourceCard()->isVisible());
    EXPECT_FALSE(view->confirmationCard()->isVisible());
    EXPECT_EQ(state->localPromptEditor().session()->draft().source.id, second.revision.id);
    EXPECT_TRUE(shows(QStringLiteral("Copied from \u201CTests\u201D \u00B7 revision 1")));
    EXPECT_EQ(view->nameField()->text(), QStringLiteral("Tests"));

    // "Resume Existing Copy" and "Cancel" both drop the pending copy.
    for (const bool resume : {true, false}) {
        // Offers the first prompt again on each round, now against a draft made from the second.
        // Both ways out must leave the second as the source.
        ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(first));
        drainPostedEvents();
        click(resume ? view->resumeButton() : view->cancelPendingButton());
        EXPECT_FALSE(view->pendingSourceCard()->isVisible());
        EXPECT_EQ(state->localPromptEditor().session()->draft().source.id, second.revision.id);
    }
}

// Walks through an append that loses a race. The copy is based on revision 1, another writer adds
// revision 2, and the append is refused. After the latest has been inspected and then explicitly
// refreshed, the same append succeeds as revision 3.
TEST_F(LocalPromptEditorViewTest, AnAppendConflictIsShownUntilTheLatestIsRefreshedAndConfirmed)
{
    showRoot();
    const RecipeStoreSnapshot source = literal(QStringLiteral("Review"), kSourceText);
    LocalPromptEditorView* view = editCopy(source);
    ASSERT_NE(view, nullptr);
    expand(view->appendGroup());
    EXPECT_TRUE(shows(QStringLiteral("Append to \u201CReview\u201D after the confirmed latest revision. Existing "
                                     "revisions and slot bindings stay unchanged. Refreshing a changed latest "
                                     "revision requires confirmation.")));
    // Asked from the foot of the sheet, the question comes into view with the keys on its Cancel.
    QScrollBar& scrolled = *view->scrollArea()->verticalScrollBar();
    // Starts from the far end of the form, so the check below proves that asking scrolled the
    // sheet and not that the card happened to be in view already.
    scrolled.setValue(scrolled.maximum());
    click(view->appendButton());
    ASSERT_TRUE(view->confirmationCard()->isVisible());
    EXPECT_TRUE(shows(QStringLiteral("Save as New Revision?")));
    drainPostedEvents();
    // The card's rectangle in the coordinates of the viewport. Containing it means the whole card
    // can be seen, not just an edge of it.
    const QRect card(view->confirmationCard()->mapTo(view->scrollArea()->viewport(), QPoint()),
                     view->confirmationCard()->size());
    EXPECT_TRUE(view->scrollArea()->viewport()->rect().contains(card));
    EXPECT_TRUE(view->cancelConfirmationButton()->hasFocus());

    // Another revision lands elsewhere while the confirmation is up.
    test::Reply<RecipeAppendResult> elsewhere;
    // Names revision 1 as the expected latest, which is still true here, so this append is
    // accepted and becomes revision 2.
    ASSERT_TRUE(store->appendRecipeRevision(source.recipe.id, source.revision.id, QStringLiteral("Theirs"), 1,
                                            RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, test::kWorkspaceNow,
                                            elsewhere.callback()));
    // Has to finish before the confirmation is clicked. Otherwise revision 1 would still be the
    // latest when the sheet's own append is submitted, and no conflict would arise.
    settle(*store);
    click(view->confirmButton());
    settle(*store);
    drainPostedEvents();
    const QString conflict = QStringLiteral("The latest source revision changed. Inspect it, then explicitly refresh "
                                            "and confirm the append base, or Save as New Prompt.");
    EXPECT_TRUE(shows(conflict));

    click(view->inspectLatestButton());
    EXPECT_TRUE(shows(QStringLiteral("Loading latest revision\u2026")));
    // While the latest revision is loading there is nothing inspected yet that could be accepted
    // as the new base, so Refresh waits for it.
    EXPECT_FALSE(view->refreshLatestButton()->isEnabled());
    settle(*store);
    drainPostedEvents();
    // Inspecting only shows revision 2. The base of the append stays at 1 until Refresh is
    // pressed, which the text expected below says in words.
    EXPECT_TRUE(view->showsLatest());
    EXPECT_TRUE(view->latestGroup()->isExpanded());
    EXPECT_TRUE(shows(QStringLiteral("Inspected latest: revision 2. Refresh and confirm before using it as the append "
                                     "base.")));
    renderSheet(QStringLiteral("local-prompt-append-conflict"), view->latestGroup());

    click(view->refreshLatestButton());
    settle(*store);
    drainPostedEvents();
    EXPECT_TRUE(shows(QStringLiteral("Confirmed append base: revision 2.")));
    // The refusal belongs to the old base, so confirming a new one takes its message away.
    EXPECT_FALSE(shows(conflict));
    // The same two clicks as before. With revision 2 as the base they now match the store, and the
    // result is revision 3.
    click(view->appendButton());
    click(view->confirmButton());
    settle(*store);
    drainPostedEvents();
    EXPECT_TRUE(shows(QStringLiteral("Saved revision 3. The local copy and notes are retained.")));
}

// Edits the candidate once and then supplies a note, and checks that the comparison, the advisory
// list and the count in its title follow both without being asked.
TEST_F(LocalPromptEditorViewTest, TheComparisonAndAdvisoriesFollowTheCandidateAndTheSourceYNote)
{
    showRoot();
    const RecipeStoreSnapshot source = literal(QStringLiteral("Review"), kSourceText);
    LocalPromptEditorView* view = editCopy(source);
    ASSERT_NE(view, nullptr);
    WorkspaceEditorSession& editor = state->localPromptEditor().session()->editor();
    // Selects from position 0 over the full length, so the insertion replaces the whole candidate
    // instead of adding to it.
    editor.select({0, editor.text().size()});
    ASSERT_TRUE(editor.insertText(
        QStringLiteral("# Goal\nReview {{file}} for legacy code.\n# Steps\nRead it twice.\n```\n"),
        EditingSession::EditKind::Other));
    drainPostedEvents();
    // One warning for the single code fence and one for {{topic}}, which is in the source but no
    // longer in the candidate.
    EXPECT_EQ(view->advisoryGroup()->title(), QStringLiteral("Advisory checks \u00B7 2 warnings"));

    expand(view->comparisonGroup());
    EXPECT_EQ(view->sourceColumn()->textView()->accessibleDescription(), QStringLiteral("Highlighted lines: 2."));
    EXPECT_EQ(view->candidateColumn()->textView()->accessibleDescription(),
              QStringLiteral("Highlighted lines: 2, 5."));
    EXPECT_EQ(view->candidateColumn()->textView()->accessibleName(), QStringLiteral("Candidate \u00B7 added lines"));

    expand(view->advisoryGroup());
    EXPECT_TRUE(shows(QStringLiteral("Checks are literal comparisons for your review. They do not assess fidelity or "
                                     "block saving.")));
    EXPECT_TRUE(shows(QStringLiteral("Source Y mention check is off until you supply source Y.")));
    EXPECT_TRUE(shows(QStringLiteral("A code fence may be unbalanced.")));
    // The four lines before the fence take 7 + 33 + 8 + 15 = 63 bytes with their breaks, and the
    // fence takes 3, so the half-open range runs from 63 to 66.
    EXPECT_TRUE(shows(QStringLiteral("Candidate \u00B7 line 5 \u00B7 UTF-8 bytes 63..<66")));
    EXPECT_TRUE(shows(QStringLiteral("Placeholder-looking token {{topic}}: 1 in source, 0 in candidate.")));

    expand(view->notesGroup());
    // The candidate says "legacy" in small letters, so the third warning below also shows that the
    // mention check ignores case.
    QTest::keyClicks(view->sourceYField(), QStringLiteral("LEGACY"));
    drainPostedEvents();
    EXPECT_EQ(state->localPromptEditor().session()->draft().metadata.sourceY, std::optional(QStringLiteral("LEGACY")));
    EXPECT_EQ(view->advisoryGroup()->title(), QStringLiteral("Advisory checks \u00B7 3 warnings"));
    EXPECT_TRUE(shows(QStringLiteral("The candidate still mentions the explicit source Y.")));
    EXPECT_FALSE(shows(QStringLiteral("Source Y mention check is off until you supply source Y.")));
    EXPECT_TRUE(shows(QStringLiteral("6 / 512 UTF-8 bytes")));
    renderSheet(QStringLiteral("local-prompt-comparison-advisories"), view->advisoryGroup());

    // A note over its limit is refused and read back.
    view->contextField()->textView()->session()->insertText(QString(65'537, QLatin1Char('c')),
                                                            EditingSession::EditKind::Other);
    drainPostedEvents();
    // The limit is 65536 bytes and the insertion is one byte more. It is refused as a whole, not
    // cut to fit, so the field returns to its last accepted content, which was empty.
    EXPECT_EQ(view->contextField()->text(), QString());
    EXPECT_EQ(state->localPromptEditor().session()->draft().metadata.context, std::nullopt);
    EXPECT_TRUE(shows(QStringLiteral("Note exceeds its UTF-8 byte limit. The last accepted notes were kept.")));
    // Clearing a field stores no value.
    view->sourceYField()->selectAll();
    QTest::keyClick(view->sourceYField(), Qt::Key_Delete);
    // An emptied note is stored as no value and not as an empty string, which is what separates a
    // check that is off from one with nothing to look for.
    EXPECT_EQ(state->localPromptEditor().session()->draft().metadata.sourceY, std::nullopt);
}

// The notes are edited as exactly as the candidate: what the user typed is
// what the draft keeps and what the sheet shows again.
TEST_F(LocalPromptEditorViewTest, TheNotesKeepEveryLineBreakAndSpaceAsTyped)
{
    showRoot();
    LocalPromptEditorView* view = editCopy(literal(QStringLiteral("Review"), kSourceText));
    ASSERT_NE(view, nullptr);
    expand(view->notesGroup());
    // Mixes CRLF, a lone CR, LF, the line and paragraph separators and a no-break space. Qt's
    // plain text conversion of a document turns the separators into line feeds and the no-break
    // space into a blank, so a field that read its text back that way would fail here.
    const QString context = QStringLiteral("one\r\ntwo\u2028three\u2029four\u00A0five\rsix\n");
    const QString constraints = QStringLiteral("keep\u00A0this\u2029and\r\nthat\u2028");
    // Pairs a field with the member of the draft metadata it writes to, so that one loop can check
    // both notes, on the screen and in the draft.
    struct Note {
        RecipeLiteralTextEditor* field;
        QString text;
        std::optional<QString> LocalPromptDraft::Metadata::*stored;
    };
    for (const Note& note : {Note{view->contextField(), context, &LocalPromptDraft::Metadata::context},
                             Note{view->keepConstraintsField(), constraints,
                                  &LocalPromptDraft::Metadata::keepConstraints}}) {
        // Typed in two pieces, the second a paste at the end.
        const qsizetype half = note.text.size() / 2;
        // Writes to the session directly, so the characters arrive exactly as listed and are not
        // translated by key events. The context has 29 characters and splits after 14, just before
        // its paragraph separator, which makes the second piece begin with a break.
        EditingSession* typed = note.field->textView()->session();
        ASSERT_TRUE(typed->insertText(note.text.first(half), EditingSession::EditKind::Typing));
        ASSERT_TRUE(typed->insertText(note.text.sliced(half), EditingSession::EditKind::Other));
        drainPostedEvents();
        EXPECT_EQ(state->localPromptEditor().session()->draft().metadata.*note.stored, std::optional(note.text));
        EXPECT_EQ(note.field->text(), note.text);
    }
    // The context comes to 34 bytes for its 29 characters: the two separators take three bytes
    // each and the no-break space takes two.
    EXPECT_TRUE(shows(QString::number(context.toUtf8().size()) + QStringLiteral(" / 65536 UTF-8 bytes")));
    renderSheet(QStringLiteral("local-prompt-notes"), view->notesGroup());

    // Shown again from the draft.
    QTest::keyClick(view, Qt::Key_Escape);
    drainPostedEvents();
    // Proves that the old sheet is gone, so the texts read after the resume come from the draft
    // and not from fields that were merely hidden. From here on the earlier view pointer must not
    // be used.
    ASSERT_EQ(sheet(), nullptr);
    ASSERT_TRUE(state->localPrompt().resumeLocalPromptDraft());
    drainPostedEvents();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->contextField()->text(), context);
    EXPECT_EQ(sheet()->keepConstraintsField()->text(), constraints);
}

// A candidate without any visible character cannot be saved in either way, but it remains text
// that can be copied or opened.
TEST_F(LocalPromptEditorViewTest, ACandidateOfWhiteSpaceClosesBothSaves)
{
    showRoot();
    LocalPromptEditorView* view = editCopy(literal(QStringLiteral("Review"), kSourceText));
    ASSERT_NE(view, nullptr);
    expand(view->appendGroup());
    // Both saves are open at first, so their closing further down can only come from the change of
    // the candidate.
    EXPECT_TRUE(view->saveButton()->isEnabled());
    EXPECT_TRUE(view->appendButton()->isEnabled());
    WorkspaceEditorSession& editor = state->localPromptEditor().session()->editor();
    editor.select({0, editor.text().size()});
    ASSERT_TRUE(editor.insertText(QStringLiteral(" \n\t"), EditingSession::EditKind::Other));
    drainPostedEvents();
    EXPECT_FALSE(view->saveButton()->isEnabled());
    EXPECT_FALSE(view->appendButton()->isEnabled());
    EXPECT_TRUE(view->copyButton()->isEnabled());
    EXPECT_TRUE(view->openButton()->isEnabled());
}

// The store meets a file it cannot read, protects it from being overwritten, and lets go of that
// protection only through a confirmed reset. Editing goes on in memory meanwhile.
TEST_F(LocalPromptEditorViewTest, ADamagedDraftFileOffersRetryAndResetButNoDiscard)
{
    test::FakeDocumentFolder folder;
    // JSON that breaks off after the colon, so it cannot be parsed.
    folder.put(kLocalDraftPath, QByteArray("{\"draft\":"));
    LocalPromptDraftStore drafts(kLocalDraftPath, folder.operations<DraftFileOperations>(),
                                 StorageHealth::Mode::Persistent, &scheduler);
    ASSERT_TRUE(drafts.isWriteProtected());
    // Ends the old state before the next is built. Assignment alone would construct the new one
    // while the old still existed.
    state.reset();
    state = build(&drafts);
    showRoot();
    // Succeeds without a copy, because the storage failure itself is something the sheet has to
    // show. With a store that has merely nothing to resume, the same call returns false.
    ASSERT_TRUE(state->localPrompt().resumeLocalPromptDraft());
    drainPostedEvents();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_TRUE(shows(QStringLiteral("No local copy is open. Choose a literal prompt in the library to edit a copy.")));
    EXPECT_TRUE(shows(QStringLiteral("Local draft storage failed \u00B7 in-memory edits remain available for Copy")));
    EXPECT_TRUE(shows(QStringLiteral("The original local draft file is invalid and has been preserved. Repair it and "
                                     "retry, or reset after creating a verified backup.")));
    EXPECT_TRUE(sheet()->retryStorageButton()->isVisible());
    EXPECT_FALSE(sheet()->copyButton()->isEnabled());

    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(literal(QStringLiteral("Review"), kSourceText)));
    drainPostedEvents();
    // A copy is open now, yet it cannot be discarded while the damaged file is protected. After
    // the reset the same button is enabled.
    EXPECT_FALSE(sheet()->discardButton()->isEnabled());
    click(sheet()->resetButton());
    EXPECT_TRUE(shows(QStringLiteral("Reset with Recovery Backup?")));
    renderSheet(QStringLiteral("local-prompt-storage"), sheet()->retryStorageButton());
    click(sheet()->confirmButton());
    EXPECT_FALSE(drafts.isWriteProtected());
    EXPECT_TRUE(sheet()->discardButton()->isEnabled());
    EXPECT_TRUE(shows(QStringLiteral("Local draft checkpoint saved")));
    // The draft store and its folder are locals and go at the end of this body, before the
    // fixture's destructor. The view and then the state built over them must therefore be released
    // here, in this order.
    root.reset();
    state.reset();
}

// A data folder that can be read but not written keeps the draft in memory:
// the sheet says so, and offers no retry or reset, which could write nothing.
// Without a copy there is nothing to resume.
TEST_F(LocalPromptEditorViewTest, AReadOnlyDataFolderOffersNoRetryOrReset)
{
    test::FakeDocumentFolder folder;
    LocalPromptDraftStore drafts(kLocalDraftPath, folder.readOnlyOperations<DraftFileOperations>(),
                                 StorageHealth::Mode::Persistent, &scheduler);
    // Already decided when the store is constructed: a folder that refuses writes turns the
    // requested persistent mode into memory only.
    ASSERT_EQ(drafts.storageHealth().mode(), StorageHealth::Mode::MemoryOnly);
    state.reset();
    state = build(&drafts);
    showRoot();
    EXPECT_FALSE(state->localPrompt().resumeLocalPromptDraft());
    ASSERT_NE(editCopy(literal(QStringLiteral("Review"), kSourceText)), nullptr);
    drainPostedEvents();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_TRUE(shows(QStringLiteral("Local draft \u00B7 kept for this session only")));
    // Asks whether the button is hidden within the sheet, so the answer does not depend on whether
    // the sheet's own window is on screen.
    EXPECT_FALSE(sheet()->retryStorageButton()->isVisibleTo(sheet()));
    EXPECT_FALSE(sheet()->resetButton()->isVisibleTo(sheet()));
    // As with every local draft store, what was built over it is released before it goes out of
    // scope.
    root.reset();
    state.reset();
}

// Two modal surfaces must not overlap: the replace question waits until the sheet has finished
// closing, and the text to be opened is kept in the state in the meantime.
TEST_F(LocalPromptEditorViewTest, OpenInWorkspaceAsksToReplaceAnEditedSessionOnlyAfterTheSheetHasGone)
{
    // Gives the workspace a session with edits to lose. This is what makes opening the prompt a
    // question instead of an immediate replacement.
    holdSession(QStringLiteral("A session the user edited"));
    showRoot();
    LocalPromptEditorView* view = editCopy(literal(QStringLiteral("Review"), kSourceText));
    ASSERT_NE(view, nullptr);
    // Becomes null if closing deletes the sheet, so the later check can accept either a deleted or
    // a hidden sheet without touching freed memory.
    QPointer<LocalPromptEditorView> watched(view);

    // Not click(), which would drain the events and run past the moment examined here, when the
    // sheet is leaving and no question has been asked.
    QTest::mouseClick(view->openButton(), Qt::LeftButton);
    // The sheet is on its way out; nothing is asked yet.
    EXPECT_EQ(root->localPromptSheet(), nullptr);
    EXPECT_EQ(root->dialog(), nullptr);
    EXPECT_TRUE(state->localPrompt().localPromptSheetDismissingID());
    drainPostedEvents();
    EXPECT_TRUE(!watched || !watched->isVisible());
    EXPECT_FALSE(state->localPrompt().localPromptSheetDismissingID());
    ASSERT_NE(root->dialog(), nullptr);
    ASSERT_TRUE(state->sessionState().pendingSessionOpen());
    // The prompt's text waits in the state and replaces nothing until the dialog is answered.
    EXPECT_EQ(state->sessionState().pendingSessionOpen()->text, kSourceText);
}

}  // namespace SCRIVLET_FILE_LOCAL
}  // namespace
} // namespace scrivlet
