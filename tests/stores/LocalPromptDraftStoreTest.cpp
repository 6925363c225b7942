/*
 * Exercises a draft store that keeps one prompt draft in memory and mirrors it to a JSON file,
 * together with the writer that puts it on disk. The tests plant bytes in a fake folder, open a
 * store on them, and compare its draft, generation, health and file after checkpoints, flushes,
 * retries, resets, replacements and discards. Time moves when a test advances the manual
 * scheduler. Checkpoint writes run off the test's thread, and their outcomes reach the store once
 * the test delivers the held acknowledgements. A test therefore advances the clock, waits for the
 * acknowledgement, and then looks at the file or the health.
 */
#include "stores/LocalPromptDraftStore.h"

#include "models/session/SessionTesting.h"
#include "stores/DocumentStoreTesting.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <memory>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet::test;
using namespace std::chrono_literals;
using Operation = StorageIssue::Operation;
using Reason = StorageIssue::Reason;
using Mode = LocalPromptDraftStore::SaveMode;

const QString kPath = QStringLiteral("/data/Scrivlet/local-prompt-draft.json");
const QString kRecovery = kPath + QStringLiteral(".recovery");
const QString kWrite = QStringLiteral("write local-prompt-draft.json");

// Builds the exact bytes the store is expected to write, so files are compared byte for byte. The
// generation here belongs to the envelope and is separate from the one inside the draft. The
// result of boundedData() is dereferenced unchecked, so the value passed in must fit the bound.
QByteArray stored(std::optional<LocalPromptDraft> value, std::uint64_t generation)
{
    return *LocalPromptDraftEnvelope(std::move(value), generation).boundedData();
}

// The fixture draft edited to `candidate` (one generation further).
LocalPromptDraft editedDraft(const QString& candidate)
{
    LocalPromptDraft value = draft();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(value.edit(candidate), true);
    return value;
}

// Shares one fake folder, one scheduler and one set of held acknowledgements between the stores a
// test opens, so a second store in the same test sees the files the first one left. Stores are
// locals of the test body and so are destroyed before these members, which they point into.
class DraftStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<LocalPromptDraftStore> open(StorageHealth::Mode mode = StorageHealth::Mode::Persistent)
    {
        return std::make_unique<LocalPromptDraftStore>(kPath, folder.operations<DraftFileOperations>(), mode,
                                                       &scheduler, acknowledgements.function());
    }

    // Waits for the acknowledgements and then runs them, which lets the store learn how its writes
    // ended. The count is a running total for the test, not the number of new ones: three writes
    // in a row are settled with 1, 2 and 3. A failed wait returns from this helper alone, and the
    // test body goes on.
    void settle(std::size_t count)
    {
        ASSERT_TRUE(acknowledgements.waitFor(count));
        acknowledgements.deliver();
    }

    // The bytes must be in the folder before the store opens, since the refusal is decided at
    // construction. The default is JSON cut off after a key, which cannot be parsed.
    std::unique_ptr<LocalPromptDraftStore> openDamaged(const QByteArray& bytes = QByteArray("{\"draft\":"))
    {
        folder.put(kPath, bytes);
        auto store = open();
        EXPECT_TRUE(store->isWriteProtected());
        return store;
    }

    const StorageIssue damaged = issue(Operation::Read, Reason::InvalidFormat);
    const StorageIssue confirmation = issue(Operation::Reset, Reason::ConfirmationRequired);

    FakeClock clock;
    // Declared after the clock because members are initialised in declaration order and the
    // scheduler is built from it.
    ManualScheduler scheduler{clock};
    FakeDocumentFolder folder;
    HeldAcknowledgements acknowledgements;
    LogCapture log;
};

// ---- start ----

TEST_F(DraftStoreTest, AMissingFileStartsUnprotectedWithTheEmptyEnvelopeWritten)
{
    const auto store = open();
    // A missing file is not a refusal: the store writes generation 0 with no draft key during
    // construction, so the file can be checked without settling.
    EXPECT_EQ(folder.file(kPath), QByteArray(R"({"generation":0,"schemaVersion":1})"));
    EXPECT_FALSE(store->isWriteProtected());
    EXPECT_FALSE(store->draft());
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

TEST_F(DraftStoreTest, StartsFromTheFilesDraftAndGeneration)
{
    folder.put(kPath, stored(draft(), 17));
    const auto store = open();
    EXPECT_EQ(store->draft(), draft());
    EXPECT_EQ(store->generation(), 17u);
}

TEST_F(DraftStoreTest, ANewerFileIsRefusedAsUnsupported)
{
    folder.put(kPath, QByteArray(R"({"generation":0,"schemaVersion":2})"));
    const auto store = open();
    EXPECT_TRUE(store->isWriteProtected());
    EXPECT_EQ(store->storageHealth().issue(), issue(Operation::Read, Reason::UnsupportedFormat));
}

// ---- checkpoints ----

TEST_F(DraftStoreTest, CheckpointsAreCheckedAgainstTheHeldDraft)
{
    folder.put(kPath, stored(draft(), 3));
    const auto store = open();
    // Drops the calls made while opening, so that the empty list at the end speaks for the
    // checkpoints alone.
    folder.clearCalls();

    // Equal: nothing is staged, armed or written.
    EXPECT_EQ(store->checkpoint(draft(), Mode::Immediate), std::nullopt);
    EXPECT_EQ(store->generation(), 3u);
    EXPECT_EQ(scheduler.queuedCount(), 0u);

    // The text is changed without edit(), so the draft's own generation stays the same. Different
    // content under an unchanged generation is refused.
    LocalPromptDraft sameGeneration = draft();
    sameGeneration.candidate = QStringLiteral("other");
    EXPECT_EQ(refusalOf(store->checkpoint(sameGeneration, Mode::Immediate)),
              LocalPromptDraftError(LocalPromptDraftIssue::InvalidDraft));

    // A separately created draft with its own ID is refused as a checkpoint whatever text it
    // carries. Swapping in another draft goes through replace(), which accepts this same ID
    // further down.
    auto otherCopy = *LocalPromptDraft::create(literalRevision(), QStringLiteral("Review"), numberedID(601), at(0));
    otherCopy.generation = 9;
    EXPECT_EQ(refusalOf(store->checkpoint(otherCopy, Mode::Immediate)),
              LocalPromptDraftError(LocalPromptDraftIssue::InvalidDraft));

    // Edited first so that the generation moves on and the oversized metadata is what gets the
    // draft refused.
    LocalPromptDraft invalid = editedDraft(QStringLiteral("x"));
    invalid.metadata.targetX = QString(513, QLatin1Char('a'));
    EXPECT_EQ(refusalOf(store->checkpoint(invalid, Mode::Immediate)),
              LocalPromptDraftError(LocalPromptDraftIssue::MetadataTooLarge));

    // None of the refusals above may leave a trace: the held draft, the envelope generation and
    // the disk are as they were after opening.
    EXPECT_EQ(store->draft(), draft());
    EXPECT_EQ(store->generation(), 3u);
    EXPECT_TRUE(folder.calls().empty());
}

TEST_F(DraftStoreTest, TwoQuickCheckpointsWriteOnceTheSecond)
{
    folder.put(kPath, stored(draft(), 3));
    const auto store = open();
    // Here nullopt means the draft was already held, unlike in flush() or replace(), where it
    // means success. ASSERT_TRUE therefore shows that the checkpoint was not a no-op, and not that
    // it was free of issues.
    ASSERT_TRUE(store->checkpoint(editedDraft(QStringLiteral("first")), Mode::Debounced));
    scheduler.advance(300ms);
    LocalPromptDraft second = editedDraft(QStringLiteral("first"));
    ASSERT_EQ(second.edit(QStringLiteral("second")), true);
    ASSERT_TRUE(store->checkpoint(second, Mode::Debounced));
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saving());
    // The second checkpoint, at 300 ms, restarts the 500 ms debounce, so the write is due at 800
    // ms. This step reaches 799 ms, and the next one reaches the deadline.
    scheduler.advance(499ms);
    EXPECT_EQ(folder.count(kWrite), 0);
    scheduler.advance(1ms);
    settle(1);
    EXPECT_EQ(folder.count(kWrite), 1);
    // Both checkpoints advance the envelope, from 3 to 4 to 5, although one write reaches the
    // disk. Opening adds no write to the count because the file already existed.
    EXPECT_EQ(folder.file(kPath), stored(second, 5));
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

// Keys 40 ms apart keep restarting the 500 ms debounce, so it cannot fire while typing lasts. A
// second limit, counted from the first unsaved checkpoint, forces a write after 2 s.
TEST_F(DraftStoreTest, SteadyTypingIsWrittenAtLeastEveryTwoSeconds)
{
    const auto store = open();
    folder.clearCalls();
    // Five seconds of typing, a key every 40 ms: key n is checkpointed at (n - 1) * 40 ms.
    std::vector<LocalPromptDraft> typed{draft()};
    for (int key = 1; key <= 125; ++key) {
        LocalPromptDraft next = typed.back();
        ASSERT_EQ(next.edit(next.candidate + QLatin1Char('k')), true);
        typed.push_back(next);
        ASSERT_TRUE(store->checkpoint(next, Mode::Debounced));
        scheduler.advance(40ms);
        // Key 50 is checkpointed at 1960 ms and the advance above brings the clock to 2000 ms, so
        // the forced write carries key 50. Key 51 then opens the next 2 s window.
        if (key == 50) {
            // 2 s after the first key, while the keys keep coming.
            settle(1);
            EXPECT_EQ(folder.file(kPath), stored(typed[50], 50));
        }
    }
    // The second window runs from key 51 at 2000 ms to 4000 ms, where key 100 is the latest. Keys
    // 101 to 125 are still waiting and must not show up in the file.
    settle(2);
    EXPECT_EQ(folder.file(kPath), stored(typed[100], 100));
    EXPECT_EQ(folder.count(kWrite), 2);
    // Key 125 came at 4960 ms and the loop ended at 5000 ms. Another 460 ms reaches 5460 ms, which
    // is 500 ms after the last key, so this time the debounce fires before the 2 s limit at 6000
    // ms.
    scheduler.advance(460ms);
    settle(3);
    EXPECT_EQ(folder.file(kPath), stored(typed[125], 125));
}

TEST_F(DraftStoreTest, FlushWritesAPendingCheckpointOnce)
{
    const auto store = open();
    ASSERT_TRUE(store->checkpoint(draft(), Mode::Debounced));
    // flush() writes before it returns, without the scheduler moving or an acknowledgement being
    // delivered. The second flush finds nothing pending and adds no write.
    EXPECT_EQ(store->flush(), std::nullopt);
    EXPECT_EQ(folder.file(kPath), stored(draft(), 1));
    EXPECT_EQ(store->flush(), std::nullopt);
    EXPECT_EQ(folder.count(kWrite), 2);  // the empty file at start, then the draft
}

TEST_F(DraftStoreTest, AWriteHandedOverStillLandsWhileANewerCheckpointWaitsForItsDebounce)
{
    const auto store = open();
    folder.clearCalls();
    std::mutex gate;
    // Taken before the hook is installed, so the write stops right after its createDirectory step
    // until the test releases it. This works because the write runs on another thread; on this one
    // it would deadlock.
    std::unique_lock held(gate);
    folder.afterEachStep([&](const QString& step, const QString&) {
        if (step == u"createDirectory") {
            std::lock_guard wait(gate);
        }
    });
    // Typing goes on while the queue is still busy with the write handed over.
    ASSERT_TRUE(store->checkpoint(draft(), Mode::Immediate));
    ASSERT_TRUE(store->checkpoint(editedDraft(QStringLiteral("newer")), Mode::Debounced));
    held.unlock();
    ASSERT_TRUE(acknowledgements.waitFor(1));
    // The hook holds a reference to the gate, which is destroyed before the store, so it is
    // removed while the gate still exists.
    folder.afterEachStep({});
    // The first write lands with its own draft and generation 1. The newer checkpoint has taken
    // generation 2 by now, but while it waits for its debounce it must not cancel or alter the
    // write already handed over.
    EXPECT_EQ(folder.file(kPath), stored(draft(), 1));
    acknowledgements.deliver();
    scheduler.advance(500ms);
    settle(2);
    EXPECT_EQ(folder.file(kPath), stored(editedDraft(QStringLiteral("newer")), 2));
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

TEST_F(DraftStoreTest, ALateOutcomeDoesNotChangeTheHealth)
{
    const auto store = open();
    // Set after opening, so the initial empty envelope is written normally and the checkpoint is
    // the write that fails.
    folder.failing(QStringLiteral("write"), kPath);
    ASSERT_TRUE(store->checkpoint(draft(), Mode::Immediate));
    ASSERT_TRUE(acknowledgements.waitFor(1));
    // Takes the failed write's acknowledgement out without running it, so it can arrive after a
    // newer checkpoint. The health must then follow the newer one and stay at saving, not turn
    // into the old failure.
    const auto late = acknowledgements.takeOldest();
    ASSERT_TRUE(store->checkpoint(editedDraft(QStringLiteral("newer")), Mode::Debounced));
    late();
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saving());
}

// ---- a refused file ----

TEST_F(DraftStoreTest, ARefusedFileKeepsItsBytesWhileEditsStayInMemory)
{
    const QByteArray refused[] = {
        "{\"draft\":",
        // An unknown key would be ignored, but the parser would build every
        // level of it first.
        R"({"generation":0,"schemaVersion":1,"unknown":)" + QByteArray(600, '[') + QByteArray(600, ']') + '}',
    };
    for (const QByteArray& bytes : refused) {
        SCOPED_TRACE(bytes.left(60).toStdString());
        // The 600 opening and 600 closing brackets balance, so the second case is refused for its
        // depth and not for broken syntax. Both rounds use the same folder, so the write count of
        // 0 covers them together.
        const auto store = openDamaged(bytes);
        EXPECT_EQ(store->storageHealth().issue(), damaged);
        EXPECT_EQ(store->checkpoint(draft(), Mode::Immediate), damaged);
        // While the file is refused, a checkpoint reports the issue and still takes the draft into
        // memory, so the user's edits are not lost.
        EXPECT_EQ(store->checkpoint(editedDraft(QStringLiteral("more")), Mode::Debounced), damaged);
        EXPECT_EQ(store->draft(), editedDraft(QStringLiteral("more")));
        // Goes past the 500 ms debounce, so a write armed by mistake would show up in the count.
        scheduler.advance(1s);
        EXPECT_EQ(store->flush(), damaged);
        // Confirmation does not lift the protection. The refused replace and discard also leave
        // the held draft alone, as the last check of the loop shows.
        EXPECT_EQ(store->replace(draft(), true), damaged);
        EXPECT_EQ(store->discard(true), damaged);
        EXPECT_EQ(store->retry(), damaged);
        EXPECT_EQ(folder.count(kWrite), 0);
        EXPECT_EQ(folder.file(kPath), bytes);
        EXPECT_TRUE(store->isWriteProtected());
        EXPECT_EQ(store->draft(), editedDraft(QStringLiteral("more")));
    }
}

TEST_F(DraftStoreTest, RetryWritesOnceTheFileDecodes)
{
    const auto store = openDamaged();
    ASSERT_TRUE(store->checkpoint(draft(), Mode::Immediate));
    folder.put(kPath, stored(std::nullopt, 40));
    EXPECT_EQ(store->retry(), std::nullopt);
    EXPECT_FALSE(store->isWriteProtected());
    // The count carries on from the file that now decodes, 40 + 1, and not from the store's start
    // on a damaged file.
    EXPECT_EQ(store->generation(), 41u);
    // The draft held in memory wins over the file's empty envelope.
    EXPECT_EQ(folder.file(kPath), stored(draft(), 41));
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

TEST_F(DraftStoreTest, RetryTakesTheFilesDraftWhenNoneIsHeld)
{
    const auto store = openDamaged();
    folder.put(kPath, stored(draft(), 2));
    EXPECT_EQ(store->retry(), std::nullopt);
    EXPECT_EQ(store->draft(), draft());
    // Retry moves the generation on even when the draft comes from the file itself: 2 becomes 3.
    EXPECT_EQ(store->generation(), 3u);
}

TEST_F(DraftStoreTest, ResetAsksBeforeReplacingACopyAndThenWritesTheHeldDraft)
{
    folder.put(kRecovery, QByteArray("older copy"));
    const auto store = openDamaged();
    ASSERT_TRUE(store->checkpoint(draft(), Mode::Immediate));

    // The first flag confirms the reset and the second allows an existing recovery copy to be
    // overwritten. With a copy present both are needed; without one the first is enough. Being
    // asked is an answer to the caller and does not replace the issue in the health.
    EXPECT_EQ(store->protectedReset(false, true), confirmation);
    EXPECT_EQ(store->protectedReset(true, false), confirmation);
    EXPECT_TRUE(store->isWriteProtected());
    EXPECT_EQ(store->storageHealth().issue(), damaged);
    EXPECT_EQ(folder.file(kRecovery), QByteArray("older copy"));

    EXPECT_EQ(store->protectedReset(true, true), std::nullopt);
    // The refused bytes go into the recovery copy before the held draft takes over the main file,
    // so what could not be decoded is still there afterwards.
    EXPECT_EQ(folder.file(kRecovery), QByteArray("{\"draft\":"));
    EXPECT_EQ(folder.file(kPath), stored(draft(), store->generation()));
    EXPECT_FALSE(store->isWriteProtected());
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

TEST_F(DraftStoreTest, ResetStopsWhenTheCopyDoesNotVerify)
{
    const auto store = openDamaged();
    // Spoils the copy right after it is written. The reset has to notice that the copy differs
    // from the original and stop before it touches the main file, which is then the one intact
    // version.
    folder.afterEachStep([&](const QString& step, const QString& path) {
        if (step == u"write" && path == kRecovery) {
            folder.put(kRecovery, QByteArray("garbled"));
        }
    });
    EXPECT_EQ(store->protectedReset(true, false), issue(Operation::Backup, Reason::BackupFailed));
    EXPECT_EQ(folder.file(kPath), QByteArray("{\"draft\":"));
    EXPECT_TRUE(store->isWriteProtected());
    EXPECT_TRUE(log.contains(QStringLiteral("Local draft storage issue: backup/backupFailed")));
}

TEST_F(DraftStoreTest, ResetMovesAFileItCannotReadAsideWhole)
{
    folder.put(kPath, stored(draft(), 3));
    folder.put(kRecovery, QByteArray("older copy"));
    // A file that cannot be read cannot be copied and compared, so the reset moves it to the
    // recovery path instead. The failure stays in force for the rest of the test, which is also
    // why the second store starts protected.
    folder.failing(QStringLiteral("read"), kPath);
    const auto store = open();
    ASSERT_TRUE(store->isWriteProtected());
    ASSERT_TRUE(store->checkpoint(draft(), Mode::Immediate));

    EXPECT_EQ(store->protectedReset(true, false), confirmation);
    EXPECT_EQ(folder.file(kRecovery), QByteArray("older copy"));
    EXPECT_EQ(store->protectedReset(true, true), std::nullopt);
    EXPECT_EQ(folder.count(QStringLiteral("move local-prompt-draft.json")), 1);
    EXPECT_EQ(folder.file(kRecovery), stored(draft(), 3));
    EXPECT_EQ(folder.file(kPath), stored(draft(), store->generation()));
    EXPECT_FALSE(store->isWriteProtected());
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());

    // A move that fails leaves the store as it was.
    folder.put(kPath, QByteArray("unread"));
    // Opened before moves are made to fail, so the failure hits the reset and not the start. With
    // the file not moved aside, nothing may be written over it.
    const auto again = open();
    folder.failing(QStringLiteral("move"));
    EXPECT_EQ(again->protectedReset(true, true), issue(Operation::Backup, Reason::BackupFailed));
    EXPECT_EQ(folder.file(kPath), QByteArray("unread"));
    EXPECT_TRUE(again->isWriteProtected());
}

// ---- replace and discard ----

TEST_F(DraftStoreTest, ReplaceNeedsConfirmationOverAHeldDraft)
{
    const auto store = open();
    EXPECT_EQ(store->replace(draft(), false), std::nullopt);  // nothing held yet
    EXPECT_EQ(folder.file(kPath), stored(draft(), 1));
    const auto other = *LocalPromptDraft::create(literalRevision(), QStringLiteral("Other"), numberedID(601), at(0));
    EXPECT_EQ(store->replace(other, false), confirmation);
    EXPECT_EQ(store->draft(), draft());
    EXPECT_EQ(store->replace(other, true), std::nullopt);
    EXPECT_EQ(store->draft(), other);

    LocalPromptDraft invalid = other;
    // 262,145 is 256 × 1024 + 1. A draft that cannot be represented is turned down even with
    // confirmation: the held draft stays, and the health records the issue.
    invalid.candidate = QString(262'145, QLatin1Char('a'));
    EXPECT_EQ(store->replace(invalid, true), issue(Operation::Write, Reason::UnrepresentableValue));
    EXPECT_EQ(store->draft(), other);
    EXPECT_EQ(store->storageHealth().issue(), issue(Operation::Write, Reason::UnrepresentableValue));
}

TEST_F(DraftStoreTest, AWriteThatDoesNotCommitKeepsTheHeldDraftForTheNextFlush)
{
    const auto store = open();
    ASSERT_EQ(store->replace(draft(), true), std::nullopt);
    folder.failing(QStringLiteral("write"), kPath);
    const auto other = *LocalPromptDraft::create(literalRevision(), QStringLiteral("Other"), numberedID(601), at(0));
    const StorageIssue failed = issue(Operation::Write, Reason::WriteFailed);
    EXPECT_EQ(store->replace(other, true), failed);
    EXPECT_EQ(store->draft(), draft());
    EXPECT_EQ(store->storageHealth().issue(), failed);

    folder.stopFailing();
    // The flush does write the held draft, as generation 2, yet it still returns the earlier
    // failure. An ordinary write that succeeds does not clear a recorded issue; retry() does.
    EXPECT_EQ(store->flush(), failed);
    EXPECT_EQ(folder.file(kPath), stored(draft(), 2));
    // Only a recovering write clears the failure.
    EXPECT_EQ(store->retry(), std::nullopt);
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

TEST_F(DraftStoreTest, DiscardWritesAnEmptyEnvelopeAndDeletesTheRecoveryCopy)
{
    folder.put(kPath, stored(draft(), 1));
    folder.put(kRecovery, QByteArray("old"));
    const auto store = open();
    EXPECT_EQ(store->discard(false), confirmation);
    EXPECT_EQ(store->draft(), draft());
    EXPECT_EQ(store->discard(true), std::nullopt);
    EXPECT_FALSE(store->draft());
    // Discarding counts as a change: the empty envelope gets generation 2, following the file's 1,
    // instead of starting again at 0.
    EXPECT_EQ(folder.file(kPath), stored(std::nullopt, 2));
    EXPECT_FALSE(folder.file(kRecovery));
    // A missing copy is no failure either.
    EXPECT_EQ(store->discard(true), std::nullopt);
}

// ---- modes ----

TEST_F(DraftStoreTest, AMemoryOnlyStoreNeverTouchesTheDisk)
{
    const auto store = open(StorageHealth::Mode::MemoryOnly);
    ASSERT_TRUE(store->checkpoint(draft(), Mode::Immediate));
    // An acknowledgement arrives in this mode too, although no file is involved, so callers can
    // wait the same way in both modes.
    settle(1);
    EXPECT_EQ(store->replace(editedDraft(QStringLiteral("b")), true), std::nullopt);
    EXPECT_EQ(store->protectedReset(true, false), std::nullopt);
    EXPECT_EQ(store->discard(true), std::nullopt);
    EXPECT_EQ(store->flush(), std::nullopt);
    EXPECT_EQ(store->storageHealth(), StorageHealth(StorageHealth::Mode::MemoryOnly, StorageHealth::State::saved()));
    EXPECT_TRUE(folder.calls().empty());
}

// A data folder that can be read but not written: the draft the file holds is
// shown and then kept in memory; nothing is tidied, made or written there, and
// a damaged file stays refused as it is.
TEST_F(DraftStoreTest, AFolderThatCanBeReadButNotWrittenIsReadAndKeptInMemory)
{
    // Each case gives the file's content, whether its draft should be shown, and the issue
    // expected if it is refused. With no draft to show, the generation is 0.
    const struct {
        const char* name;
        std::optional<QByteArray> file;
        bool shown;
        std::optional<StorageIssue> refused;
    } cases[] = {
        {"a draft", stored(draft(), 17), true, std::nullopt},
        {"no file yet", std::nullopt, false, std::nullopt},
        {"a damaged file", QByteArray("{\"draft\":"), false, damaged},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        folder.startWith(kPath, test.file);
        // Built by hand because open() passes the writable operations.
        const auto store = std::make_unique<LocalPromptDraftStore>(
            kPath, folder.readOnlyOperations<DraftFileOperations>(), StorageHealth::Mode::Persistent, &scheduler,
            acknowledgements.function());
        EXPECT_EQ(store->draft(), test.shown ? std::optional(draft()) : std::nullopt);
        EXPECT_EQ(store->generation(), test.shown ? 17u : 0u);
        expectKeptInMemory(*store, test.refused);

        (void)store->checkpoint(editedDraft(QStringLiteral("kept in memory")), Mode::Immediate);
        // Runs the remaining operations that would normally write or delete, confirmed where they
        // ask for it. Their results are ignored, since what counts is that the folder saw nothing
        // but reads.
        store->retry();
        store->protectedReset(true, true);
        store->discard(true);
        store->flush();
        acknowledgements.deliver();
        EXPECT_TRUE(folder.onlyRead());
        EXPECT_EQ(folder.file(kPath), test.file);
        EXPECT_FALSE(folder.file(kRecovery));
    }
}

// ---- the writer ----

TEST_F(DraftStoreTest, WriterSkipsAWriteWhoseTicketWasReplaced)
{
    LocalDraftWriter writer(kPath, folder.operations<DraftFileOperations>(), StorageHealth::Mode::Persistent);
    const DraftWrite first{numberedID(1), LocalPromptDraftEnvelope(draft(), 1), false};
    writer.admit(first.ticket);
    ASSERT_TRUE(writer.write(first, false).committed);
    const DraftWrite stale{numberedID(2), LocalPromptDraftEnvelope(std::nullopt, 2), false};
    // Admitting ticket 3 makes it the current one, so the write holding ticket 2 is skipped. A
    // skip is neither a commit nor an issue, and it leaves the last outcome and the file as ticket
    // 1 left them.
    writer.admit(numberedID(3));
    EXPECT_EQ(writer.write(stale, false), (DraftWriteOutcome{numberedID(2), false, std::nullopt, std::nullopt}));
    EXPECT_EQ(writer.lastOutcome()->ticket, numberedID(1));
    EXPECT_EQ(folder.file(kPath), stored(draft(), 1));
}

TEST_F(DraftStoreTest, WriterReportsTheFirstIssueUntilARecoveringWrite)
{
    LocalDraftWriter writer(kPath, folder.operations<DraftFileOperations>(), StorageHealth::Mode::Persistent);
    // Admits each ticket right before its write, since otherwise the write would be skipped. The
    // ticket number doubles as the envelope generation.
    const auto write = [&](unsigned ticket, bool recovering) {
        writer.admit(numberedID(ticket));
        return writer.write({numberedID(ticket), LocalPromptDraftEnvelope(draft(), ticket), false}, recovering);
    };
    const StorageIssue failed = issue(Operation::Write, Reason::WriteFailed);
    folder.failing(QStringLiteral("createDirectory"));
    EXPECT_EQ(write(1, false), (DraftWriteOutcome{numberedID(1), false, failed, failed}));
    folder.stopFailing();
    // The third field is the issue kept since the first failure and the fourth is what this write
    // itself met. Write 2 commits and has no issue of its own but still carries the failure of
    // write 1; the recovering write 3 drops it.
    EXPECT_EQ(write(2, false), (DraftWriteOutcome{numberedID(2), true, failed, std::nullopt}));
    EXPECT_EQ(write(3, true), (DraftWriteOutcome{numberedID(3), true, std::nullopt, std::nullopt}));
    // Every issue met is logged, kept or not.
    folder.failing(QStringLiteral("write"));
    write(4, false);
    write(5, false);
    // One message comes from the failed createDirectory and one each from writes 4 and 5. Write 5
    // is logged although the issue of write 4 is already kept, while write 2, which merely carried
    // an old issue, logged nothing.
    EXPECT_EQ(log.messages().count(QStringLiteral("Local draft storage issue: write/writeFailed")), 3);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
