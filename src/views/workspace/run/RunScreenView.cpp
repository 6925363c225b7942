/*
 * Builds the Workspace's Run screen and keeps it in step with the shared state objects. The
 * constructor makes the widgets once, then maps change signals to bits of a part mask, and
 * refresh() redraws the parts whose bits are set by reading the state again. Buttons mostly work
 * the other way round: a click calls an operation on the Run, session or Workspace state, and the
 * screen changes when that object reports the change. The provider menu, the preview and the
 * output card come and go, so code that touches them copes with their absence. All other widgets
 * must exist before the first refresh, which is why the constructor draws last.
 */
#include "views/workspace/run/RunScreenView.h"

#include "components/FocusRing.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/RoundedSurface.h"
#include "components/StyledButton.h"
#include "components/TabOrder.h"
#include "components/WrappingRow.h"
#include "components/editing/DraftTextEditor.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "models/workspace/WorkspaceLabels.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/run/RunScreenPresentation.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "stores/VerdictStore.h"
#include "views/workspace/run/RunImproveViews.h"
#include "views/workspace/run/RunOutputCard.h"
#include "views/workspace/run/RunProviderMenu.h"
#include "views/workspace/run/RunRevisionPreview.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <utility>

namespace scrivlet {

namespace {

namespace RunColors = ScrivletWorkspaceTheme::Colors;
namespace RunFonts = ScrivletWorkspaceTheme::Fonts;

// Upper limit for the column of cards; in a narrower view the column takes the width there is,
// less the insets.
constexpr int kMainColumnWidth = 860;

StyledButton* surfaceButton(const QString& title, QWidget* parent)
{
    return new StyledButton(title, std::make_unique<SurfaceButtonStyle>(), parent);
}

StyledButton* ghostButton(const QString& title, QWidget* parent)
{
    return new StyledButton(title, std::make_unique<GhostButtonStyle>(), parent);
}

// A borderless menu button: its title and a small chevron, and nothing
// around them until it has the keyboard focus.
class TitleMenuButton final : public QToolButton {
public:
    explicit TitleMenuButton(QWidget* parent) : QToolButton(parent)
    {
        rizidezaFocusRing(this, 6);
    }

    // Measured from the text in the current font, so a new title or font changes the size. With
    // text 100 wide and 16 high the width is 100 + 5 + 9 + 2 * 4 = 122 and the height is max(16,
    // 9) + 2 * 4 = 24.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + kGap + kChevron + 2 * kPadding,
                std::max(metrics.height(), kChevron) + 2 * kPadding};
    }
    // The same as the size hint, so a layout that respects minimum sizes does not squeeze the
    // title into the chevron.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Paints the whole button without calling QToolButton, so the style's frame and its own menu
    // arrow do not appear.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setOpacity(isDown() ? 0.7 : 1.0);
        const QColor color = isEnabled() ? RunColors::fg1.resolve(*this) : RunColors::fg3.resolve(*this);
        painter.setFont(font());
        painter.setPen(color);
        // Padding is taken off the sides only; text and chevron are centred on the full height.
        const QRect inner = rect().adjusted(kPadding, 0, -kPadding, 0);
        // The text stops short of the gap and chevron. At the hinted width of 122 the inner
        // rectangle covers 4 to 117 and the text 4 to 103, exactly the 100 it measured.
        painter.drawText(inner.adjusted(0, 0, -(kGap + kChevron), 0), Qt::AlignLeft | Qt::AlignVCenter, text());
        drawDownChevron(painter, QRectF(inner.right() - kChevron, (height() - kChevron) / 2.0, kChevron, kChevron),
                        color);
    }

private:
    static constexpr int kPadding = 4;
    static constexpr int kGap = 5;
    static constexpr int kChevron = 9;
};

} // namespace

// Holds `run` and `state` by reference, so both must outlive the view. The steps are ordered:
// widgets first, then the subscriptions, then one full drawing that touches nearly all of them.
RunScreenView::RunScreenView(RunState& run, WorkspaceState& state,
                             std::function<bool(const ImprovementRecovery&)> onAgentRecovery, QWidget* parent)
    : QWidget(parent), runState_(run), state_(state), onAgentRecovery_(std::move(onAgentRecovery))
{
    setObjectName(QStringLiteral("runScreen"));
    auto* screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 28);
    screen->setSpacing(0);

    auto* header = new WorkspaceScreenHeader(
        QStringLiteral("Run"), QStringLiteral("Edit your prompt, improve it, then run the current revision."), this);
    auto* headerInset = new QHBoxLayout();
    headerInset->setContentsMargins(24, 20, 24, 8);
    headerInset->addWidget(header, 1, Qt::AlignLeft);
    screen->addLayout(headerInset);

    mainColumn_ = new QWidget(this);
    mainColumn_->setObjectName(QStringLiteral("runMainColumn"));
    mainColumn_->setMaximumWidth(kMainColumnWidth);
    auto* column = new QVBoxLayout(mainColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* columnInset = new QHBoxLayout();
    columnInset->setContentsMargins(24, 12, 24, 0);
    columnInset->addWidget(mainColumn_, 1);
    // The column has stretch 1 and this spacer 0, so the spacer gets width only once the column
    // has reached its maximum. That keeps a capped column at the left.
    columnInset->addStretch(0);
    screen->addLayout(columnInset);
    screen->addStretch(1);

    buildComposer(column);

    // The Improve result stands between the composer and the output; the
    // card follows the state and hides itself while there is none.
    improvementCard_ = new ImprovementCard(state_.improve(), state_, mainColumn_);
    column->addWidget(improvementCard_);

    // The output card has a holder of its own, so that hiding the holder removes the card's place
    // in the column together with the column spacing around it.
    auto* outputHolder = new QWidget(mainColumn_);
    outputHolder->setObjectName(QStringLiteral("runOutputArea"));
    outputSlot_ = new QVBoxLayout(outputHolder);
    outputSlot_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(outputHolder);

    // Each mapping function turns the changed field into the parts that depend on it. A result of
    // 0 means this screen has nothing to redraw for that field.
    redraw_.follow(state_, &WorkspaceState::changed, &RunScreenView::partsFor);
    redraw_.follow(state_.requests(), &WorkspaceRequestEngine::changed, &RunScreenView::requestPartsFor);
    redraw_.follow(runState_, &RunState::changed, &RunScreenView::runPartsFor);
    // Only the phase matters here, because it decides whether to scroll; the card follows the
    // Improve state by itself.
    redraw_.follow(state_.improve(), &ImproveState::changed, [](ImproveState::Field field) {
        return field == ImproveState::Field::ImprovementPhase ? unsigned(Improve) : 0U;
    });
    // A text waiting to replace the session holds the screen's actions.
    redraw_.follow(state_.sessionState(), &SessionState::changed, [](SessionState::Field field) {
        return field == SessionState::Field::PendingSessionOpen ? unsigned(Editor | Footer | Output) : 0U;
    });
    // The saved task defaults choose the Run agent.
    redraw_.follow(state_.taskDefaults(), &TaskDefaultsState::changed, [](TaskDefaultsState::Field field) {
        const bool choosesAgent =
            field == TaskDefaultsState::Field::TaskDefaults || field == TaskDefaultsState::Field::TaskAutoApply;
        return choosesAgent ? unsigned(Header | Menu) : 0U;
    });
    // An open recipe editor turns the Save as Recipe button off, and refreshEditor() is where that
    // is decided.
    redraw_.follow(state_.recipeSheets(), &RecipeSheetsState::changed, [](RecipeSheetsState::Field field) {
        return field == RecipeSheetsState::Field::RecipeEditor ? unsigned(Editor) : 0U;
    });
    ProviderRegistry& registry = state_.registry();
    // Provider status reaches the picker, the menu, the notices, the Run button and the output, so
    // one handler serves all three signals.
    const auto registryChanged = [this] { redraw_.schedule(Header | Menu | Notices | Footer | Output); };
    connect(&registry, &ProviderRegistry::statusesChanged, this, registryChanged);
    connect(&registry, &ProviderRegistry::isScanningChanged, this, registryChanged);
    connect(&registry, &ProviderRegistry::hasScannedChanged, this, registryChanged);
    // Stored runs bear on the menu alone, and refreshMenu() builds nothing while the menu is
    // closed.
    connect(&state_.verdictStore(), &VerdictStore::runsChanged, this, [this] { redraw_.schedule(Menu); });

    // No phase has been recorded before this drawing, so a Run already going when the screen is
    // built is shown without being scrolled to.
    redraw_.refreshNow(Everything);
}

RunScreenView::~RunScreenView() = default;

// Null while the slot is empty.
ProviderMenu* RunScreenView::providerMenu() const
{
    return qobject_cast<ProviderMenu*>(menu_.menu());
}

// The order of the addWidget calls is the order from top to bottom. setShowsPreview() later looks
// up the place of the Improve controls in this layout, so they must stay a direct item of it.
void RunScreenView::buildComposer(QVBoxLayout* column)
{
    auto* content = new QWidget(mainColumn_);
    content->setObjectName(QStringLiteral("runComposer"));
    composerItems_ = new QVBoxLayout(content);
    composerItems_->setContentsMargins(16, 16, 16, 16);
    composerItems_->setSpacing(12);
    composerItems_->addWidget(buildComposerHeader(content));
    composerItems_->addWidget(buildPromptEditor(content));
    composerItems_->addWidget(buildRevisionActions(content));

    // The Improve controls sit under the revision actions (and the preview).
    WorkspaceState& state = state_;
    // `state` is a reference, so the lambda's capture refers to the Workspace state itself and
    // stays good after this function returns. The recovery callback is copied from the member, not
    // moved out of it.
    improveControls_ = new RunImproveControls(
        state_.improve(), state_, onAgentRecovery_, [&state] { return RunScreenPresentation::submissionDisabled(state); }, content);
    composerItems_->addWidget(improveControls_);

    // Created without text; refreshNotices() fills it and shows it while there is a rejected edit.
    rejection_ = new KitText(QString(), RunFonts::caption(), RunColors::warning, content);
    rejection_->setObjectName(QStringLiteral("runEditRejection"));
    rejection_->setWordWrap(true);
    composerItems_->addWidget(rejection_);

    composerItems_->addWidget(buildFooter(content));

    checkNotice_ = new KitText(QString(), RunFonts::caption(), RunColors::fg2, content);
    checkNotice_->setObjectName(QStringLiteral("runProviderCheckNotice"));
    checkNotice_->setWordWrap(true);
    composerItems_->addWidget(checkNotice_);

    column->addWidget(content);
    composerCard_ = glassCard(content, RunColors::glassBorder, 6);
    composerCard_->setObjectName(QStringLiteral("runComposerCard"));
}

QWidget* RunScreenView::buildComposerHeader(QWidget* parent)
{
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("runComposerHeader"));
    headerRow_ = new QHBoxLayout(header);
    headerRow_->setContentsMargins(0, 0, 0, 0);
    headerRow_->setSpacing(8);
    note_ = new KitText(QString(), RunFonts::caption(), RunColors::fg3, header);
    note_->setObjectName(QStringLiteral("runDefaultNote"));
    note_->setWordWrap(true);
    // At most two lines.
    note_->setMaximumHeight(static_cast<int>(std::ceil(QFontMetricsF(RunFonts::caption()).lineSpacing() * 2)));
    // The note takes the free width; the stretch holds the picker at the end
    // while there is no note.
    headerRow_->addWidget(note_, 1000, Qt::AlignVCenter);
    headerRow_->addStretch(1);
    headerRow_->addSpacing(8);
    picker_ = makeRunProviderPicker(header);
    // The picker can move or change width without the screen being resized, for instance when a
    // task badge appears or the provider's name changes. The filter lets an open menu follow it.
    picker_->installEventFilter(this);
    // The click flips a flag in the Run state and no more. The change signal then brings
    // refreshMenu(), which opens or closes the menu, so the flag and the menu agree whoever sets
    // it.
    connect(picker_, &QAbstractButton::clicked, this,
            [this] { runState_.setProviderMenuOpen(!runState_.providerMenuOpen()); });
    headerRow_->addWidget(picker_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* RunScreenView::buildPromptEditor(QWidget* parent)
{
    editorBox_ = new RoundedSurface(parent);
    editorBox_->setObjectName(QStringLiteral("runPromptEditor"));
    editorBox_->setFill(RunColors::depth);
    editorBox_->setOutline(RunColors::fg4);
    editorBox_->setRadius(6);
    // With 8 points of inset above and below, the editor has 96 - 16 = 80 points of height; longer
    // prompts do not make the box grow.
    editorBox_->setFixedHeight(96);
    auto* inset = new QVBoxLayout(editorBox_);
    inset->setContentsMargins(8, 8, 8, 8);
    auto* container = new QWidget(editorBox_);
    inset->addWidget(container);
    // The editor is attached to the session's own revision editor, so this screen holds no copy of
    // the prompt that would need to be written back.
    editor_ = DraftTextEditor::attach(container, state_.sessionState().revisionEditor());
    editor_->setColors(ScrivletWorkspaceTheme::editorColors);
    editor_->setObjectName(QStringLiteral("runPromptText"));
    editor_->showLeaveKeysHint();
    // Focus given to the box goes on to the text editor inside it.
    editorBox_->setFocusProxy(editor_);
    rizidezaFocusRing(editorBox_, 6);

    placeholder_ = new KitText(QStringLiteral("Type or paste \u2014 text, a diff, an error\u2026"), RunFonts::bodyMedium(),
                               RunColors::fg3, editorBox_);
    placeholder_->setObjectName(QStringLiteral("runPromptPlaceholder"));
    // The placeholder lies over the editor; a click on it must reach the text underneath to place
    // the cursor.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->move(13, 12);
    // Not in a layout: it keeps its natural size.
    placeholder_->resize(placeholder_->sizeHint());
    // Keeps it above the editor's container, a sibling that covers the same area.
    placeholder_->raise();
    return editorBox_;
}

QWidget* RunScreenView::buildRevisionActions(QWidget* parent)
{
    auto* actions = new QWidget(parent);
    actions->setObjectName(QStringLiteral("runRevisionActions"));
    // As the result card's buttons: in a column narrower than the row the
    // buttons go on onto new lines rather than widen the screen (a
    // three-digit revision made it wider than the view at 960 x 540). The
    // label takes what its line leaves free, so the buttons keep to the
    // right; Restore Original and Preview Changes stay together at the end.
    auto* row = new WrappingRowLayout(actions, 10);
    row->setContentsMargins(0, 0, 0, 0);
    revisionLabel_ = new KitText(QString(), RunFonts::caption(), RunColors::fg2, actions);
    revisionLabel_->setObjectName(QStringLiteral("runRevisionLabel"));
    row->addFillingWidget(revisionLabel_);

    auto* copy = surfaceButton(QStringLiteral("Copy Prompt"), actions);
    connect(copy, &QAbstractButton::clicked, this, [this] { state_.copyPrompt(); });
    row->addWidget(copy);

    recipeMenu_ = new TitleMenuButton(actions);
    recipeMenu_->setObjectName(QStringLiteral("runSaveAsRecipe"));
    recipeMenu_->setText(QStringLiteral("Save as Recipe"));
    recipeMenu_->setFont(RunFonts::labelMedium());
    // The button has no action of its own: a press opens the menu at once.
    recipeMenu_->setPopupMode(QToolButton::InstantPopup);
    recipeMenu_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Reached with Tab but not by clicking, so a click leaves the keyboard focus where it was, for
    // example in the prompt.
    recipeMenu_->setFocusPolicy(Qt::TabFocus);
    recipeMenu_->setAccessibleName(QStringLiteral("Save as recipe from Original or Current"));
    setPlainToolTip(*recipeMenu_, QStringLiteral("Choose a copied text snapshot. Saving a recipe does not run a "
                                                 "model or change this workspace."));
    auto* recipeItems = new QMenu(recipeMenu_);
    recipeItems->setObjectName(QStringLiteral("runSaveAsRecipeMenu"));
    // The items follow the session at the moment the menu opens.
    connect(recipeItems, &QMenu::aboutToShow, this, [this] { fillRecipeMenu(); });
    recipeMenu_->setMenu(recipeItems);
    // Filled once now as well, so the menu has its items before it is first opened. This must
    // follow setMenu(), since fillRecipeMenu() finds the menu through the button.
    fillRecipeMenu();
    row->addWidget(recipeMenu_);
    // Settled once, when the screen is built; later refreshes change whether the button is
    // enabled, not whether it is there.
    recipeMenu_->setVisible(RunScreenPresentation::offersSaveAsRecipe(state_));

    restoreOriginal_ = surfaceButton(QStringLiteral("Restore Original"), actions);
    connect(restoreOriginal_, &QAbstractButton::clicked, this, [this] { state_.sessionState().restoreOriginal(); });
    row->addTrailingWidget(restoreOriginal_);
    previewToggle_ = ghostButton(QStringLiteral("Preview Changes"), actions);
    previewToggle_->setObjectName(QStringLiteral("runPreviewToggle"));
    connect(previewToggle_, &QAbstractButton::clicked, this, [this] { setShowsPreview(!showsPreview_); });
    row->addTrailingWidget(previewToggle_);
    return actions;
}

QWidget* RunScreenView::buildFooter(QWidget* parent)
{
    auto* footer = new QWidget(parent);
    footer->setObjectName(QStringLiteral("runComposerFooter"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* hint = new KitText(RunScreenPresentation::composerHint(), RunFonts::caption(), RunColors::fg3, footer);
    // The hint is the one stretching item of the row; its text gives way with an ellipsis before
    // the buttons lose width.
    hint->setObjectName(QStringLiteral("runShortcutHint"));
    hint->setElideMode(Qt::ElideRight);
    row->addWidget(hint, 1, Qt::AlignVCenter);
    row->addSpacing(10);

    auto* workshop = new StyledButton(QStringLiteral("\u2726 Refine in Workshop"),
                                      std::make_unique<AccentOutlineButtonStyle>(RunColors::cortex), footer);
    // Screen readers get the title without the ornament in front of it.
    workshop->setAccessibleName(QStringLiteral("Refine in Workshop"));
    connect(workshop, &QAbstractButton::clicked, this, [this] { state_.goToWorkshop(); });
    row->addWidget(workshop);

    auto* compare = surfaceButton(QStringLiteral("Compare"), footer);
    setPlainToolTip(*compare, QStringLiteral("Open Compare with this revision. Run All starts the requests."));
    connect(compare, &QAbstractButton::clicked, this, [this] { state_.goToCompare(); });
    row->addWidget(compare);

    run_ = new StyledButton(QStringLiteral("Run"), std::make_unique<NeonButtonStyle>(RunColors::accentFill), footer);
    run_->setObjectName(QStringLiteral("runButton"));
    setPlainToolTip(*run_, QStringLiteral("Execute the current editable revision once with the selected provider."));
    // Starting a Run changes its phase, and that change redraws this button's title and the output
    // card.
    connect(run_, &QAbstractButton::clicked, this, [this] { runState_.startRun(); });
    // Off while its run lasts: pressed by keys, it has them back when the run ends.
    startsWork(*run_);
    row->addWidget(run_);
    return footer;
}

// Rebuilds both items from scratch. Clearing the menu deletes the actions it owns together with
// their connections, so opening it repeatedly does not pile up handlers. Original and Current are
// enabled by separate checks, as one may be available without the other.
void RunScreenView::fillRecipeMenu()
{
    QMenu* menu = recipeMenu_->menu();
    menu->clear();
    QAction* original = menu->addAction(QStringLiteral("From Original"));
    original->setEnabled(state_.sessionState().canSaveOriginalAsRecipe());
    connect(original, &QAction::triggered, this,
            [this] { state_.recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Original); });
    QAction* current = menu->addAction(QStringLiteral("From Current"));
    current->setEnabled(state_.sessionState().canSaveCurrentAsRecipe());
    connect(current, &QAction::triggered, this,
            [this] { state_.recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current); });
}

// The preview exists only while it is shown: showing creates a new one and hiding discards it. The
// early return keeps a repeated request from inserting a second preview.
void RunScreenView::setShowsPreview(bool shows)
{
    if (shows == showsPreview_) {
        return;
    }
    showsPreview_ = shows;
    previewToggle_->setTitle(shows ? QStringLiteral("Hide Preview") : QStringLiteral("Preview Changes"));
    if (shows) {
        preview_ = new RunRevisionPreview(state_, composerCard_->content());
        // Under the revision actions.
        composerItems_->insertWidget(composerItems_->indexOf(improveControls_), preview_);
    } else if (preview_) {
        // Hidden at once, so it leaves the layout now though its deletion waits for the event
        // loop. The pointer is cleared in the same step, because refresh() takes a non-null
        // pointer to mean that a preview is on screen.
        preview_->hide();
        preview_->deleteLater();
        preview_ = nullptr;
    }
}

// ---- observation ----

unsigned RunScreenView::partsFor(WorkspaceState::Field field)
{
    using Field = WorkspaceState::Field;
    // A session change can affect any part, so it redraws them all. Fields not listed fall to the
    // default and redraw nothing; a new field this screen shows must be added here.
    switch (field) {
    case Field::Session: return Everything;
    case Field::SessionInputIssue: return Notices;
    case Field::IsTerminating: return Editor | Footer | Output;
    default: return 0;
    }
}

unsigned RunScreenView::requestPartsFor(WorkspaceRequestEngine::Field field)
{
    using RequestField = WorkspaceRequestEngine::Field;
    // Without a default case, a compiler that checks switches over enums can point out a new field
    // left out here. The return after the switch covers values outside the enumerators.
    switch (field) {
    case RequestField::PendingRevisionReplacement: return Editor | Footer | Output;
    case RequestField::CancellingImprovements:
    case RequestField::DecisionSubmissionIDs: return 0;
    }
    return 0;
}

unsigned RunScreenView::runPartsFor(RunState::Field field)
{
    using RunField = RunState::Field;
    switch (field) {
    case RunField::ActiveProviderID:
    case RunField::SelectedProviderID: return Header | Menu;
    case RunField::ProviderMenuOpen: return Menu;
    case RunField::RunPhase:
    case RunField::RunCopied:
    case RunField::RunResultID:
    case RunField::RunToken: return Footer | Output;
    // Changes to these fields alone redraw nothing; the output is read again when the phase,
    // copied mark, result or token changes.
    case RunField::RunText:
    case RunField::RunProviderID:
    case RunField::RunTask:
    case RunField::RunRouteDescription: return 0;
    }
    return 0;
}

// The bits are independent and one call may carry several. The header is handled before the menu,
// so the picker already shows the current choice when a menu is hung from it.
void RunScreenView::refresh(unsigned parts)
{
    if (parts & Header) {
        refreshHeader();
    }
    if (parts & Editor) {
        refreshEditor();
    }
    if ((parts & Preview) && preview_) {
        preview_->refresh();
    }
    if (parts & Notices) {
        refreshNotices();
    }
    if (parts & Footer) {
        refreshFooter();
    }
    if (parts & Output) {
        refreshOutput();
    }
    if (parts & Improve) {
        refreshImprove();
    }
    if (parts & Menu) {
        refreshMenu();
    }
}

void RunScreenView::refreshHeader()
{
    const std::optional<TaskKind> task = runState_.inferredTask();
    // The badge is replaced when the task changes and otherwise left alone. Going from no task to
    // one inserts a badge before the note; going back to none deletes it and leaves the note first
    // in the row.
    if (task != shownTask_ || (task && !taskBadge_)) {
        shownTask_ = task;
        // Deleting the widget also takes it out of the header row, and deleting null does nothing,
        // so the first drawing needs no special case.
        delete taskBadge_;
        taskBadge_ = nullptr;
        if (task) {
            taskBadge_ = new PillBadge(QStringLiteral("Task: ") + displayName(*task), RunColors::synapse,
                                       note_->parentWidget());
            taskBadge_->setObjectName(QStringLiteral("runTaskBadge"));
            headerRow_->insertWidget(0, taskBadge_, 0, Qt::AlignVCenter);
        }
    }
    const std::optional<RunState::DefaultNote> note = runState_.defaultNote();
    note_->setVisible(note.has_value());
    if (note) {
        note_->setText(note->text);
        // A note about an override stands out in the warning colour; an ordinary one stays muted.
        const AdaptiveColor color = note->isOverride ? RunColors::warning : RunColors::fg3;
        if (note_->color() != color) {
            note_->setColor(color);
        }
    }
    const Provider runProvider = runState_.effectiveRunProvider();
    picker_->showChoice(runProvider.name, runProvider.colorHex);
}

// Brings the menu in line with the flag in the Run state. While it is open, each redraw of this
// part builds a new menu from current data instead of updating the old one.
void RunScreenView::refreshMenu()
{
    if (!runState_.providerMenuOpen()) {
        menu_.close();
        return;
    }
    auto* menu = new ProviderMenu(runState_, state_, this);
    menu_.show(*menu, *picker_);
    // Sized once shown, when its texts carry their final fonts.
    menu->resize(menu->sizeHint());
    placeMenu();
}

// Does nothing without an open menu, so the resize and event handlers can call it freely.
void RunScreenView::placeMenu()
{
    QWidget* menu = menu_.menu();
    if (!menu) {
        return;
    }
    // Hangs from the picker's trailing edge, 36 points below its top.
    const QPoint pickerTopRight = picker_->mapTo(this, QPoint(picker_->width(), 0));
    // The right edges line up. A picker 120 wide at (700, 40) has its top right corner at (820,
    // 40), so a menu 260 wide goes to (560, 76).
    menu->move(pickerTopRight.x() - menu->width(), pickerTopRight.y() + 36);
}

void RunScreenView::refreshEditor()
{
    placeholder_->setVisible(state_.prompt().isEmpty());
    revisionLabel_->setText(RunScreenPresentation::revisionLabel(state_.editRevision()));
    restoreOriginal_->setEnabled(state_.sessionState().canRestoreOriginal());
    // The button goes by the current text and by whether a recipe editor is already open; the
    // Original item has its own check inside the menu.
    recipeMenu_->setEnabled(!state_.recipeSheets().recipeEditor() && state_.sessionState().canSaveCurrentAsRecipe());
}

// A label without a notice is hidden, not emptied, so it takes up no line in the composer.
void RunScreenView::refreshNotices()
{
    const std::optional<SessionInputIssue>& issue = state_.sessionInputIssue();
    rejection_->setVisible(issue.has_value());
    if (issue) {
        rejection_->setText(RunScreenPresentation::editRejectionNotice(*issue));
        // The notice is named for what happened, not by its sentence.
        rejection_->setAccessibleName(QStringLiteral("Prompt edit rejected"));
    }
    const std::optional<QString> notice = state_.providerCheckNotice();
    checkNotice_->setVisible(notice.has_value());
    if (notice) {
        checkNotice_->setText(*notice);
    }
}

void RunScreenView::refreshFooter()
{
    // Title and enabled state are separate questions: the title tells whether a Run is going,
    // while the button can also be off for other reasons and then still reads "Run".
    run_->setTitle(runState_.isRunning() ? QStringLiteral("Running\u2026") : QStringLiteral("Run"));
    run_->setEnabled(!RunScreenPresentation::runDisabled(state_));
}

void RunScreenView::refreshOutput()
{
    // A Run the user starts comes into view with the Run button's word for
    // it, and so does its end while its card is in view; one that ends out
    // of sight leaves the view where the user took it.
    using Kind = RunPhase::Kind;
    const Kind phase = runState_.runPhase().kind;
    // Stores the new phase and yields the previous one in a single step, so the same change is not
    // counted twice. On the first drawing the previous phase is empty and neither test below can
    // be true.
    const std::optional<Kind> before = std::exchange(shownPhase_, phase);
    // A failure that did not come from Running counts as a start, since it is the first the user
    // sees of that Run. Running to Failed is an end instead.
    const bool started =
        before && phase != *before && (phase == Kind::Running || (phase == Kind::Failed && *before != Kind::Running));
    // Read before refreshOutputCard(), which may replace or remove the card whose visibility is
    // being asked about. The region is empty when the card is hidden or scrolled out of sight.
    const bool ended = before == Kind::Running && phase != Kind::Running && outputCard_
        && !outputCard_->visibleRegion().isEmpty();
    refreshOutputCard();
    // Checked again, because the refresh may have removed the card; if it was replaced, the new
    // card is the one brought into view.
    if ((started || ended) && outputCard_) {
        revealStartedRequest(*run_, *outputCard_);
    }
}

void RunScreenView::refreshImprove()
{
    // As a Run: an Improve the user starts comes into view from the button
    // that says it runs down to its card, and so does its end while the card
    // is in view. The keys stay where they are.
    using Kind = RunPhase::Kind;
    const Kind phase = state_.improve().improvementPhase().kind;
    const std::optional<Kind> before = std::exchange(shownImprovePhase_, phase);
    const bool started =
        before && phase != *before && (phase == Kind::Running || (phase == Kind::Failed && *before != Kind::Running));
    const bool ended = before == Kind::Running && phase != Kind::Running && improvementCard_->isVisible()
        && !improvementCard_->visibleRegion().isEmpty();
    // Other changes of phase, and the first drawing, leave the scroll position alone.
    if (!started && !ended) {
        return;
    }
    // The controls and the card redraw for the same change on this turn:
    // what they show is read once they have.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Queued with the view as context, so the call is dropped if the view is destroyed
            // first. A visible result card is preferred, then a visible failure text; with neither
            // there is nothing to scroll to.
            QWidget* status = improveControls_->improveButton();
            QWidget* failure = improveControls_->failureLabel();
            QWidget* result = improvementCard_->isVisible() ? improvementCard_
                : failure->isVisible()                      ? failure
                                                            : nullptr;
            if (status && result) {
                revealStartedRequest(*status, *result);
            }
        },
        Qt::QueuedConnection);
}

// Keeps at most one card in the slot and replaces it only when what it shows has changed.
void RunScreenView::refreshOutputCard()
{
    QWidget* holder = outputSlot_->parentWidget();
    if (!RunScreenPresentation::showsOutputCard(state_)) {
        if (outputCard_) {
            // Deletion waits for the event loop, so a card whose own event led here is not
            // destroyed while that event is still being handled.
            outputCard_->hide();
            outputCard_->deleteLater();
            outputCard_ = nullptr;
        }
        // No gap is kept for it.
        holder->hide();
        return;
    }
    holder->show();
    RunOutputCardInputs inputs = RunOutputCardInputs::read(state_);
    // Equal inputs mean the shown card is already right. Keeping it preserves what lives in its
    // widgets, such as focus. The comparison has to come before the inputs are moved into a new
    // card.
    if (auto* shown = qobject_cast<RunOutputCard*>(outputCard_); shown && shown->inputs() == inputs) {
        return;
    }
    auto* card = new RunOutputCard(runState_, state_, std::move(inputs), holder);
    if (outputCard_) {
        // replaceWidget() hands back the layout item of the old card, which the caller must
        // delete. That frees the item, not the card, which is hidden and deleted separately.
        delete outputSlot_->replaceWidget(outputCard_, card);
        outputCard_->hide();
        outputCard_->deleteLater();
    } else {
        outputSlot_->addWidget(card);
    }
    outputCard_ = card;
}

// ---- layout ----

void RunScreenView::resizeEvent(QResizeEvent* event)
{
    // The menu is placed by hand, outside the layouts, so a new size of the screen has to move it
    // too.
    QWidget::resizeEvent(event);
    placeMenu();
}

void RunScreenView::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the agent menu; keys that were in it go back to its picker.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && runState_.providerMenuOpen()) {
        // Clearing the flag is enough, as the redraw closes the menu. Escape with a modifier, or
        // with no menu open, goes on to the base class like other keys.
        runState_.setProviderMenuOpen(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool RunScreenView::eventFilter(QObject* watched, QEvent* event)
{
    // By the time these events arrive the picker already has its new geometry, so the menu can be
    // placed from it directly.
    if (watched == picker_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        placeMenu();
    }
    // The event is observed, not consumed; the picker still handles its own move or resize.
    return QWidget::eventFilter(watched, event);
}

} // namespace scrivlet
