/*
 * Checks how a storage health value turns into a line of status text. A table pairs labels, modes
 * and states with the text that StorageStatusLine::make must return, along with the failed flag
 * and, for failures only, the guidance of the issue itself. A second test covers showsAction,
 * which decides separately whether an action is offered.
 */
#include "services/settings/StorageStatusLine.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Mode = StorageHealth::Mode;
using State = StorageHealth::State;

const StorageIssue kWriteFailed{StorageIssue::Operation::Write, StorageIssue::Reason::WriteFailed};
const StorageIssue kDatabaseWrite{StorageIssue::Operation::Write, StorageIssue::Reason::DatabaseFailure};
const StorageIssue kDatabaseRead{StorageIssue::Operation::Read, StorageIssue::Reason::DatabaseFailure};
// Operation and reason both count. A database read failure gives "could not be read", but this
// read failure with reason Unreadable shares the text of a failed write.
const StorageIssue kUnreadable{StorageIssue::Operation::Read, StorageIssue::Reason::Unreadable};

struct LineCase {
    const char* name;
    QString label;
    StorageHealth health;
    QString status;
    bool failed;
};

TEST(StorageStatusLineTest, StatusFollowsModeThenState)
{
    // Mode is tested before state: MemoryOnly with kWriteFailed must read "kept for this session
    // only", yet failed stays true. So the text alone does not tell whether storage failed.
    const LineCase cases[] = {
        {"saved keeps the label", QStringLiteral("Settings"), {Mode::Persistent, State::saved()},
         QStringLiteral("Settings saved"), false},
        {"saving lowers the label", QStringLiteral("Settings"), {Mode::Persistent, State::saving()},
         QStringLiteral("Saving settings\u2026"), false},
        {"failed", QStringLiteral("History"), {Mode::Persistent, State::failed(kWriteFailed)},
         QStringLiteral("History: some changes were not saved"), true},
        {"a database that failed a write", QStringLiteral("History"), {Mode::Persistent, State::failed(kDatabaseWrite)},
         QStringLiteral("History: some changes were not saved"), true},
        {"a database that refused a read", QStringLiteral("History"), {Mode::Persistent, State::failed(kDatabaseRead)},
         QStringLiteral("History: could not be read"), true},
        {"a file that could not be read keeps its own guidance", QStringLiteral("Settings"),
         {Mode::Persistent, State::failed(kUnreadable)}, QStringLiteral("Settings: some changes were not saved"), true},
        {"memory only after a refused read", QStringLiteral("History"), {Mode::MemoryOnly, State::failed(kDatabaseRead)},
         QStringLiteral("History: kept for this session only"), true},
        {"memory only while saved", QStringLiteral("History"), {Mode::MemoryOnly, State::saved()},
         QStringLiteral("History: kept for this session only"), false},
        {"memory only while saving", QStringLiteral("Saved Prompts"), {Mode::MemoryOnly, State::saving()},
         QStringLiteral("Saved Prompts: kept for this session only"), false},
        {"memory only wins over a failure", QStringLiteral("Settings"), {Mode::MemoryOnly, State::failed(kWriteFailed)},
         QStringLiteral("Settings: kept for this session only"), true},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StorageStatusLine line = StorageStatusLine::make(c.label, c.health);
        EXPECT_EQ(line.status, c.status);
        EXPECT_EQ(line.failed, c.failed);
        // A failed line carries the guidance of its issue even in MemoryOnly mode, where the
        // status text says nothing of the failure. Without a failure the guidance must be empty.
        if (c.failed)
            EXPECT_EQ(line.guidance, c.health.issue()->guidance());
        else
            EXPECT_FALSE(line.guidance);
    }
}

TEST(StorageStatusLineTest, ActionNeedsBothTitleAndFunction)
{
    // These four calls are the whole truth table, and only a title together with a function
    // passes.
    EXPECT_TRUE(StorageStatusLine::showsAction(QStringLiteral("Retry"), true));
    EXPECT_FALSE(StorageStatusLine::showsAction(QStringLiteral("Retry"), false));
    EXPECT_FALSE(StorageStatusLine::showsAction(std::nullopt, true));
    EXPECT_FALSE(StorageStatusLine::showsAction(std::nullopt, false));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
