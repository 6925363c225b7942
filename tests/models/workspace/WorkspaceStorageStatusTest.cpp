/*
 * Checks what the storage bar says about the session store: its title, storage mode, detail line,
 * feedback line and whether Retry is offered. A status is built from the store's health, a
 * protection flag and a remembered recovery issue, and the tests vary these three. The advice
 * sentences come from a separate guidance function, which is tested by reason and protection and
 * also supplies some of the expected details. The last test covers the rule for when a warning
 * banner shows.
 */
#include "models/workspace/WorkspaceStorageStatus.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Mode = StorageHealth::Mode;
using State = StorageHealth::State;
using Reason = StorageIssue::Reason;

// One issue from reading and one from writing, shared by the tests as sample failures.
const StorageIssue kInvalid{StorageIssue::Operation::Read, Reason::InvalidFormat};
const StorageIssue kWriteFailed{StorageIssue::Operation::Write, Reason::WriteFailed};
// The detail expected for a protected file while the health itself reports no failure.
const QString kPreserved = QStringLiteral(
    "The original workspace file is preserved. Repair and Retry, or Reset with a verified recovery copy.");

// In these rows Retry needs persistent storage plus either a failed state or a remembered issue.
// Protection alone does not offer it, and memory-only storage refuses it even with both a failure
// and a remembered issue.
TEST(WorkspaceStorageStatus, TheBarSaysWhatTheSessionStoreIsAndWhenRetryIsOffered)
{
    struct Case {
        const char* name;
        StorageHealth health;
        bool isProtected;
        // A remembered issue is separate from the current health. In the last row it turns Retry
        // on while the title still says saved and no detail appears.
        std::optional<StorageIssue> recoveryIssue;
        QString title;
        QString mode;
        // Braces in a row give an empty optional, meaning no detail line at all, which is not
        // equal to an empty string.
        std::optional<QString> detail;
        bool canRetry;
    };
    const QString saved = QStringLiteral("Workspace Saved");
    const QString persistent = QStringLiteral("Persistent local storage");
    const QString memory = QStringLiteral("Memory only \u2014 kept for this session only");
    const Case cases[] = {
        {"healthy", {Mode::Persistent, State::saved()}, false, {}, saved, persistent, {}, false},
        {"saving", {Mode::Persistent, State::saving()}, false, {}, QStringLiteral("Workspace Saving\u2026"),
         persistent, {}, false},
        {"memory only has no file to retry", {Mode::MemoryOnly, State::saved()}, false, {}, saved, memory, {},
         false},
        {"nor with an issue or a remembered one", {Mode::MemoryOnly, State::failed(kWriteFailed)}, false,
         kWriteFailed, QStringLiteral("Workspace Failed \u2014 Some changes were not saved"), memory,
         workspaceStorageGuidance(kWriteFailed, false), false},
        {"protected without an issue", {Mode::Persistent, State::saved()}, true, {}, saved, persistent, kPreserved,
         false},
        {"protected invalid file", {Mode::Persistent, State::failed(kInvalid)}, true, {},
         QStringLiteral("Workspace Failed \u2014 Some changes were not saved"), persistent,
         QStringLiteral("The workspace file is invalid and has been preserved. Repair and Retry, or Reset with a "
                        "recovery copy."),
         true},
        {"unprotected write failure", {Mode::Persistent, State::failed(kWriteFailed)}, false, {},
         QStringLiteral("Workspace Failed \u2014 Some changes were not saved"), persistent,
         workspaceStorageGuidance(kWriteFailed, false), true},
        {"a remembered recovery issue keeps Retry", {Mode::Persistent, State::saved()}, false, kWriteFailed, saved,
         persistent, {}, true},
    };
    for (const Case& c : cases) {
        const WorkspaceStorageStatus status{c.health, c.isProtected, c.recoveryIssue};
        EXPECT_EQ(status.title(), c.title) << c.name;
        EXPECT_EQ(status.modeQualifier(), c.mode) << c.name;
        EXPECT_EQ(status.detail(), c.detail) << c.name;
        EXPECT_EQ(status.canRetry(), c.canRetry) << c.name;
    }
}

// A sentence shows once: feedback that the detail already says is left out.
TEST(WorkspaceStorageStatus, FeedbackIsNotRepeatedUnderTheSameDetail)
{
    // The detail of this status is the unprotected write failure advice, as the table in the test
    // above shows, so feedback with the same sentence is dropped.
    const WorkspaceStorageStatus failing{{Mode::Persistent, State::failed(kWriteFailed)}, false, kWriteFailed};
    const QString same = workspaceStorageGuidance(kWriteFailed, false);
    EXPECT_EQ(failing.feedbackLine(same), std::nullopt);
    const QString other = QStringLiteral("Workspace deletion could not be verified. Retry to verify the latest "
                                         "storage state before relying on deletion.");
    // Feedback that differs from the detail passes through unchanged, and absent feedback stays
    // absent.
    EXPECT_EQ(failing.feedbackLine(other), std::optional(other));
    EXPECT_EQ(failing.feedbackLine(std::nullopt), std::nullopt);

    // With a saved state and no protection there is no detail to match, so the feedback is kept.
    const WorkspaceStorageStatus healthy{{Mode::Persistent, State::saved()}, false, std::nullopt};
    const QString done = QStringLiteral("Workspace storage recovery completed.");
    EXPECT_EQ(healthy.feedbackLine(done), std::optional(done));
}

// Only the reason counts, and protection changes the advice for a file that
// could not be read or loaded.
TEST(WorkspaceStorageStatus, GuidanceDependsOnTheReasonAndForUnloadedFilesOnProtection)
{
    struct Case {
        Reason reason;
        // True for the three reasons where the file could not be read or understood; there the
        // protected and unprotected advice must differ. For the other rows the two must be the
        // same sentence.
        bool protectionMatters;
    };
    const Case cases[] = {
        {Reason::Unreadable, true},          {Reason::InvalidFormat, true},    {Reason::UnsupportedFormat, true},
        {Reason::WriteFailed, false},        {Reason::BackupFailed, false},    {Reason::UnrepresentableValue, false},
        {Reason::DiscardRequired, false},    {Reason::ConfirmationRequired, false}, {Reason::Unavailable, false},
        {Reason::DatabaseFailure, false},
    };
    // Collects the protected advice of earlier rows, so each new sentence can be checked against
    // all before it.
    QStringList seen;
    for (const Case& c : cases) {
        const StorageIssue read{StorageIssue::Operation::Read, c.reason};
        const StorageIssue write{StorageIssue::Operation::Write, c.reason};
        const QString guarded = workspaceStorageGuidance(read, true);
        EXPECT_FALSE(guarded.isEmpty());
        EXPECT_EQ(workspaceStorageGuidance(write, true), guarded) << "the operation does not count";
        // Compares two booleans, so it fails both ways: when WriteFailed gives different advice
        // under protection, and when Unreadable gives the same.
        EXPECT_EQ(workspaceStorageGuidance(read, false) != guarded, c.protectionMatters)
            << StorageIssue::rawValue(c.reason).toStdString();
        EXPECT_FALSE(seen.contains(guarded)) << "each reason has its own advice";
        // Added after the check above; added earlier, each sentence would find itself in the list.
        seen << guarded;
    }
    // The loop proves only how sentences relate to each other. These two checks fix actual
    // wording, one with protection and one without.
    EXPECT_EQ(workspaceStorageGuidance({StorageIssue::Operation::Read, Reason::UnsupportedFormat}, true),
              QStringLiteral("This workspace format needs a newer app. The original file is preserved."));
    EXPECT_EQ(workspaceStorageGuidance({StorageIssue::Operation::Read, Reason::Unreadable}, false),
              QStringLiteral("An earlier workspace file could not be read. Storage remains failed. Retry to verify "
                             "the latest state."));
}

TEST(WorkspaceStorageStatus, ABannerShowsForAnIssueOrMemoryOnly)
{
    // Saving is normal progress and shows no banner. Memory-only storage shows one even when its
    // state is saved.
    EXPECT_FALSE(showsStorageWarning({Mode::Persistent, State::saved()}));
    EXPECT_FALSE(showsStorageWarning({Mode::Persistent, State::saving()}));
    EXPECT_TRUE(showsStorageWarning({Mode::MemoryOnly, State::saved()}));
    EXPECT_TRUE(showsStorageWarning({Mode::Persistent, State::failed(kWriteFailed)}));
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
