#pragma once

#include "foundation/Date.h"
#include "foundation/Json.h"
#include "foundation/Uuid.h"
#include "models/prompts/RecipeModels.h"
#include "models/session/DocumentJSON.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

// The one local copy of a saved literal-prompt revision under edit: the
// candidate text beside the unchanged source, with the user's notes, and the
// envelope local-prompt-draft.json holds. Plain values, safe on any thread.
// Texts compare by their exact bytes, without Unicode normalisation.
namespace scrivlet {

enum class LocalPromptDraftIssue {
    TextTooLarge,         // the candidate is over 262,144 bytes
    MetadataTooLarge,     // a note is over its limit
    InvalidSource,        // not a literal prompt, or a source name over 320 bytes or 80 characters
    InvalidDraft,         // the stored text fails the integer guard; a refused change in the store
    EnvelopeTooLarge,     // an envelope over 4,194,304 bytes
    GenerationExhausted,  // a change asked of a generation at its maximum
    UnsupportedVersion,   // a stored schema version other than 1
};

// The case name ("textTooLarge", ...).
QString rawValue(LocalPromptDraftIssue issue);

// What a draft's check reports: its own issue, or the saved-prompt library's
// issue with the source name or revision, passed on unchanged.
using LocalPromptDraftError = std::variant<LocalPromptDraftIssue, RecipeValidationIssue, RecipeTemplate::ParseIssue,
                                           RecipeContentIssue, RecipeEncodingError>;

// Why an envelope could not be encoded or stored bytes did not become one: a
// draft error, or JSON that is not JSON, does not decode or cannot be written.
using LocalPromptDraftCodingError =
    std::variant<LocalPromptDraftIssue, RecipeValidationIssue, RecipeTemplate::ParseIssue, RecipeContentIssue,
                 RecipeEncodingError, DocumentCodingError>;

struct LocalPromptDraft {
    static constexpr qsizetype kCandidateBytes = 262'144;
    static constexpr qsizetype kSourceNameBytes = 320;
    static constexpr qsizetype kSourceNameCharacters = 80;

    // The user's optional notes; they never change the candidate. An absent
    // note differs from a present empty one.
    struct Metadata {
        static constexpr qsizetype kShortNoteBytes = 512;
        static constexpr qsizetype kLongNoteBytes = 65'536;

        std::optional<QString> targetX = {};          // 512 bytes
        std::optional<QString> sourceY = {};          // 512 bytes
        std::optional<QString> context = {};          // 65,536 bytes
        std::optional<QString> keepConstraints = {};  // 65,536 bytes

        // metadataTooLarge when a present note is over its limit.
        std::expected<void, LocalPromptDraftIssue> validate() const;

        bool operator==(const Metadata&) const = default;
    };

    Uuid id;                     // this copy's identity
    RecipeRevision source;       // the revision copied; a literal prompt
    QString sourceName;          // the saved prompt's name when copied
    Date createdAt;              // when the copy was made
    std::uint64_t generation = 0;  // +1 for every accepted change of candidate or notes
    QString candidate;           // the edited text; may be empty
    Metadata metadata;

    // A copy of `source` whose candidate is the source's text, checked.
    static std::expected<LocalPromptDraft, LocalPromptDraftError> create(RecipeRevision source, QString sourceName,
                                                                         Uuid id, Date now);

    // In order: a literal-prompt source; a source name within 320 bytes and 80
    // characters, measured untrimmed; the library's name rule; the revision's
    // own rules; the candidate's limit; the notes' limits.
    std::expected<void, LocalPromptDraftError> validate() const;

    // Replaces the candidate; false when the bytes are the same. A change
    // moves the generation on by one.
    std::expected<bool, LocalPromptDraftIssue> edit(QString candidate);
    // Replaces the notes; false when they are the same.
    std::expected<bool, LocalPromptDraftIssue> updateMetadata(Metadata metadata);

    // Same copy of the same revision: identity, source, creation and source name.
    bool hasSameSource(const LocalPromptDraft& other) const;

    // The same source, generation, candidate and notes.
    bool operator==(const LocalPromptDraft& other) const;

private:
    std::expected<void, LocalPromptDraftIssue> advance();
};

// The guard of local-prompt-draft.json's raw text.
namespace DraftJSONIntegers {

// Numbers under "schemaVersion" or "generation", at any depth, must be plain
// digits within 64 unsigned bits, and "schemaVersion" must occur exactly once;
// invalidDraft otherwise. Returns the parsed value, its top-level members
// other than those the envelope reads left out.
std::expected<nlohmann::json, LocalPromptDraftCodingError> validate(QByteArrayView data);

} // namespace DraftJSONIntegers

// What local-prompt-draft.json holds: schema version 1, the store's write
// generation (unrelated to the draft's own) and the draft, if there is one.
// Written compact with sorted keys and "/" as it is, within 4,194,304 bytes.
struct LocalPromptDraftEnvelope {
    static constexpr qsizetype kMaximumBytes = 4'194'304;
    static constexpr std::int64_t kSchemaVersion = 1;

    std::int64_t schemaVersion = kSchemaVersion;
    std::uint64_t generation = 0;
    std::optional<LocalPromptDraft> draft = {};

    LocalPromptDraftEnvelope() = default;
    LocalPromptDraftEnvelope(std::optional<LocalPromptDraft> draft, std::uint64_t generation)
        : generation(generation), draft(std::move(draft))
    {
    }

    // The bytes to store: the draft checked, then encoded, then the bound.
    std::expected<QByteArray, LocalPromptDraftCodingError> boundedData() const;

    // The only way stored bytes become an envelope: the bound, the integer
    // guard, the schema version alone, the whole envelope, the draft's rules.
    // The bound counts the file's bytes; the guard and the parser read them
    // without a leading byte-order mark.
    static std::expected<LocalPromptDraftEnvelope, LocalPromptDraftCodingError> decode(QByteArrayView data);

    bool operator==(const LocalPromptDraftEnvelope&) const = default;
};

// JSON of the draft: the seven field keys, all required on reading; the notes
// object always present, holding only the notes that are.
void to_json(nlohmann::json& json, const LocalPromptDraft::Metadata& metadata);
void from_json(const nlohmann::json& json, LocalPromptDraft::Metadata& metadata);
void to_json(nlohmann::json& json, const LocalPromptDraft& draft);
void from_json(const nlohmann::json& json, LocalPromptDraft& draft);

} // namespace scrivlet
