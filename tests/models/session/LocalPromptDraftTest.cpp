/*
 * Exercises a local prompt draft from creation through edits to its stored JSON envelope. Drafts
 * come from the shared session fixtures, are altered in one respect, and are then validated,
 * edited or encoded, with refusals compared as typed issues. Two tables drive parameterized tests:
 * one for the validation rules, one for the check on integer keys that decoding applies to the
 * stored text. The envelope tests mostly encode a draft, decode the bytes and compare the result
 * with what went in.
 */
#include "models/session/LocalPromptDraft.h"

#include "models/session/SessionTesting.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet::test;
using Issue = LocalPromptDraftIssue;

// The letter is ASCII, so the count is at once the number of characters, UTF-16 units and UTF-8
// bytes. That lets a case sit exactly on a byte limit or one past it.
QString bytesOf(qsizetype count)
{
    return QString(count, QLatin1Char('a'));
}

// Turns the outcome into an optional error, so a valid draft gives nullopt and a table row can
// state success and failure in the same field.
std::optional<LocalPromptDraftError> validationRefusal(const LocalPromptDraft& value)
{
    const auto checked = value.validate();
    return checked ? std::nullopt : std::optional(checked.error());
}

// ---- validation ----

TEST(LocalPromptDraftValidation, TheSourceComesFirst)
{
    // A slot template is refused before its blank name is looked at.
    const auto made = LocalPromptDraft::create(literalRevision(QStringLiteral("Hi {{name}}"), RecipeContentKind::SlotTemplate),
                                               QStringLiteral("   "), numberedID(1), at(0));
    ASSERT_FALSE(made);
    EXPECT_EQ(refusalOf(made), LocalPromptDraftError(Issue::InvalidSource));

    const auto fresh = LocalPromptDraft::create(literalRevision(), QStringLiteral("Review"), numberedID(1), at(3));
    ASSERT_TRUE(fresh);
    // A new draft starts with the source's own template text as its candidate and at generation 0,
    // so the first real change takes it to 1.
    EXPECT_EQ(fresh->candidate, literalRevision().templateText);
    EXPECT_EQ(fresh->generation, 0u);
    EXPECT_EQ(fresh->createdAt, at(3));
    EXPECT_EQ(fresh->metadata, LocalPromptDraft::Metadata{});
}

// One row of the rule table: change breaks, or just reaches, a limit on an otherwise valid draft,
// and expected is nullopt when the draft must still pass.
struct DraftRuleCase {
    const char* name;
    std::function<void(LocalPromptDraft&)> change;
    std::optional<LocalPromptDraftError> expected;
};

class LocalPromptDraftRules : public ::testing::TestWithParam<DraftRuleCase> {};

TEST_P(LocalPromptDraftRules, ReportTheFirstBrokenRule)
{
    // Each case gets a fresh draft, so a change made by one row can't leak into the next.
    LocalPromptDraft value = draft();
    GetParam().change(value);
    EXPECT_EQ(validationRefusal(value), GetParam().expected);
}

// The limits come in pairs, at the limit and one past it: a candidate of 262,144 bytes passes and
// 262,145 fails, and the long notes do the same at 65,536 and 65,537. An empty candidate is valid
// although an empty literal source is not. A generation at its maximum also passes here, because
// only a further change is refused.
const DraftRuleCase kDraftRuleCases[] = {
    {"NameOf81Characters", [](LocalPromptDraft& d) { d.sourceName = bytesOf(81); }, Issue::InvalidSource},
    {"NameOf321BytesIn80Characters",
     [](LocalPromptDraft& d) {
         // 79 emoji of 4 bytes make 316 bytes, and an "e" with two combining accents adds 1 + 2 +
         // 2 = 5, giving 321 bytes in 80 visible characters. The name passes the character limit
         // and fails on bytes alone; 80 emoji make exactly 320 and pass.
         d.sourceName = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(79) + QString::fromUtf8("e\xCC\x81\xCC\x81");
     },
     Issue::InvalidSource},
    {"NameOf320BytesIn80Characters",
     [](LocalPromptDraft& d) { d.sourceName = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(80); }, std::nullopt},
    {"NameOfSpacesOnly", [](LocalPromptDraft& d) { d.sourceName = QStringLiteral("   "); },
     RecipeValidationIssue::blankName()},
    {"NameWithNUL", [](LocalPromptDraft& d) { d.sourceName = QStringLiteral("a") + QChar(u'\0'); },
     RecipeValidationIssue::nameContainsNUL()},
    {"SourceBreakingItsOwnRules", [](LocalPromptDraft& d) { d.source.revisionNumber = 0; },
     RecipeValidationIssue::invalidRevisionNumber()},
    {"EmptyLiteralSource", [](LocalPromptDraft& d) { d.source.templateText.clear(); },
     RecipeContentIssue::emptyLiteral()},
    {"EmptyCandidate", [](LocalPromptDraft& d) { d.candidate.clear(); }, std::nullopt},
    {"CandidateAtTheLimit", [](LocalPromptDraft& d) { d.candidate = bytesOf(262'144); }, std::nullopt},
    {"CandidateOverTheLimit", [](LocalPromptDraft& d) { d.candidate = bytesOf(262'145); }, Issue::TextTooLarge},
    {"ShortNoteOverItsLimit", [](LocalPromptDraft& d) { d.metadata.sourceY = bytesOf(513); }, Issue::MetadataTooLarge},
    {"LongNoteAtItsLimit", [](LocalPromptDraft& d) { d.metadata.context = bytesOf(65'536); }, std::nullopt},
    {"LongNoteOverItsLimit", [](LocalPromptDraft& d) { d.metadata.keepConstraints = bytesOf(65'537); },
     Issue::MetadataTooLarge},
    {"GenerationAtItsMaximumIsStillValid",
     [](LocalPromptDraft& d) { d.generation = std::numeric_limits<std::uint64_t>::max(); }, std::nullopt},
};

// Uses the row's name as the test suffix, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LocalPromptDraftRules, ::testing::ValuesIn(kDraftRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- changes ----

TEST(LocalPromptDraftEdits, OnlyARealChangeMovesTheGeneration)
{
    // The word is written with the single code point U+00E9, and the fixture draft already stands
    // at generation 1.
    LocalPromptDraft value = draft(QString::fromUtf8("caf\xC3\xA9"));
    ASSERT_EQ(value.generation, 1u);
    EXPECT_EQ(value.edit(QString::fromUtf8("caf\xC3\xA9")), false);
    EXPECT_EQ(value.generation, 1u);
    // An "e" followed by the combining accent U+0301 looks the same but has other code units. It
    // counts as a change, so texts are compared without Unicode normalization.
    EXPECT_EQ(value.edit(QString::fromUtf8("cafe\xCC\x81")), true);
    EXPECT_EQ(value.generation, 2u);

    // Kept to prove that a refused edit leaves the whole draft as it was, generation included.
    const LocalPromptDraft before = value;
    EXPECT_EQ(refusalOf(value.edit(bytesOf(262'145))), Issue::TextTooLarge);
    EXPECT_EQ(value, before);

    // From absent to empty is a change.
    EXPECT_EQ(value.updateMetadata(LocalPromptDraft::Metadata{.targetX = QString()}), true);
    EXPECT_EQ(value.generation, 3u);
    EXPECT_EQ(value.updateMetadata(LocalPromptDraft::Metadata{.targetX = QString()}), false);
    EXPECT_EQ(refusalOf(value.updateMetadata(LocalPromptDraft::Metadata{.targetX = bytesOf(513)})),
              Issue::MetadataTooLarge);
    EXPECT_EQ(value.generation, 3u);
    // The stored form must keep the difference too: a note that is present but empty is written as
    // "", while absent notes have no key.
    const auto bytes = LocalPromptDraftEnvelope(value, 1).boundedData();
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->contains(R"("metadata":{"targetX":""})"));
}

TEST(LocalPromptDraftEdits, AnExhaustedGenerationRefusesEveryChange)
{
    LocalPromptDraft value = draft();
    // The largest 64-bit value has no successor. Adding one would wrap to 0 and make a newer draft
    // look older, so edits and note updates are refused instead.
    value.generation = std::numeric_limits<std::uint64_t>::max();
    const LocalPromptDraft before = value;
    EXPECT_EQ(refusalOf(value.edit(QStringLiteral("new"))), Issue::GenerationExhausted);
    EXPECT_EQ(refusalOf(value.updateMetadata(LocalPromptDraft::Metadata{.context = QStringLiteral("c")})),
              Issue::GenerationExhausted);
    EXPECT_EQ(value, before);
    // Exhaustion blocks changes only; the draft can still be stored.
    EXPECT_TRUE(LocalPromptDraftEnvelope(value, 1).boundedData());
}

TEST(LocalPromptDraftEquality, ComparesSourceGenerationCandidateAndNotes)
{
    const LocalPromptDraft value = draft();
    LocalPromptDraft other = value;
    EXPECT_EQ(value, other);
    // One trailing space is enough to make the source differ, so names are compared exactly and
    // not trimmed.
    other.sourceName = QStringLiteral("Review ");
    EXPECT_FALSE(value.hasSameSource(other));
    other = value;
    other.source.createdAt = at(1);
    EXPECT_FALSE(value.hasSameSource(other));
    other = value;
    // This asserts only that the edit was not refused; the inequality below shows that it changed
    // the draft. The source still matches, since the candidate is not part of it.
    ASSERT_TRUE(other.edit(QStringLiteral("changed")));
    EXPECT_TRUE(value.hasSameSource(other));
    EXPECT_NE(value, other);
}

// ---- the envelope ----

TEST(LocalDraftEnvelope, WritesCompactSortedJSONWithPlainSlashes)
{
    // Without a draft the key is left out rather than written as null.
    const auto empty = LocalPromptDraftEnvelope().boundedData();
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, QByteArray(R"({"generation":0,"schemaVersion":1})"));

    const LocalPromptDraft value = draft(QStringLiteral("See https://example.org/x"));
    const auto bytes = LocalPromptDraftEnvelope(value, 12).boundedData();
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->startsWith(R"({"draft":{"candidate":"See https://example.org/x","createdAt":)")) << bytes->left(90).toStdString();
    EXPECT_TRUE(bytes->contains(R"("metadata":{})"));
    EXPECT_TRUE(bytes->endsWith(R"("generation":12,"schemaVersion":1})"));
    const auto decoded = LocalPromptDraftEnvelope::decode(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, LocalPromptDraftEnvelope(value, 12));
}

TEST(LocalDraftEnvelope, ACandidateThatStartsWithAByteOrderMarkComesBackByteForByte)
{
    // U+FEFF at the start of a text is content here. A decoder that takes it for an encoding mark
    // would drop it and silently change the candidate.
    const LocalPromptDraft value = draft(QStringLiteral("\uFEFFSee https://example.org/x"));
    const auto bytes = LocalPromptDraftEnvelope(value, 2).boundedData();
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->contains("\"candidate\":\"\xEF\xBB\xBFSee"));
    const auto decoded = LocalPromptDraftEnvelope::decode(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->draft->candidate, value.candidate);
    EXPECT_EQ(*decoded, LocalPromptDraftEnvelope(value, 2));
}

TEST(LocalDraftEnvelope, NullDraftReadsAsNone)
{
    const auto decoded = LocalPromptDraftEnvelope::decode(R"({"draft":null,"generation":5,"schemaVersion":1})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, LocalPromptDraftEnvelope(std::nullopt, 5));
}

TEST(LocalDraftEnvelope, StoredBytesOverTheBoundAreRefusedBeforeParsing)
{
    // Blanks alone are not JSON either, so getting EnvelopeTooLarge rather than a parse error
    // shows that the size is checked first.
    EXPECT_EQ(refusalOf(LocalPromptDraftEnvelope::decode(QByteArray(LocalPromptDraftEnvelope::kMaximumBytes + 1, ' '))),
              LocalPromptDraftCodingError(Issue::EnvelopeTooLarge));
    // Pads a valid envelope with blanks to exactly kMaximumBytes. JSON allows trailing whitespace,
    // so this must decode and the bound is inclusive.
    const QByteArray valid = *LocalPromptDraftEnvelope().boundedData();
    EXPECT_TRUE(LocalPromptDraftEnvelope::decode(
        valid + QByteArray(LocalPromptDraftEnvelope::kMaximumBytes - valid.size(), ' ')));
}

struct DraftGuardCase {
    const char* name;
    std::string text;
    std::optional<LocalPromptDraftCodingError> expected;  // none: decodes
};

class LocalDraftIntegerGuard : public ::testing::TestWithParam<DraftGuardCase> {};

TEST_P(LocalDraftIntegerGuard, HoldsGuardedKeysToPlainDigits)
{
    const auto decoded = LocalPromptDraftEnvelope::decode(QByteArray::fromStdString(GetParam().text));
    if (!GetParam().expected) {
        EXPECT_TRUE(decoded.has_value());
    } else if (std::holds_alternative<DocumentCodingError>(*GetParam().expected)) {
        // For this kind of error only the type is compared, so a row need not spell out what the
        // error holds.
        ASSERT_FALSE(decoded.has_value());
        EXPECT_TRUE(std::holds_alternative<DocumentCodingError>(decoded.error()));
    } else {
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(refusalOf(decoded), *GetParam().expected);
    }
}

// Builds a stored draft whose own generation is replaced by the given text. It runs while the case
// table is being initialized, outside a test, so a failed encoding yields an empty text instead of
// an assertion.
std::string withDraft(const std::string& generation)
{
    std::string text = LocalPromptDraftEnvelope(draft(QStringLiteral("\"generation\": 1.5")), 2)
                           .boundedData()
                           .value_or(QByteArray())
                           .toStdString();
    // Matches the draft's generation alone. The envelope's is 2, and the candidate's quotes are
    // stored with backslashes, so the lookalike key inside it does not fit the pattern.
    const std::string from = R"("generation":1,)";
    const auto at = text.find(from);
    if (at != std::string::npos) {
        text.replace(at, from.size(), R"("generation":)" + generation + ",");
    }
    return text;
}

// Must stand before the table: globals of one source file are initialized in order, and the rows
// copy this value.
const LocalPromptDraftCodingError kInvalid = Issue::InvalidDraft;

// Guarded keys are checked at any depth, so a second nested schemaVersion or a nested negative
// generation is invalid. A version that exists only nested gets past that check and then fails to
// decode. Another version is reported as unsupported even when the other members have the wrong
// shape. The largest generation is 18446744073709551615, which is 2^64 - 1; one more no longer
// fits.
const DraftGuardCase kDraftGuardCases[] = {
    {"Version2", R"({"generation":0,"schemaVersion":2})", Issue::UnsupportedVersion},
    {"Version0", R"({"generation":0,"schemaVersion":0})", Issue::UnsupportedVersion},
    {"NewerVersionWhateverElseItHolds", R"({"generation":"later","schemaVersion":2,"draft":[]})",
     Issue::UnsupportedVersion},
    {"VersionFraction", R"({"generation":0,"schemaVersion":1.0})", kInvalid},
    {"VersionExponent", R"({"generation":0,"schemaVersion":1e0})", kInvalid},
    {"VersionNegative", R"({"generation":0,"schemaVersion":-1})", kInvalid},
    {"TwoVersions", R"({"generation":0,"schemaVersion":1,"other":{"schemaVersion":1}})", kInvalid},
    {"NoVersion", R"({"generation":0})", kInvalid},
    {"VersionOnlyNested", R"({"generation":0,"other":{"schemaVersion":1}})", DocumentCodingError{}},
    {"LargestGeneration", R"({"generation":18446744073709551615,"schemaVersion":1})", std::nullopt},
    {"GenerationOneMore", R"({"generation":18446744073709551616,"schemaVersion":1})", kInvalid},
    {"GenerationFraction", R"({"generation":1.5,"schemaVersion":1})", kInvalid},
    {"NestedGenerationNegative", R"({"generation":0,"other":{"generation":-3},"schemaVersion":1})", kInvalid},
    {"DraftGenerationFraction", withDraft("1.5"), kInvalid},
    {"GuardedNameInsideTheCandidateIsNotAKey", withDraft("1"), std::nullopt},
    {"NotJSON", R"({"generation":0,"schemaVersion":1)", DocumentCodingError{}},
    {"DraftMissingItsNotes", R"({"draft":{"id":"x"},"generation":0,"schemaVersion":1})", DocumentCodingError{}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LocalDraftIntegerGuard, ::testing::ValuesIn(kDraftGuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalDraftEnvelope, AStoredInvalidDraftIsRefusedWithItsOwnIssue)
{
    LocalPromptDraft value = draft();
    value.source.contentKind = RecipeContentKind::SlotTemplate;
    // Serializes the draft directly into the JSON, so its shape is sound and only its content
    // breaks a rule. Decoding must therefore report the draft's own InvalidSource instead of the
    // general InvalidDraft.
    nlohmann::json json = {{"schemaVersion", 1}, {"generation", 1}, {"draft", value}};
    const auto decoded = LocalPromptDraftEnvelope::decode(QByteArray::fromStdString(json.dump()));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(refusalOf(decoded), LocalPromptDraftCodingError(Issue::InvalidSource));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
