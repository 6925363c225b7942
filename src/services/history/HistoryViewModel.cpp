/*
 * Runs the state behind the History list: it turns typing into delayed store searches, filters the
 * entries by the matches, and tracks open cards and pending confirmations. The typed query and the
 * last submitted one are kept apart, and comparing them tells whether the store's search state
 * belongs to what the field shows. A stub change prunes the open set and repeats an active search.
 * Cards get callbacks that lead back here, while deletions take two steps: a request that sets
 * pending state, then a confirmation that calls the store.
 */
#include "services/history/HistoryViewModel.h"

#include <algorithm>
#include <utility>

namespace scrivlet {

using Kind = HistoryStore::ResponseLoadState::Kind;

HistoryViewModel::HistoryViewModel(HistoryStore& store, Scheduler& scheduler, HistoryViewActions actions,
                                   QObject* parent)
    : QObject(parent), store_(&store), scheduler_(scheduler), actions_(std::move(actions))
{
    // Stub changes need work on the open set and the search first; the other three signals only
    // call for a redraw.
    connect(&store, &HistoryStore::stubsChanged, this, &HistoryViewModel::followStubs);
    connect(&store, &HistoryStore::searchResultsChanged, this, &HistoryViewModel::changed);
    connect(&store, &HistoryStore::searchStateChanged, this, &HistoryViewModel::changed);
    connect(&store, &HistoryStore::storageHealthChanged, this, &HistoryViewModel::changed);
}

HistoryViewModel::~HistoryViewModel()
{
    debounce_.cancel();
}

void HistoryViewModel::setQuery(const QString& query)
{
    if (query == query_) {
        return;
    }
    query_ = query;
    // Starts the debounce. With changes at 0, 100 and 200 ms, one search goes out at about 380 ms.
    // An emptied field cancels the wait and sends nothing.
    shown();
    Q_EMIT changed();
}

void HistoryViewModel::shown()
{
    // Each change replaces the wait of the one before, so a burst sends one search.
    debounce_.cancel();
    if (query_.isEmpty()) {
        return;
    }
    QPointer<HistoryViewModel> self(this);
    debounce_ = scheduler_.schedule(kSearchDebounce, [self] {
        if (self && !self->query_.isEmpty()) {
            self->submit();
        }
    });
}

void HistoryViewModel::submit()
{
    // A retry or a history change can submit while a debounce is still waiting; without this the
    // same query would be searched twice.
    debounce_.cancel();
    // Set before the store is called, so that a signal sent during the call already finds the two
    // queries equal.
    submittedQuery_ = query_;
    if (store_) {
        // As typed: the store checks length and characters and reports a refusal.
        store_->search(query_);
    }
    Q_EMIT changed();
}

void HistoryViewModel::retrySearch()
{
    submit();
}

HistoryViewModel::SearchStatus HistoryViewModel::searchStatus() const
{
    if (query_.isEmpty() || !store_) {
        return SearchStatus::None;
    }
    // While the submitted query differs from the field, the store's state belongs to the earlier
    // search. If "ab" has failed and the field now reads "abc", the status is Searching, not
    // Failed.
    const Kind state = store_->searchState().kind();
    if (submittedQuery_ != query_ || state == Kind::Idle || state == Kind::Loading) {
        return SearchStatus::Searching;
    }
    return state == Kind::Failed ? SearchStatus::Failed : SearchStatus::None;
}

std::optional<StorageIssue> HistoryViewModel::searchIssue() const
{
    return store_ ? store_->searchState().issue() : std::nullopt;
}

std::vector<PromptStub> HistoryViewModel::visibleStubs() const
{
    if (!store_) {
        return {};
    }
    if (query_.isEmpty()) {
        return store_->stubs();
    }
    // Only the ids of the results matter, so an entry matched more than once is listed once. With
    // history A, B, C and results C, A, the list is A, C.
    std::set<Uuid> matched;
    for (const auto& result : store_->searchResults()) {
        matched.insert(result.id);
    }
    // The history's order, and only entries it still lists.
    std::vector<PromptStub> visible;
    for (const auto& stub : store_->stubs()) {
        if (matched.contains(stub.id)) {
            visible.push_back(stub);
        }
    }
    return visible;
}

QString HistoryViewModel::countText() const
{
    // Counts the filtered list while a query is typed, not the whole history.
    return QStringLiteral("%1 prompts").arg(visibleStubs().size());
}

HistoryViewModel::EmptyState HistoryViewModel::emptyState() const
{
    if (!query_.isEmpty()) {
        // Only a loaded search for exactly this query proves that nothing matches. Waiting,
        // running and failed searches get the more careful text below.
        if (store_ && submittedQuery_ == query_ && store_->searchState().kind() == Kind::Loaded) {
            return {QStringLiteral("No matching prompts or results."),
                    QStringLiteral("Try different source or result text.")};
        }
        return {QStringLiteral("History search is not complete."),
                QStringLiteral("Loading or a failed search does not establish that history is empty.")};
    }
    // A storage issue is reported before "No history yet", so that a storage problem is not taken
    // for an empty history.
    if (store_ && store_->storageHealth().issue()) {
        if (store_->storageHealth().issue()->operation == StorageIssue::Operation::Read) {
            return {QStringLiteral("History could not be read"),
                    QStringLiteral("Check the History storage status before assuming saved history is empty.")};
        }
        return {QStringLiteral("No history available in this session"),
                QStringLiteral("Check the History storage status before assuming saved history is empty.")};
    }
    return {QStringLiteral("No history yet"),
            QStringLiteral("Improve a prompt from the palette and it lands here with every response.")};
}

void HistoryViewModel::setExpanded(const Uuid& id, bool expanded)
{
    // Both branches yield whether the set really changed, so setting the same state twice signals
    // once.
    const bool changedSet = expanded ? expandedIDs_.insert(id).second : expandedIDs_.erase(id) > 0;
    if (changedSet) {
        Q_EMIT expansionChanged();
    }
}

HistoryCardExpansion HistoryViewModel::cardExpansion(const Uuid& id)
{
    // The card may keep these functions longer than this model lives; the guard then makes it read
    // as closed and ignores writes.
    QPointer<HistoryViewModel> self(this);
    return {[self, id] { return self && self->isExpanded(id); },
            [self, id](bool expanded) {
                if (self) {
                    self->setExpanded(id, expanded);
                }
            }};
}

HistoryGroupCardActions HistoryViewModel::cardActions(const PromptStub& stub)
{
    QPointer<HistoryViewModel> self(this);
    HistoryGroupCardActions actions;
    // The stub is captured by value, so the host receives the entry as it was when the card got
    // its actions.
    actions.onUseAsInput = [self, stub] {
        if (self && self->actions_.onUseAsInput) {
            self->actions_.onUseAsInput(stub);
        }
    };
    // These take the stub from the card itself, so they are passed on unwrapped, and an empty one
    // stays empty.
    actions.onSaveResponse = actions_.onSaveResponse;
    actions.onCompareResponses = actions_.onCompareResponses;
    // A wrapper is never empty, so it is made only when the host has the action; otherwise the
    // card would show a control that does nothing.
    if (actions_.onRunAgain) {
        actions.onRunAgain = [self, stub] {
            if (self && self->actions_.onRunAgain) {
                self->actions_.onRunAgain(stub);
            }
        };
    }
    // requestDelete checks this again, as the answer can change after the card has received its
    // actions.
    if (offersDeletion()) {
        const Uuid id = stub.id;
        actions.onDelete = [self, id] {
            if (self) {
                self->requestDelete(id);
            }
        };
    }
    return actions;
}

bool HistoryViewModel::offersDeletion() const
{
    return store_ && !store_->keepsReadOnlyCopy();
}

bool HistoryViewModel::clearAllEnabled() const
{
    // offersDeletion is false without a store, so it must come first to guard the access that
    // follows.
    return offersDeletion() && !store_->stubs().empty();
}

void HistoryViewModel::requestClearAll()
{
    if (clearAllEnabled() && !confirmClearAll_) {
        confirmClearAll_ = true;
        Q_EMIT changed();
    }
}

void HistoryViewModel::confirmClearAll()
{
    if (!confirmClearAll_) {
        return;
    }
    // Lowered before the store is called, so listeners that react during the clearing see the
    // question as answered, and a second confirmation does nothing.
    confirmClearAll_ = false;
    if (store_) {
        store_->clearAll();
    }
    Q_EMIT changed();
}

void HistoryViewModel::dismissClearAll()
{
    if (confirmClearAll_) {
        confirmClearAll_ = false;
        Q_EMIT changed();
    }
}

void HistoryViewModel::requestDelete(const Uuid& id)
{
    if (!offersDeletion()) {
        return;
    }
    // A request for another entry replaces the one still waiting for an answer.
    pendingDeleteID_ = id;
    Q_EMIT changed();
}

void HistoryViewModel::confirmDelete()
{
    if (!pendingDeleteID_) {
        return;
    }
    // Copied first, because the reset below destroys the value. As in confirmClearAll, the pending
    // state ends before the store acts.
    const Uuid id = *pendingDeleteID_;
    pendingDeleteID_.reset();
    if (store_) {
        store_->removeStub(id);
    }
    Q_EMIT changed();
}

void HistoryViewModel::dismissDelete()
{
    if (pendingDeleteID_) {
        pendingDeleteID_.reset();
        Q_EMIT changed();
    }
}

void HistoryViewModel::followStubs()
{
    if (store_) {
        std::set<Uuid> present;
        for (const auto& stub : store_->stubs()) {
            present.insert(stub.id);
        }
        // Ids are only removed here, so comparing sizes is enough to detect a change.
        const auto before = expandedIDs_.size();
        std::erase_if(expandedIDs_, [&present](const Uuid& id) { return !present.contains(id); });
        if (expandedIDs_.size() != before) {
            Q_EMIT expansionChanged();
        }
    }
    // An open search follows the history without the debounce. The store
    // tells of a new entry before it queues the entry's write, so the search
    // goes out right after this turn of the event loop, behind that write.
    if (!query_.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The field may have been emptied between the queueing and this call. The query is
                // read now, so later typing is included.
                if (!query_.isEmpty()) {
                    submit();
                }
            },
            Qt::QueuedConnection);
    }
    Q_EMIT changed();
}

} // namespace scrivlet
