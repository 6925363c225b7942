/*
 * Lets the user fill in a recipe's variables, watch the resulting text and hand it on to be
 * opened. The constructor builds the widgets around a first reading of the form, connects the form
 * and the store to a deferred redraw, and then calls refresh() directly. Typed text goes from an
 * editor into the form, and refresh() reads a new RecipeFillPresentation and spreads it over the
 * widgets, so no widget holds a state of its own that counts. The editors, the byte captions and
 * the presentation's variables are matched by index alone. Opening, cancelling and closing are
 * passed to the host's actions.
 */
#include "views/workspace/sheets/RecipeFillView.h"

#include "components/FocusRing.h"
#include "components/TabOrder.h"

#include "components/workspace/WorkspaceViews.h"
#include "components/KitText.h"
#include "components/PlainKeys.h"
#include "components/RoundedSurface.h"
#include "components/ScrivletTheme.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "services/workspace/sheets/RecipeFillForm.h"
#include "stores/RecipeStore.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace scrivlet {

// The store and the clock are held by reference and must outlive the sheet. Both the content and
// the button row have to be built before refresh(), which dereferences their widgets without a
// test.
RecipeFillView::RecipeFillView(std::shared_ptr<RecipeFillForm> form, RecipeStore& store, Actions actions,
                               const Clock& clock, QWidget* parent)
    : WorkspaceSheet(SheetLook::Dark, parent, Qt::Dialog), form_(std::move(form)), store_(store),
      actions_(std::move(actions)), clock_(clock)
{
    setObjectName(QStringLiteral("recipeFillSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    QVBoxLayout* sheet = layOutSheet(QStringLiteral("Fill Recipe"), 20);

    scroll_ = sheetScrollArea(this);
    scroll_->setObjectName(QStringLiteral("recipeFillScroll"));
    scrollForm(*scroll_, buildContent());
    // The sheet's size is fixed, so the stretch gives the form whatever height the issue line and
    // the buttons leave, and a longer form scrolls.
    sheet->addWidget(scroll_, 1);
    // Under the form rather than at its end: a refused open is read here
    // while the keys go to the field it names, however far up that is.
    issue_ = sheetSelectableText(WorkspaceFonts::bodySmall(), WorkspaceColors::warning, this);
    issue_->setObjectName(QStringLiteral("recipeFillIssue"));
    sheet->addWidget(issue_);
    sheet->addWidget(buildActions());

    // The form is shared and can outlive the sheet. With `this` as the context, Qt drops these
    // connections when the sheet goes, so no redraw is scheduled on a deleted view.
    connect(form_.get(), &RecipeFillForm::changed, this, [this] { redraw_.schedule(); });
    connect(&store_, &RecipeStore::recipesChanged, this, [this] { redraw_.schedule(); });
    connect(&store_, &RecipeStore::hasCommittedSnapshotChanged, this, [this] { redraw_.schedule(); });
    // Called directly rather than scheduled, because the test below needs the enabled state that
    // refresh() gives the Open button.
    refresh();
    // Without a value to type, the keys start on the default action rather
    // than on the first button of the row.
    if (editors_.isEmpty() && open_->isEnabled()) {
        // With variables this is skipped: refresh() marks the editor at index 0 as the one that
        // focuses initially.
        open_->setFocus(Qt::OtherFocusReason);
    }
}

RecipeFillView::~RecipeFillView() = default;

// Name, revision line and variable blocks are written once here and left alone by refresh(). Only
// the orphan line, the editors, their captions and the preview change later.
QWidget* RecipeFillView::buildContent()
{
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("recipeFillContent"));
    QVBoxLayout* column = sheetColumn(content, 14);
    // Room for the scroll bar when the content overflows.
    column->setContentsMargins(0, 0, 6, 0);

    // A separate reading, since shown_ is not filled until refresh() runs, after all widgets
    // exist.
    const RecipeFillPresentation first = RecipeFillPresentation::read(*form_, store_.hasCommittedSnapshot(),
                                                                      store_.recipes());
    column->addWidget(new KitText(QStringLiteral("Fill Recipe"), WorkspaceFonts::displaySmall(), WorkspaceColors::fg1, content));
    auto* name = sheetText(first.recipeName, WorkspaceFonts::labelLarge(), WorkspaceColors::fg1, content);
    name->setObjectName(QStringLiteral("recipeFillName"));
    column->addWidget(name);
    auto* revision = sheetText(first.revisionLine, WorkspaceFonts::caption(), WorkspaceColors::fg2, content);
    revision->setObjectName(QStringLiteral("recipeFillRevision"));
    revision->setAccessibleName(first.revisionAccessibleName);
    column->addWidget(revision);

    // Built even when the recipe is still in the library: it can be deleted while the sheet is
    // open, and refresh() then only has to show the line.
    orphaned_ = sheetText(QStringLiteral("This recipe was deleted from the library. Its captured revision can "
                                               "still open a session with the original recipe name."),
                                WorkspaceFonts::bodySmall(), WorkspaceColors::fg2, content);
    orphaned_->setObjectName(QStringLiteral("recipeFillOrphaned"));
    orphaned_->setAccessibleName(QStringLiteral("Captured recipe is no longer in the library"));
    column->addWidget(orphaned_);

    if (first.showsNoVariables) {
        auto* none = sheetText(QStringLiteral("This recipe has no variables. Open Session creates an editable "
                                                    "copy."),
                                     WorkspaceFonts::bodySmall(), WorkspaceColors::fg2, content);
        none->setObjectName(QStringLiteral("recipeFillNoVariables"));
        column->addWidget(none);
    }
    // A form's variables are those of its captured revision: built once.
    for (const RecipeFillPresentation::Variable& variable : first.variables) {
        // The order of this loop sets the indexes that refresh() uses to match editors with
        // variables.
        column->addWidget(buildVariableBlock(variable.name, content));
    }

    column->addWidget(sheetText(QStringLiteral("Values are inserted literally, including braces, backslashes "
                                                     "and shell punctuation. Opening a session does not run a "
                                                     "provider."),
                                      WorkspaceFonts::caption(), WorkspaceColors::fg2, content));
    column->addWidget(buildPreview(content));
    column->addStretch(1);
    return content;
}

// Appends exactly one editor and one caption per call. refresh() reads byteCaptions_ with an index
// checked only against editors_ and the variables, so the two lists must stay equally long. Both
// widgets are filled by refresh(), not here.
QWidget* RecipeFillView::buildVariableBlock(const QString& variable, QWidget* parent)
{
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("recipeFillVariable:") + variable);
    QVBoxLayout* column = sheetColumn(block, 5);
    column->addWidget(new KitText(variable, WorkspaceFonts::labelMedium(), WorkspaceColors::fg1, block));

    // Each editor writes its own variable; the form resets its issue.
    const std::weak_ptr<RecipeFillForm> weakForm = form_;
    // The callback keeps its own copy of the variable's name, because the reference passed in
    // points into a presentation that ends with buildContent(). It holds the form weakly, so an
    // editor does not keep the form alive and a write after its end does nothing.
    auto* editor = new RecipeLiteralTextEditor(
        [weakForm, variable](const QString& text) {
            if (const std::shared_ptr<RecipeFillForm> form = weakForm.lock()) {
                form->setValue(variable, text);
            }
        },
        clock_);
    RoundedSurface* box = sheetWell(editor, 6, true);
    // Each value takes the same height whatever its length: five variables need 5 x 80 = 400 of
    // the sheet's 610 for their boxes alone, which is why the form scrolls.
    box->setFixedHeight(kValueBoxHeight);
    holdLiteralEditor(*box, *editor);
    column->addWidget(box);
    editors_.append(editor);

    auto* caption = new KitText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2, block);
    column->addWidget(caption);
    byteCaptions_.append(caption);
    return block;
}

// The holder has two separate parts. preview_, with header, text box and cut note, is hidden as a
// whole when there is no preview text; the issue line stands outside it, so it can still say why.
QWidget* RecipeFillView::buildPreview(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    QVBoxLayout* holderColumn = sheetColumn(holder, 0);

    preview_ = new QWidget(holder);
    preview_->setObjectName(QStringLiteral("recipeFillPreview"));
    QVBoxLayout* column = sheetColumn(preview_, 5);
    previewHeader_ = new KitText(QString(), WorkspaceFonts::labelMedium(), WorkspaceColors::fg1, preview_);
    previewHeader_->setObjectName(QStringLiteral("recipeFillPreviewHeader"));
    column->addWidget(previewHeader_);

    auto* box = new RoundedSurface(preview_);
    box->setFill(WorkspaceColors::depth);
    box->setRadius(6);
    box->setFixedHeight(kPreviewHeight);
    box->setAccessibleName(QStringLiteral("Filled recipe preview"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(box);
    // The inner widget follows the viewport's width. At a fixed size, a wider text would be out of
    // reach, as the horizontal scroll bar is off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    // The viewport is a widget of its own and needs its own call. If it or the inner widget filled
    // its background, the box's rounded fill would be covered.
    scroll->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget();
    inner->setAutoFillBackground(false);
    auto* innerColumn = sheetColumn(inner, 0);
    innerColumn->setContentsMargins(10, 10, 10, 10);
    previewText_ = sheetSelectableText(WorkspaceFonts::codeSmall(), WorkspaceColors::fg1, inner);
    previewText_->setObjectName(QStringLiteral("recipeFillPreviewText"));
    previewText_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    // The box is the one stop, with its ring; the keys scroll it. A click still selects the text.
    previewText_->setFocusPolicy(Qt::ClickFocus);
    innerColumn->addWidget(previewText_);
    innerColumn->addStretch(1);
    scroll->setWidget(inner);
    boxLayout->addWidget(scroll);
    // The scroll area takes the keys for the box, and reads as it does.
    scroll->setAccessibleName(box->accessibleName());
    box->setFocusProxy(scroll);
    rizidezaFocusRing(box, 6);
    column->addWidget(box);

    previewCutNote_ = sheetText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2, preview_);
    previewCutNote_->setObjectName(QStringLiteral("recipeFillPreviewCut"));
    column->addWidget(previewCutNote_);
    holderColumn->addWidget(preview_);

    previewIssue_ = sheetText(QString(), WorkspaceFonts::bodySmall(), WorkspaceColors::fg2, holder);
    previewIssue_->setObjectName(QStringLiteral("recipeFillPreviewIssue"));
    holderColumn->addWidget(previewIssue_);
    return holder;
}

// Neither handler tests its action first. An empty std::function throws std::bad_function_call
// when called, so the host has to supply both onOpen and onCancel.
QWidget* RecipeFillView::buildActions()
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("recipeFillActions"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    cancel_ = new StyledButton(QStringLiteral("Cancel"), std::make_unique<GhostButtonStyle>(), row);
    cancel_->setAccessibleName(QStringLiteral("Cancel recipe fill and clear inputs"));
    connect(cancel_, &QAbstractButton::clicked, this, [this] { actions_.onCancel(); });
    line->addWidget(cancel_, 0, Qt::AlignVCenter);
    line->addStretch(1);
    open_ = new StyledButton(QStringLiteral("Open Session"), std::make_unique<NeonButtonStyle>(WorkspaceColors::accentFill),
                             row);
    open_->setAccessibleName(QStringLiteral("Open filled recipe as an editable workspace session"));
    connect(open_, &QAbstractButton::clicked, this, [this] { actions_.onOpen(); });
    line->addWidget(open_, 0, Qt::AlignVCenter);
    return row;
}

void RecipeFillView::refresh()
{
    shown_ = RecipeFillPresentation::read(*form_, store_.hasCommittedSnapshot(), store_.recipes());
    orphaned_->setVisible(shown_.isOrphaned);

    const QString formID = form_->id().upperText();
    // Stops at the shorter list: with three editors and two variables, only indexes 0 and 1 are
    // updated.
    for (qsizetype index = 0; index < editors_.size() && index < shown_.variables.size(); ++index) {
        const RecipeFillPresentation::Variable& variable = shown_.variables.at(index);
        // The input ID joins the form's ID and the variable's name, so it stays the same from one
        // redraw to the next and differs between the editors of a form.
        editors_.at(index)->apply(RecipeLiteralTextEditor::Configuration{
            .text = form_->values().value(variable.name),
            .inputID = formID + QStringLiteral(":") + variable.name,
            .accessibilityLabel = QStringLiteral("Recipe input ") + variable.name,
            .accessibilityHint =
                QStringLiteral("Required literal value. Whitespace around accepted text is preserved."),
            .isEditable = shown_.valuesEditable,
            .focusesInitially = index == 0,
        });
        byteCaptions_.at(index)->setText(variable.byteCaption);
    }

    // While hidden, the header and text keep their last contents; neither is cleared when its
    // value is absent.
    preview_->setVisible(shown_.previewText.has_value());
    if (shown_.previewHeader) {
        previewHeader_->setText(*shown_.previewHeader);
    }
    // Unchanged text is not set again, so a redraw with another cause leaves alone what the user
    // may have selected.
    if (shown_.previewText && previewText_->text() != *shown_.previewText) {
        previewText_->setText(*shown_.previewText);
    }
    showSheetLine(*previewCutNote_, shown_.previewCutNote, QString());
    showSheetLine(*previewIssue_, shown_.previewIssue, QStringLiteral("Recipe preview: "));
    // Must be worked out before the line is updated, or it would compare the issue with itself. An
    // issue already on show is not new, so a later redraw does not pull the focus back from a
    // field the user has moved to. isHidden() reports the line's own state, while isVisible()
    // would also be false for as long as the sheet is off screen.
    const bool issueIsNew = shown_.issue && (issue_->isHidden() || issue_->text() != *shown_.issue);
    showSheetLine(*issue_, shown_.issue, QStringLiteral("Recipe fill error: "));
    // A refused open puts the keys in the field it names, which comes into view.
    if (issueIsNew && shown_.issueVariable) {
        // If the issue names the second variable, the index is 1 and the second editor gets the
        // keys. A name the form does not have gives -1, and the focus stays where it is.
        const qsizetype index = form_->variables().indexOf(*shown_.issueVariable);
        if (index >= 0 && index < editors_.size()) {
            editors_.at(index)->textView()->setFocus(Qt::OtherFocusReason);
        }
    }

    open_->setEnabled(shown_.openEnabled);
}

// Qt passes on only the keys that the focused child did not accept. Cancelling goes through
// click(), so it takes the same path as the mouse and does nothing if the button is disabled.
void RecipeFillView::keyPressEvent(QKeyEvent* event)
{
    if (!answerSheetKey(*this, *event, [this] { cancel_->click(); }, *open_)) {
        QWidget::keyPressEvent(event);
    }
}

void RecipeFillView::closeEvent(QCloseEvent* event)
{
    // The host takes the sheet down once the form has gone.
    closeSheetAsCancel(*event, [this] { actions_.onCancel(); });
}

} // namespace scrivlet
