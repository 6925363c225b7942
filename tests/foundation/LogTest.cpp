/*
 * Checks that log entries reach the current receiver with category, level and message intact, and
 * what the default line on stderr looks like. The receiver is shared by all Log objects and
 * threads, so a test that changes it must put the old one back; captures do so by scope, the
 * stderr test by hand.
 */
#include "foundation/Log.h"
#include "support/LogCapture.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <thread>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(Log, CaptureReceivesCategoryLevelAndMessage)
{
    test::LogCapture capture;
    Log log(QStringLiteral("HistoryStore"));
    log.error(QStringLiteral("History storage issue: open/databaseFailure"));
    log.debug(QStringLiteral("detail"));
    // Joining before the entries are read ensures that the worker's entry has arrived and makes it
    // the third.
    std::thread([] { Log(QStringLiteral("Worker")).info(QStringLiteral("from a worker")); }).join();

    const std::vector<Log::Entry> expected{
        {Log::Level::Error, QStringLiteral("HistoryStore"), QStringLiteral("History storage issue: open/databaseFailure")},
        {Log::Level::Debug, QStringLiteral("HistoryStore"), QStringLiteral("detail")},
        {Log::Level::Info, QStringLiteral("Worker"), QStringLiteral("from a worker")},
    };
    EXPECT_EQ(capture.entries(), expected);
    EXPECT_TRUE(capture.contains(QStringLiteral("databaseFailure")));
}

TEST(Log, StderrLineNamesSubsystemCategoryAndLevel)
{
    // The test main collects log lines; an empty sink is the default stderr.
    Log::Sink previous = Log::setSink({});
    testing::internal::CaptureStderr();
    Log(QStringLiteral("AppDelegate")).notice(QStringLiteral("Edit menu configured · ready"));
    const std::string out = testing::internal::GetCapturedStderr();
    // Restored before the comparison, so the usual sink is back whatever the outcome.
    Log::setSink(std::move(previous));
    EXPECT_EQ(out, "org.scrivlet.Scrivlet[AppDelegate] notice: Edit menu configured \xC2\xB7 ready\n");
}

TEST(Log, NestedCapturesRestoreTheOuterOne)
{
    test::LogCapture outer;
    {
        test::LogCapture inner;
        Log(QStringLiteral("A")).error(QStringLiteral("inner"));
        EXPECT_EQ(inner.messages(), QStringList{QStringLiteral("inner")});
    }
    Log(QStringLiteral("A")).error(QStringLiteral("outer"));
    // Exactly one message: the inner entry did not reach the outer capture as well.
    EXPECT_EQ(outer.messages(), QStringList{QStringLiteral("outer")});
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
