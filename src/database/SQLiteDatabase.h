#pragma once

#include "database/DatabaseError.h"
#include "database/Migration.h"
#include "database/RecipeRecords.h"
#include "foundation/Date.h"
#include "foundation/Uuid.h"
#include "models/history/HistoryModels.h"
#include "models/palette/PaletteModels.h"
#include "models/prompts/RecipeModels.h"
#include "models/providers/Provider.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace scrivlet {

// One prepared statement. Parameter indices start at 1, column indices at 0.
// It finalizes itself when it goes away, so every path of an operation
// releases it; finalize() may also be called early.
class SQLiteStatement {
public:
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;
    SQLiteStatement(SQLiteStatement&& other) noexcept;
    SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;
    ~SQLiteStatement();

    // Absent binds NULL; a text is bound as its UTF-8 bytes, copied by SQLite.
    // Binding reports nothing.
    void bind(const std::optional<QString>& text, int index);
    void bind(const QString& text, int index) { bind(std::optional<QString>(text), index); }
    void bind(double value, int index);
    void bind(std::int64_t value, int index);
    void bindNull(int index);

    // True for a row, false when done; any other result is stepFailed.
    DatabaseResult<bool> step();

    // Absent for NULL and for bytes that are not valid UTF-8.
    std::optional<QString> string(int column) const;
    double doubleValue(int column) const;
    std::int64_t int64(int column) const;
    bool isNull(int column) const;
    bool isText(int column) const;
    bool isInteger(int column) const;

    // Finalizes once; later calls do nothing.
    void finalize();
    bool isFinalized() const { return stmt_ == nullptr; }

private:
    friend class SQLiteDatabase;
    explicit SQLiteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}

    sqlite3_stmt* stmt_ = nullptr;
};

// A body run inside an exclusive transaction.
using TransactionBody = std::function<DatabaseResult<void>()>;

// One connection to one database file, or to an in-memory database when the
// path is ":memory:". Opening checks the file, refuses a newer schema, turns
// on foreign keys and WAL and migrates to the newest schema. A connection is
// used from one serial queue at a time, the queue of the store that owns it.
class SQLiteDatabase {
public:
    static constexpr std::string_view kMemoryPath = ":memory:";

    // The two numbers that say which file a connection opened.
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };

    // What only tests and maintenance use; the stores open with the defaults.
    struct OpenOptions {
        // Replaces each migration's DDL.
        std::function<std::string(Migration)> ddlOverride;
        // Application mode creates the file, switches on WAL and migrates;
        // maintenance mode opens an existing file at maintenanceVersion only.
        bool applicationMigration = true;
        // The highest version applied and accepted; the newest by default.
        std::optional<std::int64_t> migrationCeiling;
        std::int64_t maintenanceVersion = 4;
    };

    // The opener every store uses.
    static DatabaseResult<std::unique_ptr<SQLiteDatabase>> open(const QString& path);
    static DatabaseResult<std::unique_ptr<SQLiteDatabase>> open(const QString& path, const OpenOptions& options);
    // An in-memory database that starts as a copy of the file at `path`, for
    // a data folder that can be read but not written: the file is only read
    // (a WAL file beside it too, where SQLite can read one), nothing is made
    // beside it, and a missing file gives an empty database. Then it is
    // opened as ":memory:" is: a newer schema refused, an older one migrated
    // in memory.
    static DatabaseResult<std::unique_ptr<SQLiteDatabase>> openCopyInMemory(const QString& path);
    // Whether this is such a copy: nothing changed in it reaches the file.
    bool isCopyInMemory() const { return copiedFrom_.has_value(); }
    // The file such a copy was read from.
    const std::optional<QString>& copiedFrom() const { return copiedFrom_; }

    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;
    // Closing: a close that statements still block is deferred until the
    // last of them is finalized, and the file stays listed as open.
    ~SQLiteDatabase();

    const Uuid& connectionID() const { return connectionID_; }
    // The absolute, normalised path; absent for ":memory:".
    const std::optional<QString>& sourcePath() const { return sourcePath_; }

    // The identity recorded for an open file-backed connection.
    static std::optional<FileIdentity> openFileIdentity(const Uuid& connectionID);
    static std::size_t openFileCount();

    DatabaseResult<std::int64_t> userVersion();
    // Executes one or more statements without reading results.
    DatabaseResult<void> run(std::string_view sql);
    // Compiles the first statement of the text.
    DatabaseResult<SQLiteStatement> prepare(std::string_view sql);
    // Runs the body between BEGIN EXCLUSIVE TRANSACTION and COMMIT; a failed
    // body or COMMIT is rolled back.
    DatabaseResult<void> inExclusiveTransaction(const TransactionBody& body);

    // True when the text is absent, or holds at most `maximum` UTF-8 bytes
    // and no NUL.
    static bool validDisplayString(const std::optional<QString>& text, qsizetype maximum);

    // ---- Prompt history ------------------------------------------------

    // A stored value longer than this, in any column, is none the
    // application wrote (the largest it writes, a source prompt, holds
    // 262,144 bytes): a row holding one is passed over by every read without
    // being read. A column with a tighter rule of its own, such as a nudge,
    // still refuses the read when a value within this breaks it.
    static constexpr qsizetype kHistoryTextBytes = 262'144;

    DatabaseResult<void> insertStub(const PromptStub& stub);
    DatabaseResult<void> updateStubDisplayName(const Uuid& id, const std::optional<QString>& displayName);
    DatabaseResult<void> deleteStub(const Uuid& id);
    // The 500 newest, newest first; rows whose identity or text is unusable
    // are passed over, and so are rows over their limit, whose number goes
    // to `overLimit` when given.
    DatabaseResult<std::vector<PromptStub>> queryStubs(std::size_t* overLimit = nullptr);
    DatabaseResult<std::int64_t> stubCount();
    DatabaseResult<void> deleteOldestStubs(std::int64_t count);
    DatabaseResult<void> insertResponse(const StubResponse& response);
    // Oldest first; passes over rows as queryStubs() does.
    DatabaseResult<std::vector<StubResponse>> queryResponses(const Uuid& stubID, std::size_t* overLimit = nullptr);
    DatabaseResult<void> insertHistoryGroupMetadata(const Uuid& stubID, const HistoryGroupMetadata& metadata);
    DatabaseResult<void> insertHistoryResponseMetadata(const Uuid& responseID,
                                                       const HistoryResponseMetadata& metadata);
    DatabaseResult<void> keepHistoryResponse(const Uuid& stubID, const Uuid& responseID);
    DatabaseResult<std::vector<PromptStub>> searchHistory(const QString& query, std::int64_t limit);
    DatabaseResult<void> deleteAllStubs();

    // ---- Saved prompts: recipes and revisions --------------------------

    struct RecipeWithRevision {
        Recipe recipe;
        RecipeRevision revision;
        bool operator==(const RecipeWithRevision&) const = default;
    };

    DatabaseResult<std::optional<Recipe>> queryRecipe(const Uuid& id);
    DatabaseResult<std::vector<Recipe>> queryRecipes();
    DatabaseResult<std::optional<RecipeRevision>> queryRecipeRevision(const Uuid& recipeID, const Uuid& revisionID);
    DatabaseResult<std::vector<RecipeRevisionSummary>> queryRecipeRevisions(const Uuid& recipeID);
    DatabaseResult<RecipeWithRevision> createRecipe(const QString& name, const QString& templateText,
                                                    std::int64_t syntaxVersion, RecipeContentKind contentKind,
                                                    const std::optional<QString>& topic,
                                                    const std::optional<RecipeProvenance>& provenance, Date now,
                                                    const Uuid& recipeID, const Uuid& revisionID,
                                                    const std::optional<RecipeSlot>& assigning,
                                                    const std::optional<RecipeSlotBinding>& expectedBinding);
    DatabaseResult<RecipeAppendResult> appendRecipeRevision(const Uuid& recipeID, const Uuid& expectedLatestRevisionID,
                                                            const QString& templateText, std::int64_t syntaxVersion,
                                                            RecipeContentKind contentKind,
                                                            const std::optional<QString>& topic,
                                                            const std::optional<RecipeProvenance>& provenance,
                                                            Date now, const Uuid& revisionID);
    DatabaseResult<Recipe> renameRecipe(const Uuid& id, const QString& name, Date now);
    DatabaseResult<Recipe> setRecipeFavorite(const Uuid& id, bool isFavorite, Date now);
    DatabaseResult<void> deleteRecipe(const Uuid& id,
                                      const std::optional<std::vector<RecipeSlotBinding>>& confirmedBindings);

    // ---- Saved prompts: slot bindings ----------------------------------

    // In slot order, at most 36.
    DatabaseResult<std::vector<RecipeSlotBinding>> queryRecipeSlotBindings();
    DatabaseResult<RecipeSlotBinding> assignRecipeSlot(RecipeSlot slot, const Uuid& recipeID, const Uuid& revisionID,
                                                       const std::optional<RecipeSlotBinding>& expectedBinding);
    DatabaseResult<void> unassignRecipeSlot(const RecipeSlotBinding& binding);

    // ---- Saved prompts: the palette ------------------------------------

    // At most 50, best first.
    DatabaseResult<std::vector<PaletteSavedPrompt>> queryPalettePrompts(const QString& query);
    DatabaseResult<RecipeStoreSnapshot> queryPaletteSnapshot(const PaletteSavedPrompt& prompt);
    DatabaseResult<std::optional<RecipeWithRevision>> queryRecipeSlotSnapshot(RecipeSlot slot);

    // ---- Workspace run and verdict log ---------------------------------

    // Newest created_at first (the later row first among equals), at most
    // `limit`; rows whose id, source or provider id is unusable are passed over.
    DatabaseResult<std::vector<WorkspaceVerdict>> queryVerdicts(std::int64_t limit);
    DatabaseResult<std::vector<ProviderRunRecord>> queryProviderRuns(std::int64_t limit);
    DatabaseResult<void> insertVerdict(const WorkspaceVerdict& verdict);
    DatabaseResult<void> insertProviderRun(const ProviderRunRecord& run);
    // Deletes the oldest rows beyond `cap` (the earlier row first among equals).
    DatabaseResult<void> evictVerdictsBeyond(std::int64_t cap);
    DatabaseResult<void> evictProviderRunsBeyond(std::int64_t cap);

private:
    SQLiteDatabase() = default;

    DatabaseResult<void> openConnection(const QString& path, const OpenOptions& options);
    // Fills the new in-memory connection with the file at copiedFrom_.
    DatabaseResult<void> copyIntoMemory();
    DatabaseResult<sqlite3*> usableConnection() const;
    DatabaseResult<void> setUserVersion(std::int64_t version);
    DatabaseResult<void> migrate(std::int64_t current, const std::function<std::string(Migration)>& migrationDDL,
                                 std::int64_t ceiling);
    // The ROLLBACK after a failure: the failure itself when the ROLLBACK
    // works, otherwise both, and the connection turns unusable.
    DatabaseError rollbackAfter(DatabaseError failure);
    void closeHandle();
    // A row storing more than a size check allows, and the first of the
    // checked columns (by its index among them) that holds too much.
    struct OversizedRow {
        std::int64_t rowid;
        std::size_t column;
    };
    // The rows of `table` that `filter` (a WHERE clause, or nothing; its one
    // parameter, when given, bound first) selects and that store more than
    // `maximumBytes` bytes in any of `columns`. Sizes are read from each
    // row's header through the blob interface, so no value is read however
    // large it is; no index is used, as a key of any size may be in one.
    DatabaseResult<std::vector<OversizedRow>> rowsStoringMore(const char* table,
                                                              const std::vector<const char*>& columns,
                                                              qsizetype maximumBytes, std::string_view filter = {},
                                                              const std::optional<QString>& parameter = std::nullopt);
    // The rows a history read leaves out: `over`, the rows of its own table
    // over the history's limit, then those whose row of `metadataTable` is
    // over it in any of `metadataColumns` (its key first); and the metadata
    // rows over it. `belonging` selects the rowids of the table among those
    // not left out ({over}) whose metadata row is among the oversized ones
    // ({metadata over}) with a key within the limit ({metadata keys over}
    // are those without); `parameter`, when given, is bound to it first.
    struct HistoryLeftOut {
        std::vector<std::int64_t> rows;
        std::vector<std::int64_t> metadataRows;
    };
    DatabaseResult<HistoryLeftOut> historyRowsLeftOut(std::vector<std::int64_t> over, const char* metadataTable,
                                                      const std::vector<const char*>& metadataColumns,
                                                      std::string_view belonging,
                                                      const std::optional<QString>& parameter);
    // The entries' read `statement` (over {entry columns} of p and {metadata
    // columns} of m) joined with their metadata, every entry and metadata row
    // over the history's limit left out; `overLimit`, when given, takes how
    // many entries are left out. The list and the search both read through
    // it, so what they leave out is decided in one place.
    DatabaseResult<std::string> entryRead(std::string_view statement, std::size_t* overLimit);

    // Shared by the recipe, slot and palette statements.
    DatabaseResult<std::optional<RecipeRevision>> latestRecipeRevision(const Uuid& recipeID);
    DatabaseResult<std::optional<RecipeRevision>> selectRecipeRevision(const Uuid& recipeID,
                                                                       const std::optional<Uuid>& revisionID);
    DatabaseResult<void> insertRecipeRevision(const RecipeRevision& revision);
    DatabaseResult<void> updateRecipeMetadata(const Uuid& id, const QString& name, bool isFavorite, Date now);
    DatabaseResult<Recipe> changeRecipeMetadata(const Uuid& id, const std::optional<QString>& name,
                                                std::optional<bool> favorite, Date now);
    DatabaseResult<RecipeSlotBinding> changeRecipeSlot(RecipeSlot slot, const Uuid& recipeID, const Uuid& revisionID,
                                                       const std::optional<RecipeSlotBinding>& expectedBinding);
    DatabaseResult<void> removeRecipeSlot(const RecipeSlotBinding& binding);
    DatabaseResult<void> checkRecipeCapacity(bool addRecipe, std::int64_t bytes);
    // 0 to 201: counting stops one past the largest valid count.
    DatabaseResult<std::int64_t> boundedRecipeCount();

    Uuid connectionID_;
    std::optional<QString> sourcePath_;
    std::optional<QString> copiedFrom_;
    sqlite3* db_ = nullptr;
    bool transactionUnresolved_ = false;
};

} // namespace scrivlet
