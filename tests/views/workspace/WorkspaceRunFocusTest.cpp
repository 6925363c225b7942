// The Run and Workshop screens driven by keys as a new user drives them:
// where the keys go as controls are rebuilt, questions answered and work
// ends, and where the caret stands after a hand-off.
#include "views/workspace/WorkspaceFocusFixture.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test::focus;

// The question over an edited revision opens on "Keep Editing" however
// "Apply Improvement" was pressed, so one more press keeps the edit;
// replacing takes a Shift+Tab back to its button, and then the keys go beside
// Apply on its card, never into the prompt editor, which the answer did not open.
TEST_F(WorkspaceFocusTest, TheReplacementQuestionOpensOnKeepEditingHoweverApplyWasPressed)
{
    const struct {
        const char* name;
        std::function<void(StyledButton&)> press;
    } routes[] = {
        {"Space after Tab",
         [](StyledButton& apply) {
             apply.setFocus(Qt::TabFocusReason);
             QTest::keyClick(&apply, Qt::Key_Space);
         }},
        {"Space after a screen reader's focus action",
         [&](StyledButton& apply) {
             screenReader(apply, QAccessibleActionInterface::setFocusAction());
             ASSERT_EQ(QApplication::focusWidget(), &apply);
             QTest::keyClick(&apply, Qt::Key_Space);
         }},
        {"Space after the keys were set by the program",
         [](StyledButton& apply) {
             apply.setFocus(Qt::OtherFocusReason);
             QTest::keyClick(&apply, Qt::Key_Space);
         }},
        {"a pointer click", [](StyledButton& apply) { QTest::mouseClick(&apply, Qt::LeftButton); }},
    };
    const struct {
        const char* name;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        bool replaces;
    } answers[] = {
        {"Space keeps editing", {{Qt::Key_Space, Qt::NoModifier}}, false},
        {"Return keeps editing", {{Qt::Key_Return, Qt::NoModifier}}, false},
        {"Shift+Tab to Replace Current Revision, Space",
         {{Qt::Key_Backtab, Qt::ShiftModifier}, {Qt::Key_Space, Qt::NoModifier}},
         true},
    };
    for (const auto& route : routes) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(std::string(route.name) + ", " + answer.name);
            driver.reset();
            started.clear();
            WorkspaceState& workspace = improvedThenEdited();
            WorkspaceWindowDriver& window = show(workspace);
            ImprovementCard& card = *runScreen().improvementCard();
            StyledButton* apply = card.button(u"Apply Improvement"_s);
            ASSERT_NE(apply, nullptr);
            runScreen().editor()->setFocus(Qt::TabFocusReason);
            window.settle();
            route.press(*apply);
            window.settle();
            ASSERT_TRUE(workspace.requests().pendingRevisionReplacement());
            ASSERT_EQ(QApplication::focusWidget(), card.button(u"Keep Editing"_s))
                << "the keys go to " << describe(QApplication::focusWidget());

            for (const auto& [key, modifiers] : answer.keys) {
                window.press(key, modifiers);
            }
            EXPECT_FALSE(workspace.requests().pendingRevisionReplacement());
            EXPECT_EQ(workspace.prompt(),
                      answer.replaces ? u"Fix the crash in parser.cpp."_s : u"Fix the crash, edited"_s);
            window.expectFocusOnScreen();
            if (!answer.replaces) {
                window.expectSpaceAndReturnKeepTheSession(workspace);
                continue;
            }
            // Answering opened no editor: the keys go beside Apply, which is off
            // now, on its card, where a key types nothing into the new text.
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(focused, card.button(u"Save as Prompt"_s)) << "the keys go to " << describe(focused);
            EXPECT_TRUE(keysMayRestOn(*focused));
            const PromptSession before = *workspace.session();
            for (const Qt::Key again : {Qt::Key_Space, Qt::Key_Return}) {
                window.press(again);
                // What it opened goes unanswered, and the window has the keys back.
                for (int round = 0; round < 3 && QApplication::activeModalWidget(); ++round) {
                    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
                    window.settle();
                }
                window.activate();
            }
            ASSERT_TRUE(workspace.session());
            EXPECT_EQ(workspace.prompt(), u"Fix the crash in parser.cpp."_s) << "one more key typed into the prompt";
            EXPECT_EQ(workspace.session()->submissions, before.submissions);
        }
    }
}

// Improve pressed with the keys has them back once it ends and is on again,
// however it was pressed and wherever the keys waited while it ran; not where
// the user moved them meanwhile, nor where a click left them.
TEST_F(WorkspaceFocusTest, ImproveHasTheKeysBackOnceItEnds)
{
    const struct {
        const char* name;
        std::function<void(StyledButton&)> press;
        // The keys were in the prompt editor as the button was clicked: they stay there.
        bool fromEditor = false;
    } routes[] = {
        {"Space after Tab",
         [](StyledButton& improve) {
             improve.setFocus(Qt::TabFocusReason);
             QTest::keyClick(&improve, Qt::Key_Space);
         }},
        {"Space after a screen reader's focus action",
         [&](StyledButton& improve) {
             screenReader(improve, QAccessibleActionInterface::setFocusAction());
             QTest::keyClick(&improve, Qt::Key_Space);
         }},
        {"a click while it has the keys",
         [](StyledButton& improve) {
             improve.setFocus(Qt::TabFocusReason);
             QTest::mouseClick(&improve, Qt::LeftButton);
         }},
        {"a click while the editor has the keys",
         [](StyledButton& improve) { QTest::mouseClick(&improve, Qt::LeftButton); }, true},
    };
    for (const auto& route : routes) {
        for (const bool movedMeanwhile : {false, true}) {
            SCOPED_TRACE(std::string(route.name) + (movedMeanwhile ? ", the editor clicked meanwhile" : ""));
            driver.reset();
            started.clear();
            WorkspaceState& workspace = readyToImprove();
            WorkspaceWindowDriver& window = show(workspace);
            runScreen().editor()->setFocus(Qt::MouseFocusReason);
            window.settle();
            StyledButton* improve = runScreen().improveControls()->improveButton();
            ASSERT_TRUE(improve && improve->isEnabled());
            route.press(*improve);
            window.settle();
            ASSERT_EQ(workspace.improve().improvementPhase(), RunPhase::running()) << "Improve did not start";
            window.expectFocusOnScreen();
            if (movedMeanwhile) {
                QTest::mouseClick(runScreen().editor()->viewport(), Qt::LeftButton);
                window.settle();
            }

            finishImprove();
            window.settle();
            ASSERT_NE(workspace.improve().improvementPhase(), RunPhase::running());
            StyledButton* again = runScreen().improveControls()->improveButton();
            ASSERT_TRUE(again && again->isEnabled());
            if (movedMeanwhile || route.fromEditor) {
                EXPECT_EQ(QApplication::focusWidget(), runScreen().editor())
                    << "the keys go to " << describe(QApplication::focusWidget());
            } else {
                EXPECT_EQ(QApplication::focusWidget(), again)
                    << "the keys go to " << describe(QApplication::focusWidget());
            }
        }
    }
}

// Run, and Run Current Revision Again on its output, pressed by keys as the
// desktop delivers them: while the run lasts the keys rest where a key types
// nothing, never in the prompt; once it ends they are back on the control
// (built anew with the new output), in view, and one more Space types nothing.
// A modifier pressed alone meanwhile (a screen reader's own keys) moves nothing.
// Run Current Revision Again pressed by a screen reader or a click while the
// keys are on Run leaves them where the user had them: Run, off while the run
// lasts, has them back once it is on again.
TEST_F(WorkspaceFocusTest, RunPressedByKeysHasTheKeysBackOnceTheRunEnds)
{
    install({u"claude"_s});
    enum class Press { Space, ScreenReader, Click };
    const struct {
        const char* name;
        // Where the keys are put, and where they are expected back.
        const char16_t* keys;
        Opened opened;
        std::optional<Qt::Key> meanwhile = std::nullopt;
        // The control pressed, when not the one with the keys, and how.
        const char16_t* pressed = nullptr;
        Press press = Press::Space;
    } routes[] = {
        {"Run by Tab, Space", u"Run", Opened::Tab},
        {"Run by a screen reader's focus action, Space", u"Run", Opened::ScreenReaderFocus},
        {"Run Current Revision Again by Tab, Space", u"Run Current Revision Again", Opened::Tab},
        {"Run Current Revision Again by a screen reader's focus action, Space", u"Run Current Revision Again",
         Opened::ScreenReaderFocus},
        {"Run by Tab, Space, Shift alone while it runs", u"Run", Opened::Tab, Qt::Key_Shift},
        {"Run by a screen reader's focus action, Space, Control alone while it runs", u"Run",
         Opened::ScreenReaderFocus, Qt::Key_Control},
        {"the keys on Run by Tab, a screen reader's press of Run Current Revision Again", u"Run", Opened::Tab,
         std::nullopt, u"Run Current Revision Again", Press::ScreenReader},
        {"the keys on Run by a screen reader's focus action, its press of Run Current Revision Again", u"Run",
         Opened::ScreenReaderFocus, std::nullopt, u"Run Current Revision Again", Press::ScreenReader},
        {"the keys on Run by Tab, a click on Run Current Revision Again", u"Run", Opened::Tab, std::nullopt,
         u"Run Current Revision Again", Press::Click},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        driver.reset();
        started.clear();
        WorkspaceState& workspace = open();
        show(workspace).fit({960, 540});
        const QString title = QString::fromUtf16(route.keys);
        const QString pressedTitle = route.pressed ? QString::fromUtf16(route.pressed) : title;
        if (title != u"Run"_s || pressedTitle != u"Run"_s) {
            workspace.run().startRun();
            Desktop::run([] {});
            complete(u"claude"_s, u"The crash comes from the parser."_s);
            Desktop::run([] {});
        }
        const QString prompt = workspace.prompt();
        QWidget* control = shownButton(runScreen(), title);
        ASSERT_TRUE(control && control->isEnabled());
        if (route.opened == Opened::Tab) {
            const std::vector<QWidget*> stops = tabStopsInLayoutOrder(runScreen());
            const auto at = std::find(stops.begin(), stops.end(), control);
            ASSERT_TRUE(at != stops.end() && at != stops.begin());
            scrollAsTheUserTo(**(at - 1));
            (*(at - 1))->setFocus(Qt::TabFocusReason);
            Desktop::run([] {});
            Desktop::key(Qt::Key_Tab);
        } else {
            Desktop::screenReader(*control, QAccessibleActionInterface::setFocusAction());
        }
        ASSERT_EQ(QApplication::focusWidget(), control) << "the keys go to " << describe(QApplication::focusWidget());
        StyledButton* pressed = shownButton(runScreen(), pressedTitle);
        ASSERT_TRUE(pressed && pressed->isEnabled());
        switch (route.press) {
        case Press::Space: Desktop::key(Qt::Key_Space); break;
        case Press::ScreenReader: Desktop::screenReaderPress(*pressed); break;
        case Press::Click:
            scrollAsTheUserTo(*pressed);
            Desktop::click(*pressed);
            break;
        }
        ASSERT_EQ(workspace.run().runPhase(), RunPhase::running()) << "nothing runs";
        QWidget* resting = QApplication::focusWidget();
        ASSERT_NE(resting, nullptr);
        EXPECT_TRUE(resting == runScreen().editor() ? false : resting == &runScreen() || keysMayRestOn(*resting))
            << "while it runs the keys go to " << describe(resting);
        EXPECT_TRUE(runScreen().isAncestorOf(resting) || resting == &runScreen());
        if (route.meanwhile) {
            Desktop::key(*route.meanwhile);
        }

        complete(u"claude"_s, u"The parser reads past the end."_s);
        Desktop::run([] {});
        ASSERT_NE(workspace.run().runPhase(), RunPhase::running());
        QWidget* back = shownButton(runScreen(), title);
        ASSERT_TRUE(back && back->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), back) << "the keys go to " << describe(QApplication::focusWidget());
        EXPECT_TRUE(shownInItsScrollArea(*back)) << "the control with the keys is out of view";

        Desktop::key(Qt::Key_Space);
        EXPECT_EQ(workspace.prompt(), prompt) << "one more Space typed into the prompt";
    }
}

// The question over an edited revision answered by replacing it, as the
// desktop delivers keys, clicks and a screen reader's press: answering opens
// no editor. On the Run screen the keys go beside Apply (gone or off); the
// Workshop's "Replace and Open Run" leaves them, on arrival at Run, on its
// first control where a key types nothing. Never into the prompt, where the
// next Space or Return would land in the middle of the new text. That first
// control is the agent picker, on Claude Code, which the hand-off chose for
// this prompt: Space opens its menu and Return picks the same agent again,
// which records nothing new and saves nothing.
TEST_F(WorkspaceFocusTest, ReplacingFromTheQuestionOpensNoEditor)
{
    const QString reply = uR"({"score":62,"suggestions":[
        {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.",
         "why":"It helps.","delta":12}]})"_s;
    const auto workshop = [this] { return qobject_cast<WorkshopScreenView*>(driver->screen()); };
    const auto improvementButton = [this](const QString& title) -> QWidget* {
        auto* run = qobject_cast<RunScreenView*>(driver->screen());
        ImprovementCard* card = run ? run->improvementCard() : nullptr;
        return card ? card->button(title) : nullptr;
    };
    struct Screen {
        const char* name;
        std::function<void()> open;
        std::function<QWidget*()> asker;
        std::function<QWidget*()> replace;
        // The keys rest on Run's agent picker on arrival.
        bool onPicker = false;
    };
    const Screen screens[] = {
        {"Run: Replace Current Revision",
         [this] { show(improvedThenEdited()).fit({960, 540}); },
         [=] { return improvementButton(u"Apply Improvement"_s); },
         [=] { return improvementButton(u"Replace Current Revision"_s); }},
        {"Workshop: Replace and Open Run",
         [this, reply] {
             install({u"claude"_s});
             WorkspaceState& workspace = open();
             workspace.goToWorkshop();
             WorkspaceWindowDriver& window = show(workspace);
             window.fit({960, 540});
             workspace.workshop().requestCoach(true);
             complete(u"claude"_s, reply);
             window.settle();
             workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions().front());
             EXPECT_EQ(workspace.sessionState().setEditableText(u"Edited after coaching"_s), std::nullopt);
             window.settle();
         },
         [=]() -> QWidget* { return workshop() ? workshop()->footer()->runButton() : nullptr; },
         [=]() -> QWidget* {
             return workshop() && workshop()->confirmation() ? workshop()->confirmation()->replaceButton() : nullptr;
         },
         true},
    };
    const struct {
        const char* name;
        std::function<void(QWidget& replace)> answer;
    } answers[] = {
        {"Shift+Tab, Space",
         [](QWidget& replace) {
             Desktop::key(Qt::Key_Backtab, Qt::ShiftModifier);
             ASSERT_EQ(QApplication::focusWidget(), &replace);
             Desktop::key(Qt::Key_Space);
         }},
        {"Shift+Tab, Return",
         [](QWidget& replace) {
             Desktop::key(Qt::Key_Backtab, Qt::ShiftModifier);
             ASSERT_EQ(QApplication::focusWidget(), &replace);
             Desktop::key(Qt::Key_Return);
         }},
        {"a click", [](QWidget& replace) { Desktop::click(replace); }},
        {"a screen reader's press",
         [](QWidget& replace) {
             auto* button = qobject_cast<QAbstractButton*>(&replace);
             ASSERT_NE(button, nullptr);
             Desktop::screenReaderPress(*button);
         }},
    };
    for (const Screen& screen : screens) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(std::string(screen.name) + ", answered by " + answer.name);
            driver.reset();
            started.clear();
            screen.open();
            WorkspaceState& workspace = *state;
            const QString edited = workspace.prompt();
            QWidget* asker = screen.asker();
            ASSERT_TRUE(asker && asker->isEnabled());
            Desktop::screenReader(*asker, QAccessibleActionInterface::setFocusAction());
            Desktop::key(Qt::Key_Space);
            ASSERT_TRUE(workspace.requests().pendingRevisionReplacement()) << "nothing asked";
            QWidget* replace = screen.replace();
            ASSERT_NE(replace, nullptr);
            answer.answer(*replace);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_FALSE(workspace.requests().pendingRevisionReplacement()) << "the question stays";
            const QString replaced = workspace.prompt();
            ASSERT_NE(replaced, edited) << "nothing was replaced";
            const qsizetype caret = workspace.sessionState().revisionEditor().cursorLocation();

            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            ASSERT_NE(driver->screen(), nullptr);
            EXPECT_TRUE(driver->screen()->isAncestorOf(focused)) << "the keys go to " << describe(focused);
            EXPECT_TRUE(keysMayRestOn(*focused)) << "the keys go to " << describe(focused);
            EXPECT_TRUE(shownInItsScrollArea(*focused)) << describe(focused) << " is out of view";
            if (workspace.screen() == WorkspaceScreen::Run && driver->screen() == &runScreen()) {
                EXPECT_NE(focused, runScreen().editor());
            }
            EXPECT_EQ(workspace.sessionState().revisionEditor().cursorLocation(), caret)
                << "the session's caret moved";

            const std::optional<QString> choice = workspace.run().selectedProviderID();
            const AppSettings settings = workspace.settingsStore().settings();
            const PromptSession session = *workspace.session();
            int choices = 0;
            const QObject counting;
            QObject::connect(&workspace.run(), &RunState::changed, &counting, [&choices](RunState::Field field) {
                choices += field == RunState::Field::SelectedProviderID ? 1 : 0;
            });
            Desktop::key(Qt::Key_Space);
            EXPECT_EQ(workspace.prompt(), replaced) << "one more Space typed into the new text";
            if (screen.onPicker) {
                EXPECT_EQ(focused->objectName(), u"runProviderPicker"_s);
                ASSERT_TRUE(workspace.run().providerMenuOpen()) << "Space opened no menu";
                Desktop::key(Qt::Key_Return);
                EXPECT_FALSE(workspace.run().providerMenuOpen());
                EXPECT_EQ(choice, std::optional(u"claude"_s));
                EXPECT_EQ(workspace.run().selectedProviderID(), choice);
                EXPECT_EQ(choices, 0) << "the choice for this prompt was recorded again";
                EXPECT_EQ(workspace.settingsStore().settings(), settings) << "the pick saved a setting";
                EXPECT_EQ(workspace.prompt(), replaced);
                ASSERT_TRUE(workspace.session());
                EXPECT_EQ(workspace.session()->submissions, session.submissions);
            }
        }
    }
}

// A long answer lays itself out a few lines at a time after it shows. The
// button a screen reader's focus action gave the keys to meanwhile, above or
// below that text, stays whole in view of the screen once the layout settles,
// in the smallest windows.
TEST_F(WorkspaceFocusTest, WhatAScreenReaderFocusesStaysInViewWhileALongAnswerLaysItselfOut)
{
    QStringList lines;
    for (int line = 1; line <= 120; ++line) {
        lines << u"Line %1 of the answer, long enough to be read."_s.arg(line);
    }
    const QString longLine(5000, u'w');
    const QString manyLines = lines.join(u'\n');
    // Typed into the prompt while Improve runs; the answer then shows beside Apply.
    const auto improved = [this](const QString& text) {
        runScreen().editor()->setFocus(Qt::TabFocusReason);
        Desktop::key(Qt::Key_Space);
        finishImprove(text);
    };
    const auto ran = [this](const QString& text) {
        state->run().startRun();
        Desktop::run([] {});
        complete(u"claude"_s, text);
    };
    const struct {
        const char* name;
        QString button;
        // Improve is under way as the window opens.
        bool improving;
        std::function<void(const QString& text)> answer;
        const QString& text;
        QSize room;
    } cases[] = {
        {"Apply Improvement over one 5,000-character line", u"Apply Improvement"_s, true, improved, longLine,
         {960, 540}},
        {"Apply Improvement over 120 lines", u"Apply Improvement"_s, true, improved, manyLines, {1024, 600}},
        {"Copy Output of one 5,000-character line", u"Copy Output"_s, false, ran, longLine, {1024, 600}},
        {"Copy Output of 120 lines", u"Copy Output"_s, false, ran, manyLines, {960, 540}},
    };
    for (const auto& tried : cases) {
        SCOPED_TRACE(std::string(tried.name) + " in " + std::to_string(tried.room.width()) + "x" +
                     std::to_string(tried.room.height()));
        driver.reset();
        started.clear();
        WorkspaceState& workspace = tried.improving ? improving() : readyToImprove();
        show(workspace).fit(tried.room);
        tried.answer(tried.text);
        // Once it shows, before its text has been laid out in full.
        Desktop::run([] {});
        QWidget* focused = shownButton(*driver->screen(), tried.button);
        ASSERT_NE(focused, nullptr);
        Desktop::screenReader(*focused, QAccessibleActionInterface::setFocusAction());
        ASSERT_EQ(QApplication::focusWidget(), focused);
        for (int turn = 0; turn < 200; ++turn) {
            const QList<SelectableTextBlock*> blocks = driver->screen()->findChildren<SelectableTextBlock*>();
            if (std::all_of(blocks.begin(), blocks.end(),
                            [](const SelectableTextBlock* block) { return block->isFullyLaidOut(); })) {
                break;
            }
            Desktop::run([] {});
        }
        Desktop::run([] {});
        EXPECT_EQ(QApplication::focusWidget(), focused);
        EXPECT_TRUE(test::wholeInView(*focused)) << tried.button.toStdString() << " has the keys out of view";
    }
}

// Run All on the Compare screen, pressed by keys, has them back once every
// column has answered.
TEST_F(WorkspaceFocusTest, CompareRunAllHasTheKeysBackOnceTheColumnsAnswer)
{
    install({u"claude"_s, u"codex"_s});
    WorkspaceState& workspace = open();
    workspace.setScreen(WorkspaceScreen::Compare);
    WorkspaceWindowDriver& window = show(workspace);
    auto* compare = qobject_cast<CompareScreenView*>(window.screen());
    ASSERT_NE(compare, nullptr);
    StyledButton* runAll = compare->runAllButton();
    ASSERT_TRUE(runAll && runAll->isEnabled());
    runAll->setFocus(Qt::TabFocusReason);
    window.press(Qt::Key_Space);
    ASSERT_FALSE(runAll->isEnabled()) << "Run All started nothing";
    window.expectFocusOnScreen();

    complete(u"claude"_s, u"Read the config once."_s);
    complete(u"codex"_s, u"Read it twice."_s);
    window.settle();
    ASSERT_TRUE(runAll->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), runAll) << "the keys go to " << describe(QApplication::focusWidget());
}

TEST_F(WorkspaceFocusTest, ApplyingTheImprovementByKeysKeepsTheComposersBottomRowOnItsCard)
{
    WorkspaceState& workspace = improving();
    WorkspaceWindowDriver& window = show(workspace);
    finishImprove();
    window.settle();
    StyledButton* apply = runScreen().improvementCard()->button(u"Apply Improvement"_s);
    ASSERT_NE(apply, nullptr);
    apply->setFocus(Qt::TabFocusReason);
    window.settle();
    // The event loop delivers what the key posted before it deletes the
    // widgets the key let go: the layouts rise while the old card still stands.
    QTest::keyClick(apply, Qt::Key_Space);
    for (int turn = 0; turn < 3; ++turn) {
        drainPostedEvents();
    }
    window.settle();
    ASSERT_EQ(workspace.prompt(), u"Fix the crash in parser.cpp."_s);

    const auto* card = runScreen().findChild<QWidget*>(u"runComposerCard"_s);
    auto* footer = runScreen().findChild<QWidget*>(u"runComposerFooter"_s);
    ASSERT_NE(card, nullptr);
    ASSERT_NE(footer, nullptr);
    for (auto* button : footer->findChildren<StyledButton*>()) {
        SCOPED_TRACE(button->title().toStdString());
        EXPECT_TRUE(button->isVisible());
        const QRect onFooter = button->geometry();
        EXPECT_TRUE(footer->rect().contains(onFooter))
            << "it stands at " << onFooter.y() << ".." << onFooter.bottom() << " in a row " << footer->height()
            << " tall";
        const QRect onCard(button->mapTo(card, QPoint(0, 0)), button->size());
        EXPECT_TRUE(card->rect().contains(onCard));
        EXPECT_TRUE(shownInItsScrollArea(*button));
    }
    renderBothLooks(window.window(), u"workspace-run-after-apply"_s);
}

TEST_F(WorkspaceFocusTest, RunningAgainFromTheOutputKeepsTheKeysOnTheNewOutput)
{
    install({u"claude"_s});
    WorkspaceState& workspace = open();
    WorkspaceWindowDriver& window = show(workspace);
    window.press(Qt::Key_Return, Qt::ControlModifier);
    complete(u"claude"_s, u"The crash comes from the parser."_s);
    window.settle();
    QPointer<QWidget> output = runScreen().findChild<QWidget*>(u"runOutputText"_s);
    ASSERT_TRUE(output);
    QTest::mouseClick(output, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), output.data());

    // Ctrl+Return in the output runs again: the output card is replaced.
    window.press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(workspace.run().runPhase(), RunPhase::running());
    window.expectFocusOnScreen();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), u"runOutputText"_s) << "the new output stands where the old one stood";
    EXPECT_NE(focused, output.data());
    window.expectSpaceAndReturnKeepTheSession(workspace);
}

TEST_F(WorkspaceFocusTest, TabFromAClickedOutputGoesToItsOwnButtons)
{
    install({u"claude"_s});
    WorkspaceState& workspace = open();
    WorkspaceWindowDriver& window = show(workspace);
    workspace.run().startRun();
    window.settle();
    complete(u"claude"_s, u"The crash comes from the parser."_s);
    window.settle();
    QWidget* output = runScreen().findChild<QWidget*>(u"runOutputText"_s);
    ASSERT_NE(output, nullptr);
    QTest::mouseClick(output, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), output);

    // The text is no stop of its own, but the keys go on from where it stands.
    window.press(Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    ASSERT_NE(next, nullptr);
    auto* copy = qobject_cast<StyledButton*>(next);
    EXPECT_TRUE(copy && copy->title().startsWith(u"Copy"_s) && output->parentWidget()->isAncestorOf(copy))
        << "Tab goes to " << describe(next);
    window.press(Qt::Key_Backtab);
    EXPECT_NE(QApplication::focusWidget(), output) << "the text is no stop";
    EXPECT_TRUE(QApplication::focusWidget() && QApplication::focusWidget()->isVisible());
}

// "Open in Run" pressed twice by keys asks, then keeps editing: the question
// opens on "Keep Editing", and replacing takes a Tab back to its button.
TEST_F(WorkspaceFocusTest, AnsweringTheWorkshopsQuestionByKeysKeepsTheKeysOffTheStorageBar)
{
    const QString reply = uR"({"score":62,"suggestions":[
        {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.",
         "why":"It helps.","delta":12}]})"_s;
    const struct {
        const char* name;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        WorkspaceScreen after;
    } answers[] = {
        {"Space again keeps editing", {{Qt::Key_Space, Qt::NoModifier}}, WorkspaceScreen::Workshop},
        {"Return keeps editing", {{Qt::Key_Return, Qt::NoModifier}}, WorkspaceScreen::Workshop},
        {"Escape keeps editing", {{Qt::Key_Escape, Qt::NoModifier}}, WorkspaceScreen::Workshop},
        {"Shift+Tab to Replace and Open Run, Space",
         {{Qt::Key_Backtab, Qt::ShiftModifier}, {Qt::Key_Space, Qt::NoModifier}},
         WorkspaceScreen::Run},
    };
    install({u"claude"_s});
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        driver.reset();
        WorkspaceState& workspace = open();
        workspace.goToWorkshop();
        WorkspaceWindowDriver& window = show(workspace);
        workspace.workshop().requestCoach(true);
        complete(u"claude"_s, reply);
        window.settle();
        workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions().front());
        ASSERT_EQ(workspace.sessionState().setEditableText(u"Edited after coaching"_s), std::nullopt);
        window.settle();
        auto* workshop = qobject_cast<WorkshopScreenView*>(window.screen());
        ASSERT_NE(workshop, nullptr);
        QWidget* openInRun = shownButton(*workshop, u"Open in Run"_s);
        ASSERT_NE(openInRun, nullptr);
        openInRun->setFocus(Qt::TabFocusReason);
        window.press(Qt::Key_Space);
        ASSERT_TRUE(workspace.requests().pendingRevisionReplacement());
        ASSERT_NE(workshop->confirmation(), nullptr);
        ASSERT_EQ(QApplication::focusWidget(), workshop->confirmation()->keepButton())
            << "the keys go to " << describe(QApplication::focusWidget());

        for (const auto& [key, modifiers] : answer.keys) {
            window.press(key, modifiers);
        }
        EXPECT_FALSE(workspace.requests().pendingRevisionReplacement());
        EXPECT_EQ(workspace.screen(), answer.after);
        EXPECT_EQ(workspace.prompt() == u"Edited after coaching"_s, answer.after == WorkspaceScreen::Workshop)
            << "the edited revision was replaced";
        window.expectFocusOnScreen();
        if (answer.after == WorkspaceScreen::Run) {
            // Answering opened no editor on arrival: Run's first control where a key types nothing.
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            EXPECT_TRUE(keysMayRestOn(*focused)) << "the keys go to " << describe(focused);
        }
        const QString kept = workspace.prompt();
        window.expectSpaceAndReturnKeepTheSession(workspace);
        EXPECT_EQ(workspace.prompt(), kept) << "one more key typed into the prompt";
        started.clear();
    }
}

// A question about replacing an edited revision, asked and answered as the
// desktop delivers keys, clicks and a screen reader's actions, gives the keys
// back to the control that asked it, whatever order the loop runs its
// deferred deletes, zero-time timers and posted events in: a further Space
// there asks again and types nothing into the prompt.
TEST_F(WorkspaceFocusTest, AReplacementQuestionGivesTheKeysBackToItsAskerAsTheDesktopDeliversKeys)
{
    const QString reply = uR"({"score":62,"suggestions":[
        {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.",
         "why":"It helps.","delta":12}]})"_s;
    struct Screen {
        const char* name;
        // Brings up the screen with its question's asker; returns the edited prompt.
        std::function<QString()> open;
        std::function<QWidget*()> asker;
        std::function<QWidget*()> keep;
        // The control that comes before the asker in the Tab order.
        std::function<QWidget*()> before;
    };
    const auto improvementButton = [this](const QString& title) -> QWidget* {
        ImprovementCard* card = runScreen().improvementCard();
        return card ? card->button(title) : nullptr;
    };
    const auto workshop = [this] { return qobject_cast<WorkshopScreenView*>(driver->screen()); };
    const Screen screens[] = {
        {"Run: Apply Improvement",
         [this] {
             WorkspaceState& workspace = improvedThenEdited();
             show(workspace).fit({960, 540});
             return workspace.prompt();
         },
         [=] { return improvementButton(u"Apply Improvement"_s); },
         [=] { return improvementButton(u"Keep Editing"_s); },
         [=] { return improvementButton(u"Save as Prompt"_s); }},
        // The answer's long text lays itself out a few lines at a time after
        // the question goes, and the closed question shortens the page.
        {"Run: Apply Improvement under a 120-line answer",
         [this] {
             QStringList lines;
             for (int line = 1; line <= 120; ++line) {
                 lines << u"Line %1 of the improved prompt, long enough to be read."_s.arg(line);
             }
             WorkspaceState& workspace = improvedThenEdited(lines.join(u'\n'));
             show(workspace).fit({960, 540});
             return workspace.prompt();
         },
         [=] { return improvementButton(u"Apply Improvement"_s); },
         [=] { return improvementButton(u"Keep Editing"_s); },
         [=] { return improvementButton(u"Save as Prompt"_s); }},
        {"Workshop: Open in Run",
         [this, reply] {
             install({u"claude"_s});
             WorkspaceState& workspace = open();
             workspace.goToWorkshop();
             WorkspaceWindowDriver& window = show(workspace);
             window.fit({960, 540});
             workspace.workshop().requestCoach(true);
             complete(u"claude"_s, reply);
             window.settle();
             workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions().front());
             EXPECT_EQ(workspace.sessionState().setEditableText(u"Edited after coaching"_s), std::nullopt);
             window.settle();
             return workspace.prompt();
         },
         [=]() -> QWidget* { return workshop() ? workshop()->footer()->runButton() : nullptr; },
         [=]() -> QWidget* {
             return workshop() && workshop()->confirmation() ? workshop()->confirmation()->keepButton() : nullptr;
         },
         [=]() -> QWidget* { return workshop() ? workshop()->footer()->compareButton() : nullptr; }},
    };
    const struct {
        const char* name;
        std::function<void(QWidget& keep)> answer;
    } answers[] = {
        {"Space", [](QWidget&) { Desktop::key(Qt::Key_Space); }},
        {"Return", [](QWidget&) { Desktop::key(Qt::Key_Return); }},
        {"Escape", [](QWidget&) { Desktop::key(Qt::Key_Escape); }},
        {"a screen reader's press",
         [](QWidget& keep) {
             auto* button = qobject_cast<QAbstractButton*>(&keep);
             ASSERT_NE(button, nullptr);
             Desktop::screenReaderPress(*button);
         }},
    };
    const auto ask = [&](const Screen& screen, Opened opened, const std::function<void(QWidget& keep)>& answer) {
        driver.reset();
        started.clear();
        const QString edited = screen.open();
        WorkspaceState& workspace = *state;
        QWidget* asker = screen.asker();
        ASSERT_TRUE(asker && asker->isVisible() && asker->isEnabled());
        switch (opened) {
        case Opened::Tab:
            screen.before()->setFocus(Qt::TabFocusReason);
            Desktop::run([] {});
            Desktop::key(Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), asker)
                << "Tab goes to " << describe(QApplication::focusWidget());
            Desktop::key(Qt::Key_Space);
            break;
        case Opened::ScreenReaderFocus:
            Desktop::screenReader(*asker, QAccessibleActionInterface::setFocusAction());
            ASSERT_EQ(QApplication::focusWidget(), asker);
            Desktop::key(Qt::Key_Space);
            break;
        case Opened::Click:
            // Scrolled to as the user scrolls to what they click: by the bar's own steps.
            scrollAsTheUserTo(*asker);
            ASSERT_TRUE(shownInItsScrollArea(*asker)) << "scrolled out of reach";
            Desktop::click(*asker);
            break;
        }
        ASSERT_TRUE(workspace.requests().pendingRevisionReplacement()) << "nothing asked";
        QWidget* keep = screen.keep();
        ASSERT_NE(keep, nullptr);
        ASSERT_EQ(QApplication::focusWidget(), keep) << "the keys go to " << describe(QApplication::focusWidget());

        answer(*keep);
        ASSERT_FALSE(workspace.requests().pendingRevisionReplacement()) << "the question stays";
        EXPECT_EQ(workspace.prompt(), edited);
        EXPECT_EQ(QApplication::focusWidget(), screen.asker())
            << "the keys go to " << describe(QApplication::focusWidget()) << ", not to "
            << describe(screen.asker());
        // Whole in view, with its ring, however the page changed height after it took the keys.
        if (QWidget* back = screen.asker(); back && back == QApplication::focusWidget()) {
            EXPECT_TRUE(shownInItsScrollArea(*back)) << "the control with the keys is out of view";
            EXPECT_TRUE(QRect(QPoint(0, 0), back->window()->size())
                            .contains(QRect(back->mapTo(back->window(), QPoint(0, 0)), back->size())))
                << "the control with the keys is outside the window";
        }

        // One more Space asks again, and types nothing.
        Desktop::key(Qt::Key_Space);
        EXPECT_EQ(workspace.prompt(), edited);
        EXPECT_TRUE(workspace.requests().pendingRevisionReplacement()) << "Space did not ask again";
        EXPECT_EQ(QApplication::focusWidget(), screen.keep())
            << "the keys go to " << describe(QApplication::focusWidget());
    };
    for (const Screen& screen : screens) {
        for (const auto& opening : kOpenings) {
            for (const auto& answer : answers) {
                SCOPED_TRACE(std::string(screen.name) + " by " + opening.name + ", answered by " + answer.name);
                ask(screen, opening.opened, answer.answer);
            }
        }
    }
}

// Clear Session asks in a window of its own, on Cancel; answered without
// clearing as the desktop delivers keys, clicks and a screen reader's
// actions, it gives the keys back to "Clear Session…", where a further
// Space asks again and clears nothing.
TEST_F(WorkspaceFocusTest, ClearSessionAnsweredAsTheDesktopDeliversKeysGivesTheKeysBackToItsButton)
{
    install({u"claude"_s});
    const struct {
        const char* name;
        std::function<void(WorkspaceRootDialogView& dialog)> answer;
    } answers[] = {
        {"Space", [](WorkspaceRootDialogView&) { Desktop::key(Qt::Key_Space); }},
        {"Return", [](WorkspaceRootDialogView&) { Desktop::key(Qt::Key_Return); }},
        {"Escape", [](WorkspaceRootDialogView&) { Desktop::key(Qt::Key_Escape); }},
        {"a screen reader's press of Cancel",
         [](WorkspaceRootDialogView& dialog) { Desktop::screenReaderPress(*dialog.cancelButton()); }},
    };
    // The window manager gives the window the keys back as the dialog on it goes.
    const auto backToTheWindow = [this] {
        Desktop::run([this] { QApplication::setActiveWindow(&driver->window()); });
    };
    const auto ask = [&](Opened opened, const std::function<void(WorkspaceRootDialogView& dialog)>& answer) {
        driver.reset();
        WorkspaceState& workspace = open();
        show(workspace).fit({960, 540});
        const Uuid session = workspace.session()->sessionID;
        QWidget* clear = shownButton(*driver->root().storageArea(), u"Clear Session\u2026"_s);
        ASSERT_NE(clear, nullptr);
        switch (opened) {
        case Opened::Tab:
            // Back from the control after it.
            clear->setFocus(Qt::TabFocusReason);
            Desktop::key(Qt::Key_Tab);
            ASSERT_NE(QApplication::focusWidget(), clear);
            Desktop::key(Qt::Key_Backtab, Qt::ShiftModifier);
            ASSERT_EQ(QApplication::focusWidget(), clear)
                << "Shift+Tab goes to " << describe(QApplication::focusWidget());
            Desktop::key(Qt::Key_Space);
            break;
        case Opened::ScreenReaderFocus:
            Desktop::screenReader(*clear, QAccessibleActionInterface::setFocusAction());
            ASSERT_EQ(QApplication::focusWidget(), clear);
            Desktop::key(Qt::Key_Space);
            break;
        case Opened::Click:
            Desktop::click(*clear);
            break;
        }
        WorkspaceRootDialogView* dialog = driver->root().dialog();
        ASSERT_NE(dialog, nullptr) << "nothing asked";
        ASSERT_EQ(dialog->focusWidget(), dialog->cancelButton());
        // The window manager gives the dialog the keys.
        Desktop::run([dialog] { QApplication::setActiveWindow(dialog); });

        answer(*dialog);
        backToTheWindow();
        ASSERT_EQ(driver->root().dialog(), nullptr) << "the question stays";
        ASSERT_TRUE(workspace.session());
        EXPECT_EQ(workspace.session()->sessionID, session);
        EXPECT_EQ(QApplication::focusWidget(), clear) << "the keys go to " << describe(QApplication::focusWidget());

        Desktop::key(Qt::Key_Space);
        dialog = driver->root().dialog();
        ASSERT_NE(dialog, nullptr) << "Space did not ask again";
        EXPECT_EQ(dialog->focusWidget(), dialog->cancelButton());
        Desktop::run([dialog] { QApplication::setActiveWindow(dialog); });
        Desktop::key(Qt::Key_Escape);
        backToTheWindow();
        ASSERT_TRUE(workspace.session());
        EXPECT_EQ(workspace.session()->sessionID, session);
    };
    for (const auto& opening : kOpenings) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(std::string(opening.name) + ", answered by " + answer.name);
            ask(opening.opened, answer.answer);
        }
    }
}

TEST_F(WorkspaceFocusTest, TheReplacementQuestionComesWhollyIntoViewInASmallWindow)
{
    WorkspaceState& workspace = improvedThenEdited();
    WorkspaceWindowDriver& window = show(workspace, {1000, 640});
    ImprovementCard& card = *runScreen().improvementCard();
    card.button(u"Apply Improvement"_s)->setFocus(Qt::TabFocusReason);
    window.press(Qt::Key_Space);
    ASSERT_TRUE(workspace.requests().pendingRevisionReplacement());

    QWidget* question = shownLine(
        card, u"Your revision changed after Improve. Replace the current revision with this candidate?"_s);
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(shownInItsScrollArea(*question));
    EXPECT_TRUE(shownInItsScrollArea(*card.button(u"Replace Current Revision"_s)));
    EXPECT_TRUE(shownInItsScrollArea(*card.button(u"Keep Editing"_s)));
    renderBothLooks(window.window(), u"workspace-replacement-question-small-window"_s);
}

// Typing before a sheet and typing after it are two undo steps: the keys left the editor.
TEST_F(WorkspaceFocusTest, UndoAfterASheetOpenedAndClosedTakesBackOnlyTheTypingSinceThen)
{
    WorkspaceState& workspace = open();
    WorkspaceWindowDriver& window = show(workspace);
    SessionTextView* editor = runScreen().editor();
    editor->setFocus(Qt::OtherFocusReason);
    window.press(Qt::Key_End, Qt::ControlModifier);
    window.type(u" alpha"_s);

    ASSERT_TRUE(workspace.recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
    window.settle();
    RecipeEditorView* sheet = window.root().recipeEditorSheet();
    ASSERT_NE(sheet, nullptr);
    QApplication::setActiveWindow(sheet);
    window.settle();
    window.press(Qt::Key_Escape);
    ASSERT_EQ(window.root().recipeEditorSheet(), nullptr);
    window.activate();
    // Back in the editor as the keeper of the keys or a Tab brings them, the caret where it was.
    editor = runScreen().editor();
    if (QApplication::focusWidget() != editor) {
        editor->setFocus(Qt::OtherFocusReason);
        window.settle();
    }
    window.type(u" beta"_s);
    ASSERT_EQ(workspace.prompt(), kPrompt + u" alpha beta"_s);

    window.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(workspace.prompt(), kPrompt + u" alpha"_s);
    window.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(workspace.prompt(), kPrompt);
    window.press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(workspace.prompt(), kPrompt + u" alpha"_s);
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
