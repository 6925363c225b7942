/*
 * Checks the two halves of showing results: the line comparison between an original and its
 * revision, and the texts that describe a result and where it came from. The preview splits both
 * texts into lines that keep their terminators, then marks removed and added lines by index, or
 * gives up on marking when the two together exceed 2000 lines. Hand-made cases fix the splitting,
 * a budget table fixes the limit, and random texts are checked against a separately computed
 * longest common subsequence. The last test compares status, truncation, revision, provider and
 * task lines with literal strings.
 */
#include "models/workspace/WorkspaceResults.h"
#include "models/providers/Provider.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;

// `count` lines "<prefix>N", joined by `terminator`, the last one unterminated.
QString numberedLines(int count, QStringView prefix = u"line ", QStringView terminator = u"\n")
{
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        lines << prefix.toString() + QString::number(i);
    }
    // The terminator goes between lines and not after the last, so the splitter finds exactly
    // count lines. A terminator at the end would add an empty one.
    return lines.join(terminator);
}

struct PreviewCase {
    const char* why;
    QString original;
    QString revision;
    std::optional<QStringList> originalLines;  // none: the plain fallback
    std::optional<QStringList> revisionLines;
    // Zero-based positions in originalLines; the positions in added refer to revisionLines. The
    // same number in both sets therefore does not mean the same line.
    std::set<qsizetype> removed;
    std::set<qsizetype> added;
};

TEST(WorkspaceRevisionPreviewTest, SplitsKeepingEveryTerminatorAndComparesLinesByteForByte)
{
    using L = QStringList;
    const std::vector<PreviewCase> cases = {
        {"one changed line", u"a\nb"_s, u"a\nc"_s, L{u"a\n"_s, u"b"_s}, L{u"a\n"_s, u"c"_s}, {1}, {1}},
        {"identical texts", u"a\nb"_s, u"a\nb"_s, L{u"a\n"_s, u"b"_s}, L{u"a\n"_s, u"b"_s}, {}, {}},
        {"an appended line gives the old last line a terminator, so it changes too", u"a\nb"_s, u"a\nb\nc"_s,
         L{u"a\n"_s, u"b"_s}, L{u"a\n"_s, u"b\n"_s, u"c"_s}, {1}, {1, 2}},
        {"CR LF is one terminator", u"a\r\nb"_s, u"a\r\nb"_s, L{u"a\r\n"_s, u"b"_s}, L{u"a\r\n"_s, u"b"_s}, {}, {}},
        {"a lone CR ends a line", u"a\rb"_s, u"a\rb"_s, L{u"a\r"_s, u"b"_s}, L{u"a\r"_s, u"b"_s}, {}, {}},
        {"CR CR LF is two lines and LF CR is two terminators", u"\r\r\n"_s, u"\n\r"_s,
         L{u"\r"_s, u"\r\n"_s, u""_s}, L{u"\n"_s, u"\r"_s, u""_s}, {1}, {0}},
        {"LF, VT and FF end lines", u"a\nb\vc\fd"_s, u"a\nb\vc\fd"_s, L{u"a\n"_s, u"b\v"_s, u"c\f"_s, u"d"_s},
         L{u"a\n"_s, u"b\v"_s, u"c\f"_s, u"d"_s}, {}, {}},
        {"NEL, line and paragraph separators end lines", u"a\u0085b\u2028c\u2029d"_s, u"a\u0085b\u2028c\u2029d"_s,
         L{u"a\u0085"_s, u"b\u2028"_s, u"c\u2029"_s, u"d"_s}, L{u"a\u0085"_s, u"b\u2028"_s, u"c\u2029"_s, u"d"_s}, {},
         {}},
        {"the same line with another terminator differs", u"a\nb"_s, u"a\r\nb"_s, L{u"a\n"_s, u"b"_s},
         L{u"a\r\n"_s, u"b"_s}, {0}, {0}},
        {"U+2028 is no LF", u"a\u2028b"_s, u"a\nb"_s, L{u"a\u2028"_s, u"b"_s}, L{u"a\n"_s, u"b"_s}, {0}, {0}},
        {"a text ending in a terminator has an empty last line", u"a\n"_s, u"a\n"_s, L{u"a\n"_s, u""_s},
         L{u"a\n"_s, u""_s}, {}, {}},
        {"an empty text is one empty line", u""_s, u"x"_s, L{u""_s}, L{u"x"_s}, {0}, {0}},
        {"precomposed against combining accent", u"caf\u00E9\nok"_s, u"cafe\u0301\nok"_s,
         L{u"caf\u00E9\n"_s, u"ok"_s}, L{u"cafe\u0301\n"_s, u"ok"_s}, {0}, {0}},
        {"no-break space against space", u"a\u00A0b"_s, u"a b"_s, L{u"a\u00A0b"_s}, L{u"a b"_s}, {0}, {0}},
        {"characters outside the basic plane stay whole", u"\U0001F600\n\U0001F600"_s, u"\U0001F600\n"_s,
         L{u"\U0001F600\n"_s, u"\U0001F600"_s}, L{u"\U0001F600\n"_s, u""_s}, {1}, {1}},
        {"a moved line is one removal and one insertion", u"a\nb\nc\nd\n"_s, u"b\nc\nd\na\n"_s,
         L{u"a\n"_s, u"b\n"_s, u"c\n"_s, u"d\n"_s, u""_s}, L{u"b\n"_s, u"c\n"_s, u"d\n"_s, u"a\n"_s, u""_s}, {0}, {3}},
        {"a repeated line is matched once", u"x\nx\nx"_s, u"x\nx"_s, L{u"x\n"_s, u"x\n"_s, u"x"_s},
         L{u"x\n"_s, u"x"_s}, {1}, {}},
    };
    for (const PreviewCase& c : cases) {
        SCOPED_TRACE(c.why);
        const WorkspaceRevisionPreview preview(c.original, c.revision);
        // The expected value is always set in this table, so a preview that fell back to plain
        // would fail here.
        EXPECT_EQ(preview.originalLines(), c.originalLines);
        EXPECT_EQ(preview.revisionLines(), c.revisionLines);
        EXPECT_EQ(preview.removed(), c.removed);
        EXPECT_EQ(preview.added(), c.added);
        EXPECT_FALSE(preview.usesPlainFallback());
        // Joined without a separator, the lines must give back the text: no character is lost or
        // changed by the splitting.
        EXPECT_EQ(preview.originalLines()->join(QString()), c.original);
        EXPECT_EQ(preview.revisionLines()->join(QString()), c.revision);
    }
}

TEST(WorkspaceRevisionPreviewTest, TheTwoTextsShareABudgetOf2000LinesBeyondWhichThePreviewIsPlain)
{
    struct BudgetCase {
        const char* why;
        QString original;
        QString revision;
        bool plain;
    };
    // Held in a variable because numberedLines takes a view, which does not own its characters.
    const QString crlf = QStringLiteral("\r\n");
    // The limit is on the sum: 1200 + 800 = 2000 still fits, 801 makes it plain. An empty revision
    // counts as one line, so 1999 lines pass with it and 2000 do not. If CR LF counted as two, the
    // 1200 lines would come to 2399 and fail. A single final line feed turns 800 lines into 801.
    // The last case shows that length does not count, just the number of lines.
    const std::vector<BudgetCase> cases = {
        {"1,200 and 800 lines", numberedLines(1'200), numberedLines(800), false},
        {"1,200 and 801 lines", numberedLines(1'200), numberedLines(801), true},
        {"1,200 CR LF lines and 800", numberedLines(1'200, u"line ", crlf), numberedLines(800), false},
        {"1,200 and 800 lines ending in a terminator make 801", numberedLines(1'200),
         numberedLines(800) + QLatin1Char('\n'), true},
        {"1,999 lines and an empty revision", numberedLines(1'999), QString(), false},
        {"2,000 lines and an empty revision", numberedLines(2'000), QString(), true},
        {"2,000 lines and any revision", numberedLines(2'000), QStringLiteral("x"), true},
        {"2,001 lines", numberedLines(2'001), QString(), true},
        {"one line of 300,000 characters each", QString(300'000, u'a'), QString(300'000, u'b'), false},
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.why);
        const WorkspaceRevisionPreview preview(c.original, c.revision);
        EXPECT_EQ(preview.usesPlainFallback(), c.plain);
        if (c.plain) {
            // Plain means that neither side has lines, even when one of them alone would have
            // fitted the budget.
            EXPECT_FALSE(preview.originalLines());
            EXPECT_FALSE(preview.revisionLines());
            EXPECT_TRUE(preview.removed().empty());
            EXPECT_TRUE(preview.added().empty());
        } else {
            // Stops the test here on failure, since the next lines read through the optional.
            ASSERT_TRUE(preview.originalLines());
            EXPECT_EQ(preview.originalLines()->join(QString()), c.original);
            EXPECT_EQ(preview.revisionLines()->join(QString()), c.revision);
        }
    }

    // The budget counts terminated lines as they are cut, and the last line after them.
    EXPECT_FALSE(WorkspaceRevisionPreview::lines(u"a", 0));
    // Even an empty text has its one last line to pay for.
    EXPECT_FALSE(WorkspaceRevisionPreview::lines(u"", -1));
    EXPECT_EQ(WorkspaceRevisionPreview::lines(u"a", 1), QStringList{u"a"_s});
    // The terminated "a\n" uses up the budget of 1, and nothing is left for the empty last line.
    // With 2, as below, both fit.
    EXPECT_FALSE(WorkspaceRevisionPreview::lines(u"a\n", 1));
    EXPECT_EQ(WorkspaceRevisionPreview::lines(u"a\n", 2), (QStringList{u"a\n"_s, u""_s}));
    // Three lines: two terminated ones and the empty last one.
    EXPECT_FALSE(WorkspaceRevisionPreview::lines(u"a\r\nb\r\n", 2));
}

TEST(WorkspaceRevisionPreviewTest, MarksAShortestEditScriptOfRandomTexts)
{
    // Few distinct lines, so that most lines repeat and many scripts are possible.
    const QStringList alphabet = {u"a\n"_s, u"b\n"_s, u"c\n"_s, u"a\r\n"_s, u"d\u2028"_s};
    // A fixed seed gives the same sequence of texts in each run, so a failing round can be
    // repeated.
    QRandomGenerator random(50);
    // Captures the generator by reference, so each call moves it on and gives other lines. A count
    // of zero gives an empty list, which joins to the empty text.
    const auto randomLines = [&](int count) {
        QStringList lines;
        for (int i = 0; i < count; ++i) {
            lines << alphabet[random.bounded(static_cast<int>(alphabet.size()))];
        }
        return lines;
    };
    // The upper bound of bounded is exclusive, so a random side has at most 39 lines. Both sides
    // stay far below the budget, and the plain fallback must not occur.
    for (int round = 0; round < 400; ++round) {
        // Both end in a terminator, so each split adds the same empty last line.
        const QStringList original = randomLines(random.bounded(0, 40));
        // Each third round drops up to four lines from the front of the original and adds three at
        // the end. That gives a long common run, which two independent texts would seldom have.
        const QStringList revision = round % 3 == 0 ? original.mid(random.bounded(0, 5)) + randomLines(3)
                                                    : randomLines(random.bounded(0, 40));
        SCOPED_TRACE(original.join(QString()).toStdString() + " | " + revision.join(QString()).toStdString());
        // The preview splits the joined text again. Each alphabet entry starts with a letter and
        // has one terminator at its end, so terminators do not merge across entries and index i
        // means the same line in the list and in the preview.
        const WorkspaceRevisionPreview preview(original.join(QString()), revision.join(QString()));
        ASSERT_FALSE(preview.usesPlainFallback());

        // The lines left unmarked on both sides are the same sequence ...
        QStringList keptOriginal, keptRevision;
        // Runs over the given lines and not over the preview's, which have one more: the empty
        // last line at index original.size().
        for (qsizetype i = 0; i < original.size(); ++i) {
            if (!preview.removed().contains(i)) {
                keptOriginal << original[i];
            }
        }
        for (qsizetype j = 0; j < revision.size(); ++j) {
            if (!preview.added().contains(j)) {
                keptRevision << revision[j];
            }
        }
        // If the unmarked lines differed, the marks would not turn the original into the revision.
        // This alone would also hold with everything marked, so the length is checked below.
        EXPECT_EQ(keptOriginal, keptRevision);

        // ... and as long as the longest common subsequence.
        std::vector<std::vector<int>> table(original.size() + 1, std::vector<int>(revision.size() + 1, 0));
        // table[i][j] is the length of the longest common subsequence of the lines from i on and
        // from j on. Each cell reads the row and column after it, hence the loops run backwards,
        // and the extra row and column of zeros stand for an empty rest.
        for (qsizetype i = original.size() - 1; i >= 0; --i) {
            for (qsizetype j = revision.size() - 1; j >= 0; --j) {
                // Equal lines extend the best result of both rests by one; otherwise one line is
                // skipped on the side that loses less. For a, b against b, the cell [1][0] is 1,
                // and [0][0] takes that 1 by skipping a.
                table[i][j] = original[i] == revision[j] ? table[i + 1][j + 1] + 1
                                                         : std::max(table[i + 1][j], table[i][j + 1]);
            }
        }
        // With n and m lines and k kept, the marks number n + m - 2k. The fewest marks therefore
        // mean the largest k, which is table[0][0]. Comparing lengths and not the lines allows any
        // of several equally short scripts.
        EXPECT_EQ(keptOriginal.size(), table[0][0]);
    }
}

TEST(WorkspaceResultPresentationTest, LabelsStatusLinesAndAttribution)
{
    const Uuid session = Uuid::generate();
    const Uuid otherSession = Uuid::generate();
    // The shared starting point: revision 7 of one session, classified as Debugging. The cases
    // vary what surrounds it or change a copy.
    SessionSubmission submission;
    submission.sessionID = session;
    submission.editRevision = 7;
    submission.text = QStringLiteral("Fix the parser");
    // The classification is stored as text, not as a TaskKind, so the cases below can also give it
    // words that name no task.
    submission.taskClassification = rawValue(TaskKind::Debugging);

    // The original size is passed apart from the output, because a cut result keeps fewer bytes
    // than it reports. Without a provider argument the result has no snapshot.
    const auto result = [](SessionResultStatus status, QString output, std::int64_t originalBytes,
                           std::optional<SessionProviderSnapshot> provider = std::nullopt) {
        SessionResult made;
        made.status = status;
        made.output = std::move(output);
        made.originalOutputBytes = originalBytes;
        made.provider = std::move(provider);
        return made;
    };
    const SessionProviderSnapshot claude{u"claude"_s, u"Claude Code"_s};
    const SessionProviderSnapshot codex{u"codex"_s, u"Codex"_s};
    // "é" is two bytes: 3 of 10 kept bytes count as UTF-8, not as characters.
    const SessionResult cutCompleted = result(SessionResultStatus::Completed, u"\u00E9x"_s, 10);
    // "partial" is 7 bytes, equal to the original size: the run failed, but its output was not
    // cut.
    const SessionResult fullFailed = result(SessionResultStatus::Failed, u"partial"_s, 7);

    const auto status = [](const SessionResult& shown) { return WorkspaceResultStatus{shown}; };
    // The current session and revision describe what is open now, and the submission carries its
    // own. The revision line comes from comparing the two.
    const auto provenance = [&](std::optional<SessionSubmission> shown, QList<SessionResult> results,
                                std::optional<Uuid> current, std::uint64_t revision, bool hides = false) {
        return WorkspaceSubmissionProvenance{std::move(shown), std::move(results), current, revision, hides};
    };
    // Changes a copy, so the submission shared by the other cases keeps its Debugging task.
    const auto withTask = [&](std::optional<QString> task) {
        SessionSubmission copy = submission;
        copy.taskClassification = std::move(task);
        return std::optional<SessionSubmission>(copy);
    };
    // The random id does no harm, as the expected line contains just the instruction's name.
    const auto withInstruction = [&] {
        SessionSubmission copy = submission;
        copy.instruction = SessionInstructionSnapshot{Uuid::generate(), u"Tighten"_s, u"Be brief."_s};
        return copy;
    };

    // The text is computed by a function and not stored ready-made, so that each call runs inside
    // the loop, under the trace that names its case. The functions capture locals by reference and
    // must not outlive this test.
    struct LabelCase {
        const char* why;
        std::function<QString()> actual;
        QString expected;
    };
    using WorkspaceResultPresentation::copiedBadge;
    using WorkspaceResultPresentation::copyLabel;
    using WorkspaceResultPresentation::providerName;
    using WorkspaceResultPresentation::taskName;
    // A revision is current when session and number both match: number 7 in another session, or
    // with no session open, reads as earlier. A stored task is translated when it equals a raw
    // value exactly, otherwise it is shown as it is, so "DEBUGGING" and the trailing blank of
    // "Poetry " stay. Notes that may be absent are turned into "none" by value_or, which lets them
    // share a table of strings.
    const std::vector<LabelCase> cases = {
        {"copy label of a full output", [&] { return copyLabel(fullFailed); }, u"Copy Output"_s},
        {"copy label of a cut output", [&] { return copyLabel(cutCompleted); }, u"Copy Output (truncated)"_s},
        {"copied badge of a full output", [&] { return copiedBadge(fullFailed); }, u"\u2713 Output copied"_s},
        {"copied badge of a cut output", [&] { return copiedBadge(cutCompleted); },
         u"\u2713 Output copied (truncated)"_s},
        {"running", [&] { return status(result(SessionResultStatus::Running, {}, 0)).statusText(); }, u"Running"_s},
        {"completed", [&] { return status(cutCompleted).statusText(); }, u"Completed"_s},
        {"failed", [&] { return status(fullFailed).statusText(); }, u"Failed \u00B7 incomplete output"_s},
        {"cancelled", [&] { return status(result(SessionResultStatus::Cancelled, {}, 0)).statusText(); },
         u"Cancelled \u00B7 incomplete output"_s},
        {"interrupted", [&] { return status(result(SessionResultStatus::Interrupted, {}, 0)).statusText(); },
         u"Interrupted \u00B7 request was not resumed"_s},
        {"truncation note in UTF-8 bytes", [&] { return status(cutCompleted).truncationNote().value_or(u"none"_s); },
         u"Truncated \u00B7 retained 3 of 10 bytes"_s},
        {"no truncation note for a full output",
         [&] { return status(fullFailed).truncationNote().value_or(u"none"_s); }, u"none"_s},
        {"no task without a submission", [&] { return taskName(std::nullopt); }, u"Task attribution unavailable"_s},
        {"no captured classification", [&] { return taskName(withTask(std::nullopt)); },
         u"General (no captured classification)"_s},
        {"a task raw value", [&] { return taskName(withTask(rawValue(TaskKind::Shell))); }, u"Shell one-liners"_s},
        {"another text as stored", [&] { return taskName(withTask(u"Poetry "_s)); }, u"Poetry "_s},
        {"a raw value in another case is not a task", [&] { return taskName(withTask(u"DEBUGGING"_s)); },
         u"DEBUGGING"_s},
        {"provider name", [&] { return providerName(claude); }, u"Claude Code"_s},
        {"no provider snapshot", [&] { return providerName(std::nullopt); }, u"Provider attribution unavailable"_s},
        {"current revision", [&] { return provenance(submission, {}, session, 7).revisionLine(); },
         u"From current revision \u00B7 7"_s},
        {"an older revision of the open session", [&] { return provenance(submission, {}, session, 8).revisionLine(); },
         u"From an earlier revision \u00B7 7"_s},
        {"another session with the same number",
         [&] { return provenance(submission, {}, otherSession, 7).revisionLine(); },
         u"From an earlier revision \u00B7 7"_s},
        {"no session open", [&] { return provenance(submission, {}, std::nullopt, 7).revisionLine(); },
         u"From an earlier revision \u00B7 7"_s},
        {"providers each once in order",
         [&] {
             // Names appear in the order of their first result: Codex, Claude Code, then the
             // missing snapshot. The second Codex and the second missing snapshot add nothing. A
             // list without results gets a different wording, checked in the next case.
             return provenance(submission,
                               {result(SessionResultStatus::Completed, {}, 0, codex),
                                result(SessionResultStatus::Failed, {}, 0, claude),
                                result(SessionResultStatus::Completed, {}, 0, codex),
                                result(SessionResultStatus::Completed, {}, 0),
                                result(SessionResultStatus::Completed, {}, 0)},
                               session, 7)
                 .providerLine();
         },
         u"Provider: Codex, Claude Code, Provider attribution unavailable"_s},
        {"no results", [&] { return provenance(submission, {}, session, 7).providerLine(); },
         u"Provider: Attribution unavailable"_s},
        {"hidden providers",
         [&] {
             // The result does have a provider here; the flag set to true has to win over it, so
             // that the name does not leak.
             return provenance(submission, {result(SessionResultStatus::Completed, {}, 0, claude)}, session, 7, true)
                 .providerLine();
         },
         u"Provider labels hidden until your verdict."_s},
        {"task line", [&] { return provenance(submission, {}, session, 7).taskLine(); }, u"Task: Debugging"_s},
        {"no instruction", [&] { return provenance(submission, {}, session, 7).instructionLine(); },
         u"No selected improvement instruction for this request."_s},
        {"instruction", [&] { return provenance(withInstruction(), {}, session, 7).instructionLine(); },
         u"Instruction: Tighten"_s},
        {"submitted prompt line", [&] { return provenance(submission, {}, session, 7).submittedPromptLine(); },
         u"Submitted prompt \u00B7 revision 7"_s},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.why);
        // Expected not to stop at the first mismatch, so one run reports each wrong label.
        EXPECT_EQ(c.actual(), c.expected);
    }

    // Only a completed result is drawn without the warning colour, a running one included.
    for (const auto shown : {SessionResultStatus::Running, SessionResultStatus::Failed, SessionResultStatus::Cancelled,
                             SessionResultStatus::Interrupted}) {
        EXPECT_TRUE(status(result(shown, {}, 0)).isWarning());
    }
    // This result is cut as well, 3 of 10 bytes, so truncation alone does not call for the warning
    // colour.
    EXPECT_FALSE(status(cutCompleted).isWarning());
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
