/*
 * Checks stored improvement targets, picks the label shown for a target's model, reads results out
 * of job groups and converts the stored forms to and from JSON. Validation runs from the settings
 * downwards: AppSettings checks the target list as a whole and asks the entries and the primary's
 * metadata to check themselves, which ends in the text helpers below. On the job side, a group
 * walks its attempts in order and takes outputs from their phases, which answer from one shared
 * payload. Reading JSON checks only keys and value kinds, so the isValid methods have to be called
 * separately.
 */
#include "models/improve/ImprovementTarget.h"

#include "foundation/Text.h"

#include <QSet>

#include <utility>

namespace scrivlet {

namespace {

// A text is valid for n bytes when its UTF-8 form has at most n bytes and it
// holds no NUL.
bool isValidText(QStringView text, qsizetype byteLimit)
{
    // The limit counts UTF-8 bytes, not QString's UTF-16 units: "é" is one unit but two bytes, so
    // it uses up two of the limit.
    return text::utf8ByteCount(text) <= byteLimit && !text::containsNul(text);
}

bool isValidOptionalPath(const std::optional<QString>& path)
{
    // Absent passes, and so does a present but empty text; only length and NUL are checked, not
    // whether the path exists.
    return !path || isValidText(*path, ImprovementTargetPreference::kPathByteLimit);
}

bool isValidName(const QString& name)
{
    return !name.isEmpty() && isValidText(name, ImprovementTargetPreference::kNameByteLimit);
}

bool isRuntimeTool(QStringView cli)
{
    // Exact and case-sensitive: "codex" passes, "Codex" does not.
    return cli == u"codex" || cli == u"claude" || cli == u"agy" || cli == u"grok";
}

} // namespace

// Targets and their stored forms.

Uuid ImprovementTarget::defaultID()
{
    // The text is a valid identifier, so parsing cannot fail.
    static const Uuid id = *Uuid::parse(QStringView(u"93938E8D-457C-4261-94E7-66AB69E01B90"));
    return id;
}

// Falls back to the target's name whenever no explicit, well-formed model ID can be shown, so a
// broken selection still gets a label.
QString ImprovementTarget::modelLabel() const
{
    const auto& execution = configuration.execution;
    if (!execution || execution->backend != ImprovementExecutionSettings::Backend::Quirn) {
        return name;
    }
    // Before the validity check: a native-default choice reads as such even
    // where it does not fit the tool.
    if (execution->modelSelection && execution->modelSelection->isNativeDefault()) {
        return QStringLiteral("Native default");
    }
    if (!execution->hasValidModelSelection()) {
        return name;
    }
    const auto selection = execution->effectiveModelSelection();
    if (selection.kind() == ImprovementModelSelection::Kind::Explicit
        && ImprovementExecutionSettings::isValidModelID(selection.id())) {
        return selection.id();
    }
    return name;
}

bool ImprovementTargetPreference::isValid() const
{
    if (!isValidName(name)) {
        return false;
    }
    // Checked before the backend is looked at, so an unfit selection fails for both backends.
    if (!execution.hasValidModelSelection()) {
        return false;
    }
    switch (execution.backend) {
    case ImprovementExecutionSettings::Backend::LegacyClaude:
        // The path must be present here, though it may be empty; the Quirn case below demands the
        // reverse, that it is absent.
        if (!legacyClaudePath || !isValidText(*legacyClaudePath, kPathByteLimit)) {
            return false;
        }
        break;
    case ImprovementExecutionSettings::Backend::Quirn: {
        // Present counts, even as the empty text.
        if (legacyClaudePath || !isRuntimeTool(execution.cli)) {
            return false;
        }
        // With the native default no model ID is needed, so execution.model is not looked at; any
        // other choice needs a valid one.
        const bool nativeDefault = execution.modelSelection && execution.modelSelection->isNativeDefault();
        if (!nativeDefault && !ImprovementExecutionSettings::isValidModelID(execution.model)) {
            return false;
        }
        break;
    }
    }
    // Paths common to both backends, reached only once the backend's own rules hold.
    return isValidText(execution.executablePath, kPathByteLimit)
        && isValidOptionalPath(execution.nativeExecutablePath) && isValidOptionalPath(execution.projectDirectory);
}

bool ImprovementTargetMetadata::isValid() const
{
    return !name || isValidName(*name);
}

Uuid AppSettings::effectivePrimaryImprovementTargetID() const
{
    return primaryImprovementTargetID.value_or(ImprovementTarget::defaultID());
}

bool AppSettings::hasValidImprovementTargets() const
{
    const Uuid primaryID = effectivePrimaryImprovementTargetID();
    if (improvementTargets) {
        if (improvementTargets->size() > kMaximumImprovementTargets) {
            return false;
        }
        QSet<Uuid> seen;
        for (const auto& target : *improvementTargets) {
            // The primary target is kept apart from this list, so its ID is reserved. When no
            // primary ID is stored, the reserved one is defaultID(), and an entry carrying that ID
            // makes the settings invalid.
            if (target.id == primaryID || seen.contains(target.id) || !target.isValid()) {
                return false;
            }
            seen.insert(target.id);
        }
    }
    if (primaryImprovementTargetMetadata && !primaryImprovementTargetMetadata->isValid()) {
        return false;
    }
    if (improvementExecution && !improvementExecution->hasValidModelSelection()) {
        return false;
    }
    // An absent flag counts as not removed. A removed primary must leave its ID stored explicitly,
    // as the default does not count here, and must leave neither execution settings nor metadata
    // behind.
    if (primaryImprovementTargetRemoved.value_or(false)) {
        return primaryImprovementTargetID && !improvementExecution && !primaryImprovementTargetMetadata;
    }
    return true;
}

// Jobs.

QString ImprovementAttemptPhase::label() const
{
    switch (kind_) {
    case Kind::Running:
        return QStringLiteral("Running");
    case Kind::Complete:
        return QStringLiteral("Complete");
    case Kind::Incomplete:
        return QStringLiteral("Incomplete");
    case Kind::Failed:
        return QStringLiteral("Failed");
    case Kind::Queued:
        return QStringLiteral("Queued");
    case Kind::Cancelled:
        return QStringLiteral("Cancelled");
    }
    // Reached only if kind_ holds a value outside the enumeration.
    return {};
}

std::optional<PaletteRetainedOutput> ImprovementAttemptPhase::output() const
{
    // The payload holds one alternative at a time, so at most one of output(), startedAt() and
    // failureMessage() has a value. They test what is held, not kind_.
    if (const auto* output = std::get_if<PaletteRetainedOutput>(&payload_)) {
        return *output;
    }
    return std::nullopt;
}

std::optional<Date> ImprovementAttemptPhase::startedAt() const
{
    if (const auto* date = std::get_if<Date>(&payload_)) {
        return *date;
    }
    return std::nullopt;
}

std::optional<QString> ImprovementAttemptPhase::failureMessage() const
{
    if (const auto* message = std::get_if<QString>(&payload_)) {
        return *message;
    }
    return std::nullopt;
}

QList<PaletteRetainedOutput> ImprovementJobGroup::completeOutputs() const
{
    QList<PaletteRetainedOutput> outputs;
    for (const auto& attempt : attempts) {
        if (attempt.phase.kind() == ImprovementAttemptPhase::Kind::Complete) {
            // Dereferenced unchecked: this relies on a Complete phase holding an output as its
            // payload.
            outputs.append(*attempt.phase.output());
        }
    }
    return outputs;
}

std::optional<PaletteRetainedOutput> ImprovementJobGroup::selectedOutput() const
{
    if (selectedResultID) {
        // Complete and incomplete alike: a selection may name either.
        for (const auto& attempt : attempts) {
            // Attempts without an output are skipped; the first one with the selected ID wins.
            if (auto output = attempt.phase.output(); output && output->id == *selectedResultID) {
                return output;
            }
        }
    }
    // Without a match, the first complete output; never an incomplete one.
    for (const auto& attempt : attempts) {
        if (attempt.phase.kind() == ImprovementAttemptPhase::Kind::Complete) {
            return attempt.phase.output();
        }
    }
    return std::nullopt;
}

bool ImprovementJobGroup::isActive() const
{
    for (const auto& attempt : attempts) {
        if (attempt.phase.isActive()) {
            return true;
        }
    }
    return false;
}

// JSON of the stored forms.

void to_json(nlohmann::json& json, const ImprovementTargetPreference& preference)
{
    // Replaces whatever the caller's value held, so no old keys survive.
    json = nlohmann::json::object();
    json["id"] = preference.id;
    json["name"] = preference.name;
    json["execution"] = preference.execution;
    json["enabled"] = preference.enabled;
    writeOptional(json, "hidden", preference.hidden);
    writeOptional(json, "legacyClaudePath", preference.legacyClaudePath);
}

void from_json(const nlohmann::json& json, ImprovementTargetPreference& preference)
{
    // at() throws for a missing key or a value that is no object; the
    // serialisers throw for null and for a value of another kind.
    ImprovementTargetPreference read;
    // Filled in a local first: if a later key throws, the caller's preference keeps its old
    // content.
    read.id = json.at("id").get<Uuid>();
    read.name = json.at("name").get<QString>();
    read.execution = json.at("execution").get<ImprovementExecutionSettings>();
    read.enabled = json.at("enabled").get<bool>();
    read.hidden = readOptional<bool>(json, "hidden");
    read.legacyClaudePath = readOptional<QString>(json, "legacyClaudePath");
    preference = std::move(read);
}

void to_json(nlohmann::json& json, const ImprovementTargetMetadata& metadata)
{
    json = nlohmann::json::object();
    writeOptional(json, "name", metadata.name);
    json["enabled"] = metadata.enabled;
    // Written as a plain value and required on reading, unlike the optional "hidden" of a
    // preference.
    json["hidden"] = metadata.hidden;
}

void from_json(const nlohmann::json& json, ImprovementTargetMetadata& metadata)
{
    // As above, a throw halfway leaves the caller's metadata untouched.
    ImprovementTargetMetadata read;
    read.name = readOptional<QString>(json, "name");
    read.enabled = json.at("enabled").get<bool>();
    read.hidden = json.at("hidden").get<bool>();
    metadata = std::move(read);
}

} // namespace scrivlet
