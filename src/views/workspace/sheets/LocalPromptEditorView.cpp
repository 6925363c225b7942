/*
 * Builds and drives the sheet in which a copied prompt is edited beside its fixed source,
 * compared, checked and saved as a new prompt or a new revision. Clicks and typed text go to the
 * controller or its current session, and their change signals come back to refresh(), which
 * rereads the state and decides what is shown and enabled. When the session changes,
 * followSession() has to run before refresh(), because it attaches the candidate's text editor and
 * clears the marks of which draft was last compared and checked. The comparison and the list of
 * warnings are built only while their disclosure is open, so opening one runs the same step as a
 * changed draft. While refresh() fills the widgets, refreshing_ keeps those updates from being
 * taken for typed notes.
 */
#include "views/workspace/sheets/LocalPromptEditorView.h"

#include "components/FocusRing.h"
#include "components/KitText.h"
#include "components/PlainKeys.h"
#include "components/RoundedSurface.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/TabOrder.h"
#include "components/editing/LocalPromptTextEditor.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "models/workspace/WorkspaceResults.h"
#include "services/workspace/sheets/LocalPromptSheetTexts.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/RecipeStore.h"
#include "views/workspace/run/RunRevisionPreview.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

namespace scrivlet {

namespace {

namespace Texts = LocalPromptSheetTexts;
using Metadata = LocalPromptDraft::Metadata;

// Source and candidate both take kPaneHeight less 12, so 210 gives each 198 pixels and the two
// panes line up. A note takes kNoteHeight less 8, so 70 gives 62. The other two are used whole:
// kComparisonHeight as a maximum, kLatestHeight as a fixed height.
constexpr int kPaneHeight = 210;
constexpr int kComparisonHeight = 180;
constexpr int kLatestHeight = 160;
constexpr int kNoteHeight = 70;

// A read-only, selectable, scrolling text in the code font: the source, the
// latest revision.
QPlainTextEdit* localReadOnlyText(const QString& accessibleName, int height)
{
    // Created without a parent, so the caller has to put the view into a layout or container that
    // takes it over.
    auto* view = new QPlainTextEdit;
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setUndoRedoEnabled(false);
    view->setFont(WorkspaceFonts::codeSmall());
    view->setFrameShape(QFrame::NoFrame);
    // An always visible bar keeps the text width constant, so lines do not wrap anew when longer
    // text starts to overflow the fixed height.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setFixedHeight(height);
    view->setAccessibleName(accessibleName);
    // The palette's base colour and the viewport's own fill both have to go before the surface
    // behind the text shows through.
    QPalette colours = view->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    view->setPalette(colours);
    view->viewport()->setAutoFillBackground(false);
    // Tab reaches it, for the keys that scroll and select.
    rizidezaFocusRing(view, 4);
    return view;
}

// Refreshing calls this whether or not the text changed. setPlainText would drop the reader's
// selection and scroll position, so text already given is skipped. On a new view the property is
// unset and reads as an empty string, which matches the view's empty content, so a first empty
// text needs no write.
void showPlainText(QPlainTextEdit& view, const QString& text)
{
    // The widget may turn line breaks into blocks; compare with what it was given.
    if (view.property("shownText").toString() != text) {
        view.setPlainText(text);
        view.setProperty("shownText", text);
    }
}

// Copies the set into the list type the preview columns take. A std::set iterates in ascending
// order without duplicates, so the list comes out sorted: {7, 2, 5} gives 2, 5, 7.
QList<qsizetype> changedIndexes(const std::set<qsizetype>& set)
{
    QList<qsizetype> list;
    list.reserve(qsizetype(set.size()));
    for (const qsizetype index : set) {
        list << index;
    }
    return list;
}

// The text as display rows without comparing: the preview's own split.
QStringList localDisplayLines(const QString& text)
{
    // The largest possible limit keeps the split from being refused for length. Should it still
    // give nothing, the whole text becomes a single row, so a column gets at least one row to
    // show.
    return WorkspaceRevisionPreview::lines(text, std::numeric_limits<qsizetype>::max()).value_or(QStringList{text});
}

} // namespace

// ---- disclosure ----

LocalPromptDisclosure::LocalPromptDisclosure(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), title_(title), toggle_(new QToolButton), content_(content)
{
    // The content is hidden directly rather than through setExpanded, so building a disclosure
    // emits no expandedChanged. Adding the toggle and the content to the column also hands both to
    // this widget.
    auto* column = sheetColumn(this, 0);
    toggle_->setAutoRaise(true);
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setFont(WorkspaceFonts::labelMedium());
    toggle_->setCursor(Qt::PointingHandCursor);
    connect(toggle_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
    rizidezaFocusRing(toggle_, 4);
    column->addWidget(toggle_, 0, Qt::AlignLeft);
    column->addWidget(content_);
    content_->setVisible(false);
    showTitle();
}

// Changes the label only; whether the content is open stays as it was, and showTitle picks the
// matching arrow again. The advisory group uses this to keep its warning count current while
// closed.
void LocalPromptDisclosure::setTitle(const QString& title)
{
    if (title_ != title) {
        title_ = title;
        showTitle();
    }
}

// Both the user's click and program code come through here. Setting the state it already has does
// nothing and emits nothing, which lets refresh() call it each time without setting off a rebuild.
void LocalPromptDisclosure::setExpanded(bool expanded)
{
    if (expanded_ == expanded) {
        return;
    }
    // The flag has to change before the signal goes out: the comparison and advisory slots ask
    // isExpanded() and would return without building anything if it still held the old value.
    expanded_ = expanded;
    content_->setVisible(expanded_);
    showTitle();
    Q_EMIT expandedChanged(expanded_);
}

void LocalPromptDisclosure::showTitle()
{
    toggle_->setText((expanded_ ? QStringLiteral("\u25BE  ") : QStringLiteral("\u25B8  ")) + title_);
    // The accessible name leaves out the arrow, so a screen reader speaks the title and not the
    // symbol in front of it.
    toggle_->setAccessibleName(title_);
}

// ---- sheet ----

LocalPromptEditorView::LocalPromptEditorView(LocalPromptEditorController& controller, std::function<void()> onClose,
                                             std::function<void()> onOpenWorkspace, QWidget* parent)
    : WorkspaceSheet(SheetLook::Dark, parent), controller_(controller), onClose_(std::move(onClose)),
      onOpenWorkspace_(std::move(onOpenWorkspace))
{
    setObjectName(QStringLiteral("localPromptSheet"));
    setFixedSize(kWidth, kHeight);
    QVBoxLayout* outer = layOutSheet(QStringLiteral("Edit a Copy"), 20);

    auto* header = new QHBoxLayout;
    header->addWidget(new KitText(QStringLiteral("Edit a Copy"), WorkspaceFonts::displaySmall(), WorkspaceColors::fg1), 0,
                      Qt::AlignBaseline);
    header->addStretch(1);
    header->addWidget(new KitText(QStringLiteral("Local editing"), WorkspaceFonts::caption(), WorkspaceColors::fg2), 0,
                      Qt::AlignBaseline);
    outer->addLayout(header);

    // Only the form scrolls. The header and the action row are added to the outer layout, so Save
    // and Close stay in view however long the page grows.
    scroll_ = sheetScrollArea();
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* page = new QWidget;
    auto* column = sheetColumn(page, 16);
    // The two question cards come first on the page, above the editing sections. Every section is
    // built once here, and refresh() later only shows, hides and fills them; editing_ and noCopy_
    // take turns depending on whether a session exists.
    column->addWidget(buildPendingCard());
    column->addWidget(buildConfirmationCard());
    editing_ = buildEditingSections();
    column->addWidget(editing_);
    noCopy_ = sheetText(
        QStringLiteral("No local copy is open. Choose a literal prompt in the library to edit a copy."),
        WorkspaceFonts::bodySmall(), WorkspaceColors::fg2);
    column->addWidget(noCopy_);
    column->addWidget(buildStatus());
    column->addWidget(buildStorageStatus());
    column->addStretch(1);
    scrollForm(*scroll_, page);
    outer->addWidget(scroll_, 1);
    outer->addWidget(buildActions());
    // Tab reads the sheet as laid out, whatever it shows and hides.
    keepTabOrderByLayout(*this);

    // On a session change the new session has to be followed first. The refresh after it would
    // otherwise fill counters and panes while the candidate container still lacked the new
    // session's editor, and the old draft's comparison marks would still stand.
    connect(&controller_, &LocalPromptEditorController::changed, this, [this](LocalPromptEditorController::Field field) {
        if (field == LocalPromptEditorController::Field::Session) {
            followSession();
        }
        refresh();
    });
    // Both stores can change health without the controller reporting a change, and saving,
    // discarding and the storage lines depend on it, so each signal leads to a full refresh.
    connect(&controller_.store(), &LocalPromptDraftStore::storageHealthChanged, this, &LocalPromptEditorView::refresh);
    connect(&controller_.recipeStore(), &RecipeStore::storageHealthChanged, this, &LocalPromptEditorView::refresh);
    // Read once, at construction: it records why the sheet came up. A pending source that turns up
    // later, while a copy is already being edited, leaves it false, so cancelling that question
    // does not close the sheet.
    opensOnPendingQuestion_ = controller_.pendingSource().has_value();
    // The signals connected above report only later changes, so the state present at opening is
    // taken in by hand, in the same order.
    followSession();
    refresh();
}

// Offers Close as the fallback only while a copy is open; without a session there is none to offer
// and the result is null.
QWidget* LocalPromptEditorView::keysFallback() const
{
    return controller_.session() ? close_ : nullptr;
}

LocalPromptEditorView::~LocalPromptEditorView() = default;

// Looks the editor up each time instead of keeping a pointer, so a replaced editor leaves no stale
// one behind. Only direct children of the container count, and the result is null when none is
// attached, as before the first session.
SessionTextView* LocalPromptEditorView::candidateEditor() const
{
    return candidateContainer_->findChild<SessionTextView*>(QString(), Qt::FindDirectChildrenOnly);
}

// isVisibleTo(this) asks whether the card would show once the sheet does. Plain isVisible() would
// be false for a sheet not yet on screen, and the question's button would be missed during
// opening.
QWidget* LocalPromptEditorView::pendingQuestionButton() const
{
    return pendingCard_->isVisibleTo(this) ? cancelPending_ : nullptr;
}

QWidget* LocalPromptEditorView::buildPendingCard()
{
    auto* content = new QWidget;
    auto* column = sheetColumn(content, 8);
    column->setContentsMargins(12, 12, 12, 12);
    column->addWidget(sheetText(QStringLiteral("A local draft already exists"), WorkspaceFonts::labelLarge(),
                                WorkspaceColors::fg1));
    pendingMessage_ = sheetText(QString(), WorkspaceFonts::bodySmall(), WorkspaceColors::fg2);
    column->addWidget(pendingMessage_);
    auto* row = new QHBoxLayout;
    resume_ = sheetButton<SurfaceButtonStyle>(QStringLiteral("Resume Existing Copy"));
    connect(resume_, &QAbstractButton::clicked, this, [this] { controller_.resumeExisting(); });
    replace_ = sheetButton<SurfaceButtonStyle>(QStringLiteral("Replace with Selected Copy\u2026"));
    connect(replace_, &QAbstractButton::clicked, this, [this] { controller_.requestReplacePendingSource(); });
    cancelPending_ = sheetButton<GhostButtonStyle>(QStringLiteral("Cancel"));
    // The pending source is dropped before the close callback runs, so whatever the callback does
    // already finds the question gone. If the sheet was opened for another reason, only the card
    // disappears and editing goes on.
    connect(cancelPending_, &QAbstractButton::clicked, this, [this] {
        controller_.cancelPendingSource();
        // The sheet came up only to ask: cancelled, it goes, and the keys go
        // back to what asked for another copy, never into the copy kept.
        if (opensOnPendingQuestion_ && onClose_) {
            onClose_();
        }
    });
    row->addWidget(resume_, 0, Qt::AlignVCenter);
    row->addWidget(replace_, 0, Qt::AlignVCenter);
    row->addWidget(cancelPending_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addLayout(row);
    pendingCard_ = new GlassCard(content, WorkspaceColors::glassBorder, 6);
    pendingCard_->setObjectName(QStringLiteral("localPendingSourceCard"));
    return pendingCard_;
}

// One card serves each kind of question: its title, message and action label are empty here and
// filled by refresh() from the controller's current confirmation.
QWidget* LocalPromptEditorView::buildConfirmationCard()
{
    auto* content = new QWidget;
    auto* column = sheetColumn(content, 8);
    column->setContentsMargins(12, 12, 12, 12);
    confirmationTitle_ = sheetText(QString(), WorkspaceFonts::labelLarge(), WorkspaceColors::fg1);
    column->addWidget(confirmationTitle_);
    confirmationMessage_ = sheetSelectableText(WorkspaceFonts::bodySmall(), WorkspaceColors::fg2);
    column->addWidget(confirmationMessage_);
    auto* row = new QHBoxLayout;
    confirm_ = sheetButton<SurfaceButtonStyle>(QString());
    // The confirmation is read at the moment of the click, and its id goes along with the answer,
    // which ties the answer to one particular question. If none stands any more, the click does
    // nothing. Cancel works the same way.
    connect(confirm_, &QAbstractButton::clicked, this, [this] {
        if (const auto& shown = controller_.confirmation()) {
            controller_.confirm(shown->id);
        }
    });
    markConsequential(*confirm_);
    cancelConfirmation_ = sheetButton<GhostButtonStyle>(QStringLiteral("Cancel"));
    connect(cancelConfirmation_, &QAbstractButton::clicked, this, [this] {
        if (const auto& shown = controller_.confirmation()) {
            controller_.cancelConfirmation(shown->id);
        }
    });
    row->addWidget(confirm_, 0, Qt::AlignVCenter);
    row->addWidget(cancelConfirmation_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addLayout(row);
    confirmationCard_ = new GlassCard(content, WorkspaceColors::warning, 6);
    confirmationCard_->setObjectName(QStringLiteral("localConfirmationCard"));
    confirmationCard_->setAccessibleName(QStringLiteral("Local copy confirmation"));
    return confirmationCard_;
}

// Everything that needs an open copy lives in this one widget, so refresh() can show or hide it in
// a single call. The fields start empty, and refreshDraft() fills them once there is a session.
QWidget* LocalPromptEditorView::buildEditingSections()
{
    auto* sections = new QWidget;
    auto* column = sheetColumn(sections, 16);

    auto* panes = new QWidget;
    auto* panesColumn = sheetColumn(panes, 8);
    copiedFrom_ = sheetText(QString(), WorkspaceFonts::bodySmall(), WorkspaceColors::fg2);
    panesColumn->addWidget(copiedFrom_);
    sourceTopic_ = sheetText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2);
    panesColumn->addWidget(sourceTopic_);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);

    auto* sourcePane = new QWidget;
    auto* sourceColumn = sheetColumn(sourcePane, 6);
    sourceColumn->addWidget(new KitText(QStringLiteral("Source \u00B7 immutable snapshot"), WorkspaceFonts::labelMedium(),
                                        WorkspaceColors::fg1));
    sourceText_ = localReadOnlyText(QStringLiteral("Immutable source prompt"), kPaneHeight - 12);
    sourceColumn->addWidget(sheetWell(sourceText_, 6, false));
    sourceCounter_ = new KitText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2);
    sourceColumn->addWidget(sourceCounter_);
    row->addWidget(sourcePane, 1, Qt::AlignTop);

    auto* candidatePane = new QWidget;
    auto* candidateColumn = sheetColumn(candidatePane, 6);
    candidateColumn->addWidget(new KitText(QStringLiteral("Candidate \u00B7 editable copy"),
                                           WorkspaceFonts::labelMedium(), WorkspaceColors::fg1));
    // Stays empty until followSession() attaches an editor bound to the session. The height sits
    // on the container, so the pane keeps its size while editors come and go.
    candidateContainer_ = new QWidget;
    candidateContainer_->setFixedHeight(kPaneHeight - 12);
    candidateColumn->addWidget(sheetWell(candidateContainer_, 6, true));
    candidateCounter_ = new KitText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2);
    candidateColumn->addWidget(candidateCounter_);
    row->addWidget(candidatePane, 1, Qt::AlignTop);
    panesColumn->addLayout(row);

    panesColumn->addWidget(sheetText(QStringLiteral("Closing keeps this draft. An empty candidate can be edited and "
                                                    "copied, but cannot be saved as a prompt."),
                                     WorkspaceFonts::caption(), WorkspaceColors::fg2));
    inputIssue_ = sheetSelectableText(WorkspaceFonts::bodySmall(), WorkspaceColors::warning);
    panesColumn->addWidget(inputIssue_);
    column->addWidget(panes);

    notesGroup_ = new LocalPromptDisclosure(QStringLiteral("Optional notes \u00B7 do not change the candidate"),
                                            buildNotes());
    column->addWidget(notesGroup_);
    comparisonGroup_ = new LocalPromptDisclosure(QStringLiteral("Compare source and candidate"), buildComparison());
    // Opening the group has to trigger the build, since refreshComparison() returns early while it
    // is closed. Closing also calls it, and then it returns at once.
    connect(comparisonGroup_, &LocalPromptDisclosure::expandedChanged, this, [this] { refreshComparison(); });
    column->addWidget(comparisonGroup_);

    auto* advisoryContent = new QWidget;
    auto* advisoryColumn = sheetColumn(advisoryContent, 0, 8);
    // The list is a widget with a layout of its own because refreshAdvisoryList() empties that
    // layout completely before refilling it; anything else placed in it would be deleted too.
    advisoryList_ = new QWidget;
    sheetColumn(advisoryList_, 8);
    advisoryColumn->addWidget(advisoryList_);
    // The title starts at zero warnings and gets its real count when the first draft has been
    // checked, even if the group is never opened.
    advisoryGroup_ = new LocalPromptDisclosure(Texts::advisoryTitle(0), advisoryContent);
    connect(advisoryGroup_, &LocalPromptDisclosure::expandedChanged, this, [this] { refreshAdvisoryList(); });
    column->addWidget(advisoryGroup_);

    column->addWidget(buildSaveFields());
    appendGroup_ = new LocalPromptDisclosure(QStringLiteral("Save as New Revision (optional)"),
                                             buildAppendControls());
    column->addWidget(appendGroup_);
    return sections;
}

QWidget* LocalPromptEditorView::buildNotes()
{
    auto* notes = new QWidget;
    auto* column = sheetColumn(notes, 10, 8);
    column->addWidget(sheetText(QStringLiteral("These are your notes only. The explicit source Y enables a literal, "
                                               "case-insensitive mention check."),
                                WorkspaceFonts::caption(), WorkspaceColors::fg2));
    // Builds a one-line note field. The pointer to member says which Metadata entry the field
    // edits, and the two reference parameters store the created widgets in this view's members, so
    // Target X and Source Y share one recipe and differ only in the arguments.
    const auto subjectField = [this](const QString& title, std::optional<QString> Metadata::*field, QLineEdit*& edit,
                                     KitText*& counter) {
        auto* box = new QWidget;
        auto* boxColumn = sheetColumn(box, 4);
        boxColumn->addWidget(new KitText(title, WorkspaceFonts::labelMedium(), WorkspaceColors::fg1));
        edit = new QLineEdit;
        edit->setPlaceholderText(title);
        edit->setAccessibleName(title);
        // textEdited fires for the user's typing but not for setText, so a value written by
        // refreshDraft() does not come back as an edit.
        connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) { setNote(field, text); });
        boxColumn->addWidget(edit);
        counter = new KitText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2);
        boxColumn->addWidget(counter);
        return box;
    };
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(subjectField(QStringLiteral("Target X (optional)"), &Metadata::targetX, targetX_, targetXCounter_),
                   1, Qt::AlignTop);
    row->addWidget(subjectField(QStringLiteral("Source Y (optional)"), &Metadata::sourceY, sourceY_, sourceYCounter_),
                   1, Qt::AlignTop);
    column->addLayout(row);
    // The multi-line counterpart of subjectField. Its editor reports through a callback rather
    // than a Qt signal, and setNote() ignores what arrives during a refresh.
    const auto noteField = [this](const QString& title, std::optional<QString> Metadata::*field,
                                  RecipeLiteralTextEditor*& edit, KitText*& counter) {
        auto* box = new QWidget;
        auto* boxColumn = sheetColumn(box, 4);
        boxColumn->addWidget(new KitText(title, WorkspaceFonts::labelMedium(), WorkspaceColors::fg1));
        // The note's own text, never the widget's: line breaks, U+2028 and
        // U+00A0 stay as typed.
        edit = new RecipeLiteralTextEditor([this, field](const QString& text) { setNote(field, text); },
                                           controller_.clock());
        edit->textView()->setFont(WorkspaceFonts::bodySmall());
        edit->textView()->setColors(ScrivletWorkspaceTheme::editorColors);
        edit->setFixedHeight(kNoteHeight - 8);
        RoundedSurface* well = sheetWell(edit, 4, true);
        // The well is larger than the text inside it. With the text view as focus proxy, focus
        // given to the frame lands in the text.
        well->setFocusProxy(edit->textView());
        rizidezaFocusRing(well, 6);
        boxColumn->addWidget(well);
        counter = new KitText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2);
        boxColumn->addWidget(counter);
        return box;
    };
    column->addWidget(noteField(QStringLiteral("Context (optional)"), &Metadata::context, context_, contextCounter_));
    column->addWidget(noteField(QStringLiteral("Keep constraints (optional)"), &Metadata::keepConstraints,
                                keepConstraints_, keepConstraintsCounter_));
    return notes;
}

// Builds the two columns empty; refreshComparison() fills them. The fallback line is shown only
// when the preview gives up comparing, and it spells out the 2000-line limit, so changing that
// limit in the preview means changing this text as well.
QWidget* LocalPromptEditorView::buildComparison()
{
    auto* comparison = new QWidget;
    auto* column = sheetColumn(comparison, 8, 8);
    comparisonFallback_ = sheetText(
        QStringLiteral("Large prompt: plain side-by-side comparison (over 2000 combined lines)."),
        WorkspaceFonts::caption(), WorkspaceColors::fg2);
    column->addWidget(comparisonFallback_);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    sourceColumn_ = new RevisionPreviewColumn(QStringLiteral("Source \u00B7 removed lines"),
                                              QStringLiteral("Highlighted"), WorkspaceColors::error);
    sourceColumn_->setMaximumTextHeight(kComparisonHeight);
    candidateColumn_ = new RevisionPreviewColumn(QStringLiteral("Candidate \u00B7 added lines"),
                                                 QStringLiteral("Highlighted"), WorkspaceColors::signal);
    candidateColumn_->setMaximumTextHeight(kComparisonHeight);
    row->addWidget(sourceColumn_, 1, Qt::AlignTop);
    row->addWidget(candidateColumn_, 1, Qt::AlignTop);
    column->addLayout(row);
    return comparison;
}

QWidget* LocalPromptEditorView::buildSaveFields()
{
    auto* fields = new QWidget;
    auto* column = sheetColumn(fields, 6);
    column->addWidget(sheetText(QStringLiteral("Save as New Prompt"), WorkspaceFonts::labelLarge(), WorkspaceColors::fg1));
    column->addWidget(sheetText(QStringLiteral("Creates a separate literal prompt and keeps this draft and its notes."),
                                WorkspaceFonts::caption(), WorkspaceColors::fg2));
    column->addWidget(sheetText(QStringLiteral("Saves never resume automatically. After an interrupted save, inspect "
                                               "library revisions before explicitly saving again."),
                                WorkspaceFonts::caption(), WorkspaceColors::fg2));
    // Name and topic share a widget of their own so that one setEnabled call closes both during a
    // save, and so that refresh() can ask whether the focus lies inside it.
    saveFieldsRow_ = new QWidget;
    auto* row = new QHBoxLayout(saveFieldsRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    name_ = new QLineEdit;
    name_->setPlaceholderText(QStringLiteral("New prompt name"));
    name_->setAccessibleName(QStringLiteral("New prompt name"));
    // Only typed changes are sent on. refresh() writes the controller's name and topic back into
    // these fields, and with textEdited that does not echo into the controller.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { controller_.setName(text); });
    topic_ = new QLineEdit;
    topic_->setPlaceholderText(QStringLiteral("Topic (optional)"));
    topic_->setAccessibleName(QStringLiteral("Saved prompt topic"));
    connect(topic_, &QLineEdit::textEdited, this, [this](const QString& text) { controller_.setTopic(text); });
    row->addWidget(name_, 1, Qt::AlignVCenter);
    row->addWidget(topic_, 1, Qt::AlignVCenter);
    column->addWidget(saveFieldsRow_);
    column->addWidget(sheetText(QStringLiteral("Name: 80 characters / 320 UTF-8 bytes. Topic: 128 characters / 512 "
                                               "UTF-8 bytes."),
                                WorkspaceFonts::caption(), WorkspaceColors::fg2));
    return fields;
}

QWidget* LocalPromptEditorView::buildAppendControls()
{
    auto* controls = new QWidget;
    auto* column = sheetColumn(controls, 8, 8);
    appendHelp_ = sheetText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2);
    column->addWidget(appendHelp_);
    auto* row = new QHBoxLayout;
    inspectLatest_ = sheetButton<SurfaceButtonStyle>(QStringLiteral("Inspect Latest"));
    // The wish to see the revision is recorded before it is requested. The group stays hidden
    // until a snapshot exists, and when one arrives refresh() opens the group according to
    // showsLatest_.
    connect(inspectLatest_, &QAbstractButton::clicked, this, [this] {
        showsLatest_ = true;
        latestGroup_->setExpanded(true);
        controller_.inspectLatest();
    });
    refreshLatest_ = sheetButton<SurfaceButtonStyle>(QStringLiteral("Refresh Latest\u2026"));
    connect(refreshLatest_, &QAbstractButton::clicked, this, [this] { controller_.refreshLatest(); });
    append_ = sheetButton<SurfaceButtonStyle>(QStringLiteral("Save as New Revision\u2026"));
    // This only asks: requestAppend() leads to a confirmation, and nothing is appended until that
    // is answered. The button also needs a known latest revision, which refresh() checks.
    connect(append_, &QAbstractButton::clicked, this, [this] { controller_.requestAppend(); });
    row->addWidget(inspectLatest_, 0, Qt::AlignVCenter);
    row->addWidget(refreshLatest_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(append_, 0, Qt::AlignVCenter);
    column->addLayout(row);

    loadingLatest_ = new QWidget;
    auto* loadingRow = new QHBoxLayout(loadingLatest_);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    loadingRow->setSpacing(8);
    loadingRow->addWidget(new NeonSpinner, 0, Qt::AlignVCenter);
    loadingRow->addWidget(new KitText(QStringLiteral("Loading latest revision\u2026"), WorkspaceFonts::caption(),
                                      WorkspaceColors::fg2),
                          0, Qt::AlignVCenter);
    loadingRow->addStretch(1);
    column->addWidget(loadingLatest_);
    latestIssue_ = sheetSelectableText(WorkspaceFonts::bodySmall(), WorkspaceColors::warning);
    column->addWidget(latestIssue_);
    latestLine_ = sheetText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2);
    column->addWidget(latestLine_);
    auto* latestContent = new QWidget;
    auto* latestColumn = sheetColumn(latestContent, 0, 6);
    latestText_ = localReadOnlyText(QStringLiteral("Read-only latest source revision"), kLatestHeight);
    latestColumn->addWidget(latestText_);
    latestGroup_ = new LocalPromptDisclosure(QStringLiteral("Latest revision \u00B7 read only"), latestContent);
    // Remembers the reader's own opening and closing. Without it, the next refresh would put the
    // group back to the older value of showsLatest_ and undo the click.
    connect(latestGroup_, &LocalPromptDisclosure::expandedChanged, this,
            [this](bool expanded) { showsLatest_ = expanded; });
    column->addWidget(latestGroup_);
    return controls;
}

// The issue, the notice and the saved line share one parent on purpose: refresh() scrolls to
// issue_->parentWidget(), which brings a new answer into view whichever of the lines carries it.
QWidget* LocalPromptEditorView::buildStatus()
{
    auto* status = new QWidget;
    auto* column = sheetColumn(status, 6);
    issue_ = sheetSelectableText(WorkspaceFonts::bodySmall(), WorkspaceColors::warning);
    column->addWidget(issue_);
    notice_ = sheetSelectableText(WorkspaceFonts::bodySmall(), WorkspaceColors::fg2);
    column->addWidget(notice_);
    savedLine_ = sheetText(QStringLiteral("This draft generation was saved. The local draft and notes remain "
                                          "available."),
                           WorkspaceFonts::bodySmall(), WorkspaceColors::signal);
    column->addWidget(savedLine_);
    return status;
}

QWidget* LocalPromptEditorView::buildStorageStatus()
{
    storageStatus_ = new QWidget;
    storageStatus_->setAccessibleName(QStringLiteral("Local draft and library storage status"));
    auto* column = sheetColumn(storageStatus_, 6);
    draftStorage_ = sheetText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2);
    column->addWidget(draftStorage_);
    storageIssue_ = sheetSelectableText(WorkspaceFonts::bodySmall(), WorkspaceColors::warning);
    column->addWidget(storageIssue_);
    // Retry and Reset sit in one container because refresh() hides them together when there is no
    // storage issue and disables them together during a save.
    storageButtons_ = new QWidget;
    auto* row = new QHBoxLayout(storageButtons_);
    row->setContentsMargins(0, 0, 0, 0);
    retryStorage_ = sheetButton<SurfaceButtonStyle>(QStringLiteral("Retry Draft Storage"));
    connect(retryStorage_, &QAbstractButton::clicked, this, [this] { controller_.retryStorage(); });
    reset_ = sheetButton<SurfaceButtonStyle>(QStringLiteral("Reset with Backup\u2026"));
    connect(reset_, &QAbstractButton::clicked, this, [this] { controller_.requestReset(); });
    row->addWidget(retryStorage_, 0, Qt::AlignVCenter);
    row->addWidget(reset_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addWidget(storageButtons_);
    libraryLine_ = sheetText(QString(), WorkspaceFonts::caption(), WorkspaceColors::warning);
    column->addWidget(libraryLine_);
    return storageStatus_;
}

QWidget* LocalPromptEditorView::buildActions()
{
    auto* actions = new QWidget;
    auto* column = sheetColumn(actions, 8);
    // Sits outside the scroll area, above the buttons, so a running save is visible from anywhere
    // on the page. It is only a sign: the candidate stays editable meanwhile, while the save
    // fields and several buttons are switched off in refresh().
    saving_ = new QWidget;
    auto* savingRow = new QHBoxLayout(saving_);
    savingRow->setContentsMargins(0, 0, 0, 0);
    savingRow->setSpacing(8);
    savingRow->addWidget(new NeonSpinner, 0, Qt::AlignVCenter);
    savingRow->addWidget(new KitText(QStringLiteral("Saving\u2026 You can keep editing. Closing does not cancel a "
                                                    "submitted save."),
                                     WorkspaceFonts::caption(), WorkspaceColors::fg2),
                         0, Qt::AlignVCenter);
    savingRow->addStretch(1);
    column->addWidget(saving_);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    copy_ = sheetButton<SurfaceButtonStyle>(QStringLiteral("Copy Candidate"));
    connect(copy_, &QAbstractButton::clicked, this, [this] { controller_.copyCandidate(); });
    open_ = sheetButton<SurfaceButtonStyle>(QStringLiteral("Open in Workspace"));
    // Both callbacks given to the constructor are optional, so an empty one makes its button do
    // nothing; calling an empty std::function would throw.
    connect(open_, &QAbstractButton::clicked, this, [this] {
        if (onOpenWorkspace_) {
            onOpenWorkspace_();
        }
    });
    discard_ = sheetButton<GhostButtonStyle>(QStringLiteral("Discard\u2026"));
    connect(discard_, &QAbstractButton::clicked, this, [this] { controller_.requestDiscard(); });
    close_ = sheetButton<GhostButtonStyle>(QStringLiteral("Close"));
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (onClose_) {
            onClose_();
        }
    });
    save_ = sheetButton<NeonButtonStyle>(QStringLiteral("Save as New Prompt"), WorkspaceColors::accentFill);
    connect(save_, &QAbstractButton::clicked, this, [this] { controller_.saveAsNew(); });
    for (StyledButton* button : {copy_, open_, discard_}) {
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    row->addWidget(close_, 0, Qt::AlignVCenter);
    row->addWidget(save_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    return actions;
}

// Moves the view from the session it watched to the controller's current one. The signal
// connections are made here, once per session, so they do not pile up with each refresh.
void LocalPromptEditorView::followSession()
{
    LocalPromptEditorSession* session = controller_.session().get();
    // Ends here if the session is unchanged. Attaching again would also connect its signals a
    // second time, and each edit would then refresh twice.
    if (watched_ == session) {
        return;
    }
    if (watched_) {
        // Cuts only the connections from the old session to this view. A late change in a session
        // no longer shown must not refresh the sheet.
        watched_->disconnect(this);
    }
    watched_ = session;
    // Forgets which draft the comparison and the checks were made for, so the first refresh of the
    // new session works them out anew, even if its draft has the same id and generation as the one
    // before.
    comparedDraft_.reset();
    checkedDraft_.reset();
    if (!session) {
        return;
    }
    SessionTextView* candidate = LocalPromptTextEditor::attach(candidateContainer_, *session);
    // Resuming this copy opens it to edit: the keys go to its text.
    setKeysAfter(*resume_, *candidate);
    candidate->setColors(ScrivletWorkspaceTheme::editorColors);
    candidate->showLeaveKeysHint();
    rizidezaFocusRing(candidate, 4);
    connect(session, &LocalPromptEditorSession::draftChanged, this, &LocalPromptEditorView::refresh);
    connect(session, &LocalPromptEditorSession::inputIssueChanged, this, &LocalPromptEditorView::refresh);
}

// Writes one typed note into the session. It starts from a copy of the draft's metadata and
// replaces just the entry the pointer names, so the other three notes go back unchanged.
void LocalPromptEditorView::setNote(std::optional<QString> Metadata::*field, const QString& text)
{
    LocalPromptEditorSession* session = controller_.session().get();
    // During a refresh the fields are being filled from the draft. A callback raised by that must
    // not be stored as typing, nor start another refresh from within the first.
    if (!session || refreshing_) {
        return;
    }
    Metadata notes = session->draft().metadata;
    // An emptied field is stored as absent rather than as an empty string: typing "a" stores "a",
    // and deleting it again stores nullopt.
    notes.*field = text.isEmpty() ? std::nullopt : std::optional(text);
    session->updateMetadata(notes);
    // A refused note reads back the last accepted one.
    refresh();
}

// Brings the sheet in line with the controller, the session and the stores. It can be called at
// any time and any number of times, because the helpers skip work already done. There is no return
// between setting and clearing refreshing_; an early one would leave the flag set, and setNote()
// would then ignore typing for good.
void LocalPromptEditorView::refresh()
{
    refreshing_ = true;
    const LocalPromptEditorController& editor = controller_;
    const std::shared_ptr<LocalPromptEditorSession>& session = editor.session();

    pendingCard_->setVisible(editor.pendingSource().has_value());
    if (editor.pendingSource()) {
        pendingMessage_->setText(Texts::pendingSourceMessage(editor.pendingSource()->sourceName));
    }
    confirmationCard_->setVisible(editor.confirmation().has_value());
    if (const auto& shown = editor.confirmation()) {
        confirmationTitle_->setText(shown->title);
        confirmationMessage_->setText(shown->message);
        confirm_->setTitle(shown->actionTitle);
    }
    const std::optional<Uuid> asking =
        editor.confirmation() ? std::optional(editor.confirmation()->id) : std::nullopt;
    // Comparing ids makes this run once per question, not on each refresh while it stands. A
    // second question replacing the first has a new id and is brought into view again.
    if (asking && asking != shownConfirmationID_ && isVisible()) {
        // Asked from a button further down the sheet: the question comes
        // into view, once laid out, with the keys on its Cancel, since each
        // answer appends, discards or resets for good. One still asked when
        // the sheet opens again leaves the keys where it opens.
        QTimer::singleShot(0, this, [this] {
            // By the time the timer fires the question may already be answered and its card
            // hidden, so this is checked again. With this view as the timer's context, the call is
            // dropped if the view is destroyed first.
            if (confirmationCard_->isVisible()) {
                revealInScrollArea(*confirmationCard_, 0);
                askOnCancel(*cancelConfirmation_, *confirm_);
            }
        });
    }
    // Stored even when the sheet is hidden or nothing is asked. Going back to nullopt after an
    // answer keeps the record in step with what the card shows.
    shownConfirmationID_ = asking;
    editing_->setVisible(session != nullptr);
    noCopy_->setVisible(session == nullptr);
    if (session) {
        refreshDraft();
    }

    const bool pending = editor.isPending();
    const bool canPersist = editor.recipeStore().canPersist();
    // Takes a copy of the draft, or nothing without a session, so the rule for closing the save
    // buttons covers a missing copy too.
    const std::optional<LocalPromptDraft> draft = session ? std::optional(session->draft()) : std::nullopt;
    const bool saveClosed = Texts::saveDisabled(pending, canPersist, draft);

    showFieldText(*name_, editor.name());
    showFieldText(*topic_, editor.topic());
    // Saved by Return in the name or the topic, which are off while it
    // writes: the keys wait for the field rather than pass on to a button.
    if (QWidget* focused = focusWidget(); pending && saveFieldsRow_->isEnabled() && focused &&
                                          saveFieldsRow_->isAncestorOf(focused)) {
        // Has to come before the row is disabled, since Qt moves the focus away from a widget that
        // gets disabled. The isEnabled() test limits it to the refresh in which the save starts;
        // later ones find the row already off.
        keysWaitFor(*this, *focused);
    }
    saveFieldsRow_->setEnabled(!pending);
    if (draft) {
        appendHelp_->setText(Texts::appendHelp(draft->sourceName));
    }
    inspectLatest_->setEnabled(!pending && !editor.isLoadingLatest());
    refreshLatest_->setEnabled(!pending && !editor.isLoadingLatest());
    // Appending needs more than saving as new: the latest revision must have been looked at, so
    // that there is an expected id, and must not be loading. A draft already saved as a new prompt
    // can still be appended, since isSavedAsNew() is not asked here.
    append_->setEnabled(!saveClosed && editor.expectedLatestRevisionID() && !editor.isLoadingLatest());
    loadingLatest_->setVisible(editor.isLoadingLatest());
    showSheetLine(*latestIssue_, editor.latestIssue() ? std::optional(Texts::saveIssueGuidance(*editor.latestIssue()))
                                                 : std::nullopt);
    showSheetLine(*latestLine_, Texts::latestSection(editor.latestSnapshot(), editor.expectedLatestRevisionID()));
    latestGroup_->setVisible(editor.latestSnapshot().has_value());
    if (editor.latestSnapshot()) {
        showPlainText(*latestText_, editor.latestSnapshot()->revision.templateText);
    }
    // The content follows showsLatest_ even while the group itself is hidden. If this changes the
    // state, the signal only writes the same value back to showsLatest_, so nothing loops.
    latestGroup_->setExpanded(showsLatest_);

    const std::optional<QString> issueText =
        editor.issue() ? std::optional(Texts::saveIssueGuidance(*editor.issue())) : std::nullopt;
    // What an action answers ("Saved revision 3…", "Candidate copied.") comes into view when it is new.
    const auto isNew = [](const SelectableText& line, const std::optional<QString>& text) {
        return text && (line.isHidden() || line.text() != *text);
    };
    // Worked out before the two lines are updated. Afterwards each would already show its new
    // text, and nothing would ever count as new.
    const bool answered = isNew(*issue_, issueText) || isNew(*notice_, editor.notice());
    showSheetLine(*issue_, issueText);
    issue_->setAccessibleName(issueText ? QStringLiteral("Local copy save issue: ") + *issueText : QString());
    showSheetLine(*notice_, editor.notice());
    if (answered) {
        revealWhenLaidOut(*issue_->parentWidget());
    }
    savedLine_->setVisible(editor.savedCurrentGeneration());

    const StorageHealth& health = editor.store().storageHealth();
    draftStorage_->setText(Texts::draftStorageStatus(health));
    draftStorage_->setColor(health.issue() ? WorkspaceColors::warning : WorkspaceColors::fg2);
    // An issue the controller reports takes precedence, and the store's own health is the
    // fallback. With both present, only the controller's is explained.
    const std::optional<StorageIssue> storage = editor.storageIssue() ? editor.storageIssue() : health.issue();
    showSheetLine(*storageIssue_, storage ? std::optional(Texts::storageGuidance(*storage)) : std::nullopt);
    // Without a file to write (no data folder, or a read-only one) neither a
    // retry nor a reset can write anything: neither is offered.
    storageButtons_->setVisible(storage.has_value() && health.mode() != StorageHealth::Mode::MemoryOnly);
    storageButtons_->setEnabled(!pending);
    // Shown only when the library cannot be written. The library's own recovery advice is used if
    // it has some, otherwise the general sentence. This is separate from the draft's storage
    // above: either can fail alone.
    showSheetLine(*libraryLine_,
             canPersist ? std::nullopt
                        : std::optional(editor.recipeStore().recoveryGuidance().value_or(
                              QStringLiteral("Library storage is unavailable. Copy your candidate or repair storage "
                                             "before saving."))));

    saving_->setVisible(pending);
    // Copying and opening need only a session. They stay available during a save and when storage
    // fails, so the candidate can still be taken elsewhere.
    copy_->setEnabled(session != nullptr);
    open_->setEnabled(session != nullptr);
    // A write-protected draft file is replaced only by a reset behind a backup.
    discard_->setEnabled(session != nullptr && !pending && !editor.store().isWriteProtected());
    // Saved as a prompt already: the same save is not offered again, and
    // Return answers Close, the next step.
    save_->setEnabled(!saveClosed && !editor.isSavedAsNew());
    refreshing_ = false;
}

// Fills everything that depends on the draft. It dereferences the session without a test, so it
// may be called only when there is one, as refresh() ensures.
void LocalPromptEditorView::refreshDraft()
{
    const LocalPromptDraft& draft = controller_.session()->draft();
    copiedFrom_->setText(Texts::copiedFrom(draft));
    showSheetLine(*sourceTopic_,
             draft.source.topic ? std::optional(QStringLiteral("Source topic: ") + *draft.source.topic) : std::nullopt);
    showPlainText(*sourceText_, draft.source.templateText);
    // The source gets a count without a limit, as it cannot be edited here; the candidate's count
    // is set against kCandidateBytes.
    sourceCounter_->setText(Texts::byteCounter(draft.source.templateText, std::nullopt));
    candidateCounter_->setText(Texts::byteCounter(draft.candidate, LocalPromptDraft::kCandidateBytes));
    const std::optional<LocalPromptDraftIssue> input = controller_.session()->inputIssue();
    const std::optional<QString> inputText = input ? std::optional(Texts::inputGuidance(*input)) : std::nullopt;
    showSheetLine(*inputIssue_, inputText);
    inputIssue_->setAccessibleName(inputText ? QStringLiteral("Local copy input issue: ") + *inputText : QString());

    const Metadata& notes = draft.metadata;
    // A missing note is shown as an empty field, the reverse of setNote(), which turns an empty
    // field into a missing note.
    showFieldText(*targetX_, notes.targetX.value_or(QString()));
    showFieldText(*sourceY_, notes.sourceY.value_or(QString()));
    // Another draft's notes come with an undo history of their own.
    const QString draftID = draft.id.upperText();
    // The input id joins the draft's id with the field's name, so the two notes of one draft
    // differ, and so does the same note in two drafts. It must stay the same across refreshes of
    // one draft, or the field would be treated as new input while the user types.
    context_->apply({.text = notes.context.value_or(QString()),
                     .inputID = draftID + QStringLiteral("/context"),
                     .accessibilityLabel = QStringLiteral("Context (optional)"),
                     .accessibilityHint = QString()});
    keepConstraints_->apply({.text = notes.keepConstraints.value_or(QString()),
                             .inputID = draftID + QStringLiteral("/keepConstraints"),
                             .accessibilityLabel = QStringLiteral("Keep constraints (optional)"),
                             .accessibilityHint = QString()});
    targetXCounter_->setText(Texts::byteCounter(notes.targetX.value_or(QString()), Metadata::kShortNoteBytes));
    sourceYCounter_->setText(Texts::byteCounter(notes.sourceY.value_or(QString()), Metadata::kShortNoteBytes));
    contextCounter_->setText(Texts::byteCounter(notes.context.value_or(QString()), Metadata::kLongNoteBytes));
    keepConstraintsCounter_->setText(
        Texts::byteCounter(notes.keepConstraints.value_or(QString()), Metadata::kLongNoteBytes));

    // These come last and each decides for itself whether there is work, so ordinary refreshes,
    // such as one for a storage change, do not compare the texts again.
    refreshComparison();
    refreshAdvisories();
}

void LocalPromptEditorView::refreshComparison()
{
    const std::shared_ptr<LocalPromptEditorSession>& session = controller_.session();
    // Built only while shown, and once per draft generation.
    if (!session || !comparisonGroup_->isExpanded()) {
        return;
    }
    const LocalPromptDraft& draft = session->draft();
    // A draft's id with its generation stands for its content here. Going from generation 4 to 5
    // rebuilds the columns; closing and reopening the group at 5 finds the same pair and keeps
    // them.
    const Shown now{draft.id, draft.generation};
    if (comparedDraft_ == now) {
        return;
    }
    comparedDraft_ = now;
    const QString& source = draft.source.templateText;
    const WorkspaceRevisionPreview preview(source, draft.candidate);
    comparisonFallback_->setVisible(preview.usesPlainFallback());
    // Without a comparison there are no line lists to dereference, so this case has to return
    // before the code below. Both texts are still shown in full, split into rows, with an empty
    // list of highlighted lines.
    if (preview.usesPlainFallback()) {
        sourceColumn_->show(localDisplayLines(source), {}, source);
        candidateColumn_->show(localDisplayLines(draft.candidate), {}, draft.candidate);
        nameComparisonColumns();
        return;
    }
    // The left column marks what the candidate lost, by index into the source's lines, and the
    // right one what it gained, by index into the candidate's lines. The two lists therefore count
    // lines of different texts and must not be swapped.
    sourceColumn_->show(*preview.originalLines(), changedIndexes(preview.removed()), source);
    candidateColumn_->show(*preview.revisionLines(), changedIndexes(preview.added()), draft.candidate);
    nameComparisonColumns();
}

// Has to follow each show() on the columns, in the plain case as well as the compared one, so that
// the names set here are the ones that stay.
void LocalPromptEditorView::nameComparisonColumns()
{
    // Screen readers hear each box by its title; the column would name it by its text.
    sourceColumn_->textView()->setAccessibleName(QStringLiteral("Source \u00B7 removed lines"));
    candidateColumn_->textView()->setAccessibleName(QStringLiteral("Candidate \u00B7 added lines"));
}

// Runs the checks even while the group is closed, because its title carries the number of
// warnings. Like refreshDraft(), it needs a session.
void LocalPromptEditorView::refreshAdvisories()
{
    const LocalPromptDraft& draft = controller_.session()->draft();
    const Shown now{draft.id, draft.generation};
    // Source Y is compared along with the draft's id and generation because it is itself an input
    // to the checks; a result worked out for another value may not be reused.
    if (checkedDraft_ == now && checkedSourceY_ == draft.metadata.sourceY) {
        return;
    }
    checkedDraft_ = now;
    checkedSourceY_ = draft.metadata.sourceY;
    LocalPromptAdvisories::Report report =
        LocalPromptAdvisories::compare(draft.source.templateText, draft.candidate, draft.metadata.sourceY);
    if (report == report_ && listShowsReport_) {
        return;
    }
    report_ = std::move(report);
    // Cleared before the list is refreshed, since refreshAdvisoryList() returns at once while it
    // is set. If the group is closed the flag stays false, and the next opening builds the list
    // from report_.
    listShowsReport_ = false;
    advisoryGroup_->setTitle(Texts::advisoryTitle(qsizetype(report_.warnings.size())));
    refreshAdvisoryList();
}

void LocalPromptEditorView::refreshAdvisoryList()
{
    // Its lines are built only while the group is open.
    if (listShowsReport_ || !advisoryGroup_->isExpanded()) {
        return;
    }
    listShowsReport_ = true;
    QLayout* column = advisoryList_->layout();
    // takeAt hands over the layout item, but neither it nor its widget is freed that way, so both
    // are deleted here. Lines nested inside a warning's entry go with the entry that is their
    // parent.
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto addLine = [&](const QString& text, AdaptiveColor color) {
        SelectableText* line = sheetSelectableText(WorkspaceFonts::caption(), color);
        line->setText(text);
        column->addWidget(line);
    };
    addLine(QStringLiteral("Checks are literal comparisons for your review. They do not assess fidelity or block "
                           "saving."),
            WorkspaceColors::fg2);
    // The conditional yields an optional of its own, not a reference into the draft, and binding
    // it to the const reference keeps it alive to the end of the function. Without a session it is
    // simply empty.
    const std::optional<QString>& sourceY =
        controller_.session() ? controller_.session()->draft().metadata.sourceY : std::nullopt;
    if (!sourceY || sourceY->isEmpty()) {
        addLine(QStringLiteral("Source Y mention check is off until you supply source Y."), WorkspaceColors::fg2);
    }
    if (report_.warnings.empty()) {
        addLine(QStringLiteral("No warnings from these checks."), WorkspaceColors::fg2);
    }
    for (const LocalPromptAdvisories::Warning& warning : report_.warnings) {
        // Each warning and its locations go into one widget, which keeps them close together and
        // leaves the list's layout with a single item per warning to remove later.
        auto* entry = new QWidget;
        auto* entryColumn = sheetColumn(entry, 3);
        SelectableText* text = sheetSelectableText(WorkspaceFonts::caption(), WorkspaceColors::warning);
        text->setText(Texts::warningGuidance(warning));
        entryColumn->addWidget(text);
        for (const LocalPromptAdvisories::Location& location : warning.locations) {
            SelectableText* place = sheetSelectableText(WorkspaceFonts::caption(), WorkspaceColors::fg2);
            place->setText(Texts::locationLabel(location));
            entryColumn->addWidget(place);
        }
        column->addWidget(entry);
    }
    // The checks report that they stopped early, but the number 100 is written into this sentence;
    // a different limit there needs a change here too.
    if (report_.truncated) {
        addLine(QStringLiteral("Only the first 100 warnings are shown. More findings were omitted."),
                WorkspaceColors::warning);
    }
}

void LocalPromptEditorView::keyPressEvent(QKeyEvent* event)
{
    // Return goes to Save until the draft has been saved as a new prompt, then to Close, matching
    // the moment refresh() switches Save off.
    StyledButton& primary = controller_.isSavedAsNew() ? *close_ : *save_;
    // Escape while a question is asked dismisses the question, not the sheet.
    const auto cancel = [this] {
        (controller_.confirmation() ? cancelConfirmation_ : close_)->click();
    };
    // Keys the sheet does not answer go on to QWidget, whose default handling leaves them for the
    // parent.
    if (!answerSheetKey(*this, *event, cancel, primary)) {
        QWidget::keyPressEvent(event);
    }
}

void LocalPromptEditorView::closeEvent(QCloseEvent* event)
{
    // Closed by the window manager: the same as Close, which keeps the draft.
    if (onClose_) {
        onClose_();
    }
    QWidget::closeEvent(event);
}

} // namespace scrivlet
