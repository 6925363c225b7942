// The Workspace window driven by keys as a new user drives it, on the
// offscreen platform: where the keyboard focus goes when the control that
// held it is rebuilt or removed, where the caret stands after a hand-off, and
// what an action brings into view.
#include "components/KitText.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/session/WorkspaceHandoffCoordinator.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "services/workspace/workshop/WorkshopState.h"
#include "components/KitTesting.h"
#include "views/workspace/WorkspaceRootDialogView.h"
#include "views/workspace/WorkspaceRootView.h"
#include "views/workspace/WorkspaceStorageBar.h"
#include "views/workspace/WorkspaceWindowController.h"
#include "views/workspace/recipes/RecipeDetailPane.h"
#include "views/workspace/recipes/RecipesScreenView.h"
#include "views/workspace/run/RunImproveViews.h"
#include "views/workspace/run/RunScreenView.h"
#include "views/workspace/sheets/LocalPromptEditorView.h"
#include "views/workspace/sheets/RecipeEditorView.h"
#include "views/workspace/sheets/RecipeFillView.h"
#include "views/workspace/sheets/SavePromptView.h"
#include "views/workspace/workshop/WorkshopScreenView.h"
#include "views/workspace/workshop/WorkshopSuggestionViews.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace WorkspaceEvents;
using test::drainPostedEvents;
using namespace Qt::StringLiterals;

// Names a widget for a failure message.
std::string describe(const QWidget* widget)
{
    if (!widget) {
        return "nothing";
    }
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (const auto* button = qobject_cast<const StyledButton*>(widget)) {
        name += u" \""_s + button->title() + u"\""_s;
    } else if (!widget->objectName().isEmpty()) {
        name += u" "_s + widget->objectName();
    }
    return name.toStdString();
}

// The window a Workspace test drives, as the application shows it.
class WorkspaceWindowDriver {
public:
    WorkspaceWindowDriver(WorkspaceState& workspace, QSize size = {1240, 780})
    {
        WorkspaceWindowController::Environment environment;
        environment.defaults = [this] {
            return std::make_unique<QSettings>(defaults_.filePath(u"Scrivlet.conf"_s), QSettings::IniFormat);
        };
        controller_ = std::make_unique<WorkspaceWindowController>(
            workspace, [] { return false; }, [](const ImprovementRecovery&) { return false; }, environment);
        controller_->show();
        window().resize(size);
        activate();
    }

    ~WorkspaceWindowDriver()
    {
        controller_.reset();
        drainPostedEvents();
    }

    QWidget& window() const { return *controller_->window(); }
    WorkspaceRootView& root() const { return *controller_->rootView(); }
    QWidget* screen() const { return root().screenView(); }

    // The window comes to the front, as the window manager brings it back
    // when a sheet or an alert on it closes.
    void activate() const
    {
        QApplication::setActiveWindow(&window());
        EXPECT_TRUE(test::runEventLoopUntil([&] { return window().isActiveWindow(); }));
        settle();
    }

    // One key on whatever has the keyboard focus, as a keyboard sends it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
        settle();
    }

    // Characters typed where the keys go.
    void type(const QString& text) const
    {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClicks(QApplication::focusWidget(), text);
        settle();
    }

    static void settle()
    {
        for (int round = 0; round < 3; ++round) {
            drainPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The keys go to the screen shown: never to the storage bar, the sidebar or nowhere.
    void expectFocusOnScreen() const
    {
        QWidget* focused = window().focusWidget();
        EXPECT_TRUE(focused && screen() && (focused == screen() || screen()->isAncestorOf(focused)))
            << "the keys go to " << describe(focused);
    }

    // Space, then Return, clear nothing and ask nothing the user did not ask.
    void expectSpaceAndReturnKeepTheSession(const WorkspaceState& workspace) const
    {
        ASSERT_TRUE(workspace.session());
        const PromptSession before = *workspace.session();
        press(Qt::Key_Space);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "Space opened a question";
        press(Qt::Key_Return);
        ASSERT_TRUE(workspace.session()) << "the session was cleared";
        EXPECT_EQ(workspace.session()->sessionID, before.sessionID);
        EXPECT_EQ(workspace.session()->submissions, before.submissions);
        EXPECT_EQ(workspace.session()->results.size(), before.results.size());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }

private:
    QTemporaryDir defaults_;
    std::unique_ptr<WorkspaceWindowController> controller_;
};

// True when all of `widget` lies inside the visible part of the scroll area that holds it.
bool shownInItsScrollArea(const QWidget& widget)
{
    for (QWidget* parent = widget.parentWidget(); parent; parent = parent->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(parent);
        if (area && area->widget() && area->widget()->isAncestorOf(&widget)) {
            const QRect shown(widget.mapTo(area->viewport(), QPoint(0, 0)), widget.size());
            return widget.isVisible() && area->viewport()->rect().contains(shown);
        }
    }
    return false;
}

// Keeps what `window` shows now, in the light and the dark look.
void renderBothLooks(QWidget& window, const QString& name)
{
    for (const Appearance appearance : test::kAppearances) {
        ScrivletTheme::applyToWindow(window, appearance);
        test::keepRender(test::renderWidget(window, window.size()), name + u"-"_s + test::appearanceName(appearance));
    }
}

// The visible text of that exact wording under `root`.
QWidget* shownLine(const QWidget& root, const QString& text)
{
    for (auto* line : root.findChildren<KitText*>()) {
        if (line->isVisible() && line->text() == text) {
            return line;
        }
    }
    for (auto* line : root.findChildren<SelectableText*>()) {
        if (line->isVisible() && line->text() == text) {
            return line;
        }
    }
    return nullptr;
}

// ---- the Run, Workshop and hand-off flows ----

class WorkspaceFocusTest : public test::WorkspaceScreenTest {
protected:
    ~WorkspaceFocusTest() override { driver.reset(); }

    WorkspaceWindowDriver& show(WorkspaceState& workspace, QSize size = {1240, 780})
    {
        driver = std::make_unique<WorkspaceWindowDriver>(workspace, size);
        return *driver;
    }

    RunScreenView& runScreen() const
    {
        auto* run = qobject_cast<RunScreenView*>(driver->screen());
        EXPECT_NE(run, nullptr);
        return *run;
    }

    // A Workspace whose Improve is under way.
    WorkspaceState& improving()
    {
        const ImprovementInstruction tighten{Uuid::generate(), u"Tighten"_s, u"Be brief."_s, Date(1.0), Date(1.0)};
        ImprovementTargetPreference target;
        target.id = Uuid::generate();
        target.name = u"Codex"_s;
        target.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        target.execution.cli = u"codex"_s;
        target.execution.model = u"gpt-5"_s;
        target.execution.modelSelection = ImprovementModelSelection::explicitModel(u"gpt-5"_s);
        preferences([&](AppSettings& value) {
            value.instructions = {tighten};
            value.improvementTargets = QList<ImprovementTargetPreference>{target};
            value.selectedImprovementTargetID = target.id;
        });
        install({u"claude"_s});
        WorkspaceState& workspace = open();
        workspace.improve().selectInstruction(tighten.id);
        workspace.improve().startImprove();
        return workspace;
    }

    void finishImprove()
    {
        for (const Started& entry : started) {
            if (entry.operation.isImprovement()) {
                entry.sink(Improved{entry.operation.requestID,
                                    ImprovementResult{u"Fix the crash in parser.cpp."_s, std::nullopt, false}, 700});
            }
        }
    }

    // A Workspace whose Improve finished with a candidate.
    WorkspaceState& improved()
    {
        WorkspaceState& workspace = improving();
        finishImprove();
        return workspace;
    }

    // The same, and then the prompt was edited.
    WorkspaceState& improvedThenEdited()
    {
        WorkspaceState& workspace = improved();
        EXPECT_EQ(workspace.sessionState().setEditableText(u"Fix the crash, edited"_s), std::nullopt);
        return workspace;
    }

    std::unique_ptr<WorkspaceWindowDriver> driver;
};

TEST_F(WorkspaceFocusTest, ReplacingTheRevisionByKeysLeavesTheKeysOnTheRunScreen)
{
    WorkspaceState& workspace = improvedThenEdited();
    WorkspaceWindowDriver& window = show(workspace);
    ImprovementCard& card = *runScreen().improvementCard();
    StyledButton* apply = card.button(u"Apply Improvement"_s);
    ASSERT_NE(apply, nullptr);
    apply->setFocus(Qt::TabFocusReason);
    window.press(Qt::Key_Space);
    ASSERT_TRUE(workspace.requests().pendingRevisionReplacement());
    ASSERT_EQ(QApplication::focusWidget(), card.button(u"Replace Current Revision"_s));

    // The card is built again without the question: the keys stay on the
    // screen, in the prompt editor, since nothing follows on the card.
    window.press(Qt::Key_Space);
    EXPECT_EQ(workspace.prompt(), u"Fix the crash in parser.cpp."_s);
    window.expectFocusOnScreen();
    EXPECT_EQ(QApplication::focusWidget(), runScreen().editor());
    window.expectSpaceAndReturnKeepTheSession(workspace);
}

TEST_F(WorkspaceFocusTest, ApplyingTheImprovementByKeysKeepsTheComposersBottomRowOnItsCard)
{
    WorkspaceState& workspace = improving();
    WorkspaceWindowDriver& window = show(workspace);
    finishImprove();
    window.settle();
    StyledButton* apply = runScreen().improvementCard()->button(u"Apply Improvement"_s);
    ASSERT_NE(apply, nullptr);
    apply->setFocus(Qt::TabFocusReason);
    window.settle();
    // The event loop delivers what the key posted before it deletes the
    // widgets the key let go: the layouts rise while the old card still stands.
    QTest::keyClick(apply, Qt::Key_Space);
    for (int turn = 0; turn < 3; ++turn) {
        drainPostedEvents();
    }
    window.settle();
    ASSERT_EQ(workspace.prompt(), u"Fix the crash in parser.cpp."_s);

    const auto* card = runScreen().findChild<QWidget*>(u"runComposerCard"_s);
    auto* footer = runScreen().findChild<QWidget*>(u"runComposerFooter"_s);
    ASSERT_NE(card, nullptr);
    ASSERT_NE(footer, nullptr);
    for (auto* button : footer->findChildren<StyledButton*>()) {
        SCOPED_TRACE(button->title().toStdString());
        EXPECT_TRUE(button->isVisible());
        const QRect onFooter = button->geometry();
        EXPECT_TRUE(footer->rect().contains(onFooter))
            << "it stands at " << onFooter.y() << ".." << onFooter.bottom() << " in a row " << footer->height()
            << " tall";
        const QRect onCard(button->mapTo(card, QPoint(0, 0)), button->size());
        EXPECT_TRUE(card->rect().contains(onCard));
        EXPECT_TRUE(shownInItsScrollArea(*button));
    }
    renderBothLooks(window.window(), u"workspace-run-after-apply"_s);
}

TEST_F(WorkspaceFocusTest, RunningAgainFromTheOutputKeepsTheKeysOnTheNewOutput)
{
    install({u"claude"_s});
    WorkspaceState& workspace = open();
    WorkspaceWindowDriver& window = show(workspace);
    window.press(Qt::Key_Return, Qt::ControlModifier);
    complete(u"claude"_s, u"The crash comes from the parser."_s);
    window.settle();
    QPointer<QWidget> output = runScreen().findChild<QWidget*>(u"runOutputText"_s);
    ASSERT_TRUE(output);
    QTest::mouseClick(output, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), output.data());

    // Ctrl+Return in the output runs again: the output card is replaced.
    window.press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(workspace.run().runPhase(), RunPhase::running());
    window.expectFocusOnScreen();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), u"runOutputText"_s) << "the new output stands where the old one stood";
    EXPECT_NE(focused, output.data());
    window.expectSpaceAndReturnKeepTheSession(workspace);
}

TEST_F(WorkspaceFocusTest, AnsweringTheWorkshopsQuestionByKeysKeepsTheKeysOffTheStorageBar)
{
    const QString reply = uR"({"score":62,"suggestions":[
        {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.",
         "why":"It helps.","delta":12}]})"_s;
    const struct {
        const char* name;
        Qt::Key key;
        WorkspaceScreen after;
    } answers[] = {
        {"Escape keeps editing", Qt::Key_Escape, WorkspaceScreen::Workshop},
        {"Replace and Open Run", Qt::Key_Space, WorkspaceScreen::Run},
    };
    install({u"claude"_s});
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        driver.reset();
        WorkspaceState& workspace = open();
        workspace.goToWorkshop();
        WorkspaceWindowDriver& window = show(workspace);
        workspace.workshop().requestCoach(true);
        complete(u"claude"_s, reply);
        window.settle();
        workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions().front());
        ASSERT_EQ(workspace.sessionState().setEditableText(u"Edited after coaching"_s), std::nullopt);
        ASSERT_EQ(workspace.workshop().workshopRun().kind, RevisionApplyResult::Kind::RequiresReplacement);
        window.settle();
        auto* workshop = qobject_cast<WorkshopScreenView*>(window.screen());
        ASSERT_NE(workshop, nullptr);
        ASSERT_NE(workshop->confirmation(), nullptr);
        ASSERT_EQ(QApplication::focusWidget(), workshop->confirmation()->replaceButton());

        window.press(answer.key);
        EXPECT_FALSE(workspace.requests().pendingRevisionReplacement());
        EXPECT_EQ(workspace.screen(), answer.after);
        window.expectFocusOnScreen();
        if (answer.after == WorkspaceScreen::Run) {
            EXPECT_EQ(QApplication::focusWidget(), runScreen().editor());
        }
        window.expectSpaceAndReturnKeepTheSession(workspace);
        started.clear();
    }
}

TEST_F(WorkspaceFocusTest, AfterAReplaceTheCaretStandsAtTheEndOfTheNewText)
{
    WorkspaceState& workspace = open();
    WorkspaceWindowDriver& window = show(workspace);
    // The caret stood early in the old prompt.
    workspace.sessionState().revisionEditor().select({3, 0});
    const QString incoming = u"Summarize the total lines across files"_s;
    ASSERT_EQ(WorkspaceHandoffCoordinator::shared()
                  .open(QuickPromptHandoff{incoming, SessionProvenance::typed()}, workspace)
                  .kind,
              SessionOpenResult::Kind::RequiresReplacement);
    window.settle();
    WorkspaceRootDialogView* dialog = window.root().dialog();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog, Qt::Key_Return);
    window.settle();
    ASSERT_EQ(workspace.prompt(), incoming);
    ASSERT_EQ(QApplication::focusWidget(), runScreen().editor());

    window.type(u"Z"_s);
    EXPECT_EQ(workspace.prompt(), incoming + u"Z"_s);
}

TEST_F(WorkspaceFocusTest, TheReplacementQuestionComesWhollyIntoViewInASmallWindow)
{
    WorkspaceState& workspace = improvedThenEdited();
    WorkspaceWindowDriver& window = show(workspace, {1000, 640});
    ImprovementCard& card = *runScreen().improvementCard();
    card.button(u"Apply Improvement"_s)->setFocus(Qt::TabFocusReason);
    window.press(Qt::Key_Space);
    ASSERT_TRUE(workspace.requests().pendingRevisionReplacement());

    QWidget* question = shownLine(
        card, u"Your revision changed after Improve. Replace the current revision with this candidate?"_s);
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(shownInItsScrollArea(*question));
    EXPECT_TRUE(shownInItsScrollArea(*card.button(u"Replace Current Revision"_s)));
    EXPECT_TRUE(shownInItsScrollArea(*card.button(u"Keep Editing"_s)));
    renderBothLooks(window.window(), u"workspace-replacement-question-small-window"_s);
}

// Typing before a sheet and typing after it are two undo steps: the keys left the editor.
TEST_F(WorkspaceFocusTest, UndoAfterASheetOpenedAndClosedTakesBackOnlyTheTypingSinceThen)
{
    WorkspaceState& workspace = open();
    WorkspaceWindowDriver& window = show(workspace);
    SessionTextView* editor = runScreen().editor();
    editor->setFocus(Qt::OtherFocusReason);
    window.press(Qt::Key_End, Qt::ControlModifier);
    window.type(u" alpha"_s);

    ASSERT_TRUE(workspace.recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
    window.settle();
    RecipeEditorView* sheet = window.root().recipeEditorSheet();
    ASSERT_NE(sheet, nullptr);
    QApplication::setActiveWindow(sheet);
    window.settle();
    window.press(Qt::Key_Escape);
    ASSERT_EQ(window.root().recipeEditorSheet(), nullptr);
    window.activate();
    // Back in the editor as the keeper of the keys or a Tab brings them, the caret where it was.
    editor = runScreen().editor();
    if (QApplication::focusWidget() != editor) {
        editor->setFocus(Qt::OtherFocusReason);
        window.settle();
    }
    window.type(u" beta"_s);
    ASSERT_EQ(workspace.prompt(), kPrompt + u" alpha beta"_s);

    window.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(workspace.prompt(), kPrompt + u" alpha"_s);
    window.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(workspace.prompt(), kPrompt);
    window.press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(workspace.prompt(), kPrompt + u" alpha"_s);
}

// ---- the saved-prompt library and its sheets ----

class WorkspaceLibraryFocusTest : public test::WorkspaceRecipeStoreTest {
protected:
    ~WorkspaceLibraryFocusTest() override { driver.reset(); }

    WorkspaceWindowDriver& showRecipes()
    {
        holdSession(u"Fix the crash: Traceback (most recent call last)"_s);
        state->setScreen(WorkspaceScreen::Recipes);
        driver = std::make_unique<WorkspaceWindowDriver>(*state);
        settleAll();
        return *driver;
    }

    void settleAll()
    {
        for (int round = 0; round < 4; ++round) {
            settle(*store);
            WorkspaceWindowDriver::settle();
        }
    }

    RecipesScreenView& recipes() const
    {
        auto* view = qobject_cast<RecipesScreenView*>(driver->screen());
        EXPECT_NE(view, nullptr);
        return *view;
    }

    void select(const RecipeStoreSnapshot& snapshot)
    {
        state->recipes().recipeLibrary().selectRecipe(snapshot.recipe.id);
        settleAll();
        state->recipes().recipeLibrary().selectRevision(snapshot.revision.id);
        settleAll();
    }

    // The key that presses `button`, with the keyboard focus on it first.
    void pressOn(QAbstractButton* button, Qt::Key key = Qt::Key_Space)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, key);
        settleAll();
    }

    std::unique_ptr<WorkspaceWindowDriver> driver;
};

TEST_F(WorkspaceLibraryFocusTest, UpdatingASlotFromTheDetailKeepsTheKeysOnTheRecipesScreen)
{
    test::Reply<RecipeStoreSnapshot> created;
    ASSERT_TRUE(store->createRecipe(u"Review"_s, u"one"_s, 1, RecipeContentKind::LiteralPrompt, std::nullopt,
                                    std::nullopt, *RecipeSlot::fromRawValue(u"1"_s), std::nullopt, Uuid::generate(),
                                    test::kWorkspaceNow, created.callback()));
    settle(*store);
    ASSERT_TRUE(created.value());
    test::Reply<RecipeAppendResult> appended;
    ASSERT_TRUE(store->appendRecipeRevision(created.value()->recipe.id, created.value()->revision.id, u"two"_s, 1,
                                            RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt,
                                            test::kWorkspaceNow, appended.callback()));
    settle(*store);
    ASSERT_TRUE(appended.value());
    WorkspaceWindowDriver& window = showRecipes();
    select(RecipeStoreSnapshot{created.value()->recipe, appended.value()->revision});
    auto* update = recipes().detailPane()->findChild<StyledButton*>(u"recipeUpdateSlot1"_s);
    ASSERT_NE(update, nullptr);

    pressOn(update);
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
    EXPECT_EQ(state->recipes().recipeLibrary().binding(*RecipeSlot::fromRawValue(u"1"_s))->revisionID,
              appended.value()->revision.id);
    window.expectFocusOnScreen();
    window.expectSpaceAndReturnKeepTheSession(*state);
}

TEST_F(WorkspaceLibraryFocusTest, ClosingARecipeSheetLeavesTheKeysOnTheRecipesScreen)
{
    const RecipeStoreSnapshot recipe = saved(u"Triage"_s, u"Triage {{issue}} for {{team}}."_s);
    const struct {
        const char* name;
        StyledButton* (RecipeDetailPane::*opener)() const;
    } sheets[] = {
        {"recipe editor", &RecipeDetailPane::newRevisionButton},
        {"recipe fill", &RecipeDetailPane::fillButton},
    };
    WorkspaceWindowDriver& window = showRecipes();
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        select(recipe);
        pressOn((recipes().detailPane()->*sheet.opener)());
        QWidget* shown = window.root().recipeEditorSheet();
        if (!shown) {
            shown = window.root().recipeFillSheet();
        }
        ASSERT_NE(shown, nullptr);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : shown, Qt::Key_Escape);
        settleAll();
        ASSERT_EQ(window.root().recipeEditorSheet(), nullptr);
        ASSERT_EQ(window.root().recipeFillSheet(), nullptr);
        window.activate();
        window.expectFocusOnScreen();
        window.expectSpaceAndReturnKeepTheSession(*state);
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
    ASSERT_EQ(QApplication::focusWidget(), sheet->confirmButton());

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

TEST_F(WorkspaceLibraryFocusTest, OpenInWorkspacePutsTheCaretAtTheEndOfTheOpenedText)
{
    const QString text = u"Count the total lines across files"_s;
    const RecipeStoreSnapshot literal = saved(u"Count"_s, text, RecipeContentKind::LiteralPrompt);
    WorkspaceWindowDriver& window = showRecipes();
    state->sessionState().revisionEditor().select({3, 0});
    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(literal));
    settleAll();
    LocalPromptEditorView* sheet = window.root().localPromptSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->openButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sheet->openButton(), Qt::Key_Space);
    settleAll();
    window.activate();
    WorkspaceRootDialogView* dialog = window.root().dialog();
    ASSERT_NE(dialog, nullptr) << "the edited session is replaced only when the user says so";
    QTest::keyClick(dialog, Qt::Key_Return);
    settleAll();
    ASSERT_EQ(state->prompt(), text);
    ASSERT_TRUE(qobject_cast<SessionTextView*>(QApplication::focusWidget()));

    window.type(u"Z"_s);
    EXPECT_EQ(state->prompt(), text + u"Z"_s);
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

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
