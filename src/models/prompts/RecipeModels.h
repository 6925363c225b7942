#pragma once

#include "foundation/Date.h"
#include "foundation/Json.h"
#include "foundation/Uuid.h"
#include "models/prompts/RecipeTemplate.h"
#include "models/common/StorageHealth.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

// The saved-prompt library's records: a recipe, its immutable revisions, where
// a revision's text came from, and the launcher slots pinned to revisions. All
// are plain values, safe on any thread. Every check runs in a fixed order and
// reports the first issue it meets; nothing is cut or corrected.
namespace scrivlet {

// How a revision's text is read.
enum class RecipeContentKind {
    SlotTemplate,   // a template with {{variable}} placeholders
    LiteralPrompt,  // the prompt itself, never parsed
};

inline constexpr std::array<RecipeContentKind, 2> kAllRecipeContentKinds = {
    RecipeContentKind::SlotTemplate,
    RecipeContentKind::LiteralPrompt,
};

// "slotTemplate" or "literalPrompt".
QString rawValue(RecipeContentKind kind);
std::optional<RecipeContentKind> recipeContentKindFromRawValue(QStringView text);
// The largest text of the kind in UTF-8 bytes: the template parser's limit for
// a slot template, 262,144 for a literal prompt.
qsizetype maximumBytes(RecipeContentKind kind);

// A name, query or revision number that breaks a rule. Compared with its limit.
struct RecipeValidationIssue {
    enum class Kind {
        NameTooManyGraphemes,   // limit 80
        NameTooManyBytes,       // limit 320
        QueryTooManyGraphemes,  // limit 128
        QueryTooManyBytes,      // limit 512
        BlankName,
        NameContainsNUL,
        InvalidRevisionNumber,
        QueryContainsNUL,  // the palette search refuses it before reading anything
    };

    Kind kind = Kind::BlankName;
    int limit = 0;  // the limit of the four "too many" cases; 0 for the others

    static RecipeValidationIssue nameTooManyGraphemes(int limit) { return {Kind::NameTooManyGraphemes, limit}; }
    static RecipeValidationIssue nameTooManyBytes(int limit) { return {Kind::NameTooManyBytes, limit}; }
    static RecipeValidationIssue queryTooManyGraphemes(int limit) { return {Kind::QueryTooManyGraphemes, limit}; }
    static RecipeValidationIssue queryTooManyBytes(int limit) { return {Kind::QueryTooManyBytes, limit}; }
    static RecipeValidationIssue blankName() { return {Kind::BlankName, 0}; }
    static RecipeValidationIssue nameContainsNUL() { return {Kind::NameContainsNUL, 0}; }
    static RecipeValidationIssue invalidRevisionNumber() { return {Kind::InvalidRevisionNumber, 0}; }
    static RecipeValidationIssue queryContainsNUL() { return {Kind::QueryContainsNUL, 0}; }

    bool operator==(const RecipeValidationIssue&) const = default;
};

// Literal text, topic, provenance or slot that breaks a rule.
struct RecipeContentIssue {
    enum class Kind {
        LiteralTooManyBytes,  // limit 262,144
        EmptyLiteral,
        LiteralContainsNUL,
        InvalidTopic,
        InvalidProvenance,
        InvalidSlot,
    };

    Kind kind = Kind::EmptyLiteral;
    int limit = 0;  // the limit of literalTooManyBytes; 0 for the others

    static RecipeContentIssue literalTooManyBytes(int limit) { return {Kind::LiteralTooManyBytes, limit}; }
    static RecipeContentIssue emptyLiteral() { return {Kind::EmptyLiteral, 0}; }
    static RecipeContentIssue literalContainsNUL() { return {Kind::LiteralContainsNUL, 0}; }
    static RecipeContentIssue invalidTopic() { return {Kind::InvalidTopic, 0}; }
    static RecipeContentIssue invalidProvenance() { return {Kind::InvalidProvenance, 0}; }
    static RecipeContentIssue invalidSlot() { return {Kind::InvalidSlot, 0}; }

    bool operator==(const RecipeContentIssue&) const = default;
};

// A provenance whose canonical JSON cannot be written: one of its texts holds a
// lone UTF-16 surrogate, which has no UTF-8 form (Qt would write '?' for it and
// silently change the text).
struct RecipeEncodingError {
    bool operator==(const RecipeEncodingError&) const = default;
};

// Whatever a full check of a revision can report: its number, its template's
// syntax, its content, or a provenance that cannot be encoded.
using RecipeRecordIssue =
    std::variant<RecipeValidationIssue, RecipeTemplate::ParseIssue, RecipeContentIssue, RecipeEncodingError>;

// The two validators of user-entered library texts.
namespace RecipeValidation {

inline constexpr int kNameMaximumGraphemes = 80;
inline constexpr int kNameMaximumBytes = 320;
inline constexpr int kQueryMaximumGraphemes = 128;
inline constexpr int kQueryMaximumBytes = 512;

// NUL (tested before trimming), then trimmed of Unicode white space and line
// breaks at both ends: not blank, at most 320 bytes, at most 80 characters.
// Returns the trimmed name.
std::expected<QString, RecipeValidationIssue> name(QStringView name);

// At most 512 bytes and 128 characters. Returns the query unchanged: not
// trimmed, the empty query included, and NUL is not this check's concern.
std::expected<QString, RecipeValidationIssue> query(QStringView query);

} // namespace RecipeValidation

// One library entry.
struct Recipe {
    Uuid id;
    QString name;  // as RecipeValidation::name returns it: trimmed and valid
    bool isFavorite = false;
    Date createdAt;
    Date updatedAt;  // the last change to the recipe or its revisions

    // Stores the validated, trimmed name and the other fields unchanged.
    static std::expected<Recipe, RecipeValidationIssue> create(Uuid id, QStringView name, bool isFavorite,
                                                               Date createdAt, Date updatedAt);

    // Runs RecipeValidation::name on the stored name.
    std::expected<void, RecipeValidationIssue> validate() const;

    bool operator==(const Recipe&) const = default;
};

// Where a revision's text was captured.
struct RecipeProvenance {
    static constexpr int kSourceKindMaximumBytes = 64;
    static constexpr int kLabelMaximumBytes = 512;
    static constexpr int kEncodedMaximumBytes = 4096;

    QString sourceKind;  // 1 to 64 bytes, no NUL; any tag ("paletteOutput", "manual", ...)
    std::optional<Uuid> sourceID;
    std::optional<Uuid> resultID;
    std::optional<Uuid> revisionID;
    std::optional<QString> sourceLabel;    // each label at most 512 bytes, no NUL
    std::optional<QString> resultLabel;
    std::optional<QString> revisionLabel;
    bool isPartial = false;    // the captured text is not a complete result
    bool isTruncated = false;  // the captured text was cut to a length limit

    // Stores every field unchanged, then validates. Creators that capture text
    // save without provenance when this fails.
    static std::expected<RecipeProvenance, RecipeRecordIssue> create(
        QString sourceKind, std::optional<Uuid> sourceID, std::optional<Uuid> resultID,
        std::optional<Uuid> revisionID, std::optional<QString> sourceLabel, std::optional<QString> resultLabel,
        std::optional<QString> revisionLabel, bool isPartial, bool isTruncated);

    // invalidProvenance for a bad source kind or label, or an encoding over
    // 4,096 bytes; the encoding error unchanged when the record cannot be
    // encoded.
    std::expected<void, RecipeRecordIssue> validate() const;

    // The canonical JSON the database stores: sorted keys, no white space,
    // "/" not escaped, absent values without a key, UUIDs upper-case.
    std::expected<QByteArray, RecipeEncodingError> encoded() const;

    // Equal when the canonical JSON is byte for byte the same (two records
    // that both fail to encode are equal), so field order never matters.
    bool operator==(const RecipeProvenance& other) const;
};

// One immutable revision of a recipe: a change appends a new one.
struct RecipeRevision {
    static constexpr int kTopicMaximumGraphemes = 128;
    static constexpr int kTopicMaximumBytes = 512;

    Uuid id;
    Uuid recipeID;
    std::int64_t revisionNumber = 1;  // 1 for a recipe's first revision, counting up
    QString templateText;             // the template or the literal prompt ("template" in JSON)
    std::int64_t syntaxVersion = 1;   // 1 is the only version
    Date createdAt;
    RecipeContentKind contentKind = RecipeContentKind::SlotTemplate;
    std::optional<QString> topic;
    std::optional<RecipeProvenance> provenance;

    // Stores every field unchanged (the creation date comes last, as the
    // database layer passes it), then validates: a revision made here is valid.
    static std::expected<RecipeRevision, RecipeRecordIssue> create(
        Uuid id, Uuid recipeID, std::int64_t revisionNumber, QString templateText, std::int64_t syntaxVersion,
        RecipeContentKind contentKind, std::optional<QString> topic, std::optional<RecipeProvenance> provenance,
        Date createdAt);

    // Number, then content by kind (a slot template is parsed; a literal is
    // checked for version, emptiness, NUL and size, in that order), then the
    // topic, then the provenance.
    std::expected<void, RecipeRecordIssue> validate() const;

    // Same kind, syntax version, template text, topic and provenance, compared
    // without Unicode normalisation; identity, recipe, number and date ignored.
    bool hasSameContent(const RecipeRevision& other) const;

    // Same identity, recipe, number and date, and the same content.
    bool operator==(const RecipeRevision& other) const;
};

// A launcher slot: one of "0"–"9" or "A"–"Z". There is no default slot, so a
// value of this type is always valid. Ordered by its text: digits before letters.
class RecipeSlot {
public:
    // The text must be exactly one upper-case ASCII letter or ASCII digit;
    // callers that take user keys upper-case them first.
    static std::expected<RecipeSlot, RecipeContentIssue> create(QStringView text);
    // The same check, answering none instead of an issue.
    static std::optional<RecipeSlot> fromRawValue(QStringView text);

    QString rawValue() const { return QString(QLatin1Char(character_)); }
    char character() const { return character_; }

    auto operator<=>(const RecipeSlot&) const = default;
    bool operator==(const RecipeSlot&) const = default;

private:
    explicit RecipeSlot(char character) : character_(character) {}

    char character_;
};

// A pin of one slot to one exact revision.
struct RecipeSlotBinding {
    Uuid id;
    RecipeSlot slot;
    Uuid recipeID;
    Uuid revisionID;

    bool operator==(const RecipeSlotBinding&) const = default;
};

// The capacities of the library that the database enforces.
enum class RecipeStorageLimit {
    Recipes,             // 200
    RevisionsPerRecipe,  // 50
    TotalRevisions,      // 2,000
    StoredTemplateBytes,  // 67,108,864
};

std::int64_t maximum(RecipeStorageLimit limit);

// One recipe with one exact revision of it.
struct RecipeStoreSnapshot {
    Recipe recipe;
    RecipeRevision revision;

    bool operator==(const RecipeStoreSnapshot&) const = default;
};

// The failure vocabulary of every saved-prompt operation. Callers word it.
class RecipeStoreIssue {
public:
    enum class Kind {
        Validation,                   // payload: RecipeValidationIssue
        Template,                     // payload: RecipeTemplate::ParseIssue
        Content,                      // payload: RecipeContentIssue
        LimitReached,                 // payload: RecipeStorageLimit
        StorageFailure,               // payload: StorageIssue
        ContentKindConflict,
        SlotConflict,
        LiteralPromptRequired,
        BindingConfirmationRequired,
        NotFound,
        LatestRevisionConflict,
        AlreadyPending,
    };

    static RecipeStoreIssue validation(RecipeValidationIssue issue) { return {Kind::Validation, issue}; }
    static RecipeStoreIssue templateIssue(RecipeTemplate::ParseIssue issue) { return {Kind::Template, issue}; }
    static RecipeStoreIssue content(RecipeContentIssue issue) { return {Kind::Content, issue}; }
    static RecipeStoreIssue limitReached(RecipeStorageLimit limit) { return {Kind::LimitReached, limit}; }
    static RecipeStoreIssue storageFailure(StorageIssue issue) { return {Kind::StorageFailure, issue}; }
    static RecipeStoreIssue contentKindConflict() { return {Kind::ContentKindConflict, {}}; }
    static RecipeStoreIssue slotConflict() { return {Kind::SlotConflict, {}}; }
    static RecipeStoreIssue literalPromptRequired() { return {Kind::LiteralPromptRequired, {}}; }
    static RecipeStoreIssue bindingConfirmationRequired() { return {Kind::BindingConfirmationRequired, {}}; }
    static RecipeStoreIssue notFound() { return {Kind::NotFound, {}}; }
    static RecipeStoreIssue latestRevisionConflict() { return {Kind::LatestRevisionConflict, {}}; }
    static RecipeStoreIssue alreadyPending() { return {Kind::AlreadyPending, {}}; }

    // A record check's issue as the store reports it: validation, template or
    // content; an encoding failure is a storage failure (write,
    // unrepresentableValue), as the value cannot be stored.
    static RecipeStoreIssue fromRecordIssue(const RecipeRecordIssue& issue);

    // What a shown issue becomes once the name field reads `name`: an issue
    // about the name follows the name, and is gone once the name passes the
    // name rule; any other issue stays as it is.
    static std::optional<RecipeStoreIssue> followingName(const std::optional<RecipeStoreIssue>& shown,
                                                         QStringView name);

    Kind kind() const { return kind_; }

    // The payload of its case; none for every other case.
    std::optional<RecipeValidationIssue> validationIssue() const { return payload<RecipeValidationIssue>(); }
    std::optional<RecipeTemplate::ParseIssue> parseIssue() const { return payload<RecipeTemplate::ParseIssue>(); }
    std::optional<RecipeContentIssue> contentIssue() const { return payload<RecipeContentIssue>(); }
    std::optional<RecipeStorageLimit> limit() const { return payload<RecipeStorageLimit>(); }
    std::optional<StorageIssue> storageIssue() const { return payload<StorageIssue>(); }

    bool operator==(const RecipeStoreIssue&) const = default;

private:
    using Payload = std::variant<std::monostate, RecipeValidationIssue, RecipeTemplate::ParseIssue,
                                 RecipeContentIssue, RecipeStorageLimit, StorageIssue>;

    RecipeStoreIssue(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    template <class T>
    std::optional<T> payload() const
    {
        if (const T* value = std::get_if<T>(&payload_)) {
            return *value;
        }
        return std::nullopt;
    }

    Kind kind_;
    Payload payload_;
};

size_t qHash(const Recipe& recipe, size_t seed = 0) noexcept;
size_t qHash(const RecipeProvenance& provenance, size_t seed = 0) noexcept;
size_t qHash(const RecipeRevision& revision, size_t seed = 0) noexcept;
size_t qHash(const RecipeSlot& slot, size_t seed = 0) noexcept;
size_t qHash(const RecipeSlotBinding& binding, size_t seed = 0) noexcept;

// Reading a record that does not fit throws a nlohmann::json exception, as the
// serialisers of Json.h do; reading never validates, except a slot, whose rule
// is its type's. The reader of a document calls validate().
//
// Recipe: "id", "name", "isFavorite", "createdAt", "updatedAt", all required.
void to_json(nlohmann::json& json, const Recipe& recipe);
void from_json(const nlohmann::json& json, Recipe& recipe);
// Revision: "id", "recipeID", "revisionNumber", "template", "syntaxVersion",
// "createdAt", "contentKind" always, "topic" and "provenance" when present. A
// missing "syntaxVersion" reads as 1, a missing "contentKind" as slotTemplate.
void to_json(nlohmann::json& json, const RecipeRevision& revision);
void from_json(const nlohmann::json& json, RecipeRevision& revision);
// Provenance: the keys of encoded(); "sourceKind", "isPartial" and
// "isTruncated" required. Writing throws when the record cannot be encoded.
void to_json(nlohmann::json& json, const RecipeProvenance& provenance);
void from_json(const nlohmann::json& json, RecipeProvenance& provenance);
// The raw text.
void to_json(nlohmann::json& json, RecipeContentKind kind);
void from_json(const nlohmann::json& json, RecipeContentKind& kind);
void to_json(nlohmann::json& json, const RecipeSlot& slot);
void to_json(nlohmann::json& json, const RecipeSlotBinding& binding);

// Thrown by the slot reader for a string that is not a slot, so that a reader
// can tell invalidSlot from a value of the wrong type.
class RecipeContentIssueError final : public nlohmann::json::exception {
public:
    explicit RecipeContentIssueError(RecipeContentIssue issue);
    RecipeContentIssue issue;
};

} // namespace scrivlet

// The slot and the binding have no default value, so nlohmann builds them here.
namespace nlohmann {

template <>
struct adl_serializer<scrivlet::RecipeSlot> {
    static void to_json(json& target, const scrivlet::RecipeSlot& slot) { scrivlet::to_json(target, slot); }
    // A one-character string that passes the slot rule; otherwise throws
    // RecipeContentIssueError (invalidSlot) for a string, a type error for
    // anything else.
    static scrivlet::RecipeSlot from_json(const json& source);
};

template <>
struct adl_serializer<scrivlet::RecipeSlotBinding> {
    static void to_json(json& target, const scrivlet::RecipeSlotBinding& binding)
    {
        scrivlet::to_json(target, binding);
    }
    // "id", "slot", "recipeID", "revisionID", all required.
    static scrivlet::RecipeSlotBinding from_json(const json& source);
};

} // namespace nlohmann

template <>
struct std::hash<scrivlet::Recipe> {
    std::size_t operator()(const scrivlet::Recipe& value) const noexcept { return scrivlet::qHash(value); }
};
template <>
struct std::hash<scrivlet::RecipeProvenance> {
    std::size_t operator()(const scrivlet::RecipeProvenance& value) const noexcept { return scrivlet::qHash(value); }
};
template <>
struct std::hash<scrivlet::RecipeRevision> {
    std::size_t operator()(const scrivlet::RecipeRevision& value) const noexcept { return scrivlet::qHash(value); }
};
template <>
struct std::hash<scrivlet::RecipeSlot> {
    std::size_t operator()(const scrivlet::RecipeSlot& value) const noexcept { return scrivlet::qHash(value); }
};
template <>
struct std::hash<scrivlet::RecipeSlotBinding> {
    std::size_t operator()(const scrivlet::RecipeSlotBinding& value) const noexcept { return scrivlet::qHash(value); }
};
