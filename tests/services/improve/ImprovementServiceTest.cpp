// The Improve request path with the runtime's calls replaced: gates, failure
// words, leases, tickets and cancellation, without a runtime.
#include "services/improve/ImprovementService.h"

#include "foundation/Text.h"
#include "models/runtime/QuirnLaunchDescriptor.h"
#include "models/settings/AppSettings.h"
#include "foundation/MainThreadCompletion.h"
#include "services/runtime/QuirnRuntimeTesting.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/Printers.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Outcome = std::expected<ImprovementResult, ImprovementError>;
using Reason = ImprovementRecovery::Reason;
using Action = ImprovementRecovery::Action;
using Rejection = ImprovementProjectCoordinator::ReservationRejection;

// Serves as the default tool of external() and managed(), and as the tool name that most recovery
// and metadata checks expect back.
const QString kClaude = QStringLiteral("claude");

// Drives the event loop until the task ends, for at most 30 seconds. On a timeout it records a
// failure and returns a cancellation, since waiting on the unfinished task could hang the whole
// run. A test that expects a cancellation therefore still fails on a timeout, through the EXPECT.
Outcome outcome(QCoro::Task<Outcome>& task)
{
    EXPECT_TRUE(test::runEventLoopUntil([&] { return task.isReady(); }, 30s));
    return task.isReady() ? QCoro::waitFor(task) : Outcome(std::unexpected(ImprovementError(CancellationError{})));
}

// Finds the ScrivletError whether the service returned it directly or wrapped in an
// ImprovementFailure with metadata. An empty answer means success or a cancellation, so it does
// not prove that the request succeeded. The error is returned by value, which lets callers pass a
// temporary result.
std::optional<ScrivletError> scrivletError(const Outcome& result)
{
    if (result) {
        return std::nullopt;
    }
    if (const auto* error = std::get_if<ScrivletError>(&result.error())) {
        return *error;
    }
    if (const auto* failure = std::get_if<ImprovementFailure>(&result.error())) {
        return failure->error;
    }
    return std::nullopt;
}

// The placeholder text makes a comparison with an expected message fail readably, where
// dereferencing an empty optional would be undefined.
QString messageOf(const Outcome& result)
{
    const auto error = scrivletError(result);
    return error ? error->userMessage() : QStringLiteral("<no ScrivletError>");
}

bool isCancellation(const Outcome& result)
{
    return !result && std::holds_alternative<CancellationError>(result.error());
}

// TheRequestCarriesTheTargetsModelChoice checks this exact text in the request that reaches the
// generate call.
ImprovementInstruction instruction()
{
    ImprovementInstruction instruction;
    instruction.instructionText = QStringLiteral("Make it specific.");
    return instruction;
}

// Tests steer the fake calls through the members below and read back what those calls recorded.
// The members are read when a fake is called, so a change made after dependencies() still takes
// effect. Records pile up over a whole test: a loop that looks at one pass has to clear them or
// look at the last entry.
class ImprovementServiceTest : public test::ProcessHygieneTest {
protected:
    void SetUp() override
    {
        ProcessHygieneTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(home.runtimeDir()));
        // canonicalPath() resolves symbolic links and gives an empty string for a folder that does
        // not exist, so this has to follow the creation of the home's folders. The tests compare
        // paths built from root as plain strings.
        root = QDir(home.path()).canonicalPath();
        projectPath = root + QStringLiteral("/project");
        consumerFolder = root + QStringLiteral("/data/Scrivlet/Quirn/cli_clients");
        ASSERT_TRUE(QDir().mkpath(projectPath));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/data/Scrivlet")));
        // The runtime and the agent have to exist as executable files because configurations
        // record their identity. The calls that would use them are replaced, so the scripts do
        // nothing but exit.
        test::writeFile(root + QStringLiteral("/quirn"), "#!/bin/sh\nexit 0\n", 0755);
        test::writeFile(root + QStringLiteral("/agent"), "#!/bin/sh\nexit 0\n", 0755);
        // This script does run, in the legacy tests. It reads its input to the end before
        // answering, and the spaces and newline around its text let a test see that the service
        // trims the output.
        test::writeFile(root + QStringLiteral("/claude"), "#!/bin/sh\ncat > /dev/null\nprintf ' Legacy text \\n'\n",
                        0755);
    }

    void TearDown() override
    {
        // The services go before the base class's teardown, while the coordinator and the
        // recorders that their callbacks reach through this fixture still exist.
        services.clear();
        ProcessHygieneTest::TearDown();
    }

    // The identity is taken anew at each call. A configuration built before a test rewrites the
    // file keeps the earlier identity, and that difference is what the replacement cases rely on.
    ExecutableReference runtime() const { return AppSettings::executableIdentity(root + QStringLiteral("/quirn")); }
    ExecutableReference agent() const { return AppSettings::executableIdentity(root + QStringLiteral("/agent")); }

    // A native runtime target on the custom project, through an external runtime.
    ImprovementConfiguration external() const
    {
        ImprovementConfiguration configuration;
        ImprovementExecutionSettings execution;
        execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        execution.cli = kClaude;
        execution.model = QStringLiteral("claude-sonnet-4-5");
        execution.executionMode = QStringLiteral("native");
        execution.runtime = ImprovementExecutionSettings::Runtime::External;
        execution.executablePath = runtime().path;
        configuration.execution = execution;
        // The launch descriptor and the executable field below describe the same file. A case that
        // alters one of them makes the configuration disagree with the disk or with itself.
        configuration.launch = QuirnLaunchDescriptor{.executable = runtime(), .argumentPrefix = {}};
        configuration.executable = runtime();
        configuration.project = ImprovementProjectReference::capture(projectPath);
        return configuration;
    }

    // The same target through a runtime with a consumer configuration folder,
    // on the app-managed folder, with its agent pinned.
    ImprovementConfiguration managed(const QString& cli = kClaude) const
    {
        // Starting from external() guarantees that execution and launch are set, so the arrows
        // below never dereference an empty optional.
        ImprovementConfiguration configuration = external();
        configuration.execution->cli = cli;
        configuration.execution->runtime = ImprovementExecutionSettings::Runtime::Bundled;
        configuration.execution->nativeExecutablePath = agent().path;
        if (cli == QStringLiteral("codex")) {
            configuration.execution->model = QStringLiteral("o3");
        }
        // With this folder set, the service runs the consumer preparation before the request.
        // External configurations leave it unset and prepare nothing.
        configuration.launch->consumerConfigDirectory = consumerFolder;
        // A target names either a custom project or the app-managed one. Clearing the custom
        // project makes the service resolve, lease and grant the managed folder.
        configuration.project.reset();
        configuration.managedProject = *ImprovementManagedProject::capture(consumerFolder);
        // Pins the agent as it is on disk now. The service later compares this with the file,
        // which is how a replaced agent is noticed before or during the grant.
        configuration.nativeExecutable = AgentExecutableSnapshot::capture(agent());
        return configuration;
    }

    ImprovementConfiguration legacy() const
    {
        // There is no execution block at all, which the service treats as the legacy backend. No
        // project is named either, so such a request needs no project lease; tests use it to ask
        // whether a service still accepts work.
        ImprovementConfiguration configuration;
        configuration.legacyClaudePath = root + QStringLiteral("/claude");
        return configuration;
    }

    // Fake runtime calls that record what they were given.
    ImprovementServiceDependencies dependencies()
    {
        ImprovementServiceDependencies dependencies;
        // Looks the coordinator up at each call, so a test may put a new one in the member without
        // rebuilding the dependencies.
        dependencies.projectCoordinator = [this]() -> ImprovementProjectCoordinator& { return *coordinator; };
        dependencies.operations.resolveAgent = [this](AgentFamily, const QString&) {
            return std::optional<ExecutableReference>(agent());
        };
        dependencies.operations.prepareConsumerConfiguration =
            [this](const QString&, const QString&,
                   const ExecutableReference&) -> std::expected<void, QuirnConsumerConfigurationError> {
            // Counts the call before looking at the error, so a refused preparation is counted as
            // well.
            ++prepared;
            if (preparationError) {
                return std::unexpected(QuirnConsumerConfigurationError(*preparationError));
            }
            return {};
        };
        dependencies.operations.allow =
            [this](QuirnLaunchDescriptor, ImprovementProjectReference project, QString, double,
                   std::optional<Environment>, std::shared_ptr<QuirnCancellationOwner>,
                   std::optional<ImprovementManagedRepository> repository,
                   std::optional<AgentExecutableSnapshot>) -> QCoro::Task<QuirnProjectPermission::AllowOutcome> {
            grants.push_back(project.path);
            grantHadRepository = repository.has_value();
            // The hook runs after the call is recorded and before the reply is copied. A test can
            // thus change the disk in the middle of a grant, or even change the reply itself.
            if (duringGrant) {
                duringGrant();
            }
            QuirnProjectPermission::AllowOutcome reply = allowReply;
            co_return reply;
        };
        dependencies.operations.generate =
            [this](QuirnGenerationService&, QuirnGenerationRequest request, ExecutableReference,
                   std::optional<ImprovementProjectReference>, std::optional<QuirnLaunchDescriptor>,
                   std::shared_ptr<QuirnCancellationOwner>,
                   std::optional<ImprovementManagedRepository>) -> QCoro::Task<QuirnGenerationService::Result> {
            // The request is recorded before any outcome is chosen, so an empty list proves that
            // the service stopped before generation.
            sent.push_back(request);
            // Suspends once, as a real child does.
            MainThreadCompletion<bool> later;
            later.complete(true);
            co_await later;
            // The configured result is copied and stays in place, so each later call gets it too
            // until the test resets the member. Without one, the call succeeds with the text below
            // and no metadata.
            if (generation) {
                QuirnGenerationService::Result result = *generation;
                co_return result;
            }
            co_return ImprovementResult{
                .text = QStringLiteral("Improved."), .metadata = std::nullopt, .incomplete = false};
        };
        return dependencies;
    }

    // Services are kept behind unique_ptr, so a returned reference stays valid when a later call
    // makes the vector grow. They get no settings store, so requests to them carry their own
    // configuration.
    ImprovementService& service(ImprovementServiceDependencies given)
    {
        services.push_back(std::make_unique<ImprovementService>(
            nullptr, std::make_unique<QuirnGenerationService>(ImprovementService::generationOptions()),
            std::move(given)));
        return *services.back();
    }
    ImprovementService& service() { return service(dependencies()); }

    // A QCoro task starts running when it is called, not when it is awaited. On return the request
    // has already passed its first steps, up to the point where it first suspends. Each call gets
    // a new identifier.
    QCoro::Task<Outcome> improve(ImprovementService& on, std::optional<ImprovementConfiguration> configuration,
                                 QString prompt = QStringLiteral("fix the flaky test"))
    {
        return on.improvePrompt(std::move(prompt), instruction(), std::move(configuration), Uuid::generate());
    }

    // Whether a lease on the project folder is still held.
    bool projectLeased(const QString& path)
    {
        // The probe tries to take the lease itself and gives it back at once, so it leaves the
        // coordinator as it was. A folder that cannot be captured counts as not leased.
        const auto project = ImprovementProjectReference::capture(path);
        if (!project) {
            return false;
        }
        const auto reserved = coordinator->reserve(*project);
        // Any refusal counts as leased, whatever its reason: a lease in use, one marked uncertain,
        // or another lease whose folder can no longer be located.
        if (!reserved) {
            return true;
        }
        coordinator->release(*reserved);
        return false;
    }

    // Members are destroyed in reverse order, so the temporary folder outlives everything declared
    // after it.
    test::TemporaryHome home;
    QString root;
    QString projectPath;
    QString consumerFolder;
    std::unique_ptr<ImprovementProjectCoordinator> coordinator = std::make_unique<ImprovementProjectCoordinator>();

    // Atomic because the preparation may run off the main thread while the test reads the count on
    // it.
    std::atomic<int> prepared = 0;
    std::optional<QuirnSetupError> preparationError;
    QuirnProjectPermission::AllowOutcome allowReply =
        QuirnAllowResult{.status = QStringLiteral("allowed"), .grantSaved = true, .errorCode = std::nullopt};
    std::vector<QString> grants;
    // Overwritten by each grant, so it tells about the latest one and nothing about those before
    // it.
    bool grantHadRepository = false;
    std::function<void()> duringGrant;
    // While this is empty, generation succeeds.
    std::optional<QuirnGenerationService::Result> generation;
    std::vector<QuirnGenerationRequest> sent;

    std::vector<std::unique_ptr<ImprovementService>> services;
};

// Each case starts from a valid external configuration and breaks it. Where a case breaks two
// things at once, the expected message belongs to the gate that must come first, which is how the
// order is pinned. Swapping two gates in the service would change the message of such a case.
TEST_F(ImprovementServiceTest, TheSetupGatesApplyInTheirFixedOrder)
{
    struct Case {
        const char* name;
        std::function<void(ImprovementConfiguration&)> change;
        std::optional<Reason> reason;  // none: a failure without a recovery
        std::optional<Action> action;
        // The tool that the recovery should name. It is empty where the service has no tool to
        // name, or deliberately names none.
        std::optional<QString> cli;
        QString message;
    };
    const QString setUpAgent = QStringLiteral(
        "Set up this agent and approve its native access before improving. Your source was retained.");
    const QString runtimeGone =
        QStringLiteral("Select a compatible, unchanged runtime in Agent Settings. Your source was retained.");
    const std::vector<Case> cases = {
        {"protected settings come first, on the legacy backend too",
         [](auto& c) {
             // Without an execution block there is no tool to report, hence the empty tool in the
             // expectation. The setup flag is set as well, to show that the protection of the
             // settings is checked before it.
             c.execution.reset();
             c.settingsProtected = true;
             c.requiresAgentSetup = true;
         },
         Reason::SettingsProtected, Action::Settings, std::nullopt,
         QStringLiteral("Repair the protected Settings file before improving. An unreadable backend selection "
                        "cannot safely authorize a fallback.")},
        {"protected settings name the configured tool",
         [](auto& c) { c.settingsProtected = true; }, Reason::SettingsProtected, Action::Settings, kClaude,
         QStringLiteral("Repair the protected Settings file before improving. An unreadable backend selection "
                        "cannot safely authorize a fallback.")},
        {"an unavailable family before setup",
         [](auto& c) {
             c.execution->cli = QStringLiteral("agy");
             c.requiresAgentSetup = true;
         },
         Reason::ConfigurationChanged, Action::Settings, QStringLiteral("agy"),
         QStringLiteral("Antigravity is unavailable in this Scrivlet release. Choose another agent explicitly. "
                        "Your source was retained.")},
        {"setup required before the model check, without a tool",
         [](auto& c) {
             // The empty model would fail the model check too. The expected reason is
             // SetupRequired, so the setup gate has to answer first.
             c.requiresAgentSetup = true;
             c.execution->model = QString();
         },
         Reason::SetupRequired, Action::Setup, std::nullopt,
         QStringLiteral("Set up an agent before improving. Your draft was retained; return and submit it "
                        "explicitly when ready.")},
        {"an explicit model stored on a legacy target fails before the legacy call",
         [](auto& c) {
             // The legacy call has no use for an explicit selection, so the service reports the
             // inconsistency and does not run the legacy tool with another model than the one
             // stored.
             c.execution->backend = ImprovementExecutionSettings::Backend::LegacyClaude;
             c.execution->modelSelection = ImprovementModelSelection::explicitModel(c.execution->model);
         },
         Reason::ModelUnavailable, Action::Settings, kClaude,
         QStringLiteral("The agent\u2019s model selection changed or is inconsistent. Review it in Settings before "
                        "improving. Your source was retained.")},
        {"not native", [](auto& c) { c.execution->executionMode.reset(); }, Reason::SetupRequired, Action::Setup,
         kClaude, setUpAgent},
        {"no project, before the runtime",
         [](auto& c) {
             // With the launch missing too, a runtime check placed first would give the runtime
             // message. The expected text is the setup one.
             c.project.reset();
             c.launch.reset();
         },
         Reason::SetupRequired, Action::Setup, kClaude, setUpAgent},
        {"no runtime", [](auto& c) { c.launch.reset(); }, Reason::RuntimeUnavailable, Action::Settings, kClaude,
         runtimeGone},
        {"a changed runtime, before the project",
         [this](auto& c) {
             // The script on disk has 17 bytes, so a recorded size of 1 cannot match it. The
             // project is replaced as well, and the runtime message shows which check comes first.
             c.launch->executable.byteSize = 1;
             QDir().rename(projectPath, projectPath + QStringLiteral("-older"));
             QDir().mkpath(projectPath);
         },
         Reason::RuntimeUnavailable, Action::Settings, kClaude, runtimeGone},
        {"a replaced custom project",
         [this](auto&) {
             // A new folder at the same path is not the folder that was captured, although the
             // path still exists. Recreating it also lets the next case capture a project. The
             // suffix differs from the previous case's, since a rename onto a folder already left
             // there would fail.
             QDir().rename(projectPath, projectPath + QStringLiteral("-old"));
             QDir().mkpath(projectPath);
         },
         Reason::ConfigurationChanged, Action::Settings, kClaude,
         QStringLiteral("The selected project changed before setup. Select it again in Settings. Your source was "
                        "retained.")},
        {"a request the runtime would refuse", [](auto& c) { c.execution->cli = QStringLiteral("gemini"); },
         std::nullopt, std::nullopt, std::nullopt,
         QStringLiteral("Choose a supported agent and model selection with valid input in Settings. Your source was "
                        "retained.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Captured before the change runs, so a case that replaces a file or folder leaves this
        // configuration describing the old one.
        ImprovementConfiguration configuration = external();
        c.change(configuration);
        ImprovementService& improving = service();
        auto task = improve(improving, configuration);
        const Outcome result = outcome(task);
        const auto error = scrivletError(result);
        ASSERT_TRUE(error) << messageOf(result).toStdString();
        EXPECT_EQ(error->userMessage(), c.message);
        if (c.reason) {
            ASSERT_TRUE(error->recovery());
            EXPECT_EQ(error->recovery()->reason, *c.reason);
            EXPECT_EQ(error->recovery()->action, *c.action);
            EXPECT_EQ(error->recovery()->cli, c.cli);
        } else {
            // A request refused by validation has no recovery to offer, so its kind is checked
            // instead.
            EXPECT_EQ(error->kind(), ScrivletError::Kind::ImprovementFailure);
        }
        EXPECT_TRUE(sent.empty());
        // A request still in progress would hand out a ticket to wait for; a null pointer shows
        // that the gate ended the request completely. Each case has its own service, so beginning
        // a shutdown here does not affect the next one.
        EXPECT_EQ(improving.beginShutdown(), nullptr) << "a gate left a ticket";
        EXPECT_FALSE(projectLeased(projectPath));
    }
}

TEST_F(ImprovementServiceTest, TheLegacyBackendRunsTheClaudeCodeCall)
{
    ImprovementService& improving = service();
    // The legacy path is reached in two ways: by a configuration without an execution block, and
    // by one whose block names the legacy backend. In the second the native fields are still
    // filled in and must be ignored.
    for (const bool withExecution : {false, true}) {
        ImprovementConfiguration configuration = legacy();
        if (withExecution) {
            configuration.execution = external().execution;
            configuration.execution->backend = ImprovementExecutionSettings::Backend::LegacyClaude;
        }
        auto task = improve(improving, configuration);
        const Outcome result = outcome(task);
        ASSERT_TRUE(result) << messageOf(result).toStdString();
        // The script prints a space, the text, a space and a newline, so this also checks the
        // trimming.
        EXPECT_EQ(result->text, QStringLiteral("Legacy text"));
        EXPECT_FALSE(result->metadata);
    }
    EXPECT_TRUE(sent.empty());
    // Its errors pass through unchanged.
    ImprovementConfiguration missing = legacy();
    missing.legacyClaudePath = root + QStringLiteral("/missing");
    auto task = improve(improving, missing);
    const auto error = scrivletError(outcome(task));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ScrivletError::Kind::CliNotFound);
}

TEST_F(ImprovementServiceTest, TheRequestCarriesTheTargetsModelChoice)
{
    struct Case {
        const char* name;
        bool nativeDefault;
    };
    for (const Case c : {Case{"explicit model", false}, Case{"native default", true}}) {
        SCOPED_TRACE(c.name);
        ImprovementConfiguration configuration = external();
        // The native default means an empty model together with an explicit selection kind. The
        // empty model alone would not say whether the choice was meant.
        if (c.nativeDefault) {
            configuration.execution->cli = QStringLiteral("grok");
            configuration.execution->model = QString();
            configuration.execution->modelSelection = ImprovementModelSelection::nativeDefault();
        }
        // Both passes share the recorder, so without this the checks on the first entry would see
        // the previous pass's request.
        sent.clear();
        auto task = improve(service(), configuration, QStringLiteral("input"));
        ASSERT_TRUE(outcome(task));
        ASSERT_EQ(sent.size(), 1u);
        const QByteArray line = *sent[0].encoded();
        const auto json = nlohmann::json::parse(line.toStdString());
        // The two forms exclude each other: version 2 carries a model name and no selection,
        // version 3 a selection and no model name. The next checks hold both keys to that.
        EXPECT_EQ(json["schema_version"], c.nativeDefault ? 3 : 2);
        EXPECT_EQ(json.contains("model"), !c.nativeDefault);
        EXPECT_EQ(json.contains("model_selection"), c.nativeDefault);
        if (c.nativeDefault) {
            EXPECT_EQ(json["model_selection"], nlohmann::json({{"kind", "native_default"}}));
        }
        EXPECT_EQ(sent[0].timeoutSeconds, 120);
        EXPECT_EQ(sent[0].projectDirectory, projectPath);
        EXPECT_EQ(sent[0].instructions, QStringLiteral("Make it specific."));
        EXPECT_EQ(sent[0].input, QStringLiteral("input"));
    }
}

TEST_F(ImprovementServiceTest, EveryGenerationFailureIsMappedToItsMessage)
{
    const QString suffix = QStringLiteral(
        " Your source was retained. Native effects are not rolled back. Check the project and integrations before "
        "retrying.");
    // Only the reported model is filled in. The requested model is left out on purpose, so the
    // fallback to the configuration can be observed below.
    ImprovementExecutionMetadata reported;
    reported.reportedModel = QStringLiteral("claude-opus");
    struct Case {
        const char* name;
        GenerationError error;
        QString message;
        // True for failures the runtime itself reported: these arrive as an ImprovementFailure
        // with metadata, even when the runtime sent none. The others arrive as a plain
        // ScrivletError.
        bool failureWithMetadata;
    };
    const std::vector<Case> cases = {
        {"rate limited", QuirnProtocolError::remoteFailure(QStringLiteral("rate_limited"), reported),
         QStringLiteral("Quirn was rate limited. Wait before starting another attempt.") + suffix, true},
        {"an external runtime refuses the folder",
         QuirnProtocolError::remoteFailure(QStringLiteral("path_not_allowed"), std::nullopt),
         QStringLiteral("External Quirn does not allow this folder. Authorize the exact folder in a terminal with:\n") +
             quirnGrantCommand(runtime().path, projectPath, kClaude) +
             QStringLiteral("\nOr choose the bundled runtime in Settings.") + suffix,
         true},
        {"invalid request", QuirnProtocolError::invalidRequest(),
         QStringLiteral("The prompt or instruction exceeds Quirn's input limits or contains invalid content. Your "
                        "source was retained."),
         false},
        {"a setup error", QuirnSetupError::ExternalMissing,
         guidance(QuirnSetupError::ExternalMissing) + QStringLiteral(" Your source was retained."), false},
        {"an unreadable reply", QuirnProtocolError::invalidResponse(),
         QStringLiteral("Quirn could not complete this request. Check its admission, authentication and selected "
                        "model. Your source was retained. Native effects may have occurred; inspect the project "
                        "and integrations before retrying."),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        generation = QuirnGenerationService::Result(std::unexpected(c.error));
        ImprovementService& improving = service();
        auto task = improve(improving, external());
        const Outcome result = outcome(task);
        ASSERT_FALSE(result);
        EXPECT_EQ(messageOf(result), c.message);
        const auto* failure = std::get_if<ImprovementFailure>(&result.error());
        EXPECT_EQ(failure != nullptr, c.failureWithMetadata);
        if (failure) {
            // The requested model falls back to the configuration's.
            EXPECT_EQ(failure->metadata.requestedModel, QStringLiteral("claude-sonnet-4-5"));
            EXPECT_EQ(failure->metadata.cli, kClaude);
        }
        // The lease is released and the ticket confirmed; the service takes
        // the next request.
        EXPECT_FALSE(projectLeased(projectPath));
        // Back to the default success, so the second request on the same service fails only if the
        // first one left a lease or a ticket behind.
        generation.reset();
        auto next = improve(improving, external());
        EXPECT_TRUE(outcome(next));
    }
    // A cancellation must stay a cancellation and not be turned into a failure message.
    generation = QuirnGenerationService::Result(std::unexpected(GenerationError(CancellationError{})));
    auto task = improve(service(), external());
    EXPECT_TRUE(isCancellation(outcome(task)));
}

TEST_F(ImprovementServiceTest, AnUnconfirmedCleanupLatchesTheServiceAndKeepsTheLease)
{
    for (const bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "reported by the runtime" : "the child's end");
        // Each pass leaves an uncertain lease on the same project path. With a shared coordinator,
        // the second pass would be refused before it reached generation.
        ImprovementProjectCoordinator fresh;
        ImprovementServiceDependencies given = dependencies();
        given.projectCoordinator = [&fresh]() -> ImprovementProjectCoordinator& { return fresh; };
        ImprovementService& improving = service(std::move(given));
        generation = QuirnGenerationService::Result(std::unexpected(
            remote ? GenerationError(QuirnProtocolError::remoteFailure(QStringLiteral("cleanup_unconfirmed"),
                                                                        std::nullopt))
                   : GenerationError(QuirnProtocolError::cleanupUnconfirmed())));
        auto task = improve(improving, external());
        const Outcome result = outcome(task);
        ASSERT_FALSE(result);
        // Both origins end in the same error kind. They differ in the wrapper: the runtime's own
        // report carries metadata, the missing end of the child does not.
        EXPECT_EQ(std::holds_alternative<ImprovementFailure>(result.error()), remote);
        EXPECT_EQ(scrivletError(result)->kind(), ScrivletError::Kind::CleanupUnconfirmed);
        // The lease stays as uncertain, and the service refuses what follows.
        EXPECT_EQ(fresh.reserve(*ImprovementProjectReference::capture(projectPath)).error(),
                  Rejection::CleanupUnconfirmed);
        EXPECT_TRUE(improving.cleanupUnconfirmed());
        // Generation would succeed again from here, so the refusal below can come only from the
        // service's own latch. The next request is a legacy one, which needs no project lease;
        // that shows the whole service is closed, not just this folder.
        generation.reset();
        auto next = improve(improving, legacy());
        EXPECT_EQ(scrivletError(outcome(next))->kind(), ScrivletError::Kind::CleanupUnconfirmed);
    }
}

TEST_F(ImprovementServiceTest, TheManagedFolderIsPreparedLeasedAndGrantedBeforeTheRun)
{
    // The order matters. Both tools use the same managed folder, and the codex pass leaves a
    // repository in it, so the check that claude gets none holds only while claude goes first.
    for (const QString& cli : {kClaude, QStringLiteral("codex")}) {
        SCOPED_TRACE(cli.toStdString());
        grants.clear();
        auto task = improve(service(), managed(cli));
        const Outcome result = outcome(task);
        ASSERT_TRUE(result) << messageOf(result).toStdString();
        const QString folder = managed(cli).managedProject->path;
        // Only Codex gets the repository, and it is there before the grant.
        EXPECT_EQ(QFileInfo::exists(folder + QStringLiteral("/.git")), cli == QStringLiteral("codex"));
        EXPECT_EQ(grantHadRepository, cli == QStringLiteral("codex"));
        // Compares the whole list, so a second grant for the same request would fail as well.
        EXPECT_EQ(grants, std::vector<QString>{folder});
        EXPECT_EQ(sent.back().projectDirectory, folder);
        EXPECT_FALSE(projectLeased(folder));
    }
    EXPECT_EQ(prepared, 2);

    // A custom project through the same runtime is never granted here, and an
    // external runtime prepares nothing.
    grants.clear();
    ImprovementConfiguration custom = managed();
    // Swaps the managed folder for the custom project while keeping the consumer configuration
    // folder, so preparation still applies and the grant does not.
    custom.managedProject.reset();
    custom.project = ImprovementProjectReference::capture(projectPath);
    auto customTask = improve(service(), custom);
    EXPECT_TRUE(outcome(customTask));
    auto externalTask = improve(service(), external());
    EXPECT_TRUE(outcome(externalTask));
    EXPECT_TRUE(grants.empty());
    // Two managed requests and the custom one make three; the external request adds nothing.
    EXPECT_EQ(prepared, 3);
}

TEST_F(ImprovementServiceTest, PreparationLeaseAndGrantFailuresKeepNothing)
{
    const QString retained = QStringLiteral(" Your source was retained.");
    const QString inspect =
        QStringLiteral(" Your source was retained. Inspect the private Quirn configuration before an explicit retry.");
    struct Case {
        const char* name;
        std::function<void(ImprovementConfiguration&)> change;
        QString message;
        // Set where the service itself is left closed: the lease stays held and even a legacy
        // request is refused afterwards.
        bool latches = false;
        // Set where the test took a lease that outlives the request. The folder then stays leased
        // through no act of the service.
        bool heldElsewhere = false;
        // What the service says of itself before a request: only a restart helps.
        bool refusesUntilRestart = false;
    };
    const std::vector<Case> cases = {
        {"a configured agent path that no longer resolves",
         [](auto& c) { c.nativeExecutable.reset(); },
         guidance(QuirnSetupError::NativeMissing) + retained},
        {"a replaced agent executable",
         [this](auto&) { test::writeFile(root + QStringLiteral("/agent"), "#!/bin/sh\nexit 10\n", 0755); },
         guidance(QuirnSetupError::NativeMissing) + retained},
        {"a protected consumer configuration",
         [this](auto&) { preparationError = QuirnSetupError::ProtectedConfiguration; },
         guidance(QuirnSetupError::ProtectedConfiguration) + retained},
        {"a folder another request holds",
         [this](auto& c) { ASSERT_TRUE(coordinator->reserve(*c.managedProject->resolve())); },
         QStringLiteral("Another native Improve owns this project or an overlapping directory. Wait for its cleanup "
                        "before starting this attempt. Your source was retained."),
         false, true},
        {"a folder whose earlier run could not confirm its cleanup",
         [this](auto& c) {
             const auto token = coordinator->reserve(*c.managedProject->resolve());
             ASSERT_TRUE(token);
             // An uncertain lease in the coordinator is enough for the service to report an
             // unconfirmed cleanup. The service itself is not latched, so the legacy request that
             // follows still runs.
             coordinator->markUncertain(*token);
         },
         ScrivletError::cleanupUnconfirmed().userMessage(), false, true, true},
        {"a leased folder elsewhere that moved",
         [this](auto&) {
             const QString other = root + QStringLiteral("/other");
             QDir().mkpath(other);
             ASSERT_TRUE(coordinator->reserve(*ImprovementProjectReference::capture(other)));
             // The moved folder is unrelated to the managed one. Since its lease can no longer be
             // placed, an overlap cannot be ruled out, and every new native request is refused.
             QDir().rename(other, other + QStringLiteral("-moved"));
         },
         QStringLiteral("Scrivlet cannot verify the location of an existing native Improve project. Its scope is "
                        "unknown, so new native Improve requests are blocked. Wait for cleanup; if cleanup was "
                        "unconfirmed, inspect the project and integrations before restarting. Your source was "
                        "retained."),
         false, true},
        {"the agent replaced while the grant ran",
         [this](auto&) {
             // The agent matches its snapshot when the grant starts and differs when it returns,
             // so only a second check after the grant can catch this. The new script has 18 bytes
             // where the old one has 17.
             duringGrant = [this] { test::writeFile(root + QStringLiteral("/agent"), "#!/bin/sh\nexit 10\n", 0755); };
         },
         QStringLiteral("The captured runtime, agent or project changed. Your source was retained. Inspect it before "
                        "retrying.")},
        {"a refused grant that saved one",
         [this](auto&) {
             // The reply is a result and not an error, but its status is a failure. Whether a
             // grant was saved changes the first sentence of the message, because the user may
             // have something to inspect.
             allowReply = QuirnAllowResult{
                 .status = QStringLiteral("failed"), .grantSaved = true, .errorCode = QStringLiteral("denied")};
         },
         QStringLiteral("A project grant was saved, but permission setup failed.") + inspect},
        {"a refused grant that saved none",
         [this](auto&) {
             allowReply = QuirnAllowResult{
                 .status = QStringLiteral("failed"), .grantSaved = false, .errorCode = QStringLiteral("denied")};
         },
         QStringLiteral("Permission setup failed; no project grant was saved.") + inspect},
        {"a grant whose outcome is unknown",
         [this](auto&) { allowReply = std::unexpected(QuirnSetupError::OutcomeUnknown); },
         guidance(QuirnSetupError::OutcomeUnknown) + retained},
        {"a grant whose child's end is unconfirmed",
         [this](auto&) { allowReply = std::unexpected(QuirnSetupError::CleanupUnconfirmed); },
         ScrivletError::cleanupUnconfirmed().userMessage(), true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the leases that the previous case left held or uncertain, which would otherwise
        // block this one.
        coordinator = std::make_unique<ImprovementProjectCoordinator>();
        ImprovementServiceDependencies given = dependencies();
        // Built before the change, so a case that rewrites the agent makes this snapshot stale.
        ImprovementConfiguration configuration = managed();
        c.change(configuration);
        ImprovementService& improving = service(std::move(given));
        auto task = improve(improving, configuration);
        const Outcome result = outcome(task);
        EXPECT_EQ(messageOf(result), c.message);
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(projectLeased(configuration.managedProject->path), c.latches || c.heldElsewhere);
        EXPECT_EQ(improving.cleanupUnconfirmed(), c.refusesUntilRestart);
        // The follow-up uses the legacy backend because it does not depend on the folder's lease.
        // It fails exactly where the service latched.
        auto next = improve(improving, legacy());
        EXPECT_EQ(scrivletError(outcome(next)).has_value(), c.latches);

        preparationError.reset();
        duringGrant = nullptr;
        allowReply =
            QuirnAllowResult{.status = QStringLiteral("allowed"), .grantSaved = true, .errorCode = std::nullopt};
        // Puts the first contents back. Two cases write the same replacement script, and without
        // this the second would not change the file.
        test::writeFile(root + QStringLiteral("/agent"), "#!/bin/sh\nexit 0\n", 0755);
    }
}

TEST_F(ImprovementServiceTest, ASecondCallWhileTheFirstRunsIsRefused)
{
    ImprovementService& improving = service();
    auto first = improve(improving, external());
    // Started before the event loop runs, while the first request is suspended in generation. The
    // refusal must not disturb that request, which is awaited afterwards and still succeeds.
    auto second = improve(improving, external());
    EXPECT_EQ(messageOf(outcome(second)), QStringLiteral("The previous Improve request is still finishing cleanup. "
                                                         "Wait before starting a new attempt."));
    EXPECT_TRUE(outcome(first));
    auto third = improve(improving, external());
    EXPECT_TRUE(outcome(third));
}

TEST_F(ImprovementServiceTest, CancellingDuringThePreparationEndsTheRequestWithoutALease)
{
    ImprovementServiceDependencies given = dependencies();
    // The hook needs the service, but the service is built from dependencies that already contain
    // the hook. The pointer bridges this and is set before improve(), so the hook never sees it
    // null.
    ImprovementService* target = nullptr;
    // Runs off the main thread, where cancel() may be called too.
    given.beforeConsumerPreparation = [&target] { target->cancel(); };
    ImprovementService& improving = service(std::move(given));
    target = &improving;
    auto task = improve(improving, managed());
    // The event loop has not run since the request began, so its end cannot have been handled yet
    // and a ticket must exist. Compare the null pointer expected after a gate refusal.
    const auto ticket = improving.beginShutdown();
    ASSERT_NE(ticket, nullptr);
    EXPECT_TRUE(isCancellation(outcome(task)));
    // True means that the end of the request was confirmed, so a shutdown waiting on this ticket
    // can go on.
    EXPECT_EQ(ticket->result(), std::optional(true));
    // The hook comes just before the preparation, so a count of zero shows that the cancellation
    // is looked at again between the two.
    EXPECT_EQ(prepared, 0);
    EXPECT_TRUE(grants.empty());
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(projectLeased(managed().managedProject->path));
}

TEST_F(ImprovementServiceTest, CancelWithNothingRunningChangesNothing)
{
    ImprovementService& improving = service();
    // A cancel without a running request must not be remembered, or it would end the next one.
    improving.cancel();
    auto task = improve(improving, external());
    EXPECT_TRUE(outcome(task));
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ImprovementServiceTest, WithoutAConfigurationTheSettingsAreCapturedAtCallTime)
{
    test::FakeClock clock;
    test::ManualScheduler scheduler(clock);
    const QString settingsPath = root + QStringLiteral("/settings.json");
    enum class Kind { Readable, Damaged, InAReadOnlyFolder };
    for (const Kind kind : {Kind::Readable, Kind::Damaged, Kind::InAReadOnlyFolder}) {
        SCOPED_TRACE(kind == Kind::Readable ? "readable settings"
                     : kind == Kind::Damaged ? "damaged settings"
                                             : "settings in a folder that cannot be written");
        // Every pass uses the same path, so each starts without a settings file; the damaged pass
        // then writes its own.
        QFile::remove(settingsPath);
        if (kind == Kind::Damaged) {
            test::writeFile(settingsPath, "not json", 0600);
        }
        SettingsStore::FileOperations files = SettingsStore::FileOperations::live();
        if (kind == Kind::InAReadOnlyFolder) {
            // Reports the folder as not writable without changing its permissions, so the case
            // does not depend on which user runs the tests.
            files.readOnlyFolder = [](const QString&) {
                return std::optional(FileError{EACCES, QStringLiteral("access")});
            };
        }
        SettingsStore store(settingsPath, std::move(files), 500ms, &scheduler);
        ASSERT_EQ(store.isWriteProtected(), kind != Kind::Readable);
        if (kind == Kind::Readable) {
            AppSettings settings = store.settings();
            // Changed through the store after it was opened. The legacy text in the result shows
            // that the service read the store's current settings.
            settings.claudeCodeCLIPath = root + QStringLiteral("/claude");
            store.setSettings(settings);
        }
        ImprovementServiceDependencies given = dependencies();
        int captures = 0;
        // Takes the place of the real capture and passes on what the service hands it: the
        // settings at that moment and whether they are protected. It sets no execution block, so a
        // readable store leads to the legacy script.
        given.captureConfiguration = [&](const AppSettings& settings, bool settingsProtected) {
            ++captures;
            ImprovementConfiguration configuration;
            configuration.legacyClaudePath = settings.claudeCodeCLIPath;
            configuration.settingsProtected = settingsProtected;
            return configuration;
        };
        // Owned by this pass and not by the fixture's list. It points to the local store, so it
        // has to be destroyed before it; being declared later ensures that.
        auto improving = std::make_unique<ImprovementService>(
            &store, std::make_unique<QuirnGenerationService>(ImprovementService::generationOptions()),
            std::move(given));
        // Building the service captures nothing; the count becomes one only after the request
        // below.
        EXPECT_EQ(captures, 0);
        auto task = improving->improvePrompt(QStringLiteral("prompt"), instruction(), std::nullopt, Uuid::generate());
        const Outcome result = outcome(task);
        EXPECT_EQ(captures, 1);
        switch (kind) {
        case Kind::Readable:
            ASSERT_TRUE(result) << messageOf(result).toStdString();
            EXPECT_EQ(result->text, QStringLiteral("Legacy text"));
            break;
        case Kind::Damaged:
            // Even the legacy backend is refused: its selection cannot be read.
            ASSERT_TRUE(scrivletError(result) && scrivletError(result)->recovery());
            EXPECT_EQ(scrivletError(result)->recovery()->reason, Reason::SettingsProtected);
            // The captured configuration has no execution block, so there is no tool to name.
            EXPECT_EQ(scrivletError(result)->recovery()->cli, std::nullopt);
            break;
        case Kind::InAReadOnlyFolder:
            // No Settings file to repair: the refusal names the folder and opens nothing.
            ASSERT_TRUE(scrivletError(result));
            EXPECT_FALSE(scrivletError(result)->recovery());
            // One arg() call fills both places, since it replaces every occurrence of the marker.
            // The path is the folder's and not the settings file's, because the folder is what the
            // user has to change.
            EXPECT_EQ(messageOf(result),
                      QStringLiteral("Improve cannot run: Scrivlet cannot write to its data folder %1. To let it, "
                                     "make the folder writable with chmod u+w %1 and start Scrivlet again. Your "
                                     "source was retained.")
                          .arg(root));
            break;
        }
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
