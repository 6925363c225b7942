#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "services/workspace/session/WorkspaceHandoffCoordinator.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {


const QString kPromptCopied = QStringLiteral("Prompt copied");
const QString kPromptCopiedUsageUnsaved = QStringLiteral("Prompt copied. Usage could not be saved.");
const QString kSuggestionsUnsaved = QStringLiteral("Usage suggestions could not be saved.");

// The recipe and the revision belong together.
bool belongsTogether(const RecipeStoreSnapshot& snapshot)
{
    return snapshot.recipe.id == snapshot.revision.recipeID;
}

}  // namespace SCRIVLET_FILE_LOCAL
using namespace SCRIVLET_FILE_LOCAL;
} // namespace

PromptUsageSettings::LibrarySnapshot WorkspaceState::promptUsageLibrarySnapshot() const
{
    // Counters are only ever pruned against a library that is fully known.
    if (!recipeStore_->hasCommittedSnapshot() || recipeStore_->storageHealth().issue()) {
        return PromptUsageSettings::LibrarySnapshot::unavailable();
    }
    const std::vector<Recipe>& recipes = recipeStore_->recipes();
    return PromptUsageSettings::LibrarySnapshot::available(QList<Recipe>(recipes.begin(), recipes.end()));
}

void WorkspaceState::copySavedPrompt(const RecipeStoreSnapshot& snapshot)
{
    requireMainThread();
    if (!belongsTogether(snapshot)) {
        return;
    }
    // The text as stored, template or literal; a failed copy has shown its own toast.
    if (!copyToClipboard(snapshot.revision.templateText)) {
        return;
    }
    const std::optional<StorageIssue> issue =
        PromptUsageRecorder(settingsStore_).record(PromptUsageSettings::Action::ExplicitCopy, snapshot.recipe.id);
    if (issue) {
        showToast(kPromptCopiedUsageUnsaved, WorkspaceToasts::Kind::Info);
    } else {
        showToast(kPromptCopied, WorkspaceToasts::Kind::Success);
    }
}

SessionOpenResult WorkspaceState::openSavedPrompt(const RecipeStoreSnapshot& snapshot)
{
    requireMainThread();
    const bool sheetOpen = hasActiveLocalPrompt() || savePromptForm_ || recipeEditor_ || recipeFill_;
    // Slot templates are filled through the fill form, never opened as they stand.
    if (sheetOpen || snapshot.revision.contentKind != RecipeContentKind::LiteralPrompt || !belongsTogether(snapshot) ||
        !snapshot.revision.validate()) {
        return SessionOpenResult::rejected(SessionInputIssue::InvalidRecords);
    }
    QuickPromptHandoff handoff{
        .text = snapshot.revision.templateText,
        .provenance = SessionProvenance::recipe(snapshot.recipe.id, snapshot.revision.id, snapshot.recipe.name),
    };
    return WorkspaceHandoffCoordinator::shared().open(std::move(handoff), *this);
}

QList<Recipe> WorkspaceState::frequentSavedPromptEntries() const
{
    requireMainThread();
    const PromptUsageSettings usage = settingsStore_.promptUsage().value_or(PromptUsageSettings(false));
    return usage.frequentEntries(promptUsageLibrarySnapshot());
}

void WorkspaceState::refreshPromptUsageSuggestions()
{
    requireMainThread();
    // Only the pruning matters here; the list is read through frequentSavedPromptEntries().
    const PromptUsageRecorder::Suggestions suggestions =
        PromptUsageRecorder(settingsStore_).suggestions(promptUsageLibrarySnapshot());
    if (suggestions.issue) {
        showToast(kSuggestionsUnsaved, WorkspaceToasts::Kind::Info);
    }
}

} // namespace scrivlet
