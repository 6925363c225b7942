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
class QSpacerItem;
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
// A full history is hundreds of cards: those the view shows are built once
// it has its height, before its first paint, and the rest after that paint,
// a few per turn of the event loop, or sooner when the list is scrolled or
// the keys move towards them. Until then a space of their height stands in
// for them.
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
    QScrollArea* scrollArea() const { return scroll_; }
    // The cards laid out so far, in the list's order.
    std::vector<HistoryGroupCard*> cards() const;
    // The open confirmation alert, if any.
    QMessageBox* alert() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildToolbar();
    void refresh();
    void refreshStatus();
    void refreshContent();
    void refreshAlerts();
    QWidget* emptyStateWidget();
    // Lays out the visible entries' cards after those laid out, in order,
    // building the missing ones until `rows` cards are laid out.
    void layOutCards(std::size_t rows);
    // How many rows from the top cover `y` and the view's height below it,
    // and one more; one until the view has its height.
    std::size_t rowsInReach(int y) const;
    void scheduleMoreCards();
    void keepScreenReaderOrder();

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
    std::map<Uuid, HistoryGroupCard*> cards_;  // of visible entries, laid out or waiting
    std::vector<PromptStub> visible_;
    std::size_t laidOut_ = 0;
    QSpacerItem* waitingSpace_ = nullptr;  // the height of the cards still waiting
    int rowHeight_ = 0;                    // a closed card's, from the first one built
    bool viewSized_ = false;               // the view has been laid out in its window
    bool layingOut_ = false;
    Scheduler& scheduler_;
    Scheduler::Handle moreCards_;
    QPointer<QMessageBox> alert_;
    bool alertIsClearAll_ = false;
};

} // namespace scrivlet
