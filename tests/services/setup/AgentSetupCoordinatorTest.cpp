// Agent setup's discovery and consent: what is accepted, what is dropped as
// stale, and what is refused before anything is written.
#include "AgentSetupTesting.h"
#include "services/settings/AgentSetupSheetModel.h"
#include "services/runtime/QuirnRuntimeTesting.h"


namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::AgentSetupTest;

// Shared by several causes: no discovery yet, settings or runtime changed since, or a managed
// folder that is now reached through a link.
const QString kChanged = QStringLiteral("Agent settings or the runtime changed. Discover again before connecting.");
const QString kNoCompatible =
    QStringLiteral("Choose a compatible agent. Recheck any unknown project grant before connecting again.");
// Names the one tool that changed, even when other selected tools are unchanged.
const QString kClaudeChanged =
    QStringLiteral("Claude Code changed since it was checked. Discover Again before connecting.");

QSet<QString> families(std::initializer_list<const char*> names)
{
    QSet<QString> set;
    for (const char* name : names) {
        set.insert(QString::fromUtf8(name));
    }
    return set;
}

// A saved target with exactly the traits a connection of `family` saves.
ImprovementTargetPreference connectedRecord(AgentFamily family, const QString& path)
{
    const QuirnGenerationFamily record = test::familyRecord(family);
    // Every call makes a new identifier, so two records of the same family are stored as two
    // separate targets. The model name and the model selection come from one record and therefore
    // agree.
    return ImprovementTargetPreference{
        .id = Uuid::generate(),
        .name = AgentFamilies::name(family),
        .execution =
            ImprovementExecutionSettings{
                .backend = ImprovementExecutionSettings::Backend::Quirn,
                .executablePath = QString(),
                .cli = AgentFamilies::rawValue(family),
                .model = record.defaultModelSelection.id(),
                .modelSelection = record.defaultModelSelection,
                .runtime = ImprovementExecutionSettings::Runtime::Bundled,
                .nativeExecutablePath = path,
                .executionMode = QStringLiteral("native"),
                .projectDirectory = std::nullopt,
            },
        .enabled = true,
        .hidden = std::nullopt,
        .legacyClaudePath = std::nullopt,
    };
}

// Adds nothing to the base fixture. Unlike the connection tests it installs no tools up front, so
// each test decides what a discovery can find.
class AgentSetupCoordinatorTest : public AgentSetupTest {};

TEST_F(AgentSetupCoordinatorTest, AcceptedDiscoveryReplacesChoicesAndKeepsMatchingTargetIdentifiers)
{
    installTool(AgentFamily::Codex);
    installTool(AgentFamily::Claude);
    installTool(AgentFamily::Agy);
    const QString codex = test::realPath(toolPath(AgentFamily::Codex));
    // Two targets name a codex executable: the first one's path is looked up.
    ImprovementTargetPreference matching = connectedRecord(AgentFamily::Codex, codex);
    // A decoy for the same family: it has another path and, after the next line, no execution
    // mode, so it must not be taken for the installed Codex.
    ImprovementTargetPreference other = connectedRecord(AgentFamily::Codex, QStringLiteral("/elsewhere/codex"));
    other.execution.executionMode.reset();
    ASSERT_TRUE(store->setImprovementTarget(matching));
    ASSERT_TRUE(store->setImprovementTarget(other));

    AgentSetupCoordinator& setup = make();
    int discoveriesChanged = 0;
    QObject::connect(&setup, &AgentSetupCoordinator::discoveriesChanged, [&] { ++discoveriesChanged; });
    discover();
    EXPECT_EQ(setup.issue(), std::nullopt);
    EXPECT_TRUE(setup.phase().isIdle());
    // Three tools are installed but four results come back, so a family without a tool is listed
    // as well.
    ASSERT_EQ(setup.discoveries().size(), 4u);
    // One signal covers the whole set of results; it is not sent once per family.
    EXPECT_EQ(discoveriesChanged, 1);
    EXPECT_EQ(resolved.front(), std::make_pair(AgentFamily::Codex, codex));
    // Antigravity answers compatible but can never be connected.
    EXPECT_EQ(setup.discoveries()[2].availability, AgentDiscoveryResult::Availability::Compatible);
    // The preselection takes only families that can be connected, which is why agy is missing
    // although it is compatible.
    EXPECT_EQ(setup.selectedFamilyIDs(), families({"codex", "claude"}));

    const std::optional<AgentSetupConsent> consent = setup.prepareConnectionConsent();
    ASSERT_TRUE(consent.has_value());
    ASSERT_EQ(consent->selections.size(), 2);
    // Reusing the saved identifier is what makes a later connection update this target instead of
    // adding another.
    EXPECT_EQ(consent->selections[0].targetID, matching.id);
    // Claude has no saved target, so it gets a new identifier and does not take the one of the
    // leftover Codex record.
    EXPECT_NE(consent->selections[1].targetID, other.id);
    EXPECT_EQ(consent->folder(), managedFolder());
    EXPECT_FALSE(QFileInfo::exists(managedFolder())) << "a consent creates nothing";

    // The same results again notify nobody, and undo the user's toggles.
    setup.setSelectedFamilyIDs(families({"claude"}));
    discover();
    // The new results equal the old ones, so the count stays at 1. The selection is reset all the
    // same, as the next line shows.
    EXPECT_EQ(discoveriesChanged, 1);
    EXPECT_EQ(setup.selectedFamilyIDs(), families({"codex", "claude"}));
    EXPECT_EQ(setup.pendingConsent(), std::nullopt) << "discovery drops the pending consent";

    // Without the native execution mode the target no longer matches.
    matching.execution.executionMode.reset();
    // Stores the record under its old identifier, now without the execution mode.
    ASSERT_TRUE(store->setImprovementTarget(matching));
    discover();
    const std::optional<AgentSetupConsent> unmatched = setup.prepareConnectionConsent();
    ASSERT_TRUE(unmatched.has_value());
    // A single differing trait is enough to get a new identifier, so the connection would leave
    // the saved target as it is.
    EXPECT_NE(unmatched->selections[0].targetID, matching.id);
}

TEST_F(AgentSetupCoordinatorTest, DiscoveryThatLostItsWorldIsDropped)
{
    installTool(AgentFamily::Claude);
    AgentSetupCoordinator& setup = make(standInRuntime());
    discover();
    // A copy, so that the comparisons below are made against the results as they were accepted
    // here.
    const std::vector<AgentDiscoveryResult> accepted = setup.discoveries();
    ASSERT_FALSE(accepted.empty());
    // Installed only after the accepted discovery. A later discovery that was wrongly accepted
    // would now contain Codex as found and differ from the copy; without this line the comparison
    // could not tell the two apart.
    installTool(AgentFamily::Codex);

    struct Case {
        const char* name;
        std::function<void()> duringProbe;
        QString issue;
    };
    const Case cases[] = {
        {"a target saved meanwhile",
         [&] { store->updateSettings([](AppSettings& s) { s.claudeCodeCLIPath = QStringLiteral("/opt/claude"); }); },
         QStringLiteral("Agent settings changed while discovering. Discover again explicitly.")},
        {"cancelled", [&] { setup.cancel(); }, QStringLiteral("Discovery cancelled. No agent request was sent.")},
        {"the runtime rewritten", [&] { rewriteStandInRuntime(); },
         QStringLiteral("Agent settings changed while discovering. Discover again explicitly.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook fires while a probe is under way, after the discovery has noted the state it
        // started from. It refers to the current row, so it is replaced in each round and cleared
        // after the loop.
        duringProbe = [&](const auto&) { c.duringProbe(); };
        discover();
        EXPECT_EQ(setup.issue(), c.issue);
        EXPECT_EQ(setup.discoveries(), accepted);
        EXPECT_TRUE(setup.phase().isIdle());
    }
    // The revision the accepted discovery saw has moved: no consent without a new one.
    duringProbe = nullptr;
    // The earlier results are still listed, but being listed is not enough: consent also checks
    // that the settings and runtime are the ones they were made with.
    EXPECT_EQ(setup.prepareConnectionConsent(), std::nullopt);
    EXPECT_EQ(setup.issue(), kChanged);
}

TEST_F(AgentSetupCoordinatorTest, WriteProtectedSettingsRefuseBeforeAnyProbe)
{
    // The store is closed before its file is broken and then opened again, because the protection
    // is decided from what it reads on opening. A lone brace is not valid JSON.
    store.reset();
    test::writeFile(settingsPath(), "{");
    openStore();
    ASSERT_TRUE(store->isWriteProtected());
    AgentSetupCoordinator& setup = make();
    discover();
    EXPECT_EQ(setup.issue(), guidance(QuirnSetupError::ProtectedConfiguration));
    // The check comes before any tool is run, so settings that cannot be written cost no probe.
    EXPECT_TRUE(probed.isEmpty());
    EXPECT_TRUE(setup.phase().isIdle());
}

TEST_F(AgentSetupCoordinatorTest, UnconfirmedProbeCleanupBlocksEveryLaterOperation)
{
    installTool(AgentFamily::Codex);
    // Replies are keyed by the family's raw name. This one says that the probe's process could not
    // be confirmed as ended.
    replies.emplace(QStringLiteral("codex"), std::unexpected(GenerationError(QuirnSetupError::CleanupUnconfirmed)));
    AgentSetupCoordinator& setup = make();
    discover();
    EXPECT_TRUE(setup.cleanupBlocked());
    EXPECT_EQ(setup.issue(), guidance(QuirnSetupError::CleanupUnconfirmed));
    // None of the results is kept, not even those of families whose probe had no trouble.
    EXPECT_TRUE(setup.discoveries().empty());

    // Remembers the probes made so far; the next discovery must leave the list unchanged to show
    // that it was refused before running anything.
    const QStringList before = probed;
    discover();
    EXPECT_EQ(probed, before);
    EXPECT_FALSE(setup.skip());
    EXPECT_EQ(setup.prepareConnectionConsent(), std::nullopt);
    // The identifier belongs to no saved target. The block is reported first, whatever target is
    // asked about.
    EXPECT_EQ(setup.unavailableTestConnectionReason(Uuid::generate()),
              QStringLiteral("Cleanup is unconfirmed. Inspect native work before restarting Scrivlet."));
    // The ticket of the operation went unconfirmed; nothing is left running.
    EXPECT_EQ(setup.beginShutdown().size(), 1u);
}

// Each row brings the coordinator into a state where consent must be refused, then checks the
// message, that no consent is pending and that no folder was made.
TEST_F(AgentSetupCoordinatorTest, ConsentRefusals)
{
    installTool(AgentFamily::Codex);
    installTool(AgentFamily::Claude);
    struct Case {
        const char* name;
        std::function<void(AgentSetupCoordinator&)> arrange;
        QString issue;
    };
    const Case cases[] = {
        {"no discovery yet", [](AgentSetupCoordinator&) {}, kChanged},
        {"a target saved since discovery",
         [&](AgentSetupCoordinator&) {
             discover();
             store->updateSettings([](AppSettings& s) { s.claudeCodeCLIPath = QStringLiteral("/opt/claude"); });
         },
         kChanged},
        {"the managed folder's path goes through a link",
         [&](AgentSetupCoordinator&) {
             discover();
             const QString real = home.path() + QStringLiteral("/real-folder");
             ASSERT_TRUE(QDir().mkpath(real));
             // Made after the discovery, so the managed path is a link only by the time consent
             // looks at it.
             test::makeLink(real, managedFolder());
         },
         kChanged},
        {"the runtime rewritten since discovery",
         [&](AgentSetupCoordinator&) {
             discover();
             rewriteStandInRuntime();
         },
         kChanged},
        {"only a family that cannot connect",
         [&](AgentSetupCoordinator& setup) {
             discover();
             // Neither family can be connected here, so the selection has nothing to offer even
             // though the discovery itself is still current.
             setup.setSelectedFamilyIDs(families({"agy", "grok"}));
         },
         kNoCompatible},
        {"one of two executables replaced since discovery",
         [&](AgentSetupCoordinator&) {
             discover();
             // Codex is untouched and still selected, but one changed tool refuses the whole
             // consent instead of being left out of it.
             test::writeFile(toolPath(AgentFamily::Claude), "#!/bin/sh\nexit 1\n", 0755);
         },
         kClaudeChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        coordinator.reset();
        // Removes the link an earlier row made in place of the folder, not the directory it points
        // to.
        QFile::remove(managedFolder());
        // Puts back the tool that a row may have overwritten, before the new coordinator discovers
        // it.
        installTool(AgentFamily::Claude);
        AgentSetupCoordinator& setup = make(standInRuntime());
        c.arrange(setup);
        EXPECT_EQ(setup.prepareConnectionConsent(), std::nullopt);
        EXPECT_EQ(setup.issue(), c.issue);
        EXPECT_EQ(setup.pendingConsent(), std::nullopt);
        // The managed path may hold the link that the test made itself, but no real folder: a
        // refused consent creates nothing.
        EXPECT_FALSE(QFileInfo::exists(managedFolder()) && !QFileInfo(managedFolder()).isSymLink());
    }
}

TEST_F(AgentSetupCoordinatorTest, AToolUpdatedOnDiskSinceDiscoveryReadsAsChangedUntilDiscoveredAgain)
{
    namespace Model = AgentSetupSheetModel;
    installTool(AgentFamily::Codex);
    installTool(AgentFamily::Claude);
    AgentSetupCoordinator& setup = make(standInRuntime());
    discover();
    // Builds the row anew on each call, so it shows the tool as it is on disk at that moment and
    // not as it was when discovered.
    const auto status = [&](AgentFamily family) { return Model::row(setup, family).status; };
    ASSERT_EQ(status(AgentFamily::Claude), (Model::Line{QStringLiteral("Found \u00B7 compatible"), true, false}));

    // An update rewrites the tool in place, as a package manager does.
    test::writeFile(toolPath(AgentFamily::Claude), "#!/bin/sh\n# updated\nexit 0\n", 0755);
    const Model::Row claude = Model::row(setup, AgentFamily::Claude);
    // The row changes without a discovery or a signal in between. The new script still exits with
    // 0, so it is the file that is compared and not how the tool behaves.
    EXPECT_EQ(claude.status, (Model::Line{Model::kChangedSinceChecked, false, true}));
    EXPECT_EQ(claude.version, Model::kVersionUnknown) << "the version checked was the old file's";
    EXPECT_TRUE(status(AgentFamily::Codex).success) << "an unchanged tool keeps its check";
    // Consent checks the file for itself, and Codex being unchanged does not help.
    EXPECT_EQ(setup.prepareConnectionConsent(), std::nullopt);
    EXPECT_EQ(setup.issue(), kClaudeChanged);

    // Discover Again is what helps.
    discover();
    EXPECT_TRUE(status(AgentFamily::Claude).success);
    EXPECT_TRUE(setup.prepareConnectionConsent().has_value()) << setup.issue().value_or(QString()).toStdString();
}

// An Improve elsewhere could not confirm its cleanup in the managed folder:
// setup says so in the words the palette, Compare and the Workspace use, and
// offers nothing that would run an agent there.
TEST_F(AgentSetupCoordinatorTest, AnImproveCleanupUnconfirmedElsewhereIsSaidAndNothingThatRunsIsOffered)
{
    namespace Model = AgentSetupSheetModel;
    installTool(AgentFamily::Codex);
    AgentSetupCoordinator& setup = make(standInRuntime());
    discover();
    ASSERT_TRUE(Model::sheet(setup).actionBar.connectEnabled);
    EXPECT_EQ(Model::sheet(setup).notice, std::nullopt);

    // The folder does not exist yet, since discovery creates none, and a lease can only be taken
    // on a folder that can be captured.
    ASSERT_TRUE(QDir().mkpath(managedFolder()));
    const auto lease = leases->reserve(*ImprovementProjectReference::capture(managedFolder()));
    ASSERT_TRUE(lease);
    // Plays the part of the other Improve: its lease is neither released nor in ordinary use, but
    // marked as one whose work may still be running.
    leases->markUncertain(*lease);

    // Nothing told the coordinator about the lease. The sheet is worked out from the current state
    // each time it is asked for.
    const Model::Sheet sheet = Model::sheet(setup);
    EXPECT_EQ(sheet.notice, ScrivletError::cleanupRefusalMessage());
    EXPECT_FALSE(sheet.actionBar.connectEnabled);
    EXPECT_TRUE(sheet.actionBar.discoverEnabled) << "discovery runs no agent in the folder";
    EXPECT_EQ(setup.unavailableTestConnectionReason(Uuid::generate()), ScrivletError::cleanupRefusalMessage());
    EXPECT_EQ(setup.prepareConnectionConsent(), std::nullopt);
    EXPECT_EQ(setup.issue(), ScrivletError::cleanupRefusalMessage());
    // This flag is only about setup's own work. Setting it for a lease held elsewhere would also
    // stop discovery, which stays on offer here.
    EXPECT_FALSE(setup.cleanupBlocked()) << "setup's own work ended cleanly";
}

TEST_F(AgentSetupCoordinatorTest, OnlyTheLatestConsentConnects)
{
    installTool(AgentFamily::Claude);
    installTool(AgentFamily::Codex);
    AgentSetupCoordinator& setup = make();
    discover();
    // Ticked in another order: the consent keeps the discovery's.
    setup.setSelectedFamilyIDs(families({"claude", "codex"}));
    // Both consents cover the same selection, so only the identifier tells them apart. The second
    // replaces the first as the pending one.
    const std::optional<AgentSetupConsent> older = setup.prepareConnectionConsent();
    const std::optional<AgentSetupConsent> newer = setup.prepareConnectionConsent();
    ASSERT_TRUE(older && newer);
    EXPECT_NE(older->id, newer->id);
    EXPECT_EQ(newer->selections[0].discovery.family, AgentFamily::Codex);
    EXPECT_EQ(setup.pendingConsent(), newer);

    connect(*older);
    EXPECT_EQ(setup.issue(), QStringLiteral("That selection changed. Discover and review the agents again."));
    // A refused connect drops the pending consent even when a different one was handed in, so the
    // user has to review the agents again.
    EXPECT_EQ(setup.pendingConsent(), std::nullopt);
    EXPECT_TRUE(grants.empty());
    // The refusal goes to the issue and leaves no outcome for any family, since none was
    // attempted.
    EXPECT_TRUE(setup.outcomes().empty());
    // The newer one went with the refusal.
    connect(*newer);
    EXPECT_TRUE(grants.empty());

    // Declining or closing the window drops the consent.
    setup.prepareConnectionConsent();
    setup.declineConnection();
    EXPECT_EQ(setup.pendingConsent(), std::nullopt);
    setup.prepareConnectionConsent();
    setup.dismiss();
    EXPECT_EQ(setup.pendingConsent(), std::nullopt);
    // A cancel keeps the consent on screen but makes it stale.
    const std::optional<AgentSetupConsent> beforeCancel = setup.prepareConnectionConsent();
    setup.cancel();
    // Unlike declining or dismissing, cancel leaves the consent in place, so being pending does
    // not by itself mean that it can still be connected.
    ASSERT_EQ(setup.pendingConsent(), beforeCancel);
    connect(*beforeCancel);
    EXPECT_EQ(setup.issue(), QStringLiteral("That selection changed. Discover and review the agents again."));
    EXPECT_TRUE(grants.empty());
}

TEST_F(AgentSetupCoordinatorTest, AConsentGoesStaleWhenTheTargetsMove)
{
    installTool(AgentFamily::Claude);
    AgentSetupCoordinator& setup = make();
    discover();
    const std::optional<AgentSetupConsent> consent = setup.prepareConnectionConsent();
    ASSERT_TRUE(consent.has_value());
    // One saved path is enough to make the consent stale. Because this happens before connect(),
    // it is reported as an issue; the same change during a grant is recorded as the family's
    // outcome instead.
    store->updateSettings([](AppSettings& s) { s.claudeCodeCLIPath = QStringLiteral("/opt/claude"); });
    connect(*consent);
    EXPECT_EQ(setup.issue(), QStringLiteral("That selection changed. Discover and review the agents again."));
    EXPECT_TRUE(grants.empty());
    // The staleness check comes before the first step that touches the disk, so not even the empty
    // folder is left behind.
    EXPECT_FALSE(QFileInfo::exists(managedFolder()));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
