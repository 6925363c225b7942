#include "components/ScreenRedraw.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace scrivlet {
namespace {

// A view that records the parts of each redraw.
struct RedrawnView : QObject {
    RedrawnView() : redraw(*this, [this](unsigned parts) { redrawn.push_back(parts); }) {}
    std::vector<unsigned> redrawn;
    ScreenRedraw redraw;
};

TEST(ScreenRedraw, GathersTheScheduledPartsIntoOneRedrawOnTheNextTurn)
{
    RedrawnView view;
    view.redraw.schedule(0b001);
    view.redraw.schedule(0b100);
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
    view.redraw.refreshNow(0b001);
    EXPECT_EQ(view.redrawn, std::vector<unsigned>{0b011});
    QCoreApplication::processEvents();
    EXPECT_EQ(view.redrawn, std::vector<unsigned>{0b011});
}

TEST(ScreenRedraw, PartsScheduledWhileRedrawingGetATurnOfTheirOwn)
{
    QObject owner;
    std::vector<unsigned> redrawn;
    std::unique_ptr<ScreenRedraw> redraw;
    redraw = std::make_unique<ScreenRedraw>(owner, [&](unsigned parts) {
        redrawn.push_back(parts);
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
        redraw.schedule(1);
    }
    state.setObjectName(QStringLiteral("after"));
    QCoreApplication::processEvents();
    EXPECT_EQ(redraws, 0);
}

} // namespace
} // namespace scrivlet
