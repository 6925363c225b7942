// Where the focus keeper puts the keys when the control that had them goes
// by its own action: never where the next Space changes a setting or text.
#include "components/workspace/FocusKeeper.h"

#include "support/EventLoop.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// A list of rows alike, as saved agents are listed: a check box, a field, a
// button that only opens something and a "Remove" that acts at once and
// takes its row away; below them a button that adds a row.
class RowsOfControls {
public:
    explicit RowsOfControls(int count)
    {
        auto* column = new QVBoxLayout(&part);
        rows = new QVBoxLayout;
        column->addLayout(rows);
        add = new QPushButton(QStringLiteral("Add…"), &part);
        column->addWidget(add);
        column->addStretch(1);
        for (int index = 0; index < count; ++index) {
            auto* row = new QWidget(&part);
            auto* line = new QHBoxLayout(row);
            line->addWidget(new QCheckBox(QStringLiteral("Enabled"), row));
            line->addWidget(new QLineEdit(row));
            auto* edit = new QPushButton(QStringLiteral("Edit…"), row);
            line->addWidget(edit);
            auto* remove = new QPushButton(QStringLiteral("Remove"), row);
            markConsequential(*remove);
            line->addWidget(remove);
            // Gone from inside its own button's click, as a row the state dropped.
            QObject::connect(remove, &QPushButton::clicked, row, [this, row] {
                rows->removeWidget(row);
                row->hide();
                row->deleteLater();
            });
            rows->addWidget(row);
            edits.push_back(edit);
            removes.push_back(remove);
        }
        new FocusKeeper(part, {}, FocusKeeper::Reach::Area);
        part.resize(420, 400);
        part.show();
        QApplication::setActiveWindow(&part);
        EXPECT_TRUE(test::runEventLoopUntil([this] { return part.isActiveWindow(); }));
    }

    // Space on the row's "Remove", reached with Tab or, as a screen reader
    // moves the keys, by its accessible action, from another control that had them.
    void removeByKeys(int row, bool byScreenReader)
    {
        QPushButton* remove = removes.at(static_cast<std::size_t>(row));
        (add->isVisible() ? add : edits.front().data())->setFocus(Qt::TabFocusReason);
        test::drainPostedEvents();
        if (byScreenReader) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(remove);
            ASSERT_TRUE(accessible && accessible->actionInterface());
            accessible->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
        } else {
            remove->setFocus(Qt::TabFocusReason);
        }
        test::drainPostedEvents();
        ASSERT_EQ(QApplication::focusWidget(), remove);
        QTest::keyClick(remove, Qt::Key_Space);
        for (int round = 0; round < 3; ++round) {
            test::drainPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    QWidget part;
    QVBoxLayout* rows = nullptr;
    QPushButton* add = nullptr;
    std::vector<QPointer<QPushButton>> edits;
    std::vector<QPointer<QPushButton>> removes;
};

TEST(FocusKeeper, ARowRemovedByKeysLeavesThemOnTheNearestControlThatChangesNothing)
{
    const struct {
        const char* what;
        int rows;
        int removed;
        // The row whose "Edit…" takes the keys; none for "Add…".
        std::optional<int> edit;
        bool addShown = true;
    } cases[] = {
        // Never its check box, its field, or its "Remove" moved up into the place of the one pressed.
        {"a row above another: the next row's button", 3, 1, 2},
        {"the last row: the button after the rows", 3, 2, std::nullopt},
        {"the last row, nothing after it: the row above's button", 2, 1, 0, false},
    };
    for (const auto& c : cases) {
        for (const bool byScreenReader : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (byScreenReader ? ", reached by a screen reader" : ", reached with Tab"));
            RowsOfControls list(c.rows);
            list.add->setVisible(c.addShown);
            list.removeByKeys(c.removed, byScreenReader);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            ASSERT_EQ(list.removes.at(static_cast<std::size_t>(c.removed)), nullptr) << "the row is still there";
            QWidget* expected = c.edit ? static_cast<QWidget*>(list.edits.at(static_cast<std::size_t>(*c.edit)))
                                       : list.add;
            QWidget* focused = QApplication::focusWidget();
            EXPECT_EQ(focused, expected) << "the keys are on " << (focused ? focused->metaObject()->className() : "nothing")
                                         << (focused ? " " + focused->property("text").toString().toStdString() : "");
        }
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
