#include "app/SettingsContent.h"

#include "views/history/HistoryView.h"
#include "views/settings/SettingsView.h"

#include <QVBoxLayout>

namespace scrivlet {

SettingsContent::SettingsContent(SettingsWindowState::Inputs inputs, Scheduler& scheduler,
                                 HistoryViewActions historyActions, QWidget* parent)
    : QWidget(parent), state_(std::make_unique<SettingsWindowState>(std::move(inputs)))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new SettingsView(*state_, this);
    layout->addWidget(view_);
    historyView_ = new HistoryView(state_->historyStore(), scheduler, std::move(historyActions));
    view_->setSectionContent(PaletteSettingsSection::History, historyView_);
}

SettingsContent::~SettingsContent()
{
    // The widgets go before the state they read.
    delete view_;
}

} // namespace scrivlet
