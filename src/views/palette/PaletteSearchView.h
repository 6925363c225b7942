#pragma once

#include "services/palette/CommandPaletteController.h"
#include "views/palette/PaletteFace.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace scrivlet {

class FocusRing;
class ImprovementJobCoordinator;
class KitText;
class SessionTextView;
class SettingsStore;

// One row of the search list, drawn whole by itself.
class PaletteSearchRow final : public QAbstractButton {
    Q_OBJECT

public:
    PaletteSearchRow(QString rowID, QString key, QString title, QString preview, QString meta, int height,
                     bool strongTitle, QWidget* parent = nullptr);

    const QString& rowID() const { return rowID_; }
    const QString& key() const { return key_; }
    const QString& title() const { return title_; }
    const QString& preview() const { return preview_; }
    const QString& meta() const { return meta_; }
    bool isSelected() const { return selected_; }
    bool isAccented() const { return accented_; }
    bool showsLoading() const { return loading_; }

    void setState(bool selected, bool accented, bool loading);
    // Called when the pointer enters the row.
    void setOnHover(std::function<void()> hover) { hover_ = std::move(hover); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    QString rowID_;
    QString key_;
    QString title_;
    QString preview_;
    QString meta_;
    int height_;
    bool strongTitle_;
    bool selected_ = false;
    bool accented_ = false;
    bool loading_ = false;
    std::function<void()> hover_;
};

// The palette's search mode: the search field, then the list of rows with
// its status lines, guidance, the agent link and, with an empty query, the
// commands. Everything is read from the controller; every action is one of
// its calls.
class PaletteSearchView final : public QWidget, public PaletteFace {
    Q_OBJECT

public:
    PaletteSearchView(CommandPaletteController& palette, SettingsStore& settings, ImprovementJobCoordinator& jobs,
                      QWidget* parent = nullptr);

    // Shown, it takes the keys in its field.
    QWidget* keysOnShow() const override;

    SessionTextView* field() const { return field_; }
    FocusRing* focusRing() const { return ring_; }
    bool placeholderShown() const;
    std::vector<PaletteSearchRow*> rows() const { return rows_; }
    // The list's content, for reading what it shows.
    QWidget* listContent() const { return content_; }
    QScrollArea* list() const { return scroll_; }
    void setSearchFocused(bool focused);
    bool searchFocused() const { return searchFocused_; }
    void setReduceMotion(bool on);

    // Rebuilds the list from the controller.
    void refresh();

Q_SIGNALS:
    void searchFocusChanged(bool focused);

private:
    void applySelection(bool scroll);
    QWidget* commands();
    QWidget* command(const QString& title, const QString& key, std::function<void()> action);

    CommandPaletteController& palette_;
    SettingsStore& settings_;
    ImprovementJobCoordinator& jobs_;
    SessionTextView* field_ = nullptr;
    FocusRing* ring_ = nullptr;
    KitText* placeholder_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPointer<QWidget> content_;
    std::vector<PaletteSearchRow*> rows_;
    bool searchFocused_ = false;
    bool reduceMotion_ = false;
};

} // namespace scrivlet
