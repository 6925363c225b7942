// Every check box, switch and segment in the application's windows, turned
// by pointer, by Space and by its accessible action (what a screen reader's
// Toggle runs): each way changes what the state object or settings document
// holds, as the control then shows. A change made elsewhere shows in the
// control.
#include "app/AppDelegate.h"
#include "app/AppStoresFixture.h"
#include "app/ScrivletApp.h"
#include "app/SettingsContent.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "foundation/UserDefaults.h"
#include "models/prompts/SavePromptForm.h"
#include "models/workspace/WorkspaceLabels.h"
#include "services/jobs/ImprovementJobCoordinatorTesting.h"
#include "services/providers/ProviderRegistry.h"
#include "services/settings/SettingsWindowState.h"
#include "services/setup/AgentSetupTesting.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "views/settings/GeneralSection.h"
#include "views/settings/ImprovementTargetEditor.h"
#include "views/settings/SavedAgentRow.h"
#include "views/settings/SettingsView.h"
#include "views/setup/AgentSetupView.h"
#include "views/workspace/WorkspaceRootView.h"
#include "views/workspace/WorkspaceWindowController.h"
#include "views/workspace/recipes/RecipesScreenView.h"
#include "views/workspace/sheets/SavePromptView.h"

#include "components/ToggleWays.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::ToggleWay;

// One check box, switch or segment.
struct Checkable {
    // Goes into the failure trace, and into the message that says beside which row an unlisted
    // control was seen.
    std::string name;
    // Brings up its window with the control shown.
    std::function<void()> open;
    // The control as its window shows it now (a row may have been rebuilt).
    std::function<QAbstractButton*()> control;
    // What the state object or settings document holds for it.
    std::function<bool()> stored;
    // The same change made elsewhere: another window, the desktop, a reload.
    std::function<void(bool)> storeElsewhere;
    // Decides three things in the test: whether another choice is stored before the turn, what the
    // turn should leave stored, and whether the change made elsewhere is tried.
    enum class Kind {
        Switch,
        // One of a choice: turning it chooses it; turning the chosen one keeps it.
        Segment,
        // Off on this desktop: no way turns it.
        Unavailable,
    } kind = Kind::Switch;
};

// What a screen reader reads for the control.
QString labelOf(const QAbstractButton& control)
{
    // The accessible name wins and the visible text is the fallback. The test matches the controls
    // it finds to its rows by this string alone, so two controls with the same label count as one.
    return control.accessibleName().isEmpty() ? control.text() : control.accessibleName();
}

// The application over real stores in a temporary home, with every window:
// Settings, Set Up Agents over fake tools and probes, and the Workspace. No
// agent tool runs.
class AppDelegateTogglesTest : public ::testing::Test, protected test::AppStoresFixture {
protected:
    // Puts the saved target and the tool files in place before the delegate is built, so the
    // application launches over them. Checks here are EXPECT, since a gtest ASSERT returns from
    // its function and cannot be used in a constructor.
    AppDelegateTogglesTest()
    {
        ImprovementTargetPreference target;
        target.id = Uuid::generate();
        target.name = QStringLiteral("Target A");
        target.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        target.execution.cli = QStringLiteral("codex");
        target.execution.model = QStringLiteral("gpt-5");
        target.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
        EXPECT_TRUE(settings->setImprovementTarget(target));
        // Kept as it was first stored. Later lookups go by its id, because the rows change the
        // stored copy's flags.
        saved = target;

        // Two agent tools on disk, both compatible, for Set Up Agents.
        EXPECT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/tools")));
        // Gives a file to the families in kInstalled and to no others; the resolver in
        // setupCoordinator takes a missing file to mean the tool is not installed.
        for (const AgentFamily family : kInstalled) {
            test::writeFile(toolPath(family), "#!/bin/sh\nexit 0\n", 0755);
            test::backdate(toolPath(family));
        }
        // Set before the delegate exists, because setupCoordinator copies this path into the
        // launch descriptor's callback.
        runtime = home.path() + QStringLiteral("/runtime");
        test::writeFile(runtime, "#!/bin/sh\nexit 0\n", 0755);
        test::backdate(runtime);

        // Finds no executable and no version for whatever provider is asked about, so the result
        // does not depend on what is installed on the machine running the test.
        ProviderRegistry::Dependencies dependencies;
        dependencies.detector = [](const Provider&, const QString&) { return ClaudeExecutableResolution::notFound(); };
        dependencies.versionProbe = [](const QString&) { return std::optional<QString>(); };
        // A local that the store-opening callback copies, so the callback still holds a valid path
        // once the constructor has returned.
        const QString cockpit = data + QStringLiteral("/cockpit.sqlite");
        // Some callbacks capture this fixture, and the scheduler and clock are passed as pointers
        // to its members, so the delegate must not outlive the fixture.
        delegate = std::make_unique<AppDelegate>(AppDelegate::Options{
            .quit = [] {},
            .isSystemTrayAvailable = [] { return false; },
            .makeImprovementService =
                [](const ImprovementTarget&) { return std::make_shared<test::FakeAttemptService>(); },
            .scheduler = &scheduler,
            .clock = &clock,
            .makeAgentSetupCoordinator = [this](SettingsStore& store) { return setupCoordinator(store); },
            .openVerdictStore = [cockpit] { return openCockpit(cockpit); },
            .providerRegistryDependencies = dependencies,
            .makeWorkspaceImprovementService =
                [](SettingsStore&) { return std::make_shared<test::FakeAttemptService>(); },
            .openUserDefaults = [this] { return openUserDefaults(); },
        });
        launch(*delegate, navigation);
        settle();
    }

    // Destroys the delegate while the stores, clock and temporary home of the base fixture are
    // still alive, then drains what its teardown posted. Left to member destruction, the delegate
    // would go after this body, with no drain following it.
    ~AppDelegateTogglesTest() override
    {
        delegate.reset();
        test::drainPostedEvents();
    }

    // Lets queued work finish before a test looks at a control. Handling one event can post
    // another or call deleteLater, so one pass may not be enough; three are made. DeferredDelete
    // is sent by type because outside a running event loop ordinary processing can leave it
    // queued, and a replaced row would then still be found among the window's children.
    static void settle()
    {
        for (int round = 0; round < 3; ++round) {
            test::drainPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The constructor writes the files and the resolver looks for them through this one path, so
    // the two cannot disagree.
    QString toolPath(AgentFamily family) const
    {
        return home.path() + QStringLiteral("/tools/") + AgentFamilies::rawValue(family);
    }

    // Finds the tools on disk; every one compatible.
    std::unique_ptr<AgentSetupCoordinator> setupCoordinator(SettingsStore& store)
    {
        // Ignores the second argument and looks at the disk at each call. With Claude and Codex
        // written by the constructor, those two resolve and another family gives nullopt.
        AgentDiscoveryService::Resolver tools = [this](AgentFamily family,
                                                       const QString&) -> std::optional<ExecutableReference> {
            if (!QFile::exists(toolPath(family))) {
                return std::nullopt;
            }
            return AppSettings::executableIdentity(toolPath(family));
        };
        // A coroutine that awaits nothing, so it completes as soon as it runs. It captures nothing
        // and takes its arguments by value, which leaves no reference to dangle. Asked without a
        // cli it returns the family records alone; asked with one it adds a preflight that echoes
        // that cli as compatible.
        AgentDiscoveryService::CapabilityReader probes =
            [](QuirnLaunchDescriptor, std::optional<QString> cli, std::optional<AgentExecutableSnapshot>,
               std::shared_ptr<QuirnCancellationOwner>) -> QCoro::Task<AgentDiscoveryService::Capabilities> {
            QuirnGenerationCapabilities capabilities{.families = test::allFamilyRecords()};
            if (cli) {
                capabilities.preflight = QuirnGenerationPreflight{
                    .cli = *cli, .status = QStringLiteral("compatible"), .executableSHA256 = QString(64, u'e')};
            }
            co_return capabilities;
        };
        return std::make_unique<AgentSetupCoordinator>(
            store, AgentDiscoveryService(std::move(tools), std::move(probes)),
            [] { return std::make_unique<test::FakeImprovementService>(); }, appfolders::resourcesFolder(),
            home.path() + QStringLiteral("/Quirn/cli_clients"), nullptr,
            [path = runtime] {
                // The identity is taken from the file at each call, so the runtime file must still
                // exist then.
                return QuirnLaunchDescriptor{.executable = AppSettings::executableIdentity(path), .argumentPrefix = {}};
            },
            AgentSetupCoordinator::Allow{}, clock);
    }

    // ---- the windows ----

    SettingsView& settingsView() const
    {
        // Dereferences the window and its content unchecked: Settings must have been opened first.
        // The same holds for general() and generalState().
        return delegate->windows().settingsWindow()->findChild<SettingsContent*>()->view();
    }
    GeneralSection& general() const { return *delegate->windows().settingsWindow()->findChild<GeneralSection*>(); }
    GeneralSectionState& generalState() const
    {
        return delegate->windows().settingsWindow()->findChild<SettingsContent*>()->generalState();
    }

    void openGeneral()
    {
        delegate->windows().openSettings(PaletteSettingsSection::General);
        settle();
    }

    SavedAgentRow* savedRow() const
    {
        // Searches afresh at each call, since the list may have rebuilt its rows. isVisibleTo asks
        // whether the row would show within its window, so a row on a page that is not current is
        // passed over.
        for (SavedAgentRow* row : delegate->windows().settingsWindow()->findChildren<SavedAgentRow*>()) {
            if (row->row().id == saved.id && row->isVisibleTo(row->window())) {
                return row;
            }
        }
        return nullptr;
    }

    // Reads the settings store and not the row, so a switch that changed only its own look would
    // be caught. Gives nullopt once no target has the id, which the rows read as off.
    std::optional<ImprovementTarget> savedTarget() const
    {
        for (const ImprovementTarget& target : settings->allImprovementTargets()) {
            if (target.id == saved.id) {
                return target;
            }
        }
        return std::nullopt;
    }

    // Null while no editor is up. The rows' control callbacks return that null to the test's
    // assertion; their stored callbacks rely on the editor being there.
    ImprovementTargetEditor* targetEditor() const { return settingsView().targetEditor(); }

    void openProviders()
    {
        delegate->windows().openSettings(PaletteSettingsSection::Providers);
        settle();
    }

    void openTargetEditor()
    {
        // Settings must be open before its view can be reached, so the page comes first and the
        // request for the editor second.
        openProviders();
        settingsView().state().requestTargetEditor(saved);
        settle();
    }

    AgentSetupCoordinator& setup() const { return *delegate->windows().ensureAgentSetupCoordinator(); }
    AgentSetupView* setupView() const
    {
        QWidget* window = delegate->windows().agentSetupWindow();
        return window ? window->findChild<AgentSetupView*>() : nullptr;
    }

    // Returns void because ASSERT_TRUE needs it. A failure there leaves this helper alone; the
    // test body goes on and checks the control for null itself.
    void openSetup()
    {
        ASSERT_TRUE(delegate->windows().openAgentSetup());
        // Discovery is run from here once per fixture, on the first opening, and driven to its end
        // before the local task goes out of scope. Later openings for the other ways and families
        // skip it.
        if (!discovered) {
            QCoro::Task<void> discovery = setup().discoverAgents();
            test::finishTask(discovery);
            discovered = true;
        }
        settle();
    }

    bool selected(AgentFamily family) const { return setup().selectedFamilyIDs().contains(AgentFamilies::id(family)); }

    void select(AgentFamily family, bool on) const
    {
        // Works on a copy of the whole selection and hands it back, so the other families keep
        // their state. Adding a family already selected, or removing one that is not, leaves the
        // set as it was.
        QSet<QString> ids = setup().selectedFamilyIDs();
        if (on) {
            ids.insert(AgentFamilies::id(family));
        } else {
            ids.remove(AgentFamilies::id(family));
        }
        setup().setSelectedFamilyIDs(std::move(ids));
    }

    WorkspaceWindowController& workspace() const { return *delegate->workspaceController(); }
    WorkspaceState& workspaceState() const { return workspace().state(); }

    // The workspace is opened first because workspaceState() dereferences its controller. The
    // prompt text is set before the screen changes, so each screen is entered with a prompt that
    // is not empty.
    void openScreen(WorkspaceScreen screen)
    {
        delegate->windows().openWorkspace();
        settle();
        workspaceState().sessionState().setEditableText(QStringLiteral("Explain the flaky test"));
        workspaceState().setScreen(screen);
        settle();
    }

    // Looks under the current screen alone. Gives null when no screen is up, or when no child has
    // both this name and this type.
    template <typename Control>
    Control* onScreen(const QString& objectName) const
    {
        QWidget* screen = workspace().rootView()->screenView();
        return screen ? screen->findChild<Control*>(objectName) : nullptr;
    }

    std::shared_ptr<SavePromptForm> saveForm() const { return workspaceState().savePrompt().savePromptForm(); }

    SavePromptView* savePromptSheet() const
    {
        // Uses isVisible, which also needs the window itself to be shown, so a sheet that was
        // closed but not yet deleted is not mistaken for the current one.
        for (SavePromptView* sheet : workspace().window()->findChildren<SavePromptView*>()) {
            if (sheet->isVisible()) {
                return sheet;
            }
        }
        return nullptr;
    }

    // Save as Prompt of a partial capture, from another window.
    void openSavePrompt()
    {
        // With a form already up it is kept, so the second and third ways of one row work on the
        // same form. putAway cancels it after the row, and the next row then starts a new one.
        if (!saveForm()) {
            ASSERT_TRUE(delegate->windows().saveQuickOutputAsPrompt(SavePromptSource(
                QStringLiteral("Half an answer"), std::nullopt, QStringLiteral("Partial answer"), true)));
        }
        settle();
    }

    NeonToggle* autoApplySwitch(TaskKind task) const
    {
        // The switches of the different tasks share one object name, so the accessible name tells
        // them apart: the task's display name followed by " auto-apply". With no screen the list
        // is empty and the result is null.
        QWidget* screen = workspace().rootView()->screenView();
        for (NeonToggle* found : screen ? screen->findChildren<NeonToggle*>(QStringLiteral("taskDefaultAutoApply"))
                                        : QList<NeonToggle*>()) {
            if (found->accessibleName() == displayName(task) + QStringLiteral(" auto-apply")) {
                return found;
            }
        }
        return nullptr;
    }

    bool autoApply(TaskKind task) const
    {
        const auto& stored = workspaceState().taskDefaults().taskAutoApply();
        const auto found = stored.find(task);
        // A task with no entry in the map counts as off.
        return found != stored.end() && found->second;
    }

    // Takes every window and sheet down for the next control.
    void putAway()
    {
        // Each window may not have been opened yet, so each is checked before its state is
        // reached. An open save form or target editor is cancelled, not just hidden, so that it
        // does not carry over into the next row.
        if (delegate->workspaceController()) {
            if (const auto form = saveForm()) {
                workspaceState().savePrompt().cancelSavePrompt(form->id());
            }
            workspace().window()->hide();
        }
        if (QWidget* window = delegate->windows().settingsWindow()) {
            settingsView().state().cancelTargetEditor();
            window->hide();
        }
        if (QWidget* window = delegate->windows().agentSetupWindow()) {
            window->hide();
        }
        settle();
    }

    // Builds the table without opening anything: the callbacks run later, when the test calls
    // them, and look their window up at that moment. They copy the loop variables and member
    // pointers they use, since they outlive this function; what they share is the fixture itself.
    std::vector<Checkable> everyCheckable()
    {
        using Kind = Checkable::Kind;
        std::vector<Checkable> rows;
        // A switch of Settings › General, read and changed through the section's state.
        using Read = bool (GeneralSectionState::*)() const;
        using Write = void (GeneralSectionState::*)(bool);
        const auto generalSwitch = [&](std::string name, QCheckBox* (GeneralSection::*control)() const, Read read,
                                       Write write, Kind kind = Kind::Switch, std::function<void()> before = {}) {
            rows.push_back({std::move(name),
                            [this, before] {
                                // Runs at each opening, ahead of the window, so a row gets its
                                // precondition back for each way of turning.
                                if (before) {
                                    before();
                                }
                                openGeneral();
                            },
                            [this, control]() -> QAbstractButton* { return (general().*control)(); },
                            [this, read] { return (generalState().*read)(); },
                            [this, write](bool on) { (generalState().*write)(on); }, kind});
        };
        // Expected to be disabled here. Each way is still tried and must leave the stored value
        // alone; the setter given here is not called, as the test skips the elsewhere step for
        // this kind.
        generalSwitch("Automatic paste", &GeneralSection::automaticPasteSwitch,
                      &GeneralSectionState::automaticPasteEnabled, &GeneralSectionState::setAutomaticPaste,
                      Kind::Unavailable);
        generalSwitch("Notify when a result is ready", &GeneralSection::notifySwitch,
                      &GeneralSectionState::notificationsEnabled, &GeneralSectionState::setNotificationsEnabled);
        // Sound is a choice only while results notify.
        generalSwitch("Notification sound", &GeneralSection::soundSwitch, &GeneralSectionState::soundEnabled,
                      &GeneralSectionState::setSoundEnabled, Kind::Switch,
                      [this] {
                          settings->updateSettings(
                              [](AppSettings& changed) { changed.promptReadyNotificationsEnabled = true; });
                      });
        // Despite its name the setter takes the wanted value, as the others do, so it fits the
        // same Write pointer.
        generalSwitch("Launch at login", &GeneralSection::launchAtLoginSwitch, &GeneralSectionState::launchAtLogin,
                      &GeneralSectionState::toggleLaunchAtLogin);
        generalSwitch("Suggest frequently used saved prompts", &GeneralSection::usageSwitch,
                      &GeneralSectionState::usageSuggestionsEnabled, &GeneralSectionState::setUsageSuggestions);
        for (const PaletteAppearance appearance : PaletteAppearances::all) {
            // A segment cannot simply be turned off; another has to be chosen in its place. For
            // Dark that is Light, and for any other appearance it is Dark, so storing false on the
            // Light row stores Dark.
            const PaletteAppearance other = appearance == PaletteAppearance::Dark ? PaletteAppearance::Light
                                                                                   : PaletteAppearance::Dark;
            rows.push_back({"Appearance " + PaletteAppearances::title(appearance).toStdString(),
                            [this] { openGeneral(); },
                            [this, appearance] { return general().appearanceButton(appearance); },
                            [this, appearance] { return generalState().appearance() == appearance; },
                            [this, appearance, other](bool on) { generalState().setAppearance(on ? appearance : other); },
                            Kind::Segment});
        }

        // This row and the next pass one flag each and nullopt in the other's place, so a row asks
        // for its own flag alone to change.
        rows.push_back({"a saved agent's Enabled",
                        [this] { openProviders(); },
                        [this]() -> QAbstractButton* { return savedRow() ? savedRow()->enabledSwitch() : nullptr; },
                        [this] { return savedTarget() && savedTarget()->enabled; },
                        [this](bool on) { settings->setImprovementTargetMetadata(saved.id, on, std::nullopt); }});
        // The control is looked up again after each turn and must not be null, so this row also
        // requires a hidden agent to keep its row on the Providers page.
        rows.push_back({"a saved agent's Hidden",
                        [this] { openProviders(); },
                        [this]() -> QAbstractButton* { return savedRow() ? savedRow()->hiddenSwitch() : nullptr; },
                        [this] { return savedTarget() && savedTarget()->hidden; },
                        [this](bool on) { settings->setImprovementTargetMetadata(saved.id, std::nullopt, on); }});

        // The editor's rows read the editor's own state and not the settings store: nothing is
        // saved, and putAway cancels the editor. The value before a turn is read after the editor
        // is requested, so it does not matter what an earlier way left in it.
        rows.push_back({"the agent editor's native execution", [this] { openTargetEditor(); },
                        [this]() -> QAbstractButton* {
                            return targetEditor() ? targetEditor()->nativeExecutionToggle() : nullptr;
                        },
                        [this] { return targetEditor()->state().nativeExecution(); },
                        [this](bool on) { targetEditor()->state().setNativeExecution(on); }});
        rows.push_back({"the agent editor's Enabled for Improve and Compare", [this] { openTargetEditor(); },
                        [this]() -> QAbstractButton* {
                            return targetEditor() ? targetEditor()->enabledToggle() : nullptr;
                        },
                        [this] { return targetEditor()->state().draft().enabled; },
                        [this](bool on) { targetEditor()->state().setEnabled(on); }});

        // Limited to the families that have a tool file, as those are the ones the resolver finds.
        for (const AgentFamily family : kInstalled) {
            rows.push_back({"Set Up Agents' " + AgentFamilies::name(family).toStdString(), [this] { openSetup(); },
                            [this, family]() -> QAbstractButton* {
                                return setupView() ? setupView()->row(family).toggle : nullptr;
                            },
                            [this, family] { return selected(family); },
                            [this, family](bool on) { select(family, on); }});
        }

        // The current query is passed back with the new flag, so changing the filter from
        // elsewhere does not also change the search. The cast gives null if another screen is
        // showing, which the test reports.
        rows.push_back({"Recipes' Favorites only", [this] { openScreen(WorkspaceScreen::Recipes); },
                        [this]() -> QAbstractButton* {
                            auto* screen = qobject_cast<RecipesScreenView*>(workspace().rootView()->screenView());
                            return screen ? screen->favoritesOnlyBox() : nullptr;
                        },
                        [this] { return recipes->favoritesOnly(); },
                        [this](bool on) { recipes->search(recipes->query(), on); }});
        rows.push_back({"Save as Prompt's Favorite", [this] { openSavePrompt(); },
                        [this]() -> QAbstractButton* { return savePromptSheet() ? savePromptSheet()->favorite() : nullptr; },
                        [this] { return saveForm()->isFavorite(); },
                        [this](bool on) { saveForm()->setIsFavorite(on); }});
        // The form is opened from a partial answer, the case that this acknowledgement is about.
        rows.push_back({"Save as Prompt's acknowledgement", [this] { openSavePrompt(); },
                        [this]() -> QAbstractButton* {
                            return savePromptSheet() ? savePromptSheet()->acknowledgement() : nullptr;
                        },
                        [this] { return saveForm()->acknowledgesPartial(); },
                        [this](bool on) { saveForm()->setAcknowledgesPartial(on); }});
        for (const TaskKind task : kAllTaskKinds) {
            rows.push_back({"Task Defaults' " + displayName(task).toStdString() + " auto-apply",
                            [this] { openScreen(WorkspaceScreen::Defaults); },
                            [this, task]() -> QAbstractButton* { return autoApplySwitch(task); },
                            [this, task] { return autoApply(task); },
                            [this, task](bool on) {
                                // The state offers a flip and no setter, so the flip is made only
                                // when the value differs. Asked for on while already on, it does
                                // nothing; without the check it would turn the task off.
                                if (autoApply(task) != on) {
                                    workspaceState().taskDefaults().toggleAutoApply(task);
                                }
                            }});
        }
        rows.push_back({"Compare's Highlight output differences", [this] { openScreen(WorkspaceScreen::Compare); },
                        [this] { return onScreen<NeonToggle>(QStringLiteral("compareHighlightToggle")); },
                        [this] { return workspaceState().compare().compareDiffEnabled(); },
                        [this](bool on) { workspaceState().compare().setCompareDiffEnabled(on); }});
        rows.push_back({"Split Tests' blind labels",
                        [this] {
                            openScreen(WorkspaceScreen::Tests);
                            // The blind switch belongs to the test setup, which has to be begun
                            // once the screen is up. The second settle lets the screen build it
                            // before the control is looked up.
                            workspaceState().splitTests().beginTestSetup();
                            settle();
                        },
                        [this] { return onScreen<NeonToggle>(QStringLiteral("splitTestsBlindToggle")); },
                        [this] { return workspaceState().splitTests().blindTests(); },
                        [this](bool on) { workspaceState().splitTests().setBlindTests(on); }});
        return rows;
    }

    // Read by the constructor, which writes a tool file for each, and by everyCheckable, which
    // adds a row for each. A family added here gets both.
    static constexpr AgentFamily kInstalled[] = {AgentFamily::Claude, AgentFamily::Codex};

    // Handed to launch by the constructor and declared before the delegate, so it is still alive
    // when the delegate is destroyed.
    PaletteSettingsNavigation navigation;
    ImprovementTargetPreference saved;
    QString runtime;
    bool discovered = false;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTogglesTest, EveryWayOfTurningAControlChangesWhatIsStored)
{
    // Built once, before any window is opened by a row. The order matters a little: settings
    // changed by one row are still changed for the next, since putAway restores windows and not
    // stored values.
    const std::vector<Checkable> rows = everyCheckable();
    // Labels the rows cover. Compared at the end with the labels the windows really showed.
    std::set<QString> listed;
    std::map<QString, std::string> found;  // every control the windows showed, and where
    for (const Checkable& row : rows) {
        SCOPED_TRACE(row.name);
        for (const ToggleWay way : test::kToggleWays) {
            SCOPED_TRACE(test::toggleWayName(way));
            // Opened again for each way, though putAway comes only after the last one. The value a
            // way starts from is whatever the way before it left.
            row.open();
            // Guarded, because a turn can make the window rebuild its rows and delete this button;
            // the pointer then becomes null instead of dangling.
            QPointer<QAbstractButton> control = row.control();
            ASSERT_NE(control, nullptr);
            ASSERT_TRUE(control->isVisibleTo(control->window()));
            listed.insert(labelOf(*control));
            // Takes stock of the whole window while it is up. Disabled or hidden buttons and those
            // that cannot be checked are left out. emplace keeps the first entry, so a label stays
            // with the first row that showed it.
            for (QAbstractButton* shown : control->window()->findChildren<QAbstractButton*>()) {
                if (shown->isCheckable() && shown->isEnabled() && shown->isVisibleTo(shown->window())) {
                    found.emplace(labelOf(*shown), row.name);
                }
            }
            EXPECT_EQ(control->isEnabled(), row.kind != Checkable::Kind::Unavailable);
            // Chooses another segment first, so that the turn has something to change. If this one
            // were already chosen, a way that did nothing would still pass.
            if (row.kind == Checkable::Kind::Segment) {
                row.storeElsewhere(false);
                settle();
            }
            // Read after the segment step above, so for a segment it is false and the turn must
            // make it true.
            const bool before = row.stored();
            EXPECT_EQ(control->isChecked(), before) << "it shows what is stored";

            test::turn(*control, way);
            settle();
            // A switch stored as off must end on, and one stored as on must end off. A segment
            // ends chosen whatever it was before, and an unavailable control keeps its value.
            const bool expected = row.kind == Checkable::Kind::Unavailable ? before
                                  : row.kind == Checkable::Kind::Segment  ? true
                                                                          : !before;
            EXPECT_EQ(row.stored(), expected);
            // Looked up again because the change may have replaced the button. The new one has to
            // show the stored value too.
            control = row.control();
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->isChecked(), row.stored());
            if (row.kind == Checkable::Kind::Segment) {
                // Turned again: still the one chosen.
                test::turn(*control, way);
                settle();
                EXPECT_TRUE(row.stored());
            }
        }

        // Changed elsewhere: the control follows, and showing it changes nothing.
        if (row.kind != Checkable::Kind::Unavailable) {
            // For a segment this is true after the turns above, so the step chooses another one
            // and this button must let go. The stored value is checked after settling, which would
            // catch a control that wrote its old value back while being updated.
            const bool now = row.stored();
            row.storeElsewhere(!now);
            settle();
            EXPECT_EQ(row.stored(), !now);
            const QPointer<QAbstractButton> control = row.control();
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->isChecked(), !now);
        }
        // Once per row, not per way. A failed assertion ends the test before this, and the
        // fixture's destructor then takes the windows down.
        putAway();
    }
    // The check in the other direction: a control that the windows showed but the table lacks
    // fails here. A new check box in Settings › General with a label of its own would first be
    // seen on the "Automatic paste" row and be reported as beside it.
    for (const auto& [label, where] : found) {
        EXPECT_TRUE(listed.contains(label)) << label.toStdString() << " (beside " << where << ") is in no row";
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
