/*
 * Checks what the database gives the palette: which rows a query lists and in what order, and
 * which stored record a listed row or a slot then leads to. The fixture's helpers create recipes,
 * append revisions and pin them to slots through the database's own calls, and the tests compare
 * the rows, snapshots or errors that come back. Damaged rows and bulk data are written by plain
 * SQL instead. Table-driven tests that change the library call SetUp again for each case, because
 * their expected rows assume that nothing is left from the case before.
 */
#include "database/SQLiteDatabase.h"

#include "support/DatabaseTesting.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <functional>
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

// A fixed base time. Tests place recipes before or after one another with kT0.adding(n), so the
// expected order never depends on the clock.
const Date kT0(700'000'000.0);

DatabaseError issue(RecipeDatabaseIssue value)
{
    return DatabaseError(value);
}

// A row as the palette tells rows apart: recipe, revision and slot.
struct RowKey {
    Uuid recipeID;
    Uuid revisionID;
    // Empty for a row that is listed without a pin.
    std::optional<RecipeSlot> slot;
    bool operator==(const RowKey&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in RowKey's namespace.
// Without it a failed comparison would print raw bytes. A row without a slot ends in "-".
void PrintTo(const RowKey& key, std::ostream* os)
{
    *os << key.recipeID.upperText().toStdString() << "/" << key.revisionID.upperText().toStdString() << "/"
        << (key.slot ? key.slot->character() : '-');
}

// Keeps the order of the rows, so comparing two key lists checks the sorting as well as the
// content. Name, score and binding are left out and need checks of their own.
std::vector<RowKey> keys(const std::vector<PaletteSavedPrompt>& rows)
{
    std::vector<RowKey> list;
    for (const PaletteSavedPrompt& row : rows) {
        list.push_back({row.id, row.revisionID, row.slot()});
    }
    return list;
}

class PaletteQueriesTest : public test::InMemoryDatabaseTest {
protected:
    using Stored = SQLiteDatabase::RecipeWithRevision;

    // Defaults to a literal prompt without a topic. The result holds the recipe together with its
    // first revision.
    Stored create(const QString& name, const QString& text, Date now,
                  RecipeContentKind kind = RecipeContentKind::LiteralPrompt,
                  std::optional<QString> topic = std::nullopt)
    {
        return createRecipe(name, text, kind, now, topic);
    }

    // The base passed in is not changed: after an append it still holds the older revision, and
    // tests use that to tell the first revision from the latest.
    RecipeRevision append(const Stored& base, const QString& text, Date now)
    {
        auto appended = db->appendRecipeRevision(base.recipe.id, base.revision.id, text, 1,
                                                 RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, now,
                                                 Uuid::generate());
        // GoogleTest's ASSERT macros need a function returning void, so the helpers use EXPECT and
        // return a placeholder on failure. The test is then already marked as failed but runs on.
        EXPECT_TRUE(succeeded(appended));
        return appended ? appended->revision : RecipeRevision{};
    }

    // Leave expected empty for a free slot. To pin a slot that is already taken, pass the binding
    // it holds now.
    RecipeSlotBinding assign(RecipeSlot target, const Uuid& recipeID, const Uuid& revisionID,
                             std::optional<RecipeSlotBinding> expected = std::nullopt)
    {
        auto binding = db->assignRecipeSlot(target, recipeID, revisionID, expected);
        EXPECT_TRUE(succeeded(binding));
        return binding.value_or(RecipeSlotBinding{Uuid(), target, Uuid(), Uuid()});
    }

    // A failed query gives an empty list, so check the size with ASSERT before using front() or an
    // index.
    std::vector<PaletteSavedPrompt> search(const QString& query)
    {
        auto rows = db->queryPalettePrompts(query);
        EXPECT_TRUE(succeeded(rows));
        return rows.value_or(std::vector<PaletteSavedPrompt>{});
    }

};

TEST_F(PaletteQueriesTest, RowsFollowTheLibraryOrderAndTheirPins)
{
    // A favourite whose latest revision holds "3" and "B" and whose first holds "C".
    const Stored favourite = create(QStringLiteral("Pinned prompt"), QStringLiteral("first"), kT0);
    const RecipeRevision latest = append(favourite, QStringLiteral("second"), kT0.adding(1));
    ASSERT_TRUE(succeeded(db->setRecipeFavorite(favourite.recipe.id, true, kT0.adding(2))));
    // The pins are made in the order C, B, 3 but the rows are expected as 3, B, C, so the list
    // does not follow the order of pinning.
    const RecipeSlotBinding onC = assign(slotOf(u'C'), favourite.recipe.id, favourite.revision.id);
    const RecipeSlotBinding onB = assign(slotOf(u'B'), favourite.recipe.id, latest.id);
    const RecipeSlotBinding on3 = assign(slotOf(u'3'), favourite.recipe.id, latest.id);
    const Stored newer = create(QStringLiteral("Newer prompt"), QStringLiteral("text"), kT0.adding(10));
    const RecipeSlotBinding on1 = assign(slotOf(u'1'), newer.recipe.id, newer.revision.id);
    const Stored unpinned = create(QStringLiteral("Unpinned prompt"), QStringLiteral("text"), kT0.adding(5));
    // This is the newest recipe and its name also contains "prompt", so only its kind can keep it
    // out of both lists.
    create(QStringLiteral("Template prompt"), QStringLiteral("Hi {{name}}"), kT0.adding(20),
           RecipeContentKind::SlotTemplate);

    // The favourite comes first although "Newer prompt" has a later date, and slot 1 comes after
    // slot C because rows are grouped by recipe before slots matter.
    const std::vector<RowKey> pinned{
        {favourite.recipe.id, latest.id, slotOf(u'3')},
        {favourite.recipe.id, latest.id, slotOf(u'B')},
        {favourite.recipe.id, favourite.revision.id, slotOf(u'C')},
        {newer.recipe.id, newer.revision.id, slotOf(u'1')},
    };
    const auto empty = search(QString());
    EXPECT_EQ(keys(empty), pinned);
    ASSERT_EQ(empty.size(), 4u);
    EXPECT_EQ(empty[0].binding, on3);
    EXPECT_EQ(empty[1].binding, onB);
    EXPECT_EQ(empty[2].binding, onC);
    EXPECT_EQ(empty[3].binding, on1);
    // With an empty query there is nothing to match, so each row scores 0.
    for (const PaletteSavedPrompt& row : empty) {
        EXPECT_EQ(row.score, 0);
        EXPECT_EQ(row.name, row.id == newer.recipe.id ? QStringLiteral("Newer prompt")
                                                      : QStringLiteral("Pinned prompt"));
    }

    // A search adds the unpinned latest revision; a pinned latest revision
    // gives no unpinned row, and a slot template never appears.
    std::vector<RowKey> all = pinned;
    all.push_back({unpinned.recipe.id, unpinned.revision.id, std::nullopt});
    EXPECT_EQ(keys(search(QStringLiteral("prompt"))), all);
}

TEST_F(PaletteQueriesTest, QueryIsCheckedBeforeAnySQL)
{
    create(QStringLiteral("Prompt"), QStringLiteral("text"), kT0);
    // 128 emoji of 4 bytes each make exactly 512 bytes, so this one query sits on both limits at
    // once and must still be accepted.
    QString emoji;
    for (int k = 0; k < 128; ++k) {
        emoji += QStringLiteral("😀");  // 4 bytes, one character
    }
    struct Case {
        const char* what;
        QString query;
        std::optional<DatabaseError> error;
    };
    // The query of 513 letters breaks both limits, and the expected error shows that bytes are
    // checked before characters. 129 letters are only 129 bytes, so that query can fail on the
    // character limit alone.
    const std::vector<Case> cases{
        {"512 bytes and 128 characters", emoji, std::nullopt},
        {"513 bytes", QString(513, QLatin1Char('a')),
         DatabaseError(RecipeRecordIssue(RecipeValidationIssue::queryTooManyBytes(512)))},
        {"129 characters", QString(129, QLatin1Char('a')),
         DatabaseError(RecipeRecordIssue(RecipeValidationIssue::queryTooManyGraphemes(128)))},
        {"NUL", QStringLiteral("pro") + QChar(u'\0'),
         DatabaseError(RecipeRecordIssue(RecipeValidationIssue::queryContainsNUL()))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rows = db->queryPalettePrompts(c.query);
        if (c.error) {
            EXPECT_TRUE(failsWith(rows, *c.error));
        } else {
            EXPECT_TRUE(succeeded(rows));
        }
    }
    // The connection is still usable after a refusal.
    EXPECT_EQ(search(QStringLiteral("pro")).size(), 1u);
}

TEST_F(PaletteQueriesTest, SearchKeepsTheFiftyBestWithTiesInLibraryOrder)
{
    // Ten names begin with the query and fifty only contain it; the newest
    // recipe comes first among equal scores.
    std::vector<Uuid> prefixed;
    std::vector<Uuid> containing;
    for (int k = 0; k < 60; ++k) {
        const QString name = k < 10 ? QStringLiteral("Match %1").arg(k) : QStringLiteral("A match %1").arg(k);
        const Stored stored = create(name, QStringLiteral("text"), kT0.adding(k));
        std::vector<Uuid>& group = k < 10 ? prefixed : containing;
        // Inserting at the front keeps each group newest first, because k also sets the creation
        // time: the prefixed group ends up as k = 9 down to 0.
        group.insert(group.begin(), stored.recipe.id);
    }
    const auto rows = search(QStringLiteral("match"));
    ASSERT_EQ(rows.size(), 50u);
    std::vector<Uuid> expected = prefixed;
    // Ten prefixed names leave room for 40 of the 50 others. Those are k = 59 down to 20, so the
    // oldest ten, k = 19 to 10, drop out.
    expected.insert(expected.end(), containing.begin(), containing.begin() + 40);
    std::vector<Uuid> listed;
    for (const PaletteSavedPrompt& row : rows) {
        listed.push_back(row.id);
    }
    EXPECT_EQ(listed, expected);
    // Together these three checks show two score levels, rows 0 to 9 above rows 10 to 49. Within a
    // level the scores tie, so the order there comes from the library.
    EXPECT_GT(rows.front().score, rows.back().score);
    EXPECT_EQ(rows[9].score, rows[0].score);
    EXPECT_EQ(rows[10].score, rows[49].score);
}

TEST_F(PaletteQueriesTest, RowCarriesNameTopicAndAShortPreview)
{
    QString text = QStringLiteral("line one\nline two\n");
    for (int k = 0; k < 120; ++k) {
        text += QStringLiteral("e\u0301");  // one character of two code points
    }
    const Stored stored = create(QStringLiteral("Notes"), text, kT0, RecipeContentKind::LiteralPrompt,
                                 QStringLiteral("writing"));
    const auto rows = search(QStringLiteral("notes"));
    ASSERT_EQ(rows.size(), 1u);
    // Each line break becomes a space. This part is 8 + 1 + 8 + 1 = 18 characters long.
    QString preview = QStringLiteral("line one line two ");
    // The preview stops at 100 characters, so 82 of the 120 accented letters remain. Counting code
    // points instead would keep only 41 of them.
    for (int k = 0; k < 100 - 18; ++k) {
        preview += QStringLiteral("e\u0301");
    }
    // The score is copied from the row under test, so the comparison covers the other fields and
    // leaves the exact score open. The check after it only asks for more than zero.
    const PaletteSavedPrompt expected{
        .id = stored.recipe.id,
        .revisionID = stored.revision.id,
        .name = QStringLiteral("Notes"),
        .topic = QStringLiteral("writing"),
        .preview = preview,
        .binding = std::nullopt,
        .score = rows.front().score,
    };
    EXPECT_EQ(rows.front(), expected);
    EXPECT_GT(rows.front().score, 0);
}

// The search tests only what the palette shows and pastes, but one bad
// candidate fails the whole search, listed or not.
TEST_F(PaletteQueriesTest, DamagedCandidateFailsTheSearch)
{
    struct Case {
        const char* what;
        std::string sql;  // %1 the unpinned recipe, %2 its latest revision, %3 its first revision
        bool valid;
    };
    // Both sides of the text limit are tried, 262,144 bytes and one more. The byte FF cannot occur
    // in UTF-8, and X'410042' is "A", NUL, "B". X'4142' would read as "AB", so those cases are
    // refused for being stored as a blob, not for their bytes.
    const std::vector<Case> cases{
        {"text of 262,144 bytes", "UPDATE recipe_revisions SET template = printf('%.*c', 262144, 'x') WHERE id = '%2'",
         true},
        {"text of 262,145 bytes", "UPDATE recipe_revisions SET template = printf('%.*c', 262145, 'x') WHERE id = '%2'",
         false},
        {"text holding NUL", "UPDATE recipe_revisions SET template = CAST(X'410042' AS TEXT) WHERE id = '%2'", false},
        {"text not UTF-8", "UPDATE recipe_revisions SET template = CAST(X'41FF' AS TEXT) WHERE id = '%2'", false},
        {"name not UTF-8", "UPDATE recipes SET name = CAST(X'41FF' AS TEXT) WHERE id = '%1'", false},
        {"name stored as a blob", "UPDATE recipes SET name = X'4142' WHERE id = '%1'", false},
        {"topic not UTF-8", "UPDATE recipe_revisions SET topic = CAST(X'41FF' AS TEXT) WHERE id = '%2'", false},
        {"topic stored as a blob", "UPDATE recipe_revisions SET topic = X'4142' WHERE id = '%2'", false},
        {"damage in a revision the search does not read",
         "UPDATE recipe_revisions SET template = CAST(X'410042' AS TEXT) WHERE id = '%3'", true},
        {"binding identifier that is not a UUID", "UPDATE recipe_slot_bindings SET id = 'pin'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const Stored pinned = create(QStringLiteral("Pinned"), QStringLiteral("text"), kT0);
        assign(slotOf(u'P'), pinned.recipe.id, pinned.revision.id);
        // This recipe has no pin, so the empty query below never lists it, yet damage to its name,
        // topic or latest text must still fail the search.
        const Stored damaged = create(QStringLiteral("Other"), QStringLiteral("first"), kT0);
        const RecipeRevision latest = append(damaged, QStringLiteral("second"), kT0);
        run(withIDs(c.sql, {damaged.recipe.id, latest.id, damaged.revision.id}));
        const auto rows = db->queryPalettePrompts(QString());
        if (c.valid) {
            ASSERT_TRUE(succeeded(rows));
            // Only the pinned recipe is listed.
            EXPECT_EQ(rows->size(), 1u);
        } else {
            EXPECT_TRUE(failsWith(rows, issue(RecipeDatabaseIssue::invalidRow())));
        }
    }
}

TEST_F(PaletteQueriesTest, MoreCandidatesThanTheLibraryCanHoldAreDamage)
{
    // Writes count recipes with one revision each, numbered from 1. Recipe 236 gets the ID
    // 000000EC-0000-4000-8000-0000000000EC, and its revision reuses it. The old rows are deleted
    // first because a second call inserts the same IDs again.
    const auto fill = [&](int count) {
        run("DELETE FROM recipe_revisions; DELETE FROM recipes;\n"
            "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < "
            + std::to_string(count)
            + ")\nINSERT INTO recipes(id, name, is_favorite, created_at, updated_at)\n"
              "SELECT printf('%08X-0000-4000-8000-%012X', k, k), 'Recipe ' || k, 0, k, k FROM n;\n"
              "INSERT INTO recipe_revisions(id, recipe_id, revision_number, template, syntax_version, created_at,"
              " content_kind)\nSELECT id, id, 1, 'text', 1, 5, 'literalPrompt' FROM recipes");
    };
    // 236 candidates are accepted and cut to the 50 best, while one more is refused as damage. The
    // limit therefore applies to the candidates, before the list is shortened.
    fill(236);
    EXPECT_EQ(search(QStringLiteral("recipe")).size(), 50u);
    fill(237);
    EXPECT_TRUE(failsWith(db->queryPalettePrompts(QStringLiteral("recipe")), issue(RecipeDatabaseIssue::invalidRow())));
}

TEST_F(PaletteQueriesTest, SnapshotRefusesARowThatNoLongerStands)
{
    struct Case {
        const char* what;
        // Changes the library after the row was listed.
        std::function<void(const Stored&, const RecipeSlotBinding&)> change;
        std::optional<RecipeDatabaseIssue> refusal;
    };
    // A listed row stays good as long as its own revision and its pin stand, so a newer revision
    // does not matter. Pinning the same revision to the same slot again is still a conflict,
    // because the binding itself is compared and not just what it points to.
    const std::vector<Case> cases{
        {"unchanged", [](const Stored&, const RecipeSlotBinding&) {}, std::nullopt},
        {"a new revision appended", [&](const Stored& stored, const RecipeSlotBinding&) {
             // The date stays at kT0 because the snapshot is later compared with the recipe as it
             // was first created.
             append(stored, QStringLiteral("newer"), kT0);
         },
         std::nullopt},
        {"slot pinned again", [&](const Stored& stored, const RecipeSlotBinding& binding) {
             assign(binding.slot, stored.recipe.id, stored.revision.id, binding);
         },
         RecipeDatabaseIssue::slotConflict()},
        {"slot unpinned", [&](const Stored&, const RecipeSlotBinding& binding) {
             // ASSERT_TRUE leaves only this lambda when it fails; the case itself continues with
             // the snapshot query.
             ASSERT_TRUE(succeeded(db->unassignRecipeSlot(binding)));
         },
         RecipeDatabaseIssue::slotConflict()},
        {"recipe deleted", [&](const Stored& stored, const RecipeSlotBinding& binding) {
             ASSERT_TRUE(succeeded(db->deleteRecipe(stored.recipe.id, std::vector{binding})));
         },
         RecipeDatabaseIssue::notFound()},
        {"revision no longer a literal prompt", [&](const Stored& stored, const RecipeSlotBinding&) {
             // The trigger is dropped first so that the kind of an existing revision can be
             // changed. Here %1 stands for the revision, the only ID passed.
             run(withIDs("DROP TRIGGER recipe_revision_kind_update; UPDATE recipe_revisions "
                         "SET content_kind = 'slotTemplate' WHERE id = '%1'",
                         {stored.revision.id}));
         },
         RecipeDatabaseIssue::notFound()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const Stored stored = create(QStringLiteral("Prompt"), QStringLiteral("text"), kT0);
        const RecipeSlotBinding binding = assign(slotOf(u'9'), stored.recipe.id, stored.revision.id);
        const auto rows = search(QString());
        ASSERT_EQ(rows.size(), 1u);
        c.change(stored, binding);
        const auto snapshot = db->queryPaletteSnapshot(rows.front());
        if (c.refusal) {
            EXPECT_TRUE(failsWith(snapshot, issue(*c.refusal)));
        } else {
            ASSERT_TRUE(succeeded(snapshot));
            // The snapshot holds the revision that was listed, even when a newer one has been
            // appended since.
            EXPECT_EQ(*snapshot, (RecipeStoreSnapshot{stored.recipe, stored.revision}));
        }
    }
}

TEST_F(PaletteQueriesTest, SlotSnapshotIsThePinnedRecordOrNothing)
{
    const Stored stored = create(QStringLiteral("Prompt"), QStringLiteral("text"), kT0);
    append(stored, QStringLiteral("newer"), kT0);
    assign(slotOf(u'Z'), stored.recipe.id, stored.revision.id);

    // A free slot is a successful answer with an empty value, not an error, so both layers are
    // checked.
    const auto free = db->queryRecipeSlotSnapshot(slotOf(u'Y'));
    ASSERT_TRUE(succeeded(free));
    EXPECT_FALSE(free->has_value());
    const auto pinned = db->queryRecipeSlotSnapshot(slotOf(u'Z'));
    ASSERT_TRUE(succeeded(pinned));
    // The pin names the first revision, so the newer one must not take its place.
    EXPECT_EQ(*pinned, stored);

    // A pin that points at nothing usable is damage, never "no pin".
    const std::vector<std::pair<const char*, std::string>> damage{
        {"pinned text damaged", "UPDATE recipe_revisions SET template = '' WHERE id = '%2'"},
        {"pinned revision no longer a literal prompt",
         "DROP TRIGGER recipe_revision_kind_update; UPDATE recipe_revisions SET content_kind = 'slotTemplate'"},
        {"recipe gone", "PRAGMA foreign_keys = OFF; DELETE FROM recipes WHERE id = '%1'"},
    };
    for (const auto& [what, sql] : damage) {
        SCOPED_TRACE(what);
        SetUp();
        const Stored again = create(QStringLiteral("Prompt"), QStringLiteral("text"), kT0);
        assign(slotOf(u'Z'), again.recipe.id, again.revision.id);
        run(withIDs(sql, {again.recipe.id, again.revision.id}));
        EXPECT_TRUE(failsWith(db->queryRecipeSlotSnapshot(slotOf(u'Z')), issue(RecipeDatabaseIssue::invalidRow())));
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
