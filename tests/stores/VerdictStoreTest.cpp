/*
 * Exercises VerdictStore against a real SQLite file in a temporary home directory. Tests put rows
 * or faults into the file through short-lived extra connections, then check three views of the
 * result: the in-memory lists, the reported storage health and the rows on disk. Lists and
 * statistics can be checked straight after a record call, but disk contents and write outcomes
 * need settle() first, or the store's destruction.
 */
#include "stores/VerdictStore.h"

#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/Printers.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Operation = StorageIssue::Operation;
using Reason = StorageIssue::Reason;

const StorageIssue kReadFailure{Operation::Read, Reason::DatabaseFailure};
const StorageIssue kWriteFailure{Operation::Write, Reason::DatabaseFailure};
const StorageIssue kOpenFailure{Operation::Open, Reason::DatabaseFailure};

// Each call generates a new id, so two verdicts with the same date still compare as different
// records.
WorkspaceVerdict verdict(Date createdAt, std::optional<QString> winner = QStringLiteral("claude"))
{
    return WorkspaceVerdict{Uuid::generate(), TaskKind::Review, std::move(winner), {QStringLiteral("codex")},
                            VerdictSource::Compare, false, createdAt};
}

ProviderRunRecord run(Date createdAt, std::int64_t ms = 100)
{
    return ProviderRunRecord{Uuid::generate(), QStringLiteral("claude"), std::nullopt, ms, true,
                             QStringLiteral("run"), createdAt};
}

// Every test gets its own cockpit.sqlite; a second connection on the file
// stands in for damage or a failing disk while the store's queue is idle.
class VerdictStoreTest : public test::TemporaryHomeTest {
protected:
    test::FakeClock clock;
    test::LogCapture logs;

    QString path() const { return home.path() + QStringLiteral("/cockpit.sqlite"); }

    std::unique_ptr<SQLiteDatabase> connection()
    {
        // The check is EXPECT because gtest's ASSERT macros return without a value and so cannot
        // be used in a function that returns one.
        auto db = SQLiteDatabase::open(path());
        EXPECT_TRUE(db.has_value());
        return db ? std::move(*db) : nullptr;
    }

    std::unique_ptr<VerdictStore> open()
    {
        return std::make_unique<VerdictStore>(connection(), StorageHealth::Mode::Persistent, std::nullopt, clock);
    }

    // A failed ASSERT here leaves only this helper; the calling test records the failure and
    // carries on. The connection is a temporary and closes once the statement has run.
    void sql(const QString& statement)
    {
        const auto ran = connection()->run(statement.toStdString());
        ASSERT_TRUE(ran.has_value()) << describe(ran.error()).toStdString();
    }

    std::int64_t rows(const QString& table)
    {
        auto db = connection();
        // The statement is declared after the connection, so it is destroyed first and never
        // outlives the database it was prepared on.
        auto statement = db->prepare((QStringLiteral("SELECT COUNT(*) FROM ") + table).toStdString());
        EXPECT_TRUE(statement && statement->step().value_or(false));
        return statement->int64(0);
    }

    // `count` rows straight into `table`, ids 1 to count, created_at 1000 + i.
    void seed(const QString& table, const QString& values, int count)
    {
        // `values` is pasted in as SQL between the id and created_at, so it must list the table's
        // middle columns in order. The recursion emits 1 before it tests the limit, so a count of
        // 0 would still insert one row.
        sql(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ")
            + QString::number(count) + QStringLiteral(") INSERT INTO ") + table
            + QStringLiteral(" SELECT printf('00000000-0000-4000-8000-%012d', i), ") + values
            + QStringLiteral(", 1000 + i FROM n"));
    }
    void seedVerdicts(int count)
    {
        seed(QStringLiteral("cockpit_verdicts"), QStringLiteral("'review', 'claude', '', 'compare', 0"), count);
    }
    void seedRuns(int count)
    {
        seed(QStringLiteral("provider_runs"), QStringLiteral("'claude', NULL, 10, 1, 'run'"), count);
    }

    // Waits for the queued writes and then runs the events they posted, so health assertions made
    // afterwards see the final state. The returned issue is the one flush() reported before those
    // events ran.
    static std::optional<StorageIssue> settle(VerdictStore& store)
    {
        const auto issue = store.flush();
        test::drainPostedEvents();
        return issue;
    }
};

TEST_F(VerdictStoreTest, RecordsWrittenInOneRunAreReadNewestFirstInTheNext)
{
    auto store = open();
    const auto first = verdict(Date(1'000));
    // A verdict without a winner has to survive the round trip as nullopt.
    const auto second = verdict(Date(2'000), std::nullopt);
    const auto runRecord = run(Date(1'500));
    store->recordVerdict(first);
    store->recordVerdict(second);
    store->recordRun(runRecord);
    EXPECT_EQ(settle(*store), std::nullopt);
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
    store.reset();

    auto reopened = open();
    EXPECT_EQ(reopened->verdicts(), (std::vector<WorkspaceVerdict>{second, first}));
    EXPECT_EQ(reopened->runs(), std::vector<ProviderRunRecord>{runRecord});
}

TEST_F(VerdictStoreTest, AFileOverTheCapLoadsTheNewestAndTheNextRecordTrimsTheTable)
{
    seedVerdicts(2'500);
    auto store = open();
    // ASSERT stops the test here if the size is wrong, since front() and back() on an empty vector
    // are undefined. Seeding 2,500 rows gives dates 1001 to 3500; the newest 2,000 are 1501 to
    // 3500.
    ASSERT_EQ(store->verdicts().size(), 2'000u);
    EXPECT_EQ(store->verdicts().front().createdAt, Date::fromSecondsSince1970(3'500));
    EXPECT_EQ(store->verdicts().back().createdAt, Date::fromSecondsSince1970(1'501));

    const auto newest = verdict(Date::fromSecondsSince1970(5'000));
    store->recordVerdict(newest);
    EXPECT_EQ(store->verdicts().size(), 2'000u);
    EXPECT_EQ(store->verdicts().front(), newest);
    // The new record pushes out 1501, leaving 1502 as the oldest. On disk the same write has to
    // remove 501 rows, from 2,501 down to 2,000.
    EXPECT_EQ(store->verdicts().back().createdAt, Date::fromSecondsSince1970(1'502));
    EXPECT_EQ(settle(*store), std::nullopt);
    EXPECT_EQ(rows(QStringLiteral("cockpit_verdicts")), 2'000);
}

TEST_F(VerdictStoreTest, AnOlderWriteNeverReportsSavedWhileANewerOneIsPending)
{
    auto store = open();
    std::vector<StorageHealth::State> states;
    QObject::connect(store.get(), &VerdictStore::storageHealthChanged,
                     [&] { states.push_back(store->storageHealth().state()); });
    store->recordRun(run(Date(1)));
    store->recordRun(run(Date(2)));
    EXPECT_EQ(settle(*store), std::nullopt);
    // Two records yield one saving and one saved: the first write's completion must not announce
    // saved while the second is still queued.
    EXPECT_EQ(states, (std::vector<StorageHealth::State>{StorageHealth::State::saving(),
                                                         StorageHealth::State::saved()}));
}

TEST_F(VerdictStoreTest, AFailedInsertOrEvictionLatchesTheFirstIssueAndKeepsTheRecordInMemory)
{
    struct Case {
        const char* name;
        const char* trigger;
        int seeded;  // a full table, so the eviction deletes a row
    };
    for (const Case& c : {Case{"insert", "BEFORE INSERT ON provider_runs", 0},
                          Case{"eviction", "BEFORE DELETE ON provider_runs", 5'000}}) {
        SCOPED_TRACE(c.name);
        test::LogCapture capture;
        if (c.seeded > 0) {
            seedRuns(c.seeded);
        }
        auto store = open();
        // The trigger is stored in the file, so it also fires for the connection the store already
        // holds. It is created after open(), which leaves loading unaffected.
        sql(QStringLiteral("CREATE TRIGGER refuse %1 BEGIN SELECT RAISE(ABORT, 'x'); END")
                .arg(QString::fromUtf8(c.trigger)));
        // The date must be later than the seeded ones, at most 6000, for this run to be at the
        // front of the list.
        const auto failed = run(Date(1e9));
        store->recordRun(failed);
        EXPECT_EQ(settle(*store), kWriteFailure);
        EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::failed(kWriteFailure));
        EXPECT_EQ(store->runs().front(), failed);

        // Later writes still land, and the health stays failed.
        sql(QStringLiteral("DROP TRIGGER refuse"));
        store->recordRun(run(Date(2e9)));
        EXPECT_EQ(settle(*store), kWriteFailure);
        EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::failed(kWriteFailure));
        // Exactly one line is expected even though a second write followed. The capture is created
        // per case, so the first case's message is not counted in the second.
        EXPECT_EQ(capture.messages().filter(QStringLiteral("Verdict storage issue")),
                  QStringList{QStringLiteral("Verdict storage issue: write/databaseFailure")});
        store.reset();
        // Empties the table for the next case. This works only once the trigger is dropped, as the
        // eviction trigger would refuse the delete.
        sql(QStringLiteral("DELETE FROM provider_runs"));
    }
    EXPECT_EQ(rows(QStringLiteral("provider_runs")), 0);
}

TEST_F(VerdictStoreTest, AnUnreadableTableStartsThatListEmptyWithTheReadIssue)
{
    seedVerdicts(3);
    sql(QStringLiteral("DROP TABLE provider_runs"));
    auto store = open();
    EXPECT_EQ(store->verdicts().size(), 3u);
    EXPECT_TRUE(store->runs().empty());
    // The state is already failed without settle(), because the read issue is known as soon as the
    // store is constructed.
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::failed(kReadFailure));
    EXPECT_EQ(store->flush(), kReadFailure);
}

TEST_F(VerdictStoreTest, TheInMemoryFallbackShowsRecordsAndItsOpenIssue)
{
    auto memory = SQLiteDatabase::open(QStringLiteral(":memory:"));
    ASSERT_TRUE(memory.has_value());
    VerdictStore store(std::move(*memory), StorageHealth::Mode::MemoryOnly, kOpenFailure, clock);
    store.recordVerdict(verdict(Date(5)));
    // The insert into the memory database succeeds, yet the open issue passed to the constructor
    // stays and is not replaced by saved.
    EXPECT_EQ(settle(store), kOpenFailure);
    EXPECT_EQ(store.verdictCount(), 1);
    EXPECT_EQ(store.storageHealth(), StorageHealth(StorageHealth::Mode::MemoryOnly,
                                                   StorageHealth::State::failed(kOpenFailure)));
}

TEST_F(VerdictStoreTest, DestroyingTheStoreStillWritesWhatIsQueued)
{
    auto store = open();
    for (int i = 0; i < 20; ++i) {
        store->recordVerdict(verdict(Date(i)));
    }
    // No flush comes first, so the destructor itself has to finish the 20 queued writes. Draining
    // afterwards runs any events still posted once the store is gone.
    store.reset();
    test::drainPostedEvents();
    EXPECT_EQ(rows(QStringLiteral("cockpit_verdicts")), 20);
}

TEST_F(VerdictStoreTest, StatisticsFollowTheListsAndTheInjectedClock)
{
    auto store = open();
    // 604,800 seconds is exactly seven days, and a verdict of that age is no longer counted in
    // this week, so only the one from ten seconds ago is.
    store->recordVerdict(verdict(clock.now().adding(-604'800)));
    store->recordVerdict(verdict(clock.now().adding(-10)));
    store->recordRun(run(clock.now(), 300));
    store->recordRun(run(clock.now(), 100));
    EXPECT_EQ(store->verdictCount(), 2);
    EXPECT_EQ(store->verdictsThisWeek(), 1);
    EXPECT_EQ(store->topOverall(), (verdictstats::ProviderWins{QStringLiteral("claude"), 2}));
    // With an even number of runs the upper middle value is taken: 100 and 300 give 300, not the
    // average of 200.
    EXPECT_EQ(store->medianDurationMs(QStringLiteral("claude")), 300);
    EXPECT_EQ(store->fastestMedian(), (verdictstats::FastestMedian{QStringLiteral("claude"), 300, 2}));
    EXPECT_EQ(store->lastUsed(QStringLiteral("claude")), clock.now());
    settle(*store);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
