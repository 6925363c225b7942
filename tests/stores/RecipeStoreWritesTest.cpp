/*
 * Runs a recipe store's create, append, rename, favourite, delete and slot writes against a real
 * SQLite file. A write is queued by the call, worked off when the test settles the store, and its
 * result reaches a reply object only when the held delivery runs. Checks after that look at two
 * places: the store's own list, health and signals, and the file itself through a separate
 * connection. Refusals are mostly tables of cases that share one store, so each case also relies
 * on the earlier ones having changed nothing. Rows written directly must be in the file before the
 * store is opened, because the store's list is compared with them.
 */
#include "stores/RecipeStoreTesting.h"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test;

// Both dates lie far after those of the fixture's rows (900 and 1000), the extra rows (5000) and
// the seeded rows (below 1,000,000), so a recipe stamped with either one belongs at the front of
// the list. kLater is 100 after kNow and outranks it in turn.
const Date kNow(900'000'000.0);
const Date kLater(900'000'100.0);

// Starts each test with two recipes, two revisions and one slot binding, which is where the row
// counts in the tests come from. The rows are written before the test body opens its store.
class RecipeStoreWritesTest : public RecipeStoreTest {
protected:
    // A literal prompt "Pinned" whose first revision holds slot 1, and a slot template "Template".
    void SetUp() override
    {
        // Date 1000 against 900 for the template puts "Pinned" first and "Template" last, and
        // tests that move a recipe up rely on the template starting at the back.
        pinned = createDirectly(QStringLiteral("Pinned"), QStringLiteral("pinned text"),
                                RecipeContentKind::LiteralPrompt, Date(1000), slotOf(u'1'));
        templated = createDirectly(QStringLiteral("Template"), QStringLiteral("Hello {{name}}"),
                                   RecipeContentKind::SlotTemplate, Date(900));
        // The binding is read back from the file to get its ID, since the store compares whole
        // bindings and not just slots. A failed assertion here keeps the test body from running,
        // so the tests can dereference the pin.
        auto bindings = connection()->queryRecipeSlotBindings();
        ASSERT_TRUE(succeeded(bindings));
        ASSERT_EQ(bindings->size(), 1u);
        pin = bindings->front();
    }

    // Counts rows through a new connection, so the answer comes from the file and not from
    // anything the store remembers. The table name is pasted into the statement and has to be a
    // plain identifier.
    std::int64_t count(const std::string& table)
    {
        return scalarText(*connection(), "SELECT COUNT(*) FROM " + table).toLongLong();
    }

    // Queues a create, settles the store and turns the reply back into a result, so a test can
    // treat the write as one synchronous call. A null slot means no pin; with a slot, a null
    // expected binding says that the caller believes the slot is free.
    RecipeStore::Result<Snapshot> create(RecipeStore& store, const QString& name, const QString& text,
                                         RecipeContentKind kind, const std::optional<RecipeSlot>& slot = std::nullopt,
                                         const std::optional<RecipeSlotBinding>& expected = std::nullopt)
    {
        Reply<Snapshot> reply;
        // A true return means only that the write was accepted into the queue; a refusal for a
        // blank name, for example, still arrives later through the completion.
        EXPECT_TRUE(store.createRecipe(name, text, 1, kind, std::nullopt, std::nullopt, slot, expected,
                                       Uuid::generate(), kNow, reply.callback()));
        settle(store);
        EXPECT_EQ(reply.calls(), 1);
        if (reply.issue()) {
            return std::unexpected(*reply.issue());
        }
        // The empty snapshot stands in if no completion ran, so the failed call count above is
        // reported and the test goes on.
        return reply.value().value_or(Snapshot{});
    }

    // Runs one queued write to its end and returns its issue, or nothing if it succeeded. T has to
    // be named at the call, because it cannot be deduced from a generic lambda passed as a
    // std::function. The write runs before this returns, so lambdas may capture by reference.
    template <class T>
    std::optional<Issue> issueOf(const std::function<bool(RecipeStore::Completion<T>)>& write, RecipeStore& store)
    {
        Reply<T> reply;
        EXPECT_TRUE(write(reply.callback()));
        settle(store);
        EXPECT_EQ(reply.calls(), 1);
        return reply.issue();
    }

    // These are copies from the time of setup and do not follow later writes. After a further
    // revision is appended, pinned.revision is the older one, which a test uses to play a caller
    // with outdated knowledge.
    SQLiteDatabase::RecipeWithRevision pinned;
    SQLiteDatabase::RecipeWithRevision templated;
    std::optional<RecipeSlotBinding> pin;
};

// ---- create ----

TEST_F(RecipeStoreWritesTest, CreatingStoresTheTrimmedRecipeWithItsFirstRevisionAndOptionalPin)
{
    auto store = open();
    Reply<Snapshot> reply;
    ASSERT_TRUE(store->createRecipe(QStringLiteral("  Saved\n"), QStringLiteral("  exact text\r\n"), 1,
                                    RecipeContentKind::LiteralPrompt, QStringLiteral("topic"), std::nullopt,
                                    slotOf(u'2'), std::nullopt, Uuid::generate(), kNow, reply.callback()));
    // The result cannot have arrived yet because deliveries are held, so the health must show the
    // pending write from the moment of the call.
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saving());
    settle(*store);
    ASSERT_TRUE(reply.succeeded());
    const Snapshot& created = *reply.value();
    EXPECT_EQ(created.recipe.name, QStringLiteral("Saved"));
    EXPECT_FALSE(created.recipe.isFavorite);
    EXPECT_EQ(created.recipe.createdAt, kNow);
    EXPECT_EQ(created.recipe.updatedAt, kNow);
    EXPECT_EQ(created.revision.revisionNumber, 1);
    // Only the name is trimmed. The text keeps its leading spaces and its CRLF, since the prompt
    // has to come back exactly as it was given.
    EXPECT_EQ(created.revision.templateText, QStringLiteral("  exact text\r\n"));
    EXPECT_EQ(created.revision.recipeID, created.recipe.id);
    EXPECT_EQ(store->recipes().front(), created.recipe);
    EXPECT_EQ(store->storageHealth(), persistentSaved());

    // Looking the recipe up by slot 2 in the file proves three things at once: the pin was stored,
    // it points to the first revision, and the stored rows equal the snapshot that the store
    // handed out.
    auto stored = connection()->queryRecipeSlotSnapshot(slotOf(u'2'));
    ASSERT_TRUE(succeeded(stored));
    ASSERT_TRUE(stored->has_value());
    EXPECT_EQ((*stored)->revision, created.revision);
    EXPECT_EQ((*stored)->recipe, created.recipe);
}

TEST_F(RecipeStoreWritesTest, ARefusedCreateStoresNothingAndLeavesTheStoreWorking)
{
    struct Case {
        std::string name;
        QString recipeName;
        QString text;
        RecipeContentKind kind;
        std::optional<RecipeSlot> slot;
        std::optional<RecipeSlotBinding> expected;
        std::function<Issue()> issue;
    };
    // Where a case could fail for several reasons, the expected issue fixes which check wins: the
    // first has a blank name too, yet the slot conflict is reported. The last uses the free slot
    // 9, so that only the content kind can be the reason.
    const std::vector<Case> cases = {
        {"an expected binding without a slot, before the name is read", QStringLiteral("   "),
         QStringLiteral("text"), RecipeContentKind::LiteralPrompt, std::nullopt, pin,
         [] { return Issue::slotConflict(); }},
        {"a blank name", QStringLiteral(" \n "), QStringLiteral("text"), RecipeContentKind::LiteralPrompt,
         std::nullopt, std::nullopt, [] { return Issue::validation(RecipeValidationIssue::blankName()); }},
        {"an empty literal", QStringLiteral("Name"), QString(), RecipeContentKind::LiteralPrompt, std::nullopt,
         std::nullopt, [] { return Issue::content(RecipeContentIssue::emptyLiteral()); }},
        {"a template that does not parse", QStringLiteral("Name"), QStringLiteral("Hello {{name"),
         RecipeContentKind::SlotTemplate, std::nullopt, std::nullopt,
         [] {
             // Parsing the same text here gives the expected issue the parser's own error, so the
             // test does not have to spell out its details.
             auto parsed = RecipeTemplate::parse(QStringLiteral("Hello {{name"), 1);
             return Issue::templateIssue(parsed.error());
         }},
        {"a taken slot expected free", QStringLiteral("Name"), QStringLiteral("text"),
         RecipeContentKind::LiteralPrompt, slotOf(u'1'), std::nullopt, [] { return Issue::slotConflict(); }},
        {"a slot for a template", QStringLiteral("Name"), QStringLiteral("Hi {{you}}"),
         RecipeContentKind::SlotTemplate, slotOf(u'9'), std::nullopt, [] { return Issue::literalPromptRequired(); }},
    };
    auto store = open();
    const auto before = store->recipes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new counter for each case starts at zero. Connections from earlier cases stay on the
        // store, but each lambda shares ownership of its own counter, so it outlives the
        // SignalCount object.
        SignalCount listed(store.get(), &RecipeStore::recipesChanged);
        const auto created = create(*store, c.recipeName, c.text, c.kind, c.slot, c.expected);
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error(), c.issue());
        EXPECT_EQ(listed.count(), 0);
        EXPECT_EQ(store->recipes(), before);
        // A create can write to three tables, so all three are counted; a recipe left behind
        // without its revision or pin would show up here.
        EXPECT_EQ(count("recipes"), 2);
        EXPECT_EQ(count("recipe_revisions"), 2);
        EXPECT_EQ(count("recipe_slot_bindings"), 1);
        // A refused request is the caller's problem and not the storage's, so the health ends as
        // saved and nothing is logged as a storage issue.
        EXPECT_EQ(store->storageHealth(), persistentSaved());
    }
    EXPECT_EQ(storageLines(), 0);
}

TEST_F(RecipeStoreWritesTest, AProvenanceThatCannotBeWrittenIsRefusedWithoutFailingTheStorage)
{
    // A lone surrogate has no UTF-8 form.
    RecipeProvenance provenance;
    provenance.sourceKind = QStringLiteral("paletteOutput");
    provenance.sourceLabel = QStringLiteral("label ") + QChar(0xD800);
    auto store = open();
    Reply<Snapshot> reply;
    ASSERT_TRUE(store->createRecipe(QStringLiteral("Name"), QStringLiteral("text"), 1,
                                    RecipeContentKind::LiteralPrompt, std::nullopt, provenance, std::nullopt,
                                    std::nullopt, Uuid::generate(), kNow, reply.callback()));
    settle(*store);
    // Although the issue is a storage failure, its reason concerns the value and not the database,
    // and the health must not turn bad because of it.
    EXPECT_EQ(reply.issue(), Issue::storageFailure({StorageIssue::Operation::Write,
                                                    StorageIssue::Reason::UnrepresentableValue}));
    EXPECT_EQ(store->storageHealth(), persistentSaved());
    EXPECT_EQ(count("recipes"), 2);
    EXPECT_EQ(storageLines(), 0);
}

TEST_F(RecipeStoreWritesTest, TheLibrarysCapacitiesRefuseWithTheirLimit)
{
    // 200 recipes in all.
    seed(198);
    {
        // The inner scope destroys this store before the file is changed by hand; a new one is
        // opened on the result.
        auto store = open();
        const auto refused = create(*store, QStringLiteral("One too many"), QStringLiteral("text"),
                                    RecipeContentKind::LiteralPrompt);
        EXPECT_EQ(refused.error(), Issue::limitReached(RecipeStorageLimit::Recipes));
        EXPECT_EQ(store->recipes().size(), 200u);
    }
    // 2,000 revisions in all: the first seeded recipes get revisions 2 to 50
    // each, the last of them as many as are left.
    sql("DELETE FROM recipes WHERE name LIKE 'Recipe %' AND rowid > 42");
    // Deleting rows above 42 leaves the two fixture recipes and Recipe 1 to 40, with one revision
    // each: 42. Revisions 2 to 50 for 40 recipes would be 1,960 more, and the limit of 1,958
    // brings the total to exactly 2,000. Ordered by recipe, the first 39 take 39 * 49 = 1,911, so
    // Recipe 40 gets the remaining 47 and ends with 48.
    sql("WITH RECURSIVE n(v) AS (SELECT 2 UNION ALL SELECT v + 1 FROM n WHERE v < 50)\n"
        "INSERT INTO recipe_revisions(id, recipe_id, revision_number, template, syntax_version, created_at, "
        "content_kind)\n"
        "SELECT printf('%08d-0000-4000-A000-%012d', v, rr), rid, v, 'More ' || v, 1, 1, 'literalPrompt' FROM\n"
        "(SELECT r.id AS rid, r.rowid AS rr, n.v AS v FROM recipes r, n WHERE r.name LIKE 'Recipe %'\n"
        " ORDER BY r.rowid, n.v LIMIT 1958)");
    // This also confirms that the deleted recipes took their revisions with them; otherwise the
    // total would be 2,158 and the cases below would test the wrong limit.
    ASSERT_EQ(count("recipe_revisions"), 2000);
    auto store = open();
    Reply<std::vector<RecipeRevisionSummary>> full;
    ASSERT_TRUE(store->loadRevisions(seededID(1), full.callback()));
    settle(*store);
    // The list is newest first, so its front is revision 50, whose ID the append below must name
    // as the latest.
    ASSERT_EQ(full.value()->size(), 50u);

    struct Case {
        std::string name;
        Uuid recipe;
        Uuid latest;
        RecipeStorageLimit limit;
    };
    // The first recipe is at both limits, 50 of its own and 2,000 in all, and the limit per recipe
    // is the one reported. "Pinned" has a single revision, so only the total can refuse it.
    for (const Case& c : {Case{"a recipe with 50 revisions", seededID(1), full.value()->front().id,
                               RecipeStorageLimit::RevisionsPerRecipe},
                          Case{"a library with 2,000 revisions", pinned.recipe.id, pinned.revision.id,
                               RecipeStorageLimit::TotalRevisions}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(issueOf<RecipeAppendResult>(
                      [&](auto done) {
                          return store->appendRecipeRevision(c.recipe, c.latest, QStringLiteral("new text"), 1,
                                                             RecipeContentKind::LiteralPrompt, std::nullopt,
                                                             std::nullopt, kNow, done);
                      },
                      *store),
                  Issue::limitReached(c.limit));
    }
    // With 42 recipes there is room for another one, but its first revision would be number 2,001,
    // so a create is refused by the revision total as well.
    EXPECT_EQ(create(*store, QStringLiteral("New"), QStringLiteral("text"), RecipeContentKind::LiteralPrompt).error(),
              Issue::limitReached(RecipeStorageLimit::TotalRevisions));
    EXPECT_EQ(count("recipe_revisions"), 2000);
    EXPECT_EQ(store->storageHealth(), persistentSaved());
}

// ---- append ----

TEST_F(RecipeStoreWritesTest, AnAppendedRevisionMovesItsRecipeUpAndEmptiesTheRevisionList)
{
    // With this row the list is Newer, Pinned, Template, so the append has to carry the template
    // from third place to first.
    createDirectly(QStringLiteral("Newer"), QStringLiteral("newer"), RecipeContentKind::LiteralPrompt, Date(5000));
    auto store = open();
    ASSERT_EQ(store->recipes().back().id, templated.recipe.id);
    // The empty completion shows that a caller may load the list just for the store's own state,
    // without wanting a reply.
    ASSERT_TRUE(store->loadRevisions(templated.recipe.id, {}));
    settle(*store);
    ASSERT_EQ(store->revisionsState(), LoadState::loaded());

    Reply<RecipeAppendResult> reply;
    ASSERT_TRUE(store->appendRecipeRevision(templated.recipe.id, templated.revision.id, QStringLiteral("Bye {{name}}"),
                                            1, RecipeContentKind::SlotTemplate, QStringLiteral("farewells"),
                                            std::nullopt, kNow, reply.callback()));
    settle(*store);
    ASSERT_TRUE(reply.succeeded());
    EXPECT_EQ(reply.value()->kind, RecipeAppendResult::Kind::Appended);
    EXPECT_EQ(reply.value()->revision.revisionNumber, 2);
    EXPECT_EQ(reply.value()->revision.createdAt, kNow);
    EXPECT_EQ(store->recipes().front().id, templated.recipe.id);
    EXPECT_EQ(store->recipes().front().updatedAt, kNow);
    // The loaded summaries no longer match the recipe after the append, so the store drops them
    // and goes back to idle; whoever shows them has to load again.
    EXPECT_TRUE(store->revisionSummaries().empty());
    EXPECT_EQ(store->revisionsState(), LoadState::idle());

    // The next load reads the new revision.
    Reply<std::vector<RecipeRevisionSummary>> reloaded;
    ASSERT_TRUE(store->loadRevisions(templated.recipe.id, reloaded.callback()));
    settle(*store);
    ASSERT_EQ(reloaded.value()->size(), 2u);
    EXPECT_EQ(reloaded.value()->front().id, reply.value()->revision.id);
    // The list the worker keeps is the file's.
    auto stored = connection()->queryRecipes();
    // Comparing whole lists covers order as well as content, so a recipe moved to the wrong place
    // in memory would fail here.
    ASSERT_TRUE(succeeded(stored));
    EXPECT_EQ(*stored, store->recipes());
}

TEST_F(RecipeStoreWritesTest, AnAppendOfTheLatestContentChangesNothing)
{
    auto store = open();
    const auto before = store->recipes();
    SignalCount listed(store.get(), &RecipeStore::recipesChanged);
    Reply<RecipeAppendResult> reply;
    ASSERT_TRUE(store->appendRecipeRevision(pinned.recipe.id, pinned.revision.id, QStringLiteral("pinned text"), 1,
                                            RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, kNow,
                                            reply.callback()));
    settle(*store);
    ASSERT_TRUE(reply.succeeded());
    // The reply carries the existing revision instead of a new one. kNow is not applied either:
    // the list compared below includes updatedAt, so even a changed date would be noticed.
    EXPECT_EQ(*reply.value(), RecipeAppendResult::noChange(pinned.revision));
    EXPECT_EQ(listed.count(), 0);
    EXPECT_EQ(store->recipes(), before);
    EXPECT_EQ(count("recipe_revisions"), 2);
}

TEST_F(RecipeStoreWritesTest, ARefusedAppendWritesNothing)
{
    // The second revision goes straight into the file before the store opens, which makes
    // pinned.revision outdated and brings the total to three revisions.
    auto db = connection();
    const auto second = db->appendRecipeRevision(pinned.recipe.id, pinned.revision.id, QStringLiteral("second"), 1,
                                                 RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt,
                                                 Date(2000), Uuid::generate());
    ASSERT_TRUE(succeeded(second));
    auto store = open();
    struct Case {
        std::string name;
        Uuid recipe;
        Uuid expectedLatest;
        QString text;
        RecipeContentKind kind;
        Issue issue;
    };
    // Each case isolates its reason. The template case names the right latest revision, so only
    // the kind is wrong; the NUL case names the second revision, so only the text is. The unknown
    // recipe must be reported as not found and not as a revision conflict.
    const std::vector<Case> cases = {
        {"the caller edited an older revision", pinned.recipe.id, pinned.revision.id, QStringLiteral("third"),
         RecipeContentKind::LiteralPrompt, Issue::latestRevisionConflict()},
        {"another kind", templated.recipe.id, templated.revision.id, QStringLiteral("literal"),
         RecipeContentKind::LiteralPrompt, Issue::contentKindConflict()},
        {"an unknown recipe", Uuid::generate(), pinned.revision.id, QStringLiteral("third"),
         RecipeContentKind::LiteralPrompt, Issue::notFound()},
        {"text with NUL", pinned.recipe.id, second->revision.id, QStringLiteral("a") + QChar(u'\0'),
         RecipeContentKind::LiteralPrompt, Issue::content(RecipeContentIssue::literalContainsNUL())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(issueOf<RecipeAppendResult>(
                      [&](auto done) {
                          return store->appendRecipeRevision(c.recipe, c.expectedLatest, c.text, 1, c.kind,
                                                             std::nullopt, std::nullopt, kNow, done);
                      },
                      *store),
                  c.issue);
        EXPECT_EQ(count("recipe_revisions"), 3);
    }
    EXPECT_EQ(store->storageHealth(), persistentSaved());
}

// ---- rename and favourite ----

TEST_F(RecipeStoreWritesTest, RenamingTrimsTheNameAndMovesTheRecipeUp)
{
    auto store = open();
    ASSERT_EQ(store->recipes().back().id, templated.recipe.id);
    Reply<Recipe> renamed;
    ASSERT_TRUE(store->renameRecipe(templated.recipe.id, QStringLiteral("  Greeting  "), kNow, renamed.callback()));
    // A second rename while the first is in flight.
    Reply<Recipe> twice;
    // A refusal for a pending write skips the queue: the call returns false and the completion has
    // already run before anything is settled.
    EXPECT_FALSE(store->renameRecipe(templated.recipe.id, QStringLiteral("Other"), kNow, twice.callback()));
    EXPECT_EQ(twice.issue(), Issue::alreadyPending());
    settle(*store);
    ASSERT_TRUE(renamed.succeeded());
    EXPECT_EQ(renamed.value()->name, QStringLiteral("Greeting"));
    EXPECT_EQ(renamed.value()->updatedAt, kNow);
    EXPECT_EQ(store->recipes().front(), *renamed.value());

    // The limit is 80 graphemes, so 81 letters are the shortest plain name that is too long, and
    // the issue carries the limit itself.
    const std::vector<std::pair<QString, Issue>> refused = {
        {QStringLiteral("    "), Issue::validation(RecipeValidationIssue::blankName())},
        {QString(81, QLatin1Char('n')), Issue::validation(RecipeValidationIssue::nameTooManyGraphemes(80))},
    };
    for (const auto& [name, issue] : refused) {
        // The refused renames use kLater, so one that got through would put "Pinned" ahead of
        // "Greeting" and fail the check of the front recipe at the end.
        EXPECT_EQ(issueOf<Recipe>([&](auto done) { return store->renameRecipe(pinned.recipe.id, name, kLater, done); },
                                  *store),
                  issue);
    }
    EXPECT_EQ(issueOf<Recipe>(
                  [&](auto done) { return store->renameRecipe(Uuid::generate(), QStringLiteral("x"), kLater, done); },
                  *store),
              Issue::notFound());
    EXPECT_EQ(store->recipes().front().name, QStringLiteral("Greeting"));
}

TEST_F(RecipeStoreWritesTest, SettingTheFavouriteItAlreadyHasStillSucceedsAndMovesItUp)
{
    createDirectly(QStringLiteral("Starred"), QStringLiteral("text"), RecipeContentKind::LiteralPrompt, Date(5000));
    auto store = open();
    // The first step sets false on a recipe that is already false and must still count as a
    // change. After the second step two recipes share the date kNow, and the one just changed has
    // to come first. The third overtakes both with kLater.
    for (const auto& [id, favourite, date] : std::vector<std::tuple<Uuid, bool, Date>>{
             {templated.recipe.id, false, kNow}, {pinned.recipe.id, true, kNow}, {templated.recipe.id, true, kLater}}) {
        Reply<Recipe> reply;
        ASSERT_TRUE(store->setRecipeFavorite(id, favourite, date, reply.callback()));
        settle(*store);
        ASSERT_TRUE(reply.succeeded());
        EXPECT_EQ(reply.value()->isFavorite, favourite);
        EXPECT_EQ(store->recipes().front().id, id);
    }
    EXPECT_EQ(names(store->recipes()),
              (std::vector<QString>{QStringLiteral("Template"), QStringLiteral("Pinned"), QStringLiteral("Starred")}));
    EXPECT_EQ(issueOf<Recipe>([&](auto done) { return store->setRecipeFavorite(Uuid::generate(), true, kNow, done); },
                              *store),
              Issue::notFound());
}

// ---- delete ----

TEST_F(RecipeStoreWritesTest, DeletingAPinnedRecipeNeedsExactlyItsCurrentPins)
{
    auto db = connection();
    // The null expected binding claims slot 2 as free. The recipe now has two pins on the same
    // revision, so a confirmation can be incomplete, doubled or outdated.
    const auto second = db->assignRecipeSlot(slotOf(u'2'), pinned.recipe.id, pinned.revision.id, std::nullopt);
    ASSERT_TRUE(succeeded(second));
    // This copy keeps the ID and differs only in its slot, so a comparison by ID alone would
    // wrongly accept it.
    const RecipeSlotBinding moved{pin->id, slotOf(u'3'), pin->recipeID, pin->revisionID};
    auto store = open();
    struct Case {
        std::string name;
        std::optional<std::vector<RecipeSlotBinding>> confirmed;
        Issue issue;
    };
    // No confirmation and an empty one are different answers: the first asks the caller to
    // confirm, while the second claims that there are no pins and conflicts with the two that
    // exist. In the doubled case both real pins are present, and the extra entry alone causes the
    // refusal.
    const std::vector<Case> cases = {
        {"no confirmation", std::nullopt, Issue::bindingConfirmationRequired()},
        {"one pin missing", std::vector<RecipeSlotBinding>{*pin}, Issue::slotConflict()},
        {"one pin twice", std::vector<RecipeSlotBinding>{*pin, *pin, *second}, Issue::slotConflict()},
        {"a pin that moved", std::vector<RecipeSlotBinding>{moved, *second}, Issue::slotConflict()},
        {"an empty list", std::vector<RecipeSlotBinding>{}, Issue::slotConflict()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(issueOf<Uuid>([&](auto done) { return store->deleteRecipe(pinned.recipe.id, c.confirmed, done); },
                                *store),
                  c.issue);
        EXPECT_EQ(count("recipes"), 2);
        EXPECT_EQ(count("recipe_slot_bindings"), 2);
    }
    Reply<Uuid> deleted;
    // The pins are given with slot 2 before slot 1, and the same confirmation with an entry too
    // few or too many was refused above.
    ASSERT_TRUE(
        store->deleteRecipe(pinned.recipe.id, std::vector<RecipeSlotBinding>{*second, *pin}, deleted.callback()));
    settle(*store);
    EXPECT_EQ(deleted.value(), pinned.recipe.id);
    EXPECT_EQ(count("recipes"), 1);
    // The revision and both bindings disappear with their recipe; the one revision left belongs to
    // the template.
    EXPECT_EQ(count("recipe_revisions"), 1);
    EXPECT_EQ(count("recipe_slot_bindings"), 0);
    EXPECT_EQ(names(store->recipes()), std::vector<QString>{QStringLiteral("Template")});

    // Without pins, no confirmation is needed; a second delete finds nothing.
    ASSERT_TRUE(store->deleteRecipe(templated.recipe.id, std::vector<RecipeSlotBinding>{}, deleted.callback()));
    settle(*store);
    // The reply object is used again: each completion replaces the earlier value, so this is the
    // second delete's ID.
    EXPECT_EQ(deleted.value(), templated.recipe.id);
    EXPECT_EQ(issueOf<Uuid>([&](auto done) { return store->deleteRecipe(templated.recipe.id, std::nullopt, done); },
                            *store),
              Issue::notFound());
    EXPECT_TRUE(store->recipes().empty());
}

// ---- slots ----

TEST_F(RecipeStoreWritesTest, AssigningASlotChecksWhatTheCallerSawAndLeavesTheListAlone)
{
    auto store = open();
    SignalCount listed(store.get(), &RecipeStore::recipesChanged);
    struct Case {
        std::string name;
        RecipeSlot slot;
        Uuid recipe;
        Uuid revision;
        std::optional<RecipeSlotBinding> expected;
        Issue issue;
    };
    // Only the ID differs from the real pin. It stands for a slot that was pinned again to the
    // same revision after the caller had read it.
    const RecipeSlotBinding stale{Uuid::generate(), pin->slot, pin->recipeID, pin->revisionID};
    // The expectation is checked both ways: a taken slot thought free and a free slot thought
    // taken are both conflicts. The last two cases use the free slot 4 with a correct expectation,
    // so the revision itself has to be the reason.
    const std::vector<Case> cases = {
        {"taken since it was read", slotOf(u'1'), pinned.recipe.id, pinned.revision.id, std::nullopt,
         Issue::slotConflict()},
        {"expected taken but free", slotOf(u'4'), pinned.recipe.id, pinned.revision.id, *pin, Issue::slotConflict()},
        {"another binding expected", slotOf(u'1'), pinned.recipe.id, pinned.revision.id, stale, Issue::slotConflict()},
        {"a template revision", slotOf(u'4'), templated.recipe.id, templated.revision.id, std::nullopt,
         Issue::literalPromptRequired()},
        {"a revision of another recipe", slotOf(u'4'), templated.recipe.id, pinned.revision.id, std::nullopt,
         Issue::notFound()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(issueOf<RecipeSlotBinding>(
                      [&](auto done) {
                          return store->assignRecipeSlot(c.slot, c.recipe, c.revision, c.expected, done);
                      },
                      *store),
                  c.issue);
    }
    // Re-pinning the slot to the revision it holds makes a new binding.
    Reply<RecipeSlotBinding> repinned;
    ASSERT_TRUE(store->assignRecipeSlot(slotOf(u'1'), pinned.recipe.id, pinned.revision.id, pin, repinned.callback()));
    settle(*store);
    ASSERT_TRUE(repinned.succeeded());
    // The new ID is what makes the caller's old copy detectable: anyone still holding the earlier
    // pin now gets a slot conflict, though slot, recipe and revision are unchanged.
    EXPECT_NE(repinned.value()->id, pin->id);
    EXPECT_EQ(repinned.value()->slot, slotOf(u'1'));
    auto bindings = connection()->queryRecipeSlotBindings();
    ASSERT_TRUE(succeeded(bindings));
    // Exactly one binding means that the old one was replaced and not joined by another, and that
    // no refused case left a pin in slot 4.
    EXPECT_EQ(*bindings, std::vector<RecipeSlotBinding>{*repinned.value()});
    // The counter covers the whole test, including the successful assignment: pins are not part of
    // the recipe list, so changing them does not announce it.
    EXPECT_EQ(listed.count(), 0);
}

TEST_F(RecipeStoreWritesTest, UnassigningRemovesOnlyTheBindingTheCallerSaw)
{
    auto store = open();
    // The first binding differs from the stored one only by ID, the second names slot 8, which
    // holds nothing. Both are conflicts, so an already empty slot is not treated as success.
    const RecipeSlotBinding replaced{Uuid::generate(), pin->slot, pin->recipeID, pin->revisionID};
    const RecipeSlotBinding free{Uuid::generate(), slotOf(u'8'), pin->recipeID, pin->revisionID};
    for (const RecipeSlotBinding& binding : {replaced, free}) {
        EXPECT_EQ(issueOf<RecipeSlotBinding>([&](auto done) { return store->unassignRecipeSlot(binding, done); },
                                             *store),
                  Issue::slotConflict());
        EXPECT_EQ(count("recipe_slot_bindings"), 1);
    }
    Reply<RecipeSlotBinding> removed;
    ASSERT_TRUE(store->unassignRecipeSlot(*pin, removed.callback()));
    settle(*store);
    // The reply returns the removed binding itself. It equals the one read in setup, which also
    // shows that the two refused attempts left it untouched.
    EXPECT_EQ(removed.value(), pin);
    EXPECT_EQ(count("recipe_slot_bindings"), 0);
    EXPECT_EQ(store->storageHealth(), persistentSaved());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
