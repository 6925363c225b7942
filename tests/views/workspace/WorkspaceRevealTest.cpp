// What an action brings into view in the Workspace window, and where a
// narrow screen opens.
#include "views/workspace/WorkspaceFocusFixture.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test::focus;

// Where `widget` lies in the viewport of the Workspace's screen area.
QRect placeInScreenArea(WorkspaceWindowDriver& window, const QWidget& widget)
{
    return {widget.mapTo(window.root().contentArea()->viewport(), QPoint()), widget.size()};
}

// A Run, a Compare batch and a split test, started by key or by button in a
// window on a 960 x 540 screen and on a 1280 x 800 screen at scale 2, come
// into view as they start: the control that says the request runs down to
// the card or the columns its results come in, or as much of that as the
// view holds from the top. A start by key leaves the screen at its side.
TEST_F(WorkspaceFocusTest, ARequestStartedByKeyOrButtonComesIntoViewWithWhatSaysItRuns)
{
    install({u"claude"_s, u"codex"_s});
    struct Start {
        const char* name;
        WorkspaceScreen screen;
        bool byKey;
        const char* status;
        std::function<QWidget*(QWidget& screen)> result;
    };
    const auto named = [](const char* name) {
        return [name](QWidget& screen) { return screen.findChild<QWidget*>(QString::fromLatin1(name)); };
    };
    const auto runCard = [](QWidget& screen) -> QWidget* {
        for (RunOutputCard* card : screen.findChildren<RunOutputCard*>()) {
            if (card->isVisible()) {
                return card;
            }
        }
        return nullptr;
    };
    const auto judging = [](QWidget& screen) -> QWidget* { return screen.findChild<SplitTestsJudgingView*>(); };
    const Start starts[] = {
        {"Run by Ctrl+Return", WorkspaceScreen::Run, true, "runButton", runCard},
        {"Run by its button", WorkspaceScreen::Run, false, "runButton", runCard},
        {"Compare by Ctrl+Return", WorkspaceScreen::Compare, true, "compareRunAll", named("compareBoard")},
        {"Compare by Run All", WorkspaceScreen::Compare, false, "compareRunAll", named("compareBoard")},
        {"a split test by Space", WorkspaceScreen::Tests, true, "splitTestsTitle", judging},
        {"a split test by its button", WorkspaceScreen::Tests, false, "splitTestsTitle", judging},
    };
    for (const QSize room : {QSize(958, 515), QSize(636, 372)}) {
        for (const Start& start : starts) {
            SCOPED_TRACE(std::string(start.name) + " at " + std::to_string(room.width()) + " x " +
                         std::to_string(room.height()));
            driver.reset();
            started.clear();
            WorkspaceState& workspace = open();
            if (start.screen == WorkspaceScreen::Tests) {
                workspace.splitTests().beginTestSetup();
            }
            workspace.setScreen(start.screen);
            WorkspaceWindowDriver& window = show(workspace);
            window.fit(room);
            QWidget& screen = *window.screen();
            QScrollArea& area = *window.root().contentArea();
            ASSERT_EQ(area.verticalScrollBar()->value(), 0);
            if (start.screen == WorkspaceScreen::Tests) {
                auto* run = screen.findChild<QWidget*>(u"splitTestsRun"_s);
                ASSERT_NE(run, nullptr);
                if (start.byKey) {
                    run->setFocus(Qt::TabFocusReason);
                    window.press(Qt::Key_Space);
                } else {
                    QTest::mouseClick(run, Qt::LeftButton);
                }
            } else if (start.byKey) {
                ASSERT_TRUE(qobject_cast<SessionTextView*>(QApplication::focusWidget()))
                    << "the keys are in " << describe(QApplication::focusWidget());
                window.press(Qt::Key_Return, Qt::ControlModifier);
            } else {
                auto* button = screen.findChild<QWidget*>(QString::fromLatin1(start.status));
                ASSERT_NE(button, nullptr);
                QTest::mouseClick(button, Qt::LeftButton);
            }
            window.settle();
            ASSERT_FALSE(started.empty()) << "nothing started";

            QWidget* status = screen.findChild<QWidget*>(QString::fromLatin1(start.status));
            QWidget* result = start.result(screen);
            ASSERT_NE(status, nullptr);
            ASSERT_NE(result, nullptr);
            const QRect said = placeInScreenArea(window, *status);
            const QRect shown = placeInScreenArea(window, *result);
            const int height = area.viewport()->height();
            const std::string scrolled = "scrolled by " + std::to_string(area.verticalScrollBar()->value()) +
                                         " in a view " + std::to_string(height) + " high";
            // The results' head: where the first outputs say that they run.
            const int head = std::min(shown.height(), 60);
            if (shown.bottom() - said.top() < height) {
                EXPECT_GE(said.top(), 0) << scrolled;
                EXPECT_LT(shown.bottom(), height) << scrolled;
            } else {
                EXPECT_GE(shown.top(), 0) << scrolled;
                EXPECT_LT(shown.top() + head, height) << "the results' head at " << shown.top() << ", " << scrolled;
            }
            if (start.byKey) {
                EXPECT_EQ(area.horizontalScrollBar()->value(), 0);
            }
        }
    }
}

// Improve, pressed by pointer or by Space on a 960 x 540 and a 1024 x 600
// screen, comes into view as a Run does: as it starts, from the button that
// says it runs down to its card; as it ends, its card with Apply
// Improvement. The keys stay where they were, on the screen, never moved
// into the card, and the screen stays at its side.
TEST_F(WorkspaceFocusTest, AnImproveComesIntoViewAsItStartsAndAsItEnds)
{
    for (const QSize room : {QSize(958, 515), QSize(1022, 575)}) {
        for (const bool byKey : {false, true}) {
            SCOPED_TRACE(std::string(byKey ? "by Space" : "by pointer") + " at " + std::to_string(room.width()) +
                         " x " + std::to_string(room.height()));
            driver.reset();
            started.clear();
            WorkspaceState& workspace = readyToImprove();
            WorkspaceWindowDriver& window = show(workspace);
            window.fit(room);
            QScrollArea& area = *window.root().contentArea();
            area.verticalScrollBar()->setValue(0);
            window.settle();
            ASSERT_EQ(area.verticalScrollBar()->value(), 0);
            StyledButton* improve = runScreen().improveControls()->improveButton();
            ASSERT_NE(improve, nullptr);
            ASSERT_TRUE(improve->isEnabled());
            if (byKey) {
                improve->setFocus(Qt::TabFocusReason);
                window.settle();
                window.press(Qt::Key_Space);
            } else {
                QTest::mouseClick(improve, Qt::LeftButton);
            }
            window.settle();
            ASSERT_EQ(workspace.improve().improvementPhase().kind, RunPhase::Kind::Running);
            QWidget* const keys = QApplication::focusWidget();
            window.expectFocusOnScreen();

            const int height = area.viewport()->height();
            const auto scrolled = [&] {
                return "scrolled by " + std::to_string(area.verticalScrollBar()->value()) + " in a view " +
                       std::to_string(height) + " high";
            };
            StyledButton* status = runScreen().improveControls()->improveButton();
            ImprovementCard* card = runScreen().improvementCard();
            ASSERT_EQ(status->title(), u"Improving\u2026"_s);
            ASSERT_TRUE(card->isVisible());
            const QRect said = placeInScreenArea(window, *status);
            const QRect shown = placeInScreenArea(window, *card);
            if (shown.bottom() - said.top() < height) {
                EXPECT_GE(said.top(), 0) << scrolled();
                EXPECT_LT(shown.bottom(), height) << "the running card is cut, " << scrolled();
            } else {
                EXPECT_GE(shown.top(), 0) << scrolled();
                EXPECT_LT(shown.top() + 60, height) << "the card's head at " << shown.top() << ", " << scrolled();
            }
            EXPECT_FALSE(card->isAncestorOf(QApplication::focusWidget())) << "the keys were moved into the card";
            EXPECT_EQ(area.horizontalScrollBar()->value(), 0);

            finishImprove();
            window.settle();
            StyledButton* apply = card->button(u"Apply Improvement"_s);
            ASSERT_NE(apply, nullptr);
            const QRect done = placeInScreenArea(window, *card);
            EXPECT_GE(done.top(), 0) << scrolled();
            if (done.height() < height) {
                EXPECT_LT(done.bottom(), height) << "the finished card is cut, " << scrolled();
            }
            EXPECT_TRUE(area.viewport()->rect().contains(placeInScreenArea(window, *apply)))
                << "Apply Improvement out of view, " << scrolled();
            EXPECT_FALSE(card->isAncestorOf(QApplication::focusWidget()))
                << "the end moved the keys into the card, from " << describe(keys);
            window.expectFocusOnScreen();
            EXPECT_EQ(area.horizontalScrollBar()->value(), 0);
            renderBothLooks(window.window(), u"workspace-improve-done-in-view-%1x%2-%3"_s.arg(room.width())
                                                 .arg(room.height())
                                                 .arg(byKey ? u"keys"_s : u"pointer"_s));
        }
    }
}

// A Run that ends while its card is in view keeps its end in view; one that
// ends while the user has scrolled back up to the prompt leaves the view there.
TEST_F(WorkspaceFocusTest, ARunsEndComesIntoViewOnlyWhileItsCardIsWatched)
{
    install({u"claude"_s});
    WorkspaceState& workspace = open();
    WorkspaceWindowDriver& window = show(workspace);
    window.fit({958, 515});
    QScrollArea& area = *window.root().contentArea();
    const auto card = [&]() -> QWidget* {
        for (RunOutputCard* each : window.screen()->findChildren<RunOutputCard*>()) {
            if (each->isVisible()) {
                return each;
            }
        }
        return nullptr;
    };

    window.press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(workspace.run().isRunning());
    fail(u"claude"_s);
    window.settle();
    ASSERT_EQ(workspace.run().runPhase().kind, RunPhase::Kind::Failed);
    ASSERT_NE(card(), nullptr);
    const QRect failed = placeInScreenArea(window, *card());
    EXPECT_GE(failed.top(), 0);
    EXPECT_LT(failed.bottom(), area.viewport()->height()) << "the failure's card is cut by the view";
    renderBothLooks(window.window(), u"workspace-run-failed-in-view"_s);

    window.press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(workspace.run().isRunning());
    area.verticalScrollBar()->setValue(0);
    window.settle();
    fail(u"claude"_s);
    window.settle();
    EXPECT_EQ(area.verticalScrollBar()->value(), 0) << "the end pulled the view from the prompt";
}

// In a Workspace narrower than its screens (a 1280 x 800 screen at scale 2),
// every screen opens at its left edge with its title whole, and each Tab
// moves the view sideways only as far as shows the control it reaches: not
// at all while that control and its ring show, and never past the leading
// edge of a control wider than the view.
TEST_F(WorkspaceFocusTest, ANarrowScreenOpensAtItsLeftEdgeAndTabMovesItOnlyAsFarAsNeeded)
{
    install({u"claude"_s, u"codex"_s});
    WorkspaceState& workspace = open();
    workspace.setScreen(WorkspaceScreen::Insights);
    WorkspaceWindowDriver& window = show(workspace);
    window.fit({636, 372});
    QScrollArea& area = *window.root().contentArea();
    QScrollBar& sideways = *area.horizontalScrollBar();
    const int room = FocusRing::kRoom;
    for (const WorkspaceScreen screen :
         {WorkspaceScreen::Run, WorkspaceScreen::Compare, WorkspaceScreen::Tests, WorkspaceScreen::Insights,
          WorkspaceScreen::Defaults, WorkspaceScreen::Workshop, WorkspaceScreen::Recipes, WorkspaceScreen::Providers}) {
        SCOPED_TRACE(label(screen).toStdString());
        QTest::mouseClick(window.root().sidebar()->row(screen), Qt::LeftButton);
        window.settle();
        ASSERT_EQ(workspace.screen(), screen);
        EXPECT_EQ(sideways.value(), 0) << "opened scrolled sideways";
        auto* header = window.screen()->findChild<WorkspaceScreenHeader*>();
        ASSERT_NE(header, nullptr);
        // Its words: a header that wraps lays its title out across its width.
        QRectF words;
        for (const QRectF& line : header->title()->textRects()) {
            words = words.united(line);
        }
        ASSERT_FALSE(words.isEmpty());
        const QRect title(header->title()->mapTo(area.viewport(), words.toAlignedRect().topLeft()),
                          words.toAlignedRect().size());
        EXPECT_GE(title.left(), 0);
        EXPECT_LE(title.right(), area.viewport()->width() - 1) << "the title is cut";

        QWidget* page = area.widget();
        const int width = area.viewport()->width();
        // Ten stops on with Tab, then back with Shift+Tab, within the screen.
        bool back = false;
        for (int step = 0; step < 20; ++step) {
            back = back || step == 10;
            QWidget* from = QApplication::focusWidget();
            const bool typesTabs = qobject_cast<QPlainTextEdit*>(from) && !qobject_cast<QPlainTextEdit*>(from)->tabChangesFocus();
            const int before = sideways.value();
            window.press(back ? Qt::Key_Backtab : Qt::Key_Tab, typesTabs ? Qt::ControlModifier : Qt::NoModifier);
            QWidget* now = QApplication::focusWidget();
            if (!now || !page->isAncestorOf(now)) {
                if (back) {
                    break;
                }
                back = true;
                continue;
            }
            // The box whose ring shows round the control, when it hands the keys to it.
            QWidget* field = now;
            for (QWidget* up = now->parentWidget(); up && up != page; up = up->parentWidget()) {
                QWidget* proxy = up->focusProxy();
                while (proxy && proxy->focusProxy()) {
                    proxy = proxy->focusProxy();
                }
                field = proxy == now ? up : field;
            }
            const QRect place(field->mapTo(page, QPoint()), field->size());
            const QRect ringed = place.adjusted(-room, 0, room, 0);
            const int after = sideways.value();
            const std::string where = describe(now) + " from " + std::to_string(place.left()) + " to " +
                                      std::to_string(place.right()) + ", view from " + std::to_string(before) +
                                      " to " + std::to_string(after) + ", " + std::to_string(width) + " wide";
            if (ringed.left() >= before && ringed.right() < before + width) {
                EXPECT_EQ(after, before) << "moved though it showed: " << where;
            } else if (ringed.width() <= width) {
                EXPECT_GE(ringed.left(), after) << where;
                EXPECT_LT(ringed.right(), after + width) << where;
            } else {
                EXPECT_TRUE((place.left() >= after && place.left() < after + width) || after == before) << where;
            }
        }
    }
}

// A screen's heading that takes the keys (Insights, Providers, the Prompt
// Workshop, Split Tests) is marked by a bar under its title, in the ring's
// colour, and never boxed as a field is: no outline stands round it, and the
// mark stays inside what the screen's area shows, also in a window 640
// points wide, in the light and the dark look.
TEST_F(WorkspaceFocusTest, AHeadingWithTheKeysIsMarkedUnderItsTitleNeverBoxedAsAField)
{
    install({u"claude"_s, u"codex"_s});
    WorkspaceState& workspace = open();
    WorkspaceWindowDriver& window = show(workspace);
    for (const QSize room : {QSize(640, 540), QSize(960, 540)}) {
        window.fit(room);
        for (const WorkspaceScreen screen : {WorkspaceScreen::Insights, WorkspaceScreen::Providers,
                                             WorkspaceScreen::Workshop, WorkspaceScreen::Tests}) {
            SCOPED_TRACE(label(screen).toStdString() + " at " + std::to_string(room.width()));
            workspace.setScreen(screen);
            window.settle();
            auto* header = window.screen()->findChild<WorkspaceScreenHeader*>();
            ASSERT_NE(header, nullptr);
            ASSERT_TRUE(header->focusPolicy() & Qt::TabFocus) << "the heading takes no keys";
            header->setFocus(Qt::TabFocusReason);
            window.settle();
            ASSERT_EQ(QApplication::focusWidget(), header);
            QList<FocusRing*> marks;
            for (FocusRing* ring : window.window().findChildren<FocusRing*>()) {
                if (ring->target() == header && ring->isFocused()) {
                    marks << ring;
                }
            }
            ASSERT_EQ(marks.size(), 1);
            const FocusRing& mark = *marks.front();
            EXPECT_TRUE(mark.marksHeading()) << "the heading is ringed as a field is";
            const QRect bar(mark.mapTo(window.root().contentArea()->viewport(),
                                       mark.drawnShape().toAlignedRect().topLeft()),
                            mark.drawnShape().toAlignedRect().size());
            EXPECT_TRUE(window.root().contentArea()->viewport()->rect().contains(bar))
                << "the mark " << bar.x() << "," << bar.y() << " " << bar.width() << "x" << bar.height()
                << " runs past the screen's area";
            const QRect title = placeInScreenArea(window, *header->title());
            EXPECT_LE(bar.height(), 3) << "the mark is no bar";
            // As long as the title's last line, not the heading's whole width.
            const std::vector<QRectF> lines = header->title()->textRects();
            ASSERT_FALSE(lines.empty());
            EXPECT_LE(bar.width(), std::ceil(lines.back().width()) + 1) << "the mark runs on past the title";
            EXPECT_GE(bar.top(), title.top()) << "the mark stands above the title";
            for (const Appearance appearance : test::kAppearances) {
                SCOPED_TRACE(test::appearanceName(appearance).toStdString());
                ScrivletTheme::applyToWindow(window.window(), appearance);
                window.settle();
                test::expectFocusRingShown(window.window(), *header);
                // Nothing in the ring's colour along the heading's sides: no box.
                const QRect place(header->mapTo(&window.window(), QPoint()), header->size());
                const QImage image = window.window().grab().toImage().convertToFormat(QImage::Format_ARGB32);
                const QRgb ring = ScrivletTheme::Colors::focusRing.resolve(*header).rgb();
                int boxed = 0;
                for (int y = place.top() + 4; y < place.bottom() - 4; ++y) {
                    for (const int x : {place.left() - FocusRing::kRoom + 1, place.left() - 1}) {
                        if (image.rect().contains(x, y) && image.pixel(x, y) == ring) {
                            ++boxed;
                        }
                    }
                }
                EXPECT_EQ(boxed, 0) << "an outline stands beside the heading";
            }
        }
    }
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
