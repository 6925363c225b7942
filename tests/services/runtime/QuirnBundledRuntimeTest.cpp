// The runtime the build bundles, read and run the way the application does:
// its manifest through the launch descriptor, its replies through the landed
// readers, with fake agent tools standing in for the real ones.
#include "foundation/AppFolders.h"
#include "foundation/ChildProcess.h"
#include "models/improve/ImprovementProjectReference.h"
#include "models/runtime/QuirnCapabilityReply.h"
#include "models/runtime/QuirnConsumerConfiguration.h"
#include "models/runtime/QuirnGenerationReply.h"
#include "models/runtime/QuirnGenerationRequest.h"
#include "models/runtime/QuirnLaunchDescriptor.h"
#include "models/settings/AppSettings.h"
#include "support/Printers.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

ImprovementExecutionSettings bundledSettings()
{
    ImprovementExecutionSettings settings;
    settings.backend = ImprovementExecutionSettings::Backend::Quirn;
    settings.cli = QStringLiteral("claude");
    settings.runtime = ImprovementExecutionSettings::Runtime::Bundled;
    return settings;
}

class QuirnBundledRuntimeTest : public test::TemporaryHomeTest {
protected:
    void SetUp() override
    {
        consumerFolder = home.path() + QStringLiteral("/Quirn/cli_clients");
        tools = home.path() + QStringLiteral("/tools");
        project = home.path() + QStringLiteral("/project");
        ASSERT_TRUE(QDir().mkpath(tools));
        ASSERT_TRUE(QDir().mkpath(project));
        // The resources folder exactly as the application resolves it from
        // this executable: <build>/share/scrivlet.
        auto captured = QuirnLaunchDescriptor::capture(bundledSettings(), appfolders::resourcesFolder(),
                                                       consumerFolder);
        ASSERT_TRUE(captured.has_value()) << "the build did not assemble a runtime the application accepts in "
                                          << appfolders::resourcesFolder().toStdString();
        launch = *captured;
    }

    // A fake Claude Code in the tools folder; its path as the runtime sees it.
    QString fakeClaude(const QString& text)
    {
        const QString path = tools + QStringLiteral("/claude");
        test::writeFile(path,
                        QByteArrayLiteral("#!/bin/sh\nexec '") + QFile::encodeName(test::fixture("fake-agent")) +
                            QByteArrayLiteral("' --family claude --text '") + text.toUtf8() +
                            QByteArrayLiteral("' -- \"$@\"\n"),
                        0755);
        return path;
    }

    // The runtime with the launch's prefix and the command words, in the
    // bundled environment; it looks for tools in the tools folder only, so no
    // real agent tool of this machine is ever run.
    ChildRun run(const QStringList& words, const std::optional<QByteArray>& input = std::nullopt)
    {
        Environment environment = QuirnLaunchDescriptor::bundledEnvironment();
        environment[QStringLiteral("QUIRN_TOOL_PATH")] = tools;
        ChildRunOptions options;
        options.input = input;
        options.timeout = 60s;
        return runChild(ChildCommand{launch.executable.path, launch.argumentPrefix + words, environment,
                                     QStringLiteral("/")},
                        options);
    }

    QString consumerFolder;
    QString tools;
    QString project;
    QuirnLaunchDescriptor launch;
};

TEST_F(QuirnBundledRuntimeTest, ManifestIsAcceptedWhereTheApplicationLooks)
{
    const QString runtime = QFileInfo(appfolders::resourcesFolder() + QStringLiteral("/QuirnRuntime")).canonicalFilePath();
    EXPECT_TRUE(launch.executable.path.startsWith(runtime + QStringLiteral("/python/")));
    EXPECT_EQ(launch.argumentPrefix,
              (QStringList{QStringLiteral("-I"), QStringLiteral("-B"), QStringLiteral("-m"), QStringLiteral("quirn.cli"),
                           QStringLiteral("--consumer-config-dir"), consumerFolder}));
    EXPECT_EQ(launch.manifestURL, runtime + QStringLiteral("/runtime-manifest.json"));
    EXPECT_TRUE(launch.supportsCapabilities());
    EXPECT_TRUE(launch.isCurrent());
}

TEST_F(QuirnBundledRuntimeTest, CapabilityRepliesAreAccepted)
{
    const ChildRun plain = run({QStringLiteral("generation-capabilities"), QStringLiteral("--json")});
    ASSERT_TRUE(plain.termination && plain.termination->isExit(0)) << plain.error.data.toStdString();
    const auto capabilities = QuirnGenerationCapabilities::parse(plain.output.data, std::nullopt);
    ASSERT_TRUE(capabilities.has_value());
    ASSERT_EQ(capabilities->families.size(), 4U);
    EXPECT_FALSE(capabilities->preflight.has_value());

    const QString claude = fakeClaude(QStringLiteral("unused"));
    const ChildRun probe = run({QStringLiteral("generation-capabilities"), QStringLiteral("--json"),
                                QStringLiteral("--cli"), QStringLiteral("claude"), QStringLiteral("--executable"),
                                claude});
    ASSERT_TRUE(probe.termination && probe.termination->isExit(0)) << probe.error.data.toStdString();
    const auto probed = QuirnGenerationCapabilities::parse(probe.output.data, QStringLiteral("claude"));
    ASSERT_TRUE(probed.has_value());
    ASSERT_TRUE(probed->preflight.has_value());
    EXPECT_EQ(probed->preflight->status, QStringLiteral("compatible"));
    for (const QuirnGenerationFamily& family : probed->families) {
        EXPECT_EQ(family.admission.status, family.id == QStringLiteral("claude") ? QStringLiteral("verified")
                                                                                  : QStringLiteral("unverified"));
    }
}

TEST_F(QuirnBundledRuntimeTest, GrantAndGenerationAreAcceptedByTheApplicationsReaders)
{
    const QString claude = fakeClaude(QStringLiteral("A sharper prompt."));
    const ExecutableReference executable = AppSettings::executableIdentity(claude);
    const auto reference = ImprovementProjectReference::capture(project);
    ASSERT_TRUE(reference.has_value());
    ASSERT_TRUE(QuirnConsumerConfiguration::prepare(consumerFolder, QStringLiteral("claude"), executable, std::nullopt)
                    .has_value());

    // The runtime's grant is what the application reads back.
    const ChildRun grant = run({QStringLiteral("allow"), reference->path, QStringLiteral("--cli"),
                                QStringLiteral("claude"), QStringLiteral("--yes"), QStringLiteral("--json")});
    ASSERT_TRUE(grant.termination && grant.termination->isExit(0)) << grant.output.data.toStdString();
    const auto inspection =
        QuirnConsumerConfiguration::inspect(consumerFolder, QStringLiteral("claude"), executable, *reference);
    ASSERT_TRUE(inspection.has_value());
    EXPECT_TRUE(inspection->allowed);

    QuirnGenerationRequest request{
        .requestID = Uuid::generate(),
        .cli = QStringLiteral("claude"),
        .model = QStringLiteral("claude-sonnet-4-5"),
        .instructions = QStringLiteral("Make it specific."),
        .input = QStringLiteral("fix it \u2028 /\u00e9"),
        .timeoutSeconds = 30,
        .executionMode = QStringLiteral("native"),
        .projectDirectory = reference->path,
    };
    const auto line = request.encoded();
    ASSERT_TRUE(line.has_value());
    const ChildRun generation = run({QStringLiteral("generate"), QStringLiteral("--request-json"), QStringLiteral("-")},
                                    *line);
    ASSERT_TRUE(generation.termination && generation.termination->kind == ChildTermination::Kind::Exited);
    const auto result =
        QuirnGenerationProtocol::parse(generation.output.data, generation.termination->code, request);
    ASSERT_TRUE(result.has_value()) << generation.output.data.toStdString();
    EXPECT_EQ(result->text, QStringLiteral("A sharper prompt."));
    EXPECT_FALSE(result->incomplete);
    ASSERT_TRUE(result->metadata.has_value());
    EXPECT_EQ(result->metadata->admission, QStringLiteral("verified"));
    EXPECT_EQ(result->metadata->projectDirectory, reference->path);

    // A request for a folder that was never granted is a failure the
    // application reads with its code.
    const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    request.projectDirectory = QFileInfo(elsewhere).canonicalFilePath();
    const ChildRun refused = run({QStringLiteral("generate"), QStringLiteral("--request-json"), QStringLiteral("-")},
                                 *request.encoded());
    ASSERT_TRUE(refused.termination.has_value());
    const auto failure = QuirnGenerationProtocol::parse(refused.output.data, refused.termination->code, request);
    ASSERT_FALSE(failure.has_value());
    EXPECT_EQ(failure.error().kind(), QuirnProtocolError::Kind::RemoteFailure);
    EXPECT_EQ(failure.error().code(), QStringLiteral("project_not_granted"));
    EXPECT_TRUE(failure.error().metadata().has_value());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
