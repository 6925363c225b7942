/*
 * Covers the actions on a saved prompt: copying it, opening it as the session, listing the
 * frequent ones and pruning usage counters. The fixture builds a Workspace from a recipe store, a
 * settings store and a clipboard broker, and restart() replaces the last two together with the
 * state. Copies reach the fake pasteboard and raise counters in the settings, which are checked
 * both in memory and through a second reader of the file. Opening goes through the shared hand-off
 * coordinator. The counter tests depend on whether the store has read its library, so
 * loseLibrary() reopens it with a failing first read.
 */
#include "services/workspace/WorkspaceState.h"

#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/session/WorkspaceHandoffCoordinator.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/sheets/RecipeFillForm.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "support/FakeClipboard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Toast = test::WorkspaceToast;
using Kind = WorkspaceToasts::Kind;
using Action = PromptUsageSettings::Action;
using namespace std::chrono_literals;

// Mixes a CRLF, a Unicode line separator and a no-break space. Any tidying of line ends or white
// space on the way to the clipboard or the session would change the text and fail the comparison.
const QString kLiteralText = QStringLiteral("Line one\r\nLine two\u2028and\u00A0more");

// The Workspace over a real recipe store, a clipboard broker on a fake
// pasteboard and a settings store whose writes can be made to fail.
class WorkspaceSavedPromptActionsTest : public test::WorkspaceRecipeStoreTest {
protected:
    WorkspaceSavedPromptActionsTest() { restart(); }

    // The state belongs to the base class, while the broker it points to is a member here and
    // would be destroyed first. Resetting the state now keeps it from outliving the broker.
    ~WorkspaceSavedPromptActionsTest() override { state.reset(); }

    // A fresh settings document (counting off) and a Workspace over it.
    void restart(bool withBroker = true)
    {
        // The old state refers to the settings and broker replaced below, so it has to go before
        // they do.
        state.reset();
        SettingsStore::FileOperations files = SettingsStore::FileOperations::live();
        // The capture copies the live write function before the assignment replaces it, so the
        // wrapper calls the original and not itself. The flag is read at each write, which lets a
        // test turn failures on and off after the store is built.
        files.write = [this, live = files.write](const QByteArray& bytes, const QString& target)
            -> std::expected<void, SettingsStore::FileOperations::Error> {
            if (failSettingsWrites) {
                return std::unexpected(SettingsStore::FileOperations::Error(FileError{EIO, QStringLiteral("write")}));
            }
            return live(bytes, target);
        };
        failSettingsWrites = false;
        // The counter gives every restart its own file, settings-1.json, then settings-2.json and
        // so on, so no counters carry over from an earlier round.
        settingsPath = home.path() + QStringLiteral("/settings-%1.json").arg(++restarts);
        settings = std::make_unique<SettingsStore>(settingsPath, std::move(files), 500ms, &scheduler);
        auto made = std::make_unique<test::FakePasteboard>();
        // Taken before ownership moves into the broker. The pointer is good until the next restart
        // replaces that broker.
        pasteboard = made.get();
        broker = std::make_unique<ClipboardBroker>(std::move(made), std::make_unique<test::FakeMaterializer>(),
                                                   std::make_unique<ClipboardScheduler>(scheduler), clock);
        // The broker and pasteboard exist in this case too, but the state is not given them. A
        // test can therefore still read the pasteboard and see that nothing arrived.
        if (!withBroker) {
            state = build();  // neither a broker nor a clipboard writer
        } else {
            WorkspaceStateOptions options;
            options.recipeStore = store.get();
            options.workspaceDriver = WorkspaceRequestDriver{
                .start = [](const WorkspaceOperation&, WorkspaceRequestDriver::EventSink) {},
                .cancel = [](const Uuid&) {},
            };
            options.workspaceEffects = [](const WorkspaceEffect&) {};
            options.clipboardBroker = broker.get();
            options.clock = &clock;
            state = std::make_unique<WorkspaceState>(
                registry, runner, *verdicts, *settings,
                WorkspaceToasts{[this](const QString& message, Kind kind, double seconds) {
                    toasts.push_back({message, kind, seconds});
                }},
                std::move(options));
        }
        // Drops anything reported so far, so a test compares only the messages raised after the
        // restart.
        toasts.clear();
    }

    // A result that converts to true means failure here. ASSERT inside a helper leaves just the
    // helper, so a failure is recorded but the calling test carries on.
    void enableCounting() { ASSERT_FALSE(PromptUsageRecorder(*settings).setEnabled(true)); }

    // Records uses straight through the recorder, without a copy, a clipboard write or a toast.
    // Settings writes must be working when it is called, because it asserts that each record was
    // saved.
    void use(const Uuid& recipeID, int times)
    {
        for (int i = 0; i < times; ++i) {
            ASSERT_FALSE(PromptUsageRecorder(*settings).record(Action::ExplicitCopy, recipeID));
        }
    }

    // The explicit copies counted for the recipe in the store's settings.
    std::int64_t copies(const Uuid& recipeID) const
    {
        const auto usage = settings->settings().promptUsage;
        if (usage) {
            for (const auto& record : usage->records()) {
                if (record.entryID() == recipeID) {
                    return record.explicitCopyCount();
                }
            }
        }
        // Zero covers both no usage data and no record for this recipe; the two are not told
        // apart.
        return 0;
    }

    // The recipes with counters in the settings file as it is on disk.
    QList<Uuid> countedOnDisk()
    {
        // A second store opened on the same path sees what was really written, independent of what
        // the live store still holds in memory.
        SettingsStore reader(settingsPath, SettingsStore::FileOperations::live(), 500ms, &scheduler);
        QList<Uuid> ids;
        if (const auto usage = reader.settings().promptUsage) {
            for (const auto& record : usage->records()) {
                ids.append(record.entryID());
            }
        }
        return ids;
    }

    // The live store's counterpart to countedOnDisk(). Comparing the two shows whether a change
    // was saved or merely made.
    QList<Uuid> countedInMemory() const
    {
        QList<Uuid> ids;
        if (const auto usage = settings->settings().promptUsage) {
            for (const auto& record : usage->records()) {
                ids.append(record.entryID());
            }
        }
        return ids;
    }

    static QStringList names(const QList<Recipe>& recipes)
    {
        QStringList list;
        for (const Recipe& recipe : recipes) {
            list.append(recipe.name);
        }
        return list;
    }

    // A Workspace whose recipe store never read its library.
    void loseLibrary()
    {
        // The state holds a pointer to the store, so it is dropped before the store is settled and
        // replaced.
        state.reset();
        settle(*store);
        // Armed before open() so that the very first read fails, and cleared right after so that
        // later operations work normally.
        failOn(RecipeStore::Operation::InitialRead);
        store = open();
        clearFailures();
        ASSERT_FALSE(store->hasCommittedSnapshot());
        // Gives the new store a Workspace, and with it an empty settings document with counting
        // off. Callers must enable counting and record their uses again.
        restart();
    }

    // Not owned: the broker holds the pasteboard, and restart() points this at the new one.
    test::FakePasteboard* pasteboard = nullptr;
    std::unique_ptr<ClipboardBroker> broker;
    QString settingsPath;
    int restarts = 0;
    bool failSettingsWrites = false;
};

// Runs copySavedPrompt() against combinations of counting, clipboard and settings failures.
// Clipboard, toast and counter are checked together, because a count may follow only a copy that
// succeeded.
TEST_F(WorkspaceSavedPromptActionsTest, CopyWritesTheStoredTextAndCountsIt)
{
    const RecipeStoreSnapshot literal = saved(QStringLiteral("Literal"), kLiteralText, RecipeContentKind::LiteralPrompt);
    const RecipeStoreSnapshot slotTemplate = saved(QStringLiteral("Template"), QStringLiteral("Hi {{name}}\r\n"));
    // Keeps the literal's recipe but claims the template's id in its revision. Such a mismatched
    // pair must do nothing at all: no clipboard text, no toast, no count.
    RecipeStoreSnapshot apart = literal;
    apart.revision.recipeID = slotTemplate.recipe.id;

    const Toast copied{QStringLiteral("Prompt copied"), Kind::Success, 2.0};
    const Toast unsaved{QStringLiteral("Prompt copied. Usage could not be saved."), Kind::Info, 2.0};
    const Toast notCopied{QStringLiteral("Could not copy to clipboard"), Kind::Info, 2.0};
    // An empty clipboard value means the pasteboard was not written. The counted value is the one
    // in memory, so "the count not saved" still expects 1: the copy was counted and only the write
    // failed.
    const struct {
        const char* name;
        RecipeStoreSnapshot snapshot;
        bool counting;
        bool withBroker;
        bool clipboardAccepts;
        bool settingsWriteFails;
        std::optional<QString> clipboard;
        std::vector<Toast> toasts;
        std::int64_t counted;
    } cases[] = {
        {"a literal, counted", literal, true, true, true, false, kLiteralText, {copied}, 1},
        {"a template, copied as stored", slotTemplate, true, true, true, false, QStringLiteral("Hi {{name}}\r\n"),
         {copied}, 1},
        {"counting off", literal, false, true, true, false, kLiteralText, {copied}, 0},
        {"the count not saved", literal, true, true, true, true, kLiteralText, {unsaved}, 1},
        {"the clipboard refuses", literal, true, true, false, false, std::nullopt, {notCopied}, 0},
        {"no clipboard at all", literal, true, false, true, false, std::nullopt, {notCopied}, 0},
        {"recipe and revision apart", apart, true, true, true, false, std::nullopt, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart(c.withBroker);
        if (c.counting) {
            enableCounting();
        }
        // Set after restart(), which makes a new pasteboard and clears the write failure. The
        // failure also has to come after enableCounting(), which must succeed.
        pasteboard->acceptsWrites = c.clipboardAccepts;
        failSettingsWrites = c.settingsWriteFails;

        state->recipes().copySavedPrompt(c.snapshot);

        EXPECT_EQ(pasteboard->text, c.clipboard);
        EXPECT_EQ(toasts, c.toasts);
        EXPECT_EQ(copies(c.snapshot.recipe.id), c.counted);
        if (c.counted > 0 && !c.settingsWriteFails) {
            // Saved at once, not left to the debounce.
            EXPECT_EQ(countedOnDisk(), QList<Uuid>{c.snapshot.recipe.id});
        }
    }
}

// Every case must give the same rejection and leave the session, screen and coordinator as they
// were. Three cases have an unsuitable snapshot; the other four pass a good literal while
// something else in the Workspace is active.
TEST_F(WorkspaceSavedPromptActionsTest, OpenRefusesWhatCannotBecomeTheSession)
{
    const RecipeStoreSnapshot literal = saved(QStringLiteral("Literal"), kLiteralText, RecipeContentKind::LiteralPrompt);
    const RecipeStoreSnapshot slotTemplate = saved(QStringLiteral("Template"), QStringLiteral("Hi {{name}}"));
    RecipeStoreSnapshot apart = literal;
    apart.revision.recipeID = slotTemplate.recipe.id;
    // Emptying the text is enough to make the revision invalid while its ids still match.
    RecipeStoreSnapshot broken = literal;
    broken.revision.templateText.clear();

    const auto nothing = [] {};
    // The setup and teardown lambdas capture by reference and run later, inside the loop. The
    // teardowns check that a form is still there before cancelling it by id.
    const struct {
        const char* name;
        RecipeStoreSnapshot snapshot;
        std::function<void()> setUp;
        std::function<void()> tearDown;
    } cases[] = {
        {"a slot template", slotTemplate, nothing, nothing},
        {"recipe and revision apart", apart, nothing, nothing},
        {"a revision that breaks its rules", broken, nothing, nothing},
        {"a local prompt active", literal,
         [&] { WorkspaceStateTesting::setLocalPromptDismissing(*state, Uuid::generate()); },
         [&] { WorkspaceStateTesting::setLocalPromptDismissing(*state, std::nullopt); }},
        {"a save-prompt form open", literal, [&] { ASSERT_TRUE(state->savePrompt().openNewSavedPrompt()); },
         [&] {
             if (state->savePrompt().savePromptForm()) {
                 state->savePrompt().cancelSavePrompt(state->savePrompt().savePromptForm()->id());
             }
         }},
        {"a recipe editor open", literal,
         [&] { ASSERT_TRUE(state->recipeSheets().openRecipeRevisionEditor(slotTemplate, slotTemplate.revision.id)); },
         [&] {
             if (state->recipeSheets().recipeEditor()) {
                 state->recipeSheets().cancelRecipeEditor(state->recipeSheets().recipeEditor()->id());
             }
         }},
        {"a recipe fill open", literal, [&] { ASSERT_TRUE(state->recipeSheets().openRecipeFill(slotTemplate)); },
         [&] {
             if (state->recipeSheets().recipeFill()) {
                 state->recipeSheets().cancelRecipeFill(state->recipeSheets().recipeFill()->id());
             }
         }},
    };
    // Runs the seven cases first with no session and then over an existing one, fourteen runs in
    // all. The order matters, since the held session stays in place once it is made.
    for (const bool withSession : {false, true}) {
        if (withSession) {
            holdSession(QStringLiteral("Existing"));
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (withSession ? " over a session" : ""));
            c.setUp();
            state->setScreen(WorkspaceScreen::Recipes);
            // Taken after the setup, so only a change made by the open itself would show up as a
            // difference.
            const std::optional<PromptSession> before = state->session();

            EXPECT_EQ(state->recipes().openSavedPrompt(c.snapshot),
                      SessionOpenResult::rejected(SessionInputIssue::InvalidRecords));

            EXPECT_EQ(state->session(), before);
            EXPECT_FALSE(state->sessionState().pendingSessionOpen());
            EXPECT_EQ(state->screen(), WorkspaceScreen::Recipes);
            // Refused before the hand-off heard of it.
            EXPECT_NE(WorkspaceHandoffCoordinator::shared().owner(), state.get());
            // Lets any loads begun by the setup finish before its form is closed, and the second
            // call does the same for the teardown.
            settle(*store);
            c.tearDown();
            settle(*store);
        }
    }
}

// Opens the same literal twice: at once into an empty Workspace, then over an edited session,
// where the text stays "Edited" until the coordinator is told to confirm.
TEST_F(WorkspaceSavedPromptActionsTest, OpenHandsALiteralToTheSessionThroughTheCoordinator)
{
    const RecipeStoreSnapshot literal = saved(QStringLiteral("Literal"), kLiteralText, RecipeContentKind::LiteralPrompt);
    WorkspaceHandoffCoordinator& coordinator = WorkspaceHandoffCoordinator::shared();
    // The session must remember the recipe, the exact revision and the name it was opened under.
    // Both opens expect this same value.
    const SessionProvenance provenance =
        SessionProvenance::recipe(literal.recipe.id, literal.revision.id, QStringLiteral("Literal"));

    // An empty Workspace opens it at once, on the Run screen.
    state->setScreen(WorkspaceScreen::Recipes);
    const SessionOpenResult opened = state->recipes().openSavedPrompt(literal);
    ASSERT_EQ(opened.kind, SessionOpenResult::Kind::Opened);
    ASSERT_TRUE(state->session());
    EXPECT_EQ(state->prompt(), kLiteralText);
    EXPECT_EQ(state->session()->provenance, provenance);
    EXPECT_EQ(state->screen(), WorkspaceScreen::Run);
    EXPECT_EQ(coordinator.owner(), state.get());
    ASSERT_TRUE(coordinator.focusRequest());
    EXPECT_EQ(coordinator.focusRequest()->sessionID, *opened.sessionID);

    // Over an edited session it waits for the user, then replaces it.
    ASSERT_FALSE(state->sessionState().setEditableText(QStringLiteral("Edited")));
    const SessionOpenResult waiting = state->recipes().openSavedPrompt(literal);
    ASSERT_EQ(waiting.kind, SessionOpenResult::Kind::RequiresReplacement);
    EXPECT_EQ(coordinator.pendingID(), waiting.pending->pendingID);
    EXPECT_EQ(state->prompt(), QStringLiteral("Edited"));
    // The focus request from the first open is gone while the replacement waits for an answer.
    EXPECT_FALSE(coordinator.focusRequest());

    const SessionOpenResult confirmed = coordinator.confirm(waiting.pending->pendingID, *state);
    ASSERT_EQ(confirmed.kind, SessionOpenResult::Kind::Opened);
    EXPECT_EQ(state->prompt(), kLiteralText);
    EXPECT_EQ(state->session()->provenance, provenance);
    // Text and provenance match the first session, so the new id is what proves that a separate
    // session was made.
    EXPECT_NE(state->session()->sessionID, *opened.sessionID);
    EXPECT_FALSE(coordinator.pendingID());
}

// Four counts probe the cut-off: 7 and 5 are listed in that order, 4 is too few, and 9 is left out
// because its id belongs to no saved recipe.
TEST_F(WorkspaceSavedPromptActionsTest, FrequentEntriesComeFromAKnownLibraryOnly)
{
    const RecipeStoreSnapshot often = saved(QStringLiteral("Often"), QStringLiteral("a"), RecipeContentKind::LiteralPrompt);
    const RecipeStoreSnapshot enough = saved(QStringLiteral("Enough"), QStringLiteral("b"));
    const RecipeStoreSnapshot rarely = saved(QStringLiteral("Rarely"), QStringLiteral("c"));
    const Uuid gone = Uuid::generate();

    EXPECT_TRUE(state->recipes().frequentSavedPromptEntries().isEmpty());  // counting off

    enableCounting();
    use(often.recipe.id, 7);
    use(enough.recipe.id, 5);
    use(rarely.recipe.id, 4);
    use(gone, 9);
    EXPECT_EQ(names(state->recipes().frequentSavedPromptEntries()),
              (QStringList{QStringLiteral("Often"), QStringLiteral("Enough")}));

    loseLibrary();
    // The new settings document has no counters; give it the same ones.
    enableCounting();
    // Seven uses were enough to list this recipe above, so the empty result now comes from the
    // library that could not be read.
    use(often.recipe.id, 7);
    EXPECT_TRUE(state->recipes().frequentSavedPromptEntries().isEmpty());
}

// One counter belongs to a saved recipe and one to an unknown id. The refresh must drop the
// second, in memory and in the file, without a toast.
TEST_F(WorkspaceSavedPromptActionsTest, RefreshPrunesCountersAgainstAKnownLibraryAndSavesAtOnce)
{
    const RecipeStoreSnapshot kept = saved(QStringLiteral("Kept"), QStringLiteral("a"), RecipeContentKind::LiteralPrompt);
    const Uuid gone = Uuid::generate();
    enableCounting();
    use(kept.recipe.id, 1);
    use(gone, 1);
    // Both counters are in the file beforehand, so finding one afterwards shows that the refresh
    // wrote its result without waiting for the debounce.
    ASSERT_EQ(countedOnDisk().size(), 2);

    state->recipes().refreshPromptUsageSuggestions();

    EXPECT_EQ(countedInMemory(), QList<Uuid>{kept.recipe.id});
    EXPECT_EQ(countedOnDisk(), QList<Uuid>{kept.recipe.id});
    EXPECT_TRUE(toasts.empty());
}

// A missing recipe may simply not have been read, so pruning has to wait for a library that is
// known. Two ways of not knowing are tried: a storage problem after a good read, and no read at
// all.
TEST_F(WorkspaceSavedPromptActionsTest, RefreshKeepsEveryCounterWhileTheLibraryIsNotKnown)
{
    const RecipeStoreSnapshot kept = saved(QStringLiteral("Kept"), QStringLiteral("a"), RecipeContentKind::LiteralPrompt);
    const Uuid gone = Uuid::generate();
    const auto countBoth = [&] {
        enableCounting();
        use(kept.recipe.id, 1);
        use(gone, 1);
    };

    // Read once, but the store has met a storage problem since.
    countBoth();
    // The refused create is there to leave a storage issue behind. The asserts below confirm the
    // mix wanted: a snapshot from the earlier read together with a current issue.
    failOn(RecipeStore::Operation::Create);
    test::Reply<RecipeStoreSnapshot> reply;
    store->createRecipe(QStringLiteral("Refused"), QStringLiteral("x"), 1, RecipeContentKind::LiteralPrompt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, Uuid::generate(), test::kWorkspaceNow,
                        reply.callback());
    settle(*store);
    clearFailures();
    ASSERT_TRUE(store->hasCommittedSnapshot());
    ASSERT_TRUE(store->storageHealth().issue());
    state->recipes().refreshPromptUsageSuggestions();
    EXPECT_EQ(countedInMemory().size(), 2);
    EXPECT_TRUE(state->recipes().frequentSavedPromptEntries().isEmpty());

    // Never read at all.
    loseLibrary();
    // loseLibrary() started an empty settings document, so both counters are recorded anew before
    // the second refresh.
    countBoth();
    state->recipes().refreshPromptUsageSuggestions();
    EXPECT_EQ(countedInMemory().size(), 2);
    EXPECT_EQ(countedOnDisk().size(), 2);
    EXPECT_TRUE(toasts.empty());
}

// Failing writes matter only when there is something to save, so the refresh runs first with
// nothing to prune and then with one unknown id.
TEST_F(WorkspaceSavedPromptActionsTest, RefreshSaysWhenPrunedCountersCouldNotBeSaved)
{
    const RecipeStoreSnapshot kept = saved(QStringLiteral("Kept"), QStringLiteral("a"), RecipeContentKind::LiteralPrompt);
    enableCounting();
    use(kept.recipe.id, 1);

    // Nothing to prune, so nothing is written and nothing can fail.
    failSettingsWrites = true;
    state->recipes().refreshPromptUsageSuggestions();
    EXPECT_TRUE(toasts.empty());

    failSettingsWrites = false;
    // Writes are switched back on for this line alone, because use() asserts that its record was
    // saved. The failure then returns in time for the refresh.
    use(Uuid::generate(), 1);
    failSettingsWrites = true;
    state->recipes().refreshPromptUsageSuggestions();
    EXPECT_EQ(toasts, (std::vector<Toast>{{QStringLiteral("Usage suggestions could not be saved."), Kind::Info, 2.0}}));
    // Pruned all the same; the next successful save takes it to the file.
    EXPECT_EQ(countedInMemory(), QList<Uuid>{kept.recipe.id});
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
