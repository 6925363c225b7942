#include "components/editing/RecipeLiteralTextEditor.h"

#include "components/editing/SessionTextView.h"
#include "foundation/MainThread.h"
#include "services/editing/DraftTextEditorCoordinator.h"

#include <QEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <utility>

namespace scrivlet {

RecipeLiteralTextEditor::RecipeLiteralTextEditor(TextChanged textChanged, const Clock& clock, QWidget* parent)
    : QWidget(parent), textChanged_(std::move(textChanged))
{
    requireMainThread();
    coordinator_ = new DraftTextEditorCoordinator(
        QString(), std::nullopt,
        [this](const QString& text) {
            if (textChanged_) {
                textChanged_(text);
            }
        },
        {}, clock, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new SessionTextView(this);
    view_->attach(coordinator_);
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(view_);
    setFocusProxy(view_);
}

RecipeLiteralTextEditor::~RecipeLiteralTextEditor()
{
    // A pending initial focus is void, and edits no longer reach the owner.
    ++focusTicket_;
    textChanged_ = {};
    coordinator_->setAcceptsEdits(false);
}

const QString& RecipeLiteralTextEditor::text() const
{
    return coordinator_->text();
}

bool RecipeLiteralTextEditor::canUndo() const
{
    return coordinator_->canUndo();
}

bool RecipeLiteralTextEditor::canRedo() const
{
    return coordinator_->canRedo();
}

void RecipeLiteralTextEditor::apply(const Configuration& configuration)
{
    requireMainThread();
    if (!configured_ || configuration.inputID != inputID_) {
        // Another input: its own history, and it may take the focus once.
        inputID_ = configuration.inputID;
        coordinator_->forgetUndoHistory();
        requestedInitialFocus_ = false;
        ++focusTicket_;
    }
    configured_ = true;
    if (editable_ && !configuration.isEditable) {
        coordinator_->forgetUndoHistory();
    }
    editable_ = configuration.isEditable;
    coordinator_->setAcceptsEdits(editable_);
    if (view_->isReadOnly() == editable_) {
        view_->setReadOnly(!editable_);
    }
    // Read-only text can still be selected and copied, by mouse and by keys.
    view_->setTextInteractionFlags(editable_ ? Qt::TextEditorInteraction
                                             : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view_->setAccessibleName(configuration.accessibilityLabel);
    view_->setAccessibleDescription(configuration.accessibilityHint);
    // The coordinator replaces only a text that differs, with a fresh
    // history and the selection clamped, and reports none of it back.
    coordinator_->update(configuration.text);
    focusesInitially_ = configuration.focusesInitially;
    requestInitialFocus();
}

bool RecipeLiteralTextEditor::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
        ++focusTicket_;
        requestInitialFocus();
        break;
    case QEvent::Hide:
    case QEvent::ParentChange:
        // Moved or gone from its window: a pending focus step is void.
        ++focusTicket_;
        break;
    default:
        break;
    }
    return handled;
}

void RecipeLiteralTextEditor::requestInitialFocus()
{
    if (!focusesInitially_ || requestedInitialFocus_ || !editable_ || !isVisible()) {
        return;
    }
    requestedInitialFocus_ = true;
    QWidget* window = this->window();
    const QPointer<QWidget> captured = window->focusWidget();
    if (!captured) {
        // Nothing has the focus yet: the view is the one the window gives it
        // to when it becomes active.
        view_->setFocus(Qt::OtherFocusReason);
    }
    const quint64 ticket = focusTicket_;
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<RecipeLiteralTextEditor>(this), ticket, window = QPointer<QWidget>(window),
         captured = captured] {
            if (self) {
                self->takeInitialFocus(ticket, window, captured);
            }
        },
        Qt::QueuedConnection);
}

void RecipeLiteralTextEditor::takeInitialFocus(quint64 ticket, const QPointer<QWidget>& window,
                                               const QPointer<QWidget>& captured)
{
    if (!window || this->window() != window || ticket != focusTicket_ || !focusesInitially_ || !editable_) {
        return;
    }
    // The user moved the focus elsewhere meanwhile: it stays there.
    QWidget* now = window->focusWidget();
    if (now != captured.data() && now != view_) {
        return;
    }
    view_->setFocus(Qt::OtherFocusReason);
}

} // namespace scrivlet
