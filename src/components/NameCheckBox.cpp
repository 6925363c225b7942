#include "components/NameCheckBox.h"

#include "components/PlainText.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace scrivlet {

NameCheckBox::NameCheckBox(const QString& name, QWidget* parent) : QCheckBox(plainTitle(name), parent)
{
}

void NameCheckBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style draws the title in the window text of the box's state: a
    // disabled box keeps its enabled ink for the name alone. The mark and
    // the box are drawn from other roles and keep their disabled look.
    option.palette.setColor(QPalette::Disabled, QPalette::WindowText,
                            option.palette.color(QPalette::Active, QPalette::WindowText));
    painter.drawControl(QStyle::CE_CheckBox, option);
}

} // namespace scrivlet
