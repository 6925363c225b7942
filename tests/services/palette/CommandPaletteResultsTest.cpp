/*
 * Checks what the palette shows once a request settles: a result with its copy status, the editor
 * with guidance, or a failure held until the palette is shown again. The fixture opens the editor
 * on a fixed draft and nudge. A test then submits, waits until the service has been called and
 * completes the answer by hand, so it decides whether the palette is visible at that moment. The
 * shared `services` list grows as attempts start, so its size before a submit is the index of the
 * next service. Many tests loop over a table on one palette, so a row starts from the state the
 * previous one left.
 */
#include "CommandPaletteTesting.h"

#include "models/improve/ScrivletError.h"

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

class PaletteResultsTest : public PaletteTest {
public:
    // Tests start in the editor with this draft and nudge. Several of them check both strings
    // again after hiding, reopening or regenerating, so changing the text here means changing
    // those expectations too.
    PaletteResultsTest()
    {
        make().openEditor(QStringLiteral("Fix the login bug"), std::nullopt, QStringLiteral("briefly"));
        palette->selectTarget(ImprovementTarget::defaultID());
    }

    // Submits from the palette and settles the attempt with `outcome`.
    void run(AttemptOutcome outcome)
    {
        // The size has to be read before submit(). With two services already listed, the new
        // attempt's service will be at index 2; a size read afterwards could already count it.
        const std::size_t index = services.size();
        palette->submit();
        // A failed ASSERT in a helper returns from the helper only and the calling test goes on,
        // which is why tests check the mode again after run().
        ASSERT_EQ(palette->mode(), PaletteMode::running());
        answer(std::move(outcome), index);
    }

    // Waits for the call of the `index`-th service (from 0).
    void awaitCall(std::size_t index)
    {
        // A service can be in the list before it has been called, so both conditions are awaited.
        // The size is tested first because `services[index]` would otherwise read past the end.
        ASSERT_TRUE(runEventLoopUntil([&] { return services.size() > index && services[index]->call; }));
    }

    // Settles one attempt without assuming that it was the last one. In a group of two targets the
    // job is still running after answer 0, so the wait also ends once the service at index 1
    // exists.
    void answer(AttemptOutcome outcome, std::size_t index)
    {
        awaitCall(index);
        services[index]->answer.complete(std::move(outcome));
        ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning() || services.size() > index + 1; }));
        // Handles the events still queued when the wait ends, so callers can check the palette
        // straight after this returns.
        drainPostedEvents();
    }
};

TEST_F(PaletteResultsTest, ACompleteOutputShowsTheResultWithItsCopyStatus)
{
    struct Case {
        const char* name;
        bool clipboardWorks;
        QString status;
    };
    for (const Case& row : {Case{"copied", true, QStringLiteral("Copied at completion")},
                            Case{"notCopied", false, QStringLiteral("Ready · not copied automatically")}}) {
        // Set before the request runs, because the copy being checked happens as the attempt
        // completes and not on a later command.
        pasteboard->acceptsWrites = row.clipboardWorks;
        palette->openEditor(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
        run(success(QStringLiteral("Fixed prompt")));
        // A refused clipboard write changes only the status line. The palette still opens on the
        // result, with its output selected.
        EXPECT_EQ(palette->mode(), PaletteMode::result()) << row.name;
        ASSERT_EQ(palette->outputs().size(), 1U) << row.name;
        EXPECT_EQ(palette->selectedOutput()->text, u"Fixed prompt") << row.name;
        EXPECT_EQ(palette->copyStatus(), row.status) << row.name;
        EXPECT_FALSE(settings->settings().pendingDraft) << row.name; // the coordinator took it
    }
}

TEST_F(PaletteResultsTest, ARequestWithoutOutputReturnsToTheEditorWithWhatHappened)
{
    struct Case {
        const char* name;
        bool cancel;
        AttemptOutcome outcome;
        QString guidance;
    };
    // The cancelled row has wording of its own. The two failure rows take their expected text from
    // the error's userMessage(), so they check that the palette passes the message on unchanged.
    const std::vector<Case> cases = {
        {"cancelled", true, cancellation(), QStringLiteral("Cancelled · your draft was kept.")},
        {"failed", false, failure(ScrivletError::improvementFailure(QStringLiteral("The agent stopped."))),
         ScrivletError::improvementFailure(QStringLiteral("The agent stopped.")).userMessage()},
        {"empty", false, failure(ScrivletError::emptyOutput()), ScrivletError::emptyOutput().userMessage()},
    };
    for (const Case& row : cases) {
        // The draft carries the row's name, so text left over from the previous row cannot satisfy
        // the draft check below.
        palette->openEditor(QStringLiteral("Source of ") + QString::fromLatin1(row.name), std::nullopt, std::nullopt);
        const std::size_t index = services.size();
        palette->submit();
        ASSERT_EQ(palette->mode(), PaletteMode::running()) << row.name;
        // The service must have been called before Ctrl+Period is pressed, so that the row cancels
        // an attempt under way and not one still waiting to start.
        awaitCall(index);
        if (row.cancel) {
            ASSERT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_Period, Qt::ControlModifier), false));
        }
        // The key press alone does not settle the attempt here. The service still has to answer,
        // with cancellation() in the cancelled row.
        answer(row.outcome, index);
        EXPECT_EQ(palette->mode(), PaletteMode::improve()) << row.name;
        EXPECT_EQ(palette->draft(), QStringLiteral("Source of ") + QString::fromLatin1(row.name)) << row.name;
        EXPECT_EQ(palette->guidance(), row.guidance) << row.name;
        ASSERT_TRUE(palette->recoveryContext()) << row.name;
        // The draft must be marked for persisting after a cancellation as well as after a failure.
        EXPECT_TRUE(palette->recoveryContext()->persistsDraft) << row.name;
    }
}

TEST_F(PaletteResultsTest, NothingSwitchesWhileHiddenAndShowResultOpensItLater)
{
    palette->submit();
    palette->hide();
    // Index 0 is right because nothing has been submitted before this test's own submit().
    answer(success(QStringLiteral("Fixed prompt")), 0);
    EXPECT_EQ(palette->mode(), PaletteMode::hidden());

    // With neither a group nor a result named, showResult() falls back to the last result the
    // coordinator retained, which the check on lastResult() confirms.
    palette->showResult(std::nullopt, std::nullopt);
    EXPECT_EQ(palette->mode(), PaletteMode::result());
    EXPECT_EQ(palette->displayedResult(), jobs->lastResult());
    EXPECT_EQ(palette->selectedOutput()->text, u"Fixed prompt");
}

// A tool that is not signed in, as the runtime reports it.
ImprovementRecovery signInRecovery()
{
    // Calls build equal values, so tests can compare a recovery with == across the palette, its
    // hand-off and a second call. The message is the sentence expected as guidance, and the action
    // goes with it.
    return ImprovementRecovery{ImprovementRecovery::Reason::AuthenticationRequired, QStringLiteral("claude"),
                               QStringLiteral("Quirn's selected native CLI requires authentication. Authenticate "
                                              "that CLI in a terminal before trying again."),
                               ImprovementRecovery::Action::NativeAuthentication};
}

TEST_F(PaletteResultsTest, AFailureWhileHiddenIsShownOnEveryReopening)
{
    const ImprovementRecovery recovery = signInRecovery();
    palette->submit();
    // Escape during a run hides the palette and leaves the request going, so the failure answered
    // next arrives while nothing is visible.
    ASSERT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_Escape), false));
    answer(failure(ScrivletError::improvementRecovery(recovery)), 0);
    EXPECT_EQ(palette->mode(), PaletteMode::hidden());

    // Neither a click elsewhere nor a hand-off lets it go.
    const std::vector<std::pair<const char*, std::function<void()>>> reopenings = {
        {"first", [&] { palette->hide(); }},
        {"after a click elsewhere", [&] { palette->openRecovery(std::nullopt); }},
        {"after opening the recovery", [] {}},
    };
    // `leave` runs at the end of a row, so a row's name tells how the row before it left the
    // palette. The checks under "after a click elsewhere" follow the hide() of "first", and the
    // last row has nothing to do.
    for (const auto& [reopening, leave] : reopenings) {
        palette->show();
        EXPECT_EQ(palette->mode(), PaletteMode::improve()) << reopening;
        EXPECT_EQ(palette->draft(), u"Fix the login bug") << reopening;
        EXPECT_EQ(palette->nudge(), u"briefly") << reopening;
        EXPECT_EQ(palette->guidance(), recovery.message) << reopening;
        EXPECT_EQ(palette->recovery(), recovery) << reopening;
        ASSERT_TRUE(palette->recoveryContext()) << reopening;
        EXPECT_TRUE(palette->recoveryContext()->persistsDraft) << reopening;
        leave();
    }
    // Exactly one entry: showing the failure three times must not open the recovery by itself,
    // only the openRecovery() call does.
    EXPECT_EQ(recoveriesOpened, std::vector<ImprovementRecovery>{recovery});
}

// However the palette is hidden, a failure's sentence comes back with its
// action: the palette never reopens as a retry without saying why.
TEST_F(PaletteResultsTest, EveryWayOfHidingKeepsTheFailuresSentenceWithItsAction)
{
    // The action takes the palette as an argument and returns nothing, which also allows
    // ASSERT_TRUE inside the lambdas, since that macro needs a void function.
    struct Hiding {
        const char* name;
        std::function<void(Palette&)> hide;
    };
    const std::vector<Hiding> hidings = {
        {"Escape", [](Palette& p) { ASSERT_TRUE(p.handleKey(PaletteKeyEvent::press(Qt::Key_Escape), false)); }},
        // The hot key and a click elsewhere.
        {"hot key", [](Palette& p) { p.hide(); }},
        {"Review Sign-In", [](Palette& p) { p.openRecovery(std::nullopt); }},
        {"Settings",
         [](Palette& p) {
             ASSERT_TRUE(p.handleKey(PaletteKeyEvent::press(Qt::Key_Comma, Qt::ControlModifier), false));
         }},
        {"Workspace", [](Palette& p) { p.openWorkspace(); }},
    };
    const ImprovementRecovery recovery = signInRecovery();
    // The failure can reach the palette by two routes, in view or after hiding, and both must end
    // in the same state. Five ways of hiding make ten requests, each hidden and reopened twice.
    for (const bool seenInView : {true, false}) {
        for (const Hiding& hiding : hidings) {
            const std::string name =
                std::string(hiding.name) + (seenInView ? " after a failure seen" : " after a failure while hidden");
            // Each combination starts a request of its own, so its failure is a new one and not
            // what the previous row left behind.
            palette->openEditor(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
            const std::size_t index = services.size();
            palette->submit();
            if (!seenInView) {
                palette->hide();
            }
            answer(failure(ScrivletError::improvementRecovery(recovery)), index);
            // Only the hidden route needs this. In view, the answer has already brought the editor
            // back.
            if (!seenInView) {
                palette->show();
            }
            ASSERT_EQ(palette->mode(), PaletteMode::improve()) << name;
            ASSERT_EQ(palette->guidance(), recovery.message) << name;

            // Twice: the sentence outlives more than one reopening.
            for (int round = 0; round < 2; ++round) {
                // The second round starts from a reopened palette instead of a newly failed
                // request. A failure that was used up by its first showing would pass round 0 and
                // fail round 1.
                hiding.hide(*palette);
                ASSERT_EQ(palette->mode(), PaletteMode::hidden()) << name;
                palette->show();
                EXPECT_EQ(palette->mode(), PaletteMode::improve()) << name;
                EXPECT_EQ(palette->draft(), u"Fix the login bug") << name;
                EXPECT_EQ(palette->guidance(), recovery.message) << name;
                EXPECT_EQ(palette->recovery(), recovery) << name;
            }
        }
    }
}

// "Review Sign-In" from a failure seen as it happened hides the palette; on
// reopening, the button comes back with the sentence that explains it.
TEST_F(PaletteResultsTest, AFailureSeenInViewKeepsItsSentenceWithItsActionAcrossTheRecovery)
{
    const ImprovementRecovery recovery = signInRecovery();
    palette->submit();
    answer(failure(ScrivletError::improvementRecovery(recovery)), 0);
    // The palette was visible when the answer came, so it switches to the editor at once, without
    // a show().
    ASSERT_EQ(palette->mode(), PaletteMode::improve());
    ASSERT_EQ(palette->guidance(), recovery.message);

    palette->openRecovery(std::nullopt);
    ASSERT_EQ(palette->mode(), PaletteMode::hidden());
    // The hand-off must carry the same recovery the palette displayed, and carry it once.
    ASSERT_EQ(recoveriesOpened, std::vector<ImprovementRecovery>{recovery});
    palette->show();
    EXPECT_EQ(palette->mode(), PaletteMode::improve());
    EXPECT_EQ(palette->recovery(), recovery);
    EXPECT_EQ(palette->guidance(), recovery.message);
}

TEST_F(PaletteResultsTest, AFailureHeldWhileHiddenEndsWithANewStart)
{
    // `mode` is where each kind of start leads: a new prompt goes to search, while another text or
    // the pending draft opens the editor.
    struct Case {
        const char* name;
        std::function<void(Palette&)> start;
        PaletteMode mode;
    };
    const std::vector<Case> cases = {
        {"new prompt", [](Palette& p) { p.newPrompt(); }, PaletteMode::search()},
        {"another text", [](Palette& p) { p.openEditor(QStringLiteral("Other"), std::nullopt, std::nullopt); },
         PaletteMode::improve()},
        {"the pending draft", [](Palette& p) { p.continueDraft(); }, PaletteMode::improve()},
    };
    for (const Case& row : cases) {
        palette->openEditor(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
        const std::size_t index = services.size();
        palette->submit();
        palette->hide();
        answer(failure(ScrivletError::improvementRecovery(signInRecovery())), index);
        palette->show();
        // Makes sure the failure really was held and shown. Without this the final check could
        // pass although nothing had been there to drop.
        ASSERT_EQ(palette->guidance(), signInRecovery().message) << row.name;

        row.start(*palette);
        EXPECT_EQ(palette->mode(), row.mode) << row.name;
        // Hiding and showing once more is the point of the test. A start that only cleared the
        // visible sentence, but kept the failure held, would bring it back here.
        palette->hide();
        palette->show();
        EXPECT_NE(palette->guidance(), signInRecovery().message) << row.name;
    }
}

TEST_F(PaletteResultsTest, OnlyTheGroupFollowedIntoHidingIsHeld)
{
    // `start` receives the fixture and not just the palette, because one row has to start a job
    // that the palette did not submit.
    struct Case {
        const char* name;
        std::function<void(PaletteResultsTest&)> start;
    };
    const std::vector<Case> cases = {
        // Another window's request, started while the palette was hidden.
        {"not followed",
         [](PaletteResultsTest& t) {
             // The order matters: the palette is hidden before the job starts, so it was not
             // following the group when it went out of sight.
             t.palette->hide();
             t.startJob();
         }},
        // Hidden from the editor, with a new draft, while the request ran.
        {"left for a new draft",
         [](PaletteResultsTest& t) {
             t.palette->submit();
             t.palette->openEditor(QStringLiteral("A new draft"), std::nullopt, std::nullopt);
             // Opening the new draft took the palette off the running request, so at this point it
             // hides from an editor and not from the run. The failure that comes later must not
             // replace the new draft's state.
             t.palette->hide();
         }},
    };
    for (const Case& row : cases) {
        palette->openEditor(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
        const std::size_t index = services.size();
        row.start(*this);
        answer(failure(ScrivletError::improvementRecovery(signInRecovery())), index);
        palette->show();
        // Both halves have to be absent. A recovery without its sentence, or a sentence without
        // its recovery, would mean that the failure leaked into an unrelated view.
        EXPECT_FALSE(palette->recoveryContext()) << row.name;
        EXPECT_EQ(palette->guidance(), std::nullopt) << row.name;
    }
}

TEST_F(PaletteResultsTest, ShowResultWithoutAResultReturnsToSearch)
{
    struct Case {
        const char* name;
        std::optional<Uuid> groupID;
        std::optional<Uuid> resultID;
        QString guidance;
    };
    const QString gone = QStringLiteral("This result is no longer available. Open History to find retained prompts.");
    // Naming no result and naming one that cannot be found are told apart. Newly generated IDs
    // match nothing, so a group ID alone already gives the second sentence.
    const std::vector<Case> cases = {
        {"noIDs", std::nullopt, std::nullopt, QStringLiteral("No retained result is available.")},
        {"groupOnly", Uuid::generate(), std::nullopt, gone},
        {"unknownIDs", Uuid::generate(), Uuid::generate(), gone},
    };
    for (const Case& row : cases) {
        // Every row starts from a hidden palette, so showResult() has to open search itself and
        // cannot pass on the mode the previous row left.
        palette->hide();
        palette->showResult(row.groupID, row.resultID);
        EXPECT_EQ(palette->mode(), PaletteMode::search()) << row.name;
        EXPECT_EQ(palette->guidance(), row.guidance) << row.name;
        EXPECT_TRUE(palette->launcher().isChoosing()) << row.name;
    }
}

TEST_F(PaletteResultsTest, CopyingSaysWhetherTheClipboardTookIt)
{
    struct Case {
        const char* name;
        std::function<void(PaletteResultsTest&)> arrange;
        bool keep;
        QString guidance;
    };
    const QString copied = QStringLiteral("Copied · paste manually.");
    const QString refused = QStringLiteral("Not copied. Try Copy again.");
    // The rows share one result and run in this order. The loop restores the clipboard flag before
    // each row but cannot undo beginShutdown(), so the shutdown row has to stay last.
    const std::vector<Case> cases = {
        {"copy", {}, false, copied},
        {"keepAndCopy", {}, true, copied},
        {"writeFailed", [](PaletteResultsTest& t) { t.pasteboard->acceptsWrites = false; }, false, refused},
        {"shutdown", [](PaletteResultsTest& t) { t.jobs->beginShutdown(); }, true, refused},
    };
    run(success(QStringLiteral("Fixed prompt")));
    for (const Case& row : cases) {
        pasteboard->acceptsWrites = true;
        // The first two rows have an empty function, and calling an empty std::function throws.
        if (row.arrange) {
            row.arrange(*this);
        }
        palette->copySelected(row.keep);
        EXPECT_EQ(palette->guidance(), row.guidance) << row.name;
    }
}

TEST_F(PaletteResultsTest, AnIncompleteOutputCanBeCopiedButNotKept)
{
    struct Case {
        const char* name;
        AttemptOutcome outcome;
        QString copied;
    };
    // Long enough to be cut: the palette keeps only part of these 200,000 characters and treats
    // the output as truncated.
    const QString longAnswer(200'000, QLatin1Char('a'));
    const std::vector<Case> cases = {
        {"incomplete", success(QStringLiteral("Half an answer"), std::nullopt, true),
         QStringLiteral("Copied · paste manually.")},
        // Only the kept part of a longer answer reaches the clipboard.
        {"cut", success(longAnswer), QStringLiteral("Copied (truncated) · paste manually.")},
    };
    for (const Case& row : cases) {
        palette->openEditor(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
        run(row.outcome);
        ASSERT_EQ(palette->mode(), PaletteMode::result()) << row.name;
        // Asks to keep the output as well. Both rows are refused, since a truncated answer counts
        // as incomplete just like one the service reported as such.
        palette->copySelected(true);
        EXPECT_EQ(palette->guidance(),
                  QStringLiteral("Incomplete output cannot be kept. Use More Options to save an acknowledged capture."))
            << row.name;
        // Return copies without keeping.
        palette->primaryAction();
        EXPECT_EQ(palette->guidance(), row.copied) << row.name;
        // Compared with the selected output and not with the text that was sent, because for the
        // cut row the clipboard holds the shortened text.
        EXPECT_EQ(pasteboard->text, palette->selectedOutput()->text) << row.name;
    }
}

TEST_F(PaletteResultsTest, OutputKeysSelectOnlyListedOutputs)
{
    // Submitted straight to the coordinator, because the test needs two targets in one group and
    // the palette did not start this request.
    ASSERT_TRUE(jobs->submit(QStringLiteral("Two answers"), makeInstruction(), std::nullopt,
                             {makeTarget(QStringLiteral("First")), makeTarget(QStringLiteral("Second"))},
                             std::nullopt));
    // On being shown again, the palette takes up the group that is running, although it was
    // submitted elsewhere.
    palette->hide();
    palette->show();
    ASSERT_EQ(palette->mode(), PaletteMode::running());
    answer(success(QStringLiteral("One")), 0);
    answer(success(QStringLiteral("Two")), 1);
    ASSERT_EQ(palette->mode(), PaletteMode::result());
    ASSERT_EQ(palette->outputs().size(), 2U);
    // Two outputs finished but the clipboard holds one text, so the status speaks of one result.
    EXPECT_EQ(palette->copyStatus(), QStringLiteral("One result copied at completion"));

    EXPECT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_2, Qt::ControlModifier), false));
    EXPECT_EQ(palette->selectedOutput()->text, u"Two");
    // There is no third output, so the key is reported as not handled instead of selecting
    // something out of range.
    EXPECT_FALSE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_3, Qt::ControlModifier), false));
    EXPECT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_1, Qt::ControlModifier), false));
    EXPECT_EQ(palette->selectedOutput()->text, u"One");
}

TEST_F(PaletteResultsTest, RegenerateReopensTheEditorOnTheShownRequest)
{
    run(success(QStringLiteral("Fixed prompt")));
    // Replaces both the draft and the nudge, so the texts checked at the end can only have come
    // from the shown result's request.
    palette->openEditor(QStringLiteral("Something else"), std::nullopt, std::nullopt);
    palette->showResult(std::nullopt, std::nullopt);
    ASSERT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_R, Qt::ControlModifier), false));
    EXPECT_EQ(palette->mode(), PaletteMode::improve());
    EXPECT_EQ(palette->draft(), u"Fix the login bug");
    EXPECT_EQ(palette->nudge(), u"briefly");
}

TEST_F(PaletteResultsTest, CompareReceivesWhatEachModeShows)
{
    const auto defaultID = instructionID();
    // This query is set while the editor is open. Compare must pass on the draft, so the query
    // must not turn up below.
    palette->setQuery(QStringLiteral("ignored in improve"));
    // Improve: the draft, its instruction and its nudge, the draft stored first.
    settings->updateSettings([](AppSettings& document) { document.pendingDraft.reset(); });
    EXPECT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_Return, Qt::AltModifier), false));
    ASSERT_EQ(compared.size(), 1U);
    EXPECT_EQ(compared.back(), (Compared{QStringLiteral("Fix the login bug"), defaultID, QStringLiteral("briefly")}));
    // The pending draft was cleared just before the key press, so finding one now shows that
    // opening Compare stored it.
    EXPECT_TRUE(settings->settings().pendingDraft);
    EXPECT_EQ(palette->mode(), PaletteMode::hidden());

    // Search: the query with the default instruction and no nudge.
    palette->show();
    palette->setQuery(QStringLiteral("a query"));
    EXPECT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_L, Qt::ControlModifier), false));
    EXPECT_EQ(compared.back(), (Compared{QStringLiteral("a query"), defaultID, std::nullopt}));

    // A blank search or draft is no prompt: Compare keeps what was typed there.
    for (const QString& blank : {QString(), QStringLiteral(" \n")}) {
        palette->show();
        palette->setQuery(blank);
        EXPECT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_L, Qt::ControlModifier), false));
        // A blank text drops the instruction as well as the prompt. After openEditor() below, the
        // nudge "briefly" is dropped too, so Compare receives three empty values.
        EXPECT_EQ(compared.back(), (Compared{std::nullopt, std::nullopt, std::nullopt}));
        palette->openEditor(blank, std::nullopt, QStringLiteral("briefly"));
        EXPECT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_Return, Qt::AltModifier), false));
        EXPECT_EQ(compared.back(), (Compared{std::nullopt, std::nullopt, std::nullopt}));
    }

    // Result: the selected output with the request's instruction.
    palette->openEditor(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    run(success(QStringLiteral("Fixed prompt")));
    palette->openCompare();
    // From a result, Compare gets the output's text and not the draft that produced it, with the
    // instruction of the request and no nudge.
    EXPECT_EQ(compared.back(), (Compared{QStringLiteral("Fixed prompt"), jobs->group()->instruction.id, std::nullopt}));
}

TEST_F(PaletteResultsTest, AShownResultDeletedFromHistoryReturnsToSearch)
{
    run(success(QStringLiteral("Fixed prompt")));
    palette->showResult(std::nullopt, std::nullopt);
    ASSERT_TRUE(palette->displayedResult());
    // Stored before the result is shown again, so that the end of the test can check that the
    // query outlives the deletion.
    palette->setQuery(QStringLiteral("kept query"));
    palette->showResult(std::nullopt, std::nullopt);
    ASSERT_EQ(palette->mode(), PaletteMode::result());

    bool committed = false;
    // The observer writes to a local variable by reference, so it is removed by its token as soon
    // as the commit has been seen.
    const Uuid token = history->observeCommittedDeletion([&](const std::set<Uuid>&) { committed = true; });
    history->removeStub(jobs->group()->stubID);
    ASSERT_TRUE(runEventLoopUntil([&] { return committed; }));
    history->removeDeletionObserver(token);
    // A wait of its own: the commit being reported does not mean that the palette has already
    // reacted to it.
    ASSERT_TRUE(runEventLoopUntil([&] { return palette->mode() == PaletteMode::search(); }));

    EXPECT_FALSE(palette->displayedResult());
    EXPECT_TRUE(palette->outputs().empty());
    EXPECT_EQ(palette->query(), u"kept query");
    EXPECT_EQ(palette->guidance(), QStringLiteral("This result was deleted. Open History to find retained prompts."));
}

TEST_F(PaletteResultsTest, RestoringTheClipboardWithoutAReceiptSaysItIsGone)
{
    palette->restorePreviousClipboard();
    EXPECT_EQ(palette->guidance(), QStringLiteral("Previous clipboard is no longer available."));
    // The height is defined even though this test has shown no result.
    EXPECT_EQ(palette->resultHeight(), 200);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
