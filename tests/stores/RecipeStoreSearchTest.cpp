/*
 * Exercises searching in a recipe store: which names match, how matches are paged, and which
 * results are applied or dropped. Rows are written straight to the database first, because the
 * store reads its list when it is opened. A search is then accepted or refused at once, while its
 * rows arrive later through deliveries on the main thread. settle() runs those deliveries to the
 * end, whereas flush() with takeDeliveries() hands them to the test, which runs them in an order
 * of its choice.
 */
#include "stores/RecipeStoreTesting.h"

#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test;

// Renames made at this time sort ahead of the seeded recipes, which is why "Renamed" is expected
// first below.
const Date kNow(900'000'000.0);

class RecipeStoreSearchTest : public RecipeStoreTest {
protected:
    // Named recipes, the first listed newest.
    void named(const std::vector<QString>& list, bool favourite = false)
    {
        // The step is subtracted before use, so the first name gets 699,999,990, the second
        // 699,999,980, and so on. Distinct falling times make the listing order equal the argument
        // order, and the expected vectors rely on that.
        double seconds = 700'000'000.0;
        for (const QString& name : list) {
            const auto created = createDirectly(name, QStringLiteral("text"), RecipeContentKind::LiteralPrompt,
                                                Date(seconds -= 10));
            if (favourite) {
                // The recipe's own creation time is passed again, so marking it does not disturb
                // the newest-first spacing. ASSERT_TRUE also requires this helper to return void.
                ASSERT_TRUE(connection()->setRecipeFavorite(created.recipe.id, true, Date(seconds)));
            }
        }
    }

    // Runs one accepted search to completion and returns the names on the page shown, not all the
    // matches. It uses EXPECT rather than ASSERT because a function that returns a value cannot
    // hold a fatal assertion.
    std::vector<QString> searched(RecipeStore& store, const QString& query, bool favourites = false)
    {
        EXPECT_EQ(store.search(query, favourites), std::nullopt);
        settle(store);
        EXPECT_EQ(store.searchState(), LoadState::loaded());
        return names(store.visibleRecipes());
    }
};

TEST_F(RecipeStoreSearchTest, NamesMatchByLetterCaseOnly)
{
    named({QStringLiteral("ABC"), QStringLiteral("xAbCx"), QStringLiteral("abcd"), QStringLiteral("ab c"),
           QStringLiteral("Café"), QStringLiteral("café"), QStringLiteral("Straße")});
    auto store = open();
    struct Case {
        QString query;
        std::vector<QString> expected;
    };
    // The cases share one store, so each search must fully replace the result before it. "STRASSE"
    // finds "Straße" because folding turns ß into ss, which plain lowercasing would not do.
    const std::vector<Case> cases = {
        {QStringLiteral("abc"), {QStringLiteral("ABC"), QStringLiteral("xAbCx"), QStringLiteral("abcd")}},
        // Accents count, letter case does not.
        {QStringLiteral("cafe"), {}},
        {QStringLiteral("CAFÉ"), {QStringLiteral("Café"), QStringLiteral("café")}},
        // One space matches exactly the names holding one.
        {QStringLiteral(" "), {QStringLiteral("ab c")}},
        // Full case folding.
        {QStringLiteral("STRASSE"), {QStringLiteral("Straße")}},
        {QString(),
         {QStringLiteral("ABC"), QStringLiteral("xAbCx"), QStringLiteral("abcd"), QStringLiteral("ab c"),
          QStringLiteral("Café"), QStringLiteral("café"), QStringLiteral("Straße")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(searched(*store, c.query), c.expected);
        // The seven names fit on one page, so the total number of matches equals the number of
        // rows shown.
        EXPECT_EQ(store->matchingCount(), static_cast<int>(c.expected.size()));
        EXPECT_EQ(store->query(), c.query);
    }
}

TEST_F(RecipeStoreSearchTest, TheFavouritesFilterCountsAndShowsOnlyFavourites)
{
    named({QStringLiteral("plain one"), QStringLiteral("plain two")});
    auto store = open();
    // An empty query matches each name, so only the favourites filter can make this result empty.
    EXPECT_TRUE(searched(*store, QString(), true).empty());
    EXPECT_EQ(store->matchingCount(), 0);
    EXPECT_TRUE(store->favoritesOnly());

    named({QStringLiteral("starred")}, true);
    // The starred recipe was written behind the first store's back, and that store keeps the list
    // it read on opening. A second store is needed to see the new row.
    auto reopened = open();
    EXPECT_EQ(searched(*reopened, QStringLiteral("STAR"), true), std::vector<QString>{QStringLiteral("starred")});
    EXPECT_EQ(searched(*reopened, QStringLiteral("plain"), true), std::vector<QString>{});
    // Dropping the filter brings both plain recipes back, which shows that the filter and not the
    // query emptied the previous result.
    EXPECT_EQ(searched(*reopened, QStringLiteral("plain"), false).size(), 2u);
}

TEST_F(RecipeStoreSearchTest, PagesHoldFiftyMatchesAndStopAtTheLast)
{
    seed(120);
    // Names that do not match, listed among those that do.
    sql("INSERT INTO recipes SELECT printf('F0000000-0000-4000-8000-%012d', rowid), 'Other ' || rowid, 0, 1, "
        "updated_at - 0.5 FROM recipes WHERE rowid % 25 = 0");
    // The copies are half a second older than their sources, so they fall between matching rows
    // rather than after them. If pages were cut before filtering, they would come up short, and a
    // count of the whole list would exceed 120.
    auto store = open();
    ASSERT_EQ(store->search(QStringLiteral("recipe"), false), std::nullopt);
    settle(*store);
    ASSERT_EQ(store->matchingCount(), 120);

    struct Step {
        int page;
        std::size_t rows;
        bool more;
        QString first;
    };
    // 120 matches split into 50, 50 and 20, and page p starts at match 50 * p + 1, so page 2
    // starts at "Recipe 101".
    for (const Step& step : {Step{0, 50, true, QStringLiteral("Recipe 1")},
                             Step{1, 50, true, QStringLiteral("Recipe 51")},
                             Step{2, 20, false, QStringLiteral("Recipe 101")}}) {
        SCOPED_TRACE(step.page);
        EXPECT_EQ(store->page(), step.page);
        ASSERT_EQ(store->visibleRecipes().size(), step.rows);
        EXPECT_EQ(store->visibleRecipes().front().name, step.first);
        EXPECT_EQ(store->hasMorePages(), step.more);
        // The third round calls this on the last page, and the checks after the loop depend on
        // that extra call.
        store->nextPage();
        settle(*store);
    }
    // nextPage on the last page does nothing.
    EXPECT_EQ(store->page(), 2);
    EXPECT_EQ(store->visibleRecipes().size(), 20u);

    // The same search again starts a new run from page 0.
    EXPECT_EQ(searched(*store, QStringLiteral("recipe")).front(), QStringLiteral("Recipe 1"));
    EXPECT_EQ(store->page(), 0);
}

TEST_F(RecipeStoreSearchTest, NextPageDoesNothingWhileLoadingOrAfterARefusedQuery)
{
    seed(120);
    auto store = open();
    // An accepted search is loading as soon as the call returns. The earlier page had more to
    // follow, yet hasMorePages() turns false until the new result is applied, so the nextPage()
    // below is ignored rather than queued.
    ASSERT_EQ(store->search(QString(), false), std::nullopt);
    EXPECT_EQ(store->searchState(), LoadState::loading());
    EXPECT_FALSE(store->hasMorePages());
    store->nextPage();
    settle(*store);
    EXPECT_EQ(store->page(), 0);
    ASSERT_TRUE(store->hasMorePages());

    // One character above the limit of 128. The 120 rows stay, but after a refusal there is no
    // valid search to page through.
    ASSERT_TRUE(store->search(QString(129, QLatin1Char('q')), false).has_value());
    EXPECT_FALSE(store->hasMorePages());
    store->nextPage();
    settle(*store);
    EXPECT_EQ(store->page(), 0);
}

TEST_F(RecipeStoreSearchTest, ARefusedQueryKeepsTheRowsAndQueryAndDropsTheSearchInFlight)
{
    seed(3);
    auto store = open();
    EXPECT_EQ(searched(*store, QStringLiteral("recipe 2")), std::vector<QString>{QStringLiteral("Recipe 2")});
    struct Case {
        std::string name;
        QString query;
        RecipeValidationIssue issue;
    };
    // The first query breaks both limits, being 513 bytes and 513 characters, and the byte issue
    // is the one reported. The second is 129 bytes, well under 512, so only its character count is
    // at fault.
    const std::vector<Case> cases = {
        {"513 bytes", QString(513, QLatin1Char('b')), RecipeValidationIssue::queryTooManyBytes(512)},
        {"129 characters", QString(129, QLatin1Char('c')), RecipeValidationIssue::queryTooManyGraphemes(128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In flight when the refused query comes.
        ASSERT_EQ(store->search(QStringLiteral("recipe"), true), std::nullopt);
        // The worker has now finished the search, but its result still waits for the main thread.
        // The refusal must therefore drop a computed result, not just cancel a queued one.
        store->flush();
        EXPECT_EQ(store->search(c.query, false), Issue::validation(c.issue));
        EXPECT_EQ(store->searchState(), LoadState::failed(Issue::validation(c.issue)));
        settle(*store);
        EXPECT_EQ(store->searchState(), LoadState::failed(Issue::validation(c.issue)));
        EXPECT_EQ(names(store->visibleRecipes()), std::vector<QString>{QStringLiteral("Recipe 2")});
        // The query changes when a search is accepted, the rows only when its result is applied.
        // So this is the query of the dropped search, while the rows and the count still belong to
        // "recipe 2".
        EXPECT_EQ(store->query(), QStringLiteral("recipe"));
        EXPECT_EQ(store->matchingCount(), 1);
        // A valid search clears the failure, and it also restores the starting rows for the next
        // case.
        EXPECT_EQ(searched(*store, QStringLiteral("recipe 2")), std::vector<QString>{QStringLiteral("Recipe 2")});
    }
}

TEST_F(RecipeStoreSearchTest, OnlyTheNewestSearchIsAppliedWhateverOrderResultsArriveIn)
{
    seed(3);
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "newest first" : "oldest first");
        auto store = open();
        ASSERT_EQ(store->search(QStringLiteral("recipe 1"), false), std::nullopt);
        // A second search is accepted while the first is in flight, and both run, hence two
        // deliveries. Replacing the first is decided on delivery, not by refusing the call.
        ASSERT_EQ(store->search(QStringLiteral("recipe 3"), false), std::nullopt);
        store->flush();
        auto deliveries = takeDeliveries();
        ASSERT_EQ(deliveries.size(), 2u);
        if (reversed) {
            std::swap(deliveries[0], deliveries[1]);
        }
        // Delivered newest first, the late result for "recipe 1" must not overwrite the rows for
        // "recipe 3".
        deliveries[0]();
        deliveries[1]();
        EXPECT_EQ(names(store->visibleRecipes()), std::vector<QString>{QStringLiteral("Recipe 3")});
        EXPECT_EQ(store->searchState(), LoadState::loaded());
    }
}

TEST_F(RecipeStoreSearchTest, AResultFromAListNotYetInstalledIsDropped)
{
    seed(3);
    auto store = open();
    ASSERT_TRUE(store->renameRecipe(seededID(2), QStringLiteral("Renamed"), kNow, {}));
    // Runs over the renamed list, but is heard before that list is installed.
    store->invalidateSearch();
    store->flush();
    auto deliveries = takeDeliveries();
    // Index 0 is the rename and index 1 the search, in the order they were queued.
    ASSERT_EQ(deliveries.size(), 2u);
    // The result describes a list the store does not hold yet, so it is discarded: the state stays
    // loading and the old rows stay visible.
    deliveries[1]();
    EXPECT_EQ(store->searchState(), LoadState::loading());
    EXPECT_EQ(names(store->visibleRecipes()), (std::vector<QString>{QStringLiteral("Recipe 1"),
                                                                    QStringLiteral("Recipe 2"),
                                                                    QStringLiteral("Recipe 3")}));
    // Installing the renamed list starts another search, and settle() is needed to bring in its
    // result.
    deliveries[0]();
    settle(*store);
    EXPECT_EQ(store->searchState(), LoadState::loaded());
    EXPECT_EQ(names(store->visibleRecipes()), (std::vector<QString>{QStringLiteral("Renamed"),
                                                                    QStringLiteral("Recipe 1"),
                                                                    QStringLiteral("Recipe 3")}));
}

TEST_F(RecipeStoreSearchTest, ARenamedRecipeLeavesResultsItNoLongerMatches)
{
    seed(3);
    auto store = open();
    EXPECT_EQ(searched(*store, QStringLiteral("recipe 2")), std::vector<QString>{QStringLiteral("Recipe 2")});
    // The test starts no search after this. The commit itself reruns "recipe 2", which "Renamed"
    // does not contain.
    ASSERT_TRUE(store->renameRecipe(seededID(2), QStringLiteral("Renamed"), kNow, {}));
    settle(*store);
    EXPECT_TRUE(store->visibleRecipes().empty());
    EXPECT_EQ(store->matchingCount(), 0);
    EXPECT_EQ(store->searchState(), LoadState::loaded());
}

TEST_F(RecipeStoreSearchTest, ACommittedChangeRerunsTheSearchFromTheFirstPage)
{
    seed(60);
    auto store = open();
    store->nextPage();
    settle(*store);
    // With 60 recipes the second page holds the last 10, so a return to page 0 is visible in both
    // the page number and the row count.
    ASSERT_EQ(store->page(), 1);
    ASSERT_EQ(store->visibleRecipes().size(), 10u);

    // Marking the oldest a favourite moves it to the front.
    ASSERT_TRUE(store->setRecipeFavorite(seededID(60), true, Date::fromSecondsSince1970(1), {}));
    // The time given with the mark is very early, so the move to the front comes from the
    // favourite flag and not from a recent update.
    settle(*store);
    EXPECT_EQ(store->page(), 0);
    ASSERT_EQ(store->visibleRecipes().size(), 50u);
    EXPECT_EQ(store->visibleRecipes().front().name, QStringLiteral("Recipe 60"));
    EXPECT_EQ(store->recipes().front().id, seededID(60));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
