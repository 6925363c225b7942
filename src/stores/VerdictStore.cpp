/*
 * Keeps two capped lists in memory, newest first, and mirrors each addition to the database.
 * Construction reads both lists on the core's queue while the main thread waits. After that, reads
 * and statistics use memory alone, and a new entry is put in its list and announced before its row
 * is queued. Failures reach the caller through the storage health and flush, not through the
 * recording calls.
 */
#include "stores/VerdictStore.h"

#include "foundation/MainThread.h"

#include <tuple>

namespace scrivlet {

namespace {

const StorageIssue kVerdictReadFailure{StorageIssue::Operation::Read, StorageIssue::Reason::DatabaseFailure};

constexpr QStringView kVerdictFileName = u"cockpit.sqlite";

// The new entry goes to the front, so cutting the list to the cap drops the oldest. With a cap of
// 2000, a full list grows to 2001 and then loses its last entry.
template <class Record>
void insertNewest(std::vector<Record>& list, const Record& record, std::size_t cap)
{
    list.insert(list.begin(), record);
    if (list.size() > cap) {
        list.resize(cap);
    }
}

} // namespace

std::expected<QString, FileError> VerdictStore::defaultDatabaseURL()
{
    return DatabaseStoreCore::defaultDatabaseURL(kVerdictFileName);
}

DatabaseResult<std::unique_ptr<VerdictStore>> VerdictStore::makeDefault(const Clock& clock)
{
    auto db = DatabaseStoreCore::openDefaultDatabase(kVerdictFileName);
    if (!db) {
        return std::unexpected(db.error());
    }
    // Read before the connection is moved into the store; afterwards db no longer holds it.
    const DatabaseStoreCore::Keeping keeping = DatabaseStoreCore::keeping(**db);
    return std::make_unique<VerdictStore>(std::move(*db), keeping.mode, keeping.initialIssue, clock);
}

VerdictStore::VerdictStore(std::unique_ptr<SQLiteDatabase> db, StorageHealth::Mode storageMode,
                           std::optional<StorageIssue> initialStorageIssue, const Clock& clock, QObject* parent)
    : QObject(parent),
      clock_(clock),
      db_(std::move(db)),
      core_(*this, {QStringLiteral("org.scrivlet.Scrivlet.verdicts"), QStringLiteral("VerdictStore"),
                    QStringLiteral("Verdict")},
            storageMode, initialStorageIssue)
{
    requireMainThread();
    // The results come back as values and are assigned on the main thread, so the queue never
    // touches verdicts_ or runs_.
    auto [verdicts, runs, issue] = core_.queue().sync([this] {
        std::vector<WorkspaceVerdict> verdicts;
        std::vector<ProviderRunRecord> runs;
        if (auto rows = db_->queryVerdicts(kMaximumVerdicts)) {
            verdicts = std::move(*rows);
        } else {
            // A failed read leaves that list empty, and the other one is still tried.
            core_.latch(kVerdictReadFailure);
        }
        if (auto rows = db_->queryProviderRuns(kMaximumRuns)) {
            runs = std::move(*rows);
        } else {
            core_.latch(kVerdictReadFailure);
        }
        return std::tuple(std::move(verdicts), std::move(runs), core_.latchedIssue());
    });
    verdicts_ = std::move(verdicts);
    runs_ = std::move(runs);
    if (issue) {
        core_.changeHealth([&](StorageHealth& health) { health.fail(*issue); });
    }
}

VerdictStore::~VerdictStore() = default;

const std::vector<WorkspaceVerdict>& VerdictStore::verdicts() const
{
    requireMainThread();
    return verdicts_;
}

const std::vector<ProviderRunRecord>& VerdictStore::runs() const
{
    requireMainThread();
    return runs_;
}

const StorageHealth& VerdictStore::storageHealth() const
{
    return core_.storageHealth();
}

void VerdictStore::recordRun(const ProviderRunRecord& run)
{
    requireMainThread();
    insertNewest(runs_, run, kMaximumRuns);
    Q_EMIT runsChanged();
    // The run is captured by value, because the write may happen after the caller's record is
    // gone.
    enqueueWrite([run](SQLiteDatabase& db) { return db.insertProviderRun(run); },
                 [](SQLiteDatabase& db) { return db.evictProviderRunsBeyond(kMaximumRuns); });
}

void VerdictStore::recordVerdict(const WorkspaceVerdict& verdict)
{
    requireMainThread();
    insertNewest(verdicts_, verdict, kMaximumVerdicts);
    Q_EMIT verdictsChanged();
    enqueueWrite([verdict](SQLiteDatabase& db) { return db.insertVerdict(verdict); },
                 [](SQLiteDatabase& db) { return db.evictVerdictsBeyond(kMaximumVerdicts); });
}

void VerdictStore::enqueueWrite(Write insert, Write evict)
{
    // The raw pointer stays valid because core_ is destroyed before db_.
    core_.enqueueWrite([db = db_.get(), insert = std::move(insert), evict = std::move(evict)] {
        // The write counts as done only if both steps succeed; the error itself is reduced to
        // false here.
        return insert(*db) && evict(*db);
    });
}

std::optional<StorageIssue> VerdictStore::flush()
{
    return core_.flush();
}

// Counts what is in memory, so it goes no higher than kMaximumVerdicts however many were recorded.
// The statistics below read through verdicts() and runs() and get their main-thread check from
// there.
std::int64_t VerdictStore::verdictCount() const
{
    return static_cast<std::int64_t>(verdicts().size());
}

std::int64_t VerdictStore::verdictsThisWeek() const
{
    // The week is judged by the store's own clock, so a clock given at construction decides the
    // result.
    return verdictstats::verdictsThisWeek(verdicts(), clock_.now());
}

std::int64_t VerdictStore::blindVerdictCount() const
{
    return verdictstats::blindVerdictCount(verdicts());
}

std::optional<verdictstats::ProviderWins> VerdictStore::topOverall() const
{
    return verdictstats::topOverall(verdicts());
}

std::vector<verdictstats::TaskBreakdown> VerdictStore::taskBreakdowns() const
{
    return verdictstats::taskBreakdowns(verdicts());
}

std::optional<verdictstats::SuggestedDefault>
VerdictStore::suggestedDefault(const std::map<TaskKind, QString>& excluding) const
{
    return verdictstats::suggestedDefault(verdicts(), excluding);
}

std::optional<std::int64_t> VerdictStore::medianDurationMs(const QString& providerID) const
{
    return verdictstats::medianDurationMs(runs(), providerID);
}

std::optional<verdictstats::FastestMedian> VerdictStore::fastestMedian() const
{
    return verdictstats::fastestMedian(runs());
}

std::optional<Date> VerdictStore::lastUsed(const QString& providerID) const
{
    return verdictstats::lastUsed(runs(), providerID);
}

} // namespace scrivlet
