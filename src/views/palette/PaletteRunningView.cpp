/*
 * Shows a running group by rebuilding its body from the job coordinator and keeping a seconds
 * counter in the header. The header's widgets are made once and updated in place, while refresh()
 * empties and refills the scrolling body whenever the group, the storage guidance or the draft
 * changes. The texts it shows are also kept in members, which the read-only accessors return. The
 * counter is a chain of scheduled ticks that starts when the view is shown and is cancelled when
 * it is hidden or destroyed.
 */
#include "views/palette/PaletteRunningView.h"

#include "components/ButtonStyles.h"
#include "components/KitText.h"
#include "components/Motion.h"
#include "components/RoundedSurface.h"
#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "views/palette/PaletteViewElements.h"
#include "models/common/PlatformWording.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/palette/CommandPaletteController.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace scrivlet {

namespace {

// A text link without chrome.
QAbstractButton* link(const QString& title, QObject* context, std::function<void()> action)
{
    // Made without a parent: the caller has to add it to a layout, which gives it an owner. The
    // connection ends with `context`, so an action that captures that object does not outlive it.
    auto* button = new PalettePlainButton(title, Font::lpLabel(), ScrivletTheme::Colors::amberInk);
    QObject::connect(button, &QAbstractButton::clicked, context, [action = std::move(action)] { action(); });
    return button;
}

} // namespace

PaletteRunningView::PaletteRunningView(CommandPaletteController& palette, ImprovementJobCoordinator& jobs,
                                       const Clock& clock, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), palette_(palette), jobs_(jobs), clock_(clock), scheduler_(scheduler),
      reduceMotion_(Motion::reduceMotion())
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QHBoxLayout* headerLayout = PaletteElements::headerRow(layout, 10);
    spinner_ = new NeonSpinner(ScrivletTheme::Colors::amberInk);
    hourglass_ = new KitText(PaletteElements::symbol(QStringLiteral("hourglass")), Font::lpLabel(),
                             ScrivletTheme::Colors::amberInk);
    hourglass_->setAccessibleName(QString());
    headerLayout->addWidget(spinner_);
    headerLayout->addWidget(hourglass_);
    title_ = new KitText(QString(), Font::lpRowStrong(), ScrivletTheme::Colors::textPrimary);
    headerLayout->addWidget(title_);
    headerLayout->addStretch(1);
    elapsed_ = new KitText(QString(), Font::lpChip(), ScrivletTheme::Colors::textSecondary);
    headerLayout->addWidget(elapsed_);
    auto* cancel = new StyledButton(linuxKeyGlyphs(u"Cancel \u2318."), std::make_unique<RizidezaBorderedButtonStyle>());
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QAbstractButton::clicked, this, [this] { palette_.cancelJob(); });
    // It stops the run at once: the program never gives it the keys.
    markConsequential(*cancel);
    headerLayout->addWidget(cancel);

    QScrollArea* scroll = PaletteElements::scrollingBody();
    bodyContent_ = new QWidget;
    bodyContent_->setAutoFillBackground(false);
    body_ = new QVBoxLayout(bodyContent_);
    body_->setContentsMargins(18, 0, 18, 12);
    body_->setSpacing(8);
    scroll->setWidget(bodyContent_);
    // QScrollArea::setWidget() turns the background fill on again, so it has to be switched off a
    // second time after that call.
    bodyContent_->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    connect(&jobs_, &ImprovementJobCoordinator::groupChanged, this, &PaletteRunningView::refresh);
    connect(&jobs_, &ImprovementJobCoordinator::storageGuidanceChanged, this, &PaletteRunningView::refresh);
    // The draft counts here too, because refresh() shows it as the source when there is no group.
    connect(&palette_, &CommandPaletteController::draftChanged, this, &PaletteRunningView::refresh);
    // Comes last because it writes to the header's labels and fills the body, which must all exist
    // by now.
    refresh();
}

PaletteRunningView::~PaletteRunningView()
{
    // The scheduled callback captures `this`, so it must not outlive the view.
    tick_.cancel();
}

void PaletteRunningView::setReduceMotion(bool on)
{
    // Exactly one of the two signs is left unhidden. The choice is stored, because refresh()
    // applies it again on each rebuild.
    reduceMotion_ = on;
    spinner_->setReduceMotion(on);
    spinner_->setVisible(!on);
    hourglass_->setVisible(on);
}

bool PaletteRunningView::showsSpinner() const
{
    // isHidden() reports only the spinner's own flag, so the answer holds even while the whole
    // view is not on screen, when isVisible() would be false.
    return !spinner_->isHidden();
}

QString PaletteRunningView::title() const
{
    return title_->text();
}

QString PaletteRunningView::elapsed() const
{
    return elapsed_->text();
}

std::vector<std::pair<QString, QString>> PaletteRunningView::attemptLines() const
{
    return attempts_;
}

QString PaletteRunningView::source() const
{
    return source_;
}

QString PaletteRunningView::banner() const
{
    return banner_;
}

void PaletteRunningView::updateElapsed()
{
    double seconds = 0;
    if (const auto& group = jobs_.group()) {
        // Whole seconds, rounded down: 2.9 reads "2s". A clock that stands before the admission,
        // say by 0.4, floors to -1 and is raised to 0.
        seconds = std::max(0.0, std::floor(clock_.now().secondsSince(group->admittedAt)));
    }
    elapsed_->setText(QStringLiteral("%1s").arg(static_cast<qlonglong>(seconds)));
}

void PaletteRunningView::tick()
{
    updateElapsed();
    // Each tick books the next one and keeps its handle, so cancelling tick_ ends the whole chain.
    tick_ = scheduler_.schedule(std::chrono::seconds(1), [this] { tick(); });
}

void PaletteRunningView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Drops a tick still pending from an earlier show, so that two chains do not run side by side.
    // Calling tick() directly then brings the seconds up to date at once instead of a second
    // later.
    tick_.cancel();
    tick();
}

void PaletteRunningView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    tick_.cancel();
}

void PaletteRunningView::refresh()
{
    // Applies the stored choice to the spinner and hourglass, which is how the constructor's first
    // refresh() sets them up.
    setReduceMotion(reduceMotion_);
    const auto& group = jobs_.group();
    // Two or more attempts read as a comparison; one attempt, or no group, reads "Improving".
    title_->setText(group && group->attempts.size() >= 2 ? QStringLiteral("Comparing") : QStringLiteral("Improving"));
    updateElapsed();

    while (QLayoutItem* item = body_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Taking the item out of the layout leaves the widget a child of the body, so it is
            // hidden at once to keep it from showing among the new rows. Deletion waits for the
            // event loop, because a link's own click may be what led here. The closing stretch has
            // no widget, and only its item is deleted.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    attempts_.clear();

    banner_ = jobs_.storageGuidance().value_or(QString());
    if (!banner_.isEmpty()) {
        body_->addWidget(PaletteElements::storageBanner(banner_));
    }
    if (group) {
        for (const ImprovementJobAttempt& attempt : group->attempts) {
            attempts_.emplace_back(attempt.target.modelLabel(), attempt.phase.label());
            auto* row = new QWidget;
            row->setFixedHeight(22);
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            auto* model = new KitText(attempt.target.modelLabel(), Font::lpChip(), ScrivletTheme::Colors::textPrimary);
            // Ignores the label's own width, so a long model name cannot push the row wider; the
            // stretch of 1 gives it whatever the phase label leaves.
            model->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            rowLayout->addWidget(model, 1);
            rowLayout->addWidget(new KitText(attempt.phase.label(), Font::lpChip(), ScrivletTheme::Colors::textPrimary));
            body_->addWidget(row);
        }
    }
    // A group brings its own source, so edits to the draft do not alter what is shown while there
    // is one.
    source_ = group ? group->source : palette_.draft();
    auto* sourceBox = new RoundedSurface(ScrivletTheme::Colors::input, 6);
    sourceBox->setObjectName(QStringLiteral("source"));
    auto* sourceLayout = new QVBoxLayout(sourceBox);
    sourceLayout->setContentsMargins(12, 12, 12, 12);
    // At most six lines of the source, wrapped ones counted: a longer one
    // ends in "…" rather than cut through a line.
    auto* sourceText = new KitText(source_, Font::lpRow(), ScrivletTheme::Colors::textSecondary);
    sourceText->setWordWrap(true);
    sourceText->setMaximumLineCount(6);
    sourceLayout->addWidget(sourceText);
    body_->addWidget(sourceBox);

    auto* reminder = new QWidget;
    auto* reminderLayout = new QHBoxLayout(reminder);
    reminderLayout->setContentsMargins(0, 0, 0, 0);
    reminderLayout->addWidget(new KitText(QStringLiteral("You can hide Scrivlet while it works."), Font::lpLabel(),
                                          ScrivletTheme::Colors::textSecondary));
    reminderLayout->addStretch(1);
    auto* settings = link(QStringLiteral("Settings"), this, [this] { palette_.openSettings(PaletteSettingsSection::General); });
    settings->setObjectName(QStringLiteral("settingsLink"));
    reminderLayout->addWidget(settings);
    auto* workspace = link(QStringLiteral("Workspace"), this, [this] { palette_.openWorkspace(); });
    workspace->setObjectName(QStringLiteral("workspaceLink"));
    reminderLayout->addWidget(workspace);
    body_->addWidget(reminder);
    // Takes up the spare height, so the rows stay at the top when the body is taller than its
    // content.
    body_->addStretch(1);
}

} // namespace scrivlet
