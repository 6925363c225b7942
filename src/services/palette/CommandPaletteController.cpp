/*
 * Builds the palette's controller, moves it between hidden, shown and shut down, and holds the
 * small helpers that change its state and reach its window. The window is known through the
 * optional callbacks in panel_, while mode_ is the controller's own record of what is showing.
 * show() starts a launcher session and picks the mode from a running job or a waiting recovery;
 * hide() saves an open draft, makes loads under way stale and ends the session. Both report
 * visibility to the job coordinator. A timer started by refreshResultFreshness() follows the last
 * result until it expires.
 */
#include "services/palette/CommandPaletteController.h"

#include "foundation/AppFolders.h"
#include "foundation/MainThread.h"
#include "models/prompts/PromptUsageSettings.h"
#include "models/prompts/SavePromptForm.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/editing/PaletteTextSession.h"
#include "services/launcher/LauncherTargetAdapter.h"
#include "services/palette/RepositoryQuestion.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"

#include <cmath>

namespace scrivlet {

namespace {

// A saved prompt's launcher write is counted in the settings document; a
// failed save is only logged.
std::function<void(const Uuid&)> usageRecorder(SettingsStore& settings, const Log& log)
{
    // The recorder does not keep the settings store alive: once the store is gone, a write is
    // simply not counted. The log is captured by copy, so it does not depend on the caller's
    // reference.
    return [store = QPointer<SettingsStore>(&settings), log](const Uuid& recipeID) {
        if (!store) {
            return;
        }
        PromptUsageRecorder recorder(*store);
        if (const auto issue = recorder.record(PromptUsageSettings::Action::SuccessfulLauncherWrite, recipeID)) {
            log.error(QStringLiteral("Saved prompt usage persistence failed: %1/%2")
                          .arg(StorageIssue::rawValue(issue->operation), StorageIssue::rawValue(issue->reason)));
        }
    };
}

} // namespace

CommandPaletteController::CommandPaletteController(SettingsStore& settingsStore, RecipeStore& recipeStore,
                                                   ImprovementJobCoordinator& jobs, ClipboardBroker& clipboardBroker,
                                                   Callbacks callbacks, LauncherTargetAdapter launcherTargetAdapter,
                                                   RepositoryQuestion* repositoryQuestion, Environment environment,
                                                   QObject* parent) :
    QObject(parent),
    repositoryQuestion_(repositoryQuestion),
    jobs_(jobs),
    settingsStore_(settingsStore),
    recipeStore_(recipeStore),
    callbacks_(std::move(callbacks)),
    environment_(std::move(environment))
{
    requireMainThread();
    resultFreshnessDate_ = now();
    // Without a RepositoryQuestion from the caller, one is made with this object as its parent, so
    // Qt deletes it along with the controller. A passed one is not reparented here.
    if (!repositoryQuestion_) {
        const QString resources = appfolders::resourcesFolder();
        std::shared_ptr<UserDefaults> defaults =
            environment_.defaults ? environment_.defaults : RepositoryQuestion::standardDefaults();
        repositoryQuestion_ =
            new RepositoryQuestion(settingsStore, nullptr, std::move(defaults),
                                   resources.isEmpty() ? std::nullopt : std::optional<QString>(resources), {}, this);
    }
    launcher_ = std::make_unique<PromptLauncherController>(
        clipboardBroker, std::move(launcherTargetAdapter),
        PromptLauncherController::automaticPasteSetting(settingsStore), usageRecorder(settingsStore, log_));
    restoreDraft();
    displayedResult_ = jobs_.lastResult();
    launcher_->setOnHideChooser([self = QPointer(this)] {
        if (self) {
            self->orderOutForSelection();
        }
    });
    observeLauncher();
    if (!isShutdown_) {
        observeJobs();
    }
    observeDraftSaving();
}

// Stops the timed work but does not save or hide as shutdown() does, so call shutdown() first if
// an open draft is to be kept.
CommandPaletteController::~CommandPaletteController()
{
    searchWork_.cancel();
    hudWork_.cancel();
    expiryWork_.cancel();
    draftSaveRetry_.cancel();
}

// Callbacks may be left empty; the helpers test each one before calling it.
void CommandPaletteController::setPanel(Panel panel)
{
    requireMainThread();
    panel_ = std::move(panel);
}

void CommandPaletteController::setMode(PaletteMode mode)
{
    assign(mode_, std::move(mode), &CommandPaletteController::modeChanged);
}

void CommandPaletteController::setGuidance(std::optional<QString> guidance)
{
    assign(guidance_, std::move(guidance), &CommandPaletteController::guidanceChanged);
}

// Shows a refusal. The same text again while it is still shown leaves guidance_ unchanged, so the
// counter goes up by one, say from 0 to 1, to give the view something to react to.
void CommandPaletteController::refuse(const QString& why)
{
    // Read before setGuidance(), after which guidance_ would equal why in any case.
    const bool shown = guidance_ == why || standingRefusal() == why;
    setGuidance(why);
    if (shown) {
        ++repeatedRefusals_;
        Q_EMIT repeatedRefusalsChanged();
    }
}

void CommandPaletteController::setRecovery(std::optional<ImprovementRecovery> recovery)
{
    requireMainThread();
    assign(recovery_, std::move(recovery), &CommandPaletteController::recoveryChanged);
}

// The held failure message survives when a context of the same group replaces the present one.
// Clearing the context, changing the group or setting one where there was none drops it.
void CommandPaletteController::setRecoveryContext(std::optional<RecoveryContext> context)
{
    // A held failure belongs to its retry: starting anew lets it go.
    if (!context || !recoveryContext_ || context->groupID != recoveryContext_->groupID) {
        heldFailureMessage_.reset();
    }
    // Not comparable: every assignment is told.
    recoveryContext_ = std::move(context);
    Q_EMIT recoveryContextChanged();
}

void CommandPaletteController::clearSaveForm()
{
    if (saveForm_) {
        saveForm_.reset();
        Q_EMIT saveFormChanged();
    }
}

void CommandPaletteController::renewPresentation()
{
    presentationRevision_ = Uuid::generate();
    Q_EMIT presentationRevisionChanged();
}

void CommandPaletteController::renewDraftRevision()
{
    draftRevisionID_ = Uuid::generate();
    Q_EMIT draftRevisionIDChanged();
}

bool CommandPaletteController::panelExists() const
{
    return panel_.exists && panel_.exists();
}

bool CommandPaletteController::panelShown() const
{
    return panel_.isShown && panel_.isShown();
}

void CommandPaletteController::present(bool key, bool initial)
{
    if (panel_.present) {
        panel_.present(key, initial);
    }
}

void CommandPaletteController::resize()
{
    if (panel_.resize && isVisible()) {
        panel_.resize();
    }
}

void CommandPaletteController::focusEditor()
{
    if (panel_.focusEditor) {
        panel_.focusEditor();
    }
}

Qt::KeyboardModifiers CommandPaletteController::heldModifiers() const
{
    return environment_.heldModifiers ? environment_.heldModifiers() : Qt::KeyboardModifiers();
}

CommandPaletteController::InputSource CommandPaletteController::currentInputSource() const
{
    return environment_.currentInputSource ? environment_.currentInputSource() : InputSource::Unknown;
}

// The environment may bring its own clock; without one the live clock is used. Expiry is worked
// out from this time.
const Clock& CommandPaletteController::clock() const
{
    return environment_.clock ? *environment_.clock : Clock::live();
}

Date CommandPaletteController::now() const
{
    return clock().now();
}

// The record and the window must agree. Without an isShown callback the record alone decides,
// since panelShown() would then be false even for a visible palette.
bool CommandPaletteController::isOnScreen() const
{
    return isVisible() && (!panel_.isShown || panelShown());
}

void CommandPaletteController::show()
{
    requireMainThread();
    if (isShutdown_ || isOnScreen()) {
        return;
    }
    if (isVisible()) {
        // The record says shown while the panel is gone: asking again must
        // bring it back, as from hidden.
        log_.notice(QStringLiteral("Palette counted as shown while its panel was off screen; showing it again"));
        // This also saves an open draft, ends the launcher session and reports the palette as not
        // visible, so the steps below start from a properly hidden state.
        hide();
    }
    // An end not yet told by the coordinator's change is taken first.
    holdGroupEndedWhileHidden();
    groupFollowedWhileHidden_.reset();
    hudWork_.cancel();
    launcher_->cancel();
    launcher_->activate(heldModifiers(), true);
    launcher_->inputSourceChanged(currentInputSource());
    // A running job goes before a waiting recovery, and a recovery before plain search.
    PaletteMode next = PaletteMode::search();
    if (jobs_.isRunning()) {
        next = PaletteMode::running();
    } else if (recoveryContext_) {
        next = PaletteMode::improve();
    }
    setMode(next);
    if (next.kind() == PaletteMode::Kind::Running) {
        // A running group takes the earlier result off display. The two fields set next let hide()
        // note which group was being followed.
        assign(displayedResult_, std::optional<LastResultRecord>(), &CommandPaletteController::displayedResultChanged);
        lastObservedActive_ = true;
        lastObservedGroupID_ = jobs_.group() ? std::optional<Uuid>(jobs_.group()->id) : std::nullopt;
    }
    renewPresentation();
    searchEditor().replace(QString(), Uuid::generate());
    setQuery(QString());
    // A retry still open from before gets its failure message back as guidance, as the palette may
    // have been hidden when it arrived.
    if (next.kind() == PaletteMode::Kind::Improve && heldFailureMessage_) {
        setGuidance(heldFailureMessage_);
    }
    refreshResultFreshness();
    // Paired with the call in hide() under the same visibilityOwner_; each comes before the panel
    // itself is shown or taken away.
    jobs_.setPresentationVisible(true, visibilityOwner_);
    present(true, true);
}

void CommandPaletteController::hide()
{
    requireMainThread();
    // Stops just when the record and the window both say hidden, so a panel left on screen in
    // Hidden mode is still taken away.
    if (!isVisible() && !panelShown()) {
        return;
    }
    // This and the next check read mode_, so both must come before setMode() below; after it, an
    // open draft would not be saved and a running group would not be remembered.
    if (mode_.kind() == PaletteMode::Kind::Improve) {
        persistDraft();
    }
    if (mode_.kind() == PaletteMode::Kind::Running && lastObservedActive_ && lastObservedGroupID_) {
        groupFollowedWhileHidden_ = lastObservedGroupID_;
    }
    hudWork_.cancel();
    // As in abandonSavedSelection(), a load still under way finds its generation replaced and its
    // answer is dropped.
    selectionGeneration_ = Uuid::generate();
    assign(isLoadingPrompt_, false, &CommandPaletteController::isLoadingPromptChanged);
    selectionPending_ = false;
    launcher_->cancel();
    setMode(PaletteMode::hidden());
    jobs_.setPresentationVisible(false, visibilityOwner_);
    if (panel_.orderOut) {
        panel_.orderOut();
    }
}

// Can be called repeatedly; calls after the first do nothing. The draft is saved before the flag
// is set, and hide() saves it again if the mode is still Improve.
void CommandPaletteController::shutdown()
{
    requireMainThread();
    if (isShutdown_) {
        return;
    }
    if (mode_.kind() == PaletteMode::Kind::Improve) {
        persistDraft();
    }
    // Set before the launcher is stopped, so an outcome queued by that finds the flag and shows no
    // HUD. From here on show() and endHUD() return at once.
    isShutdown_ = true;
    searchWork_.cancel();
    hudWork_.cancel();
    expiryWork_.cancel();
    // The application's own flush is the last try.
    draftSaveRetry_.cancel();
    launcher_->shutdown();
    launcher_->cancel();
    hide();
}

void CommandPaletteController::openSettings(PaletteSettingsSection section)
{
    requireMainThread();
    hide();
    if (callbacks_.onOpenSettings) {
        callbacks_.onOpenSettings(section);
    }
}

// Takes the current time as the date that freshness is judged by, and sets a timer for the moment
// the last result expires. With no result, or one already stale, the old timer is cancelled and
// none replaces it.
void CommandPaletteController::refreshResultFreshness()
{
    assign(resultFreshnessDate_, now(), &CommandPaletteController::resultFreshnessDateChanged);
    expiryWork_.cancel();
    const auto& last = jobs_.lastResult();
    if (!last || !last->isFresh(resultFreshnessDate_)) {
        return;
    }
    // The time left counts down from 900 seconds after completion. A result finished 100.2504
    // seconds ago has 799.7496 left, or 799749.6 milliseconds, rounded up to 799750. Rounding down
    // would fire the timer slightly before the expiry.
    const double remaining = 900.0 - resultFreshnessDate_.secondsSince(last->completedAt);
    const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(remaining * 1000.0)));
    Scheduler& scheduler = environment_.scheduler ? *environment_.scheduler : Scheduler::live();
    expiryWork_ = scheduler.schedule(delay, [self = QPointer(this)] {
        if (!self || self->isShutdown_) {
            return;
        }
        self->assign(self->resultFreshnessDate_, self->now(), &CommandPaletteController::resultFreshnessDateChanged);
        // The rows are read after the date has moved on. The selection goes from the result to the
        // first row, or to none when there are no rows.
        if (self->selectedRowID_ == QStringLiteral("result")) {
            const auto rows = self->rows();
            self->assign(self->selectedRowID_, rows.empty() ? std::optional<QString>() : rows.front().id(),
                         &CommandPaletteController::selectedRowIDChanged);
        }
        self->resize();
    });
}

} // namespace scrivlet
