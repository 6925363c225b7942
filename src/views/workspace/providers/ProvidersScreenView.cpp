/*
 * Shows the providers screen: a header with the scan button, the list of provider rows and a
 * callout below. Registry, run log and active provider signals lead to refresh(), which builds a
 * fresh presentation from the workspace state, stops if it equals the one drawn, and otherwise
 * updates the header, the scan button and the rows. Clicks go the other way, through perform() and
 * add() into the state, whose signals bring the result back to the screen. Callbacks carry
 * provider ids rather than row data and look the provider up again when they run.
 */
#include "views/workspace/providers/ProvidersScreenView.h"

#include "components/KitText.h"
#include "components/StyledButton.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/run/RunState.h"
#include "stores/VerdictStore.h"
#include "views/workspace/providers/ProviderRowViews.h"

#include <QBoxLayout>
#include <QShowEvent>

#include <algorithm>

namespace scrivlet {

namespace {

// Used by the header band and by both bands below it, so the header, list and callout share their
// side margins.
constexpr int kProvidersSideMargin = 22;
constexpr int kProvidersContentWidth = 720;

} // namespace

// Builds the widgets, then connects the signals, then draws once. The state is kept by reference
// and must outlive the screen.
ProvidersScreenView::ProvidersScreenView(WorkspaceState& state,
                                         std::function<void(const QString&)> copyLoginCommandAction, QWidget* parent)
    : QWidget(parent), state_(state), copyLoginCommandAction_(std::move(copyLoginCommandAction))
{
    setObjectName(QStringLiteral("providersScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 28);
    column->setSpacing(0);

    auto* headerBand = new QWidget;
    headerLayout_ = new QHBoxLayout(headerBand);
    headerLayout_->setContentsMargins(kProvidersSideMargin, 20, kProvidersSideMargin, 8);
    headerLayout_->setSpacing(16);
    subtitle_ = new KitText(QString(), ScrivletWorkspaceTheme::Fonts::bodySmall(), ScrivletWorkspaceTheme::Colors::fg2);
    header_ = new WorkspaceScreenHeader(ProviderScreenText::title(), subtitle_);
    // Every row's action decides, copies or starts work at once: the screen
    // opens with the keys on its title, and they rest there after a row's action.
    header_->holdsKeys();
    // In a narrow window the subtitle wraps beside the scan button rather
    // than widening the screen past the window, which would cut the button;
    // where there is room the header keeps its own width, its ring round its text.
    header_->setTextWraps();
    headerLayout_->addWidget(header_, 0, Qt::AlignBottom);
    // The expanding spacer takes the spare width, which pushes the scan button to the far end from
    // the header.
    headerLayout_->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    scanButton_ = new StyledButton(QString(), std::make_unique<SurfaceButtonStyle>());
    scanButton_->setObjectName(QStringLiteral("providersScanButton"));
    connect(scanButton_, &QAbstractButton::clicked, this, [this] { state_.scanForCLIs(); });
    // It starts work: the keys come to it only by the user's Tab or click.
    markConsequential(*scanButton_);
    headerLayout_->addWidget(scanButton_, 0, Qt::AlignBottom);
    // The face stands next to the button in the layout and bears the same object name;
    // refreshScanButton() shows one and hides the other, so the two read as a single control.
    scanningFace_ = new ProvidersScanningFace(QString());
    scanningFace_->setObjectName(QStringLiteral("providersScanButton"));
    scanningFace_->hide();
    headerLayout_->addWidget(scanningFace_, 0, Qt::AlignBottom);
    column->addWidget(headerBand);

    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("providersList"));
    listLayout_ = new QVBoxLayout(list);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(6);
    column->addWidget(workspaceScreenBand(list, 12, kProvidersContentWidth, kProvidersSideMargin));

    callout_ = new InfoCallout(ProviderScreenText::callout());
    column->addWidget(workspaceScreenBand(callout_, 14, kProvidersContentWidth, kProvidersSideMargin));
    // Spare height goes below the callout, so the rows stay at the top instead of spreading out.
    column->addStretch(1);

    ProviderRegistry& registry = state_.registry();
    // The braced list compiles only while these signals share one member pointer type, so a signal
    // with other parameters needs its own connect. One pass may raise several of them; refresh()
    // drops the calls that change nothing.
    for (auto signal : {&ProviderRegistry::statusesChanged, &ProviderRegistry::detectedUnaddedChanged,
                        &ProviderRegistry::isScanningChanged, &ProviderRegistry::hasScannedChanged,
                        &ProviderRegistry::lastCheckedAtChanged}) {
        connect(&registry, signal, this, &ProvidersScreenView::refresh);
    }
    connect(&state_.verdictStore(), &VerdictStore::runsChanged, this, &ProvidersScreenView::refresh);
    // The active agent is marked.
    redraw_.follow(state_.run(), &RunState::changed, [](RunState::Field field) {
        return field == RunState::Field::ActiveProviderID ? ScreenRedraw::kWhole : 0U;
    });
    // The first drawing, through the refresh() that redraw_ was given. It has to come last,
    // because refresh() uses the header, the scan controls and the list layout.
    redraw_.refreshNow(ScreenRedraw::kWhole);
}

void ProvidersScreenView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimised window is restored.
    // Only a show from within the program starts a pass.
    if (!event->spontaneous()) {
        state_.registry().refresh(false);
    }
}

// Compares whole presentations, so a burst of signals costs at most one rebuild for each real
// change.
void ProvidersScreenView::refresh()
{
    ProvidersScreenPresentation next = providersScreenPresentation(state_);
    // drawn_ makes the first call go through even if the new presentation equals the default one
    // the member starts with.
    if (drawn_ && next == presentation_) {
        return;
    }
    // Has to be worked out before the move below replaces the old presentation it compares
    // against.
    const bool scanChanged = !drawn_ || next.isScanning != presentation_.isScanning
        || next.scanLabel != presentation_.scanLabel;
    presentation_ = std::move(next);
    drawn_ = true;
    subtitle_->setText(presentation_.subtitle);
    header_->setAccessibleDescription(presentation_.subtitle);
    if (scanChanged) {
        refreshScanButton();
    }
    refreshRows();
}

// The cast gives both arms of the conditional one type, as the two classes are different widgets.
QWidget* ProvidersScreenView::scanButton() const
{
    return presentation_.isScanning ? static_cast<QWidget*>(scanningFace_) : scanButton_;
}

void ProvidersScreenView::refreshScanButton()
{
    if (presentation_.isScanning) {
        // The keys wait on the screen while the scan runs (its face takes
        // none), then come back to the button, never to a row's button.
        if (window()->focusWidget() == scanButton_) {
            keysWaitFor(*this, *scanButton_);
        }
        scanningFace_->label()->setText(presentation_.scanLabel);
        scanningFace_->setAccessibleName(presentation_.scanLabel);
        // Hidden only after the focus check above: hiding a widget takes the focus from it, and
        // the check would no longer find it there.
        scanButton_->hide();
        scanningFace_->show();
    } else {
        scanButton_->setTitle(presentation_.scanLabel);
        scanningFace_->hide();
        scanButton_->show();
    }
}

// Rebuilds the list in the presentation's order while reusing views. With old rows A, B, C and new
// rows A, changed C, D, the view of A is kept, two views are made, and those of B and the old C
// are dropped.
void ProvidersScreenView::refreshRows()
{
    // A row whose presentation did not change stays, with its hover and focus.
    QList<ProviderRowView*> oldRows = providerRows_;
    QList<DetectedProviderRowView*> oldDetected = detectedRows_;
    providerRows_.clear();
    detectedRows_.clear();
    while (listLayout_->count() > 0) {
        // This deletes the layout item, not the widget in it. The views stay children of the list
        // and can be added again in their new order.
        delete listLayout_->takeAt(0);
    }
    for (const ProviderRow& row : presentation_.rows) {
        // Matches on the whole row, not on its id, since a view cannot be updated: any difference
        // means a new view.
        const auto kept = std::ranges::find_if(oldRows, [&](ProviderRowView* view) { return view->row() == row; });
        ProviderRowView* view = nullptr;
        if (kept != oldRows.end()) {
            view = *kept;
            // Taken out so that no second row can claim the same view, and so that what remains in
            // oldRows is exactly what has to go.
            oldRows.erase(kept);
        } else {
            // Copied because the callback outlives this loop, and `row` refers into a presentation
            // the next refresh replaces.
            const QString id = row.id;
            view = new ProviderRowView(row, [this, id](ProviderRowAction action) { perform(id, action); });
        }
        providerRows_.append(view);
        listLayout_->addWidget(view);
    }
    for (const DetectedProviderRow& row : presentation_.detected) {
        const auto kept =
            std::ranges::find_if(oldDetected, [&](DetectedProviderRowView* view) { return view->row() == row; });
        DetectedProviderRowView* view = nullptr;
        if (kept != oldDetected.end()) {
            view = *kept;
            oldDetected.erase(kept);
        } else {
            const QString id = row.id;
            view = new DetectedProviderRowView(row, [this, id] { add(id); });
        }
        detectedRows_.append(view);
        listLayout_->addWidget(view);
    }
    // A dropped row may hold the button whose click is still being handled.
    for (QWidget* gone : oldRows) {
        // deleteLater() acts only once control is back in the event loop; until then a view
        // outside the layout would still be painted over the others.
        gone->hide();
        gone->deleteLater();
    }
    for (QWidget* gone : oldDetected) {
        gone->hide();
        gone->deleteLater();
    }
}

void ProvidersScreenView::perform(const QString& providerID, ProviderRowAction action)
{
    // Looked up at the click, not when the row was built, so the action works with the current
    // status. A provider that has gone in the meantime is passed over.
    const std::optional<ProviderStatus> status = state_.registry().status(providerID);
    if (!status) {
        return;
    }
    switch (action) {
    case ProviderRowAction::MakeWorkspaceDefault: state_.run().makeActive(providerID); return;
    case ProviderRowAction::CopyInstallCommand:
        ProvidersScreenActions::copyInstallCommand(state_, status->provider);
        return;
    case ProviderRowAction::CopyLoginCommand:
        ProvidersScreenActions::copyLoginCommand(state_, status->provider, copyLoginCommandAction_);
        return;
    case ProviderRowAction::AllowAuthRetry: ProvidersScreenActions::allowAuthRetry(state_, providerID); return;
    }
}

// Finds the tool by id in the registry's present list; if a newer scan no longer has it, nothing
// happens.
void ProvidersScreenView::add(const QString& providerID)
{
    for (const ProviderStatus& status : state_.registry().detectedUnadded()) {
        if (status.id() == providerID) {
            // Copied: adding changes the list it comes from.
            const ProviderStatus found = status;
            state_.registry().addDetected(found);
            // The loop must end here, as the list it walks may have changed under it.
            return;
        }
    }
}

} // namespace scrivlet
