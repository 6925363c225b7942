/*
 * Checks the text helpers: UTF-8 sizes, prefixes and decoding, grapheme clusters, white space,
 * folding and number formatting. Most tests walk a table of inputs with expected results, and a
 * trace names the failing row. Where a second source of truth exists, such as Qt's encoder and
 * boundary finder or the C library's printf, results are compared with it too, over generated text
 * or many values. The number tests change process-wide locale settings, so they hold a scope
 * object that puts them back.
 */
#include "foundation/Text.h"

#include "support/Printers.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace text;

const QChar kHighSurrogate(char16_t(0xD83D));
const QChar kLowSurrogate(char16_t(0xDE00));

QString withLoneSurrogates(QStringView before, QChar surrogate, QStringView after)
{
    return before.toString() + surrogate + after.toString();
}

// ---- UTF-8 byte counts and prefixes ----

TEST(TextUtf8, ByteCountMatchesTheEncodedSize)
{
    struct Case {
        const char* name;
        QString text;
        qsizetype bytes;
    };
    // The long row repeats five UTF-16 units that take 1 + 2 + 3 + 4 = 10 bytes: 21 * 10 plus the
    // final letter gives 211. The odd length of five moves the pair to a different offset in each
    // repeat. The NUL row is 37 + 1 + 2 = 40 bytes.
    const std::vector<Case> cases = {
        {"empty", QString(), 0},
        {"ASCII", QStringLiteral("abc"), 3},
        {"two-byte edges", QStringLiteral("\u0080\u07FF"), 4},
        {"three-byte edges", QStringLiteral("\u0800\uFFFF"), 6},
        {"euro sign", QStringLiteral("€"), 3},
        {"pair", QStringLiteral("😀"), 4},
        {"mixed", QStringLiteral("aé€😀"), 10},
        {"highest scalar", QStringLiteral("\U0010FFFF"), 4},
        // Long enough to be counted many units at a time, pairs at every offset.
        {"long and mixed", QStringLiteral("a\u00e9\u20ac\U0001F600").repeated(21) + u'b', 211},
        {"a NUL far in", QString(37, u'a') + QChar(u'\0') + QStringLiteral("\u00e9"), 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8ByteCount(c.text), c.bytes);
        // Holds because these rows are well-formed; with a lone surrogate Qt's encoder gives
        // another size, as the next test shows.
        EXPECT_EQ(utf8ByteCount(c.text), c.text.toUtf8().size());
        EXPECT_EQ(utf8Measure(c.text).holdsNul, c.text.contains(QChar(u'\0')));
    }
}

TEST(TextUtf8, LoneSurrogateCountsAsAReplacementCharacter)
{
    struct Case {
        const char* name;
        QString text;
        qsizetype bytes;
    };
    // A lone surrogate costs three bytes, the size of U+FFFD, so "a" and a high half take 1 + 3 =
    // 4. In the last row the first high half is followed by another high half, not a low one: it
    // counts 3 and the pair after it 4.
    const std::vector<Case> cases = {
        {"high at the end", withLoneSurrogates(u"a", kHighSurrogate, u""), 4},
        {"low alone", withLoneSurrogates(u"a", kLowSurrogate, u"b"), 5},
        {"low then high", QString(kLowSurrogate) + kHighSurrogate, 6},
        {"high, then a pair", QString(kHighSurrogate) + QStringLiteral("😀"), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8ByteCount(c.text), c.bytes);
    }
    // Qt's own encoder writes '?' instead, so the count is an upper bound there.
    EXPECT_EQ(withLoneSurrogates(u"a", kHighSurrogate, u"").toUtf8(), QByteArray("a?"));
}

TEST(TextUtf8, StringPrefixCutsBetweenScalars)
{
    struct Case {
        QString text;
        qsizetype maxBytes;
        QString expected;
    };
    // A scalar is taken whole or not at all. "a😀" needs 1 + 4 = 5 bytes, so a limit of 4 leaves
    // just "a" and one byte unused. A negative limit acts like zero, and a limit past the end
    // gives the whole text.
    const std::vector<Case> cases = {
        {QStringLiteral("abc"), -1, QString()},
        {QStringLiteral("abc"), 0, QString()},
        {QStringLiteral("abc"), 2, QStringLiteral("ab")},
        {QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {QStringLiteral("abc"), 1000, QStringLiteral("abc")},
        {QStringLiteral("aé"), 2, QStringLiteral("a")},
        {QStringLiteral("aé"), 3, QStringLiteral("aé")},
        {QStringLiteral("ééé"), 5, QStringLiteral("éé")},
        {QStringLiteral("ééé"), 6, QStringLiteral("ééé")},
        {QStringLiteral("€x"), 2, QString()},
        {QStringLiteral("€x"), 3, QStringLiteral("€")},
        // Counting UTF-16 units as three bytes each would keep half the pair.
        {QStringLiteral("a😀"), 4, QStringLiteral("a")},
        {QStringLiteral("a😀"), 5, QStringLiteral("a😀")},
        {QStringLiteral("😀😀"), 7, QStringLiteral("😀")},
        {withLoneSurrogates(u"a", kHighSurrogate, u"b"), 3, QStringLiteral("a")},
        {withLoneSurrogates(u"a", kHighSurrogate, u"b"), 4, withLoneSurrogates(u"a", kHighSurrogate, u"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " within " + std::to_string(c.maxBytes));
        EXPECT_EQ(prefixWithinUtf8Bytes(c.text, c.maxBytes), c.expected);
    }
}

TEST(TextUtf8, BytePrefixNeverSplitsASequence)
{
    struct Case {
        QByteArray utf8;
        qsizetype maxBytes;
        QByteArray expected;
    };
    // The literals are split before "b" and "ab" because a hex escape swallows every hex digit
    // that follows it. The last two rows differ in the final byte kept: at 1 it is the lead byte,
    // which wants three bytes and is dropped; at 2 it is "a", complete in itself, so the broken
    // lead before it stays.
    const std::vector<Case> cases = {
        {"abc", -1, ""},
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {"\xC3\xA9", 1, ""},
        {"a\xC3\xA9", 2, "a"},
        {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"\xE2\x82\xAC", 2, ""},
        {"\xE2\x82\xAC!", 3, "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", 3, ""},
        {"a\xF0\x9F\x98\x80" "b", 4, "a"},
        {"a\xF0\x9F\x98\x80" "b", 5, "a\xF0\x9F\x98\x80"},
        // Bytes that cannot start a sequence stand for themselves.
        {"\x80\x80\x80\x80", 2, "\x80\x80"},
        {"\xFF\xFF\xFF", 2, "\xFF\xFF"},
        // A lead byte whose sequence is broken off still claims its length.
        {"\xE2" "ab", 1, ""},
        {"\xE2" "ab", 2, "\xE2" "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8.toHex(' ').toStdString() + " within " + std::to_string(c.maxBytes));
        EXPECT_EQ(prefixWithinUtf8Bytes(QByteArrayView(c.utf8), c.maxBytes), c.expected);
    }
}

TEST(TextUtf8, BothPrefixesAreTheLongestThatFitAndAgree)
{
    const QString text = QStringLiteral("Aé€😀 x\u0301👨‍👩‍👧\U0010FFFF\u07FF\u0800z");
    const QByteArray utf8 = text.toUtf8();
    // Runs one past the full size, so both the exact fit and a limit larger than the text are
    // covered.
    for (qsizetype maxBytes = 0; maxBytes <= utf8.size() + 1; ++maxBytes) {
        SCOPED_TRACE(maxBytes);
        const QString prefix = prefixWithinUtf8Bytes(text, maxBytes);
        ASSERT_TRUE(text.startsWith(prefix));
        EXPECT_LE(utf8ByteCount(prefix), maxBytes);
        if (prefix.size() < text.size()) {
            // One more scalar would not fit.
            const qsizetype next = text[prefix.size()].isHighSurrogate() ? 2 : 1;
            // Together with the check that the prefix fits, this proves it is the longest one. The
            // step is two units for a pair, since half a pair would be measured as a replacement
            // character.
            EXPECT_GT(utf8ByteCount(QStringView(text).first(prefix.size() + next)), maxBytes);
        }
        // The byte version cuts the encoded text at the same scalar as the string version.
        EXPECT_EQ(prefixWithinUtf8Bytes(QByteArrayView(utf8), maxBytes), prefix.toUtf8());
    }
}

// ---- Grapheme clusters ----

QString referencePrefix(const QString& text, qsizetype count)
{
    if (count <= 0) {
        return {};
    }
    // Slow but simple yardstick: the finder sees the whole text, and its n-th boundary after the
    // start is where the first n clusters end.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype found = 0;
    for (qsizetype boundary = finder.toNextBoundary(); boundary != -1; boundary = finder.toNextBoundary()) {
        if (++found == count) {
            return text.first(boundary);
        }
    }
    // Fewer clusters than asked for: the whole text is the answer.
    return text;
}

// Three emoji held together by zero-width joiners: eight UTF-16 units, one cluster.
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
const QString kThumbWithTone = QStringLiteral("\U0001F44D\U0001F3FD");
// Two regional indicators of two units each, so `first(2)` of this string is a single indicator.
const QString kGermanFlag = QStringLiteral("\U0001F1E9\U0001F1EA");
const QString kRegionalF = QStringLiteral("\U0001F1EB");

TEST(TextGraphemes, CountsUserPerceivedCharacters)
{
    struct Case {
        const char* name;
        QString text;
        qsizetype count;
    };
    // Regional indicators pair up two by two, so three in a row make one flag and one left over,
    // hence 2. A mark with nothing before it is a cluster of its own.
    const std::vector<Case> cases = {
        {"empty", QString(), 0},
        {"ASCII", QStringLiteral("abc"), 3},
        {"combining marks", QStringLiteral("e\u0301\u0302x"), 2},
        {"leading mark", QStringLiteral("\u0301a"), 2},
        {"CR LF is one", QStringLiteral("\r\n"), 1},
        {"LF CR is two", QStringLiteral("\n\r"), 2},
        {"pair", QStringLiteral("😀"), 1},
        {"emoji ZWJ sequence", kFamily, 1},
        {"emoji modifier", kThumbWithTone, 1},
        {"two flags", kGermanFlag + QStringLiteral("\U0001F1EB\U0001F1F7"), 2},
        {"odd regional indicator", kGermanFlag + kRegionalF, 2},
        {"Hangul jamo", QStringLiteral("\u1100\u1161\u11A8"), 1},
        {"Hangul syllables", QStringLiteral("한국"), 2},
        {"lone surrogate", QString(kHighSurrogate), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphemeCount(c.text), c.count);
    }
}

TEST(TextGraphemes, PrefixTakesWholeClusters)
{
    const QString longCluster = QStringLiteral("a") + QString(1000, QChar(u'\u0301'));
    // Pairing starts at the first indicator, so the leading F shifts all the flags after it: with
    // D and E for the flag's halves, the text reads FD ED ED and so on. Two clusters are therefore
    // F, D, E, D, which is what the table expects.
    const QString flags = kRegionalF + kGermanFlag.repeated(100);
    struct Case {
        const char* name;
        QString text;
        qsizetype count;
        QString expected;
    };
    // The long cluster is one letter with 1000 marks, so code that looks at a limited stretch must
    // go on until the cluster really ends. The large text asks for 80 clusters out of 262144.
    const std::vector<Case> cases = {
        {"zero", QStringLiteral("abc"), 0, QString()},
        {"negative", QStringLiteral("abc"), -1, QString()},
        {"empty text", QString(), 3, QString()},
        {"ASCII", QStringLiteral("abcdef"), 2, QStringLiteral("ab")},
        {"combining", QStringLiteral("e\u0301e\u0301"), 1, QStringLiteral("e\u0301")},
        {"ZWJ sequence", kFamily + QStringLiteral("x"), 1, kFamily},
        {"CR LF", QStringLiteral("\r\n\r\n"), 1, QStringLiteral("\r\n")},
        {"count equal to the clusters", QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {"count past the clusters", QStringLiteral("e\u0301"), 5, QStringLiteral("e\u0301")},
        {"cluster longer than any early window", longCluster + QStringLiteral("b"), 1, longCluster},
        {"regional indicators pair from the start", flags, 2, kRegionalF + kGermanFlag + kGermanFlag.first(2)},
        {"large ASCII text", QString(262144, QChar(u'x')), 80, QString(80, QChar(u'x'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphemePrefix(c.text, c.count), c.expected);
    }
}

TEST(TextGraphemes, PrefixAgreesWithAFinderOverTheWholeText)
{
    // Mixed texts put every kind of cluster, and clusters longer than the first
    // window, across the window's edges.
    const std::vector<QString> fragments = {
        QStringLiteral("a"),
        QStringLiteral(" "),
        QStringLiteral("e\u0301"),
        QStringLiteral("\u0301"),
        QStringLiteral("o") + QString(40, QChar(u'\u0308')),
        QStringLiteral("😀"),
        kFamily,
        kThumbWithTone,
        QStringLiteral("\u200D"),
        kGermanFlag,
        kRegionalF,
        kRegionalF.repeated(31),
        QStringLiteral("\r\n"),
        QStringLiteral("\r"),
        QStringLiteral("\n"),
        QStringLiteral("\u1100"),
        QStringLiteral("\u1161"),
        QStringLiteral("\u11A8"),
        QStringLiteral("한"),
        QString(kHighSurrogate),
    };
    // The fixed seed makes a failing round come back on the next run. The distributions are not
    // specified bit for bit, so another standard library may build other texts.
    std::mt19937 random(20240611);
    // Both bounds are inclusive, hence the minus one.
    std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
    std::uniform_int_distribution<int> length(0, 150);
    for (int round = 0; round < 200; ++round) {
        QString text;
        for (int fragment = length(random); fragment > 0; --fragment) {
            text += fragments[pick(random)];
        }
        // Counted from the finished text, not from the fragments, because neighbours can merge: a
        // joiner or a combining mark attaches to what comes before it.
        const qsizetype total = graphemeCount(text);
        for (qsizetype count = 0; count <= total + 1; ++count) {
            const QString prefix = graphemePrefix(text, count);
            // Compared by hand so the test stops at the first mismatch and does not report one for
            // every later count.
            if (prefix != referencePrefix(text, count)) {
                ADD_FAILURE() << "round " << round << ", count " << count << " of " << total;
                return;
            }
        }
        EXPECT_EQ(graphemePrefix(text, total), text);
        // Counting the clusters of a prefix must give back the number asked for, so no cut may
        // create or lose a cluster.
        EXPECT_EQ(graphemeCount(graphemePrefix(text, total / 2)), total / 2);
    }
}

// ---- White space ----

TEST(TextWhiteSpace, TrimsUnicodeWhiteSpaceAndLineBreaksAtBothEnds)
{
    struct Case {
        const char* name;
        QString text;
        QString expected;
    };
    // Looking invisible is not enough to be trimmed: the zero-width space, the byte order mark and
    // NUL all stay, while U+0085 and the no-break space go. White space between other characters
    // is left as it is.
    const std::vector<Case> cases = {
        {"empty", QString(), QString()},
        {"only white space", QStringLiteral(" \t\n"), QString()},
        {"ASCII controls U+0009 to U+000D", QStringLiteral("\t\n\v\f\r x \t\n\v\f\r"), QStringLiteral("x")},
        {"next line", QStringLiteral("\u0085x\u0085"), QStringLiteral("x")},
        {"space separators", QStringLiteral("\u00A0\u1680\u2000\u200A\u202F\u205F\u3000x\u3000"), QStringLiteral("x")},
        {"line and paragraph separators", QStringLiteral("\u2028x\u2029"), QStringLiteral("x")},
        {"inner white space stays", QStringLiteral(" a \n\u00A0b "), QStringLiteral("a \n\u00A0b")},
        {"zero-width space is not white space", QStringLiteral("\u200Bx\u200B"), QStringLiteral("\u200Bx\u200B")},
        {"byte order mark is not white space", QStringLiteral("\uFEFFx"), QStringLiteral("\uFEFFx")},
        {"Mongolian vowel separator is a format character", QStringLiteral("\u180Ex"), QStringLiteral("\u180Ex")},
        {"unit separator is not white space", QStringLiteral("\u001Fx\u001C"), QStringLiteral("\u001Fx\u001C")},
        {"NUL is not white space", QString(QChar(u'\0')), QString(QChar(u'\0'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimmed(c.text), c.expected);
        // A text is blank exactly when trimming leaves nothing. Empty text is therefore blank, and
        // a lone NUL is not.
        EXPECT_EQ(isBlank(c.text), c.expected.isEmpty());
    }
}

TEST(TextWhiteSpace, FindsNul)
{
    EXPECT_FALSE(containsNul(QString()));
    // U+0001 shows that other control characters do not count as NUL.
    EXPECT_FALSE(containsNul(QStringLiteral("abc\u0001")));
    EXPECT_TRUE(containsNul(QString(QChar(u'\0'))));
    EXPECT_TRUE(containsNul(QStringLiteral("ab") + QChar(u'\0') + QStringLiteral("c")));
}

// ---- Folding ----

TEST(TextFolding, CaseFoldIsFullUnicodeFolding)
{
    struct Case {
        QString text;
        QString folded;
    };
    // Full folding may lengthen a text: U+0390 is one unit and becomes three. Offsets in folded
    // text therefore do not carry over to the original.
    const std::vector<Case> cases = {
        {QStringLiteral("Straße"), QStringLiteral("strasse")},
        {QStringLiteral("STRASSE"), QStringLiteral("strasse")},
        {QStringLiteral("\u1E9E"), QStringLiteral("ss")},
        {QStringLiteral("\uFB01le"), QStringLiteral("file")},
        {QStringLiteral("\u0130"), QStringLiteral("i\u0307")},
        {QStringLiteral("\u0149"), QStringLiteral("\u02BCn")},
        {QStringLiteral("\u1FBC"), QStringLiteral("\u03B1\u03B9")},
        {QStringLiteral("\u0390"), QStringLiteral("\u03B9\u0308\u0301")},
        {QStringLiteral("\uFB17"), QStringLiteral("\u0574\u056D")},
        // Final sigma folds with the others.
        {QStringLiteral("ΌΣΟΣ όσος"), QStringLiteral("όσοσ όσοσ")},
        // Cherokee folds to its capital letters.
        {QStringLiteral("\uAB70"), QStringLiteral("\u13A0")},
        {QStringLiteral("\U00010400"), QStringLiteral("\U00010428")},
        // No locale rules: dotless i stays itself.
        {QStringLiteral("\u0131I"), QStringLiteral("\u0131i")},
        // Only case: diacritics and widths stay.
        {QStringLiteral("CAFÉ"), QStringLiteral("café")},
        {QStringLiteral("ＡＢ"), QStringLiteral("ａｂ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(caseFold(c.text), c.folded);
        // Folding what is already folded must change nothing, so folded strings can be compared or
        // folded again freely.
        EXPECT_EQ(caseFold(c.folded), c.folded);
    }
    // ASCII takes a short way; it must agree with the full folding.
    QString ascii;
    // Covers every ASCII character, controls included, so the short way is checked for what it
    // must leave alone as well as for the letters.
    for (char16_t unit = 0; unit < 0x80; ++unit) {
        ascii.append(QChar(unit));
    }
    EXPECT_EQ(caseFold(ascii), ascii.toCaseFolded());
    // One letter outside ASCII rules out the short way, and the ASCII part must still come out the
    // same.
    EXPECT_EQ(caseFold(ascii + QStringLiteral("É")), ascii.toCaseFolded() + QStringLiteral("é"));
}

TEST(TextFolding, SearchFoldIgnoresCaseAndDiacritics)
{
    struct Case {
        QString text;
        QString folded;
    };
    // Precomposed "é" and "e" with a separate mark must give the same result, or a search would
    // depend on how the text was typed. "İ" case-folds to "i" with a dot above, so that mark has
    // to go as well. Full-width letters keep their width, since just case and diacritics are
    // dropped.
    const std::vector<Case> cases = {
        {QStringLiteral("Café"), QStringLiteral("cafe")},
        {QStringLiteral("CAFE\u0301"), QStringLiteral("cafe")},
        {QStringLiteral("cafe"), QStringLiteral("cafe")},
        {QStringLiteral("Straße"), QStringLiteral("strasse")},
        {QStringLiteral("STRASSE"), QStringLiteral("strasse")},
        {QStringLiteral("Ångström"), QStringLiteral("angstrom")},
        {QStringLiteral("Việt"), QStringLiteral("viet")},
        {QStringLiteral("İstanbul"), QStringLiteral("istanbul")},
        {QStringLiteral("\uFB01ancée"), QStringLiteral("fiancee")},
        {QStringLiteral("Ἀθῆναι"), QStringLiteral("αθηναι")},
        // Decomposed Hangul is composed again.
        {QStringLiteral("한국"), QStringLiteral("한국")},
        // Letters that have no decomposition keep their strokes.
        {QStringLiteral("ØÆŁ"), QStringLiteral("øæł")},
        // Non-spacing marks outside the Basic Multilingual Plane go too.
        {QStringLiteral("a\U0001D167b"), QStringLiteral("ab")},
        // Spacing and enclosing marks stay; a virama is non-spacing and goes.
        {QStringLiteral("\u0915\u093F"), QStringLiteral("\u0915\u093F")},
        {QStringLiteral("x\u20DD"), QStringLiteral("x\u20DD")},
        {QStringLiteral("\u0915\u094D\u0937"), QStringLiteral("\u0915\u0937")},
        {QStringLiteral("ＡＢ"), QStringLiteral("ａｂ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(searchFold(c.text), c.folded);
    }
}

// ---- Number formatting ----

// Restores Qt's default locale and the C library's numeric locale.
class LocaleScope {
public:
    // Passing a null pointer asks for the current numeric locale without changing it.
    LocaleScope() : qtDefault_(QLocale()), numeric_(std::setlocale(LC_NUMERIC, nullptr)) {}
    ~LocaleScope()
    {
        QLocale::setDefault(qtDefault_);
        std::setlocale(LC_NUMERIC, numeric_.c_str());
    }

    // A copy would restore the settings a second time, at some later moment.
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    QLocale qtDefault_;
    // Held as an owned string because the text `setlocale` returns may be overwritten by its next
    // call.
    std::string numeric_;
};

// Follows the C library's numeric locale, so callers must set that first. The longest output asked
// for is the largest double with 17 decimals: a sign, 309 digits, a point and 17 digits, well
// within the buffer.
std::string printfFixed(double value, int decimals)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

TEST(TextFormatFixed, WritesAsPrintfInTheCLocale)
{
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    // Rounding works on the value actually stored: 0.25 is exact, a true tie, and goes to the even
    // 0.2, while 0.35 is stored slightly low and gives 0.3, and 0.05 slightly high and gives 0.1.
    // The minus sign survives rounding to zero. A negative number of decimals counts as none.
    const std::vector<Case> cases = {
        {0, 1, "0.0"},
        {1234567.891, 2, "1234567.89"},
        {-1.5, 1, "-1.5"},
        {-0.0, 1, "-0.0"},
        {-0.04, 1, "-0.0"},
        // Ties round to even on the exact binary value.
        {0.25, 1, "0.2"},
        {0.35, 1, "0.3"},
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {0.05, 1, "0.1"},
        {1e21, 0, "1000000000000000000000"},
        {0.1, 20, "0.10000000000000000555"},
        {7.0, -3, "7"},
        {std::numeric_limits<double>::infinity(), 1, "inf"},
        {-std::numeric_limits<double>::infinity(), 1, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), 1, "nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formatFixed(c.value, c.decimals), QLatin1String(c.expected));
    }

    LocaleScope scope;
    // The reference must write a point, whatever locale was set before; the scope above puts the
    // old one back.
    std::setlocale(LC_NUMERIC, "C");
    const std::vector<double> values = {
        0.0, 1.0, 0.5, 1.5, 0.125, 99.95, -2.675, 4.35, 1.0 / 3.0, 0.1 + 0.2, -123.456, 1e-7, 123456.789e3,
        1e300, -1e-300, std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
    };
    for (const double value : values) {
        for (const int decimals : {0, 1, 2, 3, 6, 17}) {
            SCOPED_TRACE(printfFixed(value, 17));
            // Covers values where the stored number and its decimal spelling round differently:
            // 2.675 is stored slightly low, so two decimals give 2.67.
            EXPECT_EQ(formatFixed(value, decimals).toStdString(), printfFixed(value, decimals));
        }
    }
}

TEST(TextFormatFixed, IgnoresAGermanLocale)
{
    // Restores both locales on every way out, including an early return from a failed ASSERT.
    LocaleScope scope;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Confirms that the German default is in force; without it the checks below would pass and
    // prove nothing.
    ASSERT_EQ(QLocale().toString(1234.5, 'f', 1), QStringLiteral("1.234,5"));
    EXPECT_EQ(formatFixed(1234.5, 1), QStringLiteral("1234.5"));
    EXPECT_EQ(formatFixed(-1234567.25, 2), QStringLiteral("-1234567.25"));

    // The C library's numeric locale, when this machine has a German one.
    bool german = false;
    // Systems spell the name differently. A name that is not installed returns null and leaves the
    // locale as it was, so the next can be tried.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            german = true;
            break;
        }
    }
    // Without an installed German locale this part is skipped, not failed.
    if (german) {
        ASSERT_EQ(printfFixed(1234.5, 1), "1234,5");
        EXPECT_EQ(formatFixed(1234.5, 1), QStringLiteral("1234.5"));
        EXPECT_EQ(formatFixed(-0.125, 3), QStringLiteral("-0.125"));
    }
}

TEST(TextUtf8, StrictDecodingRefusesEveryMalformedSequence)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        std::optional<QString> text;
    };
    // Empty input is valid and gives an empty string, which is not the same as no value. The NUL
    // row passes its length because the constructor would otherwise stop at the NUL. Both overlong
    // rows spell U+002F in more bytes than it needs, the surrogate row spells U+D800, and F4 90 80
    // 80 would be U+110000, one past the last code point.
    const Case cases[] = {
        {"empty", QByteArray(), QString()},
        {"ascii with NUL", QByteArray("a\0b", 3), QString::fromUtf16(u"a\u0000b", 3)},
        {"byte-order mark kept", QByteArray("\xEF\xBB\xBF" "A"), QStringLiteral("\uFEFFA")},
        {"four-byte scalar", QByteArray("\xF0\x9F\x98\x80"), QStringLiteral("😀")},
        {"lone continuation", QByteArray("\x80"), std::nullopt},
        {"overlong slash", QByteArray("\xC0\xAF"), std::nullopt},
        {"overlong three-byte", QByteArray("\xE0\x80\xAF"), std::nullopt},
        {"encoded surrogate", QByteArray("\xED\xA0\x80"), std::nullopt},
        {"above U+10FFFF", QByteArray("\xF4\x90\x80\x80"), std::nullopt},
        {"cut at the end", QByteArray("a\xC3"), std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        // The check and the decoder must agree on what is malformed.
        EXPECT_EQ(text::isValidUtf8(item.bytes), item.text.has_value());
        EXPECT_EQ(text::decodeUtf8Strictly(item.bytes), item.text);
        if (item.text) {
            // On valid input the lenient decoder gives the same text as the strict one, byte order
            // mark included.
            EXPECT_EQ(text::decodeUtf8Leniently(item.bytes), *item.text);
        }
    }
}

TEST(TextUtf8, LenientDecodingKeepsTheMarkAndReplacesOnlyWhatIsNotUtf8)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        QString text;
    };
    // A byte order mark is kept as U+FEFF wherever it stands, even twice. A stray byte or a
    // sequence cut off at the end becomes one U+FFFD, and the characters around it survive.
    const Case cases[] = {
        {"mark alone", QByteArray("\xEF\xBB\xBF"), QStringLiteral("\uFEFF")},
        {"two marks", QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "a"), QStringLiteral("\uFEFF\uFEFFa")},
        {"mark before a stray byte", QByteArray("\xEF\xBB\xBF\xFF" "a"), QStringLiteral("\uFEFF\uFFFDa")},
        {"stray byte inside", QByteArray("a\xFF" "b"), QStringLiteral("a\uFFFDb")},
        {"cut at the end", QByteArray("a\xC3"), QStringLiteral("a\uFFFD")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        EXPECT_EQ(text::decodeUtf8Leniently(item.bytes), item.text);
    }
}


TEST(TextUtf8, ScalarCountTakesAPairAsOne)
{
    EXPECT_EQ(text::scalarCount(QString()), 0);
    EXPECT_EQ(text::scalarCount(QStringLiteral("aé😀")), 3);
    // Neither half has its partner beside it: a "b" stands between them. The array has no
    // terminator, so the view is given its length.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
    EXPECT_EQ(text::scalarCount(QStringView(lone, 4)), 4) << "each lone surrogate stands for one";
}

const QString kWomanTechnologist = QStringLiteral("\U0001F469\u200D\U0001F4BB");
const QString kEAcute = QStringLiteral("e\u0301");

std::vector<qsizetype> wholeTextBoundaries(const QString& text)
{
    // The finder reports boundaries after its current position, so the one at the start has to be
    // put in by hand.
    std::vector<qsizetype> boundaries{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        boundaries.push_back(at);
    }
    return boundaries;
}

TEST(TextGraphemeBoundaries, FromAStretchAgreeWithTheWholeText)
{
    // Mixed text, and runs longer than the stretch search: a thousand flags in
    // a row (regional indicators pair from the start of the run) and a long
    // stretch of combining marks.
    QString sample =
        QStringLiteral("ab\r\ncd ") + kWomanTechnologist + kEAcute + QString::fromUtf8("\xED\x95\x9C\xEA\xB8\x80 ");
    // A thousand equal indicators make 500 clusters of four units. Whether a position between two
    // of them is a boundary depends on whether an even number stands before it, which cannot be
    // told from the nearby text alone.
    for (int index = 0; index < 1000; ++index) {
        sample += kGermanFlag.first(2);  // single indicators: pairs form from the start of the run
    }
    // The letter and its 1500 marks are one cluster of 1501 units, so finding its start or end
    // means crossing the whole run.
    sample += QStringLiteral("x") + QString(1500, QChar(0x0301)) + QStringLiteral("y\r\n") + kWomanTechnologist;
    const std::vector<qsizetype> expected = wholeTextBoundaries(sample);
    std::vector<qsizetype> found;
    // Asks at every unit, both ends included, so positions inside pairs, between CR and LF and
    // within the mark run must be refused.
    for (qsizetype position = 0; position <= sample.size(); ++position) {
        if (text::isGraphemeBoundary(sample, position)) {
            found.push_back(position);
        }
    }
    EXPECT_EQ(found, expected);
    // Takes every 97th boundary to keep the test short. The loop starts at 1 and stops before the
    // last, so both neighbours exist.
    for (std::size_t index = 1; index + 1 < expected.size(); index += 97) {
        EXPECT_EQ(text::previousGraphemeBoundary(sample, expected[index]), expected[index - 1]);
        EXPECT_EQ(text::nextGraphemeBoundary(sample, expected[index]), expected[index + 1]);
        // One unit past a boundary is either inside the cluster that begins there or, for a
        // one-unit cluster, at its end; the previous boundary is the same in both cases.
        EXPECT_EQ(text::previousGraphemeBoundary(sample, expected[index] + 1), expected[index]) << index;
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
