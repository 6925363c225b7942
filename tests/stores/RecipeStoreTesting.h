#pragma once

#include "stores/RecipeStore.h"

#include "support/DatabaseTesting.h"
#include "support/LogCapture.h"
#include "support/Printers.h"
#include "support/TemporaryHome.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace scrivlet::test {

using Operation = RecipeStore::Operation;
using PendingKey = RecipeStore::PendingKey;
using LoadState = RecipeStore::LoadState;
using Issue = RecipeStore::Issue;
using Snapshot = RecipeStore::Snapshot;

inline const StorageIssue kReadFailure{StorageIssue::Operation::Read, StorageIssue::Reason::DatabaseFailure};
inline const StorageIssue kWriteFailure{StorageIssue::Operation::Write, StorageIssue::Reason::DatabaseFailure};
inline const StorageIssue kOpenFailure{StorageIssue::Operation::Open, StorageIssue::Reason::DatabaseFailure};
inline const StorageIssue kOpenUnavailable{StorageIssue::Operation::Open, StorageIssue::Reason::Unavailable};
inline const StorageIssue kOpenNewer{StorageIssue::Operation::Open, StorageIssue::Reason::UnsupportedFormat};

// What one completion received, and how often it ran.
template <class T>
class Reply {
public:
    RecipeStore::Completion<T> callback()
    {
        return [state = state_](RecipeStore::Result<T> result) {
            ++state->calls;
            state->value.reset();
            state->issue.reset();
            if (result) {
                state->value.emplace(std::move(*result));
            } else {
                state->issue.emplace(std::move(result.error()));
            }
        };
    }

    int calls() const { return state_->calls; }
    bool succeeded() const { return state_->value.has_value(); }
    // The value of the last success; none after a failure.
    const std::optional<T>& value() const { return state_->value; }
    // The issue of the last failure; none after a success.
    const std::optional<Issue>& issue() const { return state_->issue; }

private:
    struct State {
        int calls = 0;
        std::optional<T> value;
        std::optional<Issue> issue;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A completion of any result type that passes on only success or the issue.
inline auto outcomeOnly(RecipeStore::Completion<bool> done)
{
    return [done = std::move(done)](auto result) {
        done(result ? RecipeStore::Result<bool>(true) : RecipeStore::Result<bool>(std::unexpected(result.error())));
    };
}

// Counts the emissions of one of the store's signals.
class SignalCount {
public:
    SignalCount(RecipeStore* store, void (RecipeStore::*signal)())
    {
        QObject::connect(store, signal, [count = count_] { ++*count; });
    }
    int count() const { return *count_; }

private:
    std::shared_ptr<int> count_ = std::make_shared<int>(0);
};

// Every store gets its own recipes.sqlite in a temporary home. Deliveries are
// held until the test runs them, so it decides when (and in which order) the
// main thread hears of finished work; the hook fails chosen operations.
class RecipeStoreTest : public TemporaryHomeTest {
protected:
    LogCapture logs;

    QString path() const { return home.path() + QStringLiteral("/recipes.sqlite"); }

    std::unique_ptr<SQLiteDatabase> connection()
    {
        auto db = SQLiteDatabase::open(path());
        EXPECT_TRUE(db.has_value()) << (db ? std::string() : describe(db.error()).toStdString());
        return db ? std::move(*db) : nullptr;
    }

    void sql(const std::string& statement)
    {
        auto db = connection();
        ASSERT_TRUE(db);
        const auto ran = db->run(statement);
        ASSERT_TRUE(ran.has_value()) << describe(ran.error()).toStdString() << "\n" << statement;
    }

    std::unique_ptr<RecipeStore> open()
    {
        const QString file = path();
        return openWith([file] { return SQLiteDatabase::open(file); });
    }

    std::unique_ptr<RecipeStore> openWith(RecipeStore::Opener opener)
    {
        return std::make_unique<RecipeStore>(
            std::move(opener), QStringLiteral("org.scrivlet.Scrivlet.recipes.test"),
            [hook = hook_](Operation operation) -> DatabaseResult<void> {
                std::lock_guard lock(hook->mutex);
                ++hook->entries[operation];
                if (hook->failing.contains(operation)) {
                    return databaseFailure(SQLiteError::stepFailed(10));
                }
                return {};
            },
            [deliveries = deliveries_](std::function<void()> delivery) {
                std::lock_guard lock(deliveries->mutex);
                deliveries->held.push_back(std::move(delivery));
            });
    }

    // The hook fails every later entry of the operation.
    void failOn(Operation operation)
    {
        std::lock_guard lock(hook_->mutex);
        hook_->failing.insert(operation);
    }
    void clearFailures()
    {
        std::lock_guard lock(hook_->mutex);
        hook_->failing.clear();
    }
    // How often the hook ran for the operation.
    int entries(Operation operation) const
    {
        std::lock_guard lock(hook_->mutex);
        const auto found = hook_->entries.find(operation);
        return found == hook_->entries.end() ? 0 : found->second;
    }

    // The deliveries the queue has handed back so far, oldest first.
    std::vector<std::function<void()>> takeDeliveries()
    {
        std::lock_guard lock(deliveries_->mutex);
        return std::exchange(deliveries_->held, {});
    }

    // Runs everything queued and every delivery in order, until the store is
    // idle (a delivery may queue a new search).
    void settle(RecipeStore& store)
    {
        for (;;) {
            store.flush();
            auto ready = takeDeliveries();
            if (ready.empty()) {
                return;
            }
            for (auto& delivery : ready) {
                delivery();
            }
        }
    }

    // `count` literal prompts written straight to the file, one revision
    // each, "Recipe <k>", updated at 1,000,000 - k seconds, so recipe 1 is the
    // newest.
    void seed(int count, int firstNumber = 1)
    {
        sql("WITH RECURSIVE n(k) AS (SELECT " + std::to_string(firstNumber)
            + " UNION ALL SELECT k + 1 FROM n WHERE k < " + std::to_string(firstNumber + count - 1)
            + ")\nINSERT INTO recipes(id, name, is_favorite, created_at, updated_at)\n"
              "SELECT printf('00000000-0000-4000-8000-%012d', k), 'Recipe ' || k, 0, 1000000 - k, 1000000 - k FROM n;\n"
              "INSERT INTO recipe_revisions(id, recipe_id, revision_number, template, syntax_version, created_at, "
              "content_kind)\n"
              "SELECT printf('00000000-0000-4000-9000-%012d', rowid), id, 1, 'Prompt ' || name, 1, created_at, "
              "'literalPrompt' FROM recipes WHERE id NOT IN (SELECT recipe_id FROM recipe_revisions)");
    }

    static Uuid seededID(int number)
    {
        return *Uuid::parse(QStringLiteral("00000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0')));
    }

    // A saved prompt with its first revision, written through the database layer.
    SQLiteDatabase::RecipeWithRevision createDirectly(const QString& name, const QString& text,
                                                      RecipeContentKind kind, Date now,
                                                      const std::optional<RecipeSlot>& slot = std::nullopt)
    {
        auto db = connection();
        auto created = db->createRecipe(name, text, 1, kind, std::nullopt, std::nullopt, now, Uuid::generate(),
                                        Uuid::generate(), slot, std::nullopt);
        EXPECT_TRUE(succeeded(created));
        return created.value_or(SQLiteDatabase::RecipeWithRevision{});
    }

    QByteArray fileDigest() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }

    static std::vector<QString> names(const std::vector<Recipe>& recipes)
    {
        std::vector<QString> list;
        for (const Recipe& recipe : recipes) {
            list.push_back(recipe.name);
        }
        return list;
    }

    int storageLines() const
    {
        return static_cast<int>(logs.messages().filter(QStringLiteral("Recipe storage issue")).size());
    }

    static StorageHealth persistentSaved()
    {
        return StorageHealth(StorageHealth::Mode::Persistent, StorageHealth::State::saved());
    }

private:
    struct Hook {
        mutable std::mutex mutex;
        std::set<Operation> failing;
        std::map<Operation, int> entries;
    };
    struct Deliveries {
        std::mutex mutex;
        std::vector<std::function<void()>> held;
    };
    std::shared_ptr<Hook> hook_ = std::make_shared<Hook>();
    std::shared_ptr<Deliveries> deliveries_ = std::make_shared<Deliveries>();
};

} // namespace scrivlet::test
