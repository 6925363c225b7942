/*
 * Turns workspace state into plain display values for the recipes screen: header flags, storage
 * status, list rows, confirmation alerts and the detail pane. The larger builders read the recipe
 * store and the recipe library through a const WorkspaceState and hand single records to small
 * text helpers, so wording and dates are formatted in one place. Nothing is kept between calls, so
 * a result describes the state at the moment of the call and has to be built again after a change.
 * The alerts carry the confirmation's ID, which ties the user's answer to the request that was
 * shown.
 */
#include "services/workspace/recipes/RecipesScreenPresentation.h"

#include "foundation/DateText.h"
#include "models/prompts/SavePromptForm.h"
#include "services/editing/LocalPromptEditorController.h"
#include "services/workspace/recipes/RecipeIssueGuidance.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/PromptSessionStore.h"
#include "stores/RecipeStore.h"

#include <algorithm>

namespace scrivlet {

namespace {

using LoadKind = RecipeStore::LoadState::Kind;
using StatusKind = RecipeLibraryState::Status::Kind;

// Joins the parts of a one-line text with a spaced middle dot. Several literals below spell out
// the same separator, so a change here alone would leave the screen with two styles.
const QString kRecipesDot = QStringLiteral(" \u00B7 ");

// Puts the name between curly quotes exactly as given, without trimming or escaping: Notes becomes
// “Notes”.
QString quotedRecipeName(const QString& name)
{
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

// "“Notes” revision 3".
QString pinnedRevisionText(const RecipeStoreSnapshot& snapshot)
{
    return quotedRecipeName(snapshot.recipe.name) + QStringLiteral(" revision ")
        + QString::number(snapshot.revision.revisionNumber);
}

// Tests for LiteralPrompt alone, so any other kind is labelled a slot template. A new content kind
// would take that label silently until it gets a branch here.
QString recipeKindLabel(RecipeContentKind kind)
{
    return kind == RecipeContentKind::LiteralPrompt ? QStringLiteral("Literal Prompt") : QStringLiteral("Slot Template");
}

// Copies the bindings into the container type passed to SavePromptSlots::firstUnused; the
// library's own vector is left as it was.
QList<RecipeSlotBinding> bindingQList(const std::vector<RecipeSlotBinding>& bindings)
{
    return QList<RecipeSlotBinding>(bindings.begin(), bindings.end());
}

} // namespace

namespace RecipesScreenPresentation {

QString title()
{
    return QStringLiteral("Saved Prompts and Recipes");
}

QString subtitle()
{
    return QStringLiteral("Browse exact saved text and templates, inspect revisions, and manage pinned slots.");
}

QString searchPlaceholder()
{
    return QStringLiteral("Search recipe names");
}

QString noSelectionText()
{
    return QStringLiteral("Select a recipe to inspect its revisions.");
}

QString createdShort(Date date)
{
    return QStringLiteral("Created ") + dateText::abbreviated(date);
}

// The title says what failed and the guidance follows as a separate sentence, so titles are passed
// without a closing full stop: "Recipe action failed" becomes "Recipe action failed. " plus the
// guidance.
QString issueText(const RecipeStoreIssue& issue, const QString& title)
{
    return title + QStringLiteral(". ") + recipeLibraryIssueGuidance(issue);
}

Header header(const WorkspaceState& state)
{
    return Header{
        .showsResumeLocalCopy = state.localPrompt().hasLocalPromptDraftToResume(),
        .showsRecoverSaveDraft = !state.savePrompt().savePromptRecoveryForms().isEmpty(),
        .offersNewPrompts = state.recipeStore().acceptsSaves(),
        .frequent = state.recipes().frequentSavedPromptEntries(),
    };
}

// Memory-only mode is tested before the save state, so a memory-only store that is also saving or
// failed still gets the memory-only headline. The warning flag depends only on whether an issue is
// present, not on which headline was chosen.
StorageStatus storageStatus(const StorageHealth& health, const std::optional<QString>& recoveryGuidance)
{
    StorageStatus status;
    status.warning = health.issue().has_value();
    status.guidance = recoveryGuidance;
    if (health.mode() == StorageHealth::Mode::MemoryOnly) {
        status.headline = QStringLiteral("Memory only \u00B7 Recipe storage unavailable");
    } else if (health.state().kind() == StorageHealth::State::Kind::Failed) {
        status.headline = QStringLiteral("Persistent recipe storage failed \u00B7 Showing committed data kept in this session");
    } else if (health.state().kind() == StorageHealth::State::Kind::Saving) {
        status.headline = QStringLiteral("Persistent recipe storage \u00B7 Saving\u2026");
    } else {
        status.headline = QStringLiteral("Persistent local recipe storage");
    }
    return status;
}

// Starts from the recipe store's own guidance and replaces it only when both the recipe store and
// the session store are read-only folders. If just one of them is, the store's guidance stands,
// and it may be empty.
StorageStatus storageStatus(const WorkspaceState& state)
{
    const RecipeStore& store = state.recipeStore();
    std::optional<QString> guidance = store.recoveryGuidance();
    if (store.readOnlyFolder() && state.sessionStore().readOnlyFolder()) {
        guidance = QStringLiteral("The recipes shown are read from the data folder, and none can be saved or changed "
                                  "here.");
    }
    return storageStatus(store.storageHealth(), guidance);
}

// The visible row shortens the ID to its first eight characters, while the accessibility label
// carries it in full. For a favorite called Notes the label runs "Notes, favorite, created …, ID
// …"; for other recipes the favorite part is left out.
ListRow listRow(const Recipe& recipe)
{
    const QString id = recipe.id.upperText();
    QString label = recipe.name + QStringLiteral(", ");
    if (recipe.isFavorite) {
        label += QStringLiteral("favorite, ");
    }
    label += QStringLiteral("created ") + dateText::numeric(recipe.createdAt) + QStringLiteral(", ID ") + id;
    return ListRow{
        .id = recipe.id,
        .name = recipe.name,
        .isFavorite = recipe.isFavorite,
        .created = createdShort(recipe.createdAt),
        .shortID = id.left(8),
        .accessibilityLabel = label,
    };
}

QString ListRow::detail() const
{
    return created + kRecipesDot + shortID;
}

// The library's status decides between a message and rows: only Results fills the rows, and the
// other kinds set a message instead. Selection, page text and paging buttons are set after the
// switch, so they are present for every status.
ListColumn listColumn(const WorkspaceState& state)
{
    const RecipeStore& store = state.recipeStore();
    const RecipeLibraryState::Status status = state.recipes().recipeLibrary().status();
    ListColumn column;
    column.kind = status.kind;
    // There is no default case, so a new status kind needs its own branch; without one the column
    // would have neither message nor rows.
    switch (status.kind) {
    case StatusKind::Loading: column.message = QStringLiteral("Loading recipes\u2026"); break;
    case StatusKind::NoMatches: column.message = QStringLiteral("No recipe names match this search and filter."); break;
    case StatusKind::Empty:
        // Where nothing can be saved, nothing is offered to save.
        column.message = store.readOnlyFolder()
                             ? QStringLiteral("No saved prompts or recipes were read from the data folder.")
                             : QStringLiteral("No saved prompts or recipes yet. Create a New Prompt, save the "
                                              "clipboard, or save an app result.");
        break;
    case StatusKind::Failed:
        // A failure that carries no issue falls back to notFound, so the message always has
        // guidance to show.
        column.message = issueText(status.issue.value_or(RecipeStoreIssue::notFound()),
                                   QStringLiteral("Recipe library unavailable"));
        break;
    case StatusKind::Results:
        column.rows.reserve(static_cast<qsizetype>(store.visibleRecipes().size()));
        for (const Recipe& recipe : store.visibleRecipes()) {
            column.rows.append(listRow(recipe));
        }
        break;
    }
    column.selectedID = state.recipes().recipeLibrary().selectedRecipeID();
    // The store counts pages from zero and the text from one: page 0 with 12 matches reads "Page 1
    // · 12 matches". The first-page button is therefore disabled exactly when page() is 0.
    column.pageText = QStringLiteral("Page ") + QString::number(store.page() + 1) + kRecipesDot
        + QString::number(store.matchingCount()) + QStringLiteral(" matches");
    column.firstEnabled = store.page() != 0;
    column.nextEnabled = store.hasMorePages();
    return column;
}

// Built only from the confirmation, whose revision count and pins were captured by requestDelete,
// and not from the live library. The slots named here are the same list confirmDelete passes to
// the store, so reading current bindings instead could show the user something other than what is
// submitted.
Alert deleteAlert(const RecipeLibraryState::DeleteConfirmation& confirmation)
{
    QString message = QStringLiteral("Remove this entry and all ") + QString::number(confirmation.revisionCount)
        + QStringLiteral(" revisions? ");
    if (confirmation.bindings.empty()) {
        message += QStringLiteral("No slots are assigned.");
    } else {
        QStringList slots;
        // Slots are listed in the order the confirmation holds them. Pins on slots with raw values
        // 1 and 3 give "Assigned slots 1, 3 will also be removed."
        for (const RecipeSlotBinding& binding : confirmation.bindings) {
            slots << binding.slot.rawValue();
        }
        message += QStringLiteral("Assigned slots ") + slots.join(QStringLiteral(", "))
            + QStringLiteral(" will also be removed.");
    }
    message += QStringLiteral(" Copied workspace sessions, history and backups remain. This cannot be undone.");
    return Alert{
        .kind = Alert::Kind::Delete,
        .confirmationID = confirmation.id,
        .title = QStringLiteral("Delete ") + quotedRecipeName(confirmation.recipe.name) + QStringLiteral("?"),
        .message = message,
        .actionTitle = QStringLiteral("Delete Entry"),
    };
}

// One confirmation type covers three questions. A missing replacement means unassign; otherwise
// the action picks Update or, for anything else, Replace.
Alert bindingAlert(const RecipeLibraryState::BindingConfirmation& confirmation)
{
    using Action = RecipeLibraryState::BindingConfirmation::Action;
    const QString slot = confirmation.binding.slot.rawValue();
    const QString previous = pinnedRevisionText(confirmation.previous);
    Alert alert;
    alert.kind = Alert::Kind::Binding;
    alert.confirmationID = confirmation.id;
    // This branch must return before the code below, which dereferences the replacement.
    if (!confirmation.replacement) {
        alert.title = QStringLiteral("Unassign Slot ") + slot + QStringLiteral("?");
        alert.message = QStringLiteral("Remove the slot assignment for ") + previous
            + QStringLiteral("? The saved prompt and all its revisions remain.");
        alert.actionTitle = QStringLiteral("Unassign Slot");
        return alert;
    }
    // The same verb goes into the title and the button, so the question and its answer always
    // match.
    const QString verb = confirmation.action == Action::Update ? QStringLiteral("Update") : QStringLiteral("Replace");
    alert.title = verb + QStringLiteral(" Slot ") + slot + QStringLiteral("?");
    alert.message = QStringLiteral("Slot ") + slot + QStringLiteral(" currently pins ") + previous
        + QStringLiteral(". Pin ") + pinnedRevisionText(*confirmation.replacement) + QStringLiteral(" instead?");
    alert.actionTitle = verb + QStringLiteral(" Slot");
    return alert;
}

// Yields at most one alert, with a pending delete ahead of a pending binding change. requestDelete
// clears the binding confirmation before it sets its own, in keeping with this order.
std::optional<Alert> alert(const RecipeLibraryState& library)
{
    if (library.deleteConfirmation()) {
        return deleteAlert(*library.deleteConfirmation());
    }
    if (library.bindingConfirmation()) {
        return bindingAlert(*library.bindingConfirmation());
    }
    return std::nullopt;
}

QString revisionOptionTitle(const RecipeRevisionSummary& summary)
{
    return QStringLiteral("Revision ") + QString::number(summary.revisionNumber) + kRecipesDot + recipeKindLabel(summary.contentKind)
        + kRecipesDot + dateText::abbreviated(summary.createdAt);
}

QString previewHeader(const RecipeRevision& revision)
{
    const QString kind = revision.contentKind == RecipeContentKind::LiteralPrompt
        ? QStringLiteral("Literal Prompt \u00B7 Exact saved text")
        : QStringLiteral("Slot Template \u00B7 Fill before opening");
    return kind + QStringLiteral(" \u00B7 Immutable revision ") + QString::number(revision.revisionNumber) + kRecipesDot
        + dateText::numeric(revision.createdAt);
}

// The user's choice wins over the library's suggestion, and the first slot in order is the last
// resort. That fallback needs SavePromptSlots::ordered() to hold at least one slot.
RecipeSlot effectiveSlot(const std::optional<RecipeSlot>& selectedSlot, const std::optional<RecipeSlot>& suggested)
{
    if (selectedSlot) {
        return *selectedSlot;
    }
    if (suggested) {
        return *suggested;
    }
    return SavePromptSlots::ordered().first();
}

// Fills the detail pane from top to bottom: recipe, revisions, preview, actions, then slots.
// Returns nothing when no recipe is selected. The chosen slot comes from the caller and is used
// only in the slot part.
std::optional<Detail> detail(const WorkspaceState& state, const std::optional<RecipeSlot>& selectedSlot)
{
    const RecipeLibraryState& library = state.recipes().recipeLibrary();
    const RecipeStore& store = state.recipeStore();
    const std::optional<Recipe> recipe = library.selectedRecipe();
    if (!recipe) {
        return std::nullopt;
    }
    Detail detail;
    detail.recipe = *recipe;
    detail.creationLine = QStringLiteral("Created ") + dateText::numeric(recipe->createdAt) + QStringLiteral(" \u00B7 ID ")
        + recipe->id.upperText();
    detail.renameEnabled = !library.isMetadataPending() && store.canPersist();
    detail.favoriteTitle = recipe->isFavorite ? QStringLiteral("Unfavorite") : QStringLiteral("Favorite");
    // The pending key includes the recipe's ID, so reading another recipe's revisions does not
    // disable this reload button.
    detail.reloadEnabled = !store.pendingOperations().contains(RecipeStore::PendingKey::revisions(recipe->id));

    // Idle is shown as loading here, whereas the preview switch further down shows it as nothing.
    // A finished load with no entries becomes Empty, so the picker below is built only when there
    // is something to pick.
    switch (library.revisionsState().kind()) {
    case LoadKind::Idle:
    case LoadKind::Loading: detail.revisions = Detail::Part::Loading; break;
    case LoadKind::Failed:
        detail.revisions = Detail::Part::Failed;
        detail.revisionsIssue = issueText(library.revisionsState().issue().value_or(RecipeStoreIssue::notFound()),
                                          QStringLiteral("Revisions unavailable"));
        break;
    case LoadKind::Loaded:
        detail.revisions = library.revisions().empty() ? Detail::Part::Empty : Detail::Part::Loaded;
        break;
    }
    if (detail.revisions == Detail::Part::Loaded) {
        detail.pickerLabel =
            QStringLiteral("Revision (") + QString::number(library.revisions().size()) + QStringLiteral(" total)");
        for (const RecipeRevisionSummary& summary : library.revisions()) {
            if (summary.id == library.selectedRevisionID()) {
                // The row is the list size before this entry is appended: if the third summary is
                // the selected one, two IDs are already stored and the row is 2. Titles and IDs
                // are appended together and must stay parallel. With no match the row keeps its
                // default.
                detail.selectedRevisionRow = static_cast<int>(detail.revisionIDs.size());
            }
            detail.revisionTitles << revisionOptionTitle(summary);
            detail.revisionIDs << summary.id;
        }
    }

    const std::optional<RecipeStoreSnapshot>& snapshot = library.snapshot();
    switch (library.revisionState().kind()) {
    case LoadKind::Idle: detail.preview = Detail::Preview::Nothing; break;
    case LoadKind::Loading: detail.preview = Detail::Preview::Loading; break;
    case LoadKind::Failed:
        detail.preview = Detail::Preview::Failed;
        detail.previewIssue = issueText(library.revisionState().issue().value_or(RecipeStoreIssue::notFound()),
                                        QStringLiteral("Selected revision unavailable"));
        break;
    // Shown is set only when a snapshot exists, and the block below relies on that when it
    // dereferences the snapshot.
    case LoadKind::Loaded: detail.preview = snapshot ? Detail::Preview::Shown : Detail::Preview::Nothing; break;
    }
    if (detail.preview == Detail::Preview::Shown) {
        detail.previewHeader = previewHeader(snapshot->revision);
        detail.topic = snapshot->revision.topic;
    }
    if (library.metadataIssue()) {
        detail.metadataIssue = issueText(*library.metadataIssue(), QStringLiteral("Recipe action failed"));
    }

    detail.literalActions = snapshot && snapshot->revision.contentKind == RecipeContentKind::LiteralPrompt;
    // A literal prompt needs only an editable revision. Otherwise the recipe editor and the fill
    // sheet must both be closed as well.
    detail.actionsEnabled = library.canEditRevision()
        && (detail.literalActions
            || (state.recipeSheets().recipeEditor() == nullptr && state.recipeSheets().recipeFill() == nullptr));
    detail.showsMetadataPending = library.isMetadataPending();
    detail.deleteEnabled = library.canDelete();

    // Slots are offered for literal prompts only. The early return leaves all slot fields at their
    // defaults, so anything that also applies to templates has to be set above this point.
    detail.showsSlots = detail.literalActions;
    if (!detail.showsSlots) {
        return detail;
    }
    detail.reloadSlotsEnabled = !library.isBindingPending();
    switch (library.bindingsState().kind()) {
    case LoadKind::Idle:
    case LoadKind::Loading: detail.slots = Detail::Part::Loading; break;
    case LoadKind::Failed:
        detail.slots = Detail::Part::Failed;
        detail.slotsIssue = issueText(library.bindingsState().issue().value_or(RecipeStoreIssue::notFound()),
                                      QStringLiteral("Slot assignments unavailable"));
        break;
    case LoadKind::Loaded: detail.slots = Detail::Part::Loaded; break;
    }
    const QList<RecipeSlot>& ordered = SavePromptSlots::ordered();
    detail.effectiveSlot = effectiveSlot(selectedSlot, library.suggestedSlot());
    // The row indexes the slot titles, which the next loop builds from the same ordered list. A
    // slot missing from that list would give -1.
    detail.effectiveSlotRow = static_cast<int>(ordered.indexOf(detail.effectiveSlot));
    for (const RecipeSlot& slot : ordered) {
        detail.slotTitles << library.slotLabel(slot);
    }
    detail.assignTitle = library.binding(detail.effectiveSlot) ? QStringLiteral("Assign This Revision\u2026")
                                                               : QStringLiteral("Assign This Revision");
    detail.assignEnabled = library.canAssign(detail.effectiveSlot);
    // Looks at all the library's bindings, not just this recipe's, because a slot pinned to
    // another recipe is taken too. An empty result means every slot is in use and changes the note
    // below.
    detail.suggestion = SavePromptSlots::firstUnused(bindingQList(library.bindings()));
    if (detail.suggestion) {
        detail.suggestionTitle = QStringLiteral("Use Suggested Slot ") + detail.suggestion->rawValue();
        detail.suggestionNote = QStringLiteral("The first unused slot is a suggestion. Assign only when you choose.");
    } else {
        detail.suggestionNote = QStringLiteral("All slots are assigned. Choose one to confirm a replacement.");
    }
    for (const RecipeSlotBinding& binding : library.selectedBindings()) {
        // Update is shown when the pin points at a revision other than the selected one: pinned to
        // revision 3 with revision 5 selected, it appears. Unassign also needs the slot's snapshot
        // to be loaded, since the unassign alert quotes the pinned recipe's name and revision
        // number.
        detail.pinned << PinnedRow{
            .binding = binding,
            .label = library.slotLabel(binding.slot),
            .showsUpdate = binding.revisionID != library.selectedRevisionID(),
            .updateEnabled = library.canAssign(binding.slot),
            .unassignEnabled = library.canManageBindings() && library.slotSnapshots().contains(binding.slot),
        };
    }
    detail.showsBindingPending = library.isBindingPending();
    if (library.bindingIssue()) {
        detail.bindingIssue = issueText(*library.bindingIssue(), QStringLiteral("Slot action failed"));
    }
    detail.bindingNotice = library.bindingNotice();
    return detail;
}

} // namespace RecipesScreenPresentation

} // namespace scrivlet
