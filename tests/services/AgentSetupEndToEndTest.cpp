// One setup run through the runtime the build bundles: fake agent tools on a
// temporary PATH are discovered, probed, granted the managed Improve folder
// and saved as targets; a connection test then runs through the saved target.
#include "services/AgentSetupTesting.h"
#include "services/QuirnRuntimeTesting.h"

namespace scrivlet {
namespace {

using test::AgentSetupTest;

// The application's PATH for one test.
class SearchPath {
public:
    // old_ is filled in the initializer list, before the body replaces PATH, so it holds the value
    // from before this test.
    explicit SearchPath(const QString& path) : old_(qgetenv("PATH")) { qputenv("PATH", path.toUtf8()); }
    ~SearchPath() { qputenv("PATH", old_); }

private:
    QByteArray old_;
};

class AgentSetupEndToEndTest : public AgentSetupTest {};

TEST_F(AgentSetupEndToEndTest, DiscoverConnectAndTestThroughTheBundledRuntime)
{
    // Two families get a tool. Each script passes the family's raw value to the shared fake agent,
    // and everything after the -- is the tool's own command line.
    for (const AgentFamily family : {AgentFamily::Codex, AgentFamily::Claude}) {
        const QString raw = AgentFamilies::rawValue(family);
        // Both values go in through one arg call, so a % in the fixture path is not expanded a
        // second time. The exec replaces the shell, which makes the fake agent's exit status the
        // tool's own, and mode 0755 lets the file be run.
        test::writeFile(toolPath(family),
                        QStringLiteral("#!/bin/sh\nexec %1 --family %2 -- \"$@\"\n")
                            .arg(text::shellQuoted(test::fixture("fake-agent")), raw)
                            .toUtf8(),
                        0755);
    }
    // Must stay a named local: PATH goes back when it leaves scope at the end of the test. The
    // tools folder stands first, so a fake is found before an installed tool of the same name.
    const SearchPath path(tools + QStringLiteral(":/usr/bin:/bin"));
    // Starts from Pending, so that the Completed expected further down is a change this run made.
    store->updateSettings([](AppSettings& s) { s.improvementSetupStatus = ImprovementSetupStatus::Pending; });

    // The runtime looks for the tools' own copies in the tools folder only.
    Environment environment = QuirnLaunchDescriptor::bundledEnvironment();
    environment[QStringLiteral("QUIRN_TOOL_PATH")] = tools;
    // The probe still calls the real capabilities function and only adds the environment. The
    // lambda holds its own copy of it, so it does not depend on this local.
    AgentDiscoveryService discovery(
        {}, [environment](QuirnLaunchDescriptor l, std::optional<QString> cli, std::optional<AgentExecutableSnapshot> e,
                          std::shared_ptr<QuirnCancellationOwner> o) {
            return AgentDiscoveryService::capabilities(std::move(l), std::move(cli), std::move(e), std::move(o),
                                                       QuirnCapabilityOptions{.environment = environment});
        });
    coordinator = std::make_unique<AgentSetupCoordinator>(
        *store, std::move(discovery),
        [this] {
            // The coordinator takes the service, and improve only borrows it; the pointer must not
            // be used once the coordinator has let the service go.
            auto made = std::make_unique<test::FakeImprovementService>();
            improve = made.get();
            return made;
        },
        appfolders::resourcesFolder(), configDirectory, leases.get());
    AgentSetupCoordinator& setup = *coordinator;

    discover();
    // The message reads through the optional, which is sound because it is evaluated only when the
    // check failed and an issue is present.
    ASSERT_EQ(setup.issue(), std::nullopt) << setup.issue()->toStdString();
    // Four discoveries come back for two planted tools, and only the two planted families start
    // out selected.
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
        // Reads the grant back from the configuration folder, so the check does not lean on the
        // outcome the coordinator reports.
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
    // The answer has to be in place before the test starts; its reported model is what the
    // connection status then shows.
    improve->nextAnswer = ImprovementResult{QStringLiteral("Connected."), reported, false};
    QCoro::Task<void> testing = setup.testConnection(codex);
    test::finishTask(testing);
    EXPECT_EQ(setup.connectionStatus(codex), AgentConnectionStatus::succeeded(QStringLiteral("codex-reported")));
    ASSERT_EQ(improve->calls.size(), 1u);
    EXPECT_EQ(improve->calls.front().configuration->execution, store->settings().improvementExecution);

    EXPECT_EQ(setup.beginShutdown(), std::vector{improve->ticket});
}

} // namespace
} // namespace scrivlet
