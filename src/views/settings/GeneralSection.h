#pragma once

#include "models/palette/PaletteModels.h"
#include "views/shell/HotkeyRecorderView.h"

#include <QHash>
#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;

namespace scrivlet {

class GeneralSectionState;
class KitText;

// The General section: five groups of controls over the section state
// ("Palette and clipboard", "Notifications", "Appearance and startup",
// "Saved prompt suggestions", "About"). It draws the state and calls it;
// every control acts at once.
class GeneralSection final : public QWidget {
    Q_OBJECT

public:
    // `layout` names keys for the shortcut field and `keyCodeOf` finds the
    // key position of a press, as the hot-key recorder control takes them.
    GeneralSection(GeneralSectionState& state, HotkeyShortcut::LayoutOperations layout,
                   HotkeyRecorderView::KeyCodeOf keyCodeOf, QWidget* parent = nullptr);

    HotkeyRecorderView* recorderView() const { return recorder_; }
    KitText* shortcutFeedback() const { return shortcutFeedback_; }
    QCheckBox* automaticPasteSwitch() const { return automaticPaste_; }
    QPushButton* accessibilityButton() const { return accessibility_; }
    QPushButton* postEventsButton() const { return postEvents_; }
    KitText* permissionFeedback() const { return permissionFeedback_; }
    QCheckBox* notifySwitch() const { return notify_; }
    QCheckBox* soundSwitch() const { return sound_; }
    QLabel* notificationStatus() const { return notificationStatus_; }
    QAbstractButton* appearanceButton(PaletteAppearance appearance) const;
    QCheckBox* launchAtLoginSwitch() const { return launchAtLogin_; }
    KitText* loginFeedback() const { return loginFeedback_; }
    QCheckBox* usageSwitch() const { return usage_; }
    KitText* usageFeedback() const { return usageFeedback_; }
    QLabel* versionValue() const { return version_; }
    QLabel* bundleIDValue() const { return bundleID_; }
    QLabel* teamIDValue() const { return teamID_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    GeneralSectionState& state_;
    HotkeyRecorderView* recorder_;
    KitText* shortcutFeedback_;
    QCheckBox* automaticPaste_;
    KitText* automaticPasteUnavailable_;
    KitText* automaticPasteHelp_;
    QPushButton* accessibility_;
    QPushButton* postEvents_;
    KitText* permissionFeedback_;
    QCheckBox* notify_;
    QCheckBox* sound_;
    QLabel* notificationStatus_;
    QHash<int, QAbstractButton*> appearances_;
    QCheckBox* launchAtLogin_;
    KitText* loginFeedback_;
    QCheckBox* usage_;
    KitText* usageFeedback_;
    QLabel* version_;
    QLabel* bundleID_;
    QLabel* teamID_;
};

} // namespace scrivlet
