// One setup run through the runtime the build bundles: fake agent tools on a
// temporary PATH are discovered, probed, granted the managed Improve folder
// and saved as targets; a connection test then runs through the saved target.
#include "AgentSetupTesting.h"
#include "services/runtime/QuirnRuntimeTesting.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::AgentSetupTest;

// The application's PATH for one test.
class SearchPath {
public:
    explicit SearchPath(const QString& path) : old_(qgetenv("PATH")) { qputenv("PATH", path.toUtf8()); }
    ~SearchPath() { qputenv("PATH", old_); }

private:
    QByteArray old_;
};

class AgentSetupEndToEndTest : public AgentSetupTest {
protected:
    // Fake tools of `families` in the tools folder, which is the whole PATH
    // besides the system's, and a coordinator probing through the bundled
    // runtime; `makeService` empty: the coordinator's own Improve service.
    AgentSetupCoordinator& makeWithTools(std::initializer_list<AgentFamily> families,
                                         AgentSetupCoordinator::ImprovementServiceFactory makeService,
                                         const QString& mode = QStringLiteral("answer"))
    {
        path.emplace(tools + QStringLiteral(":/usr/bin:/bin"));
        for (const AgentFamily family : families) {
            test::writeFile(toolPath(family),
                            QStringLiteral("#!/bin/sh\nexec %1 --family %2 --mode %3 -- \"$@\"\n")
                                .arg(text::shellQuoted(test::fixture("fake-agent")), AgentFamilies::rawValue(family),
                                     mode)
                                .toUtf8(),
                            0755);
        }
        store->updateSettings([](AppSettings& s) { s.improvementSetupStatus = ImprovementSetupStatus::Pending; });
        // Discovery as the application runs it, but patient.
        coordinator = std::make_unique<AgentSetupCoordinator>(*store, test::patientDiscovery(), makeService,
                                                              appfolders::resourcesFolder(), configDirectory,
                                                              leases.get());
        return *coordinator;
    }

    std::optional<SearchPath> path;
};

TEST_F(AgentSetupEndToEndTest, DiscoverConnectAndTestThroughTheBundledRuntime)
{
    AgentSetupCoordinator& setup = makeWithTools({AgentFamily::Codex, AgentFamily::Claude}, [this] {
        auto made = std::make_unique<test::FakeImprovementService>();
        improve = made.get();
        return made;
    });

    discover();
    ASSERT_EQ(setup.issue(), std::nullopt) << setup.issue()->toStdString();
    ASSERT_EQ(setup.discoveries().size(), 4u);
    EXPECT_EQ(setup.selectedFamilyIDs(), (QSet<QString>{QStringLiteral("codex"), QStringLiteral("claude")}));

    const std::optional<AgentSetupConsent> consent = setup.prepareConnectionConsent();
    ASSERT_TRUE(consent.has_value()) << setup.issue().value_or(QString()).toStdString();
    connect(*consent);
    EXPECT_EQ(setup.issue(), std::nullopt);
    for (const AgentSetupConsent::Selection& selection : consent->selections) {
        const QString raw = selection.discovery.id();
        SCOPED_TRACE(raw.toStdString());
        EXPECT_EQ(setup.outcomes().at(raw), AgentSetupOutcome::configured(selection.targetID))
            << setup.outcomes().at(raw).label().toStdString();
        const auto inspected =
            QuirnConsumerConfiguration::inspect(configDirectory, raw, selection.discovery.executable->executable,
                                                *ImprovementProjectReference::capture(managedFolder()));
        ASSERT_TRUE(inspected.has_value());
        EXPECT_TRUE(inspected->allowed) << "the runtime granted the managed folder";
    }
    EXPECT_TRUE(QFileInfo(managedFolder() + QStringLiteral("/.git")).isDir()) << "Codex's repository";
    EXPECT_TRUE(setup.completed());
    EXPECT_EQ(store->settings().improvementSetupStatus, ImprovementSetupStatus::Completed);

    // The saved Codex target is tested as saved.
    const Uuid codex = consent->selections.front().targetID;
    ASSERT_EQ(setup.unavailableTestConnectionReason(codex), std::nullopt)
        << setup.unavailableTestConnectionReason(codex)->toStdString();
    ImprovementExecutionMetadata reported;
    reported.reportedModel = QStringLiteral("codex-reported");
    improve->nextAnswer = ImprovementResult{QStringLiteral("Connected."), reported, false};
    QCoro::Task<void> testing = setup.testConnection(codex);
    test::finishTask(testing);
    EXPECT_EQ(setup.connectionStatus(codex), AgentConnectionStatus::succeeded(QStringLiteral("codex-reported")));
    ASSERT_EQ(improve->calls.size(), 1u);
    EXPECT_EQ(improve->calls.front().configuration->execution, store->settings().improvementExecution);

    EXPECT_EQ(setup.beginShutdown(), std::vector{improve->ticket});
}

// The coordinator's own Improve service runs the connection test through the
// runtime and the connected tool.
TEST_F(AgentSetupEndToEndTest, TheCoordinatorsOwnImproveServiceRunsTheConnectionTest)
{
    AgentSetupCoordinator& setup = makeWithTools({AgentFamily::Claude}, {});
    discover();
    const std::optional<AgentSetupConsent> consent = setup.prepareConnectionConsent();
    ASSERT_TRUE(consent.has_value()) << setup.issue().value_or(QString()).toStdString();
    connect(*consent);
    const Uuid claude = consent->selections.front().targetID;
    ASSERT_EQ(setup.outcomes().at(QStringLiteral("claude")), AgentSetupOutcome::configured(claude));

    QCoro::Task<void> testing = setup.testConnection(claude);
    test::finishTask(testing);
    const std::optional<AgentConnectionStatus> status = setup.connectionStatus(claude);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kind(), AgentConnectionStatus::Kind::Succeeded) << status->label().toStdString();
    EXPECT_TRUE(setup.beginShutdown().empty()) << "nothing left running";
}

// A tool that is installed but not signed in connects, and its test says
// what to do, whichever family's words it answers in.
TEST_F(AgentSetupEndToEndTest, TheTestOfAToolThatIsNotSignedInAsksForSignIn)
{
    for (const AgentFamily family : {AgentFamily::Claude, AgentFamily::Codex}) {
        SCOPED_TRACE(AgentFamilies::rawValue(family).toStdString());
        for (const AgentFamily other : {AgentFamily::Claude, AgentFamily::Codex}) {
            QFile::remove(toolPath(other));
        }
        AgentSetupCoordinator& setup = makeWithTools({family}, {}, QStringLiteral("no-credential"));
        discover();
        const std::optional<AgentSetupConsent> consent = setup.prepareConnectionConsent();
        ASSERT_TRUE(consent.has_value()) << setup.issue().value_or(QString()).toStdString();
        connect(*consent);
        const Uuid target = consent->selections.front().targetID;

        QCoro::Task<void> testing = setup.testConnection(target);
        test::finishTask(testing);
        EXPECT_EQ(setup.connectionStatus(target), AgentConnectionStatus::authenticationRequired());
        EXPECT_EQ(setup.connectionStatus(target)->label(),
                  QStringLiteral("Sign in with this agent in a terminal, then test explicitly."));
        EXPECT_TRUE(setup.beginShutdown().empty()) << "nothing left running";
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
