/*
 * Builds a setup coordinator whose discovery, grant and Improve answers come from fixture fields.
 * SetUp makes the folders and the store; a test then installs tools, sets flags and replies, calls
 * make(), and drives discover() and connect(), which come back once the coroutine has ended. The
 * resolver, probe and grant lambdas capture the fixture and read its fields when called, so a
 * reply may change between two operations of one coordinator; they also log what they were asked.
 * The coordinator owns the fake Improve service, and `improve` is a plain pointer into it that
 * lasts no longer than that coordinator.
 */
#pragma once

// A setup coordinator over a real settings store in a temporary home, with
// fake agent tools on disk, a faked discovery probe, a fake grant and a fake
// Improve service.
#include "foundation/AppFolders.h"
#include "foundation/Text.h"
#include "models/runtime/QuirnConsumerConfiguration.h"
#include "models/settings/AppSettings.h"
#include "services/setup/AgentSetupCoordinator.h"
#include "services/improve/ImprovementShutdown.h"
#include "foundation/MainThreadCompletion.h"
#include "stores/SettingsStore.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace scrivlet::test {

using namespace std::chrono_literals;

using ImproveOutcome = std::expected<ImprovementResult, ImprovementError>;

// Answers each Improve call when the test says so; a cancel answers the
// running call as cancelled.
class FakeImprovementService final : public ImprovementJobServicing {
public:
    struct Call {
        QString prompt;
        ImprovementInstruction instruction;
        std::optional<ImprovementConfiguration> configuration;
        Uuid requestID;
    };

    // A QCoro task starts running at once, so the call is recorded and `pending` is set before the
    // caller gets its task back. It then stays suspended until `nextAnswer`, answer() or cancel()
    // completes it.
    QCoro::Task<ImproveOutcome> improvePrompt(QString userPrompt, ImprovementInstruction instruction,
                                              std::optional<ImprovementConfiguration> configuration,
                                              Uuid requestID) override
    {
        calls.push_back({userPrompt, instruction, configuration, requestID});
        MainThreadCompletion<ImproveOutcome> answer;
        // Completing this copy has to resume the await on the local one below, so both must refer
        // to the same completion.
        pending = answer;
        if (nextAnswer) {
            // The exchange empties `nextAnswer`, so it serves one call; the next call waits again
            // unless the test sets a new one.
            answer.complete(*std::exchange(nextAnswer, std::nullopt));
        }
        co_return co_await answer;
    }

    // Before the first call there is no completion to answer, and just the count goes up.
    void cancel() override
    {
        ++cancels;
        if (pending) {
            pending->complete(ImproveOutcome(std::unexpected(ImprovementError(CancellationError{}))));
        }
    }

    // Hands out the same ticket on each call and does not settle it, so a test can recognise it by
    // its pointer.
    std::shared_ptr<ImprovementCleanupTicket> beginShutdown() override
    {
        shutDown = true;
        return ticket;
    }

    void answer(ImproveOutcome outcome)
    {
        // The assertion returns from this helper before an empty `pending` is dereferenced.
        ASSERT_TRUE(pending.has_value());
        pending->complete(std::move(outcome));
    }

    std::vector<Call> calls;
    std::optional<ImproveOutcome> nextAnswer;  // answers the next call at once
    std::optional<MainThreadCompletion<ImproveOutcome>> pending;
    int cancels = 0;
    bool shutDown = false;
    std::shared_ptr<ImprovementCleanupTicket> ticket = std::make_shared<ImprovementCleanupTicket>();
};

// Runs the event loop until the task is ready, so waitFor has just the value left to take. The
// task is passed by reference because the caller has to keep the coroutine alive meanwhile.
template <typename Outcome>
Outcome outcomeOf(QCoro::Task<Outcome>& task)
{
    EXPECT_TRUE(runEventLoopUntil([&] { return task.isReady(); }, 60s));
    return QCoro::waitFor(task);
}

// Takes nothing from the task: what the operation did is read from the coordinator afterwards.
inline void finishTask(QCoro::Task<void>& task)
{
    EXPECT_TRUE(runEventLoopUntil([&] { return task.isReady(); }, 60s));
}

// Discovery with the live probes, given a deadline and a version check of the
// fake tools (each an interpreter) that a loaded machine meets.
inline AgentDiscoveryService patientDiscovery()
{
    return AgentDiscoveryService(
        {}, [](QuirnLaunchDescriptor launch, std::optional<QString> cli, std::optional<AgentExecutableSnapshot> executable,
               std::shared_ptr<QuirnCancellationOwner> cancellation) {
            // What the service passes is forwarded unchanged; the deadline and the environment are
            // the two things added here.
            return AgentDiscoveryService::capabilities(
                std::move(launch), std::move(cli), std::move(executable), std::move(cancellation),
                QuirnCapabilityOptions{.deadline = 60s, .environment = patientBundledEnvironment()});
        });
}

inline QuirnGenerationFamily familyRecord(AgentFamily family)
{
    // Decides schema, selection kind and default model together, so that a record agrees with
    // itself. Claude gets schema 2, "explicit" and the model "claude-model"; Grok gets schema 3,
    // "native_default" and the native default.
    const bool native = family == AgentFamily::Agy || family == AgentFamily::Grok;
    const QString id = AgentFamilies::rawValue(family);
    return QuirnGenerationFamily{
        .id = id,
        .displayName = AgentFamilies::name(family),
        .executableNames = {id},
        .generationSchema = native ? 3 : 2,
        .modelSelectionKinds = {native ? QStringLiteral("native_default") : QStringLiteral("explicit")},
        .defaultModelSelection = native ? ImprovementModelSelection::nativeDefault()
                                        : ImprovementModelSelection::explicitModel(id + QStringLiteral("-model")),
        .admission = QuirnGenerationAdmission{.status = QStringLiteral("unverified"),
                                              .admittedVersion = QStringLiteral("1.0.0")},
    };
}

inline std::vector<QuirnGenerationFamily> allFamilyRecords()
{
    std::vector<QuirnGenerationFamily> records;
    for (const AgentFamily family : AgentFamilies::allCases) {
        records.push_back(familyRecord(family));
    }
    return records;
}

// SetUp installs no tool, so a test chooses which families discovery can find by calling
// installTool() before discover().
class AgentSetupTest : public ProcessHygieneTest {
protected:
    void SetUp() override
    {
        ProcessHygieneTest::SetUp();
        tools = home.path() + QStringLiteral("/tools");
        ASSERT_TRUE(QDir().mkpath(tools));
        const QString quirn = home.path() + QStringLiteral("/Scrivlet/Quirn");
        configDirectory = quirn + QStringLiteral("/cli_clients");
        ASSERT_TRUE(QDir().mkpath(quirn));
        // mkpath leaves the mode to the umask. This narrows the folder above the private
        // configurations to its owner, whatever the umask is.
        ASSERT_EQ(::chmod(quirn.toUtf8().constData(), 0700), 0);
        openStore();
    }

    // Saves fail while `failWrites` is set; openStore() reads the settings
    // from a folder that cannot be written while `readOnlyFolder` is.
    void openStore()
    {
        SettingsStore::FileOperations files = SettingsStore::FileOperations::live();
        // `live` keeps the original function, which this assignment replaces. The flag is read
        // through `this` at each save, so a test can turn failures on and off without opening the
        // store again.
        files.write = [this, live = files.write](const QByteArray& bytes, const QString& target)
            -> std::expected<void, SettingsStore::FileOperations::Error> {
            if (failWrites) {
                return std::unexpected(SettingsStore::FileOperations::Error(FileError{EIO, QStringLiteral("write")}));
            }
            return live(bytes, target);
        };
        // Looked at once, while opening, unlike `failWrites`. SetUp has already opened a store by
        // then, so a test sets the flag and calls openStore() again.
        if (readOnlyFolder) {
            files.readOnlyFolder = [](const QString&) {
                return std::optional(FileError{EACCES, QStringLiteral("access")});
            };
        }
        // The store gets the scheduler's address, so the scheduler has to outlive it; it is
        // declared earlier for that.
        store = std::make_unique<SettingsStore>(settingsPath(), files, 500ms, &scheduler);
    }

    QString settingsPath() const { return home.path() + QStringLiteral("/settings.json"); }

    void TearDown() override
    {
        // The coordinator was built on `*store`, so it goes first. Both go while the temporary
        // home and the fields their callbacks use still exist.
        coordinator.reset();
        store.reset();
        ProcessHygieneTest::TearDown();
    }

    QString managedFolder() const { return home.path() + QStringLiteral("/Scrivlet/Quirn/PromptImprove"); }
    QString toolPath(AgentFamily family) const { return tools + QLatin1Char('/') + AgentFamilies::rawValue(family); }

    // Calling it again puts the usual script back over a changed one, which tests use to undo a
    // replacement.
    void installTool(AgentFamily family)
    {
        writeFile(toolPath(family), "#!/bin/sh\nexit 0\n", 0755);
        backdate(toolPath(family));
    }

    // Finds exactly the tools written to the tools folder, unless a saved
    // target names another path.
    AgentDiscoveryService::Resolver toolsFolder()
    {
        return [this](AgentFamily family, const QString& configured) -> std::optional<ExecutableReference> {
            // Logged before the file is looked for, so misses appear too.
            resolved.push_back({family, configured});
            // An empty `configured` means that no path was saved: Claude then resolves to "claude"
            // in the tools folder. With "/opt/claude" saved, just that path is tried, with no fall
            // back to the tools folder.
            const QString path = configured.isEmpty() ? toolPath(family) : configured;
            if (!QFile::exists(path)) {
                return std::nullopt;
            }
            return AppSettings::executableIdentity(path);
        };
    }

    // Every found tool compatible, unless `replies` says otherwise.
    AgentDiscoveryService::CapabilityReader probes()
    {
        return [this](
                   QuirnLaunchDescriptor, std::optional<QString> cli, std::optional<AgentExecutableSnapshot>,
                   std::shared_ptr<QuirnCancellationOwner> owner) -> QCoro::Task<AgentDiscoveryService::Capabilities> {
            // "*" stands for a probe that names no tool, both in this log and as a key of
            // `replies`.
            probed << cli.value_or(QStringLiteral("*"));
            // Runs before the reply is looked up, so the hook can still change `replies` for this
            // very probe.
            if (duringProbe) {
                duringProbe(owner);
            }
            // A reply stays in the map and answers later probes of the same tool too, unlike
            // `grantReplies`, which are used up.
            if (const auto reply = replies.find(cli.value_or(QStringLiteral("*"))); reply != replies.end()) {
                co_return reply->second;
            }
            // A probe without a tool gets the family records and no preflight, since there is no
            // executable to judge.
            QuirnGenerationCapabilities capabilities{.families = allFamilyRecords()};
            if (cli) {
                capabilities.preflight = QuirnGenerationPreflight{
                    .cli = *cli, .status = QStringLiteral("compatible"), .executableSHA256 = QString(64, u'e')};
            }
            co_return capabilities;
        };
    }

    // The runtime's grant, faked: records the request, writes the grant into
    // the tool's private configuration when `writeGrant`, and answers `grantReply`.
    AgentSetupCoordinator::Allow fakeGrant()
    {
        return [this](QuirnLaunchDescriptor, ImprovementProjectReference project, QString cli,
                      std::shared_ptr<QuirnCancellationOwner> owner,
                      std::optional<ImprovementManagedRepository> repository,
                      std::optional<AgentExecutableSnapshot> executable)
                   -> QCoro::Task<QuirnProjectPermission::AllowOutcome> {
            // Recorded before the hook and the reply, so a grant that fails or is cancelled is
            // counted as well.
            grants.push_back({cli, project, repository.has_value(), executable});
            if (duringGrant) {
                duringGrant(owner);
            }
            // Replies are used in order, one per grant, and "allowed" follows when they run out.
            // With one "failed" reply and two tools, the first grant fails and the second is
            // allowed.
            QuirnProjectPermission::AllowOutcome reply = grantReplies.empty()
                                                             ? QuirnProjectPermission::AllowOutcome(QuirnAllowResult{
                                                                   QStringLiteral("allowed"), true, std::nullopt})
                                                             : grantReplies.front();
            if (!grantReplies.empty()) {
                grantReplies.erase(grantReplies.begin());
            }
            // An error or a "failed" reply leaves the configuration untouched even with
            // `writeGrant` set. With `writeGrant` off, an "allowed" reply comes without a grant on
            // disk, which is how a test makes the two disagree.
            if (writeGrant && reply && reply->status != QStringLiteral("failed") && executable) {
                grantInConfiguration(cli, executable->executable.path, project.path);
            }
            co_return reply;
        };
    }

    void grantInConfiguration(const QString& cli, const QString& executable, const std::optional<QString>& root)
    {
        const QString file = configDirectory + QLatin1Char('/') + cli + QStringLiteral(".json");
        // Removed first, so that the new document starts as a new file instead of reusing the
        // earlier one.
        QFile::remove(file);
        writeFile(file, *QuirnConsumerConfiguration::document(cli, text::shellQuoted(executable), root), 0600);
    }

    // `capture` none: the runtime the build bundles.
    AgentSetupCoordinator& make(AgentSetupCoordinator::LaunchCapture capture = {})
    {
        // The new coordinator is built before the assignment destroys the old one. A test that
        // imitates a restart therefore calls coordinator.reset() before make().
        coordinator = std::make_unique<AgentSetupCoordinator>(
            *store, AgentDiscoveryService(toolsFolder(), probes()),
            [this] {
                auto made = std::make_unique<FakeImprovementService>();
                improve = made.get();
                return made;
            },
            appfolders::resourcesFolder(), configDirectory, leases.get(), std::move(capture),
            fakeGrant(), clock);
        return *coordinator;
    }

    // A stand-in runtime on disk that setup captures instead of the bundled one.
    AgentSetupCoordinator::LaunchCapture standInRuntime()
    {
        const QString path = home.path() + QStringLiteral("/runtime");
        writeFile(path, "#!/bin/sh\nexit 0\n", 0755);
        backdate(path);
        // The identity is taken at each capture, not here, so a later capture sees what
        // rewriteStandInRuntime() did to the file.
        return [path] {
            return QuirnLaunchDescriptor{.executable = AppSettings::executableIdentity(path), .argumentPrefix = {}};
        };
    }

    // Changes the exit code but not the length, and does not backdate, so a check by size alone
    // would miss it.
    void rewriteStandInRuntime() { writeFile(home.path() + QStringLiteral("/runtime"), "#!/bin/sh\nexit 1\n", 0755); }

    void discover()
    {
        QCoro::Task<void> task = coordinator->discoverAgents();
        finishTask(task);
    }

    void connect(const AgentSetupConsent& consent)
    {
        QCoro::Task<void> task = coordinator->connect(consent);
        finishTask(task);
    }

    // Discovers, takes a consent of the connectable families and connects it.
    void connectAll()
    {
        // Discovery comes first because the consent is made from what it found.
        discover();
        const std::optional<AgentSetupConsent> consent = coordinator->prepareConnectionConsent();
        // A failed assertion leaves this helper, not the calling test, and prints the
        // coordinator's issue as the reason.
        ASSERT_TRUE(consent.has_value()) << coordinator->issue().value_or(QString()).toStdString();
        connect(*consent);
    }

    struct Grant {
        QString cli;
        ImprovementProjectReference project;
        bool withRepository;
        std::optional<AgentExecutableSnapshot> executable;
    };

    // Members are destroyed in reverse order, so the home outlasts them all, and the clock, the
    // scheduler and the leases outlast the store and the coordinator that use them.
    TemporaryHome home;
    FakeClock clock;
    ManualScheduler scheduler{clock};
    QString tools;
    QString configDirectory;
    std::unique_ptr<ImprovementProjectCoordinator> leases = std::make_unique<ImprovementProjectCoordinator>();
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<AgentSetupCoordinator> coordinator;
    FakeImprovementService* improve = nullptr;

    // These logs, replies and hooks are declared after the coordinator and would be destroyed
    // before it, which is one more reason for the explicit reset in TearDown.
    std::vector<std::pair<AgentFamily, QString>> resolved;
    QStringList probed;
    std::map<QString, AgentDiscoveryService::Capabilities> replies;
    std::function<void(const std::shared_ptr<QuirnCancellationOwner>&)> duringProbe;
    std::vector<Grant> grants;
    std::vector<QuirnProjectPermission::AllowOutcome> grantReplies;
    bool writeGrant = true;
    bool failWrites = false;
    bool readOnlyFolder = false;
    std::function<void(const std::shared_ptr<QuirnCancellationOwner>&)> duringGrant;
};

} // namespace scrivlet::test
