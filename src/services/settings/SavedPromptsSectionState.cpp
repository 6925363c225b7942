/*
 * Turns the recipe store's saved prompts into filtered, ordered rows with pin texts, and sends
 * favorite changes back to that store. Nothing shown is cached except the query, the feedback
 * lines and the last slot bindings read; body and rows are worked out anew on each call, and the
 * changed signal tells a view to ask again. The favorite change and the binding read report
 * through callbacks that hold weak pointers, and a binding read also carries a token from the
 * window so that a late answer can be recognised. Without a store the section reports itself
 * unavailable and its actions return early.
 */
#include "services/settings/SavedPromptsSectionState.h"

#include "foundation/DateText.h"
#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "services/settings/SettingsWindowState.h"
#include "stores/RecipeStore.h"

#include <algorithm>
#include <utility>

namespace scrivlet {

SavedPromptsSectionState::SavedPromptsSectionState(SettingsWindowState& window, Inputs inputs, QObject* parent)
    : QObject(parent), window_(window), inputs_(std::move(inputs)), store_(window.recipeStore())
{
    requireMainThread();
    if (!store_)
        return;
    const auto relay = [this] { Q_EMIT changed(); };
    // A changed list may bring changed pins, so the bindings are read again while the section is
    // on screen. Off screen that read is left to the next arrival in setShown, but the signal
    // still goes out because the rows depend on the list.
    connect(store_, &RecipeStore::recipesChanged, this, [this] {
        if (shown_)
            loadRecipeBindings();
        Q_EMIT changed();
    });
    connect(store_, &RecipeStore::hasCommittedSnapshotChanged, this, relay);
    connect(store_, &RecipeStore::storageHealthChanged, this, relay);
}

RecipeStore* SavedPromptsSectionState::store() const
{
    return store_;
}

void SavedPromptsSectionState::openLibrary()
{
    // Calling an empty std::function throws, so the callback is tested first.
    if (inputs_.onOpenSavedLibrary)
        inputs_.onOpenSavedLibrary();
}

// T is deduced from both arguments, so the value must have exactly the field's type; this is why
// callers wrap a feedback text in std::optional. An equal value emits nothing.
template <typename T>
void SavedPromptsSectionState::assign(T& field, T value)
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT changed();
}

void SavedPromptsSectionState::setQuery(const QString& query)
{
    requireMainThread();
    assign(query_, query);
}

// ---- what the section shows ----

SavedPromptsSectionState::Body SavedPromptsSectionState::body() const
{
    // The order matters: an unread library also has no recipes to keep, and without the snapshot
    // test it would show as Empty instead of Loading.
    if (!store_)
        return Body::Unavailable;
    if (!store_->hasCommittedSnapshot())
        return Body::Loading;
    const auto& recipes = store_->recipes();
    const bool anyKept = std::ranges::any_of(recipes, [this](const Recipe& recipe) { return keeps(recipe, query_); });
    return anyKept ? Body::Rows : Body::Empty;
}

QString SavedPromptsSectionState::loadingText() const
{
    const std::optional<QString> guidance = store_ ? store_->recoveryGuidance() : std::nullopt;
    return guidance.value_or(kLoading);
}

QString SavedPromptsSectionState::emptyTitle() const
{
    // Body::Empty covers both an empty library and a filter without matches; the query alone tells
    // them apart.
    return query_.isEmpty() ? QStringLiteral("No saved prompts yet") : QStringLiteral("No matching names");
}

QString SavedPromptsSectionState::emptyDetail() const
{
    return store_ && store_->readOnlyFolder()
               ? QStringLiteral("None can be saved while the data folder cannot be written.")
               : QStringLiteral("Open the library to save a prompt or manage exact revision slots.");
}

std::optional<QString> SavedPromptsSectionState::storageGuidance() const
{
    return store_ && store_->readOnlyFolder() ? store_->recoveryGuidance() : std::nullopt;
}

bool SavedPromptsSectionState::canToggleFavorites() const
{
    return store_ && store_->canPersist();
}

bool SavedPromptsSectionState::keeps(const Recipe& recipe, const QString& query)
{
    // Used exactly as typed: not trimmed, validated or limited.
    return query.isEmpty() || text::caseFold(recipe.name).contains(text::caseFold(query));
}

// Each key decides only when the one before it ties, and a recipe never precedes itself, as
// sorting requires. The identifier gives two recipes with the same star and time a fixed order,
// which the unstable sort in rows would not.
bool SavedPromptsSectionState::precedes(const Recipe& first, const Recipe& second)
{
    if (first.isFavorite != second.isFavorite)
        return first.isFavorite;
    if (first.updatedAt != second.updatedAt)
        return first.updatedAt > second.updatedAt;
    return first.id.upperText() < second.id.upperText();
}

QString SavedPromptsSectionState::pinLine(const Uuid& recipeID, const std::vector<RecipeSlotBinding>& bindings,
                                          bool loaded)
{
    std::vector<RecipeSlotBinding> pins;
    std::ranges::copy_if(bindings, std::back_inserter(pins),
                         [&recipeID](const RecipeSlotBinding& binding) { return binding.recipeID == recipeID; });
    // The loaded flag counts only when nothing matches: after a successful read that means
    // unpinned, before one it means the pins are not known yet.
    if (pins.empty())
        return loaded ? kUnpinned : kPinsNotLoaded;
    // Plain character order: digits before letters, "0" before "1".
    std::ranges::stable_sort(pins, {}, [](const RecipeSlotBinding& binding) { return binding.slot.character(); });
    QStringList entries;
    for (const RecipeSlotBinding& binding : pins)
        entries << binding.slot.rawValue() + QStringLiteral(" \u00B7 revision ") + binding.revisionID.upperText().left(8);
    return entries.join(QStringLiteral("  "));
}

std::vector<SavedPromptsSectionState::Row> SavedPromptsSectionState::rows() const
{
    std::vector<Row> rows;
    if (!store_ || !store_->hasCommittedSnapshot())
        return rows;
    // The sort works on copies, so the store's own order is untouched.
    std::vector<Recipe> kept;
    std::ranges::copy_if(store_->recipes(), std::back_inserter(kept),
                         [this](const Recipe& recipe) { return keeps(recipe, query_); });
    std::ranges::sort(kept, &SavedPromptsSectionState::precedes);
    rows.reserve(kept.size());
    for (const Recipe& recipe : kept) {
        Row row;
        row.id = recipe.id;
        row.name = recipe.name;
        row.isFavorite = recipe.isFavorite;
        row.favoriteLabel = recipe.isFavorite ? QStringLiteral("Remove ") + recipe.name + QStringLiteral(" from favorites")
                                              : QStringLiteral("Favorite ") + recipe.name;
        // After a failed refresh these are still the bindings of the last successful read.
        row.pins = pinLine(recipe.id, recipeBindings_, recipeBindingsLoaded_);
        // Tested separately because pinLine also returns its notices as plain text.
        row.hasPins = std::ranges::any_of(recipeBindings_, [&recipe](const RecipeSlotBinding& binding) {
            return binding.recipeID == recipe.id;
        });
        row.updated = QStringLiteral("Updated ") + dateText::abbreviated(recipe.updatedAt);
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---- actions ----

void SavedPromptsSectionState::toggleFavorite(const Uuid& id)
{
    requireMainThread();
    if (!store_)
        return;
    const auto& recipes = store_->recipes();
    const auto found = std::ranges::find(recipes, id, &Recipe::id);
    if (found == recipes.end())
        return;
    // The completion may run after this section is destroyed, so it holds a weak pointer instead
    // of this.
    QPointer<SavedPromptsSectionState> weak(this);
    // The new value is the opposite of what the store holds now, not of what a row last showed. No
    // row is changed here in advance.
    const bool accepted = store_->setRecipeFavorite(
        id, !found->isFavorite, inputs_.clock->now(), [weak](RecipeStore::Result<Recipe> result) {
            // On success the store's new list moves the row; nothing to do here.
            if (weak && !result)
                weak->assign(weak->favoriteFeedback_, std::optional(kNotSaved));
        });
    // The store told the completion of its refusal first; this sentence is the one left.
    if (!accepted)
        assign(favoriteFeedback_, std::optional(kNotAccepted));
}

void SavedPromptsSectionState::loadRecipeBindings()
{
    requireMainThread();
    if (!store_)
        return;
    // The answer is used only if the window still has this token. If a first read holds 5 and a
    // second moves the window to 6, the first answer finds 6 instead of 5 and changes nothing, not
    // even the loading flag.
    const std::uint64_t token = window_.advanceRecipeBindingsRevision();
    // Set before the store is asked, so that an answer delivered during the call is not
    // overwritten afterwards.
    recipeBindingsLoading_ = true;
    recipeBindingsFeedback_.reset();
    Q_EMIT changed();
    QPointer<SavedPromptsSectionState> weak(this);
    QPointer<SettingsWindowState> window(&window_);
    const bool accepted = store_->loadRecipeSlotBindings(
        [weak, window, token](RecipeStore::Result<std::vector<RecipeSlotBinding>> result) {
            if (!weak || !window || window->recipeBindingsRevision() != token)
                return;  // a newer read, or the window went
            weak->recipeBindingsLoading_ = false;
            if (result) {
                weak->recipeBindings_ = std::move(*result);
                weak->recipeBindingsLoaded_ = true;
            } else {
                // The earlier bindings and the loaded flag stay as they were, so rows keep their
                // last known pins beside this notice.
                weak->recipeBindingsFeedback_ = kBindingsFailed;
            }
            Q_EMIT weak->changed();
        });
    if (!accepted) {
        recipeBindingsLoading_ = false;
        recipeBindingsFeedback_ = kBindingsRefused;
        Q_EMIT changed();
    }
}

void SavedPromptsSectionState::setShown(bool shown)
{
    requireMainThread();
    // Compared before shown_ is overwritten, so a repeated true starts no second read.
    const bool arrived = shown && !shown_;
    shown_ = shown;
    if (arrived)
        loadRecipeBindings();
}

} // namespace scrivlet
