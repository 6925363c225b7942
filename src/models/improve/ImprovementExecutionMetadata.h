#pragma once

#include "foundation/Json.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

namespace scrivlet {

// The model an Improve target asks for: one named model, or whatever the agent
// tool uses by default. Two explicit selections are equal when their
// identifiers are.
class ImprovementModelSelection {
public:
    enum class Kind {
        Explicit,       // run the model named by id()
        NativeDefault,  // let the agent tool use its own default model
    };

    // `explicit` is a keyword, hence explicitModel.
    static ImprovementModelSelection explicitModel(QString id) { return {Kind::Explicit, std::move(id)}; }
    static ImprovementModelSelection nativeDefault() { return {Kind::NativeDefault, {}}; }

    Kind kind() const { return kind_; }
    bool isNativeDefault() const { return kind_ == Kind::NativeDefault; }
    // The identifier of an explicit selection; empty for the native default.
    const QString& id() const { return id_; }

    // A model identifier is usable when it is not blank (Unicode white space
    // and line breaks), is at most 256 UTF-8 bytes as written, and holds no NUL.
    static constexpr qsizetype kModelIDByteLimit = 256;
    static bool isValidModelID(QStringView id);

    bool operator==(const ImprovementModelSelection&) const = default;

private:
    ImprovementModelSelection(Kind kind, QString id) : kind_(kind), id_(std::move(id)) {}

    Kind kind_;
    QString id_;
};

// What is known about one Improve run: what was asked for and what the runtime
// reported. Every field is optional, and absent means "not reported", never
// false, zero or an empty list. Built memberwise; nothing is checked here.
struct ImprovementExecutionMetadata {
    std::optional<QString> requestedModel = {};
    std::optional<QString> reportedModel = {};
    std::optional<QString> cli = {};  // "codex", "claude", "agy" or "grok" on the runtime path
    std::optional<QString> admission = {};
    std::optional<QString> recipeSHA256 = {};      // 64 lower-case hex digits as reported
    std::optional<QString> executableSHA256 = {};  // 64 lower-case hex digits as reported
    std::optional<QString> catalogSHA256 = {};     // 64 lower-case hex digits as reported
    std::optional<QString> executionMode = {};     // "native"
    std::optional<QString> projectDirectory = {};
    std::optional<bool> sideEffectsPossible = {};
    std::optional<QString> permissionObservability = {};
    std::optional<bool> fulfillmentVerified = {};
    std::optional<QStringList> warningCodes = {};  // in the order received
    std::optional<ImprovementModelSelection> modelSelection = {};

    // Every field equal; warning codes in the same order.
    bool operator==(const ImprovementExecutionMetadata&) const = default;
};

// What a successful Improve call returns. It has no JSON form of its own: the
// documents that keep a result store its parts under their own keys.
struct ImprovementResult {
    QString text;
    std::optional<ImprovementExecutionMetadata> metadata = {};  // none when nothing was reported
    bool incomplete = false;  // the runtime returned the text as incomplete

    bool operator==(const ImprovementResult&) const = default;
};

} // namespace scrivlet

namespace nlohmann {

// {"kind":"explicit","id":…} or {"kind":"native_default"}, and nothing else:
// a missing or extra key, another kind or an identifier that is not a usable
// model identifier fails with "Invalid model selection".
template <>
struct adl_serializer<scrivlet::ImprovementModelSelection> {
    static void to_json(json& target, const scrivlet::ImprovementModelSelection& value);
    static scrivlet::ImprovementModelSelection from_json(const json& source);
};

// One object whose keys are the field names. Absent fields are left out, so a
// value with nothing set is {}. Reading takes a missing member and null alike
// as absent, ignores keys it does not know, and fails as a whole on a member
// of the wrong kind.
template <>
struct adl_serializer<scrivlet::ImprovementExecutionMetadata> {
    static void to_json(json& target, const scrivlet::ImprovementExecutionMetadata& value);
    static scrivlet::ImprovementExecutionMetadata from_json(const json& source);
};

} // namespace nlohmann
