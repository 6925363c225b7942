// Every sheet and question of the Workspace, answered every way: where the
// keys go when it closes, and what one more key does there.
#include "views/workspace/WorkspaceFocusFixture.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test::focus;

TEST_F(WorkspaceClosingFocusTest, EverySheetAndQuestionGivesTheKeysBackWhenItCloses)
{
    install({u"claude"_s, u"codex"_s, u"gemini"_s});
    const RecipeStoreSnapshot triage = saved(u"Triage"_s, u"Triage {{issue}} today."_s, RecipeContentKind::SlotTemplate);
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const QString coachReply = uR"({"score":62,"suggestions":[
        {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.",
         "why":"It helps.","delta":12}]})"_s;

    const auto saveSheet = [this] { return driver->root().savePromptSheet(); };
    const auto typeNewPrompt = [this, saveSheet] {
        SavePromptView* sheet = saveSheet();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClicks(sheet->nameField(), u"Greeting"_s);
        QTest::keyClick(sheet->nameField(), Qt::Key_Tab);
        sheet->bodyEditor()->textView()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(sheet->bodyEditor()->textView(), u"Hello there"_s);
        settleAll();
    };
    const auto newPrompt = [this] {
        auto& recipes = screen<RecipesScreenView>(WorkspaceScreen::Recipes);
        return pressOn(shownButton(recipes, u"New Prompt"_s));
    };
    // Answering "Replace current workspace?" opens none of Run's fields: its agent picker has the keys.
    const auto runPicker = [this] {
        auto* run = qobject_cast<RunScreenView*>(driver->screen());
        return run ? static_cast<QWidget*>(run->providerPicker()) : nullptr;
    };
    const auto detail = [this] { return qobject_cast<RecipesScreenView*>(driver->screen())->detailPane(); };
    const auto improvementButton = [this](const QString& title) -> QWidget* {
        auto* run = qobject_cast<RunScreenView*>(driver->screen());
        return run && run->improvementCard() ? run->improvementCard()->button(title) : nullptr;
    };
    const auto workshopQuestion = [this, &coachReply] {
        auto& workshop = screen<WorkshopScreenView>(WorkspaceScreen::Workshop);
        state->workshop().requestCoach(true);
        complete(u"claude"_s, coachReply);
        settleAll();
        state->workshop().applySuggestion(state->workshop().coachSuggestions().front());
        EXPECT_EQ(state->sessionState().setEditableText(u"Edited after coaching"_s), std::nullopt);
        settleAll();
        QWidget* opener = pressOn(shownButton(workshop, u"Open in Run"_s));
        EXPECT_NE(workshop.confirmation(), nullptr);
        return opener;
    };
    const auto improvementQuestion = [this, improvementButton] {
        screen<RunScreenView>(WorkspaceScreen::Run);
        const ImprovementInstruction tighten{Uuid::generate(), u"Tighten"_s, u"Be brief."_s, Date(1.0), Date(1.0)};
        preferences([&](AppSettings& value) { value.instructions = {tighten}; });
        state->improve().selectInstruction(tighten.id);
        state->improve().startImprove();
        settleAll();
        for (const Started& entry : started) {
            if (entry.operation.isImprovement()) {
                entry.sink(Improved{entry.operation.requestID,
                                    ImprovementResult{u"Fix the crash in parser.cpp."_s, std::nullopt, false}, 700});
            }
        }
        settleAll();
        EXPECT_EQ(state->sessionState().setEditableText(u"Fix the crash, edited"_s), std::nullopt);
        settleAll();
        return pressOn(improvementButton(u"Apply Improvement"_s));
    };

    struct Closing {
        const char* name;
        // Brings up the screen and presses the opener by keys; returns the opener.
        std::function<QWidget*()> open;
        // Answers what came up, by keys.
        std::function<void()> answer;
        // Where the keys go when it is not the opener (or the opener built anew).
        std::function<QWidget*()> expected;
    };
    std::vector<Closing> closings = {
        {"Recipes: New Prompt, saved", newPrompt,
         [&] {
             typeNewPrompt();
             QTest::keyClick(saveSheet()->nameField(), Qt::Key_Return);
         },
         {}},
        {"Recipes: New Prompt, saved and assigned", newPrompt,
         [&] {
             typeNewPrompt();
             state->savePrompt().savePromptForm()->setSelectedSlot(RecipeSlot::fromRawValue(u"2"_s));
             settleAll();
             pressOn(saveSheet()->assignButton());
         },
         {}},
        {"Recipes: New Prompt, cancelled", newPrompt, [&] { pressOn(saveSheet()->cancelButton()); }, {}},
        {"Recipes: New Prompt, Escaped", newPrompt, [&] { key(Qt::Key_Escape); }, {}},
        {"Recipes: Fill Recipe, cancelled",
         [&] { return pressOn(recipesWith(triage).detailPane()->fillButton()); },
         [&] { pressOn(driver->root().recipeFillSheet()->cancelButton()); }, [&] { return detail()->fillButton(); }},
        {"Recipes: Fill Recipe, Escaped", [&] { return pressOn(recipesWith(triage).detailPane()->fillButton()); },
         [&] { key(Qt::Key_Escape); }, [&] { return detail()->fillButton(); }},
        {"Recipes: Fill Recipe, opened in Run", [&] { return pressOn(recipesWith(triage).detailPane()->fillButton()); },
         [&] {
             RecipeFillView* sheet = driver->root().recipeFillSheet();
             ASSERT_NE(sheet, nullptr);
             QTest::keyClicks(sheet->valueEditors().first()->textView(), u"the login bug"_s);
             settleAll();
             pressOn(sheet->openButton());
             WorkspaceRootDialogView* dialog = driver->root().dialog();
             ASSERT_NE(dialog, nullptr) << "Run holds another prompt: nothing asked";
             dialog->actionButton()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(dialog->actionButton(), Qt::Key_Return);
         },
         runPicker},
        {"Recipes: Save as New Revision, Escaped",
         [&] { return pressOn(recipesWith(triage).detailPane()->newRevisionButton()); }, [&] { key(Qt::Key_Escape); },
         [&] { return detail()->newRevisionButton(); }},
        {"Recipes: Save as New Revision, saved",
         [&] { return pressOn(recipesWith(triage).detailPane()->newRevisionButton()); },
         [&] {
             RecipeEditorView* sheet = driver->root().recipeEditorSheet();
             ASSERT_NE(sheet, nullptr);
             sheet->templateEditor()->textView()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(sheet->templateEditor()->textView(), Qt::Key_End, Qt::ControlModifier);
             QTest::keyClicks(sheet->templateEditor()->textView(), u" Now."_s);
             settleAll();
             pressOn(sheet->primaryButton());
         },
         [&] { return detail()->newRevisionButton(); }},
        {"Recipes: Edit a Copy, closed", [&] { return pressOn(recipesWith(review).detailPane()->editCopyButton()); },
         [&] { pressOn(driver->root().localPromptSheet()->closeButton()); },
         [&] { return detail()->editCopyButton(); }},
        {"Recipes: Edit a Copy, Escaped", [&] { return pressOn(recipesWith(review).detailPane()->editCopyButton()); },
         [&] { key(Qt::Key_Escape); }, [&] { return detail()->editCopyButton(); }},
        // Back from the question its "Open in Workspace" asked, the sheet still answers to its opener.
        {"Recipes: Edit a Copy, its replacement question and then the sheet Escaped",
         [&] {
             QWidget* opener = pressOn(recipesWith(review).detailPane()->editCopyButton());
             pressOn(driver->root().localPromptSheet()->openButton());
             EXPECT_NE(driver->root().dialog(), nullptr) << "nothing asks to replace the workspace";
             key(Qt::Key_Escape);
             EXPECT_NE(driver->root().localPromptSheet(), nullptr) << "the sheet is not back";
             return opener;
         },
         [&] { key(Qt::Key_Escape); }, [&] { return detail()->editCopyButton(); }},
        {"Recipes: Delete Entry, Escaped", [&] { return pressOn(recipesWith(review).detailPane()->deleteButton()); },
         [&] { key(Qt::Key_Escape); }, [&] { return detail()->deleteButton(); }},
        {"Run: Save as Prompt on the output, saved",
         [&] { return pressOn(shownButton(runWithOutput(), u"Save as Prompt"_s)); },
         [&] {
             QTest::keyClicks(saveSheet()->nameField(), u"Parser answer"_s);
             QTest::keyClick(saveSheet()->nameField(), Qt::Key_Return);
         },
         {}},
        {"Run: Save as Prompt on the output, Escaped",
         [&] { return pressOn(shownButton(runWithOutput(), u"Save as Prompt"_s)); }, [&] { key(Qt::Key_Escape); }, {}},
        {"Run: the agent menu, an agent chosen",
         [&] { return pressOn(screen<RunScreenView>(WorkspaceScreen::Run).providerPicker()); },
         [&] {
             auto* menu = driver->screen()->findChild<QWidget*>(u"providerMenu"_s);
             ASSERT_NE(menu, nullptr);
             key(Qt::Key_Tab);
             ASSERT_TRUE(menu->isAncestorOf(QApplication::focusWidget())) << describe(QApplication::focusWidget());
             key(Qt::Key_Space);
         },
         [&] {
             auto* run = qobject_cast<RunScreenView*>(driver->screen());
             return static_cast<QWidget*>(run->providerPicker());
         }},
        {"Run: the agent menu, Escaped on its picker",
         [&] { return pressOn(screen<RunScreenView>(WorkspaceScreen::Run).providerPicker()); },
         [&] {
             ASSERT_TRUE(state->run().providerMenuOpen());
             key(Qt::Key_Escape);
             EXPECT_FALSE(state->run().providerMenuOpen()) << "Escape left the menu open";
             EXPECT_EQ(driver->screen()->findChild<QWidget*>(u"providerMenu"_s), nullptr);
         },
         {}},
        {"Run: the agent menu, Escaped on an agent",
         [&] { return pressOn(screen<RunScreenView>(WorkspaceScreen::Run).providerPicker()); },
         [&] {
             auto* menu = driver->screen()->findChild<QWidget*>(u"providerMenu"_s);
             ASSERT_NE(menu, nullptr);
             key(Qt::Key_Tab);
             ASSERT_TRUE(menu->isAncestorOf(QApplication::focusWidget())) << describe(QApplication::focusWidget());
             key(Qt::Key_Escape);
             EXPECT_FALSE(state->run().providerMenuOpen()) << "Escape left the menu open";
             EXPECT_EQ(state->run().selectedProviderID(), std::nullopt) << "Escape chose an agent";
         },
         {}},
        {"Run: the Improve question, Keep Editing", improvementQuestion,
         [&] { pressOn(improvementButton(u"Keep Editing"_s)); },
         [&] { return improvementButton(u"Apply Improvement"_s); }},
        {"Run: the Improve question, Escaped", improvementQuestion, [&] { key(Qt::Key_Escape); },
         [&] { return improvementButton(u"Apply Improvement"_s); }},
        // Answering opens no editor: beside Apply, off once the candidate is in.
        {"Run: the Improve question, replaced", improvementQuestion,
         [&] { pressOn(improvementButton(u"Replace Current Revision"_s)); },
         [&] { return improvementButton(u"Save as Prompt"_s); }},
        {"Run: a hand-off's replacement, Escaped",
         [&] {
             auto& run = screen<RunScreenView>(WorkspaceScreen::Run);
             run.editor()->setFocus(Qt::TabFocusReason);
             settleAll();
             EXPECT_EQ(WorkspaceHandoffCoordinator::shared()
                           .open(QuickPromptHandoff{u"Incoming"_s, SessionProvenance::typed()}, *state)
                           .kind,
                       SessionOpenResult::Kind::RequiresReplacement);
             settleAll();
             return run.editor();
         },
         [&] { key(Qt::Key_Escape); }, {}},
        {"Compare: Save as Prompt on a column, Escaped",
         [&] {
             CompareScreenView& compare = comparedOnAllThree();
             return pressOn(shownButton(*compare.resultColumns().first(), u"Save as Prompt"_s));
         },
         [&] { key(Qt::Key_Escape); }, {}},
        {"Workshop: Open in Run's question, Escaped", workshopQuestion, [&] { key(Qt::Key_Escape); }, {}},
        {"Workshop: Open in Run's question, Keep Editing", workshopQuestion,
         [&] {
             auto* workshop = qobject_cast<WorkshopScreenView*>(driver->screen());
             pressOn(workshop->confirmation()->keepButton());
         },
         {}},
        {"Workshop: Open in Run's question, replaced", workshopQuestion,
         [&] {
             auto* workshop = qobject_cast<WorkshopScreenView*>(driver->screen());
             pressOn(workshop->confirmation()->replaceButton());
         },
         // Nor on arrival at Run: its first control where a key types nothing.
         [&]() -> QWidget* {
             auto* run = qobject_cast<RunScreenView*>(driver->screen());
             return run ? firstRestingStop(*run) : nullptr;
         }},
    };
    // Opened with the pointer, which gives the opener no keys of its own: they
    // come back to it all the same.
    const auto clicked = [this](QWidget* control) -> QWidget* {
        EXPECT_NE(control, nullptr);
        // The click may rebuild what holds it: the control while it lasts.
        const QPointer<QWidget> opener(control);
        if (opener) {
            QTest::mouseClick(opener, Qt::LeftButton);
            settleAll();
        }
        return opener.data();
    };
    closings.push_back({"Run: Save as Prompt on the output clicked, Escaped",
                        [&] { return clicked(shownButton(runWithOutput(), u"Save as Prompt"_s)); },
                        [&] { key(Qt::Key_Escape); }, {}});
    closings.push_back({"Run: Save as Prompt on the output clicked, cancelled",
                        [&] { return clicked(shownButton(runWithOutput(), u"Save as Prompt"_s)); },
                        [&] { pressOn(saveSheet()->cancelButton()); }, {}});
    closings.push_back({"Run: Save as Prompt on the output clicked, saved",
                        [&] { return clicked(shownButton(runWithOutput(), u"Save as Prompt"_s)); },
                        [&] {
                            QTest::keyClicks(saveSheet()->nameField(), u"Parser answer"_s);
                            QTest::keyClick(saveSheet()->nameField(), Qt::Key_Return);
                        },
                        {}});
    closings.push_back({"Compare: Save as Prompt on a column clicked, Escaped",
                        [&] {
                            CompareScreenView& compare = comparedOnAllThree();
                            return clicked(shownButton(*compare.resultColumns().first(), u"Save as Prompt"_s));
                        },
                        [&] { key(Qt::Key_Escape); }, {}});
    closings.push_back({"Run: the Improve question clicked, Keep Editing",
                        [&] {
                            improvementQuestion();
                            // Asked again, from the pointer this time.
                            pressOn(improvementButton(u"Keep Editing"_s));
                            auto* run = qobject_cast<RunScreenView*>(driver->screen());
                            run->editor()->setFocus(Qt::TabFocusReason);
                            settleAll();
                            return clicked(improvementButton(u"Apply Improvement"_s));
                        },
                        [&] { pressOn(improvementButton(u"Keep Editing"_s)); },
                        [&] { return improvementButton(u"Apply Improvement"_s); }});
    // The route that left the keys on "Clear Session…": Recipes chosen with
    // the mouse, "New Prompt" clicked, the prompt saved. The click gave
    // "New Prompt" the keys, and they come back to it.
    closings.push_back(
        {"Recipes chosen with the mouse: New Prompt clicked, saved",
         [&] {
             WorkspaceSidebar* sidebar = driver->root().sidebar();
             QTest::mouseClick(sidebar->row(WorkspaceScreen::Insights), Qt::LeftButton);
             settleAll();
             QTest::mouseClick(sidebar->row(WorkspaceScreen::Recipes), Qt::LeftButton);
             settleAll();
             auto* recipes = qobject_cast<RecipesScreenView*>(driver->screen());
             QWidget* opener = shownButton(*recipes, u"New Prompt"_s);
             QTest::mouseClick(opener, Qt::LeftButton);
             settleAll();
             return opener;
         },
         [&] {
             typeNewPrompt();
             QTest::keyClick(saveSheet()->nameField(), Qt::Key_Return);
         },
         {}});
    for (const Closing& closing : closings) {
        SCOPED_TRACE(closing.name);
        driver.reset();
        started.clear();
        show(open());
        settleAll();
        const QPointer<QWidget> opener = closing.open();
        ASSERT_TRUE(opener || closing.expected) << "nothing to press";
        closing.answer();
        settleAll();
        // The window manager brings the window back when a sheet or an alert on it closes.
        driver->activate();

        QWidget* focused = QApplication::focusWidget();
        const QPointer<QWidget> expected = closing.expected ? closing.expected() : opener.data();
        ASSERT_TRUE(expected) << "the opener is gone";
        EXPECT_EQ(focused, expected.data()) << "the keys go to " << describe(focused) << ", not to "
                                            << describe(expected);
        EXPECT_FALSE(inWindowChrome(driver->root(), focused)) << describe(focused);
        EXPECT_TRUE(focused && focused->isVisible()) << "the keys are nowhere";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// Another saved prompt's copy asked for while a local draft exists: the
// sheet comes up only to ask which to edit, on its Cancel. Cancelled by any
// key, the sheet goes and the keys go back to "Edit a Copy", never into the
// draft kept, which the next Space would type into.
TEST_F(WorkspaceClosingFocusTest, CancellingWhichCopyToEditGivesTheKeysBackToEditACopy)
{
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const RecipeStoreSnapshot notes = saved(u"Notes"_s, u"Take notes as you go."_s, RecipeContentKind::LiteralPrompt);
    const auto detail = [this] { return qobject_cast<RecipesScreenView*>(driver->screen())->detailPane(); };
    const auto candidate = [this] {
        return state->localPromptEditor().session() ? state->localPromptEditor().session()->draft().candidate
                                                    : QString();
    };
    const struct {
        const char* name;
        Qt::Key key;
    } answers[] = {
        {"Space on Cancel", Qt::Key_Space},
        {"Return on Cancel", Qt::Key_Return},
        {"Escape", Qt::Key_Escape},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        driver.reset();
        show(open());
        settleAll();
        // A copy of one saved prompt, edited and kept.
        pressOn(recipesWith(review).detailPane()->editCopyButton());
        ASSERT_NE(driver->root().localPromptSheet(), nullptr);
        QTest::keyClicks(driver->root().localPromptSheet()->candidateEditor(), u"Kept. "_s);
        pressOn(driver->root().localPromptSheet()->closeButton());
        driver->activate();
        const QString kept = candidate();
        ASSERT_TRUE(kept.startsWith(u"Kept. "_s));

        // Another one asked for: which copy to edit?
        QWidget* opener = pressOn(recipesWith(notes).detailPane()->editCopyButton());
        LocalPromptEditorView* sheet = driver->root().localPromptSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->pendingQuestionButton());
        ASSERT_EQ(QApplication::focusWidget(), sheet->cancelPendingButton())
            << "the question opens on " << describe(QApplication::focusWidget());
        key(answer.key);
        driver->activate();

        EXPECT_EQ(driver->root().localPromptSheet(), nullptr) << "the sheet stays after the question went";
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, detail()->editCopyButton()) << "the keys go to " << describe(focused) << ", not to "
                                                       << describe(opener);
        key(Qt::Key_Space);
        EXPECT_EQ(candidate(), kept) << "the next Space was typed into the draft kept";
        if (LocalPromptEditorView* again = driver->root().localPromptSheet()) {
            // Space on "Edit a Copy" asks again, on its Cancel.
            EXPECT_EQ(QApplication::focusWidget(), again->cancelPendingButton());
        }
    }
}

// A screen reader works a control through its accessible action. While a
// sheet or a question is up over the Workspace, nothing behind it acts that
// way either, as neither the pointer nor the keys reach it: the sidebar
// switches no screen, a button presses nothing, a field takes no text, a
// list selects no row (by the list's selection or the row's own action) and
// the keys stay where they were. With it gone, the same action acts.
TEST_F(WorkspaceClosingFocusTest, NothingBehindASheetOrQuestionActsByItsAccessibleAction)
{
    installAccessibleInterfaces();
    install({u"claude"_s});
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    saved(u"Summarise"_s, u"Summarise the change."_s, RecipeContentKind::LiteralPrompt);
    const struct {
        const char* name;
        WorkspaceScreen shown;
        // Brings the sheet or question up over the screen shown.
        std::function<void()> open;
    } surfaces[] = {
        {"Recipes: New Prompt", WorkspaceScreen::Recipes,
         [&] { ASSERT_TRUE(state->savePrompt().openNewSavedPrompt()); }},
        {"Run: Save as Recipe", WorkspaceScreen::Run,
         [&] { ASSERT_TRUE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current)); }},
        {"Recipes: Edit a Copy", WorkspaceScreen::Recipes,
         [&] { ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(review)); }},
        {"Run: the Clear Session question", WorkspaceScreen::Run,
         [&] { pressOn(shownButton(*driver->root().storageArea(), u"Clear Session\u2026"_s)); }},
    };
    const auto act = [](QWidget* control, const QString& action) {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(control);
        ASSERT_TRUE(read && read->actionInterface());
        read->actionInterface()->doAction(action);
    };
    for (const auto& surface : surfaces) {
        SCOPED_TRACE(surface.name);
        driver.reset();
        show(open());
        state->setScreen(surface.shown);
        settleAll();
        QWidget* screenShown = driver->screen();
        surface.open();
        settleAll();
        QWidget* keys = driver->window().focusWidget();
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr) << "nothing came up";

        for (WorkspaceSidebarRow* row : driver->root().sidebar()->rows()) {
            SCOPED_TRACE(label(row->screen()).toStdString());
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(row);
            ASSERT_TRUE(read && read->actionInterface());
            EXPECT_EQ(read->actionInterface()->actionNames(), QStringList()) << "it offers an action";
            act(row, QAccessibleActionInterface::pressAction());
            EXPECT_FALSE(row->isDown()) << "pressed behind the sheet";
            act(row, QAccessibleActionInterface::setFocusAction());
        }
        QList<QAbstractButton*> pressed;
        // Of the window's own controls; the sheet's are its children too.
        const auto behind = [this](const QWidget* widget) {
            return widget->isVisible() && widget->window() == &driver->window();
        };
        for (auto* button : driver->window().findChildren<QAbstractButton*>()) {
            if (behind(button) && button->isEnabled()) {
                QObject::connect(button, &QAbstractButton::pressed, button, [&pressed, button] { pressed << button; });
                act(button, QAccessibleActionInterface::pressAction());
            }
        }
        for (auto* field : driver->window().findChildren<QLineEdit*>()) {
            if (!behind(field) || field->isReadOnly()) {
                continue;
            }
            const QString before = field->text();
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(field);
            ASSERT_TRUE(read && read->editableTextInterface());
            read->editableTextInterface()->insertText(0, u"x"_s);
            read->setText(QAccessible::Value, u"typed from behind"_s);
            EXPECT_EQ(field->text(), before) << "a field behind took text";
        }
        int listsBehind = 0;
        for (auto* list : driver->window().findChildren<QAbstractItemView*>()) {
            if (!behind(list) || !list->model() || list->model()->rowCount(list->rootIndex()) == 0) {
                continue;
            }
            SCOPED_TRACE(list->accessibleName().toStdString());
            ++listsBehind;
            const QModelIndexList selected = list->selectionModel()->selectedIndexes();
            const QModelIndex current = list->currentIndex();
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(list);
            ASSERT_TRUE(read && read->tableInterface()) << "a list with no table to select in";
            QAccessibleTableInterface* table = read->tableInterface();
            for (int row = 0; row < table->rowCount(); ++row) {
                // Select a row, and every other way a screen reader changes the selection.
                EXPECT_FALSE(table->selectRow(row)) << "row " << row << " selected behind it";
                EXPECT_FALSE(table->unselectRow(row));
                QAccessibleInterface* cell = table->cellAt(row, 0);
                ASSERT_TRUE(cell && cell->actionInterface());
                EXPECT_EQ(cell->actionInterface()->actionNames(), QStringList()) << "row " << row << " offers an action";
                cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
                QAccessibleInterface* child = read->child(read->indexOfChild(cell));
                ASSERT_EQ(child, cell) << "the row reads as another in its list";
                child->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            }
            EXPECT_FALSE(table->selectColumn(0));
            EXPECT_FALSE(table->unselectColumn(0));
            EXPECT_EQ(list->selectionModel()->selectedIndexes(), selected) << "the selection changed behind it";
            EXPECT_EQ(list->currentIndex(), current);
        }
        if (surface.shown == WorkspaceScreen::Recipes) {
            EXPECT_GE(listsBehind, 1) << "the saved prompts are not listed behind it";
        }
        settleAll();
        EXPECT_EQ(state->screen(), surface.shown) << "the screen switched behind it";
        EXPECT_EQ(driver->screen(), screenShown);
        EXPECT_EQ(pressed.size(), 0) << "pressed behind it: " << describe(pressed.value(0));
        EXPECT_EQ(driver->window().focusWidget(), keys) << "the keys moved to " << describe(driver->window().focusWidget());
        EXPECT_EQ(QApplication::activeModalWidget(), modal);

        // The same action with nothing up acts.
        key(Qt::Key_Escape);
        driver->activate();
        ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
        if (surface.shown == WorkspaceScreen::Recipes) {
            RecipeListView* list = driver->root().findChild<RecipeListView*>();
            ASSERT_NE(list, nullptr);
            QAccessibleTableInterface* table = QAccessible::queryAccessibleInterface(list)->tableInterface();
            const int row = list->currentIndex().row() == 0 ? 1 : 0;
            EXPECT_TRUE(table->selectRow(row)) << "the list takes no accessible selection at all";
            EXPECT_TRUE(table->isRowSelected(row));
            settleAll();
            // The detail beside the list shows the row selected.
            EXPECT_EQ(state->recipes().recipeLibrary().selectedRecipeID(), list->rows().at(row).id);
            EXPECT_EQ(list->currentIndex().row(), row);
        }
        WorkspaceSidebarRow* insights = driver->root().sidebar()->row(WorkspaceScreen::Insights);
        act(insights, QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(insights->isDown()) << "the sidebar takes no accessible action at all";
    }
}

// Tab to what asks, Space, Space: the question comes up with the keys on
// Cancel, so the second Space takes nothing away.
TEST_F(WorkspaceClosingFocusTest, TwoSpacesOnWhatAsksAboutWhatCannotBeUndoneTakeNothingAway)
{
    install({u"claude"_s});
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const auto sessionKept = [this] { return state->session() && state->prompt() == kPrompt; };
    const auto rootAsks = [this] { return driver->root().dialog() != nullptr; };
    struct Question {
        const char* name;
        // The first Space, on what asks: the question is up after it.
        std::function<void()> ask;
        std::function<bool()> asking;
        // True while what the question would take away is still there.
        std::function<bool()> kept;
    };
    const std::vector<Question> questions = {
        {"Clear Session", [&] { pressOn(shownButton(*driver->root().storageArea(), u"Clear Session\u2026"_s)); },
         rootAsks, sessionKept},
        {"Replace current workspace",
         [&] {
             EXPECT_EQ(WorkspaceHandoffCoordinator::shared()
                           .open(QuickPromptHandoff{u"Incoming"_s, SessionProvenance::typed()}, *state)
                           .kind,
                       SessionOpenResult::Kind::RequiresReplacement);
             settleAll();
         },
         rootAsks, sessionKept},
        {"Delete Entry", [&] { pressOn(recipesWith(review).detailPane()->deleteButton()); },
         [&] { return QApplication::activeModalWidget() != nullptr; },
         [&] {
             settleAll();
             return state->recipes().recipeLibrary().selectedRecipeID() == review.recipe.id;
         }},
        {"Discard Local Copy",
         [&] {
             pressOn(recipesWith(review).detailPane()->editCopyButton());
             ASSERT_NE(driver->root().localPromptSheet(), nullptr);
             pressOn(driver->root().localPromptSheet()->discardButton());
         },
         [&] { return state->localPromptEditor().confirmation().has_value(); },
         [&] { return state->localPromptEditor().session() != nullptr; }},
        {"Save as New Revision",
         [&] {
             pressOn(recipesWith(review).detailPane()->editCopyButton());
             LocalPromptEditorView* sheet = driver->root().localPromptSheet();
             ASSERT_NE(sheet, nullptr);
             sheet->appendGroup()->setExpanded(true);
             pressOn(sheet->appendButton());
         },
         [&] { return state->localPromptEditor().confirmation().has_value(); },
         [&] { return state->localPromptEditor().expectedLatestRevisionID() == review.revision.id; }},
    };
    for (const Question& question : questions) {
        SCOPED_TRACE(question.name);
        driver.reset();
        started.clear();
        show(open());
        settleAll();
        question.ask();
        ASSERT_TRUE(question.asking()) << "nothing asks";
        QWidget* focused = keysHolder();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(buttonTitle(focused), u"Cancel"_s) << "the keys go to " << describe(focused);
        QTest::keyClick(focused, Qt::Key_Space);
        settleAll();
        EXPECT_TRUE(question.kept()) << "the second Space took it away";
        EXPECT_FALSE(question.asking()) << "Space on Cancel left the question up";
    }
}

// An action done by keys that takes away the control with the keys, or a
// question that closes, leaves them where the same key once more changes no
// saved data and no text: a question goes back to the button that asked it,
// also on a sheet shown again behind it; a button that goes passes them to
// what its action made, or to the nearest control that only opens or shows
// something, else to its part's fallback (a copy's Close); a sheet with
// nothing of the kind keeps them itself. A question
// asked as a sheet opens comes up in view with the keys on its Cancel.
// Buttons of a screen answer Space only: the action is done by Space there,
// then each key is pressed once more.
TEST_F(WorkspaceClosingFocusTest, AnActionByKeysLeavesTheKeysWhereTheSameKeyOnceMoreChangesNothing)
{
    install({u"claude"_s, u"codex"_s, u"gemini"_s});
    const RecipeStoreSnapshot triage = saved(u"Triage"_s, u"Triage {{issue}} today."_s, RecipeContentKind::SlotTemplate);
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const RecipeStoreSnapshot notes = saved(u"Notes"_s, u"Write release notes."_s, RecipeContentKind::LiteralPrompt);
    const auto root = [this]() -> WorkspaceRootView& { return driver->root(); };
    const auto detail = [this] { return qobject_cast<RecipesScreenView*>(driver->screen())->detailPane(); };
    // A key on `control`, which has the keys.
    const auto keyOn = [this](QWidget* control, Qt::Key pressed) {
        ASSERT_NE(control, nullptr);
        control->setFocus(Qt::TabFocusReason);
        settleAll();
        QTest::keyClick(control, pressed);
        settleAll();
    };
    const auto openFillQuestion = [&] {
        pressOn(recipesWith(triage).detailPane()->fillButton());
        RecipeFillView* sheet = root().recipeFillSheet();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClicks(sheet->valueEditors().first()->textView(), u"Ada"_s);
        settleAll();
        pressOn(sheet->openButton());
        ASSERT_NE(root().dialog(), nullptr) << "nothing asks to replace the workspace";
    };
    const auto openCopyQuestion = [&] {
        pressOn(recipesWith(review).detailPane()->editCopyButton());
        ASSERT_NE(root().localPromptSheet(), nullptr);
        pressOn(root().localPromptSheet()->openButton());
        ASSERT_NE(root().dialog(), nullptr) << "nothing asks to replace the workspace";
    };
    // The question answered by Escape, or by `key` on its Cancel, which has the keys.
    const auto cancelQuestion = [&](std::optional<Qt::Key> onCancel) {
        WorkspaceRootDialogView* dialog = root().dialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->focusWidget(), dialog->cancelButton());
        QTest::keyClick(dialog->cancelButton(), onCancel.value_or(Qt::Key_Escape));
        settleAll();
    };
    const auto compareColumn = [this]() -> CompareResultColumn* {
        auto* compare = qobject_cast<CompareScreenView*>(driver->screen());
        return compare && !compare->resultColumns().isEmpty() ? compare->resultColumns().first() : nullptr;
    };
    const auto judging = [this]() -> SplitTestsJudgingView* {
        auto* tests = qobject_cast<SplitTestsScreenView*>(driver->screen());
        return tests ? tests->judgingSection() : nullptr;
    };
    const auto judged = [&] {
        auto& tests = screen<SplitTestsScreenView>(WorkspaceScreen::Tests);
        pressOn(tests.newTestButton());
        state->splitTests().setTestAID(u"codex"_s);
        state->splitTests().setTestBID(u"gemini"_s);
        settleAll();
        pressOn(tests.runButton());
        complete(u"codex"_s, u"codex answer"_s);
        complete(u"gemini"_s, u"gemini answer"_s);
        settleAll();
        ASSERT_NE(judging(), nullptr);
    };

    struct Action {
        const char* name;
        // Brings up what the action is done on.
        std::function<void()> prepare;
        // The action by keys.
        std::function<void()> act;
        // Where the keys go.
        std::function<QWidget*()> expected;
    };
    const std::vector<Action> actions = {
        {"Fill Recipe: the replacement question Escaped", openFillQuestion, [&] { cancelQuestion(std::nullopt); },
         [&] { return root().recipeFillSheet() ? root().recipeFillSheet()->openButton() : nullptr; }},
        {"Fill Recipe: the replacement question's Cancel by Space", openFillQuestion,
         [&] { cancelQuestion(Qt::Key_Space); },
         [&] { return root().recipeFillSheet() ? root().recipeFillSheet()->openButton() : nullptr; }},
        {"Fill Recipe: the replacement question's Cancel by Return", openFillQuestion,
         [&] { cancelQuestion(Qt::Key_Return); },
         [&] { return root().recipeFillSheet() ? root().recipeFillSheet()->openButton() : nullptr; }},
        {"Edit a Copy: the replacement question Escaped", openCopyQuestion, [&] { cancelQuestion(std::nullopt); },
         [&] { return root().localPromptSheet() ? root().localPromptSheet()->openButton() : nullptr; }},
        {"Edit a Copy: the replacement question's Cancel by Space", openCopyQuestion,
         [&] { cancelQuestion(Qt::Key_Space); },
         [&] { return root().localPromptSheet() ? root().localPromptSheet()->openButton() : nullptr; }},
        {"Edit a Copy: the replacement question's Cancel by Return", openCopyQuestion,
         [&] { cancelQuestion(Qt::Key_Return); },
         [&] { return root().localPromptSheet() ? root().localPromptSheet()->openButton() : nullptr; }},
        {"Edit a Copy: Save as New Prompt",
         [&] {
             pressOn(recipesWith(review).detailPane()->editCopyButton());
             LocalPromptEditorView* sheet = root().localPromptSheet();
             ASSERT_NE(sheet, nullptr);
             // A new generation of the copy, which it has not saved yet.
             QTest::keyClick(sheet->candidateEditor(), Qt::Key_End, Qt::ControlModifier);
             QTest::keyClicks(sheet->candidateEditor(), u" Again."_s);
             sheet->nameField()->setFocus(Qt::TabFocusReason);
             QTest::keyClicks(sheet->nameField(), u"Review again"_s);
             settleAll();
         },
         [&] {
             keyOn(root().localPromptSheet()->saveButton(), Qt::Key_Space);
             ASSERT_TRUE(state->localPromptEditor().isSavedAsNew()) << "nothing was saved";
         },
         // The save, off for good, leaves them on Close, the next step, which shows its ring.
         [&] { return static_cast<QWidget*>(root().localPromptSheet()->closeButton()); }},
        {"Edit a Copy on another prompt while a copy is kept",
         [&] {
             pressOn(recipesWith(review).detailPane()->editCopyButton());
             ASSERT_NE(root().localPromptSheet(), nullptr);
             // What it says ("Candidate copied.") is shown again as the sheet opens.
             pressOn(root().localPromptSheet()->copyButton());
             pressOn(root().localPromptSheet()->closeButton());
             driver->activate();
             recipesWith(notes);
         },
         [&] { keyOn(detail()->editCopyButton(), Qt::Key_Space); },
         [&]() -> QWidget* {
             LocalPromptEditorView* sheet = root().localPromptSheet();
             EXPECT_TRUE(sheet && shownInItsScrollArea(*sheet->pendingSourceCard())) << "the question is out of view";
             return sheet ? sheet->cancelPendingButton() : nullptr;
         }},
        {"Compare: Prefer this",
         [&] {
             comparedOnAllThree();
         },
         [&] { keyOn(compareColumn()->preferButton(), Qt::Key_Space); },
         [&] { return compareColumn() ? compareColumn()->saveAsPromptButton() : nullptr; }},
        {"Split Tests: A is better", judged,
         [&] { keyOn(judging()->column(SplitSlot::A)->judgeButton(), Qt::Key_Space); },
         [&] { return judging() ? judging()->insightsButton() : nullptr; }},
        {"Split Tests: a tie", judged, [&] { keyOn(judging()->tieButton(), Qt::Key_Space); },
         [&] { return judging() ? judging()->insightsButton() : nullptr; }},
    };
    // What the same key once more must leave as it was.
    struct Kept {
        QString prompt;
        std::optional<QString> preferred;
        std::size_t verdicts = 0;
        std::int64_t clipboard = 0;
        std::optional<QString> copy;
        std::optional<RecipeTemplate::Values> fill;
        bool operator==(const Kept&) const = default;
    };
    const auto kept = [this] {
        const auto& copy = state->localPromptEditor().session();
        const auto& fill = state->recipeSheets().recipeFill();
        return Kept{state->prompt(),
                    state->compare().comparePreferredID(),
                    state->splitTests().testHistory().size(),
                    pasteboard->changeCount(),
                    copy ? std::optional(copy->draft().candidate) : std::nullopt,
                    fill ? std::optional(fill->values()) : std::nullopt};
    };
    for (const Action& action : actions) {
        for (const Qt::Key again : {Qt::Key_Space, Qt::Key_Return}) {
            SCOPED_TRACE(std::string(action.name) + (again == Qt::Key_Space ? ", Space once more" : ", Return once more"));
            driver.reset();
            started.clear();
            show(open());
            settleAll();
            action.prepare();
            ASSERT_FALSE(HasFatalFailure());
            action.act();
            ASSERT_FALSE(HasFatalFailure());

            QWidget* focused = keysHolder();
            const QPointer<QWidget> expected = action.expected();
            ASSERT_TRUE(expected) << "nothing to take the keys";
            EXPECT_EQ(focused, expected.data()) << "the keys go to " << describe(focused) << ", not to "
                                                << describe(expected);
            ASSERT_NE(focused, nullptr);

            const Kept before = kept();
            QTest::keyClick(focused, again);
            settleAll();
            EXPECT_TRUE(kept() == before) << "the same key once more changed something";
            // Whatever it opened goes unanswered before the next round.
            for (int round = 0; round < 3 && QApplication::activeModalWidget(); ++round) {
                QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
                settleAll();
            }
        }
    }
}

// Where the keys go after a verdict does not hang on how they reached "Prefer
// this": by Tab or Shift+Tab, set there by a screen reader's focus action or
// by the program, they go beside it on its column, never into the prompt
// field, which the verdict did not open; and the next Space changes nothing.
// A click moves no keys: they stay where the user left them.
TEST_F(WorkspaceClosingFocusTest, AVerdictLeavesTheKeysBesideItHoweverTheyReachedPreferThis)
{
    install({u"claude"_s, u"codex"_s});
    enum class Start { Editor, Prefer };
    const struct {
        const char* name;
        // Where the keys were as the column came in.
        Start start;
        // How the keys reach "Prefer this", and the verdict given.
        std::function<void(StyledButton&)> press;
        // The keys stay in the prompt field: the user left them there.
        bool staysInEditor = false;
    } ways[] = {
        {"Tab, Space", Start::Editor,
         [](StyledButton& prefer) {
             prefer.setFocus(Qt::TabFocusReason);
             QTest::keyClick(&prefer, Qt::Key_Space);
         }},
        {"Shift+Tab, Space", Start::Editor,
         [](StyledButton& prefer) {
             prefer.setFocus(Qt::BacktabFocusReason);
             QTest::keyClick(&prefer, Qt::Key_Space);
         }},
        {"set directly, Space", Start::Editor,
         [](StyledButton& prefer) {
             prefer.setFocus(Qt::OtherFocusReason);
             QTest::keyClick(&prefer, Qt::Key_Space);
         }},
        {"a screen reader's focus action, Space", Start::Editor,
         [&](StyledButton& prefer) {
             screenReader(prefer, QAccessibleActionInterface::setFocusAction());
             ASSERT_EQ(QApplication::focusWidget(), &prefer);
             QTest::keyClick(&prefer, Qt::Key_Space);
         }},
        {"a click on it while it has the keys", Start::Prefer,
         [](StyledButton& prefer) { QTest::mouseClick(&prefer, Qt::LeftButton); }},
        {"a click while the prompt field has the keys", Start::Editor,
         [](StyledButton& prefer) { QTest::mouseClick(&prefer, Qt::LeftButton); }, true},
    };
    for (const int index : {0, 1}) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(way.name) + ", column " + std::to_string(index + 1));
            driver.reset();
            started.clear();
            show(open());
            settleAll();
            auto& compare = screen<CompareScreenView>(WorkspaceScreen::Compare);
            compare.promptEditor()->setFocus(Qt::MouseFocusReason);
            settleAll();
            compare.runAllButton()->click();
            settleAll();
            complete(u"claude"_s, u"Read the config once."_s);
            complete(u"codex"_s, u"Read it twice."_s);
            settleAll();
            ASSERT_EQ(compare.resultColumns().size(), 2);
            const auto column = [&compare, index] { return compare.resultColumns().at(index); };
            StyledButton* prefer = column()->preferButton();
            ASSERT_TRUE(prefer && prefer->isEnabled());
            if (way.start == Start::Prefer) {
                prefer->setFocus(Qt::TabFocusReason);
                settleAll();
            } else {
                ASSERT_EQ(QApplication::focusWidget(), compare.promptEditor());
            }

            way.press(*prefer);
            settleAll();
            ASSERT_TRUE(state->compare().comparePreferredID()) << "no verdict";
            QWidget* focused = keysHolder();
            if (way.staysInEditor) {
                EXPECT_EQ(focused, compare.promptEditor()) << "the keys go to " << describe(focused);
            } else {
                EXPECT_EQ(focused, column()->saveAsPromptButton()) << "the keys go to " << describe(focused);
            }

            const QString prompt = state->prompt();
            const auto preferred = state->compare().comparePreferredID();
            if (!way.staysInEditor) {
                ASSERT_NE(focused, nullptr);
                QTest::keyClick(focused, Qt::Key_Space);
                settleAll();
                EXPECT_EQ(state->prompt(), prompt) << "the next Space typed into the revision";
                EXPECT_EQ(state->compare().comparePreferredID(), preferred);
                // Whatever it opened goes unanswered before the next round.
                for (int round = 0; round < 3 && QApplication::activeModalWidget(); ++round) {
                    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
                    settleAll();
                }
            }
        }
    }
}

// However "Clear Session" closes, the keys end on a control of the screen
// or on what asked, and the window shown again starts on its screen.
TEST_F(WorkspaceClosingFocusTest, ClearSessionClosedAnyWayLeavesTheKeysWhereTheyHarmNothing)
{
    install({u"claude"_s});
    const struct {
        const char* name;
        Qt::Key key;
        // Tab to the action first; else the key is on Cancel, which has the keys.
        bool onAction;
        bool clears;
    } closings[] = {
        {"Escape", Qt::Key_Escape, false, false},
        {"Space on Cancel", Qt::Key_Space, false, false},
        {"Return on Cancel", Qt::Key_Return, false, false},
        {"Return on Clear Session, which clears", Qt::Key_Return, true, true},
    };
    for (const auto& closing : closings) {
        SCOPED_TRACE(closing.name);
        driver.reset();
        show(open());
        settleAll();
        QWidget* clear = shownButton(*driver->root().storageArea(), u"Clear Session\u2026"_s);
        pressOn(clear);
        WorkspaceRootDialogView* dialog = driver->root().dialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->focusWidget(), dialog->cancelButton());
        if (closing.onAction) {
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
            ASSERT_EQ(dialog->focusWidget(), dialog->actionButton());
        }
        QTest::keyClick(dialog->focusWidget(), closing.key);
        settleAll();
        driver->activate();
        ASSERT_EQ(driver->root().dialog(), nullptr);
        EXPECT_EQ(state->session().has_value(), !closing.clears);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        if (closing.clears) {
            EXPECT_FALSE(inWindowChrome(driver->root(), focused)) << "the keys go to " << describe(focused);
        } else {
            EXPECT_EQ(focused, clear) << "the keys go to " << describe(focused);
        }

        // Hidden and shown again: the window starts on its screen.
        driver->window().hide();
        settleAll();
        driver->window().show();
        driver->activate();
        focused = QApplication::focusWidget();
        EXPECT_TRUE(focused && !inWindowChrome(driver->root(), focused) && focused->isVisible())
            << "the keys go to " << describe(focused);
    }
}

// What assistive tools read as having the keys in `window`: its focus child,
// and that one's own, as far down as they go (a list names its row).
QAccessibleInterface* accessibleFocus(QWidget& window)
{
    QAccessibleInterface* focus = QAccessible::queryAccessibleInterface(&window);
    while (focus) {
        QAccessibleInterface* inner = focus->focusChild();
        if (!inner || inner == focus) {
            break;
        }
        focus = inner;
    }
    return focus;
}

// The local copy's sheet, opened by keys from "Edit a Copy" or "Resume Local
// Copy" and closed by Close or Escape, gives the keys back to that button,
// whether the library has answered the reload that follows before or after
// the window has the keys again; and assistive tools are told the same.
TEST_F(WorkspaceClosingFocusTest, TheLocalCopyGivesTheKeysBackToTheButtonThatOpenedIt)
{
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const auto detail = [this] { return qobject_cast<RecipesScreenView*>(driver->screen())->detailPane(); };
    const struct {
        const char* name;
        std::function<QWidget*()> opener;
    } openers[] = {
        {"Edit a Copy", [&] { return static_cast<QWidget*>(detail()->editCopyButton()); }},
        {"Resume Local Copy",
         [this] {
             return static_cast<QWidget*>(qobject_cast<RecipesScreenView*>(driver->screen())->resumeLocalCopyButton());
         }},
    };
    const struct {
        const char* name;
        bool escapes;
    } closings[] = {
        {"Close", false},
        {"Escape", true},
    };
    for (const auto& opener : openers) {
        for (const auto& closing : closings) {
            for (const bool libraryFirst : {true, false}) {
                SCOPED_TRACE(std::string(opener.name) + ", " + closing.name +
                             (libraryFirst ? ", the library answers first" : ", the window has the keys first"));
                driver.reset();
                show(open());
                settleAll();
                recipesWith(review);
                if (std::string_view(opener.name) == "Resume Local Copy") {
                    // A copy kept from before.
                    pressOn(detail()->editCopyButton());
                    pressOn(driver->root().localPromptSheet()->closeButton());
                    driver->activate();
                }
                QWidget* pressed = pressOn(opener.opener());
                ASSERT_NE(driver->root().localPromptSheet(), nullptr);

                // The sheet goes; the window manager gives the window the keys
                // back, and the library answers the reload when it does.
                QWidget* focused = QApplication::focusWidget();
                ASSERT_NE(focused, nullptr);
                if (closing.escapes) {
                    QTest::keyClick(focused, Qt::Key_Escape);
                } else {
                    driver->root().localPromptSheet()->closeButton()->setFocus(Qt::TabFocusReason);
                    QTest::keyClick(driver->root().localPromptSheet()->closeButton(), Qt::Key_Space);
                }
                WorkspaceWindowDriver::settle();
                if (libraryFirst) {
                    settleAll();
                }
                driver->activate();
                settleAll();

                ASSERT_EQ(driver->root().localPromptSheet(), nullptr);
                focused = QApplication::focusWidget();
                const QPointer<QWidget> expected = opener.opener();
                ASSERT_TRUE(expected && expected->isVisible()) << "the opener is gone";
                EXPECT_EQ(focused, expected.data()) << "the keys go to " << describe(focused) << ", not to "
                                                    << describe(expected) << " (pressed " << describe(pressed) << ")";
                QAccessibleInterface* read = accessibleFocus(driver->window());
                EXPECT_TRUE(read && read->object() == focused) << "assistive tools read another control";
            }
        }
    }
}

// Assistive tools look for the control with the keys through the window's
// tree: what they meet first is that control, never the box round an editor
// nor a question's row of buttons, and it says what it is, which task for six
// selects alike, and what an editor or a text holds.
TEST_F(WorkspaceClosingFocusTest, AssistiveToolsReadTheControlWithTheKeysAsWhatItIs)
{
    installAccessibleInterfaces();
    install({u"claude"_s, u"codex"_s});
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    show(open());
    state->taskDefaults().setDefault(TaskKind::Debugging, u"codex"_s);
    settleAll();
    const auto select = [this](TaskKind task) {
        return [this, task]() -> QWidget* {
            return screen<TaskDefaultsScreenView>(WorkspaceScreen::Defaults).row(task)->select();
        };
    };
    const QString output = u"The crash comes from the parser."_s;
    const auto recipePane = [&] { return recipesWith(review).detailPane(); };
    const auto improve = [this] { return screen<RunScreenView>(WorkspaceScreen::Run).improveControls(); };
    const auto savePromptSheet = [this]() -> SavePromptView* {
        if (!driver->root().savePromptSheet()) {
            pressOn(shownButton(runWithOutput(), u"Save as Prompt"_s));
        }
        return driver->root().savePromptSheet();
    };
    const QString kAuthenticationFailure = u"Claude Code needs authentication. Reconnect on the Providers screen."_s;
    // The sentence of a Run that failed for want of sign-in (selected with a click).
    const auto failureSentence = [this]() -> QWidget* {
        auto& run = screen<RunScreenView>(WorkspaceScreen::Run);
        state->run().startRun();
        settleAll();
        const Started* started = request(u"claude"_s);
        if (!started) {
            return nullptr;
        }
        started->sink(WorkspaceEvents::Failed{started->operation.requestID, WorkspaceFailure::authentication()});
        settleAll();
        return run.findChild<SelectableTextBlock*>(u"runOutputFailureMessage"_s);
    };
    // A button of the question "Delete Entry…" asks, which has the keys.
    QPointer<QMessageBox> question;
    const auto questionButton = [&](const QString& title) -> QWidget* {
        if (!question) {
            RecipesScreenView& recipes = recipesWith(review);
            pressOn(recipes.detailPane()->deleteButton());
            question = recipes.alert();
        }
        if (!question) {
            return nullptr;
        }
        QApplication::setActiveWindow(question);
        settleAll();
        for (QAbstractButton* button : question->buttons()) {
            if (button->text() == title) {
                return button;
            }
        }
        return nullptr;
    };
    const struct {
        const char* what;
        std::function<QWidget*()> reach;
        QString name;
        // An editor's contents, as its text.
        std::optional<QString> text;
        // What it reads as, where that is not what Qt gives its kind.
        std::optional<QAccessible::Role> role = std::nullopt;
    } controls[] = {
        {"Run: prompt editor", [this]() -> QWidget* { return screen<RunScreenView>(WorkspaceScreen::Run).editor(); },
         u"Editable prompt revision"_s, kPrompt},
        {"Compare: prompt field",
         [this]() -> QWidget* { return screen<CompareScreenView>(WorkspaceScreen::Compare).promptEditor(); },
         u"Editable prompt revision"_s, kPrompt},
        {"Task Defaults: Code review", select(TaskKind::Review), u"Code review default provider: Ask each time"_s, {}},
        {"Task Defaults: Debugging", select(TaskKind::Debugging), u"Debugging default provider: Codex CLI"_s, {}},
        {"Task Defaults: Writing", select(TaskKind::Writing), u"Writing default provider: Ask each time"_s, {}},
        {"Task Defaults: Code generation", select(TaskKind::Codegen),
         u"Code generation default provider: Ask each time"_s, {}},
        {"Task Defaults: Shell one-liners", select(TaskKind::Shell),
         u"Shell one-liners default provider: Ask each time"_s, {}},
        {"Task Defaults: Explaining", select(TaskKind::Docs), u"Explaining default provider: Ask each time"_s, {}},
        {"Recipes: Delete Entry", [&]() -> QWidget* { return recipePane()->deleteButton(); },
         u"Ask to delete selected recipe and all revisions"_s, {}},
        // Pickers read as what they choose, their choice as their text.
        {"Recipes: revision picker", [&]() -> QWidget* { return recipePane()->revisionPicker(); },
         u"Select immutable recipe revision"_s,
         u"Revision 1 \u00B7 Literal Prompt \u00B7 "_s + dateText::abbreviated(review.revision.createdAt)},
        {"Recipes: slot picker", [&]() -> QWidget* { return recipePane()->slotPicker(); }, u"Slot"_s, u"Slot 1 \u00B7 Unused"_s},
        {"Run: agent for Improve", [&]() -> QWidget* { return improve()->agentPicker()->popUp(); },
         u"Agent for Improve"_s, u"Claude Code \u2014 not set up"_s},
        {"Run: instruction", [&]() -> QWidget* { return improve()->instructionPicker(); },
         u"Improvement instruction"_s, u"Choose instruction"_s},
        // A long text reads as a label does, its text its name.
        {"Run: failure sentence", failureSentence, kAuthenticationFailure, kAuthenticationFailure},
        // A screen's title that holds the keys is said as a heading.
        {"Providers: title",
         [this]() -> QWidget* { return screen<ProvidersScreenView>(WorkspaceScreen::Providers).header(); },
         u"Providers"_s, {}, QAccessible::Heading},
        {"Split Tests: title",
         [this]() -> QWidget* { return screen<SplitTestsScreenView>(WorkspaceScreen::Tests).header(); },
         u"Split Tests"_s, {}, QAccessible::Heading},
        // A picker says which slot it chooses for, as the Run screen's does.
        {"Split Tests: slot A",
         [this]() -> QWidget* {
             state->splitTests().beginTestSetup();
             return screen<SplitTestsScreenView>(WorkspaceScreen::Tests).picker(SplitSlot::A);
         },
         u"Provider A: Claude Code"_s, {}},
        {"Save as Prompt: body",
         [&]() -> QWidget* {
             SavePromptView* sheet = savePromptSheet();
             return sheet ? sheet->bodyEditor()->textView() : nullptr;
         },
         u"Saved prompt literal text"_s, output},
        {"Save as Prompt: slot picker",
         [&]() -> QWidget* {
             SavePromptView* sheet = savePromptSheet();
             return sheet ? sheet->slotPicker() : nullptr;
         },
         u"Launcher slot"_s, u"Choose a slot (optional)"_s},
        // Last: the question stays up.
        {"Recipes: the delete question's Cancel", [&] { return questionButton(u"Cancel"_s); }, u"Cancel"_s, {}},
        {"Recipes: the delete question's Delete Entry", [&] { return questionButton(u"Delete Entry"_s); },
         u"Delete Entry"_s, {}},
    };
    for (const auto& control : controls) {
        SCOPED_TRACE(control.what);
        QWidget* reached = control.reach();
        ASSERT_NE(reached, nullptr);
        reached->setFocus(Qt::TabFocusReason);
        settleAll();
        ASSERT_EQ(QApplication::focusWidget(), reached);

        QAccessibleInterface* read = test::firstFocusedInTree(QAccessible::queryAccessibleInterface(reached->window()));
        ASSERT_NE(read, nullptr) << "nothing reports the keys";
        EXPECT_EQ(read->object(), reached) << "the keys are read on " << read->text(QAccessible::Name).toStdString();
        EXPECT_EQ(read->text(QAccessible::Name), control.name);
        if (control.role) {
            EXPECT_EQ(read->role(), *control.role);
        }
        QAccessibleTextInterface* text = read->textInterface();
        if (control.text) {
            ASSERT_NE(text, nullptr) << "its contents are not read";
            EXPECT_EQ(text->text(0, text->characterCount()), *control.text);
        }
    }
}

// A click on an entry of the list leaves the keys on the list, though the
// list gives way to its progress row while the library searches again: the
// arrow keys then move the selection, and typing renames nothing.
TEST_F(WorkspaceClosingFocusTest, AClickOnAListEntryLeavesTheKeysOnTheList)
{
    saved(u"Triage"_s, u"Triage {{issue}} today."_s, RecipeContentKind::SlotTemplate);
    saved(u"slotted"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    show(open());
    settleAll();
    auto& recipes = screen<RecipesScreenView>(WorkspaceScreen::Recipes);
    RecipeListView* list = recipes.recipeList();
    ASSERT_EQ(list->rows().size(), 2);
    const QList<RecipesScreenPresentation::ListRow> before = list->rows();
    recipes.searchField()->setFocus(Qt::TabFocusReason);
    settleAll();
    const RecipeLibraryState& library = state->recipes().recipeLibrary();
    for (const int row : {1, 0, 1}) {
        SCOPED_TRACE(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(row).center());
        // The views answer before the store does, as they do while it searches on its own thread.
        WorkspaceWindowDriver::settle();
        settleAll();
        driver->activate();
        ASSERT_EQ(library.selectedRecipeID(), before.at(row).id);
        EXPECT_EQ(QApplication::focusWidget(), list) << "the keys go to " << describe(QApplication::focusWidget());
    }
    key(Qt::Key_Up);
    EXPECT_EQ(library.selectedRecipeID(), before.at(0).id) << "the arrow did not move the selection";
    EXPECT_EQ(QApplication::focusWidget(), list) << "the keys go to " << describe(QApplication::focusWidget());
    key(Qt::Key_X);
    key(Qt::Key_Return);
    for (qsizetype row = 0; row < before.size(); ++row) {
        EXPECT_EQ(list->rows().at(row).name, before.at(row).name) << "typing renamed an entry";
    }
}

// In a window on a 960 x 540 screen, choosing a Recipes entry keeps the
// screen where the user has it: a click on a row it shows (with the keys
// elsewhere, or already on the list) moves nothing, the title and New
// Prompt stay in view; an arrow moves the view only as far as shows the row
// it goes to, when that row would be out of view.
TEST_F(WorkspaceClosingFocusTest, ChoosingAListEntryKeepsTheScreenWhereItIsUnlessTheEntryWouldBeOutOfView)
{
    for (int index = 0; index < 12; ++index) {
        saved(u"Prompt %1"_s.arg(index, 2, 10, QLatin1Char('0')), u"Review the diff."_s, RecipeContentKind::LiteralPrompt);
    }
    show(open()).fit({958, 515});
    auto& recipes = screen<RecipesScreenView>(WorkspaceScreen::Recipes);
    QScrollArea& area = *driver->root().contentArea();
    QScrollBar& down = *area.verticalScrollBar();
    RecipeListView* list = recipes.recipeList();
    ASSERT_EQ(list->rows().size(), 12);
    const RecipeLibraryState& library = state->recipes().recipeLibrary();
    const auto inView = [&](const QWidget& widget, const QRect& rect) {
        const QRect placed(widget.mapTo(area.viewport(), rect.topLeft()), rect.size());
        return area.viewport()->rect().contains(placed);
    };
    ASSERT_GT(down.maximum(), 0) << "the screen fits the window: nothing to keep";
    ASSERT_FALSE(inView(*list, list->rect())) << "the list shows whole: nothing would move";

    struct Start {
        const char* name;
        // Where the screen stands before the click.
        int scrolled;
        // The keys on the list already (a second click), else on the search.
        bool keysOnList;
    };
    for (const Start start : {Start{"at the top, keys on the search", 0, false},
                              Start{"at the top, keys on the list", 0, true},
                              Start{"scrolled a little, keys on the search", 30, false}}) {
        SCOPED_TRACE(start.name);
        (start.keysOnList ? static_cast<QWidget*>(list) : recipes.searchField())->setFocus(Qt::TabFocusReason);
        settleAll();
        down.setValue(start.scrolled);
        settleAll();
        ASSERT_EQ(down.value(), start.scrolled);
        // The lowest row wholly in view.
        int row = 0;
        while (row + 1 < list->rows().size() && inView(*list->viewport(), list->rowRect(row + 1))) {
            ++row;
        }
        ASSERT_TRUE(inView(*list->viewport(), list->rowRect(row)));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(row).center());
        settleAll();
        ASSERT_EQ(library.selectedRecipeID(), list->rows().at(row).id);
        EXPECT_EQ(QApplication::focusWidget(), list) << "the keys go to " << describe(QApplication::focusWidget());
        EXPECT_EQ(down.value(), start.scrolled) << "the click moved the screen";
        if (start.scrolled == 0) {
            EXPECT_TRUE(inView(*recipes.newPromptButton(), recipes.newPromptButton()->rect()));
            EXPECT_TRUE(inView(*recipes.saveClipboardButton(), recipes.saveClipboardButton()->rect()));
        }
    }
    renderBothLooks(driver->window(), u"workspace-recipes-row-clicked-small-screen"_s);

    // Down the list by keys: each row chosen shows, and the screen moves
    // only once a row would fall below it.
    down.setValue(0);
    settleAll();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(0).center());
    settleAll();
    ASSERT_EQ(down.value(), 0);
    bool moved = false;
    for (int row = 1; row < list->rows().size(); ++row) {
        SCOPED_TRACE(row);
        const int before = down.value();
        const bool wouldShow = inView(*list->viewport(), list->rowRect(row));
        key(Qt::Key_Down);
        ASSERT_EQ(library.selectedRecipeID(), list->rows().at(row).id);
        ASSERT_EQ(QApplication::focusWidget(), list);
        EXPECT_TRUE(inView(*list->viewport(), list->rowRect(row))) << "the chosen row is out of view";
        if (wouldShow) {
            EXPECT_EQ(down.value(), before) << "the screen moved for a row in view";
        } else {
            const int bottom = list->viewport()->mapTo(area.viewport(), list->rowRect(row).bottomLeft()).y();
            EXPECT_GE(bottom, area.viewport()->height() - 40)
                << "the screen moved past the row: it ends at " << bottom << " in a view "
                << area.viewport()->height() << " high";
        }
        moved = moved || down.value() != before;
    }
    EXPECT_TRUE(moved) << "no row fell below the screen: the keys never needed it to move";
}

// Every sheet of the Recipes screen, opened from an entry chosen with the
// mouse by a click or by Tab and Space, and closed by Escape, by its Cancel
// or Close, or by its action: the keys come back to the control that opened
// it, as the window manager gives the window the keys back, and a typed
// character and Return rename nothing.
// Set in a child that opens every sheet of the Workspace on the small screen its parent chose.
constexpr const char* kSheetsSmallScreenVariable = "SCRIVLET_WORKSPACE_SHEETS_SMALL_SCREEN";

TEST_F(WorkspaceClosingFocusTest, ChildOpensEverySheetOnItsScreen)
{
    if (!qEnvironmentVariableIsSet(kSheetsSmallScreenVariable)) {
        GTEST_SKIP() << "only in a child process";
    }
    install({u"claude"_s});
    const RecipeStoreSnapshot triage = saved(u"Triage"_s, u"Triage {{issue}} today."_s, RecipeContentKind::SlotTemplate);
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const auto recipes = [this] { return qobject_cast<RecipesScreenView*>(driver->screen()); };
    const auto choose = [&](const RecipeStoreSnapshot& entry) {
        recipesWith(entry);
        return recipes()->detailPane();
    };
    struct Opening {
        const char* name;
        std::function<void()> open;
    };
    const std::vector<Opening> openings = {
        {"Save as Recipe", [&] { state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current); }},
        {"Save as New Revision", [&] { pressOn(choose(triage)->newRevisionButton()); }},
        {"Fill Recipe", [&] { pressOn(choose(triage)->fillButton()); }},
        {"Edit a Copy", [&] { pressOn(choose(review)->editCopyButton()); }},
        {"Save as Prompt",
         [&] {
             choose(review);
             pressOn(shownButton(*recipes(), u"New Prompt"_s));
         }},
    };
    for (const Opening& opening : openings) {
        SCOPED_TRACE(opening.name);
        driver.reset();
        show(open());
        settleAll();
        opening.open();
        settleAll();
        WorkspaceRootView& root = driver->root();
        QWidget* sheet = nullptr;
        for (QWidget* shown : std::initializer_list<QWidget*>{root.localPromptSheet(), root.recipeFillSheet(),
                                                              root.recipeEditorSheet(), root.savePromptSheet()}) {
            sheet = shown ? shown : sheet;
        }
        ASSERT_NE(sheet, nullptr) << "no sheet came up";
        QApplication::setActiveWindow(sheet);
        settleAll();
        const QRect free = sheet->screen()->availableGeometry();
        EXPECT_TRUE(free.contains(sheet->frameGeometry())) << "past the screen's edge";
        KitText* heading = nullptr;
        for (KitText* text : sheet->findChildren<KitText*>()) {
            heading = !heading && text->text() == sheet->windowTitle() ? text : heading;
        }
        ASSERT_NE(heading, nullptr) << "no heading";
        auto* area = sheet->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        EXPECT_TRUE(test::openingFaults(*area, *heading).isEmpty())
            << test::openingFaults(*area, *heading).join(u", "_s).toStdString();
        test::keepRender(test::renderWidget(*sheet), u"sheet-opened-%1x%2-"_s.arg(free.width()).arg(free.height()) +
                                                         QString::fromLatin1(opening.name).replace(u' ', u'-'));
        key(Qt::Key_Escape);
    }
}

// Every sheet of the Workspace opens at its top on the smallest screens
// (960 x 540, 1024 x 600, and 1280 x 800 at twice the scale: 640 x 400):
// its heading in view, the keys where they go shown, the view scrolled no
// further than the field with the keys needs and never sideways.
TEST_F(WorkspaceClosingFocusTest, EverySheetOpensAtItsTopOnTheSmallestScreens)
{
    test::expectPassesOnTheSmallestScreens(u"WorkspaceClosingFocusTest.ChildOpensEverySheetOnItsScreen"_s,
                                           kSheetsSmallScreenVariable, std::chrono::seconds(180));
}

// A sheet opened from the Recipes screen by a click, by keys or by a screen
// reader's press (which moves no keys) gives them back, when it closes, to
// the control that opened it.
TEST_F(WorkspaceClosingFocusTest, EverySheetOfTheRecipesScreenGivesTheKeysBackToWhatOpenedIt)
{
    const RecipeStoreSnapshot triage = saved(u"Triage"_s, u"Triage {{issue}} today."_s, RecipeContentKind::SlotTemplate);
    const RecipeStoreSnapshot review =
        saved(u"slotted"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const auto recipes = [this] { return qobject_cast<RecipesScreenView*>(driver->screen()); };
    const auto detail = [recipes] { return recipes()->detailPane(); };
    const auto sheet = [this]() -> QWidget* {
        WorkspaceRootView& root = driver->root();
        for (QWidget* shown : std::initializer_list<QWidget*>{root.localPromptSheet(), root.recipeFillSheet(),
                                                              root.recipeEditorSheet(), root.savePromptSheet()}) {
            if (shown) {
                return shown;
            }
        }
        return nullptr;
    };
    // The ways a user presses a control; a screen reader's press leaves the keys where they were.
    enum class Pressed { Click, Keys, ScreenReader };
    const auto press = [this](QWidget* control, Pressed pressed) {
        ASSERT_NE(control, nullptr);
        switch (pressed) {
        case Pressed::Click:
            QTest::mouseClick(control, Qt::LeftButton);
            settleAll();
            break;
        case Pressed::Keys: pressOn(control); break;
        case Pressed::ScreenReader: {
            auto* button = qobject_cast<QAbstractButton*>(control);
            ASSERT_NE(button, nullptr);
            Desktop::screenReaderPress(*button);
            settleAll();
            break;
        }
        }
    };
    struct Opening {
        const char* name;
        const RecipeStoreSnapshot* entry;
        std::function<QWidget*()> opener;
        std::function<QWidget*()> cancel;
        // Closes the sheet by its action, where it has one that leaves the screen shown.
        std::function<void()> act;
    };
    const std::vector<Opening> openings = {
        {"Edit a Copy", &review, [&] { return static_cast<QWidget*>(detail()->editCopyButton()); },
         [&] { return static_cast<QWidget*>(driver->root().localPromptSheet()->closeButton()); }, {}},
        {"Resume Local Copy", &review, [&] { return static_cast<QWidget*>(recipes()->resumeLocalCopyButton()); },
         [&] { return static_cast<QWidget*>(driver->root().localPromptSheet()->closeButton()); }, {}},
        {"Fill Recipe", &triage, [&] { return static_cast<QWidget*>(detail()->fillButton()); },
         [&] { return static_cast<QWidget*>(driver->root().recipeFillSheet()->cancelButton()); }, {}},
        {"Save as New Revision", &triage, [&] { return static_cast<QWidget*>(detail()->newRevisionButton()); },
         [&] { return static_cast<QWidget*>(driver->root().recipeEditorSheet()->cancelButton()); },
         [&] {
             SessionTextView* text = driver->root().recipeEditorSheet()->templateEditor()->textView();
             text->setFocus(Qt::TabFocusReason);
             QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
             QTest::keyClicks(text, u" Now."_s);
             settleAll();
             pressOn(driver->root().recipeEditorSheet()->primaryButton());
         }},
        {"New Prompt", &review, [&] { return static_cast<QWidget*>(shownButton(*recipes(), u"New Prompt"_s)); },
         [&] { return static_cast<QWidget*>(driver->root().savePromptSheet()->cancelButton()); },
         [&] {
             SavePromptView* save = driver->root().savePromptSheet();
             QTest::keyClicks(save->nameField(), u"Greeting"_s);
             save->bodyEditor()->textView()->setFocus(Qt::TabFocusReason);
             QTest::keyClicks(save->bodyEditor()->textView(), u"Hello there"_s);
             settleAll();
             QTest::keyClick(save->nameField(), Qt::Key_Return);
         }},
    };
    enum class Closing { Escape, Cancel, Action };
    for (const Opening& opening : openings) {
        for (const Pressed clicks : {Pressed::Click, Pressed::Keys, Pressed::ScreenReader}) {
            for (const Closing closing : {Closing::Escape, Closing::Cancel, Closing::Action}) {
                if (closing == Closing::Action && !opening.act) {
                    continue;
                }
                SCOPED_TRACE(std::string(opening.name) +
                             (clicks == Pressed::Click  ? ", clicked"
                              : clicks == Pressed::Keys ? ", by Tab and Space"
                                                        : ", by a screen reader's press") +
                             ", closed by " +
                             (closing == Closing::Escape ? "Escape" : closing == Closing::Cancel ? "Cancel" : "action"));
                driver.reset();
                show(open());
                settleAll();
                auto& shown = screen<RecipesScreenView>(WorkspaceScreen::Recipes);
                if (std::string_view(opening.name) == "Resume Local Copy" && !state->localPromptEditor().session()) {
                    // A copy kept from before.
                    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(review));
                    settleAll();
                    pressOn(driver->root().localPromptSheet()->closeButton());
                    driver->activate();
                }
                // The entry chosen with the mouse, as a new user chooses it.
                RecipeListView* list = shown.recipeList();
                qsizetype row = 0;
                while (row < list->rows().size() && list->rows().at(row).id != opening.entry->recipe.id) {
                    ++row;
                }
                ASSERT_LT(row, list->rows().size());
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(row).center());
                WorkspaceWindowDriver::settle();
                settleAll();
                driver->activate();

                press(opening.opener(), clicks);
                QWidget* up = sheet();
                ASSERT_NE(up, nullptr) << "no sheet came up";
                // The window manager gives the sheet the keys, and the window them back once it goes.
                QApplication::setActiveWindow(up->window());
                settleAll();
                switch (closing) {
                case Closing::Escape: key(Qt::Key_Escape); break;
                case Closing::Cancel: press(opening.cancel(), clicks); break;
                case Closing::Action: opening.act(); break;
                }
                // The views answer before the library does.
                WorkspaceWindowDriver::settle();
                settleAll();
                driver->activate();
                settleAll();

                ASSERT_EQ(sheet(), nullptr) << "the sheet stayed";
                QWidget* focused = QApplication::focusWidget();
                const QPointer<QWidget> expected = opening.opener();
                ASSERT_TRUE(expected && expected->isVisible()) << "the opener is gone";
                EXPECT_EQ(focused, expected.data())
                    << "the keys go to " << describe(focused) << ", not to " << describe(expected);
                ASSERT_TRUE(state->recipes().recipeLibrary().selectedRecipe());
                const QString name = state->recipes().recipeLibrary().selectedRecipe()->name;
                key(Qt::Key_X);
                if (QApplication::activeModalWidget() || sheet()) {
                    continue;
                }
                key(Qt::Key_Return);
                settleAll();
                ASSERT_TRUE(state->recipes().recipeLibrary().selectedRecipe());
                EXPECT_EQ(state->recipes().recipeLibrary().selectedRecipe()->name, name) << "typing renamed it";
            }
        }
    }
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
