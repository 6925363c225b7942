/*
 * Checks how Uuid moves between sixteen bytes, hyphenated text and QUuid, and how it is generated,
 * ordered and hashed. One sample is held as bytes, upper-case text and lower-case text, so these
 * three constants must change together. Texts given as QString go through parseBoth, which runs
 * the UTF-16 and UTF-8 parsers on the same input and returns one answer for the test to judge.
 */
#include "foundation/Uuid.h"

#include "support/Printers.h"

#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

const Uuid::Bytes kSampleBytes = {0x12, 0x3E, 0x45, 0x67, 0xE8, 0x9B, 0x12, 0xD3,
                                  0xA4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};
const char kSampleUpper[] = "123E4567-E89B-12D3-A456-426614174000";
const char kSampleLower[] = "123e4567-e89b-12d3-a456-426614174000";

// Both parsers must give the same answer for every text.
std::optional<Uuid> parseBoth(const QString& text)
{
    // The two parsers see different lengths once a character leaves ASCII: a full-width zero in
    // the sample gives 36 UTF-16 units but 38 UTF-8 bytes. A disagreement is recorded without
    // stopping the test.
    const auto fromText = Uuid::parse(QStringView(text));
    const QByteArray utf8 = text.toUtf8();
    const auto fromUtf8 = Uuid::parse(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    EXPECT_EQ(fromText, fromUtf8) << "parsers disagree on " << utf8.toStdString();
    return fromText;
}

TEST(Uuid, ParsesEitherCaseAndWritesBothForms)
{
    for (const char* text : {kSampleUpper, kSampleLower, "123e4567-E89B-12d3-A456-426614174000"}) {
        SCOPED_TRACE(text);
        const auto uuid = parseBoth(QLatin1String(text));
        ASSERT_TRUE(uuid.has_value());
        EXPECT_EQ(uuid->bytes(), kSampleBytes);
        EXPECT_EQ(uuid->upperText(), QLatin1String(kSampleUpper));
        EXPECT_EQ(uuid->lowerText(), QLatin1String(kSampleLower));
    }
}

TEST(Uuid, RefusesAnythingButTheHyphenatedForm)
{
    const QString sample = QLatin1String(kSampleLower);
    auto replaced = [&](qsizetype index, QChar character) {
        QString text = sample;
        text[index] = character;
        return text;
    };
    struct Case {
        const char* name;
        QString text;
    };
    // Several rows keep the full 36 characters, so a length check alone cannot refuse them: the
    // moved hyphen gives groups of 7, 5, 4, 4 and 12. Index 8 is the first hyphen and 35 the last
    // digit.
    const std::vector<Case> cases = {
        {"empty", QString()},
        {"one short", sample.chopped(1)},
        {"one long", sample + QLatin1Char('0')},
        {"braces", QLatin1Char('{') + sample + QLatin1Char('}')},
        {"URN", QStringLiteral("urn:uuid:") + sample},
        {"no hyphens", QString(sample).remove(QLatin1Char('-'))},
        {"leading space", QLatin1Char(' ') + sample.chopped(1)},
        {"trailing newline", sample.chopped(1) + QLatin1Char('\n')},
        {"hyphen moved", QStringLiteral("123e456-7e89b-12d3-a456-426614174000")},
        {"hyphen replaced", replaced(8, QLatin1Char('_'))},
        {"hex digit replaced by hyphen", replaced(0, QLatin1Char('-'))},
        {"letter past f", replaced(3, QLatin1Char('g'))},
        {"plus sign", replaced(0, QLatin1Char('+'))},
        {"NUL", replaced(35, QChar(u'\0'))},
        {"full-width digit", replaced(0, QChar(u'\uFF10'))},
        {"Arabic-Indic digit", replaced(0, QChar(u'\u0660'))},
        {"non-breaking hyphen", replaced(8, QChar(u'\u2011'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseBoth(c.text).has_value());
    }
}

TEST(Uuid, Utf8ParserRefusesNonAsciiBytesOfTheRightLength)
{
    // Overwriting one byte keeps the length at 36, so the digit check itself has to refuse it.
    std::string text = kSampleLower;
    for (const char byte : {'\xC3', '\xB0', '\xFF'}) {
        text[0] = byte;
        EXPECT_FALSE(Uuid::parse(std::string_view(text)).has_value());
    }
}

TEST(Uuid, NilIsAllZeros)
{
    EXPECT_TRUE(Uuid().isNil());
    EXPECT_EQ(Uuid().upperText(), QStringLiteral("00000000-0000-0000-0000-000000000000"));
    EXPECT_EQ(parseBoth(QStringLiteral("00000000-0000-0000-0000-000000000000")), Uuid());
    EXPECT_FALSE(Uuid(kSampleBytes).isNil());
}

TEST(Uuid, GeneratesDistinctRandomVersion4Identifiers)
{
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        const Uuid uuid = Uuid::generate();
        // The high half of byte 6 is the version and the top two bits of byte 8 the variant: 0x4F
        // >> 4 is 4, and 0xBF & 0xC0 is 0x80.
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] & 0xC0, 0x80);
        EXPECT_TRUE(seen.insert(uuid).second);
    }
}

TEST(Uuid, ConvertsToAndFromQUuid)
{
    const Uuid sample(kSampleBytes);
    // QUuid keeps its first three groups as integers, so comparing its text shows up a swapped
    // byte order.
    const QUuid quuid = sample.toQUuid();
    EXPECT_EQ(quuid.toString(QUuid::WithoutBraces), QLatin1String(kSampleLower));
    EXPECT_EQ(Uuid::fromQUuid(quuid), sample);
    EXPECT_EQ(Uuid::fromQUuid(QUuid()), Uuid());
}

TEST(Uuid, OrdersAsItsTextAndHashesByValue)
{
    std::vector<Uuid> uuids = {Uuid(kSampleBytes), Uuid()};
    for (int i = 0; i < 50; ++i) {
        uuids.push_back(Uuid::generate());
    }
    uuids.push_back(*Uuid::parse(QStringView(u"ffffffff-ffff-ffff-ffff-ffffffffffff")));
    uuids.push_back(*Uuid::parse(QStringView(u"a0000000-0000-0000-0000-000000000000")));
    // 0x9F beside 0xA0 tests the step from digit to letter, as '9' sorts before both 'A' and 'a'.
    // The 0xFF value must come last, which a comparison of signed bytes would get wrong.
    uuids.push_back(*Uuid::parse(QStringView(u"9fffffff-ffff-ffff-ffff-ffffffffffff")));

    std::vector<Uuid> byValue = uuids;
    std::ranges::sort(byValue);
    std::vector<Uuid> byText = uuids;
    std::ranges::sort(byText, {}, &Uuid::upperText);
    EXPECT_EQ(byValue, byText);
    std::ranges::sort(byText, {}, &Uuid::lowerText);
    EXPECT_EQ(byValue, byText);

    const Uuid copy = *Uuid::parse(kSampleUpper);
    EXPECT_EQ(std::hash<Uuid>()(copy), std::hash<Uuid>()(Uuid(kSampleBytes)));
    EXPECT_EQ(qHash(copy, 7), qHash(Uuid(kSampleBytes), 7));
    // The size matches only if the 55 values differ. A version 4 value cannot equal the five fixed
    // ones, whose version digits are 1, 0, f, 0 and f.
    const QSet<Uuid> set(uuids.begin(), uuids.end());
    EXPECT_EQ(set.size(), static_cast<qsizetype>(uuids.size()));
    EXPECT_TRUE(set.contains(copy));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
