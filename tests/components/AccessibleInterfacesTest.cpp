// The kit's accessible interfaces as a screen reader on the desktop's bus
// asks them: by count and index, in separate questions, while the window
// changes between them.
#include "components/AccessibleInterfaces.h"

#include "support/EventLoop.h"

#include <QAccessible>
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QStandardItemModel>
#include <QTableView>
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

// A list and a table as a screen reader selects in them, each kind of view
// with its own way of selecting (a row at a time or a cell at a time): while
// a sheet is up over their window no row, column or cell is selected or
// unselected, by the view's selection or the item's own action, and each
// item reads as the same item however it is reached. With the sheet gone,
// the same calls select.
TEST(AccessibleInterfacesTest, NothingIsSelectedBehindASheet)
{
    installAccessibleInterfaces();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    QStandardItemModel model(3, 2);
    for (int row = 0; row < 3; ++row) {
        for (int at = 0; at < 2; ++at) {
            model.setItem(row, at, new QStandardItem(QStringLiteral("Row %1, %2").arg(row).arg(at)));
        }
    }
    auto* list = new QListView(&window);
    list->setModel(&model);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* table = new QTableView(&window);
    table->setModel(&model);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    column->addWidget(list);
    column->addWidget(table);
    window.show();
    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    test::drainPostedEvents();

    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(list), static_cast<QAbstractItemView*>(table)}) {
        SCOPED_TRACE(view->metaObject()->className());
        view->selectionModel()->select(model.index(1, 0), QItemSelectionModel::ClearAndSelect);
        const QModelIndexList before = view->selectionModel()->selectedIndexes();
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(view);
        ASSERT_TRUE(read && read->tableInterface());
        QAccessibleTableInterface* cells = read->tableInterface();
        const auto everyWay = [&](bool held) {
            for (int row = 0; row < 3; ++row) {
                EXPECT_EQ(cells->selectRow(row), !held && view == table) << "select row " << row;
                EXPECT_FALSE(held && cells->unselectRow(row));
                QAccessibleInterface* cell = cells->cellAt(row, 0);
                ASSERT_TRUE(cell && cell->actionInterface());
                EXPECT_EQ(read->child(read->indexOfChild(cell)), cell) << "row " << row << " reads as two";
                EXPECT_EQ(cell->parent(), read);
                EXPECT_EQ(cell->tableCellInterface()->table(), read);
                EXPECT_EQ(cell->actionInterface()->actionNames().isEmpty(), held);
                cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            }
            EXPECT_FALSE(held && cells->selectColumn(1));
            EXPECT_FALSE(held && cells->unselectColumn(0));
        };
        everyWay(true);
        EXPECT_EQ(view->selectionModel()->selectedIndexes(), before) << "selected behind the sheet";
        for (QAccessibleInterface* cell : cells->selectedCells()) {
            EXPECT_EQ(cell->actionInterface()->actionNames(), QStringList());
        }

        sheet.hide();
        cells->cellAt(2, 0)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_TRUE(view->selectionModel()->isSelected(model.index(2, 0))) << "an item's action selects nothing";
        everyWay(false);
        sheet.show();
        test::drainPostedEvents();
    }
}

} // namespace
} // namespace scrivlet
