/*
 * Gives the history records their display labels, hashes and JSON form. Each record type has a
 * writer and a reader that share key names, and the nested metadata records go through their own
 * pair when a stub or response holds one. Readers fill a local record and move it into the
 * destination as the last step, so a read that throws leaves the destination as it was. Hashes are
 * built by feeding the running value through the fields in a fixed order.
 */
#include "models/history/HistoryModels.h"

#include "foundation/Text.h"

#include <utility>

namespace scrivlet {

namespace {

constexpr qsizetype kListLabelCharacters = 60;

// Presence first, so an absent value and a present one never collide by design.
template <class T>
size_t combineOptional(size_t hash, const std::optional<T>& value) noexcept
{
    // The running hash goes in as the seed, so each call builds on the fields before it. Mixing in
    // the 0 for an absent value also keeps neighbouring optionals apart: the same text in the
    // first or the second of two fields takes a different path.
    return value ? qHashMulti(hash, 1, *value) : qHashMulti(hash, 0);
}

} // namespace

// Falls back from the model reported to the one requested and then to the target's name. Only
// presence is tested, so a string that is present but empty is returned and stops the search.
QString HistoryResponseMetadata::modelLabel() const
{
    if (reportedModel) {
        return *reportedModel;
    }
    if (requestedModel) {
        return *requestedModel;
    }
    return targetName;
}

QString PromptStub::listLabel() const
{
    // An empty display name counts as none. A name that is used comes back whole, without the
    // length limit applied to the text below.
    if (displayName && !displayName->isEmpty()) {
        return *displayName;
    }
    QString oneLine = text;
    // Works on a copy, so the stored text keeps its lines. Each line feed becomes one space and
    // runs are not collapsed: "a\n\nb" shows two spaces between the letters.
    oneLine.replace(u'\n', u' ');
    const QString label = text::trimmed(oneLine);
    if (text::graphemeCount(label) <= kListLabelCharacters) {
        return label.isEmpty() ? QStringLiteral("(empty)") : label;
    }
    return text::graphemePrefix(label, kListLabelCharacters) + QChar(u'\u2026');
}

// Qt's hash containers need equal records to hash equally, so a field may be mixed in here only if
// equality compares it too. The same holds for the three overloads below.
size_t qHash(const HistoryGroupMetadata& metadata, size_t seed) noexcept
{
    size_t hash = qHashMulti(seed, metadata.groupID);
    hash = combineOptional(hash, metadata.instructionName);
    hash = combineOptional(hash, metadata.nudge);
    return combineOptional(hash, metadata.keptResponseID);
}

size_t qHash(const HistoryResponseMetadata& metadata, size_t seed) noexcept
{
    size_t hash = qHashMulti(seed, metadata.targetID, metadata.targetName);
    hash = combineOptional(hash, metadata.requestedModel);
    hash = combineOptional(hash, metadata.reportedModel);
    hash = combineOptional(hash, metadata.cli);
    return qHashMulti(hash, metadata.incomplete, metadata.truncated);
}

size_t qHash(const PromptStub& stub, size_t seed) noexcept
{
    size_t hash = qHashMulti(seed, stub.id, stub.text);
    hash = combineOptional(hash, stub.displayName);
    hash = combineOptional(hash, stub.instructionID);
    // Dates enter as their number of seconds, so two dates with the same number contribute the
    // same.
    hash = qHashMulti(hash, stub.createdAt.secondsSinceReferenceDate(), stub.updatedAt.secondsSinceReferenceDate());
    // The nested group record is hashed through its own overload above, so a change in its nudge,
    // for instance, also feeds into the stub's hash.
    return combineOptional(hash, stub.paletteMetadata);
}

size_t qHash(const StubResponse& response, size_t seed) noexcept
{
    size_t hash = qHashMulti(seed, response.id, response.stubID, response.text,
                             response.createdAt.secondsSinceReferenceDate());
    hash = combineOptional(hash, response.instructionID);
    hash = combineOptional(hash, response.instructionSnapshot);
    hash = combineOptional(hash, response.error);
    hash = combineOptional(hash, response.durationMs);
    return combineOptional(hash, response.paletteMetadata);
}

void to_json(nlohmann::json& json, const HistoryGroupMetadata& metadata)
{
    // Assigning a new object first discards whatever the JSON value held, so no stale keys
    // survive.
    json = nlohmann::json::object();
    json["groupID"] = metadata.groupID;
    writeOptional(json, "instructionName", metadata.instructionName);
    writeOptional(json, "nudge", metadata.nudge);
    writeOptional(json, "keptResponseID", metadata.keptResponseID);
}

void from_json(const nlohmann::json& json, HistoryGroupMetadata& metadata)
{
    // at() throws for a missing key or a value that is no object; the
    // serialisers throw for null and for a value of another kind.
    HistoryGroupMetadata read;
    read.groupID = json.at("groupID").get<Uuid>();
    read.instructionName = readOptional<QString>(json, "instructionName");
    read.nudge = readOptional<QString>(json, "nudge");
    read.keptResponseID = readOptional<Uuid>(json, "keptResponseID");
    // Reached only when every field above was read; assigning straight into the destination would
    // leave it half filled after a throw.
    metadata = std::move(read);
}

void to_json(nlohmann::json& json, const HistoryResponseMetadata& metadata)
{
    json = nlohmann::json::object();
    json["targetID"] = metadata.targetID;
    json["targetName"] = metadata.targetName;
    writeOptional(json, "requestedModel", metadata.requestedModel);
    writeOptional(json, "reportedModel", metadata.reportedModel);
    writeOptional(json, "cli", metadata.cli);
    // Both flags are written even when false, because the reader demands them.
    json["incomplete"] = metadata.incomplete;
    json["truncated"] = metadata.truncated;
}

void from_json(const nlohmann::json& json, HistoryResponseMetadata& metadata)
{
    HistoryResponseMetadata read;
    read.targetID = json.at("targetID").get<Uuid>();
    read.targetName = json.at("targetName").get<QString>();
    read.requestedModel = readOptional<QString>(json, "requestedModel");
    read.reportedModel = readOptional<QString>(json, "reportedModel");
    read.cli = readOptional<QString>(json, "cli");
    // The flags have no default on reading: a record without either one is rejected rather than
    // taken as complete.
    read.incomplete = json.at("incomplete").get<bool>();
    read.truncated = json.at("truncated").get<bool>();
    metadata = std::move(read);
}

void to_json(nlohmann::json& json, const PromptStub& stub)
{
    json = nlohmann::json::object();
    // These keys are the stored format. Renaming one here but not in the reader makes the reader
    // throw on a required key.
    json["id"] = stub.id;
    json["text"] = stub.text;
    writeOptional(json, "displayName", stub.displayName);
    writeOptional(json, "instructionID", stub.instructionID);
    json["createdAt"] = stub.createdAt;
    json["updatedAt"] = stub.updatedAt;
    writeOptional(json, "paletteMetadata", stub.paletteMetadata);
}

void from_json(const nlohmann::json& json, PromptStub& stub)
{
    PromptStub read;
    read.id = json.at("id").get<Uuid>();
    read.text = json.at("text").get<QString>();
    read.displayName = readOptional<QString>(json, "displayName");
    read.instructionID = readOptional<Uuid>(json, "instructionID");
    // Both dates are required and are read independently; their order is not compared.
    read.createdAt = json.at("createdAt").get<Date>();
    read.updatedAt = json.at("updatedAt").get<Date>();
    read.paletteMetadata = readOptional<HistoryGroupMetadata>(json, "paletteMetadata");
    stub = std::move(read);
}

void to_json(nlohmann::json& json, const StubResponse& response)
{
    json = nlohmann::json::object();
    json["id"] = response.id;
    json["stubID"] = response.stubID;
    json["text"] = response.text;
    json["createdAt"] = response.createdAt;
    writeOptional(json, "instructionID", response.instructionID);
    writeOptional(json, "instructionSnapshot", response.instructionSnapshot);
    writeOptional(json, "error", response.error);
    writeOptional(json, "durationMs", response.durationMs);
    writeOptional(json, "paletteMetadata", response.paletteMetadata);
}

void from_json(const nlohmann::json& json, StubResponse& response)
{
    StubResponse read;
    read.id = json.at("id").get<Uuid>();
    // This ties the response to its stub by identifier alone; reading does not look up whether
    // such a stub exists.
    read.stubID = json.at("stubID").get<Uuid>();
    read.text = json.at("text").get<QString>();
    read.createdAt = json.at("createdAt").get<Date>();
    read.instructionID = readOptional<Uuid>(json, "instructionID");
    read.instructionSnapshot = readOptional<QString>(json, "instructionSnapshot");
    read.error = readOptional<QString>(json, "error");
    read.durationMs = readOptional<std::int64_t>(json, "durationMs");
    // The key matches the one in a stub, but the content differs: a response carries target and
    // model details here, a stub carries its group's. Neither reader accepts the other's record,
    // since the required keys differ.
    read.paletteMetadata = readOptional<HistoryResponseMetadata>(json, "paletteMetadata");
    response = std::move(read);
}

} // namespace scrivlet
