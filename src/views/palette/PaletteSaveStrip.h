#pragma once

#include "models/prompts/SavePromptForm.h"
#include "services/palette/PaletteSaveStripContent.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QHBoxLayout;
class QLineEdit;

namespace scrivlet {

class CommandPaletteController;
class KitText;
class NeonSpinner;
class StyledButton;

// The result view's inline form that saves the shown output as a new saved
// prompt, pinned to a free slot when one is chosen. It draws the controller's
// save form and calls the controller's save actions; everything it shows
// comes from PaletteSaveStripContent.
class PaletteSaveStrip final : public QWidget {
    Q_OBJECT

public:
    PaletteSaveStrip(CommandPaletteController& palette, SavePromptForm& form, QWidget* parent = nullptr);

    const PaletteSaveStripContent& content() const { return content_; }
    SavePromptForm* form() const { return form_; }
    QLineEdit* nameField() const { return name_; }
    // Its controls in reading order, those not shown included.
    std::vector<QWidget*> tabStops() const;
    // Still symbol instead of the spinner while saving.
    void setReduceMotion(bool on);

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CommandPaletteController& palette_;
    QPointer<SavePromptForm> form_;
    PaletteSaveStripContent content_;
    bool reduceMotion_ = false;
    QWidget* sizeLine_ = nullptr;
    QLineEdit* name_ = nullptr;
    QWidget* buttons_ = nullptr;
    StyledButton* save_ = nullptr;
    QPointer<StyledButton> assign_;
    QHBoxLayout* buttonRow_ = nullptr;
    KitText* message_ = nullptr;
    QWidget* issueBlock_ = nullptr;
    KitText* issue_ = nullptr;
    QWidget* refreshSlots_ = nullptr;
    KitText* notice_ = nullptr;
    NeonSpinner* spinner_ = nullptr;
    KitText* hourglass_ = nullptr;
    KitText* saving_ = nullptr;
    QWidget* moreOptions_ = nullptr;
};

} // namespace scrivlet
