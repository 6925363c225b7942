#include "models/improve/ImprovementConfiguration.h"

#include "foundation/Text.h"

namespace scrivlet {

namespace {

const QString kNativeModeName = QStringLiteral("native");

// Both runtime sentences end with the same warning about native effects.
const QString kNativeEffects = QStringLiteral(
    "Uses the selected CLI\u2019s configured tools and native headless permissions. May change files or call "
    "integrations. Cancellation does not undo changes.");

bool isQuirn(const std::optional<ImprovementExecutionSettings>& execution)
{
    return execution && execution->backend == ImprovementExecutionSettings::Backend::Quirn;
}

std::optional<QString> familyUnavailableReason(const QString& cli)
{
    if (const auto family = AgentFamilies::fromRawValue(cli)) {
        return AgentFamilies::unavailableReason(*family);
    }
    return std::nullopt;
}

bool setupRequired(const AppSettings& settings)
{
    if (settings.primaryImprovementTargetRemoved.value_or(false)) {
        return true;
    }
    // Settings from before the first-run setup existed keep the legacy call
    // without a setup prompt.
    if (!settings.improvementSetupStatus) {
        return false;
    }
    return !settings.improvementExecution.has_value();
}

std::optional<AgentExecutableSnapshot> captureNativeExecutable(
    const std::optional<ImprovementExecutionSettings>& execution)
{
    if (!execution || !execution->nativeExecutablePath || text::isBlank(*execution->nativeExecutablePath)) {
        return std::nullopt;
    }
    // With a non-blank path this only normalises and validates it; nothing is
    // discovered, so the lookup never runs here.
    const auto resolution = AppSettings::resolveClaudeExecutable(*execution->nativeExecutablePath,
                                                                 ClaudeExecutableDiscoveryOptions::production());
    if (const auto& reference = resolution.executableReference()) {
        return AgentExecutableSnapshot::capture(*reference);
    }
    return std::nullopt;
}

} // namespace

ImprovementConfiguration::ImprovementConfiguration(const AppSettings& settings, bool settingsProtected,
                                                   const std::optional<QString>& resourceURL,
                                                   const QString& consumerConfigDirectory)
    : execution(settings.improvementExecution),
      legacyClaudePath(settings.claudeCodeCLIPath),
      settingsProtected(settingsProtected),
      requiresAgentSetup(setupRequired(settings)),
      nativeExecutable(captureNativeExecutable(settings.improvementExecution))
{
    if (isNativeQuirnTarget(execution)) {
        if (execution->projectDirectory) {
            // A target with a folder of its own never falls back to the managed
            // folder, even when its own folder cannot be captured.
            project = ImprovementProjectReference::capture(execution->projectDirectory);
        } else if (auto managed = ImprovementManagedProject::capture(consumerConfigDirectory)) {
            managedProject = std::move(*managed);
        }
    }

    // The execution mode plays no part in the launch: an unconfigured runtime
    // target still names its runtime.
    if (isQuirn(execution)) {
        if (auto descriptor = QuirnLaunchDescriptor::capture(*execution, resourceURL, consumerConfigDirectory)) {
            launch = std::move(*descriptor);
            executable = launch->executable;
        }
    }
}

std::optional<QString> ImprovementConfiguration::unavailableReason() const
{
    if (!isQuirn(execution)) {
        return std::nullopt;
    }
    return familyUnavailableReason(execution->cli);
}

std::optional<QString> ImprovementConfiguration::guidance(const std::optional<ImprovementExecutionSettings>& execution)
{
    if (!isQuirn(execution)) {
        return std::nullopt;
    }
    if (auto reason = familyUnavailableReason(execution->cli)) {
        return reason;
    }
    if (execution->executionMode == kNativeModeName) {
        return QStringLiteral("Uses the app-managed Improve folder unless you choose a custom project. ") +
               kNativeEffects;
    }
    return QStringLiteral("Quirn Improve is unconfigured. Enable native mode in Settings. ") + kNativeEffects;
}

std::optional<ImprovementExecutionMetadata> ImprovementConfiguration::requestedAttribution() const
{
    if (!execution) {
        return std::nullopt;
    }
    return execution->requestedAttribution();
}

bool ImprovementConfiguration::isNativeQuirnTarget(const std::optional<ImprovementExecutionSettings>& execution)
{
    return isQuirn(execution) && execution->executionMode == kNativeModeName;
}

} // namespace scrivlet
