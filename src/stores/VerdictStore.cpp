#include "stores/VerdictStore.h"

#include "foundation/AppFolders.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"

#include <QPointer>

#include <tuple>

namespace scrivlet {

namespace {

const StorageIssue kVerdictReadFailure{StorageIssue::Operation::Read, StorageIssue::Reason::DatabaseFailure};
const StorageIssue kVerdictWriteFailure{StorageIssue::Operation::Write, StorageIssue::Reason::DatabaseFailure};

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
    auto folder = appfolders::dataFolder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return *folder + QStringLiteral("/cockpit.sqlite");
}

DatabaseResult<std::unique_ptr<VerdictStore>> VerdictStore::makeDefault(const Clock& clock)
{
    const auto url = defaultDatabaseURL();
    if (!url) {
        return databaseFailure(url.error());
    }
    auto db = SQLiteDatabase::open(*url);
    if (!db) {
        return std::unexpected(db.error());
    }
    return std::make_unique<VerdictStore>(std::move(*db), StorageHealth::Mode::Persistent, std::nullopt, clock);
}

VerdictStore::VerdictStore(std::unique_ptr<SQLiteDatabase> db, StorageHealth::Mode storageMode,
                           std::optional<StorageIssue> initialStorageIssue, const Clock& clock, QObject* parent)
    : QObject(parent),
      clock_(clock),
      storageHealth_(storageMode, initialStorageIssue ? StorageHealth::State::failed(*initialStorageIssue)
                                                      : StorageHealth::State::saved()),
      db_(std::move(db)),
      latchedIssue_(initialStorageIssue),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("org.scrivlet.Scrivlet.verdicts")))
{
    requireMainThread();
    auto [verdicts, runs, issue] = queue_->sync([this] {
        std::vector<WorkspaceVerdict> verdicts;
        std::vector<ProviderRunRecord> runs;
        if (auto rows = db_->queryVerdicts(kMaximumVerdicts)) {
            verdicts = std::move(*rows);
        } else {
            latch(kVerdictReadFailure);
        }
        if (auto rows = db_->queryProviderRuns(kMaximumRuns)) {
            runs = std::move(*rows);
        } else {
            latch(kVerdictReadFailure);
        }
        return std::tuple(std::move(verdicts), std::move(runs), latchedIssue_);
    });
    verdicts_ = std::move(verdicts);
    runs_ = std::move(runs);
    if (issue) {
        storageHealth_.fail(*issue);
    }
}

VerdictStore::~VerdictStore()
{
    // The queue's destructor runs what is still queued, so those rows reach
    // the file; the health reports they post find the store gone and drop.
    queue_.reset();
}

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
    requireMainThread();
    return storageHealth_;
}

void VerdictStore::changeHealth(const std::function<void(StorageHealth&)>& change)
{
    const StorageHealth before = storageHealth_;
    change(storageHealth_);
    if (storageHealth_ != before) {
        Q_EMIT storageHealthChanged();
    }
}

void VerdictStore::recordRun(const ProviderRunRecord& run)
{
    requireMainThread();
    insertNewest(runs_, run, kMaximumRuns);
    Q_EMIT runsChanged();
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
    const std::uint64_t generation = ++writeGeneration_;
    changeHealth([](StorageHealth& health) { health.beginSaving(); });
    queue_->async([this, self = QPointer<VerdictStore>(this), generation, insert = std::move(insert),
                   evict = std::move(evict)] {
        // A failed insert skips the eviction: nothing new needs room.
        if (!insert(*db_)) {
            latch(kVerdictWriteFailure);
        } else if (!evict(*db_)) {
            latch(kVerdictWriteFailure);
        }
        postToMainThread([self, issue = latchedIssue_, generation] {
            if (self) {
                self->publishOutcome(issue, generation);
            }
        });
    });
}

void VerdictStore::publishOutcome(std::optional<StorageIssue> issue, std::uint64_t generation)
{
    if (issue) {
        changeHealth([&](StorageHealth& health) { health.fail(*issue); });
    } else if (generation == writeGeneration_) {
        // An older write's success must not show saved while a newer one runs.
        changeHealth([](StorageHealth& health) { health.didSave(); });
    }
}

void VerdictStore::latch(const StorageIssue& issue)
{
    if (!latchedIssue_) {
        latchedIssue_ = issue;
    }
    static const Log logger(QStringLiteral("VerdictStore"));
    logger.error(QStringLiteral("Verdict storage issue: %1/%2")
                     .arg(StorageIssue::rawValue(issue.operation), StorageIssue::rawValue(issue.reason)));
}

std::optional<StorageIssue> VerdictStore::flush()
{
    requireMainThread();
    return queue_->sync([this] { return latchedIssue_; });
}

std::int64_t VerdictStore::verdictCount() const
{
    return static_cast<std::int64_t>(verdicts().size());
}

std::int64_t VerdictStore::verdictsThisWeek() const
{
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
