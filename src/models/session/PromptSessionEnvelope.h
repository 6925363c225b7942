#pragma once

#include "models/session/DocumentJSON.h"
#include "models/session/PromptSession.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

namespace scrivlet {

// A stored envelope of a schema version other than 1.
enum class SessionEnvelopeIssue { UnsupportedVersion };

// Why stored bytes did not become an envelope: the session's own issue
// (envelopeTooLarge, invalidRecords from the integer guard, or a broken
// session rule), another schema version, or JSON that is not JSON or does not
// decode.
using SessionDecodeError = std::variant<SessionInputIssue, SessionEnvelopeIssue, DocumentCodingError>;

// Why an envelope could not be encoded: a session issue (an invalid session,
// or one that cannot be shrunk within the bound), or the JSON writer's failure.
using SessionEncodeError = std::variant<SessionInputIssue, DocumentCodingError>;

// The guard of current-session.json's raw text.
namespace SessionJSONIntegers {

// Every number under one of these keys, at any depth, must be plain digits
// within 64 unsigned bits: "schemaVersion", "generation", "editRevision",
// "caretUTF16", "originalOutputBytes", "durationMs", "prunedResultCount".
// "schemaVersion" must occur exactly once. invalidRecords otherwise; text that
// is not JSON fails with the parser's error. Returns the parsed value, its
// top-level members other than those the envelope reads left out.
std::expected<nlohmann::json, SessionDecodeError> validate(QByteArrayView data);

} // namespace SessionJSONIntegers

// What current-session.json holds: a schema version, the store's write
// generation and the session, if there is one. Written compact with sorted
// keys and "/" escaped, within 8,388,608 bytes.
struct PromptSessionEnvelope {
    static constexpr qsizetype kMaximumBytes = 8'388'608;
    static constexpr std::int64_t kSchemaVersion = 1;

    std::int64_t schemaVersion = kSchemaVersion;
    std::uint64_t generation = 0;
    std::optional<PromptSession> session = {};

    PromptSessionEnvelope() = default;
    PromptSessionEnvelope(std::optional<PromptSession> session, std::uint64_t generation)
        : generation(generation), session(std::move(session))
    {
    }

    // The only way stored bytes become an envelope: the byte bound, the
    // integer guard, decoding, the schema version, then the session's rules.
    // The bound counts the file's bytes; the guard and the parser read them
    // without a leading byte-order mark.
    static std::expected<PromptSessionEnvelope, SessionDecodeError> decode(QByteArrayView data);

    struct Bounded;
    // The exact bytes to store and the envelope they hold. Over the bound, the
    // oldest finished request groups are evicted one at a time (the newest
    // submission's group last) until it fits; envelopeTooLarge when only
    // running groups are left. An invalid session is refused before encoding.
    std::expected<Bounded, SessionEncodeError> boundedData() const;

    bool operator==(const PromptSessionEnvelope&) const = default;
};

struct PromptSessionEnvelope::Bounded {
    QByteArray data;
    PromptSessionEnvelope envelope;  // what `data` holds
};

} // namespace scrivlet
