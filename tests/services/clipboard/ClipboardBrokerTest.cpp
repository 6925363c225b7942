/*
 * Drives the clipboard broker through its two kinds of right: tickets, which decide who may write,
 * and receipts, which allow one restore of what a paste replaced. The pasteboard, the reader of
 * the previous clipboard, the clock and the scheduler are fakes, so a change by another
 * application, a blocked read or a passed deadline happens exactly when a test asks for it. A
 * preserving write is a coroutine that waits for a read made elsewhere, so its result is collected
 * by running the event loop. The last test covers the process-wide broker.
 */
#include "services/clipboard/ClipboardBroker.h"

#include "support/EventLoop.h"
#include "support/FakeClipboard.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace scrivlet {

// Lives in the enum's own namespace, outside the unnamed one, because GoogleTest finds PrintTo by
// argument-dependent lookup.
inline void PrintTo(ClipboardBroker::Outcome outcome, std::ostream* os)
{
    // Indexed by the enumerator's value: the names must keep the enum's order, and a new
    // enumerator needs its name here, or the lookup reads past the end.
    static const char* const names[] = {"Written", "Stale", "Reserved", "ClipboardChanged", "WriteFailed", "Shutdown"};
    *os << names[static_cast<int>(outcome)];
}

inline void PrintTo(ClipboardBroker::RestoreOutcome outcome, std::ostream* os)
{
    // Tied to the order of the restore outcomes in the same way.
    static const char* const names[] = {"Restored", "Unavailable", "Failed", "Shutdown"};
    *os << names[static_cast<int>(outcome)];
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Intent = ClipboardBroker::Intent;
using Outcome = ClipboardBroker::Outcome;
using RestoreOutcome = ClipboardBroker::RestoreOutcome;
using Result = ClipboardBroker::PreservingWriteResult;
using Ticket = ClipboardBroker::Ticket;

const QString kSecret = QStringLiteral("hunter2");

class ClipboardBrokerTest : public ::testing::Test {
protected:
    // Calls makeBroker in the body, when all members have their initial values: it uses the
    // scheduler, the clock and previous, and sets the two raw pointers.
    ClipboardBrokerTest() { broker = makeBroker(); }

    ~ClipboardBrokerTest() override
    {
        // A held read must be let go before the broker's queue joins.
        if (broker) {
            materializer->release();
            broker.reset();
        }
        // Runs what is still queued while the clock and scheduler exist, so that nothing of this
        // test is delivered during the next one.
        test::drainPostedEvents();
    }

    // Without a board the broker gets a fresh FakePasteboard. Each call points materializer at the
    // new reader, but pasteboard moves only when the fake board is made here; after a call with a
    // board of its own, pasteboard does not speak for the returned broker.
    std::unique_ptr<ClipboardBroker> makeBroker(std::unique_ptr<ClipboardPasteboard> board = nullptr)
    {
        if (!board) {
            auto fake = std::make_unique<test::FakePasteboard>();
            pasteboard = fake.get();
            board = std::move(fake);
        }
        auto fakeMaterializer = std::make_unique<test::FakeMaterializer>();
        materializer = fakeMaterializer.get();
        // The reader is given previous as it is now. A test that changes previous later must call
        // setResult itself.
        materializer->setResult(previous);
        return std::make_unique<ClipboardBroker>(std::move(board), std::move(fakeMaterializer),
                                                 std::make_unique<ClipboardScheduler>(scheduler), clock);
    }

    // Runs the write to its end on the event loop.
    Result preserve(const QString& text, const Ticket& ticket)
    {
        auto task = broker->writePreservingPrevious(text, ticket);
        return settle(task);
    }

    // The task stays with the caller and must outlive the call. If it never becomes ready, the
    // failure is recorded and an empty Result returned, since waiting on it could block the test
    // run for good.
    static Result settle(QCoro::Task<Result>& task)
    {
        EXPECT_TRUE(test::runEventLoopUntil([&] { return task.isReady(); }));
        return task.isReady() ? QCoro::waitFor(task) : Result{};
    }

    // A paste with the previous clipboard kept; its receipt.
    ClipboardBroker::RestoreReceipt keptPaste(Ticket* ticket = nullptr)
    {
        // The ticket is left unfinished on purpose: callers that need the paste to be over finish
        // it themselves, through the ticket handed out.
        const Ticket paste = broker->begin(Intent::Paste);
        const Result result = preserve(QStringLiteral("pasted prompt"), paste);
        EXPECT_EQ(result.outcome, Outcome::Written);
        EXPECT_TRUE(result.restoreReceipt);
        if (ticket != nullptr) {
            *ticket = paste;
        }
        // Falls back to an empty receipt, so that a missing one shows up as the failed expectation
        // above and not as a read of an empty optional.
        return result.restoreReceipt.value_or(ClipboardBroker::RestoreReceipt{});
    }

    // Must be declared before scheduler, which is built from it.
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    // One item in two formats, so a restore that brought back only the plain text would not
    // compare equal.
    ClipboardSnapshot previous = test::snapshotOf(
        {{{ClipboardSnapshot::kPlainText.toString(), kSecret.toUtf8()},
          {ClipboardSnapshot::kHTML.toString(), QByteArrayLiteral("<i>hunter2</i>")}}});
    // Both raw pointers borrow objects owned by the broker they were made for, and dangle once
    // that broker is destroyed.
    test::FakePasteboard* pasteboard = nullptr;
    test::FakeMaterializer* materializer = nullptr;
    // Declared last, so it would be destroyed before the clock and scheduler it works with. A test
    // may reset it early, which is why the destructor checks for null.
    std::unique_ptr<ClipboardBroker> broker;
};

// ---- tickets

TEST_F(ClipboardBrokerTest, APasteHoldsOffAutomaticCopiesUntilItEnds)
{
    const Ticket paste = broker->begin(Intent::Paste);
    const Ticket automatic = broker->begin(Intent::Automatic);

    // The refused ticket carries the paste's generation, so asking for it did not move the count
    // on.
    EXPECT_EQ(automatic.generation, paste.generation);
    EXPECT_EQ(broker->write(QStringLiteral("result"), automatic), Outcome::Reserved);
    EXPECT_TRUE(broker->hasAuthority(paste));
    EXPECT_FALSE(broker->hasAuthority(automatic));
    EXPECT_FALSE(broker->finish(automatic));

    EXPECT_TRUE(broker->finish(paste));
    // The refusal is final: the end of the paste turns Reserved into Stale and does not bring the
    // automatic ticket to life.
    EXPECT_EQ(broker->write(QStringLiteral("result"), automatic), Outcome::Stale);
    EXPECT_EQ(pasteboard->writes, 0);
}

TEST_F(ClipboardBrokerTest, ManualAndPasteTicketsTakeOverFromAnyCurrentTicket)
{
    const Ticket paste = broker->begin(Intent::Paste);
    // A copy takes a place of its own, so the earlier paste is stale afterwards even though the
    // copy has already ended.
    EXPECT_EQ(broker->copy(QStringLiteral("copied")), Outcome::Written);
    EXPECT_FALSE(broker->hasAuthority(paste));
    EXPECT_EQ(broker->write(QStringLiteral("prompt"), paste), Outcome::Stale);
    EXPECT_EQ(preserve(QStringLiteral("prompt"), paste), (Result{Outcome::Stale, std::nullopt}));

    const Ticket automatic = broker->begin(Intent::Automatic);
    const Ticket secondPaste = broker->begin(Intent::Paste);
    EXPECT_GT(secondPaste.generation, automatic.generation);
    // The automatic ticket was current until the second paste began. It now meets a paste, so the
    // answer is Reserved and not Stale.
    EXPECT_EQ(broker->write(QStringLiteral("result"), automatic), Outcome::Reserved);
    EXPECT_EQ(broker->write(QStringLiteral("prompt"), secondPaste), Outcome::Written);
    EXPECT_EQ(pasteboard->text, QStringLiteral("prompt"));
}

// Automatic and paste tickets are bound to the clipboard as it was when they began, while a manual
// ticket writes whatever has happened since.
TEST_F(ClipboardBrokerTest, OnlyManualTicketsWriteOverAnotherApplicationsCopy)
{
    const Ticket manual = broker->begin(Intent::Manual);
    pasteboard->changeByAnotherApplication();
    EXPECT_TRUE(broker->hasAuthority(manual));
    EXPECT_EQ(broker->write(QStringLiteral("mine"), manual), Outcome::Written);

    for (Intent intent : {Intent::Automatic, Intent::Paste}) {
        const Ticket ticket = broker->begin(intent);
        pasteboard->changeByAnotherApplication();
        // Counted afresh for each intent, because the manual write above has already been counted.
        const int writes = pasteboard->writes;

        EXPECT_FALSE(broker->hasAuthority(ticket));
        // The first attempt finds the change and ends the ticket, so the same call made again
        // meets a ticket that is no longer current. Asking hasAuthority before it had not ended
        // anything.
        EXPECT_EQ(broker->write(QStringLiteral("mine"), ticket), Outcome::ClipboardChanged);
        EXPECT_EQ(broker->write(QStringLiteral("mine"), ticket), Outcome::Stale);
        EXPECT_EQ(pasteboard->writes, writes);
        EXPECT_EQ(pasteboard->text, QStringLiteral("copied elsewhere"));
    }
}

TEST_F(ClipboardBrokerTest, AnAutomaticOrManualTicketWritesOnceEvenWhenItsWriteFailed)
{
    for (Intent intent : {Intent::Automatic, Intent::Manual}) {
        for (bool accepts : {true, false}) {
            SCOPED_TRACE(testing::Message() << "intent " << static_cast<int>(intent) << " accepted " << accepts);
            pasteboard->acceptsWrites = accepts;
            const Ticket ticket = broker->begin(intent);

            const Outcome expected = accepts ? Outcome::Written : Outcome::WriteFailed;
            EXPECT_EQ(broker->write(QStringLiteral("first"), ticket), expected);
            // The attempt uses up the ticket, not its success: after a refused write, too, there
            // is nothing left to finish and a second write is stale.
            EXPECT_FALSE(broker->hasAuthority(ticket));
            EXPECT_FALSE(broker->finish(ticket));
            EXPECT_EQ(broker->write(QStringLiteral("second"), ticket), Outcome::Stale);
        }
    }
}

TEST_F(ClipboardBrokerTest, APasteTicketKeepsItsAuthorityAfterItsWriteUntilTheClipboardChanges)
{
    const Ticket paste = broker->begin(Intent::Paste);
    ASSERT_EQ(broker->write(QStringLiteral("prompt"), paste), Outcome::Written);
    // The paste's own write does not count against it as a clipboard change; only the change made
    // below takes the authority away.
    EXPECT_TRUE(broker->hasAuthority(paste));

    pasteboard->changeByAnotherApplication();
    EXPECT_FALSE(broker->hasAuthority(paste));
    // Asking changed nothing: the ticket is still the current one.
    EXPECT_TRUE(broker->finish(paste));

    const Ticket failing = broker->begin(Intent::Paste);
    pasteboard->acceptsWrites = false;
    EXPECT_EQ(broker->write(QStringLiteral("prompt"), failing), Outcome::WriteFailed);
    // A refused write ends a paste ticket as well, unlike the successful one above, which could
    // still be finished.
    EXPECT_FALSE(broker->finish(failing));
}

// The order shown is shutdown, then reserved for a paste, then stale, then clipboard changed. Each
// step uses a ticket to which two of the rules apply, and the earlier rule gives the answer.
TEST_F(ClipboardBrokerTest, TheFirstRejectionRuleThatAppliesDecides)
{
    // A superseded automatic ticket meeting a current paste is reserved, not stale.
    const Ticket automatic = broker->begin(Intent::Automatic);
    const Ticket paste = broker->begin(Intent::Paste);
    EXPECT_EQ(broker->write(QStringLiteral("result"), automatic), Outcome::Reserved);
    ASSERT_TRUE(broker->finish(paste));

    // A stale ticket never costs the current one its place, changed clipboard or not.
    const Ticket older = broker->begin(Intent::Automatic);
    const Ticket current = broker->begin(Intent::Automatic);
    pasteboard->changeByAnotherApplication();
    EXPECT_EQ(broker->write(QStringLiteral("result"), older), Outcome::Stale);
    // Same generation, different owner: the number alone does not make a ticket current.
    Ticket foreign = current;
    foreign.ownerID = Uuid::generate();
    EXPECT_EQ(broker->write(QStringLiteral("result"), foreign), Outcome::Stale);
    EXPECT_FALSE(broker->finish(foreign));
    EXPECT_FALSE(broker->hasAuthority(foreign));
    // Gets ClipboardChanged and not Stale, which shows that the two rejected writes before it left
    // this ticket in place.
    EXPECT_EQ(broker->write(QStringLiteral("result"), current), Outcome::ClipboardChanged);

    // Shutdown comes before everything.
    const Ticket last = broker->begin(Intent::Manual);
    broker->shutdown();
    EXPECT_EQ(broker->write(QStringLiteral("result"), last), Outcome::Shutdown);
    EXPECT_EQ(broker->write(QStringLiteral("result"), foreign), Outcome::Shutdown);
}

TEST_F(ClipboardBrokerTest, ATicketFromAnotherBrokerNeverWritesHere)
{
    const Ticket mine = broker->begin(Intent::Manual);
    // makeBroker is about to point both fixture pointers at the second broker's fakes, so the
    // first pair is kept here and put back later.
    test::FakePasteboard* ours = pasteboard;
    test::FakeMaterializer* ourMaterializer = materializer;
    auto other = makeBroker();
    const Ticket theirs = other->begin(Intent::Manual);
    pasteboard = ours;

    EXPECT_EQ(broker->write(QStringLiteral("x"), theirs), Outcome::Stale);
    EXPECT_FALSE(broker->hasAuthority(theirs));
    EXPECT_FALSE(broker->finish(theirs));
    EXPECT_TRUE(broker->hasAuthority(mine));
    EXPECT_EQ(ours->writes, 0);
    other.reset();
    // Needed for the fixture's destructor, which calls release through this pointer; the other
    // reader went away with its broker.
    materializer = ourMaterializer;
}

TEST_F(ClipboardBrokerTest, FinishingATicketThatIsNotCurrentChangesNothing)
{
    const Ticket superseded = broker->begin(Intent::Automatic);
    const Ticket finished = broker->begin(Intent::Automatic);
    ASSERT_TRUE(broker->finish(finished));
    const Ticket current = broker->begin(Intent::Automatic);

    EXPECT_FALSE(broker->finish(superseded));
    // A ticket can be finished once. Neither the superseded ticket nor the one already finished
    // can end the ticket that is current now.
    EXPECT_FALSE(broker->finish(finished));
    EXPECT_TRUE(broker->hasAuthority(current));
    // Finishing does not hand a generation back for reuse, so an old ticket cannot match a later
    // one.
    EXPECT_GT(current.generation, finished.generation);
    EXPECT_EQ(broker->write(QStringLiteral("result"), current), Outcome::Written);
}

TEST_F(ClipboardBrokerTest, AfterShutdownTicketsAreIssuedButNothingWrites)
{
    const Ticket before = broker->begin(Intent::Paste);
    broker->shutdown();
    // A second shutdown is allowed and changes nothing, as the generations below show.
    broker->shutdown();

    for (Intent intent : {Intent::Automatic, Intent::Manual, Intent::Paste}) {
        const Ticket ticket = broker->begin(intent);
        // The number moves on by one and then stands still: if before had generation 5, all three
        // tickets would carry 6.
        EXPECT_EQ(ticket.generation, before.generation + 1);
        EXPECT_EQ(broker->write(QStringLiteral("x"), ticket), Outcome::Shutdown);
        EXPECT_FALSE(broker->hasAuthority(ticket));
        EXPECT_FALSE(broker->finish(ticket));
    }
    EXPECT_EQ(broker->copy(QStringLiteral("x")), Outcome::Shutdown);
    EXPECT_EQ(preserve(QStringLiteral("x"), broker->begin(Intent::Paste)), (Result{Outcome::Shutdown, std::nullopt}));
    EXPECT_EQ(pasteboard->writes, 0);
    // A preserving write after shutdown is turned down before any read of the old clipboard
    // starts.
    EXPECT_EQ(materializer->calls(), 0);
}

// ---- keeping and restoring the previous clipboard

TEST_F(ClipboardBrokerTest, APasteKeepsThePreviousClipboardForOneRestore)
{
    Ticket paste;
    const auto receipt = keptPaste(&paste);

    // The read is tied to the change count noted when the ticket began, not to the count at some
    // later moment.
    EXPECT_EQ(materializer->lastChangeCount(), paste.changeCount);
    EXPECT_EQ(pasteboard->text, QStringLiteral("pasted prompt"));
    EXPECT_TRUE(broker->hasAuthority(paste));
    // Finishing ends the ticket but not the receipt, so the restore is still open on the next
    // line.
    ASSERT_TRUE(broker->finish(paste));
    EXPECT_TRUE(broker->canRestore(receipt));

    EXPECT_EQ(broker->restorePreviousClipboard(receipt), RestoreOutcome::Restored);
    EXPECT_EQ(pasteboard->snapshot, previous);
    EXPECT_FALSE(broker->canRestore(receipt));
    // A receipt is good for one restore. The second attempt reports Unavailable and does not write
    // the old contents again.
    EXPECT_EQ(broker->restorePreviousClipboard(receipt), RestoreOutcome::Unavailable);
}

// The paste was never finished here, yet the restore ends its ticket, so the paste cannot write
// over the clipboard just put back.
TEST_F(ClipboardBrokerTest, ARestoreTakesTheAuthorityOfAPasteTicketStillCurrent)
{
    Ticket paste;
    const auto receipt = keptPaste(&paste);

    ASSERT_EQ(broker->restorePreviousClipboard(receipt), RestoreOutcome::Restored);

    EXPECT_FALSE(broker->hasAuthority(paste));
    EXPECT_FALSE(broker->finish(paste));
}

TEST_F(ClipboardBrokerTest, APasteTicketMakesOnePreservingWriteAndNoPlainWriteAfterIt)
{
    const Ticket paste = broker->begin(Intent::Paste);
    ASSERT_EQ(preserve(QStringLiteral("prompt"), paste).outcome, Outcome::Written);

    // Current is not the same as allowed to write: the ticket has made its one write and is
    // refused as stale, while finish below still accepts it.
    EXPECT_EQ(broker->write(QStringLiteral("again"), paste), Outcome::Stale);
    EXPECT_EQ(preserve(QStringLiteral("again"), paste), (Result{Outcome::Stale, std::nullopt}));
    EXPECT_EQ(pasteboard->text, QStringLiteral("prompt"));
    ASSERT_TRUE(broker->finish(paste));

    for (Intent intent : {Intent::Automatic, Intent::Manual}) {
        // Only a paste may keep the previous clipboard. The other intents are turned down without
        // a read, so the count stays at the one made for the paste.
        EXPECT_EQ(preserve(QStringLiteral("x"), broker->begin(intent)), (Result{Outcome::Stale, std::nullopt}));
    }
    EXPECT_EQ(materializer->calls(), 1);
}

TEST_F(ClipboardBrokerTest, ASlowReadIsAbandonedAfterItsBudgetAndTheTextWrittenWithoutAReceipt)
{
    materializer->hold();
    const Ticket paste = broker->begin(Intent::Paste);
    auto task = broker->writePreservingPrevious(QStringLiteral("prompt"), paste);
    // Waits until the read is really under way and blocked, so that the time moved on below runs
    // out during the read.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return materializer->calls() == 1; }));
    ASSERT_FALSE(task.isReady());

    // The budget is 250 ms: at 249 the writer still waits, and one more millisecond lets it go on
    // without the old contents.
    scheduler.advance(249ms);
    test::drainPostedEvents();
    ASSERT_FALSE(task.isReady());
    scheduler.advance(1ms);

    EXPECT_EQ(settle(task), (Result{Outcome::Written, std::nullopt}));
    EXPECT_EQ(pasteboard->text, QStringLiteral("prompt"));
    EXPECT_TRUE(broker->hasAuthority(paste));

    // Until the abandoned read returns, a later paste keeps nothing either.
    EXPECT_EQ(preserve(QStringLiteral("next"), broker->begin(Intent::Paste)), (Result{Outcome::Written, std::nullopt}));
    EXPECT_EQ(materializer->calls(), 1);

    // Once it has returned, the next paste reads and keeps again.
    materializer->release();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return materializer->sawCancel(); }));
    // The reader has seen the cancel, but the broker may not have taken the result back yet, so
    // pastes are repeated until one gets a receipt. Those made too early start no read, which is
    // why the total below is exactly 2.
    EXPECT_TRUE(test::runEventLoopUntil([&] {
        return preserve(QStringLiteral("next"), broker->begin(Intent::Paste)).restoreReceipt.has_value();
    }));
    EXPECT_EQ(materializer->calls(), 2);
}

TEST_F(ClipboardBrokerTest, AReadThatReturnsAfterItsDeadlineIsNotKept)
{
    materializer->hold();
    auto task = broker->writePreservingPrevious(QStringLiteral("prompt"), broker->begin(Intent::Paste));
    // The clock passes the deadline without the timeout having run yet.
    clock.advance(300ms);
    materializer->release();

    EXPECT_EQ(settle(task), (Result{Outcome::Written, std::nullopt}));
}

TEST_F(ClipboardBrokerTest, AClipboardChangeDuringTheReadStopsTheWrite)
{
    materializer->hold();
    const Ticket paste = broker->begin(Intent::Paste);
    auto task = broker->writePreservingPrevious(QStringLiteral("prompt"), paste);
    // The text must not replace what the user copied during the read, so the clipboard is checked
    // again after the wait and not only at the start.
    pasteboard->changeByAnotherApplication();
    materializer->release();

    EXPECT_EQ(settle(task), (Result{Outcome::ClipboardChanged, std::nullopt}));
    EXPECT_EQ(pasteboard->text, QStringLiteral("copied elsewhere"));
    // The other application's change is not counted as a write, so zero means the broker never
    // touched the board.
    EXPECT_EQ(pasteboard->writes, 0);
    EXPECT_FALSE(broker->finish(paste));
}

TEST_F(ClipboardBrokerTest, WhatEndsTheTicketDuringTheReadStopsThePreservingWrite)
{
    struct Case {
        const char* name;
        std::function<void(ClipboardBroker&)> meanwhile;
        Outcome outcome;
        std::optional<QString> clipboard;
    };
    const std::vector<Case> cases = {
        {"a manual copy",
         [](ClipboardBroker& b) { EXPECT_EQ(b.copy(QStringLiteral("manual")), Outcome::Written); },
         Outcome::Stale, QStringLiteral("manual")},
        {"shutdown", [](ClipboardBroker& b) { b.shutdown(); }, Outcome::Shutdown, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a broker of its own, because the last one is shut down. The old broker's
        // reader was released in the round before, so replacing it does not wait on a held read.
        broker = makeBroker();
        materializer->hold();
        auto task = broker->writePreservingPrevious(QStringLiteral("prompt"), broker->begin(Intent::Paste));
        test::drainPostedEvents();

        // The waiting writer is resumed only after the change is in place.
        c.meanwhile(*broker);
        materializer->release();

        EXPECT_EQ(settle(task), (Result{c.outcome, std::nullopt}));
        EXPECT_EQ(pasteboard->text, c.clipboard);
        // The manual copy is the one write counted in the first case; the waiting paste adds none
        // in either.
        EXPECT_EQ(pasteboard->writes, c.clipboard ? 1 : 0);
    }
}

// The abandoned read's result comes back while a later paste has moved on;
// it must neither be kept for that paste nor get in the way of the next read.
TEST_F(ClipboardBrokerTest, ALateResultOfAnAbandonedReadLeavesTheNextWritersAlone)
{
    materializer->hold();
    auto first = broker->writePreservingPrevious(QStringLiteral("first"), broker->begin(Intent::Paste));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return materializer->calls() == 1; }));
    // Starting a newer paste is enough to end the first writer's wait: it settles as stale while
    // its read is still held.
    const Ticket second = broker->begin(Intent::Paste);
    EXPECT_EQ(settle(first), (Result{Outcome::Stale, std::nullopt}));
    // The held read still takes up the reader, so this paste writes at once and gets no receipt.
    EXPECT_EQ(preserve(QStringLiteral("second"), second), (Result{Outcome::Written, std::nullopt}));

    // Once the late result is back, the next paste reads afresh and keeps
    // what its own read found, never the abandoned one.
    const ClipboardSnapshot next =
        test::snapshotOf({{{ClipboardSnapshot::kPlainText.toString(), QByteArrayLiteral("second")}}});
    materializer->release();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return materializer->sawCancel(); }));
    // Changed only after the held read has seen its cancel, so the two reads carry different
    // snapshots and the restore below shows which of them was kept.
    materializer->setResult(next);
    std::optional<ClipboardBroker::RestoreReceipt> receipt;
    ASSERT_TRUE(test::runEventLoopUntil([&] {
        receipt = preserve(QStringLiteral("third"), broker->begin(Intent::Paste)).restoreReceipt;
        return receipt.has_value();
    }));
    // One abandoned read and one fresh one: the attempts made in between did not reach the reader.
    EXPECT_EQ(materializer->calls(), 2);
    EXPECT_EQ(broker->restorePreviousClipboard(*receipt), RestoreOutcome::Restored);
    EXPECT_EQ(pasteboard->snapshot, next);
}

// An empty snapshot is a valid result and earns a receipt, unlike the missing one in the next
// test. Restoring it puts an empty clipboard back.
TEST_F(ClipboardBrokerTest, AnEmptyPreviousClipboardIsRestoredAsEmpty)
{
    const ClipboardSnapshot empty = test::snapshotOf({});
    materializer->setResult(empty);
    const auto receipt = keptPaste();

    EXPECT_EQ(broker->restorePreviousClipboard(receipt), RestoreOutcome::Restored);
    EXPECT_EQ(pasteboard->snapshot, empty);
}

TEST_F(ClipboardBrokerTest, NothingIsKeptWhenThePreviousClipboardCannotBeRead)
{
    materializer->setResult(std::nullopt);
    const Ticket paste = broker->begin(Intent::Paste);

    // A failed read costs only the restore: the text is written all the same.
    EXPECT_EQ(preserve(QStringLiteral("prompt"), paste), (Result{Outcome::Written, std::nullopt}));
    EXPECT_EQ(pasteboard->text, QStringLiteral("prompt"));
}

TEST_F(ClipboardBrokerTest, AClipboardThatCannotTakeSnapshotsBackKeepsNothing)
{
    // Overrides only the change count and the text write, so for everything else the broker gets
    // the answers of the base class, including whether a snapshot can be put back.
    class TextOnly final : public ClipboardPasteboard {
    public:
        std::int64_t changeCount() const override { return count; }
        bool write(const QString&) override
        {
            // Each write moves the count, so that the board shows the broker's own write as a
            // change.
            ++count;
            return true;
        }
        std::int64_t count = 0;
    };
    // The old broker and its fakes are destroyed by this assignment, and pasteboard is not pointed
    // at the new board, so it must not be used in the rest of this test.
    broker = makeBroker(std::make_unique<TextOnly>());
    const Ticket paste = broker->begin(Intent::Paste);

    // No read and no wait: the result is there at once.
    auto task = broker->writePreservingPrevious(QStringLiteral("prompt"), paste);
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(QCoro::waitFor(task), (Result{Outcome::Written, std::nullopt}));
    EXPECT_EQ(materializer->calls(), 0);
}

TEST_F(ClipboardBrokerTest, AnotherApplicationsCopyEndsTheRestore)
{
    Ticket paste;
    const auto receipt = keptPaste(&paste);
    pasteboard->changeByAnotherApplication();

    EXPECT_FALSE(broker->canRestore(receipt));
    EXPECT_EQ(broker->restorePreviousClipboard(receipt), RestoreOutcome::Unavailable);
    EXPECT_EQ(pasteboard->text, QStringLiteral("copied elsewhere"));
}

TEST_F(ClipboardBrokerTest, FinishingThePasteKeepsTheRestoreAndAnyNewTicketEndsIt)
{
    for (Intent intent : {Intent::Automatic, Intent::Manual, Intent::Paste}) {
        SCOPED_TRACE(static_cast<int>(intent));
        Ticket paste;
        const auto receipt = keptPaste(&paste);
        // The paste has to be over first: an automatic ticket begun during it would be refused
        // and, as the next test shows, would leave the restore open.
        ASSERT_TRUE(broker->finish(paste));
        ASSERT_TRUE(broker->canRestore(receipt));

        // Beginning is enough to end the restore; the new ticket writes nothing here.
        broker->begin(intent);

        EXPECT_FALSE(broker->canRestore(receipt));
        EXPECT_EQ(broker->restorePreviousClipboard(receipt), RestoreOutcome::Unavailable);
    }
}

TEST_F(ClipboardBrokerTest, ARefusedTicketLeavesTheRestoreInPlace)
{
    const auto receipt = keptPaste();

    // The paste is still current, so this ticket never takes its place and the kept clipboard
    // survives, even after the refused write.
    const Ticket refused = broker->begin(Intent::Automatic);

    EXPECT_EQ(broker->write(QStringLiteral("result"), refused), Outcome::Reserved);
    EXPECT_TRUE(broker->canRestore(receipt));
}

TEST_F(ClipboardBrokerTest, AReceiptOfAnotherBrokerRestoresNothing)
{
    const auto receipt = keptPaste();
    ClipboardBroker::RestoreReceipt foreign = receipt;
    // Only the owner differs, so this shows that a matching receipt is refused for its owner
    // alone.
    foreign.ownerID = Uuid::generate();

    EXPECT_FALSE(broker->canRestore(foreign));
    EXPECT_TRUE(broker->canRestore(receipt));
    EXPECT_EQ(broker->restorePreviousClipboard(foreign), RestoreOutcome::Unavailable);
    EXPECT_EQ(pasteboard->text, QStringLiteral("pasted prompt"));
}

TEST_F(ClipboardBrokerTest, ARefusedRestoreSpendsTheReceipt)
{
    const auto receipt = keptPaste();
    pasteboard->acceptsWrites = false;

    EXPECT_EQ(broker->restorePreviousClipboard(receipt), RestoreOutcome::Failed);
    // Writes are allowed again before the second try, so Unavailable can only come from the spent
    // receipt and not from the board refusing once more.
    pasteboard->acceptsWrites = true;
    EXPECT_EQ(broker->restorePreviousClipboard(receipt), RestoreOutcome::Unavailable);
}

// The kept clipboard may hold a password: its bytes must not outlive the
// restore window, whether or not anybody asks about the receipt.
TEST_F(ClipboardBrokerTest, TheKeptClipboardIsDroppedWhenTheWindowEnds)
{
    // A probe, not a deep copy: QByteArray shares its data, and isDetached stays false while
    // anyone else holds the same bytes.
    const QByteArray secret = previous.items()[0].representations[0].data;
    const auto receipt = keptPaste();
    // The reader and the fixture hold the bytes as well. Both let go here, so the check that
    // follows can only find the broker's copy still sharing them.
    materializer->setResult(std::nullopt);
    previous = test::snapshotOf({});
    ASSERT_FALSE(secret.isDetached());

    // The window is 300,000 ms, or five minutes: the bytes are still held one millisecond before
    // its end and gone at the end, before anyone asks about the receipt.
    scheduler.advance(299'999ms);
    EXPECT_FALSE(secret.isDetached());
    scheduler.advance(1ms);

    EXPECT_TRUE(secret.isDetached());
    EXPECT_FALSE(broker->canRestore(receipt));
}

TEST_F(ClipboardBrokerTest, AskingForAuthorityDropsAKeptClipboardWhoseWindowHasPassed)
{
    const QByteArray secret = previous.items()[0].representations[0].data;
    Ticket paste;
    keptPaste(&paste);
    materializer->setResult(std::nullopt);
    previous = test::snapshotOf({});

    // Only the clock moves: the expiry has not run.
    clock.advance(299'999ms);
    EXPECT_TRUE(broker->hasAuthority(paste));
    EXPECT_FALSE(secret.isDetached());
    clock.advance(1ms);
    // This call itself drops the bytes, at 300,000 ms, since the scheduled expiry has not run. The
    // answer stays true, because the end of the window closes the restore and not the ticket.
    EXPECT_TRUE(broker->hasAuthority(paste));

    EXPECT_TRUE(secret.isDetached());
}

TEST_F(ClipboardBrokerTest, ShutdownDropsTheKeptClipboardAndRefusesTheRestore)
{
    const QByteArray secret = previous.items()[0].representations[0].data;
    const auto receipt = keptPaste();
    materializer->setResult(std::nullopt);
    previous = test::snapshotOf({});

    broker->shutdown();

    // The bytes are gone as soon as shutdown returns, before any question about the receipt is
    // asked.
    EXPECT_TRUE(secret.isDetached());
    EXPECT_FALSE(broker->canRestore(receipt));
    EXPECT_EQ(broker->restorePreviousClipboard(receipt), RestoreOutcome::Shutdown);
}

TEST_F(ClipboardBrokerTest, AWriterWaitingWhenTheBrokerGoesAwayEndsWithoutWriting)
{
    materializer->hold();
    auto task = broker->writePreservingPrevious(QStringLiteral("prompt"), broker->begin(Intent::Paste));
    test::drainPostedEvents();

    // Has to come before the reset, because the broker's destructor waits for its queue and a held
    // read would block it. No events run between the two lines, so the writer is resumed only
    // after the broker is gone.
    materializer->release();
    broker.reset();

    // The task outlives its broker and still ends with a result. The fakes went with the broker,
    // so neither raw pointer may be used from here on.
    EXPECT_EQ(settle(task), (Result{Outcome::Shutdown, std::nullopt}));
}

// ---- the shared broker

TEST_F(ClipboardBrokerTest, TheSharedBrokerIsDestroyedOnReleaseAndCanBeInstalledAgain)
{
    // Builds its own fakes and leaves the fixture's pointers alone, so they go on describing the
    // fixture's broker.
    const auto make = [this] {
        return std::make_unique<ClipboardBroker>(std::make_unique<test::FakePasteboard>(),
                                                 std::make_unique<test::FakeMaterializer>(),
                                                 std::make_unique<ClipboardScheduler>(scheduler), clock);
    };
    ClipboardBroker::installShared(make());
    // A QPointer turns null when its object is destroyed, which a plain pointer could not show.
    const QPointer<ClipboardBroker> first = &ClipboardBroker::shared();

    ClipboardBroker::releaseShared();

    EXPECT_TRUE(first.isNull());
    // The death test runs the call in a child process, so this one goes on and can install a
    // broker again.
    EXPECT_DEATH(ClipboardBroker::shared(), "");
    ClipboardBroker::installShared(make());
    EXPECT_NE(&ClipboardBroker::shared(), nullptr);
    // Leaves no shared broker behind, since the scheduler and clock it was built with belong to
    // this test.
    ClipboardBroker::releaseShared();
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
