/*
 * Tests what happens when an attempt ends: the phase it settles into, the response written to
 * history, the automatic copy, the clearing of the draft and the cleanup confirmation. A test
 * submits targets, waits for a service to be called where timing matters, and answers it by its
 * index. The coordinator then turns the answer into a phase and an output and writes one response
 * under the attempt's id. Later answers of a group depend on earlier ones, as only the first
 * complete result may be copied and an unconfirmed cleanup stops everything after it.
 */
#include "ImprovementJobCoordinatorTesting.h"

#include <QString>

#include <chrono>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using test::cancellation;
using test::failure;
using test::makeTarget;
using test::runtimeTarget;
using test::success;
using Kind = ImprovementAttemptPhase::Kind;
using Outcome = ClipboardBroker::Outcome;

// Its message doubles as the failure message of the attempt, which is why the tests expect "Sign
// in first." there.
const ImprovementRecovery kRecovery{ImprovementRecovery::Reason::AuthenticationRequired,
                                    QStringLiteral("claude"), QStringLiteral("Sign in first."),
                                    ImprovementRecovery::Action::NativeAuthentication};

class JobSettlingTest : public test::JobCoordinatorTest {
protected:
    // Runs one single-target group to its end with `outcome`.
    const ImprovementJobAttempt& runOnce(test::AttemptOutcome outcome,
                                         ImprovementTarget target = makeTarget(QStringLiteral("Claude Code")))
    {
        // A method that returns a value cannot use ASSERT_TRUE, which returns without one. A
        // failed submit is therefore recorded and the method goes on.
        EXPECT_TRUE(submit({std::move(target)}));
        answer(services.size() - 1, std::move(outcome));
        // This refers to an attempt of the current group, so callers read it before they submit
        // the next one.
        return attempt(0);
    }
};

TEST_F(JobSettlingTest, EachOutcomeSettlesIntoItsPhaseAndOneHistoryResponse)
{
    struct Case {
        const char* name;
        test::AttemptOutcome outcome;
        Kind phase;
        QString text;                  // of the history response
        std::optional<QString> error;  // the response's error, also the failed phase's message
        bool keepsRecovery = false;
    };
    // 5,000 characters against a bound of 4,096, so the last 904 are dropped, both in the phase's
    // message and in the response's error.
    const QString longMessage(5'000, QLatin1Char('m'));
    // Two kinds of failure text are told apart. The command line's error output is replaced by a
    // general message and reaches neither the phase nor history, while messages made for the user,
    // such as "Grant unknown.", are passed on word for word. A text with a NUL is refused as a
    // whole; the "a" before it is not saved as a partial result.
    const Case cases[] = {
        {"complete", success(QStringLiteral("Better prompt")), Kind::Complete, QStringLiteral("Better prompt"),
         std::nullopt},
        {"incomplete", success(QStringLiteral("Partial"), std::nullopt, true), Kind::Incomplete,
         QStringLiteral("Partial"), std::nullopt},
        {"empty text", success(QString()), Kind::Failed, QString(), ImprovementJobCoordinator::noOutputMessage()},
        {"NUL in the text", success(QStringLiteral("a") + QChar(0) + QStringLiteral("b")), Kind::Failed, QString(),
         ImprovementJobCoordinator::noOutputMessage()},
        {"command-line failure", failure(ScrivletError::cliError(2, QStringLiteral("secret stderr"))), Kind::Failed,
         QString(), ImprovementJobCoordinator::providerFailureMessage()},
        {"enrollment failure", failure(ScrivletError::enrollmentFailure(QStringLiteral("Grant unknown."))),
         Kind::Failed, QString(), QStringLiteral("Grant unknown.")},
        {"failure with a recovery", failure(ScrivletError::improvementRecovery(kRecovery)), Kind::Failed, QString(),
         QStringLiteral("Sign in first."), true},
        {"runtime failure with its models",
         std::unexpected(ImprovementError(ImprovementFailure(
             ScrivletError::improvementFailure(QStringLiteral("Quirn timed out.")), std::nullopt, std::nullopt))),
         Kind::Failed, QString(), QStringLiteral("Quirn timed out.")},
        {"long message cut to 4,096 characters", failure(ScrivletError::improvementFailure(longMessage)),
         Kind::Failed, QString(), longMessage.left(4'096)},
        {"sign-in needed", failure(ScrivletError::authRequired()), Kind::Failed, QString(),
         ScrivletError::authRequired().userMessage()},
        {"cancellation", cancellation(), Kind::Cancelled, QString(), ImprovementJobCoordinator::cancelledMessage()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImprovementJobAttempt& settled = runOnce(c.outcome);
        EXPECT_EQ(settled.phase.kind(), c.phase);
        // A cancelled attempt has no failure message to compare. Its text is checked below through
        // the error of the history response.
        if (c.phase == Kind::Failed) {
            EXPECT_EQ(settled.phase.failureMessage(), c.error);
        }
        const std::optional<ImprovementRecovery> kept =
            c.keepsRecovery ? std::optional<ImprovementRecovery>(kRecovery) : std::nullopt;
        EXPECT_EQ(settled.recovery, kept);
        const std::vector<StubResponse> all = responses();
        // Earlier cases do not add to this number, because each submitted group gets a history
        // entry of its own.
        ASSERT_EQ(all.size(), 1u);
        const StubResponse& written = all.front();
        EXPECT_EQ(written.id, settled.id);
        EXPECT_EQ(written.stubID, group().stubID);
        EXPECT_EQ(written.text, c.text);
        EXPECT_EQ(written.error, c.error);
        EXPECT_EQ(written.instructionID, instruction.id);
        EXPECT_EQ(written.instructionSnapshot, instruction.instructionText);
        // Palette data is written for failed and cancelled attempts too, so history can name the
        // target of each response.
        ASSERT_TRUE(written.paletteMetadata);
        EXPECT_EQ(written.paletteMetadata->targetID, settled.target.id);
        EXPECT_EQ(written.paletteMetadata->incomplete, c.phase == Kind::Incomplete);
        if (const auto output = settled.phase.output()) {
            EXPECT_EQ(output->id, settled.id) << "one id names the attempt, its output and its response";
            EXPECT_EQ(output->text, c.text);
        }
    }
}

TEST_F(JobSettlingTest, OutputIsBoundedWithoutSplittingACharacter)
{
    // Exactly at the limit, which is still allowed: 131,072 characters of one byte each.
    const QString atLimit(131'072, QLatin1Char('a'));
    const ImprovementJobAttempt& whole = runOnce(success(atLimit));
    ASSERT_EQ(whole.phase.kind(), Kind::Complete);
    EXPECT_FALSE(whole.phase.output()->truncated);
    EXPECT_EQ(pasteboard->text, atLimit);

    pasteboard->changeByAnotherApplication();
    // The limit counts UTF-8 bytes, not characters. This text has 131,072 characters, but the last
    // one takes two bytes, which makes 131,073. Cutting at the limit would leave half of that
    // character, so it is dropped whole and 131,071 bytes remain.
    const QString overLimit = QString(131'071, QLatin1Char('b')) + QChar(0x00E9);
    const ImprovementJobAttempt& cut = runOnce(success(overLimit));
    // The service reported a complete result; the cut alone makes it incomplete.
    ASSERT_EQ(cut.phase.kind(), Kind::Incomplete);
    const PaletteRetainedOutput output = *cut.phase.output();
    EXPECT_EQ(output.text, QString(131'071, QLatin1Char('b')));
    EXPECT_TRUE(output.truncated);
    EXPECT_TRUE(output.incomplete);
    EXPECT_TRUE(responses().front().paletteMetadata->truncated);
    EXPECT_EQ(pasteboard->text, QStringLiteral("copied elsewhere")) << "a cut result is never copied automatically";
    EXPECT_FALSE(group().clipboardWritten);

    // The NUL stands just behind the last byte that would be kept. The attempt still fails, so the
    // text is checked for NULs before it is cut.
    const ImprovementJobAttempt& nulPastLimit = runOnce(success(atLimit + QChar(0)));
    EXPECT_EQ(nulPastLimit.phase.failureMessage(), ImprovementJobCoordinator::noOutputMessage());
}

TEST_F(JobSettlingTest, KeptMetadataIsOnlyTheDisplayForm)
{
    ImprovementExecutionMetadata reported;
    reported.requestedModel = QStringLiteral("claude-sonnet");
    // An overlong model name is left out altogether instead of being shortened, as a shortened one
    // could name a different model.
    reported.reportedModel = QString(257, QLatin1Char('r'));
    reported.cli = QStringLiteral("claude");
    reported.projectDirectory = QStringLiteral("/home/someone/project");
    reported.executableSHA256 = QString(64, QLatin1Char('0'));
    reported.warningCodes = QStringList{QStringLiteral("w")};
    reported.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("claude-sonnet"));
    // What should remain of the reported data. Whole values are compared, so the test also fails
    // if the project directory, the checksum, the warnings or the explicit model selection slip
    // through.
    const ImprovementExecutionMetadata display{.requestedModel = QStringLiteral("claude-sonnet"),
                                               .cli = QStringLiteral("claude")};

    const ImprovementJobAttempt& settled =
        runOnce(success(QStringLiteral("ok"), reported),
                runtimeTarget(QStringLiteral("Sonnet"), QStringLiteral("claude-sonnet")));
    EXPECT_EQ(settled.phase.output()->metadata, display);
    const HistoryResponseMetadata written = *responses().front().paletteMetadata;
    EXPECT_EQ(written.requestedModel, QStringLiteral("claude-sonnet"));
    EXPECT_EQ(written.reportedModel, std::nullopt);
    EXPECT_EQ(written.cli, QStringLiteral("claude"));
    EXPECT_EQ(written.targetName, QStringLiteral("Sonnet"));

    // Without reported metadata the target's requested attribution stands in.
    const ImprovementJobAttempt& unreported =
        runOnce(success(QStringLiteral("ok")), runtimeTarget(QStringLiteral("Opus"), QStringLiteral("claude-opus")));
    EXPECT_EQ(unreported.phase.output()->metadata,
              (ImprovementExecutionMetadata{.requestedModel = QStringLiteral("claude-opus"),
                                            .cli = QStringLiteral("claude")}));

    // The native default survives; a failure's own models are recorded.
    const ImprovementExecutionMetadata nativeDefault{.modelSelection = ImprovementModelSelection::nativeDefault()};
    const ImprovementJobAttempt& native = runOnce(success(QStringLiteral("ok"), nativeDefault));
    EXPECT_EQ(native.phase.output()->metadata->modelSelection, ImprovementModelSelection::nativeDefault());
    // A failed attempt has no output to carry metadata, so the model it reports is looked for in
    // the history response.
    runOnce(std::unexpected(ImprovementError(ImprovementFailure(
        ScrivletError::improvementFailure(QStringLiteral("Quirn failed (x).")),
        ImprovementExecutionMetadata{.reportedModel = QStringLiteral("gpt-5")}, std::nullopt))));
    EXPECT_EQ(responses().front().paletteMetadata->reportedModel, QStringLiteral("gpt-5"));
}

TEST_F(JobSettlingTest, OnlyTheFirstCompleteResultIsCopiedAutomatically)
{
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("A")), makeTarget(QStringLiteral("B")),
                        makeTarget(QStringLiteral("C"))}));
    answer(0, success(QStringLiteral("partial"), std::nullopt, true));
    EXPECT_EQ(group().selectedResultID, attempt(0).id) << "an incomplete first result is selected";
    EXPECT_FALSE(pasteboard->text.has_value());

    // Selection and automatic copy are separate from here on: the first attempt stays selected
    // while the second one's text is on the clipboard.
    answer(1, success(QStringLiteral("second")));
    EXPECT_EQ(group().selectedResultID, attempt(0).id) << "a later complete result does not replace the selection";
    EXPECT_EQ(pasteboard->text, QStringLiteral("second"));
    EXPECT_TRUE(group().clipboardWritten);
    EXPECT_EQ(group().automaticCopyResultID, attempt(1).id);

    // Also complete, but the group has made its one automatic copy, so neither the clipboard nor
    // the recorded id changes.
    answer(2, success(QStringLiteral("third")));
    EXPECT_EQ(pasteboard->text, QStringLiteral("second"));
    EXPECT_EQ(group().automaticCopyResultID, attempt(1).id);
}

TEST_F(JobSettlingTest, ARefusedAutomaticCopyIsOnlyRecordedAndNeverRetried)
{
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
    };
    // Each of these happens after the group was submitted and before its first result arrives, the
    // time in which the claim to the clipboard can be lost.
    const Case cases[] = {
        {"clipboard changed by another application", [this] { pasteboard->changeByAnotherApplication(); }},
        {"clipboard refuses the text", [this] { pasteboard->acceptsWrites = false; }},
        {"a manual copy took the clipboard", [this] { broker->copy(QStringLiteral("manual")); }},
        {"a paste is under way", [this] { broker->begin(ClipboardBroker::Intent::Paste); }},
        {"broker shut down", [this] { broker->shutdown(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new start, since a refusing clipboard or a shut-down broker would
        // carry over. Emptying the services makes the indices 0 and 1 valid again.
        openStores();
        services.clear();
        makeCoordinator();
        ASSERT_TRUE(submit({makeTarget(QStringLiteral("A")), makeTarget(QStringLiteral("B"))}));
        c.meanwhile();
        // Read after the interruption, because some cases change the clipboard themselves, for
        // example to "manual".
        const std::optional<QString> before = pasteboard->text;
        answer(0, success(QStringLiteral("first")));
        EXPECT_FALSE(group().clipboardWritten);
        EXPECT_EQ(group().automaticCopyResultID, std::nullopt);
        // The clipboard takes text again, so the second result could be written now. That it is
        // not shows that the first complete result used up the group's only attempt, even though
        // it failed.
        pasteboard->acceptsWrites = true;
        answer(1, success(QStringLiteral("second")));
        EXPECT_EQ(pasteboard->text, before);
        EXPECT_FALSE(group().clipboardWritten);
    }
}

TEST_F(JobSettlingTest, TheFirstCompleteResultClearsTheMatchingPendingDraft)
{
    const Uuid revision = Uuid::generate();
    // Stores a draft under the given revision. A submission names the revision it was made from,
    // and only a draft that still has this revision may be cleared.
    const auto withDraft = [&](std::optional<Uuid> draftRevision) {
        settings->updateSettings([&](AppSettings& document) {
            document.pendingDraft = AppSettings::PendingDraft{.text = QStringLiteral("draft"),
                                                             .savedAt = Date(800'000'000),
                                                             .revisionID = draftRevision};
        });
    };

    withDraft(revision);
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("A")), makeTarget(QStringLiteral("B"))},
                       QStringLiteral("source"), std::nullopt, revision));
    answer(0, success(QStringLiteral("partial"), std::nullopt, true));
    EXPECT_TRUE(settings->settings().pendingDraft.has_value()) << "an incomplete result leaves the draft";
    answer(1, success(QStringLiteral("complete")));
    EXPECT_FALSE(settings->settings().pendingDraft.has_value());

    // The stored draft has another revision than the one submitted below, so a complete result
    // must not delete it.
    withDraft(Uuid::generate());
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("A"))}, QStringLiteral("source"), std::nullopt, revision));
    answer(services.size() - 1, success(QStringLiteral("complete")));
    EXPECT_TRUE(settings->settings().pendingDraft.has_value()) << "the user has typed a newer draft";
}

TEST_F(JobSettlingTest, DurationsRunOnTheMonotonicClockWithinADay)
{
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("A")), makeTarget(QStringLiteral("B"))}));
    // The attempt must have started before the clock moves, or the 1,500 ms would not count
    // towards its duration.
    called(0);
    clock.advance(1'500ms);
    clock.setNow(Date(700'000'000));  // the wall clock moved back meanwhile
    answer(0, success(QStringLiteral("one")));
    EXPECT_EQ(attempt(0).phase.output()->durationMs, 1'500);
    EXPECT_EQ(response(attempt(0).id)->durationMs, 1'500);
    EXPECT_EQ(attempt(0).phase.output()->completedAt, Date(700'000'000)) << "dates stay wall-clock";

    called(1);
    // 49 hours are 176,400,000 ms; the duration is held at one day, 24 × 3,600,000 = 86,400,000
    // ms.
    clock.advance(std::chrono::hours(49));
    answer(1, success(QStringLiteral("two")));
    EXPECT_EQ(attempt(1).phase.output()->durationMs, 86'400'000);
}

TEST_F(JobSettlingTest, AnUnconfirmedCleanupFailsTheRestOfTheGroupAndBlocksEveryLaterRun)
{
    // The same error can arrive bare or wrapped in a runtime failure with metadata. Both must be
    // recognised, or later runs would start beside a process that may still be alive.
    const test::AttemptOutcome forms[] = {
        failure(ScrivletError::cleanupUnconfirmed()),
        std::unexpected(ImprovementError(ImprovementFailure(ScrivletError::cleanupUnconfirmed(),
                                                            ImprovementExecutionMetadata{}, std::nullopt))),
    };
    for (const test::AttemptOutcome& form : forms) {
        SCOPED_TRACE(std::holds_alternative<ScrivletError>(form.error()) ? "bare error" : "runtime failure");
        openStores();
        services.clear();
        // The block lasts as long as the coordinator, so the second form needs a new one to be
        // able to submit at all.
        makeCoordinator();
        const ImprovementTarget third = makeTarget(QStringLiteral("C"));
        ASSERT_TRUE(submit({makeTarget(QStringLiteral("A")), makeTarget(QStringLiteral("B")), third}));
        answer(0, success(QStringLiteral("first")));
        answer(1, form);

        EXPECT_TRUE(jobs().cleanupUnconfirmed());
        EXPECT_EQ(attempt(1).phase.failureMessage(), ImprovementJobCoordinator::cleanupMessage());
        EXPECT_EQ(attempt(2).phase.failureMessage(), ImprovementJobCoordinator::cleanupMessage());
        EXPECT_EQ(services.size(), 2u) << "the third attempt is never dispatched";
        const std::optional<StubResponse> undispatched = response(attempt(2).id);
        ASSERT_TRUE(undispatched);
        EXPECT_EQ(undispatched->error, ImprovementJobCoordinator::cleanupMessage());
        // The third attempt never started, so its response has an error but no duration.
        EXPECT_EQ(undispatched->durationMs, std::nullopt);
        EXPECT_FALSE(jobs().isRunning());

        // Both ways to start work are closed, a new group as well as the rerun of a target that
        // was never dispatched.
        EXPECT_FALSE(submit({makeTarget(QStringLiteral("D"))}));
        EXPECT_FALSE(jobs().rerun(third.id, third));
        const auto tickets = jobs().beginShutdown();
        ASSERT_EQ(tickets.size(), 1u) << "quit waits for the uncertain cleanup";
        // The ticket is handed out although nothing is running any more, and it reports that the
        // cleanup was not confirmed.
        EXPECT_EQ(tickets[0]->result(), false);
    }
}

TEST_F(JobSettlingTest, WhatTheCancelledAttemptKeepsOfItsFailure)
{
    // An enrollment failure keeps its own message although the attempt was
    // cancelled; a recovery on an attempt that ends cancelled is dropped.
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("A"))}));
    called(0);
    jobs().cancelTarget(attempt(0).id);
    // The phase is Failed and not Cancelled here: for this kind of error the answer outweighs the
    // cancellation requested before it.
    answer(0, failure(ScrivletError::enrollmentFailure(QStringLiteral("Grant unknown."))));
    EXPECT_EQ(attempt(0).phase.failureMessage(), QStringLiteral("Grant unknown."));

    ASSERT_TRUE(submit({makeTarget(QStringLiteral("B"))}));
    called(1);
    jobs().cancelTarget(attempt(0).id);
    // Without the cancellation the same error would end in Failed and keep its recovery.
    answer(1, failure(ScrivletError::improvementRecovery(kRecovery)));
    EXPECT_EQ(attempt(0).phase.kind(), Kind::Cancelled);
    EXPECT_EQ(attempt(0).recovery, std::nullopt);
}

TEST_F(JobSettlingTest, EachAttemptsCleanupTicketConfirmsOnceItSettled)
{
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("A"))}));
    called(0);
    const auto tickets = jobs().beginShutdown();
    ASSERT_EQ(tickets.size(), 1u);
    // The service has not answered yet, so there is nothing to confirm.
    EXPECT_FALSE(tickets[0]->result());
    // A timeout is a failure, but one that leaves no doubt about the cleanup. The ticket depends
    // on the attempt having settled, not on its success.
    answer(0, failure(ScrivletError::timeout()));
    EXPECT_EQ(tickets[0]->result(), true);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
