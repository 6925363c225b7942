/*
 * Picks saved prompts in the palette by row and by slot key, then checks the clipboard, the
 * message shown and the mode that follows. The work is stepped by hand: the scheduler runs what is
 * due, deliver() hands over the store's answers and finishLaunch() ends the copy. A test can
 * therefore stop between a pick and its load, to type, hide or fail something there. A clipboard
 * text of nullopt stands for no write at all. Messages end when the clock moves by kHudDuration,
 * and lead either to hidden or back to search.
 */
#include "CommandPaletteTesting.h"

#include "services/workspace/recipes/RecipeIssueGuidance.h"

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Operation = RecipeStore::Operation;

// Must stay the key of the slot that the pinned prompt is saved under, QChar(u'3'), in the test
// using it.
const PaletteKeyEvent kSlot3 = PaletteKeyEvent::press(Qt::Key_3);

// Brings the palette to a settled search, finds rows by prompt name and carries a pick through to
// its copy.
class PaletteActivationTest : public PaletteTest {
protected:
    void open()
    {
        // Showing comes first, then the work that is due, then the delivery: a request has to
        // start before its answer can be delivered.
        make().show();
        scheduler.runDue();
        deliver();
    }

    // Searches for `query` and returns the row of the prompt named `name`.
    Palette::SearchRow rowNamed(const QString& query, const QString& name)
    {
        palette->setQuery(query);
        search();
        // Rows such as Draft or Improve may carry no prompt, so the pointer-like member is tested
        // before its name is read.
        for (const auto& row : palette->rows()) {
            if (row.prompt && row.prompt->name == name) {
                return row;
            }
        }
        // An ASSERT cannot be used in a function that returns a value. The failure is recorded,
        // and the Improve row below merely lets the function return.
        ADD_FAILURE() << "no row for " << name.toStdString();
        return Palette::SearchRow::of(RowKind::Improve);
    }

    // Delivers the pick's load and runs the launcher's copy to its end.
    void completePick()
    {
        // The load has to arrive before the copy can finish, because the copied text comes from
        // it.
        deliver();
        finishLaunch();
    }

    // Empty in a mode without a message, so comparing it with an expected message also checks that
    // one is showing.
    std::optional<PaletteHUD> hud() const { return palette->mode().hudMessage(); }
};

TEST_F(PaletteActivationTest, APickedRowIsCopiedAndTheMessageClosesThePalette)
{
    // Both rows end in a plain copy: one because automatic paste is off, the other because Shift
    // is held although it is on.
    struct Case {
        const char* name;
        bool automaticPaste;
        bool shift;
        PaletteHUD expected;
    };
    const PaletteHUD copied{PaletteHUD::Tone::Neutral, QStringLiteral("Copied"), QStringLiteral("Paste manually")};
    const std::vector<Case> cases = {
        {"pasteOff", false, false, copied},
        {"copyOnly", true, true, copied},
    };
    // The trailing CR LF checks that the text is copied exactly, neither trimmed nor given other
    // line ends.
    savePrompt(QStringLiteral("Summary"), QStringLiteral("Summarise this.\r\n"));
    for (const Case& row : cases) {
        settings->updateSettings(
            [&](AppSettings& document) { document.launcherAutomaticPasteEnabled = row.automaticPaste; });
        open();
        const auto picked = rowNamed(QStringLiteral("summ"), QStringLiteral("Summary"));
        // The text command carries no modifiers of its own, so the held keys must be set before it
        // is routed.
        held = row.shift ? Qt::ShiftModifier : Qt::NoModifier;
        ASSERT_TRUE(palette->routeTextCommand(QStringLiteral("insertNewline:"))) << row.name;
        EXPECT_TRUE(palette->isLoadingPrompt()) << row.name;
        // The count runs on across the table's rows, so each row compares with its own starting
        // value.
        const int before = orderOuts;
        completePick();

        EXPECT_EQ(pasteboard->text, u"Summarise this.\r\n") << row.name;
        EXPECT_GT(orderOuts, before) << row.name; // stepped aside for the paste
        EXPECT_EQ(hud(), row.expected) << row.name;
        EXPECT_FALSE(palette->selectionPending()) << row.name;
        // Nothing may be posted to the system in either case, as the message leaves pasting to the
        // user.
        EXPECT_TRUE(system.posted.empty()) << row.name;
        // This message does not ask to stay, so its end hides the palette instead of returning to
        // search.
        scheduler.advance(Palette::kHudDuration);
        EXPECT_EQ(palette->mode(), PaletteMode::hidden()) << row.name;
        (void)picked;
    }
}

TEST_F(PaletteActivationTest, ASlotKeyLoadsThePinnedPromptAndCountsItsUse)
{
    const auto pinned = savePrompt(QStringLiteral("Pinned"), QStringLiteral("Pinned text."), QChar(u'3'));
    // Turns counting on with fresh usage settings, so the one record found below comes from this
    // pick.
    settings->updateSettings([](AppSettings& document) {
        PromptUsageSettings usage;
        usage.setEnabled(true);
        document.promptUsage = usage;
    });
    open();
    ASSERT_TRUE(palette->handleKey(kSlot3, false));
    completePick();

    EXPECT_EQ(pasteboard->text, u"Pinned text.");
    ASSERT_TRUE(hud());
    EXPECT_EQ(hud()->title, u"Copied");
    const auto usage = settings->settings().promptUsage;
    ASSERT_TRUE(usage.has_value());
    ASSERT_EQ(usage->records().size(), 1);
    EXPECT_EQ(usage->records().front().entryID(), pinned.recipe.id);
    EXPECT_EQ(usage->records().front().successfulLauncherWriteCount(), 1);
}

TEST_F(PaletteActivationTest, AnEmptySlotSaysSoAndReturnsToTheSameSearch)
{
    open();
    palette->setQuery(QString());
    ASSERT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_7), false));
    deliver();
    // The last field, true, keeps the palette open: when the time is up it returns to search.
    EXPECT_EQ(hud(), (PaletteHUD{PaletteHUD::Tone::Neutral, QStringLiteral("Slot 7"),
                                 QStringLiteral("has no assignment"), true}));
    EXPECT_TRUE(pasteboard->text == std::nullopt);

    scheduler.advance(Palette::kHudDuration);
    EXPECT_EQ(palette->mode(), PaletteMode::search());
    EXPECT_TRUE(palette->query().isEmpty());
    EXPECT_TRUE(palette->launcher().isChoosing());
    // A first show is presented as {true, true}; coming back from the message has false as its
    // second value.
    EXPECT_EQ(presents.back(), (Presentation{true, false}));
}

TEST_F(PaletteActivationTest, ARowWhoseRecipeWasDeletedSaysSoAndStaysInSearch)
{
    const auto saved = savePrompt(QStringLiteral("Doomed"), QStringLiteral("Soon gone."));
    open();
    const auto picked = rowNamed(QStringLiteral("doom"), QStringLiteral("Doomed"));
    // Deletes through a second connection to the same file, so the palette still holds a row whose
    // recipe is gone.
    auto db = SQLiteDatabase::open(folder.filePath(QStringLiteral("recipes.sqlite")));
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE((*db)->deleteRecipe(saved.recipe.id, std::nullopt).has_value());

    palette->activate(picked, false);
    deliver();
    // The guidance is the store's own wording plus this hint; the leading space belongs to the
    // joined text.
    EXPECT_EQ(palette->guidance(), recipeEditorIssueGuidance(RecipeStoreIssue::notFound()) +
                                       QStringLiteral(" Search again to refresh the exact prompt."));
    EXPECT_EQ(palette->mode(), PaletteMode::search());
    EXPECT_FALSE(palette->isLoadingPrompt());
    EXPECT_TRUE(pasteboard->text == std::nullopt);
}

TEST_F(PaletteActivationTest, ASecondPickWhileLoadingIsIgnoredAndTypingAbandonsTheFirst)
{
    savePrompt(QStringLiteral("First"), QStringLiteral("First text."));
    savePrompt(QStringLiteral("Second"), QStringLiteral("Second text."));
    open();
    // Both rows are looked up before the first pick, since a lookup sets the query and that would
    // abandon a running load.
    const auto first = rowNamed(QStringLiteral("first"), QStringLiteral("First"));
    const auto second = rowNamed(QStringLiteral("second"), QStringLiteral("Second"));

    palette->activate(first, false);
    // The store's own thread runs the load: count only once it has.
    recipes->flush();
    const int loads = storeRuns(Operation::PaletteSnapshot);
    palette->activate(second, false);
    // Waits again, so that a load wrongly started by the second pick would already be in the
    // count.
    recipes->flush();
    EXPECT_EQ(storeRuns(Operation::PaletteSnapshot), loads) << "the second pick starts no load";

    // Typing ends the loading state at once. The first load's answer is still delivered below and
    // must then change nothing.
    palette->setQuery(QStringLiteral("fir"));
    EXPECT_FALSE(palette->isLoadingPrompt());
    deliver();
    drainPostedEvents();
    EXPECT_TRUE(pasteboard->text == std::nullopt);
    EXPECT_EQ(palette->mode(), PaletteMode::search());
    EXPECT_FALSE(palette->guidance());
}

TEST_F(PaletteActivationTest, AClipboardThatRefusesTheWriteSaysNotCopiedAndReturnsToSearch)
{
    savePrompt(QStringLiteral("Pinned"), QStringLiteral("Pinned text."), QChar(u'4'));
    open();
    // Refuses only the write; the slot lookup and the load still succeed, so the message comes
    // from the copy step.
    pasteboard->acceptsWrites = false;
    ASSERT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_4), false));
    completePick();
    EXPECT_EQ(hud(), (PaletteHUD{PaletteHUD::Tone::Error, QStringLiteral("Not copied"),
                                 QStringLiteral("Try selecting the prompt again"), true}));
    scheduler.advance(Palette::kHudDuration);
    EXPECT_EQ(palette->mode(), PaletteMode::search());
    EXPECT_TRUE(palette->launcher().isChoosing());
}

TEST_F(PaletteActivationTest, SlotLookupFailuresAndRefusedKeysLeaveTheClipboardAlone)
{
    savePrompt(QStringLiteral("Pinned"), QStringLiteral("Pinned text."), QChar(u'5'));
    open();

    // While text is being composed the digit belongs to the input method, so the key is left
    // unhandled.
    inputSource = PromptLauncherController::InputSource::Composing;
    EXPECT_FALSE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_5), false));
    inputSource = PromptLauncherController::InputSource::KeyboardLayout;

    // Fails the search operation, which the slot lookup goes through. The key still counts as
    // handled, because the failure arrives later with the delivery.
    failRecipes(Operation::PaletteSearch);
    ASSERT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_5), false));
    deliver();
    EXPECT_EQ(palette->guidance(), recipeEditorIssueGuidance(RecipeStoreIssue::storageFailure(StorageIssue{
                                       StorageIssue::Operation::Read, StorageIssue::Reason::DatabaseFailure})) +
                                       QStringLiteral(" Select the slot again to retry."));
    EXPECT_FALSE(palette->isLoadingPrompt());
    EXPECT_TRUE(pasteboard->text == std::nullopt);
}

TEST_F(PaletteActivationTest, HidingDropsAPickStillLoading)
{
    savePrompt(QStringLiteral("Pinned"), QStringLiteral("Pinned text."), QChar(u'6'));
    open();
    ASSERT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_6), false));
    // Hides before the answer is delivered, so the load arrives at a palette that has dropped the
    // pick.
    palette->hide();
    deliver();
    drainPostedEvents();
    EXPECT_EQ(palette->mode(), PaletteMode::hidden());
    EXPECT_TRUE(pasteboard->text == std::nullopt);
    EXPECT_FALSE(palette->selectionPending());
}

TEST_F(PaletteActivationTest, RowsOtherThanSavedPromptsOpenTheirScreens)
{
    // Set before the palette is built, because a new controller takes over the pending draft it
    // finds.
    setPendingDraft(QStringLiteral("Kept draft"));
    open();
    palette->activate(Palette::SearchRow::of(RowKind::Draft), false);
    EXPECT_EQ(palette->mode(), PaletteMode::improve());
    EXPECT_EQ(palette->draft(), u"Kept draft");

    // Back to search for the second half, where the Improve row carries the typed query into the
    // editor as the draft.
    palette->newPrompt();
    palette->setQuery(QStringLiteral("write"));
    palette->activate(Palette::SearchRow::of(RowKind::Improve), false);
    EXPECT_EQ(palette->mode(), PaletteMode::improve());
    EXPECT_EQ(palette->draft(), u"write");
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
