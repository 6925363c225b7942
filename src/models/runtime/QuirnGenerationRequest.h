#pragma once

#include "foundation/Uuid.h"
#include "models/improve/ImprovementExecutionMetadata.h"
#include "models/runtime/QuirnErrors.h"
#include "models/runtime/QuirnJSONReader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <expected>
#include <optional>

namespace scrivlet {

// The wire rules shared by the generation request and the replies we read
// from the runtime. Every function is pure.
namespace QuirnWire {

// Not blank, at most `limit` UTF-8 bytes, no NUL. Text holding a lone
// surrogate is not Unicode text and is never valid: it has no exact UTF-8 form.
bool validText(QStringView text, qsizetype limit);

// The runtime's own blank set (what its Python side strips), which differs
// from general Unicode white space: it includes U+001C to U+001F.
bool isBlankScalar(char32_t scalar);

// Absolute, at most 4,096 bytes, no NUL, and "/" or components that are
// neither empty nor "." nor "..". The file system is not consulted.
bool canonicalProjectPath(QStringView path);

// ^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$
bool validModelIdentifier(QStringView identifier);
// validModelIdentifier and not exactly "auto".
bool validExplicitModel(QStringView identifier);

// A JSON string literal: only the quotation mark, the backslash and scalars
// below U+0020 are escaped; everything else is its own UTF-8 bytes.
QByteArray quote(QStringView text);
void appendQuoted(QByteArray& target, QStringView text);

// Lower-case hexadecimal SHA-256, 64 digits.
QString sha256(QByteArrayView bytes);

// Exactly 64 lower-case hexadecimal digits.
bool isHash(QStringView text);

// The code itself when it is at most 128 bytes of a-z, 0-9, "_", "-" and
// "."; otherwise "generation_failed". The empty code passes unchanged.
QString safeCode(QStringView code);

} // namespace QuirnWire

// The fixed wire text of a model selection, used in the request line and its
// canonical form: {"kind":"native_default"} or {"id":"…","kind":"explicit"}.
QByteArray quirnCanonicalJSON(const ImprovementModelSelection& selection);

// A model selection as the runtime writes it: {"kind":"native_default"} or
// {"kind":"explicit","id":…} with an identifier that validExplicitModel
// accepts, and no other member. Anything else, an absent value or null
// included, is invalidResponse; there is no fallback.
std::expected<ImprovementModelSelection, QuirnProtocolError> modelSelectionFromQuirnWire(
    const std::optional<QuirnJSON>& value);

// The one request the runtime's "generate" command reads from standard input.
// Built memberwise; nothing is checked until encoded().
struct QuirnGenerationRequest {
    static constexpr qsizetype kInstructionsByteLimit = 65'536;
    static constexpr qsizetype kInputByteLimit = 262'144;
    static constexpr qsizetype kModelByteLimit = 1'048'576;
    static constexpr qsizetype kLineByteLimit = 1'048'576;
    static constexpr double kMinimumTimeoutSeconds = 1;
    static constexpr double kMaximumTimeoutSeconds = 1800;

    Uuid requestID;
    QString cli;    // "codex", "claude", "agy" or "grok"
    QString model;  // empty with the native default
    QString instructions;
    QString input;
    double timeoutSeconds = 120;
    std::optional<QString> executionMode = {};     // "native"
    std::optional<QString> projectDirectory = {};  // a canonical absolute path
    std::optional<ImprovementModelSelection> modelSelection = {};

    bool operator==(const QuirnGenerationRequest&) const = default;

    // 3 with a model selection; else 2 with an execution mode or a project
    // folder; else 1.
    int schemaVersion() const;

    // ceil(timeoutSeconds × 1000) when the timeout is finite and within
    // 1…1800 seconds.
    std::optional<std::int64_t> timeoutMilliseconds() const;

    // The one-line request (no white space, no line terminator), or
    // invalidRequest. Deterministic: the same value gives the same bytes.
    std::expected<QByteArray, QuirnProtocolError> encoded() const;

    // The canonical form whose digest the runtime echoes: keys in byte order,
    // no "request_id", the timeout in milliseconds (0 when out of range).
    QByteArray canonicalData() const;

    // Meaningful only for a value that encoded() accepts; they never fail.
    QString requestSHA256() const;
    QString instructionsSHA256() const;
    QString inputSHA256() const;

    // The timeout as written on the wire: the shortest digits that read back
    // as the same double, with a fractional part and no exponent ("120.0").
    static QByteArray formatTimeout(double seconds);
};

} // namespace scrivlet
