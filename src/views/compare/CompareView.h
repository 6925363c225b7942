#pragma once

#include "foundation/Clock.h"
#include "foundation/Scheduler.h"
#include "services/compare/CompareWindowController.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace scrivlet {

// The time the Compare view reads: the clock of running attempts' elapsed
// lines and the scheduler that ticks them.
struct CompareViewEnvironment {
    const Clock* clock = &Clock::live();
    Scheduler* scheduler = &Scheduler::live();
};

// The root view of the Compare window: the storage, cleanup and guidance
// banners, then the stage the controller shows (compose, results or diff).
// It keeps no state of its own: it draws the controller, the job coordinator
// and the settings, and every control edits a controller field or calls a
// controller operation. Everything from agents, users and files is shown as
// plain text.
class CompareView final : public QWidget {
    Q_OBJECT

public:
    explicit CompareView(CompareWindowController& controller, CompareViewEnvironment environment = {},
                         QWidget* parent = nullptr);
    ~CompareView() override;

    // How long a save lasts before the storage banner tells of it.
    static constexpr std::chrono::seconds kSavingShownAfter{1};

    CompareWindowController& controller() const { return controller_; }
    // The stage content now shown.
    QWidget* stageContent() const { return stage_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildBanners();
    void rebuildStage();
    // Where the keys are nowhere in the window (a stage just replaced the one
    // that had them, or the window shows without them), the stage's named
    // first control takes them; results give them where they say; else the
    // stage's first control that decides nothing.
    void giveKeysToStage();
    void scheduleBanners();

    CompareWindowController& controller_;
    CompareViewEnvironment environment_;
    QVBoxLayout* layout_;
    QWidget* banners_ = nullptr;
    // The guidance line, shown again when a refused press leaves it as it is.
    QPointer<QWidget> guidanceBanner_;
    QPointer<QWidget> stage_;
    ComparePresentationStage shownStage_ = ComparePresentationStage::Compose;
    bool bannersPending_ = false;
    // A save shows only once it has lasted a while: a passing one never moves the layout.
    Scheduler::Handle savingDelay_;
    bool savingLongEnough_ = false;
};

} // namespace scrivlet
