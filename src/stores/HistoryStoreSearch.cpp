/*
 * Serves history text searches and loads a prompt's stored responses on demand. A request starts
 * on the main thread, where it records a fresh token, publishes a loading state and queues the
 * database read; the result is posted back to an apply method, which compares tokens before it
 * changes what observers see. Searches share one token, so a new search drops the one before it,
 * while response loads hold one token per stub and do not disturb each other. Database rows are
 * reconciled with the stubs and responses in memory before they are published.
 */
#include "stores/HistoryStore.h"

#include "foundation/MainThread.h"
#include "foundation/Text.h"

#include <QPointer>

#include <algorithm>
#include <set>

// The store's two read paths: the text search and the lazy response load.
// Both run on the store's queue after every write queued before them, and a
// newer request makes an older result stale by its token.
namespace scrivlet {

namespace {

const StorageIssue kSearchReadFailure{StorageIssue::Operation::Read, StorageIssue::Reason::DatabaseFailure};
const StorageIssue kRefusedQuery{StorageIssue::Operation::Read, StorageIssue::Reason::InvalidFormat};

// The byte limit is tested first, so the grapheme count, which has to walk the text, runs only on
// a query already known to be short enough.
bool acceptableQuery(const QString& query)
{
    return text::utf8ByteCount(query) <= HistoryStore::kSearchByteLimit && !text::containsNul(query)
        && text::graphemeCount(query) <= HistoryStore::kSearchCharacterLimit;
}

} // namespace

void HistoryStore::setSearchState(ResponseLoadState state)
{
    if (searchState_ != state) {
        searchState_ = std::move(state);
        Q_EMIT searchStateChanged();
    }
}

void HistoryStore::setLoadState(const Uuid& stubID, ResponseLoadState state)
{
    const auto found = responseLoadStates_.find(stubID);
    // A stub with no entry yet counts as changed, so its first state is stored and signalled
    // whatever it is.
    if (found != responseLoadStates_.end() && found->second == state) {
        return;
    }
    responseLoadStates_.insert_or_assign(stubID, std::move(state));
    Q_EMIT responseLoadStatesChanged();
}

// ---- search ----

void HistoryStore::search(const QString& query)
{
    requireMainThread();
    // Any search in flight is stale from here on, even if this query is refused.
    const Uuid token = Uuid::generate();
    searchRequest_ = token;
    if (!acceptableQuery(query)) {
        // searchResults_ is not touched here or on a failed read, so the rows of the last
        // successful search stay published beside the failed state.
        setSearchState(ResponseLoadState::failed(kRefusedQuery));
        return;
    }
    setSearchState(ResponseLoadState::loading());
    core_.queue().async([this, self = QPointer<HistoryStore>(this), token, query] {
        // A failed search is shown by its state only: not latched, not logged.
        SearchRows rows;
        if (auto found = db_->searchHistory(query, kSearchRowLimit)) {
            rows = std::move(*found);
        }
        // The guarded pointer is tested on the main thread, so a result that arrives after the
        // store is gone is dropped.
        postToMainThread([self, token, rows = std::move(rows)]() mutable {
            if (self) {
                self->applySearch(token, std::move(rows));
            }
        });
    });
}

void HistoryStore::applySearch(const Uuid& token, SearchRows rows)
{
    if (searchRequest_ != token) {
        return;
    }
    if (!rows) {
        setSearchState(ResponseLoadState::failed(kSearchReadFailure));
        return;
    }
    std::set<Uuid> listed;
    for (const PromptStub& stub : stubs_) {
        listed.insert(stub.id);
    }
    // The stub list may have changed since the query ran. If the rows are A, B and C and B has
    // left stubs_ meanwhile, only A and C are published.
    std::erase_if(*rows, [&](const PromptStub& row) { return !listed.contains(row.id); });
    if (searchResults_ != *rows) {
        searchResults_ = std::move(*rows);
        Q_EMIT searchResultsChanged();
    }
    // The state changes last, so a slot that reacts to the loaded state already finds the new
    // rows.
    setSearchState(ResponseLoadState::loaded());
}

// ---- response loading ----

void HistoryStore::loadResponses(const Uuid& stubID)
{
    requireMainThread();
    const auto found = responseLoadStates_.find(stubID);
    // Loading, loaded and failed stubs are left alone, so repeated calls cost one read. A failed
    // load starts again only through retryResponses().
    if (found == responseLoadStates_.end() || found->second.kind() == ResponseLoadState::Kind::Idle) {
        startResponseLoad(stubID);
    }
}

void HistoryStore::retryResponses(const Uuid& stubID)
{
    requireMainThread();
    const auto found = responseLoadStates_.find(stubID);
    if (found != responseLoadStates_.end() && found->second.kind() == ResponseLoadState::Kind::Failed) {
        startResponseLoad(stubID);
    }
}

void HistoryStore::startResponseLoad(const Uuid& stubID)
{
    if (!holdsStub(stubID)) {
        return;
    }
    const Uuid token = Uuid::generate();
    // Overwriting the stub's token makes a load still in flight for it stale.
    responseRequests_.insert_or_assign(stubID, token);
    setLoadState(stubID, ResponseLoadState::loading());
    core_.queue().async([this, self = QPointer<HistoryStore>(this), stubID, token] {
        ResponseRows rows;
        std::size_t overLimit = 0;
        auto found = db_->queryResponses(stubID, &overLimit);
        if (overLimit > 0) {
            log().error(QStringLiteral("History responses over their size limit left out: %1").arg(overLimit));
        }
        if (found) {
            rows = std::move(*found);
        } else {
            core_.latch(kSearchReadFailure);
        }
        // The captures are evaluated here on the queue, after the latch above, so a failure of
        // this read is already latched when the issue is taken along.
        postToMainThread(
            [self, stubID, token, latched = core_.latchedIssue(), rows = std::move(rows), overLimit]() mutable {
                if (self) {
                    self->applyResponseLoad(stubID, token, latched, std::move(rows), overLimit);
                }
            });
    });
}

void HistoryStore::applyResponseLoad(const Uuid& stubID, const Uuid& token, std::optional<StorageIssue> latched,
                                     ResponseRows rows, std::size_t leftOut)
{
    // The health learns of a failure even when the rows are stale.
    if (latched) {
        core_.changeHealth([&](StorageHealth& health) { health.fail(*latched); });
    }
    const auto request = responseRequests_.find(stubID);
    if (request == responseRequests_.end() || request->second != token) {
        return;
    }
    if (!holdsStub(stubID)) {
        return;
    }
    // This load is finished, so its token goes whether the read succeeded or failed; a retry
    // brings its own.
    responseRequests_.erase(request);
    if (!rows) {
        setLoadState(stubID, ResponseLoadState::failed(kSearchReadFailure));
        return;
    }
    // A response held in memory wins over its row; rows come first among
    // equal creation times, then the appended ones.
    std::vector<StubResponse> cached;
    // The cache is read now and not when the load began, so responses added while the query ran
    // are kept.
    if (const auto found = responses_.find(stubID); found != responses_.end()) {
        cached = found->second;
    }
    std::set<Uuid> cachedIDs;
    for (const StubResponse& response : cached) {
        cachedIDs.insert(response.id);
    }
    std::vector<StubResponse> merged;
    merged.reserve(rows->size() + cached.size());
    for (StubResponse& row : *rows) {
        if (!cachedIDs.contains(row.id)) {
            merged.push_back(std::move(row));
        }
    }
    merged.insert(merged.end(), cached.begin(), cached.end());
    // With rows A at time 1 and D at time 2, and cached C at time 2, the order is A, D, C: the
    // stable sort keeps D before C because the rows were placed first.
    std::ranges::stable_sort(merged, {}, &StubResponse::createdAt);
    leftOutResponses_.insert_or_assign(stubID, leftOut);
    responses_.insert_or_assign(stubID, std::move(merged));
    Q_EMIT responsesChanged();
    setLoadState(stubID, ResponseLoadState::loaded());
}

} // namespace scrivlet
