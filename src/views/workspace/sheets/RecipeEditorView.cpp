/*
 * Builds and runs the window-modal sheet that edits one recipe template, either for a new recipe
 * or for a further revision of an existing one. The form holds the text, name, issue, notice and
 * pending state: user edits go from the fields into the form, its changed signal schedules a
 * redraw, and refresh() copies form and store state back into the widgets. Buttons, keys and
 * closing the window go out through the callbacks in Actions, so the sheet itself neither saves
 * nor takes itself down. The constructor has to build both the content and the actions before its
 * first refresh(), which uses their widgets without null checks.
 */
#include "views/workspace/sheets/RecipeEditorView.h"

#include "components/FocusRing.h"
#include "components/TabOrder.h"

#include "components/workspace/FocusKeeper.h"
#include "components/workspace/WorkspaceViews.h"
#include "components/KitText.h"
#include "components/PlainKeys.h"
#include "components/RoundedSurface.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "services/workspace/sheets/RecipeEditorPresentation.h"
#include "stores/RecipeStore.h"
#include "views/history/HistoryWidgets.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace scrivlet {

namespace {

namespace RecipePresentation = RecipeEditorPresentation;

// The scroll area stops growing here, however tall the sheet is; content beyond this height is
// reached by scrolling.
constexpr int kScrollMaximumHeight = 490;
// Fixed, so a long template does not push the fields below it further down. At 170 of at most 490
// visible pixels, the box takes about a third of the form.
constexpr int kTemplateBoxHeight = 170;

} // namespace

// Shares ownership of the form, which must not be null because it is read while the widgets are
// built. The store is not owned and must outlive the sheet. The form and actions parameters are
// moved from in the initializer list, so the body has to use form_ and actions_.
RecipeEditorView::RecipeEditorView(std::shared_ptr<RecipeEditorForm> form, RecipeStore& store, Actions actions,
                                   const Clock& clock, QWidget* parent)
    : WorkspaceSheet(SheetLook::Dark, parent, Qt::Dialog), form_(std::move(form)), store_(store),
      actions_(std::move(actions)), clock_(clock)
{
    setObjectName(QStringLiteral("recipeEditorSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    QVBoxLayout* sheet = layOutSheet(RecipePresentation::title(form_->isAppend()), 20);

    scroll_ = sheetScrollArea(this);
    scroll_->setObjectName(QStringLiteral("recipeEditorScroll"));
    scroll_->setMaximumHeight(kScrollMaximumHeight);
    scrollForm(*scroll_, buildContent());
    // The content takes the height the actions leave, up to its maximum.
    sheet->addWidget(scroll_, 1);
    sheet->addWidget(buildActions());
    // Takes the height left over once scroll_ has reached its maximum, so the actions stay
    // directly below the content instead of being spread out.
    sheet->addStretch(0);

    // With the sheet as context object, the connection ends when the sheet is destroyed, even if
    // another owner keeps the form alive. Store health is followed as well, because the storage
    // lines and the enabled state of the buttons depend on it, not just on the form.
    connect(form_.get(), &RecipeEditorForm::changed, this, [this] { redraw_.schedule(); });
    connect(&store_, &RecipeStore::storageHealthChanged, this, [this] { redraw_.schedule(); });
    // Fills in what was built empty: the template text, byte count, preview, storage lines and the
    // primary button's title.
    refresh();
}

RecipeEditorView::~RecipeEditorView() = default;

// Returns the column without a parent; the constructor hands it straight to scrollForm().
QWidget* RecipeEditorView::buildContent()
{
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("recipeEditorContent"));
    QVBoxLayout* column = sheetColumn(content, 14);
    // Room for the scroll bar when the content overflows, and at the leading
    // edge for the rings of the controls that start there, whole.
    column->setContentsMargins(FocusRing::kRoom, 0, 4, 0);

    // Whether the sheet appends is settled at build time. The title, the name label and the row
    // that holds the primary button follow from it, and refresh() does not build them again, so a
    // form must not switch modes while its sheet is open.
    const bool append = form_->isAppend();
    title_ =
        new KitText(RecipePresentation::title(append), WorkspaceFonts::displaySmall(), WorkspaceColors::fg1, content);
    title_->setObjectName(QStringLiteral("recipeEditorTitle"));
    column->addWidget(title_);

    source_ = sheetText(form_->sourceLabel(), WorkspaceFonts::bodySmall(), WorkspaceColors::fg2, content);
    source_->setObjectName(QStringLiteral("recipeEditorSource"));
    source_->setAccessibleName(QStringLiteral("Recipe template ") + form_->sourceLabel());
    column->addWidget(source_);

    // The recipe line and the explanation below it appear together or not at all. They are left
    // out when there is no recipe line to show.
    if (const std::optional<QString> recipe = RecipePresentation::recipeLine(*form_)) {
        auto* line = sheetText(*recipe, WorkspaceFonts::labelLarge(), WorkspaceColors::fg1, content);
        line->setObjectName(QStringLiteral("recipeEditorRecipe"));
        column->addWidget(line);
        column->addWidget(sheetText(
            QStringLiteral("The selected revision stays unchanged. Save as New Revision appends after the captured "
                           "latest revision. The recipe name stays the same."),
            WorkspaceFonts::caption(), WorkspaceColors::fg2, content));
    }

    column->addWidget(buildNameBlock(content));
    column->addWidget(buildTemplateBlock(content));
    column->addWidget(buildSyntaxGuide(content));

    // The issue and notice lines start without text; refresh() decides whether each is shown and
    // scrolls to it when its message is new.
    issue_ = sheetSelectableText(WorkspaceFonts::bodySmall(), WorkspaceColors::warning, content);
    issue_->setObjectName(QStringLiteral("recipeEditorIssue"));
    column->addWidget(issue_);
    notice_ = sheetSelectableText(WorkspaceFonts::bodySmall(), WorkspaceColors::fg2, content);
    notice_->setObjectName(QStringLiteral("recipeEditorNotice"));
    column->addWidget(notice_);

    column->addWidget(buildStorageStatus(content));
    column->addStretch(1);
    return content;
}

QWidget* RecipeEditorView::buildNameBlock(QWidget* parent)
{
    const bool append = form_->isAppend();
    auto* block = new QWidget(parent);
    QVBoxLayout* column = sheetColumn(block, 5);
    column->addWidget(new KitText(RecipePresentation::nameLabel(append), WorkspaceFonts::labelMedium(), WorkspaceColors::fg1, block));

    name_ = new QLineEdit(block);
    name_->setObjectName(QStringLiteral("recipeEditorName"));
    name_->setPlaceholderText(QStringLiteral("e.g. Incident response"));
    name_->setAccessibleName(RecipePresentation::nameAccessibleName(append));
    name_->setText(form_->name());
    // textEdited fires for the user's typing but not for setText(), so the name that refresh()
    // writes into the field does not come back to the form as an edit.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { form_->setName(text); });
    column->addWidget(name_);

    column->addWidget(sheetText(RecipePresentation::nameCaption(), WorkspaceFonts::caption(), WorkspaceColors::fg2, block));
    return block;
}

QWidget* RecipeEditorView::buildTemplateBlock(QWidget* parent)
{
    auto* block = new QWidget(parent);
    QVBoxLayout* column = sheetColumn(block, 5);
    column->addWidget(new KitText(QStringLiteral("Template"), WorkspaceFonts::labelMedium(), WorkspaceColors::fg1, block));

    // Only the way out of the editor is wired here. The text, the editable state and the
    // accessibility strings come in through apply() in refresh().
    editor_ = new RecipeLiteralTextEditor([this](const QString& text) { form_->setTemplateText(text); }, clock_);
    editor_->setObjectName(QStringLiteral("recipeEditorTemplate"));
    RoundedSurface* box = sheetWell(editor_, 6, true);
    box->setObjectName(QStringLiteral("recipeEditorTemplateBox"));
    box->setFixedHeight(kTemplateBoxHeight);
    holdLiteralEditor(*box, *editor_);
    column->addWidget(box);

    byteCaption_ = new KitText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2, block);
    byteCaption_->setObjectName(QStringLiteral("recipeEditorByteCount"));
    column->addWidget(byteCaption_);

    preview_ = sheetSelectableText(WorkspaceFonts::caption(), WorkspaceColors::fg2, block);
    preview_->setObjectName(QStringLiteral("recipeEditorPreview"));
    column->addWidget(preview_);
    return block;
}

QWidget* RecipeEditorView::buildSyntaxGuide(QWidget* parent)
{
    auto* block = new QWidget(parent);
    QVBoxLayout* column = sheetColumn(block, 0);

    const QString title = QStringLiteral("Variable syntax and literal braces");
    auto* toggle = new history::PlainRowButton(block);
    toggle->setObjectName(QStringLiteral("recipeEditorSyntaxToggle"));
    toggle->setAccessibleName(QStringLiteral("Recipe variable syntax help"));
    auto* line = new QHBoxLayout(toggle);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(5);
    auto* chevron = new history::Chevron(false, WorkspaceColors::fg2, toggle);
    line->addWidget(chevron);
    line->addWidget(new KitText(title, WorkspaceFonts::caption(), WorkspaceColors::fg2, toggle));
    line->addStretch(1);
    column->addWidget(toggle);
    guideToggle_ = toggle;
    guideChevron_ = chevron;
    // The guide's own visibility is the only record of whether it is open, so the toggle flips
    // what it reads there.
    connect(toggle, &QAbstractButton::clicked, this, [this] { setShowsSyntaxGuide(!showsSyntaxGuide()); });

    guide_ = new QWidget(block);
    guide_->setObjectName(QStringLiteral("recipeEditorSyntaxGuide"));
    QVBoxLayout* lines = sheetColumn(guide_, 5);
    lines->setContentsMargins(0, 4, 0, 0);
    const QStringList texts = RecipePresentation::syntaxGuide();
    for (qsizetype index = 0; index < texts.size(); ++index) {
        // The third text, index 2, is set in the code font, so the order of the strings in
        // syntaxGuide() matters: a line inserted before it would move the code font to the wrong
        // text.
        const QFont& font = index == 2 ? WorkspaceFonts::codeSmall() : WorkspaceFonts::caption();
        auto* text = new SelectableText(texts.at(index), font, WorkspaceColors::fg2, guide_);
        text->setWordWrap(true);
        lines->addWidget(text);
    }
    // Hidden explicitly to match the chevron, which is built closed, and so that
    // showsSyntaxGuide() answers false from the start.
    guide_->hide();
    column->addWidget(guide_);
    return block;
}

QWidget* RecipeEditorView::buildStorageStatus(QWidget* parent)
{
    auto* status = new QWidget(parent);
    status->setObjectName(QStringLiteral("recipeEditorStorage"));
    status->setAccessibleName(QStringLiteral("Recipe storage status"));
    QVBoxLayout* column = sheetColumn(status, 4);
    storageHeadline_ = sheetText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2, status);
    storageHeadline_->setObjectName(QStringLiteral("recipeEditorStorageHeadline"));
    column->addWidget(storageHeadline_);
    storageGuidance_ = sheetSelectableText(WorkspaceFonts::bodySmall(), WorkspaceColors::fg2, status);
    storageGuidance_->setObjectName(QStringLiteral("recipeEditorStorageGuidance"));
    column->addWidget(storageGuidance_);
    return status;
}

// Lays out two rows. The titles and enabled states that vary are left to refresh(), which does not
// touch Copy or Cancel, so it leaves both usable while an operation is pending.
QWidget* RecipeEditorView::buildActions()
{
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("recipeEditorActions"));
    QVBoxLayout* rows = sheetColumn(area, 10);

    auto* first = new QHBoxLayout();
    first->setSpacing(10);
    copy_ = new StyledButton(QStringLiteral("Copy Template"), std::make_unique<SurfaceButtonStyle>(), area);
    copy_->setAccessibleName(QStringLiteral("Copy exact recipe template"));
    connect(copy_, &QAbstractButton::clicked, this, [this] { actions_.onCopy(); });
    first->addWidget(copy_);
    refresh_ = new StyledButton(QStringLiteral("Refresh Latest"), std::make_unique<SurfaceButtonStyle>(), area);
    refresh_->setAccessibleName(QStringLiteral("Refresh latest revision and keep template edits"));
    connect(refresh_, &QAbstractButton::clicked, this, [this] { actions_.onRefresh(); });
    first->addWidget(refresh_);
    first->addStretch(1);
    cancel_ = new StyledButton(QStringLiteral("Cancel"), std::make_unique<GhostButtonStyle>(), area);
    cancel_->setAccessibleName(QStringLiteral("Cancel recipe editor"));
    connect(cancel_, &QAbstractButton::clicked, this, [this] { actions_.onCancel(); });
    first->addWidget(cancel_);
    rows->addLayout(first);

    auto* second = new QHBoxLayout();
    second->setSpacing(10);
    pending_ = new KitText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2, area);
    pending_->setObjectName(QStringLiteral("recipeEditorPending"));
    pending_->setAccessibleName(QStringLiteral("Recipe operation pending"));
    pending_->setWordWrap(true);
    second->addWidget(pending_, 1);
    // While the pending line is shown, its stretch of 1 takes the spare width. When it is hidden,
    // this spacer takes that width instead and keeps the saves at the trailing edge.
    second->addStretch(0);
    saveAsNew_ = new StyledButton(QStringLiteral("Save as New Recipe"), std::make_unique<SurfaceButtonStyle>(), area);
    saveAsNew_->setAccessibleName(QStringLiteral("Save template as a separate new recipe"));
    connect(saveAsNew_, &QAbstractButton::clicked, this, [this] { save(true); });
    second->addWidget(saveAsNew_);
    // Built without a title; refresh() sets the title and accessible name from the form's state.
    primary_ = new StyledButton(QString(), std::make_unique<NeonButtonStyle>(WorkspaceColors::accentFill), area);
    primary_->setObjectName(QStringLiteral("recipeEditorPrimary"));
    connect(primary_, &QAbstractButton::clicked, this, [this] { save(false); });
    // Alone below, a new recipe's save would take a line of the sheet for
    // one button: it stands after Cancel, and the row below only says what
    // is pending. Appending keeps its two saves side by side below.
    (form_->isAppend() ? second : first)->addWidget(primary_);
    // Both are off while the library writes: a save it refuses gives the keys
    // back to the save pressed, rather than leaving them on the sheet.
    startsWork(*saveAsNew_);
    startsWork(*primary_);
    rows->addLayout(second);
    return area;
}

// Asks isHidden() rather than isVisible(), because a widget whose window is not yet shown is not
// visible even when it is meant to be open.
bool RecipeEditorView::showsSyntaxGuide() const
{
    return !guide_->isHidden();
}

void RecipeEditorView::setShowsSyntaxGuide(bool shows)
{
    guide_->setVisible(shows);
    // guideChevron_ is declared with a more general type; the cast holds because
    // buildSyntaxGuide() stores a history::Chevron there. Assigning another kind of widget would
    // break it.
    static_cast<history::Chevron*>(guideChevron_)->setOpen(shows);
}

// Shared by both save buttons and the keyboard. True asks for a separate new recipe, false for
// whatever the primary button stands for. Nothing is checked here: a disabled button emits no
// click, which is what holds back a second save by mouse.
void RecipeEditorView::save(bool asNewRecipe)
{
    actions_.onSave(asNewRecipe);
}

// Brings the widgets in line with the form and the store, and can be run at any time after
// construction. Several setters are guarded by a comparison, so a run that finds nothing changed
// leaves those widgets alone.
void RecipeEditorView::refresh()
{
    const RecipeEditorForm& form = *form_;
    const bool pending = form.isPending();

    // While the user types, the form already holds the same text and the field is left alone. An
    // unconditional setText() would move the cursor to the end and clear the undo history, for
    // instance after a letter typed in the middle of the name.
    if (name_->text() != form.name()) {
        name_->setText(form.name());
    }
    name_->setEnabled(!pending);
    // The editor is off while an operation is pending, like the name field. It asks for the first
    // focus only when appending; for a new recipe showEvent() gives that to the name, so the two
    // do not compete.
    editor_->apply(RecipeLiteralTextEditor::Configuration{
        .text = form.templateText(),
        .inputID = form.id().upperText() + QStringLiteral(":template"),
        .accessibilityLabel = QStringLiteral("Recipe template"),
        .accessibilityHint = QStringLiteral("Text is preserved exactly. Use double braces around variable names."),
        .isEditable = !pending,
        .focusesInitially = form.isAppend(),
    });

    byteCaption_->setText(RecipePresentation::templateByteCaption(form.templateText()));
    // Worked out before the issue line below, which takes this preview into account as well as the
    // form's own issue.
    const RecipePresentation::TemplatePreview preview = RecipePresentation::templatePreview(form.templateText(),
                                                                                  form.syntaxVersion());
    if (preview_->text() != preview.text) {
        preview_->setText(preview.text);
    }
    preview_->setAccessibleName(preview.accessibleName);
    const AdaptiveColor previewColor = preview.fault ? WorkspaceColors::warning : WorkspaceColors::fg2;
    if (preview_->color() != previewColor) {
        preview_->setColor(previewColor);
    }
    // A fault changes the font as well as the colour: body text in the warning colour instead of a
    // caption in the secondary one. Both return to normal once the template has no fault.
    if (const QFont& font = preview.fault ? WorkspaceFonts::bodySmall() : WorkspaceFonts::caption();
        preview_->font() != font) {
        preview_->setFont(font);
    }

    // What a save or a refresh answers comes into view when it is new.
    const auto showAnswer = [](SelectableText& line, const std::optional<QString>& text, const QString& prefix) {
        // Has to be read before showSheetLine() updates the line, or the old state would be gone.
        // The same message on a line still shown is not new, so repeated refreshes do not pull the
        // user's scroll position back; a message on a hidden line is new even if its text is the
        // same as last time.
        const bool isNew = text && (line.isHidden() || line.text() != *text);
        showSheetLine(line, text, prefix);
        if (isNew) {
            revealWhenLaidOut(line);
        }
    };
    showAnswer(*issue_, RecipePresentation::issueLine(form.issue(), preview), QStringLiteral("Recipe save error: "));
    showAnswer(*notice_, form.notice(), QStringLiteral("Recipe editor status: "));

    const RecipePresentation::StorageStatus storage =
        RecipePresentation::storageStatus(store_.storageHealth(), store_.recoveryGuidance());
    // The headline and the guidance share one colour, so a storage warning marks both.
    const AdaptiveColor storageColor = storage.warning ? WorkspaceColors::warning : WorkspaceColors::fg2;
    storageHeadline_->setText(storage.headline);
    if (storageHeadline_->color() != storageColor) {
        storageHeadline_->setColor(storageColor);
    }
    showSheetLine(*storageGuidance_, storage.guidance, QString());
    if (storageGuidance_->color() != storageColor) {
        storageGuidance_->setColor(storageColor);
    }

    // Depends on the form and on whether the store can persist, which is why both signals lead to
    // a redraw. Visibility and enabled state are set separately, so a button can stay in place
    // while it is off.
    const RecipePresentation::Actions actions = RecipePresentation::actions(form, store_.canPersist());
    refresh_->setVisible(actions.showsRefresh);
    refresh_->setEnabled(actions.refreshEnabled);
    saveAsNew_->setVisible(actions.showsSaveAsNewRecipe);
    saveAsNew_->setEnabled(actions.saveAsNewRecipeEnabled);
    primary_->setTitle(actions.primaryTitle);
    primary_->setAccessibleName(actions.primaryAccessibleName);
    primary_->setEnabled(actions.primaryEnabled);
    const std::optional<QString> pendingText = RecipePresentation::pendingLine(form.pendingAction());
    // Without a pending action the label is hidden and keeps its last text, which is replaced
    // before it matters again.
    pending_->setVisible(pendingText.has_value());
    if (pendingText) {
        pending_->setText(*pendingText);
    }
}

// The save handed over here is the same save(false) that the primary button runs. A key that
// answerSheetKey() does not take goes directly to QWidget's handler, past any handler of
// WorkspaceSheet.
void RecipeEditorView::keyPressEvent(QKeyEvent* event)
{
    if (!answerSheetKey(*this, *event, [this] { actions_.onCancel(); }, *primary_, [this] { save(false); })) {
        QWidget::keyPressEvent(event);
    }
}

// Closing the window reaches the same onCancel callback as the Cancel button and the cancel key,
// so the owner has one path to handle.
void RecipeEditorView::closeEvent(QCloseEvent* event)
{
    // The host takes the sheet down once the form is gone.
    closeSheetAsCancel(*event, [this] { actions_.onCancel(); });
}

// Qt sends this event each time the sheet is shown, but focus is placed only the first time. After
// a later hide and show, the keys stay where the user left them.
void RecipeEditorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (focusedOnce_) {
        return;
    }
    focusedOnce_ = true;
    // A revision's template editor takes the focus itself.
    if (!form_->isAppend()) {
        name_->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace scrivlet
