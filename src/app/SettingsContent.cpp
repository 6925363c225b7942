/*
 * Builds the Settings content in layers, window state first, then the section states over it, then
 * the widgets over both.
 */
#include "app/SettingsContent.h"

#include "views/history/HistoryView.h"
#include "views/settings/GeneralSection.h"
#include "views/settings/SavedPromptsSection.h"
#include "views/settings/SettingsView.h"

#include <QVBoxLayout>

namespace scrivlet {

SettingsContent::SettingsContent(Inputs inputs, QWidget* parent)
    : QWidget(parent), state_(std::make_unique<SettingsWindowState>(std::move(inputs.window)))
{
    // Declared after state_, the section states are also destroyed before the window state they
    // refer to.
    general_ = std::make_unique<GeneralSectionState>(*state_, std::move(inputs.general));
    savedPrompts_ = std::make_unique<SavedPromptsSectionState>(*state_, std::move(inputs.savedPrompts));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // As a child of this widget, the view would otherwise be deleted by the QWidget base
    // destructor, which runs only after the unique_ptr members are gone.
    view_ = new SettingsView(*state_, this);
    layout->addWidget(view_);
    view_->setSectionContent(PaletteSettingsSection::General,
                             new GeneralSection(*general_, std::move(inputs.layout), std::move(inputs.keyCodeOf)));
    view_->setSectionContent(PaletteSettingsSection::SavedPrompts, new SavedPromptsSection(*savedPrompts_));
    // The scheduler is dereferenced unchecked, so a caller replacing the default must pass a
    // non-null one.
    historyView_ = new HistoryView(state_->historyStore(), *inputs.scheduler, std::move(inputs.history));
    view_->setSectionContent(PaletteSettingsSection::History, historyView_);
}

SettingsContent::~SettingsContent()
{
    // The widgets go before the states they read.
    delete view_;
}

} // namespace scrivlet
