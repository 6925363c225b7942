/*
 * Pins down the rules of the recipe models: how names, queries, revisions, provenance and slots
 * are validated, when they are equal, and which JSON they read and write. Small helpers build a
 * valid record, a test spoils one part of it, and the helper turns the validation result into an
 * optional issue to compare. Text helpers produce strings whose byte, UTF-16 and character counts
 * differ, so a limit that counts the wrong unit shows up. Where a record has several faults at
 * once, the expected issue fixes the order of the checks.
 */
#include "models/prompts/RecipeModels.h"

#include "foundation/Text.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>
#include <limits>
#include <vector>

namespace scrivlet {

// GoogleTest finds these printers by argument-dependent lookup, so they belong in the namespace of
// the types rather than in the file-local one below. The kind is printed as its number.
void PrintTo(const RecipeValidationIssue& issue, std::ostream* os)
{
    *os << "RecipeValidationIssue(" << static_cast<int>(issue.kind) << ", limit " << issue.limit << ")";
}

void PrintTo(const RecipeContentIssue& issue, std::ostream* os)
{
    *os << "RecipeContentIssue(" << static_cast<int>(issue.kind) << ", limit " << issue.limit << ")";
}

// Unpacks the variant and hands over to the printer of the alternative it holds. The final branch
// takes whatever is left, so an alternative added later would print as an encoding error until it
// gets a branch of its own.
void PrintTo(const RecipeRecordIssue& issue, std::ostream* os)
{
    if (const auto* validation = std::get_if<RecipeValidationIssue>(&issue)) {
        PrintTo(*validation, os);
    } else if (const auto* parse = std::get_if<RecipeTemplate::ParseIssue>(&issue)) {
        *os << "ParseIssue(" << static_cast<int>(parse->kind) << ", version " << parse->version << ", offset "
            << parse->byteOffset << ", limit " << parse->limit << ")";
    } else if (const auto* content = std::get_if<RecipeContentIssue>(&issue)) {
        PrintTo(*content, os);
    } else {
        *os << "RecipeEncodingError";
    }
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

using ValidationKind = RecipeValidationIssue::Kind;

// Takes a view so that literals and built strings can both be repeated. The count is in units, not
// in UTF-16 code units: repeating an emoji 80 times gives a string of size 160.
QString repeated(QStringView unit, qsizetype count)
{
    return unit.toString().repeated(count);
}

// In a QString this is two UTF-16 units, so its three measures all differ: 4 bytes, 2 units, 1
// character.
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");       // U+1F600, 4 bytes, one character
const QString kThreeByte = QString::fromUtf8("\xE2\x82\xAC");       // U+20AC, 3 bytes
const QString kAcute = QString::fromUtf8("\xCC\x81");               // U+0301 combining, 2 bytes
const QString kArrowAbove = QString::fromUtf8("\xE2\x83\x97");      // U+20D7 combining, 3 bytes

// `characters` characters of "a" with combining marks, `bytes` UTF-8 bytes in all.
QString combined(qsizetype characters, qsizetype bytes)
{
    // Each "a" takes one byte, and the marks have to supply the rest without adding a character.
    // The arguments must leave a remainder of zero, two or more, since no combination of 2-byte
    // and 3-byte marks fills a single byte, and there must be a base letter for the marks to
    // attach to.
    qsizetype marks = bytes - characters;
    QString text;
    for (qsizetype index = 0; index < characters; ++index) {
        text += QLatin1Char('a');
    }
    // Marks attach to the last base; an odd remainder takes one 3-byte mark.
    if (marks % 2 == 1) {
        // Example: combined(40, 321) leaves 281 bytes for marks. One 3-byte mark takes that to
        // 278, which 139 two-byte marks fill: 40 + 3 + 278 = 321.
        text += kArrowAbove;
        marks -= 3;
    }
    text += repeated(kAcute, marks / 2);
    // The helper checks its own result, so a limit test built on a wrong string fails here and not
    // with a misleading issue.
    EXPECT_EQ(text::utf8ByteCount(text), bytes);
    EXPECT_EQ(text::graphemeCount(text), characters);
    return text;
}

// A string of length one that holds U+0000. It is not empty, which is what separates the NUL
// faults from the blank ones.
QString nul()
{
    return QString(QChar(u'\0'));
}

// The text must be a valid identifier, because the result of the parse is dereferenced without a
// check.
Uuid uuid(const char* text)
{
    return *Uuid::parse(std::string_view(text));
}

// Turns the result round: no value means the name was accepted, otherwise the issue is returned.
// The trimmed name is lost, so tests that need it call the validation directly.
std::optional<RecipeValidationIssue> nameIssue(QStringView name)
{
    const auto result = RecipeValidation::name(name);
    return result ? std::nullopt : std::optional(result.error());
}

// The same reversal for search queries.
std::optional<RecipeValidationIssue> queryIssue(QStringView query)
{
    const auto result = RecipeValidation::query(query);
    return result ? std::nullopt : std::optional(result.error());
}

// Yields a revision that is valid for any acceptable text, with no topic and no provenance. Tests
// change single fields afterwards, so an issue can be traced to that change. The identifiers and
// the date also appear literally in the JSON expectations further down.
RecipeRevision literal(QString text)
{
    RecipeRevision revision;
    revision.id = uuid("11111111-1111-4111-8111-111111111111");
    revision.recipeID = uuid("22222222-2222-4222-8222-222222222222");
    revision.revisionNumber = 1;
    revision.templateText = std::move(text);
    revision.syntaxVersion = 1;
    revision.createdAt = Date(700'000'000.0);
    revision.contentKind = RecipeContentKind::LiteralPrompt;
    return revision;
}

// Differs from the literal form in the content kind alone. A differing outcome for the same text
// is therefore due to the kind.
RecipeRevision slotTemplate(QString text)
{
    RecipeRevision revision = literal(std::move(text));
    revision.contentKind = RecipeContentKind::SlotTemplate;
    return revision;
}

// No value means the revision is valid. The issue is a variant, so it can come from the number,
// the template, the content or the encoding.
std::optional<RecipeRecordIssue> issueOf(const RecipeRevision& revision)
{
    const auto result = revision.validate();
    return result ? std::nullopt : std::optional(result.error());
}

std::optional<RecipeRecordIssue> issueOf(const RecipeProvenance& provenance)
{
    const auto result = provenance.validate();
    return result ? std::nullopt : std::optional(result.error());
}

// The smallest valid provenance: a source kind, no identifiers or labels, and both flags false.
RecipeProvenance manual()
{
    RecipeProvenance provenance;
    provenance.sourceKind = QStringLiteral("manual");
    return provenance;
}

// A failed encoding marks the test as failed and yields an empty array, so the caller goes on
// without reading an absent value.
QByteArray encodedText(const RecipeProvenance& provenance)
{
    const auto bytes = provenance.encoded();
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(QByteArray());
}

// Stored as the variant type that issueOf returns, which lets both be compared directly.
const RecipeRecordIssue kInvalidProvenance = RecipeContentIssue::invalidProvenance();
const RecipeRecordIssue kInvalidTopic = RecipeContentIssue::invalidTopic();

// Names ----------------------------------------------------------------------

TEST(RecipeValidation, NameIsReturnedWithoutSurroundingWhiteSpaceAndLineBreaks)
{
    // Line breaks are trimmed as well as spaces, so a name pasted with its final newline is
    // accepted.
    EXPECT_EQ(RecipeValidation::name(u"  Daily standup\n"), QStringLiteral("Daily standup"));
    // Unicode white space, not only ASCII: no-break space, line and paragraph separators.
    EXPECT_EQ(RecipeValidation::name(QString::fromUtf8("\xC2\xA0\tBug report\xE2\x80\xA8\xE2\x80\xA9\r\n")),
              QStringLiteral("Bug report"));
    // Inner white space stays.
    EXPECT_EQ(RecipeValidation::name(u" a \n b "), QStringLiteral("a \n b"));
}

TEST(RecipeValidation, BlankNamesAreRefused)
{
    // A name of white space alone is judged after trimming and gives the same issue as an empty
    // one.
    EXPECT_EQ(nameIssue(u""), RecipeValidationIssue::blankName());
    EXPECT_EQ(nameIssue(u"  \n\t \r\n"), RecipeValidationIssue::blankName());
}

TEST(RecipeValidation, NulIsReportedBeforeTrimmingAndBeforeBlankness)
{
    // Each of these names would also meet another rule or pass it: only white space around the
    // NUL, nothing else at all, or ordinary letters. The NUL is named in all three.
    EXPECT_EQ(nameIssue(QStringLiteral(" ") + nul() + QStringLiteral("\n")), RecipeValidationIssue::nameContainsNUL());
    EXPECT_EQ(nameIssue(nul()), RecipeValidationIssue::nameContainsNUL());
    EXPECT_EQ(nameIssue(QStringLiteral("Ab") + nul() + QStringLiteral("c")), RecipeValidationIssue::nameContainsNUL());
    // Also ahead of the size checks.
    EXPECT_EQ(nameIssue(repeated(u"a", 400) + nul()), RecipeValidationIssue::nameContainsNUL());
}

TEST(RecipeValidation, NameByteLimitCountsUtf8OfTheTrimmedName)
{
    // 80 four-byte characters: 320 bytes, 80 characters.
    EXPECT_EQ(RecipeValidation::name(repeated(kEmoji, 80)), repeated(kEmoji, 80));
    // 81 emoji are 324 bytes and 81 characters, over both limits. The byte issue is expected, so
    // bytes are checked before characters.
    EXPECT_EQ(nameIssue(repeated(kEmoji, 81)), RecipeValidationIssue::nameTooManyBytes(320));
    // 40 characters carrying combining marks: the byte limit holds, not the character one.
    EXPECT_EQ(nameIssue(combined(40, 320)), std::nullopt);
    // A single byte more than the accepted name above, at the same 40 characters.
    EXPECT_EQ(nameIssue(combined(40, 321)), RecipeValidationIssue::nameTooManyBytes(320));
    // White space around the name does not count.
    EXPECT_EQ(nameIssue(QStringLiteral("   ") + combined(40, 320) + QStringLiteral("\n\n")), std::nullopt);
}

TEST(RecipeValidation, NameCharacterLimitCountsGraphemeClusters)
{
    EXPECT_EQ(nameIssue(repeated(u"a", 80)), std::nullopt);
    // 81 bytes are far below 320, so only the character limit can be what refuses this name.
    EXPECT_EQ(nameIssue(repeated(u"a", 81)), RecipeValidationIssue::nameTooManyGraphemes(80));
    // Two-byte characters: 81 of them are 162 bytes, under the byte limit.
    EXPECT_EQ(nameIssue(repeated(u"\u00E9", 81)), RecipeValidationIssue::nameTooManyGraphemes(80));
    // A flag is one character of two scalars.
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
    // Counting UTF-16 units would give 160 and refuse this name, since each flag takes four of
    // them.
    EXPECT_EQ(nameIssue(repeated(flag, 40)), std::nullopt);  // 40 characters, 320 bytes
}

TEST(RecipeValidation, RecipeCreationStoresTheTrimmedName)
{
    // Creation goes through the same name validation and stores its result, so the stored name can
    // differ from the argument.
    const auto recipe = Recipe::create(uuid("11111111-1111-4111-8111-111111111111"), u"  Release notes \n", true,
                                       Date(1.0), Date(2.0));
    ASSERT_TRUE(recipe.has_value());
    EXPECT_EQ(recipe->name, QStringLiteral("Release notes"));
    EXPECT_TRUE(recipe->isFavorite);
    EXPECT_EQ(recipe->updatedAt, Date(2.0));

    // A refused name gives no recipe at all, only the issue.
    const auto blank = Recipe::create(Uuid(), u" ", false, Date(), Date());
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error(), RecipeValidationIssue::blankName());
}

// Queries --------------------------------------------------------------------

TEST(RecipeValidation, QueryIsReturnedUnchanged)
{
    // A query is neither trimmed nor refused for being empty, unlike a name. Spaces can be part of
    // what the user searches for.
    EXPECT_EQ(RecipeValidation::query(u""), QString());
    EXPECT_EQ(RecipeValidation::query(u"  spaced \n"), QStringLiteral("  spaced \n"));
}

TEST(RecipeValidation, QueryLimits)
{
    EXPECT_EQ(queryIssue(repeated(u"a", 128)), std::nullopt);
    // One character over at only 129 bytes, so the character limit answers.
    EXPECT_EQ(queryIssue(repeated(u"a", 129)), RecipeValidationIssue::queryTooManyGraphemes(128));
    // 128 four-byte characters are exactly 512 bytes.
    EXPECT_EQ(queryIssue(repeated(kEmoji, 128)), std::nullopt);
    // Bytes are checked first: 129 emoji break both limits.
    EXPECT_EQ(queryIssue(repeated(kEmoji, 129)), RecipeValidationIssue::queryTooManyBytes(512));
    // Few characters, too many bytes.
    EXPECT_EQ(queryIssue(combined(100, 512)), std::nullopt);
    // 100 characters are well within 128; the single extra byte decides.
    EXPECT_EQ(queryIssue(combined(100, 513)), RecipeValidationIssue::queryTooManyBytes(512));
}

// Revisions ------------------------------------------------------------------

TEST(RecipeRevision, RevisionNumberIsCheckedFirst)
{
    // Each revision has four faults: the number, an empty text, an unsupported version and a topic
    // of 200 characters. The expected issue shows that the number is checked ahead of the others.
    // Zero is refused along with negative numbers, so numbering starts at 1.
    for (const std::int64_t number : {std::int64_t(0), std::int64_t(-1), std::numeric_limits<std::int64_t>::min()}) {
        RecipeRevision revision = literal(QString());  // empty literal
        revision.revisionNumber = number;
        revision.syntaxVersion = 2;
        revision.topic = repeated(u"t", 200);
        EXPECT_EQ(issueOf(revision), RecipeRecordIssue(RecipeValidationIssue::invalidRevisionNumber())) << number;
    }
    RecipeRevision highest = literal(QStringLiteral("x"));
    // There is no upper limit below the range of the type.
    highest.revisionNumber = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(issueOf(highest), std::nullopt);
}

TEST(RecipeRevision, LiteralSyntaxVersionIsCheckedBeforeItsText)
{
    // The text is empty too, which would be a fault of its own, but the version is reported. A
    // version decides how text is to be read, so it has to be settled first.
    RecipeRevision revision = literal(QString());
    revision.syntaxVersion = 2;
    EXPECT_EQ(issueOf(revision), RecipeRecordIssue(RecipeTemplate::ParseIssue::unsupportedSyntaxVersion(2)));
    // Version 0 is refused like version 2, so the check is not just an upper bound.
    revision.syntaxVersion = 0;
    EXPECT_EQ(issueOf(revision), RecipeRecordIssue(RecipeTemplate::ParseIssue::unsupportedSyntaxVersion(0)));
}

TEST(RecipeRevision, LiteralText)
{
    // For a literal, only a truly empty text is refused. It is not trimmed first, which is why a
    // single space or newline passes, unlike a blank name.
    EXPECT_EQ(issueOf(literal(QString())), RecipeRecordIssue(RecipeContentIssue::emptyLiteral()));
    // White space is a valid literal.
    EXPECT_EQ(issueOf(literal(QStringLiteral(" "))), std::nullopt);
    EXPECT_EQ(issueOf(literal(QStringLiteral("\n"))), std::nullopt);
    EXPECT_EQ(issueOf(literal(QStringLiteral("a") + nul())),
              RecipeRecordIssue(RecipeContentIssue::literalContainsNUL()));
}

TEST(RecipeRevision, LiteralByteLimitWithMultiByteText)
{
    // 65,536 four-byte characters: exactly 262,144 bytes.
    EXPECT_EQ(issueOf(literal(repeated(kEmoji, 65'536))), std::nullopt);
    EXPECT_EQ(issueOf(literal(repeated(kEmoji, 65'536) + QStringLiteral("a"))),
              RecipeRecordIssue(RecipeContentIssue::literalTooManyBytes(262'144)));
    // One byte too many in plain ASCII, where bytes and UTF-16 units are the same number.
    EXPECT_EQ(issueOf(literal(repeated(u"a", 262'145))),
              RecipeRecordIssue(RecipeContentIssue::literalTooManyBytes(262'144)));
    // 87,382 three-byte characters are 262,146 bytes in only 87,382 UTF-16 units.
    EXPECT_EQ(issueOf(literal(repeated(kThreeByte, 87'382))),
              RecipeRecordIssue(RecipeContentIssue::literalTooManyBytes(262'144)));
    // 87,381 × 3 is 262,143 bytes, and the added letter brings it to exactly 262,144, which still
    // fits.
    EXPECT_EQ(issueOf(literal(repeated(kThreeByte, 87'381) + QStringLiteral("a"))), std::nullopt);
}

TEST(RecipeRevision, LiteralNulIsReportedBeforeItsSize)
{
    // 300,001 bytes are also over the size limit of 262,144, so the expected issue fixes the order
    // of the two checks.
    EXPECT_EQ(issueOf(literal(repeated(u"a", 300'000) + nul())),
              RecipeRecordIssue(RecipeContentIssue::literalContainsNUL()));
}

TEST(RecipeRevision, LiteralIsNeverParsedButASlotTemplateIs)
{
    // The open braces are ordinary text in a literal. As a slot template the same text is an
    // opening delimiter without an end, reported at byte offset 0.
    EXPECT_EQ(issueOf(literal(QStringLiteral("{{word"))), std::nullopt);
    EXPECT_EQ(issueOf(slotTemplate(QStringLiteral("{{word"))),
              RecipeRecordIssue(RecipeTemplate::ParseIssue::unmatchedOpeningDelimiter(0)));
    EXPECT_EQ(issueOf(slotTemplate(QStringLiteral("Summarize {{topic}}"))), std::nullopt);
}

TEST(RecipeRevision, SlotTemplateFaultsArePassedOnUnchanged)
{
    // The parser's own issues must come through as they are, so a caller can still see their kind,
    // version and offset.
    RecipeRevision versioned = slotTemplate(QStringLiteral("Hello"));
    versioned.syntaxVersion = 2;
    EXPECT_EQ(issueOf(versioned), RecipeRecordIssue(RecipeTemplate::ParseIssue::unsupportedSyntaxVersion(2)));
    // Three spaces are blank for a template although white space is valid as a literal.
    EXPECT_EQ(issueOf(slotTemplate(QStringLiteral("   "))),
              RecipeRecordIssue(RecipeTemplate::ParseIssue::blankTemplate()));
    // One byte over the smaller limit for templates. The same text as a literal would be far below
    // its limit.
    EXPECT_EQ(issueOf(slotTemplate(repeated(u"a", 65'537))),
              RecipeRecordIssue(RecipeTemplate::ParseIssue::templateTooLarge()));
    EXPECT_EQ(issueOf(slotTemplate(repeated(u"a", 65'536))), std::nullopt);
}

TEST(RecipeRevision, ContentKindLimitsAndRawValues)
{
    // A literal may be four times as large as a template. The raw values are the spellings used in
    // stored JSON, so changing one would make existing records unreadable.
    EXPECT_EQ(maximumBytes(RecipeContentKind::SlotTemplate), 65'536);
    EXPECT_EQ(maximumBytes(RecipeContentKind::LiteralPrompt), 262'144);
    EXPECT_EQ(rawValue(RecipeContentKind::SlotTemplate), QStringLiteral("slotTemplate"));
    EXPECT_EQ(rawValue(RecipeContentKind::LiteralPrompt), QStringLiteral("literalPrompt"));
    EXPECT_EQ(recipeContentKindFromRawValue(u"literalPrompt"), RecipeContentKind::LiteralPrompt);
    // Matching is case-sensitive, and an unknown spelling gives no value instead of a default
    // kind.
    EXPECT_EQ(recipeContentKindFromRawValue(u"LiteralPrompt"), std::nullopt);
    EXPECT_EQ(kAllRecipeContentKinds[0], RecipeContentKind::SlotTemplate);
    EXPECT_EQ(kAllRecipeContentKinds[1], RecipeContentKind::LiteralPrompt);
}

TEST(RecipeRevision, TopicLimits)
{
    RecipeRevision revision = literal(QStringLiteral("text"));
    // Changes the topic of one shared revision and validates it again. The rest of the revision is
    // valid, so each result concerns the topic alone. An empty string passed here is a present
    // topic, not an absent one.
    const auto withTopic = [&](QString topic) {
        revision.topic = std::move(topic);
        return issueOf(revision);
    };
    EXPECT_EQ(withTopic(QString()), std::nullopt);  // an empty topic passes
    EXPECT_EQ(withTopic(repeated(u"t", 128)), std::nullopt);
    // Too many characters, too many bytes and a NUL all give the same issue, so the caller learns
    // that the topic is wrong but not why.
    EXPECT_EQ(withTopic(repeated(u"t", 129)), kInvalidTopic);
    EXPECT_EQ(withTopic(repeated(kEmoji, 128)), std::nullopt);  // 512 bytes
    EXPECT_EQ(withTopic(combined(100, 512)), std::nullopt);
    EXPECT_EQ(withTopic(combined(100, 513)), kInvalidTopic);
    EXPECT_EQ(withTopic(QStringLiteral("a") + nul()), kInvalidTopic);
}

TEST(RecipeRevision, ContentIsCheckedBeforeTopicAndTopicBeforeProvenance)
{
    // Three faults are present at once and are then removed one by one. Each removal uncovers the
    // next issue, which shows the order: content, topic, provenance.
    RecipeRevision revision = literal(QString());
    revision.topic = QStringLiteral("a") + nul();
    revision.provenance = RecipeProvenance{};  // empty source kind
    EXPECT_EQ(issueOf(revision), RecipeRecordIssue(RecipeContentIssue::emptyLiteral()));
    revision.templateText = QStringLiteral("text");
    EXPECT_EQ(issueOf(revision), kInvalidTopic);
    revision.topic.reset();
    EXPECT_EQ(issueOf(revision), kInvalidProvenance);
}

TEST(RecipeRevision, CreationValidatesAndKeepsEveryField)
{
    // Text and topic keep their surrounding white space, unlike a recipe name. What is stored is
    // exactly what was given.
    const auto created = RecipeRevision::create(uuid("11111111-1111-4111-8111-111111111111"),
                                                uuid("22222222-2222-4222-8222-222222222222"), 3,
                                                QStringLiteral("  untrimmed \n"), 1, RecipeContentKind::LiteralPrompt,
                                                QStringLiteral(" topic "), manual(), Date(12.5));
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->revisionNumber, 3);
    EXPECT_EQ(created->templateText, QStringLiteral("  untrimmed \n"));
    EXPECT_EQ(created->topic, QStringLiteral(" topic "));
    EXPECT_EQ(created->createdAt, Date(12.5));

    // The revision number is the only fault here: nil identifiers do not stop creation from
    // reaching that check.
    const auto refused = RecipeRevision::create(Uuid(), Uuid(), 0, QStringLiteral("x"), 1,
                                                RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, Date());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), RecipeRecordIssue(RecipeValidationIssue::invalidRevisionNumber()));
}

// Content and equality -------------------------------------------------------

TEST(RecipeRevision, SameContentIgnoresIdentityNumberAndDate)
{
    const RecipeRevision first = literal(QStringLiteral("Prompt"));
    // Two relations are compared here. Same content looks at what the prompt says, while equality
    // also covers identifiers, number and date.
    RecipeRevision second = first;
    second.id = uuid("33333333-3333-4333-8333-333333333333");
    second.recipeID = uuid("44444444-4444-4444-8444-444444444444");
    second.revisionNumber = 7;
    second.createdAt = Date(1.0);
    EXPECT_TRUE(first.hasSameContent(second));
    EXPECT_NE(first, second);

    // One differing field outside the content is already enough to make two revisions unequal.
    RecipeRevision sameButNumber = first;
    sameButNumber.revisionNumber = 2;
    EXPECT_NE(first, sameButNumber);
    EXPECT_EQ(first, RecipeRevision(first));
}

TEST(RecipeRevision, ComposedAndDecomposedAccentsAreDifferentContent)
{
    // Both display alike but have different code units: four in the composed text and five in the
    // decomposed one. They must not be treated as equivalent, or an edit that changes only the
    // spelling of an accent would count as no change.
    const RecipeRevision composed = literal(QStringLiteral("caf\u00E9"));
    const RecipeRevision decomposed = literal(QStringLiteral("cafe\u0301"));
    EXPECT_FALSE(composed.hasSameContent(decomposed));
    EXPECT_NE(composed, decomposed);
}

TEST(RecipeRevision, EachPartOfTheContentCounts)
{
    const RecipeRevision base = literal(QStringLiteral("Prompt"));

    // Each variant below starts from the same base and changes one part, so a part left out of the
    // comparison is caught by its own expectation.
    RecipeRevision kind = base;
    kind.contentKind = RecipeContentKind::SlotTemplate;
    EXPECT_FALSE(base.hasSameContent(kind));

    RecipeRevision version = base;
    // The version here is not a supported one. Comparing content does not validate, so such a
    // revision can still be compared.
    version.syntaxVersion = 2;
    EXPECT_FALSE(base.hasSameContent(version));

    // An empty topic is a topic; only its absence is none.
    RecipeRevision emptyTopic = base;
    emptyTopic.topic = QString();
    EXPECT_FALSE(base.hasSameContent(emptyTopic));

    RecipeRevision withProvenance = base;
    withProvenance.provenance = manual();
    EXPECT_FALSE(base.hasSameContent(withProvenance));
    // Flipping one flag is enough to change the content, so provenance is compared in full and not
    // merely for its presence.
    RecipeRevision otherProvenance = withProvenance;
    otherProvenance.provenance->isPartial = true;
    EXPECT_FALSE(withProvenance.hasSameContent(otherProvenance));
    RecipeRevision sameProvenance = withProvenance;
    // A separately built but equal provenance counts as the same.
    sameProvenance.provenance = manual();
    EXPECT_TRUE(withProvenance.hasSameContent(sameProvenance));
}

TEST(RecipeRevision, EqualRevisionsHashAlike)
{
    // Topic and provenance are filled in so that the optional parts take part in the hash as well.
    RecipeRevision first = literal(QStringLiteral("Prompt"));
    first.topic = QStringLiteral("topic");
    first.provenance = manual();
    RecipeRevision copy = first;
    // Rebuilt field by field: equality depends on the values only.
    copy.provenance = RecipeProvenance::create(QStringLiteral("manual"), std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt, std::nullopt, false, false)
                          .value();
    EXPECT_EQ(first, copy);
    // Qt's hash containers look for equal keys only among those with an equal hash. Without this,
    // the set below could keep both copies.
    EXPECT_EQ(qHash(first), qHash(copy));
    QSet<RecipeRevision> set{first, copy};
    EXPECT_EQ(set.size(), 1);
}

// Provenance -----------------------------------------------------------------

TEST(RecipeProvenance, CanonicalJsonOfTheDocumentedExample)
{
    // The encoded form is compact and sorted by key. Both flags are written even when false, while
    // absent identifiers and labels are left out entirely.
    RecipeProvenance provenance;
    provenance.sourceKind = QStringLiteral("paletteOutput");
    provenance.sourceLabel = QStringLiteral("Palette output");
    provenance.isTruncated = true;
    EXPECT_EQ(encodedText(provenance),
              QByteArray(R"({"isPartial":false,"isTruncated":true,"sourceKind":"paletteOutput",)"
                         R"("sourceLabel":"Palette output"})"));
    EXPECT_EQ(encodedText(manual()), QByteArray(R"({"isPartial":false,"isTruncated":false,"sourceKind":"manual"})"));
}

TEST(RecipeProvenance, CanonicalJsonWithEveryFieldIsSortedWithUpperCaseIdentifiers)
{
    // Assigned in an order other than the written one, so the sorted keys cannot come from the
    // order of assignment. The lower-case source identifier is written in upper case.
    RecipeProvenance provenance;
    provenance.sourceKind = QStringLiteral("runOutput");
    provenance.sourceID = uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    provenance.resultID = uuid("00000000-0000-4000-8000-000000000001");
    provenance.revisionID = uuid("FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF");
    provenance.sourceLabel = QStringLiteral("Session");
    provenance.resultLabel = QStringLiteral("Codex / gpt-5");
    provenance.revisionLabel = QStringLiteral("Revision 2");
    provenance.isPartial = true;
    EXPECT_EQ(encodedText(provenance),
              QByteArray(R"({"isPartial":true,"isTruncated":false,"resultID":"00000000-0000-4000-8000-000000000001",)"
                         R"("resultLabel":"Codex / gpt-5","revisionID":"FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF",)"
                         R"("revisionLabel":"Revision 2","sourceID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",)"
                         R"("sourceKind":"runOutput","sourceLabel":"Session"})"));
}

TEST(RecipeProvenance, CanonicalJsonEscapesOnlyWhatJsonRequires)
{
    RecipeProvenance provenance = manual();
    // Quote and backslash need an escape and the slash does not. Newline and tab take the short
    // forms, and the other control characters take four lower-case hex digits. The accent and the
    // line separator stay as plain UTF-8 bytes. The comparison is byte by byte, so a different
    // choice of escapes would break it.
    provenance.sourceLabel =
        QStringLiteral("a\"b\\c/d\n\t") + QChar(0x01) + QChar(0x1F) + QStringLiteral("\u00E9\u2028");
    EXPECT_EQ(encodedText(provenance),
              QByteArray("{\"isPartial\":false,\"isTruncated\":false,\"sourceKind\":\"manual\",\"sourceLabel\":"
                         "\"a\\\"b\\\\c/d\\n\\t\\u0001\\u001f\xC3\xA9\xE2\x80\xA8\"}"));
}

TEST(RecipeProvenance, AnAbsentLabelDiffersFromAnEmptyOne)
{
    RecipeProvenance empty = manual();
    // This makes the label present with no text, and it is written as an empty string. Were it
    // dropped like an absent one, two unequal records would have the same encoding.
    empty.sourceLabel = QString();
    EXPECT_EQ(encodedText(empty),
              QByteArray(R"({"isPartial":false,"isTruncated":false,"sourceKind":"manual","sourceLabel":""})"));
    EXPECT_NE(empty, manual());
}

TEST(RecipeProvenance, SourceKindLimits)
{
    RecipeProvenance provenance = manual();
    // The source kind is the one text here that must not be empty.
    provenance.sourceKind = QString();
    EXPECT_EQ(issueOf(provenance), kInvalidProvenance);
    provenance.sourceKind = repeated(kEmoji, 16);  // 64 bytes
    EXPECT_EQ(issueOf(provenance), std::nullopt);
    // 16 emoji are 64 bytes, the most that is allowed, and the letter makes 65. In characters that
    // is only 17, so the limit is in bytes.
    provenance.sourceKind = repeated(kEmoji, 16) + QStringLiteral("a");
    EXPECT_EQ(issueOf(provenance), kInvalidProvenance);
    provenance.sourceKind = repeated(u"k", 65);
    EXPECT_EQ(issueOf(provenance), kInvalidProvenance);
    provenance.sourceKind = QStringLiteral("kind") + nul();
    EXPECT_EQ(issueOf(provenance), kInvalidProvenance);
}

TEST(RecipeProvenance, EachLabelHasItsOwnByteLimitAndNulRule)
{
    using Label = std::optional<QString> RecipeProvenance::*;
    // A pointer to member runs the same checks on each label in turn. Each round starts from a
    // fresh record with only that label set, so a limit missing for one label cannot be hidden by
    // another.
    for (const Label label : {&RecipeProvenance::sourceLabel, &RecipeProvenance::resultLabel,
                              &RecipeProvenance::revisionLabel}) {
        RecipeProvenance provenance = manual();
        provenance.*label = repeated(kEmoji, 128);  // 512 bytes
        EXPECT_EQ(issueOf(provenance), std::nullopt);
        // 513 bytes in 100 characters: one byte over, with a character count well below the number
        // accepted above.
        provenance.*label = combined(100, 513);
        EXPECT_EQ(issueOf(provenance), kInvalidProvenance);
        provenance.*label = QStringLiteral("label") + nul();
        EXPECT_EQ(issueOf(provenance), kInvalidProvenance);
    }
}

TEST(RecipeProvenance, EscapingCanPushValidLabelsOverTheEncodedLimit)
{
    RecipeProvenance provenance = manual();
    // As raw text each label is 512 bytes and valid by itself. Encoded, the three take 3 × 512 × 6
    // = 9,216 bytes, more than twice the limit of 4,096 for the whole record.
    const QString controls = repeated(QString(QChar(0x01)), 512);  // each written as six bytes
    provenance.sourceLabel = controls;
    provenance.resultLabel = controls;
    provenance.revisionLabel = controls;
    EXPECT_EQ(issueOf(provenance), kInvalidProvenance);
}

TEST(RecipeProvenance, EncodedLimitIsExactly4096Bytes)
{
    RecipeProvenance provenance = manual();
    // Encoded sizes so far: 512 × 6 = 3,072 and 300 × 2 = 600. Together with 114 bytes of keys,
    // punctuation and fixed values that makes 3,786.
    provenance.sourceLabel = repeated(QString(QChar(0x01)), 512);
    provenance.resultLabel = repeated(QStringLiteral("\""), 300);  // each written as two bytes
    // The label has to be present before measuring, or the bytes of its key and quotes would be
    // missing from the size. Filling it afterwards adds exactly one byte per letter.
    provenance.revisionLabel = QString();
    // With the sizes above this is 4,096 − 3,786 = 310.
    const qsizetype room = 4096 - encodedText(provenance).size();
    ASSERT_GT(room, 0);
    // The filling must stay within the label's own limit. Otherwise the last expectation could be
    // met by that rule and would say nothing about the encoded size.
    ASSERT_LE(room, 512);
    provenance.revisionLabel = repeated(u"r", room);
    EXPECT_EQ(encodedText(provenance).size(), 4096);
    EXPECT_EQ(issueOf(provenance), std::nullopt);
    // One more byte gives 4,097. The label has only 311 bytes, so the encoded limit is what
    // refuses it.
    provenance.revisionLabel = repeated(u"r", room + 1);
    EXPECT_EQ(issueOf(provenance), kInvalidProvenance);
}

TEST(RecipeProvenance, TextWithoutAUtf8FormCannotBeEncoded)
{
    RecipeProvenance broken = manual();
    // A surrogate stands for a character only as part of a pair. Alone it has no valid UTF-8 form,
    // so encoding fails instead of writing a replacement character.
    broken.resultLabel = QString(QChar(0xD800)) + QStringLiteral("x");  // a lone surrogate
    EXPECT_FALSE(broken.encoded().has_value());
    EXPECT_EQ(issueOf(broken), RecipeRecordIssue(RecipeEncodingError{}));
    // Two records that both fail to encode are equal; a failing one never
    // equals one that encodes.
    RecipeProvenance otherBroken = manual();
    otherBroken.sourceLabel = QString(QChar(0xDC00));
    // The two differ in which label is broken, so their equality comes from both lacking an
    // encoding and not from their fields. The hash has to follow the same rule.
    EXPECT_EQ(broken, otherBroken);
    EXPECT_NE(broken, manual());
    EXPECT_EQ(qHash(broken), qHash(otherBroken));

    // A broken source kind gives the encoding error as well, so the fault is told apart from an
    // empty or overlong kind.
    const auto created = RecipeProvenance::create(QString(QChar(0xD800)), std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt, std::nullopt, std::nullopt, false, false);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), RecipeRecordIssue(RecipeEncodingError{}));
}

TEST(RecipeProvenance, ARevisionPassesItsProvenanceIssueOnUnchanged)
{
    // The revision itself is valid, so the issue must come from the provenance. Both kinds of
    // issue are tried, because wrapping either one in a general revision fault would hide the
    // cause.
    RecipeRevision revision = literal(QStringLiteral("text"));
    revision.provenance = manual();
    revision.provenance->sourceKind = QString();
    EXPECT_EQ(issueOf(revision), kInvalidProvenance);
    revision.provenance = manual();
    revision.provenance->sourceLabel = QString(QChar(0xD800));
    EXPECT_EQ(issueOf(revision), RecipeRecordIssue(RecipeEncodingError{}));
}

// Slots ----------------------------------------------------------------------

TEST(RecipeSlot, AcceptsOneUpperCaseAsciiLetterOrDigit)
{
    // Both ends of each accepted range and a value from its middle.
    for (const char* text : {"A", "Z", "0", "9", "M", "5"}) {
        const auto slot = RecipeSlot::create(QString::fromLatin1(text));
        ASSERT_TRUE(slot.has_value()) << text;
        EXPECT_EQ(slot->rawValue(), QString::fromLatin1(text));
    }
}

TEST(RecipeSlot, RefusesEverythingElse)
{
    // The signs / and : stand directly before 0 and after 9 in ASCII, and @ and [ directly around
    // A to Z, so a range that is off by one would accept one of them. The accented and the
    // fullwidth capital are upper case but not ASCII. The last entry shows that nothing is
    // trimmed.
    const std::vector<QString> refused = {
        QStringLiteral("a"), QStringLiteral("z"), QStringLiteral("AB"), QStringLiteral("10"), QString(),
        QStringLiteral(" "), QStringLiteral("@"), QStringLiteral("["), QStringLiteral("/"), QStringLiteral(":"),
        QStringLiteral("\u00C9"), QStringLiteral("\uFF21"), nul(), QStringLiteral("A\n"),
    };
    for (const QString& text : refused) {
        const auto slot = RecipeSlot::create(text);
        ASSERT_FALSE(slot.has_value()) << text.toStdString();
        // The two constructors agree on what is valid and differ in their answer: create gives the
        // issue, fromRawValue only an absent value.
        EXPECT_EQ(slot.error(), RecipeContentIssue::invalidSlot());
        EXPECT_EQ(RecipeSlot::fromRawValue(text), std::nullopt);
    }
}

TEST(RecipeSlot, SortsDigitsBeforeLetters)
{
    std::vector<RecipeSlot> slots;
    for (const char* text : {"Z", "A", "9", "0", "K", "1"}) {
        slots.push_back(*RecipeSlot::fromRawValue(QString::fromLatin1(text)));
    }
    // Sorting uses the slot's own less-than operator. The result follows ASCII, where digits come
    // before capital letters.
    std::sort(slots.begin(), slots.end());
    QString order;
    for (const RecipeSlot& slot : slots) {
        order += slot.rawValue();
    }
    EXPECT_EQ(order, QStringLiteral("019AKZ"));
}

// JSON -----------------------------------------------------------------------

TEST(RecipeJson, RecipeWritesEveryFieldAndReadsItBack)
{
    // The second date is negative, so times before the reference point must survive too.
    // Whole-number dates are written with a fraction, as -3.0, because they are stored as floating
    // point.
    const Recipe recipe{uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"), QStringLiteral("Standup"), true, Date(10.5),
                        Date(-3.0)};
    const nlohmann::json json = recipe;
    EXPECT_EQ(json.dump(), R"({"createdAt":10.5,"id":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","isFavorite":true,)"
                           R"("name":"Standup","updatedAt":-3.0})");
    EXPECT_EQ(json.get<Recipe>(), recipe);
}

TEST(RecipeJson, RecipeNeedsEveryKeyAndIgnoresUnknownOnes)
{
    const auto document = nlohmann::json::parse(
        R"({"id":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","name":"x","isFavorite":false,"createdAt":1,"updatedAt":2,)"
        R"("color":"blue"})");
    // The complete document has to decode first. Without that, the missing-key cases below could
    // fail for some other reason and still look right. The dates are whole numbers here and are
    // accepted as well.
    EXPECT_TRUE(decodeJson<Recipe>(document).has_value());
    for (const char* key : {"id", "name", "isFavorite", "createdAt", "updatedAt"}) {
        nlohmann::json missing = document;
        missing.erase(key);
        EXPECT_EQ(decodeJson<Recipe>(missing), std::nullopt) << key;
    }
    nlohmann::json nullName = document;
    // A required key set to null is refused like a missing one.
    nullName["name"] = nullptr;
    EXPECT_EQ(decodeJson<Recipe>(nullName), std::nullopt);
}

TEST(RecipeJson, RevisionWritesOptionalKeysOnlyWhenPresent)
{
    RecipeRevision revision = literal(QStringLiteral("Prompt"));
    // The text is stored under the key "template", not under the member's name. Topic and
    // provenance are left out when absent instead of being written as null.
    EXPECT_EQ(nlohmann::json(revision).dump(),
              R"({"contentKind":"literalPrompt","createdAt":700000000.0,"id":"11111111-1111-4111-8111-111111111111",)"
              R"("recipeID":"22222222-2222-4222-8222-222222222222","revisionNumber":1,"syntaxVersion":1,)"
              R"("template":"Prompt"})");
    revision.topic = QStringLiteral("Ops");
    revision.provenance = manual();
    const nlohmann::json json = revision;
    EXPECT_EQ(json.at("topic"), "Ops");
    EXPECT_EQ(json.at("provenance").dump(), R"({"isPartial":false,"isTruncated":false,"sourceKind":"manual"})");
    // Reading the full form back gives an equal revision, so no field is lost with both optional
    // parts present.
    EXPECT_EQ(json.get<RecipeRevision>(), revision);
}

TEST(RecipeJson, RevisionWithoutVersionAndKindReadsAsAVersionOneSlotTemplate)
{
    const auto document = nlohmann::json::parse(
        R"({"id":"11111111-1111-4111-8111-111111111111","recipeID":"22222222-2222-4222-8222-222222222222",)"
        R"("revisionNumber":2,"template":"Hi {{name}}","createdAt":5,"future":[1,2]})");
    const auto revision = decodeJson<RecipeRevision>(document);
    ASSERT_TRUE(revision.has_value());
    // A record that lacks these two keys is taken as a version 1 template. These defaults decide
    // how its text is interpreted later: here {{name}} remains a slot.
    EXPECT_EQ(revision->syntaxVersion, 1);
    EXPECT_EQ(revision->contentKind, RecipeContentKind::SlotTemplate);
    EXPECT_EQ(revision->topic, std::nullopt);
    EXPECT_EQ(revision->provenance, std::nullopt);
    EXPECT_EQ(revision->revisionNumber, 2);

    // For the optional keys, null means the same as absent, including the version, which again
    // falls back to 1.
    nlohmann::json nulls = document;
    nulls["topic"] = nullptr;
    nulls["provenance"] = nullptr;
    nulls["syntaxVersion"] = nullptr;
    EXPECT_EQ(decodeJson<RecipeRevision>(nulls), revision);

    // These keys have no default, so leaving out any one of them refuses the record.
    for (const char* key : {"id", "recipeID", "revisionNumber", "template", "createdAt"}) {
        nlohmann::json missing = document;
        missing.erase(key);
        EXPECT_EQ(decodeJson<RecipeRevision>(missing), std::nullopt) << key;
    }
}

TEST(RecipeJson, RevisionReadingTakesExactIntegersAndNeverValidates)
{
    // The number is 0 and the text empty, and validation refuses both. Reading still succeeds, so
    // code that takes a revision from JSON has to call validate before relying on it.
    auto document = nlohmann::json::parse(
        R"({"id":"11111111-1111-4111-8111-111111111111","recipeID":"22222222-2222-4222-8222-222222222222",)"
        R"("revisionNumber":0,"template":"","createdAt":5,"syntaxVersion":2.0,"contentKind":"literalPrompt"})");
    const auto revision = decodeJson<RecipeRevision>(document);
    ASSERT_TRUE(revision.has_value());
    EXPECT_EQ(revision->revisionNumber, 0);
    // Written as 2.0 in the JSON and read as 2: a floating-point spelling is accepted when its
    // value is whole.
    EXPECT_EQ(revision->syntaxVersion, 2);
    EXPECT_FALSE(revision->validate().has_value());

    // A fraction is refused rather than cut down to 1.
    document["revisionNumber"] = 1.5;
    EXPECT_EQ(decodeJson<RecipeRevision>(document), std::nullopt);
    // Restores a readable number, so the unknown content kind is the only reason left for the next
    // refusal. An unknown kind does not fall back to the default; only a missing key does.
    document["revisionNumber"] = 1;
    document["contentKind"] = "prompt";
    EXPECT_EQ(decodeJson<RecipeRevision>(document), std::nullopt);
}

TEST(RecipeJson, ProvenanceNeedsItsThreeKeys)
{
    const auto document = nlohmann::json::parse(
        R"({"sourceKind":"clipboard","isPartial":true,"isTruncated":false,)"
        R"("resultID":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","extra":1})");
    const auto provenance = decodeJson<RecipeProvenance>(document);
    ASSERT_TRUE(provenance.has_value());
    // Identifiers are compared as values, so the letter case in the JSON makes no difference.
    EXPECT_EQ(provenance->resultID, uuid("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"));
    EXPECT_TRUE(provenance->isPartial);
    for (const char* key : {"sourceKind", "isPartial", "isTruncated"}) {
        nlohmann::json missing = document;
        missing.erase(key);
        EXPECT_EQ(decodeJson<RecipeProvenance>(missing), std::nullopt) << key;
    }
    // What encoded() writes reads back as an equal record.
    EXPECT_EQ(decodeJson<RecipeProvenance>(nlohmann::json::parse(encodedText(*provenance).toStdString())), provenance);
}

TEST(RecipeJson, BindingRoundTripsAndItsSlotMustBeValid)
{
    // The slot is a digit, yet it is written as a string in the JSON below.
    const RecipeSlotBinding binding{uuid("11111111-1111-4111-8111-111111111111"), *RecipeSlot::fromRawValue(u"7"),
                                    uuid("22222222-2222-4222-8222-222222222222"),
                                    uuid("33333333-3333-4333-8333-333333333333")};
    const nlohmann::json json = binding;
    EXPECT_EQ(json.dump(), R"({"id":"11111111-1111-4111-8111-111111111111",)"
                           R"("recipeID":"22222222-2222-4222-8222-222222222222",)"
                           R"("revisionID":"33333333-3333-4333-8333-333333333333","slot":"7"})");
    EXPECT_EQ(json.get<RecipeSlotBinding>(), binding);

    nlohmann::json lowerCase = json;
    lowerCase["slot"] = "a";
    // The wrong letter case is a content fault and is thrown as an error that carries the issue,
    // so the caller can say what was wrong. The failure line runs only if nothing was thrown.
    try {
        (void)lowerCase.get<RecipeSlotBinding>();
        ADD_FAILURE() << "a lower-case slot was read";
    } catch (const RecipeContentIssueError& error) {
        EXPECT_EQ(error.issue, RecipeContentIssue::invalidSlot());
    }
    // A number is the wrong JSON type and is refused by the JSON library, before the slot rule can
    // apply. A digit slot is not converted from a number.
    nlohmann::json number = json;
    number["slot"] = 7;
    EXPECT_THROW((void)number.get<RecipeSlotBinding>(), nlohmann::json::type_error);
    nlohmann::json missing = json;
    missing.erase("revisionID");
    // A missing key is reported by an absent value here, because decodeJson does not let that
    // exception through.
    EXPECT_EQ(decodeJson<RecipeSlotBinding>(missing), std::nullopt);
}

TEST(RecipeStoreIssue, RecordIssuesMapToTheirCases)
{
    // Validation, template and content issues keep their payload under a case of their own.
    EXPECT_EQ(RecipeStoreIssue::fromRecordIssue(RecipeValidationIssue::blankName()),
              RecipeStoreIssue::validation(RecipeValidationIssue::blankName()));
    EXPECT_EQ(RecipeStoreIssue::fromRecordIssue(RecipeTemplate::ParseIssue::blankTemplate()),
              RecipeStoreIssue::templateIssue(RecipeTemplate::ParseIssue::blankTemplate()));
    EXPECT_EQ(RecipeStoreIssue::fromRecordIssue(RecipeContentIssue::invalidTopic()),
              RecipeStoreIssue::content(RecipeContentIssue::invalidTopic()));
    // An encoding fault has no case of its own. It becomes a storage failure of a write, since the
    // value has no form that could be stored.
    EXPECT_EQ(RecipeStoreIssue::fromRecordIssue(RecipeEncodingError{}),
              RecipeStoreIssue::storageFailure({StorageIssue::Operation::Write,
                                                StorageIssue::Reason::UnrepresentableValue}));
    // Payloads count for equality.
    EXPECT_NE(RecipeStoreIssue::validation(RecipeValidationIssue::nameTooManyBytes(320)),
              RecipeStoreIssue::validation(RecipeValidationIssue::nameTooManyBytes(80)));
    // The same holds for which limit was reached: two limits give two different issues.
    EXPECT_NE(RecipeStoreIssue::limitReached(RecipeStorageLimit::Recipes),
              RecipeStoreIssue::limitReached(RecipeStorageLimit::TotalRevisions));
}

// A line about the name says what is true of the name as it reads now.
TEST(RecipeStoreIssue, ANameIssueFollowsTheNameAndOthersStay)
{
    using Issue = RecipeStoreIssue;
    // Used as the shown issue in several rows and, for a name that is still blank, as the expected
    // one too.
    const Issue blank = Issue::validation(RecipeValidationIssue::blankName());
    // Each row gives the issue on display, the name as it reads now and the issue expected
    // afterwards. The name is validated again only if the issue shown is about the name. An issue
    // can therefore vanish, stay or change, as when a blank name becomes one of 81 letters. With
    // nothing shown, an empty name does not raise a new issue.
    const struct {
        const char* why;
        std::optional<Issue> shown;
        QString name;
        std::optional<Issue> after;
    } cases[] = {
        {"a name is typed", blank, QStringLiteral("Notes"), std::nullopt},
        {"still only spaces", blank, QStringLiteral("  \n"), blank},
        {"now too long", blank, QString(81, QLatin1Char('x')),
         Issue::validation(RecipeValidationIssue::nameTooManyGraphemes(80))},
        {"a NUL fixed", Issue::validation(RecipeValidationIssue::nameContainsNUL()), QStringLiteral("ab"),
         std::nullopt},
        {"nothing shown", std::nullopt, QString(), std::nullopt},
        {"not about the name", Issue::slotConflict(), QStringLiteral("Notes"), Issue::slotConflict()},
        {"about the text", Issue::content(RecipeContentIssue::emptyLiteral()), QString(),
         Issue::content(RecipeContentIssue::emptyLiteral())},
        {"about a query", Issue::validation(RecipeValidationIssue::queryTooManyBytes(512)), QStringLiteral("Notes"),
         Issue::validation(RecipeValidationIssue::queryTooManyBytes(512))},
    };
    for (const auto& row : cases) {
        // The row's reason is added to the failure message, because the loop would otherwise not
        // show which case failed.
        EXPECT_EQ(Issue::followingName(row.shown, row.name), row.after) << row.why;
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
