#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <initializer_list>
#include <string_view>
#include <variant>

// What the Workspace session and the local prompt draft share in their files:
// the exact-integer guard that looks at the raw JSON text before anything is
// decoded, and the compact sorted form both are written in.
namespace scrivlet {

// Stored text that is not JSON, JSON that does not decode into the
// document's records, or records that cannot be written as JSON. The
// description names the failure, never the text.
struct DocumentCodingError {
    QString description;

    bool operator==(const DocumentCodingError&) const = default;
};

// A guarded number written with a sign, fraction or exponent, or beyond 64
// unsigned bits, or a text without exactly one "schemaVersion" key.
struct ExactIntegerRefusal {
    bool operator==(const ExactIntegerRefusal&) const = default;
};

using ExactIntegerGuardError = std::variant<DocumentCodingError, ExactIntegerRefusal>;

namespace documentjson {

// Parses `data` with the general JSON parser, then walks its bytes: every
// number that follows one of `guardedKeys` (at any depth) must be plain ASCII
// digits of at most 18,446,744,073,709,551,615, and "schemaVersion" must occur
// exactly once as a key anywhere. A general decoder would silently take 1.0,
// 1e0 or a second "schemaVersion"; stored documents may not. Returns the
// parsed value so that the caller does not parse again, holding only the
// top-level members the caller reads (parseJson): what it ignores is checked
// but costs nothing to keep.
std::expected<nlohmann::json, ExactIntegerGuardError> checkExactIntegers(
    QByteArrayView data, std::initializer_list<std::string_view> guardedKeys,
    std::initializer_list<std::string_view> readMembers);

enum class SlashEscaping { Escaped, Plain };

// One line, no white space, keys sorted at every level; with Escaped every
// "/" inside a string is written "\/".
std::expected<QByteArray, DocumentCodingError> compactSorted(const nlohmann::json& value, SlashEscaping slashes);

// A nlohmann exception met while decoding or encoding, as a value.
DocumentCodingError codingError(const nlohmann::json::exception& error);

} // namespace documentjson

} // namespace scrivlet
