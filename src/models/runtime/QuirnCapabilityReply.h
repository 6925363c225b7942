#pragma once

#include "models/improve/ImprovementExecutionMetadata.h"
#include "models/runtime/QuirnErrors.h"
#include "models/runtime/QuirnJSONReader.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

namespace scrivlet {

// A refused capability reply: a wrong JSON type or key set is a protocol
// error (invalidResponse, or the reader's own error); a well-formed document
// with an unacceptable value is QuirnSetupError::RuntimeInvalid.
using QuirnCapabilityError = std::variant<QuirnProtocolError, QuirnSetupError>;

// Whether the runtime's recipe for one agent tool is verified. A verified
// admission has every optional field (the digests 64 lower-case hexadecimal
// digits); an unverified one has none.
struct QuirnGenerationAdmission {
    QString status;  // "verified" or "unverified"
    std::optional<QString> admittedVersion = {};
    std::optional<QString> executableSHA256 = {};
    std::optional<QString> recipeSHA256 = {};
    std::optional<QString> parserSHA256 = {};
    std::optional<QString> evidenceSHA256 = {};

    bool isVerified() const { return status == u"verified"; }
    bool operator==(const QuirnGenerationAdmission&) const = default;

    static std::expected<QuirnGenerationAdmission, QuirnCapabilityError> parse(const std::optional<QuirnJSON>& value);
};

// One agent-tool family the runtime generates with. Every field but the
// admission is pinned to the values we know, so a runtime that describes a
// tool differently is refused.
struct QuirnGenerationFamily {
    QString id;  // "codex", "claude", "agy" or "grok"
    QString displayName;
    QStringList executableNames;  // one entry, the id
    int generationSchema = 0;     // 2 for "codex" and "claude", 3 for "agy" and "grok"
    QStringList modelSelectionKinds;  // one entry: "explicit" or "native_default"
    ImprovementModelSelection defaultModelSelection = ImprovementModelSelection::nativeDefault();
    QuirnGenerationAdmission admission;

    bool operator==(const QuirnGenerationFamily&) const = default;

    static constexpr std::array<QStringView, 4> kSupportedIDs = {u"codex", u"claude", u"agy", u"grok"};
    static bool isSupportedID(QStringView id);

    // Exactly the four families, each once, in the document's order. Reads the
    // capability reply's "families" and a manifest's "native_clis" alike.
    static std::expected<std::vector<QuirnGenerationFamily>, QuirnCapabilityError> parseFamilies(
        const std::optional<QuirnJSON>& value);
};

// The runtime's verdict on one probed tool's executable.
struct QuirnGenerationPreflight {
    QString cli;
    QString status;  // "compatible", "admission_unverified", "missing" or "invalid_executable"
    std::optional<QString> executableSHA256 = {};

    bool operator==(const QuirnGenerationPreflight&) const = default;
};

// The reply of the runtime's "generation-capabilities" command.
struct QuirnGenerationCapabilities {
    static constexpr qsizetype kReplyByteLimit = 65'536;

    std::vector<QuirnGenerationFamily> families;
    std::optional<QuirnGenerationPreflight> preflight = {};  // exactly when a tool was probed

    bool operator==(const QuirnGenerationCapabilities&) const = default;

    // `expectedCLI` is the probed tool (none for a plain probe); an expected
    // digest needs an expected tool.
    static std::expected<QuirnGenerationCapabilities, QuirnCapabilityError> parse(
        QByteArrayView data, const std::optional<QString>& expectedCLI,
        const std::optional<QString>& expectedExecutableSHA256 = std::nullopt);

    // An array of exactly the numbers 2 and 3, in that order, written as integers.
    static bool supportedSchemas(const std::optional<QuirnJSON>& value);
};

} // namespace scrivlet
