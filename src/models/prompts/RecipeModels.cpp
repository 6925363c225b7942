/*
 * Checks, compares, hashes and serialises the saved-prompt models. The create functions return
 * either a value that passed its rules or the first issue found, while the from_json functions for
 * recipes, revisions and provenance check keys and types only and leave the content rules to
 * validate(). A provenance has one canonical encoding, and its size limit, equality, hash and JSON
 * form all come from those bytes. Slots differ: reading one from JSON goes through
 * RecipeSlot::create, and a refused character throws. Issues found in records are turned into
 * store issues by RecipeStoreIssue, which also updates a shown name issue as the name changes.
 */
#include "models/prompts/RecipeModels.h"

#include "foundation/Text.h"

#include <utility>

namespace scrivlet {

namespace {

constexpr int kLiteralMaximumBytes = 262'144;

// ASCII only: lower-case letters, accented letters and digits of other scripts are refused.
bool isSlotCharacter(char16_t unit)
{
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9');
}

// The recipe name, query and topic checks count characters only after the byte
// limit passed, so a huge text never reaches the grapheme scan.
bool exceedsBytes(QStringView text, qsizetype limit)
{
    // No UTF-16 unit takes more than three UTF-8 bytes.
    return text.size() * 3 > limit && text::utf8ByteCount(text) > limit;
}

// An absent label is valid, and so is an empty one; only size and NUL can make a label fail.
bool labelIsValid(const std::optional<QString>& label)
{
    return !label || (!exceedsBytes(*label, RecipeProvenance::kLabelMaximumBytes) && !text::containsNul(*label));
}

// A lone surrogate makes a text invalid UTF-16, and such a text has no UTF-8 form.
bool isEncodable(const std::optional<QString>& value)
{
    return !value || QStringView(*value).isValidUtf16();
}

} // namespace

// These texts are what JSON documents hold, so changing one makes documents already written with
// it unreadable.
QString rawValue(RecipeContentKind kind)
{
    switch (kind) {
    case RecipeContentKind::SlotTemplate:
        return QStringLiteral("slotTemplate");
    case RecipeContentKind::LiteralPrompt:
        return QStringLiteral("literalPrompt");
    }
    return {};
}

std::optional<RecipeContentKind> recipeContentKindFromRawValue(QStringView text)
{
    // Comparing with rawValue() keeps reading and writing in step. The match is exact, case
    // included, and a kind missing from kAllRecipeContentKinds could be written but not read back.
    for (const RecipeContentKind kind : kAllRecipeContentKinds) {
        if (text == rawValue(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

qsizetype maximumBytes(RecipeContentKind kind)
{
    switch (kind) {
    case RecipeContentKind::SlotTemplate:
        return RecipeTemplate::kMaxTemplateBytes;
    case RecipeContentKind::LiteralPrompt:
        return kLiteralMaximumBytes;
    }
    return 0;
}

namespace RecipeValidation {

std::expected<QString, RecipeValidationIssue> name(QStringView name)
{
    // Before trimming, so a NUL among white space is reported as NUL.
    if (text::containsNul(name)) {
        return std::unexpected(RecipeValidationIssue::nameContainsNUL());
    }
    // The checks below see the trimmed text, so white space around a name uses up none of its
    // limits, and the trimmed text is what the caller gets.
    QString trimmed = text::trimmed(name);
    if (trimmed.isEmpty()) {
        return std::unexpected(RecipeValidationIssue::blankName());
    }
    if (exceedsBytes(trimmed, kNameMaximumBytes)) {
        return std::unexpected(RecipeValidationIssue::nameTooManyBytes(kNameMaximumBytes));
    }
    if (text::graphemeCount(trimmed) > kNameMaximumGraphemes) {
        return std::unexpected(RecipeValidationIssue::nameTooManyGraphemes(kNameMaximumGraphemes));
    }
    return trimmed;
}

// Unlike a name, a query is neither trimmed nor required to have content: an empty one passes, and
// the text is returned as given.
std::expected<QString, RecipeValidationIssue> query(QStringView query)
{
    if (exceedsBytes(query, kQueryMaximumBytes)) {
        return std::unexpected(RecipeValidationIssue::queryTooManyBytes(kQueryMaximumBytes));
    }
    if (text::graphemeCount(query) > kQueryMaximumGraphemes) {
        return std::unexpected(RecipeValidationIssue::queryTooManyGraphemes(kQueryMaximumGraphemes));
    }
    return query.toString();
}

} // namespace RecipeValidation

std::expected<Recipe, RecipeValidationIssue> Recipe::create(Uuid id, QStringView name, bool isFavorite,
                                                            Date createdAt, Date updatedAt)
{
    auto validName = RecipeValidation::name(name);
    if (!validName) {
        return std::unexpected(validName.error());
    }
    // Stores the trimmed name from the check, not the argument.
    return Recipe{id, std::move(*validName), isFavorite, createdAt, updatedAt};
}

std::expected<void, RecipeValidationIssue> Recipe::validate() const
{
    // Only the verdict is used and the trimmed text is discarded, so a name with white space
    // around it passes here and stays as it is.
    if (auto checked = RecipeValidation::name(name); !checked) {
        return std::unexpected(checked.error());
    }
    return {};
}

std::expected<RecipeProvenance, RecipeRecordIssue> RecipeProvenance::create(
    QString sourceKind, std::optional<Uuid> sourceID, std::optional<Uuid> resultID, std::optional<Uuid> revisionID,
    std::optional<QString> sourceLabel, std::optional<QString> resultLabel, std::optional<QString> revisionLabel,
    bool isPartial, bool isTruncated)
{
    // The values go in by position, and the three ids and three labels each share a type, so
    // swapping two of them would compile and mix up the fields.
    RecipeProvenance provenance{std::move(sourceKind), sourceID, resultID, revisionID, std::move(sourceLabel),
                                std::move(resultLabel), std::move(revisionLabel), isPartial, isTruncated};
    if (auto checked = provenance.validate(); !checked) {
        return std::unexpected(checked.error());
    }
    return provenance;
}

std::expected<void, RecipeRecordIssue> RecipeProvenance::validate() const
{
    // Every broken provenance rule gives this same issue; a text that cannot be encoded is the
    // exception and keeps its own error type.
    const auto invalid = [] { return std::unexpected(RecipeRecordIssue(RecipeContentIssue::invalidProvenance())); };
    if (sourceKind.isEmpty() || exceedsBytes(sourceKind, kSourceKindMaximumBytes) || text::containsNul(sourceKind)) {
        return invalid();
    }
    if (!labelIsValid(sourceLabel) || !labelIsValid(resultLabel) || !labelIsValid(revisionLabel)) {
        return invalid();
    }
    // Escaped quotes, backslashes and control characters can make labels
    // that pass their own limit exceed the encoded one.
    const auto bytes = encoded();
    if (!bytes) {
        return std::unexpected(RecipeRecordIssue(bytes.error()));
    }
    // A label of 100 quotes takes 100 bytes by its own count but 200 here, as each becomes \" in
    // JSON; a control character such as U+0001 grows from one byte to six.
    if (bytes->size() > kEncodedMaximumBytes) {
        return invalid();
    }
    return {};
}

std::expected<QByteArray, RecipeEncodingError> RecipeProvenance::encoded() const
{
    // Tested before anything is converted, because Qt's UTF-8 conversion replaces a lone surrogate
    // and different texts could then end up as the same bytes.
    if (!QStringView(sourceKind).isValidUtf16() || !isEncodable(sourceLabel) || !isEncodable(resultLabel)
        || !isEncodable(revisionLabel)) {
        return std::unexpected(RecipeEncodingError{});
    }
    // nlohmann keeps object keys sorted and, without an indent, writes no
    // white space; it never escapes "/".
    nlohmann::json json = nlohmann::json::object();
    json["sourceKind"] = sourceKind;
    json["isPartial"] = isPartial;
    json["isTruncated"] = isTruncated;
    writeOptional(json, "sourceID", sourceID);
    writeOptional(json, "resultID", resultID);
    writeOptional(json, "revisionID", revisionID);
    writeOptional(json, "sourceLabel", sourceLabel);
    writeOptional(json, "resultLabel", resultLabel);
    writeOptional(json, "revisionLabel", revisionLabel);
    return QByteArray::fromStdString(json.dump());
}

bool RecipeProvenance::operator==(const RecipeProvenance& other) const
{
    // Compares the encoded results, so each comparison encodes both sides. When encoding fails,
    // the error takes part instead of the fields.
    return encoded() == other.encoded();
}

std::expected<RecipeRevision, RecipeRecordIssue> RecipeRevision::create(
    Uuid id, Uuid recipeID, std::int64_t revisionNumber, QString templateText, std::int64_t syntaxVersion,
    RecipeContentKind contentKind, std::optional<QString> topic, std::optional<RecipeProvenance> provenance,
    Date createdAt)
{
    // The order here is not that of the parameters: createdAt comes before contentKind.
    RecipeRevision revision{id, recipeID, revisionNumber, std::move(templateText), syntaxVersion, createdAt,
                            contentKind, std::move(topic), std::move(provenance)};
    if (auto checked = revision.validate(); !checked) {
        return std::unexpected(checked.error());
    }
    return revision;
}

std::expected<void, RecipeRecordIssue> RecipeRevision::validate() const
{
    if (revisionNumber < 1) {
        return std::unexpected(RecipeRecordIssue(RecipeValidationIssue::invalidRevisionNumber()));
    }
    switch (contentKind) {
    case RecipeContentKind::SlotTemplate:
        // The parser checks the syntax version as well as the text; its result is dropped, since
        // only success matters here.
        if (auto parsed = RecipeTemplate::parse(templateText, syntaxVersion); !parsed) {
            return std::unexpected(RecipeRecordIssue(parsed.error()));
        }
        break;
    case RecipeContentKind::LiteralPrompt:
        // A literal never goes through the parser, so its version has to be checked here.
        if (syntaxVersion != RecipeTemplate::kSyntaxVersion) {
            return std::unexpected(
                RecipeRecordIssue(RecipeTemplate::ParseIssue::unsupportedSyntaxVersion(syntaxVersion)));
        }
        // Zero bytes only: a literal of white space is a valid prompt.
        if (templateText.isEmpty()) {
            return std::unexpected(RecipeRecordIssue(RecipeContentIssue::emptyLiteral()));
        }
        if (text::containsNul(templateText)) {
            return std::unexpected(RecipeRecordIssue(RecipeContentIssue::literalContainsNUL()));
        }
        if (exceedsBytes(templateText, kLiteralMaximumBytes)) {
            return std::unexpected(RecipeRecordIssue(RecipeContentIssue::literalTooManyBytes(kLiteralMaximumBytes)));
        }
        break;
    }
    // An absent topic and an empty one both pass. The order matters: the cheap byte check comes
    // first and stops the evaluation, so an oversized topic is not scanned for graphemes.
    if (topic
        && (exceedsBytes(*topic, kTopicMaximumBytes) || text::containsNul(*topic)
            || text::graphemeCount(*topic) > kTopicMaximumGraphemes)) {
        return std::unexpected(RecipeRecordIssue(RecipeContentIssue::invalidTopic()));
    }
    // Checked last, so a fault in the revision's own fields is reported before one in its
    // provenance.
    if (provenance) {
        return provenance->validate();
    }
    return {};
}

// Leaves out id, recipe, revision number and creation date: revisions 3 and 7 with the same text,
// kind, version, topic and provenance have the same content.
bool RecipeRevision::hasSameContent(const RecipeRevision& other) const
{
    // QString compares UTF-16 units, which for valid text is the same as
    // comparing UTF-8 bytes: no normalisation, so composed and decomposed
    // accents differ.
    return contentKind == other.contentKind && syntaxVersion == other.syntaxVersion
        && templateText == other.templateText && topic == other.topic && provenance == other.provenance;
}

bool RecipeRevision::operator==(const RecipeRevision& other) const
{
    return id == other.id && recipeID == other.recipeID && revisionNumber == other.revisionNumber
        && createdAt == other.createdAt && hasSameContent(other);
}

std::expected<RecipeSlot, RecipeContentIssue> RecipeSlot::create(QStringView text)
{
    // The size counts UTF-16 units, so an empty text, "A1" and an emoji of two units all fail. It
    // must be tested first, because text[0] needs at least one unit.
    if (text.size() != 1 || !isSlotCharacter(text[0].unicode())) {
        return std::unexpected(RecipeContentIssue::invalidSlot());
    }
    // The accepted characters are all ASCII, so narrowing to char loses nothing.
    return RecipeSlot(static_cast<char>(text[0].unicode()));
}

// The same rule as create(), for callers that need no reason for a refusal.
std::optional<RecipeSlot> RecipeSlot::fromRawValue(QStringView text)
{
    if (auto slot = create(text)) {
        return *slot;
    }
    return std::nullopt;
}

std::int64_t maximum(RecipeStorageLimit limit)
{
    switch (limit) {
    case RecipeStorageLimit::Recipes:
        return 200;
    case RecipeStorageLimit::RevisionsPerRecipe:
        return 50;
    // This can be reached well before the other two limits are: 40 recipes with 50 revisions each
    // already make 2,000, while 200 full recipes would make 10,000.
    case RecipeStorageLimit::TotalRevisions:
        return 2'000;
    // In bytes, unlike the counts above: 64 × 1024 × 1024, or 256 literals of the largest
    // permitted size.
    case RecipeStorageLimit::StoredTemplateBytes:
        return 67'108'864;
    }
    return 0;
}

RecipeStoreIssue RecipeStoreIssue::fromRecordIssue(const RecipeRecordIssue& issue)
{
    if (const auto* validationIssue = std::get_if<RecipeValidationIssue>(&issue)) {
        return validation(*validationIssue);
    }
    if (const auto* parseIssue = std::get_if<RecipeTemplate::ParseIssue>(&issue)) {
        return templateIssue(*parseIssue);
    }
    if (const auto* contentIssue = std::get_if<RecipeContentIssue>(&issue)) {
        return content(*contentIssue);
    }
    // What remains is a text that could not be encoded; it is reported as a failed write of an
    // unrepresentable value.
    return storageFailure({StorageIssue::Operation::Write, StorageIssue::Reason::UnrepresentableValue});
}

// Works out what to show once the name has become the given text. A name issue is checked afresh,
// so it may disappear or turn into another: a blank-name issue goes away for "Draft" and becomes a
// NUL issue if the new text contains one.
std::optional<RecipeStoreIssue> RecipeStoreIssue::followingName(const std::optional<RecipeStoreIssue>& shown,
                                                                QStringView name)
{
    const std::optional<RecipeValidationIssue> about = shown ? shown->validationIssue() : std::nullopt;
    if (!about) {
        // Covers both no issue at all and an issue that is not about validation; neither depends
        // on the name.
        return shown;
    }
    switch (about->kind) {
    case RecipeValidationIssue::Kind::BlankName:
    case RecipeValidationIssue::Kind::NameContainsNUL:
    case RecipeValidationIssue::Kind::NameTooManyGraphemes:
    case RecipeValidationIssue::Kind::NameTooManyBytes:
        break;
    case RecipeValidationIssue::Kind::QueryTooManyGraphemes:
    case RecipeValidationIssue::Kind::QueryTooManyBytes:
    case RecipeValidationIssue::Kind::InvalidRevisionNumber:
    case RecipeValidationIssue::Kind::QueryContainsNUL:
        // These concern a query or a revision number, so a new name does not settle them.
        return shown;
    }
    const auto checked = RecipeValidation::name(name);
    return checked ? std::nullopt : std::optional(validation(checked.error()));
}

size_t qHash(const Recipe& recipe, size_t seed) noexcept
{
    return qHashMulti(seed, recipe.id, recipe.name, recipe.isFavorite, recipe.createdAt.secondsSinceReferenceDate(),
                      recipe.updatedAt.secondsSinceReferenceDate());
}

size_t qHash(const RecipeProvenance& provenance, size_t seed) noexcept
{
    // The same bytes that decide equality.
    const auto bytes = provenance.encoded();
    // The leading 1 or 0 separates encodable values from the rest. All values that cannot be
    // encoded share one hash for a given seed.
    return bytes ? qHashMulti(seed, 1, *bytes) : qHashMulti(seed, 0);
}

size_t qHash(const RecipeRevision& revision, size_t seed) noexcept
{
    // Covers the fields that operator== compares; a field added there may be left out here, but
    // one hashed here and not compared would let equal revisions hash differently.
    size_t hash = qHashMulti(seed, revision.id, revision.recipeID, revision.revisionNumber,
                             revision.createdAt.secondsSinceReferenceDate(), rawValue(revision.contentKind),
                             revision.syntaxVersion, revision.templateText);
    // The marker tells an absent topic from an empty one, and the hash so far serves as the seed
    // of the next step.
    hash = revision.topic ? qHashMulti(hash, 1, *revision.topic) : qHashMulti(hash, 0);
    return revision.provenance ? qHashMulti(hash, 1, *revision.provenance) : qHashMulti(hash, 0);
}

size_t qHash(const RecipeSlot& slot, size_t seed) noexcept
{
    // The leading :: is needed: the overloads in this namespace hide Qt's global qHash, and a
    // uchar brings in no other namespace to search.
    return ::qHash(static_cast<uchar>(slot.character()), seed);
}

size_t qHash(const RecipeSlotBinding& binding, size_t seed) noexcept
{
    return qHashMulti(seed, binding.id, binding.slot, binding.recipeID, binding.revisionID);
}

void to_json(nlohmann::json& json, const Recipe& recipe)
{
    json = nlohmann::json::object();
    json["id"] = recipe.id;
    json["name"] = recipe.name;
    json["isFavorite"] = recipe.isFavorite;
    json["createdAt"] = recipe.createdAt;
    json["updatedAt"] = recipe.updatedAt;
}

void from_json(const nlohmann::json& json, Recipe& recipe)
{
    // at() throws for a missing key; the serialisers throw for null and for
    // a value of another type.
    Recipe read;
    read.id = json.at("id").get<Uuid>();
    read.name = json.at("name").get<QString>();
    read.isFavorite = json.at("isFavorite").get<bool>();
    read.createdAt = json.at("createdAt").get<Date>();
    read.updatedAt = json.at("updatedAt").get<Date>();
    // Assigned last, so a throw above leaves the caller's recipe unchanged. The name has not been
    // checked at this point: a blank one reads without error and is refused by validate().
    recipe = std::move(read);
}

void to_json(nlohmann::json& json, const RecipeRevision& revision)
{
    json = nlohmann::json::object();
    json["id"] = revision.id;
    json["recipeID"] = revision.recipeID;
    json["revisionNumber"] = revision.revisionNumber;
    // The key is "template", a reserved word in C++, so the member has another name; from_json
    // must use the same key.
    json["template"] = revision.templateText;
    json["syntaxVersion"] = revision.syntaxVersion;
    json["createdAt"] = revision.createdAt;
    json["contentKind"] = revision.contentKind;
    writeOptional(json, "topic", revision.topic);
    writeOptional(json, "provenance", revision.provenance);
}

void from_json(const nlohmann::json& json, RecipeRevision& revision)
{
    RecipeRevision read;
    read.id = json.at("id").get<Uuid>();
    read.recipeID = json.at("recipeID").get<Uuid>();
    read.revisionNumber = readValue<std::int64_t>(json.at("revisionNumber"));
    read.templateText = json.at("template").get<QString>();
    // Documents written before either key existed hold version-1 templates.
    read.syntaxVersion = readOptional<std::int64_t>(json, "syntaxVersion").value_or(RecipeTemplate::kSyntaxVersion);
    read.createdAt = json.at("createdAt").get<Date>();
    // The default applies to a missing key. A kind that is present but unknown throws instead of
    // being taken for a slot template.
    read.contentKind = readOptional<RecipeContentKind>(json, "contentKind").value_or(RecipeContentKind::SlotTemplate);
    read.topic = readOptional<QString>(json, "topic");
    read.provenance = readOptional<RecipeProvenance>(json, "provenance");
    // The content rules are still open here: a revision number of 0 or an empty literal reads
    // without error and fails only in validate().
    revision = std::move(read);
}

void to_json(nlohmann::json& json, const RecipeProvenance& provenance)
{
    const auto bytes = provenance.encoded();
    if (!bytes) {
        // to_json has no result to carry an error, so a text that cannot be encoded has to be
        // thrown.
        throw nlohmann::json::type_error::create(316, "a text of the provenance is not valid Unicode", &json);
    }
    // Parsing the canonical bytes back keeps the written fields the same as those that decide
    // equality and the size limit, with no second list of keys to maintain.
    json = nlohmann::json::parse(bytes->begin(), bytes->end());
}

void from_json(const nlohmann::json& json, RecipeProvenance& provenance)
{
    RecipeProvenance read;
    read.sourceKind = json.at("sourceKind").get<QString>();
    read.sourceID = readOptional<Uuid>(json, "sourceID");
    read.resultID = readOptional<Uuid>(json, "resultID");
    read.revisionID = readOptional<Uuid>(json, "revisionID");
    read.sourceLabel = readOptional<QString>(json, "sourceLabel");
    read.resultLabel = readOptional<QString>(json, "resultLabel");
    read.revisionLabel = readOptional<QString>(json, "revisionLabel");
    // Both flags are required, as is the source kind, while the ids and labels above may be
    // missing.
    read.isPartial = json.at("isPartial").get<bool>();
    read.isTruncated = json.at("isTruncated").get<bool>();
    provenance = std::move(read);
}

void to_json(nlohmann::json& json, RecipeContentKind kind)
{
    json = rawValue(kind);
}

void from_json(const nlohmann::json& json, RecipeContentKind& kind)
{
    const auto text = json.get<QString>();
    const auto read = recipeContentKindFromRawValue(text);
    // A string that names no known kind is reported in the same way as a value of the wrong type.
    if (!read) {
        jsondetail::throwTypeError(json, "content kind");
    }
    kind = *read;
}

void to_json(nlohmann::json& json, const RecipeSlot& slot)
{
    json = slot.rawValue();
}

void to_json(nlohmann::json& json, const RecipeSlotBinding& binding)
{
    json = nlohmann::json::object();
    json["id"] = binding.id;
    json["slot"] = binding.slot;
    json["recipeID"] = binding.recipeID;
    json["revisionID"] = binding.revisionID;
}

// The message is the same for every rule; a handler finds the particular one in the issue member.
RecipeContentIssueError::RecipeContentIssueError(RecipeContentIssue issue)
    : nlohmann::json::exception(302, "the value breaks a saved-prompt content rule"), issue(issue)
{
}

} // namespace scrivlet

namespace nlohmann {

// Returns the slot instead of filling one in, which lets get<RecipeSlot>() work without a
// default-made slot that would break the character rule.
scrivlet::RecipeSlot adl_serializer<scrivlet::RecipeSlot>::from_json(const json& source)
{
    auto slot = scrivlet::RecipeSlot::create(source.get<QString>());
    if (!slot) {
        throw scrivlet::RecipeContentIssueError(slot.error());
    }
    return *slot;
}

scrivlet::RecipeSlotBinding adl_serializer<scrivlet::RecipeSlotBinding>::from_json(const json& source)
{
    // Braces evaluate their items from left to right, so with several faults the first in this
    // order is thrown. The slot goes through the serializer above and can throw
    // RecipeContentIssueError.
    return scrivlet::RecipeSlotBinding{
        source.at("id").get<scrivlet::Uuid>(),
        source.at("slot").get<scrivlet::RecipeSlot>(),
        source.at("recipeID").get<scrivlet::Uuid>(),
        source.at("revisionID").get<scrivlet::Uuid>(),
    };
}

} // namespace nlohmann
