/*
 * Shows a sheet for editing one improvement target, whose draft lives in an
 * ImprovementTargetEditorState that the sheet creates and owns as a child. Edits go to the state's
 * setters, and its changed signal runs refresh, which copies the draft back and chooses the rows
 * that apply. File panels and the consent question reach the state as callable operations that
 * answer later; where the caller leaves one out, the constructor supplies a window-modal dialog.
 * Cancel and a close from the window manager both go through the state's cancel, while hiding or
 * destroying the sheet tells the state that it has disappeared.
 */
#include "views/settings/ImprovementTargetEditor.h"

#include "components/DialogPlacement.h"
#include "components/KitText.h"
#include "components/PlainKeys.h"
#include "components/PlainMessageBox.h"
#include "components/PlainText.h"
#include "components/PopUpPicker.h"
#include "components/RoundedSurface.h"
#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/TabOrder.h"
#include "components/UserToggle.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>

#include <utility>

namespace scrivlet {

namespace Colors = ScrivletTheme::Colors;

namespace {

using Runtime = ImprovementExecutionSettings::Runtime;

// One fixed width for the labels, so that the controls of separate rows begin at the same place.
constexpr int kLabelWidth = 150;

// The agent tools in the picker: shown name and stored value.
const std::pair<const char*, const char*> kCLIs[] = {
    {"Codex", "codex"}, {"Claude Code", "claude"}, {"Antigravity", "agy"}, {"Grok", "grok"}};

// One group of the form: rows on a rounded, slightly raised backdrop.
class FormGroup final : public RoundedSurface {
public:
    // The column is installed on the group itself, so widgets added to it become the group's
    // children.
    explicit FormGroup(QWidget* parent) : RoundedSurface(Colors::elevated, 8, parent)
    {
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(12, 10, 12, 10);
        column_->setSpacing(6);
    }

    QVBoxLayout* column() const { return column_; }

private:
    QVBoxLayout* column_;
};

// Used for fixed explanations and for lines that refresh fills later; wrapping lets either kind
// grow downwards.
KitText* editorNote(const QString& text, AdaptiveColor color, QWidget* parent)
{
    auto* line = new KitText(text, Font::lpLabel(), color, parent);
    line->setWordWrap(true);
    return line;
}

// A label in the form's left column and its control (and any button) beside it.
QWidget* labelledRow(const QString& label, QWidget* control, QWidget* trailing = nullptr)
{
    // The row takes over the control and the trailing button as children. Hiding the returned
    // widget therefore hides label, field and button together, which refresh relies on for the
    // model, executable and native path rows.
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    QLabel* text = plainLabel(label, {.font = std::nullopt, .selection = PlainSelection::none, .wordWrap = true}, row);
    // With word wrap on, a long label such as "Native CLI path (empty: automatic)" breaks into
    // lines within 150 pixels instead of pushing its field aside.
    text->setFixedWidth(kLabelWidth);
    // The buddy link tells assistive technology which control the label describes.
    text->setBuddy(control);
    line->addWidget(text);
    line->addWidget(control, 1);
    if (trailing)
        line->addWidget(trailing);
    return row;
}

// No margins of its own, so that rows nested in it line up with rows placed straight in the group.
QVBoxLayout* plainColumn(QWidget* widget)
{
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    return column;
}

// Made without a parent; the layout of the row it is put in gives it one.
QLineEdit* field(const QString& accessibleName)
{
    auto* edit = new QLineEdit;
    edit->setAccessibleName(accessibleName);
    return edit;
}

// Typing "ab" sends "ab" to the state, whose change leads back here through refresh; the texts
// match and the field is left alone. If the state holds another text, the field takes it. setText
// does not emit textEdited, so the setter is not called again.
void showEditorText(QLineEdit* edit, const QString& text)
{
    // Rewriting the same text would move the caret while the user types.
    if (edit->text() != text)
        edit->setText(text);
}

// Shows `panel` over its sheet and answers once it closes; it deletes itself
// then, or goes with its sheet without an answer.
void openPanel(QFileDialog* panel, ImprovementTargetEditorState::PathAnswer answer)
{
    // The deletion is deferred to the event loop, so the handler below can still read the panel's
    // selection.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // The panel is also the connection's context, so the handler and the answer it holds go when
    // the panel goes.
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, answer = std::move(answer)](int result) {
        const QStringList chosen = panel->selectedFiles();
        // Cancelling, an empty selection and an empty first path all count as no choice. The
        // caller gets either std::nullopt or a path that is not empty.
        if (result != QDialog::Accepted || chosen.isEmpty() || chosen.front().isEmpty()) {
            answer(std::nullopt);
        } else {
            answer(chosen.front());
        }
    });
    // open() returns at once, so the answer arrives after this function has ended; callers must
    // not expect a result on return.
    panel->open();
}

} // namespace

// Builds the panel without showing it. The caller connects and opens it; given a parent, the panel
// is also destroyed with that parent.
QFileDialog* makeExecutablePanel(QWidget* parent, const QString& title)
{
    auto* panel = new QFileDialog(parent, title);
    centreOnOwnerWhenShown(*panel);
    if (parent)
        ScrivletTheme::followOwnersLook(*panel, *parent);
    // Limits the choice to one file that already exists.
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    // Our own panel, so that its options hold on every desktop.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    return panel;
}

QFileDialog* makeProjectPanel(QWidget* parent, const QString& title)
{
    auto* panel = new QFileDialog(parent, title);
    centreOnOwnerWhenShown(*panel);
    if (parent)
        ScrivletTheme::followOwnersLook(*panel, *parent);
    // Directory mode makes folders the thing chosen; ShowDirsOnly below has an effect in this mode
    // alone.
    panel->setFileMode(QFileDialog::Directory);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setOption(QFileDialog::ShowDirsOnly);
    // Read-only: no folder can be made (or renamed or deleted) from it.
    panel->setOption(QFileDialog::ReadOnly);
    return panel;
}

// Builds the question without showing it. The caller tells the answer by the clicked button's
// role, so "Yes" must keep YesRole.
QMessageBox* makeProjectConsentAlert(QWidget* parent, const ImprovementTargetEditorState::ProjectConsent& consent)
{
    QMessageBox* alert = makePlainMessageBox(parent, QMessageBox::Warning, consent.message, consent.informativeText);
    QPushButton* no = alert->addButton(QStringLiteral("No"), QMessageBox::NoRole);
    alert->addButton(QStringLiteral("Yes"), QMessageBox::YesRole);
    // It opens on "No"; Return, as Space, answers with the button that has the keys.
    alert->setDefaultButton(no);
    // Escape, or closing the box, counts as "No", so consent takes a press of "Yes".
    alert->setEscapeButton(no);
    return alert;
}

// Works in a fixed order: complete the operations, create the state, build the form, connect it,
// set the Tab order, then refresh. The state comes before the form because the title is read from
// it, and refresh comes last because it touches controls from the whole sheet.
ImprovementTargetEditor::ImprovementTargetEditor(ImprovementTargetEditorState::Inputs inputs,
                                                 std::optional<ImprovementTargetEditorState::Operations> operations,
                                                 QWidget* parent)
    : QWidget(parent)
{
    // Without given operations the runtime set is used. In either case each of the three dialogs
    // below is filled in only where its function is empty, so a caller can replace one and keep
    // the others.
    ImprovementTargetEditorState::Operations ops =
        operations ? std::move(*operations) : ImprovementTargetEditorState::Operations::runtime();
    // Window-modal over this sheet, shown without a loop of their own: the
    // sheet can be taken down while one is open, and they go with it.
    if (!ops.chooseExecutable) {
        ops.chooseExecutable = [this](const QString& title, ImprovementTargetEditorState::PathAnswer answer) {
            openPanel(makeExecutablePanel(this, title), std::move(answer));
        };
    }
    if (!ops.chooseFolder) {
        ops.chooseFolder = [this](const QString& title, ImprovementTargetEditorState::PathAnswer answer) {
            openPanel(makeProjectPanel(this, title), std::move(answer));
        };
    }
    if (!ops.confirmProject) {
        ops.confirmProject = [this](const ImprovementTargetEditorState::ProjectConsent& consent,
                                    ImprovementTargetEditorState::ConsentAnswer answer) {
            QMessageBox* alert = makeProjectConsentAlert(this, consent);
            alert->setAttribute(Qt::WA_DeleteOnClose);
            // An answer is true only for the button with the Yes role. If no button was clicked,
            // buttonRole gives InvalidRole and the answer is false.
            connect(alert, &QMessageBox::finished, alert, [alert, answer = std::move(answer)] {
                answer(alert->buttonRole(alert->clickedButton()) == QMessageBox::YesRole);
            });
            alert->open();
        };
    }
    // Made after the defaults are filled in, because the operations are moved into it. As a child
    // of the sheet it is still alive while the sheet's destructor body runs.
    state_ = new ImprovementTargetEditorState(std::move(inputs), std::move(ops), this);

    // Its own size where the screen has room; on a smaller screen it is
    // shown inside the screen's free area and the form scrolls (event()).
    setFixedSize(kWidth, kHeight);
    // The sheet fills its own background with the window colour.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("targetEditorScroll"));
    scroll_ = scroll;
    // Its fields are the stops, never the area itself.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The page follows the viewport's width; with the sideways scroll bar off, long notes wrap.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    page->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* form = new QVBoxLayout(page);
    // Room for the scroll bar when the form overflows.
    form->setContentsMargins(0, 0, 6, 0);
    form->setSpacing(12);

    // The title and its note scroll with the form, which gets the room on a small screen.
    title_ = new KitText(state_->title(), Font::lpScreenTitle(), Colors::textPrimary, page);
    // Heading and window title are both read once here; refresh does not update them.
    setWindowTitle(state_->title());
    form->addWidget(title_);
    auto* intro = new KitText(QStringLiteral("Configure an explicit identifier. Installation, login and model "
                                             "admission remain separate checks."),
                              Font::lpBody(), Colors::textSecondary, page);
    intro->setWordWrap(true);
    form->addWidget(intro);

    // Name and how the target runs, in one group.
    auto* target = new FormGroup(page);
    name_ = field(QStringLiteral("Display name"));
    target->column()->addWidget(labelledRow(QStringLiteral("Display name"), name_));

    // The legacy direct call.
    legacyRows_ = new QWidget(target);
    auto* legacy = plainColumn(legacyRows_);
    legacy->addWidget(
        new KitText(QStringLiteral("Legacy Claude Code"), Font::lpRowStrong(), Colors::textPrimary, legacyRows_));
    legacyPath_ = field(QStringLiteral("Claude Code path (empty: automatic)"));
    legacy->addWidget(labelledRow(QStringLiteral("Claude Code path (empty: automatic)"), legacyPath_));
    target->column()->addWidget(legacyRows_);

    // The agent-bridge runtime.
    runtimeRows_ = new QWidget(target);
    QWidget* runtime = runtimeRows_;
    QVBoxLayout* rows = plainColumn(runtimeRows_);
    cli_ = new PopUpPicker;
    cli_->setAccessibleName(QStringLiteral("Native CLI"));
    // The stored value travels as item data: choosing "Claude Code" passes "claude" to the state,
    // and refresh finds the entry again by that value.
    for (const auto& [title, value] : kCLIs)
        cli_->addItem(QString::fromLatin1(title), QString::fromLatin1(value));
    rows->addWidget(labelledRow(QStringLiteral("Native CLI"), cli_));
    // Takes turns with the model row below: refresh shows one of the two, never both.
    nativeDefaultModel_ = new KitText(QStringLiteral("Model: Native default \u00B7 actual model is known only if reported"),
                                      Font::lpBody(), Colors::textPrimary, runtime);
    nativeDefaultModel_->setWordWrap(true);
    rows->addWidget(nativeDefaultModel_);
    model_ = field(QStringLiteral("Explicit model identifier"));
    modelRow_ = labelledRow(QStringLiteral("Explicit model identifier"), model_);
    rows->addWidget(modelRow_);
    runtime_ = new PopUpPicker;
    runtime_->setAccessibleName(QStringLiteral("Quirn runtime"));
    // The enum is stored as an int. The handler below converts it back and refresh searches for an
    // int, so the three places must agree on the type.
    runtime_->addItem(QStringLiteral("Bundled with Scrivlet"), int(Runtime::Bundled));
    runtime_->addItem(QStringLiteral("External executable"), int(Runtime::External));
    rows->addWidget(labelledRow(QStringLiteral("Quirn runtime"), runtime_));
    executablePath_ = field(QStringLiteral("Quirn executable path"));
    executableBrowse_ = new QPushButton(QStringLiteral("Browse\u2026"));
    // Shown for an external runtime; the native path row below is shown in the opposite case.
    externalRow_ = labelledRow(QStringLiteral("Quirn executable path"), executablePath_, executableBrowse_);
    rows->addWidget(externalRow_);
    nativePath_ = field(QStringLiteral("Native CLI path (empty: automatic)"));
    nativeBrowse_ = new QPushButton(QStringLiteral("Browse\u2026"));
    nativeRow_ = labelledRow(QStringLiteral("Native CLI path (empty: automatic)"), nativePath_, nativeBrowse_);
    rows->addWidget(nativeRow_);
    nativeExecution_ = new QCheckBox(QStringLiteral("Enable native execution for this target"), runtime);
    rows->addWidget(nativeExecution_);
    rows->addWidget(editorNote(ImprovementTargetEditorState::kNativeConsequences, Colors::textSecondary, runtime));
    // Shown while the draft has a project directory; without one, the app-managed note takes its
    // place.
    retainedRow_ = new QWidget(runtime);
    auto* retained = new QHBoxLayout(retainedRow_);
    retained->setContentsMargins(0, 0, 0, 0);
    retainedProject_ = plainLabel(
        {}, {.font = Font::lpLabel(), .selection = PlainSelection::byMouseAndKeyboard, .wordWrap = true}, retainedRow_);
    appManagedFolder_ = new QPushButton(QStringLiteral("Use App-Managed Folder"), retainedRow_);
    retained->addWidget(retainedProject_, 1);
    // Stays level with the first line when a long project path wraps.
    retained->addWidget(appManagedFolder_, 0, Qt::AlignTop);
    rows->addWidget(retainedRow_);
    appManagedText_ = editorNote(QStringLiteral("Uses the app-managed Improve folder. Explicit native consent permits "
                                          "preparing this CLI\u2019s private project access."),
                           Colors::textSecondary, runtime);
    rows->addWidget(appManagedText_);
    // Has no text yet: refresh gives it the title that suits the state.
    chooseProject_ = new QPushButton(runtime);
    // Left alignment keeps the button at its natural width; otherwise the column would stretch it
    // across the form.
    rows->addWidget(chooseProject_, 0, Qt::AlignLeft);
    externalWarning_ = editorNote(QStringLiteral("External Quirn must independently authorize its native CLI and project. "
                                           "This form does not grant external roots."),
                            Colors::textSecondary, runtime);
    rows->addWidget(externalWarning_);
    target->column()->addWidget(runtimeRows_);
    form->addWidget(target);

    // Availability and readiness.
    auto* checks = new FormGroup(page);
    enabled_ = new QCheckBox(QStringLiteral("Enabled for Improve and Compare"), checks);
    checks->column()->addWidget(enabled_);
    readinessButton_ = new QPushButton(checks);
    checks->column()->addWidget(readinessButton_, 0, Qt::AlignLeft);
    // Unlike the feedback line at the bottom, this one is not hidden when its text is empty.
    readiness_ = editorNote(QString(), Colors::textSecondary, checks);
    checks->column()->addWidget(readiness_);
    form->addWidget(checks);
    // Spare height goes below the groups instead of spreading them apart.
    form->addStretch(1);

    scroll->setWidget(page);
    // The scroll area takes all the stretch, so the feedback line and the buttons keep their own
    // height below it.
    column->addWidget(scroll, 1);

    // Belongs to the sheet and not to the scrolling page, so a message stays in sight wherever the
    // form has been scrolled.
    feedback_ = editorNote(QString(), Colors::error, this);
    column->addWidget(feedback_);

    cancelButton_ = new StyledButton(QStringLiteral("Cancel"), std::make_unique<RizidezaBorderedButtonStyle>(), this);
    saveButton_ = new StyledButton(QStringLiteral("Save target"), std::make_unique<AmberButtonStyle>(), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(saveButton_);
    column->addLayout(buttons);

    // A local pointer lets the handlers capture the state itself; with the state as the
    // connections' context, they end when it is destroyed.
    ImprovementTargetEditorState* state = state_;
    // textEdited reports the user's typing but not setText, so the texts refresh writes do not
    // come back as edits.
    connect(name_, &QLineEdit::textEdited, state, &ImprovementTargetEditorState::setName);
    connect(legacyPath_, &QLineEdit::textEdited, state, &ImprovementTargetEditorState::setLegacyClaudePath);
    // activated reports a choice made by the user, including the entry already chosen, and is not
    // sent when refresh sets the index.
    connect(cli_, &QComboBox::activated, state,
            [this, state](int index) { state->selectCLI(cli_->itemData(index).toString()); });
    connect(model_, &QLineEdit::textEdited, state, &ImprovementTargetEditorState::setModel);
    connect(runtime_, &QComboBox::activated, state, [this, state](int index) {
        // Picking the runtime already in effect again keeps native execution and the project.
        const auto runtime = Runtime(runtime_->itemData(index).toInt());
        if (runtime != state->draft().execution.effectiveRuntime())
            state->setRuntime(runtime);
    });
    connect(executablePath_, &QLineEdit::textEdited, state, &ImprovementTargetEditorState::setExecutablePath);
    // The flag says which path is wanted: false for the Quirn executable, true for the native CLI.
    connect(executableBrowse_, &QPushButton::clicked, state, [state] { state->browseExecutable(false); });
    connect(nativePath_, &QLineEdit::textEdited, state, &ImprovementTargetEditorState::setNativeExecutablePath);
    connect(nativeBrowse_, &QPushButton::clicked, state, [state] { state->browseExecutable(true); });
    onUserToggle(*nativeExecution_, [state](bool on) { state->setNativeExecution(on); });
    connect(appManagedFolder_, &QPushButton::clicked, state, &ImprovementTargetEditorState::useAppManagedFolder);
    connect(chooseProject_, &QPushButton::clicked, state, &ImprovementTargetEditorState::chooseProject);
    onUserToggle(*enabled_, [state](bool on) { state->setEnabled(on); });
    connect(readinessButton_, &QPushButton::clicked, state, &ImprovementTargetEditorState::recheckReadiness);
    connect(cancelButton_, &QAbstractButton::clicked, state, &ImprovementTargetEditorState::cancel);
    connect(saveButton_, &QAbstractButton::clicked, state, &ImprovementTargetEditorState::save);
    // Setters may change more than the field they serve, such as which rows apply, so any change
    // redraws the whole form.
    connect(state, &ImprovementTargetEditorState::changed, this, &ImprovementTargetEditor::refresh);

    // Each call places its second widget after its first, so the calls form one chain and each
    // starts where the last ended. It runs after the controls have been put into the sheet,
    // because both widgets of a call must share a window. Tab skips hidden rows: with the legacy
    // rows hidden, it goes from the display name to the CLI picker.
    setTabOrder(name_, legacyPath_);
    setTabOrder(legacyPath_, cli_);
    setTabOrder(cli_, model_);
    setTabOrder(model_, runtime_);
    setTabOrder(runtime_, executablePath_);
    setTabOrder(executablePath_, executableBrowse_);
    setTabOrder(executableBrowse_, nativePath_);
    setTabOrder(nativePath_, nativeBrowse_);
    setTabOrder(nativeBrowse_, nativeExecution_);
    setTabOrder(nativeExecution_, appManagedFolder_);
    setTabOrder(appManagedFolder_, chooseProject_);
    setTabOrder(chooseProject_, enabled_);
    setTabOrder(enabled_, readinessButton_);
    setTabOrder(readinessButton_, cancelButton_);
    setTabOrder(cancelButton_, saveButton_);
    // Tab scrolls the field it reaches into view, wherever the form stands.
    keepFocusInView(*this, 16);
    refresh();
}

ImprovementTargetEditor::~ImprovementTargetEditor()
{
    // A sheet hidden before it is destroyed reports this twice, once from hideEvent and once here,
    // so the state must accept repeated calls.
    state_->sheetDisappeared();
}

// Reads the state and writes the controls without changing the draft. It sets texts, choices and
// visibility anew each time, so it does not matter what the sheet showed before.
void ImprovementTargetEditor::refresh()
{
    const ImprovementTargetEditorState& state = *state_;
    const PaletteTargetDraft& draft = state.draft();
    const ImprovementExecutionSettings& execution = draft.execution;
    const bool runtime = state.isRuntimeTarget();
    const bool external = state.isExternalRuntime();

    showEditorText(name_, draft.name);
    legacyRows_->setVisible(!runtime);
    // A missing path appears as an empty field, which the label explains as automatic.
    showEditorText(legacyPath_, draft.legacyClaudePath.value_or(QString()));

    runtimeRows_->setVisible(runtime);
    {
        // The blockers keep setCurrentIndex from signalling while the pickers are brought into
        // line; the braces end the blocking as soon as both are set.
        const QSignalBlocker blockCLI(cli_);
        // findData gives -1 for a value that is not in the list, and the picker then shows no
        // choice instead of a wrong one.
        cli_->setCurrentIndex(cli_->findData(execution.cli));
        const QSignalBlocker blockRuntime(runtime_);
        runtime_->setCurrentIndex(runtime_->findData(int(execution.effectiveRuntime())));
    }
    nativeDefaultModel_->setVisible(state.showsNativeDefaultModel());
    modelRow_->setVisible(!state.showsNativeDefaultModel());
    showEditorText(model_, execution.model);
    externalRow_->setVisible(external);
    showEditorText(executablePath_, execution.executablePath);
    nativeRow_->setVisible(!external);
    showEditorText(nativePath_, execution.nativeExecutablePath.value_or(QString()));
    showChecked(*nativeExecution_, state.nativeExecution());
    retainedRow_->setVisible(execution.projectDirectory.has_value());
    // The text is set even while the row is hidden; without a project, the empty path is not seen.
    retainedProject_->setText(QStringLiteral("Retained project: ") + execution.projectDirectory.value_or(QString()));
    appManagedText_->setVisible(!execution.projectDirectory);
    chooseProject_->setText(state.chooseProjectTitle());
    chooseProject_->setEnabled(state.canChooseProject());
    externalWarning_->setVisible(external);

    showChecked(*enabled_, draft.enabled);
    readinessButton_->setText(state.readinessButtonTitle());
    readinessButton_->setEnabled(state.canCheckReadiness());
    readiness_->setText(state.readiness());

    // The line is emptied and hidden when there is no feedback, so it takes no height above the
    // buttons.
    feedback_->setText(state.feedback().value_or(QString()));
    feedback_->setVisible(state.feedback().has_value());
    saveButton_->setEnabled(state.canSave());
}

// Prepares the sheet before the base class handles the show. A focus that is already set is kept,
// so showing the sheet again does not pull the user back to the name field.
bool ImprovementTargetEditor::event(QEvent* event)
{
    // The size is settled by now and the window not yet mapped.
    if (event->type() == QEvent::Show) {
        keepOnScreen(*this);
        // The keys start in the display name, once the sheet is the window
        // its presenter made it; nothing before that gives it a focus.
        if (!focusWidget())
            name_->setFocus(Qt::OtherFocusReason);
    }
    // The base class still gets each event, including Show, since the other handlers are reached
    // through it.
    return QWidget::event(event);
}

void ImprovementTargetEditor::keyPressEvent(QKeyEvent* event)
{
    ImprovementTargetEditorState* state = state_;
    // Gets both ways out of the sheet: the cancel action and the save button. Keys it does not
    // handle go on to the base class.
    if (!answerSheetKey(*this, *event, [state] { state->cancel(); }, *saveButton_)) {
        QWidget::keyPressEvent(event);
    }
}

// One of two places that report the sheet's end; the destructor covers a sheet that is destroyed
// without such a hide.
void ImprovementTargetEditor::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Dismissed, not merely minimised with its window.
    if (!event->spontaneous())
        state_->sheetDisappeared();
}

void ImprovementTargetEditor::closeEvent(QCloseEvent* event)
{
    // Closed by the window manager: the same as Cancel, and the presenter closes it.
    if (event->spontaneous()) {
        // Refusing the event keeps the window open until the presenter closes it. The presenter's
        // own close() is not spontaneous, so it passes to the base class below and does not cancel
        // a second time. Nothing here uses the sheet after cancel.
        event->ignore();
        state_->cancel();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace scrivlet
