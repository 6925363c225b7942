/*
 * Lays out the sheet's widgets and ties them to an InstructionEditorForm, which holds the state.
 * Edits run from the name field and the text session into the form; its changed() signal leads to
 * showState, which reads the error lines and the Save button's state back from it. Save, by button
 * or by Return in the name field, goes through attemptSave, and onSave_ runs only when the form
 * returns an instruction. Keys reach the sheet by two ways: eventFilter sees those of the two
 * editors first, and keyPressEvent gets what the focused widget leaves.
 */
#include "components/InstructionEditorView.h"

#include "components/FocusRing.h"
#include "components/KitText.h"
#include "components/PlainKeys.h"
#include "components/RoundedSurface.h"
#include "components/StyledButton.h"
#include "components/editing/SessionTextView.h"
#include "services/editing/WorkspaceEditorSession.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace scrivlet {

namespace Colors = ScrivletTheme::Colors;

namespace {

// The desktop's subheadline, caption and body sizes of the design.
const QFont& subheadlineFont()
{
    // Made on the first call, by when the application object a QFont needs exists, and kept, so
    // the returned reference stays valid.
    static const QFont font = Font::system(11);
    return font;
}

const QFont& captionFont()
{
    static const QFont font = Font::system(10);
    return font;
}

const QFont& bodyFont()
{
    static const QFont font = Font::system(13);
    return font;
}

// Starts hidden, and an explicitly hidden child stays so when the sheet is shown. A hidden line
// takes no room in its layout until showState gives it a message.
KitText* errorLine(QWidget* parent)
{
    auto* line = new KitText(QString(), captionFont(), Colors::error, parent);
    line->setWordWrap(true);
    line->hide();
    return line;
}

// The label has no parent yet: it gets one, as does a field without one, when the returned layout
// is added to the sheet's own layout.
QVBoxLayout* group(const QString& label, QWidget* field, KitText* error)
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(4);
    layout->addWidget(new KitText(label, subheadlineFont(), Colors::textSecondary));
    layout->addWidget(field);
    layout->addWidget(error);
    return layout;
}

} // namespace

// The form keeps `clock` by reference, so it must outlive this view. form_ is declared before the
// widgets and is therefore filled by the time the body reads the title and both texts from it.
InstructionEditorView::InstructionEditorView(std::optional<ImprovementInstruction> existing,
                                             std::function<void(const ImprovementInstruction&)> onSave,
                                             std::function<void()> onCancel, const Clock& clock, QWidget* parent)
    : QWidget(parent),
      form_(std::move(existing), clock),
      onSave_(std::move(onSave)),
      onCancel_(std::move(onCancel)),
      nameField_(new QLineEdit),
      textEditor_(new SessionTextView),
      nameError_(errorLine(this)),
      textError_(errorLine(this)),
      cancelButton_(new StyledButton(QStringLiteral("Cancel"), std::make_unique<RizidezaBorderedButtonStyle>())),
      saveButton_(new StyledButton(QStringLiteral("Save"), std::make_unique<AmberButtonStyle>()))
{
    // With margins of 20 on both sides, 400 points are left for the fields, and an error line
    // longer than that wraps instead of widening the sheet.
    setFixedWidth(440);
    setWindowTitle(form_.title());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto* title = new KitText(form_.title(), Font::headline(), Colors::textPrimary);

    nameField_->setText(form_.name());
    nameField_->setPlaceholderText(QStringLiteral("e.g. Make it clearer"));
    // The same inset as the instruction text below it.
    nameField_->setTextMargins(6, 2, 6, 2);
    nameField_->installEventFilter(this);
    // textEdited reports only the user's typing, not setText, so filling the field does not come
    // back as an edit.
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) { form_.setName(text); });

    // The editing kit the prompts use: CR, CR LF, U+2028, U+2029 and U+00A0
    // survive an edit, where a plain text widget would turn them into LF.
    textSession_ = std::make_unique<WorkspaceEditorSession>(
        form_.instructionText(), Uuid::generate(), [](const QString&) { return true; },
        [this](const QString& text) { form_.setInstructionText(text); }, clock);
    textSession_->setAccessibleLabel(QStringLiteral("Instruction"));
    // The editor only borrows the session, which textSession_ owns; the destructor undoes this
    // link.
    textEditor_->attach(textSession_.get());
    textEditor_->setFont(bodyFont());
    textEditor_->setFrameShape(QFrame::NoFrame);
    textEditor_->viewport()->setAutoFillBackground(false);
    QPalette editorPalette = textEditor_->palette();
    editorPalette.setColor(QPalette::Base, Qt::transparent);
    textEditor_->setPalette(editorPalette);
    // The control background, rounded, behind an editor that draws none of its own.
    auto* editorBox = new RoundedSurface(Colors::input, 6);
    auto* editorBoxLayout = new QVBoxLayout(editorBox);
    editorBoxLayout->setContentsMargins(6, 6, 6, 6);
    editorBoxLayout->addWidget(textEditor_);
    // Includes the box's margins, so the editor itself gets at least 120 - 6 - 6 = 108 points of
    // height.
    editorBox->setMinimumHeight(120);

    connect(saveButton_, &QAbstractButton::clicked, this, &InstructionEditorView::attemptSave);
    connect(cancelButton_, &QAbstractButton::clicked, this, &InstructionEditorView::cancel);
    connect(&form_, &InstructionEditorForm::changed, this, &InstructionEditorView::showState);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(saveButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addLayout(group(QStringLiteral("Name"), nameField_, nameError_));
    layout->addLayout(group(QStringLiteral("Instruction"), editorBox, textError_));
    layout->addLayout(buttons);

    textEditor_->installEventFilter(this);
    // Must come before the ring is made: FocusRing looks up its target's focus proxy once, in its
    // constructor, and without it would miss the editor's focus changes.
    editorBox->setFocusProxy(textEditor_);
    rizidezaFocusRing(nameField_, 4);
    rizidezaFocusRing(editorBox, 6);
    // Tab order can only join widgets of the same window, so this waits until the layouts have
    // given them all their parent.
    setTabOrder(nameField_, textEditor_);
    setTabOrder(textEditor_, cancelButton_);
    setTabOrder(cancelButton_, saveButton_);
    // Nothing has emitted changed() yet, so the first state is set by hand: no errors, Save
    // enabled.
    showState();
}

InstructionEditorView::~InstructionEditorView()
{
    // The session is a member and goes before the base class deletes the child widgets, so the
    // editor must let go of it first.
    textEditor_->attach(nullptr);
}

void InstructionEditorView::showState()
{
    const auto show = [](KitText* line, const std::optional<QString>& error) {
        line->setText(error.value_or(QString()));
        line->setVisible(error.has_value());
    };
    show(nameError_, form_.nameError());
    show(textError_, form_.textError());
    saveButton_->setEnabled(form_.isSaveEnabled());
}

void InstructionEditorView::attemptSave()
{
    // On a first attempt the form emits changed() inside this call, so showState has already
    // updated the error lines and the button when it returns.
    if (const std::optional<ImprovementInstruction> instruction = form_.attemptSave()) {
        if (onSave_) {
            onSave_(*instruction);
        }
    }
}

void InstructionEditorView::cancel()
{
    if (onCancel_) {
        onCancel_();
    }
}

// For a plain Return in the instruction text the first test is enough and answerSheetKey is not
// asked, so Save is not triggered. The base class ignores a key it has no use for, which lets it
// go on to the parent widget.
void InstructionEditorView::keyPressEvent(QKeyEvent* event)
{
    // Return in the instruction text is a line break there.
    if ((isPlainReturn(*event) && textEditor_->hasFocus()) ||
        !answerSheetKey(*this, *event, [this] { cancel(); }, *saveButton_)) {
        QWidget::keyPressEvent(event);
    }
}

// Escape cancels from either editor before that editor can use the key, but only without
// modifiers. Return in the name field is swallowed even while Save is disabled, so it never
// travels on to keyPressEvent.
bool InstructionEditorView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            cancel();
            return true;
        }
        if (watched == nameField_ && isPlainReturn(*key)) {
            if (saveButton_->isEnabled()) {
                attemptSave();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace scrivlet
