// Every button of the Settings window, in each of its sections, pressed by
// Space, by a click and by a screen reader through the running event loop:
// once the action has settled the keys are on the button while it remains,
// else where their next press changes no text and no saved data, and they
// are in view. A question a button asks is answered by Escape.
#include "views/settings/SettingsView.h"

#include "services/settings/GeneralSectionState.h"
#include "services/settings/ProvidersTesting.h"
#include "services/settings/SavedPromptsSectionState.h"
#include "stores/RecipeStore.h"
#include "support/EventLoop.h"
#include "views/KeysSweep.h"
#include "views/history/HistoryView.h"
#include "views/settings/GeneralSection.h"
#include "views/settings/SavedPromptsSection.h"

#include <QApplication>
#include <QFile>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;
using Section = PaletteSettingsSection;

class SettingsKeysSweepTest : public test::ProvidersTest {
protected:
    std::unique_ptr<RecipeStore> recipes;
    std::unique_ptr<GeneralSectionState> general;
    std::unique_ptr<SavedPromptsSectionState> savedPrompts;
    std::unique_ptr<SettingsView> view;
    HistoryView* historyView = nullptr;
    // The settings file as the test arranged it, which each row starts from.
    QByteArray arranged;

    void TearDown() override
    {
        close();
        recipes.reset();
        test::ProvidersTest::TearDown();
    }

    void close()
    {
        view.reset();
        general.reset();
        savedPrompts.reset();
        section.reset();
        window.reset();
        coordinator.reset();
        store.reset();
    }

    // The whole window, as the application fills it, over `file` (a row
    // before may have made a default) and the saved prompts and History.
    void fresh(const QByteArray& file)
    {
        close();
        // A library of its own, its list read: a row before may have made a favourite.
        recipes.reset();
        const QString library = home.path() + u"/recipes.sqlite"_s;
        for (const QString& path : {library, library + u"-wal"_s, library + u"-shm"_s}) {
            QFile::remove(path);
        }
        savePrompt(u"Review"_s);
        savePrompt(u"Release notes"_s);
        recipes = std::make_unique<RecipeStore>([library] { return SQLiteDatabase::open(library); });
        QFile::remove(settingsPath());
        test::writeFile(settingsPath(), file, 0600);
        openStore();
        make(standInRuntime());
        auto db = SQLiteDatabase::open(home.path() + u"/history.sqlite"_s);
        ASSERT_TRUE(db.has_value());
        history = std::make_unique<HistoryStore>(std::move(*db), StorageHealth::Mode::Persistent, std::nullopt, clock);
        SettingsWindowState::Inputs inputs;
        inputs.settingsStore = store.get();
        inputs.historyStore = history.get();
        inputs.recipeStore = recipes.get();
        inputs.agentSetupCoordinator = coordinator.get();
        inputs.onOpenAgentSetup = [] { return true; };
        inputs.onOpenWorkspaceProviders = [] {};
        inputs.shortVersion = u"0.9.0"_s;
        inputs.clock = &clock;
        window = std::make_unique<SettingsWindowState>(std::move(inputs));
        GeneralSectionState::Inputs generalInputs;
        generalInputs.onShortcutChange = [](const HotkeyShortcut&) { return true; };
        generalInputs.onNotificationsEnabled = [](bool) {};
        generalInputs.bundleIdentifier = u"org.scrivlet.Scrivlet"_s;
        generalInputs.scheduler = &scheduler;
        general = std::make_unique<GeneralSectionState>(*window, std::move(generalInputs));
        SavedPromptsSectionState::Inputs saved;
        saved.onOpenSavedLibrary = [] {};
        saved.clock = &clock;
        savedPrompts = std::make_unique<SavedPromptsSectionState>(*window, std::move(saved));
        view = std::make_unique<SettingsView>(*window);
        view->setSectionContent(Section::General,
                                new GeneralSection(*general, HotkeyShortcut::LayoutOperations{
                                                                 [](std::uint16_t) { return std::nullopt; }},
                                                   [](const QKeyEvent&) { return std::nullopt; }));
        view->setSectionContent(Section::SavedPrompts, new SavedPromptsSection(*savedPrompts));
        HistoryViewActions actions;
        // Each opens another window in the application: here they open none, and the keys stay.
        actions.onUseAsInput = [](const PromptStub&) {};
        actions.onRunAgain = [](const PromptStub&) {};
        historyView = new HistoryView(*history, scheduler, std::move(actions));
        view->setSectionContent(Section::History, historyView);
        view->resize(760, 560);
        view->show();
    }

    void toFront()
    {
        QApplication::setActiveWindow(view.get());
        EXPECT_TRUE(test::runEventLoopUntil([&] { return view->isActiveWindow(); }));
        test::drainPostedEvents();
    }

    void savePrompt(const QString& name)
    {
        auto db = SQLiteDatabase::open(home.path() + u"/recipes.sqlite"_s);
        ASSERT_TRUE(db.has_value());
        const auto created = (*db)->createRecipe(name, u"Review the diff."_s, 1, RecipeContentKind::LiteralPrompt,
                                                 std::nullopt, std::nullopt, clock.now(), Uuid::generate(),
                                                 Uuid::generate(), std::nullopt, std::nullopt);
        ASSERT_TRUE(created.has_value());
    }
};

TEST_F(SettingsKeysSweepTest, EveryButtonLeavesTheKeysWhereTheyHarmNothingHoweverItIsPressed)
{
    // Claude Code connected, a target on the runtime saved beside it, an
    // instruction of the user's and one History entry; each row's window has
    // two saved prompts.
    installTool(AgentFamily::Claude);
    build();
    connectAll();
    save(test::runtimePreference(u"Codex on the runtime"_s));
    const Uuid own = Uuid::generate();
    store->updateSettings([&](AppSettings& document) {
        document.instructions.push_back(
            ImprovementInstruction{own, u"Be brief"_s, u"Answer in one line."_s, clock.now(), clock.now()});
    });
    const Uuid entry = history->beginStub(u"Fix the login bug"_s, std::nullopt, std::nullopt);
    history->flush();
    scheduler.advance(std::chrono::seconds(1));
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    arranged = file.readAll();
    // The sidebar and the banners are the same beside every section: they
    // are swept with the first scene and the damaged file's; the other scenes
    // sweep their section alone.
    bool wholeWindow = false;
    const auto section = [&](Section shown) { return [this, shown] { window->selectSection(shown); }; };
    const std::vector<test::SweepScene> scenes = {
        // Edit, Duplicate, Delete and Set as Default act on the one chosen.
        {"Instructions, one of the user's chosen",
         [&] {
             wholeWindow = true;
             window->selectSection(Section::Instructions);
             window->setSelectedID(own);
         }},
        {"Providers", section(Section::Providers)},
        {"Saved Prompts", section(Section::SavedPrompts)},
        {"History, its entry open",
         [&] {
             window->selectSection(Section::History);
             historyView->model().setExpanded(entry, true);
         }},
        {"General", section(Section::General)},
        // The banner's Retry and the recovery row's Reset, over a file that cannot be read.
        {"damaged settings",
         [&] {
             fresh("{ damaged");
             wholeWindow = true;
         }},
    };
    test::sweepScenes(scenes, {.arrange =
                                   [&](const test::SweepScene& scene) {
                                       fresh(arranged);
                                       wholeWindow = false;
                                       scene.prepare();
                                       // The library's list, asked for as its section shows, is in.
                                       recipes->flush();
                                       test::drainPostedEvents();
                                       toFront();
                                   },
                               .root = [&]() -> QWidget* { return wholeWindow ? view.get() : view->currentContent(); },
                               .toFront = [&] { toFront(); },
                               .settled =
                                   [&] {
                                       EXPECT_TRUE(test::runEventLoopUntil(
                                           [&] { return coordinator->phase().isIdle(); }));
                                       recipes->flush();
                                       test::drainPostedEvents();
                                   }});
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
