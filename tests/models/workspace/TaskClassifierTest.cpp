/*
 * Runs prompts through TaskClassifier::classify, where the first rule that matches decides and no
 * match gives no task. The big table fixes the order of the rules and the exact shape of the
 * stack-frame, fatal-line and diff patterns. A second table repeats the hard shapes at the largest
 * prompt size. The remaining tests cover RevisionTaskKind, which keeps the answer for a session
 * and revision, and the labels built from tasks, health and durations.
 */
#include "models/workspace/TaskClassifier.h"
#include "models/workspace/WorkspaceLabels.h"

#include <gtest/gtest.h>

#include <string>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

struct ClassifierCase {
    const char* why;
    QString prompt;
    // None means that no rule matched, which the labels show as "General".
    std::optional<TaskKind> expected;
};

// Appends whole units while they fit, so the text may end short of the limit: three characters
// into 262139 stop at 262137. It counts UTF-16 units, which equal bytes for ASCII units alone. The
// unit must not be empty, or the loop would not end.
QString repeated(QStringView unit, qsizetype bytes)
{
    QString text;
    text.reserve(bytes);
    while (text.size() + unit.size() <= bytes) {
        text += unit;
    }
    return text;
}

TEST(TaskClassifierTest, TheFirstMatchingRuleDecides)
{
    // Prompts with two markers fix the order of the rules: "Code review of the bug fix" is Review
    // although it names a bug, and "Explain the awk script" is Shell before Docs. Words match
    // inside longer ones, so "awkward" counts as awk. The diff markers need a line feed before
    // them and fail on the first line, whereas a fatal phrase may open the prompt. In "at x(a:b)
    // then (c:9)" the first parenthesis has no digits, but the second still completes the frame. A
    // line separator ends a frame's line, yet does not start a line for a fatal phrase.
    const std::vector<ClassifierCase> cases = {
        {"empty", QString(), std::nullopt},
        {"blank", QStringLiteral(" \n\t\u2028 "), std::nullopt},
        {"trimmed and lower-cased first", QStringLiteral("   Fix THE parser  "), TaskKind::Debugging},
        {"no marker", QStringLiteral("Summarise this meeting"), std::nullopt},
        {"git diff header", QStringLiteral("diff --git a/x b/x"), TaskKind::Review},
        {"hunk header", QStringLiteral("Look at @@ -1,2 +1,3 @@"), TaskKind::Review},
        {"both file markers after a newline", QStringLiteral("Check\n--- a/x\n+++ b/x\n"), TaskKind::Review},
        {"a marker on the first trimmed line does not count", QStringLiteral("--- a/x\n+++ b/x"), std::nullopt},
        {"a marker without its blank does not count", QStringLiteral("x\n---a/x\n+++ b/x"), std::nullopt},
        {"review phrase", QStringLiteral("Please look at this PR"), TaskKind::Review},
        {"review before debugging", QStringLiteral("Code review of the bug fix"), TaskKind::Review},
        {"python traceback", QStringLiteral("Traceback (most recent call last):\n  File x"), TaskKind::Debugging},
        {"java exception", QStringLiteral("Exception in thread \"main\" java.lang.Error"), TaskKind::Debugging},
        {"stack frame", QStringLiteral("at pkg.Worker.run(Worker.src:42)"), TaskKind::Debugging},
        {"stack frame on a later line", QStringLiteral("Summary\n    at a.b(c.java:7) more"), TaskKind::Debugging},
        {"stack frame needs a word start", QStringLiteral("cat x(y:1)"), std::nullopt},
        {"stack frame needs digits", QStringLiteral("at x(y:z)"), std::nullopt},
        {"stack frame needs the closing parenthesis", QStringLiteral("at x(y:12"), std::nullopt},
        {"stack frame does not cross a line", QStringLiteral("at x(y\n:1)"), std::nullopt},
        {"stack frame needs text before the parenthesis", QStringLiteral("at (y:1)"), std::nullopt},
        {"stack frame needs text inside the parenthesis", QStringLiteral("at x(:1)"), std::nullopt},
        {"stack frame with a later colon", QStringLiteral("at x(a:b:c:9)"), TaskKind::Debugging},
        {"stack frame after a failed one", QStringLiteral("at x(a:b) then (c:9)"), TaskKind::Debugging},
        {"panic on a later line", QStringLiteral("Output:\n  panic: runtime error"), TaskKind::Debugging},
        {"panic lower-cased first", QStringLiteral("PANIC: x"), TaskKind::Debugging},
        {"panic inside a line does not count", QStringLiteral("It said panic: x"), std::nullopt},
        {"segmentation fault after blank lines", QStringLiteral("Log\n\n \n\tSegmentation fault"),
         TaskKind::Debugging},
        {"fatal error", QStringLiteral("ok\nfatal error: out of memory"), TaskKind::Debugging},
        {"debugging before docs", QStringLiteral("Explain this bug"), TaskKind::Debugging},
        {"bug inside a word", QStringLiteral("Help with debugging"), TaskKind::Debugging},
        {"shell before docs", QStringLiteral("Explain the awk script"), TaskKind::Shell},
        {"awk inside a word", QStringLiteral("An awkward sentence"), TaskKind::Shell},
        {"docs", QStringLiteral("Walk me through this module"), TaskKind::Docs},
        {"lower-cased by the full mapping: the Kelvin sign is a k", QStringLiteral("Use aw\u212A here"), TaskKind::Shell},
        {"a letter outside ASCII is part of the word", QStringLiteral("\u00E9at x(y:1)"), std::nullopt},
        {"digits outside ASCII count as digits", QStringLiteral("at x(y:\u0661\u0662)"), TaskKind::Debugging},
        {"a line separator ends the line", QStringLiteral("at x(y\u2028:1)"), std::nullopt},
        {"a next-line character ends the line", QStringLiteral("at x(y\u0085:1)"), std::nullopt},
        {"white space outside ASCII before a phrase", QStringLiteral("log\n\u00A0\u3000panic: x"), TaskKind::Debugging},
        {"a phrase after a line separator is not at a line start", QStringLiteral("log\u2028panic: x"), std::nullopt},
        {"codegen before writing", QStringLiteral("Write a test for the parser"), TaskKind::Codegen},
        {"implement inside a word", QStringLiteral("The implementation plan"), TaskKind::Codegen},
        {"writing", QStringLiteral("Write a README"), TaskKind::Writing},
        {"draft inside a word", QStringLiteral("I drafted notes"), TaskKind::Writing},
    };
    for (const ClassifierCase& test : cases) {
        EXPECT_EQ(TaskClassifier::classify(test.prompt), test.expected) << test.why;
    }
}

// Long single lines that a backtracking matcher would take ages over: many
// candidates for each part of the stack-frame pattern, none complete, and a
// run of line feeds for the fatal-line pattern.
TEST(TaskClassifierTest, PromptsOfTheLargestSizeAreClassifiedInOnePass)
{
    // 256 * 1024. The texts below are ASCII, so their length in characters is also their size in
    // bytes.
    constexpr qsizetype kLargest = 262'144;
    // The lengths taken off leave room for the fixed parts: "at x(" is 5 characters, "at y(b:22)"
    // is 10 and "panic: now" with the leading x is 11. In the third case each repeated "at x(a:1 "
    // has a blank where the closing parenthesis should be, so the match completes just at the last
    // characters.
    const std::vector<ClassifierCase> cases = {
        {"frame without its closing parenthesis", QStringLiteral("at x(") + repeated(u"a:1", kLargest - 5),
         std::nullopt},
        {"frame words everywhere", repeated(u"at (:", kLargest), std::nullopt},
        {"frame complete at the very end", repeated(u"at x(a:1 ", kLargest - 12) + QStringLiteral("at y(b:22)"),
         TaskKind::Debugging},
        {"line feeds then a phrase", QStringLiteral("x") + repeated(u"\n \n", kLargest - 16) + QStringLiteral("panic: now"),
         TaskKind::Debugging},
    };
    for (const ClassifierCase& test : cases) {
        // Guards the table itself: a text over the limit would no longer test the intended size.
        // No time is measured, so a slow matcher shows as a long run and not as a failure.
        ASSERT_LE(test.prompt.toUtf8().size(), kLargest) << test.why;
        EXPECT_EQ(TaskClassifier::classify(test.prompt), test.expected) << test.why;
    }
}

// Kept outside the test because countingClassify is a plain function and cannot capture a local
// counter.
int classifications = 0;

std::optional<TaskKind> countingClassify(QStringView text)
{
    ++classifications;
    return TaskClassifier::classify(text);
}

TEST(TaskClassifierTest, ARevisionIsClassifiedOnce)
{
    // Starts from zero even when the tests are repeated within one process.
    classifications = 0;
    // Takes the classifier as an argument, which lets the test count the real calls while the
    // answers stay genuine.
    RevisionTaskKind revision(&countingClassify);
    const Uuid session = Uuid::generate();
    EXPECT_EQ(revision.kind(session, 1, u"fix the bug"), TaskKind::Debugging);
    // Same session and same number: answered from the kept result, so the count stays at 1.
    EXPECT_EQ(revision.kind(session, 1, u"fix the bug"), TaskKind::Debugging);
    EXPECT_EQ(classifications, 1);
    EXPECT_EQ(revision.kind(session, 2, u"Write a README"), TaskKind::Writing);
    // The number is still 2 but the session is new, so it has to be classified again. A key of the
    // number alone would wrongly return Writing here.
    EXPECT_EQ(revision.kind(Uuid::generate(), 2, u"nothing"), std::nullopt);
    // One call for revision 1, one for revision 2 and one for the new session.
    EXPECT_EQ(classifications, 3);
}

TEST(TaskClassifierTest, LabelsOfTasksHealthAndDurations)
{
    EXPECT_EQ(displayName(TaskKind::Docs), QStringLiteral("Explaining"));
    EXPECT_EQ(displayName(TaskKind::Codegen), QStringLiteral("Code generation"));
    EXPECT_EQ(caption(TaskKind::Shell), QStringLiteral("\u201Cfind files larger than\u2026\u201D"));
    EXPECT_EQ(taskLabel(std::nullopt), QStringLiteral("General"));
    EXPECT_EQ(badgeLabel(ProviderHealth::authExpired(QStringLiteral("x"))), QStringLiteral("\u25CF Authentication needed"));
    EXPECT_EQ(badgeLabel(ProviderHealth::unverified()), QStringLiteral("\u25CB Installed, unverified"));
    // One decimal is written even for zero, 1249 gives 1.2, and 61000 stays in seconds instead of
    // turning into minutes.
    const std::vector<std::pair<std::int64_t, QString>> durations = {
        {1500, QStringLiteral("1.5s")}, {0, QStringLiteral("0.0s")}, {1249, QStringLiteral("1.2s")},
        {61'000, QStringLiteral("61.0s")}};
    for (const auto& [milliseconds, label] : durations) {
        EXPECT_EQ(WorkspaceFormat::seconds(milliseconds), label) << milliseconds;
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
