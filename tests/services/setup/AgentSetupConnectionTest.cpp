// Connecting agents: each family's private configuration, grant of the managed
// Improve folder and saved target, and how each kind of failure is recorded.
#include "AgentSetupTesting.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Outcome = AgentSetupOutcome;
using test::AgentSetupTest;

// Expected when the grant call returns a result that says it failed. When the call returns a
// QuirnSetupError instead, the expected text comes from guidance(). Outcomes are compared whole,
// so the wording here must match exactly.
const QString kAccessFailed =
    QStringLiteral("Project access setup failed. Inspect the private configuration before an explicit retry.");
const QString kSettingsChanged = QStringLiteral("Settings changed while connecting. Review Providers and try again.");

// Builds a scripted grant reply that ends in a setup error. Cancellation and setup errors share
// one error channel as a variant, so the alternative has to be named; the case for a cancelled
// grant builds the other alternative itself.
QuirnProjectPermission::AllowOutcome failedWith(QuirnSetupError error)
{
    return std::unexpected(std::variant<CancellationError, QuirnSetupError>(error));
}

class AgentSetupConnectionTest : public AgentSetupTest {
protected:
    // The base fixture goes first because installTool and the store come from it. The Pending
    // status is what a complete connection later turns into Completed. It is flushed here so that
    // every test starts with that write already settled.
    void SetUp() override
    {
        AgentSetupTest::SetUp();
        installTool(AgentFamily::Codex);
        installTool(AgentFamily::Claude);
        store->updateSettings([](AppSettings& s) { s.improvementSetupStatus = ImprovementSetupStatus::Pending; });
        ASSERT_FALSE(store->flush().has_value());
    }

    // An empty result means the family was never reached, which the tests keep apart from a family
    // that was tried and failed. It reads the fixture's coordinator, so make() must have run.
    std::optional<Outcome> outcome(AgentFamily family) const
    {
        const auto found = coordinator->outcomes().find(AgentFamilies::rawValue(family));
        return found != coordinator->outcomes().end() ? std::optional(found->second) : std::nullopt;
    }

    // Whether the managed folder can be leased now: no lease of setup is left.
    bool folderIsFree()
    {
        const auto project = ImprovementProjectReference::capture(managedFolder());
        // A folder that cannot be captured, for instance because setup never created it, counts as
        // free: there is nothing to hold a lease on.
        if (!project) {
            return true;
        }
        // The check takes a real lease rather than asking about one. It must therefore give the
        // lease back, or the check itself would make the next call report the folder as in use.
        const auto token = leases->reserve(*project);
        if (!token) {
            return false;
        }
        leases->release(*token);
        return true;
    }
};

TEST_F(AgentSetupConnectionTest, ConnectsEachFamilyAndRecordsSetupAsCompleted)
{
    AgentSetupCoordinator& setup = make();
    connectAll();
    ASSERT_EQ(setup.issue(), std::nullopt);

    // Codex took the unconfigured primary slot; Claude Code was appended.
    const AppSettings& saved = store->settings();
    ASSERT_TRUE(saved.primaryImprovementTargetID.has_value());
    EXPECT_EQ(outcome(AgentFamily::Codex), Outcome::configured(*saved.primaryImprovementTargetID));
    EXPECT_EQ(saved.selectedImprovementTargetID, saved.primaryImprovementTargetID);
    ASSERT_TRUE(saved.improvementExecution.has_value());
    EXPECT_EQ(saved.improvementExecution->cli, QStringLiteral("codex"));
    EXPECT_EQ(saved.improvementExecution->model, QStringLiteral("codex-model"));
    EXPECT_EQ(saved.improvementExecution->nativeExecutablePath, test::realPath(toolPath(AgentFamily::Codex)));
    EXPECT_EQ(saved.improvementExecution->executionMode, QStringLiteral("native"));
    EXPECT_EQ(saved.improvementExecution->runtime, ImprovementExecutionSettings::Runtime::Bundled);
    // Two connected families leave one list entry, because the primary target lives in
    // improvementExecution and only the second family goes into improvementTargets.
    ASSERT_TRUE(saved.improvementTargets && saved.improvementTargets->size() == 1);
    EXPECT_EQ(saved.improvementTargets->front().name, QStringLiteral("Claude Code"));
    EXPECT_EQ(outcome(AgentFamily::Claude), Outcome::configured(saved.improvementTargets->front().id));
    EXPECT_EQ(saved.improvementSetupStatus, ImprovementSetupStatus::Completed);
    EXPECT_TRUE(setup.completed());
    EXPECT_EQ(setup.setupOutcome(QStringLiteral("codex")), outcome(AgentFamily::Codex));

    // Only Codex gets the folder's repository; both are granted the same folder.
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_TRUE(grants[0].withRepository);
    EXPECT_FALSE(grants[1].withRepository);
    EXPECT_EQ(grants[0].project.path, test::realPath(managedFolder()));
    EXPECT_EQ(grants[1].project, grants[0].project);
    // Qt keeps the group bits in 0x0070 and the bits for others in 0x0007, so a zero result means
    // that only the owner has access to the folder.
    EXPECT_EQ(QFileInfo(managedFolder()).permissions() & 0x0077, 0);
    EXPECT_TRUE(folderIsFree());
    EXPECT_TRUE(setup.phase().isIdle());

    // Connecting again updates the same targets, without a new discovery.
    const std::optional<AgentSetupConsent> again = setup.prepareConnectionConsent();
    ASSERT_TRUE(again.has_value()) << setup.issue().value_or(QString()).toStdString();
    connect(*again);
    // Still one entry: the second connection found the saved target and replaced it. An appended
    // duplicate would make this 2.
    EXPECT_EQ(store->settings().improvementTargets->size(), 1);
    EXPECT_EQ(store->settings().primaryImprovementTargetID, saved.primaryImprovementTargetID);
}

TEST_F(AgentSetupConnectionTest, ACancelBeforeTheGrantStopsWithoutAnyGrant)
{
    AgentSetupCoordinator& setup = make();
    discover();
    const std::optional<AgentSetupConsent> consent = setup.prepareConnectionConsent();
    ASSERT_TRUE(consent.has_value());
    // The private configuration is being prepared.
    QCoro::Task<void> connecting = setup.connect(*consent);
    // connect() runs as far as its first suspension before it hands back the task, so the phase
    // has already changed although nothing has been awaited.
    EXPECT_EQ(setup.phase(), AgentSetupPhase::connecting());
    // The cancel has to fall between connect() and finishTask(). Once the task is driven to its
    // end, the grant would already have been requested.
    setup.cancel();
    test::finishTask(connecting);
    EXPECT_EQ(outcome(AgentFamily::Codex),
              Outcome::failed(QStringLiteral("Connection cancelled before the project grant was requested."), false));
    // The cancel ends the whole loop, so Claude gets no outcome at all rather than a cancelled
    // one.
    EXPECT_EQ(outcome(AgentFamily::Claude), std::nullopt);
    EXPECT_TRUE(grants.empty());
    EXPECT_TRUE(setup.phase().isIdle());
    EXPECT_FALSE(setup.completed());
}

TEST_F(AgentSetupConnectionTest, WithoutARecordedSetupStatusCompletionIsNotSaved)
{
    // Undoes the Pending that SetUp stored. completed() still turns true below, so it does not
    // depend on the saved status; connecting only advances a status that was already recorded.
    store->updateSettings([](AppSettings& s) { s.improvementSetupStatus.reset(); });
    AgentSetupCoordinator& setup = make();
    connectAll();
    EXPECT_TRUE(setup.completed());
    EXPECT_EQ(store->settings().improvementSetupStatus, std::nullopt);
}

// Each row scripts one fault, connects Codex and then Claude, and checks both outcomes and the
// number of grants. Rows share the settings store and the disk, so the end of the loop must undo
// whatever a row may have changed there.
TEST_F(AgentSetupConnectionTest, EachFailureIsRecordedForItsFamily)
{
    // The label of a failed outcome starts with this text exactly when the grant had been saved
    // before the failure.
    const QString preserved = QStringLiteral("Project grant saved. ");
    struct Case {
        const char* name;
        std::function<void()> arrange;  // before the consent is connected
        std::optional<Outcome> codex;
        std::optional<Outcome> claude;  // none: not reached
        // Counts requested grants, including refused ones. A family that fails before its request
        // adds nothing, so 1 can mean that the loop stopped after Codex or that only Claude got as
        // far as asking.
        std::size_t grants;
        bool folderLeased = false;  // a lease outlives the connection
    };
    // The real identifier is created while connecting and cannot be written into the table, so an
    // empty one fills the place.
    const std::optional<Outcome> claudeConfigured = Outcome::configured(Uuid());  // compared by kind below
    const Case cases[] = {
        {"the runtime refused the grant",
         [&] {
             // A single scripted reply meets Codex, which is first in line. Claude then finds no
             // reply left and gets the ordinary successful grant, hence two grants and a
             // configured Claude.
             grantReplies = {QuirnAllowResult{QStringLiteral("failed"), false, QStringLiteral("denied")}};
         },
         Outcome::failed(kAccessFailed, false), claudeConfigured, 2},
        {"cancelled while a refused grant ran",
         [&] {
             // The cancel does not hide a definite answer: the refusal is still recorded as a
             // failure. It does stop the loop, so Claude is never asked.
             duringGrant = [&](const auto&) { coordinator->cancel(); };
             grantReplies = {QuirnAllowResult{QStringLiteral("failed"), false, QStringLiteral("denied")}};
         },
         Outcome::failed(kAccessFailed, false), std::nullopt, 1},
        {"the grant's outcome is unknown", [&] { grantReplies = {failedWith(QuirnSetupError::OutcomeUnknown)}; },
         Outcome::grantOutcomeUnknown(std::nullopt), claudeConfigured, 2},
        {"the grant failed otherwise", [&] { grantReplies = {failedWith(QuirnSetupError::NativeMissing)}; },
         Outcome::failed(guidance(QuirnSetupError::NativeMissing), false), claudeConfigured, 2},
        {"the grant's child could not be confirmed ended",
         [&] { grantReplies = {failedWith(QuirnSetupError::CleanupUnconfirmed)}; },
         Outcome::grantOutcomeUnknown(std::nullopt), std::nullopt, 1, true},
        {"cancelled while the grant ran",
         [&] {
             // Here the reply itself is a cancellation, so nobody can tell whether the grant took
             // effect. The outcome is unknown with no statement about the grant, unlike the
             // refused grant above.
             duringGrant = [&](const auto&) { coordinator->cancel(); };
             grantReplies = {std::unexpected(std::variant<CancellationError, QuirnSetupError>(CancellationError{}))};
         },
         Outcome::grantOutcomeUnknown(std::nullopt), std::nullopt, 1},
        {"cancelled after the grant was saved", [&] { duringGrant = [&](const auto&) { coordinator->cancel(); }; },
         Outcome::grantOutcomeUnknown(true), std::nullopt, 1},
        {"a target saved while the grant ran",
         [&] {
             // The settings move after the consent was accepted but before the target is saved.
             // The grant is already in place, hence the true in the outcome, and the loop stops
             // because the rest of the consent rests on the same old settings.
             duringGrant = [&](const auto&) {
                 store->updateSettings([](AppSettings& s) { s.claudeCodeCLIPath = QStringLiteral("/opt/claude"); });
             };
         },
         Outcome::failed(kSettingsChanged, true), std::nullopt, 1},
        {"the grant did not reach the private configuration", [&] { writeGrant = false; },
         Outcome::grantOutcomeUnknown(true), Outcome::grantOutcomeUnknown(true), 2},
        {"an existing private configuration names another command",
         [&] {
             ASSERT_TRUE(QDir().mkpath(configDirectory));
             // The entry is in place before connecting, and Codex is turned away without a grant
             // request. The one grant counted is Claude's.
             grantInConfiguration(QStringLiteral("codex"), QStringLiteral("/usr/bin/other"), std::nullopt);
         },
         Outcome::failed(guidance(QuirnSetupError::ProtectedConfiguration), false), claudeConfigured, 1},
        {"the executable was replaced after the consent",
         [&] { test::writeFile(toolPath(AgentFamily::Codex), "#!/bin/sh\nexit 2\n", 0755); },
         Outcome::failed(guidance(QuirnSetupError::NativeMissing), false), claudeConfigured, 1},
        {"the folder is leased by a running request",
         [&] {
             // Setup would normally create the folder, but a lease needs an existing one to
             // capture. The row therefore makes it with owner-only access, as setup does.
             ASSERT_TRUE(QDir().mkpath(managedFolder()));
             QFile(managedFolder()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner);
             // Nothing releases this lease, so it is still held when folderIsFree() looks. Both
             // families need the same folder, so both fail and no grant is requested.
             ASSERT_TRUE(leases->reserve(*ImprovementProjectReference::capture(managedFolder())).has_value());
         },
         Outcome::failed(
             QStringLiteral("The project folder is in use by a running request. Try again when it settles."), false),
         Outcome::failed(
             QStringLiteral("The project folder is in use by a running request. Try again when it settles."), false),
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        coordinator.reset();
        // A new lease registry drops the leases that two rows leave behind on purpose. Without it,
        // the rows after them would find the folder in use.
        leases = std::make_unique<ImprovementProjectCoordinator>();
        grants.clear();
        grantReplies.clear();
        duringGrant = nullptr;
        writeGrant = true;
        AgentSetupCoordinator& setup = make();
        discover();
        const std::optional<AgentSetupConsent> consent = setup.prepareConnectionConsent();
        ASSERT_TRUE(consent.has_value());
        // Runs after the consent on purpose. A tool replaced earlier, for example, would already
        // be refused by prepareConnectionConsent() and connect() would never see it.
        c.arrange();
        connect(*consent);
        EXPECT_EQ(outcome(AgentFamily::Codex), c.codex);
        const std::optional<Outcome> claude = outcome(AgentFamily::Claude);
        // Must be fatal on a mismatch, since the lines below dereference c.claude whenever Claude
        // has an outcome.
        ASSERT_EQ(claude.has_value(), c.claude.has_value());
        if (claude) {
            EXPECT_EQ(claude->kind(), c.claude->kind());
            if (c.claude->kind() != Outcome::Kind::Configured) {
                EXPECT_EQ(*claude, *c.claude);
            }
        }
        EXPECT_EQ(grants.size(), c.grants);
        EXPECT_FALSE(setup.completed());
        EXPECT_TRUE(setup.phase().isIdle());
        EXPECT_EQ(setup.issue(), std::nullopt) << "a family's failure never goes to the issue";
        if (outcome(AgentFamily::Codex)->kind() == Outcome::Kind::Failed) {
            EXPECT_EQ(outcome(AgentFamily::Codex)->label().startsWith(preserved),
                      outcome(AgentFamily::Codex)->grantSaved().value_or(false));
        }
        // Setup leaves no lease of its own, except after an unconfirmed cleanup.
        EXPECT_EQ(folderIsFree(), !c.folderLeased);
        // Restore what the case changed on disk.
        installTool(AgentFamily::Codex);
        // Grants written by one row must not be found by the next. In particular, the Codex entry
        // naming /usr/bin/other would still be there for the rows that follow.
        QFile::remove(configDirectory + QStringLiteral("/codex.json"));
        QFile::remove(configDirectory + QStringLiteral("/claude.json"));
        // Empties the primary slot and the list together, so that Codex again meets an
        // unconfigured primary slot in the next row.
        store->updateSettings([](AppSettings& s) {
            s.improvementTargets.reset();
            s.improvementExecution.reset();
            s.primaryImprovementTargetID.reset();
            s.primaryImprovementTargetMetadata.reset();
            s.selectedImprovementTargetID.reset();
        });
    }
}

TEST_F(AgentSetupConnectionTest, AnUnknownGrantBlocksTheNextConsentUntilRechecked)
{
    AgentSetupCoordinator& setup = make();
    grantReplies = {failedWith(QuirnSetupError::OutcomeUnknown)};
    connectAll();
    ASSERT_EQ(outcome(AgentFamily::Codex), Outcome::grantOutcomeUnknown(std::nullopt));
    // A new discovery does not clear it.
    discover();
    // Codex is selected again after the discovery, and its unknown grant blocks the whole consent,
    // although Claude alone could be connected.
    EXPECT_EQ(setup.prepareConnectionConsent(), std::nullopt);
    EXPECT_EQ(setup.issue(),
              QStringLiteral("Choose a compatible agent. Recheck any unknown project grant before connecting again."));
    // Leaving Codex out of the selection is enough to get a consent for the remaining family.
    setup.setSelectedFamilyIDs({QStringLiteral("claude")});
    EXPECT_TRUE(setup.prepareConnectionConsent().has_value());
}

TEST_F(AgentSetupConnectionTest, AFailedSaveKeepsEarlierTargetsAndStops)
{
    installTool(AgentFamily::Grok);
    // The running grant is already counted in grants, so writes start to fail during the second
    // one. By then Codex's target is saved, and Claude's is the first that cannot be.
    duringGrant = [&](const auto&) { failWrites = grants.size() == 2; };
    AgentSetupCoordinator& setup = make();
    connectAll();
    EXPECT_EQ(outcome(AgentFamily::Codex)->kind(), Outcome::Kind::Configured);
    const std::optional<Outcome> claude = outcome(AgentFamily::Claude);
    ASSERT_TRUE(claude.has_value());
    EXPECT_EQ(claude->kind(), Outcome::Kind::Failed);
    // The grant comes before the target is saved, so a failed save still has to report that the
    // grant exists.
    EXPECT_EQ(claude->grantSaved(), true);
    EXPECT_EQ(outcome(AgentFamily::Grok), std::nullopt) << "the third family is not attempted";
    EXPECT_EQ(grants.size(), 2u);
    EXPECT_TRUE(store->settings().improvementExecution.has_value());
    EXPECT_FALSE(setup.completed());
    failWrites = false;
}

TEST_F(AgentSetupConnectionTest, AThirteenthTargetIsRefusedForItsFamilyOnly)
{
    store->updateSettings([](AppSettings& s) {
        QList<ImprovementTargetPreference> full;
        // Fills the list to its limit with entries that name no native executable or execution
        // mode. None of them passes for a connected target, so each family would need a new entry.
        for (int index = 0; index < AppSettings::kMaximumImprovementTargets; ++index) {
            ImprovementTargetPreference entry;
            entry.id = Uuid::generate();
            entry.name = QStringLiteral("Saved %1").arg(index);
            entry.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
            entry.execution.cli = QStringLiteral("claude");
            entry.execution.model = QStringLiteral("sonnet");
            full.append(entry);
        }
        s.improvementTargets = full;
        s.improvementSetupStatus.reset();
    });
    AgentSetupCoordinator& setup = make();
    connectAll();
    const Outcome refused = Outcome::failed(guidance(QuirnSetupError::ProtectedConfiguration), true);
    // improvementExecution is unset, yet Codex is refused too: a full list also closes the way
    // through the primary slot. The true in the outcome shows that the refusal comes after the
    // grant.
    EXPECT_EQ(outcome(AgentFamily::Codex), refused);
    EXPECT_EQ(outcome(AgentFamily::Claude), refused) << "the loop goes on after a refused insert";
    EXPECT_EQ(store->settings().improvementTargets->size(), AppSettings::kMaximumImprovementTargets);
    EXPECT_FALSE(setup.completed());
}

TEST_F(AgentSetupConnectionTest, ASecondConnectWhileOneRunsIsRefusedAndLeavesItAlone)
{
    AgentSetupCoordinator& setup = make();
    discover();
    const std::optional<AgentSetupConsent> consent = setup.prepareConnectionConsent();
    ASSERT_TRUE(consent.has_value());
    bool refusedInside = false;
    duringGrant = [&](const auto&) {
        // The hook runs during each family's grant. The flag limits the nested attempt to the
        // first one, and is set before the attempt is made.
        if (refusedInside) {
            return;
        }
        refusedInside = true;
        QCoro::Task<void> second = coordinator->connect(*consent);
        // The refusal comes without suspending, so the nested task is finished at once and need
        // not be driven.
        EXPECT_TRUE(second.isReady());
        EXPECT_EQ(coordinator->issue(),
                  QStringLiteral("That selection changed. Discover and review the agents again."));
    };
    connect(*consent);
    EXPECT_TRUE(refusedInside);
    EXPECT_EQ(outcome(AgentFamily::Claude)->kind(), Outcome::Kind::Configured);
    // The refusal's message outlives the connection that went on: finishing successfully does not
    // clear it.
    EXPECT_EQ(setup.issue(), QStringLiteral("That selection changed. Discover and review the agents again."));
    EXPECT_TRUE(setup.completed());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
