#pragma once

#include "services/workspace/recipes/RecipesScreenPresentation.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace scrivlet {

class KitText;
class SelectableText;
class RecipeLiteralTextEditor;
class StyledButton;
class WorkspaceState;

// The Recipes screen's detail of the selected saved prompt: its name with
// rename and favourite, its creation line, the revision picker, the exact
// text of the selected revision, its actions and, for a literal prompt, the
// pinned-slot controls. Every control calls one operation of the Workspace
// state or its library; the only state of its own is the slot the user
// picked, kept as long as the screen lives.
class RecipeDetailPane final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPreviewHeight = 210;

    explicit RecipeDetailPane(WorkspaceState& state, QWidget* parent = nullptr);
    ~RecipeDetailPane() override;

    // Brings every part in line with the presentation and the library's snapshot.
    void show(const RecipesScreenPresentation::Detail& detail);
    const std::optional<RecipesScreenPresentation::Detail>& shown() const { return shown_; }
    const std::optional<RecipeSlot>& selectedSlot() const { return selectedSlot_; }
    // The slot picker's and the suggestion's choice; it assigns nothing.
    void pickSlot(RecipeSlot slot);
    // Whether showing `detail` turns `control` off for as long as what it
    // started lasts: the rename row while a rename or a favourite writes,
    // the actions while a sheet one of them opened is up.
    bool turnsOff(const QWidget& control, const RecipesScreenPresentation::Detail& detail) const;

    SelectableText* nameText() const { return name_; }
    SelectableText* creationText() const { return creation_; }
    QLineEdit* nameField() const { return nameField_; }
    StyledButton* renameButton() const { return rename_; }
    StyledButton* favoriteButton() const { return favorite_; }
    StyledButton* reloadButton() const { return reload_; }
    QComboBox* revisionPicker() const { return revisionPicker_; }
    // The exact text of the selected revision: read-only, selectable, scrolled in its own area.
    RecipeLiteralTextEditor* previewText() const { return previewText_; }
    StyledButton* openButton() const { return open_; }
    StyledButton* copyButton() const { return copy_; }
    StyledButton* editCopyButton() const { return editCopy_; }
    StyledButton* fillButton() const { return fill_; }
    StyledButton* newRevisionButton() const { return newRevision_; }
    StyledButton* deleteButton() const { return delete_; }
    QWidget* slotSection() const { return slotSection_; }
    StyledButton* reloadSlotsButton() const { return reloadSlots_; }
    QComboBox* slotPicker() const { return slotPicker_; }
    StyledButton* assignButton() const { return assign_; }
    StyledButton* suggestionButton() const { return suggestion_; }
    // The pinned list's update and unassign buttons, by slot; none when not shown.
    StyledButton* updateButton(RecipeSlot slot) const;
    StyledButton* unassignButton(RecipeSlot slot) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildRenameRow();
    QWidget* buildRevisionRow();
    QWidget* buildPreview();
    QWidget* buildActions();
    QWidget* buildSlotSection();
    // The creation line at the width it has.
    void fitCreationLine();
    void showPreviewText();
    void showPinned(const QList<RecipesScreenPresentation::PinnedRow>& rows);

    WorkspaceState& state_;
    std::optional<RecipesScreenPresentation::Detail> shown_;
    std::optional<RecipeSlot> selectedSlot_;
    // The revision whose text the preview holds.
    std::optional<Uuid> previewRevisionID_;

    SelectableText* name_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    StyledButton* rename_ = nullptr;
    StyledButton* favorite_ = nullptr;
    SelectableText* creation_ = nullptr;
    QWidget* revisionsLoading_ = nullptr;
    SelectableText* revisionsIssue_ = nullptr;
    KitText* revisionsEmpty_ = nullptr;
    KitText* pickerLabel_ = nullptr;
    QComboBox* revisionPicker_ = nullptr;
    StyledButton* reload_ = nullptr;
    QWidget* previewLoading_ = nullptr;
    SelectableText* previewIssue_ = nullptr;
    KitText* previewHeader_ = nullptr;
    KitText* topic_ = nullptr;
    QWidget* previewWell_ = nullptr;
    RecipeLiteralTextEditor* previewText_ = nullptr;
    SelectableText* metadataIssue_ = nullptr;
    StyledButton* open_ = nullptr;
    StyledButton* copy_ = nullptr;
    StyledButton* editCopy_ = nullptr;
    StyledButton* fill_ = nullptr;
    StyledButton* newRevision_ = nullptr;
    QWidget* metadataPending_ = nullptr;
    StyledButton* delete_ = nullptr;
    QWidget* slotSection_ = nullptr;
    StyledButton* reloadSlots_ = nullptr;
    QWidget* slotsLoading_ = nullptr;
    SelectableText* slotsIssue_ = nullptr;
    QWidget* slotsLoaded_ = nullptr;
    QComboBox* slotPicker_ = nullptr;
    StyledButton* assign_ = nullptr;
    StyledButton* suggestion_ = nullptr;
    KitText* suggestionNote_ = nullptr;
    QScrollArea* pinnedArea_ = nullptr;
    QVBoxLayout* pinnedRows_ = nullptr;
    QWidget* bindingPending_ = nullptr;
    SelectableText* bindingIssue_ = nullptr;
    SelectableText* bindingNotice_ = nullptr;
};

} // namespace scrivlet
