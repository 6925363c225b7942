/*
 * Drives the recipe library's selection and list status over a real store, and checks what the
 * library shows at each stage of a load. A test starts operations through the library or the
 * store, looks at the state while they are still pending, then calls settle to deliver the answers
 * and looks again. Selecting a recipe reads its revision list first and then one revision, so many
 * tests turn on which of the two answers arrives, is late, is refused or fails. The selection
 * request ID and the store's operation counts show when a call had no effect or joined a load
 * already running.
 */
#include "services/workspace/RecipeLibraryStateTesting.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test;
using Field = RecipeLibraryState::Field;
using Status = RecipeLibraryState::Status;

// "Chain" with three literal revisions and "Other" with one slot template.
class RecipeLibrarySelectionTest : public RecipeLibraryStateTest {
protected:
    // Both recipes are written before openLibrary, so the library starts over a store that already
    // lists them and a selection can take its name at once.
    void SetUp() override
    {
        revisions = createChain(QStringLiteral("Chain"));
        // The revisions of a chain share one recipe ID, so the first one supplies it.
        chain = revisions.front().recipeID;
        const auto made = createDirectly(QStringLiteral("Other"), QStringLiteral("Hi {{who}}"),
                                         RecipeContentKind::SlotTemplate, Date(500));
        other = made.recipe.id;
        otherRevision = made.revision.id;
        openLibrary();
    }

    // Turns a revision number, which counts from 1, into an index: rev(3) reads revisions[2]. A
    // number outside the chain makes at() throw, rev(0) included, because -1 becomes a very large
    // size_t.
    Uuid rev(int number) const { return revisions.at(static_cast<size_t>(number - 1)).id; }

    Uuid chain;
    // Kept oldest first, the reverse of the order in which the library lists them.
    std::vector<RecipeRevision> revisions;
    Uuid other;
    Uuid otherRevision;
};

// Follows one selection through its two loads, with the checks before settle covering what is
// known while the answers are outstanding.
TEST_F(RecipeLibrarySelectionTest, ARecipeLoadsItsRevisionsThenTheLatestRevisionsExactText)
{
    EXPECT_EQ(library->selectedRecipeID(), std::nullopt);
    EXPECT_EQ(library->revisionsState(), LoadState::idle());
    EXPECT_TRUE(store->pendingOperations().empty());  // nothing loads before a selection

    library->selectRecipe(chain);
    // The name comes from the recipe list, so it is there before any revision has been read.
    EXPECT_EQ(library->nameDraft(), QStringLiteral("Chain"));
    EXPECT_EQ(library->revisionsState(), LoadState::loading());
    // Selecting a recipe also starts reading the slot bindings, which belong to the whole library
    // and not to this recipe.
    EXPECT_TRUE(store->pendingOperations().contains(PendingKey::bindings()));
    EXPECT_FALSE(library->canEditRevision());
    // The count is nullopt rather than 0 while the list is unread, so a loading recipe can't be
    // taken for one without revisions.
    EXPECT_EQ(library->knownRevisionCount(), std::nullopt);
    settle(*store);

    EXPECT_EQ(ids(library->revisions()), (std::vector<Uuid>{rev(3), rev(2), rev(1)}));  // as the store delivers them
    EXPECT_EQ(library->revisionsState(), LoadState::loaded());
    EXPECT_EQ(library->latestRevisionID(), rev(3));
    // No revision was chosen, so the library picks the latest one itself and loads it.
    EXPECT_EQ(library->selectedRevisionID(), rev(3));
    EXPECT_EQ(library->revisionState(), LoadState::loaded());
    // The lines below dereference the snapshot, so the test must stop here if there is none.
    ASSERT_TRUE(library->snapshot());
    EXPECT_EQ(library->snapshot()->revision, revisions[2]);
    EXPECT_EQ(library->snapshot()->recipe.name, QStringLiteral("Chain"));
    EXPECT_EQ(library->knownRevisionCount(), 3);
    EXPECT_TRUE(library->canEditRevision());
    EXPECT_EQ(library->bindingsState(), LoadState::loaded());
}

TEST_F(RecipeLibrarySelectionTest, SelectingTheSelectedRecipeAgainChangesNothingAndNoneClearsWithoutLoading)
{
    library->selectRecipe(chain);
    settle(*store);
    const Uuid stamp = library->selectionRequestID();
    // Recording begins after the first load has settled, so the zero expected below speaks for the
    // repeated selection alone.
    recordNotifications();
    library->selectRecipe(chain);
    EXPECT_EQ(notificationCount(), 0);
    // An unchanged request ID shows that the repeat was not treated as a new selection, which
    // would have made answers to the earlier one stale.
    EXPECT_EQ(library->selectionRequestID(), stamp);
    EXPECT_TRUE(store->pendingOperations().empty());

    // Clearing resets the list, the revision, the snapshot and the name draft at once, with no
    // settle needed.
    library->selectRecipe(std::nullopt);
    EXPECT_EQ(library->selectedRecipeID(), std::nullopt);
    EXPECT_EQ(library->selectedRevisionID(), std::nullopt);
    EXPECT_TRUE(library->revisions().empty());
    EXPECT_EQ(library->snapshot(), std::nullopt);
    EXPECT_EQ(library->revisionsState(), LoadState::idle());
    EXPECT_EQ(library->revisionState(), LoadState::idle());
    EXPECT_EQ(library->nameDraft(), QString());
    EXPECT_TRUE(store->pendingOperations().empty());
    EXPECT_EQ(store->selectedRecipeID(), std::nullopt);  // the store's selection follows
    EXPECT_EQ(notifications(Field::SelectedRecipeID), 1);
    EXPECT_EQ(notifications(Field::Bindings), 0);  // the bindings are left as they are
}

TEST_F(RecipeLibrarySelectionTest, TheNameDraftStartsFromTheListedNameOfTheSelection)
{
    recordNotifications();
    // The draft is already empty without a selection, so setting it to empty is no change and
    // notifies nobody.
    library->setNameDraft(QString());
    EXPECT_EQ(notificationCount(), 0);
    library->selectRecipe(other);
    EXPECT_EQ(library->nameDraft(), QStringLiteral("Other"));
    library->setNameDraft(QStringLiteral("Typed"));
    library->setNameDraft(QStringLiteral("Typed"));
    // The two are the change to "Other" made by the selection and the first "Typed"; the second
    // "Typed" equals the draft and adds none.
    EXPECT_EQ(notifications(Field::NameDraft), 2);
    library->selectRecipe(Uuid::generate());  // not listed by the store
    EXPECT_EQ(library->nameDraft(), QString());
    EXPECT_EQ(library->selectedRecipe(), std::nullopt);
    settle(*store);
    // An unlisted ID is still accepted as the selection; the store's answer is what turns the load
    // into a failure.
    EXPECT_EQ(library->revisionsState(), LoadState::failed(Issue::notFound()));
}

// Two selections are made without a settle between them, so the answer for the first recipe
// arrives when the second is already selected.
TEST_F(RecipeLibrarySelectionTest, ALateListOfAnEarlierSelectionIsDropped)
{
    library->selectRecipe(chain);
    library->selectRecipe(other);
    settle(*store);
    EXPECT_EQ(library->selectedRecipeID(), other);
    EXPECT_EQ(ids(library->revisions()), std::vector<Uuid>{otherRevision});
    EXPECT_EQ(library->selectedRevisionID(), otherRevision);
    // The snapshot has to belong to the second recipe too; a list applied to the wrong selection
    // would have loaded a revision of the chain.
    EXPECT_EQ(library->snapshot()->recipe.id, other);

    // The dropped load left no entry behind, so the recipe loads again.
    library->selectRecipe(chain);
    EXPECT_TRUE(store->pendingOperations().contains(PendingKey::revisions(chain)));
    settle(*store);
    EXPECT_EQ(library->selectedRevisionID(), rev(3));
    EXPECT_TRUE(library->canEditRevision());
}

TEST_F(RecipeLibrarySelectionTest, OnlyTheNewestRevisionChoiceIsAppliedAndRepeatedChoicesJoinTheLoadInFlight)
{
    library->selectRecipe(chain);
    settle(*store);

    library->selectRevision(rev(2));
    EXPECT_EQ(library->revisionState(), LoadState::loading());
    // The old snapshot is dropped as soon as another revision is chosen, so the text of revision 3
    // is not shown under revision 2.
    EXPECT_EQ(library->snapshot(), std::nullopt);
    // Revision 2 is still loading here, so its answer arrives under an outdated choice and must
    // not be applied.
    library->selectRevision(rev(1));
    settle(*store);
    EXPECT_EQ(library->selectedRevisionID(), rev(1));
    EXPECT_EQ(library->snapshot()->revision, revisions[0]);

    // Choosing revision 2 again while its first load runs starts no second
    // load: the first one's answer is applied under the newest stamp.
    const int lists = entries(Operation::Revisions);
    // The counts are taken once the earlier loads have settled, so only the three choices below
    // can raise them.
    const int loads = entries(Operation::Revision);
    library->selectRevision(rev(2));
    library->selectRevision(rev(3));
    library->selectRevision(rev(2));
    settle(*store);
    // Three choices make two loads: one for revision 2, one for revision 3, and the third choice
    // waits for the load of revision 2 that is already running.
    EXPECT_EQ(entries(Operation::Revision), loads + 2);
    EXPECT_EQ(entries(Operation::Revisions), lists);  // nothing had to be read again
    EXPECT_EQ(library->selectedRevisionID(), rev(2));
    EXPECT_EQ(library->revisionState(), LoadState::loaded());
    ASSERT_TRUE(library->snapshot());
    EXPECT_EQ(library->snapshot()->revision, revisions[1]);
}

// Covers both ways a revision can be missing from the list: no list at all, and the list of a
// different recipe.
TEST_F(RecipeLibrarySelectionTest, ARevisionNotInTheLoadedListIsIgnored)
{
    library->selectRevision(rev(1));  // no recipe selected
    EXPECT_EQ(library->selectedRevisionID(), std::nullopt);
    library->selectRecipe(chain);
    settle(*store);
    const Uuid stamp = library->selectionRequestID();
    library->selectRevision(otherRevision);
    EXPECT_EQ(library->selectedRevisionID(), rev(3));
    // The request ID stays as it was, so an ignored choice does not invalidate the selection's own
    // answers.
    EXPECT_EQ(library->selectionRequestID(), stamp);
}

TEST_F(RecipeLibrarySelectionTest, ReloadingReadsTheListAgainAndKeepsTheSelectedRevision)
{
    library->selectRecipe(chain);
    settle(*store);
    // Revision 2 is chosen because it is not the latest; after the reload, a selection that fell
    // back to the default would show up as revision 3.
    library->selectRevision(rev(2));
    settle(*store);
    const int reads = entries(Operation::Revisions);

    library->reloadSelection();
    EXPECT_TRUE(library->revisions().empty());
    EXPECT_EQ(library->snapshot(), std::nullopt);
    EXPECT_EQ(library->revisionsState(), LoadState::loading());
    // The revision is idle and not loading because its read starts only once the new list has
    // arrived.
    EXPECT_EQ(library->revisionState(), LoadState::idle());
    settle(*store);
    EXPECT_EQ(entries(Operation::Revisions), reads + 1);  // not the store's cached summaries
    EXPECT_EQ(library->selectedRevisionID(), rev(2));
    EXPECT_EQ(library->snapshot()->revision, revisions[1]);
    EXPECT_TRUE(library->canEditRevision());
}

TEST_F(RecipeLibrarySelectionTest, ReloadingADeletedRecipeFailsBothLoadsAndKeepsTheSelection)
{
    library->selectRecipe(chain);
    // The recipe is loaded in full before it is deleted, so the library holds a list and a
    // snapshot that the store no longer backs.
    settle(*store);
    // Another window deletes the saved prompt.
    Reply<Uuid> deleted;
    ASSERT_TRUE(store->deleteRecipe(chain, std::nullopt, deleted.callback()));
    settle(*store);
    ASSERT_TRUE(deleted.succeeded());
    // Editing is closed even before a reload, although the revision had been loaded.
    EXPECT_FALSE(library->canEditRevision());  // the store no longer lists the recipe

    library->reloadSelection();
    settle(*store);
    EXPECT_EQ(library->revisionsState(), LoadState::failed(Issue::notFound()));
    // With no list there is no revision to read, so the revision takes over the list's failure
    // instead of staying idle or loading.
    EXPECT_EQ(library->revisionState(), LoadState::failed(Issue::notFound()));
    EXPECT_EQ(library->selectedRecipeID(), chain);
    EXPECT_EQ(library->selectedRevisionID(), rev(3));
    // The selected revision is kept from before, but the latest one is derived from the list, and
    // that is now missing.
    EXPECT_EQ(library->latestRevisionID(), std::nullopt);
}

// Fails one operation at a time. A failed list leaves nothing to load a revision from, while a
// failed revision leaves the list usable.
TEST_F(RecipeLibrarySelectionTest, AFailedListFailsBothLoadsAndAFailedRevisionOnlyItsOwn)
{
    const struct {
        const char* name;
        Operation failing;
        LoadState::Kind listKind;
    } cases[] = {
        {"list", Operation::Revisions, LoadState::Kind::Failed},
        {"revision", Operation::Revision, LoadState::Kind::Loaded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The library is built over the store, so it has to go before the store does.
        library.reset();
        store.reset();
        // Clearing comes before openLibrary, so the failure set by the previous case can't reach
        // the new store.
        clearFailures();
        openLibrary();
        // Set after opening, so the failure meets the selection's loads.
        failOn(c.failing);
        library->selectRecipe(chain);
        settle(*store);
        EXPECT_EQ(library->revisionsState().kind(), c.listKind);
        // An ASSERT, because the next line dereferences the issue that a failed state carries.
        ASSERT_EQ(library->revisionState().kind(), LoadState::Kind::Failed);
        EXPECT_EQ(library->revisionState().issue()->kind(), Issue::Kind::StorageFailure);
        if (c.listKind == LoadState::Kind::Failed) {
            // Both states carry the same issue, so the two parts of the screen can't give
            // different reasons.
            EXPECT_EQ(library->revisionsState(), library->revisionState());
        }
        EXPECT_EQ(library->snapshot(), std::nullopt);
        EXPECT_FALSE(library->canEditRevision());
    }
}

// The store takes one read per key at a time. A library that finds the key taken must wait and
// then read for itself, since the other caller's answer does not reach it.
TEST_F(RecipeLibrarySelectionTest, AListAnotherCallerIsReadingIsReadAgainOnceItsKeyIsFree)
{
    Reply<std::vector<RecipeRevisionSummary>> elsewhere;
    ASSERT_TRUE(store->loadRevisions(chain, elsewhere.callback()));
    library->selectRecipe(chain);
    // Refused at once as already pending: nothing is shown, the load waits.
    EXPECT_EQ(library->revisionsState(), LoadState::loading());
    settle(*store);
    ASSERT_TRUE(elsewhere.succeeded());
    // The key is free by now, but the library has not been told, so its load still waits.
    EXPECT_EQ(library->revisionsState(), LoadState::loading());
    EXPECT_TRUE(library->revisions().empty());

    // The screen reports the change of the store's pending operations.
    const int reads = entries(Operation::Revisions);
    library->resumeDeferredReload();
    settle(*store);
    // One more read proves that the waiting load really ran after the resume.
    EXPECT_EQ(entries(Operation::Revisions), reads + 1);
    EXPECT_EQ(library->revisionsState(), LoadState::loaded());
    EXPECT_EQ(library->selectedRevisionID(), rev(3));
    EXPECT_TRUE(library->canEditRevision());
}

TEST_F(RecipeLibrarySelectionTest, ARevisionAnotherCallerIsReadingIsReadAgainWithItsList)
{
    // Set up before any load starts, because this test does not call resumeDeferredReload itself
    // and relies on the library being told when the pending operations change.
    followPendingOperations();
    Reply<RecipeStore::Snapshot> elsewhere;
    // Revision 3 is the latest, the one the library will pick by itself, so its key is already
    // taken when the list arrives.
    ASSERT_TRUE(store->loadRevision(chain, rev(3), elsewhere.callback()));
    library->selectRecipe(chain);
    // The list arrives before the other caller's revision: the revision's key is taken.
    // Once the other caller's answer frees the key, the whole selection is read again.
    deliverNewestFirst();
    EXPECT_TRUE(store->pendingOperations().contains(PendingKey::revisions(chain)));
    EXPECT_EQ(library->selectedRevisionID(), rev(3));
    EXPECT_EQ(library->revisionState(), LoadState::loading());  // nothing shown of the refusal
    EXPECT_EQ(library->snapshot(), std::nullopt);

    settle(*store);
    ASSERT_TRUE(elsewhere.succeeded());
    EXPECT_EQ(library->selectedRevisionID(), rev(3));
    EXPECT_EQ(library->revisionState(), LoadState::loaded());
    EXPECT_EQ(library->snapshot()->revision, revisions[2]);
    EXPECT_TRUE(library->canEditRevision());
}

TEST_F(RecipeLibrarySelectionTest, AParkedLoadOfAnEarlierChoiceNeverRuns)
{
    Reply<RecipeStore::Snapshot> elsewhere;
    ASSERT_TRUE(store->loadRevision(chain, rev(3), elsewhere.callback()));
    library->selectRecipe(chain);
    deliverNewestFirst();  // revision 3 parks
    // The newer choice replaces the parked load, whose key becomes free during the settle below.
    library->selectRevision(rev(1));
    settle(*store);
    EXPECT_EQ(library->snapshot()->revision, revisions[0]);

    const int lists = entries(Operation::Revisions);
    library->resumeDeferredReload();
    settle(*store);
    // An unchanged count shows that the resume found nothing left to read; a parked load that had
    // survived would have read the list again and raised it.
    EXPECT_EQ(entries(Operation::Revisions), lists);
    EXPECT_EQ(library->selectedRevisionID(), rev(1));
    EXPECT_EQ(library->snapshot()->revision, revisions[0]);
}

TEST_F(RecipeLibrarySelectionTest, TheEditableSelectionUsesTheStoresCurrentRecord)
{
    library->selectRecipe(chain);
    settle(*store);
    Reply<Recipe> renamed;
    // The rename goes through the store directly, so the library's loaded snapshot was built under
    // the old name.
    ASSERT_TRUE(store->renameRecipe(chain, QStringLiteral("Renamed"), Date(2000), renamed.callback()));
    settle(*store);
    EXPECT_EQ(library->selectedRecipe()->name, QStringLiteral("Renamed"));
    // The loaded revision is shown, and acted on, under the name it has now.
    EXPECT_EQ(library->snapshot()->recipe, *library->selectedRecipe());
    EXPECT_EQ(library->snapshot()->revision.recipeID, chain);
    EXPECT_TRUE(library->canEditRevision());
}

TEST_F(RecipeLibrarySelectionTest, AnswersAfterTheModelIsGoneDoNothing)
{
    library->selectRecipe(chain);
    // Destroyed with its reads still in flight, so their answers arrive for a library that no
    // longer exists.
    library.reset();
    settle(*store);
    // The store still finishes the operations and frees their keys, whether or not anyone is left
    // to take the answers.
    EXPECT_TRUE(store->pendingOperations().empty());
}

TEST_F(RecipeLibrarySelectionTest, AppearingSearchesAgainReloadsTheBindingsAndResumesAParkedLoad)
{
    Reply<std::vector<RecipeRevisionSummary>> elsewhere;
    ASSERT_TRUE(store->loadRevisions(chain, elsewhere.callback()));
    library->selectRecipe(chain);
    // This settle answers the other caller only; the library's own load stays parked until appear
    // is called.
    settle(*store);
    EXPECT_EQ(library->revisionsState(), LoadState::loading());

    // One call has three effects: a new search, a new read of the bindings and the resumed load.
    library->appear();
    EXPECT_EQ(store->searchState(), LoadState::loading());
    EXPECT_EQ(library->bindingsState(), LoadState::loading());
    settle(*store);
    EXPECT_EQ(library->revisionsState(), LoadState::loaded());
    EXPECT_TRUE(library->canEditRevision());
}

// ---- the list's status ----

class RecipeLibraryStatusTest : public RecipeLibraryStateTest {};

// Takes the status through empty, results, loading, no matches and failed, using a fresh store
// where the saved content has to differ.
TEST_F(RecipeLibraryStatusTest, FollowsTheStoresSearch)
{
    openLibrary();
    EXPECT_EQ(library->status(), Status::empty());  // nothing saved yet
    // The library and the store are both closed before the next recipe is written, so the reopened
    // store lists it from the start.
    library.reset();
    store.reset();

    createDirectly(QStringLiteral("Alpha"), QStringLiteral("a"), RecipeContentKind::LiteralPrompt, Date(10));
    openLibrary();
    EXPECT_EQ(library->status(), Status::results());
    // A search returns an issue only when it is refused, so nullopt means that it has started.
    ASSERT_EQ(store->search(QStringLiteral("zzz"), false), std::nullopt);
    EXPECT_EQ(library->status(), Status::loading());
    settle(*store);
    EXPECT_EQ(library->status(), Status::noMatches());

    library.reset();
    store = RecipeStore::unavailable();
    // Built by hand because openLibrary would open a working store. The old library was reset
    // first, before its store was replaced.
    library = std::make_unique<RecipeLibraryState>(*store);
    EXPECT_EQ(library->status().kind, Status::Kind::Failed);
    EXPECT_EQ(library->status().issue->kind(), Issue::Kind::StorageFailure);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
