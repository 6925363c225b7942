// The Saved Prompts section on screen over a real saved-prompt store whose
// deliveries the test releases: search, stars, pins, the placeholders.
#include "views/settings/SavedPromptsSection.h"

#include "components/KitText.h"
#include "views/settings/SettingsView.h"
#include "views/settings/StorageStatusBanner.h"

#include "components/KitTesting.h"
#include "views/settings/SettingsTabWalk.h"
#include "services/settings/SettingsWindowTesting.h"
#include "stores/RecipeStoreTesting.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Each test stores its prompts with add(), builds everything with make(), and calls deliver()
// whenever the store's answers should reach the section. Between two deliver() calls a request
// stays pending, which lets the tests catch the section halfway through a read or a save.
class SavedPromptsSectionTest : public test::RecipeStoreTest {
protected:
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    test::SettingsWindowStores stores;
    // Null stands for no library. The window state gets the bare pointer, so this store has to
    // outlive stores.
    std::unique_ptr<RecipeStore> recipes;
    std::unique_ptr<SavedPromptsSectionState> state;
    std::unique_ptr<SettingsView> view;
    // Handed to the view in make() and not owned here: it must not be used after view.reset()
    // until make() has set it again.
    SavedPromptsSection* section = nullptr;
    int libraryOpens = 0;

    // Builds from the bottom up: store, window state, section state, view, section. With
    // withLibrary false it leaves recipes as it stands, so a test gets no library if that is null,
    // or its own store if it has put one there first.
    void make(bool withLibrary = true, bool withOpenLibrary = true)
    {
        if (withLibrary)
            recipes = open();
        SettingsWindowState::Inputs inputs;
        inputs.recipeStore = recipes.get();
        stores.open(home.path(), scheduler, clock, std::move(inputs));
        SavedPromptsSectionState::Inputs sectionInputs;
        // Left unset, the callback takes the placeholder's button away with it; set, it only
        // counts the calls.
        if (withOpenLibrary)
            sectionInputs.onOpenSavedLibrary = [this] { ++libraryOpens; };
        sectionInputs.clock = &clock;
        state = std::make_unique<SavedPromptsSectionState>(*stores.window, std::move(sectionInputs));
        view = std::make_unique<SettingsView>(*stores.window);
        section = new SavedPromptsSection(*state);
        view->setSectionContent(PaletteSettingsSection::SavedPrompts, section);
        stores.window->selectSection(PaletteSettingsSection::SavedPrompts);
        view->resize(760, 560);
        view->show();
    }

    void TearDown() override
    {
        // The reverse of make(): the view and the section state refer to the window state, and
        // that one points to the recipe store, so each goes before what it uses.
        view.reset();
        state.reset();
        stores.close();
        recipes.reset();
    }

    // Writes straight to the database rather than through the section. A larger updated puts the
    // row higher: 300, 200 and 100 are listed in that order.
    void add(const QString& name, double updated, std::optional<char> slot = std::nullopt)
    {
        // The slot letter becomes a one-character string for fromRawValue, 'C' giving "C"; without
        // one the prompt is stored unpinned.
        createDirectly(name, QStringLiteral("text"), RecipeContentKind::LiteralPrompt, Date(updated),
                       slot ? RecipeSlot::fromRawValue(QString(QLatin1Char(*slot))) : std::nullopt);
    }

    // Finishes the store's queued work, then runs the answers that were held back. Work that one
    // of these answers starts is not part of the batch, so a chain of two requests needs two
    // calls.
    void deliver()
    {
        recipes->flush();
        for (auto& delivery : takeDeliveries())
            delivery();
    }

    // The assertion names a button that is hidden or disabled instead of letting the click go
    // nowhere. It leaves only this helper: the calling test goes on to its own checks.
    static void click(QAbstractButton* button)
    {
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QStringList names() const
    {
        QStringList list;
        // The first line of a row is its name; value(0) gives an empty string for a row without
        // lines, so a mismatch shows up in the comparison.
        for (int index = 0; index < section->rowCount(); ++index)
            list << section->rowLines(index).value(0);
        return list;
    }
};

TEST_F(SavedPromptsSectionTest, RowsShowNamesPinsAndStarsAndTheSearchFilters)
{
    add(QStringLiteral("Commit message"), 300, 'C');
    add(QStringLiteral("Code review"), 200);
    add(QStringLiteral("Bug triage"), 100);
    make();
    EXPECT_EQ(section->banner()->line().status, QStringLiteral("Saved prompts saved"));
    EXPECT_EQ(section->currentBody(), section->list());
    // The names are there before any delivery; only the pins have to wait for one.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Commit message"), QStringLiteral("Code review"),
                                    QStringLiteral("Bug triage")}));
    // On screen: the pins arrive with the read that the arrival started.
    deliver();
    // Only the start is compared, since the test does not fix the revision that follows.
    EXPECT_TRUE(section->rowLines(0).value(1).startsWith(QStringLiteral("C \u00B7 revision ")));
    EXPECT_EQ(section->rowLines(1).value(1), QStringLiteral("Unpinned"));

    // Capital letters find "Commit message" and "Code review" alike, so case does not count; "Bug
    // triage" has no "co" in it.
    QTest::keyClicks(section->searchField(), QStringLiteral("CO"));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Commit message"), QStringLiteral("Code review")}));
    // The keys add to what is in the field: the query is now "COzz", which no name contains.
    QTest::keyClicks(section->searchField(), QStringLiteral("zz"));
    EXPECT_EQ(section->currentBody()->isAncestorOf(section->placeholderTitle()), true);
    EXPECT_EQ(section->placeholderTitle()->text(), QStringLiteral("No matching names"));
    EXPECT_FALSE(section->openLibraryButton()->isVisible());
    // Select all and delete, as a user would clear the field; the empty query brings back all
    // three rows.
    QTest::keyClick(section->searchField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(section->searchField(), Qt::Key_Backspace);
    EXPECT_EQ(state->query(), QString());
    EXPECT_EQ(names().size(), 3);

    // The star: refused while pending, then the row moves up with its new flag.
    QToolButton* star = section->favoriteButton(2);
    // Row 2 is "Bug triage", the oldest of the three, so its later move to the top can only come
    // from the star.
    ASSERT_TRUE(star);
    EXPECT_EQ(star->accessibleName(), QStringLiteral("Favorite Bug triage"));
    QTest::mouseClick(star, Qt::LeftButton);
    QTest::mouseClick(star, Qt::LeftButton);
    EXPECT_TRUE(section->favoriteFeedback()->isVisible());
    EXPECT_EQ(section->favoriteFeedback()->text(), SavedPromptsSectionState::kNotAccepted);
    deliver();  // the favourite, then the bindings read its new list started
    deliver();
    // Last by date with 100, the row now stands above 300 and 200: favourites come first.
    EXPECT_EQ(names().value(0), QStringLiteral("Bug triage"));
    // Asked for again by its new row, because the button held in star belonged to the list before
    // the move.
    EXPECT_EQ(section->favoriteButton(0)->accessibleName(), QStringLiteral("Remove Bug triage from favorites"));

    click(section->manageLibraryButton());
    EXPECT_EQ(libraryOpens, 1);
}

TEST_F(SavedPromptsSectionTest, ARefusedBindingsReadOffersRetry)
{
    add(QStringLiteral("Pinned"), 100, '1');
    make();
    state->loadRecipeBindings();  // the arrival's read still runs
    EXPECT_TRUE(section->bindingsFeedback()->isVisible());
    EXPECT_EQ(section->bindingsFeedback()->text(), SavedPromptsSectionState::kBindingsRefused);
    EXPECT_TRUE(section->retrySlotsButton()->isEnabled());
    // The arrival's read is released here, yet the row still says its slots are not loaded: after
    // the refusal it takes the retry below to fill them.
    deliver();
    EXPECT_EQ(section->rowLines(0).value(1), QStringLiteral("Slot assignments not loaded"));

    QTest::mouseClick(section->retrySlotsButton(), Qt::LeftButton);
    EXPECT_FALSE(section->bindingsFeedback()->isVisible());
    deliver();
    EXPECT_TRUE(section->rowLines(0).value(1).startsWith(QStringLiteral("1 \u00B7 revision ")));
}

TEST_F(SavedPromptsSectionTest, WithoutALibraryOnlyThePlaceholderShows)
{
    make(false);
    EXPECT_FALSE(section->searchField()->isVisible());
    EXPECT_EQ(section->placeholderTitle()->text(), QStringLiteral("Saved prompt library unavailable"));
    click(section->openLibraryButton());
    EXPECT_EQ(libraryOpens, 1);

    // Taken down in the order of TearDown() so that make() can run a second time in the same test,
    // now without the callback.
    view.reset();
    state.reset();
    stores.close();
    make(false, false);
    EXPECT_FALSE(section->openLibraryButton()->isVisible());
}

// Read from a data folder that cannot be written, the section names the
// folder and offers no save it cannot make.
TEST_F(SavedPromptsSectionTest, AReadOnlyDataFolderIsNamedAndNoSaveIsOffered)
{
    // Creates the database file and closes it again, so that the copy below has a file to read.
    open().reset();
    const QString file = path();
    recipes = openWith([file] { return SQLiteDatabase::openCopyInMemory(file); });
    ASSERT_TRUE(recipes->readOnlyFolder());
    // False keeps make() from replacing the store just opened; the section still gets a library,
    // an empty one.
    make(false);
    EXPECT_EQ(section->findChild<StorageStatusBanner*>()->line().guidance, recipes->recoveryGuidance());
    EXPECT_TRUE(section->findChild<StorageStatusBanner*>()->guidanceText()->isVisible());
    EXPECT_EQ(section->placeholderTitle()->text(), QStringLiteral("No saved prompts yet"));
    EXPECT_EQ(section->placeholderDetail()->text(),
              QStringLiteral("None can be saved while the data folder cannot be written."));
}

// Tab round the Settings window on Saved Prompts, in both looks, through the
// section's states one after another: every stop shows its ring, is what
// assistive tools find with the keys, and reads with a name.
TEST_F(SavedPromptsSectionTest, EveryStopShowsItsRingAndReadsWithANameInEachState)
{
    add(QStringLiteral("Commit message"), 300, 'C');
    add(QStringLiteral("Code review"), 200);
    // The order matters, as each entry starts from what the one before left: "rows" releases the
    // reads still pending after "slots-refused", "no-match" types into the search over those rows,
    // and "no-library" takes everything down and builds anew.
    const struct {
        const char* name;
        std::function<void()> arrange;
    } states[] = {
        // A second read of the slots while the arrival's still runs is refused.
        {"slots-refused",
         [&] {
             make();
             state->loadRecipeBindings();
             ASSERT_TRUE(section->retrySlotsButton()->isVisible());
         }},
        {"rows", [&] { deliver(); }},
        {"no-match", [&] { QTest::keyClicks(section->searchField(), QStringLiteral("zz")); }},
        {"no-library",
         [&] {
             // The recipe store has to go too, since make(false) would otherwise pass the old one
             // on.
             view.reset();
             state.reset();
             stores.close();
             recipes.reset();
             make(false);
         }},
    };
    for (const auto& shown : states) {
        SCOPED_TRACE(shown.name);
        shown.arrange();
        // An assertion that fails inside arrange() leaves only that function, so the loop has to
        // stop here before it walks a window that is not as described.
        ASSERT_FALSE(HasFatalFailure());
        test::walkSettingsWindow(*view, QStringLiteral("tab-walk-settings-saved-prompts-") +
                                            QString::fromLatin1(shown.name));
    }
}

TEST_F(SavedPromptsSectionTest, Renders)
{
    add(QStringLiteral("Commit message"), 300, 'C');
    add(QStringLiteral("Code review checklist"), 200, '2');
    add(QStringLiteral("Bug triage"), 100);
    make();
    deliver();
    QTest::mouseClick(section->favoriteButton(1), Qt::LeftButton);
    QTest::mouseClick(section->favoriteButton(1), Qt::LeftButton);  // refused: its message shows
    // Two calls as in the test of the rows: the first brings the favourite, the second the reading
    // of the slots it started.
    deliver();
    deliver();
    for (Appearance appearance : test::kAppearances) {
        // The same window is drawn twice, its look changed through the settings rather than by
        // building it again.
        stores.settings->updateSettings([appearance](AppSettings& s) {
            s.paletteAppearance = appearance == Appearance::Dark ? PaletteAppearance::Dark : PaletteAppearance::Light;
        });
        const QImage image = test::renderWidget(*view, QSize(760, 560));
        test::keepRender(image, QStringLiteral("settings-saved-prompts-") + test::appearanceName(appearance));
        EXPECT_FALSE(image.isNull());
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
