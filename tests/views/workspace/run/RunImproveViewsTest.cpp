/*
 * Drives the Improve controls and the candidate card with mouse clicks against a Workspace state
 * whose requests never reach a real agent. The fixture prepares settings, target and window;
 * clicking Improve leaves a started request in `started`, and send() plays the agent's answer into
 * that request's sink. Checks then read what both views show and what the state, pasteboard,
 * toasts and recovery callback received. Both views are built over the same state, so place() has
 * to follow open(). Posted events are drained after steps that change the state, so the checks see
 * settled views.
 */
#include "views/workspace/run/RunImproveViews.h"

#include "components/KitText.h"
#include "components/StyledButton.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/session/SessionState.h"
#include "views/palette/AgentPicker.h"

#include "components/KitTesting.h"
#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/run/ImproveState.h"

#include <QComboBox>
#include <QTest>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace WorkspaceEvents;
using test::WorkspaceScreenTest;
using Backend = ImprovementExecutionSettings::Backend;

// Compared whole on the card, on the pasteboard and in the prompt, so a shortened or altered
// candidate would fail.
const QString kCandidate = QStringLiteral("Fix the crash in parser.cpp; the traceback follows.");

// The Improve controls and card over a real Workspace state whose Improve
// requests a test ends by sending their events.
class RunImproveViewsTest : public WorkspaceScreenTest {
protected:
    void SetUp() override
    {
        // A fresh ID for each test; the instruction is later selected by this ID, not by its name.
        tighten = ImprovementInstruction{Uuid::generate(), QStringLiteral("Tighten"), QStringLiteral("Be brief."),
                                         Date(1.0), Date(1.0)};
        // The list holds exactly one instruction, so picker index 0 is the "Choose instruction"
        // entry and index 1 is Tighten.
        preferences([&](AppSettings& value) { value.instructions = {tighten}; });
    }

    // A target on `backend`, selected.
    void selectTarget(Backend backend = Backend::Quirn)
    {
        ImprovementTargetPreference record;
        record.id = Uuid::generate();
        record.name = QStringLiteral("Codex");
        record.execution.backend = backend;
        // The two backends are described differently: Quirn by a command and a model, the other by
        // a path alone.
        if (backend == Backend::Quirn) {
            record.execution.cli = QStringLiteral("codex");
            record.execution.model = QStringLiteral("gpt-5");
            record.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
        } else {
            record.legacyClaudePath = QStringLiteral("/tools/claude");
        }
        // The list and the selected ID change in one edit, so the ID never names a target that is
        // missing from the list.
        preferences([&](AppSettings& value) {
            value.improvementTargets = QList<ImprovementTargetPreference>{record};
            value.selectedImprovementTargetID = record.id;
        });
        // A failed ASSERT here returns from this helper only; the calling test carries on.
        ASSERT_TRUE(settings->selectedImprovementTarget());
    }

    // The controls and the card in one window, as the Run screen stacks them.
    void place(Appearance appearance = Appearance::Light)
    {
        kit = std::make_unique<test::KitWindow>(appearance);
        // Both callbacks capture `this` and read the fixture's flags when called, so a test can
        // flip recoveryOpens or gateClosed after the window is built.
        controls = kit->add(new RunImproveControls(
            state->improve(), *state,
            [this](const ImprovementRecovery& recovery) {
                recoveries.push_back(recovery);
                return recoveryOpens;
            },
            [this] { return gateClosed; }));
        card = kit->add(new ImprovementCard(state->improve(), *state));
        kit->column().addStretch(1);
        kit->window().resize(760, 640);
        kit->window().show();
        test::drainPostedEvents();
    }

    // Searches from the newest request back, so when several Improves were started the ID is that
    // of the latest. With none, the test is marked failed and a fresh ID is returned, which
    // matches no request, so a send() with it reaches no sink.
    Uuid liveImprove() const
    {
        for (auto it = started.rbegin(); it != started.rend(); ++it) {
            if (it->operation.isImprovement()) {
                return it->operation.requestID;
            }
        }
        // ADD_FAILURE is used because the ASSERT macros return without a value and so can't stand
        // in a function that returns a Uuid.
        ADD_FAILURE() << "no Improve started";
        return Uuid::generate();
    }

    // Delivers the event to the started Improve whose ID it carries; requests of other kinds are
    // skipped, and an event with an unknown ID goes nowhere. The visit only reads requestID from
    // whichever alternative is held, while the sink gets the whole variant.
    void send(const WorkspaceEvent& event)
    {
        for (const Started& entry : started) {
            if (entry.operation.isImprovement()) {
                std::visit([&](const auto& typed) {
                    if (typed.requestID == entry.operation.requestID) {
                        entry.sink(event);
                    }
                }, event);
            }
        }
        test::drainPostedEvents();
    }

    // Checks first that the button exists and is enabled: card->button() gives null for a title
    // that isn't shown, and Qt ignores a click on a disabled button, which would surface only as a
    // puzzling failure later.
    void click(StyledButton* button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << button->title().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        test::drainPostedEvents();
    }

    ImprovementInstruction tighten;
    std::unique_ptr<test::KitWindow> kit;
    // Set by place(). After kit.reset(), this and `card` must not be used until place() has run
    // again.
    RunImproveControls* controls = nullptr;
    ImprovementCard* card = nullptr;
    // What the recovery callback received, in click order.
    std::vector<ImprovementRecovery> recoveries;
    // The callback's answer; false stands for a recovery that could not be opened.
    bool recoveryOpens = true;
    bool gateClosed = false;
};

TEST_F(RunImproveViewsTest, ImproveNeedsASessionAndAnInstructionThatStillExists)
{
    open(std::nullopt);
    selectTarget();
    place();
    EXPECT_EQ(controls->instructionPicker()->currentText(), QStringLiteral("Choose instruction"));
    EXPECT_FALSE(controls->improveButton()->isEnabled());
    EXPECT_FALSE(card->isVisibleTo(&kit->window()));
    EXPECT_EQ(controls->agentPicker()->currentText(), QStringLiteral("Codex \u00B7 gpt-5"));

    // Choosing an instruction in an empty Workspace keeps it in a new session; the prompt is still blank.
    controls->instructionPicker()->activated(1);
    EXPECT_EQ(state->improve().selectedInstructionID(), tighten.id);
    // The gate is a plain callback that can't announce a change, so each flip needs a refresh()
    // before the button follows it.
    gateClosed = true;
    controls->refresh();
    EXPECT_FALSE(controls->improveButton()->isEnabled()) << "the Run screen's gate holds";
    gateClosed = false;
    controls->refresh();
    EXPECT_TRUE(controls->improveButton()->isEnabled());

    // The instruction is deleted in the settings: the lost choice is shown and Improve waits.
    preferences([&](AppSettings& value) { value.instructions = {}; });
    test::drainPostedEvents();
    EXPECT_EQ(controls->instructionPicker()->currentText(),
              QStringLiteral("Deleted instruction \u2014 choose another"));
    EXPECT_FALSE(controls->improveButton()->isEnabled());
    // Index 0 clears the lost choice, and since the settings hold no instructions now, it is the
    // only entry left.
    controls->instructionPicker()->activated(0);
    EXPECT_EQ(state->improve().selectedInstructionID(), std::nullopt);
    EXPECT_EQ(controls->instructionPicker()->count(), 1);
}

TEST_F(RunImproveViewsTest, WhileImproveRunsItCanBeCancelledAndTheCardSaysSo)
{
    // The backends differ in how a cancel ends: the legacy one is idle as soon as the click is
    // handled, while Quirn shows "Cancelling…" until its Cancelled event arrives.
    for (const Backend backend : {Backend::LegacyClaude, Backend::Quirn}) {
        SCOPED_TRACE(backend == Backend::Quirn ? "runtime" : "legacy");
        // The old views hold on to the state, so they are destroyed before open() runs for the
        // next backend.
        kit.reset();
        open();
        selectTarget(backend);
        state->improve().selectInstruction(tighten.id);
        place();
        click(controls->improveButton());
        EXPECT_EQ(state->improve().improvementPhase(), RunPhase::running());
        EXPECT_EQ(controls->improveButton()->title(), QStringLiteral("Improving\u2026"));
        EXPECT_FALSE(controls->improveButton()->isEnabled());
        ASSERT_NE(controls->cancelButton(), nullptr);
        EXPECT_EQ(controls->cancelButton()->title(), QStringLiteral("Cancel Improve"));
        EXPECT_TRUE(card->isVisibleTo(&kit->window()));
        EXPECT_TRUE(card->shownTexts().contains(QStringLiteral("Running")));
        EXPECT_EQ(card->button(QStringLiteral("Apply Improvement")), nullptr);
        if (backend == Backend::Quirn) {
            kit->render(QStringLiteral("run-improve-running"), Appearance::Light, kit->window().size());
        }

        // Taken before the cancel, to check that this very request is cancelled and to address the
        // Cancelled event to it.
        const Uuid id = liveImprove();
        click(controls->cancelButton());
        EXPECT_EQ(cancelled.back(), id);
        if (backend == Backend::Quirn) {
            // The runtime finishes the request with its cancelled event.
            ASSERT_NE(controls->cancelButton(), nullptr);
            EXPECT_EQ(controls->cancelButton()->title(), QStringLiteral("Cancelling\u2026"));
            EXPECT_FALSE(controls->cancelButton()->isEnabled());
            send(Cancelled{id});
        }
        // A cancel ends in idle, not in a failure, so Improve can be clicked again at once while
        // the card still tells what happened.
        EXPECT_EQ(state->improve().improvementPhase(), RunPhase::idle());
        EXPECT_EQ(controls->cancelButton(), nullptr);
        EXPECT_EQ(controls->improveButton()->title(), QStringLiteral("Improve"));
        EXPECT_TRUE(controls->improveButton()->isEnabled());
        EXPECT_TRUE(card->shownTexts().contains(QStringLiteral("Cancelled \u00B7 incomplete output")));
        EXPECT_EQ(card->button(QStringLiteral("Copy Output")), nullptr) << "nothing to copy or apply";
    }
}

TEST_F(RunImproveViewsTest, AFinishedCandidateIsAppliedOnceOrAfterAnEditReplacesTheRevisionWithConsent)
{
    open();
    selectTarget();
    state->improve().selectInstruction(tighten.id);
    place(Appearance::Dark);
    click(controls->improveButton());
    ImprovementExecutionMetadata metadata;
    metadata.reportedModel = QStringLiteral("gpt-5");
    send(Improved{liveImprove(), ImprovementResult{kCandidate, metadata, false}, 700});

    const QStringList shown = card->shownTexts();
    EXPECT_TRUE(shown.contains(QStringLiteral("Improve output")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Completed")));
    EXPECT_TRUE(shown.contains(kCandidate));
    EXPECT_TRUE(shown.contains(QStringLiteral("From current revision \u00B7 %1").arg(state->editRevision())));
    ASSERT_NE(card->button(QStringLiteral("Copy Output")), nullptr);
    kit->render(QStringLiteral("run-improve-candidate"), Appearance::Dark, kit->window().size());
    ScrivletTheme::applyToWindow(kit->window(), Appearance::Light);
    kit->render(QStringLiteral("run-improve-candidate"), Appearance::Light, kit->window().size());

    // Emptied first, so that text left from earlier can't satisfy the check.
    pasteboard->text.reset();
    click(card->button(QStringLiteral("Copy Output")));
    EXPECT_EQ(pasteboard->text, kCandidate);

    // Edited meanwhile: Apply asks first, Keep Editing keeps the edit, Replace takes the candidate.
    const QString edited = state->prompt() + QStringLiteral(" now");
    // Read before the edits, because the card must go on naming the revision the candidate was
    // made from, not the current one.
    const std::uint64_t submitted = state->editRevision();
    // The first edit turns "current revision" into "earlier revision" and may rebuild the card.
    // The pointer is therefore taken after it, and only the second edit has to leave the card in
    // place.
    ASSERT_EQ(state->sessionState().setEditableText(state->prompt() + QStringLiteral(" n")), std::nullopt);
    test::drainPostedEvents();
    const GlassCard* afterFirstEdit = card->card();
    ASSERT_EQ(state->sessionState().setEditableText(edited), std::nullopt);
    test::drainPostedEvents();
    EXPECT_EQ(card->card(), afterFirstEdit) << "a keystroke leaves the card and its selection alone";
    EXPECT_TRUE(card->shownTexts().contains(QStringLiteral("From an earlier revision \u00B7 %1").arg(submitted)));
    click(card->button(QStringLiteral("Apply Improvement")));
    EXPECT_EQ(state->prompt(), edited);
    EXPECT_TRUE(card->shownTexts().contains(
        QStringLiteral("Your revision changed after Improve. Replace the current revision with this candidate?")));
    EXPECT_FALSE(card->button(QStringLiteral("Apply Improvement"))->isEnabled()) << "one question at a time";
    // Lets the focus change take effect. The window's focusWidget() is asked because it answers
    // even when the window isn't active.
    QCoreApplication::processEvents();
    EXPECT_EQ(card->window()->focusWidget(), card->button(QStringLiteral("Keep Editing")))
        << "the question takes the focus on its harmless answer, so it shows below a long card";
    click(card->button(QStringLiteral("Keep Editing")));
    // Keep Editing withdraws the question from the state as well as from the card, yet keeps the
    // candidate, so Apply can ask again below.
    EXPECT_EQ(state->requests().pendingRevisionReplacement(), std::nullopt);
    EXPECT_EQ(card->button(QStringLiteral("Replace Current Revision")), nullptr);
    EXPECT_EQ(state->prompt(), edited);

    click(card->button(QStringLiteral("Apply Improvement")));
    click(card->button(QStringLiteral("Replace Current Revision")));
    EXPECT_EQ(state->prompt(), kCandidate);
    EXPECT_EQ(card->improvementFeedback(), std::nullopt);
    EXPECT_TRUE(card->shownTexts().contains(QStringLiteral("This candidate has already been applied.")));
    EXPECT_FALSE(card->button(QStringLiteral("Apply Improvement"))->isEnabled());
}

TEST_F(RunImproveViewsTest, AConsentThatNoLongerHoldsSaysSoAndKeepEditingClearsIt)
{
    open();
    selectTarget();
    state->improve().selectInstruction(tighten.id);
    place();
    click(controls->improveButton());
    send(Improved{liveImprove(), ImprovementResult{kCandidate, std::nullopt, false}, 700});
    ASSERT_EQ(state->sessionState().setEditableText(QStringLiteral("Edited")), std::nullopt);
    click(card->button(QStringLiteral("Apply Improvement")));
    StyledButton* replace = card->button(QStringLiteral("Replace Current Revision"));
    ASSERT_NE(replace, nullptr);

    // The pending replacement is dropped elsewhere (here: by a new request) before the click lands.
    card->handleImprovementApply(state->requests().confirmRevisionReplacement(Uuid::generate()));
    // The confirmation above carries a fresh ID that matches no pending replacement, so it is
    // refused, and the card has to show this text for the refusal.
    const QString gone = QStringLiteral("This candidate is no longer available to apply. Your editable revision was "
                                        "preserved. Get a fresh result and try again.");
    EXPECT_EQ(card->improvementFeedback(), gone);
    EXPECT_TRUE(card->shownTexts().contains(gone));
    click(card->button(QStringLiteral("Keep Editing")));
    EXPECT_EQ(card->improvementFeedback(), std::nullopt);
    EXPECT_EQ(state->prompt(), QStringLiteral("Edited"));
}

TEST_F(RunImproveViewsTest, AFailedImproveShowsItsMessageAndOffersItsRecovery)
{
    open();
    selectTarget();
    state->improve().selectInstruction(tighten.id);
    place();
    // The recovery button is there before anything has failed and then offers setup.
    EXPECT_EQ(controls->recoveryButton()->title(), QStringLiteral("Set Up Agents"));
    click(controls->recoveryButton());
    ASSERT_EQ(recoveries.size(), 1u);
    EXPECT_EQ(recoveries[0].action, ImprovementRecovery::Action::Setup);
    EXPECT_EQ(recoveries[0].message, QStringLiteral("Connect an agent, then return and submit Improve explicitly."));

    click(controls->improveButton());
    const ImprovementRecovery signIn{ImprovementRecovery::Reason::AuthenticationRequired, QStringLiteral("codex"),
                                     QStringLiteral("Codex needs you to sign in again."),
                                     ImprovementRecovery::Action::NativeAuthentication};
    ImprovementExecutionMetadata metadata;
    metadata.requestedModel = QStringLiteral("gpt-5");
    // The failure carries the whole recovery: its message becomes the label and its action picks
    // the button's title.
    send(ImprovementFailed{liveImprove(), WorkspaceFailure::improvementRecovery(signIn), metadata});
    ASSERT_EQ(state->improve().improvementPhase().kind, RunPhase::Kind::Failed);
    EXPECT_TRUE(controls->failureLabel()->isVisibleTo(controls));
    EXPECT_EQ(controls->failureLabel()->text(), QStringLiteral("Codex needs you to sign in again."));
    EXPECT_EQ(controls->failureLabel()->color(), ScrivletWorkspaceTheme::Colors::error);
    EXPECT_EQ(controls->recoveryButton()->title(), QStringLiteral("Review Sign-In"));
    kit->render(QStringLiteral("run-improve-failed"), Appearance::Light, kit->window().size());
    ScrivletTheme::applyToWindow(kit->window(), Appearance::Dark);
    kit->render(QStringLiteral("run-improve-failed"), Appearance::Dark, kit->window().size());

    recoveryOpens = false;
    click(controls->recoveryButton());
    ASSERT_EQ(recoveries.size(), 2u);
    // The callback gets the same recovery that the failure brought, unchanged.
    EXPECT_EQ(recoveries[1], signIn);
    // Exactly one toast: the first recovery click, answered with true, left none.
    EXPECT_EQ(toasts,
              QStringList{QStringLiteral("Agent recovery is unavailable right now. Your revision was retained.")});
    EXPECT_EQ(toastKinds.back(), WorkspaceToasts::Kind::Info);
}

TEST_F(RunImproveViewsTest, AnInterruptedAnswerWithOutputIsCopiedButNeverApplied)
{
    open();
    selectTarget();
    state->improve().selectInstruction(tighten.id);
    place();
    click(controls->improveButton());
    // The last flag of the result, true here and false for the finished candidates above, marks
    // the output as interrupted.
    send(Improved{liveImprove(), ImprovementResult{QStringLiteral("Fix the crash in"), std::nullopt, true}, 700});
    EXPECT_TRUE(
        card->shownTexts().contains(QStringLiteral("Incomplete output \u00B7 your editable source was retained.")));
    // Apply is missing altogether here, whereas an already applied candidate keeps it, disabled.
    EXPECT_EQ(card->button(QStringLiteral("Apply Improvement")), nullptr);
    EXPECT_EQ(card->button(QStringLiteral("Copy Output")), nullptr);
    pasteboard->text.reset();
    click(card->button(QStringLiteral("Copy Incomplete Output")));
    EXPECT_EQ(pasteboard->text, QStringLiteral("Fix the crash in"));
}

TEST_F(RunImproveViewsTest, AFinishedImproveWhoseResultIsGoneShowsOnlyTheUnavailableAttribution)
{
    open();
    place();
    EXPECT_FALSE(card->isVisibleTo(&kit->window()));
    // The Improve that finished points at a result the session no longer holds.
    WorkspaceStateTesting::pointScreens(*state, std::nullopt, Uuid::generate(), std::nullopt, std::nullopt,
                                        std::nullopt);
    // No request is started; the phase is set to done directly, while the result ID set above is
    // fresh and belongs to no result.
    WorkspaceStateTesting::setImprovementPhase(*state, RunPhase::done(700));
    test::drainPostedEvents();
    EXPECT_TRUE(card->isVisibleTo(&kit->window()));
    // Compares the full list, so a leftover title, status or output text would fail too.
    EXPECT_EQ(card->shownTexts(), QStringList{WorkspaceSubmissionProvenance::unavailableText()});
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
