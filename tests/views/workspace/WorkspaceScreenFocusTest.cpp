// A Workspace screen chosen however, its rings, and where the keys rest on
// the Split Tests, Workshop and Providers screens after an action.
#include "views/workspace/WorkspaceFocusFixture.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test::focus;

TEST_F(WorkspaceClosingFocusTest, AScreenChosenInTheSidebarGivesTheKeysToItsFirstControl)
{
    install({u"claude"_s, u"codex"_s});
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const auto named = [this](const char* name) {
        return [this, name]() -> QWidget* { return driver->screen()->findChild<QWidget*>(QString::fromLatin1(name)); };
    };
    const auto titled = [this](const QString& title) {
        return [this, title]() -> QWidget* { return shownButton(*driver->screen(), title); };
    };
    const auto title = [this]() -> QWidget* { return driver->screen()->findChild<WorkspaceScreenHeader*>(); };
    struct Chosen {
        WorkspaceScreen screen;
        std::function<QWidget*()> first;
        // Chooses a recipe before the screen is chosen again.
        bool withRecipe = false;
        // With no prompt to run: the screen's buttons are off.
        bool withoutPrompt = false;
    };
    const Chosen screens[] = {
        {WorkspaceScreen::Recipes, named("recipesSearch")},
        {WorkspaceScreen::Recipes, named("recipesSearch"), true},
        {WorkspaceScreen::Run, named("runPromptText")},
        {WorkspaceScreen::Compare, named("comparePrompt")},
        {WorkspaceScreen::Workshop, titled(u"Get suggestions"_s)},
        // Its title, never the screen itself, while there is nothing to coach.
        {WorkspaceScreen::Workshop, title, false, true},
        {WorkspaceScreen::Tests, titled(u"New split test"_s)},
        // Its title, before the empty state's button.
        {WorkspaceScreen::Insights, title},
        {WorkspaceScreen::Defaults, named("taskDefaultSelect")},
        // Never on a row's button, which decides or replaces the clipboard at once.
        {WorkspaceScreen::Providers, title},
    };
    const struct {
        const char* name;
        std::function<void(WorkspaceSidebarRow&)> choose;
    } ways[] = {
        {"clicked", [](WorkspaceSidebarRow& row) { QTest::mouseClick(&row, Qt::LeftButton); }},
        // Tab past a screen's last control reaches the storage bar.
        {"clicked with the keys on Clear Session",
         [this](WorkspaceSidebarRow& row) {
             driver->root().storageBar()->clearButton()->setFocus(Qt::TabFocusReason);
             QTest::mouseClick(&row, Qt::LeftButton);
         }},
        {"by keys",
         [](WorkspaceSidebarRow& row) {
             row.setFocus(Qt::TabFocusReason);
             QTest::keyClick(&row, Qt::Key_Space);
         }},
    };
    for (const auto& way : ways) {
        for (const Chosen& chosen : screens) {
            SCOPED_TRACE(std::string(way.name) + " " + std::to_string(static_cast<int>(chosen.screen)) +
                         (chosen.withRecipe ? " with a recipe" : "") + (chosen.withoutPrompt ? " without a prompt" : ""));
            driver.reset();
            // Right after a start, on another screen.
            WorkspaceState& workspace = open();
            if (chosen.withoutPrompt) {
                ASSERT_EQ(workspace.sessionState().setEditableText(QString()), std::nullopt);
            }
            workspace.setScreen(WorkspaceScreen::Insights);
            show(workspace);
            settleAll();
            if (chosen.withRecipe) {
                workspace.setScreen(WorkspaceScreen::Recipes);
                settleAll();
                workspace.recipes().recipeLibrary().selectRecipe(review.recipe.id);
                settleAll();
                workspace.setScreen(WorkspaceScreen::Insights);
                settleAll();
            }
            way.choose(*driver->root().sidebar()->row(chosen.screen));
            settleAll();
            ASSERT_EQ(workspace.screen(), chosen.screen);

            QWidget* first = chosen.first();
            ASSERT_NE(first, nullptr);
            QWidget* focused = QApplication::focusWidget();
            EXPECT_EQ(focused, first) << "the keys go to " << describe(focused);
            // Tab and Shift+Tab go to stops that show, and back.
            key(Qt::Key_Tab, first->inherits("scrivlet::SessionTextView") ? Qt::ControlModifier : Qt::NoModifier);
            QWidget* next = QApplication::focusWidget();
            EXPECT_TRUE(next && next != focused && next->isVisible() && (next->focusPolicy() & Qt::TabFocus))
                << "Tab goes to " << describe(next);
            key(Qt::Key_Backtab);
            EXPECT_EQ(QApplication::focusWidget(), focused) << "Shift+Tab goes to " << describe(QApplication::focusWidget());
        }
    }
}

// Every provider menu of the Workspace works by keys alike, in the window as
// it is shown: Space on its picker opens it with the keys on the chosen row,
// Up and Down move between the rows, Return chooses the row with the keys and
// nothing else, Escape on a row or on the picker closes the menu and chooses
// nothing, and the keys are back on the picker. A menu built anew while it
// has the keys gives them to the same tool's row.
TEST_F(WorkspaceClosingFocusTest, EveryProviderMenuWorksByKeys)
{
    install({u"claude"_s, u"codex"_s, u"gemini"_s});
    const struct {
        const char* name;
        // Shows the screen; its picker.
        std::function<QAbstractButton*()> picker;
        std::function<ProviderPickerMenu*()> menu;
        std::function<std::optional<QString>()> chosen;
    } menus[] = {
        {"Run",
         [&] { return static_cast<QAbstractButton*>(screen<RunScreenView>(WorkspaceScreen::Run).providerPicker()); },
         [&]() -> ProviderPickerMenu* { return qobject_cast<RunScreenView*>(driver->screen())->providerMenu(); },
         [&] { return state->run().selectedProviderID(); }},
        {"Split Tests",
         [&] {
             state->splitTests().beginTestSetup();
             auto& tests = screen<SplitTestsScreenView>(WorkspaceScreen::Tests);
             return static_cast<QAbstractButton*>(tests.picker(SplitSlot::A));
         },
         [&] {
             auto* tests = qobject_cast<SplitTestsScreenView*>(driver->screen());
             return qobject_cast<ProviderPickerMenu*>(tests->providerMenu());
         },
         [&] { return std::optional(state->splitTests().testAID()); }},
        {"Task Defaults",
         [&] {
             return static_cast<QAbstractButton*>(
                 screen<TaskDefaultsScreenView>(WorkspaceScreen::Defaults).row(TaskKind::Debugging)->select());
         },
         [&]() -> ProviderPickerMenu* { return qobject_cast<TaskDefaultsScreenView*>(driver->screen())->menu(); },
         [&]() -> std::optional<QString> {
             const auto& defaults = state->taskDefaults().taskDefaults();
             const auto found = defaults.find(TaskKind::Debugging);
             return found == defaults.end() ? std::nullopt : std::optional(found->second);
         }},
    };
    for (const auto& menu : menus) {
        SCOPED_TRACE(menu.name);
        driver.reset();
        install({u"claude"_s, u"codex"_s, u"gemini"_s});
        show(open());
        const QPointer<QAbstractButton> picker = menu.picker();
        ASSERT_TRUE(picker);
        const std::optional<QString> before = menu.chosen();
        const auto rowWithKeys = [&]() -> ProviderPickerRow* {
            auto* row = qobject_cast<ProviderPickerRow*>(QApplication::focusWidget());
            return row && menu.menu() && menu.menu()->isAncestorOf(row) ? row : nullptr;
        };

        pressOn(picker);
        ProviderPickerMenu* open = menu.menu();
        ASSERT_NE(open, nullptr) << "Space opened no menu";
        const QList<ProviderPickerRow*> rows = open->rows();
        ASSERT_GE(rows.size(), 2);
        const auto chosenRow =
            std::ranges::find_if(rows, [](const ProviderPickerRow* row) { return row->entry().isSelected; });
        ASSERT_NE(chosenRow, rows.end());
        const qsizetype current = chosenRow - rows.begin();
        ASSERT_LT(current + 1, rows.size());
        EXPECT_EQ(QApplication::focusWidget(), rows[current])
            << "the keys go to " << describe(QApplication::focusWidget());
        key(Qt::Key_Down);
        EXPECT_EQ(QApplication::focusWidget(), rows[current + 1])
            << "Down went to " << describe(QApplication::focusWidget());
        key(Qt::Key_Up);
        EXPECT_EQ(QApplication::focusWidget(), rows[current]) << "Up went to " << describe(QApplication::focusWidget());

        // Escape on a row, and on the picker.
        key(Qt::Key_Escape);
        EXPECT_EQ(menu.menu(), nullptr) << "Escape left the menu open";
        EXPECT_EQ(QApplication::focusWidget(), picker.data())
            << "the keys go to " << describe(QApplication::focusWidget());
        pressOn(picker);
        ASSERT_NE(menu.menu(), nullptr);
        picker->setFocus(Qt::TabFocusReason);
        key(Qt::Key_Escape);
        EXPECT_EQ(menu.menu(), nullptr) << "Escape on the picker left the menu open";
        EXPECT_EQ(QApplication::focusWidget(), picker.data());
        EXPECT_EQ(menu.chosen(), before) << "Escape chose";

        // Built anew, with one more tool, while a row has the keys.
        pressOn(picker);
        key(Qt::Key_Down);
        ProviderPickerRow* row = rowWithKeys();
        ASSERT_NE(row, nullptr);
        const std::optional<QString> tool = row->entry().providerID;
        const QPointer<ProviderPickerMenu> old = menu.menu();
        install({u"claude"_s, u"codex"_s, u"gemini"_s, u"aider"_s});
        settleAll();
        ASSERT_NE(menu.menu(), nullptr);
        EXPECT_EQ(old, nullptr) << "the menu was not built anew";
        row = rowWithKeys();
        ASSERT_NE(row, nullptr) << "the keys go to " << describe(QApplication::focusWidget());
        EXPECT_EQ(row->entry().providerID, tool);

        // Return chooses that row only, and the keys are back on the picker.
        key(Qt::Key_Return);
        EXPECT_EQ(menu.menu(), nullptr);
        EXPECT_EQ(menu.chosen(), tool);
        EXPECT_EQ(QApplication::focusWidget(), picker.data())
            << "the keys go to " << describe(QApplication::focusWidget());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// ---- rings ----

// How many pixels of `area` (in `window`'s coordinates) show the focus ring's colour.
int ringPixelsIn(QWidget& window, const QRect& area)
{
    const QImage image = window.grab(area).toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor ring = ScrivletTheme::Colors::focusRing.resolve(window);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::max({std::abs(qRed(pixel) - ring.red()), std::abs(qGreen(pixel) - ring.green()),
                          std::abs(qBlue(pixel) - ring.blue())}) <= 40) {
                ++count;
            }
        }
    }
    return count;
}

TEST_F(WorkspaceClosingFocusTest, RingsKeepClearOfTheChevronAndTheTextBesideThem)
{
    // Under the kit's style, as the application runs: it draws the check box's ring.
    const QString style = QApplication::style()->name();
    QApplication::setStyle(new KitStyle);
    install({u"claude"_s});
    show(open());
    settleAll();
    const struct {
        const char* name;
        // Shows the control with the keys; returns it and what its ring must not touch, in the control.
        std::function<std::pair<QWidget*, QRect>()> focus;
    } cases[] = {
        {"Favorites only",
         [&]() -> std::pair<QWidget*, QRect> {
             auto& recipes = screen<RecipesScreenView>(WorkspaceScreen::Recipes);
             QCheckBox* box = recipes.favoritesOnlyBox();
             box->setFocus(Qt::TabFocusReason);
             QStyleOptionButton option;
             option.initFrom(box);
             return {box, box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box)};
         }},
        {"the disclosure of a Run's submitted prompt",
         [&]() -> std::pair<QWidget*, QRect> {
             RunScreenView& run = runWithOutput();
             auto* provenance = run.findChild<WorkspaceSubmissionProvenanceView*>();
             EXPECT_NE(provenance, nullptr);
             QWidget* row = provenance->disclosureButton();
             row->setFocus(Qt::TabFocusReason);
             auto* chevron = row->findChild<history::Chevron*>();
             return {row, chevron->geometry()};
         }},
        {"the recipe editor's syntax disclosure",
         [&]() -> std::pair<QWidget*, QRect> {
             EXPECT_TRUE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
             settleAll();
             RecipeEditorView* sheet = driver->root().recipeEditorSheet();
             QApplication::setActiveWindow(sheet);
             auto* row = sheet->findChild<QWidget*>(u"recipeEditorSyntaxToggle"_s);
             row->setFocus(Qt::TabFocusReason);
             auto* chevron = row->findChild<history::Chevron*>();
             return {row, chevron->geometry()};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [control, content] = c.focus();
        settleAll();
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->hasFocus());
        QWidget& window = *control->window();
        for (const Appearance appearance : test::kAppearances) {
            ScrivletTheme::applyToWindow(window, appearance);
            settleAll();
            // The ring shows round the control, and not a pixel of it on what the control shows.
            test::expectFocusRingShown(window, *control);
            const QRect around(control->mapTo(&window, content.topLeft()) - QPoint(1, 1), content.size() + QSize(2, 2));
            EXPECT_EQ(ringPixelsIn(window, around), 0) << test::appearanceName(appearance).toStdString();
        }
    }
    QApplication::setStyle(style);
}

TEST_F(WorkspaceFocusTest, TheSplitTestsTitleKeepsTheKeysAboveTheVerdictsOnceTheOutputsAreIn)
{
    install({u"claude"_s, u"codex"_s, u"gemini"_s});
    const struct {
        const char* name;
        bool fails;
        // The control the keys go to once the outputs are in (none: they stay on the title, above
        // the verdicts), and after pressing it with the mouse, if any.
        std::optional<QString> first;
        std::optional<QString> afterClick;
    } outcomes[] = {
        {"both answer", false, std::nullopt, std::nullopt},
        {"one fails", true, u"Back to tests"_s, u"New split test"_s},
    };
    for (const auto& outcome : outcomes) {
        SCOPED_TRACE(outcome.name);
        driver.reset();
        started.clear();
        WorkspaceState& workspace = open();
        workspace.setScreen(WorkspaceScreen::Tests);
        WorkspaceWindowDriver& window = show(workspace);
        auto* tests = qobject_cast<SplitTestsScreenView*>(window.screen());
        ASSERT_NE(tests, nullptr);
        tests->newTestButton()->setFocus(Qt::TabFocusReason);
        window.press(Qt::Key_Space);
        // The setup opens on its first choice, never on its Cancel.
        EXPECT_EQ(QApplication::focusWidget(), tests->picker(SplitSlot::A))
            << "the keys go to " << describe(QApplication::focusWidget());
        workspace.splitTests().setTestAID(u"codex"_s);
        workspace.splitTests().setTestBID(u"gemini"_s);
        window.settle();
        tests->runButton()->setFocus(Qt::TabFocusReason);
        window.press(Qt::Key_Space);
        QWidget* title = tests->findChild<QWidget*>(u"splitTestsTitle"_s);
        ASSERT_EQ(QApplication::focusWidget(), title) << "the keys rest on the title while the outputs come";

        complete(u"codex"_s, u"codex answer"_s);
        outcome.fails ? fail(u"gemini"_s) : complete(u"gemini"_s, u"gemini answer"_s);
        window.settle();
        const auto titleRingShown = [title] {
            for (FocusRing* ring : title->window()->findChildren<FocusRing*>()) {
                if (ring->target() == title && ring->isFocused()) {
                    return true;
                }
            }
            return false;
        };
        if (!outcome.first) {
            // One Space here must not record a verdict.
            EXPECT_EQ(QApplication::focusWidget(), title) << "the keys go to " << describe(QApplication::focusWidget());
            EXPECT_TRUE(titleRingShown());
            const auto verdicts = workspace.splitTests().testHistory().size();
            window.press(Qt::Key_Space);
            EXPECT_EQ(workspace.splitTests().testHistory().size(), verdicts) << "Space recorded a verdict";
            EXPECT_EQ(workspace.splitTests().testMode(), SplitTestsState::TestMode::Judging);
            continue;
        }
        auto* first = qobject_cast<StyledButton*>(QApplication::focusWidget());
        EXPECT_TRUE(first && first->title() == *outcome.first) << "the keys go to " << describe(QApplication::focusWidget());
        EXPECT_FALSE(titleRingShown());
        if (outcome.afterClick) {
            // Pressed with the mouse, which takes no keys: the keys follow to the list.
            title->setFocus(Qt::TabFocusReason);
            window.settle();
            QTest::mouseClick(shownButton(*tests, *outcome.first), Qt::LeftButton);
            window.settle();
            auto* next = qobject_cast<StyledButton*>(QApplication::focusWidget());
            EXPECT_TRUE(next && next->title() == *outcome.afterClick)
                << "the keys go to " << describe(QApplication::focusWidget());
            EXPECT_FALSE(titleRingShown());
        }
    }
}

// After an action by keys, the keys go to what it made, never to the control
// that takes it back (Reset) or to one that decides (another row's default).
TEST_F(WorkspaceFocusTest, AppliedSuggestionsLeaveTheKeysOnTheCandidateNotOnReset)
{
    const QString reply = uR"({"score":50,"suggestions":[
        {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.","why":"It helps.","delta":12},
        {"id":"steps","title":"List the steps","addition":"List the steps to reproduce.","why":"It helps.","delta":9}]})"_s;
    install({u"claude"_s});
    const struct {
        const char* name;
        // The control pressed with Space; the chips already applied by then.
        std::function<QWidget*(WorkshopSuggestionsSection&)> pressed;
    } actions[] = {
        {"Apply all suggestions", [](WorkshopSuggestionsSection& section) { return section.applyAllButton(); }},
        {"the last suggestion chip", [](WorkshopSuggestionsSection& section) -> QWidget* { return section.chips().last(); }},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.name);
        driver.reset();
        started.clear();
        WorkspaceState& workspace = open();
        workspace.goToWorkshop();
        WorkspaceWindowDriver& window = show(workspace);
        workspace.workshop().requestCoach(true);
        complete(u"claude"_s, reply);
        window.settle();
        auto* workshop = qobject_cast<WorkshopScreenView*>(window.screen());
        ASSERT_NE(workshop, nullptr);
        ASSERT_NE(workshop->suggestionsSection(), nullptr);
        if (std::string_view(action.name) != "Apply all suggestions") {
            workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions().front());
            window.settle();
        }
        QWidget* pressed = action.pressed(*workshop->suggestionsSection());
        ASSERT_NE(pressed, nullptr);
        pressed->setFocus(Qt::TabFocusReason);
        window.press(Qt::Key_Space);
        ASSERT_EQ(workshop, window.screen());
        EXPECT_EQ(QApplication::focusWidget(), workshop->copyPromptButton())
            << "the keys go to " << describe(QApplication::focusWidget());
        const QString candidate = workspace.workshop().workshopResult();
        window.press(Qt::Key_Space);
        EXPECT_EQ(workspace.workshop().workshopResult(), candidate) << "the next Space took the additions back";
    }
}

TEST_F(WorkspaceFocusTest, ProvidersKeepTheKeysOffAnotherRowsDefaultAfterAnAction)
{
    install({u"claude"_s, u"codex"_s, u"gemini"_s});
    const auto makesDefault = [](const QWidget* widget) {
        const auto* button = qobject_cast<const StyledButton*>(widget);
        return button && button->title() == u"Make Workspace default"_s;
    };
    const auto row = [](ProvidersScreenView& view, const QString& id) -> ProviderRowView* {
        for (ProviderRowView* shown : view.providerRows()) {
            if (shown->row().id == id) {
                return shown;
            }
        }
        return nullptr;
    };
    const struct {
        const char* name;
        // Presses the action with Space; returns where the keys should be after, if known.
        std::function<QWidget*(ProvidersScreenView&, WorkspaceWindowDriver&)> act;
    } actions[] = {
        {"Make Workspace default",
         [this, &row](ProvidersScreenView& view, WorkspaceWindowDriver& window) -> QWidget* {
             ProviderRowView* codex = row(view, u"codex"_s);
             EXPECT_NE(codex, nullptr);
             StyledButton* button = codex ? codex->actionButton(ProviderRowAction::MakeWorkspaceDefault) : nullptr;
             EXPECT_NE(button, nullptr);
             if (button) {
                 button->setFocus(Qt::TabFocusReason);
                 window.press(Qt::Key_Space);
             }
             EXPECT_EQ(state->run().activeProviderID(), u"codex"_s);
             // Every control after it decides or replaces the clipboard (Gemini's
             // default, the install command of the tool not installed): the title.
             return view.findChild<WorkspaceScreenHeader*>();
         }},
        {"Make Workspace default on the last row",
         [this, &row](ProvidersScreenView& view, WorkspaceWindowDriver& window) -> QWidget* {
             install({u"claude"_s, u"codex"_s, u"gemini"_s, u"aider"_s});
             window.settle();
             ProviderRowView* aider = row(view, u"aider"_s);
             StyledButton* button = aider ? aider->actionButton(ProviderRowAction::MakeWorkspaceDefault) : nullptr;
             EXPECT_NE(button, nullptr);
             if (button) {
                 button->setFocus(Qt::TabFocusReason);
                 window.press(Qt::Key_Space);
             }
             EXPECT_EQ(state->run().activeProviderID(), u"aider"_s);
             // Nothing after it but what decides or starts work: the title.
             return view.findChild<WorkspaceScreenHeader*>();
         }},
        {"Rescan",
         [this](ProvidersScreenView& view, WorkspaceWindowDriver& window) -> QWidget* {
             view.scanButton()->setFocus(Qt::TabFocusReason);
             window.press(Qt::Key_Space);
             EXPECT_TRUE(test::runEventLoopUntil([this] { return !registry->isScanning(); }, 5s));
             window.settle();
             return view.scanButton();
         }},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.name);
        driver.reset();
        WorkspaceState& workspace = open();
        workspace.setScreen(WorkspaceScreen::Providers);
        WorkspaceWindowDriver& window = show(workspace);
        auto* view = qobject_cast<ProvidersScreenView*>(window.screen());
        ASSERT_NE(view, nullptr);
        // The pass that showing the screen starts is over: "Scan for CLIs" is on.
        EXPECT_TRUE(test::runEventLoopUntil([this] { return !registry->isScanning(); }, 5s));
        window.settle();
        QWidget* scan = view->scanButton();
        ASSERT_TRUE(scan && scan->isEnabled());
        const QString active = workspace.run().activeProviderID();
        QWidget* expected = action.act(*view, window);
        QWidget* focused = QApplication::focusWidget();
        EXPECT_FALSE(makesDefault(focused)) << "one more Space makes another agent the default";
        if (expected != scan) {
            EXPECT_NE(focused, scan) << "one more Space starts a scan";
        }
        EXPECT_TRUE(focused && focused->isVisible() && !inWindowChrome(window.root(), focused))
            << "the keys go to " << describe(focused);
        if (expected) {
            EXPECT_EQ(focused, expected) << "the keys go to " << describe(focused);
        }
        const QString chosen = workspace.run().activeProviderID();
        window.press(Qt::Key_Space);
        EXPECT_EQ(workspace.run().activeProviderID(), chosen) << "was " << active.toStdString();
        EXPECT_TRUE(test::runEventLoopUntil([this] { return !registry->isScanning(); }, 5s));
    }
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
