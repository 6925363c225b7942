/*
 * Checks a recipe store from opening its file to its destruction: health, the queue of keyed
 * operations, selection and the committed list. An operation is refused at once through its
 * completion, or accepted under a pending key, run on a worker and completed later on the main
 * thread. flush() waits for the worker only, settle() also runs the deliveries, and
 * takeDeliveries() lets a test run them by hand. The first storage failure latches, after which
 * operations are refused. Rows are usually seeded straight into the file before the store opens
 * it.
 */
#include "stores/RecipeStoreTesting.h"

#include "foundation/MainThread.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test;

// The guidance is compared word for word, so a change to the store's wording has to be repeated
// here.
const QString kNewerAppSentence = QStringLiteral(
    "Recipes were saved by a newer app. The original database has been preserved. Copy useful drafts, use a "
    "compatible build, then restart.");
// Shared by failures to open, to read and to write; only a file from a newer app and a read-only
// folder have sentences of their own.
const QString kUnavailableSentence = QStringLiteral(
    "Recipe storage is unavailable. Copy useful drafts or use the workspace. Check disk space and access, repair "
    "local storage, then restart. Unsaved recipe actions are not replayed.");

// The store takes the time as an argument, so tests can pass a fixed one and get the same order on
// each run.
const Date kNow(900'000'000.0);

// ---- vocabulary ----

TEST(RecipeStoreOperationTest, RawValuesNameEachOperationAndReadBackExactly)
{
    // These strings also appear in the store's log lines, such as "Recipe operation: bindings". An
    // operation added to the enum is covered only once it has a row here.
    const std::vector<std::pair<Operation, QString>> cases = {
        {Operation::InitialRead, QStringLiteral("initialRead")},
        {Operation::Create, QStringLiteral("create")},
        {Operation::Append, QStringLiteral("append")},
        {Operation::Rename, QStringLiteral("rename")},
        {Operation::Favorite, QStringLiteral("favorite")},
        {Operation::Delete, QStringLiteral("delete")},
        {Operation::Revisions, QStringLiteral("revisions")},
        {Operation::Revision, QStringLiteral("revision")},
        {Operation::Search, QStringLiteral("search")},
        {Operation::AssignSlot, QStringLiteral("assignSlot")},
        {Operation::UnassignSlot, QStringLiteral("unassignSlot")},
        {Operation::Bindings, QStringLiteral("bindings")},
        {Operation::SlotSnapshot, QStringLiteral("slotSnapshot")},
        {Operation::PaletteSearch, QStringLiteral("paletteSearch")},
        {Operation::PaletteSnapshot, QStringLiteral("paletteSnapshot")},
    };
    for (const auto& [operation, raw] : cases) {
        EXPECT_EQ(RecipeStore::rawValue(operation), raw);
        EXPECT_EQ(RecipeStore::operationFromRawValue(raw), operation);
    }
    // Reading back is exact: no trimming, no change of letter case, and a prefix shared by two
    // real names is not enough.
    for (const QString& other : {QString(), QStringLiteral("Create"), QStringLiteral("create "),
                                 QStringLiteral("palette")}) {
        EXPECT_EQ(RecipeStore::operationFromRawValue(other), std::nullopt) << other.toStdString();
    }
}

TEST(RecipeStorePendingKeyTest, KeysAreEqualByCaseAndPayloadOnly)
{
    // One identifier serves all the kinds of key below, so any inequality must come from the kind
    // alone.
    const Uuid id = Uuid::generate();
    EXPECT_EQ(PendingKey::recipe(id), PendingKey::recipe(id));
    EXPECT_NE(PendingKey::recipe(id), PendingKey::revisions(id));
    EXPECT_NE(PendingKey::submit(id), PendingKey::recipe(id));
    EXPECT_EQ(PendingKey::slot(slotOf(u'A')), PendingKey::slot(slotOf(u'A')));
    EXPECT_NE(PendingKey::slot(slotOf(u'A')), PendingKey::slot(slotOf(u'B')));
    EXPECT_EQ(PendingKey::bindings(), PendingKey::bindings());
    // Every palette request is a key of its own.
    EXPECT_NE(PendingKey::palette(), PendingKey::palette());
    // A slot key carries a slot rather than an identifier, so it has no id to give.
    EXPECT_EQ(PendingKey::slot(slotOf(u'7')).id(), std::nullopt);
    EXPECT_EQ(PendingKey::revision(id).id(), id);
}

// ---- construction ----

TEST_F(RecipeStoreTest, ConstructionReadsTheLibraryAndShowsItsFirstPage)
{
    struct Case {
        int recipes;
        std::size_t visible;
        bool morePages;
    };
    // The sizes sit around the page limit of 50: an empty library, exactly one full page, and one
    // recipe too many, which is the first size to need a second page.
    for (const Case& c : {Case{0, 0, false}, Case{50, 50, false}, Case{51, 50, true}}) {
        SCOPED_TRACE(c.recipes);
        // Revisions refer to recipes by recipe_id, so they are removed before the rows they point
        // to.
        sql("DELETE FROM recipe_revisions; DELETE FROM recipes");
        if (c.recipes > 0) {
            seed(c.recipes);
        }
        auto store = open();
        EXPECT_EQ(store->storageHealth(), persistentSaved());
        EXPECT_TRUE(store->canPersist());
        EXPECT_EQ(store->recoveryGuidance(), std::nullopt);
        // True for the empty library as well: this tells a list that was read and found empty from
        // one that could not be read.
        EXPECT_TRUE(store->hasCommittedSnapshot());
        EXPECT_EQ(store->recipes().size(), static_cast<std::size_t>(c.recipes));
        // Fatal, because front() and back() below need the rows to be there.
        ASSERT_EQ(store->visibleRecipes().size(), c.visible);
        EXPECT_EQ(store->matchingCount(), c.recipes);
        EXPECT_EQ(store->searchState(), LoadState::loaded());
        EXPECT_EQ(store->hasMorePages(), c.morePages);
        EXPECT_EQ(store->page(), 0);
        EXPECT_EQ(store->query(), QString());
        EXPECT_TRUE(store->pendingOperations().empty());
        if (c.visible > 0) {
            // Recipe 1 is the most recently updated.
            EXPECT_EQ(store->visibleRecipes().front().name, QStringLiteral("Recipe 1"));
            // For both 50 and 51 recipes the last row shown is "Recipe 50", since the 51st belongs
            // to the next page.
            EXPECT_EQ(store->visibleRecipes().back().name, QStringLiteral("Recipe %1").arg(c.visible));
        }
        EXPECT_EQ(store->flush(), std::nullopt);
    }
}

TEST_F(RecipeStoreTest, TheLibraryIsListedFavouritesFirstThenNewestThenByIdentifier)
{
    // Equal update times: the lower identifier text comes first.
    sql("INSERT INTO recipes VALUES ('B0000000-0000-4000-8000-000000000000', 'tie b', 0, 5, 10);"
        "INSERT INTO recipes VALUES ('A0000000-0000-4000-8000-000000000000', 'tie a', 0, 5, 10);"
        "INSERT INTO recipes VALUES ('C0000000-0000-4000-8000-000000000000', 'newest', 0, 5, 20);"
        "INSERT INTO recipes VALUES ('D0000000-0000-4000-8000-000000000000', 'old favourite', 1, 5, 1);");
    auto store = open();
    // The favourite has the oldest time, 1, and still precedes the row updated at 20. The two rows
    // at 10 are separated by identifier, A before B, although B was inserted first.
    EXPECT_EQ(names(store->recipes()), (std::vector<QString>{QStringLiteral("old favourite"),
                                                             QStringLiteral("newest"), QStringLiteral("tie a"),
                                                             QStringLiteral("tie b")}));

    // The worker keeps the same order after a change: renamed at the time
    // it had, "tie a" stays first of the two; renamed later, it comes first.
    const Uuid tieA = *Uuid::parse(QStringLiteral("A0000000-0000-4000-8000-000000000000"));
    const Uuid tieB = *Uuid::parse(QStringLiteral("B0000000-0000-4000-8000-000000000000"));
    // The two renames concern different recipes, so their keys differ and both can be pending
    // together.
    ASSERT_TRUE(store->renameRecipe(tieB, QStringLiteral("b"), Date::fromSecondsSince1970(10), {}));
    ASSERT_TRUE(store->renameRecipe(tieA, QStringLiteral("a"), Date::fromSecondsSince1970(10), {}));
    settle(*store);
    EXPECT_EQ(names(store->recipes()), (std::vector<QString>{QStringLiteral("old favourite"),
                                                             QStringLiteral("newest"), QStringLiteral("a"),
                                                             QStringLiteral("b")}));
    // Time 30 beats the 20 of "newest", so the row climbs past it, but it stays below the
    // favourite whatever its time.
    ASSERT_TRUE(store->renameRecipe(tieB, QStringLiteral("renamed"), Date::fromSecondsSince1970(30), {}));
    settle(*store);
    EXPECT_EQ(names(store->recipes()), (std::vector<QString>{QStringLiteral("old favourite"),
                                                             QStringLiteral("renamed"), QStringLiteral("newest"),
                                                             QStringLiteral("a")}));
}

TEST_F(RecipeStoreTest, AStoreThatCannotUseItsFileReportsWhyRefusesEverythingAndNeverWritesTheFile)
{
    // Each case damages or blocks the file in its own way, then goes through the same checks. The
    // mode records how far opening got: MemoryOnly when the file could not be used as a database,
    // Persistent when it opened but its list could not be read.
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::optional<Operation> failingHook;
        StorageHealth::Mode mode;
        StorageIssue issue;
        QString guidance;
    };
    const std::vector<Case> cases = {
        {"a newer file",
         [&] {
             seed(2);
             // SQLite keeps user_version in the database file. The recipes are intact, so the
             // version alone must stop the store.
             sql("PRAGMA user_version = 6");
         },
         std::nullopt, StorageHealth::Mode::MemoryOnly, kOpenNewer, kNewerAppSentence},
        {"not a database",
         [&] {
             // Plain text lacks the header SQLite looks for, so opening fails before any recipe is
             // read.
             QFile file(path());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray("this is not a database file, only text that stays as it is\n").repeated(200));
         },
         std::nullopt, StorageHealth::Mode::MemoryOnly, kOpenFailure, kUnavailableSentence},
        {"201 recipes", [&] { seed(201); }, std::nullopt, StorageHealth::Mode::Persistent, kReadFailure,
         kUnavailableSentence},
        {"a damaged recipe row",
         [&] {
             seed(3);
             // One blank name among three recipes fails the whole read: the store shows an empty
             // list, not the two good rows.
             sql("UPDATE recipes SET name = '   ' WHERE name = 'Recipe 2'");
         },
         std::nullopt, StorageHealth::Mode::Persistent, kReadFailure, kUnavailableSentence},
        {"the first read fails", [&] { seed(3); }, Operation::InitialRead, StorageHealth::Mode::Persistent,
         kReadFailure, kUnavailableSentence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        // SQLite keeps recent writes in these companion files. One left behind by an earlier case
        // could be applied to the next case's database.
        QFile::remove(path() + QStringLiteral("-wal"));
        QFile::remove(path() + QStringLiteral("-shm"));
        c.prepare();
        if (c.failingHook) {
            // Set before the store is opened, because the initial read happens during opening. The
            // loop itself does not clear the hook, and the one case that sets it is the last.
            failOn(*c.failingHook);
        }
        LogCapture capture;
        // Taken after the preparation, so a difference at the end can only come from the time the
        // store was in use.
        const QByteArray before = fileDigest();
        auto store = open();

        EXPECT_EQ(store->storageHealth(), StorageHealth(c.mode, StorageHealth::State::failed(c.issue)));
        EXPECT_FALSE(store->canPersist());
        EXPECT_EQ(store->recoveryGuidance(), c.guidance);
        EXPECT_TRUE(store->recipes().empty());
        EXPECT_FALSE(store->hasCommittedSnapshot());
        EXPECT_EQ(store->searchState(), LoadState::failed(Issue::storageFailure(c.issue)));
        // Comparing the whole filtered list also proves that the issue was logged exactly once.
        EXPECT_EQ(capture.messages().filter(QStringLiteral("Recipe storage issue")),
                  QStringList{QStringLiteral("Recipe storage issue: %1/%2")
                                  .arg(StorageIssue::rawValue(c.issue.operation),
                                       StorageIssue::rawValue(c.issue.reason))});

        // Every operation is refused before the call returns.
        Reply<Snapshot> created;
        // A refused call returns false and still runs its completion, once and before returning.
        // Callers may therefore rely on the completion alone for the outcome.
        EXPECT_FALSE(store->createRecipe(QStringLiteral("New"), QStringLiteral("text"), 1,
                                         RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, Uuid::generate(), kNow, created.callback()));
        EXPECT_EQ(created.calls(), 1);
        EXPECT_EQ(created.issue(), Issue::storageFailure(c.issue));
        Reply<std::vector<RecipeSlotBinding>> bindings;
        EXPECT_FALSE(store->loadRecipeSlotBindings(bindings.callback()));
        EXPECT_EQ(bindings.issue(), Issue::storageFailure(c.issue));
        Reply<Recipe> renamed;
        EXPECT_FALSE(store->renameRecipe(seededID(1), QStringLiteral("Other"), kNow, renamed.callback()));
        EXPECT_EQ(renamed.issue(), Issue::storageFailure(c.issue));
        EXPECT_TRUE(store->pendingOperations().empty());
        // The search has no list to run over.
        EXPECT_EQ(store->search(QString(), false), std::nullopt);
        EXPECT_EQ(store->searchState(), LoadState::failed(Issue::storageFailure(c.issue)));
        EXPECT_TRUE(store->visibleRecipes().empty());
        EXPECT_EQ(store->matchingCount(), 0);

        EXPECT_EQ(store->flush(), c.issue);
        settle(*store);
        // The store is destroyed before the digest is taken again, so a write made while closing
        // would be noticed too.
        store.reset();
        EXPECT_EQ(fileDigest(), before) << "the file was written";
    }
}

// A data folder that can be read but not written: the saved prompts there
// are listed and read from a copy in memory, the store says it keeps them
// in memory only and names the folder, and the file is never written.
TEST_F(RecipeStoreTest, ACopyOfAFileInAReadOnlyFolderIsListedAndReadButNeverWritten)
{
    seed(3);
    const auto before = readFile(path(), 1 << 20);
    ASSERT_TRUE(before);
    const QString file = path();
    auto store = openWith([file] { return SQLiteDatabase::openCopyInMemory(file); });
    // The mode is MemoryOnly but the state is saved, not failed. That difference keeps reads
    // working while canPersist() is false.
    EXPECT_EQ(store->storageHealth(), StorageHealth(StorageHealth::Mode::MemoryOnly, StorageHealth::State::saved()));
    EXPECT_FALSE(store->canPersist());
    // What every save there is refused with names the folder.
    EXPECT_EQ(store->recoveryGuidance(),
              QStringLiteral("Scrivlet cannot write to its data folder %1: the recipes shown are read from it, and "
                             "none can be saved or changed here. To change that, make the folder writable with chmod "
                             "u+w %2 and start Scrivlet again.")
                  .arg(QFileInfo(file).path(), ReadOnlyFolder::shellWord(QFileInfo(file).path())));
    EXPECT_EQ(store->recipes().size(), 3u);
    Reply<std::vector<RecipeRevisionSummary>> revisions;
    // A read is accepted even though the store cannot persist, unlike in a store whose state is
    // failed.
    ASSERT_TRUE(store->loadRevisions(seededID(1), revisions.callback()));
    settle(*store);
    EXPECT_TRUE(revisions.succeeded());
    EXPECT_EQ(store->flush(), std::nullopt);
    store.reset();
    EXPECT_EQ(readFile(path(), 1 << 20), before);
}

TEST_F(RecipeStoreTest, TheUnavailableStoreNeverOpensAnything)
{
    auto store = RecipeStore::unavailable();
    // The mode is the same as for a read-only copy, but here the state is failed, so reads are
    // refused as well.
    EXPECT_EQ(store->storageHealth(),
              StorageHealth(StorageHealth::Mode::MemoryOnly, StorageHealth::State::failed(kOpenUnavailable)));
    EXPECT_EQ(store->recoveryGuidance(), kUnavailableSentence);
    EXPECT_FALSE(store->hasCommittedSnapshot());
    Reply<std::vector<PaletteSavedPrompt>> palette;
    EXPECT_FALSE(store->searchPalette(QString(), palette.callback()));
    EXPECT_EQ(palette.issue(), Issue::storageFailure(kOpenUnavailable));
    EXPECT_EQ(store->flush(), kOpenUnavailable);
}

// ---- the keyed queue ----

TEST_F(RecipeStoreTest, AnAcceptedOperationCompletesOnceOnTheMainThreadAfterTheCallReturns)
{
    seed(1);
    auto store = open();
    // Counts the changes to the set of pending keys. The expected two are the key going in on
    // acceptance and coming out on delivery.
    SignalCount pending(store.get(), &RecipeStore::pendingOperationsChanged);
    int calls = 0;
    bool onMainThread = false;
    ASSERT_TRUE(store->loadRecipeSlotBindings([&](RecipeStore::Result<std::vector<RecipeSlotBinding>> result) {
        ++calls;
        onMainThread = isMainThread();
        // The key is cleared before the completion runs.
        EXPECT_TRUE(store->pendingOperations().empty());
        EXPECT_TRUE(result.has_value());
    }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(store->pendingOperations(), (std::set<PendingKey>{PendingKey::bindings()}));
    // The worker has finished by now, yet the completion has not run: finishing the work and
    // delivering the result are separate steps.
    store->flush();
    EXPECT_EQ(calls, 0) << "delivered before the main thread ran it";
    settle(*store);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(pending.count(), 2);
    // The text stops before the duration, which differs from run to run.
    EXPECT_TRUE(logs.contains(QStringLiteral("Recipe operation: bindings category=success count=1 durationMs=")));
}

TEST_F(RecipeStoreTest, AnOperationWhoseKeyIsInFlightIsRefusedAtOnceAndTheFirstStillCompletes)
{
    seed(2);
    const auto pinned = createDirectly(QStringLiteral("Pinned"), QStringLiteral("text"),
                                       RecipeContentKind::LiteralPrompt, kNow, slotOf(u'Q'));
    // Both creations use this one identifier. A recipe being created is keyed by its submission,
    // so repeating the submission is what makes the second call collide.
    const Uuid submission = Uuid::generate();
    struct Case {
        std::string name;
        // The operations return different result types. outcomeOnly() reduces each to success or
        // issue, so one table can hold them all.
        std::function<bool(RecipeStore&, RecipeStore::Completion<bool>)> first;
        std::function<bool(RecipeStore&, RecipeStore::Completion<bool>)> second;
        PendingKey key;
    };
    const auto create = [&](RecipeStore& store, RecipeStore::Completion<bool> done) {
        return store.createRecipe(QStringLiteral("Twice"), QStringLiteral("text"), 1,
                                  RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, submission, kNow, outcomeOnly(done));
    };
    const auto rename = [](RecipeStore& store, RecipeStore::Completion<bool> done) {
        return store.renameRecipe(seededID(1), QStringLiteral("Renamed"), kNow, outcomeOnly(done));
    };
    const auto favorite = [](RecipeStore& store, RecipeStore::Completion<bool> done) {
        return store.setRecipeFavorite(seededID(1), true, kNow, outcomeOnly(done));
    };
    // No binding is expected in the slot. That holds when this operation runs as the first of its
    // pair; in the later pair it comes second and is refused before it looks at the slot.
    const auto assign = [&](RecipeStore& store, RecipeStore::Completion<bool> done) {
        return store.assignRecipeSlot(slotOf(u'Z'), pinned.recipe.id, pinned.revision.id, std::nullopt,
                                      outcomeOnly(done));
    };
    const auto slotRead = [](RecipeStore& store, RecipeStore::Completion<bool> done) {
        return store.loadRecipeSlotSnapshot(slotOf(u'Z'), outcomeOnly(done));
    };
    const auto bindings = [](RecipeStore& store, RecipeStore::Completion<bool> done) {
        return store.loadRecipeSlotBindings(outcomeOnly(done));
    };
    const std::vector<Case> cases = {
        {"one submission created twice", create, create, PendingKey::submit(submission)},
        {"two renames of one recipe", rename, rename, PendingKey::recipe(seededID(1))},
        {"a rename, then a favourite of the same recipe", rename, favorite, PendingKey::recipe(seededID(1))},
        {"an assignment, then a read of the same slot", assign, slotRead, PendingKey::slot(slotOf(u'Z'))},
        {"a read, then an assignment of the same slot", slotRead, assign, PendingKey::slot(slotOf(u'Z'))},
        {"two binding loads", bindings, bindings, PendingKey::bindings()},
    };
    // One store serves all the cases. Each case settles before it ends, so the next starts with no
    // key pending.
    auto store = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply<bool> first;
        Reply<bool> second;
        ASSERT_TRUE(c.first(*store, first.callback()));
        EXPECT_TRUE(store->pendingOperations().contains(c.key));
        // The refusal is immediate and touches only the second caller. The first operation keeps
        // its key and completes normally below.
        EXPECT_FALSE(c.second(*store, second.callback()));
        EXPECT_EQ(second.calls(), 1);
        EXPECT_EQ(second.issue(), Issue::alreadyPending());
        EXPECT_EQ(first.calls(), 0);
        settle(*store);
        EXPECT_EQ(first.calls(), 1);
        EXPECT_TRUE(first.succeeded()) << "first failed";
        EXPECT_EQ(second.calls(), 1);
        EXPECT_TRUE(store->pendingOperations().empty());
        // A key in use is not a storage failure, so it neither latches nor changes the health.
        EXPECT_EQ(store->storageHealth(), persistentSaved());
    }
}

TEST_F(RecipeStoreTest, TheHealthIsSavingWhileAnyWriteIsPendingAndSavedAfterTheLastEvenWhenRefused)
{
    seed(2);
    auto store = open();
    SignalCount health(store.get(), &RecipeStore::storageHealthChanged);
    Reply<Recipe> renamed;
    Reply<RecipeSlotBinding> refused;
    ASSERT_TRUE(store->renameRecipe(seededID(1), QStringLiteral("Renamed"), kNow, renamed.callback()));
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saving());
    // A read leaves the health alone.
    Reply<std::vector<RecipeSlotBinding>> read;
    ASSERT_TRUE(store->loadRecipeSlotBindings(read.callback()));
    // The slot is free, but the caller expected a binding.
    const RecipeSlotBinding ghost{Uuid::generate(), slotOf(u'A'), seededID(2), Uuid::generate()};
    ASSERT_TRUE(store->unassignRecipeSlot(ghost, refused.callback()));
    // One change so far, from saved to saving. The second write was accepted while the health was
    // already saving, so it signalled nothing.
    EXPECT_EQ(health.count(), 1);

    store->flush();
    auto deliveries = takeDeliveries();
    // They come in the order the calls were made: the rename, the read of the bindings, then the
    // unassignment.
    ASSERT_EQ(deliveries.size(), 3u);
    deliveries[0]();  // the rename: the unassignment is still pending
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saving());
    deliveries[1]();
    deliveries[2]();  // the refused unassignment was the last write
    // A write refused for a conflict still counts as finished, so it ends the saving state. The
    // storage itself worked, so no storage issue is logged or latched.
    EXPECT_EQ(store->storageHealth(), persistentSaved());
    EXPECT_EQ(refused.issue(), Issue::slotConflict());
    EXPECT_TRUE(logs.contains(QStringLiteral("Recipe operation: unassignSlot category=rejected")));
    EXPECT_EQ(storageLines(), 0);
    // Two changes for two writes and a read: saved to saving at the first write, and back to saved
    // after the last.
    EXPECT_EQ(health.count(), 2);
    settle(*store);
}

TEST_F(RecipeStoreTest, TheFirstStorageFailureLatchesForTheLifeOfTheStore)
{
    // Each case brings on one failure, through a hook, an argument or damaged rows. What follows
    // the failure must be the same for all of them.
    struct Case {
        std::string name;
        std::function<void(RecipeStore&, Reply<bool>&)> failing;
        std::optional<Operation> hook;
        StorageIssue issue;
    };
    const std::vector<Case> cases = {
        {"a write fails in the hook",
         [&](RecipeStore& store, Reply<bool>& reply) {
             ASSERT_TRUE(
                 store.renameRecipe(seededID(1), QStringLiteral("Renamed"), kNow, outcomeOnly(reply.callback())));
         },
         Operation::Rename, kWriteFailure},
        {"a read fails in the hook",
         [&](RecipeStore& store, Reply<bool>& reply) {
             ASSERT_TRUE(store.loadRecipeSlotBindings(outcomeOnly(reply.callback())));
         },
         Operation::Bindings, kReadFailure},
        {"a date that is not finite",
         [&](RecipeStore& store, Reply<bool>& reply) {
             // The call accepts the infinite time, and the failure comes only when the worker
             // tries to store it. It is reported as a failed write, not as a validation issue, and
             // so it latches.
             ASSERT_TRUE(store.setRecipeFavorite(seededID(1), true, Date(std::numeric_limits<double>::infinity()),
                                                 outcomeOnly(reply.callback())));
         },
         std::nullopt, kWriteFailure},
        {"a damaged revision chain",
         [&](RecipeStore& store, Reply<bool>& reply) {
             // The recipe's single revision is renumbered to 7, which breaks the numbering that
             // reading the list checks. The change is made while the store is open, before the
             // load is queued.
             sql("UPDATE recipe_revisions SET revision_number = 7 WHERE recipe_id = '"
                 + seededID(1).upperText().toStdString() + "'");
             ASSERT_TRUE(store.loadRevisions(seededID(1), outcomeOnly(reply.callback())));
         },
         std::nullopt, kReadFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        QFile::remove(path() + QStringLiteral("-wal"));
        QFile::remove(path() + QStringLiteral("-shm"));
        seed(3);
        LogCapture capture;
        // A hook left from the previous case would otherwise fail this one at the wrong operation.
        clearFailures();
        auto store = open();
        if (c.hook) {
            // Set only after opening, so the initial read succeeds and the store holds a list when
            // the failure comes.
            failOn(*c.hook);
        }
        Reply<bool> failed;
        c.failing(*store, failed);
        // Queued behind the failure, before the main thread heard of it.
        Reply<std::optional<Snapshot>> queued;
        // Still accepted, because the failure is known to the worker at most and not yet to the
        // main thread. The worker itself must turn this operation away.
        ASSERT_TRUE(store->loadRecipeSlotSnapshot(slotOf(u'A'), queued.callback()));
        // flush() reports the issue before any delivery has run, so it does not depend on the main
        // thread having heard of it.
        EXPECT_EQ(store->flush(), c.issue);
        settle(*store);

        EXPECT_EQ(failed.issue(), Issue::storageFailure(c.issue));
        // The operation behind the failure receives the first issue, not one of its own. The log
        // names it as disabled, and the storage issue is still logged only once.
        EXPECT_EQ(queued.issue(), Issue::storageFailure(c.issue));
        EXPECT_EQ(entries(Operation::SlotSnapshot), 0) << "the hook ran for an operation behind the latch";
        EXPECT_TRUE(capture.contains(QStringLiteral("Recipe operation: slotSnapshot category=disabled")));
        EXPECT_EQ(capture.messages().filter(QStringLiteral("Recipe storage issue")).size(), 1);
        EXPECT_EQ(store->storageHealth().issue(), c.issue);
        EXPECT_FALSE(store->canPersist());
        EXPECT_EQ(store->recoveryGuidance(), kUnavailableSentence);

        // From now on every operation is refused at once, reads included.
        Reply<std::vector<RecipeSlotBinding>> later;
        EXPECT_FALSE(store->loadRecipeSlotBindings(later.callback()));
        EXPECT_EQ(later.calls(), 1);
        EXPECT_EQ(later.issue(), Issue::storageFailure(c.issue));
        // The search still runs over the list it had.
        EXPECT_EQ(store->search(QStringLiteral("recipe 3"), false), std::nullopt);
        settle(*store);
        EXPECT_EQ(store->searchState(), LoadState::loaded());
        EXPECT_EQ(names(store->visibleRecipes()), std::vector<QString>{QStringLiteral("Recipe 3")});
        EXPECT_EQ(store->flush(), c.issue);
    }
}

TEST_F(RecipeStoreTest, FlushWaitsForEverythingQueuedBeforeItButDeliversNothing)
{
    auto store = open();
    Reply<Snapshot> created;
    ASSERT_TRUE(store->createRecipe(QStringLiteral("Flushed"), QStringLiteral("text"), 1,
                                    RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, Uuid::generate(), kNow, created.callback()));
    EXPECT_EQ(store->flush(), std::nullopt);
    // A separate connection finds the row, so after flush() the write is in the database and not
    // merely queued.
    auto rows = connection()->queryRecipes();
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(names(*rows), std::vector<QString>{QStringLiteral("Flushed")});
    EXPECT_EQ(created.calls(), 0);
    // The health follows deliveries, not the worker: the row is stored, but the main thread has
    // not heard of it yet.
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saving());
    settle(*store);
    EXPECT_EQ(created.calls(), 1);
    EXPECT_EQ(store->storageHealth(), persistentSaved());
}

TEST_F(RecipeStoreTest, DestroyingTheStoreStillWritesWhatWasAcceptedAndEveryCompletionRunsOnce)
{
    seed(1);
    auto store = open();
    Reply<Snapshot> created;
    Reply<Recipe> renamed;
    Reply<std::vector<RecipeRevisionSummary>> revisions;
    ASSERT_TRUE(store->createRecipe(QStringLiteral("Late"), QStringLiteral("text"), 1,
                                    RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, Uuid::generate(), kNow, created.callback()));
    ASSERT_TRUE(store->renameRecipe(seededID(1), QStringLiteral("Renamed late"), kNow, renamed.callback()));
    ASSERT_TRUE(store->loadRevisions(seededID(1), revisions.callback()));
    // Destruction waits for the accepted operations instead of discarding them. Their completions
    // are still undelivered at this point.
    store.reset();

    // These run after the store is gone, so a delivery must reach its completion without touching
    // the store.
    for (auto& delivery : takeDeliveries()) {
        delivery();
    }
    EXPECT_EQ(created.calls(), 1);
    EXPECT_TRUE(created.succeeded());
    EXPECT_EQ(renamed.calls(), 1);
    EXPECT_TRUE(renamed.succeeded());
    EXPECT_EQ(revisions.calls(), 1);
    // Running the completions must not queue anything further, since no store is left to handle
    // it.
    EXPECT_TRUE(takeDeliveries().empty());
    auto rows = connection()->queryRecipes();
    ASSERT_TRUE(rows.has_value());
    auto stored = names(*rows);
    // Both rows carry the same update time, so their order would depend on identifiers, one of
    // them generated. Sorting by name gives a fixed order to compare.
    std::ranges::sort(stored);
    EXPECT_EQ(stored, (std::vector<QString>{QStringLiteral("Late"), QStringLiteral("Renamed late")}));
}

// ---- selection and the committed list ----

TEST_F(RecipeStoreTest, SelectingTheSelectedRecipeAgainChangesNothing)
{
    seed(2);
    auto store = open();
    SignalCount selected(store.get(), &RecipeStore::selectedRecipeIDChanged);
    SignalCount search(store.get(), &RecipeStore::searchStateChanged);
    // No recipe is selected after opening, so clearing the selection is already a repeat.
    store->selectRecipe(std::nullopt);
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(search.count(), 0) << "the search ran again";

    store->selectRecipe(seededID(1));
    settle(*store);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(search.count(), 2);  // loading, then loaded
    store->selectRecipe(seededID(1));
    // flush() gives the worker time to finish anything it was handed. An empty set of deliveries
    // then shows that no search was started at all.
    store->flush();
    EXPECT_TRUE(takeDeliveries().empty());
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(search.count(), 2);
}

TEST_F(RecipeStoreTest, SelectingAnotherRecipeClearsItsRevisionsAndDropsLoadsStillInFlight)
{
    seed(2);
    auto store = open();
    Reply<std::vector<RecipeRevisionSummary>> first;
    Reply<Snapshot> exact;
    // Loading a recipe's revisions also selects it, so no selectRecipe() call is needed first.
    ASSERT_TRUE(store->loadRevisions(seededID(1), first.callback()));
    settle(*store);
    ASSERT_TRUE(store->loadRevision(seededID(1), first.value()->front().id, exact.callback()));
    settle(*store);
    ASSERT_TRUE(store->selectedSnapshot().has_value());
    ASSERT_EQ(store->revisionSummaries().size(), 1u);

    // A list load for recipe 1 in flight while recipe 2 is selected.
    store->selectRecipe(std::nullopt);
    Reply<std::vector<RecipeRevisionSummary>> stale;
    // The load selects recipe 1 again, and the next line selects recipe 2 before the result can be
    // delivered.
    ASSERT_TRUE(store->loadRevisions(seededID(1), stale.callback()));
    store->selectRecipe(seededID(2));
    // Cleared within the call itself, before any delivery has run, so recipe 2 is never shown with
    // the revisions of recipe 1.
    EXPECT_TRUE(store->revisionSummaries().empty());
    EXPECT_EQ(store->selectedSnapshot(), std::nullopt);
    EXPECT_EQ(store->revisionsState(), LoadState::idle());
    EXPECT_EQ(store->revisionState(), LoadState::idle());
    settle(*store);
    // Dropping a stale load concerns only what the store publishes. The caller who asked still
    // gets the result, once and successful.
    EXPECT_EQ(stale.calls(), 1);
    EXPECT_TRUE(stale.succeeded());
    EXPECT_TRUE(store->revisionSummaries().empty()) << "a stale list was published";
    EXPECT_EQ(store->revisionsState(), LoadState::idle());
}

TEST_F(RecipeStoreTest, ACommittedListKeepsOrResetsTheSelectionAsTheChangeRequires)
{
    seed(3);
    struct Case {
        std::string name;
        std::function<void(RecipeStore&, const RecipeRevisionSummary& latest)> change;
        // The two flags differ only for an append. It makes the revision list out of date, but the
        // snapshot on show is an existing revision that has not changed.
        bool keepsRevisions;
        bool keepsSelection;
    };
    const std::vector<Case> cases = {
        {"rename", [](RecipeStore& store, const RecipeRevisionSummary&) {
             ASSERT_TRUE(store.renameRecipe(seededID(2), QStringLiteral("Renamed"), kNow, {}));
         }, true, true},
        {"favourite", [](RecipeStore& store, const RecipeRevisionSummary&) {
             ASSERT_TRUE(store.setRecipeFavorite(seededID(2), true, kNow, {}));
         }, true, true},
        {"create", [](RecipeStore& store, const RecipeRevisionSummary&) {
             ASSERT_TRUE(store.createRecipe(QStringLiteral("Other"), QStringLiteral("text"), 1,
                                            RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, Uuid::generate(), kNow, {}));
         }, true, true},
        {"append", [](RecipeStore& store, const RecipeRevisionSummary& latest) {
             // An append names the revision it follows, which is why each change is handed the
             // latest summary.
             ASSERT_TRUE(store.appendRecipeRevision(seededID(2), latest.id, QStringLiteral("second text"), 1,
                                                    RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt,
                                                    kNow, {}));
         }, false, true},
        {"delete", [](RecipeStore& store, const RecipeRevisionSummary&) {
             ASSERT_TRUE(store.deleteRecipe(seededID(2), std::nullopt, {}));
         }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = open();
        Reply<std::vector<RecipeRevisionSummary>> revisions;
        ASSERT_TRUE(store->loadRevisions(seededID(2), revisions.callback()));
        settle(*store);
        ASSERT_TRUE(store->loadRevision(seededID(2), revisions.value()->front().id, {}));
        settle(*store);
        // A copy, so it can be compared with what the store shows after the change.
        const auto snapshot = store->selectedSnapshot();
        ASSERT_TRUE(snapshot.has_value());

        c.change(*store, revisions.value()->front());
        settle(*store);
        EXPECT_EQ(store->page(), 0);
        EXPECT_EQ(store->searchState(), LoadState::loaded());
        // Four recipes at most fit on one page, so the visible rows must equal the whole list.
        EXPECT_EQ(store->visibleRecipes(), store->recipes());
        if (c.keepsSelection) {
            EXPECT_EQ(store->selectedRecipeID(), seededID(2));
            EXPECT_EQ(store->selectedSnapshot(), snapshot);
            EXPECT_EQ(store->revisionState(), LoadState::loaded());
        } else {
            // Deleting the selected recipe leaves nothing to select, so the selection and both of
            // its loaded parts go together.
            EXPECT_EQ(store->selectedRecipeID(), std::nullopt);
            EXPECT_EQ(store->selectedSnapshot(), std::nullopt);
            EXPECT_EQ(store->revisionState(), LoadState::idle());
        }
        if (c.keepsRevisions) {
            EXPECT_EQ(store->revisionSummaries(), *revisions.value());
            EXPECT_EQ(store->revisionsState(), LoadState::loaded());
        } else {
            EXPECT_TRUE(store->revisionSummaries().empty());
            EXPECT_EQ(store->revisionsState(), LoadState::idle());
        }
        // The store is closed before its rows are replaced underneath it, and the next round opens
        // a new one on a freshly seeded file.
        store.reset();
        sql("DELETE FROM recipe_slot_bindings; DELETE FROM recipe_revisions; DELETE FROM recipes");
        seed(3);
    }
}

TEST_F(RecipeStoreTest, ARevisionListReadBeforeAnAppendIsNotShownAfterIt)
{
    seed(1);
    auto store = open();
    Reply<std::vector<RecipeRevisionSummary>> listed;
    ASSERT_TRUE(store->loadRevisions(seededID(1), listed.callback()));
    settle(*store);
    // Clearing the selection makes the next load select the recipe afresh, which accounts for the
    // extra search among the deliveries below.
    store->selectRecipe(std::nullopt);
    settle(*store);

    // The list is read before the append, but heard after it.
    Reply<std::vector<RecipeRevisionSummary>> stale;
    ASSERT_TRUE(store->loadRevisions(seededID(1), stale.callback()));
    ASSERT_TRUE(store->appendRecipeRevision(seededID(1), listed.value()->front().id, QStringLiteral("second"), 1,
                                            RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, kNow, {}));
    store->flush();
    auto deliveries = takeDeliveries();
    ASSERT_EQ(deliveries.size(), 3u);  // the selection's search, the list, the append
    deliveries[0]();
    // The append is heard before the list that was read ahead of it. The selected recipe is the
    // same throughout, so the store cannot rely on the selection to recognise the list as stale.
    deliveries[2]();
    deliveries[1]();
    EXPECT_EQ(stale.calls(), 1);
    // The caller receives the list as it was read, with one revision, although the recipe has two
    // by now.
    EXPECT_EQ(stale.value()->size(), 1u);
    EXPECT_TRUE(store->revisionSummaries().empty()) << "a list older than the append was shown";
    EXPECT_EQ(store->revisionsState(), LoadState::idle());
    // Installing the list after the append starts another search, and this runs it to its end
    // before the store is destroyed.
    settle(*store);
}

TEST_F(RecipeStoreTest, AWriteThatLeavesTheListAloneInstallsNothing)
{
    seed(60);
    auto store = open();
    store->nextPage();
    settle(*store);
    // Starting on the second page makes an unwanted rerun visible, since a newly installed list
    // sends the store back to page 0.
    ASSERT_EQ(store->page(), 1);
    const auto pinned = store->recipes().front();
    Reply<std::vector<RecipeRevisionSummary>> revisions;
    ASSERT_TRUE(store->loadRevisions(pinned.id, revisions.callback()));
    settle(*store);
    // The counters start only after the setup, so the signals from paging and from loading the
    // revisions are not included.
    SignalCount listed(store.get(), &RecipeStore::recipesChanged);
    SignalCount page(store.get(), &RecipeStore::pageChanged);
    SignalCount search(store.get(), &RecipeStore::searchStateChanged);

    Reply<RecipeSlotBinding> assigned;
    Reply<Recipe> refused;
    // An assignment writes a binding and leaves the recipes themselves untouched, so there is no
    // new list to install.
    ASSERT_TRUE(store->assignRecipeSlot(slotOf(u'1'), pinned.id, revisions.value()->front().id, std::nullopt,
                                        assigned.callback()));
    // The blank name is accepted into the queue and refused later on the worker. The call returns
    // true, and the validation issue arrives through the completion.
    ASSERT_TRUE(store->renameRecipe(pinned.id, QStringLiteral("   "), kNow, refused.callback()));
    settle(*store);
    EXPECT_TRUE(assigned.succeeded());
    EXPECT_EQ(refused.issue(), Issue::validation(RecipeValidationIssue::blankName()));
    // Neither the successful assignment nor the refused rename may signal a new list, a page
    // change or a search.
    EXPECT_EQ(listed.count(), 0);
    EXPECT_EQ(page.count(), 0);
    EXPECT_EQ(search.count(), 0);
    EXPECT_EQ(store->page(), 1);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
