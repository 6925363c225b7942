/*
 * Checks which submissions the improvement job coordinator admits, and how an admitted group runs,
 * is cancelled and is shut down. The tests drive a real coordinator through the shared fixture:
 * submit() creates the group and its history entry, called(n) turns the event loop until the n-th
 * fake service has its call, and answer(n) settles that attempt, which lets the next one start.
 * Attempts wait for the test's answer, so queued, running and settled phases can be looked at in
 * turn.
 */
#include "ImprovementJobCoordinatorTesting.h"

#include <QString>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::cancellation;
using test::makeTarget;
using test::success;
using Kind = ImprovementAttemptPhase::Kind;

// The limits count bytes, not characters: 'a' takes one byte in UTF-8, so count is also the byte
// length, while U+00E9 takes two.
QString bytes(qsizetype count, QChar fill = QLatin1Char('a')) { return QString(count, fill); }

class JobSubmitTest : public test::JobCoordinatorTest {};

TEST_F(JobSubmitTest, RefusedSubmissionsChangeNothing)
{
    struct Case {
        const char* name;
        QString source;
        QString instructionName;
        QString instructionText;
        std::optional<QString> nudge;
        int targets;
        bool duplicateTargets = false;
        QString targetName = QStringLiteral("Claude Code");
    };
    const QString name = QStringLiteral("Clarify");
    const QString text = QStringLiteral("Make it clearer.");
    const QString source = QStringLiteral("Fix the login bug");
    // "\n\nAdditional guidance:\n" is 23 bytes.
    const QString fullInstruction = bytes(65'536 - 23 - 10);
    // The size rows go just past their limits. 131,073 times U+00E9 is 262,146 bytes but only
    // 131,073 characters, so that row would be admitted if characters were counted.
    // fullInstruction is 65,503 bytes; with the 23-byte heading and an 11-byte nudge that makes
    // 65,537, one over 65,536, though each part alone is within its own limit.
    const Case cases[] = {
        {"blank source", QStringLiteral(" \n\t\u2028"), name, text, std::nullopt, 1},
        {"source over 262,144 bytes", bytes(262'145), name, text, std::nullopt, 1},
        {"multi-byte source over the limit", bytes(131'073, QChar(0x00E9)), name, text, std::nullopt, 1},
        {"NUL in the source", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), name, text, std::nullopt, 1},
        {"empty instruction name", source, QString(), text, std::nullopt, 1},
        {"instruction name over 512 bytes", source, bytes(513), text, std::nullopt, 1},
        {"blank instruction text", source, name, QStringLiteral("  \n"), std::nullopt, 1},
        {"instruction with nudge over 65,536 bytes", source, name, fullInstruction, bytes(11), 1},
        {"nudge over 4,096 bytes", source, name, text, bytes(4'097), 1},
        {"NUL in the nudge", source, name, text, QString(QChar(0)), 1},
        {"no targets", source, name, text, std::nullopt, 0},
        {"four targets", source, name, text, std::nullopt, 4},
        {"two targets with one id", source, name, text, std::nullopt, 2, true},
        {"target without a name", source, name, text, std::nullopt, 1, false, QString()},
        {"target name over 512 bytes", source, name, text, std::nullopt, 1, false, bytes(513)},
    };
    // One coordinator serves every row, so a group left behind by one refused row would also show
    // in the rows after it.
    ImprovementJobCoordinator& coordinator = jobs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<ImprovementTarget> targets;
        for (int index = 0; index < c.targets; ++index) {
            targets.append(makeTarget(c.targetName));
        }
        if (c.duplicateTargets) {
            // makeTarget gives each target its own id, so the duplicate is made by hand. A row
            // that sets the flag needs at least two targets.
            targets[1].id = targets[0].id;
        }
        // A copy, so the fixture's instruction stays valid for the submission after the loop.
        ImprovementInstruction given = instruction;
        given.name = c.instructionName;
        given.instructionText = c.instructionText;
        const std::int64_t countBefore = pasteboard->changeCount();
        // Called on the coordinator itself, because the fixture's submit() passes its own
        // instruction.
        EXPECT_FALSE(coordinator.submit(c.source, given, c.nudge, targets, std::nullopt));
        EXPECT_EQ(coordinator.group(), std::nullopt);
        EXPECT_TRUE(history->stubs().empty());
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(pasteboard->changeCount(), countBefore);
    }
    // Each part fits alone: the instruction at the limit without a nudge, and
    // the nudge with a shorter instruction.
    instruction.instructionText = bytes(65'536);
    // Source and instruction are exactly at 262,144 and 65,536 bytes, so both limits are
    // inclusive.
    EXPECT_TRUE(submit({makeTarget(QStringLiteral("A"))}, bytes(262'144)));
}

TEST_F(JobSubmitTest, AdmissionOpensTheHistoryEntryAndRunsTheTargetsOneAfterAnother)
{
    const QList<ImprovementTarget> targets{makeTarget(QStringLiteral("First")), makeTarget(QStringLiteral("Second")),
                                           makeTarget(QStringLiteral("Third"))};
    clock.setNow(Date(810'000'000));
    ASSERT_TRUE(submit(targets, QStringLiteral("  Fix the login bug\r\n"), QStringLiteral("be brief")));
    EXPECT_EQ(changes, 1);

    // A reference into the coordinator's current group, valid until a later submission replaces
    // that group.
    const ImprovementJobGroup& admitted = group();
    EXPECT_EQ(admitted.source, QStringLiteral("  Fix the login bug\r\n")) << "the source is kept as given";
    EXPECT_EQ(admitted.instruction, instruction);
    EXPECT_EQ(admitted.nudge, QStringLiteral("be brief"));
    EXPECT_EQ(admitted.admittedAt, Date(810'000'000));
    ASSERT_EQ(admitted.attempts.size(), 3);
    EXPECT_EQ(admitted.attempts[0].phase, ImprovementAttemptPhase::running(Date(810'000'000)));
    EXPECT_EQ(admitted.attempts[1].phase.kind(), Kind::Queued);
    EXPECT_EQ(admitted.attempts[2].phase.kind(), Kind::Queued);

    ASSERT_EQ(history->stubs().size(), 1u);
    const PromptStub& stub = history->stubs().front();
    EXPECT_EQ(stub.id, admitted.stubID);
    EXPECT_EQ(stub.text, admitted.source);
    EXPECT_EQ(stub.instructionID, instruction.id);
    EXPECT_EQ(stub.paletteMetadata,
              (HistoryGroupMetadata{admitted.id, instruction.name, QStringLiteral("be brief"), std::nullopt}));

    // The service is called on a later turn of the event loop, once.
    EXPECT_TRUE(services.size() == 1 && !services[0]->call);
    const auto& firstCall = *called(0).call;
    EXPECT_EQ(firstCall.userPrompt, admitted.source);
    EXPECT_EQ(firstCall.instruction.instructionText,
              QStringLiteral("Make it clearer.\n\nAdditional guidance:\nbe brief"));
    EXPECT_EQ(firstCall.instruction.id, instruction.id);
    EXPECT_EQ(firstCall.requestID, admitted.attempts[0].id);
    EXPECT_EQ(firstCall.configuration, targets[0].configuration);
    EXPECT_EQ(targetsServed.front(), targets[0]);

    EXPECT_FALSE(submit({makeTarget(QStringLiteral("Other"))})) << "refused while running";
    EXPECT_EQ(group().attempts.size(), 3);

    // Strictly one at a time, in the order given.
    for (std::size_t index = 0; index < 3; ++index) {
        // answer() returns once its attempt is no longer running, and by then the next service
        // must exist: one at index 0, two at index 1, three at index 2.
        EXPECT_EQ(services.size(), index + 1) << "nothing starts before the previous attempt settled";
        answer(index, success(QStringLiteral("answer %1").arg(index)));
        EXPECT_EQ(targetsServed.at(index), targets[static_cast<qsizetype>(index)]);
    }
    EXPECT_FALSE(jobs().isRunning());
    for (const ImprovementJobAttempt& attempt : group().attempts) {
        EXPECT_EQ(attempt.phase.kind(), Kind::Complete);
    }

    // Copied by value, since the next submission replaces the group it is read from.
    const Uuid previous = group().id;
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("Next"))}));
    EXPECT_NE(group().id, previous) << "a finished group is replaced";
    EXPECT_EQ(history->stubs().size(), 2u);
}

TEST_F(JobSubmitTest, AnEmptyNudgeAddsNoGuidance)
{
    // QString() fills the optional, unlike std::nullopt, so the group records a nudge that was
    // given, yet the instruction goes out without the guidance heading.
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("A"))}, QStringLiteral("text"), QString()));
    EXPECT_EQ(called(0).call->instruction.instructionText, instruction.instructionText);
    EXPECT_EQ(group().nudge, QString());
}

TEST_F(JobSubmitTest, AGroupWhoseHistoryEntryCannotTakeResponsesIsCancelledInsteadOfRun)
{
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("A")), makeTarget(QStringLiteral("B"))}));
    // Waits until the first call is under way, so that the deletion falls in the middle of it.
    called(0);
    // The entry starts being deleted while the first attempt runs.
    history->removeStub(group().stubID);
    // The entry must refuse responses at once, before any event loop turn lets the deletion go
    // further.
    ASSERT_FALSE(history->canAppend(group().stubID));
    answer(0, success(QStringLiteral("late")));

    EXPECT_EQ(services.size(), 1u) << "the second attempt never starts";
    EXPECT_EQ(attempt(1).phase.kind(), Kind::Cancelled);
    EXPECT_TRUE(group().cancellationRequested);
    EXPECT_FALSE(jobs().isRunning());
}

TEST_F(JobSubmitTest, ShutdownHandsOverTheRunningTicketsOnceAndRefusesFurtherWork)
{
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("A")), makeTarget(QStringLiteral("B"))}));
    test::FakeAttemptService& service = called(0);
    // Set before the shutdown, because the fake hands back the ticket it holds at that moment.
    service.shutdownTicket = std::make_shared<ImprovementCleanupTicket>();

    const auto tickets = jobs().beginShutdown();
    // One running attempt yields two tickets: first the coordinator's own, which gets its result
    // when the attempt settles, then the one from the service. The fake does not answer a cancel
    // by default, so the attempt keeps running here.
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(tickets[1], service.shutdownTicket);
    EXPECT_EQ(service.shutdowns, 1);
    EXPECT_TRUE(group().cancellationRequested);
    EXPECT_EQ(attempt(1).phase.kind(), Kind::Cancelled);
    EXPECT_FALSE(tickets[0]->result().has_value()) << "the attempt still runs";

    const auto again = jobs().beginShutdown();
    // The second call repeats the coordinator's own ticket, whose attempt has not settled yet, and
    // leaves out the service's.
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], tickets[0]);
    EXPECT_EQ(service.shutdowns, 1) << "no second cancel";

    EXPECT_FALSE(submit({makeTarget(QStringLiteral("C"))}));
    // The running attempt still settles, as cancelled, and its ticket confirms.
    answer(0, success(QStringLiteral("done")));
    // The service answered with a success, but the cancellation requested by the shutdown decides
    // the phase.
    EXPECT_EQ(attempt(0).phase.kind(), Kind::Cancelled);
    EXPECT_EQ(tickets[0]->result(), true);
    EXPECT_EQ(services.size(), 1u);
    EXPECT_TRUE(jobs().beginShutdown().empty());
}

TEST_F(JobSubmitTest, AnAttemptCancelledBeforeItsTurnNeverCallsTheService)
{
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("A"))}));
    jobs().cancel();
    // The cancel comes before any event loop turn, so the attempt settles without its call. The
    // next line reads services[0] directly, since called(0) would wait for that call and throw.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return !jobs().isRunning(); }));
    EXPECT_FALSE(services[0]->call.has_value());
    EXPECT_EQ(attempt(0).phase.kind(), Kind::Cancelled);
}

TEST_F(JobSubmitTest, AServiceCancellationLeavesTheAttemptCancelled)
{
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("A"))}));
    // Here the cancellation comes from the service, with no cancel() on the coordinator. History
    // stores it under the attempt's id, as a response whose error is the cancelled message.
    answer(0, cancellation());
    EXPECT_EQ(attempt(0).phase.kind(), Kind::Cancelled);
    EXPECT_EQ(response(attempt(0).id)->error, ImprovementJobCoordinator::cancelledMessage());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
