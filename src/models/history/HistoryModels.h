#pragma once

#include "foundation/Date.h"
#include "foundation/Json.h"
#include "foundation/Uuid.h"

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// The prompt history: submitted source prompts, the responses recorded under
// them, and the palette's data about both. Plain values, safe on any thread.
// They check nothing themselves: the history statements refuse texts that
// break the storage limits, on writing and on reading.
namespace scrivlet {

// What the palette knows about a stub opened by an Improve group.
struct HistoryGroupMetadata {
    Uuid groupID;
    std::optional<QString> instructionName = {};  // the instruction's name at submission
    std::optional<QString> nudge = {};            // the per-run extra guidance
    std::optional<Uuid> keptResponseID = {};      // the response the user chose to keep

    bool operator==(const HistoryGroupMetadata&) const = default;
};

// What the palette knows about a response produced for one improvement target.
struct HistoryResponseMetadata {
    Uuid targetID;
    QString targetName;  // the target's name at the time
    std::optional<QString> requestedModel = {};
    std::optional<QString> reportedModel = {};
    std::optional<QString> cli = {};  // the agent tool that ran
    bool incomplete = false;          // the output is partial
    bool truncated = false;           // the output was cut at the output limit

    // The reported model, else the requested model, else the target's name.
    // A present empty text counts as present.
    QString modelLabel() const;

    bool operator==(const HistoryResponseMetadata&) const = default;
};

// One submitted source prompt.
struct PromptStub {
    Uuid id;
    QString text;
    std::optional<QString> displayName = {};  // the name the user gave the entry
    std::optional<Uuid> instructionID = {};
    Date createdAt;  // the history is ordered by it, newest first
    Date updatedAt;  // a rename sets it
    std::optional<HistoryGroupMetadata> paletteMetadata = {};

    // The one-line label of the history list: a non-empty display name as it
    // is stored; otherwise the text with line feeds as spaces, trimmed, cut to
    // 60 characters plus "…", or "(empty)" when nothing is left.
    QString listLabel() const;

    bool operator==(const PromptStub&) const = default;
};

// One response recorded under a stub, one per settled attempt.
struct StubResponse {
    Uuid id;
    Uuid stubID;
    QString text;    // may be empty
    Date createdAt;  // a stub's responses are ordered by it, oldest first
    std::optional<Uuid> instructionID = {};
    std::optional<QString> instructionSnapshot = {};  // the instruction text as it was used
    std::optional<QString> error = {};                // the failure text; absent for a success
    std::optional<std::int64_t> durationMs = {};
    std::optional<HistoryResponseMetadata> paletteMetadata = {};

    bool isError() const { return error.has_value(); }

    bool operator==(const StubResponse&) const = default;
};

// Every field in declaration order; an absent optional hashes as absent.
size_t qHash(const HistoryGroupMetadata& metadata, size_t seed = 0) noexcept;
size_t qHash(const HistoryResponseMetadata& metadata, size_t seed = 0) noexcept;
size_t qHash(const PromptStub& stub, size_t seed = 0) noexcept;
size_t qHash(const StubResponse& response, size_t seed = 0) noexcept;

// JSON: objects keyed by the field names, absent optionals left out, metadata
// nested under "paletteMetadata". Reading ignores unknown keys, reads a
// missing or null optional as absent, and throws a nlohmann::json exception
// for a missing required key or a value of the wrong kind.
//
// Required keys: stub "id", "text", "createdAt", "updatedAt"; response "id",
// "stubID", "text", "createdAt"; group metadata "groupID"; response metadata
// "targetID", "targetName", "incomplete", "truncated" (the flags' defaults do
// not apply when reading).
void to_json(nlohmann::json& json, const HistoryGroupMetadata& metadata);
void from_json(const nlohmann::json& json, HistoryGroupMetadata& metadata);
void to_json(nlohmann::json& json, const HistoryResponseMetadata& metadata);
void from_json(const nlohmann::json& json, HistoryResponseMetadata& metadata);
void to_json(nlohmann::json& json, const PromptStub& stub);
void from_json(const nlohmann::json& json, PromptStub& stub);
void to_json(nlohmann::json& json, const StubResponse& response);
void from_json(const nlohmann::json& json, StubResponse& response);

} // namespace scrivlet

template <>
struct std::hash<scrivlet::HistoryGroupMetadata> {
    std::size_t operator()(const scrivlet::HistoryGroupMetadata& value) const noexcept
    {
        return scrivlet::qHash(value);
    }
};
template <>
struct std::hash<scrivlet::HistoryResponseMetadata> {
    std::size_t operator()(const scrivlet::HistoryResponseMetadata& value) const noexcept
    {
        return scrivlet::qHash(value);
    }
};
template <>
struct std::hash<scrivlet::PromptStub> {
    std::size_t operator()(const scrivlet::PromptStub& value) const noexcept { return scrivlet::qHash(value); }
};
template <>
struct std::hash<scrivlet::StubResponse> {
    std::size_t operator()(const scrivlet::StubResponse& value) const noexcept { return scrivlet::qHash(value); }
};
