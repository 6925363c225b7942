/*
 * Pins the wording of the workspace's confirmation dialogs and refusal sentences. The table tests
 * compare what the text functions return with literals held here, so a changed word in a dialog
 * must be changed here as well. For the replacement question, small helpers build a session, a
 * pending opening and the expected sentence, and the test checks the counts put into it. The
 * storage confirmations are looked up by kind and by whether a recovery copy would be replaced,
 * and their replacement kind is tied back to the replacement dialog's own title.
 */
#include "models/workspace/WorkspaceRootDialog.h"

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Takes finished numbers, so the byte counts are worked out by hand in the table and not by a
// second copy of the counting code. Each arg call fills the lowest numbered marker still left, so
// the order of the four calls decides which count lands where; swapping two would swap two numbers
// in the sentence.
QString expectedReplacementMessage(int currentBytes, int results, int running, int incomingBytes)
{
    return QStringLiteral("Replace the current workspace revision (%1 bytes, %2 results, %3 running requests) with the "
                          "copied prompt (%4 bytes)? Running workspace requests will be cancelled. The quick prompt "
                          "remains available. If the workspace changed, confirmation must be renewed.")
        .arg(currentBytes)
        .arg(results)
        .arg(running)
        .arg(incomingBytes);
}

// Appends one result per status, in the given order, with a fresh request ID and the other fields
// at their defaults. An empty list leaves a session that has text but no results.
PromptSession sessionWithResults(const QString& text, const std::vector<SessionResultStatus>& statuses)
{
    auto created = PromptSession::create(text, SessionProvenance::typed(), Uuid::generate(), Date(700'000'000));
    // A helper that returns a value cannot use ASSERT_TRUE, which needs a void function. This
    // check records the failure and goes on, and value_or then supplies a default session where no
    // created one exists.
    EXPECT_TRUE(created);
    PromptSession session = created.value_or(PromptSession());
    for (const SessionResultStatus status : statuses) {
        SessionResult result;
        result.requestID = Uuid::generate();
        result.status = status;
        session.results.append(result);
    }
    return session;
}

// The members are filled by position, so a change in the struct's member order must be followed
// here. The text is the one part a caller chooses.
PendingSessionOpen pendingOpenOf(const QString& text)
{
    return PendingSessionOpen{Uuid::generate(), text, SessionProvenance::typed(), std::nullopt, std::nullopt, 0};
}

TEST(WorkspaceRootDialog, TheReplacementMessageCountsUtf8BytesResultsAndRunningRequests)
{
    using Status = SessionResultStatus;
    // The sizes differ from the string lengths on purpose of the count being UTF-8. The euro sign
    // takes 3 bytes and the U+1F600 character 4, which gives 7, though QString stores them as 3
    // units. The incoming text of that row is also 7: 3 for U+2028, 2 for U+00A0 and 1 each for CR
    // and LF. In the last row six results of mixed status give 6 results but 2 running.
    const struct {
        const char* why;
        // An empty optional means there is no session to replace; the message then reports zero
        // bytes, results and running requests.
        std::optional<PromptSession> session;
        QString incoming;
        QString expected;
    } cases[] = {
        {"no session counts zeros", std::nullopt, QStringLiteral("abc"), expectedReplacementMessage(0, 0, 0, 3)},
        {"no session and nothing incoming", std::nullopt, QString(), expectedReplacementMessage(0, 0, 0, 0)},
        {"three two-byte characters are six bytes", sessionWithResults(QStringLiteral("\u00E9\u00E9\u00E9"), {}),
         QStringLiteral("x"), expectedReplacementMessage(6, 0, 0, 1)},
        {"three-byte and four-byte characters", sessionWithResults(QStringLiteral("\u20AC\U0001F600"), {}),
         QStringLiteral("\u2028\u00A0\r\n"), expectedReplacementMessage(7, 0, 0, 7)},
        {"only running results count as running",
         sessionWithResults(QStringLiteral("Fix it"),
                     {Status::Running, Status::Completed, Status::Running, Status::Failed, Status::Cancelled,
                      Status::Interrupted}),
         QStringLiteral("Review"), expectedReplacementMessage(6, 6, 2, 6)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.why);
        EXPECT_EQ(WorkspaceReplacementDialogText::message(test.session, pendingOpenOf(test.incoming)), test.expected);
    }
    EXPECT_EQ(WorkspaceReplacementDialogText::title(), QStringLiteral("Replace current workspace?"));
    EXPECT_EQ(WorkspaceReplacementDialogText::actionTitle(), QStringLiteral("Replace"));
}

TEST(WorkspaceRootDialog, EveryRefusalOfAnOpeningHasItsSentence)
{
    // Every sentence here ends by saying that both current prompts were preserved. The prompt size
    // refusal also tells the user to shorten the text.
    const struct {
        SessionInputIssue issue;
        QString text;
    } cases[] = {
        {SessionInputIssue::PromptTooLarge, QStringLiteral("The prompt exceeds the workspace size limit. Shorten it and "
                                                           "try again. Both current prompts were preserved.")},
        {SessionInputIssue::ContextTooLarge, QStringLiteral("The copied instruction exceeds the workspace size limit. "
                                                            "Both current prompts were preserved.")},
        {SessionInputIssue::InvalidRecords,
         QStringLiteral("The copied workspace data could not be accepted. Both current prompts were preserved.")},
        {SessionInputIssue::EnvelopeTooLarge, QStringLiteral("The copied workspace data exceeds the storage size "
                                                             "limit. Both current prompts were preserved.")},
        {SessionInputIssue::RevisionExhausted,
         QStringLiteral("This workspace cannot accept another revision. Both current prompts were preserved.")},
    };
    for (const auto& test : cases) {
        // The issue's raw value is added to the failure output, since the loop otherwise gives no
        // hint which row failed.
        EXPECT_EQ(workspaceInputGuidance(test.issue), test.text) << rawValue(test.issue).toStdString();
    }
}

// The storage bar's confirmations, each with its own title, message and
// button; a reset that would replace an existing copy says so.
TEST(WorkspaceRootDialog, EachStorageConfirmationHasItsOwnWords)
{
    using Kind = WorkspaceRootDialogKind;
    const struct {
        Kind kind;
        // Changes the words for Reset: false offers to create a copy, true asks to replace the one
        // that exists.
        bool replacingBackup;
        QString title;
        // Compared with startsWith, so text after this opening part is not checked by the loop.
        QString messageStart;
        QString action;
    } cases[] = {
        {Kind::Clear, false, QStringLiteral("Clear workspace and recovery copy?"),
         QStringLiteral("Delete the current workspace content, results and its recovery copy? Running workspace "
                        "requests will be cancelled."),
         QStringLiteral("Clear Session")},
        {Kind::Retry, false, QStringLiteral("Discard unsaved workspace edits and reload?"),
         QStringLiteral("Reload the preserved workspace file and discard this session\u2019s unsaved workspace edits?"),
         QStringLiteral("Discard Edits and Retry")},
        {Kind::Reset, false, QStringLiteral("Reset protected workspace?"),
         QStringLiteral("Create and verify a recovery copy of the protected workspace file, then reset to an empty "
                        "workspace?"),
         QStringLiteral("Create Copy and Reset")},
        {Kind::Reset, true, QStringLiteral("Replace existing recovery copy?"),
         QStringLiteral("Replace the existing workspace recovery copy with a verified copy of the currently protected "
                        "file, then reset to an empty workspace?"),
         QStringLiteral("Replace Copy and Reset")},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(WorkspaceStorageDialogText::title(test.kind, test.replacingBackup), test.title);
        EXPECT_TRUE(WorkspaceStorageDialogText::message(test.kind, test.replacingBackup).startsWith(test.messageStart))
            << test.title.toStdString();
        EXPECT_EQ(WorkspaceStorageDialogText::actionTitle(test.kind, test.replacingBackup), test.action);
    }
    // Covers the end of the Reset message, which the loop leaves open. The call omits the second
    // argument and so relies on its default, under which the user is told that a further question
    // may follow.
    EXPECT_TRUE(WorkspaceStorageDialogText::message(Kind::Reset)
                    .endsWith(QStringLiteral("If a recovery copy already exists, you will be asked before replacing "
                                             "it.")));
    // The replacement title is compared with the other class and not with a literal, so both
    // routes must give the same words.
    EXPECT_EQ(WorkspaceStorageDialogText::title(Kind::Replacement), WorkspaceReplacementDialogText::title());
    EXPECT_EQ(WorkspaceStorageDialogText::actionTitle(Kind::Replacement), QStringLiteral("Replace"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
