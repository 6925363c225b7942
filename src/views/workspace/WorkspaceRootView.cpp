#include "views/workspace/WorkspaceRootView.h"

#include "components/DialogPlacement.h"
#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/ScrivletTheme.h"
#include "components/ScrollIntoView.h"
#include "components/StyledButton.h"
#include "components/TabOrder.h"
#include "components/ToastCenter.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceViews.h"
#include "foundation/UserDefaults.h"
#include "models/common/PlatformWording.h"
#include "models/workspace/WorkspaceRootDialog.h"
#include "services/editing/LocalPromptEditorSession.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/session/WorkspaceHandoffCoordinator.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeFillForm.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "stores/PromptSessionStore.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"
#include "views/workspace/WorkspaceSidebar.h"
#include "views/workspace/WorkspaceSourceFocus.h"
#include "views/workspace/WorkspaceStorageBar.h"
#include "views/workspace/WorkspaceToastView.h"
#include "views/workspace/WorkspaceWindowReader.h"
#include "views/workspace/sheets/RecipeFillView.h"
#include "views/workspace/sheets/SavePromptView.h"

#include "components/Motion.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPainter>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace scrivlet {

namespace {


QEvent::Type retiredScreensEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// The header band: translucent abyss with a hairline along its bottom.
class WorkspaceHeaderBar final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), kit::withOpacity(WorkspaceColors::abyss.resolve(*this), 0.85));
        painter.fillRect(QRect(0, height() - 1, width(), 1), WorkspaceColors::fg4.resolve(*this));
    }
};

// The screen's main editor: its first editable editor of the session that shows.
QWidget* mainEditor(QWidget& screen)
{
    for (QWidget* view : WorkspaceSourceFocus::textViews(&screen)) {
        auto* editor = qobject_cast<SessionTextView*>(view);
        if (editor && !editor->isReadOnly() && editor->isEnabled() && editor->isVisibleTo(&screen)) {
            return editor;
        }
    }
    return nullptr;
}

// The control a screen gives the keys to as it comes to show.
QWidget* screenFocusTarget(QWidget& screen, Arrival arrival = Arrival::Opened)
{
    return keysOnArrival(screen, mainEditor(screen), arrival);
}

// A sheet of the Workspace names its opener on the screen and its own
// fallback: with nothing beside a control that goes to take the keys, they
// wait on the sheet itself, never in one of its fields, where the next Space
// would be typed.
void keepSheetFocus(WorkspaceSheet& sheet, QWidget* screen)
{
    opensSheet(sheet, screen, [&sheet] { return sheet.keysFallback(); });
}

// How many points a screen may be wider than its area and still be laid
// out at the area's width, its layout giving them up, rather than scroll
// sideways for a sliver.
constexpr int kSidewaysSlack = 8;

// The sidebar's scroll bar, shown while the window is shorter than the
// sidebar: a Workspace scroll bar as the screen's area has, laid over the
// sidebar's trailing padding so that the sidebar keeps its whole width. It
// moves with the area's own vertical bar, which the area keeps hidden.
class SidebarScrollBar final : public QObject {
public:
    SidebarScrollBar(QScrollArea& area, int width)
        : QObject(&area), area_(area), own_(*area.verticalScrollBar()),
          bar_(new WorkspaceScrollBar(Qt::Vertical, &area)), width_(width)
    {
        bar_->setObjectName(QStringLiteral("workspaceSidebarScrollBar"));
        bar_->setFocusPolicy(Qt::NoFocus);
        bar_->hide();
        connect(&own_, &QScrollBar::rangeChanged, this, &SidebarScrollBar::follow);
        connect(&own_, &QScrollBar::valueChanged, bar_, &QScrollBar::setValue);
        connect(bar_, &QScrollBar::valueChanged, &own_, &QScrollBar::setValue);
        area_.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &area_ && event->type() == QEvent::Resize) {
            follow();
        }
        return false;
    }

private:
    void follow()
    {
        bar_->setRange(own_.minimum(), own_.maximum());
        bar_->setPageStep(area_.viewport()->height());
        bar_->setSingleStep(own_.singleStep());
        bar_->setValue(own_.value());
        bar_->setGeometry(area_.width() - width_, 0, width_, area_.height());
        bar_->setVisible(own_.maximum() > own_.minimum());
        bar_->raise();
    }

    QScrollArea& area_;
    QScrollBar& own_;
    WorkspaceScrollBar* bar_;
    int width_;
};

// A one-point line between the sidebar and the screen.
class WorkspaceDivider final : public QWidget {
public:
    WorkspaceDivider() { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), WorkspaceColors::fg4.resolve(*this));
    }
};

} // namespace

// Gives the screen in `area` the area's width as its minimum while the
// screen's own minimum exceeds it by no more than kSidewaysSlack, so the
// area shows no sideways scroll bar for it.
class WorkspaceRootView::SidewaysSlack final : public QObject {
public:
    explicit SidewaysSlack(QScrollArea& area) : QObject(&area), viewport_(area.viewport())
    {
        viewport_->installEventFilter(this);
    }

    // Follows the screen the area has just been given.
    void follow(QWidget& screen)
    {
        if (screen_) {
            screen_->removeEventFilter(this);
        }
        screen_ = &screen;
        screen.installEventFilter(this);
        fit();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool viewportResized = watched == viewport_ && event->type() == QEvent::Resize;
        const bool screenChanged = watched == screen_ && event->type() == QEvent::LayoutRequest;
        if (viewportResized || screenChanged) {
            fit();
        }
        return false;
    }

private:
    void fit()
    {
        if (!screen_ || !screen_->layout()) {
            return;
        }
        const int needs = screen_->layout()->totalMinimumSize().width();
        const int room = viewport_->width();
        // No minimum of its own otherwise: its layout's holds.
        const int minimum = needs > room && needs - room <= kSidewaysSlack ? room : 0;
        if (screen_->minimumWidth() != minimum) {
            screen_->setMinimumWidth(minimum);
        }
    }

    QWidget* viewport_;
    QPointer<QWidget> screen_;
};

WorkspaceRootView::WorkspaceRootView(WorkspaceState& state, ToastCenter* toasts,
                                     std::function<bool()> onOpenSettingsForRecovery,
                                     WorkspaceAgentRecovery onAgentRecovery, QWidget* parent)
    : QWidget(parent),
      state_(state),
      toasts_(toasts),
      onOpenSettingsForRecovery_(std::move(onOpenSettingsForRecovery)),
      onAgentRecovery_(std::move(onAgentRecovery)),
      handoff_(WorkspaceHandoffCoordinator::shared())
{
    // No minimum of its own: the window keeps the Workspace's, and where a
    // screen smaller than that makes the window give way, the header, the
    // storage rows and the sidebar stay in view and only the screen scrolls.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    header_ = new WorkspaceHeaderBar;
    header_->setFixedHeight(kHeaderHeight);
    auto* headerLayout = new QHBoxLayout(header_);
    headerLayout->setContentsMargins(14, 0, 14, 0);
    headerLayout->setSpacing(8);
    headerLayout->addWidget(
        new KitText(QStringLiteral("Scrivlet"), WorkspaceFonts::labelMedium(), WorkspaceColors::fg2), 0,
        Qt::AlignVCenter);
    headerLayout->addStretch(1);
    hint_ = new KitText(platformWording(u"Open the palette from the Scrivlet menu."), WorkspaceFonts::caption(),
                        WorkspaceColors::fg3);
    hint_->setElideMode(Qt::ElideRight);
    headerLayout->addWidget(hint_, 0, Qt::AlignVCenter);
    layout->addWidget(header_);

    buildStorageRows();
    layout->addWidget(storageArea_);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    sidebar_ = new WorkspaceSidebar(state_);
    for (WorkspaceSidebarRow* row : sidebar_->rows()) {
        // The screen already shown, chosen again from the sidebar, takes the keys as a new one would;
        // so does a screen chosen while they were on the storage bar, which Tab reaches past a screen.
        connect(row, &QAbstractButton::clicked, this, [this, row] {
            QWidget* focused = window()->focusWidget();
            const bool outsideScreens =
                !focused || sidebar_->isAncestorOf(focused) || storageArea_->isAncestorOf(focused);
            if (state_.screen() == row->screen() && screenView() && outsideScreens) {
                focusScreen(*screenView());
            }
        });
    }
    // The sidebar scrolls on its own only where the window is shorter than
    // it, and then shows a scroll bar as the screen's area does.
    auto* sidebarArea = new QScrollArea;
    sidebarArea->setObjectName(QStringLiteral("workspaceSidebarArea"));
    sidebarArea->setFrameShape(QFrame::NoFrame);
    sidebarArea->setFocusPolicy(Qt::NoFocus);
    sidebarArea->setWidgetResizable(true);
    sidebarArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebarArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebarArea->setAutoFillBackground(false);
    sidebarArea->viewport()->setAutoFillBackground(false);
    sidebarArea->setFixedWidth(WorkspaceSidebar::kWidth);
    sidebarArea->setWidget(sidebar_);
    new SidebarScrollBar(*sidebarArea, WorkspaceSidebar::kPadding);
    body->addWidget(sidebarArea);
    body->addWidget(new WorkspaceDivider);
    // Tab inside it leaves the scrolling to keepFocusInView, as far as needed and no further.
    content_ = new KeysFollowingScrollArea;
    content_->setFrameShape(QFrame::NoFrame);
    // The screen's own controls are the stops; the area around them shows no focus.
    content_->setFocusPolicy(Qt::NoFocus);
    content_->setWidgetResizable(true);
    // Sideways only where the window is narrower than the screen can be.
    content_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    content_->setHorizontalScrollBar(new WorkspaceScrollBar(Qt::Horizontal));
    content_->setVerticalScrollBar(new WorkspaceScrollBar(Qt::Vertical));
    content_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    sidewaysSlack_ = new SidewaysSlack(*content_);
    content_->setAutoFillBackground(false);
    content_->viewport()->setAutoFillBackground(false);
    body->addWidget(content_, 1);
    layout->addLayout(body, 1);
    showScreen();

    windowReader_ = new WorkspaceWindowReader(*this, [this](QWidget* window) {
        workspaceWindow_ = window;
        focusWorkspace();
    });

    connect(&state_, &WorkspaceState::changed, this, &WorkspaceRootView::stateChanged);
    connect(&state_.sessionState(), &SessionState::changed, this, [this](SessionState::Field field) {
        if (field == SessionState::Field::PendingSessionOpen) {
            presentPendingOpen();
        }
    });
    connect(&state_.savePrompt(), &SavePromptState::changed, this, [this](SavePromptState::Field field) {
        if (field == SavePromptState::Field::SavePromptForm) {
            presentSavePrompt();
        }
    });
    connect(&state_.recipeSheets(), &RecipeSheetsState::changed, this, [this](RecipeSheetsState::Field field) {
        if (field == RecipeSheetsState::Field::RecipeFillPresentation) {
            presentRecipeFill();
        } else if (field == RecipeSheetsState::Field::RecipeEditor) {
            presentRecipeEditor();
        }
    });
    connect(&state_.localPrompt(), &LocalPromptState::changed, this, [this](LocalPromptState::Field field) {
        if (field == LocalPromptState::Field::LocalPromptPresentation) {
            presentLocalPrompt();
        }
    });
    // Tab reads the storage rows, the sidebar, then the screen, whatever the
    // screens build and take down as the state changes.
    keepTabOrderByLayout(*this);
    // Whatever takes the focus in the screen, by Tab or by a question it asks, is scrolled into view.
    keepFocusInView(*this, 16);
    connect(&handoff_, &WorkspaceHandoffCoordinator::changed, this, [this](WorkspaceHandoffCoordinator::Field field) {
        if (field == WorkspaceHandoffCoordinator::Field::FocusRequest) {
            scheduleWorkspaceFocus();
        }
    });
    if (toasts_) {
        connect(toasts_, &ToastCenter::toastChanged, this, &WorkspaceRootView::showToast);
        showToast();
    }
    presentSavePrompt();
    presentRecipeFill();
    presentLocalPrompt();
    presentRecipeEditor();
}

WorkspaceRootView::~WorkspaceRootView()
{
    // A dialog still up goes without answering for this view.
    if (dialog_ && dialog_->box) {
        dialog_->box->disconnect(this);
        delete dialog_->box;
    }
    // So does the sheet: the form stays with the state.
    if (savePromptSheet_) {
        savePromptSheet_->disconnect(this);
        delete savePromptSheet_;
    }
    delete recipeFillSheet_;
    delete localPromptSheet_;
    delete recipeEditorSheet_;
}

QWidget* WorkspaceRootView::screenView() const
{
    return content_->widget();
}

void WorkspaceRootView::stateChanged(WorkspaceState::Field field)
{
    switch (field) {
    case WorkspaceState::Field::Screen:
        showScreen();
        break;
    case WorkspaceState::Field::Session:
        // The replacement's figures follow the session while it is up.
        if (dialog_ && dialog_->box && dialog_->kind == WorkspaceRootDialogKind::Replacement) {
            dialog_->box->setMessage(WorkspaceReplacementDialogText::message(state_.session(), dialog_->pending));
        }
        break;
    default:
        break;
    }
}

void WorkspaceRootView::showScreen()
{
    std::unique_ptr<QWidget> screen = makeWorkspaceScreenView(state_.screen(), state_, onAgentRecovery_);
    screen->setAutoFillBackground(false);
    // The previous screen view goes with its own view state.
    QWidget* shown = screen.get();
    // A control of the screen that goes leaves the keys on the screen, never on the storage bar.
    new FocusKeeper(*shown, [shown] { return screenFocusTarget(*shown); }, FocusKeeper::Reach::Area);
    // Keys go to the new screen when the focus goes with the old one, was
    // nowhere yet or chose the screen in the sidebar, rather than to the
    // first button of the storage bar.
    QWidget* focused = window()->focusWidget();
    const QWidget* before = content_->widget();
    const bool focusMoves = !focused || (before && (focused == before || before->isAncestorOf(focused))) ||
                            sidebar_->isAncestorOf(focused);
    // A question's answer that opens this screen opened none of its fields:
    // one asked in the old screen, or in a window of its own being answered now.
    const Arrival arrival = answering_ ? Arrival::Answered
                            : focused && before && before->isAncestorOf(focused) ? arrivalBy(focused)
                                                                                 : Arrival::Opened;
    if (focused && focusMoves) {
        // Let go here, so that taking the old screen out passes it on to no other widget.
        focused->clearFocus();
    }
    std::unique_ptr<QWidget> previous(content_->takeWidget());
    content_->setWidget(screen.release());
    sidewaysSlack_->follow(*shown);
    // A newly chosen screen opens at its top.
    content_->verticalScrollBar()->setValue(0);
    content_->horizontalScrollBar()->setValue(0);
    if (previous) {
        retireScreen(std::move(previous));
    }
    if (focusMoves || answering_) {
        screenFocusTarget(*shown, arrival)->setFocus(Qt::OtherFocusReason);
    }
}

void WorkspaceRootView::retireScreen(std::unique_ptr<QWidget> screen)
{
    // Deleting a screen of long texts costs about a millisecond, which the
    // new screen's first frame need not wait for. Until then the old one does
    // nothing: the work it had queued is dropped, as its deletion would.
    QCoreApplication::removePostedEvents(screen.get());
    for (QObject* part : screen->findChildren<QObject*>()) {
        QCoreApplication::removePostedEvents(part);
    }
    retiredScreens_.push_back(std::move(screen));
    if (retiredScreens_.size() == 1) {
        // Low priority, as the frame's update request is: it runs after that frame.
        QCoreApplication::postEvent(this, new QEvent(retiredScreensEvent()), Qt::LowEventPriority);
    }
}

bool WorkspaceRootView::event(QEvent* event)
{
    if (event->type() == retiredScreensEvent()) {
        retiredScreens_.clear();
        return true;
    }
    return QWidget::event(event);
}

void WorkspaceRootView::focusScreen(QWidget& screen)
{
    screenFocusTarget(screen)->setFocus(Qt::OtherFocusReason);
}

void WorkspaceRootView::showToast()
{
    // A reworded toast stays where it is and only changes its words.
    if (toastView_ && toasts_ && toasts_->toast() && toasts_->toast()->id == toastView_->toast().id) {
        toastView_->reword(toasts_->toast()->message);
        placeToast();
        repaintToastBand();
        return;
    }
    if (toastView_) {
        // The old toast leaves upwards while a new one comes in.
        WorkspaceToastView* leaving = toastView_;
        toastView_ = nullptr;
        if (Motion::reduceMotion() || !leaving->isVisible()) {
            delete leaving;
        } else {
            auto* motion = new QPropertyAnimation(leaving, "pos", leaving);
            motion->setDuration(kToastMotionMs);
            motion->setEasingCurve(QEasingCurve::OutCubic);
            motion->setEndValue(QPoint(leaving->x(), -leaving->height() - 8));
            connect(motion, &QPropertyAnimation::valueChanged, this, &WorkspaceRootView::repaintToastBand);
            connect(motion, &QPropertyAnimation::finished, this, [this, leaving] {
                leaving->hide();
                leaving->deleteLater();
                repaintToastBand();
            });
            motion->start();
        }
    }
    if (!toasts_ || !toasts_->toast()) {
        return;
    }
    toastView_ = new WorkspaceToastView(*toasts_->toast(), this);
    placeToast();
    toastView_->show();
    toastView_->raise();
    if (!Motion::reduceMotion()) {
        auto* motion = new QPropertyAnimation(toastView_, "pos", toastView_);
        motion->setDuration(kToastMotionMs);
        motion->setEasingCurve(QEasingCurve::OutCubic);
        motion->setStartValue(QPoint(toastView_->x(), kToastTop - toastView_->height() - 8));
        motion->setEndValue(toastView_->pos());
        toastMotion_ = motion;
        connect(motion, &QPropertyAnimation::valueChanged, this, &WorkspaceRootView::repaintToastBand);
        motion->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// The toast's shadow reaches past its bounds; a moving or vanished toast
// would leave it painted behind, so the band it travels in is drawn again.
void WorkspaceRootView::repaintToastBand()
{
    update(QRect(0, 0, width(), kToastTop + (toastView_ ? toastView_->height() : 0) + 48));
}

void WorkspaceRootView::placeToast()
{
    if (!toastView_) {
        return;
    }
    // A resize puts the toast straight where it belongs.
    if (toastMotion_) {
        toastMotion_->stop();
    }
    // A message wider than the window wraps: the toast grows to its lines.
    const QSize size = toastView_->sizeFor(width() - 32).boundedTo(QSize(width() - 32, height()));
    toastView_->setGeometry((width() - size.width()) / 2, kToastTop, size.width(), size.height());
}

void WorkspaceRootView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), WorkspaceColors::abyss.resolve(*this));
}

void WorkspaceRootView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeToast();
}

void WorkspaceRootView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shown again, it starts on the screen: never on the storage bar's
    // questions, which a Tab past the screen's last control reaches.
    QWidget* focused = window()->focusWidget();
    if (screenView() && (!focused || storageArea_->isAncestorOf(focused) || isConsequential(*focused))) {
        focusScreen(*screenView());
    }
    presentPendingOpen();
}

void WorkspaceRootView::setRecoveryFeedback(std::optional<QString> feedback)
{
    recoveryFeedback_ = std::move(feedback);
    refreshStorageRows();
}

// ---- the save-prompt sheet ----

void WorkspaceRootView::presentSavePrompt()
{
    const std::shared_ptr<SavePromptForm>& form = state_.savePrompt().savePromptForm();
    if (savePromptSheet_ && (!form || savePromptSheet_->formID() != form->id())) {
        // Closed by the state (saved, cancelled or replaced): hidden, not
        // closed, so that its closing does not cancel the next form.
        SavePromptView* sheet = savePromptSheet_;
        savePromptSheet_ = nullptr;
        sheet->hide();
        sheet->deleteLater();
        savePromptDidDismiss();
    }
    if (!form || savePromptSheet_) {
        return;
    }
    auto* sheet = new SavePromptView(form, state_.savePrompt(), state_.recipeStore(), state_.clock(), this);
    keepSheetFocus(*sheet, screenView());
    sheet->setWindowFlag(Qt::Sheet);
    sheet->setWindowFlag(Qt::Dialog);
    sheet->setWindowModality(Qt::WindowModal);
    centreOnOwnerWhenShown(*sheet);
    sheet->followLook(*this);
    savePromptSheet_ = sheet;
    // The keys go to the name first, once the sheet is a window of its own.
    sheet->nameField()->setFocus(Qt::OtherFocusReason);
    sheet->show();
    // Without a window manager nothing else gives it the keyboard.
    sheet->raise();
    sheet->activateWindow();
}

void WorkspaceRootView::savePromptDidDismiss()
{
    // The sheet may have written to the library.
    state_.recipes().recipeLibrary().reloadBindings();
    state_.recipes().recipeLibrary().reloadSelection();
}

// ---- the local prompt sheet ----

void WorkspaceRootView::presentLocalPrompt()
{
    const std::optional<LocalPromptState::LocalPromptEditorPresentation>& presentation =
        state_.localPrompt().localPromptPresentation();
    if (localPromptSheet_ && (!presentation || presentation->id != localPromptSheetID_)) {
        // Ended by the state: hidden, not closed, so its closing asks nothing.
        LocalPromptEditorView* sheet = localPromptSheet_;
        localPromptSheet_ = nullptr;
        sheet->hide();
        sheet->deleteLater();
        // The hand-off waits until the sheet is off the screen.
        QTimer::singleShot(0, this, [this, gone = localPromptSheetID_] { localPromptSheetDidGo(gone); });
    }
    if (!presentation || localPromptSheet_ || !presentation->controller) {
        return;
    }
    const Uuid id = presentation->id;
    localPromptSheetID_ = id;
    const std::shared_ptr<LocalPromptEditorSession>& copy = presentation->controller->session();
    const std::optional<Uuid> draftID = copy ? std::optional(copy->draft().id) : std::nullopt;
    auto* sheet = new LocalPromptEditorView(
        *presentation->controller, [this, id] { state_.localPrompt().closeLocalPromptEditor(id); },
        [this, id, draftID] {
            if (draftID) {
                rememberSheetKeys(localPromptSheet_, *draftID);
            }
            state_.localPrompt().prepareLocalPromptOpen(id);
        },
        this);
    keepSheetFocus(*sheet, screenView());
    sheet->setWindowFlag(Qt::Sheet);
    sheet->setWindowFlag(Qt::Dialog);
    sheet->setWindowModality(Qt::WindowModal);
    centreOnOwnerWhenShown(*sheet);
    sheet->followLook(*this);
    localPromptSheet_ = sheet;
    // Back after the question its "Open in Workspace" asked: the keys go back
    // to that button. Else they start on the question of which copy to edit,
    // asked as it opens, else in the copy being edited; never on the
    // read-only source or on a question still asked from before the sheet closed.
    if (!draftID || !giveSheetKeysBack(*sheet, *draftID)) {
        QWidget* first = sheet->pendingQuestionButton();
        if (!first) {
            first = sheet->candidateEditor() ? sheet->candidateEditor() : sheetFocusFallback(*sheet, nullptr);
        }
        if (first) {
            first->setFocus(Qt::OtherFocusReason);
        }
    }
    sheet->show();
    if (sheet->pendingQuestionButton()) {
        // The whole question, over a line said before the sheet last closed.
        revealWhenLaidOut(*sheet->pendingSourceCard(), 0);
    }
    sheet->raise();
    sheet->activateWindow();
}

void WorkspaceRootView::localPromptSheetDidGo(const Uuid& presentationID)
{
    // The state names the presentation that is going when it ended one itself.
    const Uuid gone = state_.localPrompt().localPromptSheetDismissingID().value_or(presentationID);
    const std::optional<SessionOpenResult> opened = state_.localPrompt().localPromptDidDismiss(gone);
    // The sheet may have written to the library.
    state_.recipes().recipeLibrary().reloadSelection();
    state_.recipes().recipeLibrary().reloadBindings();
    presentPendingOpen();
    if (opened && opened->kind == SessionOpenResult::Kind::Opened) {
        sheetKeys_.reset();
        scheduleWorkspaceFocus();
    }
}

// ---- the replacement dialog ----

void WorkspaceRootView::presentPendingOpen()
{
    const std::optional<PendingSessionOpen>& pending = state_.sessionState().pendingSessionOpen();
    if (!pending) {
        if (dialog_ && dialog_->kind == WorkspaceRootDialogKind::Replacement) {
            dismissDialog(dialog_->id);
        }
        return;
    }
    // The confirmation waits until the local prompt sheet has fully closed.
    if (state_.localPrompt().localPromptPresentation() || state_.localPrompt().localPromptSheetDismissingID()) {
        return;
    }
    if (dialog_ && dialog_->id == pending->pendingID) {
        return;
    }
    setDialog(Dialog::replacement(*pending));
}

void WorkspaceRootView::setDialog(std::optional<Dialog> dialog)
{
    if (dialog_ && dialog_->box) {
        // Swapped: the old sheet goes; its closing counts as this dialog's dismissal.
        QPointer<WorkspaceRootDialogView> old = dialog_->box;
        dialog_->box = nullptr;
        if (old->isVisible()) {
            old->reject();
        }
    }
    dialog_ = std::move(dialog);
    if (!dialog_) {
        return;
    }
    const Uuid id = dialog_->id;
    const WorkspaceRootDialogKind kind = dialog_->kind;
    const bool replacing = dialog_->replacingBackup;
    // Asked by a control clicked with the pointer, it has the keys back as the question goes.
    openerNow(*this);
    const QString message = kind == WorkspaceRootDialogKind::Replacement
                                ? WorkspaceReplacementDialogText::message(state_.session(), dialog_->pending)
                                : WorkspaceStorageDialogText::message(kind, replacing);
    auto* box = new WorkspaceRootDialogView(WorkspaceStorageDialogText::title(kind, replacing), message,
                                            WorkspaceStorageDialogText::actionTitle(kind, replacing), window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    centreOnOwnerWhenShown(*box);
    ScrivletTheme::followOwnersLook(*box, *this);
    // The replacement is already held as a pending open, which keeps other forms out.
    if (kind != WorkspaceRootDialogKind::Replacement) {
        countAsWorkspaceQuestion(*box, state_);
    }
    // Escape (and the window's close button) is Cancel, Return confirms.
    connect(box, &QDialog::finished, this, [this, box, id](int result) {
        if (dialog_ && dialog_->box == box) {
            if (result == QDialog::Accepted) {
                confirmDialog(id);
            } else {
                cancelDialog(id);
            }
            // Still shown after its answer (a stale press that changed nothing): it is gone now.
            if (dialog_ && dialog_->box == box) {
                dismissDialog(id);
            }
        }
        rootDialogDidDismiss();
    });
    dialog_->box = box;
    box->open();
}

void WorkspaceRootView::confirmDialog(const Uuid& dialogID)
{
    if (!dialog_ || dialog_->id != dialogID) {
        return;
    }
    if (dialog_->kind != WorkspaceRootDialogKind::Replacement) {
        confirmStorageDialog(dialogID);
        return;
    }
    const PendingSessionOpen pending = dialog_->pending;
    const std::optional<PendingSessionOpen>& current = state_.sessionState().pendingSessionOpen();
    if (!current || current->pendingID != pending.pendingID) {
        presentPendingOpen();
        return;
    }
    // The answer opens Run, or fills it anew, and none of its fields.
    answering_ = true;
    const SessionOpenResult result = handoff_.confirm(pending.pendingID, state_);
    answering_ = false;
    switch (result.kind) {
    case SessionOpenResult::Kind::Opened:
        dismissDialog(dialogID);
        giveKeysAfterAnswer();
        return;
    case SessionOpenResult::Kind::RequiresReplacement:
        if (result.pending) {
            // The session changed meanwhile: confirm again against the new figures.
            state_.recipeSheets().renewRecipeRootDialogAcknowledgment(dialogID, result.pending->pendingID);
            state_.localPrompt().renewLocalPromptRootDialogAcknowledgment(dialogID, result.pending->pendingID);
            if (!dialog_ || dialog_->id != result.pending->pendingID) {
                setDialog(Dialog::replacement(*result.pending));
            }
        }
        return;
    case SessionOpenResult::Kind::Rejected:
        setRecoveryFeedback(workspaceInputGuidance(result.issue.value_or(SessionInputIssue::InvalidRecords)));
        dismissDialog(dialogID);
        return;
    }
}

void WorkspaceRootView::cancelDialog(const Uuid& dialogID)
{
    if (!dialog_ || dialog_->id != dialogID) {
        return;
    }
    if (dialog_->kind == WorkspaceRootDialogKind::Replacement) {
        handoff_.cancel(dialog_->pending.pendingID, state_);
    }
    dismissDialog(dialogID);
}

void WorkspaceRootView::dismissDialog(const Uuid& dialogID)
{
    if (!dialog_ || dialog_->id != dialogID) {
        return;
    }
    if (!recipeDialogDismissal_) {
        recipeDialogDismissal_ = state_.recipeSheets().recipeRootDialogDismissalToken(dialogID);
    }
    if (!localDialogDismissal_) {
        localDialogDismissal_ = state_.localPrompt().localPromptRootDialogDismissalToken(dialogID);
    }
    QPointer<WorkspaceRootDialogView> box = dialog_->box;
    dialog_.reset();
    // Its finished signal records the dismissal once the sheet has gone.
    if (box && box->isVisible()) {
        box->reject();
    }
}

void WorkspaceRootView::rootDialogDidDismiss()
{
    if (recipeDialogDismissal_) {
        const auto token = *recipeDialogDismissal_;
        recipeDialogDismissal_.reset();
        state_.recipeSheets().recordRecipeRootDialogDismissal(token);
    }
    if (localDialogDismissal_) {
        const auto token = *localDialogDismissal_;
        localDialogDismissal_.reset();
        state_.localPrompt().recordLocalPromptRootDialogDismissal(token);
    }
    // A sheet its question sent back has shown again by now.
    sheetKeys_.reset();
    scheduleWorkspaceFocus();
}

// ---- focus ----

void WorkspaceRootView::giveKeysAfterAnswer()
{
    // The hand-off's request for the editor is met here: the answer opened none.
    handoff_.focusPlacedByAnswer(state_);
    const auto give = [this] {
        // Run shown already keeps its screen: the keys leave its editor all the same.
        if (QWidget* screen = screenView()) {
            screenFocusTarget(*screen, Arrival::Answered)->setFocus(Qt::OtherFocusReason);
        }
    };
    // Now, for the window manager that brings the window back as the question goes.
    give();
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<WorkspaceRootView>(this), give] {
            if (!self || !self->workspaceWindow_ || workspaceFocusWindow(*self->workspaceWindow_).hasAttachedSheet()) {
                return;
            }
            // Without a window manager nothing else gives it the keyboard.
            self->window()->activateWindow();
            give();
        },
        Qt::QueuedConnection);
}

void WorkspaceRootView::scheduleWorkspaceFocus()
{
    // After the dialog or sheet has finished closing.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<WorkspaceRootView>(this)] {
            if (self) {
                self->handoff_.restoreSourceIfRequested(self->state_);
                self->focusWorkspace();
            }
        },
        Qt::QueuedConnection);
}

void WorkspaceRootView::focusWorkspace()
{
    if (!workspaceWindow_) {
        handoff_.focusWorkspace(nullptr, state_);
        return;
    }
    const WorkspaceFocusWindow window = workspaceFocusWindow(*workspaceWindow_);
    handoff_.focusWorkspace(&window, state_);
}

// ---- the storage rows and their recovery ----

void WorkspaceRootView::buildStorageRows()
{
    storageArea_ = new QWidget;
    storageArea_->setObjectName(QStringLiteral("workspaceStorageArea"));
    auto* rows = new QVBoxLayout(storageArea_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    storageWarnings_ =
        new WorkspaceStorageWarnings([this] { openStorageSettings(); }, [this] { resetDefaults(); });
    rows->addWidget(storageWarnings_);
    storageBar_ = new WorkspaceStorageBar(WorkspaceStorageBar::Actions{
        .onRetry =
            [this] {
                // Retrying a protected file discards edits: that asks first.
                if (state_.sessionStore().isWriteProtected()) {
                    offerStorageDialog(WorkspaceRootDialogKind::Retry);
                } else {
                    performRecovery(WorkspaceRecoveryOperation::retry(false));
                }
            },
        .onReset = [this] { offerStorageDialog(WorkspaceRootDialogKind::Reset); },
        .onClear = [this] { offerStorageDialog(WorkspaceRootDialogKind::Clear); },
    });
    rows->addWidget(storageBar_);

    PromptSessionStore& session = state_.sessionStore();
    connect(&session, &PromptSessionStore::storageHealthChanged, this, &WorkspaceRootView::refreshStorageRows);
    connect(&session, &PromptSessionStore::writeProtectedChanged, this, &WorkspaceRootView::refreshStorageRows);
    connect(&state_.settingsStore(), &SettingsStore::storageHealthChanged, this,
            &WorkspaceRootView::refreshStorageRows);
    connect(&state_.verdictStore(), &VerdictStore::storageHealthChanged, this,
            &WorkspaceRootView::refreshStorageRows);
    refreshStorageRows();
}

void WorkspaceRootView::refreshStorageRows()
{
    if (!storageBar_) {
        return;
    }
    const PromptSessionStore& session = state_.sessionStore();
    storageBar_->setInputs(WorkspaceStorageStatus{session.storageHealth(), session.isWriteProtected(), recoveryIssue_,
                                                  session.readOnlyFolder()},
                           recoveryFeedback_);
    storageWarnings_->setInputs(state_.settingsStorageHealth(), state_.verdictStore().storageHealth(),
                                defaults_ ? defaults_->issue() : std::nullopt, session.readOnlyFolder());
}

void WorkspaceRootView::setDefaults(UserDefaults* defaults)
{
    if (defaults_) {
        disconnect(defaults_, nullptr, this, nullptr);
    }
    defaults_ = defaults;
    if (defaults_) {
        // Another reader may find the file kept; a reset anywhere ends it.
        connect(defaults_, &UserDefaults::issueChanged, this, &WorkspaceRootView::refreshStorageRows);
    }
    refreshStorageRows();
}

void WorkspaceRootView::resetDefaults()
{
    if (!defaults_) {
        return;
    }
    const QString said = defaults_->resetWithBackup().sentence();
    if (state_.toastCenter().show) {
        state_.toastCenter().show(said, WorkspaceToasts::Kind::Info, 4.0);
    }
    refreshStorageRows();
}

void WorkspaceRootView::offerStorageDialog(WorkspaceRootDialogKind kind)
{
    setDialog(Dialog::storage(kind, state_.sessionGeneration()));
}

void WorkspaceRootView::confirmStorageDialog(const Uuid& dialogID)
{
    if (!dialog_ || dialog_->id != dialogID) {
        return;
    }
    const Dialog shown = *dialog_;
    if (state_.sessionGeneration() != shown.generation) {
        // The Workspace changed since the question was asked: ask again.
        setDialog(Dialog::storage(shown.kind, state_.sessionGeneration(), shown.replacingBackup));
        return;
    }
    dismissDialog(dialogID);
    // The answer fills Run anew and opens none of its fields, as Replace does.
    answering_ = true;
    switch (shown.kind) {
    case WorkspaceRootDialogKind::Clear: performRecovery(WorkspaceRecoveryOperation::clear()); break;
    case WorkspaceRootDialogKind::Retry: performRecovery(WorkspaceRecoveryOperation::retry(true)); break;
    case WorkspaceRootDialogKind::Reset:
        performRecovery(WorkspaceRecoveryOperation::reset(shown.replacingBackup));
        break;
    case WorkspaceRootDialogKind::Replacement: break;
    }
    answering_ = false;
    // Also under a question the answer asks next, so that its Cancel leaves them there.
    giveKeysAfterAnswer();
}

void WorkspaceRootView::performRecovery(const WorkspaceRecoveryOperation& operation)
{
    const WorkspaceRecoveryOutcome outcome = performWorkspaceRecovery(operation, state_);
    recoveryIssue_ = outcome.issue;
    if (outcome.asksToReplaceRecoveryCopy) {
        // A recovery copy is there already: replacing it is a question of its own.
        setDialog(Dialog::storage(WorkspaceRootDialogKind::Reset, state_.sessionGeneration(), true));
    }
    setRecoveryFeedback(outcome.feedback);
}

void WorkspaceRootView::openStorageSettings()
{
    if (onOpenSettingsForRecovery_ && onOpenSettingsForRecovery_()) {
        return;
    }
    if (state_.toastCenter().show) {
        state_.toastCenter().show(
            QStringLiteral("Settings is unavailable right now. Finish any active improvement, then try again."),
            WorkspaceToasts::Kind::Info, 2.0);
    }
}

// ---- the recipe fill sheet ----

void WorkspaceRootView::presentRecipeFill()
{
    const std::shared_ptr<RecipeFillForm>& form = state_.recipeSheets().recipeFillPresentation();
    if (recipeFillSheet_ && (!form || recipeFillSheet_->form() != form)) {
        // Its presentation ended (opened, cancelled or replaced): the sheet
        // goes now, and its dismissal is handled once it has gone.
        RecipeFillView* sheet = recipeFillSheet_;
        recipeFillSheet_ = nullptr;
        sheet->hide();
        sheet->deleteLater();
        if (presentedFillID_) {
            const Uuid presented = *presentedFillID_;
            presentedFillID_.reset();
            QMetaObject::invokeMethod(
                this,
                [self = QPointer<WorkspaceRootView>(this), presented] {
                    if (self) {
                        self->recipeFillDidDismiss(presented);
                    }
                },
                Qt::QueuedConnection);
        }
    }
    if (!form || recipeFillSheet_) {
        return;
    }
    // Every action names the form shown now, so a late press never reaches
    // a form opened after it.
    const Uuid formID = form->id();
    RecipeSheetsState& sheets = state_.recipeSheets();
    auto* sheet = new RecipeFillView(form, state_.recipeStore(),
                                     RecipeFillView::Actions{
                                         .onOpen =
                                             [this, &sheets, formID] {
                                                 rememberSheetKeys(recipeFillSheet_, formID);
                                                 sheets.prepareRecipeFillOpen(formID);
                                             },
                                         .onCancel = [&sheets, formID] { sheets.cancelRecipeFill(formID); },
                                     },
                                     state_.clock(), this);
    keepSheetFocus(*sheet, screenView());
    centreOnOwnerWhenShown(*sheet);
    sheet->followLook(*this);
    recipeFillSheet_ = sheet;
    presentedFillID_ = formID;
    sheet->show();
    // Once shown, so that its first value, which takes the keys as the
    // sheet first opens, leaves them where they are given back.
    giveSheetKeysBack(*sheet, formID);
    // Without a window manager nothing else gives it the keyboard.
    sheet->raise();
    sheet->activateWindow();
}

void WorkspaceRootView::recipeFillDidDismiss(const Uuid& presentationID)
{
    // A replacement it asks for arrives as the state's pending open, a
    // refusal brings the sheet back with the inputs.
    const std::optional<SessionOpenResult> result = state_.recipeSheets().recipeFillDidDismiss(presentationID);
    if (result && result->kind == SessionOpenResult::Kind::Opened) {
        sheetKeys_.reset();
        focusOpenedSession();
    }
}

void WorkspaceRootView::focusOpenedSession()
{
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<WorkspaceRootView>(this)] {
            if (!self || !self->workspaceWindow_) {
                return;
            }
            const WorkspaceFocusWindow window = workspaceFocusWindow(*self->workspaceWindow_);
            if (window.hasAttachedSheet()) {
                return;
            }
            // Byte for byte: the editing model's text, never a widget's.
            const QString prompt = self->state_.prompt();
            for (const WorkspaceFocusWindow::TextView& view : window.textViews()) {
                if (view.editable && view.text == prompt && view.makeFirstResponder) {
                    view.makeFirstResponder();
                    return;
                }
            }
        },
        Qt::QueuedConnection);
}

// ---- the recipe editor sheet ----

void WorkspaceRootView::presentRecipeEditor()
{
    const std::shared_ptr<RecipeEditorForm>& form = state_.recipeSheets().recipeEditor();
    if (recipeEditorSheet_ && recipeEditorSheet_->form() != form) {
        // Closed by the state (saved, cancelled or replaced): hidden, not
        // closed, so that its closing cancels nothing.
        RecipeEditorView* sheet = recipeEditorSheet_;
        recipeEditorSheet_ = nullptr;
        sheet->hide();
        sheet->deleteLater();
        recipeEditorDidDismiss();
    }
    if (!form || recipeEditorSheet_) {
        return;
    }
    // Every action names the form shown now, so a late press never reaches
    // a form opened after it.
    const Uuid formID = form->id();
    RecipeSheetsState& sheets = state_.recipeSheets();
    auto* sheet = new RecipeEditorView(
        form, state_.recipeStore(),
        RecipeEditorView::Actions{
            .onSave = [&sheets, formID](bool asNewRecipe) { sheets.saveRecipeEditor(formID, asNewRecipe); },
            .onRefresh = [&sheets, formID] { sheets.refreshRecipeEditorLatest(formID); },
            .onCopy = [&sheets, formID] { sheets.copyRecipeEditorTemplate(formID); },
            .onCancel = [&sheets, formID] { sheets.cancelRecipeEditor(formID); },
        },
        state_.clock(), this);
    keepSheetFocus(*sheet, screenView());
    sheet->followLook(*this);
    centreOnOwnerWhenShown(*sheet);
    recipeEditorSheet_ = sheet;
    sheet->show();
    // Without a window manager nothing else gives it the keyboard.
    sheet->raise();
    sheet->activateWindow();
}

void WorkspaceRootView::rememberSheetKeys(const QWidget* sheet, const Uuid& form)
{
    sheetKeys_ = sheet ? std::optional(SheetKeys{form, keysRole(*sheet)}) : std::nullopt;
}

bool WorkspaceRootView::giveSheetKeysBack(QWidget& sheet, const Uuid& form)
{
    const std::optional<SheetKeys> kept = std::exchange(sheetKeys_, std::nullopt);
    QWidget* control = kept && kept->form == form ? controlOfRole(sheet, kept->role) : nullptr;
    if (control) {
        control->setFocus(Qt::OtherFocusReason);
    }
    return control != nullptr;
}

void WorkspaceRootView::recipeEditorDidDismiss()
{
    // The sheet may have saved a revision of the recipe the library shows.
    state_.recipes().recipeLibrary().reloadSelection();
}

} // namespace scrivlet
