/*
 * Checks how a prompt session is written to bounded JSON and read back. Most tests encode the
 * fixture session, some patch the resulting text to imitate other stored documents, and then
 * compare the decoded envelope or the refusal. A table covers the keys that must hold plain
 * digits. The last tests build a session too large to store and follow which groups boundedData()
 * gives up, and when it refuses.
 */
#include "models/session/PromptSessionEnvelope.h"

#include "models/session/SessionTesting.h"

#include "foundation/Json.h"

#include <gtest/gtest.h>

#include <string>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet::test;
using Issue = SessionInputIssue;
using Status = SessionResultStatus;

// The check is non-fatal because a function that returns a value can't use ASSERT. After a refusal
// the test goes on with empty bytes.
QByteArray encoded(const PromptSessionEnvelope& envelope)
{
    const auto bounded = envelope.boundedData();
    EXPECT_TRUE(bounded.has_value());
    return bounded ? bounded->data : QByteArray();
}

// The stored text of a valid envelope with `replace` applied to it.
QByteArray storedWith(const std::string& from, const std::string& to)
{
    // Only the first match is replaced. Keys are written in sorted order, so the envelope's
    // generation and schemaVersion come before anything inside the session, and a pattern such as
    // "generation":7 hits the outer key.
    std::string text = encoded(PromptSessionEnvelope(improvedSession(), 7)).toStdString();
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return QByteArray::fromStdString(text);
}

// nullopt means that the data decoded, which lets tests compare success and refusal through one
// value.
std::optional<SessionDecodeError> decodeRefusal(QByteArrayView data)
{
    const auto decoded = PromptSessionEnvelope::decode(data);
    if (decoded) {
        return std::nullopt;
    }
    return decoded.error();
}

TEST(SessionEnvelope, WritesCompactSortedJSONWithEscapedSlashes)
{
    EXPECT_EQ(encoded(PromptSessionEnvelope()), QByteArray(R"({"generation":0,"schemaVersion":1})"));

    PromptSession session = improvedSession();
    session.editableText = QStringLiteral("see a/b");
    const QByteArray bytes = encoded(PromptSessionEnvelope(session, 3));
    EXPECT_TRUE(bytes.startsWith(R"({"generation":3,"schemaVersion":1,"session":{"caretUTF16":3,)")) << bytes.left(80).toStdString();
    // A slash is stored as \/ in this envelope, so the expected text carries the backslash;
    // reading it back must give the plain slash again.
    EXPECT_TRUE(bytes.contains(R"("editableText":"see a\/b")"));
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_TRUE(bytes.contains(R"("projectDirectory":"\/home\/ada\/project")"));

    const auto decoded = PromptSessionEnvelope::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, PromptSessionEnvelope(session, 3));
}

TEST(SessionEnvelope, TextsThatStartWithAByteOrderMarkComeBackByteForByte)
{
    const QString mark = QStringLiteral("\uFEFF");
    PromptSession session = improvedSession();
    session.originalText = mark + QStringLiteral("Write a parser");
    session.editableText = mark + mark;
    // The edited text is now two marks, each one UTF-16 unit long, so 2 puts the caret at its end.
    // The fixture's caret of 3 would lie beyond it.
    session.caretUTF16 = 2;
    session.results[0].setOutput(mark + QStringLiteral("answer"));
    const QByteArray bytes = encoded(PromptSessionEnvelope(session, 3));
    EXPECT_TRUE(bytes.contains("\"editableText\":\"\xEF\xBB\xBF\xEF\xBB\xBF\""));
    const auto decoded = PromptSessionEnvelope::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, PromptSessionEnvelope(session, 3));
}

TEST(SessionEnvelope, NoSessionMeansNoKeyAndNullReadsTheSame)
{
    const auto decoded = PromptSessionEnvelope::decode(R"({"schemaVersion":1,"generation":4,"session":null})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, PromptSessionEnvelope(std::nullopt, 4));
    // Encoding the envelope read from null leaves the key out, so both forms end up as the same
    // stored text.
    EXPECT_FALSE(encoded(*decoded).contains("session"));
}

TEST(SessionEnvelope, BoundIsCheckedBeforeParsing)
{
    const QByteArray valid = encoded(PromptSessionEnvelope(std::nullopt, 1));
    // Blanks fill the document to exactly the limit, which still decodes; the one blank appended
    // afterwards is what tips it over.
    QByteArray atBound = valid + QByteArray(PromptSessionEnvelope::kMaximumBytes - valid.size(), ' ');
    EXPECT_TRUE(PromptSessionEnvelope::decode(atBound));
    atBound.append(' ');
    EXPECT_EQ(decodeRefusal(atBound), SessionDecodeError(Issue::EnvelopeTooLarge));
    // Not even JSON, but too large first.
    EXPECT_EQ(decodeRefusal(QByteArray(PromptSessionEnvelope::kMaximumBytes + 1, '{')),
              SessionDecodeError(Issue::EnvelopeTooLarge));
}

// A key of a later version costs nothing to read past, however many values
// it holds; inside the session every member is read, within the parser's
// bound.
TEST(SessionEnvelope, AKeyOfALaterVersionIsReadPastWhateverItHolds)
{
    // Makes a list of kMaximumJsonValues + 1 empty arrays, enough to exceed the parser's bound if
    // its values are counted.
    const std::string many = "[" + QByteArray("[],").repeated(kMaximumJsonValues).toStdString() + "[]]";
    const auto decoded =
        PromptSessionEnvelope::decode(storedWith("{\"generation\"", "{\"laterKey\":" + many + ",\"generation\""));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, PromptSessionEnvelope(improvedSession(), 7));
    // The same list placed inside the session is counted, so it fails as a decoding error.
    const auto refused = decodeRefusal(storedWith("\"session\":{", "\"session\":{\"laterKey\":" + many + ","));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(std::holds_alternative<DocumentCodingError>(*refused));
}

// One edit of the stored text: from must occur in the encoded fixture, or storedWith() reports a
// failure.
struct GuardCase {
    const char* name;
    std::string from;
    std::string to;
    std::optional<SessionDecodeError> expected;  // none: decodes
};

class SessionIntegerGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(SessionIntegerGuard, HoldsGuardedKeysToPlainDigits)
{
    const auto refusal = decodeRefusal(storedWith(GetParam().from, GetParam().to));
    if (!GetParam().expected) {
        EXPECT_FALSE(refusal.has_value());
    } else if (std::holds_alternative<DocumentCodingError>(*GetParam().expected)) {
        // Compares the kind of error only; other refusals are compared in full below.
        ASSERT_TRUE(refusal.has_value());
        EXPECT_TRUE(std::holds_alternative<DocumentCodingError>(*refusal));
    } else {
        EXPECT_EQ(refusal, GetParam().expected);
    }
}

// These two stand before the table because its rows copy them during initialization, which runs
// from top to bottom.
const SessionDecodeError kInvalid = Issue::InvalidRecords;
const SessionDecodeError kDecoding = DocumentCodingError{};

const GuardCase kGuardCases[] = {
    {"SchemaVersion2IsNewer", R"("schemaVersion":1)", R"("schemaVersion":2)", SessionEnvelopeIssue::UnsupportedVersion},
    {"SchemaVersionFraction", R"("schemaVersion":1)", R"("schemaVersion":1.0)", kInvalid},
    {"SchemaVersionExponent", R"("schemaVersion":1)", R"("schemaVersion":1e0)", kInvalid},
    {"SchemaVersionNegative", R"("schemaVersion":1)", R"("schemaVersion":-1)", kInvalid},
    {"SchemaVersionWithSpaceBeforeColon", R"("schemaVersion":1)", R"("schemaVersion" : 1)", std::nullopt},
    {"NoSchemaVersion", R"("schemaVersion":1,)", "", kInvalid},
    {"SecondSchemaVersionDeepInside", R"("caretUTF16":3)", R"("caretUTF16":3,"schemaVersion":1)", kInvalid},
    {"GenerationAtTheLargestValue", R"("generation":7)", R"("generation":18446744073709551615)", std::nullopt},
    {"GenerationOneMore", R"("generation":7)", R"("generation":18446744073709551616)", kInvalid},
    {"NegativeDurationInsideAResult", R"("durationMs":1000)", R"("durationMs":-5)", kInvalid},
    {"NullCaretMeansNoCaret", R"("caretUTF16":3)", R"("caretUTF16":null)", std::nullopt},
    {"DurationBeyondSigned64IsADecodingError", R"("durationMs":1000)", R"("durationMs":9223372036854775808)",
     kDecoding},
    {"GuardedNameInsideATextIsNotAKey", R"("editableText":"Write a strict parser")",
     R"("editableText":"\"generation\": 1.5, \"schemaVersion\": 2")", std::nullopt},
    {"EscapedKeyIsStillTheKey", R"("schemaVersion":1)", R"("schema\u0056ersion":1.0)", kInvalid},
    {"NotJSON", R"("generation":7)", R"("generation":7,)", kDecoding},
    {"SessionBreakingItsRules", R"("editRevision":2,"editableText")", R"("editRevision":0,"editableText")", kInvalid},
    {"UnknownKeysAreIgnored", R"("generation":7)", R"("generation":7,"later":{"x":[1.5]})", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, SessionIntegerGuard, ::testing::ValuesIn(kGuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionEnvelope, ReadingMarksNothingItself)
{
    PromptSession session = improvedSession();
    // A result stored as Running must come back as Running. Decoding does not settle unfinished
    // work, so a caller has to do that itself.
    session.results.first().status = Status::Running;
    session.results.first().completedAt.reset();
    const auto decoded = PromptSessionEnvelope::decode(encoded(PromptSessionEnvelope(session, 1)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->session->results.first().status, Status::Running);
}

TEST(SessionEnvelope, AnInvalidSessionIsRefusedBeforeEncoding)
{
    PromptSession session = sessionWithGroups({{0x10, 1, {}}});
    // Puts nine results, 0x20 to 0x28, into the single group 0x10. The refusal is InvalidRecords,
    // so an invalid session is not pruned into a valid one.
    for (unsigned index = 0; index < 9; ++index) {
        session.results.append(result(0x20 + index, 0x10, 1));
    }
    const auto bounded = PromptSessionEnvelope(session, 1).boundedData();
    ASSERT_FALSE(bounded);
    EXPECT_EQ(refusalOf(bounded), SessionEncodeError(Issue::InvalidRecords));
}

// Texts of control characters: each byte is written as six ("\u0001").
QString heavy(qsizetype bytes)
{
    return QString(bytes, QChar(u'\x01'));
}

// A session over the bound: a small finished group (oldest), a heavy running
// group, and a heavy finished group (newest).
PromptSession oversized(Status newestStatus)
{
    // Each group has one submission and one result, so the same index reaches both lists in the
    // loop below.
    PromptSession session = sessionWithGroups({{0x10, 1, {{0x20, Status::Completed}}},
                                               {0x11, 2, {{0x21, Status::Running}}},
                                               {0x12, 3, {{0x22, newestStatus}}}});
    session.editableText = heavy(SessionText::kPromptBytes);
    session.originalText = heavy(SessionText::kPromptBytes);
    // Starts at 1 to leave the oldest group small: dropping it first must not free enough room.
    for (qsizetype index = 1; index < session.submissions.size(); ++index) {
        auto& item = session.submissions[index];
        item.text = heavy(SessionText::kPromptBytes);
        item.instruction = SessionInstructionSnapshot{numberedID(900), heavy(SessionText::kContextBytes),
                                                      heavy(SessionText::kContextBytes)};
        item.taskClassification = heavy(SessionText::kContextBytes);
        session.results[index].setOutput(heavy(SessionText::kOutputBytes));
    }
    return session;
}

TEST(SessionEnvelope, ShrinksOldestFinishedGroupsFirstAndTheNewestLast)
{
    const PromptSession session = oversized(Status::Completed);
    const auto bounded = PromptSessionEnvelope(session, 9).boundedData();
    ASSERT_TRUE(bounded) << "refused";
    EXPECT_LE(bounded->data.size(), PromptSessionEnvelope::kMaximumBytes);
    // The oldest went first and was not enough; the running group cannot go,
    // so the newest went last.
    EXPECT_EQ(submissionIDs(*bounded->envelope.session), QStringList{QStringLiteral("11")});
    // Two groups were dropped with one result each, and the count records that loss in the stored
    // session.
    EXPECT_EQ(bounded->envelope.session->prunedResultCount, 2);
    EXPECT_EQ(bounded->envelope.generation, 9u);
    const auto decoded = PromptSessionEnvelope::decode(bounded->data);
    ASSERT_TRUE(decoded);
    // The returned envelope describes the pruned session that was written, not the one passed in,
    // so callers can tell what was stored.
    EXPECT_EQ(*decoded, bounded->envelope);
}

TEST(SessionEnvelope, RefusesWhenOnlyRunningGroupsAreLeft)
{
    // With the newest group running as well, only the small oldest one could be dropped. That is
    // not enough, so the whole encoding is refused rather than losing a running group.
    const auto bounded = PromptSessionEnvelope(oversized(Status::Running), 9).boundedData();
    ASSERT_FALSE(bounded);
    EXPECT_EQ(refusalOf(bounded), SessionEncodeError(Issue::EnvelopeTooLarge));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
