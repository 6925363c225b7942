// The Compare window as its controller drives it: opening on a prompt, on the
// current job or on a History entry, the keys, the diff choice, hiding,
// shutdown, and following the job coordinator and the settings.
#include "services/compare/CompareTesting.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Kind = CompareKeyCommand::Kind;
using Stage = ComparePresentationStage;
using test::historyResponse;
using test::historyStub;
using test::responseMetadata;
using test::success;

// A window that records what the controller asks of it.
struct FakeWindowLog {
    // The counters let a test tell a reused window from a rebuilt one, and a single presentation
    // from several.
    int created = 0;
    int presented = 0;
    int orderedOut = 0;
    // Set by the destructor of FakeWindow, so it turns true only when the window object is
    // destroyed, not when it is ordered out.
    bool released = false;
    QRect frame;
    QSize minimumSize;
    QString title;
    std::optional<PaletteAppearance> appearance;
    std::optional<CompareKeyMonitor> monitor;
    // Only the pointer's screen is known by default. Its 1440 by 900 size is what the expected
    // centred frames are worked out from: a 760 by 540 window lands at (1440 - 760) / 2 = 340 and
    // (900 - 540) / 2 = 180.
    CompareScreens screens{.windowScreen = std::nullopt, .pointerScreen = QRect(0, 0, 1440, 900),
                           .primaryScreen = std::nullopt};
};

// Stands in for the real window. It keeps no state of its own: everything goes into the log owned
// by the fixture, so a test can still read the outcome after the controller has destroyed the
// window.
class FakeWindow final : public CompareWindowSurface {
public:
    explicit FakeWindow(FakeWindowLog& log) : log_(log) { ++log_.created; }
    ~FakeWindow() override { log_.released = true; }

    CompareScreens screens() const override { return log_.screens; }
    // Reads back from the log, so a test can move log.frame to imitate the user dragging the
    // window, and the controller then sees the new position.
    QRect frame() const override { return log_.frame; }
    void setFrame(const QRect& frame, const QSize& minimumSize) override
    {
        log_.frame = frame;
        log_.minimumSize = minimumSize;
    }
    void setTitle(const QString& title) override { log_.title = title; }
    void setAppearance(std::optional<PaletteAppearance> appearance) override { log_.appearance = appearance; }
    void present() override { ++log_.presented; }
    void orderOut() override { ++log_.orderedOut; }
    // The monitor is stored rather than hooked to real events. The fixture's press() calls it,
    // which makes an installed or removed monitor directly visible in how keys behave.
    void installKeyMonitor(CompareKeyMonitor monitor) override { log_.monitor = std::move(monitor); }
    void removeKeyMonitor() override { log_.monitor.reset(); }

private:
    // A reference, not a copy: the log has to outlive the window.
    FakeWindowLog& log_;
};

// Adds a recorded window to the controller fixture. Tests get the controller through window(), so
// that the fake factory is in place before the first presentation asks for a window.
class CompareWindowTest : public test::CompareControllerTest {
protected:
    CompareWindowController& window()
    {
        CompareWindowController& made = compare();
        // The factory is set once per test; later calls return the same controller untouched.
        if (!factorySet) {
            made.setWindowFactory([this](CompareWindowController&) { return std::make_unique<FakeWindow>(log); });
            factorySet = true;
        }
        return made;
    }

    // A key press through the installed monitor, as the window delivers it.
    Kind press(int key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        // With no monitor installed a key reaches nobody, so this reports Pass, as a press in a
        // hidden window would.
        if (!log.monitor) {
            return Kind::Pass;
        }
        // The last two values say that the press belongs to this window and that no input method
        // is composing text. The key table below varies them directly.
        const CompareKeyCommand command = log.monitor->decide(CompareKeyPress{key, modifiers, true, false});
        // Decision and action are separate steps. The returned kind tells what the monitor
        // decided, not that it had an effect: a KeepColumn may come back although the controller
        // refused to keep anything.
        if (command.consumes()) {
            log.monitor->perform(command);
        }
        return command.kind;
    }

    // Three complete results of the current group.
    void runAndSettle()
    {
        // The first two results share their last paragraph and differ in the first, which gives a
        // diff both equal and changed rows. The third has nothing in common with them.
        runDraft();
        settleAll(0, {success(QStringLiteral("alpha\n\nshared")), success(QStringLiteral("beta\n\nshared")),
                      success(QStringLiteral("gamma"))});
    }

    FakeWindowLog log;
    bool factorySet = false;
};

// Walks a table of key presses and compares the decision alone. keyCommand() is asked directly,
// not through press(), so no command is carried out and no case changes the stage under the next
// one.
TEST_F(CompareWindowTest, TheKeyMonitorActsOnlyOnItsOwnKeysForTheStage)
{
    CompareWindowController& controller = window();
    controller.show(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(controller.stage(), Stage::Compose);

    // One row of the table. A press that lists only key and modifiers takes the defaults for the
    // rest, which must mean this window and no composition, since plain Escape yields a command.
    // An empty command means that the key is passed on.
    struct Case {
        const char* name;
        Stage stage;
        CompareKeyPress press;
        CompareKeyCommand command;
    };
    const auto ctrl = Qt::ControlModifier;
    // Escape ignores modifiers, while the other shortcuts need Ctrl and no further modifier except
    // the keypad flag. KeepColumn carries a zero-based column: Ctrl+1 gives 0 and Ctrl+3 gives 2,
    // while Ctrl+4 has no column and passes.
    const Case cases[] = {
        {"Escape alone", Stage::Compose, {Qt::Key_Escape, Qt::NoModifier}, {Kind::Escape}},
        {"Escape with modifiers held", Stage::Diff, {Qt::Key_Escape, ctrl | Qt::ShiftModifier}, {Kind::Escape}},
        {"Escape while an input method composes", Stage::Compose, {Qt::Key_Escape, {}, true, true}, {}},
        {"Ctrl+D while composing text", Stage::Results, {Qt::Key_D, ctrl, true, true}, {}},
        {"a press in another window", Stage::Compose, {Qt::Key_Escape, {}, false, false}, {}},
        {"Ctrl+. in compose", Stage::Compose, {Qt::Key_Period, ctrl}, {Kind::Cancel}},
        {"Ctrl+. in the diff", Stage::Diff, {Qt::Key_Period, ctrl}, {Kind::Cancel}},
        {"Ctrl+Shift+.", Stage::Results, {Qt::Key_Period, ctrl | Qt::ShiftModifier}, {}},
        {"Alt+. (Option)", Stage::Results, {Qt::Key_Period, Qt::AltModifier}, {}},
        {"Ctrl+Return in compose", Stage::Compose, {Qt::Key_Return, ctrl}, {Kind::Submit}},
        {"Ctrl+Enter on the keypad", Stage::Compose, {Qt::Key_Enter, ctrl | Qt::KeypadModifier}, {Kind::Submit}},
        {"Ctrl+Return in results", Stage::Results, {Qt::Key_Return, ctrl}, {}},
        {"Return alone", Stage::Compose, {Qt::Key_Return, Qt::NoModifier}, {}},
        {"Ctrl+D in results", Stage::Results, {Qt::Key_D, ctrl}, {Kind::OpenDiff}},
        {"Ctrl+D in compose", Stage::Compose, {Qt::Key_D, ctrl}, {}},
        {"Ctrl+Super+D (Control)", Stage::Results, {Qt::Key_D, ctrl | Qt::MetaModifier}, {}},
        {"D alone", Stage::Results, {Qt::Key_D, Qt::NoModifier}, {}},
        {"Ctrl+1", Stage::Results, {Qt::Key_1, ctrl}, {Kind::KeepColumn, 0}},
        {"Ctrl+3 on the keypad", Stage::Results, {Qt::Key_3, ctrl | Qt::KeypadModifier}, {Kind::KeepColumn, 2}},
        {"Ctrl+4", Stage::Results, {Qt::Key_4, ctrl}, {}},
        {"Ctrl+2 in the diff", Stage::Diff, {Qt::Key_2, ctrl}, {}},
    };
    for (const Case& test : cases) {
        // The decision reads the stage only; reach it without running anything.
        if (test.stage == Stage::Results) {
            // A History entry without responses opens on the results, with no columns to show.
            controller.showHistory(historyStub(), {});
        } else if (test.stage == Stage::Diff) {
            // Two complete responses are the least that opens straight on the diff. Both are built
            // from the same stub, because a response of another entry would be left out.
            const PromptStub stub = historyStub();
            controller.showHistory(stub, {historyResponse(stub, QStringLiteral("a"), responseMetadata(QStringLiteral("A"))),
                                          historyResponse(stub, QStringLiteral("b"), responseMetadata(QStringLiteral("B")))});
        } else {
            controller.show(QStringLiteral("prompt"), std::nullopt, std::nullopt);
        }
        // Stops the test here if the stage was not reached, since the decision that follows would
        // then be judged against the wrong stage.
        ASSERT_EQ(controller.stage(), test.stage) << test.name;
        EXPECT_EQ(controller.keyCommand(test.press), test.command) << test.name;
    }

    // The last case leaves the controller in the diff, where Escape yields a command while the
    // window is visible. An empty command here can therefore only come from hiding.
    controller.hide();
    EXPECT_EQ(controller.keyCommand({Qt::Key_Escape, Qt::NoModifier}), CompareKeyCommand{})
        << "a hidden window passes every key";
}

// Goes through the installed monitor, so it covers the decision and its effect together: three
// Escapes lead from the diff to the results, to compose, and then to a hidden window.
TEST_F(CompareWindowTest, EscapeStepsBackFromDiffToResultsToComposeAndThenHides)
{
    CompareWindowController& controller = window();
    // The job has to exist before the window is shown, because show() without arguments opens on
    // compose when there is no group.
    runAndSettle();
    controller.show(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(controller.stage(), Stage::Results) << "the menu command opens the current job";
    EXPECT_EQ(press(Qt::Key_D), Kind::OpenDiff);
    EXPECT_EQ(controller.stage(), Stage::Diff);

    EXPECT_EQ(press(Qt::Key_Escape, Qt::ShiftModifier), Kind::Escape);
    EXPECT_EQ(controller.stage(), Stage::Results);
    EXPECT_EQ(controller.comparison(), std::nullopt) << "leaving the diff drops it";
    EXPECT_EQ(press(Qt::Key_Escape, Qt::NoModifier), Kind::Escape);
    EXPECT_EQ(controller.stage(), Stage::Compose);
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(press(Qt::Key_Escape, Qt::NoModifier), Kind::Escape);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(controller.stage(), Stage::Compose) << "hiding keeps the stage";
    EXPECT_FALSE(log.monitor.has_value()) << "a hidden window has no key monitor";
    EXPECT_EQ(log.orderedOut, 1);
}

// Uses one complete, one incomplete and one failed column. The two refusals are tried first, while
// nothing has been kept, so that an empty kept ID still proves something.
TEST_F(CompareWindowTest, CtrlDigitsKeepOnlyColumnsThatCanBeKept)
{
    CompareWindowController& controller = window();
    runDraft();
    // The trailing true marks the second answer as incomplete although it has text.
    settleAll(0, {success(QStringLiteral("kept text")), success(QStringLiteral("cut short"), std::nullopt, true),
                  test::failure(ScrivletError::timeout())});
    controller.show(std::nullopt, std::nullopt, std::nullopt);

    // The key is still consumed: the monitor maps the digit to a column without asking whether
    // that column can be kept. The refusal comes from the controller and leaves no guidance.
    EXPECT_EQ(press(Qt::Key_2), Kind::KeepColumn);
    EXPECT_EQ(controller.keptResultID(), std::nullopt) << "an incomplete result is never kept";
    EXPECT_EQ(controller.guidance(), std::nullopt);
    EXPECT_EQ(press(Qt::Key_3), Kind::KeepColumn);
    EXPECT_EQ(controller.keptResultID(), std::nullopt) << "a failure has nothing to keep";

    EXPECT_EQ(press(Qt::Key_1), Kind::KeepColumn);
    // History is flushed first, so that whatever it posts back is already queued when the events
    // are drained. The kept ID, the guidance and the clipboard are checked only after both.
    history->flush();
    test::drainPostedEvents();
    EXPECT_EQ(controller.keptResultID(), column(0).output()->id);
    EXPECT_EQ(controller.guidance(), QStringLiteral("Copied to clipboard."));
    EXPECT_EQ(pasteboard->text, QStringLiteral("kept text"));
}

// The arguments of show() are the prompt, the instruction and the nudge. With all three absent it
// acts as the menu command and leaves the draft alone; with a prompt it replaces the draft and
// goes to compose.
TEST_F(CompareWindowTest, ShowSeedsAHandedOverPromptAndTheMenuCommandOpensTheCurrentJob)
{
    CompareWindowController& controller = window();
    controller.setSource(QStringLiteral("my own draft"));

    controller.show(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(controller.stage(), Stage::Compose) << "no group yet";
    EXPECT_EQ(controller.source(), QStringLiteral("my own draft")) << "the menu command seeds nothing";

    controller.show(QStringLiteral("from the palette"), std::nullopt, QStringLiteral("shorter"));
    EXPECT_EQ(controller.source(), QStringLiteral("from the palette"));
    EXPECT_EQ(controller.nudge(), QStringLiteral("shorter"));
    EXPECT_EQ(controller.instructionID(), instruction.id) << "no instruction given: the default";
    EXPECT_TRUE(controller.draftHasEdits()) << "a handed-over prompt counts as the user's";
    EXPECT_EQ(controller.guidance(), std::nullopt);

    // The job started here is left unanswered on purpose: the checks below depend on it still
    // running.
    controller.submit();
    ASSERT_EQ(controller.stage(), Stage::Results);
    // A freshly generated ID matches no saved instruction, so the selection is cleared instead of
    // falling back to the default, which is used only when no ID is given.
    controller.show(QStringLiteral("another"), Uuid::generate(), std::nullopt);
    EXPECT_EQ(controller.stage(), Stage::Compose);
    EXPECT_EQ(controller.instructionID(), std::nullopt);
    EXPECT_EQ(controller.guidance(),
              QStringLiteral("The saved instruction is no longer available. Choose a current instruction before "
                             "running."))
        << "the instruction message wins over the running-job one";

    // The same situation with a valid instruction, which leaves the running job as the only thing
    // to report.
    controller.show(QStringLiteral("again"), instruction.id, std::nullopt);
    EXPECT_EQ(controller.guidance(),
              QStringLiteral("A job is already running. View its results or cancel it before submitting another."));

    // Replaying a History entry puts its prompt in the draft. That is the text still found there
    // after the menu command below.
    controller.showHistory(historyStub(), {});
    ASSERT_TRUE(controller.isHistorical());
    controller.show(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(controller.isHistorical()) << "opening this way leaves the History replay";
    EXPECT_EQ(controller.stage(), Stage::Results) << "the menu command opens the running group";
    EXPECT_EQ(controller.source(), QStringLiteral("An old prompt")) << "the menu command keeps the draft it finds";
}

// Follows one window through its whole life: created at the first presentation, resized on a stage
// change, hidden on a close request, presented again, and destroyed only at shutdown.
TEST_F(CompareWindowTest, TheWindowIsSizedTitledAndHiddenButNeverClosed)
{
    CompareWindowController& controller = window();
    // Changed before there is a window, so the appearance must be applied when the window is
    // presented and not only when a setting changes.
    settings->updateSettings([](AppSettings& document) { document.paletteAppearance = PaletteAppearance::Dark; });
    EXPECT_EQ(log.created, 0) << "no window before the first presentation";

    controller.show(QStringLiteral("prompt"), std::nullopt, std::nullopt);
    EXPECT_EQ(log.created, 1);
    EXPECT_EQ(log.presented, 1);
    EXPECT_EQ(log.frame, QRect(340, 180, 760, 540)) << "centred on the pointer's screen";
    EXPECT_EQ(log.minimumSize, QSize(600, 380));
    EXPECT_EQ(log.title, QStringLiteral("Improve Prompt"));
    EXPECT_EQ(log.appearance, PaletteAppearance::Dark);
    EXPECT_TRUE(log.monitor.has_value());
    EXPECT_TRUE(coordinator->isPresentationVisible());

    // Imitates the user dragging the window. Submitting then widens it from 760 to 940 for the
    // results while (30, 40) stays put.
    log.frame.moveTo(30, 40);
    controller.submit();
    EXPECT_EQ(log.frame, QRect(30, 40, 940, 540)) << "a stage change keeps the top-left corner";
    EXPECT_EQ(log.title, QStringLiteral("Improve Prompt \u2014 3 targets"));

    // The answer is false because the controller hides the window itself. The window object, and
    // with it the creation count of 1, survives a close request.
    EXPECT_FALSE(controller.windowShouldClose());
    EXPECT_FALSE(controller.isVisible());
    EXPECT_FALSE(coordinator->isPresentationVisible());
    EXPECT_FALSE(log.monitor.has_value());
    EXPECT_FALSE(log.released);

    const PromptStub stub = historyStub();
    // One response opens on the results, so the frame is 940 wide and centres at (1440 - 940) / 2
    // = 250. The dragged position is not restored.
    controller.showHistory(stub, {historyResponse(stub, QStringLiteral("only"), responseMetadata(QStringLiteral("A")))});
    EXPECT_EQ(log.created, 1) << "the window is kept";
    EXPECT_EQ(log.title, QStringLiteral("Improve Prompt \u2014 1 target"));
    EXPECT_EQ(log.frame, QRect(250, 180, 940, 540)) << "every presentation centres again";

    controller.shutdown();
    EXPECT_TRUE(log.released);
    EXPECT_FALSE(coordinator->isPresentationVisible());
    // After shutdown neither way of opening may create a window or touch the draft. Had show()
    // seeded anything, the source would read "after".
    controller.show(QStringLiteral("after"), std::nullopt, std::nullopt);
    controller.showHistory(stub, {});
    EXPECT_EQ(log.created, 1);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(controller.source(), QStringLiteral("An old prompt")) << "nothing is seeded after shutdown";
}

// Covers the choice of sides: picking the result that the other side already holds exchanges the
// two, so both sides never hold the same one.
TEST_F(CompareWindowTest, TheDiffPickersSwapSidesAndNeverShowOneResultTwice)
{
    CompareWindowController& controller = window();
    const PromptStub stub = historyStub();
    // The second response is marked incomplete and the last belongs to a different entry. The
    // first still gets a column but cannot be diffed; the other gets no column at all.
    const QList<StubResponse> responses = {
        historyResponse(stub, QStringLiteral("one\n\nsame"), responseMetadata(QStringLiteral("A"))),
        historyResponse(stub, QStringLiteral("cut"), responseMetadata(QStringLiteral("B"), true)),
        historyResponse(stub, QStringLiteral("two\n\nsame"), responseMetadata(QStringLiteral("C"))),
        historyResponse(stub, QStringLiteral("three"), responseMetadata(QStringLiteral("D"))),
        historyResponse(historyStub(), QStringLiteral("another entry's"), responseMetadata(QStringLiteral("E"))),
    };
    // These are the three results that can be diffed, at indexes 0, 2 and 3. Index 1 is skipped
    // because it is the incomplete one.
    const Uuid one = responses[0].id;
    const Uuid two = responses[2].id;
    const Uuid three = responses[3].id;
    controller.showHistory(stub, responses);
    ASSERT_EQ(controller.stage(), Stage::Diff) << "two complete responses open on their diff";
    ASSERT_EQ(controller.columns().size(), 4) << "another entry's response is left out";

    struct Step {
        const char* name;
        std::function<void()> act;
        Uuid left;
        Uuid right;
    };
    // The steps build on each other, so their order matters: each starts from the sides the
    // previous one left. For example, with one and three shown, choosing one on the right moves
    // three to the left.
    const Step steps[] = {
        {"opened on the first two complete", [] {}, one, two},
        {"swap", [&] { controller.swapDiff(); }, two, one},
        {"left takes the right one: sides swap", [&] { controller.chooseDiffLeft(one); }, one, two},
        {"right takes a third", [&] { controller.chooseDiffRight(three); }, one, three},
        {"right takes the left one: sides swap", [&] { controller.chooseDiffRight(one); }, three, one},
        {"left takes what it has", [&] { controller.chooseDiffLeft(three); }, three, one},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(controller.diffLeftID(), step.left) << step.name;
        EXPECT_EQ(controller.diffRightID(), step.right) << step.name;
        // Has to be an assertion, because the row check below dereferences the comparison.
        ASSERT_TRUE(controller.comparison().has_value()) << step.name;
        // The first row holds the first paragraph together with the blank line after it, hence the
        // trailing line breaks. The text "three" is a single paragraph and has none.
        const QString leftText = step.left == one   ? QStringLiteral("one\n\n")
                                 : step.left == two ? QStringLiteral("two\n\n")
                                                    : QStringLiteral("three");
        EXPECT_EQ(controller.comparison()->rows.at(0).left.text, leftText) << step.name;
    }

    controller.chooseDiffLeft(responses[1].id);
    EXPECT_EQ(controller.comparison(), std::nullopt) << "an incomplete result cannot be diffed";

    // Only the first of these two is complete, so there is no pair to compare. Asking for the diff
    // anyway keeps the stage and explains why.
    controller.showHistory(stub, {responses[0], responses[1]});
    EXPECT_EQ(controller.stage(), Stage::Results) << "one complete response opens on the results";
    controller.openDiff();
    EXPECT_EQ(controller.stage(), Stage::Results);
    EXPECT_EQ(controller.guidance(), QStringLiteral("Need two finished results to diff."));
}

// A live diff belongs to the current group and goes away when a new run replaces that group. A
// History diff shows stored responses, so a new run leaves it alone.
TEST_F(CompareWindowTest, ANewRunEndsALiveDiffButNotAHistoryOne)
{
    CompareWindowController& controller = window();
    runAndSettle();
    controller.show(std::nullopt, std::nullopt, std::nullopt);
    controller.openDiff();
    ASSERT_EQ(controller.stage(), Stage::Diff);
    ASSERT_TRUE(controller.comparison().has_value());

    // A run the palette starts while the diff is shown.
    ASSERT_TRUE(submit({settings->configuredImprovementTargets().at(3)}, QStringLiteral("from the palette")));
    // The controller learns of the new run through the event loop, so the stage is awaited rather
    // than checked at once.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return controller.stage() == Stage::Results; }));
    EXPECT_EQ(controller.comparison(), std::nullopt);
    EXPECT_EQ(log.title, QStringLiteral("Improve Prompt \u2014 1 target")) << "the title follows the new group";
    // Finishes this run, because a job that is still running would stand in the way of the
    // submission below.
    answer(3, success(QStringLiteral("palette result")));

    const PromptStub stub = historyStub();
    controller.showHistory(stub, {historyResponse(stub, QStringLiteral("a"), responseMetadata(QStringLiteral("A"))),
                                  historyResponse(stub, QStringLiteral("b"), responseMetadata(QStringLiteral("B")))});
    ASSERT_EQ(controller.stage(), Stage::Diff);
    ASSERT_TRUE(submit({settings->configuredImprovementTargets().at(0)}, QStringLiteral("another palette run")));
    // Gives the controller the chance to react to the new run. Without it the checks would pass
    // merely because no notification had arrived yet.
    test::drainPostedEvents();
    EXPECT_EQ(controller.stage(), Stage::Diff) << "a History diff stays";
    EXPECT_TRUE(controller.comparison().has_value());
}

// Settings changes reach the controller through posted events, so the test looks at its state both
// before and after draining them.
TEST_F(CompareWindowTest, ASettingsChangeRefreshesTheTargetsAndTheAppearanceOnce)
{
    CompareWindowController& controller = window();
    controller.show(QStringLiteral("prompt"), std::nullopt, std::nullopt);
    // A copy taken before the changes, used as the baseline for both the untouched and the reduced
    // selection.
    const QList<Uuid> chosen = controller.targetSelection().ids();
    ASSERT_EQ(chosen.size(), 3);

    // Two changes in one burst: the second target hidden, the appearance light.
    ImprovementTargetPreference hidden = settings->settings().improvementTargets->at(1);
    hidden.hidden = true;
    ASSERT_TRUE(settings->setImprovementTarget(hidden));
    settings->updateSettings([](AppSettings& document) { document.paletteAppearance = PaletteAppearance::Light; });
    EXPECT_EQ(controller.targetSelection().ids(), chosen) << "nothing changes before the refresh runs";

    test::drainPostedEvents();
    // The hidden second target is dropped and the others keep their order. No replacement is
    // chosen; the guidance asks the user to choose instead.
    EXPECT_EQ(controller.targetSelection().ids(), (QList<Uuid>{chosen.at(0), chosen.at(2)}));
    EXPECT_EQ(controller.guidance(),
              QStringLiteral("A selected agent is unavailable. Choose your comparison targets explicitly."));
    EXPECT_EQ(log.appearance, PaletteAppearance::Light);

    // Shutdown comes before the target is shown again. A controller still following the settings
    // would count it once more and report 4 available targets instead of 3.
    controller.shutdown();
    hidden.hidden = false;
    ASSERT_TRUE(settings->setImprovementTarget(hidden));
    test::drainPostedEvents();
    EXPECT_EQ(controller.availableTargets().size(), 3) << "a stopped controller follows nothing";
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
