#include "components/PlainMessageBox.h"

#include <QLabel>
#include <QMessageBox>

namespace scrivlet {

void setPlainInformativeText(QMessageBox& box, const QString& text)
{
    box.setInformativeText(text);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

} // namespace scrivlet
