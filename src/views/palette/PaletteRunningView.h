#pragma once

#include "foundation/Clock.h"
#include "foundation/Scheduler.h"
#include "views/palette/PaletteFace.h"

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace scrivlet {

class CommandPaletteController;
class ImprovementJobCoordinator;
class KitText;
class NeonSpinner;
class StyledButton;

// The palette while an Improve group runs: a header with the activity sign,
// "Improving" or "Comparing", the seconds since the group was admitted and
// Cancel; then the storage banner, one line per attempt, the source and a
// reminder with links to Settings and the Workspace.
class PaletteRunningView final : public QWidget, public PaletteFace {
    Q_OBJECT

public:
    PaletteRunningView(CommandPaletteController& palette, ImprovementJobCoordinator& jobs, const Clock& clock,
                       Scheduler& scheduler, QWidget* parent = nullptr);
    ~PaletteRunningView() override;

    // None: the keys wait on the palette. Its first control is Cancel, which
    // stops the run at once.
    QWidget* keysOnShow() const override { return nullptr; }

    QString title() const;
    QString elapsed() const;
    // Each attempt's model and phase, in order.
    std::vector<std::pair<QString, QString>> attemptLines() const;
    QString source() const;
    // The banner's text; empty without one.
    QString banner() const;
    bool showsSpinner() const;
    void setReduceMotion(bool on);

    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();
    void updateElapsed();

    CommandPaletteController& palette_;
    ImprovementJobCoordinator& jobs_;
    const Clock& clock_;
    Scheduler& scheduler_;
    Scheduler::Handle tick_;
    bool reduceMotion_ = false;
    NeonSpinner* spinner_ = nullptr;
    KitText* hourglass_ = nullptr;
    KitText* title_ = nullptr;
    KitText* elapsed_ = nullptr;
    QVBoxLayout* body_ = nullptr;
    QWidget* bodyContent_ = nullptr;
    QString banner_;
    QString source_;
    std::vector<std::pair<QString, QString>> attempts_;
};

} // namespace scrivlet
