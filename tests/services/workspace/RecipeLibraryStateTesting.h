#pragma once

#include "services/workspace/recipes/RecipeLibraryState.h"
#include "stores/RecipeStoreTesting.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace scrivlet::test {

// The library model over a real recipe store in a temporary folder. Store
// answers reach the main thread only when the test delivers them, so a test
// decides when and in which order the model hears of finished work.
class RecipeLibraryStateTest : public RecipeStoreTest {
protected:
    ~RecipeLibraryStateTest() override
    {
        library.reset();
        if (store) {
            settle(*store);
        }
        drainPostedEvents();
    }

    // Opens the store over what the test wrote to the file, and the model over it.
    void openLibrary()
    {
        store = open();
        library = std::make_unique<RecipeLibraryState>(*store, clock);
    }

    // What the Recipes screen does: resume a parked load whenever the
    // store's pending operations change.
    void followPendingOperations()
    {
        QObject::connect(store.get(), &RecipeStore::pendingOperationsChanged, library.get(),
                         &RecipeLibraryState::resumeDeferredReload);
    }

    // Delivers what the queue has finished so far, newest first.
    void deliverNewestFirst()
    {
        store->flush();
        auto ready = takeDeliveries();
        for (auto delivery = ready.rbegin(); delivery != ready.rend(); ++delivery) {
            (*delivery)();
        }
    }

    // Selects the recipe and then the revision, each loaded.
    void show(const Uuid& recipeID, const Uuid& revisionID)
    {
        library->selectRecipe(recipeID);
        settle(*store);
        library->selectRevision(revisionID);
        settle(*store);
        ASSERT_TRUE(library->canEditRevision());
    }

    // A revision appended straight to the file (before the store opens).
    RecipeRevision appendDirectly(const Uuid& recipeID, const Uuid& latestID, const QString& text,
                                  RecipeContentKind kind, Date now)
    {
        auto appended = connection()->appendRecipeRevision(recipeID, latestID, text, 1, kind, std::nullopt,
                                                           std::nullopt, now, Uuid::generate());
        EXPECT_TRUE(succeeded(appended));
        return appended ? appended->revision : RecipeRevision{};
    }

    // A literal prompt written straight to the file with the revisions
    // "one", "two" and "three", a second apart from 1000.
    std::vector<RecipeRevision> createChain(const QString& name, const std::optional<RecipeSlot>& slot = std::nullopt)
    {
        const auto created =
            createDirectly(name, QStringLiteral("one"), RecipeContentKind::LiteralPrompt, Date(1000), slot);
        std::vector<RecipeRevision> chain{created.revision};
        for (const char* text : {"two", "three"}) {
            chain.push_back(appendDirectly(created.recipe.id, chain.back().id, QString::fromLatin1(text),
                                           RecipeContentKind::LiteralPrompt,
                                           Date(1000 + static_cast<double>(chain.size()))));
        }
        return chain;
    }

    static std::vector<Uuid> ids(const std::vector<RecipeRevisionSummary>& summaries)
    {
        std::vector<Uuid> list;
        for (const RecipeRevisionSummary& summary : summaries) {
            list.push_back(summary.id);
        }
        return list;
    }

    // Counts the model's notifications of one field.
    int notifications(RecipeLibraryState::Field field) const
    {
        int count = 0;
        for (const RecipeLibraryState::Field seen : *seen_) {
            count += seen == field ? 1 : 0;
        }
        return count;
    }
    void recordNotifications()
    {
        seen_->clear();
        QObject::connect(library.get(), &RecipeLibraryState::changed,
                         [seen = seen_](RecipeLibraryState::Field field) { seen->push_back(field); });
    }
    int notificationCount() const { return static_cast<int>(seen_->size()); }

    FakeClock clock;  // dates the model's renames and favourite changes
    std::unique_ptr<RecipeStore> store;
    std::unique_ptr<RecipeLibraryState> library;

private:
    std::shared_ptr<std::vector<RecipeLibraryState::Field>> seen_ =
        std::make_shared<std::vector<RecipeLibraryState::Field>>();
};

} // namespace scrivlet::test
