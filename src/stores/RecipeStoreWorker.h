#pragma once

// The recipe store's private half: the worker that owns the connection on the
// store's queue, and the keyed operation queue every read and write goes
// through. Included only by the store's own sources.
#include "stores/RecipeStore.h"

#include "foundation/Clock.h"
#include "foundation/MainThread.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace scrivlet {

// Lives on the store's queue: every member but the constructor runs there.
class RecipeWorker {
public:
    using Operation = RecipeStore::Operation;
    using Issue = RecipeStore::Issue;

    // What the initial open hands to the store under construction.
    struct Opened {
        StorageHealth::Mode mode = StorageHealth::Mode::MemoryOnly;
        std::optional<std::vector<Recipe>> metadata;
        std::optional<StorageIssue> issue;
        std::optional<ReadOnlyFolder> readOnlyFolder = std::nullopt;
    };

    // What one operation hands back to the main thread.
    template <class T>
    struct Outcome {
        RecipeStore::Result<T> result;
        // A copy of the list, only after a successful write.
        std::optional<std::vector<Recipe>> metadata;
        std::uint64_t version = 0;
        // The latched issue, also one latched by an earlier operation.
        std::optional<StorageIssue> issue;
    };

    // One page of the library search, with the version of the list it came from.
    struct SearchPage {
        std::vector<Recipe> rows;
        int count = 0;
        std::uint64_t version = 0;
    };

    // `core` keeps the latched issue and logs each one.
    RecipeWorker(DatabaseStoreCore& core, RecipeStore::BeforeEntry beforeEntry)
        : core_(core), beforeEntry_(std::move(beforeEntry))
    {
    }

    Opened open(const RecipeStore::Opener& opener);

    template <class T>
    using Action = std::function<DatabaseResult<T>(RecipeWorker&, SQLiteDatabase&)>;

    template <class T>
    Outcome<T> perform(Operation operation, bool write, const Action<T>& action);

    // Keeps the first issue for the life of the process; logs every one.
    void latch(const StorageIssue& issue) { core_.latch(issue); }
    const std::optional<StorageIssue>& latchedIssue() const { return core_.latchedIssue(); }

    // The store's issue for a refusal of the request; none for a failure of
    // the storage itself.
    static std::optional<Issue> expectedIssue(const DatabaseError& error);

    // The cached list after a committed change; each grows the version by 1.
    void upsert(const Recipe& recipe);
    void remove(const Uuid& id);
    const std::vector<Recipe>& metadata() const { return metadata_; }
    std::optional<Recipe> cachedRecipe(const Uuid& id) const;

    // True when `first` comes before `second` in the display order.
    static bool ordered(const Recipe& first, const Recipe& second);

    // Matches names against the query, case folded, over the cached list.
    SearchPage search(const QString& query, bool favorites, int page) const;

private:
    // The info line of every operation; `count` is the library size, or the
    // number of matches for a search.
    static void logOperation(Operation operation, const char* category, std::size_t count, MonotonicTime started);

    DatabaseStoreCore& core_;
    std::unique_ptr<SQLiteDatabase> db_;
    RecipeStore::BeforeEntry beforeEntry_;
    std::vector<Recipe> metadata_;
    std::uint64_t version_ = 0;
};

template <class T>
RecipeWorker::Outcome<T> RecipeWorker::perform(Operation operation, bool write, const Action<T>& action)
{
    const MonotonicTime started = Clock::live().monotonicNow();
    const StorageIssue failure{write ? StorageIssue::Operation::Write : StorageIssue::Operation::Read,
                               StorageIssue::Reason::DatabaseFailure};
    const char* category = "success";
    std::optional<RecipeStore::Result<T>> result;
    if (latchedIssue()) {
        category = "disabled";
    } else if (!db_) {
        latch({StorageIssue::Operation::Open, StorageIssue::Reason::Unavailable});
        category = "disabled";
    } else if (beforeEntry_ && !beforeEntry_(operation)) {
        latch(failure);
        category = "failed";
    } else if (auto value = action(*this, *db_)) {
        result.emplace(std::move(*value));
    } else if (auto refusal = expectedIssue(value.error())) {
        category = "rejected";
        result.emplace(std::unexpected(std::move(*refusal)));
    } else {
        latch(failure);
        category = "failed";
    }
    if (!result) {
        result.emplace(std::unexpected(Issue::storageFailure(*latchedIssue())));
    }
    logOperation(operation, category, metadata_.size(), started);

    Outcome<T> outcome{std::move(*result), std::nullopt, version_, latchedIssue()};
    if (write && outcome.result) {
        outcome.metadata = metadata_;
    }
    return outcome;
}

template <class T>
void RecipeStore::assign(T& field, T value, void (RecipeStore::*changed)())
{
    if (field == value) {
        return;
    }
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

template <class T>
bool RecipeStore::enqueue(Operation operation, const PendingKey& key, bool write, Action<T> action,
                          Completion<T> completion)
{
    requireMainThread();
    const auto complete = [&completion](Result<T> result) {
        if (completion) {
            completion(std::move(result));
        }
    };
    if (pendingOperations_.contains(key)) {
        complete(std::unexpected(Issue::alreadyPending()));
        return false;
    }
    if (const auto& issue = core_.storageHealth().issue()) {
        complete(std::unexpected(Issue::storageFailure(*issue)));
        return false;
    }
    pendingOperations_.insert(key);
    Q_EMIT pendingOperationsChanged();
    if (write) {
        pendingWrites_.insert(key);
        core_.changeHealth([](StorageHealth& health) { health.beginSaving(); });
    }
    RecipeWorker* worker = worker_.get();
    core_.queue().async([worker, self = QPointer<RecipeStore>(this), acknowledge = acknowledge_, operation, key,
                         write, action = std::move(action), completion = std::move(completion)]() mutable {
        auto outcome = worker->perform<T>(operation, write, action);
        acknowledge([self, operation, key, outcome = std::move(outcome),
                     completion = std::move(completion)]() mutable {
            requireMainThread();
            // A store that is gone publishes nothing, but its caller still
            // hears how the operation ended.
            if (self && !self->settle(operation, key, outcome.issue, std::move(outcome.metadata), outcome.version)) {
                return;
            }
            if (completion) {
                completion(std::move(outcome.result));
            }
        });
    });
    return true;
}

} // namespace scrivlet
