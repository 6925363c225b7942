#pragma once

#include "foundation/Date.h"
#include "foundation/Json.h"
#include "foundation/Uuid.h"
#include "models/improve/ImprovementExecutionMetadata.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <variant>

// The Workspace's one prompt session as a value: the prompt being edited,
// where it came from, the requests submitted from it and the answers that
// came back, with the byte limits and rules that every stored session keeps.
// Plain values, safe on any thread. Texts compare by their exact code units:
// two spellings of one text in different Unicode normalisations are different
// texts, as the editor keeps what the user typed byte for byte.
namespace scrivlet {

// Why a change to the session, its envelope or its file is refused.
enum class SessionInputIssue {
    PromptTooLarge,     // a prompt-sized text over 262,144 UTF-8 bytes
    ContextTooLarge,    // a context-sized text over 65,536 UTF-8 bytes
    InvalidRecords,     // any other broken rule or inconsistent records
    EnvelopeTooLarge,   // the file bound of 8,388,608 bytes cannot be kept
    RevisionExhausted,  // the edit revision (or the Workspace's generation) is at its maximum
};

// The case name ("promptTooLarge", ...).
QString rawValue(SessionInputIssue issue);

// The session's text limits and its text helpers.
namespace SessionText {

inline constexpr qsizetype kPromptBytes = 262'144;
inline constexpr qsizetype kContextBytes = 65'536;
inline constexpr qsizetype kOutputBytes = 131'072;
inline constexpr qsizetype kProjectPathBytes = 4'096;

// promptTooLarge over 262,144 UTF-8 bytes.
std::expected<void, SessionInputIssue> prompt(QStringView text);
// contextTooLarge over 65,536 UTF-8 bytes.
std::expected<void, SessionInputIssue> context(QStringView text);
// An absolute path of at most 4,096 bytes without NUL: "/" itself, or pieces
// that are none of empty, "." and ".." (no trailing or doubled slash).
bool canonicalProjectPath(QStringView path);
// The longest run of whole Unicode scalars from the start within `bytes`
// UTF-8 bytes; a combining mark may be cut from its base.
QString prefix(QStringView text, qsizetype bytes);

} // namespace SessionText

// A copy of an improvement instruction kept with the session.
struct SessionInstructionSnapshot {
    Uuid id;
    QString name;  // at most 65,536 bytes
    QString text;  // at most 65,536 bytes

    // contextTooLarge when the name or the text is over its limit.
    std::expected<void, SessionInputIssue> validate() const;

    bool operator==(const SessionInstructionSnapshot&) const = default;
};

// A copy of an agent tool's identity kept with a result.
struct SessionProviderSnapshot {
    QString id;    // such as "claude"; at most 65,536 bytes
    QString name;  // the display name; at most 65,536 bytes

    bool operator==(const SessionProviderSnapshot&) const = default;
};

// Where the session's text came from; fixed at creation.
struct SessionProvenance {
    // Text the user typed into the Workspace's editor.
    struct Typed {
        bool operator==(const Typed&) const = default;
    };
    // The command palette's draft handed to the Workspace.
    struct QuickDraft {
        bool operator==(const QuickDraft&) const = default;
    };
    // A palette result handed to the Workspace.
    struct QuickOutput {
        QString originalPrompt;
        QString output;
        SessionInstructionSnapshot instruction;
        bool operator==(const QuickOutput&) const = default;
    };
    // Text taken from the saved-prompt library.
    struct Recipe {
        Uuid recipeID;
        Uuid revisionID;
        QString name;
        bool operator==(const Recipe&) const = default;
    };

    using Value = std::variant<Typed, QuickDraft, QuickOutput, Recipe>;
    Value value = Typed{};

    static SessionProvenance typed() { return {Typed{}}; }
    static SessionProvenance quickDraft() { return {QuickDraft{}}; }
    static SessionProvenance quickOutput(QString originalPrompt, QString output, SessionInstructionSnapshot instruction)
    {
        return {QuickOutput{std::move(originalPrompt), std::move(output), std::move(instruction)}};
    }
    static SessionProvenance recipe(Uuid recipeID, Uuid revisionID, QString name)
    {
        return {Recipe{recipeID, revisionID, std::move(name)}};
    }

    template <class Case>
    const Case* as() const
    {
        return std::get_if<Case>(&value);
    }

    // The provenance's own texts: a recipe name within the context limit; a
    // quick output's prompt and output within the prompt limit, then its
    // instruction.
    std::expected<void, SessionInputIssue> validate() const;

    bool operator==(const SessionProvenance&) const = default;
};

// Which kind of request a submission made; stored as its raw text.
enum class SessionAction { Improve, Run, Compare, SplitTests, Coach };

QString rawValue(SessionAction action);
std::optional<SessionAction> sessionActionFromRawValue(QStringView text);

// Where a request stands; every status but running is terminal.
enum class SessionResultStatus { Running, Completed, Failed, Cancelled, Interrupted };

QString rawValue(SessionResultStatus status);
std::optional<SessionResultStatus> sessionResultStatusFromRawValue(QStringView text);
inline bool isTerminal(SessionResultStatus status)
{
    return status != SessionResultStatus::Running;
}

// One submitted request; every field is fixed when it is made.
struct SessionSubmission {
    Uuid id;
    Uuid sessionID;
    std::uint64_t editRevision = 0;  // the session's revision at submission
    QString text;                    // the exact text submitted
    SessionAction action = SessionAction::Run;
    std::optional<SessionInstructionSnapshot> instruction = {};
    std::optional<QString> taskClassification = {};  // the task category name; at most 65,536 bytes
    Date createdAt;

    bool operator==(const SessionSubmission&) const = default;
};

// One answer to a submission.
struct SessionResult {
    Uuid requestID;  // the identity
    Uuid submissionID;
    std::optional<SessionProviderSnapshot> provider = {};
    Date createdAt;  // the start of the request
    SessionResultStatus status = SessionResultStatus::Running;
    QString output;                       // at most 131,072 bytes, as kept
    std::int64_t originalOutputBytes = 0;  // the whole answer's byte length before any cut
    std::optional<Date> completedAt = {};
    std::optional<std::int64_t> durationMs = {};
    std::optional<ImprovementExecutionMetadata> improvementMetadata = {};  // Improve results only

    const Uuid& id() const { return requestID; }

    // The kept output is shorter than the whole answer was.
    bool isTruncated() const;

    // Keeps the longest scalar-boundary prefix of `text` within 131,072 bytes
    // and remembers the whole text's byte length.
    void setOutput(QStringView text);

    bool operator==(const SessionResult&) const = default;
};

class PromptSession {
public:
    static constexpr qsizetype kMaximumSubmissions = 4;
    static constexpr qsizetype kMaximumResults = 8;

    Uuid sessionID;
    std::uint64_t editRevision = 0;
    std::optional<QString> originalText = {};
    QString editableText;
    SessionProvenance provenance;
    Date createdAt;
    Date updatedAt;
    std::optional<Uuid> selectedInstructionID = {};
    std::optional<SessionInstructionSnapshot> lastUsedInstruction = {};
    std::optional<std::int64_t> caretUTF16 = {};  // UTF-16 units of editableText
    QList<SessionSubmission> submissions;         // oldest first; at most 4
    QList<SessionResult> results;                 // oldest first; at most 8
    std::int64_t prunedResultCount = 0;           // results evicted over the session's life

    const Uuid& id() const { return sessionID; }
    // The result of that request and the submission with that id; none when
    // the session does not hold it.
    const SessionResult* result(const Uuid& requestID) const;
    const SessionSubmission* submission(const Uuid& submissionID) const;

    // A new session from the text and where it came from: a typed text has no
    // original; a quick draft or recipe keeps the text as its original; a
    // quick output starts from the output, with the improved prompt as its
    // original and its instruction selected. `text` is only measured for a
    // quick output. The result passes validate(true).
    static std::expected<PromptSession, SessionInputIssue> create(QString text, SessionProvenance provenance,
                                                                  Uuid sessionID, Date now);

    // Every rule of the session, in a fixed order; the first broken one is
    // returned. With `enforceCounts` false the two count limits are skipped.
    std::expected<void, SessionInputIssue> validate(bool enforceCounts) const;

    // ---- changes; each applies completely or leaves the session as it was ----

    // Replaces the editable text; false when it is the same text. Moves the
    // revision on by one and updatedAt never backwards, and clamps the caret.
    std::expected<bool, SessionInputIssue> edit(QString text, Date now);
    // Keeps a caret within 0 and the editable text's UTF-16 length.
    void setCaret(std::optional<std::int64_t> caret);
    // Keeps the editable text as the original when there is none yet.
    void freezeOriginal();
    // Records a request submitted from the current text and returns it as stored.
    std::expected<SessionSubmission, SessionInputIssue> addSubmission(
        SessionAction action, std::optional<SessionInstructionSnapshot> instruction,
        std::optional<QString> taskClassification, Uuid id, Date now);
    // Records an answer to an existing submission.
    std::expected<void, SessionInputIssue> addResult(SessionResult result);
    // Changes one result in place: its status, output, byte count, completion,
    // duration and metadata. A change to its identity, submission, provider or
    // start is refused (invalidRecords), as is one that breaks a rule.
    std::expected<void, SessionInputIssue> updateResult(const Uuid& requestID,
                                                        const std::function<void(SessionResult&)>& change);
    // Marks every running result interrupted as of `now` (never before its start).
    void interruptRunning(Date now);
    // Evicts the oldest finished groups until at most 8 results and 4
    // submissions remain, never the protected submission, then drops every
    // other submission that no result answers. invalidRecords when the counts
    // cannot be reached because the other groups are still running.
    std::expected<void, SessionInputIssue> pruneCounts(const Uuid& protecting);
    // Removes the oldest finished group (a submission with its results),
    // never the protected submission nor one with a running result; false
    // when there is none. The evicted results are counted in prunedResultCount.
    bool evictOldestTerminalGroup(std::optional<Uuid> protecting);

    bool operator==(const PromptSession&) const = default;
};

// JSON: objects whose keys are the field names, absent optionals left out;
// on reading a missing key and null both mean absent, every other key is
// required, unknown keys are ignored. A provenance is an object with exactly
// one key naming its case ("typed", "quickDraft", "quickOutput", "recipe")
// whose value holds the case's payload; none or two such keys fail with
// "Invalid number of keys found, expected one.". Reading never validates;
// the envelope does.
void to_json(nlohmann::json& json, const SessionInstructionSnapshot& snapshot);
void from_json(const nlohmann::json& json, SessionInstructionSnapshot& snapshot);
void to_json(nlohmann::json& json, const SessionProviderSnapshot& snapshot);
void from_json(const nlohmann::json& json, SessionProviderSnapshot& snapshot);
void to_json(nlohmann::json& json, const SessionProvenance& provenance);
void from_json(const nlohmann::json& json, SessionProvenance& provenance);
void to_json(nlohmann::json& json, SessionAction action);
void from_json(const nlohmann::json& json, SessionAction& action);
void to_json(nlohmann::json& json, SessionResultStatus status);
void from_json(const nlohmann::json& json, SessionResultStatus& status);
void to_json(nlohmann::json& json, const SessionSubmission& submission);
void from_json(const nlohmann::json& json, SessionSubmission& submission);
void to_json(nlohmann::json& json, const SessionResult& result);
void from_json(const nlohmann::json& json, SessionResult& result);
void to_json(nlohmann::json& json, const PromptSession& session);
void from_json(const nlohmann::json& json, PromptSession& session);

} // namespace scrivlet
