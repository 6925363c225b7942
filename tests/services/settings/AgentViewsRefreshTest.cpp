// What a settings change costs the two views of the connected agents, Set Up
// Agents and Settings › Providers: a refresh only for the fields they show,
// and the targets derived once per refresh. The palette saves its draft into
// the settings document at every keystroke.
#include "services/settings/AgentSetupSheetModel.h"
#include "services/settings/ProvidersSectionState.h"

#include "services/settings/ProvidersTesting.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

class AgentViewsRefreshTest : public test::ProvidersTest {
protected:
    // Codex and Claude Code connected by setup, with both views open and
    // refreshing as their widgets do.
    void SetUp() override
    {
        ProvidersTest::SetUp();
        installTool(AgentFamily::Codex);
        installTool(AgentFamily::Claude);
        store->updateSettings([](AppSettings& s) { s.improvementSetupStatus = ImprovementSetupStatus::Pending; });
        make();
        connectAll();
        build();
        ASSERT_EQ(store->allImprovementTargets().size(), 2);
        QObject::connect(coordinator.get(), &AgentSetupCoordinator::recordsChanged, [this] {
            ++sheetRefreshes;
            sheet = AgentSetupSheetModel::sheet(*coordinator);
        });
        QObject::connect(section.get(), &ProvidersSectionState::changed, [this] {
            ++providersRefreshes;
            providers = section->savedAgents();
        });
        // Typing goes on: the store is already saving the draft.
        typeDraft(QStringLiteral("Draft"));
        sheetRefreshes = providersRefreshes = 0;
    }

    void typeDraft(const QString& text)
    {
        store->updateSettings([&](AppSettings& s) {
            s.pendingDraft = AppSettings::PendingDraft{.text = text, .savedAt = clock.now()};
        });
    }

    int sheetRefreshes = 0;
    int providersRefreshes = 0;
    AgentSetupSheetModel::Sheet sheet;
    QList<ProvidersSectionState::SavedAgentRow> providers;
};

TEST_F(AgentViewsRefreshTest, AChangeOfFieldsTheyDoNotShowDerivesNoTarget)
{
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"a keystroke in the palette's draft", [&] { typeDraft(QStringLiteral("Draft!")); }},
        {"the draft sent and cleared", [&] { store->updateSettings([](AppSettings& s) { s.pendingDraft.reset(); }); }},
        {"a Workspace choice",
         [&] {
             store->updateSettings(
                 [](AppSettings& s) { s.workspaceBlindTests = !s.workspaceBlindTests.value_or(false); });
         }},
        {"the same document again", [&] { store->setSettings(store->settings()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sheetRefreshes = providersRefreshes = 0;
        const std::uint64_t derived = store->targetDerivations();
        c.change();
        EXPECT_EQ(store->targetDerivations(), derived);
        EXPECT_EQ(sheetRefreshes, 0);
        EXPECT_EQ(providersRefreshes, 0);
    }
}

TEST_F(AgentViewsRefreshTest, AChangeOfATargetRefreshesBothDerivingTheTargetsOncePerRefresh)
{
    using Row = ProvidersSectionState::SavedAgentRow;
    const Uuid claude = store->allImprovementTargets().last().id;
    const auto shown = [&] { return std::ranges::find(providers, claude, &Row::id); };
    // Set Up Agents' Claude Code row: its connection's test, and whether it can run.
    const auto testable = [&] {
        const auto row = std::ranges::find(sheet.rows, AgentFamily::Claude, &AgentSetupSheetModel::Row::family);
        return row != sheet.rows.end() && row->testTarget == claude ? std::optional(row->testEnabled) : std::nullopt;
    };
    struct Case {
        const char* name;
        std::function<bool()> change;
        std::function<bool()> shows;
    };
    const Case cases[] = {
        {"a target hidden", [&] { return store->setImprovementTargetMetadata(claude, std::nullopt, true); },
         [&] { return shown() != providers.end() && shown()->hidden && testable() == false; }},
        {"a target shown again", [&] { return store->setImprovementTargetMetadata(claude, std::nullopt, false); },
         [&] { return shown() != providers.end() && !shown()->hidden && testable() == true; }},
        {"a target removed", [&] { return store->removeImprovementTarget(claude); },
         [&] { return shown() == providers.end() && testable() == std::nullopt; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sheetRefreshes = providersRefreshes = 0;
        const std::uint64_t derived = store->targetDerivations();
        ASSERT_TRUE(c.change());
        EXPECT_GE(sheetRefreshes, 1);
        EXPECT_GE(providersRefreshes, 1);
        EXPECT_EQ(store->targetDerivations() - derived, std::uint64_t(sheetRefreshes + providersRefreshes));
        // What they read is the new state.
        EXPECT_TRUE(c.shows());
        EXPECT_EQ(sheet.rows.size(), AgentFamilies::allCases.size());
    }
}

TEST_F(AgentViewsRefreshTest, ATestedConnectionsStatusOutlivesTypingAndGoesWithTheFirstTargetChange)
{
    const Uuid target = store->allImprovementTargets().first().id;
    improve->nextAnswer = ImprovementResult{QStringLiteral("ok"), std::nullopt, false};
    QCoro::Task<void> testing = coordinator->testConnection(target);
    test::finishTask(testing);
    ASSERT_EQ(coordinator->connectionStatus(target), AgentConnectionStatus::succeeded(std::nullopt));
    sheetRefreshes = providersRefreshes = 0;
    const auto rowText = [&](const AgentSetupSheetModel::Sheet& shown) -> std::optional<QString> {
        const auto row = std::ranges::find(shown.rows, target, &AgentSetupSheetModel::Row::testTarget);
        return row != shown.rows.end() && row->connection ? std::optional(row->connection->text) : std::nullopt;
    };

    // The draft saved at every keystroke is no part of the tested
    // configuration: the row keeps its result and nothing is redrawn.
    typeDraft(QStringLiteral("Draft?"));
    EXPECT_EQ(coordinator->connectionStatus(target), AgentConnectionStatus::succeeded(std::nullopt));
    EXPECT_EQ(sheetRefreshes, 0);
    EXPECT_EQ(rowText(AgentSetupSheetModel::sheet(*coordinator)),
              AgentConnectionStatus::succeeded(std::nullopt).label());

    // A change of the targets ends it, and the views are told once.
    ASSERT_TRUE(store->setImprovementTargetMetadata(store->allImprovementTargets().last().id, std::nullopt, true));
    EXPECT_EQ(coordinator->connectionStatus(target), std::nullopt);
    EXPECT_EQ(sheetRefreshes, 1);
    EXPECT_EQ(rowText(sheet), AgentSetupSheetModel::kNotTested);

    typeDraft(QStringLiteral("Draft?!"));
    EXPECT_EQ(sheetRefreshes, 1);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
