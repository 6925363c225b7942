#include "stores/RecipeStore.h"

#include "stores/RecipeStoreWorker.h"

#include "foundation/Text.h"

#include <QPointer>

#include <utility>

// The library search: one query, a favourites filter and a page of 50 over
// the worker's cached list. It never reads the database, so it keeps working
// over the last committed list after the storage failed. A result is applied
// only while it answers the newest request and comes from the list shown.
namespace scrivlet {

RecipeWorker::SearchPage RecipeWorker::search(const QString& query, bool favorites, int page) const
{
    const MonotonicTime started = Clock::live().monotonicNow();
    // Letter case only: accents and composed forms still count.
    const QString folded = text::caseFold(query);
    std::vector<const Recipe*> matches;
    for (const Recipe& recipe : metadata_) {
        if (favorites && !recipe.isFavorite) {
            continue;
        }
        if (folded.isEmpty() || text::caseFold(recipe.name).contains(folded, Qt::CaseSensitive)) {
            matches.push_back(&recipe);
        }
    }
    logOperation(Operation::Search, "success", matches.size(), started);

    SearchPage result;
    result.count = static_cast<int>(matches.size());
    result.version = version_;
    const auto first = static_cast<std::size_t>(page) * RecipeStore::kPageSize;
    for (std::size_t index = first; index < matches.size() && index < first + RecipeStore::kPageSize; ++index) {
        result.rows.push_back(*matches[index]);
    }
    return result;
}

std::optional<RecipeStore::Issue> RecipeStore::search(const QString& query, bool favoritesOnly)
{
    requireMainThread();
    // A search in flight is stale from here on, whatever happens next.
    ++searchGeneration_;
    if (auto valid = RecipeValidation::query(query); !valid) {
        Issue issue = Issue::validation(valid.error());
        assign(searchState_, LoadState::failed(issue), &RecipeStore::searchStateChanged);
        return issue;
    }
    assign(query_, query, &RecipeStore::queryChanged);
    assign(favoritesOnly_, favoritesOnly, &RecipeStore::favoritesOnlyChanged);
    assign(page_, 0, &RecipeStore::pageChanged);
    enqueueSearch();
    return std::nullopt;
}

void RecipeStore::nextPage()
{
    requireMainThread();
    if (!hasMorePages()) {
        return;
    }
    assign(page_, page_ + 1, &RecipeStore::pageChanged);
    ++searchGeneration_;
    enqueueSearch();
}

void RecipeStore::invalidateSearch()
{
    requireMainThread();
    ++searchGeneration_;
    enqueueSearch();
}

void RecipeStore::enqueueSearch()
{
    if (!hasCommittedSnapshot_) {
        assign(visibleRecipes_, {}, &RecipeStore::visibleRecipesChanged);
        assign(matchingCount_, 0, &RecipeStore::matchingCountChanged);
        const StorageIssue issue = core_.storageHealth().issue().value_or(
            StorageIssue{StorageIssue::Operation::Read, StorageIssue::Reason::Unavailable});
        assign(searchState_, LoadState::failed(Issue::storageFailure(issue)), &RecipeStore::searchStateChanged);
        return;
    }
    const std::uint64_t generation = searchGeneration_;
    assign(searchState_, LoadState::loading(), &RecipeStore::searchStateChanged);
    // No key, no hook and no health gate: the search reads only the cached list.
    core_.queue().async([worker = worker_.get(), self = QPointer<RecipeStore>(this), acknowledge = acknowledge_,
                         generation, query = query_, favorites = favoritesOnly_, page = page_] {
        RecipeWorker::SearchPage found = worker->search(query, favorites, page);
        acknowledge([self, generation, found = std::move(found)]() mutable {
            requireMainThread();
            if (self) {
                self->applySearch(generation, std::move(found.rows), found.count, found.version);
            }
        });
    });
}

void RecipeStore::applySearch(std::uint64_t generation, std::vector<Recipe> rows, int count, std::uint64_t version)
{
    if (generation != searchGeneration_ || version != metadataVersion_) {
        return;
    }
    assign(visibleRecipes_, std::move(rows), &RecipeStore::visibleRecipesChanged);
    assign(matchingCount_, count, &RecipeStore::matchingCountChanged);
    assign(searchState_, LoadState::loaded(), &RecipeStore::searchStateChanged);
}

} // namespace scrivlet
