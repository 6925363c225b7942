/*
 * Checks a prompt session and its nested records against size, identity and time rules, and
 * converts them to and from JSON. PromptSession::validate is the hub: it runs the text limits, the
 * provenance and instruction checks, then the submissions, then the results, and stops at the
 * first failure, so the order decides which issue a caller sees. Results are checked against the
 * submission they name, which relies on the uniqueness passes made earlier. The enum name tables
 * serve writing and reading alike, so stored text and accepted text stay the same. Reading throws
 * on malformed JSON but applies no session rule, so a freshly read session still has to go through
 * validate.
 */
#include "models/session/PromptSession.h"

#include "foundation/Text.h"

#include <QSet>

#include <array>
#include <string>
#include <utility>

namespace scrivlet {

namespace {

using Issue = SessionInputIssue;

// Returning std::unexpected rather than a full std::expected lets the same helper serve functions
// with different value types, since it converts to any expected whose error is an Issue.
std::unexpected<Issue> refuseEdit(Issue issue)
{
    return std::unexpected(issue);
}

// Measured in UTF-8 bytes, not UTF-16 units: 256 ASCII letters fit, but only 128 letters of two
// bytes each do.
constexpr qsizetype kMetadataTextBytes = 256;
constexpr qsizetype kMaximumWarningCodes = 8;
constexpr qsizetype kWarningCodeBytes = 128;

// An absent text passes, and so does an empty one; exactly 256 bytes is still accepted. The
// absence test comes first because the other two dereference the optional.
bool plainMetadataText(const std::optional<QString>& text)
{
    return !text || (text::utf8ByteCount(*text) <= kMetadataTextBytes && !text::containsNul(*text));
}

// Accepts only lower-case ASCII letters, digits, '_', '-' and '.', so "tool_exit.2" passes while
// "Tool" fails on its first letter. An empty code is refused by the lower length bound, as the
// loop alone would let it through.
bool validWarningCode(const QString& code)
{
    // Counting bytes first bounds the loop below to short codes. For an accepted code the byte
    // count equals the character count, because the whole permitted alphabet is ASCII.
    const qsizetype bytes = text::utf8ByteCount(code);
    if (bytes < 1 || bytes > kWarningCodeBytes) {
        return false;
    }
    for (const QChar character : code) {
        const char16_t unit = character.unicode();
        const bool allowed = (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9') || unit == u'_'
            || unit == u'-' || unit == u'.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// The pointer refers into the caller's list and holds only while that list is neither changed nor
// destroyed. The scan returns the first match, so an id identifies one submission only once
// duplicates have been ruled out. An unknown id gives nullptr, which callers must test.
const SessionSubmission* submissionWithID(const QList<SessionSubmission>& submissions, const Uuid& id)
{
    for (const auto& submission : submissions) {
        if (submission.id == id) {
            return &submission;
        }
    }
    return nullptr;
}

// What the runtime may report for a result: only on an Improve request, with
// plain short texts, and with the native execution facts all together.
std::expected<void, Issue> validateMetadata(const ImprovementExecutionMetadata& metadata,
                                            const SessionSubmission* submission)
{
    // Holds pointers to the optionals, so no string is copied. A new free-text metadata field must
    // be added here to come under the length and NUL check.
    const std::array texts = {&metadata.requestedModel,  &metadata.reportedModel,   &metadata.cli,
                              &metadata.admission,       &metadata.recipeSHA256,    &metadata.executableSHA256,
                              &metadata.catalogSHA256,   &metadata.executionMode,   &metadata.permissionObservability};
    for (const auto* text : texts) {
        if (!plainMetadataText(*text)) {
            return refuseEdit(Issue::InvalidRecords);
        }
    }
    // The null test must come before the action is read: a result may name a submission the
    // session does not hold, and this function is called before that is checked elsewhere.
    if (submission == nullptr || submission->action != SessionAction::Improve) {
        return refuseEdit(Issue::InvalidRecords);
    }
    if (metadata.warningCodes) {
        // An empty list of codes passes, and so does one of exactly 8; a ninth code refuses the
        // metadata.
        if (metadata.warningCodes->size() > kMaximumWarningCodes) {
            return refuseEdit(Issue::InvalidRecords);
        }
        for (const auto& code : *metadata.warningCodes) {
            if (!validWarningCode(code)) {
                return refuseEdit(Issue::InvalidRecords);
            }
        }
    }
    // Without an execution mode, the four facts tied to native execution must be absent too. The
    // model, cli, hash and admission texts may still be present and have already been checked
    // above.
    if (!metadata.executionMode) {
        if (metadata.projectDirectory || metadata.sideEffectsPossible || metadata.permissionObservability
            || metadata.fulfillmentVerified) {
            return refuseEdit(Issue::InvalidRecords);
        }
        return {};
    }
    // "native" is the only mode accepted. fulfillmentVerified must be present and false, while
    // sideEffectsPossible only has to be present, with either value; a catalogue hash must be
    // absent. Each optional is tested before it is dereferenced, so the order of these terms
    // matters.
    const bool native = *metadata.executionMode == u"native" && metadata.permissionObservability
        && *metadata.permissionObservability == u"limited" && metadata.fulfillmentVerified
        && !*metadata.fulfillmentVerified && metadata.sideEffectsPossible && !metadata.catalogSHA256
        && metadata.projectDirectory && SessionText::canonicalProjectPath(*metadata.projectDirectory);
    if (!native) {
        return refuseEdit(Issue::InvalidRecords);
    }
    return {};
}

// Compares whole names exactly and case-sensitively: "run" is found, "Run" gives nullopt. The
// caller decides what an unknown name means.
template <class Enum, size_t Count>
std::optional<Enum> fromRaw(const std::array<std::pair<Enum, QStringView>, Count>& table, QStringView text)
{
    for (const auto& [value, name] : table) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

// A value with no row falls back to the name in the first row instead of failing. Each enumerator
// therefore needs its own row: an action left out of its table would be written as "improve" and
// read back as Improve.
template <class Enum, size_t Count>
QString toRaw(const std::array<std::pair<Enum, QStringView>, Count>& table, Enum value)
{
    for (const auto& [candidate, name] : table) {
        if (candidate == value) {
            return name.toString();
        }
    }
    return table.front().second.toString();
}

constexpr std::array<std::pair<SessionInputIssue, QStringView>, 5> kIssueNames = {{
    {Issue::PromptTooLarge, u"promptTooLarge"},
    {Issue::ContextTooLarge, u"contextTooLarge"},
    {Issue::InvalidRecords, u"invalidRecords"},
    {Issue::EnvelopeTooLarge, u"envelopeTooLarge"},
    {Issue::RevisionExhausted, u"revisionExhausted"},
}};

// These names are written to JSON and matched on reading, so renaming one makes sessions stored
// under the old name fail to load.
constexpr std::array<std::pair<SessionAction, QStringView>, 5> kActionNames = {{
    {SessionAction::Improve, u"improve"},
    {SessionAction::Run, u"run"},
    {SessionAction::Compare, u"compare"},
    {SessionAction::SplitTests, u"splitTests"},
    {SessionAction::Coach, u"coach"},
}};

// Stored text as well, under the same constraint as the action names. The row order matters only
// for the first entry, which toRaw uses as its fallback.
constexpr std::array<std::pair<SessionResultStatus, QStringView>, 5> kStatusNames = {{
    {SessionResultStatus::Running, u"running"},
    {SessionResultStatus::Completed, u"completed"},
    {SessionResultStatus::Failed, u"failed"},
    {SessionResultStatus::Cancelled, u"cancelled"},
    {SessionResultStatus::Interrupted, u"interrupted"},
}};

} // namespace

QString rawValue(SessionInputIssue issue)
{
    return toRaw(kIssueNames, issue);
}

QString rawValue(SessionAction action)
{
    return toRaw(kActionNames, action);
}

std::optional<SessionAction> sessionActionFromRawValue(QStringView text)
{
    return fromRaw(kActionNames, text);
}

QString rawValue(SessionResultStatus status)
{
    return toRaw(kStatusNames, status);
}

std::optional<SessionResultStatus> sessionResultStatusFromRawValue(QStringView text)
{
    return fromRaw(kStatusNames, text);
}

// ---- text ----

namespace SessionText {

std::expected<void, SessionInputIssue> prompt(QStringView text)
{
    // The parameter called text does not hide the namespace of that name, because a name looked up
    // before :: considers only namespaces and types. A text of exactly kPromptBytes passes.
    if (text::utf8ByteCount(text) > kPromptBytes) {
        return refuseEdit(Issue::PromptTooLarge);
    }
    return {};
}

std::expected<void, SessionInputIssue> context(QStringView text)
{
    if (text::utf8ByteCount(text) > kContextBytes) {
        return refuseEdit(Issue::ContextTooLarge);
    }
    return {};
}

// Judges the spelling alone and never touches the file system, so a path that does not exist can
// still pass.
bool canonicalProjectPath(QStringView path)
{
    if (!path.startsWith(u'/') || text::utf8ByteCount(path) > kProjectPathBytes || text::containsNul(path)) {
        return false;
    }
    // The root has to be accepted here: with its slash removed it would split into one empty piece
    // and be refused by the loop.
    if (path.size() == 1) {
        return true;
    }
    // Dropping the leading slash avoids an empty first piece, which would refuse every path. After
    // that an empty piece means a doubled or trailing slash: "/a//b" gives "a", "", "b" and "/a/"
    // gives "a", "".
    for (const auto piece : path.mid(1).split(u'/')) {
        if (piece.isEmpty() || piece == u"." || piece == u"..") {
            return false;
        }
    }
    return true;
}

QString prefix(QStringView text, qsizetype bytes)
{
    return text::prefixWithinUtf8Bytes(text, bytes);
}

} // namespace SessionText

// ---- records ----

std::expected<void, SessionInputIssue> SessionInstructionSnapshot::validate() const
{
    // Both texts share the context limit, whose check has a single possible issue, so naming it
    // here loses nothing.
    if (!SessionText::context(name) || !SessionText::context(text)) {
        return refuseEdit(Issue::ContextTooLarge);
    }
    return {};
}

std::expected<void, SessionInputIssue> SessionProvenance::validate() const
{
    // Only the recipe's name is measured; its two ids are taken as they are. Typed and QuickDraft
    // hold no data and fall through to success.
    if (const auto* recipe = as<Recipe>()) {
        return SessionText::context(recipe->name);
    }
    if (const auto* output = as<QuickOutput>()) {
        // The two prompt-sized texts are checked before the instruction, so when both kinds are
        // too long the caller gets PromptTooLarge rather than ContextTooLarge.
        if (auto checked = SessionText::prompt(output->originalPrompt); !checked) {
            return checked;
        }
        if (auto checked = SessionText::prompt(output->output); !checked) {
            return checked;
        }
        return output->instruction.validate();
    }
    return {};
}

bool SessionResult::isTruncated() const
{
    // A UTF-16 unit is one to three bytes in UTF-8: most answers are decided
    // without counting 128 KB.
    if (originalOutputBytes <= output.size()) {
        // The unit count is the least number of bytes the kept output can take. With 100 units
        // kept and 100 original bytes, nothing can have been cut.
        return false;
    }
    // Three bytes per unit is the most the kept output can take: 100 units are at most 300 bytes,
    // so an original of 301 must have been longer. Only counts from 101 to 300 reach the exact
    // count below.
    if (originalOutputBytes > 3 * output.size()) {
        return true;
    }
    return text::utf8ByteCount(output) < originalOutputBytes;
}

// Measures the whole text before cutting it, as the length cannot be recovered from the kept
// prefix. Setting both fields from one text keeps originalOutputBytes at or above the kept length,
// which PromptSession::validate demands; assigning output alone can break that.
void SessionResult::setOutput(QStringView text)
{
    originalOutputBytes = text::utf8ByteCount(text);
    output = SessionText::prefix(text, SessionText::kOutputBytes);
}

// ---- validation ----

std::expected<void, SessionInputIssue> PromptSession::validate(bool enforceCounts) const
{
    if (auto checked = SessionText::prompt(editableText); !checked) {
        return checked;
    }
    if (originalText) {
        if (auto checked = SessionText::prompt(*originalText); !checked) {
            return checked;
        }
    }
    if (auto checked = provenance.validate(); !checked) {
        return checked;
    }
    // A draft or recipe must have an original, though its content is not compared with anything.
    // Typed text needs none at this point, but the submission check below asks for one as soon as
    // a request exists.
    if (provenance.as<SessionProvenance::QuickDraft>() || provenance.as<SessionProvenance::Recipe>()) {
        if (!originalText) {
            return refuseEdit(Issue::InvalidRecords);
        }
    } else if (const auto* output = provenance.as<SessionProvenance::QuickOutput>()) {
        // Byte for byte: another normalisation of the prompt is another prompt.
        if (!originalText || *originalText != output->originalPrompt) {
            return refuseEdit(Issue::InvalidRecords);
        }
    }
    if (lastUsedInstruction) {
        if (auto checked = lastUsedInstruction->validate(); !checked) {
            return checked;
        }
    }
    // Equal creation and update times are valid, as in a session that has not been edited yet.
    if (!createdAt.isFinite() || !updatedAt.isFinite() || updatedAt < createdAt || prunedResultCount < 0) {
        return refuseEdit(Issue::InvalidRecords);
    }
    // A caret may equal the length, meaning the position after the last unit: a text of 5 units
    // allows 0 to 5. An absent caret is valid.
    if (caretUTF16 && (*caretUTF16 < 0 || *caretUTF16 > editableText.size())) {
        return refuseEdit(Issue::InvalidRecords);
    }
    // Skipping the counts lets a caller check a session that is temporarily over its limits while
    // all other rules still apply.
    if (enforceCounts && (results.size() > kMaximumResults || submissions.size() > kMaximumSubmissions)) {
        return refuseEdit(Issue::InvalidRecords);
    }
    // Ids must be proved unique before the results are examined, because the lookup by id stops at
    // the first match and would never see a second submission with the same id.
    QSet<Uuid> submissionIDs;
    for (const auto& submission : submissions) {
        if (submissionIDs.contains(submission.id)) {
            return refuseEdit(Issue::InvalidRecords);
        }
        submissionIDs.insert(submission.id);
    }
    // requestID is a result's identity, so it may not repeat. Several results may share one
    // submissionID, which is not tested for repeats.
    QSet<Uuid> requestIDs;
    for (const auto& result : results) {
        if (requestIDs.contains(result.requestID)) {
            return refuseEdit(Issue::InvalidRecords);
        }
        requestIDs.insert(result.requestID);
    }
    for (const auto& submission : submissions) {
        if (auto checked = SessionText::prompt(submission.text); !checked) {
            return checked;
        }
        if (submission.instruction) {
            if (auto checked = submission.instruction->validate(); !checked) {
                return checked;
            }
        }
        if (submission.taskClassification) {
            if (auto checked = SessionText::context(*submission.taskClassification); !checked) {
                return checked;
            }
        }
        // A submission must belong to this session and cannot carry a revision later than the
        // current one; an equal revision means the text has not been edited since. Any submission
        // at all also requires originalText, so the original has to be in place before a request
        // is recorded.
        if (submission.sessionID != sessionID || submission.editRevision > editRevision
            || submission.createdAt < createdAt || !originalText || !submission.createdAt.isFinite()) {
            return refuseEdit(Issue::InvalidRecords);
        }
    }
    for (const auto& result : results) {
        // May be null when the result names an unknown submission. That is refused below, or
        // already in validateMetadata when the result carries metadata.
        const SessionSubmission* submission = submissionWithID(submissions, result.submissionID);
        if (result.improvementMetadata) {
            if (auto checked = validateMetadata(*result.improvementMetadata, submission); !checked) {
                return checked;
            }
        }
        if (result.provider) {
            if (!SessionText::context(result.provider->id) || !SessionText::context(result.provider->name)) {
                return refuseEdit(Issue::ContextTooLarge);
            }
        }
        // The null test leads because the next term reads the submission. Times may be equal
        // throughout: a result may start with its submission and complete at its own start. The
        // status is not consulted, so these rules hold equally for running and finished results.
        const bool consistent = submission != nullptr && !(result.createdAt < submission->createdAt)
            && text::utf8ByteCount(result.output) <= SessionText::kOutputBytes
            && result.originalOutputBytes >= text::utf8ByteCount(result.output)
            && (!result.durationMs || *result.durationMs >= 0) && !(result.createdAt < createdAt)
            && result.createdAt.isFinite()
            && (!result.completedAt || (!(*result.completedAt < result.createdAt) && result.completedAt->isFinite()));
        if (!consistent) {
            return refuseEdit(Issue::InvalidRecords);
        }
    }
    return {};
}

// ---- JSON ----

namespace {

// These names must agree with those written by to_json and with the branches in from_json. The
// last branch there takes whatever is left as a recipe, so a new case needs its own branch before
// it.
constexpr std::array<std::string_view, 4> kProvenanceCases = {"typed", "quickDraft", "quickOutput", "recipe"};

// Rejects a wrong kind of value before any key is looked up. For a provenance this matters most:
// contains() is false on a non-object, which would otherwise be reported as a wrong number of
// keys.
void requireObject(const nlohmann::json& json)
{
    if (!json.is_object()) {
        jsondetail::throwTypeError(json, "object");
    }
}

// at() throws when the key is missing, whereas a value of the wrong type fails in the conversion,
// so the two cases raise different errors.
template <class T>
T required(const nlohmann::json& json, const char* key)
{
    return readValue<T>(json.at(key));
}

} // namespace

void to_json(nlohmann::json& json, const SessionInstructionSnapshot& snapshot)
{
    json = nlohmann::json::object();
    json["id"] = snapshot.id;
    json["name"] = snapshot.name;
    json["text"] = snapshot.text;
}

void from_json(const nlohmann::json& json, SessionInstructionSnapshot& snapshot)
{
    requireObject(json);
    snapshot.id = required<Uuid>(json, "id");
    snapshot.name = required<QString>(json, "name");
    snapshot.text = required<QString>(json, "text");
}

void to_json(nlohmann::json& json, const SessionProviderSnapshot& snapshot)
{
    json = nlohmann::json::object();
    json["id"] = snapshot.id;
    json["name"] = snapshot.name;
}

void from_json(const nlohmann::json& json, SessionProviderSnapshot& snapshot)
{
    requireObject(json);
    snapshot.id = required<QString>(json, "id");
    snapshot.name = required<QString>(json, "name");
}

// The case name becomes the single key and its data the value, so typed text is written as
// {"typed":{}}. The empty payload object is kept for cases without data because the reader insists
// on an object there.
void to_json(nlohmann::json& json, const SessionProvenance& provenance)
{
    nlohmann::json payload = nlohmann::json::object();
    std::string name;
    if (provenance.as<SessionProvenance::Typed>()) {
        name = "typed";
    } else if (provenance.as<SessionProvenance::QuickDraft>()) {
        name = "quickDraft";
    } else if (const auto* output = provenance.as<SessionProvenance::QuickOutput>()) {
        name = "quickOutput";
        payload["originalPrompt"] = output->originalPrompt;
        payload["output"] = output->output;
        payload["instruction"] = output->instruction;
    } else if (const auto* recipe = provenance.as<SessionProvenance::Recipe>()) {
        name = "recipe";
        payload["recipeID"] = recipe->recipeID;
        payload["revisionID"] = recipe->revisionID;
        payload["name"] = recipe->name;
    }
    json = nlohmann::json::object();
    json[name] = std::move(payload);
}

void from_json(const nlohmann::json& json, SessionProvenance& provenance)
{
    requireObject(json);
    std::string_view found;
    int cases = 0;
    // Counts known case names only. {"typed":{},"note":1} counts one and is read as typed, while
    // {"typed":{},"recipe":{}} counts two and throws.
    for (const auto name : kProvenanceCases) {
        if (json.contains(name)) {
            found = name;
            ++cases;
        }
    }
    if (cases != 1) {
        throw nlohmann::json::other_error::create(501, "Invalid number of keys found, expected one.", &json);
    }
    const nlohmann::json& payload = json.at(std::string(found));
    // Applies to cases without data as well: {"typed":null} is refused.
    requireObject(payload);
    if (found == "typed") {
        provenance = SessionProvenance::typed();
    } else if (found == "quickDraft") {
        provenance = SessionProvenance::quickDraft();
    } else if (found == "quickOutput") {
        // C++ does not fix the order in which these arguments are evaluated, so with several keys
        // missing, which one the error names is not determined. The same holds for the recipe
        // below.
        provenance = SessionProvenance::quickOutput(required<QString>(payload, "originalPrompt"),
                                                    required<QString>(payload, "output"),
                                                    required<SessionInstructionSnapshot>(payload, "instruction"));
    } else {
        provenance = SessionProvenance::recipe(required<Uuid>(payload, "recipeID"),
                                               required<Uuid>(payload, "revisionID"),
                                               required<QString>(payload, "name"));
    }
}

// Without this overload the JSON library would store the enum as its integer, and reordering the
// enumerators would change the meaning of stored sessions.
void to_json(nlohmann::json& json, SessionAction action)
{
    json = rawValue(action);
}

void from_json(const nlohmann::json& json, SessionAction& action)
{
    const auto value = sessionActionFromRawValue(readValue<QString>(json));
    // An unknown name throws instead of falling back to a default, so a submission is never read
    // with an action it was not stored with.
    if (!value) {
        jsondetail::throwTypeError(json, "session action");
    }
    action = *value;
}

void to_json(nlohmann::json& json, SessionResultStatus status)
{
    json = rawValue(status);
}

// Mirrors the action reader: the text must match a name in the status table exactly, or the read
// fails.
void from_json(const nlohmann::json& json, SessionResultStatus& status)
{
    const auto value = sessionResultStatusFromRawValue(readValue<QString>(json));
    if (!value) {
        jsondetail::throwTypeError(json, "result status");
    }
    status = *value;
}

void to_json(nlohmann::json& json, const SessionSubmission& submission)
{
    json = nlohmann::json::object();
    json["id"] = submission.id;
    json["sessionID"] = submission.sessionID;
    json["editRevision"] = submission.editRevision;
    json["text"] = submission.text;
    json["action"] = submission.action;
    writeOptional(json, "instruction", submission.instruction);
    writeOptional(json, "taskClassification", submission.taskClassification);
    json["createdAt"] = submission.createdAt;
}

// Fills the target field by field, so a throw part-way leaves it partly assigned. That does no
// harm when reading a session, where each submission is built as a temporary and appended only
// once complete.
void from_json(const nlohmann::json& json, SessionSubmission& submission)
{
    requireObject(json);
    submission.id = required<Uuid>(json, "id");
    submission.sessionID = required<Uuid>(json, "sessionID");
    submission.editRevision = required<std::uint64_t>(json, "editRevision");
    submission.text = required<QString>(json, "text");
    submission.action = required<SessionAction>(json, "action");
    submission.instruction = readOptional<SessionInstructionSnapshot>(json, "instruction");
    submission.taskClassification = readOptional<QString>(json, "taskClassification");
    submission.createdAt = required<Date>(json, "createdAt");
}

void to_json(nlohmann::json& json, const SessionResult& result)
{
    json = nlohmann::json::object();
    json["requestID"] = result.requestID;
    json["submissionID"] = result.submissionID;
    writeOptional(json, "provider", result.provider);
    json["createdAt"] = result.createdAt;
    json["status"] = result.status;
    json["output"] = result.output;
    // Stored rather than recomputed on reading, because the part that was cut is gone; isTruncated
    // needs it to give the same answer after a reload.
    json["originalOutputBytes"] = result.originalOutputBytes;
    writeOptional(json, "completedAt", result.completedAt);
    writeOptional(json, "durationMs", result.durationMs);
    writeOptional(json, "improvementMetadata", result.improvementMetadata);
}

void from_json(const nlohmann::json& json, SessionResult& result)
{
    requireObject(json);
    result.requestID = required<Uuid>(json, "requestID");
    result.submissionID = required<Uuid>(json, "submissionID");
    result.provider = readOptional<SessionProviderSnapshot>(json, "provider");
    result.createdAt = required<Date>(json, "createdAt");
    result.status = required<SessionResultStatus>(json, "status");
    result.output = required<QString>(json, "output");
    result.originalOutputBytes = required<std::int64_t>(json, "originalOutputBytes");
    result.completedAt = readOptional<Date>(json, "completedAt");
    result.durationMs = readOptional<std::int64_t>(json, "durationMs");
    result.improvementMetadata = readOptional<ImprovementExecutionMetadata>(json, "improvementMetadata");
}

void to_json(nlohmann::json& json, const PromptSession& session)
{
    json = nlohmann::json::object();
    json["sessionID"] = session.sessionID;
    json["editRevision"] = session.editRevision;
    writeOptional(json, "originalText", session.originalText);
    json["editableText"] = session.editableText;
    json["provenance"] = session.provenance;
    json["createdAt"] = session.createdAt;
    json["updatedAt"] = session.updatedAt;
    writeOptional(json, "selectedInstructionID", session.selectedInstructionID);
    writeOptional(json, "lastUsedInstruction", session.lastUsedInstruction);
    writeOptional(json, "caretUTF16", session.caretUTF16);
    // Starts from an explicit empty array, so a session without submissions writes [] rather than
    // lacking the key, which the reader would refuse. The results below are handled the same way.
    json["submissions"] = nlohmann::json::array();
    for (const auto& submission : session.submissions) {
        json["submissions"].push_back(submission);
    }
    json["results"] = nlohmann::json::array();
    for (const auto& result : session.results) {
        json["results"].push_back(result);
    }
    json["prunedResultCount"] = session.prunedResultCount;
}

void from_json(const nlohmann::json& json, PromptSession& session)
{
    requireObject(json);
    // Everything is read into a local session and moved over at the end, so an exception at any
    // key or nested record leaves the caller's session unchanged.
    PromptSession read;
    read.sessionID = required<Uuid>(json, "sessionID");
    read.editRevision = required<std::uint64_t>(json, "editRevision");
    read.originalText = readOptional<QString>(json, "originalText");
    read.editableText = required<QString>(json, "editableText");
    read.provenance = required<SessionProvenance>(json, "provenance");
    read.createdAt = required<Date>(json, "createdAt");
    read.updatedAt = required<Date>(json, "updatedAt");
    read.selectedInstructionID = readOptional<Uuid>(json, "selectedInstructionID");
    read.lastUsedInstruction = readOptional<SessionInstructionSnapshot>(json, "lastUsedInstruction");
    read.caretUTF16 = readOptional<std::int64_t>(json, "caretUTF16");
    const auto& submissions = json.at("submissions");
    // The check is needed because iterating a JSON object would walk its values and iterating null
    // would yield nothing, so a wrong type could pass for a list or for an empty one.
    if (!submissions.is_array()) {
        jsondetail::throwTypeError(submissions, "array");
    }
    for (const auto& submission : submissions) {
        // Appending in array order preserves the oldest-first order. The count limits are not
        // applied here, so a longer stored list is read in full.
        read.submissions.append(submission.get<SessionSubmission>());
    }
    const auto& results = json.at("results");
    if (!results.is_array()) {
        jsondetail::throwTypeError(results, "array");
    }
    for (const auto& result : results) {
        read.results.append(result.get<SessionResult>());
    }
    read.prunedResultCount = required<std::int64_t>(json, "prunedResultCount");
    // Must stay the last step, after the final read that can throw.
    session = std::move(read);
}

} // namespace scrivlet
