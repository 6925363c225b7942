/*
 * Checks how the redraws a view asks for are gathered and handed over. Parts are bits of an
 * unsigned: scheduled bits wait for the event loop, which the tests turn by hand with
 * processEvents(), while refreshNow() calls back before it returns. A followed signal joins the
 * same path through a map from the field it reports to bits. The callback given to ScreenRedraw
 * records or counts what arrives.
 */
#include "components/ScreenRedraw.h"

#include "foundation/Observed.h"

#include <QCoreApplication>
#include <QObject>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace scrivlet {
namespace {

// A view that records the parts of each redraw.
struct RedrawnView : QObject {
    // The callback writes to `redrawn`, which is declared before `redraw` and so is built before
    // it and destroyed after it. Keep that order.
    RedrawnView() : redraw(*this, [this](unsigned parts) { redrawn.push_back(parts); }) {}
    std::vector<unsigned> redrawn;
    ScreenRedraw redraw;
};

TEST(ScreenRedraw, GathersTheScheduledPartsIntoOneRedrawOnTheNextTurn)
{
    RedrawnView view;
    view.redraw.schedule(0b001);
    view.redraw.schedule(0b100);
    // Adds no bits: 0b001 and 0b100 alone make the 0b101 expected below.
    view.redraw.schedule(0);
    EXPECT_TRUE(view.redrawn.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(view.redrawn, std::vector<unsigned>{0b101});

    // Nothing scheduled, or only no parts: no redraw.
    view.redraw.schedule(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.redrawn, std::vector<unsigned>{0b101});
}

TEST(ScreenRedraw, ARedrawAtOnceTakesTheWaitingPartsAndLeavesNothingForTheTurn)
{
    RedrawnView view;
    view.redraw.schedule(0b010);
    // The waiting 0b010 joins the 0b001 asked for here, so a single call with 0b011 is made, and
    // the turn below finds nothing to add.
    view.redraw.refreshNow(0b001);
    EXPECT_EQ(view.redrawn, std::vector<unsigned>{0b011});
    QCoreApplication::processEvents();
    EXPECT_EQ(view.redrawn, std::vector<unsigned>{0b011});
}

TEST(ScreenRedraw, PartsScheduledWhileRedrawingGetATurnOfTheirOwn)
{
    QObject owner;
    std::vector<unsigned> redrawn;
    // Declared before it is filled because the callback reaches the object through this pointer.
    std::unique_ptr<ScreenRedraw> redraw;
    redraw = std::make_unique<ScreenRedraw>(owner, [&](unsigned parts) {
        redrawn.push_back(parts);
        // Only the first redraw schedules more; the one for 0b010 does not, so the chain ends
        // there.
        if (parts == 0b001) {
            redraw->schedule(0b010);
        }
    });
    redraw->refreshNow(0b001);
    EXPECT_EQ(redrawn, (std::vector<unsigned>{0b001}));
    QCoreApplication::processEvents();
    EXPECT_EQ(redrawn, (std::vector<unsigned>{0b001, 0b010}));
}

TEST(ScreenRedraw, FollowsAStateSignalThroughTheViewsMapOfFieldsToParts)
{
    RedrawnView view;
    QObject state;
    // The object's name stands in for a field of a state. A name the map does not know gives 0,
    // which must not cause a redraw.
    view.redraw.follow(state, &QObject::objectNameChanged, [](const QString& field) {
        return field == QStringLiteral("header") ? 0b001U : field == QStringLiteral("board") ? 0b010U : 0U;
    });
    state.setObjectName(QStringLiteral("unrelated"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.redrawn.empty());

    state.setObjectName(QStringLiteral("header"));
    state.setObjectName(QStringLiteral("board"));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.redrawn, std::vector<unsigned>{0b011});
}

TEST(ScreenRedraw, ARedrawStillQueuedWhenTheViewGoesIsDroppedAndItStopsFollowing)
{
    QObject state;
    int redraws = 0;
    {
        QObject view;
        ScreenRedraw redraw(view, [&redraws](unsigned) { ++redraws; });
        redraw.follow(state, &QObject::objectNameChanged, [](const QString&) { return 1U; });
        // Two ways to a late redraw are tried: this one is queued when the view goes, and the new
        // name below is signalled after it has gone. Either would raise the count.
        redraw.schedule(1);
    }
    state.setObjectName(QStringLiteral("after"));
    QCoreApplication::processEvents();
    EXPECT_EQ(redraws, 0);
}

TEST(ScreenRedraw, NamesTheFieldsItFollowsAndThePartsEachOneRedraws)
{
    RedrawnView view;
    // A signal that reports an enumerator, as a state object's changed() does.
    QVariantAnimation state;
    QVariantAnimation unfollowed;
    view.redraw.follow(state, &QAbstractAnimation::directionChanged, [](QAbstractAnimation::Direction direction) {
        return direction == QAbstractAnimation::Backward ? 0b110U : 0U;
    });
    EXPECT_EQ(view.redraw.followed(), QList<const QObject*>{&state});
    // Asks the map directly, with no signal sent and nothing redrawn.
    EXPECT_EQ(view.redraw.partsFollowing(state, QAbstractAnimation::Backward), 0b110U);
    EXPECT_EQ(view.redraw.partsFollowing(state, QAbstractAnimation::Forward), 0U);
    EXPECT_EQ(view.redraw.partsFollowing(unfollowed, QAbstractAnimation::Backward), 0U);

    // An animation starts out Forward, so this is a real change and the signal is sent.
    state.setDirection(QAbstractAnimation::Backward);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.redrawn, std::vector<unsigned>{0b110});
    EXPECT_EQ(view.redraw.knownParts(), 0b110U);
}

TEST(ScreenRedraw, PartsRedrawnInsideAPartsRedrawCountAsDrawnWithItAndAnswerForTheirOwnReads)
{
    QObject owner;
    QObject state;
    std::unique_ptr<ScreenRedraw> redraw;
    redraw = std::make_unique<ScreenRedraw>(owner, [&](unsigned parts) {
        // Noted before the inner redraw begins, with the parts as the value, so each read tells
        // which redraw made it.
        ObservedReads::note(state, static_cast<int>(parts));
        if (parts == 0b001) {
            // A part that brings the others along.
            redraw->refreshNow(0b110);
        }
    });
    ObservedReads reads;
    redraw->refreshNow(0b001);
    // 0b001 and the inner 0b110 make 0b111. The reads seen out here hold only the outer 0b001, as
    // the inner redraw keeps its own.
    EXPECT_EQ(redraw->lastDrawn(), 0b111U);
    EXPECT_EQ(reads.reads(), (std::set<ObservedReads::Read>{{&state, 0b001}}));

    // This one brings nothing along, and the answer is replaced rather than added to.
    redraw->refreshNow(0b100);
    EXPECT_EQ(redraw->lastDrawn(), 0b100U);
}

} // namespace
} // namespace scrivlet
