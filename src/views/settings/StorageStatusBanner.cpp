/*
 * Shows a store's health as an icon, a status line, optional guidance and an optional button.
 * setInputs is the single way in: it builds a StorageStatusLine, applies any guidance override,
 * and updates the widgets and accessible name from the result. The button is created on demand and
 * kept between calls while its title stays the same. Its click runs whichever action was set last.
 */
#include "views/settings/StorageStatusBanner.h"

#include "components/KitText.h"
#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace scrivlet {

// A warning triangle for a failed store, a drive otherwise.
class StorageStatusBanner::Icon final : public QWidget {
public:
    // The coordinates in paintEvent are written for this 16 by 16 square and do not scale.
    explicit Icon(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

    void setFailed(bool failed)
    {
        failed_ = failed;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = (failed_ ? ScrivletTheme::Colors::error : ScrivletTheme::Colors::textSecondary)
                                 .resolve(*this);
        QPen pen(color, 1.4);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        if (failed_) {
            QPainterPath triangle;
            triangle.moveTo(8, 2);
            triangle.lineTo(14.5, 13.5);
            triangle.lineTo(1.5, 13.5);
            triangle.closeSubpath();
            painter.drawPath(triangle);
            painter.drawLine(QPointF(8, 6), QPointF(8, 9.5));
            // The round cap turns this single point into a visible dot, which completes the
            // exclamation mark below the stroke.
            painter.drawPoint(QPointF(8, 11.6));
        } else {
            painter.drawRoundedRect(QRectF(1.5, 5, 13, 7), 2, 2);
            painter.drawPoint(QPointF(11.5, 8.5));
        }
    }

private:
    bool failed_ = false;
};

StorageStatusBanner::StorageStatusBanner(QWidget* parent)
    : QWidget(parent)
    , line_(StorageStatusLine::make(QString(), StorageHealth(StorageHealth::Mode::Persistent,
                                                             StorageHealth::State::saved())))
{
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 6, 0, 6);
    row_->setSpacing(8);
    icon_ = new Icon(this);
    row_->addWidget(icon_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    QFont medium = Font::lpLabel();
    medium.setWeight(QFont::Medium);
    status_ = new KitText(QString(), medium, ScrivletTheme::Colors::textPrimary, this);
    guidance_ = new KitText(QString(), Font::lpLabel(), ScrivletTheme::Colors::textSecondary, this);
    guidance_->setWordWrap(true);
    column->addWidget(status_);
    column->addWidget(guidance_);
    row_->addLayout(column, 1);

    // The row reads as one element to assistive technology.
    setAccessibleName(QString());
}

void StorageStatusBanner::setInputs(const QString& storeLabel, const StorageHealth& health,
                                    std::optional<QString> actionLabel, std::function<void()> action,
                                    std::optional<QString> guidance)
{
    line_ = StorageStatusLine::make(storeLabel, health);
    // No guidance keeps the text that the health produced, an empty string removes it, and any
    // other string replaces it.
    if (guidance) {
        line_.guidance = guidance->isEmpty() ? std::nullopt : std::move(guidance);
    }
    // Replaced even when the button is kept, because the click handler reads action_ at the moment
    // of the click.
    action_ = std::move(action);
    icon_->setFailed(line_.failed);
    status_->setText(line_.status);
    guidance_->setText(line_.guidance.value_or(QString()));
    guidance_->setVisible(line_.guidance.has_value());
    setAccessibleName(line_.guidance ? line_.status + QStringLiteral(". ") + *line_.guidance : line_.status);

    // Reading *actionLabel below relies on showsAction answering false when there is no label.
    const bool wantsButton = StorageStatusLine::showsAction(actionLabel, bool(action_));
    // A button whose title still fits is reused, so repeated calls with "Retry" do not take the
    // keyboard focus from it.
    if (button_ && (!wantsButton || button_->title() != *actionLabel)) {
        // Possibly called from the button's own click: let it finish first.
        button_->hide();
        button_->deleteLater();
        button_ = nullptr;
    }
    if (wantsButton && !button_) {
        button_ = new StyledButton(*actionLabel, std::make_unique<RizidezaBorderedButtonStyle>(), this);
        connect(button_, &QAbstractButton::clicked, this, [this] {
            if (action_)
                action_();
        });
        row_->addWidget(button_, 0, Qt::AlignTop);
    }
}

StyledButton* StorageStatusBanner::actionButton() const
{
    // Null while no action is offered, and a changed label brings a new button, so callers should
    // not hold on to the pointer.
    return button_;
}

} // namespace scrivlet
