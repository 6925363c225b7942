/*
 * Runs the palette's mode machine through a table of transitions, then checks the effects around
 * it: drafts, notifications, shutdown and keys. A table row builds a palette, brings it to a
 * starting state, fires one event and compares the mode and the visibility. The later tests count
 * recorded calls, such as presentations, hides and focus moves, to show that something happened
 * once, or in the right order. Time moves when a test advances the scheduler, so message ends and
 * delayed searches fall on exact moments.
 */
#include "CommandPaletteTesting.h"

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// One transition of the mode state machine: how the palette is brought into
// its starting state, the event, and the mode it must end in.
struct Transition {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    // May be left empty to start from a newly built, hidden palette. The event below has no such
    // check and must be set, as calling an empty std::function throws.
    std::function<void(PaletteTest&)> arrange;
    std::function<void(PaletteTest&)> event;
    PaletteMode expected;
};

// The final true makes the palette return to search when the message ends. kClosing leaves it at
// its default, false, and so ends hidden.
const PaletteHUD kStaying{PaletteHUD::Tone::Neutral, QStringLiteral("Slot 7"), QStringLiteral("has no assignment"),
                          true};
const PaletteHUD kClosing{PaletteHUD::Tone::Success, QStringLiteral("Paste sent"), QStringLiteral("Saved prompt")};

// Holds just an id, a source and an instruction, which is enough for the recovery rows, as they
// check the mode and not the text.
ImprovementJobGroup failedGroup()
{
    ImprovementJobGroup group;
    group.id = Uuid::generate();
    group.source = QStringLiteral("Explain the failure");
    group.instruction = makeInstruction();
    return group;
}

class ModeMachineTest : public PaletteTest, public ::testing::WithParamInterface<Transition> {};

TEST_P(ModeMachineTest, MovesOnlyAsTheEventSays)
{
    Palette& subject = make();
    if (GetParam().arrange) {
        GetParam().arrange(*this);
    }
    GetParam().event(*this);
    EXPECT_EQ(subject.mode(), GetParam().expected);
    // A message counts as visible too: hidden is the one mode in which the palette may not be on
    // screen.
    EXPECT_EQ(subject.isVisible(), GetParam().expected.kind() != ModeKind::Hidden);
}

const auto showIt = [](PaletteTest& t) { t.palette->show(); };
const auto hideIt = [](PaletteTest& t) { t.palette->hide(); };
// Serves as a starting state in some rows and as the event in others, as showIt does.
const auto edit = [](PaletteTest& t) { t.palette->openEditor(QStringLiteral("Draft"), std::nullopt, std::nullopt); };

// The rows for messages test both sides of the limit: at kHudDuration the message is over, one
// millisecond earlier it still stands. Rows with {} for the arrangement start hidden.
INSTANTIATE_TEST_SUITE_P(
    Palette, ModeMachineTest,
    ::testing::Values(
        Transition{"showOpensSearch", {}, showIt, PaletteMode::search()},
        Transition{"showWhileRunning", [](PaletteTest& t) { t.startJob(); }, showIt, PaletteMode::running()},
        Transition{"showWithRecovery",
                   [](PaletteTest& t) {
                       // The recovery outlives hiding, so the next show opens the editor and not
                       // the search.
                       t.palette->recoverEditor(failedGroup());
                       t.palette->hide();
                   },
                   showIt, PaletteMode::improve()},
        Transition{"showWhileVisibleKeepsMode", edit, showIt, PaletteMode::improve()},
        Transition{"hideFromSearch", showIt, hideIt, PaletteMode::hidden()},
        Transition{"hideFromImprove", edit, hideIt, PaletteMode::hidden()},
        Transition{"newPromptFromImprove", edit, [](PaletteTest& t) { t.palette->newPrompt(); }, PaletteMode::search()},
        Transition{"editorFromHidden", {}, edit, PaletteMode::improve()},
        Transition{"recoverEditorFromHidden",
                   {},
                   [](PaletteTest& t) { t.palette->recoverEditor(failedGroup()); },
                   PaletteMode::improve()},
        Transition{"continueDraftFromHidden", [](PaletteTest& t) { t.setPendingDraft(QStringLiteral("Kept")); },
                   [](PaletteTest& t) { t.palette->continueDraft(); }, PaletteMode::improve()},
        Transition{"continueWithoutDraft", showIt, [](PaletteTest& t) { t.palette->continueDraft(); },
                   PaletteMode::search()},
        Transition{"hudFromSearch", showIt, [](PaletteTest& t) { t.palette->showHUD(kClosing); },
                   PaletteMode::hud(kClosing)},
        Transition{"closingHudEnds",
                   [](PaletteTest& t) {
                       t.palette->show();
                       t.palette->showHUD(kClosing);
                   },
                   [](PaletteTest& t) { t.scheduler.advance(Palette::kHudDuration); }, PaletteMode::hidden()},
        Transition{"stayingHudEnds",
                   [](PaletteTest& t) {
                       // Same steps as for the closing message, but kStaying sends the palette
                       // back to search.
                       t.palette->show();
                       t.palette->showHUD(kStaying);
                   },
                   [](PaletteTest& t) { t.scheduler.advance(Palette::kHudDuration); }, PaletteMode::search()},
        Transition{"hudNotOverYet",
                   [](PaletteTest& t) {
                       t.palette->show();
                       t.palette->showHUD(kClosing);
                   },
                   [](PaletteTest& t) { t.scheduler.advance(Palette::kHudDuration - std::chrono::milliseconds(1)); },
                   PaletteMode::hud(kClosing)},
        Transition{"showAfterShutdown", [](PaletteTest& t) { t.palette->shutdown(); }, showIt, PaletteMode::hidden()},
        Transition{"shutdownHides", edit, [](PaletteTest& t) { t.palette->shutdown(); }, PaletteMode::hidden()},
        Transition{"hudAfterShutdownStays",
                   [](PaletteTest& t) {
                       // Uses the message that would return to search. With kClosing the row would
                       // end hidden even if its timer outlived the shutdown.
                       t.palette->show();
                       t.palette->showHUD(kStaying);
                   },
                   [](PaletteTest& t) {
                       t.palette->shutdown();
                       // Moves past the message's end after the shutdown, so a timer still alive
                       // would bring the search back.
                       t.scheduler.advance(Palette::kHudDuration);
                   },
                   PaletteMode::hidden()}),
    [](const ::testing::TestParamInfo<Transition>& info) { return std::string(info.param.name); });

TEST_F(PaletteTest, ANewControllerHoldsThePendingDraftButStaysHidden)
{
    const Uuid revision = Uuid::generate();
    // Stored before make(), since the controller reads the pending draft while it is built.
    setPendingDraft(QStringLiteral("Half-written prompt"), revision, QStringLiteral("shorter"));
    Palette& subject = make();

    EXPECT_EQ(subject.mode(), PaletteMode::hidden());
    EXPECT_EQ(subject.draft(), u"Half-written prompt");
    EXPECT_EQ(subject.nudge(), u"shorter");
    EXPECT_EQ(subject.draftRevisionID(), revision);
    EXPECT_EQ(subject.selectedInstructionID(), instructionID());
    // A pending draft does not change where a plain show leads: the search opens, with the draft
    // held in reserve.
    subject.show();
    EXPECT_EQ(subject.mode(), PaletteMode::search());
    // Exactly one entry, so building the controller presented nothing and the show did so once.
    EXPECT_EQ(presents, (std::vector<Presentation>{{true, true}}));
    EXPECT_TRUE(jobs->isPresentationVisible());
}

TEST_F(PaletteTest, ANewControllerShowsTheRetainedLastResult)
{
    // The job starts and finishes before a palette exists, so the result must come from what the
    // coordinator retained.
    startJob();
    services.at(0)->answer.complete(success(QStringLiteral("Better prompt")));
    // The result is published through the event loop; without waiting here the palette could be
    // built too early to find it.
    ASSERT_TRUE(runEventLoopUntil([&] { return jobs->lastResult().has_value(); }));

    Palette& subject = make();
    EXPECT_EQ(subject.displayedResult(), jobs->lastResult());
}

TEST_F(PaletteTest, AssigningTheSameModeAgainTellsNoOne)
{
    Palette& subject = make();
    subject.show();
    int changes = 0;
    // Connected after show(), so the change into search is not counted.
    QObject::connect(&subject, &Palette::modeChanged, [&] { ++changes; });

    subject.showHUD(kClosing);
    // A separately built message with equal fields, so the comparison is by value. The count goes
    // from 0 to 1 with the first message, stays at 1 here and reaches 2 with kStaying.
    subject.showHUD(PaletteHUD{kClosing.tone, kClosing.title, kClosing.detail, false});
    EXPECT_EQ(changes, 1);
    subject.showHUD(kStaying);
    EXPECT_EQ(changes, 2);
}

TEST_F(PaletteTest, ShutdownRunsOnceAndStoresTheDraftOfTheEditor)
{
    Palette& subject = make();
    subject.openEditor(QStringLiteral("Keep me"), std::nullopt, std::nullopt);
    // Opening the editor has already stored the draft. Clearing it leaves shutdown as the step
    // that can put it back.
    settings->updateSettings([](AppSettings& document) { document.pendingDraft.reset(); });

    subject.shutdown();
    ASSERT_TRUE(settings->settings().pendingDraft.has_value());
    EXPECT_EQ(settings->settings().pendingDraft->text, u"Keep me");
    EXPECT_TRUE(subject.isShutdown());
    EXPECT_TRUE(subject.launcher().isShutdown());
    EXPECT_FALSE(jobs->isPresentationVisible());

    // The first shutdown has hidden the palette; the count must not rise when shutdown is called
    // again.
    const int hidden = orderOuts;
    subject.shutdown();
    EXPECT_EQ(orderOuts, hidden);
}

TEST_F(PaletteTest, ShutdownDropsTheSearchStillWaiting)
{
    Palette& subject = make();
    subject.show();
    // A match really exists, so an answer let through after the shutdown would fill the list
    // checked below.
    savePrompt(QStringLiteral("Summary"), QStringLiteral("Summarise this."));
    subject.setQuery(QStringLiteral("summary"));
    scheduler.advance(Palette::kSearchDebounce); // the store has the request
    subject.shutdown();
    deliver();
    // The search stays marked as running, because the answer that would end it was dropped.
    EXPECT_TRUE(subject.isSearching());
    EXPECT_TRUE(subject.savedPrompts().empty());
}

TEST_F(PaletteTest, OpenSettingsAndWorkspaceHideFirst)
{
    Palette& subject = make();
    subject.show();
    ASSERT_TRUE(subject.handleKey(PaletteKeyEvent::press(Qt::Key_Comma, Qt::ControlModifier), false));
    EXPECT_EQ(subject.mode(), PaletteMode::hidden());
    EXPECT_EQ(openedSections, std::vector<PaletteSettingsSection>{PaletteSettingsSection::General});

    subject.show();
    subject.openWorkspace();
    EXPECT_EQ(subject.mode(), PaletteMode::hidden());
    // Records whether the palette was shown at the moment the workspace opened; false proves that
    // hiding came first, which the final mode alone could not.
    EXPECT_EQ(workspaceOpenedWhileShown, std::vector<bool>{false});
}

TEST_F(PaletteTest, KeysReachNothingWhileHidden)
{
    Palette& subject = make();
    // False tells the caller that the key was not used, so it stays free for others.
    EXPECT_FALSE(subject.handleKey(PaletteKeyEvent::press(Qt::Key_Escape), false));
    EXPECT_FALSE(subject.handleKey(PaletteKeyEvent::press(Qt::Key_N, Qt::ControlModifier), false));
    EXPECT_EQ(subject.mode(), PaletteMode::hidden());
}

TEST_F(PaletteTest, EscapeHidesEvenWhileComposingAndCancelKeyCancelsTheGroup)
{
    Palette& subject = make();
    // Started before show(), which therefore opens the running mode and not the search.
    startJob();
    subject.show();
    ASSERT_EQ(subject.mode(), PaletteMode::running());

    // The true passed here says that text is being composed; neither cancelling nor Escape waits
    // for that. Cancelling merely marks the request in the group, and the palette stays up until
    // Escape hides it.
    EXPECT_TRUE(subject.handleKey(PaletteKeyEvent::press(Qt::Key_Period, Qt::ControlModifier), true));
    EXPECT_TRUE(jobs->group()->cancellationRequested);
    EXPECT_TRUE(subject.handleKey(PaletteKeyEvent::press(Qt::Key_Escape), true));
    EXPECT_EQ(subject.mode(), PaletteMode::hidden());
}

TEST_F(PaletteTest, TextCommandsOfTheEditorsMoveTheFocusOrFallBackToTheField)
{
    Palette& subject = make();
    subject.openEditor(QStringLiteral("Draft"), std::nullopt, std::nullopt);

    // With Shift held, a Tab moves the focus backwards, recorded as true in focusMoves.
    held = Qt::ShiftModifier;
    EXPECT_TRUE(subject.routeTextCommand(QStringLiteral("insertTab:")));
    EXPECT_EQ(focusMoves, std::vector<bool>{true});
    // focusMoves_ is the answer given to a focus request, while focusMoves records the requests.
    // Both false and nullopt leave the Tab unhandled, so the field gets it.
    focusMoves_ = false;
    EXPECT_FALSE(subject.routeTextCommand(QStringLiteral("insertTab:")));
    focusMoves_ = std::nullopt;
    EXPECT_FALSE(subject.routeTextCommand(QStringLiteral("insertTab:")));
    EXPECT_FALSE(subject.routeTextCommand(QStringLiteral("insertNewline:")));
    EXPECT_FALSE(subject.routeTextCommand(QStringLiteral("moveDown:")));

    // Shift+Tab, a key of its own on the desktop, moves back in every
    // editor; in the search field too, where Tab opens the editor instead.
    held = Qt::NoModifier;
    // Drops the requests made while the answer was false or nullopt, so the last check sees just
    // the two backward moves.
    focusMoves.clear();
    focusMoves_ = true;
    EXPECT_TRUE(subject.routeTextCommand(QStringLiteral("insertBacktab:")));
    subject.newPrompt();
    EXPECT_TRUE(subject.routeTextCommand(QStringLiteral("insertBacktab:")));
    // Moving back from the search field must not open the editor, which a plain Tab there does.
    EXPECT_EQ(subject.mode(), PaletteMode::search());
    EXPECT_EQ(focusMoves, (std::vector<bool>{true, true}));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
