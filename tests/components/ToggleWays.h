#pragma once

#include "support/EventLoop.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace scrivlet::test {

// The ways a user turns a check box, switch or segment: the pointer, Space
// with the keys on it, and the action an assistive tool runs for it (a screen
// reader's Toggle, which Qt carries out without `clicked`).
enum class ToggleWay { Pointer, Space, AssistiveAction };

inline constexpr ToggleWay kToggleWays[] = {ToggleWay::Pointer, ToggleWay::Space, ToggleWay::AssistiveAction};

inline const char* toggleWayName(ToggleWay way)
{
    switch (way) {
    case ToggleWay::Pointer: return "by pointer";
    case ToggleWay::Space: return "by Space";
    case ToggleWay::AssistiveAction: return "by its accessible action";
    }
    return "";
}

// Turns `control` that way, as the user would, and lets what it posted run.
// A control that is on offers a tool its Toggle first, as a screen reader's
// own command; one that is off offers it nothing.
inline void turn(QAbstractButton& control, ToggleWay way)
{
    switch (way) {
    case ToggleWay::Pointer:
        // On the box or switch itself, at the leading end: a check box's row
        // may run on past its label, where a click turns nothing.
        QTest::mouseClick(&control, Qt::LeftButton, {},
                          QPoint(std::min(8, control.width() / 2), control.height() / 2));
        break;
    case ToggleWay::Space:
        control.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&control, Qt::Key_Space);
        break;
    case ToggleWay::AssistiveAction: {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&control);
        ASSERT_TRUE(read && read->actionInterface());
        const QStringList actions = read->actionInterface()->actionNames();
        if (!control.isEnabled()) {
            EXPECT_FALSE(actions.contains(QAccessibleActionInterface::toggleAction()));
            break;
        }
        ASSERT_FALSE(actions.isEmpty());
        EXPECT_EQ(actions.first(), QAccessibleActionInterface::toggleAction());
        read->actionInterface()->doAction(actions.first());
        break;
    }
    }
    drainPostedEvents();
}

} // namespace scrivlet::test
