// The Saved Prompts section over a real saved-prompt store whose deliveries
// the test holds and releases: the name filter, the order, the slot pins and
// their fenced reads, and the favourite star.
#include "services/settings/SavedPromptsSectionState.h"

#include "services/settings/SettingsWindowTesting.h"
#include "stores/RecipeStoreTesting.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Body = SavedPromptsSectionState::Body;

// The identifier must be valid, since the parsed optional is dereferenced unchecked. The name is
// read as UTF-8 so that a case such as "Übersicht" arrives whole. The first date is fixed at 0;
// only the second, which the order looks at, varies.
Recipe recipe(const char* id, const char* name, bool favorite, double updated)
{
    return Recipe{*Uuid::parse(QString::fromLatin1(id)), QString::fromUtf8(name), favorite, Date(0), Date(updated)};
}

// Prompts are written straight to the database by add() before make() opens the store over it.
// After that, results wait until deliver() hands them over, so a test can look at the section
// while a read or write is still outstanding.
class SavedPromptsSectionStateTest : public test::RecipeStoreTest {
protected:
    test::FakeClock clock;
    // Built from clock, so it has to be declared after it.
    test::ManualScheduler scheduler{clock};
    test::SettingsWindowStores stores;
    std::unique_ptr<RecipeStore> recipes;
    std::unique_ptr<SavedPromptsSectionState> section;
    int libraryOpens = 0;

    // withLibrary false leaves recipes as it is, null in a fresh fixture. The window then has no
    // library at all, which is not the same as an empty one.
    void make(bool withLibrary = true, bool withOpenLibrary = true)
    {
        if (withLibrary)
            recipes = open();
        SettingsWindowState::Inputs inputs;
        inputs.recipeStore = recipes.get();
        stores.open(home.path(), scheduler, clock, std::move(inputs));
        SavedPromptsSectionState::Inputs sectionInputs;
        if (withOpenLibrary)
            sectionInputs.onOpenSavedLibrary = [this] { ++libraryOpens; };
        sectionInputs.clock = &clock;
        section = std::make_unique<SavedPromptsSectionState>(*stores.window, std::move(sectionInputs));
    }

    void TearDown() override
    {
        // The section refers to the window inside stores, and the window was given a raw pointer
        // to recipes, so they go in this order.
        section.reset();
        stores.close();
        recipes.reset();
    }

    // A literal prompt written to the file before the store opens.
    Uuid add(const QString& name, double updated, bool favorite = false, const std::vector<char>& slots = {})
    {
        auto made = createDirectly(name, QStringLiteral("text of ") + name, RecipeContentKind::LiteralPrompt,
                                   Date(updated));
        auto db = connection();
        if (favorite) {
            // Given the same date as the creation, so that the star does not also make the prompt
            // newer within its group.
            EXPECT_TRUE(db->setRecipeFavorite(made.recipe.id, true, Date(updated)).has_value());
        }
        // Each slot is pinned to the prompt's first revision. A character that is no valid slot
        // has no value to dereference here, so pass only valid ones.
        for (char slot : slots) {
            EXPECT_TRUE(db->assignRecipeSlot(*RecipeSlot::fromRawValue(QString(QLatin1Char(slot))), made.recipe.id,
                                             made.revision.id, std::nullopt)
                            .has_value());
        }
        return made.recipe.id;
    }

    std::vector<QString> shownNames() const
    {
        std::vector<QString> list;
        for (const auto& row : section->rows())
            list.push_back(row.name);
        return list;
    }

    // Hands the main thread everything the store finished so far.
    void deliver()
    {
        // flush() lets the store finish, then the waiting deliveries are taken out in one go. Work
        // that a delivery starts is not among them and needs another deliver().
        recipes->flush();
        for (auto& delivery : takeDeliveries())
            delivery();
    }
};

TEST_F(SavedPromptsSectionStateTest, TheFilterKeepsNamesContainingTheQueryIgnoringCase)
{
    struct Case {
        const char* name;
        const char* query;
        bool kept;
    };
    // The query is taken literally, spaces included: " " keeps "release notes" but not
    // "releasenotes", and "view " fails on "Review" for its last character. Case is ignored beyond
    // ASCII too, as Ü and ü show.
    const Case cases[] = {
        {"release notes", "NOTES", true},   {"Release Notes", "release", true}, {"release notes", " ", true},
        {"releasenotes", " ", false},       {"anything", "", true},             {"Review", "view ", false},
        {"Übersicht", "üBER", true},        {"notes", "notes!", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.query);
        EXPECT_EQ(SavedPromptsSectionState::keeps(recipe("00000000-0000-4000-8000-000000000001", c.name, false, 0),
                                                  QString::fromUtf8(c.query)),
                  c.kept);
    }

    add(QStringLiteral("Bug triage"), 100);
    add(QStringLiteral("Code review"), 200);
    make();
    EXPECT_EQ(section->body(), Body::Rows);
    section->setQuery(QStringLiteral("REVIEW"));
    EXPECT_EQ(shownNames(), std::vector<QString>{QStringLiteral("Code review")});
    section->setQuery(QStringLiteral("nothing like it"));
    EXPECT_EQ(section->body(), Body::Empty);
    EXPECT_EQ(section->emptyTitle(), QStringLiteral("No matching names"));
    // A null query filters nothing, and the full list is back newest first: 200 before 100.
    section->setQuery(QString());
    EXPECT_EQ(shownNames(), (std::vector<QString>{QStringLiteral("Code review"), QStringLiteral("Bug triage")}));
}

TEST_F(SavedPromptsSectionStateTest, AnEmptyLibraryAndAMissingOneSayWhatIsThere)
{
    make();
    EXPECT_EQ(section->body(), Body::Empty);
    EXPECT_EQ(section->emptyTitle(), QStringLiteral("No saved prompts yet"));
    // make(false) does not clear recipes, so without these resets the old library would be passed
    // to the new window.
    section.reset();
    stores.close();
    recipes.reset();

    make(false);
    EXPECT_EQ(section->body(), Body::Unavailable);
    section->loadRecipeBindings();  // nothing to read from
    EXPECT_FALSE(section->recipeBindingsLoading());
    ASSERT_TRUE(section->canOpenLibrary());
    section->openLibrary();
    EXPECT_EQ(libraryOpens, 1);
}

TEST_F(SavedPromptsSectionStateTest, FavouritesComeFirstThenTheNewestThenTheIdentifier)
{
    const Recipe older = recipe("00000000-0000-4000-8000-000000000001", "older", false, 10);
    const Recipe newer = recipe("00000000-0000-4000-8000-000000000002", "newer", false, 20);
    const Recipe favourite = recipe("00000000-0000-4000-8000-000000000003", "favourite", true, 5);
    // These two share the date 10, so the identifier decides, and 0A sorts before B0.
    const Recipe lowID = recipe("0A000000-0000-4000-8000-000000000000", "same time, lower id", false, 10);
    const Recipe highID = recipe("B0000000-0000-4000-8000-000000000000", "same time, higher id", false, 10);
    struct Case {
        Recipe first;
        Recipe second;
        bool precedes;
    };
    // The star outweighs the date: favourite, dated 5, precedes newer, dated 20. The last case
    // compares a recipe with itself and must give false, as std::sort needs a strict order.
    const Case cases[] = {
        {favourite, newer, true}, {newer, favourite, false}, {newer, older, true},
        {older, newer, false},    {lowID, highID, true},     {highID, lowID, false},
        {lowID, lowID, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.first.name + QStringLiteral(" before ") + c.second.name).toStdString());
        EXPECT_EQ(SavedPromptsSectionState::precedes(c.first, c.second), c.precedes);
    }

    // Stored in another order than the expected one: the starred pair comes out as 250, 150 and
    // then the plain pair as 300, 100.
    add(QStringLiteral("Plain old"), 100);
    add(QStringLiteral("Starred old"), 150, true);
    add(QStringLiteral("Plain new"), 300);
    add(QStringLiteral("Starred new"), 250, true);
    make();
    EXPECT_EQ(shownNames(), (std::vector<QString>{QStringLiteral("Starred new"), QStringLiteral("Starred old"),
                                                  QStringLiteral("Plain new"), QStringLiteral("Plain old")}));
}

TEST_F(SavedPromptsSectionStateTest, PinsListEachSlotOfTheRowInPlainCharacterOrder)
{
    const Uuid mine = *Uuid::parse(QStringLiteral("00000000-0000-4000-8000-000000000001"));
    const Uuid other = *Uuid::parse(QStringLiteral("00000000-0000-4000-8000-000000000002"));
    const auto binding = [](char slot, const Uuid& recipeID, const char* revision) {
        return RecipeSlotBinding{Uuid::generate(), *RecipeSlot::fromRawValue(QString(QLatin1Char(slot))), recipeID,
                                 *Uuid::parse(QString::fromLatin1(revision))};
    };
    // Given as B, 1, C, 0 and shown as 0, 1, B: digits come before letters, and C drops out
    // because it pins the other recipe. The revision is cut to its first 8 digits in upper case.
    const std::vector<RecipeSlotBinding> bindings = {
        binding('B', mine, "bbbbbbbb-1111-4000-8000-000000000000"),
        binding('1', mine, "11111111-2222-4000-8000-000000000000"),
        binding('C', other, "cccccccc-3333-4000-8000-000000000000"),
        binding('0', mine, "0a0a0a0a-4444-4000-8000-000000000000"),
    };
    EXPECT_EQ(SavedPromptsSectionState::pinLine(mine, bindings, true),
              QStringLiteral("0 \u00B7 revision 0A0A0A0A  1 \u00B7 revision 11111111  B \u00B7 revision BBBBBBBB"));
    // The last argument says whether the bindings were read. Only when it is true may a recipe
    // without a binding be called unpinned.
    EXPECT_EQ(SavedPromptsSectionState::pinLine(Uuid::generate(), bindings, false),
              QStringLiteral("Slot assignments not loaded"));
    EXPECT_EQ(SavedPromptsSectionState::pinLine(Uuid::generate(), bindings, true), QStringLiteral("Unpinned"));

    // Through the store: the pins arrive with the read the section's appearance starts.
    add(QStringLiteral("Pinned"), 200, false, {'7'});
    add(QStringLiteral("Loose"), 100);
    make();
    EXPECT_EQ(section->rows().at(0).pins, QStringLiteral("Slot assignments not loaded"));
    section->setShown(true);
    EXPECT_TRUE(section->recipeBindingsLoading());
    deliver();
    EXPECT_FALSE(section->recipeBindingsLoading());
    const auto rows = section->rows();
    EXPECT_TRUE(rows.at(0).hasPins);
    // The revision identifier comes from the store helper, so the comparison stops before it.
    EXPECT_TRUE(rows.at(0).pins.startsWith(QStringLiteral("7 \u00B7 revision "))) << rows.at(0).pins.toStdString();
    EXPECT_EQ(rows.at(1).pins, QStringLiteral("Unpinned"));
    EXPECT_EQ(rows.at(1).updated.left(8), QStringLiteral("Updated "));
}

TEST_F(SavedPromptsSectionStateTest, OnlyTheNewestBindingsReadCounts)
{
    add(QStringLiteral("Pinned"), 200, false, {'A'});
    make();
    section->setShown(true);  // read 1 outstanding

    // Another read while the store still runs the first is refused; the first is then stale.
    section->loadRecipeBindings();
    EXPECT_EQ(section->recipeBindingsFeedback(), SavedPromptsSectionState::kBindingsRefused);
    EXPECT_FALSE(section->recipeBindingsLoading());
    // The first result arrives here and is dropped, because the refused call already made its read
    // an old one. Nothing counts as loaded until a later read succeeds.
    deliver();
    EXPECT_FALSE(section->recipeBindingsLoaded());
    EXPECT_TRUE(section->recipeBindings().empty());

    // Retry succeeds and clears the message.
    section->loadRecipeBindings();
    EXPECT_EQ(section->recipeBindingsFeedback(), std::nullopt);
    deliver();
    ASSERT_TRUE(section->recipeBindingsLoaded());
    // A copy, so that the check after the failed read compares with the list as it is now.
    const auto kept = section->recipeBindings();
    ASSERT_EQ(kept.size(), 1u);

    // A failed read keeps what the last good one brought.
    failOn(test::Operation::Bindings);
    section->loadRecipeBindings();
    deliver();
    EXPECT_EQ(section->recipeBindingsFeedback(), SavedPromptsSectionState::kBindingsFailed);
    EXPECT_FALSE(section->recipeBindingsLoading());
    EXPECT_TRUE(section->recipeBindingsLoaded());
    EXPECT_EQ(section->recipeBindings(), kept);
}

TEST_F(SavedPromptsSectionStateTest, ReadsFollowTheSectionOnScreenAndStopWithTheWindow)
{
    const Uuid id = add(QStringLiteral("Draft"), 100);
    make();
    // Hidden: a change of the library starts no read.
    ASSERT_TRUE(recipes->setRecipeFavorite(id, true, clock.now(), [](auto) {}));
    deliver();
    EXPECT_EQ(entries(test::Operation::Bindings), 0);

    section->setShown(true);
    deliver();
    EXPECT_EQ(entries(test::Operation::Bindings), 1);
    section->setShown(true);  // still on screen: no new arrival
    ASSERT_TRUE(recipes->setRecipeFavorite(id, false, clock.now(), [](auto) {}));
    deliver();  // the change arrives and starts a read
    deliver();
    // One read for the appearance and one for the change of the library. The second deliver() is
    // needed because this read starts only while the first deliver() runs.
    EXPECT_EQ(entries(test::Operation::Bindings), 2);

    // The window's content goes while a read runs: its result is dropped.
    section->setShown(false);
    // Hiding and showing again is a new arrival, so this starts a read.
    section->setShown(true);
    EXPECT_TRUE(section->recipeBindingsLoading());
    // Removing the view makes the window's bindings revision move on, so the running read no
    // longer counts. Its result is dropped whole and does not clear the loading flag either.
    stores.window->viewRemoved();
    deliver();
    EXPECT_TRUE(section->recipeBindingsLoading()) << "a dropped result changes nothing";
}

TEST_F(SavedPromptsSectionStateTest, TheStarTogglesThroughTheStoreAndWordsRefusalsAndFailures)
{
    add(QStringLiteral("First"), 300);
    const Uuid second = add(QStringLiteral("Second"), 200);
    add(QStringLiteral("Third"), 100);
    make();
    ASSERT_TRUE(section->canToggleFavorites());

    // Starred: to the top of its new group, since the change also dates it now.
    clock.advance(std::chrono::hours(1));
    // Second starts below First, 200 against 300; the star lifts it to the top once the write is
    // delivered.
    section->toggleFavorite(second);
    section->toggleFavorite(second);  // the first is still pending
    EXPECT_EQ(section->favoriteFeedback(), SavedPromptsSectionState::kNotAccepted);
    deliver();
    EXPECT_EQ(shownNames(), (std::vector<QString>{QStringLiteral("Second"), QStringLiteral("First"),
                                                  QStringLiteral("Third")}));
    const auto top = section->rows().front();
    EXPECT_TRUE(top.isFavorite);
    EXPECT_EQ(top.favoriteLabel, QStringLiteral("Remove Second from favorites"));
    EXPECT_EQ(section->rows().back().favoriteLabel, QStringLiteral("Favorite Third"));
    EXPECT_EQ(section->favoriteFeedback(), SavedPromptsSectionState::kNotAccepted) << "nothing clears it";

    // A failed write: its own sentence, and the stars stop acting.
    failOn(test::Operation::Favorite);
    // This would take the star away. The write fails, so the row keeps its star, and
    // canToggleFavorites() is false afterwards.
    section->toggleFavorite(second);
    deliver();
    EXPECT_EQ(section->favoriteFeedback(), SavedPromptsSectionState::kNotSaved);
    EXPECT_TRUE(section->rows().front().isFavorite);
    EXPECT_FALSE(section->canToggleFavorites());
}

TEST_F(SavedPromptsSectionStateTest, BeforeItsFirstListALibraryShowsLoadingOrItsGuidance)
{
    // Must be set before make(), as opening the store starts the first read.
    failOn(test::Operation::InitialRead);
    make();
    EXPECT_EQ(section->body(), Body::Loading);
    EXPECT_EQ(section->loadingText(), recipes->recoveryGuidance().value_or(QString()));
    // The guidance takes the place of the plain loading sentence. The body is Loading and not
    // Unavailable, since here the window does have a store.
    EXPECT_NE(section->loadingText(), SavedPromptsSectionState::kLoading);
    EXPECT_FALSE(section->canToggleFavorites());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
