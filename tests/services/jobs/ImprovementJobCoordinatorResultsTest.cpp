/*
 * Tests the record of the last results: when it is made, how it is saved in settings, restored at
 * start and dropped with its history entry. As attempts settle, a group with at least one complete
 * output replaces the record, which goes to settings unless these are write-protected. A new
 * coordinator takes it back from there after checking it against the clock and history. Lookups by
 * group and result id go to the current group or to this record. The last tests cover presentation
 * owners and the storage guidance text.
 */
#include "ImprovementJobCoordinatorTesting.h"

#include <QFile>
#include <QString>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::makeTarget;
using test::success;

class JobResultsTest : public test::JobCoordinatorTest {
protected:
    // A finished group of three whose outputs are these.
    void finishGroup(const std::vector<test::AttemptOutcome>& outcomes)
    {
        QList<ImprovementTarget> targets;
        for (std::size_t index = 0; index < outcomes.size(); ++index) {
            targets.append(makeTarget(QStringLiteral("T%1").arg(index)));
        }
        // Must be read before submitting: one service is answered per target, and the list still
        // holds those of earlier groups. After a group of three, the next group's answers start at
        // index 3.
        const std::size_t first = services.size();
        ASSERT_TRUE(submit(targets));
        for (std::size_t index = 0; index < outcomes.size(); ++index) {
            answer(first + index, outcomes[index]);
        }
    }

    // What settings.json holds under "lastPaletteResult" once saved.
    std::optional<LastResultRecord> storedRecord()
    {
        // Changes are saved with a delay, so without the flush the second store would read an
        // older file. It reads from disk on its own and therefore shows what was really written,
        // not what the live store holds in memory.
        settings->flush();
        SettingsStore reader(folder.filePath(QStringLiteral("settings.json")), SettingsStore::FileOperations::live(),
                             std::chrono::milliseconds(500), &scheduler);
        return reader.settings().lastPaletteResult;
    }
};

TEST_F(JobResultsTest, EverySettledAttemptWithAKeepableOutputIsRetained)
{
    const auto incomplete = success(QStringLiteral("partial"), std::nullopt, true);
    // The incomplete output comes first on purpose: it is selected as the group's first output and
    // retained only because complete ones stand beside it.
    finishGroup({incomplete, success(QStringLiteral("kept")), success(QStringLiteral("third"))});
    ASSERT_TRUE(jobs().lastResult());
    const LastResultRecord& record = *jobs().lastResult();
    EXPECT_EQ(record.groupID, group().id);
    EXPECT_EQ(record.stubID, group().stubID);
    EXPECT_EQ(record.source, group().source);
    EXPECT_EQ(record.instruction, instruction);
    ASSERT_EQ(record.outputs.size(), 3) << "incomplete outputs are kept beside a keepable one";
    EXPECT_TRUE(record.outputs[0].incomplete);
    EXPECT_EQ(record.selectedResultID, attempt(0).id) << "the group's selection";
    // The record's time follows the output that settled last, here the third.
    EXPECT_EQ(record.completedAt, record.outputs[2].completedAt);
    EXPECT_TRUE(record.clipboardWritten);
    EXPECT_EQ(storedRecord(), record);

    // A group with nothing keepable leaves the previous record alone.
    const LastResultRecord previous = record;
    // Three ways to yield nothing keepable: an incomplete output alone, an empty text, which
    // counts as a failure, and a timeout.
    finishGroup({incomplete, success(QString()), test::failure(ScrivletError::timeout())});
    EXPECT_EQ(jobs().lastResult(), previous);
    EXPECT_EQ(storedRecord(), previous);
}

TEST_F(JobResultsTest, ARecordIsRetainedAfterEachSettledAttemptWithTheFirstOutputSelectedByDefault)
{
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("A")), makeTarget(QStringLiteral("B"))}));
    answer(0, success(QStringLiteral("first")));
    ASSERT_TRUE(jobs().lastResult());
    EXPECT_EQ(jobs().lastResult()->outputs.size(), 1) << "retained before the group ends";
    jobs().selectResult(Uuid::generate());  // names nothing: no change
    EXPECT_EQ(jobs().lastResult()->selectedResultID, attempt(0).id);
    answer(1, success(QStringLiteral("second")));
    // One selection has to reach three places: the running group's state, the record in memory and
    // the record on disk.
    jobs().selectResult(attempt(1).id);
    EXPECT_EQ(group().selectedResultID, attempt(1).id);
    EXPECT_EQ(jobs().lastResult()->selectedResultID, attempt(1).id);
    EXPECT_EQ(storedRecord()->selectedResultID, attempt(1).id);
}

TEST_F(JobResultsTest, AWriteProtectedSettingsFileKeepsTheResultInMemoryOnly)
{
    QFile file(folder.filePath(QStringLiteral("settings.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ damaged");
    file.close();
    // The damaged file must exist before the stores are opened, since the settings store finds the
    // damage on loading and then protects the file from being overwritten.
    openStores();
    ASSERT_TRUE(settings->isWriteProtected());
    finishGroup({success(QStringLiteral("kept"))});
    ASSERT_TRUE(jobs().lastResult());
    // The record is not even placed in the settings document; only the coordinator holds it, so it
    // is lost with the coordinator.
    EXPECT_EQ(settings->settings().lastPaletteResult, std::nullopt);
    QFile unchanged(folder.filePath(QStringLiteral("settings.json")));
    ASSERT_TRUE(unchanged.open(QIODevice::ReadOnly));
    EXPECT_EQ(unchanged.readAll(), QByteArray("{ damaged"));
}

TEST_F(JobResultsTest, RestoreAtStartTakesOnlyAReachableRecordFromThePast)
{
    finishGroup({success(QStringLiteral("kept"))});
    const LastResultRecord record = *jobs().lastResult();
    const Uuid resultID = record.outputs[0].id;
    // Imitates quitting and starting again. Both stores are flushed first so that nothing queued
    // is lost, and the coordinator is made last because it restores the record while it is
    // created.
    const auto restart = [&](StorageHealth::Mode mode) {
        settings->flush();
        history->flush();
        openStores();
        openHistory(mode);
        return &makeCoordinator();
    };

    ImprovementJobCoordinator* restarted = restart(StorageHealth::Mode::Persistent);
    EXPECT_EQ(restarted->lastResult(), record);
    // The new coordinator has run no group, so both this lookup and the copy below are served by
    // the restored record alone.
    EXPECT_EQ(restarted->resolveRetainedResult(record.groupID, resultID), record.outputs[0]);
    EXPECT_EQ(restarted->copyResult(resultID), ClipboardBroker::Outcome::Written);
    EXPECT_EQ(pasteboard->text, QStringLiteral("kept"));

    // Selecting after a restart rewrites only the selection.
    restarted->selectResult(resultID);
    EXPECT_EQ(storedRecord(), record);

    // Just before the completion time, which makes the record look as if it came from the future.
    clock.setNow(record.completedAt.adding(-1));
    EXPECT_EQ(restart(StorageHealth::Mode::Persistent)->lastResult(), std::nullopt) << "from the future";
    // Past the completion time again, so that the next refusal can only be caused by the missing
    // entry.
    clock.setNow(record.completedAt.adding(60));

    // The entry is gone from a healthy history: as good as deleted; a
    // memory-only history may simply not hold it.
    deleteStub(record.stubID);
    // Deleting the entry removed the record from settings too, so it is written back to get a
    // record without an entry.
    settings->updateSettings([&](AppSettings& document) { document.lastPaletteResult = record; });
    EXPECT_EQ(restart(StorageHealth::Mode::Persistent)->lastResult(), std::nullopt);
    // Refusing a record at start does not erase it from settings, which is why the memory-only
    // restart below can still find it.
    EXPECT_EQ(settings->settings().lastPaletteResult, record) << "left untouched until the next retained result";
    EXPECT_EQ(restart(StorageHealth::Mode::MemoryOnly)->lastResult(), record);
}

TEST_F(JobResultsTest, DeletingHistoryForgetsWhatItHeld)
{
    finishGroup({success(QStringLiteral("retained"))});
    const LastResultRecord retained = *jobs().lastResult();

    // A running group whose entry is deleted is cancelled; the record of the
    // previous group goes with its own entry.
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("A")), makeTarget(QStringLiteral("B"))}));
    // Index 1 is the first attempt of the second group, as index 0 served the retained result. It
    // has to be running when its entry is deleted.
    called(1);
    deleteStub(group().stubID);
    EXPECT_TRUE(group().cancellationRequested);
    EXPECT_EQ(jobs().lastResult(), retained);
    // The attempt still delivers after the cancellation was requested. Its text is complete and
    // would normally replace the record, but the group has no entry left.
    answer(1, success(QStringLiteral("late")));
    EXPECT_EQ(jobs().resolveRetainedResult(group().id, attempt(0).id), std::nullopt);
    EXPECT_EQ(jobs().lastResult(), retained) << "nothing of a deleted entry is retained";

    deleteStub(retained.stubID);
    EXPECT_EQ(jobs().lastResult(), std::nullopt);
    EXPECT_EQ(storedRecord(), std::nullopt);
    EXPECT_EQ(jobs().resolveRetainedResult(retained.groupID, retained.outputs[0].id), std::nullopt);
}

TEST_F(JobResultsTest, ResultsResolveThroughTheCurrentGroupOrTheRetainedRecord)
{
    finishGroup({success(QStringLiteral("old"))});
    const LastResultRecord old = *jobs().lastResult();
    ASSERT_TRUE(submit({makeTarget(QStringLiteral("A"))}));
    answer(1, success(QStringLiteral("partial"), std::nullopt, true));

    EXPECT_EQ(jobs().lastResult(), old) << "a new group without a keepable output keeps the old record";
    EXPECT_EQ(jobs().resolveRetainedResult(old.groupID, old.outputs[0].id), old.outputs[0]);
    // An incomplete output is not retained, yet it can be looked up as long as its group is the
    // current one.
    EXPECT_EQ(jobs().resolveRetainedResult(group().id, attempt(0).id), attempt(0).phase.output());
    // Group and result id must belong together; a valid result id under another group's id finds
    // nothing.
    EXPECT_EQ(jobs().resolveRetainedResult(old.groupID, attempt(0).id), std::nullopt) << "ids of another group";
    EXPECT_EQ(jobs().resolveRetainedResult(Uuid::generate(), old.outputs[0].id), std::nullopt);
}

TEST_F(JobResultsTest, PresentationIsVisibleWhileAnyOwnerIsRegistered)
{
    const Uuid palette = Uuid::generate();
    const Uuid compare = Uuid::generate();
    struct Step {
        bool visible;
        Uuid owner;
        bool expected;
        bool notifies;
    };
    // Owners are a set, not a count. The palette registers twice but is gone after one removal,
    // and compare then keeps the presentation visible. Only the first registration and the last
    // removal change the visibility, so only steps one and five notify.
    const Step steps[] = {
        {true, palette, true, true},   {true, palette, true, false}, {true, compare, true, false},
        {false, palette, true, false}, {false, compare, false, true}, {false, compare, false, false},
    };
    ImprovementJobCoordinator& coordinator = jobs();
    int signals = 0;
    QObject::connect(&coordinator, &ImprovementJobCoordinator::presentationVisibilityChanged, [&] { ++signals; });
    for (const Step& step : steps) {
        const int changesBefore = changes;
        const int signalsBefore = signals;
        coordinator.setPresentationVisible(step.visible, step.owner);
        EXPECT_EQ(coordinator.isPresentationVisible(), step.expected);
        EXPECT_EQ(changes - changesBefore, step.notifies ? 1 : 0);
        EXPECT_EQ(signals - signalsBefore, step.notifies ? 1 : 0);
    }
}

TEST_F(JobResultsTest, StorageGuidanceNamesEachStoreThatNeedsAttention)
{
    EXPECT_EQ(jobs().storageGuidance(), std::nullopt);

    settings->updateSettings([](AppSettings& document) { document.launchAtLogin = true; });
    // The change is in memory but not yet on disk; the flush below ends this state before the
    // stores are replaced.
    EXPECT_EQ(jobs().storageGuidance(), QStringLiteral("Saving changes\u2026"));
    settings->flush();

    openHistory(StorageHealth::Mode::MemoryOnly);
    settings = std::make_unique<SettingsStore>(QString(), SettingsStore::FileOperations::live(),
                                               std::chrono::milliseconds(500), &scheduler);
    const std::optional<QString> guidance = jobs().storageGuidance();
    ASSERT_TRUE(guidance);
    // Only the beginning is compared, so more text may follow. History's sentence comes before the
    // one on settings.
    EXPECT_TRUE(guidance->startsWith(QStringLiteral("History is available for this session only. Drafts and "
                                                    "retained results are available for this session only.")))
        << guidance->toStdString();
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
