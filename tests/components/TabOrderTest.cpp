// Keeping the focus in view: a scroll area of a fixed height scrolls to the
// widget that takes the focus until the widget and its focus ring show whole.
#include "components/FocusRing.h"
#include "components/TabOrder.h"

#include "support/EventLoop.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

constexpr int kMargin = 16;

// A view 100 points tall over a page of 300 with a button near its top and
// one whose foot lies 2 points above the view's: the button shows whole,
// the lower part of its ring does not.
class KeepFocusInViewTest : public ::testing::Test {
protected:
    KeepFocusInViewTest()
    {
        auto* column = new QVBoxLayout(&window);
        area = new QScrollArea(&window);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setFixedSize(200, 100);
        page = new QWidget;
        page->resize(200, 300);
        top = new QPushButton(QStringLiteral("Top"), page);
        top->setGeometry(10, 10, 100, 28);
        foot = new QPushButton(QStringLiteral("Foot"), page);
        foot->setGeometry(10, 70, 100, 28);
        rizidezaFocusRing(top, 4);
        rizidezaFocusRing(foot, 4);
        area->setWidget(page);
        column->addWidget(area);
        keepFocusInView(window, kMargin);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(test::runEventLoopUntil([this] { return window.isActiveWindow(); }));
    }

    void focus(QWidget* widget)
    {
        widget->setFocus(Qt::TabFocusReason);
        test::drainPostedEvents();
        EXPECT_EQ(QApplication::focusWidget(), widget);
    }

    // Whether `widget`'s ring lies wholly in the view.
    bool ringShows(const QWidget& widget) const
    {
        const int room = FocusRing::kRoom;
        const QRect view(-page->pos(), area->viewport()->size());
        return view.contains(widget.geometry().adjusted(-room, -room, room, room));
    }

    int scrolled() const { return area->verticalScrollBar()->value(); }

    QWidget window;
    QScrollArea* area = nullptr;
    QWidget* page = nullptr;
    QPushButton* top = nullptr;
    QPushButton* foot = nullptr;
};

TEST_F(KeepFocusInViewTest, AWidgetWhoseRingShowsStaysWhereItIs)
{
    ASSERT_TRUE(ringShows(*top));
    focus(top);
    EXPECT_EQ(scrolled(), 0);
}

TEST_F(KeepFocusInViewTest, AWidgetAtTheFootOfTheViewIsScrolledToUntilItsRingShows)
{
    ASSERT_FALSE(ringShows(*foot));
    focus(foot);
    EXPECT_TRUE(ringShows(*foot)) << "scrolled " << scrolled();
    // As far as for a widget out of view: the margin to spare below it.
    EXPECT_EQ(scrolled(), foot->geometry().bottom() + kMargin - (area->viewport()->height() - 1));
}

TEST_F(KeepFocusInViewTest, AWidgetAtTheHeadOfTheViewIsScrolledToUntilItsRingShows)
{
    area->verticalScrollBar()->setValue(top->y() - 1);
    ASSERT_FALSE(ringShows(*top));
    focus(top);
    EXPECT_TRUE(ringShows(*top)) << "scrolled " << scrolled();
    EXPECT_EQ(scrolled(), 0);
}

TEST_F(KeepFocusInViewTest, AFieldThatHandsItsKeysToAnEditorInsideItShowsWhole)
{
    // A ringed box with an editor at its top and room below it (a hint, a
    // count): the editor shows whole while the box's foot does not.
    auto* box = new QWidget(page);
    box->setGeometry(10, 100, 100, 60);
    auto* editor = new QPlainTextEdit(box);
    editor->setGeometry(6, 6, 88, 40);
    box->setFocusProxy(editor);
    rizidezaFocusRing(box, 6);
    box->show();
    area->verticalScrollBar()->setValue(60);
    ASSERT_TRUE(QRect(-page->pos(), area->viewport()->size()).contains(QRect(editor->mapTo(page, QPoint()), editor->size())));
    ASSERT_FALSE(ringShows(*box));
    focus(editor);
    EXPECT_TRUE(ringShows(*box)) << "scrolled " << scrolled();
    EXPECT_EQ(scrolled(), box->geometry().bottom() + kMargin - (area->viewport()->height() - 1));
}

// A field wider than the view that hands its keys to an editor inside it,
// out of view below it, shows where the editor's caret is, not its middle,
// and the view stays at its side while the field's leading edge shows.
TEST_F(KeepFocusInViewTest, AFieldWiderThanTheViewShowsTheCaretOfItsEditor)
{
    page->resize(560, 300);
    auto* box = new QWidget(page);
    box->setGeometry(30, 200, 500, 60);
    auto* editor = new QPlainTextEdit(box);
    editor->setGeometry(6, 6, 488, 40);
    box->setFocusProxy(editor);
    rizidezaFocusRing(box, 6);
    box->show();
    ASSERT_FALSE(ringShows(*box));
    focus(editor);
    const QRect view(-page->pos(), area->viewport()->size());
    const QRect caret(editor->viewport()->mapTo(page, editor->cursorRect().topLeft()), editor->cursorRect().size());
    EXPECT_TRUE(view.contains(caret)) << "view from " << view.left() << ", caret at " << caret.left();
    EXPECT_EQ(view.left(), 0) << "scrolled sideways no further than needed";
}

// The view follows the keys where the user or the program moves them; where
// they only come back to the control that had them (the window at the front
// again, a pop-up closed) it stays where the user scrolled it.
TEST_F(KeepFocusInViewTest, TheViewFollowsKeysMovedOnPurposeAndStaysWhereTheyOnlyComeBack)
{
    QWidget other;
    other.resize(100, 100);
    other.show();
    const auto activate = [](QWidget& shown) {
        QApplication::setActiveWindow(&shown);
        ASSERT_TRUE(test::runEventLoopUntil([&] { return shown.isActiveWindow(); }));
    };
    // The keys on the foot, the page then scrolled back to its top by the wheel.
    const auto footScrolledAway = [&] {
        focus(foot);
        area->verticalScrollBar()->setValue(0);
        ASSERT_FALSE(ringShows(*foot));
    };
    const auto movedTo = [&](Qt::FocusReason reason) {
        return [&, reason] {
            focus(top);
            ASSERT_EQ(scrolled(), 0);
            foot->setFocus(reason);
        };
    };
    const struct {
        const char* what;
        std::function<void()> move;
        bool follows;
    } cases[] = {
        {"Tab", movedTo(Qt::TabFocusReason), true},
        {"Shift+Tab", movedTo(Qt::BacktabFocusReason), true},
        {"a click", movedTo(Qt::MouseFocusReason), true},
        {"a shortcut", movedTo(Qt::ShortcutFocusReason), true},
        {"the program", movedTo(Qt::OtherFocusReason), true},
        {"the window back at the front",
         [&] {
             footScrolledAway();
             activate(other);
             activate(window);
         },
         false},
        // What Qt sends the control with the keys as a pop-up (a menu, a
        // list) takes them and gives them back as it closes.
        {"a pop-up closed",
         [&] {
             footScrolledAway();
             QFocusEvent out(QEvent::FocusOut, Qt::PopupFocusReason);
             QCoreApplication::sendEvent(foot, &out);
             QFocusEvent in(QEvent::FocusIn, Qt::PopupFocusReason);
             QCoreApplication::sendEvent(foot, &in);
         },
         false},
        {"the window back at the front with the keys the program moved meanwhile",
         [&] {
             focus(top);
             activate(other);
             foot->setFocus(Qt::OtherFocusReason);
             activate(window);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        activate(window);
        area->verticalScrollBar()->setValue(0);
        c.move();
        test::drainPostedEvents();
        ASSERT_EQ(QApplication::focusWidget(), foot);
        if (c.follows) {
            EXPECT_TRUE(ringShows(*foot)) << "scrolled " << scrolled();
        } else {
            EXPECT_EQ(scrolled(), 0);
        }
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
