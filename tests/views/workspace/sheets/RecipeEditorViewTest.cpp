// The recipe editor sheet on the offscreen platform over forms that the
// Workspace state drives through a real recipe store: what it shows for the
// form's states and the store's health, what its controls call, and renders
// in both looks.
#include "views/workspace/sheets/RecipeEditorView.h"

#include "components/FocusRing.h"
#include "components/KitText.h"
#include "components/ScrivletTheme.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "services/workspace/recipes/RecipeIssueGuidance.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "support/WidgetRendering.h"
#include "support/WindowClosing.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Form = RecipeEditorForm;
namespace SheetColors = ScrivletWorkspaceTheme::Colors;

// The form lives in the state and the sheet is a view onto it, so a test opens a form first and
// calls show() afterwards. The sheet's actions are only recorded; what they would cause, such as a
// save or a refresh, a test carries out on the state itself.
class RecipeEditorViewTest : public test::WorkspaceRecipeStoreTest {
protected:
    // Takes the sheet down and delivers its remaining events while the state and the store of the
    // base fixture still exist, as the sheet refers to both.
    ~RecipeEditorViewTest() override
    {
        sheet.reset();
        test::drainPostedEvents();
    }

    // The sheet over the state's form, its actions recorded.
    RecipeEditorView& show(RecipeStore& over, Appearance appearance = Appearance::Light)
    {
        // The store is passed separately from the state, so a sheet can show a form of the working
        // store beside the health of another one. The callbacks capture this fixture and write
        // plain words to the record, which lets a test compare the order of presses as a list.
        sheet = std::make_unique<RecipeEditorView>(
            state->recipeSheets().recipeEditor(), over,
            RecipeEditorView::Actions{
                .onSave = [this](bool asNewRecipe) { calls << (asNewRecipe ? QStringLiteral("save new") : QStringLiteral("save")); },
                .onRefresh = [this] { calls << QStringLiteral("refresh"); },
                .onCopy = [this] { calls << QStringLiteral("copy"); },
                .onCancel = [this] { calls << QStringLiteral("cancel"); },
            });
        ScrivletTheme::applyToWindow(*sheet, appearance);
        sheet->show();
        redraw();
        return *sheet;
    }
    RecipeEditorView& show() { return show(*store); }

    void redraw()
    {
        // Handling one batch of events can post the next, for example when new text changes a
        // layout, so a single drain might stop halfway.
        for (int round = 0; round < 3; ++round) {
            test::drainPostedEvents();
        }
    }

    // Puts the text into the workspace session and opens the form on it as the current source,
    // which leads to a new recipe and not to a revision.
    void openOnText(const QString& text = QStringLiteral("Explain {{topic}} to {{who}}"))
    {
        holdSession(text);
        ASSERT_TRUE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
    }

    RecipeStoreSnapshot openOnRevision()
    {
        // A template with one slot, so the form starts as an append to revision 1 of an existing
        // recipe. The checks are EXPECT because the function returns a value.
        const RecipeStoreSnapshot recipe = saved(QStringLiteral("Incident triage"), QStringLiteral("Triage {{ticket}}"));
        EXPECT_TRUE(state->recipeSheets().openRecipeRevisionEditor(recipe, recipe.revision.id));
        return recipe;
    }

    // Another editor appends first, so this form's revision save meets it.
    void fallBehindTheLatest()
    {
        // Shares ownership of the form, which keeps the snapshot referred to on the next line
        // alive through the store calls.
        const std::shared_ptr<Form> form = state->recipeSheets().recipeEditor();
        const RecipeStoreSnapshot& captured = *form->selectedSnapshot();
        test::Reply<RecipeAppendResult> appended;
        // Appends on top of the revision the form captured. That is still the latest, so the
        // append is accepted and becomes revision 2, while the form goes on believing in revision
        // 1.
        ASSERT_TRUE(store->appendRecipeRevision(captured.recipe.id, captured.revision.id,
                                                QStringLiteral("Triage {{ticket}} now"), 1,
                                                RecipeContentKind::SlotTemplate, std::nullopt, std::nullopt,
                                                test::kWorkspaceNow, appended.callback()));
        settle(*store);
        // Edited after the other append has landed, so a test can later tell its own text from the
        // stored one.
        form->setTemplateText(QStringLiteral("Triage {{ticket}} for {{team}}"));
        // The submission itself is accepted; the conflict comes back when the store settles. No
        // sheet is needed for any of this, so the helper may also run before show().
        ASSERT_TRUE(state->recipeSheets().saveRecipeEditor(form->id(), false));
        settle(*store);
        redraw();
    }

    // Returns an empty string for a widget that is absent or hidden, so a comparison with the
    // expected words also proves that they can be seen. A name passed here must belong to a
    // KitText or a QLabel, because the result of the second cast is used without a check.
    QString text(const QString& name) const
    {
        QWidget* found = sheet->findChild<QWidget*>(name);
        if (found == nullptr || !found->isVisibleTo(sheet.get())) {
            return QString();
        }
        if (auto* kit = qobject_cast<KitText*>(found)) {
            return kit->text();
        }
        return qobject_cast<QLabel*>(found)->text();
    }

    // Counts a null pointer as not shown. A negative check therefore holds both for a widget that
    // is hidden and for one that was never created.
    bool shows(const QWidget* widget) const { return widget != nullptr && widget->isVisibleTo(sheet.get()); }

    // Renders at the sheet's full size whatever size a test has given it, and returns to the light
    // look at the end, so later checks of colours see the look the sheet started with.
    void renderBothLooks(const QString& name)
    {
        for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
            ScrivletTheme::applyToWindow(*sheet, appearance);
            redraw();
            const QImage image = test::renderWidget(*sheet, QSize(RecipeEditorView::kWidth, RecipeEditorView::kHeight));
            ASSERT_FALSE(image.isNull());
            test::keepRender(image, name + (appearance == Appearance::Dark ? QStringLiteral("-dark")
                                                                           : QStringLiteral("-light")));
        }
        ScrivletTheme::applyToWindow(*sheet, Appearance::Light);
    }

    // Replaced by each show() and reset by tests that open several forms in turn. It must not
    // outlive the state or the store it was built over.
    std::unique_ptr<RecipeEditorView> sheet;
    // Grows with each action and is not emptied by show(), so a test that checks several presses
    // clears it in between.
    QStringList calls;
};

// Covers the form without a recipe behind it: one save button, a required name that has the first
// focus, and no line naming a recipe.
TEST_F(RecipeEditorViewTest, OnWorkspaceTextItAsksForANameAndSavesANewRecipe)
{
    openOnText();
    RecipeEditorView& view = show();

    EXPECT_EQ(text(QStringLiteral("recipeEditorTitle")), QStringLiteral("Save as Recipe"));
    EXPECT_EQ(text(QStringLiteral("recipeEditorSource")),
              QStringLiteral("Source: Current \u00B7 captured at workspace revision 0"));
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("recipeEditorSource"))->accessibleName(),
              QStringLiteral("Recipe template Source: Current \u00B7 captured at workspace revision 0"));
    // Compared with null and not just with being hidden, since this form has no recipe to name.
    // The buttons below are checked with shows(), which accepts either case.
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("recipeEditorRecipe")), nullptr);
    const QStringList shown = shownTexts(view);
    EXPECT_TRUE(shown.contains(QStringLiteral("Name")));
    EXPECT_EQ(view.nameField()->accessibleName(), QStringLiteral("Recipe name"));
    EXPECT_EQ(view.nameField()->placeholderText(), QStringLiteral("e.g. Incident response"));
    EXPECT_FALSE(shows(view.saveAsNewRecipeButton()));
    EXPECT_FALSE(shows(view.refreshButton()));
    EXPECT_EQ(view.primaryButton()->title(), QStringLiteral("Save Recipe"));
    EXPECT_EQ(view.primaryButton()->accessibleName(), QStringLiteral("Save recipe"));
    EXPECT_EQ(view.focusWidget(), view.nameField());
    EXPECT_TRUE(view.templateEditor()->isEditable());
    EXPECT_EQ(view.templateEditor()->text(), QStringLiteral("Explain {{topic}} to {{who}}"));
    // The input is named after the form's id, so the editors of two forms are told apart even if
    // their texts are equal.
    EXPECT_EQ(view.templateEditor()->inputID(),
              state->recipeSheets().recipeEditor()->id().upperText() + QStringLiteral(":template"));
    EXPECT_EQ(text(QStringLiteral("recipeEditorPreview")), QStringLiteral("Variables (2): topic, who"));
    EXPECT_EQ(text(QStringLiteral("recipeEditorStorageHeadline")), QStringLiteral("Persistent recipe storage"));
    EXPECT_FALSE(shows(view.findChild<QWidget*>(QStringLiteral("recipeEditorIssue"))));
    EXPECT_FALSE(view.showsSyntaxGuide());

    // The name reaches the form as typed; Return is the primary save.
    QTest::keyClicks(view.nameField(), QStringLiteral("Explainer"));
    // Read from the form and not from the field, which proves that typing reaches the state
    // without a save or a change of focus.
    EXPECT_EQ(state->recipeSheets().recipeEditor()->name(), QStringLiteral("Explainer"));
    QTest::keyClick(view.nameField(), Qt::Key_Return);
    // The primary button reports a plain save even for a first recipe. The other word is reserved
    // for the separate button that branches off from an existing recipe.
    EXPECT_EQ(calls, QStringList{QStringLiteral("save")});
    renderBothLooks(QStringLiteral("recipe-editor-new"));
}

// A new recipe's save has no row of its own: it stands after Cancel, so the
// sheet spends no line on one button. Appending keeps both saves together below.
TEST_F(RecipeEditorViewTest, TheSaveStandsBesideCancelUnlessTheRowBelowHoldsBothSaves)
{
    // The centre's height in sheet coordinates. Buttons in different rows may have different
    // parents and heights, so their own y() values could not be compared.
    const auto middle = [this](const QWidget* widget) {
        return widget->mapTo(sheet.get(), widget->rect().center()).y();
    };
    // Both layouts are checked against Cancel: with append false the save shares its line, and
    // with append true the two saves share a lower one.
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "appending a revision" : "a new recipe");
        if (append) {
            openOnRevision();
        } else {
            openOnText();
        }
        RecipeEditorView& view = show();
        const int cancel = middle(view.cancelButton());
        EXPECT_EQ(middle(view.copyButton()), cancel);
        if (append) {
            EXPECT_GT(middle(view.primaryButton()), cancel);
            EXPECT_EQ(middle(view.saveAsNewRecipeButton()), middle(view.primaryButton()));
        } else {
            EXPECT_EQ(middle(view.primaryButton()), cancel);
            EXPECT_GT(view.primaryButton()->x(), view.cancelButton()->x());
        }
        // Ends the form before the sheet goes, so that the next round opens a fresh form instead
        // of meeting this one.
        state->recipeSheets().cancelRecipeEditor(state->recipeSheets().recipeEditor()->id());
        sheet.reset();
    }
}

// Presses the controls one after another on the same sheet and compares what was recorded. Since
// the actions do nothing but record, the sheet stays open through the whole table, even after
// Cancel.
TEST_F(RecipeEditorViewTest, EachControlCallsItsActionAndADisabledSaveIgnoresReturn)
{
    openOnRevision();
    RecipeEditorView& view = show();
    // The expected value is the complete record of one press, so a control that fired twice or set
    // off a second action would fail as well.
    const struct {
        const char* name;
        std::function<void()> press;
        QStringList expected;
    } cases[] = {
        {"copy", [&] { QTest::mouseClick(view.copyButton(), Qt::LeftButton); }, {QStringLiteral("copy")}},
        {"cancel", [&] { QTest::mouseClick(view.cancelButton(), Qt::LeftButton); }, {QStringLiteral("cancel")}},
        {"escape", [&] { QTest::keyClick(view.nameField(), Qt::Key_Escape); }, {QStringLiteral("cancel")}},
        {"save as new recipe", [&] { QTest::mouseClick(view.saveAsNewRecipeButton(), Qt::LeftButton); },
         {QStringLiteral("save new")}},
        {"primary", [&] { QTest::mouseClick(view.primaryButton(), Qt::LeftButton); }, {QStringLiteral("save")}},
        {"return", [&] { QTest::keyClick(view.nameField(), Qt::Key_Enter, Qt::KeypadModifier); },
         {QStringLiteral("save")}},
        {"return on a button reached with Tab",
         [&] {
             // Return on a focused button must press that button and not the primary save. The
             // focus goes back to the name field afterwards, so the next case starts as the others
             // did.
             view.copyButton()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(view.copyButton(), Qt::Key_Return);
             view.nameField()->setFocus(Qt::TabFocusReason);
         },
         {QStringLiteral("copy")}},
        {"closed by the window manager",
         [&] {
             // The close is refused and reported as a cancel, because the owner of the sheet
             // decides when it goes. The visibility check after the loop relies on this.
             EXPECT_FALSE(test::closeFromWindowManager(view));  // the host takes it down
         },
         {QStringLiteral("cancel")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        c.press();
        EXPECT_EQ(calls, c.expected);
    }
    EXPECT_TRUE(view.isVisible());

    // Behind the latest revision: the primary save is off, and so is Return.
    fallBehindTheLatest();
    calls.clear();
    // Refresh exists for a form behind the latest revision, so it can be pressed only after the
    // conflict above.
    ASSERT_TRUE(shows(view.refreshButton()));
    QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
    QTest::keyClick(view.nameField(), Qt::Key_Return);
    QTest::mouseClick(view.primaryButton(), Qt::LeftButton);
    QTest::mouseClick(view.saveAsNewRecipeButton(), Qt::LeftButton);
    // Four presses, two entries: Return and the primary button leave no trace while the save is
    // off, whereas Refresh and the save as a new recipe still work.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("refresh"), QStringLiteral("save new")}));

    // The close the application sends as it quits goes through, and cancels nothing.
    calls.clear();
    // Called by the program and not sent by the window system, which is the difference the sheet
    // goes by: this close is accepted, and nothing is recorded.
    EXPECT_TRUE(view.close());
    EXPECT_FALSE(view.isVisible());
    EXPECT_TRUE(calls.isEmpty());
}

// Follows a form from an up-to-date revision through a conflict and a refresh to a savable state
// again, and checks at each stage which controls are open.
TEST_F(RecipeEditorViewTest, OnARevisionBehindTheLatestItOffersRefreshAndLocksEverythingWhileItLoads)
{
    openOnRevision();
    RecipeEditorView& view = show();
    EXPECT_EQ(text(QStringLiteral("recipeEditorTitle")), QStringLiteral("Save as New Revision"));
    EXPECT_EQ(text(QStringLiteral("recipeEditorRecipe")), QStringLiteral("Recipe: Incident triage"));
    EXPECT_TRUE(shownTexts(view).contains(QStringLiteral("New recipe name (only for Save as New Recipe)")));
    EXPECT_EQ(view.nameField()->accessibleName(), QStringLiteral("New recipe name"));
    EXPECT_EQ(view.primaryButton()->title(), QStringLiteral("Save as New Revision"));
    EXPECT_TRUE(shows(view.saveAsNewRecipeButton()));
    // The template editor takes the first focus, not the name.
    EXPECT_EQ(view.focusWidget(), view.templateEditor()->textView());

    fallBehindTheLatest();
    const std::shared_ptr<Form> form = state->recipeSheets().recipeEditor();
    // The expected words come from the same guidance function, so this checks that the right issue
    // is shown and does not fix its wording.
    EXPECT_EQ(text(QStringLiteral("recipeEditorIssue")),
              recipeEditorIssueGuidance(RecipeStoreIssue::latestRevisionConflict()));
    EXPECT_TRUE(view.refreshButton()->isEnabled());
    // The conflict concerns the next revision of this recipe, so only that save is closed. A new
    // recipe has no earlier revision to disagree with.
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    EXPECT_TRUE(view.saveAsNewRecipeButton()->isEnabled());
    renderBothLooks(QStringLiteral("recipe-editor-behind"));

    // Called on the state because the sheet's own Refresh is merely recorded here. The store is
    // not settled yet, so the lines below see the loading state.
    ASSERT_TRUE(state->recipeSheets().refreshRecipeEditorLatest(form->id()));
    redraw();
    EXPECT_EQ(text(QStringLiteral("recipeEditorPending")), QStringLiteral("Loading latest revision\u2026"));
    EXPECT_FALSE(view.nameField()->isEnabled());
    EXPECT_FALSE(view.templateEditor()->isEditable());
    for (const StyledButton* locked : {view.refreshButton(), view.primaryButton(), view.saveAsNewRecipeButton()}) {
        EXPECT_FALSE(locked->isEnabled()) << locked->title().toStdString();
    }
    // Copy and Cancel change neither the form nor the recipe, so they remain available while the
    // rest is locked.
    EXPECT_TRUE(view.copyButton()->isEnabled());
    EXPECT_TRUE(view.cancelButton()->isEnabled());

    // Delivers the latest revision. The lock is lifted, the form is up to date, and Refresh has no
    // further purpose.
    settle(*store);
    redraw();
    EXPECT_FALSE(shows(view.findChild<QWidget*>(QStringLiteral("recipeEditorPending"))));
    EXPECT_FALSE(shows(view.refreshButton()));
    EXPECT_TRUE(view.primaryButton()->isEnabled());
    EXPECT_TRUE(view.templateEditor()->isEditable());
    // The refresh moves the base of the save and not the text: the user's version with {{team}}
    // stays, although revision 2 in the store reads differently.
    EXPECT_EQ(view.templateEditor()->text(), QStringLiteral("Triage {{ticket}} for {{team}}"));  // edits kept
    EXPECT_EQ(text(QStringLiteral("recipeEditorNotice")), *form->notice());
}

// Both the live preview and the save's own check can find the same fault. The sheet must show it
// in one place, and neither of them may alter the text.
TEST_F(RecipeEditorViewTest, ATemplateFaultIsShownOnceWithItsLineAndColumnAndTheTextIsKept)
{
    const QString broken = QStringLiteral("First line\nSecond {{ line");
    openOnText(broken);
    RecipeEditorView& view = show();
    const QString preview = text(QStringLiteral("recipeEditorPreview"));
    // Parses the same text independently. Taking error() requires the parse to fail, which this
    // text ensures.
    EXPECT_EQ(preview, recipeTemplateIssueGuidance(RecipeTemplate::parse(broken, 1).error(), broken));
    EXPECT_TRUE(preview.contains(QStringLiteral("Line 2, column "))) << preview.toStdString();
    EXPECT_EQ(view.findChild<SelectableText*>(QStringLiteral("recipeEditorPreview"))->color(), SheetColors::warning);

    // The save's own check refuses it with the same fault: shown in the preview only.
    state->recipeSheets().recipeEditor()->setName(QStringLiteral("Broken"));
    // Refused at once, before anything is submitted to the store, so no settle() is needed. The
    // form does record the issue, and hiding the duplicate is the sheet's work.
    EXPECT_FALSE(state->recipeSheets().saveRecipeEditor(state->recipeSheets().recipeEditor()->id(), true));
    ASSERT_TRUE(state->recipeSheets().recipeEditor()->issue());
    redraw();
    EXPECT_FALSE(shows(view.findChild<QWidget*>(QStringLiteral("recipeEditorIssue"))));
    EXPECT_EQ(text(QStringLiteral("recipeEditorPreview")), preview);
    EXPECT_EQ(view.templateEditor()->text(), QStringLiteral("First line\nSecond {{ line"));
    // A faulty template does not close the save button; the attempt is what gets refused.
    EXPECT_TRUE(view.primaryButton()->isEnabled());

    // Emptied: no bytes, and the blank-template message.
    state->recipeSheets().recipeEditor()->setTemplateText(QString());
    // Emptied through the form and not through the editor, so this also shows that the sheet
    // follows changes made in the state.
    redraw();
    EXPECT_EQ(text(QStringLiteral("recipeEditorByteCount")),
              QStringLiteral("0 / 65536 UTF-8 bytes \u00B7 whitespace and escapes are preserved"));
    EXPECT_EQ(text(QStringLiteral("recipeEditorPreview")),
              recipeTemplateIssueGuidance(RecipeTemplate::ParseIssue::blankTemplate(), QString()));
    renderBothLooks(QStringLiteral("recipe-editor-fault"));
}

// Types into the editor widget and follows the text to the form, the list of variables and the
// byte count.
TEST_F(RecipeEditorViewTest, TypedTemplateTextReachesTheFormAndThePreviewFollows)
{
    openOnText(QStringLiteral("Plain"));
    RecipeEditorView& view = show();
    EXPECT_EQ(text(QStringLiteral("recipeEditorPreview")),
              QStringLiteral("No variables \u2014 source escapes are interpreted when this template is used."));
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("recipeEditorPreview"))->accessibleName(),
              QStringLiteral("Recipe has no variables"));

    SessionTextView* editor = view.templateEditor()->textView();
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    // A position at the end with length 0 is a caret, so the typed text is added behind "Plain"
    // and replaces nothing.
    editor->session()->select({editor->session()->text().size(), 0});
    QTest::keyClicks(editor, QStringLiteral(" {{b}} {{a}} {{b}}"));
    redraw();
    EXPECT_EQ(state->recipeSheets().recipeEditor()->templateText(), QStringLiteral("Plain {{b}} {{a}} {{b}}"));
    // Three tokens with two names: b is listed once although it occurs twice, and it stays ahead
    // of a because the order is that of first appearance and not of the alphabet.
    EXPECT_EQ(text(QStringLiteral("recipeEditorPreview")), QStringLiteral("Variables (2): b, a"));
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("recipeEditorPreview"))->accessibleName(),
              QStringLiteral("Recipe variables: b, a"));
    // 5 bytes for "Plain" and 6 for each of the three tokens with its leading space: 5 + 18 = 23.
    EXPECT_EQ(text(QStringLiteral("recipeEditorByteCount")),
              QStringLiteral("23 / 65536 UTF-8 bytes \u00B7 whitespace and escapes are preserved"));
}

// A name too long, refused as the sheet saves: the reason comes into view
// beside the name field that keeps the keys where the two fit in a sheet
// fitted to a short screen; where they do not, the field stays in view.
TEST_F(RecipeEditorViewTest, ARefusedNameShowsItsReasonBesideTheFieldWhoseKeysStayInView)
{
    const struct {
        const char* name;
        int height;
        bool reasonShows;
    } cases[] = {
        {"as on a 960 x 540 screen", 470, true},
        {"too short for both", 300, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        openOnText();
        RecipeEditorView& view = show();
        // A widget cannot be resized below its minimum height, so the minimum is lowered first;
        // otherwise the resize that follows would be cut short.
        view.setMinimumHeight(row.height);
        view.resize(RecipeEditorView::kWidth, row.height);
        redraw();
        ASSERT_EQ(view.focusWidget(), view.nameField());
        // The phrase has 20 characters, so five of them make 100 and left(95) keeps 95. The cut
        // falls inside "runs", which leaves no blank at the end that trimming could remove.
        QTest::keyClicks(view.nameField(), QStringLiteral("A name that runs on ").repeated(5).left(95));
        const Uuid form = state->recipeSheets().recipeEditor()->id();
        EXPECT_FALSE(state->recipeSheets().saveRecipeEditor(form, true));
        redraw();
        const auto* area = view.findChild<QScrollArea*>(QStringLiteral("recipeEditorScroll"));
        const auto* reason = view.findChild<SelectableText*>(QStringLiteral("recipeEditorIssue"));
        ASSERT_TRUE(area && reason && reason->isVisible());
        // True if the widget, with the given room above and below, lies wholly inside the
        // viewport. A widget at 10 with height 30 and room 4 covers 6 to 44: top is 6, and 6 + 30
        // + 8 = 44 must not exceed the viewport's height. Inside this test the name hides the
        // fixture's shows().
        const auto shows = [area](const QWidget& widget, int room) {
            const int top = widget.mapTo(area->viewport(), QPoint()).y() - room;
            return top >= 0 && top + widget.height() + 2 * room <= area->viewport()->height();
        };
        // The field is measured with the room its focus ring needs, as a field whose ring is cut
        // off would not count as fully in view.
        EXPECT_TRUE(shows(*view.nameField(), FocusRing::kRoom))
            << "the name at " << view.nameField()->mapTo(area->viewport(), QPoint()).y();
        // Compares with the table in both directions: at 470 the reason must fit, and at 300 it
        // must not, which proves that the small case really forces a choice in favour of the
        // field.
        EXPECT_EQ(shows(*reason, 0), row.reasonShows)
            << "the reason at " << reason->mapTo(area->viewport(), QPoint()).y() << " in a view "
            << area->viewport()->height();
        // Leaves no form or sheet behind, so the second height starts from a new, unnamed form.
        state->recipeSheets().cancelRecipeEditor(form);
        sheet.reset();
        redraw();
    }
}

// Two reasons to lock meet here: the form is behind the latest revision and the storage cannot
// persist. The second goes further, as it also closes the save as a new recipe, which a conflict
// alone leaves open.
TEST_F(RecipeEditorViewTest, StorageThatCannotPersistDisablesEverySaveAndSaysWhy)
{
    // A second store that is used only for the sheet. The form still belongs to the fixture's
    // working store, which is what lets it open a revision and fall behind first.
    const std::unique_ptr<RecipeStore> unavailable = RecipeStore::unavailable();
    openOnRevision();
    fallBehindTheLatest();
    RecipeEditorView& view = show(*unavailable);
    EXPECT_EQ(text(QStringLiteral("recipeEditorStorageHeadline")),
              QStringLiteral("Memory only \u00B7 Recipe storage unavailable \u00B7 Draft is not saved"));
    // The guidance is optional and is read without a check, so an unavailable store has to supply
    // one.
    EXPECT_EQ(text(QStringLiteral("recipeEditorStorageGuidance")), *unavailable->recoveryGuidance());
    EXPECT_EQ(view.findChild<KitText*>(QStringLiteral("recipeEditorStorageHeadline"))->color(), SheetColors::warning);
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("recipeEditorStorage"))->accessibleName(),
              QStringLiteral("Recipe storage status"));
    for (const StyledButton* locked : {view.refreshButton(), view.primaryButton(), view.saveAsNewRecipeButton()}) {
        EXPECT_FALSE(locked->isEnabled()) << locked->title().toStdString();
    }
    // Copying needs no storage, so it remains the way to keep the draft.
    EXPECT_TRUE(view.copyButton()->isEnabled());

    view.setShowsSyntaxGuide(true);
    redraw();
    // The literal doubles each backslash, so the sheet reads \{{name\}} for braces meant literally
    // and \\{{name}} for one backslash followed by the value.
    EXPECT_TRUE(shownTexts(view).contains(
        QStringLiteral("\\{{name\\}} \u2192 literal {{name}}; \\\\{{name}} \u2192 one backslash, then the name value.")));
    renderBothLooks(QStringLiteral("recipe-editor-unavailable"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
