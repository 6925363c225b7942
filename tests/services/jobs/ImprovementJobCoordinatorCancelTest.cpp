/*
 * Checks what cancelling and rerunning do to a group of jobs: the attempts' phases, the responses
 * kept in history and the automatic copy to the clipboard. A group runs its targets one at a time,
 * each with a service call of its own, and the next starts when the current call returns. The
 * numbers given to called and answer count those service calls, while attempt takes the target's
 * place in the group, so the two drift apart after a queued target is cancelled or one is rerun.
 * The count of change reports shows whether a refused request stayed silent.
 */
#include "ImprovementJobCoordinatorTesting.h"

#include <QString>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::failure;
using test::makeTarget;
using test::success;
using Kind = ImprovementAttemptPhase::Kind;

class JobCancelTest : public test::JobCoordinatorTest {
protected:
    QList<ImprovementTarget> three{makeTarget(QStringLiteral("A")), makeTarget(QStringLiteral("B")),
                                   makeTarget(QStringLiteral("C"))};
};

TEST_F(JobCancelTest, CancelStopsTheWholeGroupAndNotesWhatNeverStarted)
{
    ASSERT_TRUE(submit(three));
    test::FakeAttemptService& running = called(0);
    // One cancel touches all three attempts but must be reported as a single change.
    const int before = changes;
    jobs().cancel();

    EXPECT_EQ(changes, before + 1);
    EXPECT_TRUE(group().cancellationRequested);
    EXPECT_EQ(running.cancels, 1);
    EXPECT_EQ(attempt(0).phase.kind(), Kind::Running) << "settled when its call returns";
    // The queued targets have no call to wait for, so they settle inside cancel. Each still gets a
    // history response, with empty text and no duration because nothing ran.
    for (const qsizetype index : {1, 2}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(attempt(index).phase.kind(), Kind::Cancelled);
        const std::optional<StubResponse> note = response(attempt(index).id);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->text, QString());
        EXPECT_EQ(note->error, QStringLiteral("Cancelled before dispatch. Your source was retained."));
        EXPECT_EQ(note->durationMs, std::nullopt);
        EXPECT_EQ(note->instructionSnapshot, instruction.instructionText);
        ASSERT_TRUE(note->paletteMetadata);
        EXPECT_EQ(note->paletteMetadata->targetID, three[index].id);
        EXPECT_EQ(note->paletteMetadata->targetName, three[index].name);
    }

    // A complete result that arrives after the cancel reaches neither history
    // nor the clipboard.
    answer(0, success(QStringLiteral("too late")));
    EXPECT_EQ(attempt(0).phase.kind(), Kind::Cancelled);
    EXPECT_EQ(response(attempt(0).id)->text, QString());
    EXPECT_EQ(response(attempt(0).id)->error, ImprovementJobCoordinator::cancelledMessage());
    EXPECT_FALSE(pasteboard->text.has_value());
    EXPECT_FALSE(group().clipboardWritten);
    EXPECT_EQ(services.size(), 1u);

    const int settled = changes;
    jobs().cancel();
    jobs().cancelTarget(attempt(1).id);
    jobs().cancelTarget(Uuid::generate());
    EXPECT_EQ(changes, settled) << "nothing to cancel, nothing reported";
}

TEST_F(JobCancelTest, CancellingAQueuedTargetLeavesTheOthersAndEndsTheAutomaticCopy)
{
    ASSERT_TRUE(submit(three));
    called(0);
    jobs().cancelTarget(attempt(1).id);
    EXPECT_EQ(attempt(1).phase.kind(), Kind::Cancelled);
    EXPECT_TRUE(response(attempt(1).id).has_value());
    EXPECT_FALSE(group().cancellationRequested);
    EXPECT_EQ(services[0]->cancels, 0);

    answer(0, success(QStringLiteral("first")));
    EXPECT_EQ(attempt(0).phase.kind(), Kind::Complete);
    EXPECT_FALSE(pasteboard->text.has_value()) << "no automatic copy after any target was cancelled";
    // This is the second service call, but it serves the third target: the cancelled one in
    // between never got a call.
    answer(1, success(QStringLiteral("third")));
    EXPECT_EQ(attempt(2).phase.kind(), Kind::Complete) << "the third target still ran";
}

TEST_F(JobCancelTest, CancellingTheRunningTargetInterruptsOnlyIt)
{
    ASSERT_TRUE(submit(three));
    test::FakeAttemptService& running = called(0);
    // The fake now returns by itself when cancelled, so the case never answers this call and waits
    // for the event loop to settle it.
    running.answersCancel = true;
    jobs().cancelTarget(attempt(0).id);
    EXPECT_EQ(running.cancels, 1);
    EXPECT_FALSE(group().cancellationRequested);
    EXPECT_TRUE(test::runEventLoopUntil([&] { return attempt(0).phase.kind() == Kind::Cancelled; }));
    EXPECT_EQ(attempt(1).phase.kind(), Kind::Running) << "the next target starts";
    called(1);
}

TEST_F(JobCancelTest, RerunRefusalsChangeNothing)
{
    const ImprovementTarget first = three[0];
    ASSERT_TRUE(submit({first, three[1]}));
    called(0);
    // A changed name under the same id is a valid rerun on its own, so the first refusals below
    // come from the state of the group.
    ImprovementTarget renamed = first;
    renamed.name = QStringLiteral("Renamed");
    EXPECT_FALSE(jobs().rerun(first.id, renamed)) << "while running";
    answer(0, success(QStringLiteral("one")));
    EXPECT_FALSE(jobs().rerun(first.id, renamed)) << "while an attempt is queued or running";
    answer(1, failure(ScrivletError::timeout()));

    struct Case {
        const char* name;
        Uuid targetID;
        ImprovementTarget target;
    };
    ImprovementTarget otherID = renamed;
    otherID.id = Uuid::generate();
    ImprovementTarget longName = renamed;
    // The three copies of the renamed target each spoil one field, so that field alone explains
    // the refusal. Here 513 one-byte characters are one over 512.
    longName.name = QString(513, QLatin1Char('n'));
    ImprovementTarget nulName = renamed;
    nulName.name = QStringLiteral("a") + QChar(0);
    ImprovementTarget unknown = makeTarget(QStringLiteral("Unknown"));
    const Case cases[] = {
        {"target id differs from the one named", first.id, otherID},
        {"name over 512 bytes", first.id, longName},
        {"NUL in the name", first.id, nulName},
        {"no attempt ran on the target", unknown.id, unknown},
    };
    const ImprovementJobGroup before = group();
    const int changesBefore = changes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(jobs().rerun(c.targetID, c.target));
        EXPECT_EQ(group(), before);
        EXPECT_EQ(changes, changesBefore);
    }

    // With both attempts settled the same request would now fit, so the deleted history entry is
    // what stands in its way.
    deleteStub(group().stubID);
    EXPECT_FALSE(jobs().rerun(first.id, renamed)) << "after the history entry was deleted";
    jobs().beginShutdown();
    EXPECT_FALSE(jobs().rerun(three[1].id, three[1])) << "after shutdown began";
    EXPECT_EQ(services.size(), 2u);
}

TEST_F(JobCancelTest, RerunReplacesOneAttemptAndClearsWhatNamedItsOutput)
{
    ASSERT_TRUE(submit({three[0], three[1], three[2]}));
    answer(0, success(QStringLiteral("copied")));
    answer(1, failure(ScrivletError::timeout()));
    answer(2, success(QStringLiteral("third")));
    // The copy and the selection both refer to a result by its attempt id, so the id is kept to
    // see which rerun breaks that link.
    const Uuid copiedID = attempt(0).id;
    ASSERT_EQ(group().automaticCopyResultID, copiedID);
    ASSERT_EQ(group().selectedResultID, copiedID);

    // A failed attempt had no output: the copy and the selection stay.
    ImprovementTarget renamed = three[1];
    renamed.name = QStringLiteral("B again");
    ASSERT_TRUE(jobs().rerun(three[1].id, renamed));
    EXPECT_EQ(attempt(1).target, renamed);
    EXPECT_EQ(group().selectedResultID, copiedID);
    EXPECT_TRUE(group().clipboardWritten);
    answer(3, success(QStringLiteral("second")));
    EXPECT_EQ(targetsServed.back(), renamed);
    EXPECT_EQ(responses().size(), 4u) << "a new response under the same entry";

    // This replaces the attempt that both fields name, so they must be cleared or they would point
    // at a result that is gone. The clipboard text itself stays.
    ASSERT_TRUE(jobs().rerun(three[0].id, three[0]));
    EXPECT_NE(attempt(0).id, copiedID) << "a new attempt, so a new result id";
    EXPECT_FALSE(group().clipboardWritten);
    EXPECT_EQ(group().automaticCopyResultID, std::nullopt);
    EXPECT_EQ(group().selectedResultID, std::nullopt);
    EXPECT_FALSE(group().cancellationRequested);
    answer(4, success(QStringLiteral("rerun")));
    EXPECT_EQ(pasteboard->text, QStringLiteral("copied")) << "a rerun opens no clipboard ticket";
}

TEST_F(JobCancelTest, RerunAfterCancelClearsTheRequest)
{
    ASSERT_TRUE(submit({three[0], three[1]}));
    called(0);
    jobs().cancel();
    // The running call has to return first, because a rerun is refused while an attempt is
    // running. Its success is not kept, as the group was cancelled.
    answer(0, success(QStringLiteral("ignored")));
    ASSERT_TRUE(group().cancellationRequested);
    ASSERT_TRUE(jobs().rerun(three[1].id, three[1]));
    EXPECT_FALSE(group().cancellationRequested);
    // The second target was cancelled before it got a call, so its rerun is service call 1, not 2.
    answer(1, success(QStringLiteral("now")));
    EXPECT_EQ(attempt(1).phase.kind(), Kind::Complete);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
