#pragma once

#include "foundation/Date.h"
#include "foundation/Json.h"
#include "foundation/Uuid.h"
#include "models/improve/ImprovementExecutionMetadata.h"
#include "models/settings/ImprovementInstruction.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace scrivlet {

// One result of one Improve attempt: the improved prompt, the target that
// wrote it, what the runtime reported about the model, and its timing. Its
// `id` is the attempt's, which is also the id of the history response written
// for it. Built memberwise; nothing is checked here (see LastResultRecord).
struct PaletteRetainedOutput {
    Uuid id;
    Uuid targetID;
    QString targetName;  // the target's name when the result was made
    QString text;
    // In a retained record, only the display-only form (see displayOnly).
    std::optional<ImprovementExecutionMetadata> metadata = {};
    std::optional<std::int64_t> durationMs = {};
    Date completedAt;
    bool incomplete = false;  // the agent ended without a complete answer; the text is partial
    bool truncated = false;   // the text was cut to the output limit

    // Only a complete, uncut, non-empty text may be kept in history.
    bool canKeep() const;

    // The model shown beside the output, first match wins: the reported
    // model, the requested model, "Native default" for a native-default
    // selection, else the target's name. A present but empty model text is
    // returned as it is: presence is all that counts.
    QString modelLabel() const;

    // Maximal runs of characters (grapheme clusters) that are not white
    // space; line breaks are white space. "a  b\nc" counts 3, "" counts 0.
    qsizetype wordCount() const;

    bool operator==(const PaletteRetainedOutput&) const = default;
};

// The last Improve group, kept across restarts in the settings document under
// "lastPaletteResult" so the palette can still show, copy or keep it.
struct LastResultRecord {
    // The limits a retained record is checked against, in UTF-8 bytes.
    static constexpr qsizetype kMaximumOutputs = 3;
    static constexpr qsizetype kSourceByteLimit = 262'144;
    static constexpr qsizetype kInstructionNameByteLimit = 512;
    static constexpr qsizetype kInstructionTextByteLimit = 262'144;
    static constexpr qsizetype kNudgeByteLimit = 4'096;
    static constexpr qsizetype kOutputTextByteLimit = 131'072;
    static constexpr qsizetype kTargetNameByteLimit = 512;
    static constexpr std::int64_t kMaximumDurationMs = 86'400'000;  // one day
    // A record younger than this is offered again by the palette.
    static constexpr double kFreshnessSeconds = 900;

    Uuid groupID;
    Uuid stubID;  // the group's history source
    QString source;
    ImprovementInstruction instruction;  // a snapshot, in the instruction's own JSON form
    std::optional<QString> nudge = {};
    QList<PaletteRetainedOutput> outputs;  // one to three
    Uuid selectedResultID;                 // one of outputs
    Date completedAt;
    bool clipboardWritten = false;  // a result of the group went to the clipboard

    // The first output whose id is selectedResultID; none when none is (a
    // valid record always has one).
    std::optional<PaletteRetainedOutput> selectedOutput() const;

    // Whether the record may be stored or restored: output count and
    // distinct ids and targets, the selection, every text limit (no NUL
    // anywhere), dates finite and not before 1970, no output completed after
    // the record, durations within a day, and only display-only metadata.
    // The instruction's id and dates, groupID, stubID, clipboardWritten and
    // the outputs' incomplete and truncated flags are not checked.
    bool isValid() const;

    // Valid, and `at` minus completedAt is finite, at least 0 and under 900 s:
    // a record from the future, or with a date that is not a number, is stale.
    bool isFresh(Date at) const;

    bool operator==(const LastResultRecord&) const = default;
};

// What of a run's metadata may be kept in the settings document: the
// requested and reported model and the tool name, and the model selection only
// when it is the native default. Digests, the project folder and warnings are
// dropped so they never reach the settings file.
ImprovementExecutionMetadata displayOnly(const ImprovementExecutionMetadata& metadata);

// The metadata is its own display-only form, and each of requestedModel,
// reportedModel and cli is absent or 1 to 256 UTF-8 bytes without NUL.
bool isValidDisplayMetadata(const ImprovementExecutionMetadata& metadata);

// JSON: objects whose keys are the field names; an absent optional is left
// out. Reading ignores unknown keys, takes null for an optional as absent, and
// throws a nlohmann::json exception for a missing required key or a value of
// the wrong kind (durationMs must be an exact whole number). Reading never
// validates: the reader of the document calls isValid(). Writing a date that
// is not finite throws, so write only records that pass isValid().
//
// Output: "id", "targetID", "targetName", "text", "completedAt", "incomplete",
// "truncated" required; "metadata", "durationMs" optional.
void to_json(nlohmann::json& json, const PaletteRetainedOutput& output);
void from_json(const nlohmann::json& json, PaletteRetainedOutput& output);
// Record: "groupID", "stubID", "source", "instruction", "outputs",
// "selectedResultID", "completedAt", "clipboardWritten" required; "nudge"
// optional.
void to_json(nlohmann::json& json, const LastResultRecord& record);
void from_json(const nlohmann::json& json, LastResultRecord& record);

} // namespace scrivlet
