#pragma once

#include "components/ScreenRedraw.h"
#include "services/workspace/recipes/RecipesScreenPresentation.h"
#include "services/workspace/WorkspaceState.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class QCheckBox;
class QHBoxLayout;
class QLineEdit;
class QScrollArea;

namespace scrivlet {

class KitText;
class RecipeDetailPane;
class RecipeListView;
class SelectableText;
class StyledButton;

// The Workspace's Recipes screen: the header with its entry actions, the
// frequent prompts, the name search with the favourites filter, the recipe
// store's storage status, the paged list of saved prompts and the detail of
// the selected one. It asks the library's delete and slot questions; the
// sheets it opens are hosted by the root view. It keeps only
// the slot picked in the detail; everything else is read from the Workspace
// state, its library and the recipe store. Built afresh each time the screen
// is shown.
class RecipesScreenView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kListWidth = 260;
    static constexpr int kColumnsMinimumHeight = 420;

    explicit RecipesScreenView(WorkspaceState& state, QWidget* parent = nullptr);
    ~RecipesScreenView() override;

    WorkspaceState& state() const { return state_; }

    StyledButton* resumeLocalCopyButton() const { return resumeLocal_; }
    StyledButton* newPromptButton() const { return newPrompt_; }
    StyledButton* saveClipboardButton() const { return saveClipboard_; }
    StyledButton* recoverSaveDraftButton() const { return recoverDraft_; }
    // The frequent prompts strip; hidden while no prompt qualifies.
    QWidget* frequentStrip() const { return frequentStrip_; }
    QList<StyledButton*> frequentButtons() const;
    QLineEdit* searchField() const { return search_; }
    QCheckBox* favoritesOnlyBox() const { return favoritesOnly_; }
    KitText* storageHeadline() const { return storageHeadline_; }
    SelectableText* storageGuidance() const { return storageGuidance_; }
    RecipeListView* recipeList() const { return list_; }
    // The list column's loading, empty, no-match or failure text.
    QString listMessage() const;
    KitText* pageText() const { return pageText_; }
    StyledButton* firstPageButton() const { return first_; }
    StyledButton* nextPageButton() const { return next_; }
    KitText* noSelectionText() const { return noSelection_; }
    RecipeDetailPane* detailPane() const { return detail_; }
    // The delete or slot question on screen, if any.
    QMessageBox* alert() const { return alert_; }
    ScreenRedraw& redraw() { return redraw_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What a change redraws.
    enum Part : unsigned {
        Header = 1U << 0,
        Storage = 1U << 1,
        Search = 1U << 2,
        List = 1U << 3,
        Detail = 1U << 4,
        Alert = 1U << 5,
        Everything = 0xFFU,
    };

    QWidget* buildHeader();
    QWidget* buildFrequentStrip();
    QWidget* buildSearchRow();
    QWidget* buildStorageStatus();
    QWidget* buildColumns();

    void refresh(unsigned parts);
    void refreshHeader();
    void refreshStorage();
    void refreshSearch();
    void refreshList();
    void refreshDetail();
    void refreshAlert();

    WorkspaceState& state_;
    ScreenRedraw redraw_{*this, [this](unsigned parts) { refresh(parts); }};
    // The field's own edit is reaching the store.
    bool searching_ = false;

    StyledButton* resumeLocal_ = nullptr;
    StyledButton* newPrompt_ = nullptr;
    StyledButton* saveClipboard_ = nullptr;
    StyledButton* recoverDraft_ = nullptr;
    QWidget* frequentStrip_ = nullptr;
    QHBoxLayout* frequentRow_ = nullptr;
    QList<Recipe> shownFrequent_;
    QLineEdit* search_ = nullptr;
    QCheckBox* favoritesOnly_ = nullptr;
    QWidget* storage_ = nullptr;
    KitText* storageHeadline_ = nullptr;
    SelectableText* storageGuidance_ = nullptr;
    QWidget* listResults_ = nullptr;
    RecipeListView* list_ = nullptr;
    KitText* pageText_ = nullptr;
    StyledButton* first_ = nullptr;
    StyledButton* next_ = nullptr;
    QWidget* listLoading_ = nullptr;
    KitText* listText_ = nullptr;
    SelectableText* listIssue_ = nullptr;
    QScrollArea* detailArea_ = nullptr;
    KitText* noSelection_ = nullptr;
    RecipeDetailPane* detail_ = nullptr;
    QPointer<QMessageBox> alert_;
    // The detail's control that had the keys when what it started turned it off.
    QPointer<QWidget> keysWaitFor_;
    std::optional<Uuid> alertID_;
};

} // namespace scrivlet
