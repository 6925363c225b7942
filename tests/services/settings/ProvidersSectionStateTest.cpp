/*
 * Exercises the state behind the settings section for agents: it builds the section over a real
 * store and, unless a test leaves it out, a coordinator, calls the section's actions, and then
 * reads back what it shows. An action's effect is looked for where it lands: in the store's
 * targets, the coordinator's phase, the window's pending editor or connection test, or the single
 * feedback line. What a test saves or damages before build() is the starting state the section
 * meets. Snapshots such as agentSetup() and savedAgents() don't follow later changes, so the tests
 * fetch them again after each step.
 */
#include "services/settings/ProvidersSectionState.h"

#include "services/settings/ProvidersTesting.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Backend = ImprovementExecutionSettings::Backend;
using Row = ProvidersSectionState::SavedAgentRow;
using test::Options;
using test::runtimePreference;
using ProvidersSectionStateTest = test::ProvidersTest;

TEST_F(ProvidersSectionStateTest, ConnectAgentsSpeaksOnlyWhenSetupCannotOpen)
{
    build();
    // setupOpened counts attempts, not successes: it also rises on the second call, where setup
    // refuses to open. Feedback is therefore the only thing that tells the two outcomes apart.
    section->connectAgents();
    EXPECT_EQ(setupOpened, 1);
    EXPECT_EQ(feedback(), std::nullopt);

    setupOpens = false;
    section->connectAgents();
    EXPECT_EQ(setupOpened, 2);
    EXPECT_EQ(feedback(), ProvidersSectionState::kSetupUnavailable);
}

TEST_F(ProvidersSectionStateTest, WithoutACoordinatorOnlyConnectRecoveryAndFeedbackRemain)
{
    // Saved before the section is built, so the row exists from the start and its missing
    // connection part can be put down to the absent coordinator alone.
    const Uuid id = save(runtimePreference(QStringLiteral("Codex")));
    build({.withCoordinator = false, .withNavigation = true});
    navigation->setAgentRecovery(
        test::recovery(QStringLiteral("Sign in first."), ImprovementRecovery::Action::NativeAuthentication));
    setupOpens = false;
    section->connectAgents();

    // Recovery comes from the navigation and feedback from the section itself, so both survive
    // without a coordinator, while the discoveries come back empty rather than failing.
    const ProvidersSectionState::AgentSetup area = section->agentSetup();
    EXPECT_FALSE(area.hasCoordinator);
    EXPECT_TRUE(area.discoveries.isEmpty());
    EXPECT_EQ(area.recoveryMessage, QStringLiteral("Sign in first."));
    EXPECT_EQ(area.feedback, ProvidersSectionState::kSetupUnavailable);
    ASSERT_TRUE(rowOf(id));
    // The row is still listed, but its connection part is absent as a whole, not merely disabled.
    // Code that reads a row must check for it before using it.
    EXPECT_EQ(rowOf(id)->connection, std::nullopt);
    // The request must be harmless without a coordinator: no connection test becomes pending in
    // the window.
    section->requestConnectionTest(id);
    EXPECT_EQ(window->connectionTest(), std::nullopt);
}

TEST_F(ProvidersSectionStateTest, RescanFollowsTheCoordinatorAndTheStore)
{
    build();
    ProvidersSectionState::AgentSetup idle = section->agentSetup();
    EXPECT_EQ(idle.rescanTitle, QStringLiteral("Rescan Installed Agents"));
    EXPECT_TRUE(idle.rescanEnabled);
    EXPECT_FALSE(idle.showsCancel);

    // While the probe runs the coordinator is busy; Cancel ends the discovery.
    std::optional<ProvidersSectionState::AgentSetup> busy;
    int changes = 0;
    QObject::connect(section.get(), &ProvidersSectionState::changed, [&] { ++changes; });
    // The hook runs in the middle of a probe, the one moment when the busy state can be seen. The
    // snapshot is taken before the cancel, so it records the section as it stood while work was
    // still going on.
    duringProbe = [&](const auto&) {
        busy = section->agentSetup();
        section->rescan();  // refused while busy: no second discovery
        section->cancelAgentWork();
    };
    section->rescan();
    // Discovery finishes through the event loop, so the test keeps it running until the
    // coordinator is idle, for at most 60 seconds.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return coordinator->phase().isIdle(); }, 60s));
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->rescanTitle, QStringLiteral("Checking agents\u2026"));
    EXPECT_FALSE(busy->rescanEnabled);
    EXPECT_TRUE(busy->showsCancel);
    // A single probe shows both that the nested rescan() was refused and that nothing further was
    // probed after the cancel.
    EXPECT_EQ(probed.size(), 1);
    EXPECT_GT(changes, 0) << "the coordinator's changes reach the section";

    const ProvidersSectionState::AgentSetup after = section->agentSetup();
    // A cancelled discovery leaves its explanation in the issue, while the title and the Cancel
    // button return to their idle form.
    EXPECT_EQ(after.issue, QStringLiteral("Discovery cancelled. No agent request was sent."));
    EXPECT_EQ(after.rescanTitle, QStringLiteral("Rescan Installed Agents"));
    EXPECT_FALSE(after.showsCancel);

    // The section is built anew over damaged settings. It is idle here, so a disabled rescan comes
    // from the settings and not from work in progress.
    damageSettings();
    make(standInRuntime());
    build();
    const ProvidersSectionState::AgentSetup protectedArea = section->agentSetup();
    EXPECT_FALSE(protectedArea.rescanEnabled);
    EXPECT_FALSE(protectedArea.showsCancel);
    // Called in spite of the disabled button: the action itself must refuse, which shows in the
    // coordinator staying idle.
    section->rescan();
    EXPECT_TRUE(coordinator->phase().isIdle());
    section->connectAgents();
    EXPECT_EQ(setupOpened, 1) << "Connect Agents stays available";
}

TEST_F(ProvidersSectionStateTest, DiscoveryEntriesShowWhatEachResultCarries)
{
    installTool(AgentFamily::Claude);
    installTool(AgentFamily::Codex);
    build();
    // Codex answers the probe, but its preflight says that admission is unverified. The entry must
    // then differ both from a compatible agent and from one that isn't installed.
    QuirnGenerationCapabilities unverified{.families = test::allFamilyRecords()};
    unverified.preflight = QuirnGenerationPreflight{.cli = QStringLiteral("codex"),
                                                    .status = QStringLiteral("admission_unverified"),
                                                    .executableSHA256 = QString(64, u'e')};
    replies[QStringLiteral("codex")] = unverified;
    discover();

    const auto entries = section->agentSetup().discoveries;
    // Two tools are installed, yet four entries come back: a family without an executable keeps
    // its place and reads "Not found".
    ASSERT_EQ(entries.size(), 4);
    // Bound to the first list of entries, which never changes. Later states need a fresh
    // agentSetup() and their own search, as done below.
    const auto entry = [&](const QString& id) {
        const auto found = std::ranges::find_if(entries, [&](const auto& e) { return e.id == id; });
        EXPECT_NE(found, entries.end()) << id.toStdString();
        return *found;
    };
    const auto claude = entry(QStringLiteral("claude"));
    EXPECT_EQ(claude.label, QStringLiteral("Claude Code \u00B7 Found \u00B7 compatible"));
    EXPECT_EQ(claude.version, QStringLiteral("Version 1.0.0"));
    EXPECT_EQ(claude.executablePath, test::realPath(toolPath(AgentFamily::Claude)));
    EXPECT_EQ(claude.setupOutcome, std::nullopt);

    // Found but unverified: the path is known and shown, while the version stays empty.
    const auto codex = entry(QStringLiteral("codex"));
    EXPECT_EQ(codex.label, QStringLiteral("Codex \u00B7 Found \u00B7 support has not been verified"));
    EXPECT_EQ(codex.version, std::nullopt);
    EXPECT_TRUE(codex.executablePath.has_value());

    const auto grok = entry(QStringLiteral("grok"));
    EXPECT_EQ(grok.label, QStringLiteral("Grok \u00B7 Not found"));
    EXPECT_EQ(grok.version, std::nullopt);
    EXPECT_EQ(grok.executablePath, std::nullopt);

    // A connected family shows its setup outcome under its entry.
    coordinator->setSelectedFamilyIDs({QStringLiteral("claude")});
    // The consent is prepared from the families selected just before, so the selection has to come
    // first. It is empty when there is nothing to consent to, hence the check before it is used.
    const std::optional<AgentSetupConsent> consent = coordinator->prepareConnectionConsent();
    ASSERT_TRUE(consent.has_value());
    connect(*consent);
    EXPECT_EQ(entry(QStringLiteral("claude")).setupOutcome, std::nullopt) << "entries are a snapshot";
    const auto refreshed = section->agentSetup().discoveries;
    const auto connected = std::ranges::find_if(refreshed, [](const auto& e) { return e.id == u"claude"; });
    ASSERT_NE(connected, refreshed.end());
    EXPECT_EQ(connected->setupOutcome, QStringLiteral("Agent configuration saved"));

    // An update rewrites Claude Code: its entry no longer says compatible.
    test::writeFile(toolPath(AgentFamily::Claude), "#!/bin/sh\n# updated\nexit 0\n", 0755);
    // No rescan happens in between: asking for the area again is enough to notice that the file
    // differs from the one checked. The version goes too, since it was read from the earlier file.
    const auto updated = section->agentSetup().discoveries;
    const auto changed = std::ranges::find_if(updated, [](const auto& e) { return e.id == u"claude"; });
    ASSERT_NE(changed, updated.end());
    EXPECT_EQ(changed->label, QStringLiteral("Claude Code \u00B7 Found \u00B7 changed since it was checked \u00B7 "
                                             "Rescan Installed Agents to check it"));
    EXPECT_EQ(changed->version, std::nullopt);
}

TEST_F(ProvidersSectionStateTest, RecoveryShowsItsMessageAndTheGuidanceOfItsAction)
{
    using Action = ImprovementRecovery::Action;
    build({.withNavigation = true});
    EXPECT_EQ(section->agentSetup().recoveryMessage, std::nullopt);
    // Only two actions carry guidance. For the other two the expected value is empty, so the
    // message must appear without a second line.
    const struct {
        Action action;
        std::optional<QString> guidance;
    } cases[] = {
        {Action::NativeAuthentication, QStringLiteral("Use the selected agent\u2019s native sign-in in a terminal, "
                                                      "then return and test or submit explicitly.")},
        {Action::InspectProject, QStringLiteral("Inspect the selected agent\u2019s native project trust and "
                                                "permissions. Scrivlet does not relay approvals or grant native "
                                                "trust.")},
        {Action::Setup, std::nullopt},
        {Action::Settings, std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the action in a failure message, since all the cases share the same expectations.
        SCOPED_TRACE(int(c.action));
        navigation->setAgentRecovery(test::recovery(QStringLiteral("The agent needs attention."), c.action));
        const auto area = section->agentSetup();
        EXPECT_EQ(area.recoveryMessage, QStringLiteral("The agent needs attention."));
        EXPECT_EQ(area.recoveryGuidance, c.guidance);
    }
    EXPECT_TRUE(navigation->agentRecovery().has_value()) << "showing it never clears it";
}

TEST_F(ProvidersSectionStateTest, RowsListEveryTargetWithItsMarkersModelAndRoute)
{
    ImprovementTargetPreference hidden = runtimePreference(QStringLiteral("Hidden Codex"));
    hidden.enabled = false;
    hidden.hidden = true;
    const Uuid hiddenID = save(hidden);
    const Uuid agy = save(runtimePreference(QStringLiteral("Antigravity"), QStringLiteral("agy")));
    // Selects the target that is both disabled and hidden, and gives the primary an explicit
    // execution. That makes the primary a legacy route here, not a placeholder.
    store->updateSettings([&](AppSettings& settings) {
        settings.selectedImprovementTargetID = hiddenID;
        settings.improvementExecution = ImprovementExecutionSettings::defaultValue();
    });
    build();

    const QList<Row> rows = section->savedAgents();
    // The primary comes first, followed by the saved targets in the order they were saved: 1 + 2 =
    // 3 rows.
    ASSERT_EQ(rows.size(), 3);
    const Row& primary = rows.at(0);
    EXPECT_TRUE(primary.isDefault);
    EXPECT_FALSE(primary.isSelected);
    EXPECT_FALSE(primary.showsMakeDefault);
    EXPECT_EQ(primary.routeNote, ProvidersSectionState::kLegacyRoute);
    EXPECT_EQ(primary.model, primary.name) << "a legacy target shows its name as its model";
    EXPECT_EQ(primary.unavailable, std::nullopt);
    EXPECT_EQ(primary.accessibleName, QStringLiteral("Saved agent ") + primary.name);

    const Row& second = rows.at(1);
    EXPECT_EQ(second.id, hiddenID);
    EXPECT_FALSE(second.isDefault);
    EXPECT_TRUE(second.isSelected) << "selected even while disabled and hidden";
    EXPECT_TRUE(second.showsMakeDefault);
    EXPECT_FALSE(second.enabled);
    EXPECT_TRUE(second.hidden);
    EXPECT_EQ(second.model, QStringLiteral("gpt-5"));
    EXPECT_EQ(second.routeNote, ProvidersSectionState::kRuntimeRoute);
    // A connection part is present even when no test is possible. It then carries the reason, here
    // that the agent is switched off and hidden.
    ASSERT_TRUE(second.connection);
    EXPECT_EQ(second.connection->reason,
              QStringLiteral("Enable and show this agent before testing its connection."));
    EXPECT_FALSE(second.connection->testEnabled);

    // Antigravity's reason is shown once, on its own line.
    const Row& third = rows.at(2);
    EXPECT_EQ(third.id, agy);
    EXPECT_EQ(third.model, QStringLiteral("Native default"));
    EXPECT_EQ(third.unavailable, QStringLiteral("Antigravity is unavailable in this Scrivlet release"));
    ASSERT_TRUE(third.connection);
    // The reason is left empty because the unavailable line already gives it, but testing must
    // still be off. An empty reason therefore doesn't mean that a test is allowed.
    EXPECT_EQ(third.connection->reason, std::nullopt);
    EXPECT_FALSE(third.connection->testEnabled);

    // The primary was not created by agent setup, so its reason points there. No test has run, so
    // there is no status either.
    ASSERT_TRUE(primary.connection);
    EXPECT_EQ(primary.connection->reason,
              QStringLiteral("Connect an agent through setup to test its connection here."));
    EXPECT_FALSE(primary.connection->testEnabled);
    EXPECT_EQ(primary.connection->status, std::nullopt);
}

TEST_F(ProvidersSectionStateTest, APrimaryAwaitingSetupIsAPlaceholder)
{
    // Both values matter: setup is pending and no execution is stored. The route note then marks
    // the row as a placeholder.
    store->updateSettings([](AppSettings& settings) {
        settings.improvementSetupStatus = ImprovementSetupStatus::Pending;
        settings.improvementExecution = std::nullopt;
    });
    build();
    ASSERT_FALSE(section->savedAgents().isEmpty());
    EXPECT_EQ(section->savedAgents().front().routeNote, ProvidersSectionState::kPlaceholderRoute);
}

TEST_F(ProvidersSectionStateTest, SwitchesWriteOneFlagAndReportARefusal)
{
    const Uuid id = save(runtimePreference(QStringLiteral("Codex")));
    build();
    // Two separate writes to the same target. Each is followed by a look at the other flag, to
    // show that a write doesn't carry along a stale value for it.
    section->setHidden(id, true);
    EXPECT_TRUE(section->hiddenSwitch(id));
    EXPECT_TRUE(section->enabledSwitch(id)) << "only the flag that was turned";
    section->setEnabled(id, false);
    EXPECT_FALSE(section->enabledSwitch(id));
    EXPECT_TRUE(section->hiddenSwitch(id));
    EXPECT_EQ(feedback(), std::nullopt);

    // A target removed elsewhere: the store refuses, the switches fall back.
    ASSERT_TRUE(store->removeImprovementTarget(id));
    // Asks for hidden = false on the missing target. The switch still reads true afterwards, so
    // the refused value isn't shown as if it had been stored.
    section->setHidden(id, false);
    EXPECT_EQ(feedback(), ProvidersSectionState::kNotUpdated);
    EXPECT_FALSE(section->enabledSwitch(id));
    EXPECT_TRUE(section->hiddenSwitch(id));
}

TEST_F(ProvidersSectionStateTest, MakeDefaultKeepsTheSelectionAndSwapsThePlaces)
{
    const Uuid first = save(runtimePreference(QStringLiteral("First")));
    const Uuid chosen = save(runtimePreference(QStringLiteral("Chosen")));
    store->updateSettings([&](AppSettings& settings) { settings.selectedImprovementTargetID = chosen; });
    build();
    // Remembered before the change, because the front row is a different target afterwards.
    const Uuid formerDefault = section->savedAgents().front().id;

    section->makeDefault(chosen);
    EXPECT_EQ(feedback(), ProvidersSectionState::kDefaultUpdated);
    // The two targets trade places and the rest stay put: default, First, Chosen becomes Chosen,
    // First, default. Moving Chosen to the front would have given Chosen, default, First.
    EXPECT_EQ(order(), (QList<Uuid>{chosen, first, formerDefault}));
    const Row now = *rowOf(chosen);
    EXPECT_TRUE(now.isDefault);
    EXPECT_TRUE(now.isSelected);
    EXPECT_FALSE(now.showsMakeDefault);
    // Selection and default are separate settings. The selection holds an id, not a position, so
    // it still names the same target after the swap.
    EXPECT_EQ(store->settings().selectedImprovementTargetID, chosen);

    // The default itself cannot be made default again; the line keeps only the last message.
    section->makeDefault(chosen);
    EXPECT_EQ(section->agentSetup().feedback, ProvidersSectionState::kDefaultNotChanged);
}

TEST_F(ProvidersSectionStateTest, RemoveActsAtOnceDownToTheEmptyList)
{
    const Uuid saved = save(runtimePreference(QStringLiteral("Codex")));
    build();
    const Uuid primary = section->savedAgents().front().id;
    EXPECT_FALSE(section->showsEmptyList());

    failWrites = true;
    section->remove(primary);  // the default's removal is saved at once, and that save fails
    EXPECT_EQ(feedback(), ProvidersSectionState::kNotRemoved);
    // A failed save must leave the list as it was, with the primary still in front and not just
    // missing from view.
    EXPECT_EQ(order(), (QList<Uuid>{primary, saved}));

    failWrites = false;
    section->remove(primary);
    EXPECT_EQ(feedback(), ProvidersSectionState::kRemoved);
    // With the primary gone, the saved target moves up to the front, and the list isn't empty yet.
    EXPECT_EQ(order(), (QList<Uuid>{saved}));
    EXPECT_FALSE(section->showsEmptyList());

    section->remove(saved);
    EXPECT_TRUE(section->savedAgents().isEmpty());
    EXPECT_TRUE(section->showsEmptyList());
    // Removing the same id twice is reported as a refusal, not passed over in silence.
    section->remove(saved);
    EXPECT_EQ(feedback(), ProvidersSectionState::kNotRemoved);
}

TEST_F(ProvidersSectionStateTest, AddModelTargetStopsAtTwelveSavedTargets)
{
    build();
    // Eleven saved targets plus the default make twelve in all. Adding is still allowed, which
    // proves that the limit of twelve counts saved targets only.
    for (int index = 0; index < 11; ++index)
        save(runtimePreference(QStringLiteral("Target %1").arg(index)));
    EXPECT_TRUE(section->canAddModelTarget()) << "the default target does not count";

    section->addModelTarget();
    ASSERT_TRUE(window->targetEditor().has_value());
    // No existing target marks the editor as one for a new target. The revision records which
    // state of the store it was opened on.
    EXPECT_EQ(window->targetEditor()->existing, std::nullopt);
    EXPECT_EQ(window->targetEditor()->revision, store->currentRevision());
    const Uuid firstRequest = window->targetEditor()->id;
    // Closed before the limit is reached, so an editor seen later can only come from a later
    // request.
    window->cancelTargetEditor();

    save(runtimePreference(QStringLiteral("Twelfth")));
    EXPECT_FALSE(section->canAddModelTarget());
    // At the limit the call does nothing: no editor opens.
    section->addModelTarget();
    EXPECT_EQ(window->targetEditor(), std::nullopt);

    // Takes away the last saved target, bringing the count from twelve back to eleven, so that
    // adding works again.
    ASSERT_TRUE(store->removeImprovementTarget(store->settings().improvementTargets->back().id));
    section->addModelTarget();
    ASSERT_TRUE(window->targetEditor().has_value());
    EXPECT_NE(window->targetEditor()->id, firstRequest) << "every request opens a new editor";
}

// Settings read from a folder that cannot be written have nothing to repair:
// a connection test's reason and agent setup's refusal name the folder and
// what to do, where damaged settings would ask for a repair, and nothing
// opens agent setup there.
TEST_F(ProvidersSectionStateTest, AReadOnlyDataFolderIsNamedWhereDamagedSettingsAskForRepair)
{
    // Pending changes are written out and the store is closed while the folder is still writable.
    // The reopened store then reads them under the read-only condition.
    store->flush();
    store.reset();
    readOnlyFolder = true;
    openStore();
    ASSERT_TRUE(store->isWriteProtected());
    make(standInRuntime());
    build();
    // The shared ending of both messages, which differ only in their subject. A single arg() call
    // fills in both places marked %1.
    const QString words = QStringLiteral("cannot run: Scrivlet cannot write to its data folder %1. To let it, make "
                                         "the folder writable with chmod u+w %1 and start Scrivlet again.")
                              .arg(home.path());
    const QList<Row> rows = section->savedAgents();
    ASSERT_EQ(rows.size(), 1);
    ASSERT_TRUE(rows.front().connection);
    EXPECT_EQ(rows.front().connection->reason, QStringLiteral("Test Connection ") + words);
    EXPECT_FALSE(rows.front().connection->testEnabled);

    // Setup is not offered, and says why before anything is tried.
    EXPECT_FALSE(section->agentSetup().connectEnabled);
    EXPECT_FALSE(section->agentSetup().rescanEnabled);
    // The same words appear here before any action and in the feedback after one, so the user
    // reads one explanation in both places.
    EXPECT_EQ(section->agentSetup().issue, QStringLiteral("Agent setup ") + words);
    section->connectAgents();
    // Unlike with damaged settings, where Connect Agents stays available, setup isn't even
    // attempted here.
    EXPECT_EQ(setupOpened, 0);
    EXPECT_EQ(feedback(), QStringLiteral("Agent setup ") + words);

    // Discovery is also refused by the coordinator with the same words, so the rule doesn't rest
    // on the section's disabled buttons.
    discover();
    EXPECT_EQ(coordinator->issue().value_or(QString()), QStringLiteral("Agent setup ") + words);
}

TEST_F(ProvidersSectionStateTest, WriteProtectedSettingsDisableEveryEdit)
{
    damageSettings();
    make(standInRuntime());
    build();
    EXPECT_FALSE(section->canAddModelTarget());
    const QList<Row> rows = section->savedAgents();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(rows.front().switchesEnabled);
    EXPECT_FALSE(rows.front().actionsEnabled);
    ASSERT_TRUE(rows.front().connection);
    EXPECT_EQ(rows.front().connection->reason, QStringLiteral("Repair Settings before testing this connection."));
    EXPECT_FALSE(rows.front().connection->testEnabled);

    // The actions are called although the row shows them as disabled. edit() opens nothing, while
    // setHidden() reports that the change was not made.
    section->edit(rows.front().id);
    EXPECT_EQ(window->targetEditor(), std::nullopt);
    section->setHidden(rows.front().id, true);
    EXPECT_EQ(feedback(), ProvidersSectionState::kNotUpdated);
    EXPECT_FALSE(section->hiddenSwitch(rows.front().id));
}

TEST_F(ProvidersSectionStateTest, EditHandsTheEditorTheTargetAsStored)
{
    // With no stored execution, the default target has to be turned into an editable preference
    // from the other settings, the Claude path among them.
    store->updateSettings([](AppSettings& settings) {
        settings.improvementExecution = std::nullopt;
        settings.claudeCodeCLIPath = QStringLiteral("/opt/claude/bin/claude");
    });
    ImprovementTargetPreference runtime = runtimePreference(QStringLiteral("Codex"));
    runtime.execution.nativeExecutablePath = QStringLiteral("/usr/bin/codex");
    // Left unset on purpose: the editor must receive a definite false in its place.
    runtime.hidden = std::nullopt;
    save(runtime);
    build();

    const QList<ImprovementTarget> targets = store->allImprovementTargets();
    ASSERT_EQ(targets.size(), 2);
    // The default target comes first. Its preference is put together for the editor, with the
    // legacy backend, a command and a model filled in, while model selection and runtime stay
    // empty.
    const ImprovementTargetPreference legacy = ProvidersSectionState::editedPreference(targets.at(0));
    EXPECT_EQ(legacy.id, targets.at(0).id);
    EXPECT_EQ(legacy.name, targets.at(0).name);
    EXPECT_EQ(legacy.execution.backend, Backend::LegacyClaude);
    EXPECT_EQ(legacy.execution.cli, QStringLiteral("codex"));
    EXPECT_EQ(legacy.execution.model, QStringLiteral("gpt-6.1-sol"));
    EXPECT_EQ(legacy.execution.modelSelection, std::nullopt);
    EXPECT_EQ(legacy.execution.runtime, std::nullopt);
    EXPECT_EQ(legacy.legacyClaudePath, QStringLiteral("/opt/claude/bin/claude"));
    EXPECT_EQ(legacy.hidden, false) << "always given";

    const ImprovementTargetPreference edited = ProvidersSectionState::editedPreference(targets.at(1));
    EXPECT_EQ(edited.execution, runtime.execution);
    // The settings do hold a Claude path, but it belongs to the legacy target and must not leak
    // into a runtime target.
    EXPECT_EQ(edited.legacyClaudePath, std::nullopt);
    EXPECT_EQ(edited.hidden, false);

    section->edit(runtime.id);
    ASSERT_TRUE(window->targetEditor().has_value());
    EXPECT_EQ(window->targetEditor()->existing, edited);
    EXPECT_EQ(window->targetEditor()->revision, store->currentRevision());
    // The window saves the editor's result against that revision.
    ImprovementTargetPreference renamed = edited;
    renamed.name = QStringLiteral("Codex (work)");
    // An empty result means the save went through. The revision the editor was opened on is still
    // current, as nothing has changed the store since.
    EXPECT_EQ(window->saveTarget(renamed), std::nullopt);
    EXPECT_EQ(rowOf(runtime.id)->name, QStringLiteral("Codex (work)"));
}

TEST_F(ProvidersSectionStateTest, ConnectionTestIsRequestedOnlyWhereTheCoordinatorAllowsIt)
{
    installTool(AgentFamily::Claude);
    build();
    connectAll();
    ASSERT_TRUE(coordinator->phase().isIdle());
    // Setup records an outcome for each family. A configured one names the target it created,
    // which is the row to test.
    const auto outcome = coordinator->setupOutcome(QStringLiteral("claude"));
    ASSERT_TRUE(outcome && outcome->kind() == AgentSetupOutcome::Kind::Configured);
    const Uuid target = outcome->targetID();
    const std::optional<Row> row = rowOf(target);
    ASSERT_TRUE(row && row->connection);
    // Whether a test is allowed depends on the machine, so the answer is read from the coordinator
    // and the test follows either branch. The row must agree with it in both.
    const bool allowed = coordinator->canTestConnection(target);
    EXPECT_EQ(row->connection->testEnabled, allowed);

    section->requestConnectionTest(target);
    if (!allowed) {
        // This machine has no usable bundled runtime: the reason shows and nothing is requested.
        EXPECT_EQ(window->connectionTest(), std::nullopt);
        EXPECT_EQ(row->connection->reason, coordinator->unavailableTestConnectionReason(target));
        return;
    }
    ASSERT_TRUE(window->connectionTest().has_value());
    // The request only leaves a pending confirmation in the window. Sending waits for
    // confirmConnectionTest().
    EXPECT_EQ(window->connectionTest()->id, target);

    // Confirmed after the selection moved: nothing is sent.
    store->updateSettings([](AppSettings& settings) { settings.selectedImprovementTargetID = Uuid::generate(); });
    window->confirmConnectionTest();
    EXPECT_EQ(feedback(), SettingsWindowState::kStaleConnectionTest);
    EXPECT_TRUE(improve == nullptr || improve->calls.empty());

    // Confirmed at once: the coordinator tests, and every row waits for it.
    section->requestConnectionTest(target);
    window->confirmConnectionTest();
    // Waits until the call has arrived but leaves it unanswered, which holds the coordinator in
    // its testing phase for the checks that follow.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return improve && !improve->calls.empty(); }, 60s));
    EXPECT_EQ(rowOf(target)->connection->status, QStringLiteral("Testing connection\u2026"));
    for (const Row& each : section->savedAgents()) {
        EXPECT_FALSE(each.connection->testEnabled);
    }
    // A connection test makes the coordinator busy just as a discovery does, so the rescan button
    // takes the same title.
    EXPECT_EQ(section->agentSetup().rescanTitle, QStringLiteral("Checking agents\u2026"));
    // Answering the held call lets the coordinator finish. Without it the wait for idle would run
    // into its time limit.
    improve->answer(ImprovementResult{.text = QStringLiteral("Connected.")});
    EXPECT_TRUE(test::runEventLoopUntil([&] { return coordinator->phase().isIdle(); }, 60s));
    // Only the beginning is compared, and a missing status becomes an empty string, so it fails
    // the check and isn't read as a value.
    EXPECT_TRUE(rowOf(target)->connection->status.value_or(QString()).startsWith(
        QStringLiteral("Connection succeeded")));
}

TEST_F(ProvidersSectionStateTest, WorkspaceProvidersNeedTheirCallback)
{
    build({.withWorkspace = false});
    EXPECT_FALSE(section->showsWorkspaceProviders());
    // Without the callback the call must do nothing. The final count of 1 confirms it, since only
    // the call after the second build() is counted.
    section->openWorkspaceProviders();
    build();
    EXPECT_TRUE(section->showsWorkspaceProviders());
    section->openWorkspaceProviders();
    EXPECT_EQ(workspaceOpened, 1);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
