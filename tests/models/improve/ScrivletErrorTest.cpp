/*
 * Checks the error value that reports failed CLI calls and improvement runs: the kind it records,
 * the sentence it shows the user, and the data each kind carries. Errors are built through the
 * static factory functions and then read back through accessors, so the tests share no mutable
 * state and can run in any order. Sentences are compared in full, which means a change of wording,
 * spacing or trailing line break in the error class has to be matched here.
 */
#include "models/improve/ScrivletError.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Kind = ScrivletError::Kind;
using Reason = ImprovementRecovery::Reason;
using Action = ImprovementRecovery::Action;

// Returns a fresh, equal value on each call, so a test can build an error from one copy and
// compare it with another. The message is repeated word for word in the "recovery reads its
// message" row, so the two must change together.
ImprovementRecovery sampleRecovery()
{
    return {Reason::AuthenticationRequired, QStringLiteral("codex"),
            QStringLiteral("Quirn's selected native CLI requires authentication."), Action::NativeAuthentication};
}

// Builds one error per row and compares its kind and full user message with literals. The CLI rows
// pin the choice between two forms: empty stderr falls back to the exit code, while any other
// stderr is appended as it stands.
TEST(ScrivletError, EachCaseReadsItsSentence)
{
    struct Case {
        const char* name;
        ScrivletError error;
        Kind kind;
        QString sentence;
    };
    // White space counts as content because stderr is not trimmed before the emptiness check. With
    // stderr " \n" the prefix "Claude CLI error: " keeps its own space and gains another, hence
    // two spaces before the line break. The lowest 32-bit exit code is included because its
    // absolute value does not fit in the same type, so formatting that negates first would
    // overflow.
    const std::vector<Case> cases = {
        {"cli error with empty stderr names the exit code", ScrivletError::cliError(2, {}), Kind::CliError,
         QStringLiteral("Claude CLI error: Exit code 2")},
        {"negative exit code", ScrivletError::cliError(-1, {}), Kind::CliError,
         QStringLiteral("Claude CLI error: Exit code -1")},
        {"lowest exit code", ScrivletError::cliError(std::numeric_limits<std::int32_t>::min(), {}), Kind::CliError,
         QStringLiteral("Claude CLI error: Exit code -2147483648")},
        {"stderr ending in a line break stays untouched", ScrivletError::cliError(1, QStringLiteral("bad flag\n")),
         Kind::CliError, QStringLiteral("Claude CLI error: bad flag\n")},
        {"stderr of white space only is still the message", ScrivletError::cliError(3, QStringLiteral(" \n")),
         Kind::CliError, QStringLiteral("Claude CLI error:  \n")},
        {"improvement failure carries its message",
         ScrivletError::improvementFailure(QStringLiteral("Quirn timed out. Your source was retained.")),
         Kind::ImprovementFailure, QStringLiteral("Quirn timed out. Your source was retained.")},
        {"enrollment failure carries its message",
         ScrivletError::enrollmentFailure(QStringLiteral("Project permission outcome is unknown.")),
         Kind::EnrollmentFailure, QStringLiteral("Project permission outcome is unknown.")},
        {"recovery reads its message", ScrivletError::improvementRecovery(sampleRecovery()),
         Kind::ImprovementRecovery, QStringLiteral("Quirn's selected native CLI requires authentication.")},
        {"incomplete output reads a fixed sentence, never the partial text",
         ScrivletError::improvementIncomplete(QStringLiteral("half an answer")), Kind::ImprovementIncomplete,
         QStringLiteral("Quirn returned incomplete output. Your source was retained. Copy partial text explicitly if "
                        "useful.")},
        {"tool not found", ScrivletError::cliNotFound(), Kind::CliNotFound,
         QStringLiteral("Claude Code CLI not found. Please install it or set the path in Settings.")},
        {"sign-in names a terminal, not the Mac's Terminal", ScrivletError::authRequired(), Kind::AuthRequired,
         QStringLiteral("Claude Code CLI requires authentication. Please run 'claude auth' in a terminal.")},
        {"time-out", ScrivletError::timeout(), Kind::Timeout,
         QStringLiteral("The request timed out after 60 seconds. The prompt may be too long or the service may be "
                        "busy.")},
        {"empty output", ScrivletError::emptyOutput(), Kind::EmptyOutput,
         QStringLiteral("Claude returned an empty response. Please try again.")},
        {"cleanup unconfirmed", ScrivletError::cleanupUnconfirmed(), Kind::CleanupUnconfirmed,
         QStringLiteral("Quirn cleanup could not be confirmed. Native work or effects may remain. Inspect the project "
                        "and integrations before restarting or starting another attempt. This request will not be "
                        "replayed.")},
    };
    for (const auto& c : cases) {
        // Adds the row's name to any failure below, since the expectations share the same source
        // lines for all rows.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.userMessage(), c.sentence);
    }
}

// Callers can tell whether to offer an action from the optional alone, without reading the
// message. The other nine factories must leave it empty, even when their text sounds like an
// instruction, such as "Choose a model in Settings."
TEST(ScrivletError, OnlyARecoveryOffersAnAction)
{
    const ScrivletError withRecovery = ScrivletError::improvementRecovery(sampleRecovery());
    // Has to be an ASSERT: it leaves the test on failure, whereas an EXPECT would go on to
    // dereference an empty optional, which is undefined behaviour.
    ASSERT_TRUE(withRecovery.recovery().has_value());
    EXPECT_EQ(*withRecovery.recovery(), sampleRecovery());

    // Messages that could read as actionable still offer nothing.
    const std::vector<ScrivletError> others = {
        ScrivletError::cliError(1, QStringLiteral("x")),
        ScrivletError::improvementFailure(QStringLiteral("Choose a model in Settings.")),
        ScrivletError::enrollmentFailure(QStringLiteral("x")),
        ScrivletError::improvementIncomplete(QStringLiteral("x")),
        ScrivletError::cliNotFound(),
        ScrivletError::authRequired(),
        ScrivletError::timeout(),
        ScrivletError::emptyOutput(),
        ScrivletError::cleanupUnconfirmed(),
    };
    for (const auto& error : others) {
        // The kind is cast to a number for the trace; each entry in the list has a different kind,
        // so the number identifies the one that failed.
        SCOPED_TRACE(int(error.kind()));
        EXPECT_FALSE(error.recovery().has_value());
    }
}

// Every accessor can be called on the kinds tried here, and a field the kind doesn't use reads as
// empty or 0. An exit code of 0 therefore doesn't show that a command succeeded; check the kind
// first.
TEST(ScrivletError, PayloadsBelongToTheirOwnCase)
{
    const auto cli = ScrivletError::cliError(127, QStringLiteral("sh: claude: not found\n"));
    EXPECT_EQ(cli.exitCode(), 127);
    // The raw stderr keeps its line break, and message() stays empty: the displayed CLI sentence
    // is composed by userMessage(), not stored as the message.
    EXPECT_EQ(cli.stderrText(), QStringLiteral("sh: claude: not found\n"));
    EXPECT_TRUE(cli.message().isEmpty());
    EXPECT_TRUE(cli.text().isEmpty());

    const auto failure = ScrivletError::improvementFailure(QStringLiteral("failed"));
    EXPECT_EQ(failure.message(), QStringLiteral("failed"));
    EXPECT_TRUE(failure.stderrText().isEmpty());
    EXPECT_EQ(failure.exitCode(), 0);
    EXPECT_EQ(ScrivletError::enrollmentFailure(QStringLiteral("unknown")).message(), QStringLiteral("unknown"));

    const auto incomplete = ScrivletError::improvementIncomplete(QStringLiteral("partial\n"));
    // The partial answer is reachable only through text() here; the user sentence for this kind is
    // fixed and does not quote it.
    EXPECT_EQ(incomplete.text(), QStringLiteral("partial\n"));
    EXPECT_TRUE(incomplete.message().isEmpty());
}

// For requests that had no source text, the claim that it was retained must go, along with exactly
// one neighbouring space. In "Quirn timed out. Your source was retained. Native effects are not
// rolled back." one space is left between the outer sentences; at either end no stray space
// remains.
TEST(ScrivletError, WithoutASourceTheRetainedSourceSentenceIsLeftOut)
{
    struct Case {
        const char* name;
        ScrivletError error;
        QString expected;
    };
    // The rows cover passed-in messages, a built-in sentence and a recovery's message, so the
    // removal works on the final user message whatever its origin. The last row expects
    // userMessage() unchanged, since it has nothing to remove.
    const std::vector<Case> cases = {
        {"the last sentence", ScrivletError::improvementFailure(QStringLiteral("Quirn timed out. Your source was retained.")),
         QStringLiteral("Quirn timed out.")},
        {"between sentences",
         ScrivletError::improvementFailure(QStringLiteral("Quirn timed out. Your source was retained. Native effects are "
                                                          "not rolled back.")),
         QStringLiteral("Quirn timed out. Native effects are not rolled back.")},
        {"the first sentence", ScrivletError::improvementFailure(QStringLiteral("Your source was retained. Try again.")),
         QStringLiteral("Try again.")},
        {"a case's own sentence", ScrivletError::improvementIncomplete(QStringLiteral("partial")),
         QStringLiteral("Quirn returned incomplete output. Copy partial text explicitly if useful.")},
        {"a recovery", ScrivletError::improvementRecovery({Reason::ProjectPermission, QStringLiteral("codex"),
                                                           QStringLiteral("Grant it. Your source was retained."),
                                                           Action::InspectProject}),
         QStringLiteral("Grant it.")},
        {"no such sentence", ScrivletError::cleanupUnconfirmed(), ScrivletError::cleanupUnconfirmed().userMessage()},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.error.userMessageWithoutSource(), row.expected);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
