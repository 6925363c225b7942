#pragma once

#include "models/palette/PaletteModels.h"
#include "services/settings/SettingsWindowState.h"

#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedLayout;

namespace scrivlet {

class ImprovementTargetEditor;
class InstructionEditorView;
class KitText;
class SettingsSidebarRow;
class StorageStatusBanner;
class StyledButton;

// The Settings window's content: the storage banners with the settings
// recovery row, the sidebar of sections, the selected section under its
// header, and the dialogs and sheets the frame hosts. Everything it shows
// comes from the window state; it changes nothing itself.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    // The Settings window's smallest size. The window keeps it, not this
    // view: on a screen smaller than it the window gives way, and with it
    // the view, each pane scrolling to its end.
    static constexpr QSize kMinimumSize{640, 480};

    explicit SettingsView(SettingsWindowState& state, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsWindowState& state() const { return state_; }

    // The content shown for a section; a section without one shows an empty page.
    void setSectionContent(PaletteSettingsSection section, QWidget* content);

    StorageStatusBanner* settingsBanner() const { return settingsBanner_; }
    StorageStatusBanner* historyBanner() const { return historyBanner_; }
    QWidget* recoveryRow() const { return recoveryRow_; }
    KitText* recoveryFeedback() const { return recoveryFeedback_; }
    StyledButton* resetButton() const { return resetButton_; }
    SettingsSidebarRow* sidebarRow(PaletteSettingsSection section) const;
    KitText* headerTitle() const { return headerTitle_; }
    KitText* headerSubtitle() const { return headerSubtitle_; }
    KitText* versionLine() const { return versionLine_; }
    QWidget* currentContent() const;
    // The open confirmation dialog, if any.
    QMessageBox* confirmation() const;
    InstructionEditorView* instructionEditor() const;
    // The open target editor sheet, if any.
    ImprovementTargetEditor* targetEditor() const;

    QSize sizeHint() const override { return {760, 560}; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void focusSelectedRow();
    void applyAppearance();
    void syncDialogs();
    void syncInstructionEditor();
    void syncTargetEditor();
    void presentDialog(const QString& title, const QString& message, const QString& acceptTitle, bool destructive,
                    std::function<void()> accept, std::function<void()> cancel);
    void closeDialog();

    SettingsWindowState& state_;
    StorageStatusBanner* settingsBanner_;
    QWidget* recoveryRow_;
    KitText* recoveryFeedback_;
    StyledButton* resetButton_;
    StorageStatusBanner* historyBanner_;
    QHash<int, SettingsSidebarRow*> rows_;
    KitText* versionLine_;
    KitText* headerTitle_;
    KitText* headerSubtitle_;
    QStackedLayout* stack_;
    QHash<int, QWidget*> contents_;
    std::optional<PaletteSettingsSection> shownSection_;
    QPointer<QMessageBox> dialog_;
    QString dialogKind_;
    QPointer<InstructionEditorView> instructionEditor_;
    QPointer<ImprovementTargetEditor> targetEditor_;
    Uuid targetEditorID_;
};

} // namespace scrivlet
