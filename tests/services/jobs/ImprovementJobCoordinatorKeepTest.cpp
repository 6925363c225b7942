/*
 * Tests copying and keeping finished results by hand, from the results the coordinator retains and
 * from entries in history. Each test runs a two-target group to its end and then puts foreign text
 * on the clipboard. A copy goes through the broker and returns its outcome at once, while a keep
 * is queued to history and shows in the group only after history was flushed and the posted events
 * were handled.
 */
#include "ImprovementJobCoordinatorTesting.h"

#include <QString>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::makeTarget;
using test::success;
using Outcome = ClipboardBroker::Outcome;

class JobKeepTest : public test::JobCoordinatorTest {
protected:
    // A finished group of two: a complete and an incomplete result.
    void finishGroup()
    {
        // Services of earlier groups stay in the list, so the size before submitting is the index
        // of this group's first service. On a fresh fixture the answers go to 0 and 1.
        const std::size_t first = services.size();
        ASSERT_TRUE(submit({makeTarget(QStringLiteral("A")), makeTarget(QStringLiteral("B"))}));
        answer(first, success(QStringLiteral("complete")));
        answer(first + 1, success(QStringLiteral("partial"), std::nullopt, true));
        // Overwrites what the automatic copy of "complete" left behind, so that finding "complete"
        // later proves a manual copy.
        pasteboard->changeByAnotherApplication(QStringLiteral("before"));
    }

    // Waits until history has committed what was queued and its results arrived.
    void settleHistory()
    {
        history->flush();
        test::drainPostedEvents();
    }
};

TEST_F(JobKeepTest, CopiesGoThroughTheBrokerAndReturnItsOutcome)
{
    finishGroup();
    const Uuid complete = attempt(0).id;
    const Uuid partial = attempt(1).id;
    struct Case {
        const char* name;
        std::function<void()> before;
        Outcome expected;
    };
    // The cases build on each other, as nothing is reset between them. In the last one the
    // clipboard still refuses writes, yet the expected outcome is Shutdown, so a shut-down broker
    // takes precedence over a failing write.
    const Case cases[] = {
        {"written", [] {}, Outcome::Written},
        {"clipboard refuses", [this] { pasteboard->acceptsWrites = false; }, Outcome::WriteFailed},
        {"broker shut down", [this] { broker->shutdown(); }, Outcome::Shutdown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        EXPECT_EQ(jobs().copyResult(complete), c.expected);
        EXPECT_EQ(jobs().copyResult(partial), c.expected) << "an incomplete result can be copied";
        EXPECT_EQ(jobs().copyHistoryResponse(group().stubID, complete), c.expected);
    }
    EXPECT_EQ(pasteboard->text, QStringLiteral("complete"));
    // The broker is shut down by now, but an unknown id still gives Stale: the result is looked up
    // before the broker has its say.
    EXPECT_EQ(jobs().copyResult(Uuid::generate()), Outcome::Stale);
}

TEST_F(JobKeepTest, KeepAndCopyKeepsInHistoryAndReflectsTheKeepOnceCommitted)
{
    finishGroup();
    const Uuid complete = attempt(0).id;
    const int before = changes;
    EXPECT_EQ(jobs().keepAndCopy(complete), Outcome::Written);
    EXPECT_EQ(pasteboard->text, QStringLiteral("complete"));
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(group().keptResultID, std::nullopt) << "only once history committed the keep";
    settleHistory();
    EXPECT_EQ(group().keptResultID, complete);
    EXPECT_EQ(jobs().historyKeptResponseID(group().stubID), complete);

    // A keep that commits after another group was admitted stays in history only.
    const Uuid stubID = group().stubID;
    EXPECT_EQ(jobs().keepHistoryResponse(stubID, complete), Outcome::Written);
    // Submitting before history settles is the point here: the commit of the second keep arrives
    // when the current group is already the new one, which must not take over the kept id.
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("C"))}));
    settleHistory();
    EXPECT_EQ(group().keptResultID, std::nullopt);
    EXPECT_EQ(jobs().historyKeptResponseID(stubID), complete);
}

TEST_F(JobKeepTest, WhatCannotBeKeptIsStaleAndTouchesNothing)
{
    finishGroup();
    const Uuid partial = attempt(1).id;
    EXPECT_EQ(jobs().keepAndCopy(partial), Outcome::Stale);

    // A note of a cancelled or failed attempt has an error.
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("C")), makeTarget(QStringLiteral("D"))}));
    called(2);
    // The second attempt is cancelled and never answered, so its history response is only a note
    // with an error.
    jobs().cancelTarget(attempt(1).id);
    answer(2, success(QStringLiteral("fine")));
    const Uuid note = attempt(1).id;
    // A response written without palette data.
    history->appendResponse(group().stubID, QStringLiteral("plain"), std::nullopt, std::nullopt, std::nullopt);
    const Uuid plain = responses().back().id;
    pasteboard->changeByAnotherApplication(QStringLiteral("before"));

    EXPECT_EQ(jobs().keepHistoryResponse(group().stubID, note), Outcome::Stale);
    EXPECT_EQ(jobs().copyHistoryResponse(group().stubID, note), Outcome::Stale);
    EXPECT_EQ(jobs().keepHistoryResponse(group().stubID, plain), Outcome::Stale);
    EXPECT_EQ(jobs().copyHistoryResponse(group().stubID, plain), Outcome::Written) << "copying needs no palette data";
    EXPECT_EQ(jobs().copyHistoryResponse(Uuid::generate(), plain), Outcome::Stale) << "an entry history does not hold";
    settleHistory();
    EXPECT_EQ(group().keptResultID, std::nullopt);
    EXPECT_EQ(jobs().historyKeptResponseID(group().stubID), std::nullopt);
}

TEST_F(JobKeepTest, ARetainedResultWhoseEntryIsNotLoadedCanBeCopiedButNotKept)
{
    finishGroup();
    // Taken by value, because deleting the entry below also makes the coordinator drop its record.
    const LastResultRecord record = *jobs().lastResult();
    settings->flush();
    deleteStub(record.stubID);
    // The record is written back as it was, and history runs in memory now.
    settings->updateSettings([&](AppSettings& document) { document.lastPaletteResult = record; });
    openHistory(StorageHealth::Mode::MemoryOnly);
    // The coordinator reads the retained record when it is created, so settings and history must
    // be in place first.
    makeCoordinator();
    ASSERT_EQ(jobs().lastResult(), record);

    EXPECT_EQ(jobs().keepAndCopy(record.outputs[0].id), Outcome::Stale);
    EXPECT_EQ(pasteboard->text, QStringLiteral("before"));
    EXPECT_EQ(jobs().copyResult(record.outputs[0].id), Outcome::Written);
    EXPECT_EQ(pasteboard->text, QStringLiteral("complete"));
}

TEST_F(JobKeepTest, AManualCopyMakesTheGroupsAutomaticCopyStale)
{
    finishGroup();
    const Uuid earlier = attempt(0).id;
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("C"))}));
    called(2);
    EXPECT_EQ(jobs().copyResult(earlier), Outcome::Written) << "the previous group's result is still retained";
    // The manual copy came after this group was submitted, so the group's own claim on the
    // clipboard has lapsed and "automatic" is not written.
    answer(2, success(QStringLiteral("automatic")));
    EXPECT_EQ(pasteboard->text, QStringLiteral("complete"));
    EXPECT_FALSE(group().clipboardWritten);
}

TEST_F(JobKeepTest, AfterShutdownEveryCopyIsRefused)
{
    finishGroup();
    const Uuid complete = attempt(0).id;
    const Uuid stubID = group().stubID;
    jobs().beginShutdown();
    // The results are still known, so the refusal comes from the shutdown and not from a failed
    // lookup, which would be Stale.
    EXPECT_EQ(jobs().copyResult(complete), Outcome::Shutdown);
    EXPECT_EQ(jobs().keepAndCopy(complete), Outcome::Shutdown);
    EXPECT_EQ(jobs().copyHistoryResponse(stubID, complete), Outcome::Shutdown);
    EXPECT_EQ(jobs().keepHistoryResponse(stubID, complete), Outcome::Shutdown);
    EXPECT_EQ(pasteboard->text, QStringLiteral("before"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
