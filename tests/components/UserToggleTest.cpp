// The kit's one way for a check box, switch or segment to report the user's
// change: every way the user turns it, never the view's own showing.
#include "components/UserToggle.h"

#include "components/workspace/WorkspaceIndicators.h"

#include "components/ToggleWays.h"
#include "support/EventLoop.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::ToggleWay;

// One control of each kind the windows use, shown, each reporting into `reports`.
struct ToggleWindow {
    ToggleWindow()
    {
        auto* row = new QHBoxLayout(&window);
        box = new QCheckBox(QStringLiteral("Notification sound"));
        toggle = new NeonToggle(false);
        toggle->setAccessibleName(QStringLiteral("Highlight output differences"));
        for (QAbstractButton* control : controls()) {
            row->addWidget(control);
            onUserToggle(*control, [this, control](bool on) { reports.push_back({control, on}); });
        }
        window.show();
        test::drainPostedEvents();
    }

    std::vector<QAbstractButton*> controls() const { return {box, toggle}; }

    struct Report {
        QAbstractButton* control;
        bool on;
        bool operator==(const Report&) const = default;
    };

    QWidget window;
    QCheckBox* box;
    NeonToggle* toggle;
    std::vector<Report> reports;
};

TEST(UserToggle, EveryWayTheUserTurnsAControlReportsItsNewStateOnce)
{
    for (const ToggleWay way : test::kToggleWays) {
        ToggleWindow window;
        for (QAbstractButton* control : window.controls()) {
            SCOPED_TRACE(control->accessibleName().isEmpty() ? control->text().toStdString()
                                                             : control->accessibleName().toStdString());
            SCOPED_TRACE(test::toggleWayName(way));
            window.reports.clear();
            test::turn(*control, way);
            EXPECT_TRUE(control->isChecked());
            test::turn(*control, way);
            EXPECT_FALSE(control->isChecked());
            const std::vector<ToggleWindow::Report> expected{{control, true}, {control, false}};
            EXPECT_EQ(window.reports, expected);
        }
    }
}

// What the view shows of its state is never a change of the user's, however
// often it shows it; a control that is off is turned by no way at all.
TEST(UserToggle, TheViewsOwnShowingAndADisabledControlReportNothing)
{
    ToggleWindow window;
    for (QAbstractButton* control : window.controls()) {
        for (const bool on : {true, true, false, true}) {
            showChecked(*control, on);
            EXPECT_EQ(control->isChecked(), on);
        }
        control->setEnabled(false);
        for (const ToggleWay way : test::kToggleWays) {
            SCOPED_TRACE(test::toggleWayName(way));
            test::turn(*control, way);
            EXPECT_TRUE(control->isChecked());
        }
    }
    EXPECT_TRUE(window.reports.empty());
}

// A view that shows its state again as it hears of a change (the state
// refused it) shows what the state holds, and that showing is its own.
TEST(UserToggle, AShowingWhileAChangeIsReportedIsTheViewsOwn)
{
    for (const ToggleWay way : test::kToggleWays) {
        SCOPED_TRACE(test::toggleWayName(way));
        QCheckBox box(QStringLiteral("Launch at login"));
        std::vector<bool> reports;
        onUserToggle(box, [&](bool on) {
            reports.push_back(on);
            showChecked(box, false);
        });
        box.show();
        test::turn(box, way);
        EXPECT_FALSE(box.isChecked());
        EXPECT_EQ(reports, std::vector<bool>{true});
    }
}

// Segments of one choice: the one the user picks reports itself turned on and
// the one it turns off reports that; the view's showing of another choice
// reports neither.
TEST(UserToggle, ASegmentOfAnExclusiveChoice)
{
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    QButtonGroup group;
    std::vector<std::pair<int, bool>> reports;
    std::vector<QPushButton*> segments;
    for (int index = 0; index < 3; ++index) {
        auto* segment = new QPushButton(QStringLiteral("Segment %1").arg(index));
        segment->setCheckable(true);
        group.addButton(segment);
        row->addWidget(segment);
        onUserToggle(*segment, [&reports, index](bool on) { reports.push_back({index, on}); });
        segments.push_back(segment);
    }
    window.show();
    showChecked(*segments[0], true);
    showChecked(*segments[1], true);
    EXPECT_FALSE(segments[0]->isChecked());
    EXPECT_TRUE(reports.empty());

    for (const ToggleWay way : test::kToggleWays) {
        SCOPED_TRACE(test::toggleWayName(way));
        showChecked(*segments[1], true);
        reports.clear();
        test::turn(*segments[2], way);
        EXPECT_TRUE(segments[2]->isChecked());
        EXPECT_FALSE(segments[1]->isChecked());
        const std::vector<std::pair<int, bool>> expected{{1, false}, {2, true}};
        EXPECT_EQ(reports, expected);
        // The chosen one again: still chosen, nothing new.
        reports.clear();
        test::turn(*segments[2], way);
        EXPECT_TRUE(segments[2]->isChecked());
        EXPECT_TRUE(reports.empty());
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
}  // namespace
} // namespace scrivlet
