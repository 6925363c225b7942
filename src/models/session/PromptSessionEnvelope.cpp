/*
 * Converts a session envelope to and from its stored JSON bytes and keeps both directions within
 * the byte bound. Reading runs from decode through the integer guard, which also does the parsing,
 * and then fills the envelope from that parsed value. Writing runs from boundedData to encode,
 * repeated with fewer request groups while the bytes are too many. JSON library exceptions raised
 * while converting values are caught here and returned as coding errors.
 */
#include "models/session/PromptSessionEnvelope.h"

#include "foundation/Json.h"

namespace scrivlet {

namespace {

// The newest submission: latest creation, then greatest identifier text.
std::optional<Uuid> newestSubmission(const PromptSession& session)
{
    const SessionSubmission* newest = nullptr;
    for (const auto& submission : session.submissions) {
        if (newest == nullptr || newest->createdAt < submission.createdAt
            || (!(submission.createdAt < newest->createdAt) && newest->id < submission.id)) {
            newest = &submission;
        }
    }
    return newest != nullptr ? std::optional<Uuid>(newest->id) : std::nullopt;
}

std::expected<QByteArray, SessionEncodeError> encode(const PromptSessionEnvelope& envelope)
{
    nlohmann::json json = nlohmann::json::object();
    try {
        json["schemaVersion"] = envelope.schemaVersion;
        json["generation"] = envelope.generation;
        if (envelope.session) {
            json["session"] = *envelope.session;
        }
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(documentjson::codingError(error));
    }
    auto bytes = documentjson::compactSorted(json, documentjson::SlashEscaping::Escaped);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return std::move(*bytes);
}

} // namespace

namespace SessionJSONIntegers {

std::expected<nlohmann::json, SessionDecodeError> validate(QByteArrayView data)
{
    auto parsed = documentjson::checkExactIntegers(
        data,
        {"schemaVersion", "generation", "editRevision", "caretUTF16", "originalOutputBytes", "durationMs",
         "prunedResultCount"},
        {"schemaVersion", "generation", "session"});
    if (!parsed) {
        // A parser error keeps its details; the guard's other failure becomes InvalidRecords.
        if (const auto* error = std::get_if<DocumentCodingError>(&parsed.error())) {
            return std::unexpected(*error);
        }
        return std::unexpected(SessionInputIssue::InvalidRecords);
    }
    return std::move(*parsed);
}

} // namespace SessionJSONIntegers

std::expected<PromptSessionEnvelope, SessionDecodeError> PromptSessionEnvelope::decode(QByteArrayView data)
{
    // Tested first, so oversized data is never parsed.
    if (data.size() > kMaximumBytes) {
        return std::unexpected(SessionInputIssue::EnvelopeTooLarge);
    }
    auto json = SessionJSONIntegers::validate(withoutByteOrderMark(data));
    if (!json) {
        return std::unexpected(json.error());
    }
    PromptSessionEnvelope envelope;
    try {
        if (!json->is_object()) {
            jsondetail::throwTypeError(*json, "object");
        }
        envelope.schemaVersion = readValue<std::int64_t>(json->at("schemaVersion"));
        envelope.generation = readValue<std::uint64_t>(json->at("generation"));
        envelope.session = readOptional<PromptSession>(*json, "session");
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(documentjson::codingError(error));
    }
    // Reached only after the session has decoded, so another version whose session does not fit
    // this shape is reported as a coding error.
    if (envelope.schemaVersion != kSchemaVersion) {
        return std::unexpected(SessionEnvelopeIssue::UnsupportedVersion);
    }
    if (envelope.session) {
        if (auto checked = envelope.session->validate(true); !checked) {
            return std::unexpected(checked.error());
        }
    }
    return envelope;
}

std::expected<PromptSessionEnvelope::Bounded, SessionEncodeError> PromptSessionEnvelope::boundedData() const
{
    PromptSessionEnvelope copy = *this;
    if (copy.session) {
        if (auto checked = copy.session->validate(true); !checked) {
            return std::unexpected(checked.error());
        }
    }
    auto bytes = encode(copy);
    // A failed encoding also ends the loop and is returned after it. Each round removes one
    // submission, so the loop cannot run forever.
    while (bytes && bytes->size() > kMaximumBytes) {
        if (!copy.session) {
            return std::unexpected(SessionInputIssue::EnvelopeTooLarge);
        }
        // Looked up anew each round, since the second call below may have removed the previous
        // newest.
        const auto newest = newestSubmission(*copy.session);
        // The first call spares the newest group. Only when it finds nothing else to remove does
        // the second call consider that group too, and it fails if the newest is still running or
        // no submission is left.
        if (!copy.session->evictOldestTerminalGroup(newest) && !copy.session->evictOldestTerminalGroup(std::nullopt)) {
            return std::unexpected(SessionInputIssue::EnvelopeTooLarge);
        }
        bytes = encode(copy);
    }
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return Bounded{std::move(*bytes), std::move(copy)};
}

} // namespace scrivlet
