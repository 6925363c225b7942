/*
 * Drives a ToastCenter on time moved by hand, so that showing, replacing, rewording and expiry are
 * checked to the millisecond without waiting. The clock feeds the scheduler and the scheduler the
 * centre: show() leaves a dismissal pending there, which runs once a test moves time on. A spy on
 * toastChanged counts announcements, so a test sees a needless or missing signal as well as the
 * toast itself. A dismissal must clear just the toast it was set for, told by its id and not by
 * its words.
 */
#include "components/ToastCenter.h"

#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using test::FakeClock;
using test::ManualScheduler;
using Kind = ToastCenter::ToastKind;

// The order of the members matters: each is built from the one before it, and destruction in
// reverse keeps the scheduler alive until the centre is gone.
struct ToastCenterTest : testing::Test {
    FakeClock clock;
    ManualScheduler scheduler{clock};
    ToastCenter center{scheduler};
    QSignalSpy changes{&center, &ToastCenter::toastChanged};
};

TEST_F(ToastCenterTest, ANewerToastGetsItsOwnFullDurationAndTheOlderTimerLeavesIt)
{
    center.show(QStringLiteral("First"), Kind::Info, 2);
    ASSERT_TRUE(center.toast());
    const Uuid first = center.toast()->id;
    EXPECT_EQ(center.toast()->message, QStringLiteral("First"));

    scheduler.advance(1s);
    center.show(QStringLiteral("Second"), Kind::Success, 2);
    ASSERT_TRUE(center.toast());
    EXPECT_NE(center.toast()->id, first);
    EXPECT_EQ(center.toast()->kind, Kind::Success);
    EXPECT_EQ(center.toast()->duration, 2.0);

    scheduler.advance(1s);  // the first toast's time is up
    ASSERT_TRUE(center.toast());
    EXPECT_EQ(center.toast()->message, QStringLiteral("Second"));

    // Second was shown at 1 s for 2 s, so it is due at 3 s: still there at 2.999 s, gone a
    // millisecond later.
    scheduler.advance(999ms);
    EXPECT_TRUE(center.toast());
    scheduler.advance(1ms);
    EXPECT_FALSE(center.toast());
    // First shown, Second in its place, Second cleared; the first toast's timer at 2 s announced
    // nothing.
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(ToastCenterTest, ALateWakeUpLeavesAToastThatReplacedItsOwn)
{
    center.show(QStringLiteral("Saved"), Kind::Success, 2);
    // Assigned directly: the pending dismissal of "Saved" stays and wakes up.
    const ToastCenter::Toast newer{Uuid::generate(), QStringLiteral("Saved"), Kind::Success, 2};
    // Same words, kind and duration, so only the id tells this toast from the one whose dismissal
    // is pending.
    center.setToast(newer);

    scheduler.advance(5s);
    EXPECT_EQ(center.toast(), newer);
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ToastCenterTest, AToastClearedEarlyIsNotBroughtBack)
{
    center.show(QStringLiteral("Copied"), Kind::Info, 4);
    center.setToast(std::nullopt);
    scheduler.advance(10s);
    EXPECT_FALSE(center.toast());
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ToastCenterTest, TheSameMessageTwiceIsTwoToasts)
{
    center.show(QStringLiteral("Copied"), Kind::Info, 2);
    const Uuid first = center.toast()->id;
    center.show(QStringLiteral("Copied"), Kind::Info, 2);
    EXPECT_NE(center.toast()->id, first);
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ToastCenterTest, AnEqualAssignmentIsStoredSilently)
{
    const ToastCenter::Toast toast{Uuid::generate(), QStringLiteral("Hello"), Kind::Info, 2};
    center.setToast(toast);
    center.setToast(toast);
    center.setToast(std::nullopt);
    center.setToast(std::nullopt);
    // One for the toast and one for the clearing; each repeat adds none.
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ToastCenterTest, AZeroOrUnusableDurationClearsAfterShowReturnsNeverWithinIt)
{
    // NaN compares false with every number, so a check for a duration of zero or less would not
    // catch it.
    for (const double duration : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        center.show(QStringLiteral("Gone"), Kind::Info, duration);
        EXPECT_TRUE(center.toast()) << duration;
        scheduler.runDue();
        EXPECT_FALSE(center.toast()) << duration;
    }
}

TEST_F(ToastCenterTest, ARevisionRewordsOnlyTheToastStillShowingItsWordsAndKeepsItsTime)
{
    center.show(QStringLiteral("Saving\u2026"), Kind::Success, 2);
    // A copy, so that the id from before the revision is still there to compare.
    const ToastCenter::Toast shown = *center.toast();
    scheduler.advance(1s);
    center.revise(QStringLiteral("Saving\u2026"), QStringLiteral("Saved"));
    ASSERT_TRUE(center.toast());
    EXPECT_EQ(center.toast()->message, QStringLiteral("Saved"));
    EXPECT_EQ(center.toast()->id, shown.id) << "the same toast, reworded";
    EXPECT_EQ(center.toast()->kind, Kind::Success);
    EXPECT_EQ(changes.count(), 2);
    scheduler.advance(1s);
    EXPECT_FALSE(center.toast()) << "its dismissal did not move";

    // Replaced or gone: nothing to reword.
    center.show(QStringLiteral("Saving\u2026"), Kind::Info, 2);
    center.show(QStringLiteral("Copied"), Kind::Info, 2);
    center.revise(QStringLiteral("Saving\u2026"), QStringLiteral("Saved"));
    EXPECT_EQ(center.toast()->message, QStringLiteral("Copied"));
    center.setToast(std::nullopt);
    center.revise(QStringLiteral("Copied"), QStringLiteral("Saved"));
    EXPECT_FALSE(center.toast());
}

TEST_F(ToastCenterTest, ADismissalDueAfterTheCentreIsGoneDoesNothing)
{
    // Uses the fixture's scheduler, which outlives this centre and so may still hold its
    // dismissal.
    auto owned = std::make_unique<ToastCenter>(scheduler);
    owned->show(QStringLiteral("Bye"), Kind::Info, 2);
    owned.reset();
    scheduler.advance(3s);  // would touch freed memory under the sanitizer
    SUCCEED();
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
