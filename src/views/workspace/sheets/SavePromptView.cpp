/*
 * Saves captured text as a literal prompt, with an optional launcher slot, and asks before a slot
 * is replaced. Edits are written straight to the SavePromptForm, while saving, assigning,
 * cancelling and slot lookups go to the SavePromptState together with the form's ID. Changes of
 * the form or of the store's health run refresh(), which reads a new SavePromptPresentation,
 * compares it with the last one in shown_, updates the widgets and then stores it. When the alert
 * differs, refresh() calls showAlert(), which keeps at most one message box in step with the
 * form's open question. refresh() needs every widget, so the constructor calls it last.
 */
#include "views/workspace/sheets/SavePromptView.h"

#include "components/FocusRing.h"

#include "components/workspace/WorkspaceViews.h"
#include "components/KitText.h"
#include "components/PlainKeys.h"
#include "components/PlainMessageBox.h"
#include "components/PopUpPicker.h"
#include "components/RoundedSurface.h"
#include "components/ScrivletTheme.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/UserToggle.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "models/prompts/SavePromptForm.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "stores/RecipeStore.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace scrivlet {

// The ID is read from form_, since the parameter is empty after the move; form_ must therefore be
// declared before formID_. The state and the store are held by reference and must outlive the
// sheet. Many widgets below are created without a parent and get one from the layout that takes
// them in.
SavePromptView::SavePromptView(std::shared_ptr<SavePromptForm> form, SavePromptState& sheet, RecipeStore& store,
                               const Clock& clock, QWidget* parent)
    : WorkspaceSheet(SheetLook::Workspace, parent), form_(std::move(form)), sheet_(sheet), store_(store),
      formID_(form_->id())
{
    setObjectName(QStringLiteral("savePromptSheet"));
    setFixedSize(kWidth, kHeight);
    QVBoxLayout* outer = layOutSheet(QStringLiteral("Save as Prompt"), 24);

    scroll_ = sheetScrollArea();
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget;
    QVBoxLayout* column = sheetColumn(page, 14);

    column->addWidget(new KitText(QStringLiteral("Save as Prompt"), WorkspaceFonts::displaySmall(), WorkspaceColors::fg1));
    // The source's label is read once, and refresh() does not update it.
    column->addWidget(sheetText(form_->source().label(), WorkspaceFonts::caption(), WorkspaceColors::fg2));
    column->addWidget(sheetText(QStringLiteral("Literal prompt \u00B7 braces and backslashes stay exactly as entered."),
                                WorkspaceFonts::caption(), WorkspaceColors::fg2));

    name_ = new QLineEdit;
    name_->setPlaceholderText(QStringLiteral("Prompt name"));
    name_->setAccessibleName(QStringLiteral("Saved prompt name"));
    // textEdited is emitted for the user's edits but not for setText(), so the text that refresh()
    // writes into the field does not come back to the form as an edit. The topic field relies on
    // the same rule.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { form_->setName(text); });
    column->addWidget(name_);
    topic_ = new QLineEdit;
    topic_->setPlaceholderText(QStringLiteral("Topic (optional)"));
    topic_->setAccessibleName(QStringLiteral("Saved prompt topic"));
    connect(topic_, &QLineEdit::textEdited, this, [this](const QString& text) { form_->setTopic(text); });
    column->addWidget(topic_);

    // The callback carries text from the editor to the form; the other direction is the apply()
    // call in refresh(), which also supplies the first text.
    body_ = new RecipeLiteralTextEditor([this](const QString& text) { form_->setText(text); }, clock);
    body_->setFixedHeight(kBodyHeight);
    RoundedSurface* bodyWell = sheetWell(body_, 6, false);
    holdLiteralEditor(*bodyWell, *body_);
    column->addWidget(bodyWell);
    counter_ = new KitText(QString(), WorkspaceFonts::caption(), WorkspaceColors::fg2);
    counter_->setObjectName(QStringLiteral("savePromptByteCounter"));
    column->addWidget(counter_);

    // One container for the warning and its check box, so both are shown or hidden together.
    acknowledgement_ = new QWidget;
    auto* acknowledgementColumn = new QVBoxLayout(acknowledgement_);
    acknowledgementColumn->setContentsMargins(0, 0, 0, 0);
    acknowledgementColumn->setSpacing(14);
    acknowledgementColumn->addWidget(sheetText(
        QStringLiteral("This capture is incomplete or truncated. The text above is the exact captured body; later "
                       "output does not update it."),
        WorkspaceFonts::bodySmall(), WorkspaceColors::warning));
    acknowledge_ = new QCheckBox(QStringLiteral("I acknowledge saving this captured partial text"));
    onUserToggle(*acknowledge_, [this](bool on) { form_->setAcknowledgesPartial(on); });
    acknowledgementColumn->addWidget(acknowledge_, 0, Qt::AlignLeft);
    // Decided once from the source. refresh() changes the box's tick and enabled state but not
    // whether the block is shown.
    acknowledgement_->setVisible(form_->source().requiresAcknowledgement());
    column->addWidget(acknowledgement_);

    favorite_ = new QCheckBox(QStringLiteral("Favorite"));
    onUserToggle(*favorite_, [this](bool on) { form_->setIsFavorite(on); });
    column->addWidget(favorite_, 0, Qt::AlignLeft);

    auto* slotRow = new QHBoxLayout;
    slotRow->setSpacing(10);
    slotRow->addWidget(new KitText(QStringLiteral("Launcher slot"), WorkspaceFonts::bodySmall(), WorkspaceColors::fg1),
                       0, Qt::AlignVCenter);
    slotPicker_ = new PopUpPicker;
    slotPicker_->setAccessibleName(QStringLiteral("Launcher slot"));
    slotPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated is emitted for the user's choice only, so setCurrentIndex() in refresh() does not
    // write to the form. Row 0 stands for no slot and the slots follow from row 1: row 3 selects
    // ordered[2], while row 0, a negative row or one past the last slot clears the selection.
    connect(slotPicker_, &QComboBox::activated, this, [this](int row) {
        const QList<RecipeSlot>& ordered = SavePromptSlots::ordered();
        form_->setSelectedSlot(row <= 0 || row > ordered.size() ? std::nullopt : std::optional(ordered[row - 1]));
    });
    slotRow->addWidget(slotPicker_, 0, Qt::AlignVCenter);
    refreshSlots_ = sheetButton<SurfaceButtonStyle>(QStringLiteral("Refresh Slots"));
    connect(refreshSlots_, &QAbstractButton::clicked, this,
            [this] { sheet_.refreshSavePromptBindings(formID_); });
    slotRow->addWidget(refreshSlots_, 0, Qt::AlignVCenter);
    slotRow->addStretch(1);
    column->addLayout(slotRow);

    bindingsIssue_ = sheetText(QString(), WorkspaceFonts::caption(), WorkspaceColors::warning);
    column->addWidget(bindingsIssue_);
    suggestion_ = sheetButton<GhostButtonStyle>(QString());
    // Reads shown_ at the moment of the click, so it takes the suggestion drawn last and not one
    // from when the button was made.
    connect(suggestion_, &QAbstractButton::clicked, this, [this] {
        if (shown_.suggestion) {
            form_->setSelectedSlot(shown_.suggestion);
        }
    });
    column->addWidget(suggestion_, 0, Qt::AlignLeft);
    allOccupied_ = sheetText(QStringLiteral("All launcher slots are occupied. Save remains available."),
                             WorkspaceFonts::caption(), WorkspaceColors::fg2);
    column->addWidget(allOccupied_);
    issue_ = sheetSelectableText(WorkspaceFonts::bodySmall(), WorkspaceColors::warning);
    column->addWidget(issue_);
    notice_ = sheetSelectableText(WorkspaceFonts::caption(), WorkspaceColors::fg1);
    column->addWidget(notice_);
    storage_ = sheetText(QString(), WorkspaceFonts::caption(), WorkspaceColors::warning);
    column->addWidget(storage_);
    column->addStretch(1);
    scrollForm(*scroll_, page);
    // The form takes the height the buttons leave.
    outer->addWidget(scroll_, 1);

    // Placed outside the scroll area, so it can be seen however far the form is scrolled.
    progress_ = new QWidget;
    auto* progressRow = new QHBoxLayout(progress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(8);
    progressRow->addWidget(new NeonSpinner, 0, Qt::AlignVCenter);
    progressRow->addWidget(new KitText(QStringLiteral("Working\u2026 A submitted save continues if closed."),
                                       WorkspaceFonts::caption(), WorkspaceColors::fg2),
                           0, Qt::AlignVCenter);
    progressRow->addStretch(1);
    // Its place is kept while hidden, so the sheet does not jump at every lookup.
    QSizePolicy keepsPlace = progress_->sizePolicy();
    // sizePolicy() returns a copy, so the change counts only once it is set back on the widget.
    keepsPlace.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(keepsPlace);
    outer->addWidget(progress_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    cancel_ = sheetButton<GhostButtonStyle>(QStringLiteral("Cancel"));
    connect(cancel_, &QAbstractButton::clicked, this, [this] { sheet_.cancelSavePrompt(formID_); });
    actions->addWidget(cancel_, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    assign_ = sheetButton<SurfaceButtonStyle>(QString());
    // The slot is read from the form on the click. Without one there is nothing to assign, and
    // dereferencing the empty optional would be undefined.
    connect(assign_, &QAbstractButton::clicked, this, [this] {
        if (form_->selectedSlot()) {
            sheet_.requestSavePromptAssignment(formID_, *form_->selectedSlot());
        }
    });
    actions->addWidget(assign_, 0, Qt::AlignVCenter);
    save_ = sheetButton<NeonButtonStyle>(QStringLiteral("Save Prompt"), WorkspaceColors::accentFill);
    connect(save_, &QAbstractButton::clicked, this, &SavePromptView::save);
    actions->addWidget(save_, 0, Qt::AlignVCenter);
    outer->addLayout(actions);

    // Each call places its second widget right after its first, so the chain has to be set from
    // front to back: name, topic, body.
    setTabOrder(name_, topic_);
    setTabOrder(topic_, body_);

    // Every field of the form may change what the sheet shows.
    for (auto signal : {&SavePromptForm::nameChanged, &SavePromptForm::textChanged, &SavePromptForm::topicChanged,
                        &SavePromptForm::isFavoriteChanged, &SavePromptForm::acknowledgesPartialChanged,
                        &SavePromptForm::selectedSlotChanged, &SavePromptForm::issueChanged,
                        &SavePromptForm::noticeChanged, &SavePromptForm::isPendingChanged,
                        &SavePromptForm::savedSnapshotChanged, &SavePromptForm::bindingsChanged,
                        &SavePromptForm::bindingsIssueChanged, &SavePromptForm::bindingsLoadedChanged,
                        &SavePromptForm::assignmentConfirmationChanged}) {
        // The braced list deduces a single pointer type, so a signal with a different signature
        // cannot join it and needs its own connect(). These calls are direct, not deferred: a
        // change to three fields that emits three signals redraws three times, and refresh() can
        // run before the form's setter has returned.
        connect(form_.get(), signal, this, &SavePromptView::refresh);
    }
    connect(&store_, &RecipeStore::storageHealthChanged, this, &SavePromptView::refresh);
    refresh();
}

// The message box is deleted here, while the view's members still exist, rather than later by the
// QWidget destructor. Disconnecting first keeps anything it emits on its way out from reaching a
// view that is being destroyed.
SavePromptView::~SavePromptView()
{
    if (alert_) {
        alert_->disconnect(this);
        delete alert_;
    }
}

// Until the move near the end, shown_ still holds what was drawn last time. Every comparison of
// old and new has to come before that move.
void SavePromptView::refresh()
{
    // Through a const reference only the store's const members can be called, so drawing cannot
    // change the store by this route.
    const RecipeStore& store = store_;
    SavePromptPresentation shown = SavePromptPresentation::read(*form_, store.canPersist(), store.recoveryGuidance());

    showFieldText(*name_, form_->name());
    showFieldText(*topic_, form_->topic());
    // The locks differ: name and topic follow entryLocked, the body has bodyEditable, and the
    // check boxes below depend on pending alone.
    name_->setEnabled(!shown.entryLocked);
    topic_->setEnabled(!shown.entryLocked);
    body_->apply({.text = form_->text(),
                  .inputID = formID_.upperText() + QStringLiteral(":body"),
                  .accessibilityLabel = QStringLiteral("Saved prompt literal text"),
                  .accessibilityHint = QStringLiteral("Exact plain text; no template rendering."),
                  .isEditable = shown.bodyEditable,
                  .focusesInitially = false});
    counter_->setText(SavePromptPresentation::byteCounter(form_->text()));

    showChecked(*acknowledge_, form_->acknowledgesPartial());
    acknowledge_->setEnabled(!shown.pending);
    showChecked(*favorite_, form_->isFavorite());
    favorite_->setEnabled(!shown.pending);

    // The list is rebuilt only when its choices differ, so an ordinary redraw does not disturb the
    // picker. clear() moves the current row to -1 and the first item added moves it to 0; the
    // blocker keeps these passing states from any listener.
    if (shown.slotChoices != shown_.slotChoices) {
        const QSignalBlocker blocker(slotPicker_);
        slotPicker_->clear();
        slotPicker_->addItems(shown.slotChoices);
    }
    // Outside the condition, because the selected slot can change while the choices stay the same,
    // and because a rebuild has just lost the row.
    slotPicker_->setCurrentIndex(shown.selectedSlotRow);
    slotPicker_->setEnabled(shown.slotPickerEnabled);
    refreshSlots_->setEnabled(!shown.pending);

    showSheetLine(*bindingsIssue_, shown.bindingsIssue);
    suggestion_->setTitle(shown.suggestionTitle);
    suggestion_->setVisible(shown.suggestion.has_value());
    suggestion_->setEnabled(!shown.pending);
    allOccupied_->setVisible(shown.showsAllOccupied);
    // Both tests must come before the lines are updated. The issue is compared with the last
    // presentation, the notice with its own widget, since it is read from the form directly. An
    // issue that merely persists is not new, so redraws during typing do not scroll the form; one
    // that was cleared and drawn as gone counts as new when it returns.
    const bool issueIsNew = shown.issue && shown.issue != shown_.issue;
    const bool noticeIsNew = form_->notice() && (notice_->isHidden() || notice_->text() != *form_->notice());
    issue_->setText(shown.issue.value_or(QString()));
    issue_->setAccessibleName(shown.issue ? QStringLiteral("Prompt save error: ") + *shown.issue : QString());
    issue_->setVisible(shown.issue.has_value());
    showSheetLine(*notice_, form_->notice());
    // What a save answers stands below the form: it comes into view.
    if (issueIsNew) {
        revealWhenLaidOut(*issue_);
    }
    if (noticeIsNew) {
        revealWhenLaidOut(*notice_);
    }
    showSheetLine(*storage_, shown.storageGuidance);

    progress_->setVisible(shown.pending);
    assign_->setTitle(shown.assignTitle);
    assign_->setVisible(shown.showsAssign);
    assign_->setEnabled(shown.assignEnabled);
    save_->setTitle(shown.saveTitle);
    save_->setEnabled(!shown.saveDisabled);

    // Compared before the move, which leaves `shown` unspecified, and acted on after it, because
    // showAlert() reads the alert from shown_.
    const bool alertChanged = shown.alert != shown_.alert;
    shown_ = std::move(shown);
    if (alertChanged) {
        showAlert();
    }
}

// No result is read here. What the user learns of the save comes from the form's issue, notice and
// pending state, drawn by refresh().
void SavePromptView::save()
{
    sheet_.savePrompt(formID_, std::nullopt, std::nullopt);
}

// Brings the message box in line with shown_.alert, going by the confirmation's ID. With box A
// open, alert A changes nothing, alert B closes A and opens a box for B, and no alert just closes
// A. Under an unchanged ID the open box keeps its text.
void SavePromptView::showAlert()
{
    if (alert_ && (!shown_.alert || shown_.alert->confirmationID != alertID_)) {
        // The question it asked is gone: so is the alert.
        QMessageBox* old = alert_;
        // Cleared and disconnected before done(), which emits finished: otherwise the handler
        // below would take this closing for the user's answer. done() also deletes the box, as it
        // has WA_DeleteOnClose.
        alert_ = nullptr;
        old->disconnect(this);
        old->done(QMessageBox::Cancel);
    }
    if (!shown_.alert || alert_) {
        return;
    }
    // A copy, because any later refresh() replaces shown_.
    const SavePromptPresentation::Alert question = *shown_.alert;
    alertID_ = question.confirmationID;
    QMessageBox* box = makePlainMessageBox(this, QMessageBox::Warning, question.title, question.message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* keep = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* replace = box->addButton(QStringLiteral("Save and Replace"), QMessageBox::DestructiveRole);
    // Escape and the default button both mean Cancel, so replacing a slot takes a deliberate
    // choice.
    box->setEscapeButton(keep);
    box->setDefaultButton(keep);
    const Uuid confirmationID = question.confirmationID;
    // The ID is captured by value, so the answer goes to the question this box asked, even if the
    // form has moved on to another.
    connect(box, &QMessageBox::finished, this, [this, box, replace, confirmationID] {
        if (alert_ != box) {
            return;
        }
        // Must come first: the calls below can change the form, which runs refresh() and
        // showAlert() at once, and these must not find the box that has just been answered.
        alert_ = nullptr;
        if (box->clickedButton() == replace) {
            sheet_.confirmSavePromptAssignment(formID_, confirmationID);
        } else if (form_->assignmentConfirmation() && form_->assignmentConfirmation()->id == confirmationID) {
            // Reached by Cancel, Escape or closing the box. The question is withdrawn only if it
            // is still the same one: if box A is declined while the form already holds B, B stays.
            form_->setAssignmentConfirmation(std::nullopt);
        }
    });
    alert_ = box;
    // open() returns at once and the answer arrives through finished, so alert_ is set beforehand.
    box->open();
}

// Cancelling presses the real button, so the keyboard and the mouse share one path. Keys that are
// not answered go on to QWidget.
void SavePromptView::keyPressEvent(QKeyEvent* event)
{
    if (!answerSheetKey(*this, *event, [this] { cancel_->click(); }, *save_)) {
        QWidget::keyPressEvent(event);
    }
}

// The base class accepts the event, so the window does close, after the state has been told of the
// cancel.
void SavePromptView::closeEvent(QCloseEvent* event)
{
    // Closed by the window manager: the same as Cancel.
    sheet_.cancelSavePrompt(formID_);
    QWidget::closeEvent(event);
}

} // namespace scrivlet
