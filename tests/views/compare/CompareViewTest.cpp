// The Compare window on the offscreen platform, through the real controller
// with fake agents behind the job coordinator: each stage's widgets, the keys
// through the window's monitor, and renders of every stage in both looks.
#include "views/compare/CompareView.h"
#include "views/compare/CompareWindow.h"

#include "components/KitText.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/FocusKeeper.h"
#include "components/LookChecks.h"
#include "services/compare/CompareTesting.h"
#include "support/PlainTextChecks.h"
#include "support/WidgetRendering.h"
#include "support/WindowClosing.h"
#include "components/TabOrder.h"
#include "components/TabWalk.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "views/DesktopEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <tuple>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Stage = ComparePresentationStage;
using test::success;

using test::Desktop;

class CompareViewTest : public test::CompareControllerTest {
protected:
    CompareWindowController& opened()
    {
        CompareWindowController& controller = compare();
        controller.setWindowFactory([this](CompareWindowController& owner) {
            auto made = std::make_unique<CompareWindow>(owner, CompareViewEnvironment{&clock, &scheduler});
            window = made.get();
            return made;
        });
        return controller;
    }

    // The window in front, Run All on three targets, their answers come in.
    CompareWindowController& answeredInFront()
    {
        CompareWindowController& controller = submittedInFront();
        settleAll(0, {success(QStringLiteral("First answer.")), success(QStringLiteral("Second answer.")),
                      success(QStringLiteral("Third answer."))});
        settle();
        return controller;
    }

    CompareView& view() { return window->view(); }

    // The window's first control Tab reaches, in its focus chain.
    QWidget* firstStop()
    {
        for (QWidget* next = window->nextInFocusChain(); next != window; next = next->nextInFocusChain()) {
            if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(window) && next->isEnabled()) {
                return next;
            }
        }
        return window;
    }

    // The window in front, a prompt submitted.
    CompareWindowController& submittedInFront()
    {
        CompareWindowController& controller = opened();
        controller.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
        QApplication::setActiveWindow(window);
        EXPECT_TRUE(test::runEventLoopUntil([this] { return window->isActiveWindow(); }));
        controller.submit();
        settle();
        return controller;
    }
    QWidget* stage() { return view().stageContent(); }

    // Lets queued redraws run and replaced widgets go.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            history->flush();
            test::drainPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    template <typename W>
    W* named(const QString& name)
    {
        return window->findChild<W*>(name);
    }

    SessionTextView* promptEditor()
    {
        for (SessionTextView* editor : stage()->findChildren<SessionTextView*>()) {
            if (editor->accessibleName() == QStringLiteral("Compare prompt")) {
                return editor;
            }
        }
        return nullptr;
    }

    QStringList texts(QWidget* root)
    {
        QStringList all;
        for (KitText* text : root->findChildren<KitText*>()) {
            if (text->isVisibleTo(root)) {
                all.append(text->text());
            }
        }
        return all;
    }

    StyledButton* button(const QString& title)
    {
        for (StyledButton* found : stage()->findChildren<StyledButton*>()) {
            if (found->title() == title) {
                return found;
            }
        }
        return nullptr;
    }

    // Renders the window in both looks as `<name>-light` and `<name>-dark`.
    void renderBothLooks(const QString& name, QSize size = QSize(940, 540))
    {
        for (const auto appearance : {PaletteAppearance::Light, PaletteAppearance::Dark}) {
            settings->updateSettings([&](AppSettings& document) { document.paletteAppearance = appearance; });
            settle();
            const QImage image = test::renderWidget(*window, size);
            ASSERT_FALSE(image.isNull());
            test::keepRender(image, name + (appearance == PaletteAppearance::Dark ? QStringLiteral("-dark")
                                                                                  : QStringLiteral("-light")));
        }
    }

    CompareWindow* window = nullptr;
};

TEST_F(CompareViewTest, ComposeShowsTheDraftAndEditsItByteForByte)
{
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("line one\r\nline\u2028two\u00A0end"), std::nullopt, std::nullopt);
    settle();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(stage()->objectName(), QStringLiteral("compareComposeStage"));

    SessionTextView* editor = promptEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->session(), nullptr);
    EXPECT_EQ(editor->session()->text(), controller.source()) << "the editor shows the draft exactly";

    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    editor->session()->select({editor->session()->text().size(), 0});
    QTest::keyClicks(editor, QStringLiteral("!"));
    settle();
    EXPECT_EQ(controller.source(), QStringLiteral("line one\r\nline\u2028two\u00A0end!"))
        << "CR LF, U+2028 and U+00A0 survive an edit";

    EXPECT_EQ(named<KitText>(QStringLiteral("compareCharacterCount"))->text(), QStringLiteral("22 chars"));
    EXPECT_EQ(named<KitText>(QStringLiteral("compareRunCount"))->text(), QStringLiteral("3 runs"));
    EXPECT_EQ(stage()->findChildren<QWidget*>(QStringLiteral("compareChip")).size(), 3);
    EXPECT_TRUE(named<QLabel>(QStringLiteral("compareEffectsNotice"))->isVisibleTo(stage()))
        << "runtime targets carry the effects notice";
    StyledButton* run = named<StyledButton>(QStringLiteral("compareRunButton"));
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->title(), QStringLiteral("Run All \u00B7 Improve \u00D73    Ctrl+\u21A9"));
    EXPECT_TRUE(run->isEnabled());

    // Removing two chips through their buttons.
    for (int removed = 0; removed < 2; ++removed) {
        QWidget* chip = stage()->findChild<QWidget*>(QStringLiteral("compareChip"));
        ASSERT_NE(chip, nullptr);
        StyledButton* remove = chip->findChild<StyledButton*>();
        ASSERT_TRUE(remove->accessibleName().startsWith(QStringLiteral("Remove Target ")));
        remove->click();
        settle();
    }
    EXPECT_EQ(named<KitText>(QStringLiteral("compareRunCount"))->text(), QStringLiteral("1 run"));
    EXPECT_EQ(controller.targetSelection().ids().size(), 1);

    controller.setSource(QStringLiteral("   "));
    settle();
    EXPECT_FALSE(named<StyledButton>(QStringLiteral("compareRunButton"))->isEnabled()) << "a blank prompt";
    EXPECT_EQ(editor->session()->text(), QStringLiteral("   ")) << "a change elsewhere reaches the editor";

    const Uuid before = controller.editorID();
    controller.show(QStringLiteral("fresh"), std::nullopt, std::nullopt);
    settle();
    ASSERT_NE(controller.editorID(), before);
    EXPECT_EQ(promptEditor()->session()->text(), QStringLiteral("fresh"));
    EXPECT_FALSE(promptEditor()->session()->canUndo()) << "a new draft starts a new undo history";

    controller.setSource(QStringLiteral("Tighten the retry loop in the upload client."));
    settle();
    renderBothLooks(QStringLiteral("compare-compose"), QSize(760, 540));
}

TEST_F(CompareViewTest, TheWindowsKeyMonitorRoutesKeysAndLeavesComposedTextAlone)
{
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("   "), std::nullopt, std::nullopt);
    settle();
    SessionTextView* editor = promptEditor();
    ASSERT_NE(editor, nullptr);

    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(controller.guidance(),
              QStringLiteral("Enter a prompt, choose an instruction and select one to three targets. Prompts allow "
                             "262,144 bytes; nudges allow 4,096 bytes."))
        << "Ctrl+Return reaches submit even while Run All is disabled";
    EXPECT_EQ(editor->session()->text(), QStringLiteral("   ")) << "the key never reached the editor";

    QInputMethodEvent composing(QStringLiteral("\u304B"), {});
    QApplication::sendEvent(editor, &composing);
    ASSERT_TRUE(editor->session()->hasMarkedText());
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(controller.isVisible()) << "Escape belongs to the input method while it composes";
    QInputMethodEvent commit;
    commit.setCommitString(QString());
    QApplication::sendEvent(editor, &commit);
    ASSERT_FALSE(editor->session()->hasMarkedText());

    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(controller.isVisible()) << "Escape in compose hides the window";
    EXPECT_FALSE(window->isVisible());

    controller.show(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(test::closeFromWindowManager(*window)) << "the close button only hides";
    EXPECT_FALSE(controller.isVisible());
    EXPECT_FALSE(window->isVisible());

    // The close the application sends as it quits goes through.
    controller.show(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(CompareViewTest, ResultsShowEachAttemptWithItsStatusAndActions)
{
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    controller.submit();
    settle();
    ASSERT_EQ(stage()->objectName(), QStringLiteral("compareResultsStage"));
    EXPECT_EQ(stage()->findChildren<QWidget*>(QStringLiteral("compareColumn")).size(), 3);
    EXPECT_EQ(named<KitText>(QStringLiteral("compareSettledCount"))->text(), QStringLiteral("0 of 3 settled"));
    EXPECT_TRUE(texts(stage()).contains(QStringLiteral("Running this configured target")));
    EXPECT_TRUE(texts(stage()).contains(QStringLiteral("Queued")));
    EXPECT_NE(button(QStringLiteral("Cancel remaining")), nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Improve Prompt \u2014 3 targets"));
    renderBothLooks(QStringLiteral("compare-results-running"));

    settleAll(0, {success(QStringLiteral("First paragraph.\n\nSecond paragraph, tightened.")),
                  success(QStringLiteral("Cut short"), std::nullopt, true),
                  test::failure(ScrivletError::timeout())});
    settle();
    EXPECT_EQ(named<KitText>(QStringLiteral("compareSettledCount"))->text(), QStringLiteral("3 of 3 settled"));
    EXPECT_EQ(button(QStringLiteral("Cancel remaining")), nullptr);
    EXPECT_FALSE(named<StyledButton>(QStringLiteral("compareDiffButton"))->isEnabled()) << "one complete result";
    EXPECT_TRUE(texts(stage()).contains(QStringLiteral("\u26A0 Incomplete output \u00B7 cannot be kept")));
    // Outputs are the kit's selectable text: plain, wrapped, selectable by mouse and keys.
    const QList<SelectableText*> bodies = stage()->findChildren<SelectableText*>(QStringLiteral("compareOutputText"));
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_EQ(bodies[0]->text(), QStringLiteral("First paragraph.\n\nSecond paragraph, tightened."));
    for (const SelectableText* body : bodies) {
        EXPECT_EQ(body->textFormat(), Qt::PlainText);
        EXPECT_TRUE(body->wordWrap());
        EXPECT_EQ(body->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard),
                  Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    const QList<StyledButton*> keeps = stage()->findChildren<StyledButton*>(QStringLiteral("compareKeepButton"));
    ASSERT_EQ(keeps.size(), 3);
    EXPECT_EQ(keeps[0]->title(), QStringLiteral("Keep + Copy Ctrl+1"));
    EXPECT_TRUE(keeps[0]->isEnabled());
    EXPECT_FALSE(keeps[1]->isEnabled()) << "an incomplete result cannot be kept";
    EXPECT_NE(button(QStringLiteral("Copy incomplete")), nullptr);

    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
    settle();
    EXPECT_EQ(controller.guidance(), QStringLiteral("Copied to clipboard."));
    EXPECT_NE(stage()->findChild<QWidget*>(QStringLiteral("compareKeptBadge")), nullptr);
    EXPECT_EQ(stage()->findChildren<StyledButton*>(QStringLiteral("compareKeepButton"))[0]->title(),
              QStringLiteral("Copy Ctrl+1"));
    EXPECT_NE(view().findChild<QWidget*>(QStringLiteral("compareGuidanceBanner")), nullptr);
    renderBothLooks(QStringLiteral("compare-results-settled"));

    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(controller.stage(), Stage::Compose) << "Escape in results goes back to compose";
}

// Once the results show, the keys are on a control of theirs that decides
// nothing (the first output's Copy), and they stay on the control that has
// them when the columns are built anew.
TEST_F(CompareViewTest, TheKeysAreOnTheResultsOnceTheyShowAndStayWhereTheyAre)
{
    CompareWindowController& controller = answeredInFront();
    const auto copies = [this] { return stage()->findChildren<StyledButton*>(QStringLiteral("compareCopyButton")); };
    ASSERT_EQ(copies().size(), 3);
    EXPECT_EQ(QApplication::focusWidget(), copies()[0]) << "the keys are nowhere once the results show";

    copies()[1]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
    settle();
    ASSERT_EQ(controller.guidance(), QStringLiteral("Copied to clipboard."));
    EXPECT_EQ(QApplication::focusWidget(), copies()[1]) << "the keys left the column they were in";
}

// Cancel on a running column, by keys: the column is built anew without its
// Cancel, and the keys stay in that column, on its title, which decides
// nothing; never on the first column's Copy, whose next Space would replace
// the clipboard.
TEST_F(CompareViewTest, CancellingAColumnByKeysLeavesTheKeysInThatColumn)
{
    CompareWindowController& controller = submittedInFront();
    answer(0, success(QStringLiteral("First answer.")));
    settle();
    const auto columns = [this] { return stage()->findChildren<QWidget*>(QStringLiteral("compareColumn")); };
    ASSERT_EQ(columns().size(), 3);
    StyledButton* cancel = nullptr;
    for (StyledButton* found : columns()[1]->findChildren<StyledButton*>()) {
        if (found->title() == QStringLiteral("Cancel")) {
            cancel = found;
        }
    }
    ASSERT_NE(cancel, nullptr) << "the second column is not running";
    cancel->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cancel, Qt::Key_Space);
    settle();
    // Settled once its call returns.
    answer(1, success(QStringLiteral("Too late.")));
    settle();
    ASSERT_EQ(column(1).phase.kind(), ImprovementAttemptPhase::Kind::Cancelled);

    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(columns()[1]->isAncestorOf(focused)) << "the keys left the cancelled column";
    EXPECT_EQ(focused->objectName(), QStringLiteral("compareColumnTitle"));
    EXPECT_FALSE(isConsequential(*focused));
    const std::optional<QString> guidance = controller.guidance();
    QTest::keyClick(focused, Qt::Key_Space);
    settle();
    EXPECT_EQ(controller.guidance(), guidance) << "the next Space copied";
}

// Keep + Copy on a column with the keys, by Space and by its Ctrl+digit: the
// columns are built anew with that one kept, and the keys stay in that column
// on a control that reads with a name and shows its ring; never on the stage
// itself, where a letter or Space does nothing and Tab starts over at the
// toolbar.
TEST_F(CompareViewTest, KeepingAColumnByKeysLeavesTheKeysInThatColumn)
{
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(test::runEventLoopUntil([this] { return window->isActiveWindow(); }));
    const struct {
        const char* name;
        qsizetype targets;
        qsizetype column;
        bool byShortcut;
        // The message line already says something, so the columns keep their
        // height and the keep button is built anew just where it stood.
        bool messageShown;
    } cases[] = {
        {"first of two, Space", 2, 0, false, false},
        {"first of two, Ctrl+1", 2, 0, true, false},
        {"second of two, Space", 2, 1, false, false},
        {"second of two, Ctrl+2", 2, 1, true, false},
        {"second of three, Space", 3, 1, false, false},
        {"third of three, Ctrl+3", 3, 2, true, false},
        {"first of two after a copy, Space", 2, 0, false, true},
        {"first of two after a copy, Ctrl+1", 2, 0, true, true},
        {"second of two after a copy, Space", 2, 1, false, true},
        {"second of two after a copy, Ctrl+2", 2, 1, true, true},
    };
    window->resize(960, 540);
    const auto columns = [this] { return stage()->findChildren<QWidget*>(QStringLiteral("compareColumn")); };
    std::size_t answered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        while (controller.selectedTargets().size() > c.targets) {
            controller.toggleTarget(controller.selectedTargets().back().id);
        }
        while (controller.selectedTargets().size() < c.targets) {
            controller.toggleTarget(configuredIDs().at(controller.selectedTargets().size()));
        }
        ASSERT_EQ(controller.selectedTargets().size(), c.targets);
        controller.submit();
        settle();
        std::vector<test::AttemptOutcome> outcomes;
        for (qsizetype index = 0; index < c.targets; ++index) {
            outcomes.push_back(success(QStringLiteral("Take %1.").arg(index + 1)));
        }
        settleAll(answered, outcomes);
        answered += outcomes.size();
        settle();
        ASSERT_EQ(columns().size(), c.targets);
        if (c.messageShown) {
            controller.copy(*column(c.targets - 1 - c.column).output(), false);
            settle();
            ASSERT_EQ(controller.guidance(), QStringLiteral("Copied to clipboard."));
        }
        auto* keep = columns()[c.column]->findChild<StyledButton*>(QStringLiteral("compareKeepButton"));
        ASSERT_TRUE(keep && keep->isEnabled());
        // Tab to it, as the user does.
        for (int step = 0; step < 40 && QApplication::focusWidget() != keep; ++step) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), keep) << "Tab never reaches the keep button";
        if (c.byShortcut) {
            QTest::keyClick(keep, Qt::Key(Qt::Key_1 + c.column), Qt::ControlModifier);
        } else {
            QTest::keyClick(keep, Qt::Key_Space);
        }
        settle();
        ASSERT_EQ(controller.guidance(), QStringLiteral("Copied to clipboard."));
        ASSERT_TRUE(column(c.column).output().has_value());
        // "Keep + Copy" pressed: kept and copied.
        ASSERT_EQ(controller.keptResultID(), column(c.column).output()->id) << "nothing was kept";

        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        const auto describe = [](const QWidget* widget) {
            return std::string(widget->metaObject()->className()) + " '" + widget->objectName().toStdString() + "'";
        };
        EXPECT_TRUE(columns()[c.column]->isAncestorOf(focused)) << "the keys are on " << describe(focused);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(focused);
        ASSERT_NE(read, nullptr);
        EXPECT_FALSE(read->text(QAccessible::Name).isEmpty()) << describe(focused) << " reads with no name";
        test::expectFocusRingShown(*window, *focused);
        controller.edit();
        settle();
    }
}

// Rerun on a settled column, by keys: the column is built anew running,
// without its Rerun, and the keys stay in that column on its title, which
// decides nothing; never on "Edit & rerun", whose next Space would leave the
// results. The same key once more starts nothing, copies nothing and leaves
// the results shown. Plain Return presses no button of this window.
TEST_F(CompareViewTest, RerunningAColumnByKeysLeavesTheKeysInThatColumn)
{
    CompareWindowController& controller = submittedInFront();
    settleAll(0, {success(QStringLiteral("First answer.")), success(QStringLiteral("Second answer.")),
                  test::failure(ScrivletError::timeout())});
    settle();
    const auto columns = [this] { return stage()->findChildren<QWidget*>(QStringLiteral("compareColumn")); };
    ASSERT_EQ(columns().size(), 3);
    // From the first output's Copy, which has the keys as the results show, back to its Rerun.
    QWidget* rerun = columns()[0]->findChild<QWidget*>(QStringLiteral("compareRerunButton"));
    ASSERT_TRUE(rerun && rerun->isEnabled());
    ASSERT_EQ(QApplication::focusWidget(), columns()[0]->findChild<QWidget*>(QStringLiteral("compareCopyButton")));
    for (int step = 0; step < 4 && QApplication::focusWidget() != rerun; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    }
    ASSERT_EQ(QApplication::focusWidget(), rerun);
    QTest::keyClick(rerun, Qt::Key_Space);
    settle();
    ASSERT_EQ(column(0).phase.kind(), ImprovementAttemptPhase::Kind::Running) << "Space started no rerun";

    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(columns()[0]->isAncestorOf(focused)) << "the keys left the rerun column";
    EXPECT_EQ(focused->objectName(), QStringLiteral("compareColumnTitle"));
    for (const Qt::Key again : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(again == Qt::Key_Space ? "Space once more" : "Return once more");
        const QList<CompareWindowController::Column> before = controller.columns();
        const std::optional<QString> guidance = controller.guidance();
        QTest::keyClick(QApplication::focusWidget(), again);
        settle();
        EXPECT_EQ(stage()->objectName(), QStringLiteral("compareResultsStage")) << "the results were left";
        EXPECT_EQ(controller.guidance(), guidance) << "something was copied";
        ASSERT_EQ(controller.columns().size(), before.size());
        for (qsizetype index = 0; index < before.size(); ++index) {
            EXPECT_EQ(controller.columns().at(index).phase.kind(), before.at(index).phase.kind());
        }
    }
}

// A column's Rerun, by Space (reached by Tab or by a screen reader's focus),
// by a pointer click or by a screen reader's press, as the desktop delivers
// each: while the rerun runs the keys are in its column on its title, which
// decides nothing; once it has settled, on that column's Copy, whose next
// press changes no text and nothing saved; never on Rerun again, its picker
// or another column. A key pressed meanwhile leaves them where the user is.
TEST_F(CompareViewTest, ARerunLeavesTheKeysOnItsColumnsCopyHoweverItIsPressed)
{
    const struct {
        const char* name;
        std::function<void(StyledButton&)> press;
    } routes[] = {
        {"Space after Tab",
         [](StyledButton& rerun) {
             Desktop::run([&rerun] { rerun.setFocus(Qt::TabFocusReason); });
             Desktop::key(Qt::Key_Space);
         }},
        {"Space after a screen reader's focus action",
         [](StyledButton& rerun) {
             Desktop::screenReader(rerun, QAccessibleActionInterface::setFocusAction());
             ASSERT_EQ(QApplication::focusWidget(), &rerun);
             Desktop::key(Qt::Key_Space);
         }},
        {"a pointer click", [](StyledButton& rerun) { Desktop::click(rerun); }},
        {"a screen reader's press", [](StyledButton& rerun) { Desktop::screenReaderPress(rerun); }},
    };
    const auto columns = [this] { return stage()->findChildren<QWidget*>(QStringLiteral("compareColumn")); };
    const auto describe = [](const QWidget* widget) {
        return widget ? std::string(widget->metaObject()->className()) + " '" + widget->objectName().toStdString() + "'"
                      : std::string("nowhere");
    };
    submittedInFront();
    window->resize(1024, 600);
    settleAll(0, {success(QStringLiteral("First answer.")), success(QStringLiteral("Second answer.")),
                  success(QStringLiteral("Third answer."))});
    settle();
    ASSERT_EQ(columns().size(), 3);
    // Each rerun is the next attempt the fake agents answer.
    std::size_t attempt = 3;
    for (const auto& route : routes) {
        for (const int index : {0, 1}) {
            for (const bool movedMeanwhile : {false, true}) {
                SCOPED_TRACE(std::string(route.name) + ", column " + std::to_string(index + 1) +
                             (movedMeanwhile ? ", Shift+Tab pressed meanwhile" : ""));
                auto* rerun = columns()[index]->findChild<StyledButton*>(QStringLiteral("compareRerunButton"));
                ASSERT_TRUE(rerun && rerun->isEnabled());
                route.press(*rerun);
                ASSERT_EQ(column(index).phase.kind(), ImprovementAttemptPhase::Kind::Running) << "no rerun";
                QWidget* focused = QApplication::focusWidget();
                EXPECT_TRUE(focused && columns()[index]->isAncestorOf(focused) &&
                            focused->objectName() == QStringLiteral("compareColumnTitle"))
                    << "while it runs, the keys are on " << describe(focused);
                QString userPlace;
                if (movedMeanwhile) {
                    Desktop::key(Qt::Key_Backtab, Qt::ShiftModifier);
                    userPlace = keysRole(*window);
                    ASSERT_FALSE(userPlace.isEmpty());
                }

                Desktop::run([&] { answer(attempt++, success(QStringLiteral("Rerun answer."))); });
                Desktop::run([] {});
                ASSERT_EQ(column(index).phase.kind(), ImprovementAttemptPhase::Kind::Complete);
                focused = QApplication::focusWidget();
                ASSERT_NE(focused, nullptr);
                if (movedMeanwhile) {
                    EXPECT_EQ(keysRole(*window), userPlace) << "the keys left where the user put them";
                    continue;
                }
                EXPECT_EQ(focused, columns()[index]->findChild<QWidget*>(QStringLiteral("compareCopyButton")))
                    << "the keys are on " << describe(focused);
                // One more Space, then Return: a copy at most, the results as they were.
                const QList<CompareWindowController::Column> before = controller->columns();
                for (const Qt::Key again : {Qt::Key_Space, Qt::Key_Return}) {
                    Desktop::key(again);
                }
                EXPECT_EQ(stage()->objectName(), QStringLiteral("compareResultsStage"));
                ASSERT_EQ(controller->columns().size(), before.size());
                for (qsizetype other = 0; other < before.size(); ++other) {
                    EXPECT_EQ(controller->columns().at(other).id, before.at(other).id) << "something reran";
                }
                EXPECT_EQ(controller->keptResultID(), std::nullopt) << "something was kept";
            }
        }
    }
}

// The menu's Compare… or History's compare turns the compose stage the window
// shows into results: the keys, on the prompt a moment ago, go to the first
// output's Copy at once, not nowhere until a key is pressed.
TEST_F(CompareViewTest, ResultsOpenedOverTheComposeStageTakeTheKeys)
{
    CompareWindowController& controller = answeredInFront();
    const PromptStub stub = test::historyStub();
    const struct {
        const char* what;
        std::function<void()> open;
    } cases[] = {
        {"the menu's Compare\u2026", [&] { controller.show(std::nullopt, std::nullopt, std::nullopt); }},
        {"History's compare",
         [&] { controller.showHistory(stub, {test::historyResponse(stub, QStringLiteral("An old answer."))}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        controller.escape();
        settle();
        ASSERT_EQ(stage()->objectName(), QStringLiteral("compareComposeStage"));
        ASSERT_EQ(QApplication::focusWidget(), promptEditor());

        c.open();
        settle();
        ASSERT_EQ(stage()->objectName(), QStringLiteral("compareResultsStage"));
        const QList<StyledButton*> copies = stage()->findChildren<StyledButton*>(QStringLiteral("compareCopyButton"));
        ASSERT_FALSE(copies.isEmpty());
        EXPECT_EQ(QApplication::focusWidget(), copies.front());
    }
}

// The results open on the top of every column, its model, status and a
// failure's sentence in view, with the keys on a control inside that first
// view whose press changes nothing saved: short and long outputs (a long one
// cut and incomplete, taller than the window), at window sizes from the
// smallest to a large one and in a crowded window (a nudge line, headings of
// two lines), as each result comes in, when the window is shown again and
// when the results open over the prompt. The user's own move below the fold
// is still followed.
TEST_F(CompareViewTest, ResultsOpenOnTheTopOfEveryColumnWithTheKeysInThatView)
{
    QString longAnswer;
    for (int sentence = 0; sentence < 60; ++sentence) {
        longAnswer += QStringLiteral("Parse the ISO date, keep its offset, and return the instant in UTC. ");
    }
    ImprovementExecutionMetadata metadata;
    metadata.cli = QStringLiteral("codex");
    metadata.requestedModel = QStringLiteral("gpt-5");
    ImprovementExecutionMetadata longNames = metadata;
    longNames.requestedModel = QStringLiteral("gpt-5-codex-long-requested-model-name");
    longNames.reportedModel = QStringLiteral("gpt-5-codex-long-reported-model-name");
    ImprovementRecovery recovery;
    recovery.message = QStringLiteral("Codex is not signed in. Sign in with codex login, then run it again.");
    const test::AttemptOutcome shortAnswer = success(QStringLiteral("A short answer."), metadata);
    const test::AttemptOutcome cutAnswer = success(longAnswer, metadata, true);
    const test::AttemptOutcome signedOut = test::failure(ScrivletError::improvementRecovery(recovery));

    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    controller.toggleTarget(controller.targetSelection().ids().back());
    ASSERT_EQ(controller.targetSelection().ids().size(), 2);
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(test::runEventLoopUntil([this] { return window->isActiveWindow(); }));
    const auto columnsArea = [this]() -> QScrollArea* {
        QWidget* column = stage()->findChild<QWidget*>(QStringLiteral("compareColumn"));
        for (QWidget* up = column ? column->parentWidget() : nullptr; up; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                return area;
            }
        }
        return nullptr;
    };
    const auto expectFirstView = [&](const char* when) {
        SCOPED_TRACE(when);
        QScrollArea* area = columnsArea();
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->minimum());
        const QList<QWidget*> titles = stage()->findChildren<QWidget*>(QStringLiteral("compareColumnTitle"));
        ASSERT_EQ(titles.size(), 2);
        for (QWidget* title : titles) {
            // The model, the status and the metrics or the failure's sentence below them.
            QWidget* header = title->parentWidget();
            const QRect shown = header->visibleRegion().boundingRect();
            EXPECT_EQ(shown.top(), 0) << "a column's heading is above the view";
            EXPECT_EQ(shown.height(), header->height()) << "a column's heading is cut";
            EXPECT_EQ(title->visibleRegion().boundingRect(), title->rect()) << "a column's model is cut";
        }
        for (SelectableText* sentence : stage()->findChildren<SelectableText*>()) {
            if (sentence->text() == recovery.message) {
                EXPECT_FALSE(sentence->visibleRegion().isEmpty()) << "the failure's sentence is out of view";
            }
        }
        QWidget* keys = QApplication::focusWidget();
        ASSERT_NE(keys, nullptr);
        ASSERT_TRUE(area->widget()->isAncestorOf(keys))
            << "the keys are on " << keys->metaObject()->className() << " " << keys->objectName().toStdString();
        EXPECT_TRUE(area->viewport()->rect().contains(QRect(keys->mapTo(area->viewport(), QPoint()), keys->size())))
            << "the keys are on " << keys->objectName().toStdString() << " outside the view";
        EXPECT_TRUE(keysMayRestOn(*keys));
        // Its press chooses the result the palette keeps.
        EXPECT_NE(keys->objectName(), QStringLiteral("compareColumnTitle"));
    };

    const struct {
        const char* what;
        QSize size;
        std::optional<QString> nudge;
        std::vector<test::AttemptOutcome> outcomes;
        // The first output copied before the second comes: a banner over the columns.
        bool copiesFirst = false;
    } cases[] = {
        {"short answers at the smallest size", QSize(600, 380), std::nullopt, {shortAnswer, shortAnswer}},
        {"long answers at the smallest size", QSize(600, 380), std::nullopt, {cutAnswer, cutAnswer}},
        {"a long answer and a failure at the smallest size", QSize(600, 380), std::nullopt, {cutAnswer, signedOut}},
        {"long answers at 640 x 400", QSize(640, 400), std::nullopt, {cutAnswer, cutAnswer}},
        {"short answers at the usual size", QSize(760, 540), std::nullopt, {shortAnswer, shortAnswer}},
        {"long answers at the usual size", QSize(760, 540), std::nullopt, {cutAnswer, cutAnswer}},
        {"long answers in a large window", QSize(1280, 800), std::nullopt, {cutAnswer, cutAnswer}},
        {"a long answer and a failure, crowded, at the smallest size", QSize(600, 380),
         QStringLiteral("Keep it short"), {success(longAnswer, longNames, true), signedOut}, true},
    };
    std::size_t run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (run > 0) {
            controller.escape();  // back to the prompt
            settle();
        }
        controller.setNudge(c.nudge.value_or(QString()));
        controller.submit();
        settle();
        ASSERT_EQ(controller.stage(), Stage::Results);
        window->resize(c.size);
        settle();
        ASSERT_EQ(window->size(), c.size);
        // One at a time, as agents answer.
        answer(run, c.outcomes[0]);
        settle();
        expectFirstView("the first result in");
        if (c.copiesFirst) {
            controller.copy(*column(0).output(), false);
            settle();
            ASSERT_NE(view().findChild<QWidget*>(QStringLiteral("compareGuidanceBanner")), nullptr);
            expectFirstView("a banner over them");
        }
        answer(run + 1, c.outcomes[1]);
        ASSERT_TRUE(test::runEventLoopUntil([&] { return !coordinator->isRunning(); }));
        settle();
        expectFirstView("every result in");
        run += 2;

        controller.hide();
        settle();
        controller.show(std::nullopt, std::nullopt, std::nullopt);
        QApplication::setActiveWindow(window);
        settle();
        // Placed anew for its stage: at the size the case is about again.
        window->resize(c.size);
        settle();
        expectFirstView("shown again");

        // The menu's Compare… over the prompt, which has the keys. The window
        // may come to the front before the new stage gives them out: kept on
        // the prompt that went, Qt would pass them on to a control below.
        controller.escape();
        settle();
        ASSERT_EQ(QApplication::focusWidget(), promptEditor());
        controller.show(std::nullopt, std::nullopt, std::nullopt);
        QWidget* held = window->focusWidget();
        EXPECT_TRUE(held == &view() || (held && held->isVisible())) << "the keys are left on a control that went";
        settle();
        window->resize(c.size);
        settle();
        expectFirstView("opened over the prompt");
    }

    // The crowded window, a banner over it, scrolls its columns; moved there
    // by the user, the keys are followed below the fold.
    controller.copy(*column(0).output(), false);
    settle();
    QScrollBar* down = columnsArea()->verticalScrollBar();
    ASSERT_GT(down->maximum(), down->minimum()) << "the crowded columns fit the window";
    QWidget* below = nullptr;
    for (QWidget* stop : tabStopsInLayoutOrder(*columnsArea()->widget())) {
        if (!below && stop->isVisible() && stop->isEnabled() &&
            stop->visibleRegion().boundingRect().height() < stop->height()) {
            below = stop;
        }
    }
    ASSERT_NE(below, nullptr) << "every control shows in the first view";
    below->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_GT(down->value(), down->minimum());
    EXPECT_EQ(below->visibleRegion().boundingRect(), below->rect());
}

TEST_F(CompareViewTest, OutsideNamesShowAsWrittenInTheAddMenuAndTooltips)
{
    const QString name = QStringLiteral("R&D <b>Ops</b>");
    const Uuid odd = addTarget(name, QStringLiteral("<img src=\"/tmp/scrivlet-fifo\">&gpt"));
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    controller.setNudge(QStringLiteral("<img src=\"/tmp/scrivlet-fifo\"> keep it short"));
    settle();

    auto* add = named<QToolButton>(QStringLiteral("compareAddTarget"));
    ASSERT_NE(add, nullptr);
    ASSERT_NE(add->menu(), nullptr);
    Q_EMIT add->menu()->aboutToShow();
    QStringList entries;
    for (QAction* action : add->menu()->actions()) {
        if (!action->isSeparator()) {
            EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty()) << action->text().toStdString();
            entries.append(test::shownTitle(action->text()));
        }
    }
    const auto target = std::find_if(controller.availableTargets().begin(), controller.availableTargets().end(),
                                     [&](const ImprovementTarget& each) { return each.id == odd; });
    ASSERT_NE(target, controller.availableTargets().end());
    EXPECT_TRUE(entries.contains(QStringLiteral("+ ") + name + QStringLiteral(" \u00B7 ") + target->modelLabel()))
        << entries.join(u'|').toStdString();

    // The odd target runs alone; its label and the nudge show in tooltips as written.
    const QList<Uuid> chosen = controller.targetSelection().ids();
    for (const Uuid& id : chosen) {
        controller.toggleTarget(id);
    }
    controller.toggleTarget(odd);
    controller.submit();
    settleAll(0, {success(QStringLiteral("Shorter."))});
    settle();
    ASSERT_EQ(controller.columns().size(), 1);
    const QString label = column(0).modelLabel();
    StyledButton* model = button(label);
    ASSERT_NE(model, nullptr);
    const test::ShownToolTip modelTip = test::shownToolTip(model->toolTip());
    EXPECT_EQ(modelTip.text, label);
    EXPECT_EQ(modelTip.resourcesRequested, 0);
    bool nudgeShown = false;
    for (KitText* line : stage()->findChildren<KitText*>()) {
        if (!line->toolTip().isEmpty() && line->text().startsWith(QStringLiteral("+ "))) {
            const test::ShownToolTip nudgeTip = test::shownToolTip(line->toolTip());
            EXPECT_EQ(nudgeTip.text, controller.displayedNudge());
            EXPECT_EQ(nudgeTip.resourcesRequested, 0);
            nudgeShown = true;
        }
    }
    EXPECT_TRUE(nudgeShown);
}

TEST_F(CompareViewTest, ResultColumnsShareTheWindowAfterKeepAndOnReopening)
{
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    controller.toggleTarget(controller.targetSelection().ids().back());
    ASSERT_EQ(controller.targetSelection().ids().size(), 2);
    controller.submit();
    settleAll(0, {success(QStringLiteral("First take.")), success(QStringLiteral("Second take."))});
    settle();
    // Two columns and their divider fill the area between the window's edges.
    const auto expectColumnsFill = [&](const char* when) {
        const QList<QWidget*> columns = stage()->findChildren<QWidget*>(QStringLiteral("compareColumn"));
        ASSERT_EQ(columns.size(), 2) << when;
        const int area = stage()->width();
        for (QWidget* column : columns) {
            EXPECT_NEAR(column->width(), area / 2, 2) << when;
        }
        EXPECT_NEAR(columns.back()->mapTo(stage(), QPoint(columns.back()->width(), 0)).x(), area, 2) << when;
    };
    ASSERT_GT(stage()->width(), 700);
    expectColumnsFill("after the run");

    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
    settle();
    ASSERT_NE(stage()->findChild<QWidget*>(QStringLiteral("compareKeptBadge")), nullptr);
    expectColumnsFill("after Ctrl+1 keeps the first");

    controller.hide();
    settle();
    controller.show(std::nullopt, std::nullopt, std::nullopt);
    settle();
    expectColumnsFill("on reopening");
}

TEST_F(CompareViewTest, EveryColumnActionCanBeReachedAtTheSmallestSize)
{
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("Fix the login bug"), std::nullopt, QStringLiteral("Keep it short"));
    controller.submit();
    ImprovementRecovery recovery;
    recovery.message = QStringLiteral("Set up an agent before improving.");
    // Metadata whose attribution takes two lines.
    ImprovementExecutionMetadata metadata;
    metadata.cli = QStringLiteral("codex");
    metadata.requestedModel = QStringLiteral("gpt-5-codex-long-requested-model-name");
    metadata.reportedModel = QStringLiteral("gpt-5-codex-long-reported-model-name");
    settleAll(0, {success(QStringLiteral("First take.\n\nWith a second paragraph that runs on."), metadata),
                  success(QStringLiteral("Cut short"), metadata, true),
                  test::failure(ScrivletError::improvementRecovery(recovery))});
    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);  // a guidance banner takes height too
    settle();
    ASSERT_EQ(window->minimumSize(), QSize(600, 380));
    window->resize(window->minimumSize());
    settle();
    ASSERT_EQ(window->size(), QSize(600, 380));

    QList<QWidget*> actions;
    for (const char* name : {"compareKeepButton", "compareRerunButton", "compareRerunChoice", "compareCopyButton"}) {
        actions += stage()->findChildren<QWidget*>(QString::fromLatin1(name));
    }
    for (StyledButton* each : stage()->findChildren<StyledButton*>()) {
        if (each->title() == QStringLiteral("Save as Prompt\u2026") ||
            each->title() == QStringLiteral("Open Providers\u2026")) {
            actions.append(each);
        }
    }
    actions.append(button(QStringLiteral("Set Up Agents")));
    ASSERT_GE(actions.size(), 13);
    for (QWidget* action : actions) {
        // Scrolled to as focus or a reader would, innermost scroll area first.
        for (QWidget* up = action->parentWidget(); up; up = up->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                scroll->ensureWidgetVisible(action, 0, 0);
            }
        }
        settle();
        EXPECT_EQ(action->visibleRegion().boundingRect(), action->rect())
            << action->objectName().toStdString() << " is cut off at 600 \u00D7 380";
    }
}

// The prompt's and the nudge's placeholders read whole inside their boxes at
// every width the window takes, down to its minimum and the 640 points of a
// small screen at scale 2, wrapping where one line does not fit.
TEST_F(CompareViewTest, ThePlaceholdersReadWholeInsideTheirBoxesAtEveryWidth)
{
    CompareWindowController& controller = opened();
    controller.show(QString(), std::nullopt, std::nullopt);
    settle();
    ASSERT_NE(window, nullptr);
    const QStringList placeholders{QStringLiteral("Paste or type the prompt"),
                                   QStringLiteral("Describe a change for this run only\u2026")};
    for (const int width : {600, 640, 760, 940}) {
        window->resize(width, 540);
        settle();
        for (const QString& words : placeholders) {
            SCOPED_TRACE(words.toStdString() + " at " + std::to_string(width));
            KitText* placeholder = nullptr;
            for (KitText* text : stage()->findChildren<KitText*>()) {
                placeholder = text->text() == words ? text : placeholder;
            }
            ASSERT_NE(placeholder, nullptr);
            ASSERT_TRUE(placeholder->isVisibleTo(stage()));
            const QWidget& box = *placeholder->parentWidget();
            EXPECT_TRUE(box.rect().contains(placeholder->geometry()))
                << "at " << placeholder->geometry().right() << " in a box " << box.width() << " wide";
            EXPECT_GE(placeholder->height(), placeholder->heightForWidth(placeholder->width())) << "every line";
            EXPECT_EQ(placeholder->shownText(), words);
        }
    }
    window->resize(640, 540);
    renderBothLooks(QStringLiteral("compare-compose-640"), QSize(640, 540));
}

// The frame the controller places is the whole window's, the window
// manager's title bar and borders included: a frame as large as the screen's
// free area (what a screen smaller than the stage gets) leaves nothing of the
// window outside it.
TEST_F(CompareViewTest, TheWholeWindowTakesTheFrameItIsGiven)
{
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    settle();
    ASSERT_NE(window, nullptr);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(window->frameGeometry()));
    QRect centred(QPoint(), QSize(760, 540));
    centred.moveCenter(area.center());
    const struct {
        const char* name;
        QRect frame;
    } cases[] = {
        {"the screen's whole free area", area},
        {"at its top-left corner", QRect(area.topLeft(), QSize(940, 540))},
        {"centred", centred},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        window->setFrame(item.frame, QSize(600, 380));
        settle();
        EXPECT_EQ(window->frameGeometry(), item.frame);
        EXPECT_EQ(window->frame(), item.frame) << "read back as it was given";
    }
}

TEST_F(CompareViewTest, APassingSaveLeavesTheLayoutWhereItWasAndALastingOneIsShown)
{
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    settle();
    const auto stageTop = [&] {
        // The banners are redrawn on a later turn; only the view's own turn runs here.
        QCoreApplication::sendPostedEvents(&view(), QEvent::MetaCall);
        view().layout()->activate();
        return stage()->mapTo(window, QPoint()).y();
    };
    const int top = stageTop();
    bool sawSaving = false;
    QSet<int> tops;
    const QMetaObject::Connection watch =
        QObject::connect(coordinator.get(), &ImprovementJobCoordinator::storageGuidanceChanged, [&] {
            sawSaving = sawSaving || coordinator->storageGuidance() == ImprovementJobCoordinator::savingMessage();
            tops.insert(stageTop());
        });
    controller.submit();
    settleAll(0, {success(QStringLiteral("First take.")), success(QStringLiteral("Second take.")),
                  success(QStringLiteral("Third take."))});
    settle();
    QObject::disconnect(watch);
    ASSERT_TRUE(sawSaving) << "the run saved history and settings";
    EXPECT_EQ(tops, QSet<int>{top}) << "no save moved the stage";

    // A save still under way a second later is told.
    const int resultsTop = stageTop();
    history->removeStub(coordinator->group()->stubID);
    ASSERT_EQ(coordinator->storageGuidance(), ImprovementJobCoordinator::savingMessage());
    EXPECT_EQ(stageTop(), resultsTop);
    scheduler.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(view().findChild<QWidget*>(QStringLiteral("compareStorageBanner")), nullptr);
    scheduler.advance(std::chrono::milliseconds(1));
    stageTop();
    EXPECT_NE(view().findChild<QWidget*>(QStringLiteral("compareStorageBanner")), nullptr);
    // Removing the entry also changed the settings, saved after their debounce.
    settle();
    scheduler.advance(std::chrono::milliseconds(500));
    settle();
    ASSERT_EQ(coordinator->storageGuidance(), std::nullopt);
    EXPECT_EQ(view().findChild<QWidget*>(QStringLiteral("compareStorageBanner")), nullptr) << "gone once saved";
}

TEST_F(CompareViewTest, RunningAttemptsCountTheirSecondsOnTheInjectedClock)
{
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    controller.submit();
    settle();
    const auto elapsed = [&] {
        QStringList lines;
        for (KitText* line : stage()->findChildren<KitText*>(QStringLiteral("compareElapsed"))) {
            lines.append(line->text());
        }
        return lines;
    };
    ASSERT_EQ(elapsed(), QStringList{QStringLiteral("0s elapsed")}) << "only the running attempt counts";

    scheduler.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(elapsed(), QStringList{QStringLiteral("1s elapsed")});
    scheduler.advance(std::chrono::milliseconds(2500));
    EXPECT_EQ(elapsed(), QStringList{QStringLiteral("3s elapsed")});

    // The next attempt starts its own count; once all have settled none is left.
    answer(0, success(QStringLiteral("First take.")));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return services.size() > 1 && services[1]->call; }));
    settle();
    EXPECT_EQ(elapsed(), QStringList{QStringLiteral("0s elapsed")});
    // The line is refreshed once a second, not on the attempt's own second.
    scheduler.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(elapsed(), QStringList{QStringLiteral("1s elapsed")});
    settleAll(1, {success(QStringLiteral("Second take.")), success(QStringLiteral("Third take."))});
    settle();
    EXPECT_TRUE(elapsed().isEmpty());
}

TEST_F(CompareViewTest, TheRerunPickerChoosesTheConfigurationARerunUses)
{
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    controller.submit();
    settle();
    EXPECT_TRUE(stage()->findChildren<QComboBox*>(QStringLiteral("compareRerunChoice")).isEmpty())
        << "no rerun before an attempt settles";
    settleAll(0, {success(QStringLiteral("First take.")), success(QStringLiteral("Second take.")),
                  test::failure(ScrivletError::timeout())});
    settle();

    const QList<QComboBox*> pickers = stage()->findChildren<QComboBox*>(QStringLiteral("compareRerunChoice"));
    ASSERT_EQ(pickers.size(), 3);
    QComboBox* first = pickers.front();
    EXPECT_EQ(first->accessibleName(), QStringLiteral("Rerun configuration for Target A"));
    QStringList offered;
    for (int index = 0; index < first->count(); ++index) {
        offered.append(first->itemText(index));
    }
    ASSERT_EQ(offered.size(), 1 + controller.availableTargets().size());
    EXPECT_EQ(offered.front(), QStringLiteral("Choose current configuration"));
    EXPECT_EQ(first->currentData().toString(), column(0).targetID.upperText()) << "its own target to begin with";

    // Choosing Target D for the first column, then rerunning it.
    const Uuid targetD = controller.availableTargets().at(3).id;
    const int pickedIndex = first->findData(targetD.upperText());
    ASSERT_GT(pickedIndex, 0);
    Q_EMIT first->activated(pickedIndex);
    settle();
    EXPECT_EQ(controller.rerunChoice(column(0)), targetD);
    QComboBox* rebuilt = stage()->findChildren<QComboBox*>(QStringLiteral("compareRerunChoice")).front();
    EXPECT_EQ(rebuilt->currentData().toString(), targetD.upperText()) << "the picker keeps the choice";

    StyledButton* rerun = stage()->findChildren<StyledButton*>(QStringLiteral("compareRerunButton")).front();
    ASSERT_TRUE(rerun->isEnabled());
    rerun->click();
    settle();
    EXPECT_EQ(column(0).name, QStringLiteral("Target D"));
    EXPECT_EQ(column(0).phase.kind(), ImprovementAttemptPhase::Kind::Running);
    for (QComboBox* picker : stage()->findChildren<QComboBox*>(QStringLiteral("compareRerunChoice"))) {
        EXPECT_FALSE(picker->isEnabled()) << "no choosing while a rerun runs";
    }
    settleAll(3, {success(QStringLiteral("Target D's take."))});
    settle();
    EXPECT_EQ(column(0).output()->text, QStringLiteral("Target D's take."));

    // Edit & rerun runs the column on its own target again: its picker
    // shows that one, not Target D, which the group before chose.
    controller.edit();
    controller.submit();
    settle();
    settleAll(4, {success(QStringLiteral("Again.")), success(QStringLiteral("Again.")),
                  success(QStringLiteral("Again."))});
    settle();
    ASSERT_EQ(column(0).name, QStringLiteral("Target A"));
    EXPECT_EQ(stage()->findChildren<QComboBox*>(QStringLiteral("compareRerunChoice")).front()->currentData().toString(),
              column(0).targetID.upperText());
}

TEST_F(CompareViewTest, FocusMovesInReadingOrder)
{
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    settle();
    test::renderWidget(*window, QSize(760, 540));
    // The widgets Tab reaches, in the order it reaches them.
    const auto chain = [&] {
        QList<QWidget*> reached;
        for (QWidget* next = window->nextInFocusChain(); next != window; next = next->nextInFocusChain()) {
            if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(window) && next->isEnabled()) {
                reached.append(next);
            }
        }
        return reached;
    };
    // Reading order: the prompt column, then the side column, each top to bottom.
    const auto place = [&](QWidget* widget) {
        const QPoint at = widget->mapTo(window, QPoint());
        return std::tuple(at.x() >= window->width() / 2, at.y(), at.x());
    };
    const QList<QWidget*> compose = chain();
    ASSERT_GE(compose.size(), 4);
    EXPECT_EQ(compose.front(), promptEditor()) << "the prompt comes first";
    for (qsizetype index = 1; index < compose.size(); ++index) {
        EXPECT_LT(place(compose[index - 1]), place(compose[index]))
            << compose[index - 1]->metaObject()->className() << " " << compose[index - 1]->accessibleName().toStdString()
            << " before " << compose[index]->metaObject()->className() << " "
            << compose[index]->accessibleName().toStdString();
    }
    EXPECT_EQ(compose.back(), named<StyledButton>(QStringLiteral("compareRunButton")));

    // Results: column by column, left to right, each top to bottom.
    controller.submit();
    settleAll(0, {success(QStringLiteral("First take.")), success(QStringLiteral("Second take.")),
                  success(QStringLiteral("Third take."))});
    settle();
    test::renderWidget(*window, QSize(940, 540));
    const QList<QWidget*> results = chain();
    const QList<QWidget*> columns = stage()->findChildren<QWidget*>(QStringLiteral("compareColumn"));
    const auto columnOf = [&](QWidget* widget) -> qsizetype {
        for (qsizetype index = 0; index < columns.size(); ++index) {
            if (columns[index]->isAncestorOf(widget)) {
                return index;
            }
        }
        return -1;
    };
    qsizetype lastColumn = -1;
    for (QWidget* widget : results) {
        const qsizetype at = columnOf(widget);
        if (at >= 0) {
            EXPECT_GE(at, lastColumn) << "focus never goes back to an earlier column";
            lastColumn = at;
        }
    }
    EXPECT_EQ(lastColumn, columns.size() - 1);
}

// Tab round the whole window in each stage and state, in both looks: every
// stop shows its ring and reads with a name, and a scroll area whose content
// has stops of its own is none.
TEST_F(CompareViewTest, EveryStopShowsItsRingAndReadsWithANameInEachState)
{
    ImprovementRecovery recovery;
    recovery.message = QStringLiteral("Set up an agent before improving.");
    // A long answer scrolls in its column: Tab reaches it for the keys that scroll it.
    const QString longAnswer = QStringLiteral("A line that runs on.\n").repeated(60);
    // One window through its states; each run of attempts answers on the next services.
    const struct {
        const char* name;
        std::vector<test::AttemptOutcome> outcomes;
    } states[] = {
        {"running", {}},
        {"complete", {success(longAnswer), success(QStringLiteral("Second take.")), success(QStringLiteral("Third."))}},
        {"failed",
         {test::failure(ScrivletError::timeout()), success(QStringLiteral("Cut short"), std::nullopt, true),
          test::failure(ScrivletError::improvementRecovery(recovery))}},
    };
    CompareWindowController& controller = submittedInFront();
    std::size_t answered = 0;
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        if (!state.outcomes.empty()) {
            if (controller.stage() != Stage::Results) {
                controller.submit();
                settle();
            }
            settleAll(answered, state.outcomes);
            answered += state.outcomes.size();
            settle();
        }
        ASSERT_EQ(stage()->objectName(), QStringLiteral("compareResultsStage"));
        const QList<QWidget*> columns = stage()->findChildren<QWidget*>(QStringLiteral("compareColumn"));
        ASSERT_EQ(columns.size(), 3);
        const std::vector<test::TabStop> stops = test::walkTabOrder(
            *window, *firstStop(), QStringLiteral("tab-walk-compare-") + QString::fromLatin1(state.name), columns);
        for (QWidget* column : columns) {
            EXPECT_GE(test::stopIndex(stops, column), 0) << "Tab never reaches a column";
        }
        if (std::string_view(state.name) == "complete") {
            // The long answer is a stop of its own, named for its target.
            const auto output = std::ranges::find_if(stops, [](const test::TabStop& stop) {
                return stop.widget && stop.widget->accessibleName() == QStringLiteral("Output of Target A");
            });
            EXPECT_NE(output, stops.end()) << test::describeStops(stops).toStdString();
            controller.edit();
            settle();
            ASSERT_NE(promptEditor(), nullptr);
            test::walkTabOrder(*window, *firstStop(), QStringLiteral("tab-walk-compare-compose"));
        }
    }
}

TEST_F(CompareViewTest, TheDiffShowsBothSidesAndItsPickersSwapAndCopy)
{
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    controller.submit();
    const QString leftText = QStringLiteral("Shared opening.\n\nLeft ending.");
    const QString rightText = QStringLiteral("Shared opening.\n\nRight ending.\n\nAn extra paragraph.");
    settleAll(0, {success(leftText), success(rightText), success(QStringLiteral("A third take."))});
    settle();
    named<StyledButton>(QStringLiteral("compareDiffButton"))->click();
    settle();
    ASSERT_EQ(stage()->objectName(), QStringLiteral("compareDiffStage"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Diff"));
    EXPECT_EQ(stage()->findChildren<QWidget*>(QStringLiteral("compareDiffBlock")).size(), 6);
    EXPECT_TRUE(texts(stage()).contains(QStringLiteral("\u22EF")));
    EXPECT_EQ(named<KitText>(QStringLiteral("compareDiffSummary"))->text(), controller.comparison()->summary);
    renderBothLooks(QStringLiteral("compare-diff"));

    const Uuid left = *controller.diffLeftID();
    const Uuid right = *controller.diffRightID();
    auto* leftPicker = named<QComboBox>(QStringLiteral("compareDiffLeft"));
    ASSERT_NE(leftPicker, nullptr);
    ASSERT_EQ(leftPicker->count(), 3) << "every complete result is offered";
    EXPECT_EQ(leftPicker->currentData().toString(), left.upperText());
    // Choosing on the left what the right shows exchanges the sides.
    Q_EMIT leftPicker->activated(1);
    settle();
    EXPECT_EQ(controller.diffLeftID(), right);
    EXPECT_EQ(controller.diffRightID(), left);
    EXPECT_EQ(named<QComboBox>(QStringLiteral("compareDiffRight"))->currentData().toString(), left.upperText());

    named<StyledButton>(QStringLiteral("compareDiffSwap"))->click();
    settle();
    EXPECT_EQ(controller.diffLeftID(), left);

    named<StyledButton>(QStringLiteral("compareDiffCopyRight"))->click();
    settle();
    EXPECT_EQ(pasteboard->text, rightText) << "the whole right result, not only its differing paragraphs";
    EXPECT_EQ(controller.keptResultID(), right) << "a keepable side is kept as it is copied";

    QTest::keyClick(window, Qt::Key_Escape);
    settle();
    EXPECT_EQ(controller.stage(), Stage::Results);
    EXPECT_EQ(stage()->objectName(), QStringLiteral("compareResultsStage"));
}

// Set to follow the system, the window takes the look the application takes
// from the desktop, each time the desktop changes it.
TEST_F(CompareViewTest, FollowingTheSystemTheWindowTakesTheDesktopsLookAsItChanges)
{
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    settle();
    ASSERT_EQ(settings->settings().paletteAppearance, std::nullopt);
    for (const Appearance desktop : {Appearance::Dark, Appearance::Light}) {
        const test::ApplicationLook look(desktop);
        EXPECT_EQ(ScrivletTheme::appearanceOf(*window), desktop);
    }
}

// The Compare window, composing and with its results, shown in one look and
// switched to the other as the Appearance setting switches it: every text it
// shows reads off what is painted under it.
TEST_F(CompareViewTest, EveryTextReadsAfterTheLookChanges)
{
    CompareWindowController& controller = opened();
    controller.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    settle();
    for (const bool withResults : {false, true}) {
        if (withResults) {
            controller.submit();
            settleAll(0, {success(QStringLiteral("First paragraph.\n\nSecond paragraph, tightened.")),
                          success(QStringLiteral("Cut short"), std::nullopt, true),
                          test::failure(ScrivletError::timeout())});
            settle();
            ASSERT_EQ(stage()->objectName(), QStringLiteral("compareResultsStage"));
        }
        for (const auto& [from, to] : {std::pair(Appearance::Light, Appearance::Dark),
                                       std::pair(Appearance::Dark, Appearance::Light)}) {
            const QString name = (withResults ? QStringLiteral("compare-results") : QStringLiteral("compare-compose")) +
                                 QStringLiteral("-switched-to-") +
                                 (to == Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light"));
            SCOPED_TRACE(name.toStdString());
            test::ApplicationLook look(from);
            look.switchTo(from, *settings);
            settle();
            test::renderWidget(*window, QSize(940, 540));
            look.switchTo(to, *settings);
            settle();
            const QImage image = test::renderWidget(*window, QSize(940, 540));
            test::keepRender(image, name);
            EXPECT_EQ(test::faintTexts(*window, image), QStringList());
        }
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
