// Every pop-up list of choices in the application's windows, opened with
// Space as a keyboard user opens it, then Escape or Return, with the keys
// sent as the X server sends them: to the window that has the keyboard (Qt
// hands them on to the open list). Escape closes the list and nothing else;
// Return chooses the row under the keys and nothing else; the window, sheet
// or palette stays, with what was typed in it.
#include "app/AppDelegate.h"
#include "app/AppStoresFixture.h"
#include "app/ScrivletApp.h"
#include "app/SettingsContent.h"
#include "components/ToastCenter.h"
#include "foundation/UserDefaults.h"
#include "models/prompts/SavePromptForm.h"
#include "services/compare/CompareWindowController.h"
#include "services/editing/PaletteTextSession.h"
#include "services/jobs/ImprovementJobCoordinatorTesting.h"
#include "services/launcher/FakeLauncherSystem.h"
#include "services/palette/CommandPaletteController.h"
#include "services/providers/ProviderRegistry.h"
#include "services/settings/SettingsWindowState.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/RecipeEditorForm.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "stores/RecipeStoreTesting.h"
#include "support/FakeClipboard.h"
#include "support/ManualScheduler.h"
#include "support/TemporaryHome.h"
#include "views/compare/CompareWindow.h"
#include "views/palette/AgentPicker.h"
#include "views/palette/CommandPaletteView.h"
#include "views/palette/PaletteImproveView.h"
#include "views/palette/PalettePanelWindow.h"
#include "views/settings/ImprovementTargetEditor.h"
#include "views/settings/SettingsView.h"
#include "views/workspace/WorkspaceRootView.h"
#include "views/workspace/WorkspaceWindowController.h"
#include "views/workspace/recipes/RecipeDetailPane.h"
#include "views/workspace/recipes/RecipesScreenView.h"
#include "views/workspace/run/RunImproveViews.h"
#include "views/workspace/run/RunScreenView.h"
#include "views/workspace/sheets/SavePromptView.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// One list picker, in the state where a user opens its list.
struct ListPicker {
    // Goes into the scoped trace together with the key, so a failed check reads, say, "Compare's
    // rerun choice, Escape". Without it, failures from the one shared loop could not be told
    // apart.
    const char* name;
    // Brings up its window in that state; returns the picker (a combo box, or
    // the button whose menu is the list) with the keys on it.
    std::function<QWidget*()> open;
    // The window, sheet, palette or stage the picker belongs to still shows.
    std::function<bool()> shown;
    // What the user typed there.
    std::function<QStringList()> fields;
    // What the list chooses, as its owner keeps it.
    std::function<QString()> choice;
    // Whether Escape, once the list is closed, takes the window, sheet or stage down.
    bool escapeCloses;
};

// The application over real stores in a temporary home, with every window:
// the palette (its launcher on a fake desktop), Compare, Settings and the
// Workspace. Improve attempts wait on fake services until answered; no agent
// tool is found.
class AppDelegateListKeysTest : public ::testing::Test, protected test::AppStoresFixture {
protected:
    // The agents are written to the settings before the delegate is built and launched, so the
    // application finds them there when it starts. The factories handed to the delegate capture
    // this fixture and may run long after the constructor has returned.
    AppDelegateListKeysTest()
    {

        // Two agents in place of the built-in one, so every agent list has a second row.
        settings->setImprovementTargetMetadata(ImprovementTarget::defaultID(), false, std::nullopt);
        // The two agents differ in id and name but share tool and model, so a change of row shows
        // in the id. They are also kept in `targets` in this order: the helpers start from
        // `targets.at(0)`, and openResults counts on there being two.
        for (const QString& name : {QStringLiteral("Target A"), QStringLiteral("Target B")}) {
            ImprovementTargetPreference target;
            target.id = Uuid::generate();
            target.name = name;
            target.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
            target.execution.cli = QStringLiteral("codex");
            target.execution.model = QStringLiteral("gpt-5");
            target.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
            EXPECT_TRUE(settings->setImprovementTarget(target));
            targets << target;
        }

        ProviderRegistry::Dependencies dependencies;
        // Both lookups are answered here, so the outcome does not depend on which agent tools
        // happen to be installed on the machine running the test.
        dependencies.detector = [](const Provider&, const QString&) { return ClaudeExecutableResolution::notFound(); };
        dependencies.versionProbe = [](const QString&) { return std::optional<QString>(); };
        // Worked out first and captured by value below, because the store may be opened after this
        // local has gone out of scope.
        const QString cockpit = data + QStringLiteral("/cockpit.sqlite");
        // Quitting is an empty function, so a stray key that reached a quit action would not end
        // the test process through it.
        delegate = std::make_unique<AppDelegate>(AppDelegate::Options{
            .quit = [] {},
            .isSystemTrayAvailable = [] { return false; },
            .makeImprovementService =
                [this](const ImprovementTarget&) {
                    // One object is shared by the application and the `services` list. The
                    // application starts the attempt on it, and the test later finds it in the
                    // list, in order of creation, to give the answer.
                    auto service = std::make_shared<test::FakeAttemptService>();
                    services.push_back(service);
                    return service;
                },
            .scheduler = &scheduler,
            .clock = &clock,
            .makeLauncherAdapter = [this] { return LauncherTargetAdapter(desktop.operations()); },
            .makeCompareWindow = CompareWindow::factory(CompareViewEnvironment{&clock, &scheduler}),
            .openVerdictStore =
[cockpit] { return openCockpit(cockpit); },
            .providerRegistryDependencies = dependencies,
            .makeWorkspaceImprovementService =
                [](SettingsStore&) { return std::make_shared<test::FakeAttemptService>(); },
            .openUserDefaults = [this] { return openUserDefaults(); },
        });
        launch(*delegate, navigation);
    }

    // The order matters. Attempts still waiting are answered first, then the delegate goes, and
    // then the events posted by both are handled while the fixture's members and stores still
    // exist.
    ~AppDelegateListKeysTest() override
    {
        // The list also holds services that openResults has answered already, so a second answer
        // to the same service has to be harmless.
        for (const auto& service : services) {
            service->answer.complete(test::cancellation());
        }
        delegate.reset();
        test::drainPostedEvents();
    }

    // Lets queued redraws run and replaced widgets go.
    static void settle()
    {
        // Handling one event can post another, such as a redraw that replaces a widget, so a
        // single round may leave work behind. The fixed count keeps a widget that goes on posting
        // from holding the test here for ever.
        for (int round = 0; round < 3; ++round) {
            test::drainPostedEvents();
            // Qt holds back deleteLater while no event loop is running, as in the test body,
            // unless that event type is asked for by name. Without this line replaced widgets
            // would linger and could be found by the lookups by name or type.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // As the X server sends it: to the window that has the keyboard.
    static void press(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The click goes to the QWindow and not to a widget, so Qt itself decides whether the open
        // list or the focused widget gets it. `window` must be a top-level widget that has been
        // shown, since the handle is null before the native window exists.
        QTest::keyClick(window.windowHandle(), key, modifiers);
        settle();
    }

    // The picker's window takes the keyboard, and the picker the keys, as after Tab.
    static QWidget* keysOn(QWidget* picker)
    {
        // A picker that could not be found is passed on as null, so the test's own assertion
        // reports it instead of a crash here.
        if (!picker) {
            return nullptr;
        }
        QWidget* window = picker->window();
        window->activateWindow();
        // The outcome of the wait is not checked here. If the window does not get the keyboard,
        // the fallback below makes it active, and the test asserts the picker's focus before it
        // sends a key.
        test::runEventLoopUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); });
        // After what the window does with the keys as it shows.
        settle();
        // The offscreen platform may keep a hidden window's activation.
        if (QApplication::activeWindow() != window) {
            // setFocus in a window that is not active is merely remembered for later, and hasFocus
            // would stay false. The window therefore has to be the active one before the picker is
            // given the keys.
            QApplication::setActiveWindow(window);
        }
        picker->setFocus(Qt::TabFocusReason);
        settle();
        return picker;
    }

    // Space on the picker opens its list; `whileOpen` runs while it shows.
    // A button's menu runs a loop of its own until it closes.
    static void whileListOpen(QWidget& picker, const std::function<void()>& whileOpen)
    {
        bool ran = false;
        // Queued before Space is sent, because for a button's menu the press below does not return
        // until the menu closes; the timer then fires inside the menu's own loop. For a combo box
        // the press returns with the list open, and the callback has run by the end of the wait at
        // the latest.
        QTimer::singleShot(0, qApp, [&] {
            settle();
            whileOpen();
            ran = true;
        });
        press(*picker.window(), Qt::Key_Space);
        // The queued callback holds references to `ran` and `whileOpen`, so this function must not
        // return before it has run.
        test::runEventLoopUntil([&] { return ran; });
        settle();
    }

    // ---- the windows ----

    CommandPaletteController& palette() const { return *delegate->windows().palette(); }
    // Dereferences the palette window and its Improve view unchecked, so it is for use once
    // openImproveEditor has brought both up.
    PaletteImproveView& improveView() const
    {
        return *delegate->windows().paletteWindow()->view().improveView();
    }

    // Takes a function instead of a widget, because the Improve view the picker belongs to is
    // there to be asked for after the editor has opened. The function is called last, once
    // everything has settled.
    QWidget* openImproveEditor(const std::function<QWidget*()>& picker)
    {
        delegate->openPaletteFromMenu();
        settle();
        palette().openEditor(QStringLiteral("Fix the login bug"), ImprovementInstruction::seedDefaults().at(0).id,
                             QStringLiteral("Keep it short"));
        // Sets the same starting agent on each opening, whatever an earlier pass chose, so there
        // is a different row for Return to move to.
        palette().selectTarget(targets.at(0).id);
        settle();
        return keysOn(picker());
    }

    // Asks the controller, the real window and the mode. An Escape that left the palette up but
    // took it out of Improve would therefore count as closing the editor too.
    bool paletteEditorShown() const
    {
        return palette().isVisible() && delegate->windows().paletteWindow()->isVisible() &&
               palette().mode().kind() == PaletteMode::Kind::Improve;
    }

    // Takes the draft from the editing session and the nudge from its field on screen, so a key
    // that leaked from the list into either one shows as a difference.
    QStringList paletteFields() const
    {
        return {palette().draftEditor().text(), improveView().nudgeField()->text()};
    }

    CompareWindowController& compare() const { return *delegate->windows().ensureCompareWindow(); }

    // Searches the application's top-level widgets for the Compare window, then its children by
    // object name and type. The result is null when there is no such window or no such child,
    // which keysOn passes on to the test's assertion.
    template <typename Widget>
    Widget* inCompare(const QString& name) const
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<CompareWindow*>(top)) {
                return window->findChild<Widget*>(name);
            }
        }
        return nullptr;
    }

    QWidget* openCompose(const QString& picker)
    {
        compare().show(QStringLiteral("Rename the module"), ImprovementInstruction::seedDefaults().at(0).id,
                       std::nullopt);
        settle();
        return keysOn(inCompare<QWidget>(picker));
    }

    // Both agents answered; Compare shows their results.
    QWidget* openResults(const QString& picker, bool diff)
    {
        compare().show(QStringLiteral("Rename the module"), std::nullopt, std::nullopt);
        for (const ImprovementTargetPreference& target : targets) {
            // Toggling an agent that is already selected would take it out, and a selection may be
            // left from an earlier pass. Checking first leaves both agents selected either way.
            if (!compare().targetSelection().ids().contains(target.id)) {
                compare().toggleTarget(target.id);
            }
        }
        settle();
        // Marks where this submission's services begin, since the list keeps those of earlier
        // passes. With two there already, `first` is 2, and the loop answers services 2 and 3 with
        // "Renamed 2" and "Renamed 3", two texts that differ and so give the diff something to
        // show.
        const std::size_t first = services.size();
        compare().submit();
        for (std::size_t index = first; index < first + 2; ++index) {
            // Waits until the service exists and its attempt has been started, testing the size
            // first so the list is not read past its end. As each is answered before the next is
            // waited for, this works whether the two attempts start together or one after the
            // other.
            EXPECT_TRUE(test::runEventLoopUntil([&] { return services.size() > index && services[index]->call; }));
            // EXPECT_TRUE reports a timed-out wait but goes on, so the size is tested again before
            // the list is read.
            if (services.size() > index) {
                services[index]->answer.complete(test::success(QStringLiteral("Renamed %1").arg(index)));
            }
        }
        // Answering a service does not mean the jobs have finished. The result widgets are looked
        // up after the coordinator has stopped running, when the results are in.
        EXPECT_TRUE(test::runEventLoopUntil([&] { return !delegate->jobCoordinator()->isRunning(); }));
        settle();
        if (diff) {
            compare().openDiff();
            settle();
        }
        return keysOn(inCompare<QWidget>(picker));
    }

    // The controller pointer is dereferenced unchecked, so the Workspace has to be opened first
    // through openScreen. putAway tests the pointer itself, because a pass may not have needed
    // this window.
    WorkspaceWindowController& workspace() const { return *delegate->workspaceController(); }
    WorkspaceState& workspaceState() const { return workspace().state(); }

    // Opens the Workspace, puts the same prompt in on each call and then switches the screen. The
    // cast gives null when the screen on show is not of the type asked for, so callers test the
    // result before they use it.
    template <typename Screen>
    Screen* openScreen(WorkspaceScreen screen)
    {
        delegate->windows().openWorkspace();
        settle();
        workspaceState().sessionState().setEditableText(QStringLiteral("Explain the flaky test"));
        workspaceState().setScreen(screen);
        settle();
        return qobject_cast<Screen*>(workspace().rootView()->screenView());
    }

    // A key that hid the window and a key that moved to another screen both make this false.
    bool workspaceShows(WorkspaceScreen screen) const
    {
        return workspace().window()->isVisible() && workspaceState().screen() == screen;
    }

    // A literal prompt with two revisions, selected in the library.
    RecipeDetailPane* openRecipe()
    {
        auto* screen = openScreen<RecipesScreenView>(WorkspaceScreen::Recipes);
        // The store answers through a callback, some time after the call returns. The reply object
        // has to outlive the wait below, since the callback writes into it.
        test::Reply<RecipeStoreSnapshot> made;
        EXPECT_TRUE(recipes->createRecipe(QStringLiteral("Standup"), QStringLiteral("First"), 1,
                                          RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, Uuid::generate(), clock.now(), made.callback()));
        EXPECT_TRUE(test::runEventLoopUntil([&] { return made.value().has_value(); }));
        // After a failed wait an empty snapshot stands in, so the helper can carry on and the test
        // fails by its checks instead of reading a missing value.
        const RecipeStoreSnapshot first = made.value().value_or(RecipeStoreSnapshot{});
        test::Reply<RecipeAppendResult> appended;
        // The second revision builds on the id of the first and gives the revision picker a second
        // row; with one row Return could not change the choice.
        EXPECT_TRUE(recipes->appendRecipeRevision(first.recipe.id, first.revision.id, QStringLiteral("Second"), 1,
                                                  RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt,
                                                  clock.now(), appended.callback()));
        EXPECT_TRUE(test::runEventLoopUntil([&] { return appended.value().has_value(); }));
        RecipeLibraryState& library = workspaceState().recipes().recipeLibrary();
        // Selection goes by id, because each call adds another recipe called "Standup" to the same
        // store and the name alone would not tell them apart.
        library.selectRecipe(first.recipe.id);
        test::runEventLoopUntil([&] {
            settle();
            return screen && screen->detailPane()->revisionPicker()->count() == 2 &&
                   screen->detailPane()->slotPicker()->isVisible();
        });
        return screen ? screen->detailPane() : nullptr;
    }

    // A sheet that has been closed may still exist as a child of the window, so the visible one is
    // taken and not simply the first.
    SavePromptView* savePromptSheet() const
    {
        for (SavePromptView* sheet : workspace().window()->findChildren<SavePromptView*>()) {
            if (sheet->isVisible()) {
                return sheet;
            }
        }
        return nullptr;
    }

    // Recipes → New Prompt, with a name, a topic and a body typed.
    QWidget* openSavePrompt()
    {
        openScreen<RecipesScreenView>(WorkspaceScreen::Recipes);
        workspaceState().savePrompt().openNewSavedPrompt();
        settle();
        const std::shared_ptr<SavePromptForm> form = workspaceState().savePrompt().savePromptForm();
        if (!form) {
            return nullptr;
        }
        // The values are set on the form and not typed into the widgets. savePromptFields later
        // reads name and topic from both the form and the sheet, which covers either side being
        // changed alone.
        form->setName(QStringLiteral("Standup notes"));
        form->setTopic(QStringLiteral("Team"));
        // The carriage return and line feed at the end are compared as they stand, so a rewriting
        // of the line ending while the list opens and closes would show as a change.
        form->setText(QStringLiteral("What did you do yesterday?\r\n"));
        SavePromptView* sheet = savePromptSheet();
        // The slots are read from the library first.
        test::runEventLoopUntil([&] { return sheet && sheet->slotPicker()->isEnabled(); });
        return keysOn(sheet ? sheet->slotPicker() : nullptr);
    }

    QStringList savePromptFields() const
    {
        const std::shared_ptr<SavePromptForm> form = workspaceState().savePrompt().savePromptForm();
        SavePromptView* sheet = savePromptSheet();
        if (!form || !sheet) {
            // An empty list differs from the five values read before the keys were sent, so a form
            // or sheet that has gone fails the comparison.
            return {};
        }
        return {form->name(), form->topic(), form->text(), sheet->nameField()->text(), sheet->topicField()->text()};
    }

    SettingsView& settingsView() const
    {
        // Dereferences the Settings window and its content unchecked, so openSettings must have
        // run before this is called.
        return delegate->windows().settingsWindow()->findChild<SettingsContent*>()->view();
    }

    // Providers → edit the first agent.
    QWidget* openTargetEditor(QComboBox* (ImprovementTargetEditor::*picker)() const)
    {
        delegate->windows().openSettings(PaletteSettingsSection::Providers);
        settle();
        // The editor opens on the copy kept since construction. A tool or runtime chosen in an
        // earlier pass is dropped by the cancel in putAway, so the next pass starts from the same
        // values.
        settingsView().state().requestTargetEditor(targets.at(0));
        settle();
        ImprovementTargetEditor* editor = settingsView().targetEditor();
        return keysOn(editor ? (editor->*picker)() : nullptr);
    }

    bool targetEditorShown() const
    {
        return settingsView().targetEditor() && settingsView().targetEditor()->isVisible();
    }

    // The name is the one field compared, because the others may rightly change when Return
    // chooses a tool.
    QStringList targetEditorFields() const
    {
        // A tool chosen brings its own model.
        ImprovementTargetEditor* editor = settingsView().targetEditor();
        return editor ? QStringList{editor->nameField()->text()} : QStringList{};
    }

    // Takes every window and sheet down for the next picker.
    void putAway()
    {
        // A pass opens just the windows its picker needs, so each is tested before it is touched.
        if (delegate->windows().palette()) {
            palette().hide();
        }
        if (CompareWindowController* open = delegate->windows().compareWindow()) {
            open->hide();
        }
        if (delegate->workspaceController()) {
            WorkspaceState& state = workspaceState();
            // The local pointer keeps the form alive while it is cancelled by its id, even if the
            // state lets go of it during the call.
            if (const auto form = state.savePrompt().savePromptForm()) {
                state.savePrompt().cancelSavePrompt(form->id());
            }
            // Return in the Save as Recipe menu opens this editor, and that row takes an open
            // editor as its choice. Left open, it would make the next reading start at "editor"
            // instead of empty.
            if (const auto editor = state.recipeSheets().recipeEditor()) {
                state.recipeSheets().cancelRecipeEditor(editor->id());
            }
            workspace().window()->hide();
        }
        if (QWidget* window = delegate->windows().settingsWindow()) {
            // Cancelled as well as hidden, because hiding the window would leave the editor and
            // its changed values in the state for the next pass.
            settingsView().state().cancelTargetEditor();
            window->hide();
        }
        settle();
    }

    // An absent id becomes an empty string, so "nothing chosen" can be compared with a chosen id
    // as plain text.
    static QString text(const std::optional<Uuid>& id) { return id ? id->upperText() : QString(); }

    test::FakeLauncherSystem desktop;
    PaletteSettingsNavigation navigation;
    QList<ImprovementTargetPreference> targets;
    std::vector<std::shared_ptr<test::FakeAttemptService>> services;
    // Declared after the members its factories reach through the fixture, so it would be destroyed
    // before them even without the explicit reset in the destructor.
    std::unique_ptr<AppDelegate> delegate;
};

// Runs fourteen pickers through both keys against one running application. A pass opens the
// picker's window, notes the fields and the choice, sends the keys while the list shows, compares,
// and puts everything away again. The stores and settings carry over between passes, so a choice
// is compared with the one read in the same pass and not with a fixed value.
TEST_F(AppDelegateListKeysTest, EscapeClosesOnlyTheListAndReturnOnlyChoosesItsRow)
{
    const auto comparePicker = [this](const QString& name) -> QComboBox* { return inCompare<QComboBox>(name); };
    const auto composeShown = [this] {
        return compare().isVisible() && compare().stage() == ComparePresentationStage::Compose;
    };
    const auto compareFields = [this] { return QStringList{compare().source()}; };
    // Looked up afresh on each call, since the screen view may be replaced when the Workspace
    // changes screen; a pointer kept from the start could be stale.
    const auto runScreen = [this] { return qobject_cast<RunScreenView*>(workspace().rootView()->screenView()); };
    const auto recipeDetail = [this] {
        auto* screen = qobject_cast<RecipesScreenView*>(workspace().rootView()->screenView());
        return screen ? screen->detailPane() : nullptr;
    };
    // Building the table opens nothing: its functions run later, one row at a time. They capture
    // the fixture pointer and the helper lambdas by value.
    const ListPicker pickers[] = {
        {"the palette's instruction picker",
         [this] { return openImproveEditor([this] { return improveView().instructionPicker(); }); },
         [this] { return paletteEditorShown(); }, [this] { return paletteFields(); },
         [this] { return text(palette().selectedInstructionID()); }, true},
        {"the palette's Agent for Improve",
         [this] { return openImproveEditor([this] { return improveView().agentPicker()->popUp(); }); },
         [this] { return paletteEditorShown(); }, [this] { return paletteFields(); },
         [this] { return text(palette().selectedTargetID()); }, true},
        {"Compare's instruction picker", [this] { return openCompose(QStringLiteral("compareInstruction")); },
         composeShown, compareFields, [this] { return text(compare().instructionID()); }, true},
        {"Compare's + model menu", [this] { return openCompose(QStringLiteral("compareAddTarget")); }, composeShown,
         compareFields,
         [this] {
             // Several agents can be chosen here, so the ids are joined into one string. With
             // agent A chosen, adding B turns "A" into "A,B", and the comparison sees a change.
             QStringList chosen;
             for (const Uuid& id : compare().targetSelection().ids()) {
                 chosen << id.upperText();
             }
             return chosen.join(u',');
         },
         true},
        {"Compare's rerun choice", [this] { return openResults(QStringLiteral("compareRerunChoice"), false); },
         [this] { return compare().isVisible() && compare().stage() == ComparePresentationStage::Results; },
         compareFields,
         [comparePicker] {
             // The choice is read from the combo box's current text. A picker that has gone gives
             // an empty string, which a check after Escape would report as a change.
             QComboBox* shown = comparePicker(QStringLiteral("compareRerunChoice"));
             return shown ? shown->currentText() : QString();
         },
         true},
        {"Compare's left compared result", [this] { return openResults(QStringLiteral("compareDiffLeft"), true); },
         [this] { return compare().isVisible() && compare().stage() == ComparePresentationStage::Diff; },
         compareFields, [this] { return text(compare().diffLeftID()); }, true},
        {"Save as Prompt's slot list", [this] { return openSavePrompt(); },
         [this] { return savePromptSheet() && workspaceState().savePrompt().savePromptForm(); },
         [this] { return savePromptFields(); },
         [this] {
             const auto form = workspaceState().savePrompt().savePromptForm();
             return form && form->selectedSlot() ? form->selectedSlot()->rawValue() : QString();
         },
         true},
        {"the Workspace's Save as Recipe menu",
         [this, runScreen] {
             // This menu has no current row to compare. Its choice is whether a recipe editor is
             // open, so Escape must leave it empty and Return must turn it into "editor".
             openScreen<RunScreenView>(WorkspaceScreen::Run);
             return keysOn(runScreen() ? runScreen()->recipeMenuButton() : nullptr);
         },
         [this] { return workspaceShows(WorkspaceScreen::Run); },
         [this] { return QStringList{workspaceState().prompt()}; },
         [this] { return workspaceState().recipeSheets().recipeEditor() ? QStringLiteral("editor") : QString(); },
         false},
        {"the Run screen's instruction picker",
         [this, runScreen] {
             openScreen<RunScreenView>(WorkspaceScreen::Run);
             return keysOn(runScreen() ? runScreen()->improveControls()->instructionPicker() : nullptr);
         },
         [this] { return workspaceShows(WorkspaceScreen::Run); },
         [this] { return QStringList{workspaceState().prompt()}; },
         [runScreen] { return runScreen()->improveControls()->instructionPicker()->currentText(); }, false},
        {"the Run screen's Agent for Improve",
         [this, runScreen] {
             // The choice for this picker is read from the settings and not from the widget, so
             // Return has to reach the stored selection and not just change the text on screen.
             openScreen<RunScreenView>(WorkspaceScreen::Run);
             return keysOn(runScreen() ? runScreen()->improveControls()->agentPicker()->popUp() : nullptr);
         },
         [this] { return workspaceShows(WorkspaceScreen::Run); },
         [this] { return QStringList{workspaceState().prompt()}; },
         [this] { return text(settings->settings().selectedImprovementTargetID); }, false},
        {"the Recipes revision picker",
         [this] {
             // Opening makes a new recipe with two revisions for each pass, so a revision chosen
             // earlier has no bearing on this one.
             RecipeDetailPane* detail = openRecipe();
             return keysOn(detail ? detail->revisionPicker() : nullptr);
         },
         [this] { return workspaceShows(WorkspaceScreen::Recipes); },
         [this] { return QStringList{workspaceState().prompt()}; },
         [this] { return text(workspaceState().recipes().recipeLibrary().selectedRevisionID()); }, false},
        {"the Recipes slot picker",
         [this] {
             RecipeDetailPane* detail = openRecipe();
             return keysOn(detail ? detail->slotPicker() : nullptr);
         },
         [this] { return workspaceShows(WorkspaceScreen::Recipes); },
         [this] { return QStringList{workspaceState().prompt()}; },
         [recipeDetail] { return recipeDetail()->slotPicker()->currentText(); }, false},
        {"the agent editor's Native CLI", [this] { return openTargetEditor(&ImprovementTargetEditor::cliPicker); },
         [this] { return targetEditorShown(); }, [this] { return targetEditorFields(); },
         [this] { return settingsView().targetEditor()->cliPicker()->currentText(); }, true},
        {"the agent editor's Quirn runtime",
         [this] { return openTargetEditor(&ImprovementTargetEditor::runtimePicker); },
         [this] { return targetEditorShown(); }, [this] { return targetEditorFields(); },
         [this] { return settingsView().targetEditor()->runtimePicker()->currentText(); }, true},
    };
    for (const ListPicker& picker : pickers) {
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
            SCOPED_TRACE(std::string(picker.name) + (key == Qt::Key_Escape ? ", Escape" : ", Return"));
            // A window that goes may take the picker with it.
            const QPointer<QWidget> control = picker.open();
            ASSERT_NE(control, nullptr);
            // If the focus were elsewhere, Space and the keys after it would go to another widget,
            // and the checks below would say nothing about this picker.
            ASSERT_TRUE(control->hasFocus());
            ASSERT_TRUE(picker.shown());
            const QPointer<QWidget> window = control->window();
            // Read before the list opens, so anything that opening it, moving in it or closing it
            // does to the fields or the choice counts as a difference.
            const QStringList typed = picker.fields();
            const QString before = picker.choice();

            bool listOpened = false;
            whileListOpen(*control, [&] {
                // Noted here and asserted after the list has closed. An ASSERT that failed in this
                // function would return from it with the list still open, and a button's menu
                // would go on running its loop.
                listOpened = QApplication::activePopupWidget() != nullptr;
                if (key == Qt::Key_Return) {
                    // To another row: the next, or from the last the one before.
                    const auto* list = qobject_cast<QComboBox*>(control);
                    // With two rows and the second one current, the index 1 equals 2 - 1, so Up
                    // goes to row 0; from row 0, Down goes to row 1. Either way the row differs
                    // from the one before, which the Return check needs. For a button the cast
                    // gives null and Down is pressed.
                    const bool last = list && list->currentIndex() == list->count() - 1;
                    press(*window, last ? Qt::Key_Up : Qt::Key_Down);
                }
                press(*window, key);
            });
            // What a save started by the key would have written is in.
            recipes->flush();
            settle();
            // The checks below send keys to the window, so when it has been deleted the loss is
            // reported and the loop moves on to the next pass.
            if (!window) {
                ADD_FAILURE() << "its window went";
                putAway();
                continue;
            }

            ASSERT_TRUE(listOpened);
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the list is closed";
            EXPECT_TRUE(picker.shown());
            EXPECT_EQ(picker.fields(), typed);
            if (key == Qt::Key_Escape) {
                EXPECT_EQ(picker.choice(), before) << "nothing is chosen";
                // The pointer is tested first, as it turns null by itself if the picker was
                // deleted.
                EXPECT_TRUE(control && control->hasFocus()) << "the keys stay on the picker";
                // The next Escape does what Escape does there.
                press(*window, Qt::Key_Escape);
                // Shows that the first Escape was used up by the list and the second reached the
                // window. The palette, with `escapeCloses` true, must now be gone; the Run screen,
                // with false, must still show.
                EXPECT_EQ(picker.shown(), !picker.escapeCloses);
            } else {
                // Checks that the choice moved, not which row it moved to, since the starting row
                // can differ between pickers and passes.
                EXPECT_NE(picker.choice(), before) << "the row is chosen";
            }
            // Needed after both keys: Return leaves the window up, and Escape leaves it up where
            // it closes nothing.
            putAway();
        }
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
