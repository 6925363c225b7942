#pragma once

#include "database/DatabaseError.h"
#include "database/SQLiteDatabase.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/Uuid.h"
#include "models/history/HistoryModels.h"
#include "models/common/StorageHealth.h"
#include "stores/DatabaseStoreCore.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace scrivlet {

// The only owner of history.sqlite: every submitted source prompt with the
// responses produced for it, at most 500 entries. Lives on the main thread and
// aborts when used from any other. Construction reads the entries at once;
// every later database access runs in order on the store's own serial queue
// and its result comes back to the main thread. A failed write never rolls
// memory back: it fails the storage health for the rest of the process.
class HistoryStore final : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t kMaximumStubs = 500;
    static constexpr qsizetype kSearchByteLimit = 512;
    static constexpr qsizetype kSearchCharacterLimit = 128;
    static constexpr std::int64_t kSearchRowLimit = 50;

    // State of one entry's response load, and of the latest search.
    class ResponseLoadState {
    public:
        enum class Kind { Idle, Loading, Loaded, Failed };

        static ResponseLoadState idle() { return ResponseLoadState(Kind::Idle, std::nullopt); }
        static ResponseLoadState loading() { return ResponseLoadState(Kind::Loading, std::nullopt); }
        static ResponseLoadState loaded() { return ResponseLoadState(Kind::Loaded, std::nullopt); }
        static ResponseLoadState failed(StorageIssue issue) { return ResponseLoadState(Kind::Failed, issue); }

        Kind kind() const { return kind_; }
        // The issue of a failed state; none otherwise.
        const std::optional<StorageIssue>& issue() const { return issue_; }

        bool operator==(const ResponseLoadState&) const = default;

    private:
        ResponseLoadState(Kind kind, std::optional<StorageIssue> issue) : kind_(kind), issue_(issue) {}

        Kind kind_;
        std::optional<StorageIssue> issue_;
    };

    using DeletionObserver = std::function<void(const std::set<Uuid>&)>;

    // history.sqlite in the application's data folder, opened and migrated;
    // a persistent store over it. Fails with the folder's or the database's
    // error; the caller then falls back to an in-memory database.
    static DatabaseResult<std::unique_ptr<HistoryStore>> makeDefault();
    // Where makeDefault() opens the database; prepares the data folder.
    static std::expected<QString, FileError> defaultDatabaseURL();

    // The database write of a new entry: one transaction that trims the
    // oldest entries to leave room among the 500, then inserts the entry with
    // its metadata. Runs on the store's queue.
    static DatabaseResult<void> insertStubKeepingLimit(SQLiteDatabase& db, const PromptStub& stub);

    // Takes the connection over and reads the newest 500 entries before
    // returning. `initialStorageIssue` fails the health from the first moment
    // (the in-memory fallback passes (open, databaseFailure)).
    HistoryStore(std::unique_ptr<SQLiteDatabase> db, StorageHealth::Mode storageMode,
                 std::optional<StorageIssue> initialStorageIssue, const Clock& clock = Clock::live(),
                 QObject* parent = nullptr);
    // Waits until every queued item has run, so no queued write is lost; the
    // results, signals and completions of those items are dropped.
    ~HistoryStore() override;

    // ---- observable state ----

    // Newest first, at most 500.
    const std::vector<PromptStub>& stubs() const;
    // Responses loaded for an entry, merged with those appended this run; oldest first.
    const std::map<Uuid, std::vector<StubResponse>>& responses() const;
    // A missing entry means idle.
    const std::map<Uuid, ResponseLoadState>& responseLoadStates() const;
    // How many of the entry's saved responses its latest load left out, each
    // holding a value over the history's limit; 0 before a load.
    std::size_t leftOutResponseCount(const Uuid& stubID) const;
    const std::vector<PromptStub>& searchResults() const;
    const ResponseLoadState& searchState() const;
    const StorageHealth& storageHealth() const;
    // The history is a copy of a file in a folder that cannot be written:
    // what is deleted here comes back at the next start, so no deletion is
    // offered.
    bool keepsReadOnlyCopy() const;

    // ---- writes ----

    // The new entry is listed and appendable as soon as this returns; its row
    // is written on the queue. Returns its identifier.
    Uuid beginStub(const QString& text, const std::optional<Uuid>& instructionID,
                   const std::optional<HistoryGroupMetadata>& metadata);
    // A response without error and without palette data, timed now.
    void appendResponse(const Uuid& stubID, const QString& text, const std::optional<Uuid>& instructionID,
                        const std::optional<QString>& instructionSnapshot, std::optional<std::int64_t> durationMs);
    // False, changing nothing, when the entry is not appendable.
    bool appendPaletteResponse(const StubResponse& response);
    // True while the entry is listed and no deletion of it is pending.
    bool canAppend(const Uuid& stubID) const;
    // `completion` runs exactly once on the main thread: before this returns
    // when the keep is refused from memory, else after the write.
    void keepResponse(const Uuid& stubID, const Uuid& responseID, std::function<void(bool)> completion);
    // Memory follows only once the new name is committed.
    void renameStub(const Uuid& id, const std::optional<QString>& displayName);
    void removeStub(const Uuid& id);
    void clearAll();

    // ---- reads (results arrive later on the main thread) ----

    void search(const QString& query);
    // Starts a load of an entry whose state is idle or missing.
    void loadResponses(const Uuid& stubID);
    // Starts the load again after a failure.
    void retryResponses(const Uuid& stubID);

    // Waits for everything queued so far and returns the first storage issue
    // of the store's life. The main-thread steps of those items run later.
    std::optional<StorageIssue> flush();

    // Observers run on the main thread once per committed removeStub() or
    // clearAll(), with the deleted identifiers, while the entries are still
    // listed. Never for a failed delete, nor for trimming to 500.
    Uuid observeCommittedDeletion(DeletionObserver observer);
    void removeDeletionObserver(const Uuid& token);

Q_SIGNALS:
    // Each only when the value actually changed.
    void stubsChanged();
    void responsesChanged();
    void responseLoadStatesChanged();
    void searchResultsChanged();
    void searchStateChanged();
    void storageHealthChanged();

private:
    using Work = std::function<DatabaseResult<void>(SQLiteDatabase&)>;
    using Step = std::function<void()>;
    using SearchRows = std::optional<std::vector<PromptStub>>;
    using ResponseRows = std::optional<std::vector<StubResponse>>;

    // Runs `work` on the queue, then `afterCommit` (only when it succeeded)
    // and `completion` back on the main thread.
    void enqueueWrite(Work work, Step afterCommit = {}, std::function<void(bool)> completion = {});

    // On the queue, inside the insert's transaction, before the row goes in:
    // leaves room for it among the 500, so the new entry itself is never pruned.
    static DatabaseResult<void> evictIfNeeded(SQLiteDatabase& db);
    void appendResponseInternal(const StubResponse& response);
    void removeResponseCache(const Uuid& stubID);
    void removeDeletedStubs(const std::set<Uuid>& ids);
    void notifyDeletion(const std::set<Uuid>& ids);
    void unmarkPendingDeletion(const std::set<Uuid>& ids);

    void startResponseLoad(const Uuid& stubID);
    void applyResponseLoad(const Uuid& stubID, const Uuid& token, std::optional<StorageIssue> latched,
                           ResponseRows rows, std::size_t leftOut);
    void applySearch(const Uuid& token, SearchRows rows);

    bool holdsStub(const Uuid& id) const;
    // Lines about the rows the reads left out; the storage issues go through core_.
    static const Log& log();
    void setSearchState(ResponseLoadState state);
    void setLoadState(const Uuid& stubID, ResponseLoadState state);

    const Clock& clock_;
    std::vector<PromptStub> stubs_;
    std::map<Uuid, std::vector<StubResponse>> responses_;
    std::map<Uuid, ResponseLoadState> responseLoadStates_;
    std::map<Uuid, std::size_t> leftOutResponses_;
    std::vector<PromptStub> searchResults_;
    ResponseLoadState searchState_ = ResponseLoadState::idle();
    std::unique_ptr<SQLiteDatabase> db_;
    bool readOnlyCopy_ = false;
    std::map<Uuid, Uuid> responseRequests_;
    Uuid searchRequest_ = Uuid::generate();
    // One entry per queued delete, so overlapping deletes of one entry keep it
    // pending until the last of them has finished.
    std::multiset<Uuid> pendingDeletionIDs_;
    std::map<Uuid, DeletionObserver> deletionObservers_;
    // Last: it runs the queued work, which uses the connection, before going.
    DatabaseStoreCore core_;
};

} // namespace scrivlet
