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

} // namespace

WorkspaceRootDialogView::WorkspaceRootDialogView(const QString& title, const QString& message,
                                                 const QString& actionTitle, QWidget* parent)
    : QDialog(parent),
      title_(dialogText(title, Font::headline())),
      message_(dialogText(message, DialogFonts::bodyMedium())),
      cancel_(new StyledButton(QStringLiteral("Cancel"), std::make_unique<SurfaceButtonStyle>())),
      action_(new StyledButton(actionTitle, std::make_unique<NeonButtonStyle>()))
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
    // Every answer here clears, resets or replaces: Space on what has the
    // keys when it comes up must not. Return confirms and Escape cancels.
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
    // Return is the action's, whichever button has the keys; Space presses the one that has them.
    if (isPlainReturn(*event)) {
        if (action_->isEnabled()) {
            action_->click();
        }
        return;
    }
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
