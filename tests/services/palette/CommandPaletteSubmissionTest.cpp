/*
 * Checks what a press of Improve does: in which order submit() refuses, what an accepted request
 * hands to the job coordinator, and what refusals, choices and recoveries leave in the draft and
 * the settings. The fixture opens an editor whose draft, nudge and target are ready to submit, and
 * tests change a part of that before calling submit(). To end an attempt, a test completes the
 * fake service's answer and runs the event loop until the coordinator is idle. Tests that reopen
 * the settings first drop the palette, then the coordinator, because both refer to the store being
 * replaced.
 */
#include "CommandPaletteTesting.h"

#include "models/improve/ScrivletError.h"

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

class PaletteSubmissionTest : public PaletteTest {
public:
    // The base constructor has opened the stores by now, but not built a palette. The draft
    // carries outer spaces and a newline so that any trimming on the way to the coordinator would
    // show.
    PaletteSubmissionTest()
    {
        make().openEditor(QStringLiteral("  Fix the login bug\n"), std::nullopt, QStringLiteral("shorter"));
        palette->selectTarget(ImprovementTarget::defaultID());
    }

    // An Antigravity target chosen: listed, never eligible.
    void chooseAntigravity()
    {
        ImprovementTargetPreference record;
        record.id = Uuid::generate();
        record.name = QStringLiteral("Agy");
        record.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        record.execution.cli = QStringLiteral("agy");
        record.execution.modelSelection = ImprovementModelSelection::nativeDefault();
        // The list and the selection change in one update, so the selected id names a record that
        // is in the list.
        settings->updateSettings([&](AppSettings& document) {
            document.improvementTargets = QList<ImprovementTargetPreference>{record};
            document.selectedImprovementTargetID = record.id;
        });
    }
};

TEST_F(PaletteSubmissionTest, RefusalsComeInTheirOrder)
{
    // One refusal: `arrange` spoils a fresh, submittable palette, and the rest is what submit()
    // must leave behind. An empty `guidance` stands for no guidance at all.
    struct Case {
        const char* name;
        // Takes the fixture as an argument, so the lambdas capture nothing and the table can
        // outlive the palettes that the loop throws away.
        std::function<void(PaletteSubmissionTest&)> arrange;
        QString guidance;
        ModeKind mode;
        bool offersSetup;
    };
    const QString noPrompt = QStringLiteral("Type a prompt and choose an instruction.");
    const QString noAgent = QStringLiteral(
        "The selected agent is unavailable. Choose an agent explicitly or open agent setup. Your draft was retained.");
    // Some rows break several conditions at once to pin the order. The first has a blank draft, no
    // target and a running job, and must still ask for a prompt. The third has a good draft with
    // no target and a running job, and must show the running request, so that check comes before
    // the one for a target.
    const std::vector<Case> cases = {
        {"blankDraftBeforeEverything",
         [](PaletteSubmissionTest& t) {
             // Whitespace alone counts as blank, although the draft is not an empty string.
             t.palette->setDraft(QStringLiteral(" \n\t "));
             t.palette->selectTarget(std::nullopt);
             t.startJob();
         },
         noPrompt, ModeKind::Improve, false},
        {"noInstruction",
         [](PaletteSubmissionTest& t) {
             t.settings->updateSettings([](AppSettings& document) {
                 // The default id goes with the list, so the document does not name an instruction
                 // it no longer holds.
                 document.instructions.clear();
                 document.defaultInstructionID.reset();
             });
         },
         noPrompt, ModeKind::Improve, false},
        {"runningShowsTheRequest",
         [](PaletteSubmissionTest& t) {
             t.palette->selectTarget(std::nullopt);
             t.startJob();
         },
         QString(), ModeKind::Running, false},
        {"noTargetChosen", [](PaletteSubmissionTest& t) { t.palette->selectTarget(std::nullopt); }, noAgent,
         ModeKind::Improve, true},
        {"unavailableTarget", [](PaletteSubmissionTest& t) { t.chooseAntigravity(); },
         QStringLiteral("Antigravity is unavailable in this Scrivlet release. Choose an agent explicitly or open agent "
                        "setup. Your draft was retained."),
         ModeKind::Improve, true},
        {"coordinatorRefuses", [](PaletteSubmissionTest& t) { t.jobs->beginShutdown(); },
         QStringLiteral("The request could not start. Review Providers or the current running request."),
         ModeKind::Improve, false},
    };
    for (const Case& row : cases) {
        // The palette refers to the coordinator and the settings, and the coordinator to the
        // settings, so they go in this order before openSettings() replaces the store. Rebuilding
        // them also keeps one row's running job or shutdown out of the next.
        palette.reset();
        jobs.reset();
        openSettings();
        openCoordinator();
        make().openEditor(QStringLiteral("  Fix the login bug\n"), std::nullopt, QStringLiteral("shorter"));
        palette->selectTarget(ImprovementTarget::defaultID());
        row.arrange(*this);
        // Read after `arrange`, because the first row replaces the draft. The comparison below is
        // then only about what submit() did.
        const QString draft = palette->draft();

        palette->submit();
        EXPECT_EQ(palette->mode().kind(), row.mode) << row.name;
        EXPECT_EQ(palette->guidance().value_or(QString()), row.guidance) << row.name;
        EXPECT_EQ(palette->recovery().has_value(), row.offersSetup) << row.name;
        if (row.offersSetup) {
            EXPECT_EQ(palette->recovery()->action, ImprovementRecovery::Action::Setup) << row.name;
            EXPECT_EQ(palette->recovery()->reason, ImprovementRecovery::Reason::ConfigurationChanged) << row.name;
        }
        EXPECT_EQ(palette->draft(), draft) << row.name;
        // Holds for the running row too: showing a request that was started elsewhere does not
        // make it one this palette submitted.
        EXPECT_FALSE(palette->acceptedPaletteSubmission()) << row.name;
    }
}

// Every saved agent is unavailable while the settings' folder cannot be
// written, and agent setup could not change that: the refusal names the
// folder and what to do, and offers no setup.
TEST_F(PaletteSubmissionTest, AReadOnlyDataFolderRefusesImproveNamingTheFolderNotSetup)
{
    // The agents saved in the folder: Claude Code, and Codex, chosen.
    ImprovementTargetPreference codex;
    codex.id = Uuid::generate();
    codex.name = QStringLiteral("Codex");
    codex.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
    codex.execution.cli = QStringLiteral("codex");
    codex.execution.executionMode = QStringLiteral("native");
    // The model is given both as a plain name and as an explicit selection, and the two agree.
    codex.execution.model = QStringLiteral("gpt-5");
    codex.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
    settings->updateSettings([&](AppSettings& document) {
        document.improvementTargets = QList<ImprovementTargetPreference>{codex};
        document.selectedImprovementTargetID = codex.id;
    });
    // The reopened store reads the same settings.json, so the agents must be on disk while the
    // folder can still be written.
    ASSERT_EQ(settings->flush(), std::nullopt);
    palette.reset();
    jobs.reset();
    // openSettings() looks at this flag once, while it builds the file operations, so setting it
    // later would have no effect on the store.
    readOnlyMount = true;
    openSettings();
    ASSERT_TRUE(settings->isWriteProtected());
    openCoordinator();
    make().openEditor(QStringLiteral("  Fix the login bug\n"), std::nullopt, QStringLiteral("shorter"));
    const QString draft = palette->draft();

    // The picker lists the agents the settings hold and
    // shows the one chosen by its name, as Settings does; none can run.
    QList<Uuid> listed;
    for (const ImprovementTarget& target : palette->availableTargets()) {
        listed.append(target.id);
    }
    // The default target comes first although the saved list holds only Codex.
    EXPECT_EQ(listed, (QList<Uuid>{ImprovementTarget::defaultID(), codex.id}));
    EXPECT_EQ(palette->selectedTargetID(), codex.id);
    EXPECT_EQ(palette->targetLabel(), u"Codex");
    EXPECT_EQ(palette->unavailableTargetReason(), std::nullopt);
    // The store itself yields no selected target here, so the id and the name checked above cannot
    // depend on this lookup.
    EXPECT_FALSE(settings->selectedImprovementTarget());

    palette->submit();
    EXPECT_EQ(palette->mode().kind(), ModeKind::Improve);
    // The folder in the sentence is the fixture's temporary one, which holds settings.json.
    EXPECT_EQ(palette->guidance().value_or(QString()),
              QStringLiteral("Improve cannot run: Scrivlet's data folder %1 is on a read-only file system. To let "
                             "it, mount it writable, or start Scrivlet with XDG_DATA_HOME set to a folder you can "
                             "write. Your draft was retained.")
                  .arg(folder.path()));
    EXPECT_FALSE(palette->recovery()) << "agent setup cannot help";
    EXPECT_EQ(palette->draft(), draft);
    EXPECT_FALSE(jobs->group());

    // Nor is it linked to, and asked for all the same it is refused.
    EXPECT_FALSE(palette->offersAgentSetup());
    palette->openRecovery(std::nullopt);
    EXPECT_EQ(palette->guidance().value_or(QString()),
              QStringLiteral("Agent setup cannot run: Scrivlet's data folder %1 is on a read-only file system. To "
                             "let it, mount it writable, or start Scrivlet with XDG_DATA_HOME set to a folder you "
                             "can write.")
                  .arg(folder.path()));
    EXPECT_TRUE(palette->isVisible()) << "nothing opened in its place";
}

// Follows one request from the editor to the coordinator and checks that the ids on both sides
// name the same group, attempt and draft revision.
TEST_F(PaletteSubmissionTest, AnAcceptedRequestHandsOverTheUntrimmedDraftAndFollowsTheGroup)
{
    palette->submit();
    ASSERT_EQ(palette->mode(), PaletteMode::running());
    ASSERT_TRUE(jobs->group());
    // The outer whitespace is kept. It matters only when deciding whether the draft is blank, not
    // for what is sent.
    EXPECT_EQ(jobs->group()->source, u"  Fix the login bug\n");
    EXPECT_EQ(jobs->group()->nudge, u"shorter");
    // One target was chosen, so there is one attempt. This is an assertion because front() below
    // needs an element.
    ASSERT_EQ(jobs->group()->attempts.size(), 1);
    const auto& accepted = palette->acceptedPaletteSubmission();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->groupID, jobs->group()->id);
    // This editor owns the pending draft in the settings, so both revisions are the same. An
    // editor that lost its draft hands over only the editor's revision.
    EXPECT_EQ(accepted->draftRevisionID, palette->draftRevisionID());
    EXPECT_EQ(accepted->editorRevisionID, palette->draftRevisionID());
    EXPECT_EQ(accepted->attemptID, jobs->group()->attempts.front().id);
    EXPECT_EQ(settings->settings().pendingDraft->revisionID, palette->draftRevisionID());
    EXPECT_FALSE(palette->guidance());

    // Submitting again while it runs only shows it.
    palette->openEditor(QStringLiteral("Next"), std::nullopt, std::nullopt);
    EXPECT_EQ(palette->guidance(), Palette::runningDraftMessage());
    // The keyboard route to submit(): the key is taken, and the mode goes back to Running although
    // the editor now holds a different draft.
    ASSERT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_Return, Qt::ControlModifier), false));
    EXPECT_EQ(palette->mode(), PaletteMode::running());
    EXPECT_EQ(palette->acceptedPaletteSubmission(), accepted);
}

TEST_F(PaletteSubmissionTest, AnEmptyNudgeIsHandedOverAsAbsentAndTheNudgeLimitHolds)
{
    // The limit counts UTF-8 bytes. An ASCII letter takes one, so 4,097 letters are one byte too
    // many and the old nudge stays.
    palette->setNudge(QString(4'097, QLatin1Char('n')));
    EXPECT_EQ(palette->nudge(), u"shorter");
    EXPECT_EQ(palette->guidance(),
              QStringLiteral("Nudge must be plain text up to 4,096 UTF-8 bytes. Your previous text was retained."));
    // Taken after the refused nudge, so the change of revision below can only come from the
    // accepted one.
    const Uuid before = palette->draftRevisionID();
    // Exactly 4,096 bytes is still allowed.
    palette->setNudge(QString(4'096, QLatin1Char('n')));
    EXPECT_EQ(palette->nudge().size(), 4'096);
    EXPECT_NE(palette->draftRevisionID(), before);

    palette->setNudge(QString());
    palette->submit();
    ASSERT_TRUE(jobs->group());
    // Asks for absence rather than comparing text, because a nudge that is present but empty would
    // be a different request.
    EXPECT_FALSE(jobs->group()->nudge.has_value());
}

TEST_F(PaletteSubmissionTest, ChoosingInstructionsAndTargets)
{
    const Uuid before = palette->draftRevisionID();
    // An id the settings do not hold is ignored, so the draft keeps its revision.
    palette->selectInstruction(Uuid::generate());
    EXPECT_EQ(palette->draftRevisionID(), before);

    const ImprovementInstruction second = makeInstruction(QStringLiteral("Be concise."));
    settings->addInstruction(second);
    palette->selectInstruction(second.id);
    EXPECT_EQ(palette->selectedInstructionID(), second.id);
    EXPECT_EQ(palette->instruction(), second);
    // The instruction is part of the draft: choosing one gives the draft a new revision and writes
    // the choice to the pending draft.
    EXPECT_NE(palette->draftRevisionID(), before);
    EXPECT_EQ(settings->settings().pendingDraft->selectedInstructionID, second.id);

    // An unknown id leaves the stored target alone, whereas nullopt is a real choice and clears
    // it.
    palette->selectTarget(Uuid::generate());
    EXPECT_EQ(settings->settings().selectedImprovementTargetID, ImprovementTarget::defaultID());
    palette->selectTarget(std::nullopt);
    EXPECT_FALSE(settings->settings().selectedImprovementTargetID);
}

// Takes one palette through a target that needs setup, one that is set up, one no longer offered
// and none. The palette is not rebuilt in between, so each answer must follow the settings as they
// change.
TEST_F(PaletteSubmissionTest, TheAgentPickerReadsTheChosenTargetOfferedOrNot)
{
    // Agent setup skipped: the primary target is chosen and offered, and
    // Improve refuses it until setup runs, which is what the palette shows.
    settings->updateSettings(
        [](AppSettings& document) { document.improvementSetupStatus = ImprovementSetupStatus::Skipped; });
    const auto chosen = settings->selectedImprovementTarget();
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(chosen->configuration.requiresAgentSetup);
    EXPECT_EQ(palette->selectedTargetID(), chosen->id);
    EXPECT_EQ(palette->targetLabel(), u"Set up an agent");
    EXPECT_EQ(palette->unavailableTargetReason(), u"Set up an agent before improving");
    // A target that still needs setup is offered all the same; only the label and the reason tell
    // it apart.
    EXPECT_EQ(palette->availableTargets(), settings->eligibleImprovementTargets());

    // Once set up, the target goes by its name.
    settings->updateSettings([](AppSettings& document) {
        // Storing an execution is what ends the need for setup here. The update does not touch the
        // Skipped status set above.
        ImprovementExecutionSettings execution;
        execution.backend = ImprovementExecutionSettings::Backend::LegacyClaude;
        document.improvementExecution = execution;
    });
    ASSERT_FALSE(settings->selectedImprovementTarget()->configuration.requiresAgentSetup);
    EXPECT_EQ(palette->targetLabel(), chosen->name);
    EXPECT_FALSE(palette->unavailableTargetReason());

    // A choice the settings still name but no longer offer stays the choice.
    chooseAntigravity();
    const auto agy = settings->settings().selectedImprovementTargetID;
    EXPECT_EQ(palette->selectedTargetID(), agy);
    EXPECT_TRUE(std::ranges::none_of(palette->availableTargets(),
                                     [&](const ImprovementTarget& target) { return target.id == agy; }));
    // The label does not use the record's name, "Agy", and is the same as when nothing is chosen.
    // Only the selected id and the reason tell the two states apart.
    EXPECT_EQ(palette->targetLabel(), u"Choose an agent");
    EXPECT_TRUE(palette->unavailableTargetReason());

    palette->selectTarget(std::nullopt);
    EXPECT_FALSE(palette->selectedTargetID());
    EXPECT_EQ(palette->targetLabel(), u"Choose an agent");
}

// After an attempt whose cleanup could not be confirmed, Improve is refused
// without a tool until Scrivlet restarts, and says so from the moment it
// holds: Improve reads as unavailable whatever the draft, the reason stands
// whatever else the guidance says, and every press, by then always in words
// already shown, is shown again.
TEST_F(PaletteSubmissionTest, AfterAnUnconfirmedCleanupEveryImproveIsRefusedAndEachPressIsShown)
{
    EXPECT_EQ(palette->standingRefusal(), std::nullopt);
    EXPECT_TRUE(palette->improveEnabled());
    int standingChanges = 0;
    // The context object of both connections. It dies with the test body, before the fixture tears
    // down the palette, so the lambdas cannot run once their counters are gone.
    QObject counting;
    QObject::connect(palette.get(), &Palette::standingRefusalChanged, &counting, [&] { ++standingChanges; });
    palette->submit();
    // Ends the first attempt. The coordinator takes the answer in through the event loop, hence
    // the wait below.
    services.at(0)->answer.complete(failure(ScrivletError::cleanupUnconfirmed()));
    ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));
    ASSERT_TRUE(jobs->cleanupUnconfirmed());
    EXPECT_EQ(standingChanges, 1) << "told once, as it latched";
    EXPECT_EQ(palette->standingRefusal(), ScrivletError::cleanupRefusalMessage());
    EXPECT_TRUE(palette->standingRefusal()->endsWith(u"Improve runs again after Scrivlet is restarted."));
    // Kept to show at the end that the later presses did not replace the group.
    const Uuid refusedGroup = jobs->group()->id;

    // What clears or replaces the guidance leaves the reason standing, and
    // Improve unavailable for every draft.
    palette->openEditor(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    palette->selectTarget(ImprovementTarget::defaultID());
    EXPECT_EQ(palette->guidance(), std::nullopt);
    EXPECT_EQ(palette->standingRefusal(), ScrivletError::cleanupRefusalMessage());
    EXPECT_FALSE(palette->improveEnabled());
    // One byte over the limit, to put an unrelated refusal into the guidance while the standing
    // one holds.
    palette->setNudge(QString(4'097, u'x'));
    EXPECT_NE(palette->guidance(), palette->standingRefusal());
    EXPECT_EQ(palette->standingRefusal(), ScrivletError::cleanupRefusalMessage());

    // Counting starts with the nudge's message on show. The first press replaces it, which makes
    // 1; the second and third set the same words again and do not signal, so only
    // repeatedRefusals() goes on to 2 and 3.
    int guidanceChanges = 0;
    QObject::connect(palette.get(), &Palette::guidanceChanged, &counting, [&] { ++guidanceChanges; });
    for (int press = 1; press <= 3; ++press) {
        SCOPED_TRACE(press);
        palette->submit();
        EXPECT_EQ(palette->guidance(), ScrivletError::cleanupRefusalMessage());
        EXPECT_EQ(palette->mode().kind(), ModeKind::Improve);
        // The sentence stood before the first press: each press shows it again,
        // the first also taking the nudge's line away.
        EXPECT_EQ(palette->repeatedRefusals(), press);
        EXPECT_EQ(guidanceChanges, 1);
        EXPECT_FALSE(palette->improveEnabled());
    }
    // The coordinator's factory adds a service for each attempt, so a size of 1 means only the
    // first submit() got that far.
    EXPECT_EQ(services.size(), 1u) << "no attempt was started";
    EXPECT_EQ(jobs->group()->id, refusedGroup);
    EXPECT_EQ(standingChanges, 1);
}

TEST_F(PaletteSubmissionTest, ARecoveredRequestKeepsItsInstructionAndOwnsTheDraftItSubmitted)
{
    palette->submit();
    const Uuid groupID = jobs->group()->id;
    const Uuid submittedRevision = palette->draftRevisionID();
    // An ordinary failure: unlike an unconfirmed cleanup it does not block Improve, and the
    // finished group can be recovered.
    services.at(0)->answer.complete(failure(ScrivletError::improvementFailure(QStringLiteral("The agent stopped."))));
    ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));

    palette->recoverEditor(*jobs->group());
    ASSERT_TRUE(palette->recoveryContext());
    EXPECT_EQ(palette->recoveryContext()->groupID, groupID);
    // The pending draft still carries the submitted revision, so the recovered editor may go on
    // writing to it.
    EXPECT_TRUE(palette->recoveryContext()->persistsDraft);
    EXPECT_EQ(palette->draftRevisionID(), submittedRevision);
    const auto choice = palette->recoveryInstructionChoice();
    ASSERT_TRUE(choice);
    // The recovered instruction is offered as an entry of its own and is already the chosen one.
    EXPECT_EQ(palette->instructionChoiceID(), choice->id);

    // Choosing the recovered entry again changes nothing.
    palette->selectInstruction(choice->id);
    EXPECT_EQ(palette->draftRevisionID(), submittedRevision);
    // Later edits keep updating the pending draft it owns.
    palette->setDraft(QStringLiteral("Fix the login bug, again"));
    EXPECT_EQ(settings->settings().pendingDraft->text, u"Fix the login bug, again");
    EXPECT_TRUE(palette->recoveryContext()->persistsDraft);

    // Once another writer replaced that pending draft, the editor gives it up for good.
    setPendingDraft(QStringLiteral("Written elsewhere"));
    // setPendingDraft() stored a new random revision, so the pending draft is no longer the one
    // this editor submitted, and the edit must not overwrite it.
    palette->setDraft(QStringLiteral("Fix the login bug, third try"));
    EXPECT_EQ(settings->settings().pendingDraft->text, u"Written elsewhere");
    EXPECT_FALSE(palette->recoveryContext()->persistsDraft);
    // An empty place is not free to claim either: with the other draft gone, the next edit still
    // stores nothing.
    settings->updateSettings([](AppSettings& document) { document.pendingDraft.reset(); });
    palette->setDraft(QStringLiteral("Fix the login bug, fourth try"));
    EXPECT_FALSE(settings->settings().pendingDraft);
}

TEST_F(PaletteSubmissionTest, ARecoveryThatLostItsDraftHandsOverNoRevision)
{
    palette->submit();
    // A cancelled attempt can be recovered in the same way as a failed one.
    services.at(0)->answer.complete(cancellation());
    ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));
    // Another draft was stored meanwhile.
    setPendingDraft(QStringLiteral("Another draft"));

    palette->recoverEditor(*jobs->group());
    EXPECT_FALSE(palette->recoveryContext()->persistsDraft);
    palette->submit();
    const auto& accepted = palette->acceptedPaletteSubmission();
    ASSERT_TRUE(accepted);
    // Without a draft of its own in the settings the editor has no stored revision to name, so
    // whoever follows the request cannot take the other writer's draft for the submitted one.
    EXPECT_FALSE(accepted->draftRevisionID);
    EXPECT_EQ(accepted->editorRevisionID, palette->draftRevisionID());
    EXPECT_EQ(settings->settings().pendingDraft->text, u"Another draft");
    // Submitting from a recovery moves the context on to the group the coordinator now holds.
    EXPECT_EQ(palette->recoveryContext()->groupID, jobs->group()->id);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
