#pragma once

#include "database/RecipeRecords.h"
#include "foundation/Date.h"
#include "foundation/Uuid.h"
#include "models/common/StorageHealth.h"
#include "models/prompts/RecipeModels.h"
#include "services/workspace/recipes/RecipeLibraryState.h"

#include <QList>
#include <QString>

#include <optional>

namespace scrivlet {

class WorkspaceState;

// What the Recipes screen shows and allows, worked out from the Workspace
// state, its recipe library and the recipe store without any widget.
namespace RecipesScreenPresentation {

// ---- texts of their own ----

QString title();
QString subtitle();
QString searchPlaceholder();
QString noSelectionText();

// "Created " + the abbreviated date and short time.
QString createdShort(Date date);

// The title, ". " and the library's message for the issue.
QString issueText(const RecipeStoreIssue& issue, const QString& title);

// ---- header ----

struct Header {
    bool showsResumeLocalCopy = false;
    bool showsRecoverSaveDraft = false;
    // New Prompt and Save Clipboard, which only make a saved prompt: not
    // while the library is read from a folder that cannot be written.
    bool offersNewPrompts = true;
    // The frequent prompts strip's entries; no strip when empty.
    QList<Recipe> frequent;
    bool operator==(const Header&) const = default;
};
Header header(const WorkspaceState& state);

// ---- storage status ----

struct StorageStatus {
    QString headline;
    std::optional<QString> guidance;
    bool warning = false;
    bool operator==(const StorageStatus&) const = default;
};
StorageStatus storageStatus(const StorageHealth& health, const std::optional<QString>& recoveryGuidance);
// The recipe store's status on the screen. A data folder that cannot be
// written is named once, by the Workspace's storage bar above every screen:
// here only what it means for the recipes is said.
StorageStatus storageStatus(const WorkspaceState& state);

// ---- the list column ----

struct ListRow {
    Uuid id;
    QString name;
    bool isFavorite = false;
    // "Created <date>".
    QString created;
    // The id's first 8 characters, which tell same-named prompts apart.
    QString shortID;
    // The creation line: "Created <date> · <short id>".
    QString detail() const;
    QString accessibilityLabel;
    bool operator==(const ListRow&) const = default;
};
ListRow listRow(const Recipe& recipe);

struct ListColumn {
    RecipeLibraryState::Status::Kind kind = RecipeLibraryState::Status::Kind::Loading;
    // The loading, empty and no-match texts, or the failed search's issue line.
    QString message;
    QList<ListRow> rows;  // only for results
    std::optional<Uuid> selectedID;
    QString pageText;
    bool firstEnabled = false;
    bool nextEnabled = false;
    bool operator==(const ListColumn&) const = default;
};
ListColumn listColumn(const WorkspaceState& state);

// ---- the confirmation alert ----

struct Alert {
    enum class Kind { Delete, Binding };
    Kind kind = Kind::Delete;
    Uuid confirmationID;
    QString title;
    QString message;
    QString actionTitle;
    bool operator==(const Alert&) const = default;
};
Alert deleteAlert(const RecipeLibraryState::DeleteConfirmation& confirmation);
Alert bindingAlert(const RecipeLibraryState::BindingConfirmation& confirmation);
// A delete question first; a binding question once no delete question waits.
std::optional<Alert> alert(const RecipeLibraryState& library);

// ---- the detail pane ----

// "Revision N · Literal Prompt · <date>".
QString revisionOptionTitle(const RecipeRevisionSummary& summary);
// "Literal Prompt · Exact saved text · Immutable revision N · <date>".
QString previewHeader(const RecipeRevision& revision);

// The slot the assignment row acts on: the user's pick, else the suggestion, else "1".
RecipeSlot effectiveSlot(const std::optional<RecipeSlot>& selectedSlot, const std::optional<RecipeSlot>& suggested);

struct PinnedRow {
    RecipeSlotBinding binding;
    QString label;
    bool showsUpdate = false;
    bool updateEnabled = false;
    bool unassignEnabled = false;
    bool operator==(const PinnedRow&) const = default;
};

struct Detail {
    enum class Part { Loading, Failed, Empty, Loaded };
    enum class Preview { Nothing, Loading, Failed, Shown };

    Recipe recipe;
    QString creationLine;
    bool renameEnabled = false;
    QString favoriteTitle;
    bool reloadEnabled = false;

    Part revisions = Part::Loading;
    std::optional<QString> revisionsIssue;
    QString pickerLabel;
    QStringList revisionTitles;
    QList<Uuid> revisionIDs;
    // The row of the selected revision; -1 when none of them.
    int selectedRevisionRow = -1;

    Preview preview = Preview::Nothing;
    std::optional<QString> previewIssue;
    QString previewHeader;
    std::optional<QString> topic;
    std::optional<QString> metadataIssue;

    // The literal actions (open, copy, edit a copy), else the template actions (fill, new revision).
    bool literalActions = false;
    bool actionsEnabled = false;
    bool showsMetadataPending = false;
    bool deleteEnabled = false;

    // The pinned-slot section, only for a loaded literal revision.
    bool showsSlots = false;
    bool reloadSlotsEnabled = false;
    Part slots = Part::Loading;
    std::optional<QString> slotsIssue;
    QStringList slotTitles;  // the 36 slots' labels, in picker order
    int effectiveSlotRow = 0;
    RecipeSlot effectiveSlot = RecipeSlot::fromRawValue(u"1").value();
    QString assignTitle;
    bool assignEnabled = false;
    std::optional<RecipeSlot> suggestion;
    QString suggestionTitle;
    QString suggestionNote;
    QList<PinnedRow> pinned;
    bool showsBindingPending = false;
    std::optional<QString> bindingIssue;
    std::optional<QString> bindingNotice;

    bool operator==(const Detail&) const = default;
};
// None while no recipe the store lists is selected.
std::optional<Detail> detail(const WorkspaceState& state, const std::optional<RecipeSlot>& selectedSlot);

} // namespace RecipesScreenPresentation

} // namespace scrivlet
