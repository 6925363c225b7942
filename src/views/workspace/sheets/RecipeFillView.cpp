#include "views/workspace/sheets/RecipeFillView.h"

#include "components/FocusRing.h"
#include "components/TabOrder.h"

#include "components/workspace/WorkspaceViews.h"
#include "components/KitText.h"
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
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace scrivlet {

namespace {

namespace FillColors = ScrivletWorkspaceTheme::Colors;
namespace FillFonts = ScrivletWorkspaceTheme::Fonts;

KitText* fillWrappedText(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent)
{
    auto* label = new KitText(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

QVBoxLayout* fillColumn(QWidget* owner, int spacing)
{
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// Shows a line only while it has a text, named by a fixed prefix and the text.
template <typename Line>
void showFillLine(Line& line, const std::optional<QString>& text, const QString& accessiblePrefix)
{
    line.setVisible(text.has_value());
    if (!text) {
        return;
    }
    if (line.text() != *text) {
        line.setText(*text);
    }
    line.setAccessibleName(accessiblePrefix + *text);
}

} // namespace

RecipeFillView::RecipeFillView(std::shared_ptr<RecipeFillForm> form, RecipeStore& store, Actions actions,
                               QWidget* parent)
    : QWidget(parent, Qt::Dialog), form_(std::move(form)), store_(store), actions_(std::move(actions))
{
    setObjectName(QStringLiteral("recipeFillSheet"));
    setWindowTitle(QStringLiteral("Fill Recipe"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    // The sheet keeps the dark scheme whatever the Workspace shows.
    ScrivletTheme::applyToWindow(*this, Appearance::Dark);

    auto* sheet = new QVBoxLayout(this);
    sheet->setContentsMargins(20, 20, 20, 20);
    sheet->setSpacing(14);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("recipeFillScroll"));
    // Its fields and buttons are the stops; the area round them shows no focus.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    QWidget* content = buildContent();
    scroll_->setWidget(content);
    // Tab wraps round from the buttons below to a field scrolled out of view.
    keepFocusInView(*this, 16);
    content->setAutoFillBackground(false);
    sheet->addWidget(scroll_, 1);
    sheet->addWidget(buildActions());

    connect(form_.get(), &RecipeFillForm::changed, this, [this] { redraw_.schedule(); });
    connect(&store_, &RecipeStore::recipesChanged, this, [this] { redraw_.schedule(); });
    connect(&store_, &RecipeStore::hasCommittedSnapshotChanged, this, [this] { redraw_.schedule(); });
    refresh();
    // Without a value to type, the keys start on the default action rather
    // than on the first button of the row.
    if (editors_.isEmpty() && open_->isEnabled()) {
        open_->setFocus(Qt::OtherFocusReason);
    }
}

RecipeFillView::~RecipeFillView() = default;

QWidget* RecipeFillView::buildContent()
{
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("recipeFillContent"));
    QVBoxLayout* column = fillColumn(content, 14);
    // Room for the scroll bar when the content overflows.
    column->setContentsMargins(0, 0, 6, 0);

    const RecipeFillPresentation first = RecipeFillPresentation::read(*form_, store_.hasCommittedSnapshot(),
                                                                      store_.recipes());
    column->addWidget(new KitText(QStringLiteral("Fill Recipe"), FillFonts::displaySmall(), FillColors::fg1, content));
    auto* name = fillWrappedText(first.recipeName, FillFonts::labelLarge(), FillColors::fg1, content);
    name->setObjectName(QStringLiteral("recipeFillName"));
    column->addWidget(name);
    auto* revision = fillWrappedText(first.revisionLine, FillFonts::caption(), FillColors::fg2, content);
    revision->setObjectName(QStringLiteral("recipeFillRevision"));
    revision->setAccessibleName(first.revisionAccessibleName);
    column->addWidget(revision);

    orphaned_ = fillWrappedText(QStringLiteral("This recipe was deleted from the library. Its captured revision can "
                                               "still open a session with the original recipe name."),
                                FillFonts::bodySmall(), FillColors::fg2, content);
    orphaned_->setObjectName(QStringLiteral("recipeFillOrphaned"));
    orphaned_->setAccessibleName(QStringLiteral("Captured recipe is no longer in the library"));
    column->addWidget(orphaned_);

    if (first.showsNoVariables) {
        auto* none = fillWrappedText(QStringLiteral("This recipe has no variables. Open Session creates an editable "
                                                    "copy."),
                                     FillFonts::bodySmall(), FillColors::fg2, content);
        none->setObjectName(QStringLiteral("recipeFillNoVariables"));
        column->addWidget(none);
    }
    // A form's variables are those of its captured revision: built once.
    for (const RecipeFillPresentation::Variable& variable : first.variables) {
        column->addWidget(buildVariableBlock(variable.name, content));
    }

    column->addWidget(fillWrappedText(QStringLiteral("Values are inserted literally, including braces, backslashes "
                                                     "and shell punctuation. Opening a session does not run a "
                                                     "provider."),
                                      FillFonts::caption(), FillColors::fg2, content));
    column->addWidget(buildPreview(content));

    issue_ = new SelectableText(QString(), FillFonts::bodySmall(), FillColors::warning, content);
    issue_->setObjectName(QStringLiteral("recipeFillIssue"));
    issue_->setWordWrap(true);
    column->addWidget(issue_);
    column->addStretch(1);
    return content;
}

QWidget* RecipeFillView::buildVariableBlock(const QString& variable, QWidget* parent)
{
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("recipeFillVariable:") + variable);
    QVBoxLayout* column = fillColumn(block, 5);
    column->addWidget(new KitText(variable, FillFonts::labelMedium(), FillColors::fg1, block));

    auto* box = new RoundedSurface(block);
    box->setFill(FillColors::depth);
    box->setOutline(FillColors::fg4);
    box->setRadius(6);
    box->setFixedHeight(kValueBoxHeight);
    auto* inset = new QVBoxLayout(box);
    inset->setContentsMargins(6, 6, 6, 6);
    // Each editor writes its own variable; the form resets its issue.
    const std::weak_ptr<RecipeFillForm> weakForm = form_;
    auto* editor = new RecipeLiteralTextEditor(
        [weakForm, variable](const QString& text) {
            if (const std::shared_ptr<RecipeFillForm> form = weakForm.lock()) {
                form->setValue(variable, text);
            }
        },
        box);
    inset->addWidget(editor);
    box->setFocusProxy(editor->textView());
    editor->textView()->showLeaveKeysHint();
    rizidezaFocusRing(box, 6);
    column->addWidget(box);
    editors_.append(editor);

    auto* caption = new KitText(QString(), FillFonts::caption(), FillColors::fg2, block);
    column->addWidget(caption);
    byteCaptions_.append(caption);
    return block;
}

QWidget* RecipeFillView::buildPreview(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    QVBoxLayout* holderColumn = fillColumn(holder, 0);

    preview_ = new QWidget(holder);
    preview_->setObjectName(QStringLiteral("recipeFillPreview"));
    QVBoxLayout* column = fillColumn(preview_, 5);
    previewHeader_ = new KitText(QString(), FillFonts::labelMedium(), FillColors::fg1, preview_);
    previewHeader_->setObjectName(QStringLiteral("recipeFillPreviewHeader"));
    column->addWidget(previewHeader_);

    auto* box = new RoundedSurface(preview_);
    box->setFill(FillColors::depth);
    box->setRadius(6);
    box->setFixedHeight(kPreviewHeight);
    box->setAccessibleName(QStringLiteral("Filled recipe preview"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(box);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget();
    inner->setAutoFillBackground(false);
    auto* innerColumn = fillColumn(inner, 0);
    innerColumn->setContentsMargins(10, 10, 10, 10);
    previewText_ = new SelectableText(QString(), FillFonts::codeSmall(), FillColors::fg1, inner);
    previewText_->setObjectName(QStringLiteral("recipeFillPreviewText"));
    previewText_->setWordWrap(true);
    previewText_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    innerColumn->addWidget(previewText_);
    innerColumn->addStretch(1);
    scroll->setWidget(inner);
    boxLayout->addWidget(scroll);
    column->addWidget(box);

    previewCutNote_ = fillWrappedText(QString(), FillFonts::caption(), FillColors::fg2, preview_);
    previewCutNote_->setObjectName(QStringLiteral("recipeFillPreviewCut"));
    column->addWidget(previewCutNote_);
    holderColumn->addWidget(preview_);

    previewIssue_ = fillWrappedText(QString(), FillFonts::bodySmall(), FillColors::fg2, holder);
    previewIssue_->setObjectName(QStringLiteral("recipeFillPreviewIssue"));
    holderColumn->addWidget(previewIssue_);
    return holder;
}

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
    open_ = new StyledButton(QStringLiteral("Open Session"), std::make_unique<NeonButtonStyle>(FillColors::accentFill),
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
    for (qsizetype index = 0; index < editors_.size() && index < shown_.variables.size(); ++index) {
        const RecipeFillPresentation::Variable& variable = shown_.variables.at(index);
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

    preview_->setVisible(shown_.previewText.has_value());
    if (shown_.previewHeader) {
        previewHeader_->setText(*shown_.previewHeader);
    }
    if (shown_.previewText && previewText_->text() != *shown_.previewText) {
        previewText_->setText(*shown_.previewText);
    }
    showFillLine(*previewCutNote_, shown_.previewCutNote, QString());
    showFillLine(*previewIssue_, shown_.previewIssue, QStringLiteral("Recipe preview: "));
    showFillLine(*issue_, shown_.issue, QStringLiteral("Recipe fill error: "));

    open_->setEnabled(shown_.openEnabled);
}

void RecipeFillView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), FillColors::abyss.resolve(*this));
}

void RecipeFillView::keyPressEvent(QKeyEvent* event)
{
    if (!answerSheetKey(*this, *event, [this] { cancel_->click(); }, *open_)) {
        QWidget::keyPressEvent(event);
    }
}

void RecipeFillView::closeEvent(QCloseEvent* event)
{
    // The close the application sends as it quits goes through: quitting is
    // never refused.
    if (!event->spontaneous()) {
        QWidget::closeEvent(event);
        return;
    }
    // Closed by the window manager: the same as Cancel. The host takes the
    // sheet down once the form has gone.
    event->ignore();
    actions_.onCancel();
}

} // namespace scrivlet
