/*
 * Builds message boxes whose main and informative texts are both shown literally: the factory sets
 * format, look and placement, then hands the informative line to a helper that reaches the label
 * inside the box.
 */
#include "components/PlainMessageBox.h"

#include "components/DialogPlacement.h"
#include "components/ScrivletTheme.h"

#include <QLabel>
#include <QMessageBox>

namespace scrivlet {

void setPlainInformativeText(QMessageBox& box, const QString& text)
{
    box.setInformativeText(text);
    // QMessageBox creates this label when it is given a non-empty informative text, so the lookup
    // has to follow the call above; with no label found there is nothing to set.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

QMessageBox* makePlainMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                 const QString& informative)
{
    auto* box = new QMessageBox(parent);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(icon);
    box->setWindowTitle(title);
    centreOnOwnerWhenShown(*box);
    if (parent) {
        ScrivletTheme::followOwnersLook(*box, *parent);
    }
    box->setText(title);
    setPlainInformativeText(*box, informative);
    return box;
}

} // namespace scrivlet
