#include "views/workspace/sheets/SheetKit.h"

#include "support/EventLoop.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::drainPostedEvents;

// A sheet built as the Workspace's are: a scrolling form of `formHeight`
// points above a button, the whole of a fixed `height`.
class FormSheet final : public WorkspaceSheet {
public:
    FormSheet(int height, int formHeight) : WorkspaceSheet(SheetLook::Workspace)
    {
        setFixedSize(480, height);
        QVBoxLayout* column = layOutSheet(QStringLiteral("Form"), 20);
        auto* scroll = sheetScrollArea();
        auto* form = new QWidget;
        form->setMinimumHeight(formHeight);
        scrollForm(*scroll, form);
        column->addWidget(scroll, 1);
        done = new QPushButton(QStringLiteral("Done"));
        column->addWidget(done);
    }

    QPushButton* done;
};

// A sheet that fits its screen keeps its size; one taller than the screen is
// shown inside the screen's free area, its form giving up the difference, so
// that its frame and its button stay in reach.
TEST(WorkspaceSheetTest, ASheetIsShownInsideItsScreenWithItsButtonInReach)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* name;
        int height;
        bool keepsItsHeight;
    } cases[] = {
        {"shorter than the screen", area.height() - 200, true},
        {"taller than the screen", area.height() + 300, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        FormSheet sheet(item.height, item.height);
        sheet.show();
        drainPostedEvents();
        EXPECT_TRUE(area.contains(sheet.frameGeometry()));
        EXPECT_EQ(sheet.height() == item.height, item.keepsItsHeight) << sheet.height();
        const QRect button(sheet.done->mapTo(&sheet, QPoint()), sheet.done->size());
        EXPECT_TRUE(sheet.rect().contains(button));
    }
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
