/*
 * Counts the runs of a deferred redraw while the test turns the event loop by hand, first for a
 * burst of requests and then for an owner destroyed with a request waiting.
 */
#include "components/DeferredRefresh.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(DeferredRefresh, ABurstOfRequestsRedrawsOnceOnTheNextTurnAndALaterOneAgain)
{
    QObject owner;
    int redraws = 0;
    DeferredRefresh redraw(owner, [&redraws] { ++redraws; });
    redraw.schedule();
    redraw.schedule();
    redraw.schedule();
    EXPECT_EQ(redraws, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(redraws, 1);
    redraw.schedule();
    QCoreApplication::processEvents();
    EXPECT_EQ(redraws, 2);
}

TEST(DeferredRefresh, ARedrawStillQueuedWhenTheViewGoesIsDropped)
{
    int redraws = 0;
    {
        struct View : QObject {
            explicit View(int& count) : redraw(*this, [&count] { ++count; }) {}
            DeferredRefresh redraw;
        };
        // The counter lives outside the view, so it can still be read once the view is gone. The
        // block ends before events are processed, with the request still queued.
        auto view = std::make_unique<View>(redraws);
        view->redraw.schedule();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(redraws, 0);
}

}  // namespace SCRIVLET_FILE_LOCAL
}  // namespace
} // namespace scrivlet
