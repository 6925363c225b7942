/*
 * Tests the recipe statements mainly where they have to refuse: a full or overfull library, a slot
 * whose occupant is not the one the caller names, and stored rows that break the format. Helpers
 * do the setup and mark the test as failed if it goes wrong, while calls expected to fail go to
 * `db` directly, so that their result can be compared with an issue. The capacity tests fill the
 * library by raw SQL and then run a list of creates and appends on it. After refusals the slot
 * tests list the bindings again to show that nothing changed.
 */
#include "database/SQLiteDatabase.h"

#include "support/DatabaseTesting.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::failsWith;
using test::slotOf;
using test::succeeded;
using test::withIDs;

const Date kT0(700'000'000.0);

// Wraps the issue in the error type that the database calls return, so that failsWith can compare
// the two.
DatabaseError issue(RecipeDatabaseIssue value)
{
    return DatabaseError(value);
}

class SlotBindingStatementsTest : public test::InMemoryDatabaseTest {
protected:
    // Hands back the recipe itself and not a result, so it suits creates that must succeed; tests
    // that expect a refusal call db->createRecipe.
    SQLiteDatabase::RecipeWithRevision create(const QString& name, const QString& text,
                                              RecipeContentKind kind = RecipeContentKind::LiteralPrompt,
                                              std::optional<RecipeSlot> assigning = std::nullopt,
                                              std::optional<RecipeSlotBinding> expected = std::nullopt)
    {
        return createRecipe(name, text, kind, kT0, std::nullopt, assigning, expected);
    }

    // Passes no expected occupant, so the slot has to be free. After a failure the test is already
    // marked as failed and goes on with a placeholder binding.
    RecipeSlotBinding assign(RecipeSlot target, const SQLiteDatabase::RecipeWithRevision& pinned)
    {
        auto binding = db->assignRecipeSlot(target, pinned.recipe.id, pinned.revision.id, std::nullopt);
        EXPECT_TRUE(succeeded(binding));
        return binding.value_or(RecipeSlotBinding{Uuid(), target, Uuid(), Uuid()});
    }

    // An empty list can also mean that the query failed, but then the expectation here has marked
    // the test as failed.
    std::vector<RecipeSlotBinding> bindings()
    {
        auto listed = db->queryRecipeSlotBindings();
        EXPECT_TRUE(succeeded(listed));
        return listed.value_or(std::vector<RecipeSlotBinding>{});
    }

};

// Fills the library to `recipes` recipes, `revisions` revisions and `bytes`
// template bytes in all, counting the recipe with its one-byte revision that
// the test made itself. The added revisions belong to holder recipes of at
// most 50 each; the last one carries the bulk of the bytes as a blob of zeros,
// the cheapest way to store them (the check counts stored bytes, whatever
// their type). The content-kind trigger is dropped first: its NEW row would
// copy the bulk once more, and every added revision is a literal prompt.
std::string fillLibrary(std::int64_t recipes, std::int64_t revisions, std::int64_t bytes)
{
    // For 50 recipes, 1,999 revisions and 1,999 bytes: 1,998 revisions are added, in (1,998 + 49)
    // / 50 = 40 holders, which leaves 50 - 1 - 40 = 9 bare recipes. The test's own byte and 1,997
    // one-byte revisions leave a bulk of 1. The sums need at least 2 revisions, at least as many
    // bytes as revisions, and enough recipes for the holders.
    const std::int64_t added = revisions - 1;
    const std::int64_t holders = (added + 49) / 50;
    const std::int64_t bare = recipes - 1 - holders;
    const std::int64_t bulk = bytes - 1 - (added - 1);
    const auto upTo = [](std::int64_t count) {
        return "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " + std::to_string(count)
            + ")\n";
    };
    // The recursive query yields k = 1 even for a count of 0, because its first row is
    // unconditional. This condition drops that row, which matters when there are no bare recipes,
    // as with 2 recipes and 2 revisions.
    const std::string where = " FROM n WHERE k <= ";
    // Holder identifiers start with FFFFFFFF to keep them apart from the bare recipes, which count
    // up from 1. Revisions 1 to 50 go to holder 1 with numbers 1 to 50, and revision 51 is number
    // 1 of holder 2. The hex digits are upper case because an identifier in lower case counts as a
    // damaged row.
    return "DROP TRIGGER recipe_revision_kind_insert;\n" + upTo(bare)
        + "INSERT INTO recipes(id, name, is_favorite, created_at, updated_at)\n"
          "SELECT printf('%08X-0000-4000-8000-%012X', k, k), 'Recipe ' || k, 0, k, k"
        + where + std::to_string(bare) + ";\n" + upTo(holders)
        + "INSERT INTO recipes(id, name, is_favorite, created_at, updated_at)\n"
          "SELECT printf('FFFFFFFF-0000-4000-8000-%012X', k), 'Holder ' || k, 0, k, k"
        + where + std::to_string(holders) + ";\n" + upTo(added)
        + "INSERT INTO recipe_revisions(id, recipe_id, revision_number, template, syntax_version, created_at,"
          " content_kind)\n"
          "SELECT printf('%08X-0000-4000-8000-%012X', k, k), printf('FFFFFFFF-0000-4000-8000-%012X', (k + 49) / 50),"
          " (k - 1) % 50 + 1, CASE WHEN k = "
        + std::to_string(added) + " THEN zeroblob(" + std::to_string(bulk) + ") ELSE 'x' END, 1, 5, 'literalPrompt'"
        + where + std::to_string(added);
}

// 64 MiB, the largest total of template bytes the library accepts: the tests below fill it exactly
// and then start one byte above it.
constexpr std::int64_t kAllBytes = 67'108'864;

// A library filled to its counts, then creates and appends in order, each
// with a text of the given length, refused or not.
struct CapacityCase {
    // Both operations add a revision, but Create adds a recipe too, so the two can run into
    // different limits on the same library.
    enum class Operation { Create, Append };
    struct Step {
        Operation operation;
        // Given to QString as a length in characters. The text consists of ASCII digits, so
        // characters and stored bytes are the same number.
        qsizetype templateBytes;
        // Empty when the step must succeed. An accepted step stays in the library and counts for
        // the steps after it.
        std::optional<RecipeDatabaseIssue> refusal;
    };

    // The three totals are the state before the first step and include the recipe, revision and
    // byte that the test makes itself.
    const char* what;
    std::int64_t recipes;
    std::int64_t revisions;
    std::int64_t bytes;
    std::vector<Step> steps;
};

RecipeDatabaseIssue limit(RecipeStorageLimit value)
{
    return RecipeDatabaseIssue::limitReached(value);
}

class CapacityTest : public SlotBindingStatementsTest {
protected:
    void check(const std::vector<CapacityCase>& cases)
    {
        for (const CapacityCase& c : cases) {
            SCOPED_TRACE(c.what);
            // Called again for each case to get a fresh database; the totals would be wrong on top
            // of the previous case's rows. fillLibrary also relies on `own` being there, as it
            // leaves room for exactly one recipe with one byte.
            SetUp();
            const auto own = create(QStringLiteral("Own"), QStringLiteral("a"));
            run(fillLibrary(c.recipes, c.revisions, c.bytes));
            // An append names the revision it builds on, so this follows the accepted appends and
            // stays put after a refused one.
            Uuid latest = own.revision.id;
            int number = 0;
            for (const CapacityCase::Step& step : c.steps) {
                SCOPED_TRACE(++number);
                // Each step's own digit, so that no append repeats the latest text.
                const QString text(step.templateBytes, QChar(u'0' + number));
                // Creates and appends return different types. Only success or the error matters
                // here, so both are reduced to a result without a value and checked in one place.
                DatabaseResult<void> result;
                if (step.operation == CapacityCase::Operation::Create) {
                    const auto created =
                        db->createRecipe(QStringLiteral("New"), text, 1, RecipeContentKind::LiteralPrompt,
                                         std::nullopt, std::nullopt, kT0, Uuid::generate(), Uuid::generate(),
                                         std::nullopt, std::nullopt);
                    result = created ? DatabaseResult<void>() : std::unexpected(created.error());
                } else {
                    const auto appended =
                        db->appendRecipeRevision(own.recipe.id, latest, text, 1, RecipeContentKind::LiteralPrompt,
                                                 std::nullopt, std::nullopt, kT0, Uuid::generate());
                    if (appended) {
                        latest = appended->revision.id;
                    }
                    result = appended ? DatabaseResult<void>() : std::unexpected(appended.error());
                }
                if (step.refusal) {
                    EXPECT_TRUE(failsWith(result, issue(*step.refusal)));
                } else {
                    EXPECT_TRUE(succeeded(result));
                }
            }
        }
    }
};

TEST_F(CapacityTest, RecipesAndRevisionsAreCounted)
{
    using Operation = CapacityCase::Operation;
    // The limits are 200 recipes and 2,000 revisions. From 199, one create fits and the next is
    // refused, while an append still works because it adds no recipe. From 1,999 revisions, one
    // append fits, and then a create fails as well, although only 50 recipes exist. A library
    // already above a limit gives invalidRow for both operations, even for an append to a library
    // with too many recipes.
    check({
        {"199 recipes take one more, then none, but still take revisions",
         199,
         2,
         2,
         {{Operation::Create, 4, std::nullopt},
          {Operation::Create, 4, limit(RecipeStorageLimit::Recipes)},
          {Operation::Append, 4, std::nullopt}}},
        {"1,999 revisions take one more, then none",
         50,
         1'999,
         1'999,
         {{Operation::Append, 4, std::nullopt},
          {Operation::Append, 4, limit(RecipeStorageLimit::TotalRevisions)},
          {Operation::Create, 4, limit(RecipeStorageLimit::TotalRevisions)}}},
        {"201 recipes are damage",
         201,
         2,
         2,
         {{Operation::Create, 4, RecipeDatabaseIssue::invalidRow()},
          {Operation::Append, 4, RecipeDatabaseIssue::invalidRow()}}},
        {"2,001 revisions are damage",
         50,
         2'001,
         2'001,
         {{Operation::Create, 4, RecipeDatabaseIssue::invalidRow()},
          {Operation::Append, 4, RecipeDatabaseIssue::invalidRow()}}},
    });
}

// Each of these stores 64 MiB, so the steps share one library as it fills up.
TEST_F(CapacityTest, BytesAreCountedAfterRecipesAndRevisions)
{
    using Operation = CapacityCase::Operation;
    // At the start one recipe, one revision and ten bytes are free, so 11 bytes can fail on the
    // byte limit alone. The create with 10 bytes fits exactly, which also shows that the refused
    // one left nothing behind, and brings the library to 200 recipes, 2,000 revisions and 64 MiB.
    check({{"ten bytes left",
            199,
            1'999,
            kAllBytes - 10,
            {{Operation::Create, 11, limit(RecipeStorageLimit::StoredTemplateBytes)},
             {Operation::Create, 10, std::nullopt},
             // Now full in every way: recipes are reported first, then revisions.
             {Operation::Create, 1, limit(RecipeStorageLimit::Recipes)},
             {Operation::Append, 1, limit(RecipeStorageLimit::TotalRevisions)}}}});
}

TEST_F(CapacityTest, MoreBytesThanTheLimitAreDamage)
{
    using Operation = CapacityCase::Operation;
    // The two recipes are the test's own and one holder, whose blob takes the full 64 MiB; the own
    // byte is the one too many. The total is wrong before the append, so the answer is invalidRow
    // and not the byte limit.
    check({{"one byte over", 2, 2, kAllBytes + 1, {{Operation::Append, 1, RecipeDatabaseIssue::invalidRow()}}}});
}

TEST_F(SlotBindingStatementsTest, SameContentNeedsNoCapacity)
{
    const auto own = create(QStringLiteral("Own"), QStringLiteral("a"));
    // The library now holds 2,000 revisions, so an append with a new text would be refused.
    // Repeating the latest text stores nothing and must return the existing revision instead.
    run(fillLibrary(50, 2'000, 2'000));
    const auto append = db->appendRecipeRevision(own.recipe.id, own.revision.id, QStringLiteral("a"), 1,
                                                 RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, kT0,
                                                 Uuid::generate());
    ASSERT_TRUE(succeeded(append));
    EXPECT_EQ(*append, RecipeAppendResult::noChange(own.revision));
}

TEST_F(SlotBindingStatementsTest, AssignmentNeedsTheOccupantTheCallerSaw)
{
    const auto literal = create(QStringLiteral("Literal"), QStringLiteral("one"));
    const auto other = create(QStringLiteral("Other"), QStringLiteral("two"));
    const auto templated = create(QStringLiteral("Template"), QStringLiteral("Hi {{name}}"),
                                  RecipeContentKind::SlotTemplate);
    const RecipeSlotBinding occupant = assign(slotOf(u'A'), literal);
    // Differs from the real occupant in its id alone, so slot, recipe and revision matching is not
    // enough.
    RecipeSlotBinding stale = occupant;
    stale.id = Uuid::generate();

    struct Case {
        const char* what;
        RecipeSlot target;
        Uuid recipeID;
        Uuid revisionID;
        std::optional<RecipeSlotBinding> expected;
        RecipeDatabaseIssue refusal;
    };
    // All cases are refused, so they run on the same state: A holds `occupant` and B is free. The
    // expected binding must match in both directions, which is why naming an occupant for a free
    // slot is a conflict too.
    const std::vector<Case> cases{
        {"free slot with an expected binding", slotOf(u'B'), other.recipe.id, other.revision.id, occupant,
         RecipeDatabaseIssue::slotConflict()},
        {"occupied slot without one", slotOf(u'A'), other.recipe.id, other.revision.id, std::nullopt,
         RecipeDatabaseIssue::slotConflict()},
        {"occupied slot with a stale occupant", slotOf(u'A'), other.recipe.id, other.revision.id, stale,
         RecipeDatabaseIssue::slotConflict()},
        {"slot-template revision", slotOf(u'B'), templated.recipe.id, templated.revision.id, std::nullopt,
         RecipeDatabaseIssue::literalPromptRequired()},
        {"revision of another recipe", slotOf(u'B'), literal.recipe.id, other.revision.id, std::nullopt,
         RecipeDatabaseIssue::notFound()},
        {"missing recipe", slotOf(u'B'), Uuid::generate(), other.revision.id, std::nullopt,
         RecipeDatabaseIssue::notFound()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(failsWith(db->assignRecipeSlot(c.target, c.recipeID, c.revisionID, c.expected), issue(c.refusal)));
        EXPECT_EQ(bindings(), std::vector{occupant});
    }

    // With the exact occupant the slot is replaced by a binding of its own,
    // even when the same revision is pinned again.
    const auto replaced = db->assignRecipeSlot(slotOf(u'A'), literal.recipe.id, literal.revision.id, occupant);
    ASSERT_TRUE(succeeded(replaced));
    EXPECT_NE(replaced->id, occupant.id);
    EXPECT_EQ(*replaced, (RecipeSlotBinding{replaced->id, slotOf(u'A'), literal.recipe.id, literal.revision.id}));
    EXPECT_EQ(bindings(), std::vector{*replaced});
}

TEST_F(SlotBindingStatementsTest, UnassignmentRemovesOnlyTheBindingStillInPlace)
{
    const auto first = create(QStringLiteral("First"), QStringLiteral("one"));
    const auto second = create(QStringLiteral("Second"), QStringLiteral("two"));
    const RecipeSlotBinding old = assign(slotOf(u'5'), first);
    // Names `old` as the occupant and replaces it, so `old` is now a binding that a caller saw
    // earlier but that no longer exists.
    const auto current = db->assignRecipeSlot(slotOf(u'5'), second.recipe.id, second.revision.id, old);
    ASSERT_TRUE(succeeded(current));

    EXPECT_TRUE(failsWith(db->unassignRecipeSlot(old), issue(RecipeDatabaseIssue::slotConflict())));
    // Keeps the id of the stored binding but names slot 6, which is free. The id alone must not be
    // enough to remove the binding from slot 5.
    RecipeSlotBinding elsewhere = *current;
    elsewhere.slot = slotOf(u'6');
    EXPECT_TRUE(failsWith(db->unassignRecipeSlot(elsewhere), issue(RecipeDatabaseIssue::slotConflict())));
    EXPECT_EQ(bindings(), std::vector{*current});

    ASSERT_TRUE(succeeded(db->unassignRecipeSlot(*current)));
    EXPECT_TRUE(bindings().empty());
}

TEST_F(SlotBindingStatementsTest, EverySlotListsInTextOrder)
{
    const auto pinned = create(QStringLiteral("Everywhere"), QStringLiteral("one"));
    // All 36 slots, assigned from Z down to 0. The expected order is the exact reverse, so a list
    // in order of insertion would fail.
    const QString letters = QStringLiteral("ZYXWVUTSRQPONMLKJIHGFEDCBA9876543210");
    for (const QChar character : letters) {
        assign(slotOf(character.unicode()), pinned);
    }
    QString order;
    for (const RecipeSlotBinding& binding : bindings()) {
        order += binding.slot.rawValue();
        EXPECT_EQ(binding.revisionID, pinned.revision.id);
    }
    EXPECT_EQ(order, QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
}

TEST_F(SlotBindingStatementsTest, DamagedBindingFailsTheList)
{
    struct Case {
        const char* what;
        const char* values;  // id, slot, recipe_id, revision_id
    };
    // %1 is the recipe, %2 the revision and %3 a new identifier, in the order passed to withIDs
    // below. X'37' is the byte of the character 7: the right content, but stored as a blob and not
    // as text.
    const std::vector<Case> cases{
        {"lower-case slot", "'%3', 'a', '%1', '%2'"},
        {"two-character slot", "'%3', 'AB', '%1', '%2'"},
        {"two-byte slot", "'%3', 'É', '%1', '%2'"},
        {"slot stored as a blob", "'%3', X'37', '%1', '%2'"},
        {"identifier in lower case", "lower('%3'), 'A', '%1', '%2'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh database per case, since the damaged row and the switched-off checks would
        // otherwise carry over to the next one.
        SetUp();
        const auto pinned = create(QStringLiteral("Pinned"), QStringLiteral("one"));
        assign(slotOf(u'0'), pinned);
        // The slot check would refuse most of these values, so it is switched off for the insert.
        // The sound binding in slot 0 is there to show that one bad row fails the whole list and
        // is not just skipped.
        run(withIDs(std::string("PRAGMA ignore_check_constraints = ON; INSERT INTO recipe_slot_bindings"
                                "(id, slot, recipe_id, revision_id) VALUES (")
                        + c.values + ")",
                    {pinned.recipe.id, pinned.revision.id, Uuid::generate()}));
        EXPECT_TRUE(failsWith(db->queryRecipeSlotBindings(), issue(RecipeDatabaseIssue::invalidRow())));
    }
}

TEST_F(SlotBindingStatementsTest, CreationAssignsItsSlotLastOrNotAtAll)
{
    const auto holder = create(QStringLiteral("Holder"), QStringLiteral("one"));
    const RecipeSlotBinding occupant = assign(slotOf(u'Q'), holder);

    struct Refusal {
        const char* what;
        RecipeContentKind kind;
        QString text;
        std::optional<RecipeSlotBinding> expected;
        RecipeDatabaseIssue refusal;
    };
    // The first case names the right occupant, so the content kind is the reason for its refusal.
    // The second has a literal prompt but names no occupant for a slot that is taken.
    const std::vector<Refusal> refusals{
        {"slot template", RecipeContentKind::SlotTemplate, QStringLiteral("Hi {{name}}"), occupant,
         RecipeDatabaseIssue::literalPromptRequired()},
        {"occupied slot without its occupant", RecipeContentKind::LiteralPrompt, QStringLiteral("two"),
         std::nullopt, RecipeDatabaseIssue::slotConflict()},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        EXPECT_TRUE(failsWith(db->createRecipe(QStringLiteral("New"), refusal.text, 1, refusal.kind, std::nullopt,
                                               std::nullopt, kT0, Uuid::generate(), Uuid::generate(), slotOf(u'Q'),
                                               refusal.expected),
                              issue(refusal.refusal)));
        // The recipe and its revision went with the refused slot.
        EXPECT_EQ(db->queryRecipes()->size(), 1u);
        EXPECT_EQ(bindings(), std::vector{occupant});
    }

    // The same kind of create goes through once it names the occupant. The list still has one
    // entry because the new binding takes the place of the old one in Q.
    const auto created = create(QStringLiteral("New"), QStringLiteral("two"), RecipeContentKind::LiteralPrompt,
                                slotOf(u'Q'), occupant);
    const auto listed = bindings();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().slot, slotOf(u'Q'));
    EXPECT_EQ(listed.front().recipeID, created.recipe.id);
    EXPECT_EQ(listed.front().revisionID, created.revision.id);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
