/*
 * Checks the scores and the order that the search ranking gives to saved prompts. Most tests fill
 * a table of cases and hand it to expectScores, which puts each row through score twice: once with
 * plain strings and once with a Candidate and a Query built in advance. Two tests search bodies
 * built in a loop, one of them using Qt's own search as the reference. The last tests call rank on
 * lists of candidates and look at the order, the limit and the pinned rows. The tests share only
 * constants and helpers, so they can run in any order.
 */
#include "models/prompts/SearchRanking.h"

#include "support/Printers.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace scrivlet::SearchRanking {

// GoogleTest finds this printer by argument-dependent lookup, which does not search unnamed
// namespaces. Moved into the one below, it would no longer be used in failure messages.
void PrintTo(const Ranked& ranked, std::ostream* os)
{
    *os << '{' << ranked.index << ", " << ranked.score << '}';
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

// Lets the tables spell text as UTF-8 bytes. A \x escape takes in every hex digit after it, so
// callers end the literal before a letter such as c or e: "\xC3\x89" "cole", not "\xC3\x89cole".
QString u8(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The scores of the scale; word scores are compared within a few units in the
// last place, since 0.3 × n + 0.6 is computed in double precision.
constexpr double kPrefix = 3.0;
// A match inside the name ranks below one at its start, and above a match in the topic.
constexpr double kName = 2.2;
// Above the cap for words, so a whole match in the topic beats any number of single words.
constexpr double kTopic = 1.6;
constexpr double kOneWord = 0.9;
constexpr double kTwoWords = 1.2;
// The cap: three words would give 0.3 × 3 + 0.6 = 1.5, which is cut to 1.4, and further words add
// nothing.
constexpr double kManyWords = 1.4;

// One row of a score table. Rows are filled by position, so a new field or another order of fields
// changes the meaning of every table below.
struct Case {
    const char* name;
    QString prompt;  // the saved prompt's name
    // No value means that the prompt has no topic, which is distinct from an empty one; the tables
    // use both.
    std::optional<QString> topic;
    QString body;
    QString query;
    double expected;
};

// Both overloads are held to the same expected score, so a change to only one of them fails here.
// The checks do not stop the loop: one run reports every failing row.
void expectScores(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        // All rows fail at the same two source lines, so only this name tells which one it was.
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(score(c.prompt, c.topic, c.body, c.query), c.expected);
        // The forms folded in advance give the same score.
        EXPECT_DOUBLE_EQ(score(Candidate(c.prompt, c.topic, c.body), Query(c.query)), c.expected);
    }
}

// The first test that applies decides the score, and scores are not added up: start of the name,
// inside the name, inside the topic, then single words. A prompt named "Code review" with the
// topic "review" gets 2.2 for the query "review", not 2.2 + 1.6. An empty query gives 0 even where
// the texts are not empty.
TEST(SearchRanking, ScoresWholeQueryMatchesBeforeWords)
{
    const QString body = QStringLiteral("Read the diff and list risky changes.");
    // Words are looked up in the name and the body but not in the topic, so "security diff" counts
    // only "diff" and gives 0.9. A word found nowhere costs nothing: "checklist diff zebra" has
    // two hits and gives 0.3 × 2 + 0.6 = 1.2. A phrase that stands whole in the body still counts
    // by its words, as "read the diff and list" shows with the capped 1.4.
    expectScores({
        {"empty query", QStringLiteral("Review"), QStringLiteral("Review"), QStringLiteral("Review"), QString(), 0},
        {"name begins with the query", QStringLiteral("Review pull request"), std::nullopt, body,
         QStringLiteral("Review"), kPrefix},
        {"the whole name", QStringLiteral("Review"), std::nullopt, body, QStringLiteral("Review"), kPrefix},
        {"inside the name", QStringLiteral("Code review"), std::nullopt, body, QStringLiteral("review"), kName},
        {"inside the name even when it begins the topic", QStringLiteral("Code review"), QStringLiteral("review"),
         body, QStringLiteral("review"), kName},
        {"only in the topic", QStringLiteral("Checklist"), QStringLiteral("Code review"), body,
         QStringLiteral("review"), kTopic},
        {"a phrase only in the topic", QStringLiteral("Checklist"), QStringLiteral("pull request review"), body,
         QStringLiteral("request review"), kTopic},
        {"one word only in the body", QStringLiteral("Checklist"), std::nullopt, body, QStringLiteral("diff"),
         kOneWord},
        {"a phrase only in the body scores by its words", QStringLiteral("Checklist"), std::nullopt, body,
         QStringLiteral("risky diff"), kTwoWords},
        {"three words in the body", QStringLiteral("Checklist"), std::nullopt, body,
         QStringLiteral("risky diff list"), kManyWords},
        {"five words stay at the cap", QStringLiteral("Checklist"), std::nullopt, body,
         QStringLiteral("read the diff and list"), kManyWords},
        {"one word in the name, one in the body, one nowhere", QStringLiteral("Checklist"), std::nullopt, body,
         QStringLiteral("checklist diff zebra"), kTwoWords},
        {"three words found across name and body", QStringLiteral("Checklist"), std::nullopt, body,
         QStringLiteral("checklist diff risky"), kManyWords},
        {"a repeated word counts each time", QStringLiteral("Checklist"), std::nullopt, body,
         QStringLiteral("diff diff"), kTwoWords},
        {"a repeated word three times reaches the cap", QStringLiteral("Checklist"), std::nullopt, body,
         QStringLiteral("diff diff diff"), kManyWords},
        {"a word only in the topic does not count", QStringLiteral("Checklist"), QStringLiteral("security"), body,
         QStringLiteral("security diff"), kOneWord},
        {"a word only in the topic, alone", QStringLiteral("Checklist"), QStringLiteral("security audit"), body,
         QStringLiteral("security zebra"), 0},
        {"words match inside longer words", QStringLiteral("Checklist"), std::nullopt, body,
         QStringLiteral("isk"), kOneWord},
        {"nothing matches", QStringLiteral("Checklist"), QStringLiteral("ops"), body, QStringLiteral("zebra"), 0},
        {"an absent topic matches nothing", QStringLiteral("a"), std::nullopt, QStringLiteral("b"),
         QStringLiteral("c"), 0},
        {"an empty name and body", QString(), QString(), QString(), QStringLiteral("x"), 0},
        {"a query longer than the name", QStringLiteral("Rev"), std::nullopt, QString(), QStringLiteral("Review"), 0},
    });
}

// Pins folding from both sides: the rows with a score need full Unicode case folding, and the rows
// with 0 fail if folding also drops accents or unifies character widths.
TEST(SearchRanking, FoldsLetterCaseOnly)
{
    // Folding can change the length of a text: ß becomes ss, so "STRASSE" matches the first six
    // letters of "Straße". Capital sigma and final sigma both fold to the ordinary small sigma.
    // The hyphen in "pull-request" keeps the query "pull request" from matching as a whole, which
    // leaves two words and 1.2.
    expectScores({
        {"upper-case query, mixed-case name", QStringLiteral("Review pull request"), std::nullopt, QString(),
         QStringLiteral("REVIEW PULL"), kPrefix},
        {"lower-case query inside an upper-case name", QStringLiteral("CODE REVIEW"), std::nullopt, QString(),
         QStringLiteral("review"), kName},
        {"topic in another case", QStringLiteral("x"), QStringLiteral("SECURITY"), QString(),
         QStringLiteral("Security"), kTopic},
        {"body words in another case", QStringLiteral("x"), std::nullopt, QStringLiteral("DEPLOY THE APP"),
         QStringLiteral("deploy app"), kTwoWords},
        {"accented capitals match accented small letters", u8("\xC3\x89" "cole notes"), std::nullopt, QString(),
         u8("\xC3\xA9" "cole"), kPrefix},
        {"Greek capitals, final sigma", u8("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 map"), std::nullopt, QString(),
         u8("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), kPrefix},
        {"an accented letter does not match the plain letter", u8("\xC3\x89" "cole"), std::nullopt, QString(),
         QStringLiteral("ecole"), 0},
        {"a plain letter does not match the accented letter", QStringLiteral("Ecole"), std::nullopt, QString(),
         u8("\xC3\xA9" "cole"), 0},
        {"the accent counts in body words", QStringLiteral("x"), std::nullopt, u8("r\xC3\xA9sum\xC3\xA9"),
         QStringLiteral("resume"), 0},
        {"full case folding: sharp s matches SS", u8("Stra\xC3\x9F" "e planning"), std::nullopt, QString(),
         QStringLiteral("STRASSE"), kPrefix},
        {"no locale rules: I folds to i", QStringLiteral("ISTANBUL trip"), std::nullopt, QString(),
         QStringLiteral("istanbul"), kPrefix},
        {"widths are not folded", u8("\xEF\xBC\xA1\xEF\xBC\xA2"), std::nullopt, QString(), QStringLiteral("ab"), 0},
        {"punctuation is not folded: only the words match", QStringLiteral("pull-request"), std::nullopt,
         QString(), QStringLiteral("pull request"), kTwoWords},
    });
}

TEST(SearchRanking, ThePrefixTestComparesWholeCanonicalCharacters)
{
    // é composed (U+00E9) and decomposed (e, U+0301); 한 composed and as jamo.
    const QString composed = u8("caf\xC3\xA9");
    const QString decomposed = u8("cafe\xCC\x81");
    const QString hangul = u8("\xED\x95\x9C");
    // Three conjoining jamo that are canonically equivalent to the one syllable above.
    const QString jamo = u8("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB");
    // For the name "café menu" in decomposed form, the query "cafe" stops before the combining
    // accent. It is no prefix, but its four units are there, so it gets 2.2 instead of 3.0. The
    // emoji, flag and CR LF rows cut a character in the same way. In the last row the two marks
    // have different combining classes, so normalization puts them in one order.
    expectScores({
        {"composed query, decomposed name", decomposed + QStringLiteral(" menu"), std::nullopt, QString(), composed,
         kPrefix},
        {"decomposed query, composed name", composed + QStringLiteral(" menu"), std::nullopt, QString(), decomposed,
         kPrefix},
        {"upper-case composed query, decomposed name", decomposed, std::nullopt, QString(), u8("CAF\xC3\x89"),
         kPrefix},
        {"Hangul syllable against its jamo", jamo + QStringLiteral(" notes"), std::nullopt, QString(), hangul,
         kPrefix},
        // Containment is literal: equivalent text inside the name is not found.
        {"composed query inside a decomposed name", QStringLiteral("my ") + decomposed, std::nullopt, QString(),
         composed, 0},
        {"decomposed query inside a composed name", QStringLiteral("my ") + composed, std::nullopt, QString(),
         decomposed, 0},
        {"composed query in a decomposed topic", QStringLiteral("x"), decomposed, QString(), composed, 0},
        {"composed word in a decomposed body", QStringLiteral("x"), std::nullopt, decomposed, composed, 0},
        {"the same form inside the name", QStringLiteral("my ") + decomposed, std::nullopt, QString(), decomposed,
         kName},
        // A query that ends inside a character is no prefix, but the units are
        // still found literally.
        {"the base letter without its mark", decomposed + QStringLiteral(" menu"), std::nullopt, QString(),
         QStringLiteral("cafe"), kName},
        {"CR without the LF that follows it", QStringLiteral("a\r\nb"), std::nullopt, QString(),
         QStringLiteral("a\r"), kName},
        {"an emoji without its modifier", u8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD thanks"), std::nullopt, QString(),
         u8("\xF0\x9F\x91\x8D"), kName},
        {"one flag's first regional indicator", u8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 trip"), std::nullopt, QString(),
         u8("\xF0\x9F\x87\xAB"), kName},
        {"the whole emoji with its modifier", u8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD thanks"), std::nullopt, QString(),
         u8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), kPrefix},
        {"CR LF whole", QStringLiteral("a\r\nb"), std::nullopt, QString(), QStringLiteral("a\r\n"), kPrefix},
        {"two marks in either order are equivalent", u8("a\xCC\x81\xCC\xA3 x"), std::nullopt, QString(),
         u8("a\xCC\xA3\xCC\x81"), kPrefix},
    });
}

// Only the query is split. The body has plain spaces throughout, so a separator that is not
// recognised leaves a longer word that the body lacks, and the score drops.
TEST(SearchRanking, SplitsWordsAtEveryUnicodeSpace)
{
    const QString body = QStringLiteral("alpha beta gamma");
    // U+200B is not a space, so that query stays one word and finds nothing. In the last row "
    // deploy" with its space neither begins nor occurs in "Deploy steps", yet its word does, which
    // gives 0.9; a trimmed query would give 3.0.
    expectScores({
        {"tab and line feed", QStringLiteral("x"), std::nullopt, body, QStringLiteral("alpha\tbeta\ngamma"),
         kManyWords},
        {"CR LF and a line separator", QStringLiteral("x"), std::nullopt, body,
         QStringLiteral("alpha\r\nbeta\u2028"), kTwoWords},
        {"no-break and ideographic spaces", QStringLiteral("x"), std::nullopt, body,
         QStringLiteral("alpha\u00A0beta\u3000gamma"), kManyWords},
        {"next line and paragraph separator", QStringLiteral("x"), std::nullopt, body,
         QStringLiteral("alpha\u0085beta\u2029"), kTwoWords},
        {"runs of spaces make no empty words", QStringLiteral("x"), std::nullopt, body,
         QStringLiteral("   alpha    "), kOneWord},
        {"a zero-width space does not split", QStringLiteral("x"), std::nullopt, body,
         QStringLiteral("alpha\u200Bbeta"), 0},
        {"leading space is kept for the name tests", QStringLiteral("Deploy steps"), std::nullopt, QString(),
         QStringLiteral(" deploy"), kOneWord},
    });
}

// Spaces are not trimmed away, so such a query can match the name or the topic as a whole. It has
// no words, and the body is searched only for words, so the body cannot match.
TEST(SearchRanking, AQueryOfSpacesMatchesOnlyAsAWhole)
{
    // Two spaces, so that a name with a single space, as in the topic and body rows, does not
    // match by itself.
    const QString spaces = QStringLiteral("  ");
    expectScores({
        {"a name that begins with the spaces", QStringLiteral("  indented"), std::nullopt, QString(), spaces,
         kPrefix},
        {"a name that contains them", QStringLiteral("a  b"), std::nullopt, QString(), spaces, kName},
        {"a topic that contains them", QStringLiteral("a b"), QStringLiteral("x  y"), QString(), spaces, kTopic},
        {"a body that contains them: no words", QStringLiteral("a b"), std::nullopt, QStringLiteral("x  y"), spaces,
         0},
        {"a line break query", QStringLiteral("a b"), std::nullopt, QStringLiteral("x\ny"), QStringLiteral("\n"), 0},
    });
}

// A Query is built once and used for a whole list, so no score may depend on the candidates before
// it. High and low scores alternate to show anything carried over.
TEST(SearchRanking, OneQueryScoresManyCandidatesIndependently)
{
    const Query query(QStringLiteral("deploy app"));
    const std::vector<Candidate> candidates = {
        Candidate(QStringLiteral("Deploy app now"), std::nullopt, QString()),
        Candidate(QStringLiteral("x"), std::nullopt, QStringLiteral("app")),
        Candidate(QStringLiteral("x"), QStringLiteral("how to deploy app"), QString()),
        Candidate(QStringLiteral("x"), std::nullopt, QString()),
        Candidate(QStringLiteral("deploy"), std::nullopt, QStringLiteral("the app")),
    };
    // The last candidate has "deploy" in its name and "app" in its body, which makes two words and
    // 1.2.
    const std::vector<double> expected = {kPrefix, kOneWord, kTopic, 0, kTwoWords};
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_DOUBLE_EQ(score(candidates[index], query), expected[index]);
    }
}

TEST(SearchRanking, FindsAWordAtEveryPositionOfTheBody)
{
    // Bodies of every length around the search's blocks of eight units, with
    // the word at every start, and near misses that share its first and last
    // units or stop one unit short.
    const QString word = QStringLiteral("needle");
    for (qsizetype length = word.size(); length <= 40; ++length) {
        for (qsizetype at = 0; at + word.size() <= length; ++at) {
            SCOPED_TRACE(testing::Message() << "length " << length << " at " << at);
            // The filler is a letter of the word itself, so partial matches occur all through the
            // body.
            QString body(length, u'e');
            body.replace(at, word.size(), word);
            // The name "-" has nothing in common with the word, so the score comes from the body
            // alone.
            EXPECT_DOUBLE_EQ(score(QStringLiteral("-"), std::nullopt, body, word), kOneWord);
            // Same length as the word, so it replaces it exactly and the body keeps its length.
            body.replace(at, word.size(), QStringLiteral("neXdle"));
            EXPECT_DOUBLE_EQ(score(QStringLiteral("-"), std::nullopt, body, word), 0);
        }
        SCOPED_TRACE(testing::Message() << "length " << length);
        // The word's first unit is the last of the body: a search must not count it or read on
        // past the end.
        EXPECT_DOUBLE_EQ(score(QStringLiteral("-"), std::nullopt, QString(length - 1, u'e') + u'n', word), 0);
        // Five of the six units stand at the very end of the body.
        EXPECT_DOUBLE_EQ(score(QStringLiteral("-"), std::nullopt, QString(length, u'e') + QStringLiteral("needl"), word),
                         0);
    }
}

TEST(SearchRanking, FindsWordsExactlyWhereALiteralSearchDoes)
{
    // Bodies and words drawn from a few units, composed and decomposed
    // accents and a surrogate pair included, checked against Qt's own literal
    // search. A fixed generator keeps every run the same.
    const QStringList pieces = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("\u00E9"),
                                QStringLiteral("e\u0301"), u8("\xF0\x9F\x98\x80"), QStringLiteral("ab")};
    // The state runs on through all rounds, so an added or reordered draw changes every later body
    // and word.
    std::uint32_t state = 12345;
    const auto next = [&state](qsizetype bound) {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined.
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after a few steps, the lowest one simply
        // alternating, so they are shifted out before the remainder is taken.
        return static_cast<qsizetype>((state >> 8) % static_cast<std::uint32_t>(bound));
    };
    const auto draw = [&](qsizetype count) {
        QString text;
        for (qsizetype k = 0; k < count; ++k) {
            text += pieces[next(pieces.size())];
        }
        return text;
    };
    for (int round = 0; round < 2000; ++round) {
        const QString body = draw(next(30));
        // At least one piece, because the two sides differ on an empty word: Qt finds it in every
        // text, while an empty query scores 0.
        const QString word = draw(1 + next(4));
        SCOPED_TRACE(testing::Message() << "body " << body.toStdString() << " word " << word.toStdString());
        // This comparison is case-sensitive and literal. It agrees with the folded search because
        // folding leaves all the pieces unchanged, and no piece has a space that would split the
        // word.
        const bool found = QStringView(body).contains(word);
        EXPECT_DOUBLE_EQ(score(QStringLiteral("-"), std::nullopt, body, word), found ? kOneWord : 0);
    }
}

// Ranking ---------------------------------------------------------------------

std::vector<qsizetype> indices(const std::vector<Ranked>& ranked)
{
    // Drops the scores, so that a whole order can be compared in one expectation.
    std::vector<qsizetype> result;
    for (const Ranked& row : ranked) {
        result.push_back(row.index);
    }
    return result;
}

// Equal scores keep the order of the input, as a stable sort would: 3 before 6, 1 before 5, 0
// before 7. Candidate 6 is pinned and still comes after 3, so a pin gives no advantage once there
// is a query.
TEST(SearchRanking, RanksBestFirstKeepingTheOrderOfEqualScores)
{
    const std::vector<Candidate> candidates = {
        Candidate(QStringLiteral("Notes"), std::nullopt, QStringLiteral("deploy")),          // 0.9
        Candidate(QStringLiteral("Quick deploy"), std::nullopt, QString()),                  // 2.2
        Candidate(QStringLiteral("Other"), std::nullopt, QString()),                         // 0, dropped
        Candidate(QStringLiteral("Deploy"), std::nullopt, QString()),                        // 3.0
        Candidate(QStringLiteral("Ops"), QStringLiteral("deploy"), QString()),               // 1.6
        Candidate(QStringLiteral("Blue deploy"), std::nullopt, QString()),                   // 2.2
        Candidate(QStringLiteral("deploy"), std::nullopt, QString(), /*pinned=*/true),       // 3.0
        Candidate(QStringLiteral("More notes"), std::nullopt, QStringLiteral("deploy it")),  // 0.9
    };
    const auto ranked = rank(candidates, Query(QStringLiteral("DEPLOY")));
    EXPECT_EQ(indices(ranked), (std::vector<qsizetype>{3, 6, 1, 5, 4, 0, 7}));
    // Stops the test on a wrong size, since the lines below index into the result.
    ASSERT_EQ(ranked.size(), 7u);
    EXPECT_DOUBLE_EQ(ranked[0].score, kPrefix);
    EXPECT_DOUBLE_EQ(ranked[2].score, kName);
    EXPECT_DOUBLE_EQ(ranked[4].score, kTopic);
    EXPECT_DOUBLE_EQ(ranked[6].score, kOneWord);
}

TEST(SearchRanking, KeepsAtMostTheLimitTakingTheEarliestOfEqualScores)
{
    // 60 equal matches after 60 better ones: the limit keeps the first 50 of
    // the better, in order; then a limit beyond the better keeps the earliest
    // of the equal ones.
    std::vector<Candidate> candidates;
    for (int k = 0; k < 120; ++k) {
        // Better and weaker matches alternate, so taking the first 50 candidates, or stopping at
        // the first 50 matches, would give the wrong rows.
        const bool better = k % 2 == 1;
        candidates.emplace_back(better ? QStringLiteral("Fix %1").arg(k) : QStringLiteral("Ticket %1").arg(k),
                                std::nullopt, better ? QString() : QStringLiteral("fix"));
    }
    const Query query(QStringLiteral("fix"));
    const auto ranked = rank(candidates, query);
    ASSERT_EQ(ranked.size(), static_cast<std::size_t>(kResultLimit));
    for (qsizetype k = 0; k < kResultLimit; ++k) {
        // The better rows have the odd indices 1, 3, 5 and so on, up to 99 for the fiftieth.
        EXPECT_EQ(ranked[k].index, 2 * k + 1);
        EXPECT_DOUBLE_EQ(ranked[k].score, kPrefix);
    }
    const auto seventy = rank(candidates, query, 70);
    ASSERT_EQ(seventy.size(), 70u);
    for (qsizetype k = 0; k < 10; ++k) {
        // All 60 better rows come first, which leaves ten places for the even indices 0, 2, up to
        // 18.
        EXPECT_EQ(seventy[60 + k].index, 2 * k);
        EXPECT_DOUBLE_EQ(seventy[60 + k].score, kOneWord);
    }
    EXPECT_TRUE(rank(candidates, query, 0).empty());
}

// With no query there is nothing to score, so the pin alone decides which rows are listed, and the
// limit still applies.
TEST(SearchRanking, AnEmptyQueryListsOnlyPinnedRowsInTheirOrder)
{
    std::vector<Candidate> candidates;
    for (int k = 0; k < 80; ++k) {
        candidates.emplace_back(QStringLiteral("Prompt %1").arg(k), std::nullopt, QString(), /*pinned=*/k % 3 == 0);
    }
    const auto ranked = rank(candidates, Query(QString()));
    // Multiples of 3 from 0 to 78 make 27 rows, fewer than the default limit, so none is cut off.
    ASSERT_EQ(ranked.size(), 27u);
    for (std::size_t k = 0; k < ranked.size(); ++k) {
        // These rows are listed with the score 0, which with a query would drop them.
        EXPECT_EQ(ranked[k], (Ranked{static_cast<qsizetype>(3 * k), 0}));
    }
    EXPECT_EQ(rank(candidates, Query(QString()), 5).size(), 5u);

    // A query of spaces is not empty: unpinned rows can match it, and rows it
    // does not match are dropped even when pinned.
    const std::vector<Candidate> spaced = {
        Candidate(QStringLiteral("a  b"), std::nullopt, QString()),
        Candidate(QStringLiteral("ab"), std::nullopt, QString(), /*pinned=*/true),
    };
    const auto withSpaces = rank(spaced, Query(QStringLiteral("  ")));
    ASSERT_EQ(withSpaces.size(), 1u);
    EXPECT_EQ(withSpaces[0].index, 0);
    EXPECT_DOUBLE_EQ(withSpaces[0].score, kName);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::SearchRanking
