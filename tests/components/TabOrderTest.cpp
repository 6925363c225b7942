// Keeping the focus in view: a scroll area of a fixed height scrolls to the
// widget that takes the focus until the widget and its focus ring show whole.
#include "components/FocusRing.h"
#include "components/TabOrder.h"

#include "support/EventLoop.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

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

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
