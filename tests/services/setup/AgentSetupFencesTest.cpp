// What ends agent setup's results while they wait or run: a change of the
// targets or the selection does; the palette's draft (saved at every
// keystroke), its last result and the other preferences never do.
#include "AgentSetupTesting.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Status = AgentConnectionStatus;
using test::AgentSetupTest;

// Compared word for word with the coordinator's issue: in the open-consent case this text is the
// sign that connecting was refused, so a rewording in the coordinator has to be repeated here.
const QString kSelectionChanged = QStringLiteral("That selection changed. Discover and review the agents again.");
const QString kChangedWhileDiscovering =
    QStringLiteral("Agent settings changed while discovering. Discover again explicitly.");

// A complete record with one output. The selected result has to be that output's own identifier,
// which is why the output is built first and its id reused below.
LastResultRecord lastResult(const Date& now)
{
    PaletteRetainedOutput output;
    output.id = Uuid::generate();
    output.targetID = Uuid::generate();
    output.targetName = QStringLiteral("Claude Code");
    output.text = QStringLiteral("Rewrite the release notes.");
    output.completedAt = now;
    LastResultRecord record;
    record.groupID = Uuid::generate();
    record.stubID = Uuid::generate();
    record.source = QStringLiteral("fix teh notes");
    record.instruction = ImprovementInstruction{Uuid::generate(), QStringLiteral("Make it clearer"),
                                                QStringLiteral("Rewrite clearly."), now, now};
    record.outputs = {output};
    record.selectedResultID = output.id;
    record.completedAt = now;
    return record;
}

class AgentSetupFencesTest : public AgentSetupTest {
protected:
    // Claude's tool is installed once per test, after the base class has set up. freshWorld() does
    // not install it again, so every round of the loop discovers the same tool.
    void SetUp() override
    {
        AgentSetupTest::SetUp();
        installTool(AgentFamily::Claude);
    }

    // Settings as at first start plus one saved target besides the one setup
    // connects, and nothing connected yet.
    void freshWorld()
    {
        // The coordinator is built on a reference to the store, so it goes first. Both are gone
        // before the files are deleted, and openStore() then starts without a settings file.
        coordinator.reset();
        store.reset();
        QDir(configDirectory).removeRecursively();
        QDir(managedFolder()).removeRecursively();
        QFile::remove(settingsPath());
        // The open-consent case reads an empty list as "nothing was granted", so grants from an
        // earlier round must not linger. The hooks are dropped too, in case one was set and did
        // not run.
        grants.clear();
        duringProbe = nullptr;
        duringGrant = nullptr;
        openStore();
        // A new identifier each round. The changes reach this member through `this` when they run,
        // so they act on the current spare although their table is built before the first round.
        spare.id = Uuid::generate();
        spare.name = QStringLiteral("Spare");
        spare.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        spare.execution.cli = QStringLiteral("claude");
        spare.execution.model = QStringLiteral("sonnet");
        ASSERT_TRUE(store->setImprovementTarget(spare));
        make();
    }

    // Claude Code connected (as the primary target) and its connection
    // tested successfully.
    Uuid connectedAndTested()
    {
        connectAll();
        const auto outcome = coordinator->outcomes().find(QStringLiteral("claude"));
        EXPECT_NE(outcome, coordinator->outcomes().end());
        const Uuid target = outcome->second.targetID();
        // Set before the test starts, so the fake service has its answer ready. It carries no
        // metadata, hence no reported model in the expected status.
        improve->nextAnswer = ImprovementResult{QStringLiteral("ok"), std::nullopt, false};
        QCoro::Task<void> task = coordinator->testConnection(target);
        test::finishTask(task);
        EXPECT_EQ(coordinator->connectionStatus(target), Status::succeeded(std::nullopt));
        return target;
    }

    ImprovementTargetPreference spare;
};

// Crosses five held results with nine changes, 45 rounds in all. The four changes that leave
// targets and selection alone must keep each result; the other five must end it.
TEST_F(AgentSetupFencesTest, OnlyAChangeOfTheTargetsOrTheSelectionEndsWhatSetupHolds)
{
    struct Change {
        const char* name;
        // Callers expect true here, since a refused change would leave the result standing and
        // look like a harmless one.
        std::function<bool()> apply;  // false: the change itself was refused
        bool ends;
    };
    const Change changes[] = {
        {"a draft keystroke in the palette",
         [&] {
             store->updateSettings([&](AppSettings& s) {
                 s.pendingDraft = AppSettings::PendingDraft{.text = QStringLiteral("fix teh"), .savedAt = clock.now()};
             });
             return true;
         },
         false},
        {"the palette's last result",
         [&] {
             store->updateSettings([&](AppSettings& s) { s.lastPaletteResult = lastResult(clock.now()); });
             return true;
         },
         false},
        {"a Workspace choice",
         [&] {
             // Toggled rather than set, so the stored value really differs afterwards: unset
             // becomes true, true becomes false.
             store->updateSettings(
                 [](AppSettings& s) { s.workspaceBlindTests = !s.workspaceBlindTests.value_or(false); });
             return true;
         },
         false},
        {"another preference",
         [&] {
             store->updateSettings([](AppSettings& s) { s.launchAtLogin = !s.launchAtLogin; });
             return true;
         },
         false},
        {"a target edited",
         [&] {
             // A copy with the same identifier, so the store updates the existing target while
             // `spare` keeps its original name.
             ImprovementTargetPreference renamed = spare;
             renamed.name = QStringLiteral("Renamed");
             return store->updateImprovementTarget(renamed, store->currentRevision());
         },
         true},
        {"a target edited and put back",
         [&] {
             // The targets end up exactly as they began, so comparing them before and after would
             // find nothing: the edit itself must end the result. The second update reads the
             // revision again, because the first one has moved the document on.
             ImprovementTargetPreference renamed = spare;
             renamed.name = QStringLiteral("Renamed");
             return store->updateImprovementTarget(renamed, store->currentRevision()) &&
                    store->updateImprovementTarget(spare, store->currentRevision());
         },
         true},
        {"the primary changed", [&] { return store->makeDefaultImprovementTarget(spare.id); }, true},
        {"the selected target changed",
         [&] {
             store->updateSettings([&](AppSettings& s) { s.selectedImprovementTargetID = spare.id; });
             return true;
         },
         true},
        {"a target removed", [&] { return store->removeImprovementTarget(spare.id); }, true},
    };

    // Each answers whether the result survived the change.
    struct Held {
        const char* name;
        // Brings setup to the point where it holds the result, applies the change there and
        // reports what is left. Each relies on freshWorld() having just run.
        std::function<bool(const Change&)> keptAfter;
    };
    const Held held[] = {
        {"a tested status",
         [&](const Change& change) {
             const Uuid target = connectedAndTested();
             EXPECT_TRUE(change.apply());
             return coordinator->connectionStatus(target) == Status::succeeded(std::nullopt);
         }},
        {"a running connection test",
         [&](const Change& change) {
             connectAll();
             const Uuid target = coordinator->outcomes().at(QStringLiteral("claude")).targetID();
             // No answer has been prepared, so the test stays in progress until answer() below.
             // That leaves room to apply the change while it runs.
             QCoro::Task<void> running = coordinator->testConnection(target);
             EXPECT_EQ(coordinator->connectionStatus(target), Status::testing());
             EXPECT_TRUE(change.apply());
             // The service reports success either way. After a change that ends the test, this
             // late answer must not turn into a succeeded status.
             improve->answer(ImprovementResult{QStringLiteral("ok"), std::nullopt, false});
             test::finishTask(running);
             return coordinator->connectionStatus(target) == Status::succeeded(std::nullopt);
         }},
        {"an open consent",
         [&](const Change& change) {
             discover();
             const std::optional<AgentSetupConsent> consent = coordinator->prepareConnectionConsent();
             EXPECT_TRUE(consent.has_value());
             EXPECT_TRUE(change.apply());
             connect(*consent);
             const bool refused = coordinator->issue() == kSelectionChanged;
             // Ties the message to its effect: a refused consent grants nothing, and an accepted
             // one grants something.
             EXPECT_EQ(grants.empty(), refused);
             return !refused;
         }},
        {"a running discovery",
         [&](const Change& change) {
             // Applies the change at the first probe only. A second run would toggle a preference
             // back, or try to remove a target that is already gone. The hook is cleared last
             // because that assignment may destroy the closure whose captures the change is read
             // through.
             duringProbe = [&](const auto&) {
                 EXPECT_TRUE(change.apply());
                 duringProbe = nullptr;
             };
             discover();
             if (coordinator->issue() == kChangedWhileDiscovering) {
                 // A discovery that was overtaken must leave nothing behind that could be reviewed
                 // or connected.
                 EXPECT_FALSE(coordinator->hasDiscovered());
                 return false;
             }
             EXPECT_EQ(coordinator->issue(), std::nullopt);
             // An accepted discovery can be connected at once.
             return coordinator->hasDiscovered() && coordinator->prepareConnectionConsent().has_value();
         }},
        {"a running connection",
         [&](const Change& change) {
             duringGrant = [&](const auto&) {
                 EXPECT_TRUE(change.apply());
                 duringGrant = nullptr;
             };
             connectAll();
             const std::optional<AgentSetupOutcome> outcome = coordinator->setupOutcome(QStringLiteral("claude"));
             // Surviving means more than a configured outcome: setup as a whole must also count as
             // completed.
             return outcome && outcome->kind() == AgentSetupOutcome::Kind::Configured && coordinator->completed();
         }},
    };

    for (const Held& result : held) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(result.name) + " × " + change.name);
            // The changes write to the store and the results build on it, so no round may inherit
            // another's settings, grants or coordinator.
            freshWorld();
            // The message names what actually happened, the opposite of what was expected: a
            // failure where the change should end the result prints "kept".
            EXPECT_EQ(result.keptAfter(change), !change.ends) << (change.ends ? "kept" : "ended");
        }
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
