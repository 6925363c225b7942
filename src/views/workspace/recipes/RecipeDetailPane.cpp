/*
 * Builds and fills the pane for one selected recipe: name and rename row, revision picker, preview
 * of the stored text, actions and pinned slots. The constructor makes all the widgets once through
 * the build functions; show() then sets texts, visibility and enabled state from a Detail, and
 * keeps that Detail in shown_ for the click handlers and the creation line. User input goes
 * straight to the recipe states, and a slot picked here is held in selectedSlot_ and redrawn
 * through pickSlot(). Much of show() touches a widget only when its value differs, so a redraw
 * does not disturb a caret, a selection or a scroll position. The pinned rows are the exception to
 * building once: showPinned() makes them anew when their data changes.
 */
#include "views/workspace/recipes/RecipeDetailPane.h"

#include "components/FocusRing.h"

#include "components/KitText.h"
#include "components/PopUpPicker.h"
#include "components/RoundedSurface.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/WrappingRow.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "models/prompts/SavePromptForm.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/WorkspaceState.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace scrivlet {

namespace {

namespace DetailColors = ScrivletWorkspaceTheme::Colors;
namespace DetailFonts = ScrivletWorkspaceTheme::Fonts;
using Detail = RecipesScreenPresentation::Detail;

// The tallest the list of pinned rows may grow; beyond it the list scrolls, see the end of
// showPinned().
constexpr int kPinnedMaxHeight = 180;
// The least a picker of long choices shrinks to in a narrow pane; its choice
// is then cut with "…" and shown whole in its tooltip.
constexpr int kPickerMinimumWidth = 120;
// Where the creation line may break: before the id, which is never broken,
// and its separator, which goes with it.
const QString kBeforeID = QStringLiteral(" \u00B7 ID ");

// Makes a button with a new style object of its own. The trailing arguments go to the style's
// constructor, so a style that takes a colour gets it here and one that needs nothing is called
// without any.
template <typename Style, typename... Arguments>
StyledButton* detailButton(const QString& title, QWidget* parent, Arguments... arguments)
{
    return new StyledButton(title, std::make_unique<Style>(arguments...), parent);
}

// An issue line: warning colour, selectable, read out as it reads.
SelectableText* detailIssueLine(QWidget* parent)
{
    auto* line = new SelectableText(QString(), DetailFonts::bodySmall(), DetailColors::warning, parent);
    line->setWordWrap(true);
    return line;
}

// Without a text the line is hidden and keeps its old words unseen. With one it is shown, and the
// words are set only if they differ, so a redraw leaves a selection the user has made in the line.
void showIssueLine(SelectableText& line, const std::optional<QString>& text)
{
    line.setVisible(text.has_value());
    if (text && line.text() != *text) {
        line.setText(*text);
        line.setAccessibleName(*text);
    }
}

// A spinner with its line, read out as the line.
QWidget* progressRow(const QString& label, QWidget* parent)
{
    auto* row = new QWidget(parent);
    // Named on the row because the spinner has no words of its own.
    row->setAccessibleName(label);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new NeonSpinner(DetailColors::accentFill, row), 0, Qt::AlignVCenter);
    layout->addWidget(new KitText(label, DetailFonts::caption(), DetailColors::fg2, row), 0, Qt::AlignVCenter);
    // Takes the spare width, so spinner and text stay together at the left.
    layout->addStretch(1);
    return row;
}

// A row layout without the margins a layout on a widget would otherwise take from the style, so
// that the row lines up with the rest of the column.
QHBoxLayout* plainRow(QWidget* owner, int spacing)
{
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

// Fills a picker only when its titles changed, and selects a row; neither is a choice of the user's.
void showChoices(QComboBox& picker, const QStringList& titles, int row)
{
    // Holds back the picker's signals while it is emptied, filled and set, and lets them through
    // again when the function returns.
    const QSignalBlocker blocker(&picker);
    // Unequal counts settle it at once; otherwise the loop stops at the first title that differs.
    // An unchanged picker is not emptied.
    bool same = picker.count() == titles.size();
    for (int index = 0; same && index < picker.count(); ++index) {
        same = picker.itemText(index) == titles.at(index);
    }
    if (!same) {
        picker.clear();
        picker.addItems(titles);
    }
    // Set on each call, even when the titles are the same, so the picker goes back to the state's
    // row if a choice was not taken up. A row of -1 selects nothing.
    picker.setCurrentIndex(row);
}

// The shown button of that name; rows taken down wait hidden for their deletion.
StyledButton* shownPinnedButton(const QWidget& pane, const QString& name)
{
    // Several buttons can bear one name for a moment, since showPinned() hides the old rows and
    // deletes them later. isVisibleTo() asks whether the button would show if the pane did, so the
    // search also works before the pane is on screen, yet finds nothing while the section round
    // the button is hidden.
    for (StyledButton* button : pane.findChildren<StyledButton*>(name)) {
        if (button->isVisibleTo(&pane)) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

// Lays the parts out from top to bottom and leaves them empty: the first show() gives them their
// content. Each build function returns its widget and stores the controls show() needs in members,
// so all of them have to run before show() does.
RecipeDetailPane::RecipeDetailPane(WorkspaceState& state, QWidget* parent) : QWidget(parent), state_(state)
{
    setObjectName(QStringLiteral("recipeDetail"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 12, 0);
    column->setSpacing(12);

    name_ = new SelectableText(QString(), DetailFonts::displaySmall(), DetailColors::fg1, this);
    name_->setObjectName(QStringLiteral("recipeDetailName"));
    name_->setWordWrap(true);
    column->addWidget(name_);
    column->addWidget(buildRenameRow());
    creation_ = new SelectableText(QString(), DetailFonts::caption(), DetailColors::fg2, this);
    creation_->setObjectName(QStringLiteral("recipeDetailCreation"));
    creation_->setWordWrap(true);
    // The pane watches the creation line for resizes, because where the line breaks depends on its
    // width; eventFilter() does the rest.
    creation_->installEventFilter(this);
    column->addWidget(creation_);
    column->addWidget(buildRevisionRow());
    column->addWidget(buildPreview());
    metadataIssue_ = detailIssueLine(this);
    metadataIssue_->setObjectName(QStringLiteral("recipeMetadataIssue"));
    column->addWidget(metadataIssue_);
    column->addWidget(buildActions());
    column->addWidget(buildSlotSection());
    // Spare height collects below the slot section, so the parts above keep their natural heights.
    column->addStretch(1);
}

RecipeDetailPane::~RecipeDetailPane() = default;

QWidget* RecipeDetailPane::buildRenameRow()
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("recipeRenameRow"));
    QHBoxLayout* layout = plainRow(row, 8);
    nameField_ = new QLineEdit(row);
    nameField_->setPlaceholderText(QStringLiteral("Recipe name"));
    nameField_->setAccessibleName(QStringLiteral("Rename selected recipe"));
    // textEdited comes only from the user's typing, not from setText(). When show() writes the
    // draft into the field, nothing is sent back to the library.
    connect(nameField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_.recipes().recipeLibrary().setNameDraft(text); });
    // Return goes through the button instead of calling the rename itself, and click() does
    // nothing on a disabled button, so both ways obey the same enabled state. rename_ is made
    // further down but is read only when the key is pressed.
    connect(nameField_, &QLineEdit::returnPressed, this, [this] { rename_->click(); });
    layout->addWidget(nameField_, 1);
    rename_ = detailButton<SurfaceButtonStyle>(QStringLiteral("Rename"), row);
    connect(rename_, &QAbstractButton::clicked, this, [this] { state_.recipes().recipeLibrary().renameSelected(); });
    layout->addWidget(rename_);
    // The title here is a placeholder; show() replaces it with the Detail's favoriteTitle.
    favorite_ = detailButton<SurfaceButtonStyle>(QStringLiteral("Favorite"), row);
    connect(favorite_, &QAbstractButton::clicked, this,
            [this] { state_.recipes().recipeLibrary().toggleSelectedFavorite(); });
    layout->addWidget(favorite_);
    return row;
}

// Holds the loading line, the issue, the empty note and the labelled picker side by side in one
// row. show() makes the ones visible that fit the state of the revisions; Reload stays in place
// throughout.
QWidget* RecipeDetailPane::buildRevisionRow()
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("recipeRevisionRow"));
    // Where the picker's title does not fit beside its label and Reload, the
    // picker goes on below, whole; only a line too short for it alone cuts it.
    auto* layout = new WrappingRowLayout(row, 10);
    revisionsLoading_ = progressRow(QStringLiteral("Loading revisions\u2026"), row);
    layout->addWidget(revisionsLoading_);
    revisionsIssue_ = detailIssueLine(row);
    revisionsIssue_->setObjectName(QStringLiteral("recipeRevisionsIssue"));
    layout->addWidget(revisionsIssue_);
    revisionsEmpty_ = new KitText(QStringLiteral("This recipe has no available revisions."), DetailFonts::bodySmall(),
                                  DetailColors::fg1, row);
    layout->addWidget(revisionsEmpty_);

    pickerLabel_ = new KitText(QString(), DetailFonts::bodySmall(), DetailColors::fg1, row);
    layout->addWidget(pickerLabel_);
    revisionPicker_ = new PopUpPicker(row);
    revisionPicker_->setObjectName(QStringLiteral("recipeRevisionPicker"));
    revisionPicker_->setAccessibleName(QStringLiteral("Select immutable recipe revision"));
    revisionPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    revisionPicker_->setMinimumWidth(kPickerMinimumWidth);
    // activated is sent when the user chooses an entry, not when show() sets the row, so a redraw
    // cannot select a revision by itself.
    connect(revisionPicker_, &QComboBox::activated, this, [this](int index) {
        // The picker's row is an index into shown_->revisionIDs, so titles and ids have to come in
        // the same order. The checks turn away a choice before the first show() and a row with no
        // id behind it.
        if (shown_ && index >= 0 && index < shown_->revisionIDs.size()) {
            state_.recipes().selectRecipeLibraryRevision(shown_->revisionIDs.at(index));
        }
    });
    layout->addWidget(revisionPicker_);

    reload_ = detailButton<SurfaceButtonStyle>(QStringLiteral("Reload"), row);
    reload_->setAccessibleName(QStringLiteral("Reload selected recipe revisions and exact template"));
    connect(reload_, &QAbstractButton::clicked, this, [this] { state_.recipes().recipeLibrary().reloadSelection(); });
    // The pane reloads round it: pressed by keys, it has them back once the reload is shown.
    startsWork(*reload_);
    layout->addTrailingWidget(reload_);
    return row;
}

// Stacks the loading line, the issue, the header, the topic and the text well. They are all made
// here; show() picks which of them are seen.
QWidget* RecipeDetailPane::buildPreview()
{
    auto* block = new QWidget(this);
    block->setObjectName(QStringLiteral("recipePreview"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    previewLoading_ = progressRow(QStringLiteral("Loading selected revision\u2026"), block);
    layout->addWidget(previewLoading_);
    previewIssue_ = detailIssueLine(block);
    previewIssue_->setObjectName(QStringLiteral("recipePreviewIssue"));
    layout->addWidget(previewIssue_);
    previewHeader_ = new KitText(QString(), DetailFonts::caption(), DetailColors::fg2, block);
    previewHeader_->setObjectName(QStringLiteral("recipePreviewHeader"));
    previewHeader_->setWordWrap(true);
    layout->addWidget(previewHeader_);
    topic_ = new KitText(QString(), DetailFonts::caption(), DetailColors::fg1, block);
    topic_->setObjectName(QStringLiteral("recipePreviewTopic"));
    topic_->setWordWrap(true);
    layout->addWidget(topic_);

    auto* well = new RoundedSurface(DetailColors::depth, 6, block);
    previewWell_ = well;
    // The height is fixed, so a long text scrolls inside the well and the actions below do not
    // move with the length of the text.
    well->setFixedHeight(kPreviewHeight);
    auto* wellLayout = new QVBoxLayout(well);
    wellLayout->setContentsMargins(10, 10, 4, 10);
    // The byte-exact editor, read-only: it lays out only the lines in view,
    // and a copy of a selection is the stored text itself.
    previewText_ = new RecipeLiteralTextEditor([](const QString&) {}, state_.clock(), well);
    previewText_->setObjectName(QStringLiteral("recipePreviewText"));
    previewText_->textView()->setFont(DetailFonts::codeMedium());
    previewText_->textView()->setColors(ScrivletWorkspaceTheme::editorColors);
    // With the bar shown at all times the text keeps the same width for a short revision and a
    // long one.
    previewText_->textView()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    wellLayout->addWidget(previewText_);
    // The well is a plain surface; focus given to it passes to the text view inside.
    well->setFocusProxy(previewText_->textView());
    // The ring gets the same radius of 6 as the surface it goes round.
    rizidezaFocusRing(well, 6);
    layout->addWidget(well);
    return block;
}

// Makes two sets of actions in one row: Open, Copy and Edit a Copy for a literal text, Fill and
// Save as New Revision for a recipe with something to fill. show() makes one set visible according
// to literalActions. The spinner and the delete button serve both.
QWidget* RecipeDetailPane::buildActions()
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("recipeActions"));
    // In a narrow pane the delete button goes onto a line of its own.
    auto* layout = new WrappingRowLayout(row, 8);
    open_ = detailButton<NeonButtonStyle>(QStringLiteral("Open in Workspace"), row, DetailColors::accentFill);
    // The snapshot is read when the button is pressed, not when it is made, so the action takes
    // the text loaded at that moment; with none loaded the click does nothing. Copy and Edit a
    // Copy below work the same way.
    connect(open_, &QAbstractButton::clicked, this, [this] {
        if (const auto& snapshot = state_.recipes().recipeLibrary().snapshot()) {
            state_.recipes().openSavedPrompt(*snapshot);
        }
    });
    layout->addWidget(open_);
    copy_ = detailButton<SurfaceButtonStyle>(QStringLiteral("Copy"), row);
    connect(copy_, &QAbstractButton::clicked, this, [this] {
        if (const auto& snapshot = state_.recipes().recipeLibrary().snapshot()) {
            state_.recipes().copySavedPrompt(*snapshot);
        }
    });
    layout->addWidget(copy_);
    editCopy_ = detailButton<SurfaceButtonStyle>(QStringLiteral("Edit a Copy"), row);
    connect(editCopy_, &QAbstractButton::clicked, this, [this] {
        if (const auto& snapshot = state_.recipes().recipeLibrary().snapshot()) {
            state_.localPrompt().editSavedPromptCopy(*snapshot);
        }
    });
    layout->addWidget(editCopy_);
    fill_ = detailButton<NeonButtonStyle>(QStringLiteral("Fill Recipe"), row, DetailColors::accentFill);
    fill_->setAccessibleName(QStringLiteral("Fill selected immutable recipe revision"));
    // Nothing is passed along: the recipes state works from its own selection, as it does for the
    // revision editor below.
    connect(fill_, &QAbstractButton::clicked, this, [this] { state_.recipes().openSelectedRecipeFill(); });
    layout->addWidget(fill_);
    newRevision_ = detailButton<SurfaceButtonStyle>(QStringLiteral("Save as New Revision"), row);
    newRevision_->setAccessibleName(QStringLiteral("Edit selected immutable revision as a new recipe revision"));
    connect(newRevision_, &QAbstractButton::clicked, this,
            [this] { state_.recipes().openSelectedRecipeRevisionEditor(); });
    layout->addWidget(newRevision_);
    auto* pending = new NeonSpinner(DetailColors::accentFill, row);
    // A spinner on its own has no text beside it here, so it is named for screen readers.
    pending->setAccessibleName(QStringLiteral("Recipe action pending"));
    metadataPending_ = pending;
    layout->addTrailingWidget(pending);
    delete_ = detailButton<AccentOutlineButtonStyle>(QStringLiteral("Delete Entry\u2026"), row, DetailColors::error);
    // It deletes nothing itself: the question it raises does.
    delete_->setAccessibleName(QStringLiteral("Ask to delete selected recipe and all revisions"));
    connect(delete_, &QAbstractButton::clicked, this, [this] { state_.recipes().recipeLibrary().requestDelete(); });
    layout->addTrailingWidget(delete_);
    for (StyledButton* opener : {editCopy_, fill_, newRevision_, delete_}) {
        takesKeysOnClick(*opener);
    }
    return row;
}

// Builds the heading, the loading line, the issue, the block of loaded controls and the lines
// about saving an assignment. The status lines stand outside the loaded block, so they can be
// shown while that block is hidden.
QWidget* RecipeDetailPane::buildSlotSection()
{
    slotSection_ = new QWidget(this);
    slotSection_->setObjectName(QStringLiteral("recipeSlotSection"));
    auto* column = new QVBoxLayout(slotSection_);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(8);

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(8);
    headerRow->addWidget(new KitText(QStringLiteral("Pinned Slots"), DetailFonts::labelLarge(), DetailColors::fg1,
                                     slotSection_),
                         0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    reloadSlots_ = detailButton<SurfaceButtonStyle>(QStringLiteral("Reload Slots"), slotSection_);
    connect(reloadSlots_, &QAbstractButton::clicked, this,
            [this] { state_.recipes().recipeLibrary().reloadBindings(); });
    headerRow->addWidget(reloadSlots_);
    // headerRow was made without an owner; adding it here puts it into the section's column.
    column->addLayout(headerRow);

    slotsLoading_ = progressRow(QStringLiteral("Loading current slot assignments\u2026"), slotSection_);
    column->addWidget(slotsLoading_);
    slotsIssue_ = detailIssueLine(slotSection_);
    slotsIssue_->setObjectName(QStringLiteral("recipeSlotsIssue"));
    column->addWidget(slotsIssue_);

    // One container for the picker, the suggestion and the pinned rows, so show() can hide or show
    // them all with a single call.
    slotsLoaded_ = new QWidget(slotSection_);
    auto* loaded = new QVBoxLayout(slotsLoaded_);
    loaded->setContentsMargins(0, 0, 0, 0);
    loaded->setSpacing(8);
    auto* assignRow = new QHBoxLayout;
    assignRow->setSpacing(8);
    assignRow->addWidget(new KitText(QStringLiteral("Slot"), DetailFonts::bodySmall(), DetailColors::fg1, slotsLoaded_),
                         0, Qt::AlignVCenter);
    slotPicker_ = new PopUpPicker(slotsLoaded_);
    slotPicker_->setObjectName(QStringLiteral("recipeSlotPicker"));
    slotPicker_->setAccessibleName(QStringLiteral("Slot"));
    slotPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    slotPicker_->setMinimumWidth(kPickerMinimumWidth);
    connect(slotPicker_, &QComboBox::activated, this, [this](int index) {
        // The row is an index into the ordered slots, so the titles show() puts in the picker have
        // to follow that same order. The bounds check covers -1 and any row beyond the slots.
        const QList<RecipeSlot>& ordered = SavePromptSlots::ordered();
        if (index >= 0 && index < ordered.size()) {
            pickSlot(ordered.at(index));
        }
    });
    assignRow->addWidget(slotPicker_, 0, Qt::AlignVCenter);
    assign_ = detailButton<SurfaceButtonStyle>(QStringLiteral("Assign This Revision"), slotsLoaded_);
    connect(assign_, &QAbstractButton::clicked, this, [this] {
        if (shown_) {
            // Takes the effective slot of the Detail on show, the one the picker displays, and not
            // selectedSlot_, which holds only what the user last picked.
            state_.recipes().recipeLibrary().requestAssignSelectedRevision(shown_->effectiveSlot);
        }
    });
    assignRow->addWidget(assign_, 0, Qt::AlignVCenter);
    assignRow->addStretch(1);
    loaded->addLayout(assignRow);

    auto* suggestionRow = new QHBoxLayout;
    suggestionRow->setSpacing(8);
    suggestion_ = detailButton<GhostButtonStyle>(QString(), slotsLoaded_);
    suggestion_->setObjectName(QStringLiteral("recipeSuggestedSlot"));
    connect(suggestion_, &QAbstractButton::clicked, this, [this] {
        // The button is hidden without a suggestion, but the optional is still checked before it
        // is read.
        if (shown_ && shown_->suggestion) {
            pickSlot(*shown_->suggestion);
        }
    });
    suggestionRow->addWidget(suggestion_, 0, Qt::AlignVCenter);
    suggestionNote_ = new KitText(QString(), DetailFonts::caption(), DetailColors::fg2, slotsLoaded_);
    suggestionNote_->setObjectName(QStringLiteral("recipeSlotSuggestionNote"));
    suggestionNote_->setWordWrap(true);
    suggestionRow->addWidget(suggestionNote_, 1, Qt::AlignVCenter);
    loaded->addLayout(suggestionRow);

    pinnedArea_ = new QScrollArea(slotsLoaded_);
    pinnedArea_->setObjectName(QStringLiteral("recipePinnedSlots"));
    pinnedArea_->setFrameShape(QFrame::NoFrame);
    // Lets the page follow the width of the area. With the horizontal bar off, a long row then has
    // to fit, which it does by cutting its label.
    pinnedArea_->setWidgetResizable(true);
    pinnedArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pinnedArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    pinnedArea_->setAutoFillBackground(false);
    // The viewport is a widget of its own and would otherwise paint a background between the rows
    // and the pane.
    pinnedArea_->viewport()->setAutoFillBackground(false);
    auto* pinnedPage = new QWidget;
    pinnedPage->setAutoFillBackground(false);
    pinnedRows_ = new QVBoxLayout(pinnedPage);
    pinnedRows_->setContentsMargins(0, 0, 0, 0);
    pinnedRows_->setSpacing(8);
    pinnedArea_->setWidget(pinnedPage);
    // Set a second time on purpose: QScrollArea::setWidget() turns the fill on for the widget it
    // is given, so the earlier call alone would be undone.
    pinnedPage->setAutoFillBackground(false);
    loaded->addWidget(pinnedArea_);
    column->addWidget(slotsLoaded_);

    bindingPending_ = progressRow(QStringLiteral("Saving slot assignment\u2026"), slotSection_);
    column->addWidget(bindingPending_);
    bindingIssue_ = detailIssueLine(slotSection_);
    bindingIssue_->setObjectName(QStringLiteral("recipeBindingIssue"));
    column->addWidget(bindingIssue_);
    bindingNotice_ = new SelectableText(QString(), DetailFonts::caption(), DetailColors::fg1, slotSection_);
    bindingNotice_->setObjectName(QStringLiteral("recipeBindingNotice"));
    bindingNotice_->setWordWrap(true);
    column->addWidget(bindingNotice_);
    return slotSection_;
}

// Keeps the choice and has the Detail worked out again for it, so the picker, the assign button
// and the suggestion follow at once. Without a Detail the pane stays as it is, but the choice is
// still kept for the next one.
void RecipeDetailPane::pickSlot(RecipeSlot slot)
{
    selectedSlot_ = slot;
    if (const std::optional<Detail> detail = RecipesScreenPresentation::detail(state_, selectedSlot_)) {
        show(*detail);
    }
}

// Tells whether `detail` would leave a control disabled or hidden. It repeats the rules show()
// applies to these eight controls, so a change in one place needs the same change in the other.
// With literalActions and actionsEnabled both true, Open stays usable and gives false, while Fill
// is hidden and gives true. Any control not named here gives false.
bool RecipeDetailPane::turnsOff(const QWidget& control, const Detail& detail) const
{
    if (&control == nameField_ || &control == rename_ || &control == favorite_) {
        return !detail.renameEnabled;
    }
    if (&control == open_ || &control == copy_ || &control == editCopy_) {
        return !detail.literalActions || !detail.actionsEnabled;
    }
    if (&control == fill_ || &control == newRevision_) {
        return detail.literalActions || !detail.actionsEnabled;
    }
    return false;
}

// The name is put together exactly as showPinned() does it, and the two have to stay the same. The
// result is null when the slot has no row or its row offers no update, so callers must check.
StyledButton* RecipeDetailPane::updateButton(RecipeSlot slot) const
{
    return shownPinnedButton(*this, QStringLiteral("recipeUpdateSlot") + slot.rawValue());
}

// Works like updateButton() with the other prefix; here a shown row is enough, since each pinned
// row gets an unassign button.
StyledButton* RecipeDetailPane::unassignButton(RecipeSlot slot) const
{
    return shownPinnedButton(*this, QStringLiteral("recipeUnassignSlot") + slot.rawValue());
}

// Brings the whole pane in line with `detail`, from top to bottom. It may be called as often as
// needed: the steps that would lose something the user sees or has selected first check whether
// anything changed.
void RecipeDetailPane::show(const Detail& detail)
{
    // shown_ takes the new Detail before anything else, because fitCreationLine() and the click
    // handlers read it. The old one is kept only to tell whether the pinned rows have to be
    // rebuilt.
    const std::optional<Detail> previous = std::exchange(shown_, detail);
    const RecipeLibraryState& library = state_.recipes().recipeLibrary();
    if (name_->text() != detail.recipe.name) {
        name_->setText(detail.recipe.name);
    }
    // While the user types, the draft already equals the field, so the text is not set and the
    // caret stays put. Only a draft changed from elsewhere, as by another selection, is written
    // into the field.
    if (nameField_->text() != library.nameDraft()) {
        nameField_->setText(library.nameDraft());
        // A long name shows from its start, as the name reads; Qt leaves the caret, and the view, at its end.
        nameField_->setCursorPosition(0);
    }
    nameField_->setEnabled(detail.renameEnabled);
    rename_->setEnabled(detail.renameEnabled);
    favorite_->setTitle(detail.favoriteTitle);
    favorite_->setEnabled(detail.renameEnabled);
    fitCreationLine();

    revisionsLoading_->setVisible(detail.revisions == Detail::Part::Loading);
    showIssueLine(*revisionsIssue_, detail.revisionsIssue);
    revisionsEmpty_->setVisible(detail.revisions == Detail::Part::Empty);
    pickerLabel_->setVisible(detail.revisions == Detail::Part::Loaded);
    revisionPicker_->setVisible(detail.revisions == Detail::Part::Loaded);
    // In the other states the picker is hidden and keeps its old entries; they are compared and
    // replaced when the revisions are loaded again.
    if (detail.revisions == Detail::Part::Loaded) {
        pickerLabel_->setText(detail.pickerLabel);
        showChoices(*revisionPicker_, detail.revisionTitles, detail.selectedRevisionRow);
    }
    reload_->setEnabled(detail.reloadEnabled);

    previewLoading_->setVisible(detail.preview == Detail::Preview::Loading);
    showIssueLine(*previewIssue_, detail.previewIssue);
    const bool previewShown = detail.preview == Detail::Preview::Shown;
    previewHeader_->setVisible(previewShown);
    previewHeader_->setText(detail.previewHeader);
    topic_->setVisible(previewShown && detail.topic.has_value());
    topic_->setText(detail.topic.value_or(QString()));
    previewWell_->setVisible(previewShown);
    // Takes no argument from `detail`: the text comes from the library's snapshot, and an
    // unchanged revision is left alone.
    showPreviewText();
    showIssueLine(*metadataIssue_, detail.metadataIssue);

    // Visibility follows the kind of recipe and enabling follows actionsEnabled, the same two
    // conditions that turnsOff() combines for these buttons.
    for (StyledButton* button : {open_, copy_, editCopy_}) {
        button->setVisible(detail.literalActions);
        button->setEnabled(detail.actionsEnabled);
    }
    for (StyledButton* button : {fill_, newRevision_}) {
        button->setVisible(!detail.literalActions);
        button->setEnabled(detail.actionsEnabled);
    }
    metadataPending_->setVisible(detail.showsMetadataPending);
    delete_->setEnabled(detail.deleteEnabled);

    slotSection_->setVisible(detail.showsSlots);
    // Leaves the controls of a hidden section untouched, so they can fall behind shown_; the
    // condition before showPinned() makes up for that.
    if (!detail.showsSlots) {
        return;
    }
    reloadSlots_->setEnabled(detail.reloadSlotsEnabled);
    slotsLoading_->setVisible(detail.slots == Detail::Part::Loading);
    showIssueLine(*slotsIssue_, detail.slotsIssue);
    slotsLoaded_->setVisible(detail.slots == Detail::Part::Loaded);
    showChoices(*slotPicker_, detail.slotTitles, detail.effectiveSlotRow);
    assign_->setTitle(detail.assignTitle);
    assign_->setEnabled(detail.assignEnabled);
    suggestion_->setVisible(detail.suggestion.has_value());
    suggestion_->setTitle(detail.suggestionTitle);
    suggestionNote_->setText(detail.suggestionNote);
    // The last test matters when the section returns. Suppose row X is drawn, then a Detail with
    // row Y arrives while the section is hidden, then the section is shown with Y again: the two
    // lists are equal, yet X is still on screen. Having been hidden therefore counts as a change.
    if (!previous || previous->pinned != detail.pinned || !previous->showsSlots) {
        showPinned(detail.pinned);
    }
    bindingPending_->setVisible(detail.showsBindingPending);
    showIssueLine(*bindingIssue_, detail.bindingIssue);
    bindingNotice_->setVisible(detail.bindingNotice.has_value());
    bindingNotice_->setText(detail.bindingNotice.value_or(QString()));
}

// Only looks on: the event goes to the base class in each case, so the line still handles its own
// resize.
bool RecipeDetailPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == creation_ && event->type() == QEvent::Resize) {
        fitCreationLine();
    }
    return QWidget::eventFilter(watched, event);
}

// Chooses the break in the creation line for the present width. It starts from the whole line in
// shown_, not from the text on display, so a break put in for a narrow pane goes away again when
// the pane widens. Before the first show() the line is empty.
void RecipeDetailPane::fitCreationLine()
{
    const QString line = shown_ ? shown_->creationLine : QString();
    QString text = line;
    // The last match is taken, so the same characters earlier in the line are not mistaken for the
    // start of the id.
    const qsizetype idAt = line.lastIndexOf(kBeforeID);
    // Too long for one line, it breaks before the separator of the id, so
    // the id stays whole and the second line says what it follows on from;
    // where the id and its separator do not fit one line, after the separator.
    const QFontMetricsF metrics(creation_->font());
    const int room = creation_->contentsRect().width();
    if (idAt >= 0 && metrics.horizontalAdvance(line) > room) {
        const QString idLine = line.mid(idAt + 1);
        text = metrics.horizontalAdvance(idLine) <= room ? line.left(idAt) + u'\n' + idLine
                                                         : line.left(idAt + 2) + u'\n' + line.mid(idAt + 3);
    }
    // Setting the text can change the line's height and so send another resize, which leads back
    // here. At the same width the result is the same text, and this check ends the round.
    if (creation_->text() != text) {
        creation_->setText(text);
    }
}

// Puts the snapshot's template text into the read-only editor, or empties it when there is no
// snapshot. The revision's id stands for its text, which works only as long as the text of a saved
// revision does not change.
void RecipeDetailPane::showPreviewText()
{
    const std::optional<RecipeStoreSnapshot>& snapshot = state_.recipes().recipeLibrary().snapshot();
    const std::optional<Uuid> revisionID = snapshot ? std::optional(snapshot->revision.id) : std::nullopt;
    // With the same revision, or still none, the editor is not touched, so a redraw keeps the
    // scroll position and the selection.
    if (revisionID == previewRevisionID_) {
        return;
    }
    previewRevisionID_ = revisionID;
    // The text exactly as stored; nothing is rendered or cut.
    previewText_->apply({
        .text = snapshot ? snapshot->revision.templateText : QString(),
        .inputID = revisionID ? revisionID->upperText() + QStringLiteral(":preview") : QString(),
        .accessibilityLabel = QStringLiteral("Exact immutable saved revision preview"),
        .accessibilityHint = QStringLiteral("Read-only; select and copy the exact stored text."),
        .isEditable = false,
        .focusesInitially = false,
    });
}

// Takes down all the rows and builds new ones, then sets the height of the scroll area from them.
// The buttons are not stored in members; updateButton() and unassignButton() find them by object
// name.
void RecipeDetailPane::showPinned(const QList<RecipesScreenPresentation::PinnedRow>& rows)
{
    pinnedArea_->setVisible(!rows.isEmpty());
    QWidget* page = pinnedArea_->widget();
    // takeAt() returns null once the layout is empty, which ends the loop. The item belongs to the
    // caller from then on, hence the delete at the end of the body.
    while (QLayoutItem* item = pinnedRows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hiding takes effect at once, while the deletion waits for the event loop.
            // shownPinnedButton() depends on this to tell an old row from the new one of the same
            // name.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const RecipesScreenPresentation::PinnedRow& pinned : rows) {
        auto* row = new QWidget(page);
        QHBoxLayout* layout = plainRow(row, 8);
        // A long slot label gives way to the buttons.
        auto* label = new KitText(pinned.label, DetailFonts::caption(), DetailColors::fg1, row);
        label->setElideMode(Qt::ElideRight);
        layout->addWidget(label, 0, Qt::AlignVCenter);
        layout->addStretch(1);
        // A copy for the click handlers to capture, since they live longer than the list passed
        // in. Each request therefore carries the binding as it was when the row was drawn.
        const RecipeSlotBinding binding = pinned.binding;
        if (pinned.showsUpdate) {
            auto* update = detailButton<SurfaceButtonStyle>(QStringLiteral("Update Slot to This Revision\u2026"), row);
            update->setObjectName(QStringLiteral("recipeUpdateSlot") + binding.slot.rawValue());
            update->setEnabled(pinned.updateEnabled);
            connect(update, &QAbstractButton::clicked, this,
                    [this, binding] { state_.recipes().recipeLibrary().requestUpdateSlotToSelectedRevision(binding); });
            layout->addWidget(update);
        }
        auto* unassign = detailButton<SurfaceButtonStyle>(QStringLiteral("Unassign\u2026"), row);
        unassign->setObjectName(QStringLiteral("recipeUnassignSlot") + binding.slot.rawValue());
        unassign->setEnabled(pinned.unassignEnabled);
        connect(unassign, &QAbstractButton::clicked, this,
                [this, binding] { state_.recipes().recipeLibrary().requestUnassign(binding); });
        layout->addWidget(unassign);
        pinnedRows_->addWidget(row);
    }
    // The rows are shown only once the event loop runs: measured one by one.
    int height = 0;
    for (int index = 0; index < pinnedRows_->count(); ++index) {
        // Adds the spacing only between rows: three rows of 28 points give 28 + 8 + 28 + 8 + 28 =
        // 100. Each item has to hold a widget, as it does here; a spacer or stretch added to this
        // layout would give a null widget.
        height += pinnedRows_->itemAt(index)->widget()->sizeHint().height() + (index > 0 ? pinnedRows_->spacing() : 0);
    }
    // Three such rows take their 100 points without a scroll bar. Six would need 6 * 28 + 5 * 8 =
    // 208, so the area stops at 180 and scrolls.
    pinnedArea_->setFixedHeight(std::min(kPinnedMaxHeight, height));
}

} // namespace scrivlet
