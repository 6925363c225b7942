/*
 * Checks the rules a prompt session keeps: what validation refuses, how text and paths are
 * measured, how a session travels through JSON, and how edits, submissions, results and eviction
 * change it. Table-driven cases run one parameterised body over many rows, while the plain tests
 * walk through longer sequences of calls. Sessions come from shared helpers, either a ready-made
 * valid one that a row then breaks or one built from a list of groups. The tests of refused
 * changes compare the session with a copy taken beforehand, so a half-applied change would show.
 * Output is measured in UTF-8 bytes but the caret in UTF-16 units, and many of the chosen values
 * turn on that difference.
 */
#include "models/session/PromptSession.h"

#include "foundation/Text.h"
#include "models/session/SessionTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet::test;
using Issue = SessionInputIssue;
using Status = SessionResultStatus;

// The letter is ASCII, so count is at once the number of UTF-16 units and the number of UTF-8
// bytes. Limit tests rely on this to land exactly on a boundary.
QString bytesOf(qsizetype count)
{
    return QString(count, QLatin1Char('a'));
}

const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // 4 bytes, 2 UTF-16 units

// ---- validation ----

struct ValidationCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only characters GoogleTest accepts there, which rules out spaces and dashes.
    const char* name;
    // Receives a valid session and changes it in place. Rows that expect a refusal break the rule
    // under test here; the others move a value to the edge of what is allowed.
    std::function<void(PromptSession&)> change;
    std::optional<Issue> expected;  // none: valid
    // Passed straight to validate. Rows that leave it out get true; the two rows ending in
    // WithoutCounts pass false to show that the same records are accepted once the limits on
    // submissions and results are not applied.
    bool enforceCounts = true;
};

// Holds no state of its own; it only gives the parameterised test its row type.
class SessionValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(SessionValidation, ReportsTheFirstBrokenRule)
{
    PromptSession session = improvedSession();
    // The starting session must pass before the change, otherwise a refusal afterwards could not
    // be put down to the row.
    ASSERT_TRUE(session.validate(true).has_value());
    GetParam().change(session);
    const auto checked = session.validate(GetParam().enforceCounts);
    // Rows with an issue demand that exact issue and not just a refusal, which is what pins down
    // the order of the rules when several are broken.
    if (GetParam().expected) {
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(refusalOf(checked), *GetParam().expected);
    } else {
        // The streamed part is evaluated only when the expectation fails, so error() is not called
        // on a result that holds a value.
        EXPECT_TRUE(checked.has_value()) << rawValue(checked.error()).toStdString();
    }
}

// Replaces the session's records with evenly filled groups. Ids run on from 100 across both kinds:
// with 3 submissions of 3 results, the submissions get 100, 104 and 108 and the results take the
// numbers between and after them, up to 111. Unique ids matter, since a clash would be refused for
// a reason other than the count.
void addGroups(PromptSession& session, int submissions, int resultsEach)
{
    session.submissions.clear();
    session.results.clear();
    unsigned next = 100;
    for (int index = 0; index < submissions; ++index) {
        // Kept apart from next, because the inner loop moves next on while its results still have
        // to point at this submission.
        const unsigned id = next++;
        session.submissions.append(submission(session, id, 1 + index));
        for (int answer = 0; answer < resultsEach; ++answer) {
            session.results.append(result(next++, id, 1 + index));
        }
    }
}

// Each row starts from a fresh session, so rows cannot affect one another and their order is free.
// Limits come in pairs where possible: 262'144 bytes of editable text pass and 262'145 do not.
// Rows that leave provenance alone keep the quick draft one of the starting session.
const ValidationCase kValidationCases[] = {
    {"EditableTextAtTheLimit", [](PromptSession& s) { s.editableText = bytesOf(262'144); }, std::nullopt},
    {"EditableTextOverTheLimitBeforeAnyOtherRule",
     [](PromptSession& s) {
         // Three rules are broken at once: size, pruned count and missing original. The last two
         // give InvalidRecords in rows of their own, so getting PromptTooLarge here shows that
         // size is judged first.
         s.editableText = bytesOf(262'145);
         s.prunedResultCount = -1;
         s.originalText.reset();
     },
     Issue::PromptTooLarge},
    {"OriginalTextOverTheLimit", [](PromptSession& s) { s.originalText = bytesOf(262'145); }, Issue::PromptTooLarge},
    {"TypedWithoutOriginalOrRequests",
     [](PromptSession& s) {
         // A typed session may lack an original as long as nothing was submitted, which is why the
         // records are cleared along with it.
         s.provenance = SessionProvenance::typed();
         s.originalText.reset();
         s.submissions.clear();
         s.results.clear();
     },
     std::nullopt},
    {"TypedWithARequestButNoOriginal",
     [](PromptSession& s) {
         // The submissions of the starting session stay, and with a request on record even a typed
         // session needs its original text.
         s.provenance = SessionProvenance::typed();
         s.originalText.reset();
     },
     Issue::InvalidRecords},
    {"QuickDraftWithoutOriginal",
     [](PromptSession& s) {
         // With no submissions left, a typed session would pass here; the quick draft provenance
         // is what makes the original compulsory.
         s.originalText.reset();
         s.submissions.clear();
         s.results.clear();
     },
     Issue::InvalidRecords},
    {"RecipeWithoutOriginal",
     [](PromptSession& s) {
         // The provenance itself is well formed, so the refusal comes from the missing original
         // and not from the recipe's name or ids.
         s.provenance = SessionProvenance::recipe(numberedID(7), numberedID(8), QStringLiteral("Saved"));
         s.originalText.reset();
         s.submissions.clear();
         s.results.clear();
     },
     Issue::InvalidRecords},
    {"RecipeNameOverTheContextLimit",
     [](PromptSession& s) { s.provenance = SessionProvenance::recipe(numberedID(7), numberedID(8), bytesOf(65'537)); },
     Issue::ContextTooLarge},
    {"QuickOutputOriginalInAnotherNormalisation",
     [](PromptSession& s) {
         // Both strings display alike, but this one encodes the last letter as two bytes and the
         // provenance uses a plain e plus a combining mark, three bytes. The original must match
         // exactly, so a comparison that normalised the text would wrongly accept this row.
         s.originalText = QString::fromUtf8("caf\xC3\xA9");  // é precomposed
         s.provenance = SessionProvenance::quickOutput(QString::fromUtf8("cafe\xCC\x81"), QStringLiteral("out"),
                                                       instruction());
     },
     Issue::InvalidRecords},
    {"QuickOutputOriginalByteIdentical",
     [](PromptSession& s) {
         // The counterpart of the previous row: with the same decomposed spelling on both sides
         // the session is valid.
         s.originalText = QString::fromUtf8("cafe\xCC\x81");
         s.provenance = SessionProvenance::quickOutput(QString::fromUtf8("cafe\xCC\x81"), QStringLiteral("out"),
                                                       instruction());
     },
     std::nullopt},
    {"LastUsedInstructionTooLong",
     [](PromptSession& s) { s.lastUsedInstruction->text = bytesOf(65'537); },
     Issue::ContextTooLarge},
    {"UpdatedBeforeCreated", [](PromptSession& s) { s.updatedAt = at(-1); }, Issue::InvalidRecords},
    {"CreatedNotFinite", [](PromptSession& s) { s.createdAt = Date(std::nan("")); }, Issue::InvalidRecords},
    {"NegativePrunedCount", [](PromptSession& s) { s.prunedResultCount = -1; }, Issue::InvalidRecords},
    {"CaretAtTheEndCountsAnEmojiTwice",
     [](PromptSession& s) {
         // Two letters plus a surrogate pair make 4 UTF-16 units, though only 3 characters and 6
         // UTF-8 bytes. A caret of 4 is therefore exactly at the end, which is allowed.
         s.editableText = QStringLiteral("ab") + kEmoji;
         s.caretUTF16 = 4;
     },
     std::nullopt},
    {"CaretPastTheEnd",
     [](PromptSession& s) {
         // One unit past the end of the same text. A bound taken from the byte length, 6, would
         // let it through.
         s.editableText = QStringLiteral("ab") + kEmoji;
         s.caretUTF16 = 5;
     },
     Issue::InvalidRecords},
    {"CaretNegative", [](PromptSession& s) { s.caretUTF16 = -1; }, Issue::InvalidRecords},
    {"FiveSubmissions", [](PromptSession& s) { addGroups(s, 5, 1); }, Issue::InvalidRecords},
    {"FiveSubmissionsWithoutCounts", [](PromptSession& s) { addGroups(s, 5, 1); }, std::nullopt, false},
    {"NineResults", [](PromptSession& s) { addGroups(s, 3, 3); }, Issue::InvalidRecords},
    {"NineResultsWithoutCounts", [](PromptSession& s) { addGroups(s, 3, 3); }, std::nullopt, false},
    {"RepeatedSubmissionID",
     [](PromptSession& s) { s.submissions.append(s.submissions.first()); },
     Issue::InvalidRecords},
    {"RepeatedRequestID",
     [](PromptSession& s) {
         auto copy = s.results.first();
         copy.improvementMetadata.reset();
         s.results.append(copy);
     },
     Issue::InvalidRecords},
    {"SubmissionOfAnotherSession",
     [](PromptSession& s) { s.submissions.first().sessionID = numberedID(2); },
     Issue::InvalidRecords},
    {"SubmissionFromALaterRevision", [](PromptSession& s) { s.submissions.first().editRevision = 3; },
     Issue::InvalidRecords},
    {"SubmissionBeforeTheSession", [](PromptSession& s) { s.submissions.first().createdAt = at(-1); },
     Issue::InvalidRecords},
    {"TaskClassificationOverTheContextLimit",
     [](PromptSession& s) { s.submissions.first().taskClassification = bytesOf(65'537); },
     Issue::ContextTooLarge},
    {"ResultOfAnUnknownSubmission",
     [](PromptSession& s) {
         // Metadata depends on the action of the submission it belongs to, so it is removed to
         // leave the unmatched submission id as the fault.
         s.results.first().improvementMetadata.reset();
         s.results.first().submissionID = numberedID(99);
     },
     Issue::InvalidRecords},
    {"ResultBeforeItsSubmission", [](PromptSession& s) { s.results.first().createdAt = at(0.5); },
     Issue::InvalidRecords},
    {"TruncatedOutputAtTheLimit",
     [](PromptSession& s) {
         // The kept output may be shorter than the whole answer, so 131'072 kept bytes out of
         // 200'000 are valid.
         s.results.first().output = bytesOf(131'072);
         s.results.first().originalOutputBytes = 200'000;
     },
     std::nullopt},
    {"OutputOverTheLimit", [](PromptSession& s) { s.results.first().setOutput(bytesOf(131'073)); }, std::nullopt},
    {"StoredOutputOverTheLimit",
     [](PromptSession& s) {
         // Assigning the fields directly goes around setOutput, which would have cut the text to
         // the limit. The row above passes the same 131'073 bytes through setOutput and stays
         // valid.
         s.results.first().output = bytesOf(131'073);
         s.results.first().originalOutputBytes = 131'073;
     },
     Issue::InvalidRecords},
    {"OriginalBytesBelowTheOutput", [](PromptSession& s) { s.results.first().originalOutputBytes = 5; },
     Issue::InvalidRecords},
    {"NegativeDuration", [](PromptSession& s) { s.results.first().durationMs = -1; }, Issue::InvalidRecords},
    {"CompletedBeforeStarted", [](PromptSession& s) { s.results.first().completedAt = at(1); },
     Issue::InvalidRecords},
    {"ProviderNameOverTheContextLimit", [](PromptSession& s) { s.results.first().provider->name = bytesOf(65'537); },
     Issue::ContextTooLarge},
    {"MetadataOnARunResultEvenWhenEmpty",
     [](PromptSession& s) {
         // An engaged optional counts as metadata even when each of its fields is empty, so a run
         // result must have none at all.
         s.submissions.first().action = SessionAction::Run;
         s.results.first().improvementMetadata = ImprovementExecutionMetadata{};
     },
     Issue::InvalidRecords},
    {"MetadataProjectWithTrailingSlash",
     [](PromptSession& s) { s.results.first().improvementMetadata->projectDirectory = QStringLiteral("/home/ada/"); },
     Issue::InvalidRecords},
    {"MetadataNativeWithCatalog",
     [](PromptSession& s) { s.results.first().improvementMetadata->catalogSHA256 = QStringLiteral("ab"); },
     Issue::InvalidRecords},
    {"MetadataModelOver256Bytes",
     [](PromptSession& s) { s.results.first().improvementMetadata->reportedModel = bytesOf(257); },
     Issue::InvalidRecords},
    {"MetadataWithoutExecutionModeButAProject",
     [](PromptSession& s) {
         // Clears the execution mode and the three facts that go with it but leaves the rest,
         // including the project directory. What is left is refused without a mode, while the
         // wholly default metadata of the next row passes.
         auto& metadata = *s.results.first().improvementMetadata;
         metadata.executionMode.reset();
         metadata.permissionObservability.reset();
         metadata.fulfillmentVerified.reset();
         metadata.sideEffectsPossible.reset();
     },
     Issue::InvalidRecords},
    {"MetadataWithoutExecutionModeOrNativeFacts",
     [](PromptSession& s) { s.results.first().improvementMetadata = ImprovementExecutionMetadata{}; },
     std::nullopt},
    {"WarningCodeWithUpperCase",
     [](PromptSession& s) { s.results.first().improvementMetadata->warningCodes = QStringList{QStringLiteral("Slow")}; },
     Issue::InvalidRecords},
    {"EmptyWarningCode",
     [](PromptSession& s) { s.results.first().improvementMetadata->warningCodes = QStringList{QString()}; },
     Issue::InvalidRecords},
    {"NineWarningCodes",
     [](PromptSession& s) {
         // Nine copies of a lower-case code, so the rule on letters seen two rows up is not the
         // one that breaks.
         s.results.first().improvementMetadata->warningCodes = QStringList(9, QStringLiteral("a"));
     },
     Issue::InvalidRecords},
};

// Without the name function GoogleTest would number the cases, and a failure would have to be
// traced back by counting rows.
INSTANTIATE_TEST_SUITE_P(Rules, SessionValidation, ::testing::ValuesIn(kValidationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionResult, TruncationIsTheKeptOutputBeingShorter)
{
    // The output this result starts with does not matter, because setOutput replaces it together
    // with the recorded byte length.
    SessionResult value = result(1, 2, 0);
    value.setOutput(bytesOf(131'073));
    // One byte over the limit: 131'072 are kept and the full 131'073 recorded. The difference
    // between these two numbers is all that marks the output as truncated.
    EXPECT_EQ(value.output.size(), 131'072);
    EXPECT_EQ(value.originalOutputBytes, 131'073);
    EXPECT_TRUE(value.isTruncated());

    // A four-byte character that would cross the limit is dropped whole.
    value.setOutput(bytesOf(131'070) + kEmoji);
    // The text is 131'070 + 4 = 131'074 bytes. Only 2 bytes are free below the limit, so the emoji
    // goes entirely and those 2 stay unused, while the recorded length still counts all 4.
    EXPECT_EQ(value.output, bytesOf(131'070));
    EXPECT_EQ(value.originalOutputBytes, 131'074);

    // A later, shorter output clears the state, since both the text and the length are set anew on
    // the same object.
    value.setOutput(QStringLiteral("short"));
    EXPECT_FALSE(value.isTruncated());
}

// A kept output as restored with its whole answer's byte length: one, two,
// three and four bytes a character, whole or one byte short.
TEST(SessionResult, TruncationCountsBytesWhateverTheCharacters)
{
    struct Case {
        const char* name;
        QString output;
        // UTF-8 length of the output. It differs from QString::size(): ten emoji are 40 bytes but
        // 20 UTF-16 units, so measuring with size() would report a whole answer as cut.
        qsizetype bytes;
    };
    const QString eAcute = QString::fromUtf8("\xC3\xA9");
    const QString han = QString::fromUtf8("\xE6\x96\x87");
    // The mixed row adds up to 1 + 2 + 3 + 4 = 10 bytes in only 5 UTF-16 units, which catches a
    // count that assumes one width for the entire string.
    const Case cases[] = {
        {"ascii", QStringLiteral("plain answer"), 12},
        {"two-byte", eAcute.repeated(10), 20},
        {"three-byte", han.repeated(10), 30},
        {"four-byte", kEmoji.repeated(10), 40},
        {"mixed", QStringLiteral("a") + eAcute + han + kEmoji, 10},
    };
    for (const Case& each : cases) {
        SessionResult value = result(1, 2, 0);
        // Set directly and not through setOutput, which would work out the byte length itself and
        // leave nothing to compare.
        value.output = each.output;
        value.originalOutputBytes = each.bytes;
        EXPECT_FALSE(value.isTruncated()) << each.name << ": whole";
        // One byte more than what is kept is enough, so the comparison has to be exact and cannot
        // allow for rounding.
        value.originalOutputBytes = each.bytes + 1;
        EXPECT_TRUE(value.isTruncated()) << each.name << ": one byte was cut";
    }
}

TEST(SessionText, PrefixCutsBetweenScalars)
{
    // The limit counts bytes: 1 for the a and 2 for the accented letter. A limit of 2 would split
    // that letter, so only the a is returned, and 3 fits the whole text.
    const QString text = QStringLiteral("a") + QString::fromUtf8("\xC3\xA9");
    EXPECT_EQ(SessionText::prefix(text, 2), QStringLiteral("a"));
    EXPECT_EQ(SessionText::prefix(text, 3), text);
    // A combining mark may be separated from its base.
    EXPECT_EQ(SessionText::prefix(QString::fromUtf8("e\xCC\x81"), 2), QStringLiteral("e"));
}

TEST(SessionText, CanonicalProjectPaths)
{
    // The root is accepted although it ends in a slash, while a trailing slash after a name is
    // refused below.
    EXPECT_TRUE(SessionText::canonicalProjectPath(u"/"));
    EXPECT_TRUE(SessionText::canonicalProjectPath(u"/home/ada"));
    // The slash plus 4'095 letters gives 4'096 bytes, the longest path accepted; the last entry of
    // the refused list is one byte longer.
    EXPECT_TRUE(SessionText::canonicalProjectPath(QStringLiteral("/") + bytesOf(4'095)));
    // The refused paths are empty, relative, or contain an empty, single-dot or double-dot part, a
    // trailing slash, a null character or one byte too many. They are refused as they stand and
    // not tidied into a canonical form.
    for (const QString& path : {QStringLiteral(""), QStringLiteral("home/ada"), QStringLiteral("/home//ada"),
                               QStringLiteral("/home/./ada"), QStringLiteral("/home/../ada"), QStringLiteral("/home/"),
                               QStringLiteral("/a") + QChar(u'\0'), QStringLiteral("/") + bytesOf(4'096)}) {
        EXPECT_FALSE(SessionText::canonicalProjectPath(path)) << path.toStdString();
    }
}

// ---- JSON ----

TEST(SessionJSON, RoundTripsEveryFieldUnderItsOwnName)
{
    PromptSession session = improvedSession();
    // This id and the pruned count are set to distinctive values so that a field lost in encoding
    // or decoding makes the comparison fail.
    session.selectedInstructionID = numberedID(900);
    session.prunedResultCount = 3;
    const nlohmann::json json = session;
    // A provenance is written as an object whose single key names the case and whose value holds
    // its data, here an empty object because the quick draft carries none.
    EXPECT_EQ(json.at("provenance"), nlohmann::json::parse(R"({"quickDraft":{}})"));
    EXPECT_EQ(json.at("sessionID"), "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(json.at("results").at(0).at("status"), "completed");
    EXPECT_EQ(json.at("submissions").at(0).at("action"), "improve");
    EXPECT_EQ(json.at("createdAt"), 800'000'000.0);
    EXPECT_EQ(json.get<PromptSession>(), session);

    // Absent optionals have no key; null reads as absent.
    session.caretUTF16.reset();
    // Clears an optional inside a nested result as well, since results are encoded separately from
    // the session's own fields.
    session.results.first().durationMs.reset();
    nlohmann::json stripped = session;
    EXPECT_FALSE(stripped.contains("caretUTF16"));
    EXPECT_FALSE(stripped.at("results").at(0).contains("durationMs"));
    // Puts the key back as null and adds an unknown one below. Both have to decode to the same
    // session as when the keys are left out.
    stripped["caretUTF16"] = nullptr;
    stripped["somethingNew"] = 1;
    EXPECT_EQ(stripped.get<PromptSession>(), session);
}

TEST(SessionJSON, EveryProvenanceRoundTrips)
{
    for (const auto& provenance :
         {SessionProvenance::typed(), SessionProvenance::quickDraft(),
          SessionProvenance::quickOutput(QStringLiteral("p"), QStringLiteral("o"), instruction()),
          SessionProvenance::recipe(numberedID(3), numberedID(4), QStringLiteral("Saved"))}) {
        const nlohmann::json json = provenance;
        // One key exactly, because the decoder picks the case by it and refuses input that offers
        // two known cases or none.
        EXPECT_EQ(json.size(), 1u);
        EXPECT_EQ(json.get<SessionProvenance>(), provenance) << json.dump();
    }
}

TEST(SessionJSON, ProvenanceNeedsExactlyOneCaseKey)
{
    // The inputs hold two known cases, one unknown case and no case at all. The recipe is
    // complete, so it is refused for the number of keys and not for a missing field.
    for (const char* text : {R"({"typed":{},"recipe":{"recipeID":"00000000-0000-4000-8000-000000000001",
                                 "revisionID":"00000000-0000-4000-8000-000000000002","name":"n"}})",
                             R"({"somethingElse":{}})", R"({})"}) {
        // A plain try block is used because the message is checked as well as the throw. An
        // exception of another type would not be caught here and would fail the test.
        try {
            (void)nlohmann::json::parse(text).get<SessionProvenance>();
            ADD_FAILURE() << "decoded " << text;
        } catch (const nlohmann::json::exception& error) {
            EXPECT_NE(std::string(error.what()).find("Invalid number of keys found, expected one."), std::string::npos);
        }
    }
    // Only known case keys are counted: other is ignored, as is the extra field inside typed, so
    // this input still names a single case.
    EXPECT_EQ(nlohmann::json::parse(R"({"typed":{"extra":1},"other":2})").get<SessionProvenance>(),
              SessionProvenance::typed());
}

TEST(SessionJSON, RefusesMissingKeysAndUnknownRawValues)
{
    const nlohmann::json good = improvedSession();
    // Each pair points at one field and gives it a bad value: an unknown action or status, a
    // negative revision, and null for a required text. The negative number needs a check in the
    // decoder, as the JSON library would otherwise convert it silently to a huge unsigned value.
    for (const auto& [path, value] : std::vector<std::pair<nlohmann::json::json_pointer, nlohmann::json>>{
             {"/submissions/0/action"_json_pointer, "launch"},
             {"/results/0/status"_json_pointer, "paused"},
             {"/editRevision"_json_pointer, -1},
             {"/editableText"_json_pointer, nullptr},
         }) {
        // Works on a new copy each time, so a document has one fault only and the throw belongs to
        // that path.
        nlohmann::json broken = good;
        broken[path] = value;
        EXPECT_THROW((void)broken.get<PromptSession>(), nlohmann::json::exception) << path.to_string();
    }
    nlohmann::json missing = good;
    // A missing count is an error and is not read as zero, unlike the optional fields, whose
    // absence is accepted.
    missing.erase("prunedResultCount");
    EXPECT_THROW((void)missing.get<PromptSession>(), nlohmann::json::exception);
}

// ---- edits ----

TEST(SessionCreate, EachProvenanceStartsItsOwnWay)
{
    const auto typed = PromptSession::create(QStringLiteral("typed"), SessionProvenance::typed(), numberedID(1), at(0));
    ASSERT_TRUE(typed);
    // A typed session has no original yet; it takes one from its text at the first submission.
    EXPECT_FALSE(typed->originalText);
    EXPECT_EQ(typed->editableText, QStringLiteral("typed"));
    EXPECT_EQ(typed->editRevision, 0u);

    const auto recipe = PromptSession::create(
        QStringLiteral("saved"), SessionProvenance::recipe(numberedID(2), numberedID(3), QStringLiteral("n")),
        numberedID(1), at(0));
    ASSERT_TRUE(recipe);
    EXPECT_EQ(recipe->originalText, QStringLiteral("saved"));

    // The text argument is ignored for a quick output. The original and editable texts come from
    // the provenance, and so do the selected and last used instructions.
    const auto output = PromptSession::create(
        QStringLiteral("ignored"),
        SessionProvenance::quickOutput(QStringLiteral("before"), QStringLiteral("after"), instruction(77)),
        numberedID(1), at(4));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->originalText, QStringLiteral("before"));
    EXPECT_EQ(output->editableText, QStringLiteral("after"));
    EXPECT_EQ(output->selectedInstructionID, numberedID(77));
    EXPECT_EQ(output->lastUsedInstruction, instruction(77));
    EXPECT_EQ(output->createdAt, at(4));
    EXPECT_EQ(output->updatedAt, at(4));

    // Even a quick output's unused text is measured.
    EXPECT_EQ(refusalOf(PromptSession::create(bytesOf(262'145),
                                    SessionProvenance::quickOutput(QStringLiteral("b"), QStringLiteral("a"),
                                                                   instruction()),
                                    numberedID(1), at(0))
                  ),
              Issue::PromptTooLarge);
}

// One edit and the state expected after it. Times are offsets handed to at(), and the session
// counts as last updated at 10 when the edit arrives.
struct EditCase {
    const char* name;
    QString start;
    std::optional<std::int64_t> caret;
    QString text;
    double now;
    bool changed;
    std::optional<std::int64_t> caretAfter;
    double updatedAfter;
};

class SessionEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(SessionEdit, ChangesTextRevisionTimeAndCaret)
{
    const EditCase& edit = GetParam();
    // Dereferenced without a check, so a start text must be one that create accepts.
    PromptSession session = *PromptSession::create(edit.start, SessionProvenance::typed(), numberedID(1), at(0));
    // Moved ahead of the creation time so that a row can edit at 5, later than creation but
    // earlier than the last update, and show that updatedAt does not go back.
    session.updatedAt = at(10);
    session.caretUTF16 = edit.caret;
    const auto changed = session.edit(edit.text, at(edit.now));
    ASSERT_TRUE(changed);
    // Two answers are nested here: the outer one says the edit was not refused, the inner one
    // whether the text really changed.
    EXPECT_EQ(*changed, edit.changed);
    EXPECT_EQ(session.editableText, edit.changed ? edit.text : edit.start);
    EXPECT_EQ(session.editRevision, edit.changed ? 1u : 0u);
    EXPECT_EQ(session.caretUTF16, edit.caretAfter);
    EXPECT_EQ(session.updatedAt, at(edit.updatedAfter));
}

// When the text shrinks from ten characters to four, a caret at 10 is pulled back to 4, while one
// at 2 stays. The normalisation row changes between two spellings that look alike, so it must
// raise the revision and the update time like any other edit.
const EditCase kEditCases[] = {
    {"SameTextChangesNothing", QStringLiteral("same"), 2, QStringLiteral("same"), 20, false, 2, 10},
    {"OtherNormalisationIsAChange", QString::fromUtf8("caf\xC3\xA9"), std::nullopt, QString::fromUtf8("cafe\xCC\x81"),
     20, true, std::nullopt, 20},
    {"EarlierNowKeepsUpdatedAt", QStringLiteral("one"), std::nullopt, QStringLiteral("two"), 5, true, std::nullopt, 10},
    {"CaretIsClampedToTheShorterText", QStringLiteral("0123456789"), 10, QStringLiteral("0123"), 20, true, 4, 20},
    {"CaretInsideStays", QStringLiteral("0123456789"), 2, QStringLiteral("0123"), 20, true, 2, 20},
};

INSTANTIATE_TEST_SUITE_P(Cases, SessionEdit, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionEditRefusals, LeaveTheSessionAsItWas)
{
    PromptSession session = *PromptSession::create(QStringLiteral("text"), SessionProvenance::typed(), numberedID(1),
                                                   at(0));
    const PromptSession before = session;
    EXPECT_EQ(refusalOf(session.edit(bytesOf(262'145), at(1))), Issue::PromptTooLarge);
    EXPECT_EQ(session, before);

    // The highest revision there is: adding one would wrap to 0 and make older submissions appear
    // to come from a later revision.
    session.editRevision = std::numeric_limits<std::uint64_t>::max();
    const PromptSession exhausted = session;
    EXPECT_EQ(refusalOf(session.edit(QStringLiteral("new"), at(1))), Issue::RevisionExhausted);
    EXPECT_EQ(session, exhausted);
    // The same text is no change, so it is not refused.
    EXPECT_EQ(session.edit(QStringLiteral("text"), at(1)), false);
}

TEST(SessionSubmissions, ATypedSessionKeepsItsFirstSubmittedTextAsOriginal)
{
    PromptSession session = *PromptSession::create(QStringLiteral("first"), SessionProvenance::typed(), numberedID(1),
                                                   at(10));
    // The time given, 5, is before the session's creation at 10, so the stored submission is moved
    // up to 10. Validation refuses a submission older than its session.
    const auto stored = session.addSubmission(SessionAction::Run, instruction(), QStringLiteral("coding"),
                                              numberedID(0x10), at(5));
    ASSERT_TRUE(stored);
    EXPECT_EQ(session.originalText, QStringLiteral("first"));
    EXPECT_EQ(stored->createdAt, at(10));  // never before the session
    EXPECT_EQ(stored->text, QStringLiteral("first"));
    EXPECT_EQ(session.lastUsedInstruction, instruction());
    EXPECT_EQ(session.submissions, QList<SessionSubmission>{*stored});

    ASSERT_TRUE(session.edit(QStringLiteral("second"), at(11)));
    // With no instruction passed, the last used one stays. Two submissions are well below the
    // limit of four, yet the first is dropped, so records without results are cleared on adding
    // even when there is room.
    ASSERT_TRUE(session.addSubmission(SessionAction::Run, std::nullopt, std::nullopt, numberedID(0x11), at(12)));
    EXPECT_EQ(session.originalText, QStringLiteral("first"));
    EXPECT_EQ(session.lastUsedInstruction, instruction());
    // The earlier submission had no result and was not the protected one.
    EXPECT_EQ(submissionIDs(session), QStringList{QStringLiteral("11")});
}

TEST(SessionSubmissions, RefusalsChangeNothing)
{
    PromptSession session = improvedSession();
    const PromptSession before = session;
    auto tooLong = instruction();
    tooLong.name = bytesOf(65'537);
    // The new id 11 is free, so here and in the next call the oversized context is the only thing
    // to refuse.
    EXPECT_EQ(refusalOf(session.addSubmission(SessionAction::Run, tooLong, std::nullopt, numberedID(11), at(3))),
              Issue::ContextTooLarge);
    EXPECT_EQ(refusalOf(session.addSubmission(SessionAction::Run, std::nullopt, bytesOf(65'537), numberedID(11), at(3))),
              Issue::ContextTooLarge);
    // The session already holds a submission with id 10.
    EXPECT_EQ(refusalOf(session.addSubmission(SessionAction::Run, std::nullopt, std::nullopt, numberedID(10), at(3))),
              Issue::InvalidRecords);
    EXPECT_EQ(session, before);
}

TEST(SessionResults, AddAndUpdateAreAllOrNothing)
{
    PromptSession session = improvedSession();
    const PromptSession before = session;
    EXPECT_EQ(refusalOf(session.addResult(result(30, 99, 3))), Issue::InvalidRecords);
    auto repeated = result(20, 10, 3);
    EXPECT_EQ(refusalOf(session.addResult(repeated)), Issue::InvalidRecords);
    EXPECT_EQ(refusalOf(session.updateResult(numberedID(99), [](SessionResult&) {})), Issue::InvalidRecords);
    // The change itself runs, but the outcome is checked before it is kept: 1 byte is less than
    // the output's own length, so the stored result stays as it was.
    EXPECT_EQ(refusalOf(session.updateResult(numberedID(20), [](SessionResult& r) { r.originalOutputBytes = 1; })),
              Issue::InvalidRecords);
    EXPECT_EQ(refusalOf(session.updateResult(numberedID(20), [](SessionResult& r) { r.createdAt = at(3); })),
              Issue::InvalidRecords);
    // Covers all five refusals above in one comparison, since none of them may leave a trace.
    EXPECT_EQ(session, before);

    ASSERT_TRUE(session.addResult(result(30, 10, 3, Status::Running)));
    // Status, output and end time are changed in one call, so the record goes from running to
    // failed in a single step and is checked as a whole.
    ASSERT_TRUE(session.updateResult(numberedID(30), [](SessionResult& r) {
        r.status = Status::Failed;
        r.setOutput(QStringLiteral("broken pipe"));
        r.completedAt = at(4);
    }));
    EXPECT_EQ(session.results.last().status, Status::Failed);
    EXPECT_EQ(session.results.last().output, QStringLiteral("broken pipe"));
}

TEST(SessionResults, InterruptingNeverEndsBeforeTheStart)
{
    // One group: submission 10 at time 5, with a running result and a completed one.
    PromptSession session = sessionWithGroups({{10, 5, {{20, Status::Running}, {21, Status::Completed}}}});
    session.interruptRunning(at(2));
    EXPECT_EQ(session.results[0].status, Status::Interrupted);
    // The interruption is stamped 2, before the result began at 5, so the end is raised to the
    // start. An earlier end would break the rule that a result cannot complete before it starts.
    EXPECT_EQ(session.results[0].completedAt, at(5));
    EXPECT_EQ(session.results[1].status, Status::Completed);
    // Still the end time the helper gave it; a result that has already finished is not touched.
    EXPECT_EQ(session.results[1].completedAt, at(6));
}

// ---- eviction and pruning ----

struct EvictionCase {
    const char* name;
    // Ids are written in hexadecimal to match the text compared later: 0x1B appears as 1B in the
    // remaining list.
    std::vector<GroupSpec> groups;
    std::optional<unsigned> protecting;
    QStringList remaining;  // submission ids (last two hex digits) after one eviction
    // Number of results removed with the group. Zero still means a group went, one without
    // results, while -1 means nothing could be evicted.
    std::int64_t pruned;
};

class SessionEviction : public ::testing::TestWithParam<EvictionCase> {};

TEST_P(SessionEviction, RemovesTheOldestFinishedGroup)
{
    PromptSession session = sessionWithGroups(GetParam().groups);
    const auto protecting =
        GetParam().protecting ? std::optional<Uuid>(numberedID(*GetParam().protecting)) : std::nullopt;
    const bool evicted = session.evictOldestTerminalGroup(protecting);
    EXPECT_EQ(evicted, GetParam().pruned >= 0);
    EXPECT_EQ(submissionIDs(session), GetParam().remaining);
    // Turns the -1 marker into 0, because the count must stay unchanged when no group is removed.
    EXPECT_EQ(session.prunedResultCount, std::max<std::int64_t>(GetParam().pruned, 0));
    // Evicting a submission has to take its results along; one left behind would refer to an
    // unknown submission, which validation refuses.
    for (const auto& answer : session.results) {
        EXPECT_TRUE(std::any_of(session.submissions.cbegin(), session.submissions.cend(),
                                [&](const auto& s) { return s.id == answer.submissionID; }));
    }
}

// A single running result shields its whole group, even next to a failed one. Where two groups
// share time 1, the id text decides: 1A sorts before 1B and is evicted although it is listed
// second. In the last row one group is running and the other protected, so the call returns false.
const EvictionCase kEvictionCases[] = {
    {"OldestFinishedGoesWithItsResults",
     {{0x10, 1, {{0x20, Status::Completed}, {0x21, Status::Failed}}}, {0x11, 2, {{0x22, Status::Completed}}}},
     std::nullopt,
     {QStringLiteral("11")},
     2},
    {"RunningGroupIsSkipped",
     {{0x10, 1, {{0x20, Status::Running}, {0x21, Status::Failed}}}, {0x11, 2, {{0x22, Status::Cancelled}}}},
     std::nullopt,
     {QStringLiteral("10")},
     1},
    {"ASubmissionWithoutResultsIsEligible",
     {{0x10, 1, {}}, {0x11, 2, {{0x22, Status::Completed}}}},
     std::nullopt,
     {QStringLiteral("11")},
     0},
    {"EqualTimesGoByIdentifierText",
     {{0x1B, 1, {{0x20, Status::Completed}}}, {0x1A, 1, {{0x21, Status::Completed}}}},
     std::nullopt,
     {QStringLiteral("1B")},
     1},
    {"TheProtectedOneStays",
     {{0x10, 1, {{0x20, Status::Completed}}}, {0x11, 2, {{0x21, Status::Completed}}}},
     0x10,
     {QStringLiteral("10")},
     1},
    {"NothingEligible",
     {{0x10, 1, {{0x20, Status::Running}}}, {0x11, 2, {{0x21, Status::Completed}}}},
     0x11,
     {QStringLiteral("10"), QStringLiteral("11")},
     -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, SessionEviction, ::testing::ValuesIn(kEvictionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionPruning, AFifthSubmissionEvictsTheOldestFinishedGroup)
{
    PromptSession session = sessionWithGroups({{0x10, 1, {{0x20, Status::Completed}, {0x21, Status::Failed}}},
                                               {0x11, 2, {{0x22, Status::Completed}}},
                                               {0x12, 3, {{0x23, Status::Running}}},
                                               {0x13, 4, {{0x24, Status::Completed}}}});
    // Starts above zero to show that eviction adds to the count: the group 10 takes 2 results with
    // it, giving 5 + 2 = 7, and 3 of the 5 results remain.
    session.prunedResultCount = 5;
    const auto added = session.addSubmission(SessionAction::Compare, std::nullopt, std::nullopt, numberedID(0x14), at(5));
    ASSERT_TRUE(added);
    EXPECT_EQ(submissionIDs(session),
              (QStringList{QStringLiteral("11"), QStringLiteral("12"), QStringLiteral("13"), QStringLiteral("14")}));
    EXPECT_EQ(session.prunedResultCount, 7);
    EXPECT_EQ(session.results.size(), 3);
}

TEST(SessionPruning, RefusesWhenEveryOtherGroupIsRunning)
{
    // Four submissions fill the limit, so a fifth needs an eviction. The group 11 also holds a
    // failed result, but the running one beside it keeps the group in place.
    PromptSession session = sessionWithGroups({{0x10, 1, {{0x20, Status::Running}}},
                                               {0x11, 2, {{0x21, Status::Running}, {0x22, Status::Failed}}},
                                               {0x12, 3, {{0x23, Status::Running}}},
                                               {0x13, 4, {{0x24, Status::Running}}}});
    const PromptSession before = session;
    EXPECT_EQ(refusalOf(session.addSubmission(SessionAction::Run, std::nullopt, std::nullopt, numberedID(0x14), at(5))),
              Issue::InvalidRecords);
    EXPECT_EQ(session, before);
}

TEST(SessionPruning, ANinthResultEvictsAnOlderGroupButNeverItsOwn)
{
    // The groups hold 2 and 6 results, exactly the limit of eight, so any further result needs
    // room made for it.
    PromptSession session = sessionWithGroups({{0x10, 1, {{0x20, Status::Completed}, {0x21, Status::Completed}}},
                                               {0x11, 2,
                                                {{0x22, Status::Completed},
                                                 {0x23, Status::Completed},
                                                 {0x24, Status::Completed},
                                                 {0x25, Status::Completed},
                                                 {0x26, Status::Completed},
                                                 {0x27, Status::Running}}}});
    // The oldest group is protected by its new result, so the other one goes.
    auto ninth = result(0x28, 0x10, 3);
    EXPECT_EQ(refusalOf(session.addResult(ninth)), Issue::InvalidRecords);
    // Once its last running result ends, the group 11 may go, and the very same ninth result is
    // accepted on the second try.
    ASSERT_TRUE(session.updateResult(numberedID(0x27), [](SessionResult& r) {
        r.status = Status::Completed;
        r.completedAt = at(4);
    }));
    ASSERT_TRUE(session.addResult(ninth));
    EXPECT_EQ(submissionIDs(session), QStringList{QStringLiteral("10")});
    // The group 11 took 6 results with it, leaving the 2 older ones plus the new one, and the
    // pruned count rises from 0 to 6.
    EXPECT_EQ(session.results.size(), 3);
    EXPECT_EQ(session.prunedResultCount, 6);
}

TEST(SessionPruning, TheCountSaturates)
{
    PromptSession session = sessionWithGroups({{0x10, 1, {{0x20, Status::Completed}}}});
    // The eviction below removes one result, and adding it to the largest value would overflow a
    // signed integer. The count has to stay at the maximum while the group is still removed.
    session.prunedResultCount = std::numeric_limits<std::int64_t>::max();
    ASSERT_TRUE(session.evictOldestTerminalGroup(std::nullopt));
    EXPECT_EQ(session.prunedResultCount, std::numeric_limits<std::int64_t>::max());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
