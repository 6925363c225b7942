/*
 * Keeps the prompt history in memory and mirrors each change to a database through one queued
 * write path. Construction loads the entries synchronously; later changes go through
 * enqueueWrite(), whose work sees only the connection and values it captured. New entries and
 * responses enter memory first and their rows follow, whereas renames, kept responses and
 * deletions reach the lists only in the step after the commit. A deletion marks its identifiers as
 * pending from the call until its completion, and canAppend() consults those marks, so an entry
 * can still be listed yet refuse responses. Signals tell listeners which list changed.
 */
#include "stores/HistoryStore.h"

#include "foundation/MainThread.h"

#include <algorithm>
#include <iterator>

namespace scrivlet {

namespace {

// Every database error, the history statements' own refusals
// (HistoryDatabaseIssue) included, is this issue when reading and (write,
// databaseFailure) when writing; the error itself is neither kept nor logged.
const StorageIssue kReadFailure{StorageIssue::Operation::Read, StorageIssue::Reason::DatabaseFailure};

// Used both for the reported path and for opening, so defaultDatabaseURL() and makeDefault()
// cannot name different files.
constexpr QStringView kHistoryFileName = u"history.sqlite";

} // namespace

const Log& HistoryStore::log()
{
    // Built on first use; the language makes that initialization happen once even if threads race
    // for it.
    static const Log log(QStringLiteral("HistoryStore"));
    return log;
}

// ---- opening ----

std::expected<QString, FileError> HistoryStore::defaultDatabaseURL()
{
    return DatabaseStoreCore::defaultDatabaseURL(kHistoryFileName);
}

DatabaseResult<std::unique_ptr<HistoryStore>> HistoryStore::makeDefault()
{
    auto db = DatabaseStoreCore::openDefaultDatabase(kHistoryFileName);
    if (!db) {
        return std::unexpected(db.error());
    }
    // Must be read before the next line moves the connection out of `db`, which leaves a null
    // pointer behind.
    const DatabaseStoreCore::Keeping keeping = DatabaseStoreCore::keeping(**db);
    return std::make_unique<HistoryStore>(std::move(*db), keeping.mode, keeping.initialIssue);
}

// The parameter `db` is already moved from when readOnlyCopy_ is set, so that initializer reads
// the member db_. This works because the class declares db_ before readOnlyCopy_, and members are
// initialized in declaration order. The clock is held by reference and has to outlive the store.
HistoryStore::HistoryStore(std::unique_ptr<SQLiteDatabase> db, StorageHealth::Mode storageMode,
                           std::optional<StorageIssue> initialStorageIssue, const Clock& clock, QObject* parent)
    : QObject(parent),
      clock_(clock),
      db_(std::move(db)),
      readOnlyCopy_(db_ && db_->isCopyInMemory()),
      core_(*this, {QStringLiteral("org.scrivlet.Scrivlet.history"), QStringLiteral("HistoryStore"),
                    QStringLiteral("History")},
            storageMode, initialStorageIssue)
{
    requireMainThread();
    // The one read on the main thread: nothing is queued yet.
    std::size_t overLimit = 0;
    auto rows = db_->queryStubs(&overLimit);
    // Entries left out for their size are only logged; they do not fail the storage health.
    if (overLimit > 0) {
        log().error(QStringLiteral("History entries over their size limit left out: %1").arg(overLimit));
    }
    if (!rows) {
        // The latch comes first because the health change dereferences the latched issue. The
        // store stays usable afterwards with an empty list.
        core_.latch(kReadFailure);
        core_.changeHealth([&](StorageHealth& health) { health.fail(*core_.latchedIssue()); });
        return;
    }
    stubs_ = std::move(*rows);
    // With 503 rows, memory keeps the first 500 in the order the query returned and drops the last
    // three. The surplus rows stay in the file until the next insert prunes them.
    if (stubs_.size() > kMaximumStubs) {
        stubs_.resize(kMaximumStubs);
    }
}

HistoryStore::~HistoryStore() = default;

// ---- observable state ----

const std::vector<PromptStub>& HistoryStore::stubs() const
{
    // The reference is to the live list, so a caller that iterates while entries may be added or
    // removed needs its own copy.
    requireMainThread();
    return stubs_;
}

const std::map<Uuid, std::vector<StubResponse>>& HistoryStore::responses() const
{
    requireMainThread();
    return responses_;
}

const std::map<Uuid, HistoryStore::ResponseLoadState>& HistoryStore::responseLoadStates() const
{
    requireMainThread();
    return responseLoadStates_;
}

std::size_t HistoryStore::leftOutResponseCount(const Uuid& stubID) const
{
    requireMainThread();
    const auto found = leftOutResponses_.find(stubID);
    // Looked up with find rather than the index operator, so asking about an unknown entry adds
    // nothing to the map.
    return found == leftOutResponses_.end() ? 0 : found->second;
}

const std::vector<PromptStub>& HistoryStore::searchResults() const
{
    requireMainThread();
    return searchResults_;
}

const HistoryStore::ResponseLoadState& HistoryStore::searchState() const
{
    requireMainThread();
    return searchState_;
}

const StorageHealth& HistoryStore::storageHealth() const
{
    return core_.storageHealth();
}

bool HistoryStore::keepsReadOnlyCopy() const
{
    requireMainThread();
    return readOnlyCopy_;
}

bool HistoryStore::holdsStub(const Uuid& id) const
{
    // A linear scan without a thread check of its own; it reads main-thread state, so it may not
    // be called from queued work.
    return std::ranges::any_of(stubs_, [&](const PromptStub& stub) { return stub.id == id; });
}

// ---- the write path ----

void HistoryStore::enqueueWrite(Work work, Step afterCommit, std::function<void(bool)> completion)
{
    // The database error is reduced to a bool here, so neither completions nor after-commit steps
    // learn the reason. The raw pointer stays valid for queued work because core_ is declared
    // after db_ and is therefore destroyed first.
    core_.enqueueWrite([db = db_.get(), work = std::move(work)] { return work(*db).has_value(); },
                       std::move(afterCommit), std::move(completion));
}

std::optional<StorageIssue> HistoryStore::flush()
{
    return core_.flush();
}

// ---- entries and responses ----

DatabaseResult<void> HistoryStore::evictIfNeeded(SQLiteDatabase& db)
{
    const auto count = db.stubCount();
    if (!count) {
        return std::unexpected(count.error());
    }
    // Pruned before the new row exists, so however its creation time compares
    // (a tie, or a clock set back) the entry just begun is never the one removed.
    const auto limit = static_cast<std::int64_t>(kMaximumStubs);
    // The extra 1 is the place for the row about to be inserted: 499 rows delete nothing, 500
    // delete one, and 503 delete four, leaving 499 before the insert.
    if (*count >= limit) {
        return db.deleteOldestStubs(*count - limit + 1);
    }
    return {};
}

DatabaseResult<void> HistoryStore::insertStubKeepingLimit(SQLiteDatabase& db, const PromptStub& stub)
{
    // Pruning, the entry and its metadata share one transaction, so old entries are not given up
    // separately from the insert they make room for. The first failing step returns its error and
    // the later ones do not run.
    return db.inExclusiveTransaction([&]() -> DatabaseResult<void> {
        if (auto pruned = evictIfNeeded(db); !pruned) {
            return pruned;
        }
        if (auto inserted = db.insertStub(stub); !inserted) {
            return inserted;
        }
        // Written after the entry, whose identifier it carries.
        if (stub.paletteMetadata) {
            return db.insertHistoryGroupMetadata(stub.id, *stub.paletteMetadata);
        }
        return {};
    });
}

Uuid HistoryStore::beginStub(const QString& text, const std::optional<Uuid>& instructionID,
                             const std::optional<HistoryGroupMetadata>& metadata)
{
    requireMainThread();
    PromptStub stub;
    stub.id = Uuid::generate();
    stub.text = text;
    stub.instructionID = instructionID;
    stub.createdAt = clock_.now();
    // Copied instead of reading the clock twice, so a new entry has exactly equal times.
    stub.updatedAt = stub.createdAt;
    stub.paletteMetadata = metadata;

    stubs_.insert(stubs_.begin(), stub);
    std::set<Uuid> trimmed;
    while (stubs_.size() > kMaximumStubs) {
        // The file prunes the oldest creation time other than the new row; the
        // same rule here keeps both holding the same entries after the wall
        // clock went back. On a tie, the entry furthest down the list.
        auto oldest = std::next(stubs_.begin());
        // The comparison includes equality, so the last of several equal times wins. With times
        // 30, 10, 20, 10 after the new entry, the second 10 is removed. The walk starts at the
        // second element, which keeps the new entry out of reach even if its time is the smallest.
        for (auto candidate = oldest; candidate != stubs_.end(); ++candidate) {
            if (candidate->createdAt <= oldest->createdAt) {
                oldest = candidate;
            }
        }
        trimmed.insert(oldest->id);
        stubs_.erase(oldest);
    }
    Q_EMIT stubsChanged();
    // A trimmed entry left in the results would wait for responses that are never loaded.
    if (std::erase_if(searchResults_, [&](const PromptStub& listed) { return trimmed.contains(listed.id); }) > 0) {
        Q_EMIT searchResultsChanged();
    }
    for (const Uuid& id : trimmed) {
        removeResponseCache(id);
    }

    // Captured by value, since the work runs after this function has returned. There is no
    // after-commit step because memory already holds the entry, and a failed insert does not take
    // it out again.
    enqueueWrite([stub](SQLiteDatabase& db) { return insertStubKeepingLimit(db, stub); });
    return stub.id;
}

bool HistoryStore::canAppend(const Uuid& stubID) const
{
    // A deleted entry stays listed until its delete commits, so being listed is not enough. If the
    // delete fails, the mark is lifted and the entry accepts responses again.
    return !pendingDeletionIDs_.contains(stubID) && holdsStub(stubID);
}

// Fills in the identifier and time, then shares the path of palette responses. An entry that is
// not appendable is skipped silently, since nothing is returned here.
void HistoryStore::appendResponse(const Uuid& stubID, const QString& text, const std::optional<Uuid>& instructionID,
                                  const std::optional<QString>& instructionSnapshot,
                                  std::optional<std::int64_t> durationMs)
{
    StubResponse response;
    response.id = Uuid::generate();
    response.stubID = stubID;
    response.text = text;
    response.createdAt = clock_.now();
    response.instructionID = instructionID;
    response.instructionSnapshot = instructionSnapshot;
    response.durationMs = durationMs;
    appendResponseInternal(response);
}

bool HistoryStore::appendPaletteResponse(const StubResponse& response)
{
    requireMainThread();
    // Tested here as well as in appendResponseInternal(), because that function returns no result
    // and the caller needs to know about a refusal.
    if (!canAppend(response.stubID)) {
        return false;
    }
    appendResponseInternal(response);
    return true;
}

void HistoryStore::appendResponseInternal(const StubResponse& response)
{
    requireMainThread();
    if (!canAppend(response.stubID)) {
        return;
    }
    // Also for an entry whose responses were never loaded: the load merges them.
    responses_[response.stubID].push_back(response);
    Q_EMIT responsesChanged();

    enqueueWrite([response](SQLiteDatabase& db) {
        // One transaction, so a response and its palette metadata are stored as a unit; the
        // metadata follows the response whose identifier it uses.
        return db.inExclusiveTransaction([&]() -> DatabaseResult<void> {
            if (auto inserted = db.insertResponse(response); !inserted) {
                return inserted;
            }
            if (response.paletteMetadata) {
                return db.insertHistoryResponseMetadata(response.id, *response.paletteMetadata);
            }
            return {};
        });
    });
}

void HistoryStore::keepResponse(const Uuid& stubID, const Uuid& responseID, std::function<void(bool)> completion)
{
    requireMainThread();
    if (!canAppend(stubID)) {
        if (completion) {
            completion(false);
        }
        return;
    }
    // Refuses early what memory already shows to be unfit: a response with an error, without
    // palette metadata, or marked incomplete or truncated. Nothing is queued in that case.
    if (const auto cached = responses_.find(stubID); cached != responses_.end()) {
        const auto& list = cached->second;
        const auto response =
            std::ranges::find_if(list, [&](const StubResponse& candidate) { return candidate.id == responseID; });
        // A response that is not cached passes: the database decides.
        if (response != list.end()
            && (response->error || !response->paletteMetadata || response->paletteMetadata->incomplete
                || response->paletteMetadata->truncated)) {
            if (completion) {
                completion(false);
            }
            return;
        }
    }
    enqueueWrite([stubID, responseID](SQLiteDatabase& db) { return db.keepHistoryResponse(stubID, responseID); },
                 [this, stubID, responseID] {
                     // Signals wait until the walk is over: a listener may change the list.
                     bool changed = false;
                     // The entry may have been trimmed or deleted since the call. Then nothing
                     // matches, no signal is sent, and the completion still reports the result of
                     // the write.
                     for (PromptStub& stub : stubs_) {
                         if (stub.id == stubID && stub.paletteMetadata) {
                             stub.paletteMetadata->keptResponseID = responseID;
                             changed = true;
                         }
                     }
                     if (changed) {
                         Q_EMIT stubsChanged();
                     }
                 },
                 std::move(completion));
}

void HistoryStore::renameStub(const Uuid& id, const std::optional<QString>& displayName)
{
    requireMainThread();
    enqueueWrite([id, displayName](SQLiteDatabase& db) { return db.updateStubDisplayName(id, displayName); },
                 [this, id, displayName] {
                     // Read when the after-commit step runs, so the update time in memory is later
                     // than the call by however long the write waited.
                     const Date now = clock_.now();
                     bool changed = false;
                     for (PromptStub& stub : stubs_) {
                         if (stub.id == id) {
                             stub.displayName = displayName;
                             stub.updatedAt = now;
                             changed = true;
                         }
                     }
                     if (changed) {
                         Q_EMIT stubsChanged();
                     }
                 });
}

// ---- deletion ----

void HistoryStore::removeStub(const Uuid& id)
{
    requireMainThread();
    const std::set<Uuid> ids{id};
    // Marked at the call rather than at the commit, so no response can be queued behind the delete
    // for an entry whose row will be gone.
    pendingDeletionIDs_.insert(id);
    enqueueWrite([id](SQLiteDatabase& db) { return db.deleteStub(id); },
                 [this, ids] {
                     notifyDeletion(ids);
                     removeDeletedStubs(ids);
                 },
                 [this, ids](bool) { unmarkPendingDeletion(ids); });
}

void HistoryStore::clearAll()
{
    requireMainThread();
    // A snapshot of what exists at the call. An entry begun afterwards is not in it, and its
    // insert is queued behind the delete, so it survives both in memory and in the file. Being a
    // set, it gives an entry found in both containers just one mark.
    std::set<Uuid> ids;
    for (const PromptStub& stub : stubs_) {
        ids.insert(stub.id);
    }
    for (const auto& entry : responses_) {
        ids.insert(entry.first);
    }
    pendingDeletionIDs_.insert(ids.begin(), ids.end());
    // Every row, also those not in memory; responses and metadata go by cascade.
    enqueueWrite([](SQLiteDatabase& db) { return db.deleteAllStubs(); },
                 [this, ids] {
                     notifyDeletion(ids);
                     removeDeletedStubs(ids);
                 },
                 [this, ids](bool) { unmarkPendingDeletion(ids); });
}

void HistoryStore::notifyDeletion(const std::set<Uuid>& ids)
{
    // Observers may register or remove observers while they run: one removed
    // meanwhile is not called, one added meanwhile waits for the next deletion.
    std::vector<Uuid> tokens;
    tokens.reserve(deletionObservers_.size());
    for (const auto& entry : deletionObservers_) {
        tokens.push_back(entry.first);
    }
    for (const Uuid& token : tokens) {
        const auto found = deletionObservers_.find(token);
        if (found == deletionObservers_.end()) {
            continue;
        }
        // A copy, so an observer that removes itself is not destroyed while it runs.
        const DeletionObserver observer = found->second;
        observer(ids);
    }
}

void HistoryStore::removeDeletedStubs(const std::set<Uuid>& ids)
{
    const auto deleted = [&](const PromptStub& stub) { return ids.contains(stub.id); };
    // Each signal depends on something having been erased, so identifiers that are no longer
    // listed cause none.
    if (std::erase_if(stubs_, deleted) > 0) {
        Q_EMIT stubsChanged();
    }
    if (std::erase_if(searchResults_, deleted) > 0) {
        Q_EMIT searchResultsChanged();
    }
    for (const Uuid& id : ids) {
        removeResponseCache(id);
    }
}

void HistoryStore::unmarkPendingDeletion(const std::set<Uuid>& ids)
{
    for (const Uuid& id : ids) {
        if (const auto found = pendingDeletionIDs_.find(id); found != pendingDeletionIDs_.end()) {
            // Erasing by iterator removes a single mark, while erasing by key would remove all
            // equal ones. After two overlapping deletes of an entry there are two marks; the first
            // to finish leaves one, and the entry stays pending.
            pendingDeletionIDs_.erase(found);
        }
    }
}

// The identifier is used again after each erase, so it must not be a reference to a key inside one
// of these maps. The callers pass elements of their own sets.
void HistoryStore::removeResponseCache(const Uuid& stubID)
{
    leftOutResponses_.erase(stubID);
    if (responses_.erase(stubID) > 0) {
        Q_EMIT responsesChanged();
    }
    if (responseLoadStates_.erase(stubID) > 0) {
        Q_EMIT responseLoadStatesChanged();
    }
    // A load still in flight for the entry is stale from now on.
    responseRequests_.erase(stubID);
}

Uuid HistoryStore::observeCommittedDeletion(DeletionObserver observer)
{
    const Uuid token = Uuid::generate();
    // The map is ordered by token and notifyDeletion() follows that order, so observers should not
    // depend on the order in which they registered.
    deletionObservers_.emplace(token, std::move(observer));
    return token;
}

void HistoryStore::removeDeletionObserver(const Uuid& token)
{
    // An unknown or already removed token is ignored.
    deletionObservers_.erase(token);
}

} // namespace scrivlet
