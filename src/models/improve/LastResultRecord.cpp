/*
 * Checks, ages, labels and serialises the results of an Improve group. Reading builds a record
 * from JSON without judging it; isValid then goes through the record and hands each output to
 * isValidOutput, which passes metadata on to isValidDisplayMetadata. That last check compares the
 * metadata with what displayOnly leaves of it, so one output carrying more than that makes the
 * whole record invalid. isFresh begins with isValid, so its callers need no separate validity
 * check.
 */
#include "models/improve/LastResultRecord.h"

#include "foundation/Text.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <cmath>
#include <utility>

namespace scrivlet {

namespace {

constexpr qsizetype kModelTextByteLimit = 256;

// At most `limit` UTF-8 bytes and no NUL; the empty text passes.
bool fits(QStringView text, qsizetype limit)
{
    // Counts encoded bytes, not QString units: 200 times "é" is 200 units but 400 bytes, too long
    // for a limit of 256.
    return text::utf8ByteCount(text) <= limit && !text::containsNul(text);
}

// Finite and not before 1970-01-01T00:00:00Z.
bool inRange(Date date)
{
    // The finite test has to stand beside the comparison, since positive infinity is also >= 0.
    return date.isFinite() && date.secondsSince1970() >= 0;
}

bool isValidModelText(const std::optional<QString>& value)
{
    // Absent passes but present and empty does not, so a writer must leave an unknown model out
    // rather than store "".
    return !value || (!value->isEmpty() && fits(*value, kModelTextByteLimit));
}

// Expects recordCompletedAt to have passed inRange already; isValid checks it before its loop over
// the outputs.
bool isValidOutput(const PaletteRetainedOutput& output, Date recordCompletedAt)
{
    if (output.text.isEmpty() || !fits(output.text, LastResultRecord::kOutputTextByteLimit)) {
        return false;
    }
    // Unlike the text above, an empty target name passes.
    if (!fits(output.targetName, LastResultRecord::kTargetNameByteLimit)) {
        return false;
    }
    // Both ends are allowed: 0 and 86'400'000 pass, 86'400'001 does not.
    if (output.durationMs && (*output.durationMs < 0 || *output.durationMs > LastResultRecord::kMaximumDurationMs)) {
        return false;
    }
    // Equal times pass, so the output that finishes last may share its time with the record.
    if (!inRange(output.completedAt) || output.completedAt > recordCompletedAt) {
        return false;
    }
    return !output.metadata || isValidDisplayMetadata(*output.metadata);
}

} // namespace

// isValid does not look at these flags, so a valid restored record can still hold outputs that
// this refuses.
bool PaletteRetainedOutput::canKeep() const
{
    return !incomplete && !truncated && !text.isEmpty();
}

// Reads nothing that displayOnly drops, so an output shows the same label before and after its
// metadata is reduced for storage.
QString PaletteRetainedOutput::modelLabel() const
{
    if (metadata) {
        if (metadata->reportedModel) {
            return *metadata->reportedModel;
        }
        if (metadata->requestedModel) {
            return *metadata->requestedModel;
        }
        if (metadata->modelSelection && metadata->modelSelection->isNativeDefault()) {
            return QStringLiteral("Native default");
        }
    }
    return targetName;
}

qsizetype PaletteRetainedOutput::wordCount() const
{
    if (text.isEmpty()) {
        return 0;
    }
    // A character is white space when its first scalar is, so a space that
    // carries a combining mark still separates words.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // For "a  b\nc" the count rises at "a", "b" and "c", each time because inWord is false there;
    // the second space changes nothing. Counting on entry to a word means the last word needs no
    // extra step after the loop.
    qsizetype words = 0;
    bool inWord = false;
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QStringView character = QStringView(text).sliced(start, end - start);
        // A character beyond the 16-bit range takes a surrogate pair, so its first scalar is two
        // units long. The size test comes first because character[1] does not exist in a one-unit
        // cluster.
        const qsizetype firstScalar = character.size() > 1 && character[0].isHighSurrogate()
                && character[1].isLowSurrogate() ? 2 : 1;
        const bool space = text::isBlank(character.first(firstScalar));
        if (!space && !inWord) {
            ++words;
        }
        inWord = !space;
        start = end;
    }
    return words;
}

// In a valid record the ids are distinct, so the first match is the only one. The result is a
// copy; changing it leaves the record as it was.
std::optional<PaletteRetainedOutput> LastResultRecord::selectedOutput() const
{
    for (const auto& output : outputs) {
        if (output.id == selectedResultID) {
            return output;
        }
    }
    return std::nullopt;
}

bool LastResultRecord::isValid() const
{
    // In this order; the first failure decides.
    if (outputs.isEmpty() || outputs.size() > kMaximumOutputs) {
        return false;
    }
    // A set drops repeats, so a smaller size reveals a duplicate: ids A, B, A leave 2 entries for
    // 3 outputs.
    QSet<Uuid> ids;
    for (const auto& output : outputs) {
        ids.insert(output.id);
    }
    if (ids.size() != outputs.size()) {
        return false;
    }
    // The same test on targets: a target may contribute one output at most, even under different
    // output ids.
    QSet<Uuid> targets;
    for (const auto& output : outputs) {
        targets.insert(output.targetID);
    }
    if (targets.size() != outputs.size()) {
        return false;
    }
    if (!ids.contains(selectedResultID)) {
        return false;
    }
    // The source must not be empty, whereas the instruction's name and text and a present nudge
    // may be.
    if (source.isEmpty() || !fits(source, kSourceByteLimit)) {
        return false;
    }
    if (!fits(instruction.name, kInstructionNameByteLimit)
        || !fits(instruction.instructionText, kInstructionTextByteLimit)) {
        return false;
    }
    if (nudge && !fits(*nudge, kNudgeByteLimit)) {
        return false;
    }
    // Must come before the loop below, which measures each output's date against this one.
    if (!inRange(completedAt)) {
        return false;
    }
    for (const auto& output : outputs) {
        if (!isValidOutput(output, completedAt)) {
            return false;
        }
    }
    return true;
}

bool LastResultRecord::isFresh(Date at) const
{
    if (!isValid()) {
        return false;
    }
    // With completedAt at 1000 s, an `at` of 1899 gives 899 and is fresh, 1900 gives 900 and is
    // stale, and 999 gives -1 and is stale, as after the clock was set back.
    const double age = at.secondsSince(completedAt);
    return std::isfinite(age) && age >= 0 && age < kFreshnessSeconds;
}

// Starts from empty metadata and copies what is allowed, so a field added to the type later stays
// out of storage until it is copied here.
ImprovementExecutionMetadata displayOnly(const ImprovementExecutionMetadata& metadata)
{
    ImprovementExecutionMetadata kept;
    kept.requestedModel = metadata.requestedModel;
    kept.reportedModel = metadata.reportedModel;
    kept.cli = metadata.cli;
    if (metadata.modelSelection && metadata.modelSelection->isNativeDefault()) {
        kept.modelSelection = metadata.modelSelection;
    }
    return kept;
}

bool isValidDisplayMetadata(const ImprovementExecutionMetadata& metadata)
{
    return metadata == displayOnly(metadata) && isValidModelText(metadata.requestedModel)
        && isValidModelText(metadata.reportedModel) && isValidModelText(metadata.cli);
}

// Starting from a new object discards whatever `json` held before.
void to_json(nlohmann::json& json, const PaletteRetainedOutput& output)
{
    json = nlohmann::json::object();
    json["id"] = output.id;
    json["targetID"] = output.targetID;
    json["targetName"] = output.targetName;
    json["text"] = output.text;
    writeOptional(json, "metadata", output.metadata);
    writeOptional(json, "durationMs", output.durationMs);
    json["completedAt"] = output.completedAt;
    json["incomplete"] = output.incomplete;
    json["truncated"] = output.truncated;
}

void from_json(const nlohmann::json& json, PaletteRetainedOutput& output)
{
    // at() throws for a missing key or a value that is no object; the
    // serialisers throw for null and for a value of another kind.
    PaletteRetainedOutput read;
    read.id = json.at("id").get<Uuid>();
    read.targetID = json.at("targetID").get<Uuid>();
    read.targetName = json.at("targetName").get<QString>();
    read.text = json.at("text").get<QString>();
    read.metadata = readOptional<ImprovementExecutionMetadata>(json, "metadata");
    read.durationMs = readOptional<std::int64_t>(json, "durationMs");
    read.completedAt = json.at("completedAt").get<Date>();
    read.incomplete = json.at("incomplete").get<bool>();
    read.truncated = json.at("truncated").get<bool>();
    // Assigned only once every field has been read, so a throw above leaves the caller's output
    // untouched.
    output = std::move(read);
}

void to_json(nlohmann::json& json, const LastResultRecord& record)
{
    json = nlohmann::json::object();
    json["groupID"] = record.groupID;
    json["stubID"] = record.stubID;
    json["source"] = record.source;
    json["instruction"] = record.instruction;
    writeOptional(json, "nudge", record.nudge);
    // Created as an array so that an empty list is written as [] and not null, which from_json
    // would refuse.
    nlohmann::json outputs = nlohmann::json::array();
    for (const auto& output : record.outputs) {
        outputs.push_back(output);
    }
    json["outputs"] = std::move(outputs);
    json["selectedResultID"] = record.selectedResultID;
    json["completedAt"] = record.completedAt;
    json["clipboardWritten"] = record.clipboardWritten;
}

void from_json(const nlohmann::json& json, LastResultRecord& record)
{
    LastResultRecord read;
    read.groupID = json.at("groupID").get<Uuid>();
    read.stubID = json.at("stubID").get<Uuid>();
    read.source = json.at("source").get<QString>();
    read.instruction = json.at("instruction").get<ImprovementInstruction>();
    read.nudge = readOptional<QString>(json, "nudge");
    const auto& outputs = json.at("outputs");
    // Needed because nlohmann::json also lets a loop run over an object's values, or over null as
    // if it were empty.
    if (!outputs.is_array()) {
        jsondetail::throwTypeError(outputs, "array of outputs");
    }
    // The number of entries is not limited here; isValid applies kMaximumOutputs afterwards.
    read.outputs.reserve(qsizetype(outputs.size()));
    // One unreadable output throws and so abandons the whole record; `record` then keeps its old
    // value.
    for (const auto& output : outputs) {
        read.outputs.append(output.get<PaletteRetainedOutput>());
    }
    read.selectedResultID = json.at("selectedResultID").get<Uuid>();
    read.completedAt = json.at("completedAt").get<Date>();
    read.clipboardWritten = json.at("clipboardWritten").get<bool>();
    record = std::move(read);
}

} // namespace scrivlet
