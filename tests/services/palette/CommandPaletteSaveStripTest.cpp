/*
 * Checks the strip that saves a result as a recipe: when it is offered, what it prefills, and how
 * a save ends. A test brings the palette to a result, opens the strip, edits its form and calls
 * save(), and the store's reply arrives only with deliver(). Until then the save is pending, which
 * lets tests press twice or hide the palette in between. Outcomes are read both from the palette
 * and form and from the database file, opened separately, so a message that claims a save is
 * checked against what was written.
 */
#include "CommandPaletteTesting.h"

#include "models/prompts/SavePromptForm.h"
#include "services/palette/PaletteSaveStripContent.h"

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

class PaletteSaveStripTest : public PaletteTest {
protected:
    // A palette in result mode on one output.
    void showOutput(AttemptOutcome outcome)
    {
        // make() comes first, so a test may call this again for a second setting and get a palette
        // in result mode each time.
        make().openEditor(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
        palette->selectTarget(ImprovementTarget::defaultID());
        palette->submit();
        ASSERT_TRUE(runEventLoopUntil([&] { return !services.empty() && services.back()->call; }));
        services.back()->answer.complete(std::move(outcome));
        ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));
        drainPostedEvents();
        ASSERT_EQ(palette->mode(), PaletteMode::result());
    }

    // The returned form belongs to the strip, so the reference must not be used once the strip has
    // closed. deliver() brings in the slot bindings, which save and slot checks right after this
    // rely on.
    SavePromptForm& openStrip()
    {
        palette->toggleSave();
        EXPECT_TRUE(palette->saveForm());
        deliver();
        return *palette->saveForm();
    }

    std::vector<Recipe> library()
    {
        // Opens the file through a connection of its own, so the list holds what was really
        // written and not what the store remembers. A failed query reads as an empty list.
        auto db = SQLiteDatabase::open(folder.filePath(QStringLiteral("recipes.sqlite")));
        EXPECT_TRUE(db.has_value());
        return (*db)->queryRecipes().value_or(std::vector<Recipe>{});
    }

    std::vector<RecipeSlotBinding> pins()
    {
        auto db = SQLiteDatabase::open(folder.filePath(QStringLiteral("recipes.sqlite")));
        return (*db)->queryRecipeSlotBindings().value_or(std::vector<RecipeSlotBinding>{});
    }
};

TEST(PaletteSuggestedName, TakesTheFirstNonBlankLine)
{
    struct Case {
        QString text;
        QString name;
    };
    // Blank lines are skipped, the chosen line is trimmed, and the line separator U+2028 ends a
    // line like a line feed. Text without visible characters gives "New prompt", and 70 characters
    // are cut to 60.
    const std::vector<Case> cases = {
        {QStringLiteral("Summarise the notes\nsecond line"), QStringLiteral("Summarise the notes")},
        {QStringLiteral("\n   \r\n  Second line is first  \n"), QStringLiteral("Second line is first")},
        {QStringLiteral(" \t\n "), QStringLiteral("New prompt")},
        {QString(), QStringLiteral("New prompt")},
        {QString(70, QLatin1Char('x')), QString(60, QLatin1Char('x'))},
        {QStringLiteral("first\u2028second"), QStringLiteral("first")},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(Palette::suggestedName(row.text), row.name) << row.text.toStdString();
    }
}

// A result offers a save only into a library that can take one; asked for
// all the same (Ctrl+S), it is refused in the words of the folder.
TEST_F(PaletteSaveStripTest, AResultOffersNoSaveIntoALibraryReadFromAFolderThatCannotBeWritten)
{
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "read only");
        palette.reset();
        deliver();
        // Has to be set before openRecipes(), which opens the store that this round's palette will
        // use.
        readOnlyRecipes = !writable;
        openRecipes();
        showOutput(success(QStringLiteral("A better prompt")));
        EXPECT_EQ(palette->offersSave(), writable);
        // Called even when no save is offered, as the shortcut would. The strip then stays closed
        // and the folder's own refusal becomes the guidance.
        palette->toggleSave();
        EXPECT_EQ(palette->saveForm() != nullptr, writable);
        if (writable) {
            EXPECT_EQ(palette->guidance(), std::nullopt);
        } else {
            ASSERT_TRUE(recipes->readOnlyFolder());
            EXPECT_EQ(palette->guidance(), recipes->readOnlyFolder()->refusal(QStringLiteral("Save")));
        }
        deliver();
    }
    // Opening the strip writes nothing, not even in the writable round.
    EXPECT_EQ(library().size(), 0U);
}

TEST_F(PaletteSaveStripTest, SavingWithTheFreeSlotPinsItAndClosesThePalette)
{
    // Takes slot 1, so the first free slot the form can preselect is 2.
    savePrompt(QStringLiteral("Pinned one"), QStringLiteral("Taken."), QChar(u'1'));
    showOutput(success(QStringLiteral("\nA better prompt\nwith detail")));
    SavePromptForm& form = openStrip();
    EXPECT_EQ(form.name(), u"A better prompt");
    EXPECT_EQ(form.source().label(), u"Palette output");
    ASSERT_TRUE(form.source().provenance());
    EXPECT_EQ(form.source().provenance()->sourceKind, u"paletteOutput");
    EXPECT_EQ(form.source().provenance()->sourceID, jobs->group()->stubID);
    ASSERT_TRUE(form.bindingsLoaded());
    EXPECT_EQ(form.selectedSlot(), RecipeSlot::fromRawValue(u"2"));

    // A guarded pointer, which turns null when the form is destroyed. After the save has been
    // delivered `form` may refer to nothing, so the check goes through this instead.
    QPointer<SavePromptForm> saving(&form);
    palette->primaryAction(); // Return saves while the strip is open
    palette->save(true);      // a second press finds the save pending
    deliver();
    // One recipe from the setup and one from the strip. A second press that was not ignored would
    // have made three.
    ASSERT_EQ(library().size(), 2U);
    EXPECT_EQ(pins().size(), 2U);
    EXPECT_FALSE(saving); // the strip closed
    EXPECT_EQ(palette->mode(),
              PaletteMode::hud(PaletteHUD{PaletteHUD::Tone::Success, QStringLiteral("Saved & assigned"),
                                          QStringLiteral("A better prompt")}));
    // Advancing by exactly the message's duration is enough to hide the palette.
    scheduler.advance(Palette::kHudDuration);
    EXPECT_EQ(palette->mode(), PaletteMode::hidden());
}

TEST_F(PaletteSaveStripTest, SavingUnpinnedAndFailuresKeepTheStripOpen)
{
    showOutput(success(QStringLiteral("A better prompt")));
    SavePromptForm& form = openStrip();

    // Another window pins the chosen slot meanwhile.
    savePrompt(QStringLiteral("Elsewhere"), QStringLiteral("Taken."), QChar(u'1'));
    // The form chose slot 1 while it was still free. The conflict refuses the whole save, so the
    // library holds only the prompt from elsewhere, and the form drops both its slot and its
    // bindings.
    palette->save(true);
    deliver();
    EXPECT_EQ(form.issue(), RecipeStoreIssue::slotConflict());
    EXPECT_FALSE(form.selectedSlot());
    EXPECT_FALSE(form.bindingsLoaded());
    EXPECT_EQ(library().size(), 1U);

    // With no slot and no current bindings there is nothing to assign, so the notice appears at
    // once, without a deliver().
    palette->save(true);
    EXPECT_EQ(form.notice(), u"Save unpinned or refresh slots to choose an unused slot.");

    // An empty name is also refused at once. The issue is set before anything is delivered and the
    // library stays at one recipe.
    form.setName(QString());
    palette->save(false);
    EXPECT_TRUE(form.issue());
    EXPECT_EQ(library().size(), 1U);

    form.setName(QStringLiteral("Typed name"));
    palette->save(false);
    deliver();
    EXPECT_EQ(palette->mode().hudMessage()->title, u"Saved");
    EXPECT_EQ(palette->mode().hudMessage()->detail, u"Typed name");
    EXPECT_EQ(library().size(), 2U);
}

TEST_F(PaletteSaveStripTest, ASaveAtTheRecipeLimitSaysWhatToDoAndKeepsTheStripOpen)
{
    {
        // The braces end this connection's life before the palette starts working on the same
        // file.
        auto db = SQLiteDatabase::open(folder.filePath(QStringLiteral("recipes.sqlite")));
        ASSERT_TRUE(db.has_value());
        // Fills the library exactly to its limit of 200, so the very next save is the one refused.
        for (int number = 1; number <= 200; ++number) {
            ASSERT_TRUE((*db)->createRecipe(QStringLiteral("Recipe %1").arg(number), QStringLiteral("Prompt"), 1,
                                            RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, clock.now(),
                                            Uuid::generate(), Uuid::generate(), std::nullopt, std::nullopt));
        }
    }
    showOutput(success(QStringLiteral("A better prompt")));
    SavePromptForm& form = openStrip();
    // Both kinds of save run on the same form. Unlike a slot conflict, the limit leaves the
    // bindings loaded, so the second round can start without a refresh.
    for (const bool assigning : {true, false}) {
        SCOPED_TRACE(assigning ? "Save & Assign" : "Save");
        ASSERT_TRUE(form.bindingsLoaded());
        palette->save(assigning);
        deliver();
        EXPECT_EQ(form.issue(), RecipeStoreIssue::limitReached(RecipeStorageLimit::Recipes));
        EXPECT_EQ(PaletteSaveStripContent::of(form).issue,
                  QStringLiteral("The 200-recipe limit was reached. Delete an unneeded recipe in Recipes before saving."));
        EXPECT_EQ(palette->saveForm(), &form);
        EXPECT_EQ(form.source().text(), u"A better prompt");
        EXPECT_EQ(library().size(), 200U);
        EXPECT_TRUE(pins().empty());
    }
}

TEST_F(PaletteSaveStripTest, ASaveFinishingAfterHidingWritesButShowsNothing)
{
    showOutput(success(QStringLiteral("A better prompt")));
    SavePromptForm& form = openStrip();
    palette->save(false);
    // Hidden between the request and its reply. The save is already under way, so the recipe is
    // written, but no success message may bring the palette back.
    palette->hide();
    deliver();
    EXPECT_EQ(form.notice(), u"Saved unpinned.");
    EXPECT_EQ(palette->mode(), PaletteMode::hidden());
    EXPECT_EQ(library().size(), 1U);
}

TEST_F(PaletteSaveStripTest, AnIncompleteOutputGoesToTheFullFormWithTheTypedName)
{
    showOutput(success(QStringLiteral("Half an answer"), std::nullopt, true));
    SavePromptForm& form = openStrip();
    EXPECT_TRUE(form.source().requiresAcknowledgement());
    form.setName(QStringLiteral("Typed"));
    // An output that needs acknowledgement is not saved from the strip. save() hands it to the
    // full form, hides the palette and writes nothing.
    palette->save(false);
    EXPECT_EQ(palette->mode(), PaletteMode::hidden());
    EXPECT_TRUE(library().empty());
    EXPECT_EQ(moreOptions.size(), 1U);
    // The name typed in the strip travels as the label of the source, so it is not lost in the
    // hand-over.
    EXPECT_EQ(moreOptions.front().label(), u"Typed");
    EXPECT_EQ(moreOptions.front().text(), u"Half an answer");
    EXPECT_TRUE(moreOptions.front().requiresAcknowledgement());
}

// The Workspace cannot take the form now (another form or question is open
// there): the palette stays with its strip and says why, rather than vanishing.
TEST_F(PaletteSaveStripTest, MoreOptionsThatCannotOpenKeepsThePaletteAndSaysWhy)
{
    showOutput(success(QStringLiteral("A better prompt")));
    SavePromptForm& form = openStrip();
    form.setName(QStringLiteral("Kept"));
    moreOptionsOpen = false;
    palette->moreOptions();
    // The form was offered and turned down. The palette learns of the refusal from that attempt,
    // so it must hide only after a successful one.
    EXPECT_EQ(moreOptions.size(), 1U);
    EXPECT_EQ(palette->mode(), PaletteMode::result());
    ASSERT_NE(palette->saveForm(), nullptr);
    EXPECT_EQ(palette->saveForm()->name(), u"Kept");
    // Says what holds the Workspace and where to finish it, in words a Linux desktop uses.
    EXPECT_EQ(palette->guidance(),
              QStringLiteral("More Options cannot open while the Workspace has another form or question open. "
                             "Finish or cancel it in the Workspace window, then try again."));

    // The same strip can try again once the Workspace is free, without being reopened.
    moreOptionsOpen = true;
    palette->moreOptions();
    EXPECT_EQ(palette->mode(), PaletteMode::hidden());
}

TEST_F(PaletteSaveStripTest, TheStripClosesAgainAndLeavingResultModeDropsIt)
{
    showOutput(success(QStringLiteral("A better prompt")));
    openStrip();
    ASSERT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_S, Qt::ControlModifier), false));
    EXPECT_FALSE(palette->saveForm());
    openStrip();
    // The height for one output with the strip open.
    EXPECT_EQ(palette->resultHeight(), 170);
    palette->newPrompt();
    EXPECT_FALSE(palette->saveForm());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
