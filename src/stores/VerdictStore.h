#pragma once

#include "database/DatabaseError.h"
#include "database/SQLiteDatabase.h"
#include "foundation/Clock.h"
#include "models/common/StorageHealth.h"
#include "models/providers/Provider.h"
#include "models/providers/VerdictStatistics.h"
#include "stores/DatabaseStoreCore.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace scrivlet {

// The only owner of cockpit.sqlite: the Workspace's log of provider runs and
// preference verdicts, the newest of each kept in memory for the screens.
// Lives on the main thread and aborts when used from any other. Construction
// reads both lists at once; every write runs in order on the store's serial
// queue. A failed write never rolls memory back: the health fails with the
// first issue for the rest of the process, and later writes go on.
class VerdictStore final : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t kMaximumVerdicts = 2'000;
    static constexpr std::size_t kMaximumRuns = 5'000;

    // cockpit.sqlite in the application's data folder, opened and migrated;
    // a persistent store over it. Fails with the folder's or the database's
    // error; the caller then falls back to an in-memory database with the
    // issue (open, databaseFailure).
    static DatabaseResult<std::unique_ptr<VerdictStore>> makeDefault(const Clock& clock = Clock::live());
    static std::expected<QString, FileError> defaultDatabaseURL();

    VerdictStore(std::unique_ptr<SQLiteDatabase> db, StorageHealth::Mode storageMode,
                 std::optional<StorageIssue> initialStorageIssue, const Clock& clock = Clock::live(),
                 QObject* parent = nullptr);
    // Waits for the queued writes, so none is lost; their health reports are dropped.
    ~VerdictStore() override;

    // ---- observable state ----

    // Newest first.
    const std::vector<WorkspaceVerdict>& verdicts() const;
    const std::vector<ProviderRunRecord>& runs() const;
    const StorageHealth& storageHealth() const;

    // ---- writes: memory and health at once, the row on the queue ----

    void recordRun(const ProviderRunRecord& run);
    void recordVerdict(const WorkspaceVerdict& verdict);

    // Waits for every write queued so far; returns the first issue of the
    // store's life (the initial one included).
    std::optional<StorageIssue> flush();

    // ---- statistics over what is in memory (see VerdictStatistics.h) ----

    std::int64_t verdictCount() const;
    std::int64_t verdictsThisWeek() const;
    std::int64_t blindVerdictCount() const;
    std::optional<verdictstats::ProviderWins> topOverall() const;
    std::vector<verdictstats::TaskBreakdown> taskBreakdowns() const;
    std::optional<verdictstats::SuggestedDefault> suggestedDefault(const std::map<TaskKind, QString>& excluding) const;
    std::optional<std::int64_t> medianDurationMs(const QString& providerID) const;
    std::optional<verdictstats::FastestMedian> fastestMedian() const;
    std::optional<Date> lastUsed(const QString& providerID) const;

Q_SIGNALS:
    // Each only when the value changed; the statistics change with the lists.
    void verdictsChanged();
    void runsChanged();
    void storageHealthChanged();

private:
    using Write = std::function<DatabaseResult<void>(SQLiteDatabase&)>;

    // A failed insert skips the eviction: nothing new needs room.
    void enqueueWrite(Write insert, Write evict);

    const Clock& clock_;
    std::vector<WorkspaceVerdict> verdicts_;
    std::vector<ProviderRunRecord> runs_;
    std::unique_ptr<SQLiteDatabase> db_;
    // Last: it runs the queued writes, which use the connection, before going.
    DatabaseStoreCore core_;
};

} // namespace scrivlet
