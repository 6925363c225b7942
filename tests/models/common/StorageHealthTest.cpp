/*
 * Checks StorageHealth as a small state machine and StorageIssue as the value it carries on
 * failure. Operations take the health between saved, saving and failed, and a failed state holds
 * its first issue until recover is called. The later tests cover the issue by itself: its guidance
 * text and the raw names that convert to and from its two enumerations. The PrintTo overloads make
 * states and issues readable in failure messages and traces.
 */
#include "models/common/StorageHealth.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

namespace scrivlet {

// GoogleTest finds PrintTo through the namespace of the argument's type, so both overloads must
// stay directly in scrivlet; in the unnamed namespace below they would not be found. A failed
// write prints as write/writeFailed.
void PrintTo(const StorageIssue& issue, std::ostream* os)
{
    *os << StorageIssue::rawValue(issue.operation).toStdString() << '/'
        << StorageIssue::rawValue(issue.reason).toStdString();
}

void PrintTo(const StorageHealth::State& state, std::ostream* os)
{
    // The switch has no default, so a compiler can warn when a new kind is left out. The issue is
    // dereferenced in the Failed case alone, because the other two kinds have none.
    switch (state.kind()) {
    case StorageHealth::State::Kind::Saved:
        *os << "saved";
        return;
    case StorageHealth::State::Kind::Saving:
        *os << "saving";
        return;
    case StorageHealth::State::Kind::Failed:
        *os << "failed(";
        PrintTo(*state.issue(), os);
        *os << ')';
        return;
    }
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Operation = StorageIssue::Operation;
using Reason = StorageIssue::Reason;
using State = StorageHealth::State;
using Mode = StorageHealth::Mode;

// The two issues differ in both operation and reason, so a latch that let the second one through,
// even in part, would show.
const StorageIssue kFirst{Operation::Write, Reason::WriteFailed};
const StorageIssue kSecond{Operation::Read, Reason::Unreadable};

TEST(StorageHealth, EveryOperationFromEveryState)
{
    struct Step {
        const char* name;
        std::function<bool(StorageHealth&)> apply;
    };
    // The order matters: each `to` list in the table is read by the same index, so a new step
    // needs a new entry at the same place in all three rows.
    const std::vector<Step> steps = {
        {"beginSaving", [](StorageHealth& health) { return health.beginSaving(); }},
        {"didSave", [](StorageHealth& health) { return health.didSave(); }},
        {"fail", [](StorageHealth& health) { return health.fail(kSecond); }},
        {"recover", [](StorageHealth& health) { return health.recover(); }},
    };
    struct Row {
        State from;
        std::vector<State> to;  // in the order of `steps`
    };
    const std::vector<Row> table = {
        {State::saved(), {State::saving(), State::saved(), State::failed(kSecond), State::saved()}},
        {State::saving(), {State::saving(), State::saved(), State::failed(kSecond), State::saved()}},
        // A failure latches: only recover() leaves it, and a second failure keeps the first issue.
        {State::failed(kFirst), {State::failed(kFirst), State::failed(kFirst), State::failed(kFirst), State::saved()}},
    };
    for (const Mode mode : {Mode::Persistent, Mode::MemoryOnly}) {
        for (const auto& row : table) {
            for (size_t index = 0; index < steps.size(); ++index) {
                SCOPED_TRACE(testing::PrintToString(row.from) + " " + steps[index].name);
                // A fresh object for each of the 24 combinations (two modes, three states, four
                // steps) keeps one step from affecting the next.
                StorageHealth health(mode, row.from);
                const bool changed = steps[index].apply(health);
                EXPECT_EQ(health.state(), row.to[index]);
                // The return value has to match a real change, not merely a call: didSave on a
                // saved health returns false, and so does a second fail on a failed one, while
                // recover on a failed one returns true.
                EXPECT_EQ(changed, row.to[index] != row.from) << "observers are due exactly when the state changed";
                EXPECT_EQ(health.mode(), mode) << "no operation changes the mode";
            }
        }
    }
}

TEST(StorageHealth, IssueIsOnlyThatOfAFailedState)
{
    EXPECT_EQ(StorageHealth(Mode::Persistent, State::saved()).issue(), std::nullopt);
    EXPECT_EQ(StorageHealth(Mode::Persistent, State::saving()).issue(), std::nullopt);
    EXPECT_EQ(StorageHealth(Mode::MemoryOnly, State::failed(kFirst)).issue(), kFirst);

    // After the first fail, the second fail and didSave both leave kFirst in place, so a late
    // success cannot hide an earlier failure. Once recover has cleared it, fail works straight
    // from saved, without beginSaving before it.
    StorageHealth health(Mode::Persistent, State::saved());
    health.beginSaving();
    health.fail(kFirst);
    health.fail(kSecond);
    health.didSave();
    EXPECT_EQ(health.issue(), kFirst);
    health.recover();
    EXPECT_EQ(health.issue(), std::nullopt);
    health.fail(kSecond);
    EXPECT_EQ(health.issue(), kSecond) << "after a recovery the next failure latches again";
}

// Equality takes in the issue inside a failed state as well as its kind, and the mode of the
// health as well as its state.
TEST(StorageHealth, ValuesCompareFieldByField)
{
    EXPECT_NE(State::saved(), State::saving());
    EXPECT_EQ(State::failed(kFirst), State::failed(kFirst));
    EXPECT_NE(State::failed(kFirst), State::failed(kSecond));
    EXPECT_NE(State::failed(kFirst), State::saved());
    EXPECT_EQ(StorageHealth(Mode::Persistent, State::saved()), StorageHealth(Mode::Persistent, State::saved()));
    EXPECT_NE(StorageHealth(Mode::Persistent, State::saved()), StorageHealth(Mode::MemoryOnly, State::saved()));
    EXPECT_NE(StorageHealth(Mode::Persistent, State::saved()), StorageHealth(Mode::Persistent, State::saving()));
}

TEST(StorageIssue, GuidanceDependsOnTheReasonAlone)
{
    struct Case {
        Reason reason;
        QString guidance;
    };
    // The wording is compared exactly, so a change to a guidance text has to be made here too.
    const std::vector<Case> cases = {
        {Reason::Unreadable, QStringLiteral("The original file could not be read. Check access, then retry.")},
        {Reason::InvalidFormat, QStringLiteral("The original settings file is invalid and has been preserved. Repair "
                                               "it and retry, or reset with a backup.")},
        {Reason::UnsupportedFormat,
         QStringLiteral("This settings format needs a newer app. The original file has been preserved.")},
        {Reason::WriteFailed,
         QStringLiteral("Check available disk space and access, then retry saving the latest changes.")},
        {Reason::BackupFailed,
         QStringLiteral("The original file could not be backed up and verified. Reset was stopped.")},
        {Reason::UnrepresentableValue,
         QStringLiteral("Extra settings values could not be preserved. The previous file has been kept.")},
        {Reason::DiscardRequired,
         QStringLiteral("Confirm discarding this session's edits before reloading the original file.")},
        {Reason::ConfirmationRequired, QStringLiteral("Confirm reset before replacing settings with defaults.")},
        {Reason::Unavailable,
         QStringLiteral("Persistent storage is unavailable. Changes are kept for this session.")},
        {Reason::DatabaseFailure,
         QStringLiteral("Copy any output you need to keep. Check disk space and access, repair local storage, then "
                        "restart the app. Unsaved changes are not replayed automatically.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(StorageIssue::rawValue(c.reason).toStdString());
        // Trying each reason with all five operations gives 50 checks that the operation has no
        // say in the text.
        for (const Operation operation :
             {Operation::Read, Operation::Write, Operation::Backup, Operation::Reset, Operation::Open}) {
            // The extra parentheses are needed: without them the preprocessor would split the
            // braced initializer at its comma and pass the macro too many arguments.
            EXPECT_EQ((StorageIssue{operation, c.reason}.guidance()), c.guidance);
        }
    }

    // Sharing a guidance text does not make two issues equal, since the operation still counts in
    // the comparison.
    const StorageIssue written{Operation::Write, Reason::InvalidFormat};
    const StorageIssue read{Operation::Read, Reason::InvalidFormat};
    EXPECT_EQ(written.guidance(), read.guidance());
    EXPECT_NE(written, read);
}

TEST(StorageIssue, RawValuesAreTheCaseNamesInDeclarationOrder)
{
    const std::vector<QString> operations = {QStringLiteral("read"), QStringLiteral("write"),
                                             QStringLiteral("backup"), QStringLiteral("reset"),
                                             QStringLiteral("open")};
    // The cast ties the list to the enumeration's numbering, which must start at zero without
    // gaps. Index 1 must be Operation::Write and give "write" in both directions; a case inserted
    // in the middle would shift those after it and fail here.
    for (size_t index = 0; index < operations.size(); ++index) {
        const auto operation = static_cast<Operation>(index);
        EXPECT_EQ(StorageIssue::rawValue(operation), operations[index]);
        EXPECT_EQ(StorageIssue::operationFromRawValue(operations[index]), operation);
    }

    const std::vector<QString> reasons = {
        QStringLiteral("unreadable"),         QStringLiteral("invalidFormat"),
        QStringLiteral("unsupportedFormat"),  QStringLiteral("writeFailed"),
        QStringLiteral("backupFailed"),       QStringLiteral("unrepresentableValue"),
        QStringLiteral("discardRequired"),    QStringLiteral("confirmationRequired"),
        QStringLiteral("unavailable"),        QStringLiteral("databaseFailure"),
    };
    for (size_t index = 0; index < reasons.size(); ++index) {
        const auto reason = static_cast<Reason>(index);
        EXPECT_EQ(StorageIssue::rawValue(reason), reasons[index]);
        EXPECT_EQ(StorageIssue::reasonFromRawValue(reasons[index]), reason);
    }
}

TEST(StorageIssue, UnknownRawTextsBuildNothing)
{
    const std::vector<QString> texts = {
        QString(),
        QStringLiteral("Read"),
        QStringLiteral("read "),
        QStringLiteral("invalid_format"),
        QStringLiteral("InvalidFormat"),
        QStringLiteral("read\u0000"),
        QStringLiteral("databasefailure"),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(StorageIssue::operationFromRawValue(text), std::nullopt);
        EXPECT_EQ(StorageIssue::reasonFromRawValue(text), std::nullopt);
    }
    // A text of one enumeration is not a case of the other.
    EXPECT_EQ(StorageIssue::reasonFromRawValue(u"read"), std::nullopt);
    EXPECT_EQ(StorageIssue::operationFromRawValue(u"unreadable"), std::nullopt);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
