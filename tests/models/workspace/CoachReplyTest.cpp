/*
 * Builds reply texts from small JSON templates and passes them to parseCoachResponse. The
 * table-driven test expects either an error kind or a score with the kept suggestion ids. The
 * error kinds split replies without a usable object or without suggestions from objects that are
 * present but do not decode. The two later tests take a parsed suggestion through toJson, so that
 * reading and writing are checked against each other on braces and byte order marks inside
 * strings.
 */
#include "models/workspace/CoachReply.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// The delta is pasted in as raw JSON, not quoted, so a case can pass a fraction, a quoted string
// or a number too large for 64 bits. The extra text lands right before the closing brace and has
// to bring its own leading comma.
QString suggestion(const QString& id, const QString& delta = QStringLiteral("10"), const QString& extra = {})
{
    // The arg overload with several strings replaces all the places in one pass, so a percent sign
    // inside an argument is not taken for another place.
    return QStringLiteral(R"({"id":"%1","title":"Name the file","addition":"Use {braces}.","why":"Less guessing.","delta":%2%3})")
        .arg(id, delta, extra);
}

// The score is raw JSON as well, which lets a case pass true. An empty list gives
// "suggestions":[], which is valid JSON.
QString reply(const QString& score, const QStringList& suggestions)
{
    return QStringLiteral(R"({"score":%1,"suggestions":[%2]})").arg(score, suggestions.join(QLatin1Char(',')));
}

struct ReplyCase {
    const char* why;
    QString reply;
    // When this is set, the score and ids below are not compared.
    std::optional<CoachReplyError::Kind> error;  // none: parses
    std::int64_t score = 0;
    const char* ids = "";  // kept suggestion ids, joined by ","
};

TEST(CoachReplyTest, TheObjectBetweenTheOuterBracesIsReadStrictly)
{
    using Kind = CoachReplyError::Kind;
    // Two more than the four that are kept, so both the cut and the order show.
    const QStringList six{suggestion(QStringLiteral("a")), suggestion(QStringLiteral("b")), suggestion(QStringLiteral("c")),
                          suggestion(QStringLiteral("d")), suggestion(QStringLiteral("e")), suggestion(QStringLiteral("f"))};
    // The object runs from the first opening brace to the last closing one. In "} then {" the last
    // closing brace is at 0 and the first opening one at 7, so there is no span. Two objects give
    // one span with " and " in the middle, which is found but does not decode. 9223372036854775808
    // is one more than the 64-bit maximum. The fifth entry "{}" fails the reply although four good
    // ones precede it, so entries past the cut are decoded too.
    const std::vector<ReplyCase> cases = {
        {"bare object", reply(QStringLiteral("42"), {suggestion(QStringLiteral("a"))}), std::nullopt, 42, "a"},
        {"fenced with a language tag and a remark",
         QStringLiteral("Here you go:\n```json\n") + reply(QStringLiteral("55"), {suggestion(QStringLiteral("x"))})
             + QStringLiteral("\n```\nHope this helps."),
         std::nullopt, 55, "x"},
        {"first four of six, in order", reply(QStringLiteral("50"), six), std::nullopt, 50, "a,b,c,d"},
        {"score kept as given", reply(QStringLiteral("150"), {suggestion(QStringLiteral("a"))}), std::nullopt, 150, "a"},
        {"negative score kept as given", reply(QStringLiteral("-3"), {suggestion(QStringLiteral("a"))}), std::nullopt, -3,
         "a"},
        {"extra keys ignored",
         QStringLiteral(R"({"note":1,"score":7,"suggestions":[)") + suggestion(QStringLiteral("a"), QStringLiteral("5"), QStringLiteral(R"(,"x":[1])"))
             + QStringLiteral("]}"),
         std::nullopt, 7, "a"},
        {"no brace", QStringLiteral("I cannot help with that."), Kind::NoObject},
        {"closing brace only before the first opening one", QStringLiteral("} then {"), Kind::NoObject},
        {"empty suggestions", reply(QStringLiteral("40"), {}), Kind::NoObject},
        {"two objects make one span that is not JSON",
         reply(QStringLiteral("1"), {suggestion(QStringLiteral("a"))}) + QStringLiteral(" and ")
             + reply(QStringLiteral("2"), {suggestion(QStringLiteral("b"))}),
         Kind::Undecodable},
        {"malformed", QStringLiteral("{\"score\": 4,}"), Kind::Undecodable},
        {"missing score", QStringLiteral(R"({"suggestions":[)") + suggestion(QStringLiteral("a")) + QStringLiteral("]}"),
         Kind::Undecodable},
        {"missing why",
         reply(QStringLiteral("40"), {QStringLiteral(R"({"id":"a","title":"t","addition":"x","delta":5})")}),
         Kind::Undecodable},
        {"delta as a string of digits", reply(QStringLiteral("40"), {suggestion(QStringLiteral("a"), QStringLiteral("\"12\""))}),
         Kind::Undecodable},
        {"delta with a fraction", reply(QStringLiteral("40"), {suggestion(QStringLiteral("a"), QStringLiteral("1.5"))}),
         Kind::Undecodable},
        {"delta beyond 64 bits", reply(QStringLiteral("40"), {suggestion(QStringLiteral("a"), QStringLiteral("9223372036854775808"))}),
         Kind::Undecodable},
        {"score as a boolean", reply(QStringLiteral("true"), {suggestion(QStringLiteral("a"))}), Kind::Undecodable},
        {"id as a number",
         reply(QStringLiteral("40"), {QStringLiteral(R"({"id":3,"title":"t","addition":"x","why":"w","delta":5})")}),
         Kind::Undecodable},
        {"a fifth suggestion that does not decode still fails",
         reply(QStringLiteral("40"), six.mid(0, 4) + QStringList{QStringLiteral("{}")}), Kind::Undecodable},
        {"suggestions not an array", QStringLiteral(R"({"score":1,"suggestions":{}})"), Kind::Undecodable},
    };
    for (const ReplyCase& test : cases) {
        const auto parsed = parseCoachResponse(test.reply);
        if (test.error) {
            ASSERT_FALSE(parsed) << test.why;
            EXPECT_EQ(parsed.error().kind, *test.error) << test.why;
            // A failed parse has no value, so the checks below would have nothing to read.
            continue;
        }
        ASSERT_TRUE(parsed) << test.why << ": " << parsed.error().detail.toStdString();
        EXPECT_EQ(parsed->score, test.score) << test.why;
        QStringList ids;
        for (const CoachSuggestion& kept : parsed->suggestions) {
            ids << kept.id;
        }
        // Comparing the joined ids checks number, order and identity at once.
        EXPECT_EQ(ids.join(QLatin1Char(',')), QString::fromLatin1(test.ids)) << test.why;
    }
}

TEST(CoachReplyTest, BracesInsideStringsStayPartOfTheObject)
{
    // The helper's addition holds "{braces}", so the text has a closing brace well before the one
    // that ends the object.
    const auto parsed = parseCoachResponse(reply(QStringLiteral("30"), {suggestion(QStringLiteral("braces"))}));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->suggestions.first(),
              (CoachSuggestion{QStringLiteral("braces"), QStringLiteral("Name the file"), QStringLiteral("Use {braces}."),
                               QStringLiteral("Less guessing."), 10}));
    // The keys come out as id, title, addition, why, delta without blanks. That is not
    // alphabetical order, so the exact bytes matter here, not only equal content.
    EXPECT_EQ(parsed->suggestions.first().toJson(),
              QByteArray(R"({"id":"braces","title":"Name the file","addition":"Use {braces}.","why":"Less guessing.","delta":10})"));
}

TEST(CoachReplyTest, TextsThatStartWithAByteOrderMarkAreReadAndWrittenExactly)
{
    // The id has one mark, the title two and the addition nothing else, so dropping a single
    // leading mark anywhere breaks the equality below.
    const CoachSuggestion marked{QStringLiteral("\uFEFFa"), QStringLiteral("\uFEFF\uFEFFt"), QStringLiteral("\uFEFF"),
                                 QStringLiteral("\uFEFFw"), 1};
    // The JSON bytes start with a brace, so fromUtf8 finds no leading mark to drop and those
    // inside the strings survive.
    const QString text = QStringLiteral(R"({"score":3,"suggestions":[)") + QString::fromUtf8(marked.toJson())
                         + QStringLiteral("]}");
    // This extra mark stands before the first brace and so outside the object.
    const auto parsed = parseCoachResponse(QStringLiteral("\uFEFF") + text);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->suggestions.size(), 1);
    EXPECT_EQ(parsed->suggestions.first(), marked);
    // EF BB BF is U+FEFF in UTF-8, written raw and not as an escape. The literal is split before
    // the a because a is a hex digit and would be read as part of \xBF.
    EXPECT_TRUE(parsed->suggestions.first().toJson().startsWith("{\"id\":\"\xEF\xBB\xBF" "a\""));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
