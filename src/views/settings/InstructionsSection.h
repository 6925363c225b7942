#pragma once

#include <QPointer>
#include <QWidget>

class QListWidget;
class QMessageBox;
class QPushButton;

namespace scrivlet {

class SettingsWindowState;

// The Instructions section: a toolbar of list actions and the list of
// instructions with the default one marked. Every action is the window
// state's; deleting goes through its confirmation.
class InstructionsSection final : public QWidget {
    Q_OBJECT

public:
    explicit InstructionsSection(SettingsWindowState& state, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* editButton() const { return edit_; }
    QPushButton* duplicateButton() const { return duplicate_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* defaultButton() const { return default_; }
    QMessageBox* deleteConfirmation() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void showSelectionWash();
    void syncDeleteConfirmation();

    SettingsWindowState& state_;
    QListWidget* list_;
    QPushButton* add_;
    QPushButton* edit_;
    QPushButton* duplicate_;
    QPushButton* delete_;
    QPushButton* default_;
    QPointer<QMessageBox> deleteConfirmation_;
    bool refreshing_ = false;
};

} // namespace scrivlet
