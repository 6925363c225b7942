#include "views/workspace/WorkspaceRootDialogView.h"

#include "components/KitText.h"
#include "components/PlainKeys.h"
#include "components/StyledButton.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceViews.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace scrivlet {

namespace {

namespace DialogColors = ScrivletWorkspaceTheme::Colors;
namespace DialogFonts = ScrivletWorkspaceTheme::Fonts;

KitText* dialogText(const QString& text, const QFont& font)
{
    auto* shown = new KitText(text, font, DialogColors::fg1);
    shown->setWordWrap(true);
    return shown;
}

// A button of the sheet drawn filled, as the default one, while it has the
// keys there, since Return presses it then; raised as the other one while
// not. One size in both looks, so the row stands still as the keys move.
class KeysDefaultButtonStyle final : public ButtonStyle {
public:
    static StyledButton* button(const QString& title)
    {
        auto style = std::make_unique<KeysDefaultButtonStyle>();
        KeysDefaultButtonStyle* drawn = style.get();
        auto* made = new StyledButton(title, std::move(style));
        drawn->button_ = made;
        return made;
    }

    ButtonLook look(const ButtonState& state, Appearance appearance, const QPalette& palette) const override
    {
        const bool pressedByReturn = button_ && button_->window()->focusWidget() == button_;
        return pressedByReturn ? filled_.look(state, appearance, palette) : raised_.look(state, appearance, palette);
    }

    QMarginsF padding() const override { return filled_.padding(); }

private:
    const QWidget* button_ = nullptr;
    NeonButtonStyle filled_;
    SurfaceButtonStyle raised_;
};

} // namespace

WorkspaceRootDialogView::WorkspaceRootDialogView(const QString& title, const QString& message,
                                                 const QString& actionTitle, QWidget* parent)
    : QDialog(parent),
      title_(dialogText(title, Font::headline())),
      message_(dialogText(message, DialogFonts::bodyMedium())),
      cancel_(KeysDefaultButtonStyle::button(QStringLiteral("Cancel"))),
      action_(KeysDefaultButtonStyle::button(actionTitle))
{
    setObjectName(QStringLiteral("workspaceRootDialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    setAccessibleDescription(message);
    setFixedWidth(kWidth);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    stack->setSpacing(kSpacing);
    stack->addWidget(title_);
    stack->addWidget(message_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(action_);
    stack->addLayout(buttons);

    connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(action_, &QAbstractButton::clicked, this, &QDialog::accept);
    fitHeight();
    // Every answer here clears, resets or replaces: Space or Return on what
    // has the keys when it comes up must not. Escape cancels.
    askOnCancel(*cancel_, *action_);
}

const QString& WorkspaceRootDialogView::title() const
{
    return title_->text();
}

const QString& WorkspaceRootDialogView::message() const
{
    return message_->text();
}

void WorkspaceRootDialogView::setMessage(const QString& message)
{
    if (message == message_->text()) {
        return;
    }
    message_->setText(message);
    setAccessibleDescription(message);
    fitHeight();
}

void WorkspaceRootDialogView::fitHeight()
{
    // The texts wrap to the fixed width: the height is theirs at that width.
    setFixedHeight(layout()->totalHeightForWidth(kWidth));
}

void WorkspaceRootDialogView::keyPressEvent(QKeyEvent* event)
{
    // Return and Space press the button that has the keys.
    if (!answerSheetKey(*this, *event, [this] { reject(); }, *action_)) {
        QDialog::keyPressEvent(event);
    }
}

void WorkspaceRootDialogView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), DialogColors::abyss.resolve(*this));
}

} // namespace scrivlet
