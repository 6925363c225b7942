// A window sized by its content: as large as the content while the screen
// has room, and no taller than the screen's free area, the content scrolling.
#include "components/DialogPlacement.h"

#include "platform/FrameExtentsWatcher.h"
#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QScopeGuard>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {

// The content's layout, the fit it asks for and the scroll area's answer to it.
void settle()
{
    for (int round = 0; round < 4; ++round) {
        test::drainPostedEvents();
    }
}

TEST(FitToContentOnScreen, TheWindowFollowsItsContentUpToTheScreensFreeArea)
{
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* block = new QWidget;
    block->setFixedSize(500, 584);
    column->addWidget(block);
    // Its layout would have it narrower; its own bounds hold.
    content->setFixedWidth(640);
    area->setWidget(content);
    layout->addWidget(area);
    fitToContentOnScreen(window, *area);
    window.show();
    test::drainPostedEvents();
    EXPECT_EQ(window.size(), QSize(640, 584));

    // Taller than the screen: the window stops at its free area, the content scrolls.
    block->setFixedSize(500, free.height() + 400);
    settle();
    // Its frame, the window manager's part included, is the free area's height.
    EXPECT_EQ(window.frameGeometry().height(), free.height());
    // Wider by the scroll bar, so that nothing scrolls sideways.
    EXPECT_EQ(area->viewport()->width(), 640);
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(window.frameGeometry().top() >= free.top() && window.frameGeometry().bottom() <= free.bottom())
        << "frame " << window.frameGeometry().top() << ".." << window.frameGeometry().bottom();
    EXPECT_EQ(area->verticalScrollBar()->maximum() + area->viewport()->height(), content->height())
        << "viewport " << area->viewport()->height() << ", content " << content->height();
    EXPECT_GE(content->height(), free.height() + 400);

    // Smaller again, the window follows.
    block->setFixedSize(500, 300);
    settle();
    EXPECT_EQ(window.size(), QSize(640, 300));
}

// A window hidden and given a whole frame before it shows again (as the
// Compare window is each time) shows with exactly that frame, however often:
// Qt may still add the window manager's part it last knew to a move while the
// window system, the window unmapped, knows none. The offscreen platform's
// frame stands for a window manager's that is there only while the window is
// mapped, as on X11.
TEST(SetWholeFrame, AWindowShownAgainHasTheFrameItWasGivenWhileHidden)
{
    const QWindow* mapped = nullptr;
    setWindowManagerPartSource([&mapped](const QWindow& window) {
        return &window == mapped && window.isVisible() ? window.frameMargins() : QMargins();
    });
    const auto platformPart = qScopeGuard([] { setWindowManagerPartSource({}); });
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setMinimumSize(300, 200);
    const auto showAndMap = [&] {
        window.show();
        settle();
        // The window manager frames the window it mapped, which moves it.
        mapped = window.windowHandle();
        QMoveEvent framed(window.pos(), window.pos());
        QCoreApplication::sendEvent(&window, &framed);
        settle();
    };
    setWholeFrame(window, QRect(free.topLeft() + QPoint(100, 80), QSize(700, 500)));
    showAndMap();
    ASSERT_NE(window.frameGeometry(), window.geometry()) << "the platform draws a frame round the window";
    const struct {
        const char* name;
        QRect frame;
    } showings[] = {
        {"the same frame", QRect(free.topLeft() + QPoint(100, 80), QSize(700, 500))},
        {"the same frame a second time", QRect(free.topLeft() + QPoint(100, 80), QSize(700, 500))},
        {"the same frame a third time", QRect(free.topLeft() + QPoint(100, 80), QSize(700, 500))},
        {"another frame", QRect(free.topLeft() + QPoint(40, 30), QSize(640, 420))},
        {"a frame at the free area's corner", QRect(free.topLeft(), QSize(640, 420))},
    };
    for (const auto& showing : showings) {
        SCOPED_TRACE(showing.name);
        window.hide();
        mapped = nullptr;
        settle();
        setWholeFrame(window, showing.frame);
        showAndMap();
        EXPECT_EQ(window.frameGeometry(), showing.frame)
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    }
}

// A window of fixed size taller than the screen, as the target editor is on
// a 1024 x 600 screen: once the window manager has framed it, it is no
// taller than the free area, frame included, and still of fixed size (a
// window it could resize would get handles below it). Should the window
// manager grow its part later, where the window stands, with no move (as it
// adds handles), the window is fitted again.
TEST(KeepOnScreen, AFixedWindowStaysFixedAndWholeAsItsFrameArrivesAndGrows)
{
    const QWindow* mapped = nullptr;
    QMargins grown;
    // The platform's own frame, and what the window manager adds below it later.
    setWindowManagerPartSource([&](const QWindow& window) {
        return &window == mapped && window.isVisible() ? window.frameMargins() + grown : QMargins();
    });
    const auto platformPart = qScopeGuard([] { setWindowManagerPartSource({}); });
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setFixedSize(400, free.height());
    keepOnScreen(window);
    window.show();
    settle();
    mapped = window.windowHandle();
    QMoveEvent framed(window.pos(), window.pos());
    QCoreApplication::sendEvent(&window, &framed);
    settle();
    ASSERT_NE(wholeFrame(window), window.geometry()) << "the platform draws a frame round the window";
    const auto expectWholeAndFixed = [&] {
        const QRect frame = wholeFrame(window);
        EXPECT_TRUE(free.contains(frame)) << frame.y() << ".." << frame.bottom() << " in " << free.y() << ".."
                                          << free.bottom();
        EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "it became resizable";
    };
    {
        SCOPED_TRACE("framed");
        expectWholeAndFixed();
    }
    grown = QMargins(0, 0, 0, 4);
    Q_EMIT FrameExtentsWatcher::shared().frameChanged(window.internalWinId());
    settle();
    {
        SCOPED_TRACE("its frame grown below");
        expectWholeAndFixed();
    }
}

} // namespace
} // namespace scrivlet
