#pragma once

#include "services/history/HistoryViewModel.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

class QAbstractButton;
class QLineEdit;
class QMessageBox;
class QScrollArea;
class QVBoxLayout;

namespace scrivlet {

class HistoryGroupCard;
class KitText;
class StyledButton;

namespace history {
class PlainRowButton;
}

// The History section: the search field, the count and "Clear All", the
// search status, one card per visible entry or the empty state, and the two
// confirmations. Draws its HistoryViewModel.
//
// The application builds it with its one history store, the main thread's
// scheduler and the four History callbacks of the Settings window.
class HistoryView final : public QWidget {
    Q_OBJECT

public:
    HistoryView(HistoryStore& store, Scheduler& scheduler, HistoryViewActions actions, QWidget* parent = nullptr);
    ~HistoryView() override;

    HistoryViewModel& model() { return *model_; }

    // ---- for tests ----
    QLineEdit* searchField() const { return searchField_; }
    QAbstractButton* clearSearchButton() const;
    KitText* countText() const { return count_; }
    StyledButton* clearAllButton() const { return clearAll_; }
    // The status line's text, empty while none shows.
    QString statusText() const;
    StyledButton* retrySearchButton() const;
    // The empty state's title and detail, empty while cards show.
    QStringList emptyStateTexts() const;
    std::vector<HistoryGroupCard*> cards() const;
    // The open confirmation alert, if any.
    QMessageBox* alert() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildToolbar();
    void refresh();
    void refreshStatus();
    void refreshContent();
    void refreshAlerts();
    QWidget* emptyStateWidget();

    std::unique_ptr<HistoryViewModel> model_;
    QLineEdit* searchField_ = nullptr;
    history::PlainRowButton* clearSearch_ = nullptr;
    KitText* count_ = nullptr;
    StyledButton* clearAll_ = nullptr;
    QVBoxLayout* statusLayout_ = nullptr;
    QWidget* status_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* cardColumn_ = nullptr;
    QVBoxLayout* cardLayout_ = nullptr;
    QWidget* empty_ = nullptr;
    std::map<Uuid, HistoryGroupCard*> cards_;
    QPointer<QMessageBox> alert_;
    bool alertIsClearAll_ = false;
};

} // namespace scrivlet
