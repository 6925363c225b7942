#pragma once

#include "database/DatabaseError.h"
#include "database/RecipeRecords.h"
#include "database/SQLiteDatabase.h"
#include "foundation/Date.h"
#include "foundation/Uuid.h"
#include "models/common/StorageHealth.h"
#include "models/palette/PaletteModels.h"
#include "models/prompts/RecipeModels.h"
#include "stores/DatabaseStoreCore.h"

#include <QObject>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace scrivlet {

class RecipeWorker;

// The only gateway to recipes.sqlite, the saved-prompt library. A main-thread
// state object (it aborts when used from any other thread): every read and
// write is a keyed operation that runs in order on the store's own serial
// queue, where the worker owns the connection and a copy of the library list;
// each completion runs exactly once on the main thread. The first storage
// failure latches for the life of the process: from then on every operation
// is refused at once and nothing reopens the database.
class RecipeStore final : public QObject {
    Q_OBJECT

public:
    static constexpr int kPageSize = 50;

    using Issue = RecipeStoreIssue;
    using Snapshot = RecipeStoreSnapshot;
    template <class T>
    using Result = std::expected<T, Issue>;
    template <class T>
    using Completion = std::function<void(Result<T>)>;

    // The state of the search, of the revision list and of the exact revision.
    class LoadState {
    public:
        enum class Kind { Idle, Loading, Loaded, Failed };

        static LoadState idle() { return LoadState(Kind::Idle, std::nullopt); }
        static LoadState loading() { return LoadState(Kind::Loading, std::nullopt); }
        static LoadState loaded() { return LoadState(Kind::Loaded, std::nullopt); }
        static LoadState failed(Issue issue) { return LoadState(Kind::Failed, std::move(issue)); }

        Kind kind() const { return kind_; }
        // The issue of a failed state; none otherwise.
        const std::optional<Issue>& issue() const { return issue_; }

        bool operator==(const LoadState&) const = default;

    private:
        LoadState(Kind kind, std::optional<Issue> issue) : kind_(kind), issue_(std::move(issue)) {}

        Kind kind_;
        std::optional<Issue> issue_;
    };

    // What an operation is, as its log line names it.
    enum class Operation {
        InitialRead,
        Create,
        Append,
        Rename,
        Favorite,
        Delete,
        Revisions,
        Revision,
        Search,
        AssignSlot,
        UnassignSlot,
        Bindings,
        SlotSnapshot,
        PaletteSearch,
        PaletteSnapshot,
    };

    // The case name: "initialRead", "create", ...
    static QString rawValue(Operation operation);
    // Exactly one of the fifteen raw values; none for any other text.
    static std::optional<Operation> operationFromRawValue(QStringView text);

    // What an operation in flight occupies: a second operation with an equal
    // key is refused until the first has completed.
    class PendingKey {
    public:
        enum class Kind {
            Submit,     // id: a form's submission, for create
            Recipe,     // id: the recipe, for its writes
            Revisions,  // id: the recipe, for its revision list
            Revision,   // id: the revision, for its exact load
            Slot,       // slot: its assignment, unassignment and snapshot read
            Bindings,   // the slot-binding list
            Palette,    // id: fresh for each palette read, so those never collide
        };

        static PendingKey submit(const Uuid& submissionID) { return PendingKey(Kind::Submit, submissionID); }
        static PendingKey recipe(const Uuid& recipeID) { return PendingKey(Kind::Recipe, recipeID); }
        static PendingKey revisions(const Uuid& recipeID) { return PendingKey(Kind::Revisions, recipeID); }
        static PendingKey revision(const Uuid& revisionID) { return PendingKey(Kind::Revision, revisionID); }
        static PendingKey slot(RecipeSlot slot) { return PendingKey(slot); }
        static PendingKey bindings() { return PendingKey(Kind::Bindings, Uuid()); }
        static PendingKey palette() { return PendingKey(Kind::Palette, Uuid::generate()); }

        Kind kind() const { return kind_; }
        // The identifier of every case but slot and bindings.
        std::optional<Uuid> id() const;
        std::optional<RecipeSlot> slot() const { return slot_; }

        auto operator<=>(const PendingKey&) const = default;
        bool operator==(const PendingKey&) const = default;

    private:
        PendingKey(Kind kind, const Uuid& id) : kind_(kind), id_(id) {}
        explicit PendingKey(RecipeSlot slot) : kind_(Kind::Slot), slot_(slot) {}

        Kind kind_;
        Uuid id_;
        std::optional<RecipeSlot> slot_;
    };

    // Opens the library's database; runs on the store's queue.
    using Opener = std::function<DatabaseResult<std::unique_ptr<SQLiteDatabase>>()>;
    // Runs on the queue before each operation touches the database (with
    // InitialRead before the first read). A failure counts as a database
    // failure of that operation. Tests inject failures here.
    using BeforeEntry = std::function<DatabaseResult<void>(Operation)>;
    // Brings a finished operation's delivery back to the main thread; called
    // on the queue. The live one posts it to the main event loop.
    using Acknowledge = std::function<void(std::function<void()>)>;

    // The store over recipes.sqlite in the application's data folder. Never
    // fails: a database that cannot be opened leaves a store that reports its
    // storage as failed and refuses every operation.
    static std::unique_ptr<RecipeStore> makeDefault();
    // A store whose database never opens: memory-only, failed (open, unavailable).
    static std::unique_ptr<RecipeStore> unavailable();
    // Where makeDefault() opens the database; prepares the data folder.
    static std::expected<QString, FileError> defaultDatabaseURL();
    // The opener of makeDefault().
    static DatabaseResult<std::unique_ptr<SQLiteDatabase>> openDefaultDatabase();

    // A store over the given opener, with the live queue, hook and delivery.
    explicit RecipeStore(Opener openPersistent, QObject* parent = nullptr);
    // Blocks until the queue has opened the database (an empty opener means
    // none: the database never opens) and read the whole library list, so the
    // store is complete, with its first page, when this returns.
    RecipeStore(Opener opener, const QString& queueLabel, BeforeEntry beforeEntry, Acknowledge acknowledge,
                QObject* parent = nullptr);
    // Runs what is still queued, so accepted writes reach the file; their
    // deliveries find the store gone and only call the completions.
    ~RecipeStore() override;

    // ---- observable state ----

    // The whole library (at most 200) in display order: favourites first,
    // then the most recently updated, then identifier.
    const std::vector<Recipe>& recipes() const;
    // The current search page, at most 50.
    const std::vector<Recipe>& visibleRecipes() const;
    int matchingCount() const;
    int page() const;
    const QString& query() const;
    bool favoritesOnly() const;
    const LoadState& searchState() const;
    // A library list was read or committed; never goes back to false.
    bool hasCommittedSnapshot() const;
    const std::optional<Uuid>& selectedRecipeID() const;
    // The selected recipe's revisions, newest first.
    const std::vector<RecipeRevisionSummary>& revisionSummaries() const;
    const LoadState& revisionsState() const;
    const std::optional<Snapshot>& selectedSnapshot() const;
    const LoadState& revisionState() const;
    // Every accepted operation whose completion has not run yet.
    const std::set<PendingKey>& pendingOperations() const;
    const StorageHealth& storageHealth() const;

    // Persistent and no issue.
    bool canPersist() const;
    // The search is loaded and another page of matches follows this one.
    bool hasMorePages() const;
    // The sentence the storage banners show; none while the health has no
    // issue and the library is not a copy of a file in a folder that cannot
    // be written, which it names.
    std::optional<QString> recoveryGuidance() const;
    // The folder the library was read from when it cannot be written there:
    // nothing can be saved this run.
    const std::optional<ReadOnlyFolder>& readOnlyFolder() const;
    // A saved prompt or recipe can be made this run: not while the library is
    // read from a folder that cannot be written, where nothing offers to make
    // one.
    bool acceptsSaves() const;

    // Selecting another recipe drops its loaded revisions and snapshot,
    // makes the loads in flight stale and runs the search again.
    void selectRecipe(const std::optional<Uuid>& id);

    // ---- library search over the cached list ----

    // None when started; the query's validation issue when refused, which
    // keeps the previous rows and query.
    std::optional<Issue> search(const QString& query, bool favoritesOnly);
    // Moves to the next page when there is one.
    void nextPage();
    // Runs the current search again.
    void invalidateSearch();

    // ---- reads ----
    // Each returns true when accepted (or answered at once from loaded data)
    // and false when refused at once; the completion then already ran.

    bool loadRevisions(const Uuid& recipeID, Completion<std::vector<RecipeRevisionSummary>> completion);
    bool loadRevision(const Uuid& recipeID, const Uuid& revisionID, Completion<Snapshot> completion);
    // The query goes to the database layer unchanged.
    bool searchPalette(const QString& query, Completion<std::vector<PaletteSavedPrompt>> completion);
    bool loadPaletteSnapshot(const PaletteSavedPrompt& row, Completion<Snapshot> completion);
    bool loadRecipeSlotBindings(Completion<std::vector<RecipeSlotBinding>> completion);
    // None when the slot is free.
    bool loadRecipeSlotSnapshot(RecipeSlot slot, Completion<std::optional<Snapshot>> completion);

    // ---- writes ----
    // Each guarded by what the caller last saw; a mismatch is refused, never merged.

    bool createRecipe(const QString& name, const QString& templateText, std::int64_t syntaxVersion,
                      RecipeContentKind contentKind, const std::optional<QString>& topic,
                      const std::optional<RecipeProvenance>& provenance, const std::optional<RecipeSlot>& assigning,
                      const std::optional<RecipeSlotBinding>& expectedBinding, const Uuid& submissionID, Date now,
                      Completion<Snapshot> completion);
    bool appendRecipeRevision(const Uuid& recipeID, const Uuid& expectedLatestRevisionID, const QString& templateText,
                              std::int64_t syntaxVersion, RecipeContentKind contentKind,
                              const std::optional<QString>& topic, const std::optional<RecipeProvenance>& provenance,
                              Date now, Completion<RecipeAppendResult> completion);
    bool renameRecipe(const Uuid& id, const QString& name, Date now, Completion<Recipe> completion);
    bool setRecipeFavorite(const Uuid& id, bool isFavorite, Date now, Completion<Recipe> completion);
    // `confirmedBindings`: exactly the pins the user confirmed; none when the
    // caller believes there are none.
    bool deleteRecipe(const Uuid& id, const std::optional<std::vector<RecipeSlotBinding>>& confirmedBindings,
                      Completion<Uuid> completion);
    // `expectedBinding`: what the caller believes the slot holds now.
    bool assignRecipeSlot(RecipeSlot slot, const Uuid& recipeID, const Uuid& revisionID,
                          const std::optional<RecipeSlotBinding>& expectedBinding,
                          Completion<RecipeSlotBinding> completion);
    bool unassignRecipeSlot(const RecipeSlotBinding& binding, Completion<RecipeSlotBinding> completion);

    // Waits, without time-out, until every operation queued before it has
    // run; returns the latched storage issue. Their deliveries run later.
    std::optional<StorageIssue> flush();

Q_SIGNALS:
    // Each only when the value actually changed.
    void recipesChanged();
    void visibleRecipesChanged();
    void matchingCountChanged();
    void pageChanged();
    void queryChanged();
    void favoritesOnlyChanged();
    void searchStateChanged();
    void hasCommittedSnapshotChanged();
    void selectedRecipeIDChanged();
    void revisionSummariesChanged();
    void revisionsStateChanged();
    void selectedSnapshotChanged();
    void revisionStateChanged();
    void pendingOperationsChanged();
    void storageHealthChanged();

private:
    template <class T>
    using Action = std::function<DatabaseResult<T>(RecipeWorker&, SQLiteDatabase&)>;

    // The one path of every read and write but the library search.
    template <class T>
    bool enqueue(Operation operation, const PendingKey& key, bool write, Action<T> action,
                 Completion<T> completion);
    // On the main thread: what a finished operation changes in the store.
    // Returns false when the key was not pending (the outcome is dropped).
    bool settle(Operation operation, const PendingKey& key, const std::optional<StorageIssue>& issue,
                std::optional<std::vector<Recipe>> metadata, std::uint64_t version);
    void installList(Operation operation, std::vector<Recipe> list, std::uint64_t version);

    void enqueueSearch();
    void applySearch(std::uint64_t generation, std::vector<Recipe> rows, int count, std::uint64_t version);

    // Assigns a field and emits its signal only when the value changes.
    template <class T>
    void assign(T& field, T value, void (RecipeStore::*changed)());

    std::vector<Recipe> recipes_;
    std::vector<Recipe> visibleRecipes_;
    int matchingCount_ = 0;
    int page_ = 0;
    QString query_;
    bool favoritesOnly_ = false;
    LoadState searchState_ = LoadState::idle();
    bool hasCommittedSnapshot_ = false;
    std::optional<ReadOnlyFolder> readOnlyFolder_;
    std::optional<Uuid> selectedRecipeID_;
    std::vector<RecipeRevisionSummary> revisionSummaries_;
    LoadState revisionsState_ = LoadState::idle();
    std::optional<Snapshot> selectedSnapshot_;
    LoadState revisionState_ = LoadState::idle();
    std::set<PendingKey> pendingOperations_;
    Acknowledge acknowledge_;
    std::set<PendingKey> pendingWrites_;
    std::uint64_t metadataVersion_ = 0;
    std::uint64_t searchGeneration_ = 0;
    std::uint64_t selectionGeneration_ = 0;
    std::uint64_t revisionGeneration_ = 0;
    // Used only on the queue once construction has opened the database; the
    // queue is drained before the worker goes.
    std::unique_ptr<RecipeWorker> worker_;
    // Last: it runs what is queued, which uses the worker, before going.
    DatabaseStoreCore core_;
};

} // namespace scrivlet
