#pragma once

#include "foundation/Clock.h"
#include "foundation/Scheduler.h"
#include "models/palette/PaletteModels.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QStackedWidget;
class QHBoxLayout;

namespace scrivlet {

class CommandPaletteController;
class ImprovementJobCoordinator;
class PaletteFace;
class PaletteImproveView;
class PaletteResultView;
class PaletteRepositoryView;
class PaletteRunningView;
class PaletteSearchView;
class SettingsStore;

// The palette's card: the section of the current mode, the heads-up message,
// and the footer of key hints, on the rounded surface. It reads the
// controller and calls it; it keeps only the editors' focus flags.
class CommandPaletteView final : public QWidget {
    Q_OBJECT

public:
    struct Context {
        const Clock* clock = nullptr;     // none: the live clock
        Scheduler* scheduler = nullptr;   // none: the main thread's timers
        // The palette appearance setting changed.
        std::function<void()> appearanceChanged;
    };

    CommandPaletteView(CommandPaletteController& palette, SettingsStore& settings, ImprovementJobCoordinator& jobs,
                       Context context, QWidget* parent = nullptr);
    ~CommandPaletteView() override;

    // ---- what it shows ----
    // The footer's hints (key, label) in order; empty without a footer.
    std::vector<std::pair<QString, QString>> footerHints() const;
    // The improve mode's status text; empty otherwise.
    QString footerStatus() const;
    bool hasFooter() const;
    // The heads-up row: title and detail; none outside a message.
    std::optional<std::pair<QString, QString>> hud() const;
    bool hudOffersRestore() const;
    QWidget* currentSection() const;
    PaletteSearchView* searchView() const { return search_; }
    PaletteRunningView* runningView() const { return running_; }
    PaletteImproveView* improveView() const { return improve_; }
    PaletteResultView* resultView() const { return result_; }
    PaletteRepositoryView* repositoryView() const { return repository_; }
    // Where the current face names the keys go (PaletteFace); none: the
    // palette itself.
    QWidget* focusTarget() const;
    // The height the current mode's content and the footer take laid out at
    // `width`; none while hidden.
    std::optional<double> contentHeight(int width) const;
    // The current mode's messages (guidance lines, the recovery action, the
    // search issue), as laid out now.
    std::vector<QWidget*> messages() const;
    // Scrolls the current mode's body so that its messages are in view, the
    // first of them before the others when they do not all fit.
    void revealMessages();

    bool searchFocused() const { return searchFocused_; }
    bool draftFocused() const { return draftFocused_; }
    void refreshEditorFocus();
    void setReduceMotion(bool on);

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The current mode's face; none for a message or while hidden.
    const PaletteFace* face() const;
    QWidget* buildHud(const PaletteHUD& hud);
    void rebuildFooter();

    CommandPaletteController& palette_;
    SettingsStore& settings_;
    ImprovementJobCoordinator& jobs_;
    Context context_;
    QStackedWidget* sections_ = nullptr;
    QWidget* empty_ = nullptr;
    PaletteSearchView* search_ = nullptr;
    PaletteRunningView* running_ = nullptr;
    PaletteImproveView* improve_ = nullptr;
    PaletteResultView* result_ = nullptr;
    PaletteRepositoryView* repository_ = nullptr;
    QWidget* repositoryScroll_ = nullptr;
    QPointer<QWidget> hud_;
    QWidget* footer_ = nullptr;
    QHBoxLayout* footerRow_ = nullptr;
    std::vector<std::pair<QString, QString>> hints_;
    QString status_;
    std::optional<std::pair<QString, QString>> hudText_;
    bool hudRestore_ = false;
    bool searchFocused_ = false;
    bool draftFocused_ = false;
    bool reduceMotion_ = false;
    std::optional<PaletteAppearance> lastAppearance_;
};

} // namespace scrivlet
