// The recipe fill sheet on the offscreen platform over forms that the
// Workspace state opens on a real recipe store: its fields, the quiet and the
// warning guidance, cancel, and the open through the Workspace window's root
// view, which asks before replacing an edited session and then focuses the
// Run screen's editor on the filled text.
#include "views/workspace/sheets/RecipeFillView.h"

#include "components/KitText.h"
#include "components/ScrivletTheme.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/FocusKeeper.h"
#include "services/editing/EditingSession.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "services/workspace/sheets/RecipeFillForm.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "support/WidgetRendering.h"
#include "support/WindowClosing.h"
#include "views/workspace/WorkspaceRootView.h"

#include <QApplication>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;
using test::drainPostedEvents;
namespace FillColors = ScrivletWorkspaceTheme::Colors;

// Two variables, topic before audience. The tests index the value editors in that order, so
// swapping them would change which field at(0) is.
const QString kTemplate = QStringLiteral("Explain {{topic}} to {{audience}}.");

// Drives the sheet in two ways. show() puts it up alone with actions that only record their names,
// so the form stays open whatever is pressed. showRoot() puts up the whole root view, which raises
// and drops the sheet itself as the state's form comes and goes. In both, openFill() supplies the
// form, input arrives as simulated keys and clicks, and redraw() has to run before the widgets or
// the state are read.
class RecipeFillViewTest : public test::WorkspaceRecipeStoreTest {
protected:
    // Views go before the base fixture, whose state and store they were built over. The last drain
    // lets events left by their destruction run while those objects still exist.
    ~RecipeFillViewTest() override
    {
        sheet.reset();
        window.reset();
        drainPostedEvents();
    }

    // A saved template whose fill the state opened.
    RecipeStoreSnapshot openFill(const QString& text = kTemplate)
    {
        const RecipeStoreSnapshot recipe = saved(QStringLiteral("Explainer"), text);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. A caller goes on even if the form was refused.
        EXPECT_TRUE(state->recipeSheets().openRecipeFill(recipe));
        return recipe;
    }

    // The sheet alone over the state's form, its actions recorded.
    RecipeFillView& show()
    {
        // Takes the form the state holds at this moment, so openFill() comes first. The new sheet
        // is built before the assignment destroys an old one; a test that shows a second sheet
        // resets the first beforehand. Passing the fixture's clock lets a test end a run of typing
        // without waiting.
        sheet = std::make_unique<RecipeFillView>(state->recipeSheets().recipeFill(), *store,
                                                 RecipeFillView::Actions{
                                                     .onOpen = [this] { calls << QStringLiteral("open"); },
                                                     .onCancel = [this] { calls << QStringLiteral("cancel"); },
                                                 },
                                                 clock);
        sheet->show();
        QApplication::setActiveWindow(sheet.get());
        redraw();
        return *sheet;
    }

    // The Workspace window with its root view, which hosts the sheet.
    WorkspaceRootView& showRoot()
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Built without a parent; addWidget() below hands it to the window, which then owns it.
        // The returned reference is good only while the window lives.
        auto* root = new WorkspaceRootView(*state, nullptr, [] { return false; }, WorkspaceAgentRecovery{});
        layout->addWidget(root);
        window->resize(1100, 760);
        window->show();
        QApplication::setActiveWindow(window.get());
        redraw();
        return *root;
    }

    void redraw()
    {
        // Several passes, so that work which one pass posts for later also gets its turn before a
        // test looks at the result.
        for (int round = 0; round < 3; ++round) {
            drainPostedEvents();
        }
    }

    void typeInto(RecipeLiteralTextEditor* editor, const QString& text)
    {
        // A fatal failure here leaves only this helper, not the test that called it, so tests
        // check the number of editors or the hosted sheet themselves where it matters.
        ASSERT_NE(editor, nullptr);
        // The keys are sent straight to this text view, wherever the focus is. Tests about focus
        // send keys to the focus widget instead.
        QTest::keyClicks(editor->textView(), text);
        redraw();
    }

    static bool shows(const QWidget* widget, const QWidget* within)
    {
        // A null widget counts as not shown, so a findChild() that finds nothing reads as hidden.
        // isVisibleTo() looks at hidden flags up to the given ancestor and not at clipping: a line
        // scrolled out of view still counts as shown.
        return widget != nullptr && widget->isVisibleTo(within);
    }

    // The sheet is drawn in the dark scheme only, whatever the Workspace shows.
    void render(QWidget& shown, const QString& name)
    {
        redraw();
        const QImage image = test::renderWidget(shown, QSize(RecipeFillView::kWidth, RecipeFillView::kHeight));
        ASSERT_FALSE(image.isNull());
        test::keepRender(image, name + QStringLiteral("-dark"));
    }

    // Holds only a sheet that a test made itself. One raised by the root view belongs there and is
    // reached through recipeFillSheet().
    std::unique_ptr<RecipeFillView> sheet;
    std::unique_ptr<QWidget> window;
    // Names of the recorded actions in the order they fired, repeats included, so a test can tell
    // one cancel from two.
    QStringList calls;
};

TEST_F(RecipeFillViewTest, OneEditorPerVariableThePreviewFollowsAndTheFirstTakesTheFocus)
{
    openFill();
    RecipeFillView& view = show();
    // Pins the fixed size in plain numbers, so that a change to the sheet's constants is noticed
    // here.
    EXPECT_EQ(view.size(), QSize(560, 610));
    EXPECT_EQ(ScrivletTheme::appearanceOf(view), Appearance::Dark);
    const QStringList shown = shownTexts(view);
    EXPECT_TRUE(shown.contains(QStringLiteral("Fill Recipe")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Explainer")));
    EXPECT_TRUE(shown.contains(
        QStringLiteral("Immutable revision 1 \u00B7 inputs stay in this form until you open a session")));
    // The captured recipe is still in the library, so the notice about its removal must not be
    // showing.
    EXPECT_FALSE(shows(view.findChild<QWidget*>(QStringLiteral("recipeFillOrphaned")), &view));

    ASSERT_EQ(view.valueEditors().size(), 2);
    RecipeLiteralTextEditor* topic = view.valueEditors().at(0);
    RecipeLiteralTextEditor* audience = view.valueEditors().at(1);
    // The form's id is part of the input's identity, which keeps a field named topic in one fill
    // apart from a field of the same name in another.
    EXPECT_EQ(topic->inputID(), state->recipeSheets().recipeFill()->id().upperText() + QStringLiteral(":topic"));
    EXPECT_EQ(audience->textView()->accessibleName(), QStringLiteral("Recipe input audience"));
    // Focus may arrive only after further events, so this runs the event loop until it does rather
    // than checking once.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return topic->textView()->hasFocus(); }))
        << "the first variable takes the focus";

    // Before typing: what is missing, quietly in fg2; no warning line.
    EXPECT_EQ(view.previewIssueLine()->text(), QStringLiteral("Enter a value for topic."));
    EXPECT_EQ(view.previewIssueLine()->color(), FillColors::fg2);
    EXPECT_EQ(view.previewIssueLine()->accessibleName(), QStringLiteral("Recipe preview: Enter a value for topic."));
    EXPECT_FALSE(shows(view.issueLine(), &view));
    EXPECT_FALSE(shows(view.previewText(), &view));
    // Missing values don't disable the button. Pressing it is what turns the quiet hint into a
    // refusal.
    EXPECT_TRUE(view.openButton()->isEnabled());

    // Braces, a backslash and a dollar sign would each show up if the value were expanded or
    // escaped on its way into the text. The C++ literal's double backslash is one character.
    typeInto(topic, QStringLiteral(" {{braces}} \\ $HOME "));
    EXPECT_EQ(state->recipeSheets().recipeFill()->values().value(QStringLiteral("topic")),
              QStringLiteral(" {{braces}} \\ $HOME ")) << "literal, spaces kept";
    // One space, ten for the braces and their word, a space, the backslash, a space, five for
    // $HOME and a last space make 20 bytes.
    EXPECT_TRUE(shownTexts(view).contains(QStringLiteral("20 / 65536 UTF-8 bytes")));
    // Only the first variable still lacking a value is named, so filling topic moves the hint on
    // to audience.
    EXPECT_EQ(view.previewIssueLine()->text(), QStringLiteral("Enter a value for audience."));
    typeInto(audience, QStringLiteral("ops"));
    EXPECT_FALSE(shows(view.previewIssueLine(), &view));
    ASSERT_TRUE(shows(view.previewText(), &view));
    // Two spaces stand on each side of the value: one from the template and one typed. The braces
    // inside the value are not taken for another variable.
    EXPECT_EQ(view.previewText()->text(), QStringLiteral("Explain  {{braces}} \\ $HOME  to ops."));
    // The template's "Explain " is 8 bytes, the value 20, " to " 4, "ops" 3 and the full stop 1,
    // which makes 36.
    EXPECT_TRUE(shownTexts(view).contains(QStringLiteral("Rendered preview \u00B7 36 / 262144 UTF-8 bytes")));
    render(view, QStringLiteral("recipe-fill-sheet"));

    // Erased again: an empty value, not a missing one.
    topic->textView()->selectAll();
    QTest::keyClick(topic->textView(), Qt::Key_Backspace);
    redraw();
    // The form now holds an entry for topic with nothing in it. That gives a different message
    // from a variable never typed into, which was "Enter a value for topic."
    EXPECT_EQ(view.previewIssueLine()->text(), QStringLiteral("topic cannot be empty or whitespace only."));
}

// Each run of typing in a value is one undo step: a run ends at a pause and
// when the keys leave the value.
TEST_F(RecipeFillViewTest, UndoInAValueTakesBackOneRunOfTypingAtATime)
{
    openFill();
    RecipeFillView& view = show();
    RecipeLiteralTextEditor* topic = view.valueEditors().at(0);
    // The key helper below types into whatever has the focus, so the test can't go on until topic
    // has it.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return topic->textView()->hasFocus(); }));
    // Sends to the current focus widget instead of a named editor, so each shortcut acts where a
    // user's keys would land.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        redraw();
    };
    const auto value = [&] { return state->recipeSheets().recipeFill()->values().value(QStringLiteral("topic")); };

    typeInto(topic, QStringLiteral("alpha"));
    // Moves the test clock by the pause that closes a run; no real time passes. " beta" then
    // starts the second run.
    clock.advance(EditingSession::kTypingPause);
    typeInto(topic, QStringLiteral(" beta"));
    // Leaves topic and comes back with no pause on the clock, so only the change of focus can
    // separate " gamma" from " beta".
    press(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), view.valueEditors().at(1)->textView());
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), topic->textView());
    typeInto(topic, QStringLiteral(" gamma"));
    ASSERT_EQ(value(), QStringLiteral("alpha beta gamma"));

    // What remains after each undo of three runs: without " gamma", then without " beta", then
    // nothing. The null QString compares equal to an empty value.
    const QStringList backwards{QStringLiteral("alpha beta"), QStringLiteral("alpha"), QString()};
    for (const QString& expected : backwards) {
        press(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(value(), expected);
        // The editor's own text must follow the undo as well as the form's value, or the two would
        // drift apart.
        EXPECT_EQ(topic->text(), expected);
    }
    // Redo stops one short of the end, leaving " gamma" undone, so that the typing below starts
    // from the middle of the history.
    for (const QString& expected : {QStringLiteral("alpha"), QStringLiteral("alpha beta")}) {
        press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(value(), expected);
    }
    // Typing after an undo keeps every run before it.
    typeInto(topic, QStringLiteral(" delta"));
    EXPECT_EQ(value(), QStringLiteral("alpha beta delta"));
    // The same list fits again because " delta" now stands where " gamma" was, as the third run.
    // It is a step of its own although neither a pause nor a change of focus came before it.
    for (const QString& expected : backwards) {
        press(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(value(), expected);
    }
}

// A refused open is the warning line; typing takes it away again.
TEST_F(RecipeFillViewTest, OpeningWithAMissingValueShowsTheWarningUntilTheNextKeystroke)
{
    openFill();
    // Copied now, since the actions need an id that outlives the form: after a cancel,
    // recipeFill() is null and could not be asked for it.
    const Uuid formID = state->recipeSheets().recipeFill()->id();
    RecipeSheetsState& sheets = state->recipeSheets();
    // Wired to the state rather than to the recorder in show(), because the refusal comes from the
    // state's own check of the values.
    sheet = std::make_unique<RecipeFillView>(sheets.recipeFill(), *store,
                                             RecipeFillView::Actions{
                                                 .onOpen = [&sheets, formID] { sheets.prepareRecipeFillOpen(formID); },
                                                 .onCancel = [&sheets, formID] { sheets.cancelRecipeFill(formID); },
                                             });
    sheet->show();
    redraw();
    QTest::mouseClick(sheet->openButton(), Qt::LeftButton);
    redraw();
    ASSERT_TRUE(shows(sheet->issueLine(), sheet.get()));
    EXPECT_EQ(sheet->issueLine()->text(), QStringLiteral("Enter a value for topic."));
    EXPECT_EQ(sheet->issueLine()->color(), FillColors::warning);
    EXPECT_EQ(sheet->issueLine()->accessibleName(), QStringLiteral("Recipe fill error: Enter a value for topic."));
    // The warning and the quiet hint would carry the same sentence here, so the hint gives way
    // while the warning is up.
    EXPECT_FALSE(shows(sheet->previewIssueLine(), sheet.get())) << "said once";
    render(*sheet, QStringLiteral("recipe-fill-sheet-issue"));

    typeInto(sheet->valueEditors().at(0), QStringLiteral("a"));
    EXPECT_FALSE(shows(sheet->issueLine(), sheet.get()));
    // With the warning gone the hint is back, and it has already moved on to the next variable
    // without a value.
    EXPECT_EQ(sheet->previewIssueLine()->text(), QStringLiteral("Enter a value for audience."));

    // Escape is Cancel: the form goes with its values.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    // The null form shows that the key reached the state through onCancel. The sheet itself is
    // still owned by the test.
    EXPECT_EQ(state->recipeSheets().recipeFill(), nullptr);
}

// With more fields than the sheet shows at once, a refused open is read
// under the form and the keys land in the field it names, scrolled into view.
TEST_F(RecipeFillViewTest, ARefusedOpenIsReadAboveTheButtonsAndTheKeysGoToTheFieldItNames)
{
    // The order is that of the fields in the sheet, so a position in this list is also the
    // position of its editor.
    const QStringList names{u"file"_s,     u"line"_s,     u"symbol"_s, u"error"_s,    u"expected"_s,
                            u"actual"_s,   u"language"_s, u"runtime"_s, u"audience"_s, u"tone"_s};
    // Grows into "{{file}} {{line}} {{symbol}} ..." with ten variables, enough that the fields
    // have to scroll.
    QString tenVariables;
    for (const QString& name : names) {
        tenVariables += u"{{"_s + name + u"}} "_s;
    }
    struct Case {
        const char* name;
        QStringList typed;  // by field, in order; the rest stay empty
        // Position of the field that the refusal names and that must receive the focus, counted
        // from 0.
        qsizetype keysIn;
        QString message;
    };
    // The first problem in field order wins, whatever its kind. In the last case symbol, at
    // position 2, holds two spaces and expected, at position 4, is empty; the message is about
    // symbol. In the middle case six values fill positions 0 to 5, so language at 6 is named.
    const Case cases[] = {
        {"nothing typed", {}, 0, u"Enter a value for file."_s},
        {"the seventh is the first empty", {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s}, 6,
         u"Enter a value for language."_s},
        {"a blank value before it", {u"a"_s, u"b"_s, u"  "_s, u"d"_s}, 2, u"symbol cannot be empty or whitespace only."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused open leaves its form in the state, so each case after the first clears the one
        // before it: the sheet first, then the form it was showing.
        sheet.reset();
        if (const auto& open = state->recipeSheets().recipeFill()) {
            state->recipeSheets().cancelRecipeFill(open->id());
        }
        openFill(tenVariables);
        RecipeSheetsState& sheets = state->recipeSheets();
        const Uuid formID = sheets.recipeFill()->id();
        sheet = std::make_unique<RecipeFillView>(
            sheets.recipeFill(), *store,
            RecipeFillView::Actions{
                .onOpen = [&sheets, formID] { sheets.prepareRecipeFillOpen(formID); },
                .onCancel = [&sheets, formID] { sheets.cancelRecipeFill(formID); },
            },
            clock);
        sheet->show();
        QApplication::setActiveWindow(sheet.get());
        redraw();
        // Fatal, because the loop and the checks below index into this list.
        ASSERT_EQ(sheet->valueEditors().size(), 10);
        for (qsizetype field = 0; field < c.typed.size(); ++field) {
            typeInto(sheet->valueEditors().at(field), c.typed.at(field));
        }
        QTest::mouseClick(sheet->openButton(), Qt::LeftButton);
        redraw();

        SelectableText* issue = sheet->issueLine();
        ASSERT_TRUE(shows(issue, sheet.get()));
        EXPECT_EQ(issue->text(), c.message);
        // The visibility check above would pass for a line that is scrolled away. A non-empty
        // visible region means that some of it is really drawn.
        EXPECT_FALSE(issue->visibleRegion().isEmpty()) << "drawn where it is read, not below the fold";
        // Moves the line's rectangle into the sheet's coordinates to make sure all of it lies
        // inside, not just an edge.
        EXPECT_TRUE(sheet->rect().contains(QRect(issue->mapTo(sheet.get(), QPoint()), issue->size())));

        SessionTextView* field = sheet->valueEditors().at(c.keysIn)->textView();
        // Polled, since the refusal may hand over the focus only after further events.
        EXPECT_TRUE(test::runEventLoopUntil([&] { return QApplication::focusWidget() == field; }))
            << "the keys are in " << names.at(c.keysIn).toStdString();
        redraw();
        QWidget* viewport = sheet->scrollArea()->viewport();
        // The viewport is the part of the scrolled content on display, so the whole field must fit
        // within its rectangle, in the viewport's coordinates.
        EXPECT_TRUE(viewport->rect().contains(QRect(field->mapTo(viewport, QPoint()), field->size())))
            << "scrolled into view";
        // The positions 0, 6 and 2 differ from case to case, so each picture gets its own name.
        render(*sheet, QStringLiteral("recipe-fill-sheet-refused-") + QString::number(c.keysIn));
    }
}

// The recorded actions change nothing in the state, so one sheet can take Return, Escape and a
// close in turn and still be there to be checked.
TEST_F(RecipeFillViewTest, EscapeAndTheCloseButtonCancelAndReturnOpens)
{
    openFill(QStringLiteral("Summarise the diff."));
    RecipeFillView& view = show();
    EXPECT_TRUE(view.valueEditors().isEmpty());
    EXPECT_TRUE(shownTexts(view).contains(
        QStringLiteral("This recipe has no variables. Open Session creates an editable copy.")));
    // With nothing to fill in, the preview is the template itself and shows from the start.
    EXPECT_EQ(view.previewText()->text(), QStringLiteral("Summarise the diff."));

    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(calls, QStringList{QStringLiteral("open")});
    QTest::keyClick(&view, Qt::Key_Escape);
    // A close from the window manager is refused and reported as a cancel instead. That is the
    // second "cancel" in the list below; the first came from Escape.
    EXPECT_FALSE(test::closeFromWindowManager(view));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("open"), QStringLiteral("cancel"), QStringLiteral("cancel")}));
    EXPECT_TRUE(view.isVisible()) << "only its host takes it down";

    // The close the application sends as it quits goes through, and cancels nothing.
    calls.clear();
    // Same widget, but the close now comes from the program, so it is accepted and the list stays
    // empty. The sheet is hidden, not destroyed; the fixture still owns it.
    EXPECT_TRUE(view.close());
    EXPECT_FALSE(view.isVisible());
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(RecipeFillViewTest, ADeletedRecipeStillOpensAndAnInvalidRevisionOnlyCancels)
{
    const RecipeStoreSnapshot recipe = openFill();
    RecipeFillView& view = show();
    test::Reply<Uuid> deleted;
    // The deletion is answered later through the callback, so the reply object has to stay alive
    // until settle() has run.
    ASSERT_TRUE(store->deleteRecipe(recipe.recipe.id, std::nullopt, deleted.callback()));
    settle(*store);
    redraw();
    ASSERT_TRUE(shows(view.findChild<QWidget*>(QStringLiteral("recipeFillOrphaned")), &view));
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("recipeFillOrphaned"))->accessibleName(),
              QStringLiteral("Captured recipe is no longer in the library"));
    // The form works from the revision it captured, so losing the library's copy doesn't stop the
    // open.
    EXPECT_TRUE(view.openButton()->isEnabled());
    // The sheet goes before its form is cancelled, and before show() builds the next one.
    sheet.reset();
    state->recipeSheets().cancelRecipeFill(state->recipeSheets().recipeFill()->id());

    RecipeStoreSnapshot mismatched = saved(QStringLiteral("Other"), kTemplate);
    // The revision now claims to belong to another recipe. The state still opens a form for it,
    // and the mismatch appears in the sheet as an invalid revision.
    mismatched.revision.recipeID = Uuid::generate();
    ASSERT_TRUE(state->recipeSheets().openRecipeFill(mismatched));
    RecipeFillView& invalid = show();
    EXPECT_TRUE(invalid.valueEditors().isEmpty());
    // Shown as soon as the sheet is up, with no press of the open button, because no input could
    // put it right. Only Cancel is left enabled.
    EXPECT_EQ(invalid.issueLine()->text(),
              QStringLiteral("This captured recipe revision is invalid. Cancel and select an available revision."));
    EXPECT_FALSE(shows(invalid.previewIssueLine(), &invalid));
    EXPECT_FALSE(invalid.openButton()->isEnabled());
    EXPECT_TRUE(invalid.cancelButton()->isEnabled());
}

// ---- hosted by the Workspace window ----

TEST_F(RecipeFillViewTest, OnAnEmptyWorkspaceTheFilledTextOpensOnRunWithItsEditorFocused)
{
    // The root view is up before any form exists, so the sheet can only appear by the view
    // following the state.
    WorkspaceRootView& view = showRoot();
    openFill();
    redraw();
    RecipeFillView* hosted = view.recipeFillSheet();
    ASSERT_NE(hosted, nullptr);
    EXPECT_TRUE(hosted->isVisible());
    // Window-modal, so the sheet blocks the Workspace window it belongs to and no unrelated
    // window.
    EXPECT_EQ(hosted->windowModality(), Qt::WindowModal);
    typeInto(hosted->valueEditors().at(0), QStringLiteral("caching"));
    typeInto(hosted->valueEditors().at(1), QStringLiteral("new hires"));
    QTest::mouseClick(hosted->openButton(), Qt::LeftButton);
    redraw();

    // A successful open clears both sides: the hosted sheet and the state's form. No question
    // comes first, since there is no session to replace.
    EXPECT_EQ(view.recipeFillSheet(), nullptr);
    EXPECT_EQ(state->recipeSheets().recipeFill(), nullptr);
    EXPECT_EQ(state->prompt(), QStringLiteral("Explain caching to new hires."));
    EXPECT_EQ(state->screen(), WorkspaceScreen::Run);
    EXPECT_TRUE(test::runEventLoopUntil([&] {
        auto* focused = qobject_cast<SessionTextView*>(QApplication::focusWidget());
        // An editable text view inside the root is required; a read-only one, such as a text
        // display, would not count.
        return focused && view.isAncestorOf(focused) && !focused->isReadOnly();
    })) << "the Run screen's editor has the keyboard";
}

TEST_F(RecipeFillViewTest, OverAnEditedSessionItAsksToReplaceAfterTheSheetHasGone)
{
    // The session must exist before the open is pressed, as its text is what makes the root ask.
    // Its 8 bytes are quoted in the question.
    holdSession(QStringLiteral("my draft"));
    WorkspaceRootView& view = showRoot();
    openFill();
    redraw();
    RecipeFillView* hosted = view.recipeFillSheet();
    ASSERT_NE(hosted, nullptr);
    // Opening the sheet over a session asks nothing yet. The question belongs to the open button.
    EXPECT_EQ(view.dialog(), nullptr);
    typeInto(hosted->valueEditors().at(0), QStringLiteral("caching"));
    typeInto(hosted->valueEditors().at(1), QStringLiteral("ops"));
    QTest::mouseClick(hosted->openButton(), Qt::LeftButton);
    redraw();

    // The sheet has gone before the question comes.
    EXPECT_EQ(view.recipeFillSheet(), nullptr);
    WorkspaceRootDialogView* dialog = view.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("Replace current workspace?"));
    // "my draft" is 8 bytes. "Explain caching to ops." is 8 for "Explain ", 7 for caching, 4 for "
    // to ", 3 for ops and 1 for the full stop, 23 in all.
    EXPECT_TRUE(dialog->message().contains(QStringLiteral("(8 bytes, 0 results, 0 running requests) with the "
                                                          "copied prompt (23 bytes)")))
        << dialog->message().toStdString();

    // Cancelled: the sheet comes back with its inputs, on Recipes.
    QTest::keyClick(dialog, Qt::Key_Escape);
    redraw();
    EXPECT_EQ(state->prompt(), QStringLiteral("my draft"));
    // Fetched again because the earlier pointer belongs to the sheet that went away before the
    // question.
    hosted = view.recipeFillSheet();
    ASSERT_NE(hosted, nullptr);
    EXPECT_EQ(state->screen(), WorkspaceScreen::Recipes);
    // The typed value outlived that sheet because the form holds it, and the new sheet fills its
    // editors from there.
    EXPECT_EQ(hosted->valueEditors().at(0)->text(), QStringLiteral("caching"));
    EXPECT_TRUE(hosted->openButton()->isEnabled());

    // Again, and Replace: the text opens on Run, where the answer opened none of its fields.
    QTest::mouseClick(hosted->openButton(), Qt::LeftButton);
    redraw();
    ASSERT_NE(view.dialog(), nullptr);
    // Return on the action, reached with Tab.
    view.dialog()->actionButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.dialog()->actionButton(), Qt::Key_Return);
    redraw();
    EXPECT_EQ(view.dialog(), nullptr);
    EXPECT_EQ(state->prompt(), QStringLiteral("Explain caching to ops."));
    // The session remembers which recipe it came from, so replacing the draft must change its
    // origin along with its text.
    ASSERT_NE(state->session()->provenance.as<SessionProvenance::Recipe>(), nullptr);
    EXPECT_EQ(state->session()->provenance.as<SessionProvenance::Recipe>()->name, QStringLiteral("Explainer"));
    EXPECT_EQ(state->screen(), WorkspaceScreen::Run);
    EXPECT_EQ(state->recipeSheets().recipeFill(), nullptr);
    // Gives an editor that would take the focus late the chance to do so before the check that
    // none did.
    test::drainPostedEvents();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(view.isAncestorOf(focused));
    // Unlike the open on an empty workspace, which ends in the editor, an open that went through
    // the question leaves the keys on some other widget of the root that may hold them.
    EXPECT_FALSE(qobject_cast<SessionTextView*>(focused)) << "the answer opened the editor";
    EXPECT_TRUE(keysMayRestOn(*focused)) << focused->metaObject()->className();
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
