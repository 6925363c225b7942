/*
 * Builds an elevated, outlined surface with a padded vertical layout that belongs to it, ready for
 * callers to fill with rows.
 */
#include "views/settings/SettingsGroupCard.h"

#include <QBoxLayout>

namespace scrivlet {

SettingsGroupCard::SettingsGroupCard(QWidget* parent) : RoundedSurface(ScrivletTheme::Colors::elevated, 8, parent)
{
    setOutline(ScrivletTheme::Colors::border);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(14, 12, 14, 12);
    column_->setSpacing(8);
}

} // namespace scrivlet
