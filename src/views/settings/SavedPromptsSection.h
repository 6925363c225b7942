#pragma once

#include "services/settings/SavedPromptsSectionState.h"

#include <QWidget>

#include <optional>
#include <vector>

class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace scrivlet {

class KitText;
class StorageStatusBanner;

// The Saved Prompts section: the library's storage banner, the name search,
// the feedback lines, and the rows (favourite star, name, slot pins, last
// update) or the placeholder that stands in for them. It draws the section
// state and calls it; the star is its only change to the library.
class SavedPromptsSection final : public QWidget {
    Q_OBJECT

public:
    explicit SavedPromptsSection(SavedPromptsSectionState& state, QWidget* parent = nullptr);

    StorageStatusBanner* banner() const { return banner_; }
    QLineEdit* searchField() const { return search_; }
    QPushButton* manageLibraryButton() const { return manage_; }
    KitText* favoriteFeedback() const { return favoriteFeedback_; }
    KitText* bindingsFeedback() const { return bindingsFeedback_; }
    QPushButton* retrySlotsButton() const { return retry_; }
    // The body's loading text, while it shows.
    KitText* loadingText() const { return loading_; }
    // The placeholder's title, while it shows (with no library, or nothing kept).
    KitText* placeholderTitle() const { return placeholderTitle_; }
    KitText* placeholderDetail() const { return placeholderDetail_; }
    QPushButton* openLibraryButton() const { return openLibrary_; }
    QScrollArea* list() const { return list_; }
    int rowCount() const { return int(rows_.size()); }
    // The star of the row at `index` in display order.
    QToolButton* favoriteButton(int index) const;
    // The three lines of the row at `index`: name, pins, update.
    QStringList rowLines(int index) const;
    QWidget* currentBody() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void refreshRows();

    SavedPromptsSectionState& state_;
    QWidget* header_;
    StorageStatusBanner* banner_;
    QLineEdit* search_;
    QPushButton* manage_;
    KitText* favoriteFeedback_;
    QWidget* bindingsRow_;
    KitText* bindingsFeedback_;
    QPushButton* retry_;
    QStackedWidget* body_;
    QWidget* loadingPage_;
    KitText* loading_;
    QWidget* placeholder_;
    KitText* placeholderTitle_;
    KitText* placeholderDetail_;
    QPushButton* openLibrary_;
    QScrollArea* list_;
    QVBoxLayout* rowsColumn_;
    std::vector<QWidget*> rows_;
    std::optional<std::vector<SavedPromptsSectionState::Row>> shownRows_;
    bool starsEnabled_ = false;
};

} // namespace scrivlet
