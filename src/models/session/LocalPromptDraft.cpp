/*
 * Keeps an editable copy of a saved prompt and carries it to and from stored bytes. create() makes
 * a checked copy; edit() and updateMetadata() then check their input, stop if nothing differs,
 * step the generation through advance() and only then assign, so a refused change leaves the draft
 * as it was. The envelope runs the draft's validate() on both paths, before encoding and after
 * decoding. The JSON conversions do not apply the draft's limits; nlohmann exceptions they raise
 * become returned errors in the envelope's methods.
 */
#include "models/session/LocalPromptDraft.h"

#include "foundation/Text.h"

#include <array>
#include <limits>
#include <utility>

namespace scrivlet {

namespace {

using DraftIssue = LocalPromptDraftIssue;

// The first row doubles as the fallback of rawValue(), so an issue added to the enum without a row
// here would be reported as textTooLarge.
constexpr std::array<std::pair<LocalPromptDraftIssue, QStringView>, 7> kDraftIssueNames = {{
    {DraftIssue::TextTooLarge, u"textTooLarge"},
    {DraftIssue::MetadataTooLarge, u"metadataTooLarge"},
    {DraftIssue::InvalidSource, u"invalidSource"},
    {DraftIssue::InvalidDraft, u"invalidDraft"},
    {DraftIssue::EnvelopeTooLarge, u"envelopeTooLarge"},
    {DraftIssue::GenerationExhausted, u"generationExhausted"},
    {DraftIssue::UnsupportedVersion, u"unsupportedVersion"},
}};

bool withinBytes(const std::optional<QString>& note, qsizetype limit)
{
    // An absent note passes. The limit is inclusive and counts UTF-8 bytes, not QString's UTF-16
    // units: 256 letters "é" take exactly 512 bytes and fit a short note, 257 do not.
    return !note || text::utf8ByteCount(*note) <= limit;
}

// A library issue as one of the draft's own error cases.
LocalPromptDraftError fromRecordIssue(const RecipeRecordIssue& issue)
{
    return std::visit([](const auto& value) { return LocalPromptDraftError(value); }, issue);
}

// Rewraps whichever alternative is held, so its type and value survive. An alternative added to
// LocalPromptDraftError has to be added to LocalPromptDraftCodingError too, or this no longer has
// a case to put it in.
LocalPromptDraftCodingError widened(const LocalPromptDraftError& error)
{
    return std::visit([](const auto& value) { return LocalPromptDraftCodingError(value); }, error);
}

} // namespace

QString rawValue(LocalPromptDraftIssue issue)
{
    for (const auto& [value, name] : kDraftIssueNames) {
        if (value == issue) {
            return name.toString();
        }
    }
    return kDraftIssueNames.front().second.toString();
}

// ---- the draft ----

std::expected<void, LocalPromptDraftIssue> LocalPromptDraft::Metadata::validate() const
{
    if (!withinBytes(targetX, kShortNoteBytes) || !withinBytes(sourceY, kShortNoteBytes)
        || !withinBytes(context, kLongNoteBytes) || !withinBytes(keepConstraints, kLongNoteBytes)) {
        return std::unexpected(DraftIssue::MetadataTooLarge);
    }
    return {};
}

std::expected<LocalPromptDraft, LocalPromptDraftError> LocalPromptDraft::create(RecipeRevision source,
                                                                                QString sourceName, Uuid id, Date now)
{
    LocalPromptDraft draft;
    draft.id = id;
    // Has to come before the move of source in the next statement, which may leave its text empty.
    draft.candidate = source.templateText;
    draft.source = std::move(source);
    draft.sourceName = std::move(sourceName);
    draft.createdAt = now;
    if (auto checked = draft.validate(); !checked) {
        return std::unexpected(checked.error());
    }
    return draft;
}

std::expected<void, LocalPromptDraftError> LocalPromptDraft::validate() const
{
    if (source.contentKind != RecipeContentKind::LiteralPrompt) {
        return std::unexpected(DraftIssue::InvalidSource);
    }
    // Neither limit implies the other: 81 ASCII letters are only 81 bytes but one character too
    // many, while 80 emoji built from several code points each can pass 320 bytes.
    if (text::utf8ByteCount(sourceName) > kSourceNameBytes
        || text::graphemeCount(sourceName) > kSourceNameCharacters) {
        return std::unexpected(DraftIssue::InvalidSource);
    }
    if (auto name = RecipeValidation::name(sourceName); !name) {
        return std::unexpected(name.error());
    }
    if (auto checked = source.validate(); !checked) {
        return std::unexpected(fromRecordIssue(checked.error()));
    }
    if (text::utf8ByteCount(candidate) > kCandidateBytes) {
        return std::unexpected(DraftIssue::TextTooLarge);
    }
    if (auto checked = metadata.validate(); !checked) {
        return std::unexpected(checked.error());
    }
    return {};
}

std::expected<void, LocalPromptDraftIssue> LocalPromptDraft::advance()
{
    // Refusing at 18446744073709551615 keeps the count from wrapping to 0, where a newer draft
    // would look older than its predecessors.
    if (generation == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(DraftIssue::GenerationExhausted);
    }
    ++generation;
    return {};
}

std::expected<bool, LocalPromptDraftIssue> LocalPromptDraft::edit(QString text)
{
    if (text::utf8ByteCount(text) > kCandidateBytes) {
        return std::unexpected(DraftIssue::TextTooLarge);
    }
    // Tested before advance(), so setting the same text uses up no generation and still succeeds
    // with false when the generation is at its maximum.
    if (text == candidate) {
        return false;
    }
    if (auto advanced = advance(); !advanced) {
        return std::unexpected(advanced.error());
    }
    candidate = std::move(text);
    return true;
}

std::expected<bool, LocalPromptDraftIssue> LocalPromptDraft::updateMetadata(Metadata notes)
{
    if (auto checked = notes.validate(); !checked) {
        return std::unexpected(checked.error());
    }
    if (notes == metadata) {
        return false;
    }
    // The step that can still fail comes before the assignment; the other way round, an exhausted
    // generation would report an error with the notes already replaced.
    if (auto advanced = advance(); !advanced) {
        return std::unexpected(advanced.error());
    }
    metadata = std::move(notes);
    return true;
}

// Leaves out generation, candidate and notes, the fields that editing changes, so a draft still
// matches an earlier state of itself after edits.
bool LocalPromptDraft::hasSameSource(const LocalPromptDraft& other) const
{
    return id == other.id && source == other.source && createdAt == other.createdAt && sourceName == other.sourceName;
}

bool LocalPromptDraft::operator==(const LocalPromptDraft& other) const
{
    return hasSameSource(other) && generation == other.generation && candidate == other.candidate
        && metadata == other.metadata;
}

// ---- JSON ----

void to_json(nlohmann::json& json, const LocalPromptDraft::Metadata& metadata)
{
    json = nlohmann::json::object();
    writeOptional(json, "targetX", metadata.targetX);
    writeOptional(json, "sourceY", metadata.sourceY);
    writeOptional(json, "context", metadata.context);
    writeOptional(json, "keepConstraints", metadata.keepConstraints);
}

void from_json(const nlohmann::json& json, LocalPromptDraft::Metadata& metadata)
{
    metadata.targetX = readOptional<QString>(json, "targetX");
    metadata.sourceY = readOptional<QString>(json, "sourceY");
    metadata.context = readOptional<QString>(json, "context");
    metadata.keepConstraints = readOptional<QString>(json, "keepConstraints");
}

void to_json(nlohmann::json& json, const LocalPromptDraft& draft)
{
    json = nlohmann::json::object();
    json["id"] = draft.id;
    json["source"] = draft.source;
    json["sourceName"] = draft.sourceName;
    json["createdAt"] = draft.createdAt;
    json["generation"] = draft.generation;
    json["candidate"] = draft.candidate;
    json["metadata"] = draft.metadata;
}

void from_json(const nlohmann::json& json, LocalPromptDraft& draft)
{
    if (!json.is_object()) {
        jsondetail::throwTypeError(json, "object");
    }
    // Filled aside and moved over at the end: at() throws on a missing key, and the caller's draft
    // is then still untouched.
    LocalPromptDraft read;
    read.id = readValue<Uuid>(json.at("id"));
    read.source = readValue<RecipeRevision>(json.at("source"));
    read.sourceName = readValue<QString>(json.at("sourceName"));
    read.createdAt = readValue<Date>(json.at("createdAt"));
    read.generation = readValue<std::uint64_t>(json.at("generation"));
    read.candidate = readValue<QString>(json.at("candidate"));
    read.metadata = readValue<LocalPromptDraft::Metadata>(json.at("metadata"));
    draft = std::move(read);
}

// ---- the envelope ----

namespace DraftJSONIntegers {

std::expected<nlohmann::json, LocalPromptDraftCodingError> validate(QByteArrayView data)
{
    // Guarding by key name covers both the envelope's generation and the draft's own. The count of
    // "schemaVersion" also spans the whole text, so no record nested in the draft may write a key
    // of that name, or the stored file would be refused on reading.
    auto parsed = documentjson::checkExactIntegers(data, {"schemaVersion", "generation"},
                                                   {"schemaVersion", "generation", "draft"});
    if (!parsed) {
        if (const auto* error = std::get_if<DocumentCodingError>(&parsed.error())) {
            return std::unexpected(*error);
        }
        // Valid JSON that breaks the integer rule ends here, such as a generation of 1e3; text
        // that does not parse keeps its DocumentCodingError above.
        return std::unexpected(DraftIssue::InvalidDraft);
    }
    return std::move(*parsed);
}

} // namespace DraftJSONIntegers

std::expected<QByteArray, LocalPromptDraftCodingError> LocalPromptDraftEnvelope::boundedData() const
{
    if (draft) {
        if (auto checked = draft->validate(); !checked) {
            return std::unexpected(widened(checked.error()));
        }
    }
    nlohmann::json json = nlohmann::json::object();
    try {
        json["schemaVersion"] = schemaVersion;
        json["generation"] = generation;
        if (draft) {
            json["draft"] = *draft;
        }
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(documentjson::codingError(error));
    }
    auto bytes = documentjson::compactSorted(json, documentjson::SlashEscaping::Plain);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    if (bytes->size() > kMaximumBytes) {
        return std::unexpected(DraftIssue::EnvelopeTooLarge);
    }
    return std::move(*bytes);
}

std::expected<LocalPromptDraftEnvelope, LocalPromptDraftCodingError> LocalPromptDraftEnvelope::decode(
    QByteArrayView data)
{
    if (data.size() > kMaximumBytes) {
        return std::unexpected(DraftIssue::EnvelopeTooLarge);
    }
    auto json = DraftJSONIntegers::validate(withoutByteOrderMark(data));
    if (!json) {
        return std::unexpected(json.error());
    }
    LocalPromptDraftEnvelope envelope;
    try {
        if (!json->is_object()) {
            jsondetail::throwTypeError(*json, "object");
        }
        // The version alone first: a newer file is told apart from a damaged one.
        envelope.schemaVersion = readValue<std::int64_t>(json->at("schemaVersion"));
        // Returns before generation and draft are read, so a version 2 file whose draft has
        // another shape still gives UnsupportedVersion and not a decoding error. The integer guard
        // has run by then, so a version written as 2.0 gives InvalidDraft.
        if (envelope.schemaVersion != kSchemaVersion) {
            return std::unexpected(DraftIssue::UnsupportedVersion);
        }
        envelope.generation = readValue<std::uint64_t>(json->at("generation"));
        envelope.draft = readOptional<LocalPromptDraft>(*json, "draft");
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(documentjson::codingError(error));
    }
    // Decoding settles only that the members are there and have the right types; a stored
    // candidate over its limit, for instance, is caught here.
    if (envelope.draft) {
        if (auto checked = envelope.draft->validate(); !checked) {
            return std::unexpected(widened(checked.error()));
        }
    }
    return envelope;
}

} // namespace scrivlet
