// The kit's accessible interfaces as a screen reader on the desktop's bus
// asks them: by count and index, in separate questions, while the window
// changes between them.
#include "components/AccessibleInterfaces.h"

#include "support/EventLoop.h"

#include <QAccessible>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {

// A scroll area counted while its page is taller than its view, asked again
// once the page fits and its bar has gone: what it still holds it names, and
// for the index it no longer has it answers nothing, never a part of memory
// read as a widget.
TEST(AccessibleInterfacesTest, AScrollAreaAnswersNothingForAChildItNoLongerHas)
{
    installAccessibleInterfaces();
    QScrollArea area;
    area.setWidgetResizable(true);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* text = new QLabel(QStringLiteral("A line"));
    column->addWidget(text);
    area.setWidget(page);
    area.resize(300, 200);
    area.show();
    const struct {
        const char* name;
        QSize page;
        int bars;
    } pages[] = {
        {"taller and wider than the view", {900, 900}, 2},
        {"taller", {100, 900}, 1},
        {"fitting", {100, 100}, 0},
    };
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(face, nullptr);
    int counted = -1;
    for (const auto& shown : pages) {
        SCOPED_TRACE(shown.name);
        page->setMinimumSize(shown.page);
        test::drainPostedEvents();
        // The count a step behind: the last index it had.
        if (counted > 0) {
            for (int index = 0; index < counted; ++index) {
                QAccessibleInterface* part = face->child(index);
                EXPECT_EQ(part != nullptr, index < face->childCount()) << "index " << index;
            }
        }
        counted = face->childCount();
        // The view and the box of each bar that shows.
        ASSERT_EQ(counted, 1 + shown.bars);
        EXPECT_EQ(face->child(0)->object(), area.viewport());
        for (int index = 0; index < counted; ++index) {
            QAccessibleInterface* part = face->child(index);
            ASSERT_NE(part, nullptr);
            EXPECT_EQ(face->indexOfChild(part), index);
            EXPECT_EQ(part->parent(), face);
        }
        EXPECT_EQ(face->child(counted), nullptr);
        EXPECT_EQ(face->child(counted + 3), nullptr);
        EXPECT_EQ(face->child(-1), nullptr);
    }
}

} // namespace
} // namespace scrivlet
