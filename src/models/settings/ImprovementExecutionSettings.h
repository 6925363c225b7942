#pragma once

#include "foundation/Json.h"
#include "models/improve/ImprovementExecutionMetadata.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace scrivlet {

// How one Improve target runs: the legacy direct Claude Code call, or the
// agent-bridge runtime driving an agent tool with a chosen model. A model
// choice has three states: no `modelSelection` (the older form, where `model`
// alone names the model), the native default, or an explicit model.
//
// Built memberwise; leaving out `runtime` and `nativeExecutablePath` gives the
// usual creation with both unset.
struct ImprovementExecutionSettings {
    enum class Backend {
        LegacyClaude,  // "legacyClaude": the Claude Code command line, called directly
        Quirn,         // "quirn": the agent-bridge runtime
    };

    enum class Runtime {
        Bundled,   // "bundled": the runtime in the application's resources
        External,  // "external": the executable at executablePath
    };

    Backend backend = Backend::LegacyClaude;
    QString executablePath;  // the external runtime's executable
    QString cli;             // "claude", "codex", "agy" or "grok"
    QString model;           // repeats an explicit id; empty for the native default
    std::optional<ImprovementModelSelection> modelSelection = {};
    std::optional<Runtime> runtime = {};
    std::optional<QString> nativeExecutablePath = {};
    std::optional<QString> executionMode = {};
    std::optional<QString> projectDirectory = {};  // instead of the managed Improve folder

    bool operator==(const ImprovementExecutionSettings&) const = default;

    // The settings a target without any of its own runs with: the legacy
    // Claude Code call, "codex" and "gpt-6.1-sol", nothing optional set.
    static ImprovementExecutionSettings defaultValue();

    // Not blank, at most 256 UTF-8 bytes untrimmed, no NUL.
    static bool isValidModelID(QStringView id) { return ImprovementModelSelection::isValidModelID(id); }

    // Whether the model choice fits the tool: without a selection any tool but
    // "agy" and "grok"; with one, only on the runtime backend, an explicit model
    // for "claude" and "codex" that `model` repeats, the native default for
    // "agy" and "grok" with an empty `model`.
    bool hasValidModelSelection() const;

    // `modelSelection`, else an explicit selection of `model`.
    ImprovementModelSelection effectiveModelSelection() const;

    // The explicit model that a valid choice asks for; none for the native
    // default and for an invalid choice.
    std::optional<QString> requestedModel() const;

    // The model and tool asked for, as attached to a request: only on the
    // runtime backend with a valid choice; `cli` only for the four known tools.
    std::optional<ImprovementExecutionMetadata> requestedAttribution() const;

    // `runtime`, else external.
    Runtime effectiveRuntime() const { return runtime.value_or(Runtime::External); }

    // These settings moved to another agent tool: unchanged for the current
    // tool; otherwise the tool's own paths, mode and project folder are
    // cleared and the model choice starts again from the tool's default.
    ImprovementExecutionSettings selectingCLI(const QString& newCLI) const;

    static QString rawValue(Backend backend);
    static QString rawValue(Runtime runtime);
    static std::optional<Backend> backendFromRawValue(QStringView text);
    static std::optional<Runtime> runtimeFromRawValue(QStringView text);
};

// Backend and Runtime are their raw texts; any other value throws.
void to_json(nlohmann::json& json, ImprovementExecutionSettings::Backend backend);
void from_json(const nlohmann::json& json, ImprovementExecutionSettings::Backend& backend);
void to_json(nlohmann::json& json, ImprovementExecutionSettings::Runtime runtime);
void from_json(const nlohmann::json& json, ImprovementExecutionSettings::Runtime& runtime);

// "backend", "executablePath", "cli" and "model" are required; the other five
// keys are left out when unset and read as unset when missing or null. The
// first value that does not fit throws. Unknown keys are ignored.
void to_json(nlohmann::json& json, const ImprovementExecutionSettings& settings);
void from_json(const nlohmann::json& json, ImprovementExecutionSettings& settings);

} // namespace scrivlet
