/*
 * Runs a recipe library held twice: the worker keeps the database and an ordered list on the
 * queue, and the store keeps the published copy on the main thread. The constructor waits for the
 * worker to open and read the database, then publishes the first page. Later outcomes arrive in
 * settle(), which clears the pending key, updates the health and installs a list only if its
 * version is newer. Changing the list or the selection raises generation counters, which mark
 * loads already running as stale, and queues a new search.
 */
#include "stores/RecipeStore.h"

#include "stores/RecipeStoreWorker.h"

#include "foundation/Log.h"

#include <algorithm>
#include <array>
#include <utility>

// The store's state and lifecycle: construction and the initial read, the
// worker's open, latch and cached list, the delivery of finished operations,
// the selection and flush().
namespace scrivlet {

namespace {

const StorageIssue kOpenUnavailable{StorageIssue::Operation::Open, StorageIssue::Reason::Unavailable};

constexpr QStringView kRecipeFileName = u"recipes.sqlite";

const Log& recipeLog()
{
    // Built on first use and initialised once, even if the main thread and the queue get here
    // together.
    static const Log log(QStringLiteral("RecipeStore"));
    return log;
}

// Serves both directions of the name conversion. The size is written out, so it must grow with the
// entries: too many fail to compile, while too few leave a zeroed pair with a null name.
constexpr std::array<std::pair<RecipeStore::Operation, const char*>, 15> kRecipeOperationNames = {{
    {RecipeStore::Operation::InitialRead, "initialRead"},
    {RecipeStore::Operation::Create, "create"},
    {RecipeStore::Operation::Append, "append"},
    {RecipeStore::Operation::Rename, "rename"},
    {RecipeStore::Operation::Favorite, "favorite"},
    {RecipeStore::Operation::Delete, "delete"},
    {RecipeStore::Operation::Revisions, "revisions"},
    {RecipeStore::Operation::Revision, "revision"},
    {RecipeStore::Operation::Search, "search"},
    {RecipeStore::Operation::AssignSlot, "assignSlot"},
    {RecipeStore::Operation::UnassignSlot, "unassignSlot"},
    {RecipeStore::Operation::Bindings, "bindings"},
    {RecipeStore::Operation::SlotSnapshot, "slotSnapshot"},
    {RecipeStore::Operation::PaletteSearch, "paletteSearch"},
    {RecipeStore::Operation::PaletteSnapshot, "paletteSnapshot"},
}};

QString queueLabel(const char* suffix)
{
    return QString::fromLatin1(Log::kSubsystem) + QLatin1StringView(suffix);
}

} // namespace

// An operation that is not in the table gives a null string.
QString RecipeStore::rawValue(Operation operation)
{
    for (const auto& [candidate, name] : kRecipeOperationNames) {
        if (candidate == operation) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

// The match is exact, including case: "initialRead" is found, "initialread" gives none.
std::optional<RecipeStore::Operation> RecipeStore::operationFromRawValue(QStringView text)
{
    for (const auto& [operation, name] : kRecipeOperationNames) {
        if (text == QLatin1StringView(name)) {
            return operation;
        }
    }
    return std::nullopt;
}

std::optional<Uuid> RecipeStore::PendingKey::id() const
{
    // These two kinds answer none whatever id_ holds, so callers must not expect an identifier
    // from every key.
    if (kind_ == Kind::Slot || kind_ == Kind::Bindings) {
        return std::nullopt;
    }
    return id_;
}

// ---- the worker ----

RecipeWorker::Opened RecipeWorker::open(const RecipeStore::Opener& opener)
{
    // The store made by unavailable() passes an empty opener and ends here, with a failed health
    // instead of a call through an empty function.
    if (!opener) {
        latch(kOpenUnavailable);
        return {StorageHealth::Mode::MemoryOnly, std::nullopt, latchedIssue()};
    }
    auto opened = opener();
    if (!opened) {
        // A newer file is kept as it is: this build never writes it.
        const bool newer = errorAs<FutureSchemaVersion>(opened.error()) != nullptr;
        latch({StorageIssue::Operation::Open,
               newer ? StorageIssue::Reason::UnsupportedFormat : StorageIssue::Reason::DatabaseFailure});
        // No list is returned, as opposed to an empty one; the store then shows no recipes and
        // reports no committed snapshot.
        return {StorageHealth::Mode::MemoryOnly, std::nullopt, latchedIssue()};
    }
    // The connection is kept before the list is read, so it stays open even if one of the reading
    // steps below fails.
    db_ = std::move(*opened);
    // A copy of a file in a read-only folder is read and changed in memory,
    // as memory only without an issue: one in the health would refuse every
    // reading too.
    const DatabaseStoreCore::Keeping keeping = DatabaseStoreCore::keeping(*db_);
    const StorageHealth::Mode mode = keeping.mode;
    const StorageIssue readFailure{StorageIssue::Operation::Read, StorageIssue::Reason::DatabaseFailure};
    // The hook can refuse the first read. It is asked before the query, and a refusal is reported
    // exactly like a failed query.
    if (beforeEntry_ && !beforeEntry_(Operation::InitialRead)) {
        latch(readFailure);
        // The mode stays persistent because the database did open; it is the issue that makes
        // canPersist() answer no.
        return {StorageHealth::Mode::Persistent, std::nullopt, latchedIssue()};
    }
    auto rows = db_->queryRecipes();
    if (!rows) {
        // Also more than 200 recipes or a damaged row: nothing is written to
        // a library this build cannot read whole.
        latch(readFailure);
        return {StorageHealth::Mode::Persistent, std::nullopt, latchedIssue()};
    }
    // The worker keeps the list and returns a copy, so the store starts with the same recipes in
    // the same order.
    metadata_ = std::move(*rows);
    return {mode, metadata_, std::nullopt, keeping.readOnlyFolder};
}

// Translates a database error into an issue of the recipe operations. None means there is no such
// counterpart: another type of error, a reached limit that does not name the limit, or an invalid
// row.
std::optional<RecipeStore::Issue> RecipeWorker::expectedIssue(const DatabaseError& error)
{
    if (const auto* record = errorAs<RecipeRecordIssue>(error)) {
        return Issue::fromRecordIssue(*record);
    }
    const auto* refusal = errorAs<RecipeDatabaseIssue>(error);
    if (refusal == nullptr) {
        return std::nullopt;
    }
    switch (refusal->kind) {
    case RecipeDatabaseIssue::Kind::LimitReached:
        if (refusal->limit) {
            return Issue::limitReached(*refusal->limit);
        }
        return std::nullopt;
    case RecipeDatabaseIssue::Kind::NotFound:
        return Issue::notFound();
    case RecipeDatabaseIssue::Kind::LatestRevisionConflict:
        return Issue::latestRevisionConflict();
    case RecipeDatabaseIssue::Kind::ContentKindConflict:
        return Issue::contentKindConflict();
    case RecipeDatabaseIssue::Kind::SlotConflict:
        return Issue::slotConflict();
    case RecipeDatabaseIssue::Kind::LiteralPromptRequired:
        return Issue::literalPromptRequired();
    case RecipeDatabaseIssue::Kind::BindingConfirmationRequired:
        return Issue::bindingConfirmationRequired();
    case RecipeDatabaseIssue::Kind::InvalidRow:
        return std::nullopt;
    }
    // Each case above returns, so only a kind outside those listed gets here.
    return std::nullopt;
}

// Favorites come first, then the latest update, then the smaller identifier. A favorite updated at
// 10 stands before a plain recipe updated at 20, and among plain recipes 20 stands before 10. The
// identifier settles equal times, so the order does not depend on when an entry was added.
bool RecipeWorker::ordered(const Recipe& first, const Recipe& second)
{
    if (first.isFavorite != second.isFavorite) {
        return first.isFavorite;
    }
    if (first.updatedAt != second.updatedAt) {
        return first.updatedAt > second.updatedAt;
    }
    // Identifiers order by their bytes, which is the order of their text.
    return first.id < second.id;
}

void RecipeWorker::upsert(const Recipe& recipe)
{
    // Dropping the old entry first lets one path serve new and changed recipes, and keeps each
    // identifier in the list once.
    std::erase_if(metadata_, [&](const Recipe& entry) { return entry.id == recipe.id; });
    metadata_.push_back(recipe);
    // The whole list is sorted again because a change of favorite or update time can move the
    // recipe anywhere.
    std::ranges::stable_sort(metadata_, &RecipeWorker::ordered);
    // settle() compares this number with the installed one; without the increase the changed list
    // would be ignored on the main thread.
    ++version_;
}

void RecipeWorker::remove(const Uuid& id)
{
    // Erasing keeps the order of the remaining entries, so no sort is needed. The version rises
    // even if the identifier was not in the list.
    std::erase_if(metadata_, [&](const Recipe& entry) { return entry.id == id; });
    ++version_;
}

// Returns a copy, which stays valid when a later upsert() or remove() rearranges the list.
std::optional<Recipe> RecipeWorker::cachedRecipe(const Uuid& id) const
{
    const auto found = std::ranges::find(metadata_, id, &Recipe::id);
    if (found == metadata_.end()) {
        return std::nullopt;
    }
    return *found;
}

void RecipeWorker::logOperation(Operation operation, const char* category, std::size_t count, MonotonicTime started)
{
    // The cast drops fractions, so 1.9 ms is logged as 1. The start must come from the same
    // monotonic clock, or the difference means nothing.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::live().monotonicNow() - started);
    // A negative duration is raised to 0 first, since converting it to the unsigned type would log
    // a huge number.
    recipeLog().info(QStringLiteral("Recipe operation: %1 category=%2 count=%3 durationMs=%4")
                      .arg(RecipeStore::rawValue(operation), QLatin1StringView(category))
                      .arg(static_cast<qlonglong>(count))
                      .arg(static_cast<qulonglong>(std::max<std::int64_t>(elapsed.count(), 0))));
}

// ---- construction ----

std::expected<QString, FileError> RecipeStore::defaultDatabaseURL()
{
    return DatabaseStoreCore::defaultDatabaseURL(kRecipeFileName);
}

DatabaseResult<std::unique_ptr<SQLiteDatabase>> RecipeStore::openDefaultDatabase()
{
    return DatabaseStoreCore::openDefaultDatabase(kRecipeFileName);
}

std::unique_ptr<RecipeStore> RecipeStore::makeDefault()
{
    // Only the function is passed on; the constructor has it called on the queue, so the database
    // is opened there.
    return std::make_unique<RecipeStore>(&RecipeStore::openDefaultDatabase);
}

std::unique_ptr<RecipeStore> RecipeStore::unavailable()
{
    // The empty opener makes the worker latch its open issue, so this store is complete and usable
    // for reading its state but starts in failure.
    return std::make_unique<RecipeStore>(Opener(), queueLabel(".recipes.unavailable"), BeforeEntry(),
                                         Acknowledge(&postToMainThread));
}

RecipeStore::RecipeStore(Opener openPersistent, QObject* parent)
    : RecipeStore(std::move(openPersistent), queueLabel(".recipes"), BeforeEntry(), Acknowledge(&postToMainThread),
                  parent)
{
}

RecipeStore::RecipeStore(Opener opener, const QString& queueLabel, BeforeEntry beforeEntry, Acknowledge acknowledge,
                         QObject* parent)
    : QObject(parent),
      acknowledge_(acknowledge ? std::move(acknowledge) : Acknowledge(&postToMainThread)),
      core_(*this, {queueLabel, QStringLiteral("RecipeStore"), QStringLiteral("Recipe")},
            StorageHealth::Mode::MemoryOnly, std::nullopt)
{
    requireMainThread();
    // The worker refers to core_, so it can be built only now, and it must exist before the first
    // task is queued.
    worker_ = std::make_unique<RecipeWorker>(core_, std::move(beforeEntry));
    // The only wait on the queue besides flush(): nothing else is queued yet.
    RecipeWorker::Opened opened = core_.queue().sync([&] { return worker_->open(opener); });
    // Replaces the memory-only health that core_ was built with by what opening really found.
    core_.adoptHealth(StorageHealth(opened.mode, opened.issue ? StorageHealth::State::failed(*opened.issue)
                                                              : StorageHealth::State::saved()));
    // Tells an empty library, which was read, from one that could not be read; recipes_ is empty
    // in both cases.
    hasCommittedSnapshot_ = opened.metadata.has_value();
    readOnlyFolder_ = opened.readOnlyFolder;
    recipes_ = opened.metadata ? std::move(*opened.metadata) : std::vector<Recipe>();
    // The first page is taken straight from the list, which needs no search yet. The end is capped
    // at the list's size, as a list shorter than kPageSize would otherwise be read past its end.
    visibleRecipes_.assign(recipes_.begin(),
                           recipes_.begin() + std::min<std::ptrdiff_t>(std::ssize(recipes_), kPageSize));
    // Counts the whole list and not just the page shown, because hasMorePages() compares against
    // it.
    matchingCount_ = static_cast<int>(recipes_.size());
    searchState_ = opened.issue ? LoadState::failed(Issue::storageFailure(*opened.issue)) : LoadState::loaded();
}

// What is queued still runs as the core goes, so accepted writes reach the
// file; the worker, and with it the connection, goes only after it.
RecipeStore::~RecipeStore() = default;

// ---- observable state ----

const std::vector<Recipe>& RecipeStore::recipes() const
{
    // The reference points into the store, and installList() replaces what it shows; a caller that
    // needs the list for longer must copy it.
    requireMainThread();
    return recipes_;
}

const std::vector<Recipe>& RecipeStore::visibleRecipes() const
{
    requireMainThread();
    return visibleRecipes_;
}

int RecipeStore::matchingCount() const
{
    requireMainThread();
    return matchingCount_;
}

// Pages count from zero.
int RecipeStore::page() const
{
    requireMainThread();
    return page_;
}

const QString& RecipeStore::query() const
{
    requireMainThread();
    return query_;
}

bool RecipeStore::favoritesOnly() const
{
    requireMainThread();
    return favoritesOnly_;
}

const RecipeStore::LoadState& RecipeStore::searchState() const
{
    requireMainThread();
    return searchState_;
}

bool RecipeStore::hasCommittedSnapshot() const
{
    requireMainThread();
    return hasCommittedSnapshot_;
}

const std::optional<Uuid>& RecipeStore::selectedRecipeID() const
{
    requireMainThread();
    return selectedRecipeID_;
}

const std::vector<RecipeRevisionSummary>& RecipeStore::revisionSummaries() const
{
    requireMainThread();
    return revisionSummaries_;
}

const RecipeStore::LoadState& RecipeStore::revisionsState() const
{
    requireMainThread();
    return revisionsState_;
}

const std::optional<RecipeStore::Snapshot>& RecipeStore::selectedSnapshot() const
{
    requireMainThread();
    return selectedSnapshot_;
}

const RecipeStore::LoadState& RecipeStore::revisionState() const
{
    requireMainThread();
    return revisionState_;
}

// A key leaves this set in settle(), when the outcome of its operation is delivered.
const std::set<RecipeStore::PendingKey>& RecipeStore::pendingOperations() const
{
    requireMainThread();
    return pendingOperations_;
}

const StorageHealth& RecipeStore::storageHealth() const
{
    return core_.storageHealth();
}

// Both conditions are needed: a library that opened but could not be read is persistent with an
// issue, and a copy from a read-only folder is memory only without one.
bool RecipeStore::canPersist() const
{
    const StorageHealth& health = core_.storageHealth();
    return health.mode() == StorageHealth::Mode::Persistent && !health.issue();
}

bool RecipeStore::hasMorePages() const
{
    requireMainThread();
    // With pages of 50 and 120 matches, page 1 gives 100 < 120 and so has a successor, while page
    // 2 gives 150 and has none. The product is formed in 64 bits so that a large page number
    // cannot overflow an int. Unless the search is loaded, the answer is no.
    return searchState_.kind() == LoadState::Kind::Loaded
        && (static_cast<std::int64_t>(page_) + 1) * kPageSize < matchingCount_;
}

const std::optional<ReadOnlyFolder>& RecipeStore::readOnlyFolder() const
{
    return readOnlyFolder_;
}

// Looks at the read-only folder alone, so it is also true for a store whose storage has failed;
// canPersist() is the one that considers the health.
bool RecipeStore::acceptsSaves() const
{
    return !readOnlyFolder_;
}

std::optional<QString> RecipeStore::recoveryGuidance() const
{
    // Checked before the health, because a store reading from such a folder opens without an issue
    // and would otherwise give no guidance.
    if (readOnlyFolder_) {
        return readOnlyFolder_->cannotBeWritten() +
               QStringLiteral(": the recipes shown are read from it, and none can be saved or changed here. To "
                              "change that, %1.")
                   .arg(readOnlyFolder_->remedy());
    }
    const auto& issue = core_.storageHealth().issue();
    if (!issue) {
        return std::nullopt;
    }
    if (issue->reason == StorageIssue::Reason::UnsupportedFormat) {
        return QStringLiteral("Recipes were saved by a newer app. The original database has been preserved. Copy "
                              "useful drafts, use a compatible build, then restart.");
    }
    // Stands for every remaining reason, from a missing opener to a failed read or write.
    return QStringLiteral("Recipe storage is unavailable. Copy useful drafts or use the workspace. Check disk space "
                          "and access, repair local storage, then restart. Unsaved recipe actions are not replayed.");
}

// ---- selection ----

void RecipeStore::selectRecipe(const std::optional<Uuid>& id)
{
    requireMainThread();
    // Selecting the same recipe again keeps its loaded revisions and queues no search.
    if (id == selectedRecipeID_) {
        return;
    }
    assign(selectedRecipeID_, id, &RecipeStore::selectedRecipeIDChanged);
    // Revision loads still in flight for the previous selection are stale now.
    ++selectionGeneration_;
    // The snapshot is cleared here as well, so its counter moves too; installList() leaves the
    // snapshot in place and raises only the selection's counter.
    ++revisionGeneration_;
    assign(revisionSummaries_, {}, &RecipeStore::revisionSummariesChanged);
    assign(selectedSnapshot_, {}, &RecipeStore::selectedSnapshotChanged);
    assign(revisionsState_, LoadState::idle(), &RecipeStore::revisionsStateChanged);
    assign(revisionState_, LoadState::idle(), &RecipeStore::revisionStateChanged);
    // Raised before the new search is queued, so that a search started earlier no longer has the
    // current number.
    ++searchGeneration_;
    enqueueSearch();
}

// ---- delivery ----

bool RecipeStore::settle(Operation operation, const PendingKey& key, const std::optional<StorageIssue>& issue,
                         std::optional<std::vector<Recipe>> metadata, std::uint64_t version)
{
    // The key is the proof that the outcome is still awaited. A second delivery, or one for an
    // unknown key, returns false here and changes neither the list nor the health.
    if (pendingOperations_.erase(key) == 0) {
        return false;
    }
    Q_EMIT pendingOperationsChanged();
    // Keys of operations that are not writes are not in this set, and erasing them does nothing.
    pendingWrites_.erase(key);
    // A failure does not end the delivery: a newer list that came with it is still installed
    // below.
    if (issue) {
        core_.changeHealth([&](StorageHealth& health) { health.fail(*issue); });
    }
    // An older list never replaces a newer one; a write that changed nothing
    // brings the version already installed.
    if (metadata && version > metadataVersion_) {
        // With version 5 installed, a list of version 4 or 5 is passed over and version 6 is
        // installed.
        installList(operation, std::move(*metadata), version);
    }
    // With two writes outstanding, the first to settle leaves one key and does not report a save;
    // the second empties the set and does.
    if (pendingWrites_.empty()) {
        core_.changeHealth([](StorageHealth& health) { health.didSave(); });
    }
    return true;
}

void RecipeStore::installList(Operation operation, std::vector<Recipe> list, std::uint64_t version)
{
    // Set before the signals below, so a listener that calls back into the store already finds the
    // new version.
    metadataVersion_ = version;
    assign(recipes_, std::move(list), &RecipeStore::recipesChanged);
    // A store whose first read failed counts as having a snapshot from here on.
    assign(hasCommittedSnapshot_, true, &RecipeStore::hasCommittedSnapshotChanged);
    // Other operations, such as a rename or a change of favorite, leave the loaded revision list
    // standing.
    if (operation == Operation::Delete || operation == Operation::Append) {
        // The revision list must be read again; one in flight is stale.
        assign(revisionSummaries_, {}, &RecipeStore::revisionSummariesChanged);
        assign(revisionsState_, LoadState::idle(), &RecipeStore::revisionsStateChanged);
        ++selectionGeneration_;
    }
    if (selectedRecipeID_
        && std::ranges::none_of(recipes_, [&](const Recipe& recipe) { return recipe.id == *selectedRecipeID_; })) {
        // The selected recipe is gone from the new list. This call clears its revisions and
        // snapshot and queues a search, which the higher search generation below makes stale in
        // turn.
        selectRecipe(std::nullopt);
    }
    // The new list may have fewer matches than the page shown needs, so the view goes back to the
    // first page before searching.
    assign(page_, 0, &RecipeStore::pageChanged);
    ++searchGeneration_;
    enqueueSearch();
}

std::optional<StorageIssue> RecipeStore::flush()
{
    return core_.flush();
}

} // namespace scrivlet
