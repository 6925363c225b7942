#include "services/workspace/RecipeLibraryStateTesting.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test;

RecipeSlot pinSlot(const char* text)
{
    return *RecipeSlot::fromRawValue(QString::fromLatin1(text));
}

// "Notes" with three literal revisions, its first pinned to slot 2; "Other",
// a literal pinned to slot 1.
class RecipeLibraryMetadataTest : public RecipeLibraryStateTest {
protected:
    void SetUp() override
    {
        revisions = createChain(QStringLiteral("Notes"), pinSlot("2"));
        notes = revisions.front().recipeID;
        const auto pinned = createDirectly(QStringLiteral("Other"), QStringLiteral("other"),
                                           RecipeContentKind::LiteralPrompt, Date(900), pinSlot("1"));
        other = pinned.recipe.id;
        otherRevision = pinned.revision.id;
        openLibrary();
    }

    Uuid rev(int number) const { return revisions.at(static_cast<size_t>(number - 1)).id; }

    // The recipe as the file holds it now.
    std::optional<Recipe> stored(const Uuid& id) { return connection()->queryRecipe(id).value_or(std::nullopt); }
    std::vector<RecipeSlotBinding> storedPins()
    {
        return connection()->queryRecipeSlotBindings().value_or(std::vector<RecipeSlotBinding>{});
    }

    Uuid notes;
    std::vector<RecipeRevision> revisions;
    Uuid other;
    Uuid otherRevision;
};

TEST_F(RecipeLibraryMetadataTest, RenameStoresTheTrimmedNameAndARefusalKeepsTheTypedText)
{
    show(notes, rev(3));
    ASSERT_EQ(library->nameDraft(), u"Notes");
    const struct {
        const char* name;
        QString typed;
        std::optional<Issue> issue;
        QString storedName;
    } cases[] = {
        {"blank", QStringLiteral(" \t\n"), Issue::validation(RecipeValidationIssue::blankName()),
         QStringLiteral("Notes")},
        {"tooLong", QString(81, QLatin1Char('x')), Issue::validation(RecipeValidationIssue::nameTooManyGraphemes(80)),
         QStringLiteral("Notes")},
        {"nul", QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"),
         Issue::validation(RecipeValidationIssue::nameContainsNUL()), QStringLiteral("Notes")},
        {"trimmed", QStringLiteral("  Weekly notes \r\n"), std::nullopt, QStringLiteral("Weekly notes")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        clock.advance(std::chrono::seconds(1));
        library->setNameDraft(row.typed);
        ASSERT_TRUE(library->renameSelected());
        EXPECT_TRUE(library->isMetadataPending());
        EXPECT_FALSE(library->renameSelected());  // one write at a time
        settle(*store);
        EXPECT_FALSE(library->isMetadataPending());
        EXPECT_EQ(library->metadataIssue(), row.issue);
        EXPECT_EQ(library->nameDraft(), row.issue ? row.typed : row.storedName);
        EXPECT_EQ(library->selectedRecipe()->name, row.storedName);
        EXPECT_EQ(stored(notes)->name, row.storedName);
    }
    EXPECT_EQ(stored(notes)->updatedAt, clock.now());
    EXPECT_EQ(library->snapshot()->revision.id, rev(3));  // the selection stays
}

// "Recipe action failed. Recipe name cannot be empty." goes once a name is
// typed into the field; nothing is written until Rename.
TEST_F(RecipeLibraryMetadataTest, ARefusedNameIsNoLongerReportedOnceAValidNameIsTyped)
{
    show(notes, rev(1));
    library->setNameDraft(QStringLiteral(" "));
    ASSERT_TRUE(library->renameSelected());
    settle(*store);
    ASSERT_EQ(library->metadataIssue(), Issue::validation(RecipeValidationIssue::blankName()));

    library->setNameDraft(QStringLiteral("  "));
    EXPECT_EQ(library->metadataIssue(), Issue::validation(RecipeValidationIssue::blankName()));
    library->setNameDraft(QStringLiteral("Weekly notes"));
    EXPECT_EQ(library->metadataIssue(), std::nullopt);
    EXPECT_EQ(stored(notes)->name, QStringLiteral("Notes"));
}

TEST_F(RecipeLibraryMetadataTest, FavouriteFlipsWhatTheStoreListsOneWriteAtATime)
{
    show(notes, rev(1));
    for (const bool expected : {true, false}) {
        ASSERT_TRUE(library->toggleSelectedFavorite());
        EXPECT_FALSE(library->toggleSelectedFavorite());  // a quick second press finds the first in flight
        EXPECT_FALSE(library->canDelete());
        EXPECT_FALSE(library->canManageBindings());
        settle(*store);
        EXPECT_EQ(library->selectedRecipe()->isFavorite, expected);
        EXPECT_EQ(stored(notes)->isFavorite, expected);
        EXPECT_EQ(library->nameDraft(), u"Notes");
        EXPECT_EQ(library->metadataIssue(), std::nullopt);
    }

    // Nothing selected: nothing to change.
    library->selectRecipe(std::nullopt);
    EXPECT_FALSE(library->toggleSelectedFavorite());
    EXPECT_FALSE(library->renameSelected());
}

TEST_F(RecipeLibraryMetadataTest, AWriteRefusedAtOnceIsShownAndNotLeftPending)
{
    show(notes, rev(1));
    // Another window's write holds the recipe's key.
    Reply<Recipe> elsewhere;
    ASSERT_TRUE(store->setRecipeFavorite(notes, true, Date(2000), elsewhere.callback()));
    library->setNameDraft(QStringLiteral("Renamed"));
    EXPECT_FALSE(library->renameSelected());
    EXPECT_EQ(library->metadataIssue(), Issue::alreadyPending());
    EXPECT_FALSE(library->isMetadataPending());
    EXPECT_EQ(library->nameDraft(), u"Renamed");
    settle(*store);
    EXPECT_EQ(stored(notes)->name, u"Notes");
}

TEST_F(RecipeLibraryMetadataTest, AnAnswerForAnEarlierSelectionIsStoredButNotShown)
{
    // B selected meanwhile; then A again after B, which is a new selection of A too.
    for (const bool backToNotes : {false, true}) {
        SCOPED_TRACE(backToNotes ? "back to the same recipe" : "another recipe");
        show(notes, rev(1));
        library->setNameDraft(QString());  // refused by the store
        ASSERT_TRUE(library->renameSelected());
        library->selectRecipe(other);
        if (backToNotes) {
            library->selectRecipe(notes);
        }
        EXPECT_TRUE(library->isMetadataPending());  // until its answer comes
        settle(*store);
        EXPECT_FALSE(library->isMetadataPending());
        EXPECT_EQ(library->metadataIssue(), std::nullopt);
        EXPECT_EQ(library->nameDraft(), backToNotes ? u"Notes" : u"Other");
        library->selectRecipe(std::nullopt);
    }

    show(notes, rev(1));
    library->setNameDraft(QStringLiteral("Stored anyway"));
    ASSERT_TRUE(library->renameSelected());
    library->selectRecipe(other);
    settle(*store);
    EXPECT_EQ(stored(notes)->name, u"Stored anyway");
    EXPECT_EQ(library->nameDraft(), u"Other");
}

TEST_F(RecipeLibraryMetadataTest, DeleteAsksFirstListingThePinsThenRemovesTheRecipeWithThem)
{
    EXPECT_FALSE(library->requestDelete());  // nothing selected
    show(notes, rev(2));
    // Raising the delete question drops a pending slot question, and the other way round.
    ASSERT_TRUE(library->requestAssignSelectedRevision(pinSlot("1")));
    ASSERT_TRUE(library->bindingConfirmation());
    ASSERT_TRUE(library->requestDelete());
    EXPECT_EQ(library->bindingConfirmation(), std::nullopt);

    const RecipeLibraryState::DeleteConfirmation asked = *library->deleteConfirmation();
    EXPECT_EQ(asked.recipe, *library->selectedRecipe());
    EXPECT_EQ(asked.revisionCount, 3);
    ASSERT_EQ(asked.bindings.size(), 1u);
    EXPECT_EQ(asked.bindings[0].slot, pinSlot("2"));
    EXPECT_EQ(asked.bindings[0].revisionID, rev(1));

    // A stale id neither cancels nor confirms.
    const Uuid stale = Uuid::generate();
    library->cancelDelete(stale);
    EXPECT_FALSE(library->confirmDelete(stale));
    EXPECT_EQ(library->deleteConfirmation(), asked);
    library->cancelDelete(asked.id);
    EXPECT_EQ(library->deleteConfirmation(), std::nullopt);
    EXPECT_FALSE(library->confirmDelete(asked.id));

    ASSERT_TRUE(library->requestDelete());
    const Uuid confirmationID = library->deleteConfirmation()->id;
    ASSERT_TRUE(library->confirmDelete(confirmationID));
    EXPECT_EQ(library->deleteConfirmation(), std::nullopt);
    EXPECT_TRUE(library->isMetadataPending());
    EXPECT_FALSE(library->requestAssignSelectedRevision(pinSlot("5")));
    settle(*store);

    EXPECT_EQ(library->metadataIssue(), std::nullopt);
    EXPECT_EQ(library->selectedRecipeID(), std::nullopt);
    EXPECT_EQ(library->nameDraft(), QString());
    EXPECT_EQ(names(store->recipes()), (std::vector<QString>{QStringLiteral("Other")}));
    EXPECT_EQ(stored(notes), std::nullopt);
    EXPECT_TRUE(connection()->queryRecipeRevisions(notes).value_or(std::vector<RecipeRevisionSummary>{}).empty());
    // The pins were read again: the released slot is unused, the other recipe's pin stays.
    EXPECT_EQ(library->slotLabel(pinSlot("2")), QString::fromUtf8("Slot 2 \u00B7 Unused"));
    EXPECT_EQ(library->slotLabel(pinSlot("1")), QString::fromUtf8("Slot 1 \u00B7 Other \u00B7 Revision 1"));
    ASSERT_EQ(storedPins().size(), 1u);
    EXPECT_EQ(storedPins()[0].recipeID, other);
}

TEST_F(RecipeLibraryMetadataTest, ADeleteIsRefusedWhenAPinWasAddedAfterTheQuestion)
{
    show(notes, rev(3));
    ASSERT_TRUE(library->requestDelete());
    const Uuid confirmationID = library->deleteConfirmation()->id;

    // Another window pins revision 3 to slot 5 before the user confirms.
    Reply<RecipeSlotBinding> pinned;
    ASSERT_TRUE(store->assignRecipeSlot(pinSlot("5"), notes, rev(3), std::nullopt, pinned.callback()));
    settle(*store);
    ASSERT_TRUE(pinned.succeeded());

    ASSERT_TRUE(library->confirmDelete(confirmationID));
    settle(*store);
    EXPECT_EQ(library->metadataIssue(), Issue::slotConflict());
    EXPECT_EQ(library->bindingsState(), LoadState::failed(Issue::slotConflict()));
    EXPECT_EQ(library->selectedRecipeID(), notes);
    EXPECT_FALSE(library->canDelete());  // until the pins are read again
    EXPECT_FALSE(library->requestDelete());
    // Nothing was deleted: the recipe, its revisions and both its pins stay.
    EXPECT_EQ(stored(notes)->name, u"Notes");
    EXPECT_EQ(connection()->queryRecipeRevisions(notes)->size(), 3u);
    EXPECT_EQ(storedPins().size(), 3u);

    // Read again, the refusal is no longer news ("Reload Slots" succeeded),
    // the question lists both pins and the delete goes through.
    library->reloadBindings();
    settle(*store);
    EXPECT_EQ(library->metadataIssue(), std::nullopt);
    ASSERT_TRUE(library->requestDelete());
    EXPECT_EQ(library->deleteConfirmation()->bindings.size(), 2u);
    ASSERT_TRUE(library->confirmDelete(library->deleteConfirmation()->id));
    settle(*store);
    EXPECT_EQ(library->metadataIssue(), std::nullopt);
    EXPECT_EQ(stored(notes), std::nullopt);
    ASSERT_EQ(storedPins().size(), 1u);
    EXPECT_EQ(storedPins()[0].recipeID, other);
}

TEST_F(RecipeLibraryMetadataTest, DeleteWaitsForLoadedRevisionsAndPinsAndForEveryWriteToEnd)
{
    library->selectRecipe(notes);
    EXPECT_FALSE(library->canDelete());  // revisions and pins still loading
    EXPECT_FALSE(library->requestDelete());
    settle(*store);
    ASSERT_TRUE(library->canDelete());

    library->reloadBindings();
    EXPECT_FALSE(library->canDelete());  // pins loading
    settle(*store);

    ASSERT_TRUE(library->requestAssignSelectedRevision(pinSlot("7")));
    EXPECT_FALSE(library->canDelete());  // a pin being written
    settle(*store);
    ASSERT_TRUE(library->canDelete());

    // A question raised before another write started cannot be confirmed while it runs.
    ASSERT_TRUE(library->requestDelete());
    const Uuid confirmationID = library->deleteConfirmation()->id;
    ASSERT_TRUE(library->toggleSelectedFavorite());
    EXPECT_FALSE(library->canDelete());
    EXPECT_FALSE(library->confirmDelete(confirmationID));
    EXPECT_TRUE(library->deleteConfirmation());  // it stays for a later try
    settle(*store);

    // Another recipe selected: the question is gone.
    library->selectRecipe(other);
    EXPECT_FALSE(library->confirmDelete(confirmationID));
    settle(*store);

    // A store that can no longer save refuses before asking.
    ASSERT_TRUE(library->canDelete());
    failOn(Operation::Favorite);
    ASSERT_TRUE(library->toggleSelectedFavorite());
    settle(*store);
    EXPECT_EQ(library->metadataIssue()->kind(), Issue::Kind::StorageFailure);
    EXPECT_FALSE(store->canPersist());
    EXPECT_FALSE(library->canDelete());
    EXPECT_FALSE(library->requestDelete());
    EXPECT_EQ(stored(other)->isFavorite, false);
}

TEST_F(RecipeLibraryMetadataTest, ADeleteAnsweredAfterAnotherSelectionChangesNothingShown)
{
    show(notes, rev(1));
    ASSERT_TRUE(library->requestDelete());
    ASSERT_TRUE(library->confirmDelete(library->deleteConfirmation()->id));
    library->selectRecipe(other);
    settle(*store);
    EXPECT_FALSE(library->isMetadataPending());
    EXPECT_EQ(library->selectedRecipeID(), other);
    EXPECT_EQ(library->snapshot()->revision.id, otherRevision);
    EXPECT_EQ(stored(notes), std::nullopt);  // the store deleted it all the same
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
