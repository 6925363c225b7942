// The Compare window's side of the controller: opening it on a prompt or a
// History entry, hiding and shutdown, the diff choice, the keys, the window's
// size, title and appearance, and following the shared state.
#include "services/compare/CompareWindowController.h"

#include "foundation/MainThread.h"
#include "models/compare/CompareWindowGeometry.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "stores/SettingsStore.h"

#include <QPointer>

#include <utility>

namespace scrivlet {

namespace {

const QString kRunningMessage =
    QStringLiteral("A job is already running. View its results or cancel it before submitting another.");
const QString kMissingInstructionMessage =
    QStringLiteral("The saved instruction is no longer available. Choose a current instruction before running.");
const QString kNeedTwoResultsMessage = QStringLiteral("Need two finished results to diff.");

} // namespace

// The factory is used only while there is no window, in presentWindow(); setting another one later
// does not replace a window already made.
void CompareWindowController::setWindowFactory(WindowFactory factory)
{
    requireMainThread();
    windowFactory_ = std::move(factory);
}

bool CompareWindowController::isVisible() const
{
    requireMainThread();
    return isVisible_;
}

const std::optional<Uuid>& CompareWindowController::diffLeftID() const
{
    requireMainThread();
    return diffLeftID_;
}

const std::optional<Uuid>& CompareWindowController::diffRightID() const
{
    requireMainThread();
    return diffRightID_;
}

bool CompareWindowController::isStopped() const
{
    requireMainThread();
    return stopped_;
}

// ---- opening and closing ----

void CompareWindowController::show(const std::optional<QString>& source, const std::optional<Uuid>& instructionID,
                                   const std::optional<QString>& nudge)
{
    requireMainThread();
    // Shutdown is final for this controller: later calls to open it do nothing.
    if (stopped_) {
        return;
    }
    refreshTargets(false);
    // History is left before the stage is chosen, so the window opens on the live job or the draft
    // and not on an old entry.
    setHistoricalStub(std::nullopt);
    setHistoricalResponses({});

    if (source) {
        // `requested` is what should run and `usable` is what still exists. Keeping both lets the
        // missing-instruction message below tell a vanished instruction from none at all.
        std::optional<Uuid> requested = instructionID;
        if (!requested) {
            if (const auto fallback = settingsStore_.defaultInstruction()) {
                requested = fallback->id;
            }
        }
        // An explicitly requested instruction that is gone is not replaced by the default: the
        // draft is seeded without one and the user has to choose.
        const std::optional<Uuid> usable = requested && hasInstruction(*requested) ? requested : std::nullopt;
        seedDraft(*source, usable, nudge.value_or(QString()), std::nullopt);
        // A prompt handed over counts as the user's own edit, so edit() keeps it.
        draftHasEdits_ = true;
        setStage(ComparePresentationStage::Compose);
        // Set before the missing-instruction check, so that message replaces this one when both
        // apply.
        setGuidance(jobs_.isRunning() ? std::optional<QString>(kRunningMessage) : std::nullopt);
        if (requested && !usable) {
            setGuidance(kMissingInstructionMessage);
        }
    } else {
        // Without a prompt the draft is left as it was; the window opens on the job's results if
        // there is a group, otherwise on the draft.
        setStage(jobs_.group() ? ComparePresentationStage::Results : ComparePresentationStage::Compose);
    }
    presentWindow();
}

void CompareWindowController::showHistory(const PromptStub& stub, const QList<StubResponse>& responses)
{
    requireMainThread();
    if (stopped_) {
        return;
    }
    setHistoricalStub(stub);
    // The caller's list may hold responses of other entries; only those of this stub are kept, in
    // their given order.
    QList<StubResponse> own;
    for (const StubResponse& response : responses) {
        if (response.stubID == stub.id) {
            own.append(response);
        }
    }
    setHistoricalResponses(std::move(own));

    // Unlike show(), a saved instruction that no longer exists is quietly replaced by the default
    // one, because nothing is about to be submitted here.
    std::optional<Uuid> instruction;
    if (stub.instructionID && hasInstruction(*stub.instructionID)) {
        instruction = stub.instructionID;
    } else if (const auto fallback = settingsStore_.defaultInstruction()) {
        instruction = fallback->id;
    }
    const QString nudge = stub.paletteMetadata ? stub.paletteMetadata->nudge.value_or(QString()) : QString();
    seedDraft(stub.text, instruction, nudge, std::nullopt);
    setGuidance(std::nullopt);
    setStage(ComparePresentationStage::Results);
    // The size is tested here so that an entry with fewer than two complete outputs stays on
    // Results without openDiff()'s complaint. Both History fields must already be set by now,
    // since the outputs are read from what is on view.
    if (completeOutputs().size() >= 2) {
        openDiff();
    }
    presentWindow();
}

void CompareWindowController::presentWindow()
{
    // The window is made on first use and then reused. Without a factory the visible state is
    // still set, and the steps that need a window skip themselves.
    if (!window_ && windowFactory_) {
        window_ = windowFactory_(*this);
    }
    setVisible(true);
    jobs_.setPresentationVisible(true, visibilityOwner_);
    updateWindowGeometry(true);
    installKeyMonitor();
    if (window_) {
        window_->present();
    }
}

void CompareWindowController::hide()
{
    requireMainThread();
    setVisible(false);
    // Only a copy's outcome is cleared with the window; other guidance is still there when it
    // opens again.
    if (guidanceReportsCopy_) {
        setGuidance(std::nullopt);
    }
    // The same owner value is passed here and in presentWindow(), so jobs_ can match this
    // withdrawal to its earlier announcement.
    jobs_.setPresentationVisible(false, visibilityOwner_);
    if (window_) {
        window_->orderOut();
    }
    removeKeyMonitor();
}

// Closing only hides. The false answer keeps the platform window from being closed, so the next
// presentation can reuse it.
bool CompareWindowController::windowShouldClose()
{
    requireMainThread();
    hide();
    return false;
}

void CompareWindowController::shutdown()
{
    requireMainThread();
    // Set first, so that a refresh already queued by sharedStateChanged() ends without work. The
    // window is released last because hide() still needs it to order it out and remove the key
    // monitor.
    stopped_ = true;
    hide();
    window_.reset();
}

// ---- the diff ----

void CompareWindowController::openDiff()
{
    requireMainThread();
    // The first two complete outputs become left and right, in list order.
    const QList<PaletteRetainedOutput> outputs = completeOutputs();
    if (outputs.size() < 2) {
        setGuidance(kNeedTwoResultsMessage);
        return;
    }
    // Both sides are set before the rebuild, so no comparison is made from one new id and one old
    // one.
    setDiffLeftID(outputs.at(0).id);
    setDiffRightID(outputs.at(1).id);
    rebuildDiff();
    setStage(ComparePresentationStage::Diff);
}

void CompareWindowController::swapDiff()
{
    requireMainThread();
    // The left id is saved first because the next line overwrites it.
    const std::optional<Uuid> left = diffLeftID_;
    setDiffLeftID(diffRightID_);
    setDiffRightID(left);
    rebuildDiff();
}

void CompareWindowController::chooseDiffLeft(const Uuid& id)
{
    requireMainThread();
    // Choosing the output already on the other side swaps the two. With A left and B right,
    // choosing B for the left gives B left and A right, so the sides do not end up equal.
    if (diffRightID_ == id) {
        setDiffRightID(diffLeftID_);
    }
    setDiffLeftID(id);
    rebuildDiff();
}

void CompareWindowController::chooseDiffRight(const Uuid& id)
{
    requireMainThread();
    // The mirror of chooseDiffLeft(): the right side's old output moves to the left if the left
    // one is picked.
    if (diffLeftID_ == id) {
        setDiffLeftID(diffRightID_);
    }
    setDiffRightID(id);
    rebuildDiff();
}

// Finds both ids among the complete outputs of the moment and clears the comparison if either is
// missing or both are the same. sharedStateChanged() relies on that empty comparison to leave the
// Diff stage.
void CompareWindowController::rebuildDiff()
{
    std::optional<PaletteRetainedOutput> left;
    std::optional<PaletteRetainedOutput> right;
    for (const PaletteRetainedOutput& output : completeOutputs()) {
        if (!left && diffLeftID_ == output.id) {
            left = output;
        }
        if (!right && diffRightID_ == output.id) {
            right = output;
        }
    }
    if (!left || !right || left->id == right->id) {
        setComparison(std::nullopt);
        return;
    }
    setComparison(ParagraphDiff::diff(left->text, right->text));
}

// ---- keys ----

void CompareWindowController::escape()
{
    requireMainThread();
    // Escape goes back one step at a time: from Diff to the stage before it, from Results to
    // editing, and from Compose it hides the window.
    switch (stage_) {
    case ComparePresentationStage::Results:
        edit();
        break;
    case ComparePresentationStage::Diff:
        setStage(ComparePresentationStages::previous(stage_).value_or(ComparePresentationStage::Results));
        break;
    case ComparePresentationStage::Compose:
        hide();
        break;
    }
}

void CompareWindowController::keepColumn(qsizetype index)
{
    requireMainThread();
    const QList<Column> all = columns();
    // A shortcut may name a column that does not exist, such as Ctrl+3 with two columns; it is
    // then ignored.
    if (index < 0 || index >= all.size()) {
        return;
    }
    const Column& column = all.at(index);
    if (const auto output = column.output(); output && column.canKeep()) {
        copy(*output, true);
    }
}

// Only decides and changes nothing; perform() carries the answer out. An empty command means Pass,
// so the press goes on to the window's normal handling.
CompareKeyCommand CompareWindowController::keyCommand(const CompareKeyPress& press) const
{
    requireMainThread();
    using Kind = CompareKeyCommand::Kind;
    if (!isVisible_ || !press.inCompareWindow || press.hasMarkedText) {
        return {};
    }
    // Tested before the modifiers, so Escape counts with any of them held.
    if (press.key == Qt::Key_Escape) {
        return {Kind::Escape};
    }
    // Ctrl alone: the keypad flag does not count, every other modifier does.
    if ((press.modifiers & ~Qt::KeypadModifier) != Qt::KeyboardModifiers(Qt::ControlModifier)) {
        return {};
    }
    // Cancel stands before the stage checks and so works in every stage.
    if (press.key == Qt::Key_Period) {
        return {Kind::Cancel};
    }
    if (press.key == Qt::Key_Return || press.key == Qt::Key_Enter) {
        return stage_ == ComparePresentationStage::Compose ? CompareKeyCommand{Kind::Submit} : CompareKeyCommand{};
    }
    if (stage_ != ComparePresentationStage::Results) {
        return {};
    }
    if (press.key == Qt::Key_D) {
        return {Kind::OpenDiff};
    }
    // The digit keys have consecutive values, so the difference is the column counted from 0:
    // Ctrl+2 gives column 1.
    if (press.key >= Qt::Key_1 && press.key <= Qt::Key_3) {
        return {Kind::KeepColumn, press.key - Qt::Key_1};
    }
    return {};
}

void CompareWindowController::perform(const CompareKeyCommand& command)
{
    requireMainThread();
    switch (command.kind) {
    case CompareKeyCommand::Kind::Pass:
        break;
    case CompareKeyCommand::Kind::Escape:
        escape();
        break;
    case CompareKeyCommand::Kind::Cancel:
        cancel();
        break;
    case CompareKeyCommand::Kind::Submit:
        submit();
        break;
    case CompareKeyCommand::Kind::OpenDiff:
        openDiff();
        break;
    case CompareKeyCommand::Kind::KeepColumn:
        keepColumn(command.column);
        break;
    }
}

void CompareWindowController::installKeyMonitor()
{
    // Every presentation comes through here, so an earlier monitor is removed first and the window
    // does not hold two.
    removeKeyMonitor();
    if (!window_) {
        return;
    }
    // The window holds these callbacks, so they keep a QPointer, which turns null when the
    // controller is destroyed; a press is then passed on.
    QPointer<CompareWindowController> self(this);
    window_->installKeyMonitor(CompareKeyMonitor{
        .decide = [self](const CompareKeyPress& press) { return self ? self->keyCommand(press) : CompareKeyCommand{}; },
        .perform =
            [self](const CompareKeyCommand& command) {
                if (self) {
                    self->perform(command);
                }
            },
    });
    keyMonitorInstalled_ = true;
}

void CompareWindowController::removeKeyMonitor()
{
    // The flag keeps a second hide from removing a monitor that is no longer there, and it is
    // cleared even when there is no window.
    if (keyMonitorInstalled_ && window_) {
        window_->removeKeyMonitor();
    }
    keyMonitorInstalled_ = false;
}

// ---- size, title and appearance ----

void CompareWindowController::updateWindowGeometry(bool center)
{
    if (!window_) {
        return;
    }
    const CompareScreens screens = window_->screens();
    const QRect visible =
        CompareWindowGeometry::visibleFrame(screens.windowScreen, screens.pointerScreen, screens.primaryScreen);
    // The placement depends on the stage and the current frame; only a presentation asks for
    // centering here.
    const CompareWindowGeometry::Placement placement =
        CompareWindowGeometry::place(stage_, visible, window_->frame(), center);
    window_->setFrame(placement.frame, placement.minimumSize);
    updateWindowStyle();
}

QString CompareWindowController::windowTitle() const
{
    requireMainThread();
    switch (stage_) {
    case ComparePresentationStage::Compose:
        break;
    case ComparePresentationStage::Diff:
        return QStringLiteral("Diff");
    case ComparePresentationStage::Results: {
        // One column reads "1 target"; none or several take the plural, as in "0 targets" and "3
        // targets".
        const qsizetype count = columns().size();
        return QStringLiteral("Improve Prompt \u2014 %1 %2")
            .arg(count)
            .arg(count == 1 ? QStringLiteral("target") : QStringLiteral("targets"));
    }
    }
    return QStringLiteral("Improve Prompt");
}

void CompareWindowController::updateWindowStyle()
{
    if (!window_) {
        return;
    }
    window_->setTitle(windowTitle());
    window_->setAppearance(settingsStore_.settings().paletteAppearance);
}

// ---- following the shared state ----

void CompareWindowController::observeSharedState()
{
    connect(&jobs_, &ImprovementJobCoordinator::groupChanged, this, [this] {
        // A choice made for a column of the group before would show, and
        // rerun, another configuration than the new column's own.
        const std::optional<Uuid> group = jobs_.group() ? std::optional<Uuid>(jobs_.group()->id) : std::nullopt;
        // Choices are dropped only when the group's id differs from the one they were made for, so
        // progress within the same group keeps them.
        if (!rerunChoices_.isEmpty() && group != rerunChoicesGroupID_) {
            rerunChoices_.clear();
            Q_EMIT rerunChoicesChanged();
        }
        sharedStateChanged();
    });
    // The palette's draft is saved at every keystroke there; Compare shows none of it.
    connect(&settingsStore_, &SettingsStore::settingsChanged, this, [this](AppSettings::Fields changed) {
        // A change made up solely of palette session fields leaves nothing after the subtraction
        // and is ignored; with any other field in it, the refresh goes ahead.
        if (!changed.without(AppSettings::paletteSessionFields()).isEmpty()) {
            sharedStateChanged();
        }
    });
}

void CompareWindowController::sharedStateChanged()
{
    // A burst of changes gets one refresh, after the change is over.
    if (stopped_ || sharedStatePending_) {
        return;
    }
    sharedStatePending_ = true;
    // With `this` as context, Qt drops the queued call if the controller is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work, so a change that arrives during the refresh queues another
            // one and is not lost.
            sharedStatePending_ = false;
            // Shutdown may have come between queuing and running, so the flag is tested again.
            if (stopped_) {
                return;
            }
            refreshTargets(false);
            // A live diff follows its outputs and falls back to Results when one of them is gone;
            // a History entry's responses do not follow the job.
            if (stage_ == ComparePresentationStage::Diff && !isHistorical()) {
                rebuildDiff();
                if (!comparison_) {
                    setStage(ComparePresentationStage::Results);
                }
            }
            // The title counts the columns and the appearance comes from the settings, so both may
            // be out of date after either kind of change.
            updateWindowStyle();
        },
        Qt::QueuedConnection);
}

// ---- observed assignments ----

void CompareWindowController::setVisible(bool visible)
{
    // The signal goes out only on a real change, so repeated show or hide calls do not notify
    // again.
    if (visible == isVisible_) {
        return;
    }
    isVisible_ = visible;
    Q_EMIT visibleChanged();
}

void CompareWindowController::setDiffLeftID(std::optional<Uuid> id)
{
    if (id == diffLeftID_) {
        return;
    }
    diffLeftID_ = id;
    Q_EMIT diffLeftIDChanged();
}

void CompareWindowController::setDiffRightID(std::optional<Uuid> id)
{
    if (id == diffRightID_) {
        return;
    }
    diffRightID_ = id;
    Q_EMIT diffRightIDChanged();
}

} // namespace scrivlet
