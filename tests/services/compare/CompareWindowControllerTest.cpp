// The Compare controller's state: the draft and its revisions, the target
// choice against the configured targets, whether Run All may be pressed, and
// the columns of a job or a History entry.
#include "services/compare/CompareTesting.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Kind = ImprovementAttemptPhase::Kind;
using Stage = ComparePresentationStage;
using test::historyResponse;
using test::historyStub;
using test::responseMetadata;

// Text of exactly `bytes` UTF-8 bytes of 4-, 3-, 2- and 1-byte characters.
QString textOfBytes(qsizetype bytes)
{
    // The largest characters come first and one smaller character fills the rest: 262,145 bytes
    // are 65,536 four-byte characters and an 'a', and 4,095 are 1,023 of them and a euro sign.
    // Since a four-byte character takes two QChars, a limit counted in QChars instead of UTF-8
    // bytes would not match the boundaries tested here.
    QString text = QStringLiteral("\U0001F600").repeated(bytes / 4);
    switch (bytes % 4) {
    case 3:
        text += QStringLiteral("\u20AC");
        break;
    case 2:
        text += QStringLiteral("\u00E9");
        break;
    case 1:
        text += QLatin1Char('a');
        break;
    default:
        break;
    }
    return text;
}

class CompareWindowControllerTest : public test::CompareControllerTest {};

TEST_F(CompareWindowControllerTest, EveryRealChangeOfTheDraftIsANewRevisionAndNothingElseIs)
{
    CompareWindowController& window = compare();
    EXPECT_FALSE(window.draftHasEdits()) << "seeding is no edit";
    EXPECT_EQ(window.instructionID(), instruction.id);
    const Uuid other = configuredIDs().at(3);

    // The steps share one window and run in order, so each is judged against what the one before
    // it left.
    struct Step {
        const char* name;
        std::function<void()> act;
        bool newRevision;
    };
    // Equal values leave the revision alone, but the comparison is exact: a nudge of one space
    // differs from an empty one. Target and rerun choices are no part of the revision.
    const std::vector<Step> steps = {
        {"the same empty source", [&] { window.setSource(QString()); }, false},
        {"one character", [&] { window.setSource(QStringLiteral("a")); }, true},
        {"the same source again", [&] { window.setSource(QStringLiteral("a")); }, false},
        {"a nudge of one space", [&] { window.setNudge(QStringLiteral(" ")); }, true},
        {"the same nudge", [&] { window.setNudge(QStringLiteral(" ")); }, false},
        {"CR LF where LF was", [&] { window.setSource(QStringLiteral("a\r\n")); }, true},
        {"no instruction", [&] { window.setInstructionID(std::nullopt); }, true},
        {"still no instruction", [&] { window.setInstructionID(std::nullopt); }, false},
        {"the instruction again", [&] { window.setInstructionID(instruction.id); }, true},
        {"a target toggled", [&] { window.toggleTarget(other); }, false},
        {"a rerun choice", [&] { window.setRerunChoice(other, configuredIDs().at(0)); }, false},
    };
    // Turns true at the first new revision and stays so, because setting an unchanged value does
    // not take an earlier edit back.
    bool edited = false;
    for (const Step& step : steps) {
        const Uuid before = window.draftRevisionID();
        step.act();
        EXPECT_EQ(window.draftRevisionID() != before, step.newRevision) << step.name;
        edited = edited || step.newRevision;
        EXPECT_EQ(window.draftHasEdits(), edited) << step.name;
    }
}

TEST_F(CompareWindowControllerTest, SeedingMakesOneRevisionAndFreshEditorsWithoutAnEdit)
{
    CompareWindowController& window = compare();
    window.setSource(QStringLiteral("typed"));
    const Uuid revision = window.draftRevisionID();
    const Uuid editor = window.editorID();
    int sourceSignals = 0;
    // Connected after the typing, so the count covers the seeding alone.
    QObject::connect(&window, &CompareWindowController::sourceChanged, [&] { ++sourceSignals; });

    window.showHistory(historyStub(), {});
    EXPECT_EQ(window.source(), QStringLiteral("An old prompt"));
    EXPECT_EQ(sourceSignals, 1);
    EXPECT_FALSE(window.draftHasEdits());
    EXPECT_NE(window.draftRevisionID(), revision);
    EXPECT_NE(window.editorID(), editor);
    // The draft came from a history entry, so no group is recorded as its origin.
    EXPECT_EQ(window.draftGroupID(), std::nullopt);
}

TEST_F(CompareWindowControllerTest, ToggleRefusesAFourthTargetAndIgnoresUnconfiguredOnes)
{
    CompareWindowController& window = compare();
    const QList<Uuid> ids = configuredIDs();
    ASSERT_EQ(window.targetSelection().ids(), ids.mid(0, 3)) << "the first three are chosen at first";

    // Three are chosen already, so adding the fourth changes nothing but the guidance.
    window.toggleTarget(ids.at(3));
    EXPECT_EQ(window.targetSelection().ids(), ids.mid(0, 3));
    EXPECT_EQ(window.guidance(),
              QStringLiteral("Compare supports up to three targets. Remove one before adding another."));

    // An id unknown to the settings touches neither the selection nor the message of the refusal
    // before it.
    window.toggleTarget(Uuid::generate());
    EXPECT_EQ(window.targetSelection().ids(), ids.mid(0, 3));
    EXPECT_NE(window.guidance(), std::nullopt) << "an unknown target leaves the message";

    // Taking one out is possible at the limit, clears the message and leaves the other two in
    // their order.
    window.toggleTarget(ids.at(1));
    EXPECT_EQ(window.targetSelection().ids(), (QList<Uuid>{ids.at(0), ids.at(2)}));
    EXPECT_EQ(window.guidance(), std::nullopt);
}

TEST_F(CompareWindowControllerTest, DefaultsAreTheFirstThreeConfiguredTargets)
{
    addTarget(QStringLiteral("Target E"));
    CompareWindowController& window = compare();
    // Removes the first target, so the selection differs from the default and refreshTargets(true)
    // has something to restore.
    window.toggleTarget(configuredIDs().at(0));
    window.refreshTargets(true);
    EXPECT_EQ(window.targetSelection().ids(), configuredIDs().mid(0, 3));
    EXPECT_EQ(window.availableTargets().size(), 5);
}

class CompareWithoutTargetsTest : public test::CompareControllerTest {
protected:
    // Zero leaves no configured target at all, since the base constructor has disabled the default
    // one.
    CompareWithoutTargetsTest() : CompareControllerTest(0) {}
};

TEST_F(CompareWithoutTargetsTest, NothingConfiguredChoosesNothingAndCannotRun)
{
    CompareWindowController& window = compare();
    window.setSource(QStringLiteral("Fix the login bug"));
    EXPECT_TRUE(window.availableTargets().isEmpty());
    EXPECT_TRUE(window.targetSelection().ids().isEmpty());
    EXPECT_FALSE(window.canSubmit());
}

// While the settings' folder cannot be written no saved target can run and
// agent setup could save nothing: the window says so of the folder, offers no
// setup, and opens none when asked.
TEST_F(CompareWindowControllerTest, AReadOnlyDataFolderNamesTheFolderAndOffersNoSetup)
{
    // Writes pending changes to the file, because the replacement store below uses the same file
    // and is constructed before the old one is destroyed.
    ASSERT_EQ(settings->flush(), std::nullopt);
    // Drops a coordinator tied to the old store; compare() calls jobs() again to get one on the
    // new store.
    coordinator.reset();
    SettingsStore::FileOperations files = SettingsStore::FileOperations::live();
    // Reports a refusal for whichever folder is asked about, so the real temporary folder keeps
    // its permissions and can still be removed.
    files.readOnlyFolder = [](const QString&) { return std::optional(FileError{EACCES, QStringLiteral("access")}); };
    settings = std::make_unique<SettingsStore>(folder.filePath(QStringLiteral("settings.json")), std::move(files),
                                               std::chrono::milliseconds(500), &scheduler);
    CompareWindowController& window = compare();
    window.setSource(QStringLiteral("Fix the login bug"));
    window.refreshTargets(true);
    EXPECT_TRUE(window.availableTargets().isEmpty());
    EXPECT_FALSE(window.canSubmit());
    // arg() replaces both places of %1, so the folder is named in the sentence and again in the
    // command.
    const QString refusal = QStringLiteral("Compare cannot run: Scrivlet cannot write to its data folder %1. To let "
                                           "it, make the folder writable with chmod u+w %1 and start Scrivlet again.")
                                .arg(folder.path());
    EXPECT_EQ(window.guidance(), refusal);
    EXPECT_FALSE(window.offersAgentSetup());

    // Without a recovery this asks for plain agent setup. The callback is not reached, and the
    // refusal stays as the guidance.
    window.openRecovery(std::nullopt);
    EXPECT_TRUE(recoveries.empty()) << "agent setup is not opened";
    EXPECT_EQ(window.guidance(), refusal);
}

// How a chosen target stops being configured.
struct Withdrawal {
    // Becomes part of the generated test's name, so it may hold letters, digits and underscores
    // but no spaces.
    const char* name;
    std::function<void(SettingsStore&, const Uuid&)> apply;
};

class CompareTargetWithdrawalTest : public test::CompareControllerTest,
                                    public ::testing::WithParamInterface<Withdrawal> {};

TEST_P(CompareTargetWithdrawalTest, AWithdrawnTargetLeavesTheSelectionAtTheNextRefresh)
{
    CompareWindowController& window = compare();
    const QList<Uuid> ids = configuredIDs();
    // Goes straight to the store, so the window keeps its own selection until it is told to
    // refresh.
    GetParam().apply(*settings, ids.at(1));
    EXPECT_EQ(window.targetSelection().ids(), ids.mid(0, 3)) << "nothing changes before the refresh";

    // With false the gap is left open: A, B and C become A and C, and D is not drawn in as a
    // substitute.
    window.refreshTargets(false);
    EXPECT_EQ(window.targetSelection().ids(), (QList<Uuid>{ids.at(0), ids.at(2)}));
    EXPECT_EQ(window.guidance(),
              QStringLiteral("A selected agent is unavailable. Choose your comparison targets explicitly."));

    // With true the first three of the remaining targets are chosen, here A, C and D.
    window.refreshTargets(true);
    EXPECT_EQ(window.targetSelection().ids(), (QList<Uuid>{ids.at(0), ids.at(2), ids.at(3)}));
    EXPECT_NE(window.guidance(), std::nullopt) << "choosing defaults keeps the message";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CompareTargetWithdrawalTest,
    ::testing::Values(
        Withdrawal{"disabled",
                   [](SettingsStore& store, const Uuid& id) {
                       // Both this and the next way set one flag and pass std::nullopt for the
                       // other. An ASSERT failing in here ends the lambda and not the test.
                       ASSERT_TRUE(store.setImprovementTargetMetadata(id, false, std::nullopt));
                   }},
        Withdrawal{"hidden",
                   [](SettingsStore& store, const Uuid& id) {
                       ASSERT_TRUE(store.setImprovementTargetMetadata(id, std::nullopt, true));
                   }},
        Withdrawal{"removed", [](SettingsStore& store, const Uuid& id) { ASSERT_TRUE(store.removeImprovementTarget(id)); }}),
    [](const ::testing::TestParamInfo<Withdrawal>& info) { return std::string(info.param.name); });

TEST_F(CompareWindowControllerTest, ARemovedInstructionIsDroppedAtTheNextRefreshAsAnEdit)
{
    ImprovementInstruction second = test::makeInstruction(QStringLiteral("Shorten it."));
    second.name = QStringLiteral("Shorten");
    settings->addInstruction(second);
    CompareWindowController& window = compare();
    window.setInstructionID(second.id);
    window.refreshTargets(false);
    EXPECT_EQ(window.instructionID(), second.id);

    settings->removeInstruction(second.id);
    // Read after the removal and before the refresh, so the new revision below comes from the
    // refresh.
    const Uuid revision = window.draftRevisionID();
    window.refreshTargets(false);
    EXPECT_EQ(window.instructionID(), std::nullopt);
    EXPECT_TRUE(window.draftHasEdits());
    EXPECT_NE(window.draftRevisionID(), revision);
    EXPECT_EQ(window.displayedInstruction(), QStringLiteral("Choose an instruction"));
}

TEST_F(CompareWindowControllerTest, CanSubmitAtItsBoundaries)
{
    // "\n\nAdditional guidance:\n" between them is 23 bytes.
    ImprovementInstruction large = test::makeInstruction(textOfBytes(65'536 - 23 - 4'096));
    large.name = QStringLiteral("Large");
    settings->addInstruction(large);
    // 61,418 bytes against the 61,417 of the first: with 23 bytes between and a nudge of 4,096 the
    // first comes to exactly 65,536 and this one to 65,537.
    ImprovementInstruction larger = test::makeInstruction(textOfBytes(65'536 - 23 - 4'096 + 1));
    larger.name = QStringLiteral("Larger");
    settings->addInstruction(larger);
    CompareWindowController& window = compare();
    // Built from a QChar because a NUL in a C string would end the text there.
    const QString nul(QChar(u'\0'));

    struct Case {
        const char* name;
        QString source;
        QString nudge;
        std::optional<Uuid> instructionID;
        // True asks for the three targets chosen at the start, false for none.
        bool allTargets;
        bool canSubmit;
    };
    const std::optional<Uuid> plain = instruction.id;
    // The larger instruction passes again with a nudge of 4,095 bytes, as 61,418 + 23 + 4,095 is
    // 65,536. A blank prompt is refused even when it holds a line separator and a no-break space,
    // while a nudge of one space is allowed. An instruction id the settings do not hold counts as
    // none.
    const std::vector<Case> cases = {
        {"a prompt, no nudge", QStringLiteral("Fix it"), QString(), plain, true, true},
        {"spaces and line breaks only", QStringLiteral(" \n\t\r\n\u2028\u00A0"), QString(), plain, true, false},
        {"a prompt at the byte limit", textOfBytes(262'144), QString(), plain, true, true},
        {"a prompt one byte over", textOfBytes(262'145), QString(), plain, true, false},
        {"a prompt holding NUL", QStringLiteral("Fix") + nul, QString(), plain, true, false},
        {"a nudge at the byte limit", QStringLiteral("Fix it"), textOfBytes(4'096), plain, true, true},
        {"a nudge one byte over", QStringLiteral("Fix it"), textOfBytes(4'097), plain, true, false},
        {"a nudge holding NUL", QStringLiteral("Fix it"), nul, plain, true, false},
        {"a nudge of one space", QStringLiteral("Fix it"), QStringLiteral(" "), plain, true, true},
        {"no instruction", QStringLiteral("Fix it"), QString(), std::nullopt, true, false},
        {"an instruction that is gone", QStringLiteral("Fix it"), QString(), Uuid::generate(), true, false},
        {"no target", QStringLiteral("Fix it"), QString(), plain, false, false},
        {"instruction and nudge at 65,536 bytes", QStringLiteral("Fix it"), textOfBytes(4'096), large.id, true, true},
        {"instruction and nudge one byte over", QStringLiteral("Fix it"), textOfBytes(4'096), larger.id, true, false},
        {"the larger instruction with a shorter nudge", QStringLiteral("Fix it"), textOfBytes(4'095), larger.id, true,
         true},
        {"a large instruction without a nudge", QStringLiteral("Fix it"), QString(), large.id, true, true},
    };
    const QList<Uuid> chosen = window.targetSelection().ids();
    for (const Case& item : cases) {
        window.setSource(item.source);
        window.setNudge(item.nudge);
        window.setInstructionID(item.instructionID);
        for (const Uuid& id : configuredIDs()) {
            // Toggles a target just when its present state is not the wanted one. The case without
            // targets takes out A, B and C and the next case puts them back; D is neither wanted
            // nor chosen, so the limit of three is not met.
            if (window.targetSelection().ids().contains(id) != (item.allTargets && chosen.contains(id))) {
                window.toggleTarget(id);
            }
        }
        EXPECT_EQ(window.canSubmit(), item.canSubmit) << item.name;
    }
}

TEST_F(CompareWindowControllerTest, NothingCanBeSubmittedWhileAJobRunsOrAfterAnUnconfirmedCleanup)
{
    CompareWindowController& window = compare();
    window.setSource(QStringLiteral("Fix it"));
    ASSERT_TRUE(window.canSubmit());
    // Submitted past the window, so the refusal depends on the coordinator's state and not on who
    // started the run.
    ASSERT_TRUE(submit({test::makeTarget(QStringLiteral("Elsewhere"))}));
    EXPECT_FALSE(window.canSubmit()) << "running";
    // Ends the attempt, so isRunning() is false and the second refusal rests on the unconfirmed
    // cleanup alone.
    answer(0, test::failure(ScrivletError::cleanupUnconfirmed()));
    ASSERT_FALSE(jobs().isRunning());
    ASSERT_TRUE(jobs().cleanupUnconfirmed());
    EXPECT_FALSE(window.canSubmit()) << "cleanup unconfirmed";
}

// What edit() does with the draft, by how the draft and the group came to be.
TEST_F(CompareWindowControllerTest, EditReseedsTheDraftOnlyFromAGroupItDidNotComeFrom)
{
    CompareWindowController& window = compare();
    // A run submitted here: the draft stays as it was.
    runDraft(QStringLiteral("Mine"));
    // Called while the run is still going. The draft belongs to this group already, so edit() just
    // goes back to the compose stage.
    window.edit();
    EXPECT_EQ(window.stage(), Stage::Compose);
    EXPECT_EQ(window.source(), QStringLiteral("Mine"));
    EXPECT_EQ(window.guidance(), std::nullopt);
    settleAll(0, {test::success(QStringLiteral("a")), test::success(QStringLiteral("b")),
               test::success(QStringLiteral("c"))});

    // A run the palette started: the untouched draft follows that group.
    ASSERT_TRUE(submit({test::makeTarget(QStringLiteral("Palette"))}, QStringLiteral("From the palette"),
                       QStringLiteral("be brief")));
    // Kept to show that the reseeding gives the editors a new id, as their content is replaced.
    const Uuid editor = window.editorID();
    window.edit();
    EXPECT_EQ(window.source(), QStringLiteral("From the palette"));
    EXPECT_EQ(window.nudge(), QStringLiteral("be brief"));
    EXPECT_EQ(window.instructionID(), instruction.id);
    EXPECT_EQ(window.draftGroupID(), jobs().group()->id);
    EXPECT_FALSE(window.draftHasEdits());
    EXPECT_NE(window.editorID(), editor);
    EXPECT_EQ(window.targetSelection().ids(), configuredIDs().mid(0, 3)) << "the target choice stays";
    // The newest service belongs to this group's single attempt, whatever number of attempts ran
    // before.
    answer(services.size() - 1, test::success(QStringLiteral("p")));

    // Unsubmitted edits are kept and said so.
    window.setSource(QStringLiteral("Typed after"));
    // Not added to the settings, so for the window it is an instruction that no longer exists.
    ImprovementInstruction removed = test::makeInstruction();
    ASSERT_TRUE(jobs().submit(QStringLiteral("Another palette run"), removed, std::nullopt,
                              {test::makeTarget(QStringLiteral("Palette"))}, std::nullopt));
    // The draft has edits and did not come from this group, so it wins and the guidance says that
    // Run All submits it.
    window.edit();
    EXPECT_EQ(window.source(), QStringLiteral("Typed after"));
    EXPECT_EQ(window.guidance(),
              QStringLiteral("Your unsubmitted draft is preserved. Run All submits the displayed draft."));
    answer(services.size() - 1, test::success(QStringLiteral("q")));

    // Without edits, a group whose instruction is gone seeds no instruction.
    window.showCurrentJob();
    window.edit();
    EXPECT_EQ(window.source(), QStringLiteral("Typed after")) << "still the user's edit";
    // Seeding from history replaces the typed text and clears the edit, which opens the way for
    // the reseeding further down.
    window.showHistory(historyStub(), {});
    window.edit();
    EXPECT_EQ(window.source(), QStringLiteral("An old prompt")) << "a History entry is never replaced by the group";
    // Leaves the history entry. The draft now has no edits and is not from the group, so this time
    // edit() takes the group's text.
    window.showCurrentJob();
    window.edit();
    EXPECT_EQ(window.source(), QStringLiteral("Another palette run"));
    // The group's instruction is unknown to the settings and its nudge was std::nullopt, so the
    // draft gets no instruction and an empty nudge.
    EXPECT_EQ(window.instructionID(), std::nullopt);
    EXPECT_EQ(window.nudge(), QString());
}

TEST_F(CompareWindowControllerTest, HistoryResponsesBecomeColumns)
{
    const PromptStub stub = historyStub();
    // Holds both model names, requested gpt-5 and reported gpt-5-codex, so the cases show which
    // one the label takes.
    HistoryResponseMetadata reported = responseMetadata(QStringLiteral("Codex"));
    reported.reportedModel = QStringLiteral("gpt-5-codex");
    struct Case {
        const char* name;
        StubResponse response;
        Kind phase;
        QString columnName;
        QString modelLabel;
        bool canKeep;
    };
    // An error that is present, even when empty, gives Failed with or without text. Without one,
    // the incomplete flag, the truncated flag or an empty text gives Incomplete. The reported
    // model becomes the label when the response completed, but the failed ones fall back to the
    // requested model. A response without metadata is Complete and yet cannot be kept.
    const std::vector<Case> cases = {
        {"complete", historyResponse(stub, QStringLiteral("Good"), reported), Kind::Complete, QStringLiteral("Codex"),
         QStringLiteral("gpt-5-codex"), true},
        {"requested model only", historyResponse(stub, QStringLiteral("Good"), responseMetadata(QStringLiteral("Claude"))),
         Kind::Complete, QStringLiteral("Claude"), QStringLiteral("gpt-5"), true},
        {"failed with text", historyResponse(stub, QStringLiteral("partial"), reported, QStringLiteral("It broke.")),
         Kind::Failed, QStringLiteral("Codex"), QStringLiteral("gpt-5"), false},
        {"failed with an empty error", historyResponse(stub, QString(), reported, QString()), Kind::Failed,
         QStringLiteral("Codex"), QStringLiteral("gpt-5"), false},
        {"incomplete", historyResponse(stub, QStringLiteral("Half"), responseMetadata(QStringLiteral("X"), true)),
         Kind::Incomplete, QStringLiteral("X"), QStringLiteral("gpt-5"), false},
        {"truncated", historyResponse(stub, QStringLiteral("Cut"), responseMetadata(QStringLiteral("X"), false, true)),
         Kind::Incomplete, QStringLiteral("X"), QStringLiteral("gpt-5"), false},
        {"empty text", historyResponse(stub, QString(), responseMetadata(QStringLiteral("X"))), Kind::Incomplete,
         QStringLiteral("X"), QStringLiteral("gpt-5"), false},
        {"without metadata", historyResponse(stub, QStringLiteral("Old")), Kind::Complete,
         QStringLiteral("Unknown model"), QStringLiteral("Unknown model"), false},
    };
    QList<StubResponse> responses;
    for (const Case& item : cases) {
        responses.append(item.response);
    }
    // Carries a freshly made entry's id in stubID, so it does not belong to the entry being shown.
    responses.append(historyResponse(historyStub(), QStringLiteral("another entry's")));

    CompareWindowController& window = compare();
    window.showHistory(stub, responses);
    ASSERT_TRUE(window.isHistorical());
    EXPECT_EQ(window.stage(), Stage::Diff) << "two complete responses open on their diff";
    const QList<CompareWindowController::Column> columns = window.columns();
    ASSERT_EQ(columns.size(), static_cast<qsizetype>(cases.size())) << "another entry's response is left out";
    for (qsizetype index = 0; index < columns.size(); ++index) {
        const Case& item = cases.at(index);
        const CompareWindowController::Column& column = columns.at(index);
        EXPECT_EQ(column.id, item.response.id) << item.name;
        EXPECT_EQ(column.phase.kind(), item.phase) << item.name;
        EXPECT_EQ(column.name, item.columnName) << item.name;
        EXPECT_EQ(column.modelLabel(), item.modelLabel) << item.name;
        EXPECT_EQ(column.canKeep(), item.canKeep) << item.name;
        EXPECT_EQ(column.historicalResponse, item.response) << item.name;
        // Without metadata there is no target id, so the response's own id stands in and the
        // column still has one.
        EXPECT_EQ(column.targetID,
                  item.response.paletteMetadata ? item.response.paletteMetadata->targetID : item.response.id)
            << item.name;
        // Some columns have no output, such as the failed ones; for those there is nothing to
        // compare.
        if (const auto output = column.output()) {
            EXPECT_EQ(output->text, item.response.text) << item.name;
            EXPECT_EQ(output->durationMs, 1'200) << item.name;
            EXPECT_EQ(output->completedAt, item.response.createdAt) << item.name;
        }
    }
    ASSERT_EQ(columns.at(1).output()->metadata->cli, QStringLiteral("codex"));
    EXPECT_EQ(columns.at(2).output(), std::nullopt) << "a failed column has no output";

    // Only complete, uncut, non-empty results can be diffed; metadata is not needed for that.
    QList<Uuid> complete;
    for (const PaletteRetainedOutput& output : window.completeOutputs()) {
        complete.append(output.id);
    }
    // The last case cannot be kept, yet its text can still be compared with the others.
    EXPECT_EQ(complete, (QList<Uuid>{cases[0].response.id, cases[1].response.id, cases[7].response.id}));
}

TEST_F(CompareWindowControllerTest, TheInstructionAndNudgeShownFollowHistoryThenTheGroupThenTheDraft)
{
    CompareWindowController& window = compare();
    window.setNudge(QStringLiteral("draft nudge"));
    EXPECT_EQ(window.displayedInstruction(), QStringLiteral("Clarify"));
    EXPECT_EQ(window.displayedNudge(), std::nullopt) << "the draft's own nudge is never shown";
    window.setInstructionID(std::nullopt);
    EXPECT_EQ(window.displayedInstruction(), QStringLiteral("Choose an instruction"));

    ImprovementInstruction grouped = test::makeInstruction();
    grouped.name = QStringLiteral("Grouped");
    // Submitted past the window, so the draft still has no instruction and the shown values must
    // come from the group.
    ASSERT_TRUE(jobs().submit(QStringLiteral("x"), grouped, QStringLiteral("group nudge"),
                              {test::makeTarget(QStringLiteral("T"))}, std::nullopt));
    EXPECT_EQ(window.displayedInstruction(), QStringLiteral("Grouped"));
    EXPECT_EQ(window.displayedNudge(), QStringLiteral("group nudge"));

    // The group is still running here, but the history entry's own values take over as long as it
    // is shown.
    window.showHistory(historyStub(HistoryGroupMetadata{Uuid::generate(), QStringLiteral("Old name"),
                                                        QStringLiteral("old nudge"), std::nullopt}),
                       {});
    EXPECT_EQ(window.displayedInstruction(), QStringLiteral("Old name"));
    EXPECT_EQ(window.displayedNudge(), QStringLiteral("old nudge"));
    EXPECT_EQ(window.nudge(), QStringLiteral("old nudge")) << "the entry's nudge seeds the draft";

    // Without metadata the display falls back to a fixed text for the instruction, not to the
    // running group's.
    window.showHistory(historyStub(), {});
    EXPECT_EQ(window.displayedInstruction(), QStringLiteral("Unknown instruction"));
    EXPECT_EQ(window.displayedNudge(), std::nullopt);
    answer(0, test::success(QStringLiteral("done")));
}

TEST_F(CompareWindowControllerTest, LiveColumnsFollowTheGroupsAttempts)
{
    CompareWindowController& window = compare();
    EXPECT_TRUE(window.columns().isEmpty());
    // The first target names no model and the second does, which covers both sources of the label
    // before an answer arrives.
    const ImprovementTarget legacy = test::makeTarget(QStringLiteral("Claude Code"));
    const ImprovementTarget runtime = test::runtimeTarget(QStringLiteral("Sonnet"), QStringLiteral("claude-sonnet-4-5"));
    ASSERT_TRUE(submit({legacy, runtime}));

    QList<CompareWindowController::Column> columns = window.columns();
    ASSERT_EQ(columns.size(), 2);
    EXPECT_EQ(columns.at(0).id, jobs().group()->attempts.at(0).id);
    EXPECT_EQ(columns.at(0).targetID, legacy.id);
    EXPECT_EQ(columns.at(0).requestedModel, std::nullopt);
    // With no requested or reported model the label falls back to the target's name.
    EXPECT_EQ(columns.at(0).modelLabel(), QStringLiteral("Claude Code"));
    EXPECT_EQ(columns.at(0).phase.kind(), Kind::Running);
    EXPECT_EQ(columns.at(1).requestedModel, QStringLiteral("claude-sonnet-4-5"));
    EXPECT_EQ(columns.at(1).modelLabel(), QStringLiteral("claude-sonnet-4-5"));
    EXPECT_EQ(columns.at(1).phase.kind(), Kind::Queued);

    ImprovementExecutionMetadata metadata;
    metadata.reportedModel = QStringLiteral("claude-opus");
    answer(0, test::success(QStringLiteral("First"), metadata));
    ImprovementRecovery recovery{ImprovementRecovery::Reason::AuthenticationRequired, QStringLiteral("claude"),
                                 QStringLiteral("Sign in."), ImprovementRecovery::Action::NativeAuthentication};
    answer(1, test::failure(ScrivletError::improvementRecovery(recovery)));
    // Read again because the earlier list is a copy and does not follow the attempts.
    columns = window.columns();
    EXPECT_EQ(columns.at(0).phase.kind(), Kind::Complete);
    EXPECT_TRUE(columns.at(0).canKeep());
    EXPECT_EQ(columns.at(0).modelLabel(), QStringLiteral("claude-opus")) << "the output's model wins";
    EXPECT_EQ(columns.at(1).phase.kind(), Kind::Failed);
    // The recovery in the attempt's error reaches the column unchanged.
    EXPECT_EQ(columns.at(1).recovery, recovery);
    EXPECT_EQ(window.completeOutputs().size(), 1);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
