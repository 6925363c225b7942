/*
 * Builds the settings window's widgets once and then keeps them in step with a shared
 * SettingsWindowState. User actions call the state; its changed signal runs refresh, which reads
 * the state again and updates banners, sidebar, header and page. refresh ends by matching the
 * confirmation box and the two editor sheets to what the state asks for, and guards there leave an
 * already matching window open. The destructor still calls the state, so the state must outlive
 * the view.
 */
#include "views/settings/SettingsView.h"

#include "components/DialogPlacement.h"
#include "components/Appearance.h"
#include "components/InstructionEditorView.h"
#include "components/KitText.h"
#include "components/PlainMessageBox.h"
#include "components/PlainText.h"
#include "components/RoundedSurface.h"
#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/workspace/FocusKeeper.h"
#include "views/settings/ImprovementTargetEditor.h"
#include "views/settings/InstructionsSection.h"
#include "views/settings/ProvidersSection.h"
#include "views/settings/SavedAgentRow.h"
#include "views/settings/SettingsSidebarRow.h"
#include "views/settings/StorageStatusBanner.h"
#include "stores/HistoryStore.h"
#include "stores/SettingsStore.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedLayout>

namespace scrivlet {

namespace {

constexpr int kSidebarWidth = 186;
constexpr int kBannerInset = 16;

QFrame* divider(Qt::Orientation orientation, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// rows_ and contents_ are both keyed by this number, so one section finds its sidebar row and its
// page.
int key(PaletteSettingsSection section)
{
    return static_cast<int>(section);
}

// Runs the answer to a question asked by `asker`, a saved agent's "Test
// Connection", and gives it the keys back. While the test it starts keeps it
// off, they wait on its row: Qt would pass them on to "Edit…", where the
// next Space opens the editor.
void answerGivingKeysBackToRow(const QPointer<QWidget>& asker, const std::function<void()>& answer)
{
    // asker is null when its widget was destroyed while the question was open. The climb then
    // never starts, and the answer runs without any handling of the keys. The same happens when no
    // ancestor is a SavedAgentRow.
    QWidget* row = asker ? asker->parentWidget() : nullptr;
    while (row && !qobject_cast<SavedAgentRow*>(row))
        row = row->parentWidget();
    if (row)
        answerGivingKeysBack(asker, *row, answer);
    else
        answer();
}

} // namespace

SettingsView::SettingsView(SettingsWindowState& state, QWidget* parent) : QWidget(parent), state_(state)
{
    setAutoFillBackground(true);
    setWindowTitle(QStringLiteral("Settings"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The returned layout has no parent yet; the addLayout call that receives it takes ownership.
    const auto inset = [](QWidget* widget) {
        auto* box = new QHBoxLayout;
        box->setContentsMargins(kBannerInset, 0, kBannerInset, 0);
        box->addWidget(widget);
        return box;
    };

    settingsBanner_ = new StorageStatusBanner(this);
    column->addLayout(inset(settingsBanner_));

    recoveryRow_ = new QWidget(this);
    auto* recovery = new QHBoxLayout(recoveryRow_);
    recovery->setContentsMargins(0, 0, 0, 6);
    recoveryFeedback_ = new KitText(QString(), Font::lpLabel(), ScrivletTheme::Colors::textSecondary, recoveryRow_);
    recoveryFeedback_->setWordWrap(true);
    recovery->addWidget(recoveryFeedback_, 1);
    resetButton_ = new StyledButton(QStringLiteral("Reset with Backup\u2026"),
                                    std::make_unique<RizidezaBorderedButtonStyle>(), recoveryRow_);
    recovery->addWidget(resetButton_, 0, Qt::AlignTop);
    connect(resetButton_, &QAbstractButton::clicked, this, [this] { state_.requestReset(); });
    column->addLayout(inset(recoveryRow_));

    historyBanner_ = new StorageStatusBanner(this);
    column->addLayout(inset(historyBanner_));
    column->addWidget(divider(Qt::Horizontal, this));

    auto* main = new QHBoxLayout;
    main->setSpacing(0);
    column->addLayout(main, 1);

    auto* sidebar = new RoundedSurface(ScrivletTheme::Colors::sidebar, 0, this);
    sidebar->setFixedWidth(kSidebarWidth);
    sidebar->setAccessibleName(QStringLiteral("Settings sections"));
    auto* sidebarColumn = new QVBoxLayout(sidebar);
    sidebarColumn->setContentsMargins(10, 14, 10, 12);
    sidebarColumn->setSpacing(2);
    auto* eyebrow = new KitText(QStringLiteral("SCRIVLET"), Font::lpEyebrow(), ScrivletTheme::Colors::textSecondary,
                                sidebar);
    eyebrow->setKerning(0.6);
    sidebarColumn->addWidget(eyebrow);
    sidebarColumn->addSpacing(8);
    for (PaletteSettingsSection section : PaletteSettingsSections::all) {
        auto* row = new SettingsSidebarRow(SettingsWindowState::sectionIcon(section),
                                           SettingsWindowState::sectionTitle(section), sidebar);
        // The click only tells the state which section is wanted. The row's selected look changes
        // when refresh reads the section back, so state and sidebar cannot disagree about it.
        connect(row, &QAbstractButton::clicked, this, [this, section] { state_.selectSection(section); });
        rows_.insert(key(section), row);
        sidebarColumn->addWidget(row);
    }
    sidebarColumn->addStretch(1);
    sidebarColumn->addSpacing(12);
    // Read once while building; refresh does not update this line.
    versionLine_ = new KitText(state_.versionLine(), Font::lpMeta(), ScrivletTheme::Colors::textSecondary, sidebar);
    sidebarColumn->addWidget(versionLine_);
    main->addWidget(sidebar);
    main->addWidget(divider(Qt::Vertical, this));

    auto* content = new RoundedSurface(ScrivletTheme::Colors::surface, 0, this);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(20, 16, 20, 16);
    contentColumn->setSpacing(0);
    headerTitle_ = new KitText(QString(), Font::lpScreenTitle(), ScrivletTheme::Colors::textPrimary, content);
    headerSubtitle_ = new KitText(QString(), Font::lpLabel(), ScrivletTheme::Colors::textSecondary, content);
    headerSubtitle_->setWordWrap(true);
    contentColumn->addWidget(headerTitle_);
    contentColumn->addSpacing(4);
    contentColumn->addWidget(headerSubtitle_);
    contentColumn->addSpacing(14);
    stack_ = new QStackedLayout;
    // Each section starts with an empty page, so that refresh finds a widget for it and
    // setSectionContent has an old page whose position and parent it can take over.
    for (PaletteSettingsSection section : PaletteSettingsSections::all) {
        auto* empty = new QWidget(content);
        contents_.insert(key(section), empty);
        stack_->addWidget(empty);
    }
    contentColumn->addLayout(stack_, 1);
    main->addWidget(content, 1);

    // These calls come after the rows, header, banners and pages exist, because setSectionContent
    // runs refresh, which uses them all.
    setSectionContent(PaletteSettingsSection::Instructions, new InstructionsSection(state_));
    setSectionContent(PaletteSettingsSection::Providers, new ProvidersSection(state_));
    setTabOrder(resetButton_, rows_.value(key(PaletteSettingsSections::all.front())));
    connect(&state_, &SettingsWindowState::changed, this, &SettingsView::refresh);
    // Brings the view in step with the state as it stands now, since the signal reports only later
    // changes.
    refresh();
}

SettingsView::~SettingsView()
{
    // A slot-binding load still running is dropped when it completes.
    state_.viewRemoved();
}

void SettingsView::setSectionContent(PaletteSettingsSection section, QWidget* content)
{
    QWidget* old = contents_.value(key(section));
    // The new page takes the old one's place: with the old page at index 1, the insert pushes it
    // to 2 and the removal then closes the gap, so the other pages keep their positions.
    const int index = stack_->indexOf(old);
    // The pane becomes the owner of the content passed in, so callers must not delete it
    // themselves.
    content->setParent(old->parentWidget());
    stack_->insertWidget(index, content);
    stack_->removeWidget(old);
    old->deleteLater();
    // Must be updated before refresh, which looks the current page up here and selects it again in
    // case the swap moved the stack to another page.
    contents_.insert(key(section), content);
    refresh();
}

SettingsSidebarRow* SettingsView::sidebarRow(PaletteSettingsSection section) const
{
    return rows_.value(key(section));
}

QWidget* SettingsView::currentContent() const
{
    return stack_->currentWidget();
}

QMessageBox* SettingsView::confirmation() const
{
    // Null when no question is open, and already null while an answer's handler runs.
    return dialog_;
}

InstructionEditorView* SettingsView::instructionEditor() const
{
    return instructionEditor_;
}

void SettingsView::refresh()
{
    applyAppearance();
    const SettingsStore& store = state_.settingsStore();
    const StorageHealth& health = store.storageHealth();
    // Without a file to write (no data folder, or a read-only one) a retry
    // reads the same again and a reset can back up or replace nothing:
    // neither is offered.
    const bool canReset = state_.offersSettingsRecovery();
    // The retry button needs both a reported issue and a file to work on. In the other case the
    // banner still shows the health, but with guidance from the state in place of a button.
    if (health.issue() && canReset)
        settingsBanner_->setInputs(QStringLiteral("Settings"), health, QStringLiteral("Retry"),
                                   [state = &state_] { state->retrySettings(); });
    else
        settingsBanner_->setInputs(QStringLiteral("Settings"), health, std::nullopt, {},
                                   state_.settingsStorageGuidance());
    recoveryFeedback_->setText(state_.recoveryFeedback().value_or(QString()));
    resetButton_->setVisible(canReset);
    // Reads the label's text back, so the text has to be set first. With an issue, no reset on
    // offer and no feedback, the row would be blank and is hidden.
    recoveryRow_->setVisible(health.issue() && (canReset || !recoveryFeedback_->text().isEmpty()));
    // The history banner is given neither a label nor an action, so it only reports.
    historyBanner_->setInputs(QStringLiteral("History"), state_.historyStore().storageHealth(), std::nullopt, {},
                              state_.historyStorageGuidance());

    const PaletteSettingsSection selected = state_.section();
    // A section chosen while the window shows takes the keyboard focus with it,
    // unless the focus sits outside the sidebar and the content it replaces.
    const QWidget* focus = focusWidget();
    // Worked out before the page is switched, since hiding the old page can itself move the focus.
    // With the focus in a field of the old page, choosing another section moves it to that
    // section's row; with the focus on the reset button it stays there. On the first refresh
    // shownSection_ is empty and nothing moves.
    const bool moveFocus = isVisible() && shownSection_ && *shownSection_ != selected &&
                           (!focus || qobject_cast<const SettingsSidebarRow*>(focus) ||
                            contents_.value(key(*shownSection_))->isAncestorOf(focus));
    // Must follow the moveFocus test, which still needs the previous section.
    shownSection_ = selected;
    for (PaletteSettingsSection section : PaletteSettingsSections::all) {
        SettingsSidebarRow* row = rows_.value(key(section));
        // Both setters return early on an unchanged value, so only rows that differ are repainted.
        row->setSelected(section == selected);
        row->setCount(state_.sectionCount(section));
    }
    headerTitle_->setText(SettingsWindowState::sectionTitle(selected));
    headerSubtitle_->setText(SettingsWindowState::sectionSubtitle(selected));
    stack_->setCurrentWidget(contents_.value(key(selected)));
    if (moveFocus)
        focusSelectedRow();

    // Runs last, when the page and focus are settled: the connection question remembers the
    // focused widget as the one that asked.
    syncDialogs();
    syncInstructionEditor();
    syncTargetEditor();
}

void SettingsView::applyAppearance()
{
    // Runs on each refresh, so a changed appearance setting reaches the open window without a
    // separate signal.
    ScrivletTheme::applySettingToWindow(*this, state_.settingsStore().settings().paletteAppearance);
}

void SettingsView::presentDialog(const QString& title, const QString& message, const QString& acceptTitle,
                              bool destructive, std::function<void()> accept, std::function<void()> cancel)
{
    QMessageBox* box =
        makePlainMessageBox(this, destructive ? QMessageBox::Warning : QMessageBox::Question, title, message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* acceptButton = box->addButton(plainTitle(acceptTitle), destructive ? QMessageBox::DestructiveRole
                                                                         : QMessageBox::AcceptRole);
    QPushButton* cancelButton = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Every question opens on Cancel; Return presses the button that has the keys.
    box->setDefaultButton(cancelButton);
    box->setEscapeButton(cancelButton);
    // Any way out that is not the accepting button counts as Cancel.
    connect(box, &QMessageBox::finished, this, [this, box, acceptButton, accept, cancel] {
        // Cleared before the answer runs, so a refresh triggered by accept or cancel sees no open
        // box and can present the next question. The comparison keeps a late finish of this box
        // from clearing a newer one.
        if (dialog_ == box)
            dialog_ = nullptr;
        if (box->clickedButton() == acceptButton)
            accept();
        else
            cancel();
    });
    dialog_ = box;
    // open returns at once; the answer arrives later through finished, so accept and cancel must
    // hold by value whatever they need.
    box->open();
}

void SettingsView::closeDialog()
{
    if (QMessageBox* box = dialog_) {
        dialog_ = nullptr;
        // Without this the close would emit finished and run the cancel handler, although the
        // state, not the user, withdrew the question. The box deletes itself on close.
        box->disconnect(this);
        box->close();
    }
    // Cleared even with no box left, as after an answer, so that the same question can be asked
    // again later.
    dialogKind_.clear();
}

void SettingsView::syncDialogs()
{
    // One box shows at a time. If the state asks for several, discard goes before reset, and reset
    // before the connection test.
    QString wanted;
    if (state_.showDiscardConfirmation())
        wanted = QStringLiteral("discard");
    else if (state_.showResetConfirmation())
        wanted = QStringLiteral("reset");
    else if (state_.connectionTest())
        wanted = QStringLiteral("connection");

    // Nothing to do when the wanted question is already open or none is wanted and none was
    // recorded. If "reset" is wanted and recorded but dialog_ is null, the box has gone while the
    // state still asks, so it is presented anew.
    if (wanted == dialogKind_ && (wanted.isEmpty() || dialog_))
        return;
    closeDialog();
    dialogKind_ = wanted;
    SettingsWindowState* state = &state_;
    if (wanted == QLatin1String("discard")) {
        presentDialog(QStringLiteral("Discard this session's settings edits?"),
                   QStringLiteral("Reloading replaces unsaved edits with the original file. The original file will be "
                                  "preserved if it cannot be loaded."),
                   QStringLiteral("Discard Edits and Reload"), true, [state] { state->confirmDiscardAndReload(); },
                   [state] { state->cancelRecoveryDialogs(); });
    } else if (wanted == QLatin1String("reset")) {
        presentDialog(QStringLiteral("Reset settings to defaults?"),
                   QStringLiteral("The original file must be copied and verified before replacement. Its backup will "
                                  "stay in the settings folder. This session's settings edits will be discarded."),
                   QStringLiteral("Back Up Original and Reset"), true, [state] { state->confirmReset(); },
                   [state] { state->cancelRecoveryDialogs(); });
    } else if (wanted == QLatin1String("connection")) {
        // Asked by a row's "Test Connection", which has the keys back after either answer.
        const QPointer<QWidget> asker = focusWidget();
        // The asker is captured before the box opens and takes the focus. It is a QPointer, so it
        // turns null if that widget is destroyed before the answer.
        presentDialog(QStringLiteral("Test this connection?"),
                   QStringLiteral("This sends one bounded request and may use your account. The agent keeps its "
                                  "configured tools and native permissions, so native effects are possible. "
                                  "Cancellation does not undo effects. Test output is not copied, saved to prompt "
                                  "history or announced in a result notification."),
                   QStringLiteral("Test Connection"), false,
                   [state, asker] { answerGivingKeysBackToRow(asker, [state] { state->confirmConnectionTest(); }); },
                   [state, asker] { answerGivingKeysBackToRow(asker, [state] { state->cancelConnectionTest(); }); });
    }
}

void SettingsView::syncInstructionEditor()
{
    if (!state_.showEditor()) {
        if (InstructionEditorView* editor = instructionEditor_) {
            instructionEditor_ = nullptr;
            editor->close();
            editor->deleteLater();
        }
        return;
    }
    // An open editor is left as it is, so a refresh caused by something else does not throw away
    // text being typed.
    if (instructionEditor_)
        return;
    SettingsWindowState* state = &state_;
    // While adding, the editor gets no instruction to start from; otherwise it gets the one the
    // state has chosen. Its callbacks only report to the state, and the sheet is closed from here
    // once showEditor turns false.
    auto* editor = new InstructionEditorView(
        state_.isAddingNew() ? std::nullopt : state_.editorInstruction(),
        [state](const ImprovementInstruction& instruction) { state->saveInstruction(instruction); },
        [state] { state->cancelInstructionEditor(); }, Clock::live(), this);
    editor->setWindowFlag(Qt::Sheet);
    editor->setWindowFlag(Qt::Dialog);
    // Set before show, because Qt does not apply a changed modality to a window that is already
    // visible.
    editor->setWindowModality(Qt::WindowModal);
    centreOnOwnerWhenShown(*editor);
    ScrivletTheme::followOwnersLook(*editor, *this);
    editor->setAutoFillBackground(true);
    // Lets eventFilter see the editor's Close event, which is how a close from outside reaches the
    // state.
    editor->installEventFilter(this);
    instructionEditor_ = editor;
    editor->show();
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event)
{
    // Closed by the window manager while still shown: that is Cancel, so the
    // sheet can open again. Our own closing forgets the editor first.
    if (event->type() == QEvent::Close && watched == instructionEditor_.data())
        state_.cancelInstructionEditor();
    // The close is only observed here; the base class does not filter the event out, so the editor
    // still closes.
    return QWidget::eventFilter(watched, event);
}

ImprovementTargetEditor* SettingsView::targetEditor() const
{
    return targetEditor_;
}

void SettingsView::syncTargetEditor()
{
    const std::optional<SettingsWindowState::TargetEditorPresentation>& presentation = state_.targetEditor();
    // The id tells one presentation from the next. If a sheet is open for one id and the state now
    // presents another, the old sheet is closed here and the code below goes on to build the new
    // one. With no presentation it is closed and nothing follows.
    if (targetEditor_ && (!presentation || presentation->id != targetEditorID_)) {
        // Deleted later: a save that closes the sheet is still on its stack.
        ImprovementTargetEditor* editor = targetEditor_;
        targetEditor_ = nullptr;
        editor->close();
        editor->deleteLater();
    }
    if (!presentation)
        return;
    if (ImprovementTargetEditor* open = targetEditor_) {
        // Write protection may have changed under it.
        open->refresh();
        return;
    }
    SettingsWindowState* state = &state_;
    // The editor receives a function that asks the store, not a value, so write protection that
    // changes while the sheet is open can be seen.
    SettingsStore* store = &state_.settingsStore();
    // Each presentation gets a new editor with fresh state.
    auto* editor = new ImprovementTargetEditor(
        ImprovementTargetEditorState::Inputs{
            .existing = presentation->existing,
            .isWriteProtected = [store] { return store->isWriteProtected(); },
            .onSave = [state](const ImprovementTargetPreference& target) { return state->saveTarget(target); },
            .onCancel = [state] { state->cancelTargetEditor(); },
        },
        std::nullopt, this);
    editor->setWindowFlag(Qt::Sheet);
    editor->setWindowFlag(Qt::Dialog);
    editor->setWindowModality(Qt::WindowModal);
    centreOnOwnerWhenShown(*editor);
    ScrivletTheme::followOwnersLook(*editor, *this);
    targetEditor_ = editor;
    // Recorded so that the next refresh recognises this sheet as the current presentation instead
    // of replacing it.
    targetEditorID_ = presentation->id;
    editor->show();
    // Without a window manager nothing else gives it the keyboard.
    editor->raise();
    editor->activateWindow();
}

bool SettingsView::event(QEvent* event)
{
    // The state is told whether the window is active, and the event still goes on to the base
    // class for its normal handling.
    if (event->type() == QEvent::WindowActivate)
        state_.setAppearsActive(true);
    else if (event->type() == QEvent::WindowDeactivate)
        state_.setAppearsActive(false);
    return QWidget::event(event);
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimised window is restored. The
    // focus then stays where the user left it.
    if (!event->spontaneous()) {
        // The window opens, or opens again, with the focus on the section it shows
        // rather than on the first row of the sidebar.
        focusSelectedRow();
        state_.refreshLaunchAtLogin();
    }
}

void SettingsView::focusSelectedRow()
{
    // Relies on the state's section being one of PaletteSettingsSections::all, since only those
    // have a row to look up.
    rows_.value(key(state_.section()))->setFocus(Qt::OtherFocusReason);
}

} // namespace scrivlet
