#include "views/settings/SettingsGroupCard.h"

#include "components/ScrivletTheme.h"

#include <QBoxLayout>
#include <QPainter>

namespace scrivlet {

SettingsGroupCard::SettingsGroupCard(QWidget* parent) : QWidget(parent)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(14, 12, 14, 12);
    column_->setSpacing(8);
}

void SettingsGroupCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ScrivletTheme::Colors::border.resolve(*this), 1));
    painter.setBrush(ScrivletTheme::Colors::elevated.resolve(*this));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace scrivlet
