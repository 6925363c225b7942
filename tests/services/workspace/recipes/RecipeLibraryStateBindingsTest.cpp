/*
 * Exercises how the recipe library model pins saved recipe revisions to slots, moves and releases
 * them, using a fixture whose store already holds three recipes and two pins. A request on a free
 * slot goes straight to the store, while one that alters an occupied slot first raises a question
 * that must be confirmed by its id. Store answers arrive later, so most tests check the model once
 * right after the call and again after settle() has let the answers through. Several tests call
 * the store directly to play a second window, which makes the model's view stale or keeps a key
 * busy.
 */
#include "services/workspace/RecipeLibraryStateTesting.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test;
using Action = RecipeLibraryState::BindingConfirmation::Action;
using Field = RecipeLibraryState::Field;

RecipeSlot slot(const char* text)
{
    // The result is dereferenced unchecked, so the text must be one that fromRawValue accepts,
    // such as "0", "7" or "A".
    return *RecipeSlot::fromRawValue(QString::fromLatin1(text));
}

// "Notes" with three literal revisions, its first pinned to slot 2; "Other",
// a literal pinned to slot 1; "Template", a slot template pinned nowhere.
class RecipeLibraryBindingsTest : public RecipeLibraryStateTest {
protected:
    void SetUp() override
    {
        // The recipes and pins are written before openLibrary(), so the model opens on a store
        // that already holds them. Slot 2 is pinned before slot 1 on purpose or not, but the first
        // test relies on the list not following that order.
        revisions = createChain(QStringLiteral("Notes"), slot("2"));
        notes = revisions.front().recipeID;
        const auto pinned = createDirectly(QStringLiteral("Other"), QStringLiteral("other"),
                                           RecipeContentKind::LiteralPrompt, Date(900), slot("1"));
        other = pinned.recipe.id;
        otherRevision = pinned.revision.id;
        const auto filled = createDirectly(QStringLiteral("Template"), QStringLiteral("Hi {{who}}"),
                                           RecipeContentKind::SlotTemplate, Date(800));
        templateRecipe = filled.recipe.id;
        templateRevision = filled.revision.id;
        openLibrary();
    }

    // Counts from one, like the revision numbers in the labels: rev(3) reads index 2. With 0 the
    // index wraps to a huge value, and at() throws for it just as it does for 4.
    Uuid rev(int number) const { return revisions.at(static_cast<size_t>(number - 1)).id; }

    Uuid notes;
    std::vector<RecipeRevision> revisions;
    Uuid other;
    Uuid otherRevision;
    Uuid templateRecipe;
    Uuid templateRevision;
};

TEST_F(RecipeLibraryBindingsTest, EveryBindingLoadsWithTheRevisionBehindItsSlot)
{
    library->reloadBindings();
    EXPECT_EQ(library->bindingsState(), LoadState::loading());
    // While the list is being read nobody knows which slots are free, so none is suggested.
    EXPECT_EQ(library->suggestedSlot(), std::nullopt);
    settle(*store);

    ASSERT_EQ(library->bindings().size(), 2u);
    // Slot 2 was pinned first during set-up, yet slot 1 leads the list, so the order comes from
    // the slot and not from the time of pinning.
    EXPECT_EQ(library->bindings()[0].slot, slot("1"));  // as the store delivers them
    EXPECT_EQ(library->bindingsState(), LoadState::loaded());
    ASSERT_EQ(library->slotSnapshots().size(), 2u);
    // A pin holds one exact revision: slot 2 still yields revision 1 although Notes has gone on to
    // revision 3.
    EXPECT_EQ(library->slotSnapshots().at(slot("2")).revision, revisions[0]);
    EXPECT_EQ(library->bindingIssue(), std::nullopt);
    EXPECT_EQ(library->suggestedSlot(), slot("3"));  // 1–9, then 0

    const struct {
        const char* slot;
        const char* label;
    } labels[] = {
        {"1", "Slot 1 \u00B7 Other \u00B7 Revision 1"},
        {"2", "Slot 2 \u00B7 Notes \u00B7 Revision 1"},
        {"0", "Slot 0 \u00B7 Unused"},
        {"Z", "Slot Z \u00B7 Unused"},
    };
    for (const auto& c : labels) {
        SCOPED_TRACE(c.slot);
        // The labels contain a middle dot, which takes two bytes in UTF-8. Reading them with
        // fromLatin1 would turn it into two characters and the comparison would fail.
        EXPECT_EQ(library->slotLabel(slot(c.slot)), QString::fromUtf8(c.label));
    }
}

TEST_F(RecipeLibraryBindingsTest, PinningTheSelectedRevisionToAFreeSlotWritesAtOnce)
{
    show(notes, rev(3));
    ASSERT_TRUE(library->canManageBindings());
    ASSERT_TRUE(library->requestAssignSelectedRevision(slot("7")));
    // Slot 7 is free, so there is nothing to overwrite and no question to ask. The true result
    // only means that the write has started; its outcome is known after settle().
    EXPECT_TRUE(library->isBindingPending());
    EXPECT_FALSE(library->canManageBindings());  // one change at a time
    EXPECT_EQ(library->bindingConfirmation(), std::nullopt);
    settle(*store);

    EXPECT_FALSE(library->isBindingPending());
    EXPECT_EQ(library->bindingNotice(), QString::fromUtf8("Slot 7 pins \u201CNotes\u201D revision 3."));
    EXPECT_EQ(library->binding(slot("7"))->revisionID, rev(3));  // the bindings were read again
    EXPECT_EQ(library->slotLabel(slot("7")), QString::fromUtf8("Slot 7 \u00B7 Notes \u00B7 Revision 3"));
    std::vector<RecipeSlot> selected;
    // Only pins of the selected recipe are listed, so slot 1, which belongs to Other, is left out.
    for (const RecipeSlotBinding& binding : library->selectedBindings()) {
        selected.push_back(binding.slot);
    }
    EXPECT_EQ(selected, (std::vector<RecipeSlot>{slot("2"), slot("7")}));
}

TEST_F(RecipeLibraryBindingsTest, PinningWhatASlotAlreadyPinsWritesNothing)
{
    show(notes, rev(1));
    // False means here that no write was started, not that something failed. The notice tells the
    // user why nothing happened.
    EXPECT_FALSE(library->requestAssignSelectedRevision(slot("2")));
    EXPECT_EQ(library->bindingNotice(), QStringLiteral("Slot 2 already pins this exact revision."));
    EXPECT_FALSE(library->isBindingPending());
    EXPECT_EQ(library->bindingConfirmation(), std::nullopt);
    EXPECT_TRUE(store->pendingOperations().empty());
}

// A slot notice speaks of the selected recipe and revision: it stays while
// they are shown and goes when another one is selected.
TEST_F(RecipeLibraryBindingsTest, ASlotNoticeGoesWhenAnotherRecipeOrRevisionIsSelected)
{
    show(notes, rev(3));
    ASSERT_TRUE(library->requestAssignSelectedRevision(slot("7")));
    settle(*store);
    ASSERT_EQ(library->bindingNotice(), QString::fromUtf8("Slot 7 pins \u201CNotes\u201D revision 3."));
    // Reading the same selection again must not count as a new selection, or the notice would
    // vanish before the user has read it.
    library->reloadSelection();
    settle(*store);
    EXPECT_TRUE(library->bindingNotice()) << "the same revision is shown again";
    library->selectRevision(rev(2));
    EXPECT_EQ(library->bindingNotice(), std::nullopt);
    settle(*store);

    // Slot 2 already pins revision 1, so asking for it again gives a notice without any write,
    // which shows that this kind of notice is cleared as well.
    library->selectRevision(rev(1));
    settle(*store);
    EXPECT_FALSE(library->requestAssignSelectedRevision(slot("2")));
    ASSERT_TRUE(library->bindingNotice());
    library->selectRecipe(other);
    EXPECT_EQ(library->bindingNotice(), std::nullopt);
}

TEST_F(RecipeLibraryBindingsTest, AnOccupiedSlotChangesOnlyAfterItsConfirmation)
{
    // Each case starts from the pins the one before left.
    const struct {
        const char* name;
        int selected;
        const char* slot;
        bool move;  // through the move of a slot of the selected recipe
        Action action;
        // Depends on the order of the rows. Slot 2 starts on revision 1, the second row moves it
        // to revision 3, and so the third row finds revision 3 as the previous one when it moves
        // the slot to revision 2. Swapping rows means changing these values.
        Uuid previousRevision;
    } cases[] = {
        {"another recipe's slot", 3, "1", false, Action::Replace, otherRevision},
        {"another revision of this recipe", 3, "2", false, Action::Update, rev(1)},
        {"moved to the selected revision", 2, "2", true, Action::Update, rev(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(notes, rev(c.selected));
        const RecipeSlotBinding before = *library->binding(slot(c.slot));
        ASSERT_TRUE(c.move ? library->requestUpdateSlotToSelectedRevision(before)
                           : library->requestAssignSelectedRevision(slot(c.slot)));
        ASSERT_TRUE(library->bindingConfirmation());
        // Copied, because confirmBinding() clears the question, and the id passed to it should not
        // live inside what that call removes.
        const auto confirmation = *library->bindingConfirmation();
        EXPECT_EQ(confirmation.action, c.action);
        EXPECT_EQ(confirmation.binding, before);
        // The action follows from the recipe behind the slot: a different recipe gives Replace,
        // another revision of the selected one gives Update.
        EXPECT_EQ(confirmation.previous.revision.id, c.previousRevision);
        EXPECT_EQ(confirmation.replacement->revision.id, rev(c.selected));
        EXPECT_FALSE(library->isBindingPending());
        EXPECT_TRUE(store->pendingOperations().empty());  // nothing written yet

        ASSERT_TRUE(library->confirmBinding(confirmation.id));
        EXPECT_EQ(library->bindingConfirmation(), std::nullopt);
        settle(*store);
        EXPECT_EQ(library->bindingIssue(), std::nullopt);
        EXPECT_EQ(library->bindingNotice(), QStringLiteral("Slot %1 pins \u201CNotes\u201D revision %2.")
                                                .arg(QString::fromLatin1(c.slot))
                                                .arg(c.selected));
        EXPECT_EQ(library->binding(slot(c.slot))->recipeID, notes);
        EXPECT_EQ(library->binding(slot(c.slot))->revisionID, rev(c.selected));
    }
}

TEST_F(RecipeLibraryBindingsTest, MovingASlotAsksOnlyForASlotOfTheSelectedRecipeOnAnotherRevision)
{
    show(notes, rev(1));
    EXPECT_FALSE(library->requestUpdateSlotToSelectedRevision(*library->binding(slot("2"))));  // same revision
    EXPECT_FALSE(library->requestUpdateSlotToSelectedRevision(*library->binding(slot("1"))));  // another recipe
    RecipeSlotBinding unknown = *library->binding(slot("2"));
    unknown.id = Uuid::generate();
    // Revision 1 would be refused anyway because slot 2 already pins it. With revision 2 selected
    // the move would be allowed, so the refusal below can only come from the unknown id.
    library->selectRevision(rev(2));
    settle(*store);
    EXPECT_FALSE(library->requestUpdateSlotToSelectedRevision(unknown));  // not a binding as loaded
    EXPECT_EQ(library->bindingConfirmation(), std::nullopt);
}

TEST_F(RecipeLibraryBindingsTest, ASlotWhoseRevisionIsStillLoadingCannotBeChanged)
{
    show(notes, rev(3));
    library->reloadBindings();
    store->flush();
    // The list arrives; the slots' own reads are still out.
    for (auto& delivery : takeDeliveries()) {
        // Running the answers taken so far hands the list to the model, which then asks for each
        // slot's snapshot. Those new reads are not part of this batch, so the model stays between
        // the two steps.
        delivery();
    }
    EXPECT_EQ(library->bindingsState(), LoadState::loaded());
    EXPECT_TRUE(library->slotSnapshots().empty());
    EXPECT_EQ(library->slotLabel(slot("1")), QString::fromUtf8("Slot 1 \u00B7 Other \u00B7 Revision loading"));
    EXPECT_TRUE(library->canAssign(slot("5")));  // a free slot needs no snapshot
    EXPECT_FALSE(library->canAssign(slot("1")));
    // The question shows what the slot pinned before, and that comes from the snapshot. Until it
    // has arrived, an occupied slot can be neither replaced, moved nor released.
    EXPECT_FALSE(library->requestAssignSelectedRevision(slot("1")));
    EXPECT_FALSE(library->requestUpdateSlotToSelectedRevision(*library->binding(slot("2"))));
    EXPECT_FALSE(library->requestUnassign(*library->binding(slot("1"))));
    EXPECT_EQ(library->bindingConfirmation(), std::nullopt);

    settle(*store);
    EXPECT_TRUE(library->canAssign(slot("1")));
}

TEST_F(RecipeLibraryBindingsTest, AConfirmationOvertakenByAnotherWindowFailsAndBlocksUntilAReload)
{
    show(notes, rev(3));
    ASSERT_TRUE(library->requestAssignSelectedRevision(slot("1")));
    const Uuid confirmationID = library->bindingConfirmation()->id;
    // Another window pins slot 1 to Notes revision 2 meanwhile.
    Reply<RecipeSlotBinding> moved;
    // The caller passes the binding it believes is in the slot. The model's question was built on
    // the same old binding, so after this write its own expectation no longer matches what is
    // stored.
    ASSERT_TRUE(store->assignRecipeSlot(slot("1"), notes, rev(2), library->binding(slot("1")), moved.callback()));
    settle(*store);
    ASSERT_TRUE(moved.succeeded());

    // Accepted, since the id is right and nothing is in flight; the conflict only shows when the
    // store answers.
    ASSERT_TRUE(library->confirmBinding(confirmationID));
    settle(*store);
    EXPECT_EQ(library->bindingIssue(), Issue::slotConflict());
    EXPECT_EQ(library->bindingsState(), LoadState::failed(Issue::slotConflict()));
    EXPECT_EQ(library->bindingNotice(), std::nullopt);
    EXPECT_FALSE(library->canManageBindings());
    // Even free slot 5 is refused, because after a conflict the whole list counts as outdated
    // until it is read again.
    EXPECT_FALSE(library->requestAssignSelectedRevision(slot("5")));

    library->reloadBindings();
    settle(*store);
    EXPECT_EQ(library->bindingIssue(), std::nullopt);
    // The other window's pin has survived: the confirmed change did not overwrite it.
    EXPECT_EQ(library->binding(slot("1"))->revisionID, rev(2));
    EXPECT_TRUE(library->canManageBindings());
}

TEST_F(RecipeLibraryBindingsTest, ASlotThatMovedBetweenTheListAndItsReadIsAConflict)
{
    show(notes, rev(3));
    library->reloadBindings();
    // The list read is finished with slot 1 still on Other, but its answer has not been delivered.
    // The write below therefore gets in before the model asks for the slot's snapshot.
    store->flush();
    // Another window moves slot 1 after the list was read but before its slot is.
    Reply<RecipeSlotBinding> moved;
    ASSERT_TRUE(store->assignRecipeSlot(slot("1"), notes, rev(2), library->binding(slot("1")), moved.callback()));
    deliverNewestFirst();
    settle(*store);
    ASSERT_TRUE(moved.succeeded());
    EXPECT_EQ(library->bindingIssue(), Issue::slotConflict());
    // The snapshot names Notes revision 2 while the list says Other, so it is not kept. The
    // conflict costs slot 1 its snapshot but leaves that of slot 2 in place.
    EXPECT_FALSE(library->slotSnapshots().contains(slot("1")));
    EXPECT_EQ(library->slotLabel(slot("1")), QString::fromUtf8("Slot 1 \u00B7 Other \u00B7 Revision loading"));
    EXPECT_FALSE(library->canAssign(slot("1")));
    EXPECT_TRUE(library->slotSnapshots().contains(slot("2")));
}

TEST_F(RecipeLibraryBindingsTest, ReloadsAskedForDuringAReadCollapseIntoOneMoreRead)
{
    const int reads = entries(Operation::Bindings);
    library->reloadBindings();
    library->reloadBindings();
    library->reloadBindings();
    settle(*store);
    // The first call starts a read and the two that follow share one repeat after it, which makes
    // two reads instead of three.
    EXPECT_EQ(entries(Operation::Bindings), reads + 2);
    EXPECT_EQ(library->bindingsState(), LoadState::loaded());

    // The store busy with the bindings for another caller: the reload waits
    // for the screen's report of the freed key.
    Reply<std::vector<RecipeSlotBinding>> elsewhere;
    ASSERT_TRUE(store->loadRecipeSlotBindings(elsewhere.callback()));
    library->reloadBindings();
    EXPECT_EQ(library->bindingsState(), LoadState::loaded());
    settle(*store);
    // This one extra read belongs to the other caller. The model's own reload is remembered but
    // does not start by itself.
    EXPECT_EQ(entries(Operation::Bindings), reads + 3);
    library->resumeDeferredReload();
    settle(*store);
    EXPECT_EQ(entries(Operation::Bindings), reads + 4);
    // The deferred reload was used up by the call before, so resuming again reads nothing and the
    // count stays at four.
    library->resumeDeferredReload();
    settle(*store);
    EXPECT_EQ(entries(Operation::Bindings), reads + 4);
}

TEST_F(RecipeLibraryBindingsTest, ASlotTemplateIsNeverPinnedButAnySlotCanBeReleased)
{
    show(templateRecipe, templateRevision);
    EXPECT_FALSE(library->canManageBindings());
    EXPECT_FALSE(library->requestAssignSelectedRevision(slot("5")));

    const RecipeSlotBinding pinned = *library->binding(slot("1"));
    // Releasing a slot does not depend on the selection: the pin belongs to Other while Template
    // is selected.
    ASSERT_TRUE(library->requestUnassign(pinned));
    const auto confirmation = *library->bindingConfirmation();
    EXPECT_EQ(confirmation.action, Action::Unassign);
    EXPECT_EQ(confirmation.previous.recipe.id, other);
    EXPECT_EQ(confirmation.replacement, std::nullopt);
    ASSERT_TRUE(library->confirmBinding(confirmation.id));
    EXPECT_TRUE(library->isBindingPending());
    settle(*store);
    EXPECT_EQ(library->bindingNotice(), QStringLiteral("Slot 1 is unassigned. The saved prompt remains."));
    EXPECT_EQ(library->binding(slot("1")), std::nullopt);
    EXPECT_EQ(library->slotLabel(slot("1")), QString::fromUtf8("Slot 1 \u00B7 Unused"));
    EXPECT_TRUE(std::ranges::any_of(store->recipes(), [&](const Recipe& recipe) { return recipe.id == other; }));
}

TEST_F(RecipeLibraryBindingsTest, AConfirmationIsCarriedOutOnlyByItsOwnIDWhileNothingElseIsInFlight)
{
    show(notes, rev(3));
    ASSERT_TRUE(library->requestAssignSelectedRevision(slot("1")));
    const auto confirmation = *library->bindingConfirmation();

    EXPECT_FALSE(library->confirmBinding(Uuid::generate()));
    library->cancelBinding(Uuid::generate());
    EXPECT_EQ(library->bindingConfirmation(), confirmation);

    // A pin of a free slot starts while the question is up.
    ASSERT_TRUE(library->requestAssignSelectedRevision(slot("9")));
    // The id is right, but the pin of slot 9 is still being written and only one change may run at
    // a time. The question stays up, so it can be answered later.
    EXPECT_FALSE(library->confirmBinding(confirmation.id));
    EXPECT_EQ(library->bindingConfirmation(), confirmation);
    settle(*store);

    library->cancelBinding(confirmation.id);
    EXPECT_EQ(library->bindingConfirmation(), std::nullopt);
    EXPECT_FALSE(library->confirmBinding(confirmation.id));

    // Choosing another revision drops a question, too.
    ASSERT_TRUE(library->requestAssignSelectedRevision(slot("1")));
    library->selectRevision(rev(2));
    EXPECT_EQ(library->bindingConfirmation(), std::nullopt);
}

TEST_F(RecipeLibraryBindingsTest, AChangeRefusedAtOnceLeavesNothingPending)
{
    show(notes, rev(3));
    // Another caller holds slot 9's key.
    Reply<std::optional<RecipeStore::Snapshot>> elsewhere;
    // Reading a slot's snapshot and writing its pin share one key in the store, so this open read
    // is enough to have the pin refused.
    ASSERT_TRUE(store->loadRecipeSlotSnapshot(slot("9"), elsewhere.callback()));
    EXPECT_FALSE(library->requestAssignSelectedRevision(slot("9")));
    EXPECT_FALSE(library->isBindingPending());
    EXPECT_EQ(library->bindingIssue(), Issue::alreadyPending());
    // Unlike a slot conflict, a busy key says nothing against the loaded list, so slots stay
    // manageable without a reload.
    EXPECT_TRUE(library->canManageBindings());
    EXPECT_EQ(library->bindingsState(), LoadState::loaded());
}

TEST_F(RecipeLibraryBindingsTest, SelectedBindingsFollowThePickersSlotOrder)
{
    show(notes, rev(3));
    // Pinned in an order that matches neither expected result, so both orders must come from
    // sorting. Each write settles before the next, as a second one would be refused while the
    // first is pending.
    for (const char* text : {"A", "0", "3"}) {
        ASSERT_TRUE(library->requestAssignSelectedRevision(slot(text)));
        settle(*store);
    }
    QString delivered;
    for (const RecipeSlotBinding& binding : library->bindings()) {
        delivered += binding.slot.rawValue();
    }
    EXPECT_EQ(delivered, QStringLiteral("0123A"));
    QString selected;
    for (const RecipeSlotBinding& binding : library->selectedBindings()) {
        selected += binding.slot.rawValue();
    }
    // The picker runs from 1 to 9, then 0, then the letters, so 0 follows 3 here while the store
    // puts it first. Slot 1 is absent because it pins Other.
    EXPECT_EQ(selected, QStringLiteral("230A"));
}

TEST_F(RecipeLibraryBindingsTest, ARereadThatFindsNothingNewNotifiesOnlyItsLoadState)
{
    library->reloadBindings();
    settle(*store);
    // Recording starts after one complete reload, so the counts cover only the second, whose list
    // equals the one already held.
    recordNotifications();
    library->reloadBindings();
    settle(*store);
    EXPECT_EQ(notifications(Field::Bindings), 0);
    EXPECT_EQ(notifications(Field::BindingIssue), 0);
    EXPECT_EQ(notifications(Field::BindingsState), 2);  // loading, loaded
    EXPECT_EQ(notifications(Field::SlotSnapshots), 3);  // emptied, then one per slot
}

TEST_F(RecipeLibraryBindingsTest, AFailedReadKeepsTheLastList)
{
    library->reloadBindings();
    settle(*store);
    const std::vector<RecipeSlotBinding> before = library->bindings();
    failOn(Operation::Bindings);
    library->reloadBindings();
    settle(*store);
    EXPECT_EQ(library->bindingsState().kind(), LoadState::Kind::Failed);
    EXPECT_EQ(library->bindingsState().issue()->kind(), Issue::Kind::StorageFailure);
    EXPECT_EQ(library->bindings(), before);
    // The old list stays visible but may be out of date, so a slot it shows as free is not
    // offered.
    EXPECT_EQ(library->suggestedSlot(), std::nullopt);
}

TEST_F(RecipeLibraryBindingsTest, AnswersAfterTheModelIsGoneDoNothing)
{
    show(notes, rev(3));
    ASSERT_TRUE(library->requestAssignSelectedRevision(slot("7")));
    library->reloadBindings();
    // The pin and the reload are still unanswered when the model is destroyed. Their callbacks run
    // during settle() and must not touch it, while the store still finishes its work.
    library.reset();
    settle(*store);
    EXPECT_TRUE(store->pendingOperations().empty());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
