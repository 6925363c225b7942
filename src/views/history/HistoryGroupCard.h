#pragma once

#include "services/history/HistoryGroupCardModel.h"

#include <QWidget>

#include <map>
#include <memory>

class QLineEdit;
class QVBoxLayout;

namespace scrivlet {

class KitText;
class RoundedSurface;
class StyledButton;

namespace history {
class Chevron;
class PlainRowButton;
} // namespace history

// One history entry: a header line that opens and closes it, and while open
// the name field, instruction, nudge, source, the response load, one row per
// response and the entry's actions. Draws its model; all logic is there.
class HistoryGroupCard final : public QWidget {
    Q_OBJECT

public:
    HistoryGroupCard(HistoryStore& store, PromptStub stub, HistoryCardExpansion expansion,
                     HistoryGroupCardActions actions, QWidget* parent = nullptr);
    ~HistoryGroupCard() override;

    HistoryGroupCardModel& model() { return *model_; }

    // ---- for tests and the host ----
    history::PlainRowButton* header() const { return header_; }
    // None until a badge first shows.
    KitText* runsBadge() const { return badgeText_; }
    QWidget* openSection() const { return openSection_; }
    // None until the card first opens.
    QLineEdit* nameField() const { return nameField_; }
    StyledButton* renameButton() const { return renameButton_; }
    // A control of the open section by its title, or none when left out.
    StyledButton* button(const QString& title) const;
    // Every text the open section shows, top to bottom.
    QStringList shownTexts() const;
    // The header of a response's row, or none.
    history::PlainRowButton* rowHeader(const Uuid& responseID) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildHeader();
    void buildOpenSection();
    void buildNameWell();
    void refresh();
    void rebuildBody();
    QWidget* responseRow(const StubResponse& response, QWidget* parent);
    QWidget* actionRow(QWidget* parent);

    std::unique_ptr<HistoryGroupCardModel> model_;
    bool everShown_ = false;
    history::PlainRowButton* header_ = nullptr;
    KitText* dateText_ = nullptr;
    KitText* labelText_ = nullptr;
    RoundedSurface* badge_ = nullptr;
    KitText* badgeText_ = nullptr;
    history::Chevron* chevron_ = nullptr;
    QWidget* divider_ = nullptr;
    QWidget* openSection_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    StyledButton* renameButton_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;  // everything below the name well, rebuilt on change
    QWidget* body_ = nullptr;
    std::map<Uuid, history::PlainRowButton*> rowHeaders_;
};

} // namespace scrivlet
