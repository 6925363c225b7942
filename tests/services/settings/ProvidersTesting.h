/*
 * Puts the Providers section and its window on top of the inherited settings store and
 * coordinator, so that tests can act on the section and look at what reached the store. save() and
 * damageSettings() work on the store alone, while rowOf(), order() and feedback() dereference
 * section or window and so need build() to have run. The callbacks given to the window count into
 * fields of the fixture. The upper layers hold raw pointers or references to the lower ones, so
 * section and window are dropped before history, coordinator and store.
 */
#pragma once

// The Providers section over a real settings store and window state, with the
// setup coordinator of the agent-setup tests behind it (fake tools, probes,
// grants and Improve service).
#include "database/SQLiteDatabase.h"
#include "services/settings/ProvidersSectionState.h"
#include "services/settings/SettingsWindowState.h"
#include "stores/HistoryStore.h"

#include "services/setup/AgentSetupTesting.h"

namespace scrivlet::test {

// A saved target on the runtime: an explicit model, or the native default
// for the tools that only have that.
inline ImprovementTargetPreference runtimePreference(const QString& name, const QString& cli = QStringLiteral("codex"))
{
    ImprovementTargetPreference record;
    record.id = Uuid::generate();
    record.name = name;
    record.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
    record.execution.cli = cli;
    // These two names get the native default and leave model unset; any other name gets the same
    // model in both model and modelSelection.
    if (cli == u"agy" || cli == u"grok") {
        record.execution.modelSelection = ImprovementModelSelection::nativeDefault();
    } else {
        record.execution.model = QStringLiteral("gpt-5");
        record.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
    }
    return record;
}

inline ImprovementRecovery recovery(const QString& message, ImprovementRecovery::Action action)
{
    ImprovementRecovery made;
    made.message = message;
    made.action = action;
    return made;
}

struct Options {
    bool withCoordinator = true;
    bool withNavigation = false;
    bool withWorkspace = true;
};

class ProvidersTest : public AgentSetupTest {
protected:
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<PaletteSettingsNavigation> navigation;
    std::unique_ptr<SettingsWindowState> window;
    std::unique_ptr<ProvidersSectionState> section;
    // What onOpenAgentSetup answers. setupOpened goes up even when this is false, so a test can
    // tell a refused opening from one never asked for.
    bool setupOpens = true;
    int setupOpened = 0;
    int workspaceOpened = 0;

    void build(Options options = {})
    {
        // Both go before history is replaced below, because window holds a raw pointer to it and
        // section refers to window.
        section.reset();
        window.reset();
        // A coordinator that the test made beforehand is kept, so one over another runtime can be
        // set up before build().
        if (options.withCoordinator && !coordinator)
            make(standInRuntime());
        auto db = SQLiteDatabase::open(home.path() + QStringLiteral("/history.sqlite"));
        ASSERT_TRUE(db.has_value());
        history = std::make_unique<HistoryStore>(std::move(*db), StorageHealth::Mode::Persistent, std::nullopt,
                                                 clock);
        if (options.withNavigation)
            navigation = std::make_unique<PaletteSettingsNavigation>();
        SettingsWindowState::Inputs inputs;
        inputs.settingsStore = store.get();
        inputs.historyStore = history.get();
        inputs.navigation = navigation.get();
        // Without the option the window gets null even if the fixture holds a coordinator.
        inputs.agentSetupCoordinator = options.withCoordinator ? coordinator.get() : nullptr;
        inputs.onOpenAgentSetup = [this] {
            ++setupOpened;
            return setupOpens;
        };
        if (options.withWorkspace)
            inputs.onOpenWorkspaceProviders = [this] { ++workspaceOpened; };
        inputs.clock = &clock;
        window = std::make_unique<SettingsWindowState>(std::move(inputs));
        section = std::make_unique<ProvidersSectionState>(*window);
    }

    // The probes, grants and Improve service are fakes; no child is started.
    void TearDown() override
    {
        section.reset();
        window.reset();
        history.reset();
        coordinator.reset();
        store.reset();
    }

    Uuid save(const ImprovementTargetPreference& target)
    {
        EXPECT_TRUE(store->setImprovementTarget(target));
        return target.id;
    }

    // Opens the store again over a settings file that it must not overwrite.
    void damageSettings()
    {
        // Users go before what they use. Section and window stay null after this, so build() must
        // run again before rows or feedback are read.
        section.reset();
        window.reset();
        coordinator.reset();
        store.reset();
        writeFile(settingsPath(), "{\"formatVersion\": 2}", 0600);
        openStore();
        ASSERT_TRUE(store->isWriteProtected());
    }

    std::optional<ProvidersSectionState::SavedAgentRow> rowOf(const Uuid& id) const
    {
        for (const ProvidersSectionState::SavedAgentRow& row : section->savedAgents())
            if (row.id == id)
                return row;
        return std::nullopt;
    }

    QList<Uuid> order() const
    {
        QList<Uuid> ids;
        for (const ProvidersSectionState::SavedAgentRow& row : section->savedAgents())
            ids.append(row.id);
        return ids;
    }

    const std::optional<QString>& feedback() const { return window->providerFeedback(); }
};

} // namespace scrivlet::test
