// The saved-prompt library and its sheets driven by keys: slots, renames,
// the local copy and what a sheet says.
#include "views/workspace/WorkspaceFocusFixture.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test::focus;

TEST_F(WorkspaceLibraryFocusTest, UpdatingASlotGivesTheKeysToItsRowAndKeepsThePaneWhereItWas)
{
    const RecipeSlot slot = *RecipeSlot::fromRawValue(u"1"_s);
    test::Reply<RecipeStoreSnapshot> created;
    ASSERT_TRUE(store->createRecipe(u"Review"_s, u"one"_s, 1, RecipeContentKind::LiteralPrompt, std::nullopt,
                                    std::nullopt, slot, std::nullopt, Uuid::generate(), test::kWorkspaceNow,
                                    created.callback()));
    settle(*store);
    ASSERT_TRUE(created.value());
    test::Reply<RecipeAppendResult> appended;
    ASSERT_TRUE(store->appendRecipeRevision(created.value()->recipe.id, created.value()->revision.id, u"two"_s, 1,
                                            RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt,
                                            test::kWorkspaceNow, appended.callback()));
    settle(*store);
    ASSERT_TRUE(appended.value());
    WorkspaceWindowDriver& window = showRecipes();
    // Small enough that the slots lie below the fold of both scrolling panes.
    window.window().resize(1000, 620);
    settleAll();
    select(RecipeStoreSnapshot{created.value()->recipe, appended.value()->revision});
    StyledButton* update = recipes().detailPane()->updateButton(slot);
    ASSERT_NE(update, nullptr);
    update->setFocus(Qt::TabFocusReason);
    settleAll();
    auto* pane = recipes().findChild<QScrollArea*>(u"recipesDetailColumn"_s);
    ASSERT_NE(pane, nullptr);
    const int paneScroll = pane->verticalScrollBar()->value();
    const int screenScroll = window.root().contentArea()->verticalScrollBar()->value();
    ASSERT_GT(paneScroll + screenScroll, 0) << "nothing scrolled to keep";

    QTest::keyClick(update, Qt::Key_Space);
    settleAll();
    auto* alert = recipes().findChild<QMessageBox*>(u"recipesAlert"_s);
    ASSERT_NE(alert, nullptr);
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* button : alert->buttons()) {
        if (alert->buttonRole(button) == QMessageBox::DestructiveRole) {
            confirm = button;
        }
    }
    pressOn(confirm);
    window.activate();
    EXPECT_EQ(state->recipes().recipeLibrary().binding(slot)->revisionID, appended.value()->revision.id);

    // The slot's row is built anew without "Update Slot": the keys go to
    // what now stands there, and neither pane moves but to show it whole.
    QWidget* focused = QApplication::focusWidget();
    EXPECT_EQ(focused, recipes().detailPane()->unassignButton(slot)) << "the keys go to " << describe(focused);
    EXPECT_NEAR(pane->verticalScrollBar()->value(), paneScroll, 24);
    EXPECT_EQ(window.root().contentArea()->verticalScrollBar()->value(), screenScroll);
    EXPECT_TRUE(shownInItsScrollArea(*focused));
}

// A rename writes while the row is off, and a sheet opened from the detail
// pane turns its button off until it closes: neither moves the screen, the
// detail pane or the keys, while it lasts or after.
TEST_F(WorkspaceLibraryFocusTest, ARenameOrACancelledSheetLeavesThePanesAndTheKeysWhereTheyWere)
{
    const RecipeStoreSnapshot triage = saved(u"Triage"_s, u"Triage {{issue}} today."_s);
    WorkspaceWindowDriver& window = showRecipes();
    // As on a 960 x 540 screen: the screen and the detail pane both scroll.
    window.window().setMinimumSize(0, 0);
    window.window().resize(960, 500);
    settleAll();
    select(triage);
    RecipeDetailPane& detail = *recipes().detailPane();
    QScrollArea& screenArea = *window.root().contentArea();
    auto* paneArea = recipes().findChild<QScrollArea*>(u"recipesDetailColumn"_s);
    ASSERT_NE(paneArea, nullptr);
    int screenScroll = 0;
    int paneScroll = 0;
    const auto expectPanesKept = [&] {
        EXPECT_EQ(screenArea.verticalScrollBar()->value(), screenScroll);
        EXPECT_EQ(paneArea->verticalScrollBar()->value(), paneScroll);
    };
    // Opens a sheet from `button`; the panes stay while it is up; `close` on the sheet's window.
    const auto throughSheet = [&](QWidget* button, Qt::Key close) {
        QTest::keyClick(button, Qt::Key_Space);
        settleAll();
        QWidget* sheet = QApplication::activeModalWidget();
        ASSERT_NE(sheet, nullptr) << "no sheet";
        SCOPED_TRACE("while the sheet is up");
        expectPanesKept();
        QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet, close);
    };
    const struct {
        const char* name;
        QWidget* control;
        // Presses `control`, as the user does it.
        std::function<void()> act;
        QString listed;
    } actions[] = {
        {"renamed by Return in the name field", detail.nameField(),
         [&] {
             detail.nameField()->selectAll();
             QTest::keyClicks(detail.nameField(), u"Triage renamed"_s);
             QTest::keyClick(detail.nameField(), Qt::Key_Return);
         },
         u"Triage renamed"_s},
        {"renamed by the Rename button", detail.renameButton(),
         [&] {
             detail.nameField()->setText(u"Triage again"_s);
             state->recipes().recipeLibrary().setNameDraft(u"Triage again"_s);
             QTest::keyClick(detail.renameButton(), Qt::Key_Space);
         },
         u"Triage again"_s},
        {"Fill Recipe cancelled", detail.fillButton(),
         [&] {
             throughSheet(detail.fillButton(), Qt::Key_Tab);
             RecipeFillView* sheet = window.root().recipeFillSheet();
             ASSERT_NE(sheet, nullptr);
             sheet->cancelButton()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(sheet->cancelButton(), Qt::Key_Space);
         },
         u"Triage again"_s},
        {"Fill Recipe escaped", detail.fillButton(), [&] { throughSheet(detail.fillButton(), Qt::Key_Escape); },
         u"Triage again"_s},
        {"Save as New Revision escaped", detail.newRevisionButton(),
         [&] { throughSheet(detail.newRevisionButton(), Qt::Key_Escape); }, u"Triage again"_s},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.name);
        // From the screen's top, each pane scrolled as far as the control needs.
        recipes().searchField()->setFocus(Qt::TabFocusReason);
        settleAll();
        screenArea.verticalScrollBar()->setValue(0);
        action.control->setFocus(Qt::TabFocusReason);
        settleAll();
        screenScroll = screenArea.verticalScrollBar()->value();
        paneScroll = paneArea->verticalScrollBar()->value();
        ASSERT_TRUE(shownInItsScrollArea(*action.control));

        action.act();
        // The views answer before the store does, as they do while it writes on its own thread.
        WorkspaceWindowDriver::settle();
        settleAll();
        window.activate();

        expectPanesKept();
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, action.control) << "the keys go to " << describe(focused);
        const QList<RecipesScreenPresentation::ListRow>& rows = recipes().recipeList()->rows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.front().name, action.listed);
    }
}

TEST_F(WorkspaceLibraryFocusTest, InsideASheetAControlThatGoesLeavesTheKeysOnTheSheet)
{
    WorkspaceWindowDriver& window = showRecipes();
    ASSERT_TRUE(
        state->localPrompt().editSavedPromptCopy(
            saved(u"Review"_s, u"# Goal\nReview it.\n"_s, RecipeContentKind::LiteralPrompt)));
    settleAll();
    LocalPromptEditorView* sheet = window.root().localPromptSheet();
    ASSERT_NE(sheet, nullptr);
    pressOn(sheet->discardButton());
    ASSERT_EQ(QApplication::focusWidget(), sheet->cancelConfirmationButton());

    // Confirmed: the question and the copy go; nothing is left to type in or
    // to save, so the keys wait on the sheet instead of on "Close".
    QTest::keyClick(sheet->confirmButton(), Qt::Key_Space);
    settleAll();
    EXPECT_FALSE(state->localPromptEditor().session());
    EXPECT_EQ(QApplication::focusWidget(), sheet);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settleAll();
    EXPECT_EQ(window.root().localPromptSheet(), sheet) << "a key closed the sheet";
}

// Saved as a new prompt by keys, the copy's Save turns off for good: the keys
// go to Close, the next step, which Return answers too and which shows its
// ring, never to the sheet itself, where nothing would show them. Saved by
// Return in its name, they wait while the fields are off and come back there.
TEST_F(WorkspaceLibraryFocusTest, SavingTheCopyAsANewPromptByKeysLeavesTheKeysOnCloseWithItsRing)
{
    const struct {
        const char* name;
        // Saves the named copy from the sheet by keys.
        std::function<void(LocalPromptEditorView&)> save;
        // Where the keys rest after it: Close, or the field Return was pressed in, off while it wrote.
        std::function<QWidget*(LocalPromptEditorView&)> rests;
    } routes[] = {
        {"Space on Save as New Prompt", [this](LocalPromptEditorView& sheet) { pressOn(sheet.saveButton()); },
         [](LocalPromptEditorView& sheet) { return sheet.closeButton(); }},
        {"Return in the name field",
         [this](LocalPromptEditorView& sheet) {
             sheet.nameField()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(sheet.nameField(), Qt::Key_Return);
             settleAll();
         },
         [](LocalPromptEditorView& sheet) { return sheet.nameField(); }},
    };
    // Under the kit's style, as the application runs: it draws the fields' rings.
    const QString style = QApplication::style()->name();
    QApplication::setStyle(new KitStyle);
    WorkspaceWindowDriver& window = showRecipes();
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        const QString number = QString::number(&route - routes);
        ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(
            saved(u"Review "_s + number, u"# Goal\nReview it.\n"_s, RecipeContentKind::LiteralPrompt)));
        settleAll();
        LocalPromptEditorView* sheet = window.root().localPromptSheet();
        ASSERT_NE(sheet, nullptr);
        sheet->nameField()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(sheet->nameField(), u"Reviewed "_s + number);
        settleAll();
        route.save(*sheet);
        settleAll();
        ASSERT_TRUE(state->localPromptEditor().isSavedAsNew()) << "not saved";
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, route.rests(*sheet)) << "the keys go to " << describe(focused);
        if (focused == route.rests(*sheet)) {
            for (const Appearance appearance : test::kAppearances) {
                ScrivletTheme::applyToWindow(*sheet, appearance);
                settleAll();
                test::expectFocusRingShown(*sheet, *focused);
            }
        }
        // Return, the next step, closes the sheet and keeps the copy.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        settleAll();
        EXPECT_EQ(window.root().localPromptSheet(), nullptr);
        EXPECT_TRUE(state->localPromptEditor().session()) << "closing lost the copy";
        window.activate();
    }
    QApplication::setStyle(style);
}

// The copy opens with the keys in its candidate, the one text it edits; a
// discard still asked when the sheet closed never comes back with the keys.
TEST_F(WorkspaceLibraryFocusTest, TheLocalCopyOpensInItsCandidateAndNeverOnItsDiscard)
{
    WorkspaceWindowDriver& window = showRecipes();
    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(
        saved(u"Review"_s, u"# Goal\nReview it.\n"_s, RecipeContentKind::LiteralPrompt)));
    settleAll();
    LocalPromptEditorView* sheet = window.root().localPromptSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), sheet->candidateEditor())
        << "the keys go to " << describe(QApplication::focusWidget());

    pressOn(sheet->discardButton());
    EXPECT_EQ(QApplication::focusWidget(), sheet->cancelConfirmationButton());
    // Closed while it asks; the question stays asked.
    pressOn(sheet->closeButton());
    ASSERT_EQ(window.root().localPromptSheet(), nullptr);
    ASSERT_TRUE(state->localPromptEditor().confirmation());
    window.activate();

    ASSERT_TRUE(state->localPrompt().resumeLocalPromptDraft());
    settleAll();
    sheet = window.root().localPromptSheet();
    ASSERT_NE(sheet, nullptr);
    QWidget* focused = QApplication::focusWidget();
    EXPECT_EQ(focused, sheet->candidateEditor()) << "the keys go to " << describe(focused);
    EXPECT_NE(focused, sheet->confirmButton());
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, Qt::Key_Space);
    settleAll();
    EXPECT_TRUE(state->localPromptEditor().session()) << "one Space discarded the copy";
}

// The local copy's buttons that ask about what cannot be undone, shown.
const struct {
    const char* name;
    std::function<StyledButton*(LocalPromptEditorView&)> asker;
} kLocalCopyAskers[] = {
    {"Discard Local Copy?", [](LocalPromptEditorView& sheet) { return sheet.discardButton(); }},
    {"Save as New Revision?",
     [](LocalPromptEditorView& sheet) {
         sheet.appendGroup()->setExpanded(true);
         return sheet.appendButton();
     }},
};

// Escape while the sheet asks about what cannot be undone takes back the
// question only: the sheet, the copy and its base stay, and the keys go back
// to the button that asked.
TEST_F(WorkspaceLibraryFocusTest, EscapeDismissesTheLocalCopysQuestionAndNotTheSheet)
{
    WorkspaceWindowDriver& window = showRecipes();
    const RecipeStoreSnapshot source = saved(u"Review"_s, u"# Goal\nReview it.\n"_s, RecipeContentKind::LiteralPrompt);
    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(source));
    settleAll();
    LocalPromptEditorView* sheet = window.root().localPromptSheet();
    ASSERT_NE(sheet, nullptr);
    for (const auto& asker : kLocalCopyAskers) {
        SCOPED_TRACE(asker.name);
        StyledButton* asks = asker.asker(*sheet);
        pressOn(asks);
        ASSERT_TRUE(state->localPromptEditor().confirmation());
        ASSERT_EQ(QApplication::focusWidget(), sheet->cancelConfirmationButton());

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settleAll();
        EXPECT_EQ(window.root().localPromptSheet(), sheet) << "Escape closed the sheet";
        EXPECT_FALSE(state->localPromptEditor().confirmation()) << "the question is still asked";
        EXPECT_TRUE(state->localPromptEditor().session());
        EXPECT_EQ(state->localPromptEditor().expectedLatestRevisionID(), source.revision.id);
        EXPECT_EQ(QApplication::focusWidget(), asks) << "the keys go to " << describe(QApplication::focusWidget());
    }
    // With nothing asked, Escape closes the sheet, as ever.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settleAll();
    EXPECT_EQ(window.root().localPromptSheet(), nullptr);
    EXPECT_TRUE(state->localPromptEditor().session()) << "closing keeps the copy";
}

// The same questions answered without discarding or appending as the
// desktop delivers keys, clicks and a screen reader's actions: the keys go
// back to the button that asked, where a further Space asks again.
TEST_F(WorkspaceLibraryFocusTest, TheLocalCopysQuestionGivesTheKeysBackToItsAskerAsTheDesktopDeliversKeys)
{
    WorkspaceWindowDriver& window = showRecipes();
    const RecipeStoreSnapshot source = saved(u"Review"_s, u"# Goal\nReview it.\n"_s, RecipeContentKind::LiteralPrompt);
    const struct {
        const char* name;
        std::function<void(StyledButton& asks)> open;
    } openings[] = {
        {"Tab, Space",
         [](StyledButton& asks) {
             asks.setFocus(Qt::TabFocusReason);
             Desktop::key(Qt::Key_Space);
         }},
        {"a screen reader's focus action, Space",
         [](StyledButton& asks) {
             Desktop::screenReader(asks, QAccessibleActionInterface::setFocusAction());
             Desktop::key(Qt::Key_Space);
         }},
        {"a click",
         [](StyledButton& asks) {
             revealInScrollArea(asks);
             Desktop::click(asks);
         }},
    };
    const struct {
        const char* name;
        std::function<void(LocalPromptEditorView& sheet)> answer;
    } answers[] = {
        {"Space", [](LocalPromptEditorView&) { Desktop::key(Qt::Key_Space); }},
        {"Return", [](LocalPromptEditorView&) { Desktop::key(Qt::Key_Return); }},
        {"Escape", [](LocalPromptEditorView&) { Desktop::key(Qt::Key_Escape); }},
        {"a screen reader's press of Cancel",
         [](LocalPromptEditorView& sheet) { Desktop::screenReaderPress(*sheet.cancelConfirmationButton()); }},
    };
    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(source));
    settleAll();
    LocalPromptEditorView* sheet = window.root().localPromptSheet();
    ASSERT_NE(sheet, nullptr);
    // The window manager gives the sheet the keys.
    Desktop::run([sheet] { QApplication::setActiveWindow(sheet); });
    const QString copy = state->localPromptEditor().session()->draft().candidate;
    const auto ask = [&](const auto& asker, const auto& opening, const auto& answer) {
        StyledButton* asks = asker.asker(*sheet);
        ASSERT_TRUE(asks && asks->isVisible() && asks->isEnabled());
        opening.open(*asks);
        ASSERT_TRUE(state->localPromptEditor().confirmation()) << "nothing asked";
        ASSERT_EQ(QApplication::focusWidget(), sheet->cancelConfirmationButton())
            << "the keys go to " << describe(QApplication::focusWidget());

        answer.answer(*sheet);
        EXPECT_EQ(window.root().localPromptSheet(), sheet) << "the sheet went";
        ASSERT_FALSE(state->localPromptEditor().confirmation()) << "the question stays";
        ASSERT_TRUE(state->localPromptEditor().session());
        EXPECT_EQ(state->localPromptEditor().session()->draft().candidate, copy);
        EXPECT_EQ(QApplication::focusWidget(), asks) << "the keys go to " << describe(QApplication::focusWidget());

        Desktop::key(Qt::Key_Space);
        EXPECT_TRUE(state->localPromptEditor().confirmation()) << "Space did not ask again";
        EXPECT_EQ(QApplication::focusWidget(), sheet->cancelConfirmationButton())
            << "the keys go to " << describe(QApplication::focusWidget());
        Desktop::key(Qt::Key_Escape);
        ASSERT_FALSE(state->localPromptEditor().confirmation());
    };
    for (const auto& asker : kLocalCopyAskers) {
        for (const auto& opening : openings) {
            for (const auto& answer : answers) {
                SCOPED_TRACE(std::string(asker.name) + " by " + opening.name + ", answered by " + answer.name);
                ask(asker, opening, answer);
            }
        }
    }
}

// Text sent to Run over an edited workspace asks "Replace current
// workspace?" in a window of its own. However it was sent and however the
// Replace was pressed, the answer opens no editor: on arrival at Run the keys
// rest where the next Space or Return types nothing, whole in view, and the
// caret waits at the end of the new text for the user to go there.
TEST_F(WorkspaceLibraryFocusTest, AReplacementAnsweredArrivesAtRunWithTheKeysOffItsEditor)
{
    const struct {
        const char* name;
        // Sends `recipe`'s text to Run, as the user does.
        std::function<void(const RecipeStoreSnapshot& recipe)> send;
        // Edited again, the copy opens in its candidate as ever, not on the
        // "Open in Workspace" that sent it away before.
        bool editsAgain = false;
    } routes[] = {
        {"Recipes' Open in Workspace",
         [this](const RecipeStoreSnapshot& recipe) {
             select(recipe);
             pressOn(recipes().detailPane()->openButton());
         }},
        {"Edit a Copy's Open in Workspace",
         [this](const RecipeStoreSnapshot& recipe) {
             select(recipe);
             pressOn(recipes().detailPane()->editCopyButton());
             LocalPromptEditorView* sheet = driver->root().localPromptSheet();
             ASSERT_NE(sheet, nullptr);
             pressOn(sheet->openButton());
         },
         true},
        {"the palette's hand-off",
         [this](const RecipeStoreSnapshot& recipe) {
             WorkspaceHandoffCoordinator::shared().open(
                 QuickPromptHandoff{recipe.revision.templateText, SessionProvenance::typed()}, *state);
             settleAll();
         }},
    };
    const struct {
        const char* name;
        std::function<void(WorkspaceRootDialogView& dialog)> answer;
    } answers[] = {
        {"Tab, Space",
         [](WorkspaceRootDialogView& dialog) {
             Desktop::key(Qt::Key_Tab);
             ASSERT_EQ(QApplication::focusWidget(), dialog.actionButton());
             Desktop::key(Qt::Key_Space);
         }},
        {"Tab, Return",
         [](WorkspaceRootDialogView& dialog) {
             Desktop::key(Qt::Key_Tab);
             ASSERT_EQ(QApplication::focusWidget(), dialog.actionButton());
             Desktop::key(Qt::Key_Return);
         }},
        {"a click", [](WorkspaceRootDialogView& dialog) { Desktop::click(*dialog.actionButton()); }},
        {"a screen reader's press",
         [](WorkspaceRootDialogView& dialog) { Desktop::screenReaderPress(*dialog.actionButton()); }},
    };
    // The answer is the same window's whichever route asked: each route is
    // answered two ways, and each way answers one route or two.
    int sent = 0;
    for (std::size_t r = 0; r < std::size(routes); ++r) {
        for (std::size_t a = 0; a < std::size(answers); ++a) {
            if ((r + a) % 2 != 0) {
                continue;
            }
            const auto& route = routes[r];
            const auto& answer = answers[a];
            SCOPED_TRACE(std::string(route.name) + ", answered by " + answer.name);
            driver.reset();
            state = build();
            const QString text = u"Count the total lines across files, take %1"_s.arg(++sent);
            const RecipeStoreSnapshot recipe =
                saved(u"Count %1"_s.arg(sent), text, RecipeContentKind::LiteralPrompt);
            WorkspaceWindowDriver& window = showRecipes();
            window.fit({960, 540});
            // The caret stood early in the old prompt.
            state->sessionState().revisionEditor().select({3, 0});
            route.send(recipe);
            ASSERT_FALSE(HasFatalFailure());
            WorkspaceRootDialogView* dialog = window.root().dialog();
            ASSERT_NE(dialog, nullptr) << "the edited session is replaced only when the user says so";
            Desktop::run([dialog] { QApplication::setActiveWindow(dialog); });
            ASSERT_EQ(QApplication::focusWidget(), dialog->cancelButton());
            answer.answer(*dialog);
            ASSERT_FALSE(HasFatalFailure());
            // The window manager gives the window the keys back as the question goes.
            Desktop::run([&window] { QApplication::setActiveWindow(&window.window()); });
            settleAll();
            ASSERT_EQ(state->prompt(), text);
            ASSERT_EQ(state->screen(), WorkspaceScreen::Run);

            auto* run = qobject_cast<RunScreenView*>(driver->screen());
            ASSERT_NE(run, nullptr);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            EXPECT_TRUE(run->isAncestorOf(focused)) << "the keys go to " << describe(focused);
            EXPECT_TRUE(keysMayRestOn(*focused)) << "the keys go to " << describe(focused);
            EXPECT_TRUE(test::wholeInView(*focused)) << describe(focused) << " is out of view";
            Desktop::key(Qt::Key_Space);
            if (state->run().providerMenuOpen()) {
                Desktop::key(Qt::Key_Escape);
            }
            EXPECT_EQ(state->prompt(), text) << "one more Space typed into the new text";

            run->editor()->setFocus(Qt::TabFocusReason);
            window.type(u"Z"_s);
            EXPECT_EQ(state->prompt(), text + u"Z"_s) << "the caret is not at the end of the new text";
            if (route.editsAgain) {
                ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(recipe));
                settleAll();
                LocalPromptEditorView* sheet = window.root().localPromptSheet();
                ASSERT_NE(sheet, nullptr);
                EXPECT_EQ(QApplication::focusWidget(), sheet->candidateEditor())
                    << "the keys go to " << describe(QApplication::focusWidget());
            }
        }
    }
}

TEST_F(WorkspaceLibraryFocusTest, WhatASheetsActionSaysComesIntoItsView)
{
    WorkspaceWindowDriver& window = showRecipes();
    {
        SCOPED_TRACE("save-prompt sheet: a save refused for its name");
        ASSERT_TRUE(state->savePrompt().openNewSavedPrompt());
        settleAll();
        SavePromptView* sheet = window.root().savePromptSheet();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        settleAll();
        ASSERT_TRUE(sheet->presentation().issue);
        QWidget* issue = shownLine(*sheet, *sheet->presentation().issue);
        ASSERT_NE(issue, nullptr);
        EXPECT_TRUE(shownInItsScrollArea(*issue));
        renderBothLooks(*sheet, u"save-prompt-refused-name-in-view"_s);
        QTest::keyClick(sheet, Qt::Key_Escape);
        settleAll();
    }
    {
        SCOPED_TRACE("recipe editor: a revision saved elsewhere meanwhile");
        const RecipeStoreSnapshot recipe = saved(u"Triage"_s, u"Triage {{issue}}."_s);
        select(recipe);
        ASSERT_TRUE(state->recipes().openSelectedRecipeRevisionEditor());
        settleAll();
        RecipeEditorView* sheet = window.root().recipeEditorSheet();
        ASSERT_NE(sheet, nullptr);
        test::Reply<RecipeAppendResult> elsewhere;
        ASSERT_TRUE(store->appendRecipeRevision(recipe.recipe.id, recipe.revision.id, u"Triage {{issue}} now."_s, 1,
                                                RecipeContentKind::SlotTemplate, std::nullopt, std::nullopt,
                                                test::kWorkspaceNow, elsewhere.callback()));
        settle(*store);
        sheet->primaryButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(sheet->primaryButton(), Qt::Key_Space);
        settleAll();
        ASSERT_TRUE(state->recipeSheets().recipeEditor() && state->recipeSheets().recipeEditor()->issue());
        QWidget* conflict = nullptr;
        for (QWidget* line : sheet->findChildren<QWidget*>()) {
            if (line->isVisible() && line->accessibleName().startsWith(u"Recipe save error: "_s)) {
                conflict = line;
            }
        }
        ASSERT_NE(conflict, nullptr);
        EXPECT_TRUE(shownInItsScrollArea(*conflict));
        renderBothLooks(*sheet, u"recipe-editor-conflict-in-view"_s);
        QTest::keyClick(sheet, Qt::Key_Escape);
        settleAll();
    }
    const struct {
        const char* name;
        std::function<void(LocalPromptEditorView& sheet)> act;
        // How the answer starts, where the fixture decides it.
        std::optional<QString> answer;
    } localActions[] = {
        {"local prompt sheet: Copy Candidate",
         [](LocalPromptEditorView& sheet) {
             sheet.copyButton()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(sheet.copyButton(), Qt::Key_Space);
         },
         std::nullopt},
        {"local prompt sheet: Save as New Revision",
         [this](LocalPromptEditorView& sheet) {
             sheet.candidateEditor()->setFocus(Qt::TabFocusReason);
             QTest::keyClicks(sheet.candidateEditor(), u"Then again."_s);
             sheet.appendButton()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(sheet.appendButton(), Qt::Key_Space);
             settleAll();
             if (sheet.confirmButton()->isVisible()) {
                 QTest::keyClick(sheet.confirmButton(), Qt::Key_Space);
             }
         },
         u"Saved revision 2"_s},
    };
    for (const auto& action : localActions) {
        SCOPED_TRACE(action.name);
        const QString number = QString::number(&action - localActions);
        const QString text = u"# Goal\nReview it.\n# Steps\nRead it twice.\n"_s.repeated(3);
        ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(
            saved(u"Review "_s + number, text, RecipeContentKind::LiteralPrompt)));
        settleAll();
        LocalPromptEditorView* sheet = window.root().localPromptSheet();
        ASSERT_NE(sheet, nullptr);
        action.act(*sheet);
        settleAll();
        ASSERT_TRUE(state->localPromptEditor().notice());
        EXPECT_TRUE(!action.answer || state->localPromptEditor().notice()->startsWith(*action.answer))
            << state->localPromptEditor().notice()->toStdString();
        QWidget* notice = shownLine(*sheet, *state->localPromptEditor().notice());
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(shownInItsScrollArea(*notice));
        test::keepRender(test::renderWidget(*sheet, sheet->size()),
                         u"local-prompt-answer-in-view-"_s + number);
        sheet->closeButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(sheet->closeButton(), Qt::Key_Space);
        settleAll();
        ASSERT_EQ(window.root().localPromptSheet(), nullptr);
    }
}


} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
