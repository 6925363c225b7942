/*
 * Tests the read side of RecipeStore: revision lists, exact revisions, palette queries and slot
 * pins. Recipes and pins are mostly written straight to the database before the store opens, so
 * the store meets them as existing data. A load returns whether it was accepted, and its answer
 * reaches a Reply either at once from memory or after settle() has let the pending work finish.
 * The tests keep three results apart: what each caller hears, what the store publishes as its
 * selection, and whether the storage counts as failed.
 */
#include "stores/RecipeStoreTesting.h"

#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test;

const Date kNow(900'000'000.0);

// One recipe "Chain" with three literal revisions, newest last.
class RecipeStoreReadsTest : public RecipeStoreTest {
protected:
    // Runs before any test opens a store, so both recipes are in the file when the store first
    // reads it.
    void SetUp() override
    {
        const auto created = createDirectly(QStringLiteral("Chain"), QStringLiteral("one"),
                                            RecipeContentKind::LiteralPrompt, Date(1000));
        chain = created.recipe.id;
        revisions.push_back(created.revision);
        auto db = connection();
        for (const char* text : {"two", "three"}) {
            // Each append names the revision before it, so the order of the texts matters. The
            // dates follow the number of revisions so far: 1001 for "two" and 1002 for "three",
            // after 1000 for "one".
            auto appended = db->appendRecipeRevision(chain, revisions.back().id, QString::fromLatin1(text), 1,
                                                     RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt,
                                                     Date(1000 + static_cast<double>(revisions.size())),
                                                     Uuid::generate());
            ASSERT_TRUE(succeeded(appended));
            revisions.push_back(appended->revision);
        }
        other = createDirectly(QStringLiteral("Other"), QStringLiteral("other text"), RecipeContentKind::LiteralPrompt,
                               Date(500));
    }

    Uuid chain;
    // Oldest first, so index 0 is "one" and index 2 is "three"; the store's own list runs the
    // other way.
    std::vector<RecipeRevision> revisions;
    // A second recipe with a single revision, so that its list differs from Chain's in length as
    // well as content.
    SQLiteDatabase::RecipeWithRevision other;
};

// ---- the revision list ----

TEST_F(RecipeStoreReadsTest, TheRevisionListIsPublishedNewestFirstAndThenAnsweredFromMemory)
{
    auto store = open();
    SignalCount published(store.get(), &RecipeStore::revisionSummariesChanged);
    Reply<std::vector<RecipeRevisionSummary>> first;
    ASSERT_TRUE(store->loadRevisions(chain, first.callback()));
    // The selection and the loading state change at once, before any answer has come.
    EXPECT_EQ(store->selectedRecipeID(), chain);
    EXPECT_EQ(store->revisionsState(), LoadState::loading());
    // A second load while the first is in flight.
    Reply<std::vector<RecipeRevisionSummary>> twice;
    // A repeat for the same recipe is turned away instead of joining the first. Its callback hears
    // alreadyPending straight away, and the load in flight is left alone.
    EXPECT_FALSE(store->loadRevisions(chain, twice.callback()));
    EXPECT_EQ(twice.issue(), Issue::alreadyPending());
    EXPECT_EQ(store->revisionsState(), LoadState::loading());
    settle(*store);

    ASSERT_TRUE(first.succeeded());
    std::vector<Uuid> ids;
    for (const auto& summary : *first.value()) {
        ids.push_back(summary.id);
    }
    EXPECT_EQ(ids, (std::vector<Uuid>{revisions[2].id, revisions[1].id, revisions[0].id}));
    EXPECT_EQ(store->revisionSummaries(), *first.value());
    EXPECT_EQ(store->revisionsState(), LoadState::loaded());
    // Only the finished list is announced; the refused second load adds no signal.
    EXPECT_EQ(published.count(), 1);

    Reply<std::vector<RecipeRevisionSummary>> again;
    EXPECT_TRUE(store->loadRevisions(chain, again.callback()));
    // Checked without a settle(), which shows that the callback ran inside the call.
    EXPECT_EQ(again.calls(), 1) << "not answered from memory";
    EXPECT_EQ(again.value(), first.value());
    // One entry for three calls: neither the refused load nor the one from memory reached the
    // worker.
    EXPECT_EQ(entries(Operation::Revisions), 1);
}

TEST_F(RecipeStoreReadsTest, ALaterSelectionWinsButEveryCallerHearsItsOwnList)
{
    auto store = open();
    std::vector<std::size_t> shown;
    // Records the length at every signal, so a list that was shown for a moment and then replaced
    // would still be caught.
    QObject::connect(store.get(), &RecipeStore::revisionSummariesChanged,
                     [&] { shown.push_back(store->revisionSummaries().size()); });
    Reply<std::vector<RecipeRevisionSummary>> a;
    Reply<std::vector<RecipeRevisionSummary>> b;
    ASSERT_TRUE(store->loadRevisions(chain, a.callback()));
    // Accepted although another load is in flight, because it is for a different recipe.
    ASSERT_TRUE(store->loadRevisions(other.recipe.id, b.callback()));
    settle(*store);
    ASSERT_TRUE(a.succeeded());
    // Losing the selection does not cancel the first load; its caller still gets all three
    // revisions.
    EXPECT_EQ(a.value()->size(), 3u);
    EXPECT_EQ(store->selectedRecipeID(), other.recipe.id);
    EXPECT_EQ(store->revisionSummaries(), *b.value());
    // Chain's three revisions were never shown.
    EXPECT_EQ(shown, std::vector<std::size_t>{1});
}

TEST_F(RecipeStoreReadsTest, AMissingRecipesListFailsWithNotFoundWithoutFailingTheStorage)
{
    auto store = open();
    Reply<std::vector<RecipeRevisionSummary>> missing;
    ASSERT_TRUE(store->loadRevisions(Uuid::generate(), missing.callback()));
    settle(*store);
    // A missing recipe is an answer, not a fault of the storage, so the revisions state fails
    // while the health stays saved.
    EXPECT_EQ(missing.issue(), Issue::notFound());
    EXPECT_EQ(store->revisionsState(), LoadState::failed(Issue::notFound()));
    EXPECT_EQ(store->storageHealth(), persistentSaved());
}

// ---- the exact revision ----

TEST_F(RecipeStoreReadsTest, AnExactRevisionIsPublishedWithTheWorkersRecipe)
{
    auto store = open();
    Reply<Snapshot> loaded;
    // The middle revision is used, so that a store returning the newest or the oldest would not
    // pass.
    ASSERT_TRUE(store->loadRevision(chain, revisions[1].id, loaded.callback()));
    EXPECT_EQ(store->revisionState(), LoadState::loading());
    settle(*store);
    ASSERT_TRUE(loaded.succeeded());
    EXPECT_EQ(loaded.value()->revision, revisions[1]);
    EXPECT_EQ(loaded.value()->recipe.name, QStringLiteral("Chain"));
    EXPECT_EQ(store->selectedSnapshot(), loaded.value());
    EXPECT_EQ(store->revisionState(), LoadState::loaded());

    // A rename does not change the loaded snapshot.
    ASSERT_TRUE(store->renameRecipe(chain, QStringLiteral("Renamed"), kNow, {}));
    settle(*store);
    // A snapshot keeps the recipe as it was at loading, so its name and text continue to belong
    // together after a rename.
    EXPECT_EQ(store->selectedSnapshot()->recipe.name, QStringLiteral("Chain"));
}

TEST_F(RecipeStoreReadsTest, AskingForTheLoadedSnapshotAnswersAtOnceAndMakesOtherLoadsStale)
{
    auto store = open();
    ASSERT_TRUE(store->loadRevision(chain, revisions[0].id, {}));
    settle(*store);
    Reply<Snapshot> inFlight;
    // Starts a load that will finish last, after the user has gone back to the first snapshot.
    ASSERT_TRUE(store->loadRevision(chain, revisions[2].id, inFlight.callback()));
    Reply<Snapshot> loaded;
    EXPECT_TRUE(store->loadRevision(chain, revisions[0].id, loaded.callback()));
    // Answered inside the call, while the other load is still in flight. The state returns to
    // loaded at once, as nothing is awaited for the selection any more.
    EXPECT_EQ(loaded.calls(), 1);
    EXPECT_EQ(loaded.value()->revision, revisions[0]);
    EXPECT_EQ(store->revisionState(), LoadState::loaded());
    settle(*store);
    // The overtaken caller gets its snapshot, but the selection stays on revision 0.
    EXPECT_TRUE(inFlight.succeeded());
    EXPECT_EQ(store->selectedSnapshot()->revision, revisions[0]) << "a stale load was published";
    // Two worker reads for three calls; the one answered from memory is not among them.
    EXPECT_EQ(entries(Operation::Revision), 2);
}

TEST_F(RecipeStoreReadsTest, ARevisionOfAnotherRecipeOrOfAVanishedRecipeIsNotFound)
{
    auto store = open();
    struct Case {
        std::string name;
        Uuid recipe;
        Uuid revision;
    };
    // Both ids have to match as a pair. In the first case each id exists, yet the revision belongs
    // to the other recipe.
    const std::vector<Case> cases = {
        {"another recipe's revision", chain, other.revision.id},
        {"an unknown revision", chain, Uuid::generate()},
        {"an unknown recipe", Uuid::generate(), revisions[0].id},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply<Snapshot> reply;
        ASSERT_TRUE(store->loadRevision(c.recipe, c.revision, reply.callback()));
        settle(*store);
        EXPECT_EQ(reply.issue(), Issue::notFound());
        EXPECT_EQ(store->revisionState(), LoadState::failed(Issue::notFound()));
    }
    // In the file, but not in the worker's list: the recipe half comes from that list.
    const auto late = createDirectly(QStringLiteral("Late"), QStringLiteral("text"), RecipeContentKind::LiteralPrompt,
                                     Date(2000));
    Reply<Snapshot> reply;
    ASSERT_TRUE(store->loadRevision(late.recipe.id, late.revision.id, reply.callback()));
    settle(*store);
    EXPECT_EQ(reply.issue(), Issue::notFound());
    EXPECT_EQ(store->storageHealth(), persistentSaved());
}

TEST_F(RecipeStoreReadsTest, WhileTheStorageIsFailedOnlyAnswersFromMemorySucceed)
{
    auto store = open();
    // Fill the memory with one list and one snapshot while reads still work; the calls after the
    // failure depend on them.
    Reply<std::vector<RecipeRevisionSummary>> listed;
    ASSERT_TRUE(store->loadRevisions(chain, listed.callback()));
    settle(*store);
    ASSERT_TRUE(store->loadRevision(chain, revisions[2].id, {}));
    settle(*store);
    // Any failing read will do to fail the storage. The bindings are used because they leave the
    // loaded list and snapshot in place.
    failOn(Operation::Bindings);
    ASSERT_TRUE(store->loadRecipeSlotBindings({}));
    settle(*store);
    ASSERT_EQ(store->storageHealth().issue(), kReadFailure);

    Reply<std::vector<RecipeRevisionSummary>> fromMemory;
    EXPECT_TRUE(store->loadRevisions(chain, fromMemory.callback()));
    EXPECT_EQ(fromMemory.value(), listed.value());
    Reply<Snapshot> exactFromMemory;
    EXPECT_TRUE(store->loadRevision(chain, revisions[2].id, exactFromMemory.callback()));
    EXPECT_TRUE(exactFromMemory.succeeded());

    Reply<Snapshot> exact;
    // Refused inside the call, so the issue is there without a settle(). The same recipe's
    // revision 2 was answered just above, as it was the loaded one.
    EXPECT_FALSE(store->loadRevision(chain, revisions[1].id, exact.callback()));
    EXPECT_EQ(exact.issue(), Issue::storageFailure(kReadFailure));
    EXPECT_EQ(store->revisionState(), LoadState::failed(Issue::storageFailure(kReadFailure)));
    Reply<std::vector<RecipeRevisionSummary>> list;
    // Chain's list is in memory but this one is not, so it would need the storage.
    EXPECT_FALSE(store->loadRevisions(other.recipe.id, list.callback()));
    EXPECT_EQ(list.issue(), Issue::storageFailure(kReadFailure));
    EXPECT_EQ(store->revisionsState(), LoadState::failed(Issue::storageFailure(kReadFailure)));
    // These three reads are refused as well while the storage is failed.
    for (const auto& refused : {
             store->searchPalette(QString(), {}), store->loadPaletteSnapshot(PaletteSavedPrompt{}, {}),
             store->loadRecipeSlotSnapshot(slotOf(u'1'), {})}) {
        EXPECT_FALSE(refused);
    }
}

// ---- the palette and slot reads ----

TEST_F(RecipeStoreReadsTest, ThePaletteListsPinnedPromptsForAnEmptyQueryAndRankedMatchesOtherwise)
{
    auto db = connection();
    // Pins the oldest revision on purpose: the palette must return the pinned one and not the
    // newest of the chain.
    ASSERT_TRUE(db->assignRecipeSlot(slotOf(u'1'), chain, revisions[0].id, std::nullopt));
    // A slot template, which may be stored but must not be offered in the palette.
    ASSERT_TRUE(db->createRecipe(QStringLiteral("Notes template"), QStringLiteral("{{notes}}"), 1,
                                 RecipeContentKind::SlotTemplate, std::nullopt, std::nullopt, Date(3000),
                                 Uuid::generate(), Uuid::generate(), std::nullopt, std::nullopt));
    auto store = open();

    Reply<std::vector<PaletteSavedPrompt>> pinned;
    Reply<std::vector<PaletteSavedPrompt>> matched;
    // Two palette reads in flight together.
    ASSERT_TRUE(store->searchPalette(QString(), pinned.callback()));
    ASSERT_TRUE(store->searchPalette(QStringLiteral("other"), matched.callback()));
    // Unlike a repeated revision list, a second palette read is accepted while the first is
    // pending, and each caller gets its own rows.
    EXPECT_EQ(store->pendingOperations().size(), 2u);
    settle(*store);

    ASSERT_TRUE(pinned.succeeded());
    ASSERT_EQ(pinned.value()->size(), 1u);
    // For an empty query only the pinned recipe is listed; "Other" has no pin and is absent.
    EXPECT_EQ(pinned.value()->front().revisionID, revisions[0].id);
    EXPECT_EQ(pinned.value()->front().slot(), slotOf(u'1'));
    ASSERT_TRUE(matched.succeeded());
    ASSERT_FALSE(matched.value()->empty());
    EXPECT_EQ(matched.value()->front().id, other.recipe.id);
    for (const auto& row : *matched.value()) {
        EXPECT_NE(row.name, QStringLiteral("Notes template")) << "a slot template was listed";
    }
}

TEST_F(RecipeStoreReadsTest, ARefusedPaletteQueryIsAValidationIssueThatNeverFailsTheStorage)
{
    auto store = open();
    struct Case {
        std::string name;
        QString query;
        RecipeValidationIssue issue;
    };
    const std::vector<Case> cases = {
        {"NUL", QStringLiteral("no") + QChar(u'\0') + QStringLiteral("tes"), RecipeValidationIssue::queryContainsNUL()},
        {"513 bytes", QString(513, QLatin1Char('n')), RecipeValidationIssue::queryTooManyBytes(512)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply<std::vector<PaletteSavedPrompt>> reply;
        // The call itself is accepted; the refusal arrives through the callback, once, after the
        // work has run.
        ASSERT_TRUE(store->searchPalette(c.query, reply.callback()));
        settle(*store);
        EXPECT_EQ(reply.calls(), 1);
        EXPECT_EQ(reply.issue(), Issue::validation(c.issue));
        EXPECT_EQ(store->storageHealth(), persistentSaved());
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("Recipe operation: paletteSearch category=rejected")));
    // A refused query is logged as an operation and must add no line about storage trouble.
    EXPECT_EQ(storageLines(), 0);
}

TEST_F(RecipeStoreReadsTest, APaletteRowLoadsOnlyWhileItsRecipeAndPinAreUnchanged)
{
    auto db = connection();
    const auto pin = db->assignRecipeSlot(slotOf(u'2'), chain, revisions[2].id, std::nullopt);
    ASSERT_TRUE(pin);
    auto store = open();
    Reply<std::vector<PaletteSavedPrompt>> rows;
    ASSERT_TRUE(store->searchPalette(QString(), rows.callback()));
    settle(*store);
    ASSERT_EQ(rows.value()->size(), 1u);
    // A copy of the row as the user saw it. It carries the binding, which is compared with the
    // slot's present state on loading.
    const PaletteSavedPrompt row = rows.value()->front();

    Reply<Snapshot> loaded;
    ASSERT_TRUE(store->loadPaletteSnapshot(row, loaded.callback()));
    settle(*store);
    ASSERT_TRUE(loaded.succeeded());
    EXPECT_EQ(loaded.value()->revision, revisions[2]);

    // Re-pinned meanwhile: the same slot now holds another binding.
    ASSERT_TRUE(db->assignRecipeSlot(slotOf(u'2'), chain, revisions[2].id, *pin));
    Reply<Snapshot> moved;
    ASSERT_TRUE(store->loadPaletteSnapshot(row, moved.callback()));
    settle(*store);
    // The row is refused although it would lead to the same text: what counts is that the pin is
    // unchanged.
    EXPECT_EQ(moved.issue(), Issue::slotConflict());

    PaletteSavedPrompt gone = row;
    // Without a binding there is no pin to conflict, so the unknown recipe id decides the result.
    gone.binding.reset();
    gone.id = Uuid::generate();
    Reply<Snapshot> missing;
    ASSERT_TRUE(store->loadPaletteSnapshot(gone, missing.callback()));
    settle(*store);
    EXPECT_EQ(missing.issue(), Issue::notFound());
    EXPECT_EQ(store->storageHealth(), persistentSaved());
}

TEST_F(RecipeStoreReadsTest, SlotReadsGiveTheBindingsInSlotOrderAndThePinnedSnapshot)
{
    auto db = connection();
    // Slot B is assigned before slot 3, so the order checked below cannot come from the order of
    // insertion.
    ASSERT_TRUE(db->assignRecipeSlot(slotOf(u'B'), other.recipe.id, other.revision.id, std::nullopt));
    ASSERT_TRUE(db->assignRecipeSlot(slotOf(u'3'), chain, revisions[1].id, std::nullopt));
    auto store = open();

    Reply<std::vector<RecipeSlotBinding>> bindings;
    ASSERT_TRUE(store->loadRecipeSlotBindings(bindings.callback()));
    Reply<std::optional<Snapshot>> pinned;
    Reply<std::optional<Snapshot>> free;
    ASSERT_TRUE(store->loadRecipeSlotSnapshot(slotOf(u'3'), pinned.callback()));
    // Three slot reads may be pending together, and a free slot is asked for like any other.
    ASSERT_TRUE(store->loadRecipeSlotSnapshot(slotOf(u'4'), free.callback()));
    settle(*store);

    ASSERT_TRUE(bindings.succeeded());
    ASSERT_EQ(bindings.value()->size(), 2u);
    EXPECT_EQ((*bindings.value())[0].slot, slotOf(u'3'));
    EXPECT_EQ((*bindings.value())[1].slot, slotOf(u'B'));
    ASSERT_TRUE(pinned.succeeded());
    ASSERT_TRUE(pinned.value()->has_value());
    // The first star opens the reply's value and the second the optional snapshot inside it.
    EXPECT_EQ((**pinned.value()).revision, revisions[1]);
    EXPECT_EQ((**pinned.value()).recipe.id, chain);
    ASSERT_TRUE(free.succeeded());
    // A free slot is a success with an empty value, not a notFound issue.
    EXPECT_EQ(*free.value(), std::nullopt);
}

TEST_F(RecipeStoreReadsTest, ASlotPinnedToADamagedRevisionFailsTheStorage)
{
    // The pin is made while the revision is still intact, and the row is changed afterwards with
    // plain SQL.
    ASSERT_TRUE(connection()->assignRecipeSlot(slotOf(u'5'), chain, revisions[0].id, std::nullopt));
    // The condition uses the upper-case form of the id; it must match the stored text, or the
    // update would change no row.
    sql("UPDATE recipe_revisions SET template = '' WHERE id = '" + revisions[0].id.upperText().toStdString() + "'");
    auto store = open();
    Reply<std::optional<Snapshot>> pinned;
    ASSERT_TRUE(store->loadRecipeSlotSnapshot(slotOf(u'5'), pinned.callback()));
    settle(*store);
    EXPECT_EQ(pinned.issue(), Issue::storageFailure(kReadFailure));
    // A pin that leads to a damaged row counts as a failure of the storage, unlike a missing
    // recipe, which leaves the health saved.
    EXPECT_EQ(store->storageHealth().issue(), kReadFailure);
    EXPECT_TRUE(logs.contains(QStringLiteral("Recipe operation: slotSnapshot category=failed")));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
