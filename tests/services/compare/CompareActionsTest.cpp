// The Compare controller's actions through the real job coordinator: Run All,
// rerun, select, keep, copy, save, cancel and the hand-overs, each with the
// one line of guidance it leaves.
#include "services/compare/CompareTesting.h"

#include "support/Printers.h"
#include "support/ProcessChecks.h"

#include <gtest/gtest.h>

#include <functional>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Kind = ImprovementAttemptPhase::Kind;
using Outcome = ClipboardBroker::Outcome;
using Stage = ComparePresentationStage;
using test::historyResponse;
using test::historyStub;
using test::responseMetadata;
using test::success;

const QString kCleanup = QStringLiteral(
    "Quirn cleanup could not be confirmed. Native work or effects may remain. Inspect the project and integrations "
    "before restarting or starting another attempt. This request will not be replayed. Improve runs again after "
    "Scrivlet is restarted.");
const QString kRunning =
    QStringLiteral("A job is already running. View its results or cancel it before submitting another.");
const QString kIncompleteDraft = QStringLiteral(
    "Enter a prompt, choose an instruction and select one to three targets. Prompts allow 262,144 bytes; nudges "
    "allow 4,096 bytes.");
const QString kTargetsChanged =
    QStringLiteral("Configured targets changed. Review the displayed choices, then press Run All or Rerun again.");
const QString kNoConfiguration =
    QStringLiteral("Choose a current configuration for this target, then press Rerun after the job settles.");

// Adds History helpers to the shared controller fixture, which supplies the window, the
// coordinator, the settings and the fakes used below. The tests refer to fake services by the
// order in which they were started, so an index passed to answer, called or settleAll counts the
// attempts since the test began.
class CompareActionsTest : public test::CompareControllerTest {
protected:
    // Waits until history committed what was queued.
    void settleHistory()
    {
        // The order matters: events posted by the flush are delivered only by a drain that comes
        // after it.
        history->flush();
        test::drainPostedEvents();
    }

    // The History entry of the current group, as the History view hands it over.
    std::pair<PromptStub, QList<StubResponse>> historyEntry()
    {
        settleHistory();
        const Uuid stubID = coordinator->group()->stubID;
        PromptStub stub;
        for (const PromptStub& candidate : history->stubs()) {
            if (candidate.id == stubID) {
                stub = candidate;
            }
        }
        // Without a match the stub keeps its default value and this reports it. It is an
        // expectation because a fatal assertion cannot be used in a function that returns a value.
        EXPECT_EQ(stub.id, stubID);
        QList<StubResponse> listed;
        for (const StubResponse& response : responses()) {
            listed.append(response);
        }
        return {stub, listed};
    }
};

TEST_F(CompareActionsTest, AnUnconfirmedCleanupStopsRunAllAndRerun)
{
    CompareWindowController& window = compare();
    runDraft();
    // The failed attempt raises the coordinator's flag, and from then on the window refuses both
    // ways of starting work.
    answer(0, test::failure(ScrivletError::cleanupUnconfirmed()));
    ASSERT_TRUE(jobs().cleanupUnconfirmed());
    const std::size_t before = services.size();
    const Uuid groupID = jobs().group()->id;

    window.submit();
    EXPECT_EQ(window.guidance(), kCleanup);
    window.toggleTarget(configuredIDs().at(3));  // another message in the line
    window.rerun(column(0));
    EXPECT_EQ(window.guidance(), kCleanup);
    // Pressed again, the same sentence is shown again: the press is seen.
    EXPECT_EQ(window.repeatedRefusals(), 0);
    window.submit();
    window.rerun(column(0));
    // The count rises when a refusal finds its own sentence already shown. The first submit and
    // rerun had another message between them and added nothing; these two follow the same sentence
    // and add one each.
    EXPECT_EQ(window.repeatedRefusals(), 2);
    EXPECT_EQ(window.guidance(), kCleanup);
    // The same group and the same number of services show that none of the four refused presses
    // started anything.
    EXPECT_EQ(jobs().group()->id, groupID);
    EXPECT_EQ(services.size(), before);
}

// Without a keeper that can run, Run All says why before anything is pressed,
// refuses in the same words, and offers nothing that cannot bring it back.
TEST_F(CompareActionsTest, WithoutARunnableKeeperNothingRunsAndNoRecoveryIsOffered)
{
    CompareWindowController& window = compare();
    window.setSource(QStringLiteral("Fix it"));
    ASSERT_TRUE(window.canSubmit());
    ASSERT_TRUE(window.offersProviders());
    // Both cases leave the first member of the location empty; the last member tells a file that
    // is there but cannot be run from a missing one.
    const struct {
        const char* name;
        childkeeper::Location keeper;
        QString sentence;
    } cases[] = {
        {"missing", {{}, QStringLiteral("/opt/scrivlet/bin")},
         QStringLiteral("scrivlet-keeper is missing beside scrivlet in /opt/scrivlet/bin. No agent tool runs until it "
                        "is back there.")},
        {"not executable", {{}, QStringLiteral("/opt/scrivlet/bin"), true},
         QStringLiteral("scrivlet-keeper beside scrivlet in /opt/scrivlet/bin cannot be run: it is not an executable "
                        "file. No agent tool runs until it can be run.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds for one turn of the loop. When it goes out of scope the earlier keeper is back,
        // which the checks after the loop rely on.
        const test::KeeperAt keeper(c.keeper);
        EXPECT_EQ(window.keeperNotice(), c.sentence) << "said before a run";
        EXPECT_FALSE(window.canSubmit());
        EXPECT_FALSE(window.offersProviders());
        EXPECT_FALSE(window.offersAgentSetup());
        // Repeats add up over both cases, so the check is on the increase, not the total. The
        // first submit shows the sentence; the second finds it there and adds one.
        const int repeated = window.repeatedRefusals();
        window.submit();
        EXPECT_EQ(window.guidance(), c.sentence);
        window.submit();
        EXPECT_EQ(window.repeatedRefusals(), repeated + 1);
        EXPECT_FALSE(jobs().group().has_value()) << "nothing was submitted";
        EXPECT_TRUE(services.empty());
        window.toggleTarget(configuredIDs().at(3));  // another message in the line
    }
    EXPECT_EQ(window.keeperNotice(), std::nullopt);
    EXPECT_TRUE(window.offersProviders());
}

TEST_F(CompareActionsTest, RunAllWhileAJobRunsIsRefused)
{
    CompareWindowController& window = compare();
    runDraft();
    const Uuid groupID = jobs().group()->id;
    window.setSource(QStringLiteral("Another"));
    window.submit();
    EXPECT_EQ(window.guidance(), kRunning);
    EXPECT_EQ(jobs().group()->id, groupID);
}

TEST_F(CompareActionsTest, RunAllWithChangedTargetsShowsTheChoiceFirstThenRunsWhatRemains)
{
    CompareWindowController& window = compare();
    const QList<Uuid> ids = configuredIDs();
    window.setSource(QStringLiteral("Fix it"));
    // Switches off the second of the three targets chosen by default, after the window has already
    // taken up its selection.
    ASSERT_TRUE(settings->setImprovementTargetMetadata(ids.at(1), false, std::nullopt));

    window.submit();
    EXPECT_EQ(window.guidance(), kTargetsChanged);
    EXPECT_FALSE(jobs().group().has_value()) << "nothing was submitted";
    // The first press only drops the missing target and shows what is left; it takes another press
    // to run the smaller selection.
    EXPECT_EQ(window.targetSelection().ids(), (QList<Uuid>{ids.at(0), ids.at(2)}));
    EXPECT_EQ(window.stage(), Stage::Compose);

    window.submit();
    ASSERT_TRUE(jobs().group().has_value());
    ASSERT_EQ(jobs().group()->attempts.size(), 2);
    EXPECT_EQ(jobs().group()->attempts.at(0).target.id, ids.at(0));
    EXPECT_EQ(jobs().group()->attempts.at(1).target.id, ids.at(2));
    EXPECT_EQ(window.guidance(), std::nullopt);
}

TEST_F(CompareActionsTest, RunAllRefusalsNameWhatIsMissing)
{
    ImprovementInstruction blank = test::makeInstruction(QStringLiteral("   "));
    blank.name = QStringLiteral("Blank");
    settings->addInstruction(blank);
    // This is 65,513 bytes, which alone is within the 65,536 allowed. The one-byte nudge and the
    // text that joins it to the instruction must together add at least 24 bytes to go over, as the
    // last case expects.
    ImprovementInstruction large = test::makeInstruction(QString(65'536 - 23, QLatin1Char('i')));
    large.name = QStringLiteral("Large");
    settings->addInstruction(large);
    CompareWindowController& window = compare();

    struct Case {
        const char* name;
        QString source;
        QString nudge;
        std::optional<Uuid> instructionID;
        QString guidance;
    };
    const std::vector<Case> cases = {
        {"a prompt of white space", QStringLiteral(" \n "), QString(), instruction.id, kIncompleteDraft},
        {"no instruction", QStringLiteral("Fix"), QString(), std::nullopt, kIncompleteDraft},
        {"the coordinator refuses a blank instruction", QStringLiteral("Fix"), QString(), blank.id,
         QStringLiteral("The job was not accepted. Check Providers and the current job before trying again.")},
        {"the instruction with its nudge is too long", QStringLiteral("Fix"), QStringLiteral("x"), large.id,
         QStringLiteral("The instruction with its nudge allows 65,536 bytes. Shorten the nudge or choose a shorter "
                        "instruction.")},
    };
    // The cases share one window, so each sets source, nudge and instruction; nothing may carry
    // over from the row before.
    for (const Case& item : cases) {
        window.setSource(item.source);
        window.setNudge(item.nudge);
        window.setInstructionID(item.instructionID);
        window.submit();
        EXPECT_EQ(window.guidance(), item.guidance) << item.name;
        EXPECT_FALSE(jobs().group().has_value()) << item.name;
        // A refused draft belongs to no group, so it still counts as edited and stays for
        // correction.
        EXPECT_TRUE(window.draftHasEdits()) << item.name;
    }
    // The same instruction without the nudge fits.
    window.setNudge(QString());
    // Source and instruction are still those of the last case, so the nudge alone made the
    // difference between refusal and acceptance.
    window.submit();
    EXPECT_TRUE(jobs().group().has_value());
}

TEST_F(CompareActionsTest, RunAllHandsTheDraftOverAsTyped)
{
    struct Case {
        const char* name;
        QString nudge;
        std::optional<QString> received;
    };
    const std::vector<Case> cases = {
        {"an empty nudge is none", QString(), std::nullopt},
        {"a nudge of one space is passed unchanged", QStringLiteral(" "), QStringLiteral(" ")},
    };
    CompareWindowController& window = compare();
    const QList<Uuid> ids = configuredIDs();
    // The selection starts as A, B, C. Removing A leaves B, C; removing B leaves C; adding A again
    // puts it at the end, so the attempts must come in the order C, A and not in the configured
    // order.
    window.toggleTarget(ids.at(0));
    window.toggleTarget(ids.at(1));
    window.toggleTarget(ids.at(0));  // chosen order: C, A
    std::size_t first = 0;
    for (const Case& item : cases) {
        // Leading spaces and the line ending must arrive as they are: neither the window nor the
        // coordinator may trim or normalise the prompt.
        window.setSource(QStringLiteral("  Fix the bug\r\n"));
        window.setNudge(item.nudge);
        const Uuid revision = window.draftRevisionID();
        window.submit();
        ASSERT_TRUE(jobs().group().has_value()) << item.name;
        const ImprovementJobGroup& group = *jobs().group();
        EXPECT_EQ(group.source, QStringLiteral("  Fix the bug\r\n")) << item.name;
        EXPECT_EQ(group.nudge, item.received) << item.name;
        EXPECT_EQ(group.instruction.id, instruction.id) << item.name;
        EXPECT_EQ(group.instruction.instructionText, instruction.instructionText) << item.name;
        ASSERT_EQ(group.attempts.size(), 2) << item.name;
        EXPECT_EQ(group.attempts.at(0).target.id, ids.at(2)) << item.name;
        EXPECT_EQ(group.attempts.at(1).target.id, ids.at(0)) << item.name;

        EXPECT_EQ(window.stage(), Stage::Results) << item.name;
        // Submitting ties the draft to the new group; with that link and no later change the draft
        // counts as having no edits.
        EXPECT_EQ(window.draftGroupID(), group.id) << item.name;
        EXPECT_FALSE(window.draftHasEdits()) << item.name;
        EXPECT_EQ(window.draftRevisionID(), revision) << "the submitted revision stays until the next edit";
        EXPECT_EQ(window.source(), QStringLiteral("  Fix the bug\r\n")) << "the draft is kept";
        // Both attempts must end before the next case, whose submit would otherwise be refused
        // because a job is running. Each case uses two services, hence the step of two.
        settleAll(first, {success(QStringLiteral("one")), success(QStringLiteral("two"))});
        first += 2;
    }
}

TEST_F(CompareActionsTest, RunAllFromAHistoryEntryLeavesIt)
{
    CompareWindowController& window = compare();
    const PromptStub stub = historyStub();
    window.showHistory(stub, {historyResponse(stub, QStringLiteral("Old"))});
    ASSERT_TRUE(window.isHistorical());
    // Submitting from a History entry uses the entry's prompt as the draft, with the targets now
    // selected, so three columns appear in place of the single old response.
    window.submit();
    EXPECT_FALSE(window.isHistorical());
    EXPECT_TRUE(window.historicalResponses().isEmpty());
    ASSERT_TRUE(jobs().group().has_value());
    EXPECT_EQ(jobs().group()->source, QStringLiteral("An old prompt"));
    EXPECT_EQ(window.columns().size(), 3);
    EXPECT_EQ(window.columns().at(0).id, jobs().group()->attempts.at(0).id);
}

TEST_F(CompareActionsTest, RerunNeedsACurrentConfigurationAndKeepsTheColumnsTarget)
{
    CompareWindowController& window = compare();
    const QList<Uuid> ids = configuredIDs();
    runDraft();
    settleAll(0, {success(QStringLiteral("a")), success(QStringLiteral("b")), success(QStringLiteral("c"))});

    // The column's own target was removed and nothing else was chosen.
    ASSERT_TRUE(settings->removeImprovementTarget(ids.at(1)));
    window.refreshTargets(false);
    // A copy of the column as it was before any rerun. Later lines pass it in again and compare
    // the new column with it.
    const CompareWindowController::Column removed = column(1);
    EXPECT_EQ(window.rerunChoice(removed), std::nullopt);
    window.rerun(removed);
    EXPECT_EQ(window.guidance(), kNoConfiguration);

    // A choice that has since been removed reads as none, and stays.
    window.setRerunChoice(removed.targetID, ids.at(2));
    ASSERT_TRUE(settings->removeImprovementTarget(ids.at(2)));
    window.refreshTargets(false);
    window.rerun(removed);
    EXPECT_EQ(window.guidance(), kNoConfiguration);
    EXPECT_EQ(window.rerunChoices().value(removed.targetID), ids.at(2));

    // Another configuration: the attempt keeps its place and the column's target.
    window.setRerunChoice(removed.targetID, ids.at(3));
    EXPECT_EQ(window.rerunChoice(removed), ids.at(3));
    EXPECT_EQ(window.rerunChoice(column(0)), ids.at(0)) << "without a choice, the column's own target";
    // Leaves the results, so that the stage check below shows the rerun itself brings them back.
    window.edit();
    window.rerun(removed);
    EXPECT_EQ(window.guidance(), std::nullopt);
    EXPECT_EQ(window.stage(), Stage::Results);
    const CompareWindowController::Column rerun = column(1);
    EXPECT_NE(rerun.id, removed.id);
    // The rerun ran on D, yet the column still reports the target it started with: that is the key
    // under which its choice is stored, so a further rerun finds it.
    EXPECT_EQ(rerun.targetID, removed.targetID);
    EXPECT_EQ(rerun.name, QStringLiteral("Target D"));
    EXPECT_TRUE(rerun.phase.isActive());
    const ImprovementTarget& ran = jobs().group()->attempts.at(1).target;
    // With B and C removed the settings hold A and D, so index 1 is D.
    EXPECT_EQ(ran.configuration, settings->configuredImprovementTargets().at(1).configuration);
    EXPECT_TRUE(ran.enabled);
    EXPECT_FALSE(ran.isPrimary);
    EXPECT_EQ(window.rerunChoices().size(), 1) << "rerun choices are left as they are";

    // While running, and while a History entry is shown, a rerun is ignored without a word.
    window.rerun(column(0));
    EXPECT_EQ(window.guidance(), std::nullopt);
    // Three attempts of the first run and one rerun make this the fourth service, index 3.
    answer(3, success(QStringLiteral("d")));
    window.showHistory(historyStub(), {});
    window.rerun(rerun);
    EXPECT_EQ(window.guidance(), std::nullopt);
    // Still four, so neither of the two ignored reruns started a service.
    EXPECT_EQ(services.size(), 4u);
}

// A rerun choice belongs to the group it was made in: a new group, from
// Edit & rerun's Run All or from the palette, shows and reruns each column
// on its own target; within the group the choice outlives its rerun.
TEST_F(CompareActionsTest, ANewGroupsColumnsRerunOnTheirOwnTargets)
{
    CompareWindowController& window = compare();
    const QList<Uuid> ids = configuredIDs();
    const struct {
        const char* name;
        std::function<void()> startGroup;
    } cases[] = {
        {"Edit & rerun, then Run All",
         [&] {
             window.edit();
             window.submit();
         }},
        {"a run the palette started",
         [&] {
             // Goes straight to the coordinator, past the window, so the window has to follow a
             // group it did not start. A failed assertion here leaves only the lambda, which is
             // why the loop checks that a job is running.
             ASSERT_TRUE(jobs().submit(QStringLiteral("From the palette"), instruction, std::nullopt,
                                       window.selectedTargets(), std::nullopt));
         }},
    };
    runDraft();
    // Index of the next service to answer. The first group takes 0 to 2; the first case then takes
    // 3 for the rerun on D, 4 to 6 for the new group and 7 for the last rerun; the second case
    // takes 8, 9 to 11 and 12.
    std::size_t attempt = 0;
    settleAll(attempt, {success(QStringLiteral("a")), success(QStringLiteral("b")), success(QStringLiteral("c"))});
    attempt += 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.setRerunChoice(column(0).targetID, ids.at(3));
        window.rerun(column(0));
        settleAll(attempt++, {success(QStringLiteral("d"))});
        ASSERT_EQ(column(0).name, QStringLiteral("Target D"));
        EXPECT_EQ(window.rerunChoice(column(0)), ids.at(3)) << "the choice outlives its rerun";

        c.startGroup();
        ASSERT_TRUE(jobs().isRunning()) << "no new group";
        settleAll(attempt, {success(QStringLiteral("e")), success(QStringLiteral("f")), success(QStringLiteral("g"))});
        attempt += 3;
        ASSERT_EQ(column(0).name, QStringLiteral("Target A"));
        // The choices are dropped with the old group: had the one for A stayed, the rerun below
        // would go to D again.
        EXPECT_TRUE(window.rerunChoices().isEmpty());
        EXPECT_EQ(window.rerunChoice(column(0)), ids.at(0));
        window.rerun(column(0));
        ASSERT_TRUE(jobs().isRunning());
        EXPECT_EQ(jobs().group()->attempts.at(0).target.name, QStringLiteral("Target A"));
        settleAll(attempt++, {success(QStringLiteral("h"))});
    }
}

TEST_F(CompareActionsTest, ARerunTheCoordinatorRefusesIsSaid)
{
    CompareWindowController& window = compare();
    runDraft();
    settleAll(0, {success(QStringLiteral("a")), success(QStringLiteral("b")), success(QStringLiteral("c"))});
    const CompareWindowController::Column first = column(0);
    // Once its History entry is gone the group cannot take another attempt. The refusal comes from
    // the coordinator, and the window has to put it into words.
    deleteStub(jobs().group()->stubID);
    window.rerun(first);
    EXPECT_EQ(window.guidance(),
              QStringLiteral("This target could not be rerun. Check Providers and the current job, then choose a "
                             "configuration again."));
}

TEST_F(CompareActionsTest, EveryClipboardOutcomeHasItsSentence)
{
    // The loop checks only the rows given here, so a new outcome needs a row of its own.
    const std::vector<std::pair<Outcome, QString>> cases = {
        {Outcome::Written, QStringLiteral("Copied to clipboard.")},
        {Outcome::Stale,
         QStringLiteral("This result is no longer available. Reopen History to select an existing response.")},
        {Outcome::Reserved, QStringLiteral("A paste is using the clipboard. Try Copy again after it finishes.")},
        {Outcome::ClipboardChanged, QStringLiteral("The clipboard changed. Press Copy again when ready.")},
        {Outcome::WriteFailed,
         QStringLiteral("The clipboard could not be written. The result is still available here.")},
        {Outcome::Shutdown, QStringLiteral("Scrivlet is shutting down.")},
    };
    for (const auto& [outcome, sentence] : cases) {
        EXPECT_EQ(CompareWindowController::copyGuidance(outcome), sentence);
    }
}

TEST_F(CompareActionsTest, CopyTellsTheBrokersOutcome)
{
    CompareWindowController& window = compare();
    runDraft();
    settleAll(0, {success(QStringLiteral("first")), success(QStringLiteral("second")), success(QStringLiteral("x"))});
    const PaletteRetainedOutput output = *column(1).output();
    // The same text under a new id: the broker goes by the id, so matching text does not make a
    // result available.
    PaletteRetainedOutput gone = output;
    gone.id = Uuid::generate();

    struct Case {
        const char* name;
        std::function<void()> before;
        PaletteRetainedOutput output;
        Outcome outcome;
    };
    // The order of the rows counts, since no row undoes its set-up. Shutdown comes last, with the
    // clipboard still refusing writes from the row before, and the outcome must nevertheless be
    // the shutdown.
    const std::vector<Case> cases = {
        {"written", [] {}, output, Outcome::Written},
        {"no longer held", [] {}, gone, Outcome::Stale},
        {"the clipboard refuses", [this] { pasteboard->acceptsWrites = false; }, output, Outcome::WriteFailed},
        {"shutting down", [this] { broker->shutdown(); }, output, Outcome::Shutdown},
    };
    for (const Case& item : cases) {
        // A known text from elsewhere makes it visible whether the copy wrote: each outcome here
        // but Written has to leave it alone.
        pasteboard->changeByAnotherApplication(QStringLiteral("before"));
        item.before();
        window.copy(item.output, false);
        EXPECT_EQ(window.guidance(), CompareWindowController::copyGuidance(item.outcome)) << item.name;
        EXPECT_EQ(pasteboard->text, item.outcome == Outcome::Written ? QStringLiteral("second")
                                                                    : QStringLiteral("before"))
            << item.name;
    }
}

TEST_F(CompareActionsTest, ACopysOutcomeEndsWithTheStageItWasMadeInOrTheWindow)
{
    CompareWindowController& window = compare();
    runDraft();
    settleAll(0, {success(QStringLiteral("first")), success(QStringLiteral("second")), success(QStringLiteral("x"))});
    const QString copied = CompareWindowController::copyGuidance(Outcome::Written);

    struct Case {
        const char* name;
        std::function<void()> after;
        std::optional<QString> guidance;
    };
    // Leaving the stage or hiding the window ends the copy's message; the last row acts without
    // leaving the results, so the message stays.
    const std::vector<Case> cases = {
        {"to the diff", [&] { window.openDiff(); }, std::nullopt},
        {"back to compose", [&] { window.escape(); }, std::nullopt},
        {"hidden", [&] { window.hide(); }, std::nullopt},
        {"the stage stays", [&] { window.showCurrentJob(); }, copied},
    };
    for (const Case& item : cases) {
        // Brings the window back to the results, from whatever stage or hidden state the row
        // before left.
        window.show(std::nullopt, std::nullopt, std::nullopt);
        ASSERT_EQ(window.stage(), Stage::Results) << item.name;
        window.copy(*column(0).output(), false);
        ASSERT_EQ(window.guidance(), copied) << item.name;
        item.after();
        EXPECT_EQ(window.guidance(), item.guidance) << item.name;
    }

    // A refusal stays until the next action says otherwise, even after a copy's outcome.
    window.show(std::nullopt, std::nullopt, std::nullopt);
    window.copy(*column(0).output(), false);
    // Makes the application turn the recovery down, which leaves a refusal in the place of the
    // copy's message.
    recoveryOpens = false;
    window.openRecovery(std::nullopt);
    const std::optional<QString> refusal = window.guidance();
    // If the copy's sentence were still there, the check after hiding would say nothing about
    // refusals.
    ASSERT_NE(refusal, copied);
    window.hide();
    EXPECT_EQ(window.guidance(), refusal);
}

TEST_F(CompareActionsTest, KeepMarksTheResultKeptForTheGroupAndForAHistoryEntry)
{
    CompareWindowController& window = compare();
    runDraft();
    settleAll(0, {success(QStringLiteral("first")), success(QStringLiteral("second")), success(QStringLiteral("x"))});
    const Uuid kept = column(1).id;
    // The second argument asks to keep the result as well as copy it.
    window.copy(*column(1).output(), true);
    settleHistory();
    EXPECT_EQ(window.guidance(), QStringLiteral("Copied to clipboard."));
    EXPECT_EQ(window.keptResultID(), kept);

    // Replays the group from what History stored, so the kept mark must have been committed and
    // not live only in the coordinator.
    const auto [stub, responses] = historyEntry();
    window.showHistory(stub, responses);
    ASSERT_EQ(window.columns().size(), 3);
    EXPECT_EQ(window.keptResultID(), kept);
    // Picks a column other than the kept one without relying on the order in which History lists
    // the responses.
    const CompareWindowController::Column other = column(0).id != kept ? column(0) : column(2);
    ASSERT_TRUE(other.canKeep());
    pasteboard->changeByAnotherApplication(QStringLiteral("before"));
    window.copy(*other.output(), true);
    settleHistory();
    EXPECT_EQ(pasteboard->text, other.output()->text);
    // Keeping another response moves the mark; an entry shows one kept result at a time.
    EXPECT_EQ(window.keptResultID(), other.id);
    EXPECT_EQ(window.guidance(), QStringLiteral("Copied to clipboard."));
}

TEST_F(CompareActionsTest, ACopyOfACutOutputSaysOnlyPartOfItWasCopied)
{
    CompareWindowController& window = compare();
    runDraft();
    // The first answer is one character above 131,072, so its retained output is cut. The second
    // is marked incomplete, but the text that did arrive is held whole.
    settleAll(0, {success(QString(131'073, QLatin1Char('a'))), success(QStringLiteral("partial"), std::nullopt, true),
                  success(QStringLiteral("whole"))});
    // Only cut text gets the truncated wording. What there is of an incomplete answer is copied in
    // full, so it gets the plain sentence.
    const std::vector<std::pair<std::size_t, QString>> cases = {
        {0, QStringLiteral("Copied (truncated) to clipboard.")},
        {1, QStringLiteral("Copied to clipboard.")},
        {2, QStringLiteral("Copied to clipboard.")},
    };
    for (const auto& [index, sentence] : cases) {
        const PaletteRetainedOutput output = *column(index).output();
        window.copy(output, false);
        EXPECT_EQ(window.guidance(), sentence) << index;
        EXPECT_EQ(pasteboard->text, output.text) << index;
    }
}

TEST_F(CompareActionsTest, SaveHandsOverTheTextWithItsProvenance)
{
    CompareWindowController& window = compare();
    runDraft();
    const QString longText(131'073, QLatin1Char('a'));
    settleAll(0, {success(longText), success(QStringLiteral("partial"), std::nullopt, true),
                  test::failure(ScrivletError::timeout())});
    const Uuid groupStub = jobs().group()->stubID;

    const PromptStub stub = historyStub();
    // The label is 600 characters of two bytes each in UTF-8, long enough to need shortening in
    // the provenance. The two flags mark the response as truncated but not partial.
    HistoryResponseMetadata truncated = responseMetadata(QString(600, QChar(u'\u00E9')), false, true);
    truncated.requestedModel.reset();
    const StubResponse old = historyResponse(stub, QStringLiteral("Cut here"), truncated);

    struct Case {
        const char* name;
        // A function, because the last row has to show the History entry first; doing that while
        // the table is built would replace the group's columns before the other rows use them.
        std::function<CompareWindowController::Column()> column;
        Uuid sourceID;
        bool partial;
        bool truncated;
    };
    // A result cut in this session counts as partial and truncated, an unfinished one as partial
    // only. For History the flags stored with the response decide, so that one is truncated
    // without being partial.
    const std::vector<Case> cases = {
        {"a truncated result of the group", [&] { return column(0); }, groupStub, true, true},
        {"an incomplete result of the group", [&] { return column(1); }, groupStub, true, false},
        {"a truncated History response",
         [&] {
             window.showHistory(stub, {old});
             return column(0);
         },
         stub.id, false, true},
    };
    for (const Case& item : cases) {
        // Cleared for each row, so the front entry is this row's own. After the loop it is the
        // History one, which the last two checks use.
        saves.clear();
        const CompareWindowController::Column saved = item.column();
        const PaletteRetainedOutput output = *saved.output();
        window.save(saved);
        ASSERT_EQ(saves.size(), 1u) << item.name;
        const SavePromptSource& source = saves.front();
        EXPECT_EQ(source.text(), output.text) << item.name;
        EXPECT_EQ(source.label(), saved.modelLabel()) << item.name;
        EXPECT_TRUE(source.requiresAcknowledgement()) << item.name;
        ASSERT_TRUE(source.provenance().has_value()) << item.name;
        const RecipeProvenance& provenance = *source.provenance();
        EXPECT_EQ(provenance.sourceKind, QStringLiteral("comparisonOutput")) << item.name;
        EXPECT_EQ(provenance.sourceID, item.sourceID) << item.name;
        EXPECT_EQ(provenance.resultID, output.id) << item.name;
        EXPECT_EQ(provenance.revisionID, std::nullopt) << item.name;
        EXPECT_EQ(provenance.sourceLabel, QStringLiteral("Compare")) << item.name;
        EXPECT_EQ(provenance.resultLabel, SavePromptSource::boundedLabel(saved.modelLabel())) << item.name;
        EXPECT_EQ(provenance.revisionLabel, std::nullopt) << item.name;
        EXPECT_EQ(provenance.isPartial, item.partial) << item.name;
        EXPECT_EQ(provenance.isTruncated, item.truncated) << item.name;
    }
    // The History label is 1,200 bytes: the provenance's is bounded, the shown one is not.
    EXPECT_EQ(saves.front().label().size(), 600);
    // The 256 characters here are 512 bytes in UTF-8, against 600 characters in the label shown.
    EXPECT_EQ(saves.front().provenance()->resultLabel->size(), 256);
}

TEST_F(CompareActionsTest, SaveWithoutTextDoesNothing)
{
    CompareWindowController& window = compare();
    runDraft();
    window.save(column(0));  // running
    window.save(column(1));  // queued
    settleAll(0, {test::failure(ScrivletError::timeout()), success(QStringLiteral("x")), success(QStringLiteral("y"))});
    window.save(column(0));  // failed
    const PromptStub stub = historyStub();
    window.showHistory(stub, {historyResponse(stub, QString(), responseMetadata(QStringLiteral("X")))});
    // An entry with no text counts as incomplete, not failed. Incomplete results can be saved when
    // they have text, so it is the empty text that stops this one.
    ASSERT_EQ(column(0).phase.kind(), Kind::Incomplete);
    window.save(column(0));  // empty text
    EXPECT_TRUE(saves.empty());
}

TEST_F(CompareActionsTest, SelectAndCancelReachOnlyTheCurrentJob)
{
    CompareWindowController& window = compare();
    runDraft();
    // The third target is still queued; cancelling it ends it at once, so only two services need
    // an answer below.
    window.cancelTarget(column(2));
    EXPECT_EQ(column(2).phase.kind(), Kind::Cancelled);
    answer(0, success(QStringLiteral("one")));
    answer(1, success(QStringLiteral("two")));
    window.select(column(1));
    EXPECT_EQ(jobs().group()->selectedResultID, column(1).id);

    // The same results replayed from History are not the job's to select.
    const auto [stub, responses] = historyEntry();
    window.showHistory(stub, responses);
    for (const CompareWindowController::Column& each : window.columns()) {
        window.select(each);
    }
    // The selection is still the second attempt, though each replayed column was selected in turn.
    EXPECT_EQ(jobs().group()->selectedResultID, jobs().group()->attempts.at(1).id);
    window.cancelTarget(column(0));
    window.showCurrentJob();
    EXPECT_FALSE(window.isHistorical());
    EXPECT_EQ(window.stage(), Stage::Results);
    EXPECT_EQ(column(1).id, jobs().group()->attempts.at(1).id) << "the current job's columns again";
}

TEST_F(CompareActionsTest, CancelStopsTheWholeJob)
{
    CompareWindowController& window = compare();
    runDraft();
    test::FakeAttemptService& running = called(0);
    // Lets the running fake end when it is cancelled; without its answer the job would go on
    // running and the wait below would fail.
    running.answersCancel = true;
    window.cancel();
    EXPECT_TRUE(test::runEventLoopUntil([&] { return !jobs().isRunning(); }));
    // This includes the targets that had not started: the whole job ends, not only the running
    // attempt.
    for (const CompareWindowController::Column& each : window.columns()) {
        EXPECT_EQ(each.phase.kind(), Kind::Cancelled);
    }
    EXPECT_EQ(window.guidance(), std::nullopt);
}

TEST_F(CompareActionsTest, RecoveryAndSettingsAreHandedToTheApplication)
{
    CompareWindowController& window = compare();
    recoveryOpens = false;
    // Called without a recovery, the window supplies a general one that asks for setup. The
    // application is asked first, and its refusal then sets the guidance.
    window.openRecovery(std::nullopt);
    ASSERT_EQ(recoveries.size(), 1u);
    EXPECT_EQ(recoveries.back(),
              (ImprovementRecovery{ImprovementRecovery::Reason::SetupRequired, std::nullopt,
                                   QStringLiteral("Connect agents, then return and submit the displayed comparison "
                                                  "explicitly."),
                                   ImprovementRecovery::Action::Setup}));
    EXPECT_EQ(window.guidance(),
              QStringLiteral("Agent recovery is unavailable right now. Your comparison draft was retained."));

    recoveryOpens = true;
    window.toggleTarget(configuredIDs().at(0));  // clears the line
    const ImprovementRecovery specific{ImprovementRecovery::Reason::ProjectPermission, QStringLiteral("codex"),
                                       QStringLiteral("Allow it."), ImprovementRecovery::Action::InspectProject};
    // A given recovery is passed on unchanged, and a successful hand-over leaves no message.
    window.openRecovery(specific);
    EXPECT_EQ(recoveries.back(), specific);
    EXPECT_EQ(window.guidance(), std::nullopt);

    window.openSettings(PaletteSettingsSection::Providers);
    EXPECT_EQ(sections, std::vector<PaletteSettingsSection>{PaletteSettingsSection::Providers});
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
