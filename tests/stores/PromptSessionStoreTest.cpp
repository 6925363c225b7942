/*
 * Tests how a PromptSessionStore loads, saves, clears, retries and resets one JSON session file,
 * with fakes standing in for the folder, the clock, the timer and the delivery of write outcomes.
 * A typical test seeds the folder, opens the store, which reads or creates the file during
 * construction, changes the session under a rising generation, and compares the file with bytes
 * made by the same envelope type. Writes run on a queue beside the test, so a test either flushes
 * or waits for a number of outcomes before it looks at the file. Health is checked separately from
 * content, because a failure can outlive a later good write.
 */
#include "stores/PromptSessionStore.h"

#include "models/session/SessionTesting.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "stores/DocumentStoreTesting.h"

#include <gtest/gtest.h>

#include <memory>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet::test;
using namespace std::chrono_literals;
using Operation = StorageIssue::Operation;
using Reason = StorageIssue::Reason;
using Mode = PromptSessionStore::SaveMode;

const QString kPath = QStringLiteral("/data/Scrivlet/current-session.json");
const QString kRecovery = kPath + QStringLiteral(".recovery");
const QString kWrite = QStringLiteral("write current-session.json");

// Gives the exact bytes expected for a session and generation; tests use it both to seed the file
// and to check it. The encoding result is dereferenced unchecked, so the session passed in must be
// one the envelope can store.
QByteArray stored(std::optional<PromptSession> session, std::uint64_t generation)
{
    return PromptSessionEnvelope(std::move(session), generation).boundedData()->data;
}

// Calling this twice with the same text must give equal sessions, because tests save one call's
// result and compare the store with another's. The edit time is therefore fixed rather than taken
// from the clock.
PromptSession edited(const QString& text)
{
    PromptSession session = improvedSession();
    EXPECT_TRUE(session.edit(text, at(10)));
    return session;
}

// The scheduler is built on the clock, so the clock has to be declared before it. Tests hold the
// store in a local variable, so it is gone before these members, to which it was given pointers
// and functions, are destroyed.
class SessionStoreTest : public ::testing::Test {
protected:
    // Seed the folder and set up failures before calling this, since the store does its first read
    // or write while it is being constructed. Hooks meant for later steps go in afterwards.
    std::unique_ptr<PromptSessionStore> open(StorageHealth::Mode mode = StorageHealth::Mode::Persistent)
    {
        return std::make_unique<PromptSessionStore>(kPath, folder.operations<SessionFileOperations>(), mode,
                                                    &scheduler, acknowledgements.function(), &clock);
    }

    // Waits until the queue has written `count` outcomes in all, then delivers them.
    void settle(std::size_t count)
    {
        // The count is cumulative over the test: after settle(1), the next write is awaited with
        // settle(2). A failed ASSERT returns from this helper alone, so the calling test would go
        // on without the delivery.
        ASSERT_TRUE(acknowledgements.waitFor(count));
        acknowledgements.deliver();
    }

    // What a file with unparsable content is expected to report.
    const StorageIssue damaged = issue(Operation::Read, Reason::InvalidFormat);

    FakeClock clock{at(1000)};
    ManualScheduler scheduler{clock};
    FakeDocumentFolder folder;
    HeldAcknowledgements acknowledgements;
    LogCapture log;
};

// ---- start ----

TEST_F(SessionStoreTest, AMissingFileStartsAnEmptyDocument)
{
    const auto store = open();
    // The empty envelope is already in the file when the constructor returns, with no flush or
    // delivery needed. Tests that count writes must allow for this one or call clearCalls() first.
    EXPECT_EQ(folder.file(kPath), QByteArray(R"({"generation":0,"schemaVersion":1})"));
    EXPECT_EQ(folder.count(QStringLiteral("createDirectory Scrivlet")), 1);
    EXPECT_FALSE(store->session());
    EXPECT_EQ(store->generation(), 0u);
    EXPECT_FALSE(store->isWriteProtected());
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

TEST_F(SessionStoreTest, ALoadedSessionHasItsRunningRequestsInterruptedOnTheNextWrite)
{
    // Builds the state left by a program that stopped in the middle of a request: a result still
    // running and without a completion time.
    PromptSession session = improvedSession();
    session.results.first().status = SessionResultStatus::Running;
    session.results.first().completedAt.reset();
    folder.put(kPath, stored(session, 41));
    const auto store = open();
    EXPECT_EQ(store->generation(), 41u);
    ASSERT_TRUE(store->session());
    EXPECT_EQ(store->session()->results.first().status, SessionResultStatus::Interrupted);
    // The interrupted result gets the time of loading as its completion time, here the fake
    // clock's start of 1000.
    EXPECT_EQ(store->session()->results.first().completedAt, at(1000));
    // The repair exists in memory alone so far; opening a file that loads well does not write it
    // back.
    EXPECT_EQ(folder.count(kWrite), 0);

    // The flush hands over the repaired session under the loaded generation 41. No new generation
    // is used up, so the next save can still take 42.
    EXPECT_EQ(store->flush(), std::nullopt);
    EXPECT_EQ(folder.file(kPath), stored(*store->session(), 41));
    // Flushing again has nothing new to hand over.
    EXPECT_EQ(store->flush(), std::nullopt);
    EXPECT_EQ(folder.count(kWrite), 1);
}

// One kind of file the store must refuse, with the issue that loading it has to report.
struct RefusedFileCase {
    const char* name;
    QByteArray bytes;
    StorageIssue expected;
};

// Found by GoogleTest through argument lookup, so it has to stay in the namespace of the struct.
// Without it a failure would print the raw members, including a byte array larger than the
// envelope's limit.
void PrintTo(const RefusedFileCase& value, std::ostream* os)
{
    *os << value.name;
}

class SessionStoreRefusedFile : public SessionStoreTest, public ::testing::WithParamInterface<RefusedFileCase> {};

TEST_P(SessionStoreRefusedFile, IsProtectedAndNeverOverwrittenByOrdinaryWrites)
{
    folder.put(kPath, GetParam().bytes);
    const auto store = open();
    EXPECT_TRUE(store->isWriteProtected());
    EXPECT_FALSE(store->session());
    // Nothing is taken from a refused file, not even a generation, so the first save may use 1.
    EXPECT_EQ(store->generation(), 0u);
    EXPECT_EQ(store->storageHealth().issue(), GetParam().expected);

    // What the user does is kept in memory, and the refusal shows in the health.
    EXPECT_EQ(store->save(improvedSession(), 1, Mode::Immediate), GetParam().expected);
    EXPECT_EQ(store->session(), improvedSession());
    EXPECT_EQ(store->generation(), 1u);
    // A debounced save in a protected store returns the load's issue as well, though the session
    // in memory moves on.
    EXPECT_EQ(store->save(edited(QStringLiteral("later")), 2, Mode::Debounced), GetParam().expected);
    // One second is well past the half-second debounce, so a write that had been armed by mistake
    // would show in the count below.
    scheduler.advance(1s);
    EXPECT_EQ(store->flush(), GetParam().expected);

    EXPECT_EQ(folder.count(kWrite), 0);
    // The refused bytes must survive exactly, as they may be the one copy of the user's work.
    EXPECT_EQ(folder.file(kPath), GetParam().bytes);
    EXPECT_TRUE(store->isWriteProtected());
    EXPECT_TRUE(log.contains(QStringLiteral("Session storage issue: read/") + StorageIssue::rawValue(GetParam().expected.reason)));
}

TEST_P(SessionStoreRefusedFile, ClearingReplacesItAndLiftsTheProtection)
{
    folder.put(kPath, GetParam().bytes);
    folder.put(kPath + QStringLiteral(".recovery"), QByteArray("older copy"));
    const auto store = open();
    ASSERT_TRUE(store->isWriteProtected());
    // This edit lives in memory only; the clear that follows has to use a generation above its 1.
    store->save(improvedSession(), 1, Mode::Immediate);

    // The returned issue does not mean that the clear was refused. The protection is lifted and
    // the empty envelope is staged, while the health still carries the failed load.
    EXPECT_EQ(store->clear(2), GetParam().expected);
    EXPECT_FALSE(store->isWriteProtected());
    EXPECT_FALSE(store->session());
    // Written, but the health keeps the load's issue until a retry.
    EXPECT_EQ(store->flush(), GetParam().expected);
    EXPECT_EQ(folder.file(kPath), stored(std::nullopt, 2));
    EXPECT_EQ(folder.file(kPath + QStringLiteral(".recovery")), std::nullopt);
    // False is enough here: the protection is gone, so a retry has no unsaved edits to drop and
    // needs no leave to do so.
    EXPECT_EQ(store->retry(false), std::nullopt);
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());

    // From now on every edit reaches the file.
    EXPECT_EQ(store->save(edited(QStringLiteral("after")), 3, Mode::Immediate), std::nullopt);
    EXPECT_EQ(store->flush(), std::nullopt);
    EXPECT_EQ(folder.file(kPath), stored(edited(QStringLiteral("after")), 3));
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// made of letters, digits or underscores. The cases cover broken syntax, a schema number one above
// the 1 the store writes, a file one byte over the limit, and 600 nested arrays in otherwise
// well-formed JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionStoreRefusedFile,
    ::testing::Values(RefusedFileCase{"DamagedJSON", QByteArray("{\"generation\":"),
                                      issue(Operation::Read, Reason::InvalidFormat)},
                      RefusedFileCase{"NewerSchema", QByteArray(R"({"generation":0,"schemaVersion":2})"),
                                      issue(Operation::Read, Reason::UnsupportedFormat)},
                      RefusedFileCase{"TooLarge", QByteArray(PromptSessionEnvelope::kMaximumBytes + 1, ' '),
                                      issue(Operation::Read, Reason::InvalidFormat)},
                      // An unknown key would be ignored, but the parser would
                      // build every level of it first.
                      RefusedFileCase{"NestedPastAnyRealFile",
                                      R"({"generation":0,"schemaVersion":1,"unknown":)" + QByteArray(600, '[') +
                                          QByteArray(600, ']') + '}',
                                      issue(Operation::Read, Reason::InvalidFormat)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionStoreTest, AnUnreadableFileAndAFileThatCannotBeCreatedAreRefused)
{
    folder.put(kPath, stored(improvedSession(), 1));
    folder.failing(QStringLiteral("read"), kPath);
    // The bytes are valid and only the read fails, so the reason is Unreadable and not
    // InvalidFormat. The store is a temporary that ends with this statement.
    EXPECT_EQ(open()->storageHealth().issue(), issue(Operation::Read, Reason::Unreadable));

    // Built by hand because open() is tied to the fixture's folder. The file is missing here, so
    // the failure comes from the attempt to create it, and a store that could not make its file
    // starts out protected too.
    FakeDocumentFolder empty;
    empty.failing(QStringLiteral("write"));
    const auto store = std::make_unique<PromptSessionStore>(kPath, empty.operations<SessionFileOperations>(),
                                                            StorageHealth::Mode::Persistent, &scheduler,
                                                            acknowledgements.function(), &clock);
    EXPECT_TRUE(store->isWriteProtected());
    EXPECT_EQ(store->storageHealth().issue(), issue(Operation::Write, Reason::WriteFailed));
}

// ---- saving ----

TEST_F(SessionStoreTest, ABurstOfDebouncedSavesWritesOnceHalfASecondAfterTheLast)
{
    const auto store = open();
    // Drops the record of the constructor's own write, so that the counts below start at zero.
    folder.clearCalls();
    EXPECT_EQ(store->save(edited(QStringLiteral("first")), 1, Mode::Debounced), std::nullopt);
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saving());
    scheduler.advance(200ms);
    EXPECT_EQ(store->save(edited(QStringLiteral("second")), 2, Mode::Debounced), std::nullopt);
    // The second save at 200 ms restarts the wait, moving the write from 500 ms to 700 ms. This
    // step reaches 699 ms, and the next millisecond lets it run.
    scheduler.advance(499ms);
    EXPECT_EQ(folder.count(kWrite), 0);
    scheduler.advance(1ms);
    settle(1);
    EXPECT_EQ(folder.count(kWrite), 1);
    EXPECT_EQ(folder.file(kPath), stored(edited(QStringLiteral("second")), 2));
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

TEST_F(SessionStoreTest, SteadyTypingIsWrittenAtLeastEveryTwoSeconds)
{
    const auto store = open();
    folder.clearCalls();
    // Each key count gives a different text, so the file's content tells which save was written.
    const auto typed = [](int keys) { return edited(QString(keys, QLatin1Char('k'))); };
    // Five seconds of typing, a key every 40 ms: key n is saved at (n - 1) * 40 ms.
    for (int key = 1; key <= 125; ++key) {
        // No gap between keys reaches half a second, so the quiet time alone would never trigger a
        // write during the loop. The two-second limit has to do it: key 50 is saved at 1960 ms and
        // the write comes at 2000 ms.
        store->save(typed(key), std::uint64_t(key), Mode::Debounced);
        scheduler.advance(40ms);
        if (key == 50) {
            // 2 s after the first key, while the keys keep coming.
            settle(1);
            EXPECT_EQ(folder.file(kPath), stored(typed(50), 50));
        }
    }
    // The next write waits 2 s from the first key it did not hold.
    settle(2);
    // Key 51, saved at 2000 ms, is the first one missing from the first write, so the second is
    // due at 4000 ms. Key 100, saved at 3960 ms, is the newest by then.
    EXPECT_EQ(folder.file(kPath), stored(typed(100), 100));
    EXPECT_EQ(folder.count(kWrite), 2);
    // Once the typing stops, the last key is written after the quiet half second.
    scheduler.advance(459ms);
    EXPECT_EQ(folder.count(kWrite), 2);
    scheduler.advance(1ms);
    settle(3);
    EXPECT_EQ(folder.file(kPath), stored(typed(125), 125));
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

TEST_F(SessionStoreTest, FlushWritesAPendingSaveBeforeReturning)
{
    const auto store = open();
    store->save(edited(QStringLiteral("typed")), 1, Mode::Debounced);
    // The flush neither waits for the debounce nor needs the held outcome to be delivered: the
    // health is already saved when it returns.
    EXPECT_EQ(store->flush(), std::nullopt);
    EXPECT_EQ(folder.file(kPath), stored(edited(QStringLiteral("typed")), 1));
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
    // The armed save was voided by the flush.
    scheduler.advance(1s);
    acknowledgements.deliver();
    EXPECT_EQ(folder.count(kWrite), 2);  // the first empty file, then this one
}

TEST_F(SessionStoreTest, AGenerationThatIsNotNewerIsRefusedAndShown)
{
    const auto store = open();
    store->save(improvedSession(), 5, Mode::Immediate);
    // Lets the accepted save finish first, so the issue seen below can only come from the refused
    // calls.
    settle(1);
    const StorageIssue refused = issue(Operation::Write, Reason::UnrepresentableValue);
    // A generation must be greater than the current one; an equal one is refused as well. Save,
    // clear and reset share the rule, and a confirmed reset does not get round it.
    EXPECT_EQ(store->save(edited(QStringLiteral("stale")), 5, Mode::Immediate), refused);
    EXPECT_EQ(store->clear(4), refused);
    EXPECT_EQ(store->protectedReset(5, true, false), refused);
    // A refused call leaves session and generation as they were, yet it does set the health to
    // failed.
    EXPECT_EQ(store->session(), improvedSession());
    EXPECT_EQ(store->generation(), 5u);
    EXPECT_EQ(store->storageHealth().issue(), refused);
    EXPECT_TRUE(log.contains(QStringLiteral("generation 5 is not newer than 5")));
}

TEST_F(SessionStoreTest, AnOutcomeOfAWriteThatIsNoLongerTheLatestChangesNothing)
{
    const auto store = open();
    store->save(edited(QStringLiteral("first")), 1, Mode::Immediate);
    ASSERT_TRUE(acknowledgements.waitFor(1));
    // Takes the outcome of the first write without running it, so that it can arrive after a newer
    // change.
    const auto late = acknowledgements.takeOldest();
    store->save(edited(QStringLiteral("second")), 2, Mode::Debounced);
    late();
    EXPECT_EQ(store->session(), edited(QStringLiteral("second")));
    // Generation 2 still waits for its debounce. Had the late outcome of generation 1 been
    // accepted, the health would now claim that everything is saved.
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saving());
}

TEST_F(SessionStoreTest, AWriteOvertakenOnTheQueueIsSkipped)
{
    const auto store = open();
    folder.clearCalls();
    // The first write is held on the queue until the second is staged.
    std::mutex gate;
    std::unique_lock held(gate);
    // Installed after open(), because the constructor also creates the directory and would wait
    // forever on the lock this test holds.
    folder.afterEachStep([&](const QString& step, const QString&) {
        if (step == u"createDirectory") {
            std::lock_guard wait(gate);
        }
    });
    store->save(edited(QStringLiteral("first")), 1, Mode::Immediate);
    store->save(edited(QStringLiteral("second")), 2, Mode::Immediate);
    // Must come before the flush, which waits for the queue and could not return while the gate is
    // shut.
    held.unlock();
    folder.afterEachStep({});
    EXPECT_EQ(store->flush(), std::nullopt);
    // Two outcomes arrive for a single write: the skipped one is acknowledged too. A test that
    // waits by count has to include it.
    settle(2);
    EXPECT_EQ(folder.count(kWrite), 1);
    EXPECT_EQ(folder.file(kPath), stored(edited(QStringLiteral("second")), 2));
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

TEST_F(SessionStoreTest, AWriteHandedOverStillLandsWhileANewerChangeWaitsForItsDebounce)
{
    const auto store = open();
    folder.clearCalls();
    std::mutex gate;
    std::unique_lock held(gate);
    // Holds the first write at its directory step, so that the second save arrives while the first
    // is in progress.
    folder.afterEachStep([&](const QString& step, const QString&) {
        if (step == u"createDirectory") {
            std::lock_guard wait(gate);
        }
    });
    // Typing goes on while the queue is still busy with the write handed over.
    store->save(edited(QStringLiteral("first")), 1, Mode::Immediate);
    // Being debounced, this save is not on the queue yet and must not void the write ahead of it.
    // If it did, steady typing on a slow disk could keep pushing the file further behind.
    store->save(edited(QStringLiteral("second")), 2, Mode::Debounced);
    held.unlock();
    ASSERT_TRUE(acknowledgements.waitFor(1));
    folder.afterEachStep({});
    EXPECT_EQ(folder.file(kPath), stored(edited(QStringLiteral("first")), 1));
    acknowledgements.deliver();
    // The good outcome of generation 1 does not make the health saved, since generation 2 is still
    // unwritten.
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saving());
    scheduler.advance(500ms);
    settle(2);
    EXPECT_EQ(folder.file(kPath), stored(edited(QStringLiteral("second")), 2));
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

TEST_F(SessionStoreTest, AfterAFailedWriteLaterSavesStillWriteButTheHealthWaitsForARetry)
{
    const auto store = open();
    folder.failing(QStringLiteral("write"), kPath);
    store->save(edited(QStringLiteral("lost?")), 1, Mode::Immediate);
    settle(1);
    const StorageIssue failed = issue(Operation::Write, Reason::WriteFailed);
    EXPECT_EQ(store->storageHealth().issue(), failed);
    EXPECT_EQ(store->session(), edited(QStringLiteral("lost?")));

    folder.stopFailing();
    // The save returns the earlier failure although its own write will succeed. The result
    // describes the health of the store, not the fate of this one call.
    EXPECT_EQ(store->save(edited(QStringLiteral("kept")), 2, Mode::Immediate), failed);
    settle(2);
    EXPECT_EQ(folder.file(kPath), stored(edited(QStringLiteral("kept")), 2));
    // Even a finished good write does not clear the issue; that is left to retry().
    EXPECT_EQ(store->flush(), failed);

    // No leave to discard is needed, since the store is not protected. The file keeps generation 2
    // and its content.
    EXPECT_EQ(store->retry(false), std::nullopt);
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
    EXPECT_EQ(folder.file(kPath), stored(edited(QStringLiteral("kept")), 2));
}

TEST_F(SessionStoreTest, ASessionThatCannotBeStoredFailsTheHealth)
{
    const auto store = open();
    PromptSession invalid = improvedSession();
    // A negative count is a value the envelope cannot represent, so the write fails without any
    // fault set on the folder.
    invalid.prunedResultCount = -1;
    store->save(invalid, 1, Mode::Immediate);
    settle(1);
    // The same reason as for a generation that is not newer, but here it is checked after the
    // outcome has been delivered.
    EXPECT_EQ(store->storageHealth().issue(), issue(Operation::Write, Reason::UnrepresentableValue));
}

// ---- clear ----

TEST_F(SessionStoreTest, ClearWritesAnEmptyEnvelopeAndDeletesTheRecoveryCopy)
{
    folder.put(kPath, stored(improvedSession(), 3));
    folder.put(kRecovery, QByteArray("old damaged bytes"));
    const auto store = open();
    // The loaded file brought generation 3, so 4 is the lowest that clear() accepts.
    EXPECT_EQ(store->clear(4), std::nullopt);
    EXPECT_FALSE(store->session());
    EXPECT_EQ(store->flush(), std::nullopt);
    EXPECT_EQ(folder.file(kPath), stored(std::nullopt, 4));
    EXPECT_FALSE(folder.file(kRecovery));
}

// ---- retry ----

TEST_F(SessionStoreTest, RetryOfAProtectedStoreNeedsLeaveToDropEditsAndReadsTheFileAgain)
{
    folder.put(kPath, QByteArray("not json"));
    const auto store = open();
    store->save(edited(QStringLiteral("typed while protected")), 1, Mode::Immediate);

    // Reading the file again could replace the edit made under protection, so without leave the
    // retry stops and asks.
    EXPECT_EQ(store->retry(false), issue(Operation::Read, Reason::DiscardRequired));
    EXPECT_EQ(store->session(), edited(QStringLiteral("typed while protected")));

    // Leave to drop edits is not yet a loss: the file is still damaged, nothing can replace the
    // session, and the typed text stays.
    EXPECT_EQ(store->retry(true), damaged);
    EXPECT_TRUE(store->isWriteProtected());
    EXPECT_EQ(store->session(), edited(QStringLiteral("typed while protected")));
    EXPECT_EQ(folder.file(kPath), QByteArray("not json"));

    // The repaired file has generation 0 while the store is at 1 from the protected save, so the
    // two disagree.
    folder.put(kPath, stored(improvedSession(), 0));
    EXPECT_EQ(store->retry(true), std::nullopt);
    EXPECT_FALSE(store->isWriteProtected());
    EXPECT_EQ(store->session(), improvedSession());
    EXPECT_EQ(store->generation(), 1u);  // the greater of the store's and the file's
    // The file is rewritten with the store's generation 1, so that file and memory agree again and
    // the next save must use at least 2.
    EXPECT_EQ(folder.file(kPath), stored(improvedSession(), 1));
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

// ---- protected reset ----

TEST_F(SessionStoreTest, ResetKeepsAVerifiedCopyOfTheRefusedFile)
{
    folder.put(kPath, QByteArray("{damaged"));
    const auto store = open();
    store->save(improvedSession(), 1, Mode::Immediate);

    // The first flag is the confirmation of the reset itself. Without it nothing is copied or
    // written, and generation 2 stays free for the next call.
    EXPECT_EQ(store->protectedReset(2, false, false), issue(Operation::Reset, Reason::ConfirmationRequired));
    EXPECT_EQ(folder.count(kWrite), 0);
    EXPECT_FALSE(folder.file(kRecovery));

    // A successful reset has finished its copy and its new file on return, so both are checked
    // without a flush. It also leaves the health saved, unlike clear(), which needs a retry for
    // that.
    EXPECT_EQ(store->protectedReset(2, true, false), std::nullopt);
    EXPECT_EQ(folder.file(kRecovery), QByteArray("{damaged"));
    EXPECT_EQ(folder.file(kPath), stored(std::nullopt, 2));
    EXPECT_FALSE(store->isWriteProtected());
    EXPECT_FALSE(store->session());
    EXPECT_EQ(store->generation(), 2u);
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());

    // A second reset asks before it replaces that copy.
    folder.put(kPath, QByteArray("{damaged again"));
    // The second flag is the leave to replace an existing recovery copy. Asking for it is not a
    // storage failure, so the health stays saved and generation 3 can be used again.
    EXPECT_EQ(store->protectedReset(3, true, false), issue(Operation::Reset, Reason::ConfirmationRequired));
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
    EXPECT_EQ(folder.file(kRecovery), QByteArray("{damaged"));
    EXPECT_EQ(store->generation(), 2u);
    EXPECT_EQ(store->protectedReset(3, true, true), std::nullopt);
    EXPECT_EQ(folder.file(kRecovery), QByteArray("{damaged again"));
    EXPECT_EQ(folder.file(kPath), stored(std::nullopt, 3));
}

TEST_F(SessionStoreTest, ResetStopsWhenTheFileChangesWhileItIsCopied)
{
    folder.put(kPath, QByteArray("{damaged"));
    const auto store = open();
    int reads = 0;
    folder.afterEachStep([&](const QString& step, const QString& path) {
        // Changes the file right after the reset has read it for copying. The hook is set after
        // open(), so the read at load is not counted.
        if (step == u"read" && path == kPath && ++reads == 1) {
            folder.put(kPath, QByteArray("{changed meanwhile"));
        }
    });
    const StorageIssue failed = issue(Operation::Backup, Reason::BackupFailed);
    // The returned issue is that of the reset, while the health goes on showing the one from
    // loading.
    EXPECT_EQ(store->protectedReset(1, true, false), failed);
    EXPECT_EQ(folder.file(kRecovery), QByteArray("{damaged"));  // written before the check failed
    // The new content was never copied, so it must not be replaced by the empty envelope.
    EXPECT_EQ(folder.file(kPath), QByteArray("{changed meanwhile"));
    EXPECT_TRUE(store->isWriteProtected());
    EXPECT_EQ(store->storageHealth().issue(), damaged);  // the first issue stays
    EXPECT_TRUE(log.contains(QStringLiteral("Session storage issue: backup/backupFailed")));
}

TEST_F(SessionStoreTest, AResetThatAsksForConfirmationLogsNothing)
{
    folder.put(kPath, QByteArray("{damaged"));
    folder.put(kRecovery, QByteArray("{older"));
    const auto store = open();
    // Loading the damaged file has already logged, so the test compares sizes instead of expecting
    // an empty log.
    const auto before = log.messages().size();
    EXPECT_EQ(store->protectedReset(1, true, false), issue(Operation::Reset, Reason::ConfirmationRequired));
    EXPECT_EQ(log.messages().size(), before);
    EXPECT_TRUE(store->isWriteProtected());
    EXPECT_EQ(store->generation(), 0u);
}

TEST_F(SessionStoreTest, ResetWithoutAFileWritesAtOnce)
{
    const auto store = open();
    // open() has just created the file, so it has to be removed again to reach this case.
    folder.erase(kPath);
    folder.put(kRecovery, QByteArray("kept"));
    // With no file there is nothing to copy. The old recovery copy is not at risk, so no leave to
    // replace it is asked for, and it stays.
    EXPECT_EQ(store->protectedReset(1, true, false), std::nullopt);
    EXPECT_EQ(folder.file(kRecovery), QByteArray("kept"));
    EXPECT_EQ(folder.file(kPath), stored(std::nullopt, 1));
}

// ---- modes ----

TEST_F(SessionStoreTest, AMemoryOnlyStoreNeverTouchesTheDisk)
{
    const auto store = open(StorageHealth::Mode::MemoryOnly);
    EXPECT_EQ(store->save(improvedSession(), 1, Mode::Immediate), std::nullopt);
    // A memory-only save still produces an outcome to deliver, although no file operation stands
    // behind it.
    settle(1);
    EXPECT_EQ(store->storageHealth(), StorageHealth(StorageHealth::Mode::MemoryOnly, StorageHealth::State::saved()));
    EXPECT_EQ(store->clear(2), std::nullopt);
    EXPECT_EQ(store->flush(), std::nullopt);
    EXPECT_EQ(store->protectedReset(3, true, false), std::nullopt);
    EXPECT_EQ(store->retry(false), std::nullopt);
    // Covers the whole life of the store, including construction, so not even a read is allowed.
    EXPECT_TRUE(folder.calls().empty());
}

// A data folder that can be read but not written: the session the file holds
// is shown and then kept in memory; nothing is tidied, made or written there,
// and a damaged file stays refused as it is.
TEST_F(SessionStoreTest, AFolderThatCanBeReadButNotWrittenIsReadAndKeptInMemory)
{
    PromptSession running = improvedSession();
    running.results.first().status = SessionResultStatus::Running;
    const struct {
        const char* name;
        std::optional<QByteArray> file;
        bool shown;
        std::optional<StorageIssue> refused;
    } cases[] = {
        {"a session", stored(running, 41), true, std::nullopt},
        {"no file yet", std::nullopt, false, std::nullopt},
        {"a damaged file", QByteArray("{damaged"), false, damaged},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Sets the folder up anew for each case, with or without a file, so nothing carries over
        // from the one before.
        folder.startWith(kPath, test.file);
        SessionFileOperations files = folder.readOnlyOperations<SessionFileOperations>();
        QStringList asked;
        // The original function is copied into the lambda before the assignment replaces it;
        // otherwise the wrapper would call itself.
        files.readOnlyFolder = [&asked, readOnly = files.readOnlyFolder](const QString& path) {
            asked << path;
            return readOnly(path);
        };
        const auto store = std::make_unique<PromptSessionStore>(kPath, std::move(files), StorageHealth::Mode::Persistent,
                                                                &scheduler, acknowledgements.function(), &clock);
        // The store must ask exactly once, and about the folder rather than the file, because the
        // answer decides whether it may write there at all.
        EXPECT_EQ(asked, QStringList{QStringLiteral("/data/Scrivlet")});
        EXPECT_EQ(store->session().has_value(), test.shown);
        if (test.shown) {
            EXPECT_EQ(store->generation(), 41u);
            EXPECT_EQ(store->session()->results.first().status, SessionResultStatus::Interrupted);
        }
        expectKeptInMemory(*store, test.refused);

        // Runs each changing call in turn. Generations are taken from the store because the cases
        // start from different ones: 41 for the loaded session, 0 without one.
        store->save(edited(QStringLiteral("kept in memory")), store->generation() + 1, Mode::Immediate);
        store->flush();
        store->clear(store->generation() + 1);
        store->protectedReset(store->generation() + 1, true, true);
        store->flush();
        acknowledgements.deliver();
        EXPECT_TRUE(folder.onlyRead());
        // Also holds when the case has no file: none may appear.
        EXPECT_EQ(folder.file(kPath), test.file);
        EXPECT_FALSE(folder.file(kRecovery));
    }
}

TEST_F(SessionStoreTest, ObserversSeeTheFinishedState)
{
    folder.put(kPath, QByteArray("{damaged"));
    const auto store = open();
    std::vector<std::pair<bool, bool>> seen;  // protected, health failed
    QObject::connect(store.get(), &PromptSessionStore::storageHealthChanged, [&] {
        // Reads the store from inside the signal, to prove that protection and health have both
        // been updated before observers are told.
        seen.emplace_back(store->isWriteProtected(), store->storageHealth().issue().has_value());
    });
    int sessions = 0;
    QObject::connect(store.get(), &PromptSessionStore::sessionChanged, [&] { ++sessions; });
    store->protectedReset(1, true, false);
    // One notice, with both already cleared. This is checked before the saves below, which change
    // the health again.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, false}}));
    // The session was empty before the reset and is empty after it, so there is no change to
    // announce.
    EXPECT_EQ(sessions, 0);
    store->save(improvedSession(), 2, Mode::Immediate);
    store->save(improvedSession(), 3, Mode::Immediate);  // the same session: no second notice
    EXPECT_EQ(sessions, 1);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
