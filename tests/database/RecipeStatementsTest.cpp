/*
 * Exercises recipe storage through the database's public calls: creating, appending revisions,
 * listing, renaming, marking as favourite, pinning to slots and deleting. Each test works on an
 * in-memory database, sets up rows through those calls, or through raw SQL where the calls would
 * refuse the data, and then reads them back. Expected failures are built as DatabaseError values
 * and compared whole, so a test checks which error came back and not just that there was one.
 * Times are passed in by the tests, which lets them predict order and update times exactly.
 */
#include "database/SQLiteDatabase.h"

#include "foundation/Text.h"
#include "support/DatabaseTesting.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::failsWith;
using test::succeeded;
using test::withIDs;

// One fixed instant that the tests shift with adding(). Because no clock is read, stored times can
// be compared for equality and the list order is the same on every run.
const Date kT0(700'000'000.0);

// Wraps a database-level issue in the general error type that the database calls return, so that
// failsWith can compare the two directly.
DatabaseError issue(RecipeDatabaseIssue value)
{
    return DatabaseError(value);
}

// The counterpart for issues with a record's own content. Callers pass a RecipeValidationIssue or
// a RecipeContentIssue, and either converts to the parameter type before it is wrapped.
DatabaseError recordIssue(RecipeRecordIssue value)
{
    return DatabaseError(std::move(value));
}

// Shortens the two calls that nearly every test needs. Tests that care about identifiers, topics,
// provenance or slots call db directly instead.
class RecipeStatementsTest : public test::InMemoryDatabaseTest {
protected:
    // Hands back the recipe and its first revision by value, so a test can go straight on to use
    // base.recipe.id and base.revision.id. It suits setup steps that are meant to succeed;
    // refusals are tested on db->createRecipe, whose result can be examined.
    SQLiteDatabase::RecipeWithRevision create(const QString& name, const QString& text,
                                              RecipeContentKind kind = RecipeContentKind::LiteralPrompt,
                                              Date now = kT0)
    {
        return createRecipe(name, text, kind, now);
    }

    // Takes only the recipe identifier from base. The expected latest revision is a separate
    // argument because several tests pass a stale or later one on purpose. Each call generates a
    // new revision identifier, so a refusal cannot come from a reused one.
    DatabaseResult<RecipeAppendResult> append(const SQLiteDatabase::RecipeWithRevision& base, const Uuid& expected,
                                              const QString& text, Date now,
                                              RecipeContentKind kind = RecipeContentKind::LiteralPrompt)
    {
        return db->appendRecipeRevision(base.recipe.id, expected, text, 1, kind, std::nullopt, std::nullopt, now,
                                        Uuid::generate());
    }

};

// Compares three views of one creation: the returned records, the two single reads and the
// revision list. The identifiers are chosen here rather than generated inside the call, so each
// read can ask for exactly the record that was written.
TEST_F(RecipeStatementsTest, CreatedRecordsReadBackExactly)
{
    const auto provenance = RecipeProvenance::create(QStringLiteral("paletteOutput"), Uuid::generate(), std::nullopt,
                                                     std::nullopt, QStringLiteral("Claude / Sonnet"), std::nullopt,
                                                     std::nullopt, true, false);
    ASSERT_TRUE(provenance.has_value());
    const Uuid recipeID = Uuid::generate();
    const Uuid revisionID = Uuid::generate();
    // The accented letters make bytes and characters differ: the text has 22 characters but 24
    // bytes in UTF-8, since each é takes two. A summary that counted characters would fail the
    // comparison below.
    const QString text = QStringLiteral("Résumé this:\n{{input}}");
    const auto created = db->createRecipe(QStringLiteral("  Summarise  \n"), text, 1, RecipeContentKind::SlotTemplate,
                                          QStringLiteral("writing"), *provenance, kT0, recipeID, revisionID,
                                          std::nullopt, std::nullopt);
    ASSERT_TRUE(succeeded(created));
    // The name was passed with spaces around it and a line break at the end; the record holds the
    // trimmed form, and the later read must return that same form.
    EXPECT_EQ(created->recipe.name, QStringLiteral("Summarise"));
    EXPECT_EQ(created->recipe.createdAt, kT0);
    EXPECT_EQ(created->recipe.updatedAt, kT0);
    EXPECT_FALSE(created->recipe.isFavorite);

    const auto recipe = db->queryRecipe(recipeID);
    ASSERT_TRUE(succeeded(recipe));
    EXPECT_EQ(*recipe, created->recipe);
    const auto revision = db->queryRecipeRevision(recipeID, revisionID);
    ASSERT_TRUE(succeeded(revision));
    // Two layers have to be opened here: the outer result says whether the read worked, the inner
    // optional whether a revision was found. Both are asserted before the double dereference,
    // which would otherwise be undefined.
    ASSERT_TRUE(revision->has_value());
    EXPECT_EQ(**revision, created->revision);
    EXPECT_EQ((*revision)->provenance, provenance);

    const auto summaries = db->queryRecipeRevisions(recipeID);
    ASSERT_TRUE(succeeded(summaries));
    // A summary carries the size of the text in bytes instead of the text itself, and leaves
    // provenance out. Everything else must match what was passed to the creating call.
    const std::vector<RecipeRevisionSummary> expected{
        {revisionID, recipeID, 1, 1, kT0, text::utf8ByteCount(text), RecipeContentKind::SlotTemplate,
         QStringLiteral("writing")}};
    EXPECT_EQ(*summaries, expected);
}

// U+FEFF at the start of a text is easily lost, because decoders often take it for an encoding
// mark and drop it. Name, prompt, topic and a provenance field each begin with one here, so a loss
// in any of these columns shows.
TEST_F(RecipeStatementsTest, TextsThatStartWithAByteOrderMarkReadBackExactly)
{
    const QString mark = QStringLiteral("\uFEFF");
    const auto provenance = RecipeProvenance::create(QStringLiteral("paletteOutput"), Uuid::generate(), std::nullopt,
                                                     std::nullopt, mark + QStringLiteral("Claude"), std::nullopt,
                                                     std::nullopt, false, false);
    ASSERT_TRUE(provenance.has_value());
    const Uuid recipeID = Uuid::generate();
    const Uuid revisionID = Uuid::generate();
    // The prompt starts with two marks, so a read that strips only the first one is caught as
    // well.
    const auto created = db->createRecipe(mark + QStringLiteral("Name"), mark + mark + QStringLiteral("Prompt"), 1,
                                          RecipeContentKind::LiteralPrompt, mark + QStringLiteral("topic"),
                                          *provenance, kT0, recipeID, revisionID, std::nullopt, std::nullopt);
    ASSERT_TRUE(succeeded(created));
    // Trimming the name must not count the mark as white space.
    EXPECT_EQ(created->recipe.name, mark + QStringLiteral("Name"));
    const auto recipe = db->queryRecipe(recipeID);
    ASSERT_TRUE(succeeded(recipe));
    EXPECT_EQ(*recipe, created->recipe);
    const auto revision = db->queryRecipeRevision(recipeID, revisionID);
    ASSERT_TRUE(succeeded(revision));
    ASSERT_TRUE(revision->has_value());
    EXPECT_EQ((*revision)->templateText, mark + mark + QStringLiteral("Prompt"));
    EXPECT_EQ(**revision, created->revision);
    EXPECT_EQ((*revision)->provenance, provenance);
}

// Separates two answers for something that is not there: single reads succeed with an empty
// optional, while listing the revisions of an unknown recipe is an error.
TEST_F(RecipeStatementsTest, AbsentRecordsAreAbsentOrNotFound)
{
    const auto base = create(QStringLiteral("One"), QStringLiteral("text"));
    const auto other = create(QStringLiteral("Two"), QStringLiteral("text"));
    const Uuid missing = Uuid::generate();

    const auto recipe = db->queryRecipe(missing);
    ASSERT_TRUE(succeeded(recipe));
    EXPECT_FALSE(recipe->has_value());
    // A missing recipe, or a revision of another recipe: absent, not an error.
    for (const auto& [recipeID, revisionID] :
         {std::pair{missing, base.revision.id}, std::pair{base.recipe.id, other.revision.id}}) {
        // In the second pair both identifiers exist, but the revision belongs to the other recipe.
        // A lookup by revision identifier alone would find it, so the read has to match both.
        const auto revision = db->queryRecipeRevision(recipeID, revisionID);
        ASSERT_TRUE(succeeded(revision));
        EXPECT_FALSE(revision->has_value());
    }
    // An empty list would be ambiguous here, since a stored recipe has at least one revision; the
    // call therefore reports notFound.
    EXPECT_TRUE(failsWith(db->queryRecipeRevisions(missing), issue(RecipeDatabaseIssue::notFound())));
}

// Runs all refusals against one database and looks at the recipe list once at the end, so a row
// left behind by any of them is noticed.
TEST_F(RecipeStatementsTest, CreateRefusesBeforeWritingAnything)
{
    // Stands for a binding the caller believes to be in a slot. Its identifiers match nothing
    // stored, which does not matter, as the case that uses it names no slot at all.
    const auto binding = RecipeSlotBinding{Uuid::generate(), *RecipeSlot::fromRawValue(u"A"), Uuid::generate(),
                                           Uuid::generate()};
    struct Case {
        const char* what;
        QString name;
        QString text;
        RecipeContentKind kind;
        Date now;
        std::optional<RecipeSlotBinding> expected;
        DatabaseError error;
    };
    // Each case breaks one thing and keeps the other arguments acceptable, so the error can be
    // traced to that one argument. For the unclosed template the expected error is taken from the
    // parser itself, which means the test follows whatever detail the parser reports for \"{{a\".
    // Infinity and NaN are both listed because a check for one does not catch the other.
    const std::vector<Case> cases{
        {"blank name", QStringLiteral(" \t "), QStringLiteral("x"), RecipeContentKind::LiteralPrompt, kT0,
         std::nullopt, recordIssue(RecipeValidationIssue::blankName())},
        {"empty literal", QStringLiteral("Name"), QString(), RecipeContentKind::LiteralPrompt, kT0, std::nullopt,
         recordIssue(RecipeContentIssue::emptyLiteral())},
        {"template that does not parse", QStringLiteral("Name"), QStringLiteral("{{a"),
         RecipeContentKind::SlotTemplate, kT0, std::nullopt,
         recordIssue(RecipeTemplate::parse(u"{{a", 1).error())},
        {"infinite time", QStringLiteral("Name"), QStringLiteral("x"), RecipeContentKind::LiteralPrompt,
         Date(std::numeric_limits<double>::infinity()), std::nullopt, issue(RecipeDatabaseIssue::invalidRow())},
        {"time that is not a number", QStringLiteral("Name"), QStringLiteral("x"), RecipeContentKind::LiteralPrompt,
         Date(std::numeric_limits<double>::quiet_NaN()), std::nullopt, issue(RecipeDatabaseIssue::invalidRow())},
        {"expected binding without a slot", QStringLiteral("Name"), QStringLiteral("x"),
         RecipeContentKind::LiteralPrompt, kT0, binding, issue(RecipeDatabaseIssue::slotConflict())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The slot argument stays empty in all cases, and both identifiers are new each time, so
        // neither a taken slot nor a duplicate key can be the reason for a refusal.
        EXPECT_TRUE(failsWith(db->createRecipe(c.name, c.text, 1, c.kind, std::nullopt, std::nullopt, c.now,
                                               Uuid::generate(), Uuid::generate(), std::nullopt, c.expected),
                              c.error));
    }
    const auto recipes = db->queryRecipes();
    ASSERT_TRUE(succeeded(recipes));
    EXPECT_TRUE(recipes->empty());
}

// Builds four recipes whose creation order differs from the expected list order, so rows returned
// simply as inserted would fail.
TEST_F(RecipeStatementsTest, ListOrdersFavouritesThenNewestThenIdentifier)
{
    // The two identifiers differ only in their last digit. They decide the order of two recipes
    // with equal times.
    const Uuid low = *Uuid::parse(u"00000000-0000-4000-8000-000000000001");
    const Uuid high = *Uuid::parse(u"00000000-0000-4000-8000-000000000002");
    // Returns nothing because ASSERT_TRUE leaves the enclosing function with a plain return. A
    // failure inside therefore ends only this lambda, and the test goes on to fail at the
    // comparison of names.
    const auto make = [&](const Uuid& id, const char* name, Date now) {
        ASSERT_TRUE(succeeded(db->createRecipe(QString::fromUtf8(name), QStringLiteral("x"), 1,
                                               RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, now, id,
                                               Uuid::generate(), std::nullopt, std::nullopt)));
    };
    // The higher identifier is inserted first, although it must be listed last.
    make(high, "tie high", kT0);
    make(low, "tie low", kT0);
    const auto newer = create(QStringLiteral("newer"), QStringLiteral("x"), RecipeContentKind::LiteralPrompt,
                              kT0.adding(10));
    const auto favourite = create(QStringLiteral("old favourite"), QStringLiteral("x"),
                                  RecipeContentKind::LiteralPrompt, kT0.adding(-100));
    // Even after this change the favourite's update time is 50 seconds before kT0, older than all
    // the others. It can come first only because the flag is compared before the time.
    ASSERT_TRUE(succeeded(db->setRecipeFavorite(favourite.recipe.id, true, kT0.adding(-50))));

    const auto recipes = db->queryRecipes();
    ASSERT_TRUE(succeeded(recipes));
    std::vector<QString> names;
    for (const Recipe& recipe : *recipes) {
        names.push_back(recipe.name);
    }
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("old favourite"), QStringLiteral("newer"),
                                           QStringLiteral("tie low"), QStringLiteral("tie high")}));
}

// Stored recipe rows are untrusted: one bad row fails the whole list.
TEST_F(RecipeStatementsTest, DamagedRecipeRowFailsTheList)
{
    // The values are SQL text rather than bound parameters, so a case can store a blob, a wrong
    // type or broken UTF-8 that a typed call could not express.
    struct Case {
        const char* what;
        const char* values;  // id, name, is_favorite, created_at, updated_at
        bool valid;
    };
    // The first two rows are accepted and show that the insert itself works; each later row
    // departs from the accepted form. In printf, '%.*c' repeats a character: 81 times 'a' is 81
    // bytes, far below 320, so only the limit on characters can refuse it. X'410042' is A, NUL, B;
    // the byte FF never occurs in UTF-8; and 1e999 is too large for a double and becomes infinity.
    const std::vector<Case> cases{
        {"canonical row", "'%1', 'Name', 1, 5.5, 6", true},
        {"times stored as integers", "'%1', 'Name', 0, 5, 6", true},
        {"identifier in lower case", "lower('%1'), 'Name', 0, 5, 6", false},
        {"identifier in braces", "'{' || '%1' || '}', 'Name', 0, 5, 6", false},
        {"name with a trailing space", "'%1', 'Name ', 0, 5, 6", false},
        {"blank name", "'%1', '', 0, 5, 6", false},
        {"name over 320 bytes", "'%1', printf('%.*c', 321, 'a'), 0, 5, 6", false},
        {"name over 80 characters", "'%1', printf('%.*c', 81, 'a'), 0, 5, 6", false},
        {"name holding NUL", "'%1', CAST(X'410042' AS TEXT), 0, 5, 6", false},
        {"name not UTF-8", "'%1', CAST(X'41FF' AS TEXT), 0, 5, 6", false},
        {"name stored as a blob", "'%1', X'41', 0, 5, 6", false},
        {"favourite flag 2", "'%1', 'Name', 2, 5, 6", false},
        {"favourite flag as text", "'%1', 'Name', 'yes', 5, 6", false},
        {"creation time as text", "'%1', 'Name', 0, 'x', 6", false},
        {"infinite update time", "'%1', 'Name', 0, 5, 1e999", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case on a new database. Otherwise the first damaged row would stay and make
        // every later list fail, whatever the case under test.
        SetUp();
        // A good row beside the inserted one: the list must not return it alone when the other row
        // is bad.
        create(QStringLiteral("Intact"), QStringLiteral("x"));
        // As a foreign or damaged file would hold it, past the schema's checks.
        run(withIDs(std::string("PRAGMA ignore_check_constraints = ON; "
                                "INSERT INTO recipes(id, name, is_favorite, created_at, updated_at) VALUES (")
                        + c.values + ")",
                    {Uuid::generate()}));
        const auto recipes = db->queryRecipes();
        if (c.valid) {
            ASSERT_TRUE(succeeded(recipes));
            // The intact recipe and the row from the case.
            EXPECT_EQ(recipes->size(), 2u);
        } else {
            EXPECT_TRUE(failsWith(recipes, issue(RecipeDatabaseIssue::invalidRow())));
        }
    }
}

// Stored revision rows are untrusted too. The list reads metadata only, so a
// text or provenance that fails its test fails only the single read.
TEST_F(RecipeStatementsTest, DamagedRevisionRowsFailTheReadsThatMeetThem)
{
    // The two flags are separate because the list and the single read look at different columns
    // and different rows.
    struct Case {
        const char* what;
        RecipeContentKind kind;
        std::string sql;  // %1 the recipe, %2 its only revision, %3 and %4 fresh identifiers
        bool listFails;
        bool revisionFails;
    };
    // Shared start of the inserts that add further revisions. The values that follow give
    // identifier, recipe, number, text, syntax version 1, time 5 and kind, in that order.
    const std::string insertRevision =
        "INSERT INTO recipe_revisions(id, recipe_id, revision_number, template, syntax_version, created_at, "
        "content_kind) VALUES ";
    // The cases fall into three groups. Damaged metadata fails both reads, and that includes the
    // size of the text: empty, or 65,537 bytes where 65,536 are allowed. Damage inside the text or
    // provenance fails only the single read. Damage to the set of revisions, such as 1, 2 and 4
    // with no 3, fails only the list, as revision 1 is still good by itself. The trigger is
    // dropped in the case of mixed kinds because it would refuse that insert.
    const std::vector<Case> cases{
        {"intact", RecipeContentKind::LiteralPrompt, "SELECT 1", false, false},
        {"empty text", RecipeContentKind::LiteralPrompt, "UPDATE recipe_revisions SET template = ''", true, true},
        {"slot template over 65,536 bytes", RecipeContentKind::SlotTemplate,
         "UPDATE recipe_revisions SET template = printf('%.*c', 65537, 'x')", true, true},
        {"topic of 129 characters", RecipeContentKind::LiteralPrompt,
         "UPDATE recipe_revisions SET topic = printf('%.*c', 129, 't')", true, true},
        {"syntax version 2", RecipeContentKind::LiteralPrompt, "UPDATE recipe_revisions SET syntax_version = 2",
         true, true},
        {"creation time as text", RecipeContentKind::LiteralPrompt,
         "UPDATE recipe_revisions SET created_at = 'yesterday'", true, true},
        {"revision number as real", RecipeContentKind::LiteralPrompt,
         "UPDATE recipe_revisions SET revision_number = 1.5", true, true},
        {"provenance that is not JSON", RecipeContentKind::LiteralPrompt,
         "UPDATE recipe_revisions SET provenance = '{'", false, true},
        {"provenance that fails its check", RecipeContentKind::LiteralPrompt,
         "UPDATE recipe_revisions SET provenance = '{\"isPartial\":false,\"isTruncated\":false,\"sourceKind\":\"\"}'",
         false, true},
        {"text holding NUL", RecipeContentKind::LiteralPrompt,
         "UPDATE recipe_revisions SET template = CAST(X'410042' AS TEXT)", false, true},
        {"text not UTF-8", RecipeContentKind::LiteralPrompt,
         "UPDATE recipe_revisions SET template = CAST(X'41FF' AS TEXT)", false, true},
        {"numbers 1, 2 and 4", RecipeContentKind::LiteralPrompt,
         insertRevision + "('%3', '%1', 2, 'b', 1, 5, 'literalPrompt'), ('%4', '%1', 4, 'c', 1, 5, 'literalPrompt')",
         true, false},
        {"mixed content kinds", RecipeContentKind::LiteralPrompt,
         "DROP TRIGGER recipe_revision_kind_insert; " + insertRevision + "('%3', '%1', 2, 'b', 1, 5, 'slotTemplate')",
         true, false},
        {"no revision", RecipeContentKind::LiteralPrompt, "DELETE FROM recipe_revisions", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const auto base = create(QStringLiteral("Name"), QStringLiteral("text"), c.kind);
        // The order of this list fixes what %1 to %4 mean in the SQL above. The UPDATE statements
        // need no WHERE clause, as the new database holds a single revision.
        run(withIDs(c.sql, {base.recipe.id, base.revision.id, Uuid::generate(), Uuid::generate()}));

        const auto list = db->queryRecipeRevisions(base.recipe.id);
        if (c.listFails) {
            EXPECT_TRUE(failsWith(list, issue(RecipeDatabaseIssue::invalidRow())));
        } else {
            EXPECT_TRUE(succeeded(list));
        }
        const auto revision = db->queryRecipeRevision(base.recipe.id, base.revision.id);
        if (c.revisionFails) {
            EXPECT_TRUE(failsWith(revision, issue(RecipeDatabaseIssue::invalidRow())));
        } else {
            // Success does not mean that a revision was found: after the case that deletes all
            // revisions, the read succeeds with an empty optional.
            EXPECT_TRUE(succeeded(revision));
        }
    }
}

TEST_F(RecipeStatementsTest, ListRefusesMoreThanTwoHundredRecipes)
{
    // Replaces all recipes by count rows in a single statement. The recursive query yields k from
    // 1 to count, and k in upper-case hex makes the identifier: 200 gives
    // 000000C8-0000-4000-8000-0000000000C8. Deleting first matters, because the second call would
    // otherwise meet the identifiers of the first.
    const auto fill = [&](int count) {
        run("DELETE FROM recipes; WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < "
            + std::to_string(count)
            + ") INSERT INTO recipes(id, name, is_favorite, created_at, updated_at) "
              "SELECT printf('%08X-0000-4000-8000-%012X', k, k), 'Recipe ' || k, 0, k, k FROM n");
    };
    fill(200);
    const auto full = db->queryRecipes();
    ASSERT_TRUE(succeeded(full));
    EXPECT_EQ(full->size(), 200u);
    fill(201);
    // One recipe over the limit fails the whole call; the list is not cut to the first 200.
    EXPECT_TRUE(failsWith(db->queryRecipes(), issue(RecipeDatabaseIssue::invalidRow())));
}

// An append names the revision the caller believes to be the latest, so that two editors cannot
// overwrite each other unnoticed. The steps build on one another: revision 2 from the middle of
// the test is the correct expectation for the later refusals.
TEST_F(RecipeStatementsTest, AppendFollowsTheExpectedLatestRule)
{
    const auto base = create(QStringLiteral("Name"), QStringLiteral("first"));
    const Date later = kT0.adding(60);

    // Identical content under a correct expectation stores nothing and keeps the update time.
    const auto same = append(base, base.revision.id, QStringLiteral("first"), later);
    ASSERT_TRUE(succeeded(same));
    // The result hands back the existing revision, so a caller gets a valid latest revision
    // whether or not anything was stored.
    EXPECT_EQ(*same, RecipeAppendResult::noChange(base.revision));
    EXPECT_EQ(db->queryRecipe(base.recipe.id)->value().updatedAt, kT0);

    const auto appended = append(base, base.revision.id, QStringLiteral("second"), later);
    ASSERT_TRUE(succeeded(appended));
    ASSERT_EQ(appended->kind, RecipeAppendResult::Kind::Appended);
    EXPECT_EQ(appended->revision.revisionNumber, 2);
    EXPECT_EQ(appended->revision.createdAt, later);
    // Storing a revision also moves the recipe's own update time, which the list is ordered by.
    EXPECT_EQ(db->queryRecipe(base.recipe.id)->value().updatedAt, later);
    const auto stored = db->queryRecipeRevision(base.recipe.id, appended->revision.id);
    ASSERT_TRUE(succeeded(stored));
    EXPECT_EQ(*stored, appended->revision);

    // The first revision is stale now, even for content that equals the latest.
    for (const char* text : {"second", "third"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(failsWith(append(base, base.revision.id, QString::fromUtf8(text), later),
                              issue(RecipeDatabaseIssue::latestRevisionConflict())));
    }
    // The expected revision is the right one here, so the kind is the only thing left to refuse: a
    // recipe keeps the content kind it was created with.
    EXPECT_TRUE(failsWith(append(base, appended->revision.id, QStringLiteral("x"), later,
                                 RecipeContentKind::SlotTemplate),
                          issue(RecipeDatabaseIssue::contentKindConflict())));
    // A copy with a new recipe identifier, since append() reads nothing else from it.
    SQLiteDatabase::RecipeWithRevision missing = base;
    missing.recipe.id = Uuid::generate();
    EXPECT_TRUE(failsWith(append(missing, base.revision.id, QStringLiteral("x"), later),
                          issue(RecipeDatabaseIssue::notFound())));
    EXPECT_TRUE(failsWith(append(base, appended->revision.id, QStringLiteral("x"),
                                 Date(std::numeric_limits<double>::infinity())),
                          issue(RecipeDatabaseIssue::invalidRow())));
    // Still the original and \"second\": none of the refused appends left a row.
    EXPECT_EQ(db->queryRecipeRevisions(base.recipe.id)->size(), 2u);
}

// The older recipe starts below the newer one, 0 against 10 seconds, and the append at 20 seconds
// puts it first.
TEST_F(RecipeStatementsTest, AppendMovesTheRecipeToTheTopOfItsGroup)
{
    const auto older = create(QStringLiteral("older"), QStringLiteral("x"), RecipeContentKind::LiteralPrompt, kT0);
    create(QStringLiteral("newer"), QStringLiteral("x"), RecipeContentKind::LiteralPrompt, kT0.adding(10));
    ASSERT_TRUE(succeeded(append(older, older.revision.id, QStringLiteral("y"), kT0.adding(20))));
    const auto recipes = db->queryRecipes();
    ASSERT_TRUE(succeeded(recipes));
    ASSERT_EQ(recipes->size(), 2u);
    EXPECT_EQ(recipes->front().name, QStringLiteral("older"));
}

TEST_F(RecipeStatementsTest, FiftyRevisionsRefuseAnotherButNotTheSameContent)
{
    const auto base = create(QStringLiteral("Name"), QStringLiteral("text 1"));
    // Adds numbers 2 to 50 directly, 49 rows beside the created one. Numbers and kind have to
    // continue the first revision without a gap, and each text ends in its number, so the latest
    // is known to be \"text 50\".
    run(withIDs("WITH RECURSIVE n(k) AS (SELECT 2 UNION ALL SELECT k + 1 FROM n WHERE k < 50) "
                "INSERT INTO recipe_revisions(id, recipe_id, revision_number, template, syntax_version, created_at, "
                "content_kind) SELECT printf('%08X-0000-4000-8000-%012X', k, k), '%1', k, 'text ' || k, 1, 5, "
                "'literalPrompt' FROM n",
                {base.recipe.id}));
    // The identifier the SQL above gave to k = 50, which is 32 in hex.
    const Uuid latest = *Uuid::parse(u"00000032-0000-4000-8000-000000000032");
    EXPECT_TRUE(failsWith(append(base, latest, QStringLiteral("new"), kT0),
                          issue(RecipeDatabaseIssue::limitReached(RecipeStorageLimit::RevisionsPerRecipe))));
    // Unchanged content needs no new row, so it has to be recognised before the limit is applied.
    // Saving the same text again therefore works on a full recipe.
    const auto same = append(base, latest, QStringLiteral("text 50"), kT0);
    ASSERT_TRUE(succeeded(same));
    EXPECT_EQ(same->kind, RecipeAppendResult::Kind::NoChange);
    EXPECT_EQ(same->revision.revisionNumber, 50);
}

// Each change is compared with a complete record, so a side effect on another field would show
// too.
TEST_F(RecipeStatementsTest, RenameAndFavouriteChangeOnlyTheirFields)
{
    const auto base = create(QStringLiteral("Name"), QStringLiteral("x"));
    const auto renamed = db->renameRecipe(base.recipe.id, QStringLiteral("  New name\n"), kT0.adding(1));
    ASSERT_TRUE(succeeded(renamed));
    EXPECT_EQ(renamed->name, QStringLiteral("New name"));
    EXPECT_EQ(renamed->updatedAt, kT0.adding(1));

    const auto favoured = db->setRecipeFavorite(base.recipe.id, true, kT0.adding(2));
    ASSERT_TRUE(succeeded(favoured));
    // Carries the name from the rename, the flag and time from the second change, and the original
    // creation time.
    const Recipe expected{base.recipe.id, QStringLiteral("New name"), true, kT0, kT0.adding(2)};
    EXPECT_EQ(*favoured, expected);
    EXPECT_EQ(db->queryRecipe(base.recipe.id)->value(), expected);

    EXPECT_TRUE(failsWith(db->renameRecipe(base.recipe.id, QStringLiteral("   "), kT0),
                          recordIssue(RecipeValidationIssue::blankName())));
    EXPECT_TRUE(failsWith(db->setRecipeFavorite(Uuid::generate(), true, kT0), issue(RecipeDatabaseIssue::notFound())));
    EXPECT_TRUE(failsWith(db->setRecipeFavorite(base.recipe.id, false, Date(std::numeric_limits<double>::quiet_NaN())),
                          issue(RecipeDatabaseIssue::invalidRow())));
    // Neither the blank name nor the time that is not a number has altered the stored record.
    EXPECT_EQ(db->queryRecipe(base.recipe.id)->value(), expected);
}

// Deleting a pinned recipe also removes its slot bindings, so the caller must list exactly the
// bindings that exist now. A list that is outdated in either direction is refused.
TEST_F(RecipeStatementsTest, DeleteNeedsExactlyTheCurrentBindings)
{
    const auto base = create(QStringLiteral("Pinned"), QStringLiteral("x"));
    // A second revision, so the count near the end shows that all revisions go and not just one.
    ASSERT_TRUE(succeeded(append(base, base.revision.id, QStringLiteral("y"), kT0)));
    // Both slots point at the first revision although a later one exists; a binding names a
    // particular revision, not just the recipe. The last argument says that the slot is expected
    // to be empty.
    const auto first = db->assignRecipeSlot(*RecipeSlot::fromRawValue(u"7"), base.recipe.id, base.revision.id,
                                            std::nullopt);
    const auto second = db->assignRecipeSlot(*RecipeSlot::fromRawValue(u"K"), base.recipe.id, base.revision.id,
                                             std::nullopt);
    ASSERT_TRUE(succeeded(first));
    ASSERT_TRUE(succeeded(second));
    // Another recipe with its own binding, which must survive the delete and also serves as a
    // wrong entry in a confirmation.
    const auto unrelated = create(QStringLiteral("Other"), QStringLiteral("x"));
    const auto kept = db->assignRecipeSlot(*RecipeSlot::fromRawValue(u"A"), unrelated.recipe.id,
                                           unrelated.revision.id, std::nullopt);
    ASSERT_TRUE(succeeded(kept));

    struct Refusal {
        const char* what;
        // Absent and empty mean different things: absent says that nothing was confirmed, while an
        // empty list claims there are no bindings.
        std::optional<std::vector<RecipeSlotBinding>> confirmed;
        DatabaseError error;
    };
    // The last two lists have two entries, the same number as the real bindings, so comparing
    // counts would let them through. The entries themselves must match.
    const std::vector<Refusal> refusals{
        {"no confirmation", std::nullopt, issue(RecipeDatabaseIssue::bindingConfirmationRequired())},
        {"empty confirmation", std::vector<RecipeSlotBinding>{}, issue(RecipeDatabaseIssue::slotConflict())},
        {"one of two", std::vector{*first}, issue(RecipeDatabaseIssue::slotConflict())},
        {"one named twice", std::vector{*first, *first}, issue(RecipeDatabaseIssue::slotConflict())},
        {"another recipe's binding", std::vector{*first, *kept}, issue(RecipeDatabaseIssue::slotConflict())},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        EXPECT_TRUE(failsWith(db->deleteRecipe(base.recipe.id, refusal.confirmed), refusal.error));
        // Two bindings of the pinned recipe and one of the other: a refusal removes none.
        EXPECT_EQ(db->queryRecipeSlotBindings()->size(), 3u);
    }

    // The bindings are given in reverse, as their order carries no meaning.
    ASSERT_TRUE(succeeded(db->deleteRecipe(base.recipe.id, std::vector{*second, *first})));
    EXPECT_FALSE(db->queryRecipe(base.recipe.id)->has_value());
    EXPECT_EQ(db->queryRecipeSlotBindings().value(), std::vector{*kept});
    // Counts the rows with plain SQL because queryRecipeRevisions answers notFound once the recipe
    // is gone, and so could not reveal revisions left behind. The identifier is written in upper
    // case, the form in which it is stored.
    auto revisions = db->prepare("SELECT COUNT(*) FROM recipe_revisions WHERE recipe_id = '"
                                 + base.recipe.id.upperText().toStdString() + "'");
    ASSERT_TRUE(succeeded(revisions));
    ASSERT_TRUE(revisions->step().value_or(false));
    EXPECT_EQ(revisions->int64(0), 0);

    // A missing recipe is reported before any confirmation is asked for.
    EXPECT_TRUE(failsWith(db->deleteRecipe(base.recipe.id, std::nullopt), issue(RecipeDatabaseIssue::notFound())));
    const auto unpinned = create(QStringLiteral("Unpinned"), QStringLiteral("x"));
    // Here the empty list is correct, since the recipe has no bindings.
    ASSERT_TRUE(succeeded(db->deleteRecipe(unpinned.recipe.id, std::vector<RecipeSlotBinding>{})));
    EXPECT_FALSE(db->queryRecipe(unpinned.recipe.id)->has_value());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
