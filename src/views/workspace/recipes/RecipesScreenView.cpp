/*
 * Builds the recipes screen and keeps it in step with the workspace state: header actions,
 * frequent prompts, search, storage status, and a list beside a detail pane. The constructor
 * builds the widgets, then maps each signal of the stores and states to a mask of parts; refresh()
 * redraws the parts in a mask by asking RecipesScreenPresentation for what to show. User actions
 * go the other way, into the state, and come back as signals rather than being painted directly.
 * Members carried between refreshes remember the frequent buttons shown, a search in progress, the
 * control waiting for the keyboard focus and the open question, so the order of steps within a
 * refresh matters.
 */
#include "views/workspace/recipes/RecipesScreenView.h"

#include "components/KitText.h"
#include "components/PlainMessageBox.h"
#include "components/PlainText.h"
#include "components/ScrivletTheme.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/UserToggle.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/editing/LocalPromptEditorController.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"
#include "views/workspace/WorkspaceScreenViews.h"
#include "views/workspace/recipes/RecipeDetailPane.h"
#include "views/workspace/recipes/RecipeListView.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace scrivlet {

namespace {

namespace RecipesColors = ScrivletWorkspaceTheme::Colors;
namespace RecipesFonts = ScrivletWorkspaceTheme::Fonts;
using ListKind = RecipeLibraryState::Status::Kind;

StyledButton* recipesSurfaceButton(const QString& title, QWidget* parent)
{
    return new StyledButton(title, std::make_unique<SurfaceButtonStyle>(), parent);
}

// The line between the list and the detail, in the border colour.
class RecipesColumnDivider final : public QWidget {
public:
    explicit RecipesColumnDivider(QWidget* parent) : QWidget(parent) { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The colour is resolved at each paint rather than kept, so a repaint after a change of
        // appearance picks up the right one.
        painter.fillRect(rect(), RecipesColors::fg4.resolve(*this));
    }
};

// The label and the accessible name are separate: the list's row shows an ellipsis on screen,
// while assistive tools and listMessage() get "Loading recipes" without it.
QWidget* recipesProgressRow(const QString& label, const QString& accessibleName, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setAccessibleName(accessibleName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new NeonSpinner(RecipesColors::accentFill, row), 0, Qt::AlignVCenter);
    layout->addWidget(new KitText(label, RecipesFonts::caption(), RecipesColors::fg2, row), 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return row;
}

// Neither the area nor its viewport fills its background, so the screen's own shows through. The
// content follows the viewport's size, which lets word-wrapped text inside use the width there is.
// A widget given to setWidget() needs its own fill turned off afterwards.
QScrollArea* recipesScrollArea(QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    // Its controls are the stops; the area round them shows no focus.
    area->setFocusPolicy(Qt::NoFocus);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

} // namespace

// All widgets are built before anything is connected, because the refresh methods use them without
// null checks. Adding a part means building it here, giving it a bit in the mask and naming the
// signals that change it.
RecipesScreenView::RecipesScreenView(WorkspaceState& state, QWidget* parent) : QWidget(parent), state_(state)
{
    setObjectName(QStringLiteral("recipesScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(buildHeader());
    column->addWidget(buildFrequentStrip());
    column->addWidget(buildSearchRow());
    column->addWidget(buildStorageStatus());
    column->addWidget(buildColumns(), 1);

    // The filter turns a changed field into the parts that show it; 0U means that nothing on this
    // screen does.
    redraw_.follow(state_.localPrompt(), &LocalPromptState::changed, [](LocalPromptState::Field field) {
        return field == LocalPromptState::Field::LocalPromptPresentation ? unsigned(Header) : 0U;
    });
    redraw_.follow(state_.savePrompt(), &SavePromptState::changed, [](SavePromptState::Field field) {
        return field == SavePromptState::Field::SavePromptRecoveryForms ? unsigned(Header) : 0U;
    });
    redraw_.follow(state_.recipeSheets(), &RecipeSheetsState::changed, [](RecipeSheetsState::Field field) {
        using SheetField = RecipeSheetsState::Field;
        // Opening or closing one of these sheets turns a button of the detail pane off or on, and
        // refreshDetail() moves the keyboard focus accordingly.
        return field == SheetField::RecipeEditor || field == SheetField::RecipeFill ? unsigned(Detail) : 0U;
    });
    RecipeStore& store = state_.recipeStore();
    // The usage counters follow the library; the first value is no change.
    const auto refreshSuggestions = [this] { state_.recipes().refreshPromptUsageSuggestions(); };
    // Queued, so the counters are refreshed from the event loop once the store has finished
    // emitting, not in the middle of its change. The redraw connections below can be direct, since
    // they only schedule work.
    connect(&store, &RecipeStore::recipesChanged, this, refreshSuggestions, Qt::QueuedConnection);
    connect(&store, &RecipeStore::hasCommittedSnapshotChanged, this, refreshSuggestions, Qt::QueuedConnection);
    // The library does not follow the store's keys by itself: a load it
    // parked waits for this screen to say that they changed.
    connect(&store, &RecipeStore::pendingOperationsChanged, this,
            [this] { state_.recipes().recipeLibrary().resumeDeferredReload(); }, Qt::QueuedConnection);
    // The header is included because its frequent buttons carry the recipes' names and ids.
    connect(&store, &RecipeStore::recipesChanged, this, [this] { redraw_.schedule(Header | List | Detail); });
    connect(&store, &RecipeStore::hasCommittedSnapshotChanged, this, [this] { redraw_.schedule(Header); });
    // The braced list compiles only while the four signals share one signature; a signal with
    // other parameters needs a connect of its own.
    for (auto signal : {&RecipeStore::visibleRecipesChanged, &RecipeStore::matchingCountChanged,
                        &RecipeStore::pageChanged, &RecipeStore::searchStateChanged}) {
        connect(&store, signal, this, [this] { redraw_.schedule(List); });
    }
    // searching_ is read when the signal arrives. A query change emitted during the search field's
    // own call redraws the list alone, so the text being typed is not rewritten; a change from
    // anywhere else updates the field too.
    connect(&store, &RecipeStore::queryChanged, this, [this] { redraw_.schedule(searching_ ? List : Search | List); });
    connect(&store, &RecipeStore::favoritesOnlyChanged, this, [this] { redraw_.schedule(Search | List); });
    connect(&store, &RecipeStore::pendingOperationsChanged, this, [this] { redraw_.schedule(Detail); });
    connect(&store, &RecipeStore::storageHealthChanged, this, [this] { redraw_.schedule(Storage | Detail); });
    RecipeLibraryState& library = state_.recipes().recipeLibrary();
    redraw_.follow(library, &RecipeLibraryState::changed, [](RecipeLibraryState::Field field) {
        using LibraryField = RecipeLibraryState::Field;
        switch (field) {
        // A new selection moves the highlight in the list as well as changing the pane.
        case LibraryField::SelectedRecipeID: return unsigned(List | Detail);
        case LibraryField::DeleteConfirmation:
        case LibraryField::BindingConfirmation: return unsigned(Alert | Detail);
        // The library's own bookkeeping of its loads and writes shows nowhere.
        case LibraryField::SelectionRequestID:
        case LibraryField::RecipeSelectionID:
        case LibraryField::BindingsRequestID:
        case LibraryField::BindingsReloadRequested:
        case LibraryField::BindingMutationID: return 0U;
        // A field with no case of its own redraws the detail, so a newly added one costs a redraw
        // instead of leaving the pane out of date. Only fields that nothing here displays belong
        // in the 0U group.
        default: return unsigned(Detail);
        }
    });
    LocalPromptEditorController& local = state_.localPromptEditor();
    redraw_.follow(local, &LocalPromptEditorController::changed, [](LocalPromptEditorController::Field field) {
        return field == LocalPromptEditorController::Field::Session ? unsigned(Header) : 0U;
    });
    connect(&local.store(), &LocalPromptDraftStore::storageHealthChanged, this, [this] { redraw_.schedule(Header); });
    connect(&state_.settingsStore(), &SettingsStore::settingsChanged, this, [this] { redraw_.schedule(Header); });

    // Several labels were built with empty text and the strip hidden; this first pass over every
    // part gives them their real content.
    redraw_.refreshNow(Everything);
}

RecipesScreenView::~RecipesScreenView()
{
    // An open question is dropped without an answer. Disconnecting first keeps anything the box
    // emits while it goes from reaching the finished handler, which would otherwise use a screen
    // that is being destroyed. Left to the base class, the box would go only after this class's
    // members had.
    if (alert_) {
        alert_->disconnect(this);
        delete alert_;
    }
}

// All four buttons are made once and stay; refreshHeader() only shows or hides them.
QWidget* RecipesScreenView::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("recipesHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* titles =
        new WorkspaceScreenHeader(RecipesScreenPresentation::title(), RecipesScreenPresentation::subtitle(), header);
    // Beside up to four buttons, in a window at its narrowest the titles wrap
    // rather than widening the screen past the window.
    titles->setTextWraps();
    row->addWidget(titles, 1, Qt::AlignTop);
    resumeLocal_ = recipesSurfaceButton(QStringLiteral("Resume Local Copy"), header);
    connect(resumeLocal_, &QAbstractButton::clicked, this, [this] { state_.localPrompt().resumeLocalPromptDraft(); });
    newPrompt_ = recipesSurfaceButton(QStringLiteral("New Prompt"), header);
    connect(newPrompt_, &QAbstractButton::clicked, this, [this] { state_.savePrompt().openNewSavedPrompt(); });
    saveClipboard_ = recipesSurfaceButton(QStringLiteral("Save Clipboard"), header);
    connect(saveClipboard_, &QAbstractButton::clicked, this,
            [this] { state_.savePrompt().openClipboardSavedPrompt(); });
    recoverDraft_ = recipesSurfaceButton(QStringLiteral("Recover Save Draft"), header);
    connect(recoverDraft_, &QAbstractButton::clicked, this, [this] { state_.savePrompt().resumeSavePromptDraft(); });
    // This order is the order from left to right on screen.
    for (StyledButton* button : {resumeLocal_, newPrompt_, saveClipboard_, recoverDraft_}) {
        takesKeysOnClick(*button);
        row->addWidget(button, 0, Qt::AlignTop);
    }
    return header;
}

QWidget* RecipesScreenView::buildFrequentStrip()
{
    auto* area = recipesScrollArea(this);
    area->setObjectName(QStringLiteral("recipesFrequentStrip"));
    // With both bars off, none can take height from the strip, whose height refreshHeader() fixes
    // to that of its content.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    frequentRow_ = new QHBoxLayout(content);
    frequentRow_->setContentsMargins(0, 0, 0, 0);
    frequentRow_->setSpacing(8);
    // The caption is item 0 of the row and the stretch is the last. refreshHeader() counts on
    // exactly these two permanent items, so another fixed item here means changing its loop and
    // its starting index.
    frequentRow_->addWidget(new KitText(QStringLiteral("Frequent prompts"), RecipesFonts::caption(), RecipesColors::fg2,
                                        content),
                            0, Qt::AlignVCenter);
    frequentRow_->addStretch(1);
    area->setWidget(content);
    // Needed after setWidget(), which turns the content's background fill on.
    content->setAutoFillBackground(false);
    area->hide();
    // refreshHeader() casts this back to QScrollArea, so it must go on pointing to one.
    frequentStrip_ = area;
    return area;
}

QWidget* RecipesScreenView::buildSearchRow()
{
    auto* searchRow = new QWidget(this);
    auto* row = new QHBoxLayout(searchRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    search_ = new QLineEdit(searchRow);
    search_->setObjectName(QStringLiteral("recipesSearch"));
    search_->setPlaceholderText(RecipesScreenPresentation::searchPlaceholder());
    search_->setAccessibleName(RecipesScreenPresentation::searchPlaceholder());
    search_->setClearButtonEnabled(true);
    // Qt's clear button has no words of its own for assistive tools.
    for (QToolButton* clear : search_->findChildren<QToolButton*>()) {
        clear->setAccessibleName(QStringLiteral("Clear search"));
    }
    // Every edit of the user's searches (the clear button's too); the
    // store's query shown here does not.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The field already shows what the store takes; a refused text stays in it.
        searching_ = true;
        // A search takes the text and the filter together, so each control passes on the other's
        // current value: typing keeps "Favorites only" as it is, and toggling that box keeps the
        // query. searching_ has to enclose this call, because the queryChanged handler reads it.
        state_.recipeStore().search(text, state_.recipeStore().favoritesOnly());
        searching_ = false;
    });
    row->addWidget(search_, 1, Qt::AlignVCenter);
    // The screen gives the keys to the search, ahead of the header's buttons.
    setFirstControl(*this, *search_);
    favoritesOnly_ = new QCheckBox(QStringLiteral("Favorites only"), searchRow);
    favoritesOnly_->setAccessibleName(QStringLiteral("Show favorite recipes only"));
    onUserToggle(*favoritesOnly_, [this](bool on) { state_.recipeStore().search(state_.recipeStore().query(), on); });
    row->addWidget(favoritesOnly_, 0, Qt::AlignVCenter);
    return searchRow;
}

// Both lines start empty and are filled by refreshStorage(); the guidance takes room only when the
// status has some.
QWidget* RecipesScreenView::buildStorageStatus()
{
    storage_ = new QWidget(this);
    storage_->setObjectName(QStringLiteral("recipesStorageStatus"));
    storage_->setAccessibleName(QStringLiteral("Recipe storage status"));
    auto* lines = new QVBoxLayout(storage_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    storageHeadline_ = new KitText(QString(), RecipesFonts::caption(), RecipesColors::fg2, storage_);
    storageHeadline_->setWordWrap(true);
    lines->addWidget(storageHeadline_);
    storageGuidance_ = new SelectableText(QString(), RecipesFonts::caption(), RecipesColors::fg2, storage_);
    storageGuidance_->setWordWrap(true);
    lines->addWidget(storageGuidance_);
    return storage_;
}

// The left column stacks a progress row, a message, an issue and the results, and refreshList()
// shows the one that fits the state. The right column holds either the no-selection text or the
// detail pane and takes all the remaining width.
QWidget* RecipesScreenView::buildColumns()
{
    auto* columns = new QWidget(this);
    columns->setObjectName(QStringLiteral("recipesColumns"));
    columns->setMinimumHeight(kColumnsMinimumHeight);
    auto* row = new QHBoxLayout(columns);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    auto* listColumn = new QWidget(columns);
    listColumn->setObjectName(QStringLiteral("recipesListColumn"));
    // refreshList() measures the wrapped message at this same width, so the two must change
    // together.
    listColumn->setFixedWidth(kListWidth);
    auto* listStack = new QVBoxLayout(listColumn);
    listStack->setContentsMargins(0, 0, 0, 0);
    listStack->setSpacing(8);
    listLoading_ = recipesProgressRow(QStringLiteral("Loading recipes\u2026"), QStringLiteral("Loading recipes"),
                                      listColumn);
    listStack->addWidget(listLoading_);
    listText_ = new KitText(QString(), RecipesFonts::bodySmall(), RecipesColors::fg1, listColumn);
    listText_->setObjectName(QStringLiteral("recipesListText"));
    listText_->setWordWrap(true);
    listStack->addWidget(listText_);
    listIssue_ = new SelectableText(QString(), RecipesFonts::bodySmall(), RecipesColors::warning, listColumn);
    listIssue_->setObjectName(QStringLiteral("recipesListIssue"));
    listIssue_->setWordWrap(true);
    listStack->addWidget(listIssue_);

    listResults_ = new QWidget(listColumn);
    auto* results = new QVBoxLayout(listResults_);
    results->setContentsMargins(0, 0, 0, 0);
    results->setSpacing(8);
    // The callback refers to the state itself and not to this local name, so it stays valid after
    // the method returns, for as long as the state outlives the list.
    WorkspaceState& workspace = state_;
    list_ = new RecipeListView([&workspace](const Uuid& id) { workspace.recipes().selectRecipeLibraryRecipe(id); },
                               listResults_);
    results->addWidget(list_);
    auto* paging = new QHBoxLayout;
    paging->setSpacing(6);
    pageText_ = new KitText(QString(), RecipesFonts::caption(), RecipesColors::fg1, listResults_);
    pageText_->setObjectName(QStringLiteral("recipesPageText"));
    paging->addWidget(pageText_, 0, Qt::AlignVCenter);
    paging->addStretch(1);
    first_ = new StyledButton(QStringLiteral("First"), std::make_unique<GhostButtonStyle>(), listResults_);
    // First has no paging call of its own: it runs the current search again with the same text and
    // filter, while Next asks the store for the following page.
    connect(first_, &QAbstractButton::clicked, this, [this] {
        RecipeStore& store = state_.recipeStore();
        store.search(store.query(), store.favoritesOnly());
    });
    paging->addWidget(first_, 0, Qt::AlignVCenter);
    next_ = new StyledButton(QStringLiteral("Next"), std::make_unique<GhostButtonStyle>(), listResults_);
    connect(next_, &QAbstractButton::clicked, this, [this] { state_.recipeStore().nextPage(); });
    paging->addWidget(next_, 0, Qt::AlignVCenter);
    results->addLayout(paging);
    listStack->addWidget(listResults_);
    // Takes the spare height, so whichever item is showing stays at the top of the column.
    listStack->addStretch(1);
    row->addWidget(listColumn);

    row->addWidget(new RecipesColumnDivider(columns));

    detailArea_ = recipesScrollArea(columns);
    detailArea_->setObjectName(QStringLiteral("recipesDetailColumn"));
    // The page is resized to the column's width, so long text has to wrap; only its height can
    // scroll.
    detailArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(12);
    noSelection_ = new KitText(RecipesScreenPresentation::noSelectionText(), RecipesFonts::bodySmall(),
                               RecipesColors::fg2, page);
    noSelection_->setObjectName(QStringLiteral("recipesNoSelection"));
    // A narrow column wraps it rather than cutting it at its edge.
    noSelection_->setWordWrap(true);
    pageLayout->addWidget(noSelection_);
    detail_ = new RecipeDetailPane(state_, page);
    pageLayout->addWidget(detail_);
    pageLayout->addStretch(1);
    detailArea_->setWidget(page);
    // Turned off again because setWidget() switches it on.
    page->setAutoFillBackground(false);
    row->addWidget(detailArea_, 1);
    return columns;
}

QList<StyledButton*> RecipesScreenView::frequentButtons() const
{
    QList<StyledButton*> buttons;
    // Visibility is judged relative to the strip, so the answer is the same while the screen or
    // the strip itself is hidden. Buttons that refreshHeader() has replaced are hidden at once and
    // therefore left out, even though they are deleted later.
    for (StyledButton* button : frequentStrip_->findChildren<StyledButton*>()) {
        if (button->isVisibleTo(frequentStrip_)) {
            buttons << button;
        }
    }
    return buttons;
}

// Gives what the list column says in place of results, or an empty string when the results are
// showing. Visibility is taken relative to the screen, so it also answers before the screen has
// been shown.
QString RecipesScreenView::listMessage() const
{
    if (listIssue_->isVisibleTo(this)) {
        return listIssue_->text();
    }
    if (listText_->isVisibleTo(this)) {
        return listText_->text();
    }
    if (listLoading_->isVisibleTo(this)) {
        return listLoading_->accessibleName();
    }
    return QString();
}

// ---- appearing ----

void RecipesScreenView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each time the screen comes into view: the store searches again, the
    // bindings reload, a parked load resumes; then the counters.
    state_.recipes().recipeLibrary().appear();
    state_.recipes().refreshPromptUsageSuggestions();
}

// ---- observation ----

void RecipesScreenView::refresh(unsigned parts)
{
    // The parts are independent bits and run in this fixed order: List | Detail settles the list's
    // focus before the detail's, and a question opens only after the panes behind it are up to
    // date.
    if (parts & Header) {
        refreshHeader();
    }
    if (parts & Storage) {
        refreshStorage();
    }
    if (parts & Search) {
        refreshSearch();
    }
    if (parts & List) {
        refreshList();
    }
    if (parts & Detail) {
        refreshDetail();
    }
    if (parts & Alert) {
        refreshAlert();
    }
}

void RecipesScreenView::refreshHeader()
{
    const RecipesScreenPresentation::Header header = RecipesScreenPresentation::header(state_);
    resumeLocal_->setVisible(header.showsResumeLocalCopy);
    recoverDraft_->setVisible(header.showsRecoverSaveDraft);
    newPrompt_->setVisible(header.offersNewPrompts);
    saveClipboard_->setVisible(header.offersNewPrompts);
    // No room and nothing to read while no prompt qualifies.
    frequentStrip_->setVisible(!header.frequent.isEmpty());
    // Drafts and settings redraw the header as well, so an unchanged list keeps its buttons, and
    // with them any keyboard focus or press in progress. The comparison comes after the visibility
    // calls, which must run every time.
    if (header.frequent == shownFrequent_) {
        return;
    }
    shownFrequent_ = header.frequent;
    // The caption stays first and the stretch last; the buttons between them are made anew.
    while (frequentRow_->count() > 2) {
        // Always index 1, as the remaining items move down after each removal. With three buttons
        // the row counts 5, and three rounds bring it to 2: the caption and the stretch.
        QLayoutItem* item = frequentRow_->takeAt(1);
        if (QWidget* widget = item->widget()) {
            // deleteLater() waits for the event loop, so without hiding it first the old button
            // would linger beside the new ones and frequentButtons() would still list it.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, which has to be deleted here; that does not delete
        // the widget it held.
        delete item;
    }
    auto* area = static_cast<QScrollArea*>(frequentStrip_);
    // Starts just after the caption. Two recipes go in at 1 and 2, which moves the stretch to 3.
    int index = 1;
    for (const Recipe& recipe : header.frequent) {
        auto* button = recipesSurfaceButton(recipe.name, area->widget());
        // Copied for the click handler, because `recipe` refers into a list that is gone once this
        // method returns.
        const Uuid id = recipe.id;
        connect(button, &QAbstractButton::clicked, this, [this, id] { state_.recipes().openFrequentSavedPrompt(id); });
        frequentRow_->insertWidget(index++, button, 0, Qt::AlignVCenter);
        // Shown now, not when the layout gets round to it: the strip's height
        // is measured below and must count the buttons.
        button->show();
    }
    area->widget()->adjustSize();
    // Fixed because the strip has no vertical bar: a row cut short by the layout could not be
    // scrolled into view in full.
    area->setFixedHeight(area->widget()->sizeHint().height());
}

void RecipesScreenView::refreshStorage()
{
    const RecipesScreenPresentation::StorageStatus status = RecipesScreenPresentation::storageStatus(state_);
    // One colour serves both lines, so the guidance is never milder than its headline.
    const AdaptiveColor color = status.warning ? RecipesColors::warning : RecipesColors::fg2;
    storageHeadline_->setText(status.headline);
    storageHeadline_->setColor(color);
    // Without guidance the line is hidden, so it leaves no gap, and its old text is cleared below.
    storageGuidance_->setVisible(status.guidance.has_value());
    storageGuidance_->setText(status.guidance.value_or(QString()));
    storageGuidance_->setColor(color);
}

void RecipesScreenView::refreshSearch()
{
    const RecipeStore& store = state_.recipeStore();
    // Setting the text moves the cursor to the end and drops the selection, so a field that
    // already agrees with the store is left alone.
    if (search_->text() != store.query()) {
        const QSignalBlocker blocker(search_);
        search_->setText(store.query());
    }
    showChecked(*favoritesOnly_, store.favoritesOnly());
}

void RecipesScreenView::refreshList()
{
    const RecipesScreenPresentation::ListColumn shown = RecipesScreenPresentation::listColumn(state_);
    // Choosing an entry searches again, and the list gives way to the
    // progress row meanwhile: the keys wait for the list rather than pass to
    // the detail pane's rename field, where a typed character would rename.
    if (shown.kind != ListKind::Results && window()->focusWidget() == list_ && listResults_->isVisible()) {
        // Has to come before the visibility changes below: hiding a focused list makes Qt pass the
        // focus on at once. The condition holds only when the list has the keys and is really on
        // screen, so focus elsewhere is not touched.
        keysWaitFor(*this, *list_);
    }
    // One kind decides all four, so no two of them can be visible together.
    listLoading_->setVisible(shown.kind == ListKind::Loading);
    listText_->setVisible(shown.kind == ListKind::NoMatches || shown.kind == ListKind::Empty);
    listIssue_->setVisible(shown.kind == ListKind::Failed);
    listResults_->setVisible(shown.kind == ListKind::Results);
    if (shown.kind == ListKind::Failed) {
        listIssue_->setText(shown.message);
        listIssue_->setAccessibleName(shown.message);
    } else if (shown.kind != ListKind::Results) {
        // Loading comes through here too, though the text line is hidden then.
        listText_->setText(shown.message);
        // Wrapped in the column's fixed width: all of its lines, whatever the layout asks first.
        listText_->setMinimumHeight(listText_->heightForWidth(kListWidth));
    }
    // While the store searches again (after a rename, a favourite), the list
    // keeps its rows and its place under the progress row; the answer then
    // keeps them too when it holds the same entries.
    if (shown.kind != ListKind::Loading) {
        // This also runs for the kinds that hide the list, so what it holds follows the latest
        // answer and old rows do not reappear with the next results.
        list_->show(shown.rows, shown.selectedID);
    }
    pageText_->setText(shown.pageText);
    first_->setEnabled(shown.firstEnabled);
    next_->setEnabled(shown.nextEnabled);
}

void RecipesScreenView::refreshDetail()
{
    // What the detail holds depends on the slot chosen in the pane, so the pane is asked for it
    // first.
    const std::optional<RecipesScreenPresentation::Detail> detail =
        RecipesScreenPresentation::detail(state_, detail_->selectedSlot());
    // A rename or a favourite writes with its row off, and a sheet keeps the
    // button that opened it off while it is up. The keys wait on the screen
    // meanwhile, put there before their control goes off: Qt would hand them
    // to the next control and scroll both panes to it. They come back when
    // it is on again.
    QWidget* focused = window()->focusWidget();
    // The window's focus widget is used, which is known even while another window is active.
    // turnsOff() is asked about the coming detail and so has to run before show() applies it;
    // afterwards the control would be off and Qt would have moved the focus. With no detail
    // nothing is set to wait, since the pane is about to be hidden.
    if (detail && focused && detail_->isAncestorOf(focused) && detail_->turnsOff(*focused, *detail)) {
        keysWaitFor_ = focused;
        setFocus(Qt::OtherFocusReason);
    }
    noSelection_->setVisible(!detail);
    detail_->setVisible(detail.has_value());
    if (detail) {
        // Applied before the waiting control is looked at below, because that check reads the
        // enabled state set here.
        detail_->show(*detail);
    }
    if (!keysWaitFor_) {
        return;
    }
    // The screen itself holding the focus is the sign that the user has not moved it. For a
    // rename, the first pass parks the focus here and finds the field still off, so neither branch
    // applies and the wait goes on; a later pass finds it on and hands the focus back.
    if (window()->focusWidget() != this || !detail) {
        // The user put them elsewhere meanwhile, or the recipe went.
        keysWaitFor_ = nullptr;
    } else if (keysWaitFor_->isVisible() && keysWaitFor_->isEnabled()) {
        keysWaitFor_->setFocus(Qt::OtherFocusReason);
        keysWaitFor_ = nullptr;
    }
}

// Brings the box on screen in line with the question the library holds. The same question leaves
// an open box alone, a settled one closes it, and a different one closes it and opens another in
// the same pass. alert_ and alertID_ are set and cleared together, and the comparison relies on
// that.
void RecipesScreenView::refreshAlert()
{
    const std::optional<RecipesScreenPresentation::Alert> question =
        RecipesScreenPresentation::alert(state_.recipes().recipeLibrary());
    if (alert_ && (!question || question->confirmationID != alertID_)) {
        // The question it asked is settled: so is the alert.
        QMessageBox* old = alert_;
        // Cleared and disconnected before done(), which emits finished: the handler must not take
        // this closing for the user's answer and cancel at the library.
        alert_ = nullptr;
        alertID_.reset();
        old->disconnect(this);
        old->done(QMessageBox::Cancel);
    }
    // Either there is nothing to ask, or the box for this question is still up; a second would ask
    // it twice.
    if (!question || alert_) {
        return;
    }
    QMessageBox* box = makePlainMessageBox(this, QMessageBox::Warning, question->title, question->message);
    box->setObjectName(QStringLiteral("recipesAlert"));
    // The box deletes itself on closing, so alert_ must be cleared on every way out.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* action = box->addButton(plainTitle(question->actionTitle), QMessageBox::DestructiveRole);
    // Escape leads to Cancel, and Cancel is also the default button, so the destructive action
    // takes a deliberate choice.
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    countAsWorkspaceQuestion(*box, state_);
    // A copy for the handler, which runs after this method has returned. It carries the id that
    // was asked about, so an answer goes to that question even if the library has since taken up
    // another.
    const RecipesScreenPresentation::Alert asked = *question;
    connect(box, &QMessageBox::finished, this, [this, box, action, asked] {
        // Ignores a box that is no longer the current one.
        if (alert_ != box) {
            return;
        }
        // Cleared before the library is called, so that a refresh its change sets off does not
        // find a finished box still recorded as open.
        alert_ = nullptr;
        alertID_.reset();
        RecipeLibraryState& library = state_.recipes().recipeLibrary();
        // Only the action button confirms; every other way of closing the box counts as Cancel.
        const bool confirmed = box->clickedButton() == action;
        if (asked.kind == RecipesScreenPresentation::Alert::Kind::Delete) {
            // The casts give both sides of the conditional the type void. The result can be
            // dropped because a refusal shows in the library still holding its question, which the
            // refresh scheduled below picks up.
            confirmed ? static_cast<void>(library.confirmDelete(asked.confirmationID))
                      : library.cancelDelete(asked.confirmationID);
        } else {
            confirmed ? static_cast<void>(library.confirmBinding(asked.confirmationID))
                      : library.cancelBinding(asked.confirmationID);
        }
        // A question the library still holds (a refused confirmation) is asked again.
        redraw_.schedule(Alert);
    });
    // Recorded before the box opens, so the handler and any refresh recognise it. open() returns
    // at once, and the answer arrives through finished.
    alert_ = box;
    alertID_ = asked.confirmationID;
    box->open();
}

} // namespace scrivlet
