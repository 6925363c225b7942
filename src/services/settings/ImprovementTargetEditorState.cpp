/*
 * Holds the draft of one model target, checks the local runtime for it and grants it a project
 * folder. Setters that touch the execution settings go through changeExecution(), which makes
 * earlier readiness text and project consent stale. Choosing a project runs as a chain: folder
 * chooser, consent question, useApprovedProject(), then grant() unless the runtime is external.
 * Work that finishes late is compared with a revision number or a fence token and the settings it
 * began with, so an answer for old settings does not land in the draft. save() hands the draft to
 * the owner.
 */
#include "services/settings/ImprovementTargetEditorState.h"

#include "foundation/AppFolders.h"
#include "foundation/MainThread.h"
#include "foundation/Paths.h"
#include "models/runtime/QuirnLaunchDescriptor.h"
#include "foundation/MainThreadCompletion.h"

#include <QPointer>

#include <utility>
#include <variant>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {


// nativeExecution() compares with this value and setNativeExecution() writes it; an absent mode or
// another value counts as off.
const QString kNative = QStringLiteral("native");

// The settings are taken by value and moved into the work, so the check owns its data and does not
// depend on the editor, which may be edited or closed meanwhile.
QCoro::Task<QString> checkThroughRuntime(ImprovementExecutionSettings settings)
{
    // Both folders are found here, on the main thread, where the data folder
    // is prepared.
    std::optional<QString> resources = appfolders::resourcesFolder();
    QString configDirectory = QuirnLaunchDescriptor::defaultConsumerConfigDirectory();
    MainThreadCompletion<QString> checking = completeOnOwnThread<QString>(
        [settings = std::move(settings), resources = std::move(resources),
         configDirectory = std::move(configDirectory)] {
            return ImprovementTargetEditorState::localReadiness(settings, resources, configDirectory);
        });
    co_return co_await checking;
}

// Consent is passed as already given, because useApprovedProject() starts a grant only after the
// user agreed. No executable is handed over, so enroll() takes the one `selected` names or looks
// for it.
QCoro::Task<ImprovementTargetEditorState::EnrollOutcome> enrollThroughRuntime(ImprovementExecutionSettings selected,
                                                                              ImprovementProjectReference project)
{
    // Named, not a temporary: GCC 12 mishandles temporaries in a co_await expression.
    QCoro::Task<ImprovementTargetEditorState::EnrollOutcome> enrolling = QuirnProjectPermission::enroll(
        true, std::move(selected), std::move(project), appfolders::resourcesFolder(),
        QuirnLaunchDescriptor::defaultConsumerConfigDirectory(), std::nullopt, std::nullopt);
    co_return co_await enrolling;
}

}  // namespace SCRIVLET_FILE_LOCAL
using namespace SCRIVLET_FILE_LOCAL;
} // namespace

// The chooser and consent operations are not assigned here. browseExecutable() and chooseProject()
// do nothing while the ones they need are empty, so the caller has to add them.
ImprovementTargetEditorState::Operations ImprovementTargetEditorState::Operations::runtime()
{
    Operations operations;
    operations.checkReadiness = &checkThroughRuntime;
    operations.enroll = &enrollThroughRuntime;
    operations.homeDirectory = paths::homeFolder();
    return operations;
}

// draft_ is built from the member inputs_, as the parameter has been moved from by then; inputs_
// must therefore stay declared before draft_.
ImprovementTargetEditorState::ImprovementTargetEditorState(Inputs inputs, Operations operations, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), operations_(std::move(operations)), draft_(inputs_.existing)
{
    requireMainThread();
}

QString ImprovementTargetEditorState::localReadiness(const ImprovementExecutionSettings& settings,
                                                     const std::optional<QString>& resourceURL,
                                                     const QString& configDirectory)
{
    // The launch descriptor is captured first for both kinds of runtime. An error that is not a
    // QuirnSetupError is shown with the RuntimeInvalid guidance.
    const auto launch = QuirnLaunchDescriptor::capture(settings, resourceURL, configDirectory);
    if (!launch) {
        const auto* setup = std::get_if<QuirnSetupError>(&launch.error());
        return guidance(setup ? *setup : QuirnSetupError::RuntimeInvalid);
    }
    if (settings.effectiveRuntime() == ImprovementExecutionSettings::Runtime::External) {
        return kExternalAvailable;
    }
    const auto tool =
        AppSettings::resolveNativeExecutable(settings.cli, settings.nativeExecutablePath.value_or(QString()), true);
    return tool.executableReference() ? kInstalled : kNativeUnavailable;
}

// ---- what the sheet shows ----

QString ImprovementTargetEditorState::title() const
{
    return inputs_.existing ? QStringLiteral("Edit model target") : QStringLiteral("Add model target");
}

bool ImprovementTargetEditorState::isRuntimeTarget() const
{
    return draft_.execution.backend == ImprovementExecutionSettings::Backend::Quirn;
}

bool ImprovementTargetEditorState::isExternalRuntime() const
{
    return draft_.execution.effectiveRuntime() == ImprovementExecutionSettings::Runtime::External;
}

bool ImprovementTargetEditorState::showsNativeDefaultModel() const
{
    const auto& selection = draft_.execution.modelSelection;
    return selection && selection->isNativeDefault();
}

bool ImprovementTargetEditorState::nativeExecution() const
{
    return draft_.execution.executionMode == kNative;
}

bool ImprovementTargetEditorState::canSave() const
{
    // Saving waits for a running grant, whose folder enters the draft only when it ends.
    return draft_.preference().isValid() && !projectSetupBusy_ && !isWriteProtected();
}

bool ImprovementTargetEditorState::canChooseProject() const
{
    // Native execution must be switched on first; setRuntime() and setNativeExecutablePath() reset
    // it.
    return isRuntimeTarget() && !projectSetupBusy_ && !isWriteProtected() && nativeExecution();
}

QString ImprovementTargetEditorState::chooseProjectTitle() const
{
    return projectSetupBusy_ ? QStringLiteral("Saving permission\u2026") : QStringLiteral("Choose Project\u2026");
}

QString ImprovementTargetEditorState::readinessButtonTitle() const
{
    return readinessBusy_ ? QStringLiteral("Checking local readiness\u2026")
                          : QStringLiteral("Recheck local readiness");
}

bool ImprovementTargetEditorState::isWriteProtected() const
{
    return inputs_.isWriteProtected && inputs_.isWriteProtected();
}

// ---- form rows ----

// Every change of the execution settings makes what was checked or granted
// for the old ones stale.
template <typename Change>
void ImprovementTargetEditorState::changeExecution(Change change)
{
    // Works on a copy so that a change that alters nothing, such as a field reporting its present
    // text, keeps the readiness text and a consent under way. After a real change a running check
    // finds a newer revision and drops its answer, so the busy flag has to be cleared here.
    // projectSetupBusy_ is left alone: a running grant goes on and clears it itself.
    ImprovementExecutionSettings execution = draft_.execution;
    change(execution);
    if (execution == draft_.execution) {
        return;
    }
    draft_.execution = std::move(execution);
    projectSetupFence_.invalidate();
    ++readinessRevision_;
    readinessBusy_ = false;
    readiness_ = kConfigurationChanged;
    Q_EMIT changed();
}

void ImprovementTargetEditorState::setName(const QString& name)
{
    if (draft_.name == name) {
        return;
    }
    draft_.name = name;
    Q_EMIT changed();
}

void ImprovementTargetEditorState::setLegacyClaudePath(const QString& path)
{
    if (draft_.legacyClaudePath == path) {
        return;
    }
    draft_.legacyClaudePath = path;  // an emptied field stays present
    Q_EMIT changed();
}

void ImprovementTargetEditorState::selectCLI(const QString& cli)
{
    changeExecution([&](ImprovementExecutionSettings& execution) { execution = execution.selectingCLI(cli); });
}

void ImprovementTargetEditorState::setModel(const QString& model)
{
    // Entering a model replaces a stored selection, a native default included, with an explicit
    // one. A target with no selection keeps none and gets just the model text.
    changeExecution([&](ImprovementExecutionSettings& execution) {
        execution.model = model;
        if (execution.modelSelection) {
            execution.modelSelection = ImprovementModelSelection::explicitModel(model);
        }
    });
}

void ImprovementTargetEditorState::setRuntime(ImprovementExecutionSettings::Runtime runtime)
{
    // The mode and the folder belong to the former runtime, so both go. Picking a folder then
    // needs native execution to be switched on again.
    changeExecution([&](ImprovementExecutionSettings& execution) {
        execution.runtime = runtime;
        execution.executionMode.reset();
        execution.projectDirectory.reset();
    });
}

void ImprovementTargetEditorState::setExecutablePath(const QString& path)
{
    changeExecution([&](ImprovementExecutionSettings& execution) { execution.executablePath = path; });
}

void ImprovementTargetEditorState::setNativeExecutablePath(const QString& path)
{
    changeExecution([&](ImprovementExecutionSettings& execution) {
        execution.nativeExecutablePath = path;
        execution.executionMode.reset();
        execution.projectDirectory.reset();
    });
}

void ImprovementTargetEditorState::setNativeExecution(bool on)
{
    changeExecution([&](ImprovementExecutionSettings& execution) {
        execution.executionMode = on ? std::optional(kNative) : std::nullopt;
    });
}

void ImprovementTargetEditorState::useAppManagedFolder()
{
    changeExecution([](ImprovementExecutionSettings& execution) { execution.projectDirectory.reset(); });
}

void ImprovementTargetEditorState::setEnabled(bool enabled)
{
    if (draft_.enabled == enabled) {
        return;
    }
    draft_.enabled = enabled;
    Q_EMIT changed();
}

// ---- actions ----

void ImprovementTargetEditorState::browseExecutable(bool native)
{
    requireMainThread();
    if (!operations_.chooseExecutable) {
        return;
    }
    operations_.chooseExecutable(
        native ? QStringLiteral("Select Native CLI Executable") : QStringLiteral("Select Quirn Executable"),
        [self = QPointer<ImprovementTargetEditorState>(this), native](std::optional<QString> path) {
            // The chooser may answer after the editor is gone, and an absent path leaves the draft
            // as it is.
            if (!self || !path) {
                return;
            }
            if (native) {
                self->setNativeExecutablePath(*path);
            } else {
                self->setExecutablePath(*path);
            }
        });
}

ImprovementTargetEditorState::ProjectConsent
ImprovementTargetEditorState::consent(const ImprovementExecutionSettings& selected,
                                      const ImprovementProjectReference& project) const
{
    // The order is the path, a warning if the folder is very wide, a blank line, the consequences,
    // and last what the choice means for the runtime's configuration.
    QString details = project.path;
    if (const auto warning = QuirnProjectPermission::projectScopeWarning(project, operations_.homeDirectory)) {
        details += QLatin1Char('\n') + *warning;
    }
    details += QStringLiteral("\n\n") + kNativeConsequences + QLatin1Char('\n');
    details += selected.effectiveRuntime() == ImprovementExecutionSettings::Runtime::External
                   ? QStringLiteral("External Quirn must already allow this project. This selection does not change "
                                    "its configuration.")
                   : QStringLiteral("This saves a project grant only in Scrivlet\u2019s private Quirn configuration.");
    return ProjectConsent{
        .message = QStringLiteral("Allow ") + selected.cli + QStringLiteral(" to use this project through Quirn?"),
        .informativeText = details,
    };
}

void ImprovementTargetEditorState::chooseProject()
{
    requireMainThread();
    // The button is disabled then; a second grant never starts beside a running one.
    if (!canChooseProject() || !operations_.chooseFolder || !operations_.confirmProject) {
        return;
    }
    operations_.chooseFolder(QStringLiteral("Select Target Project"),
                             [self = QPointer<ImprovementTargetEditorState>(this)](std::optional<QString> path) {
                                 if (self && path) {
                                     self->askProjectConsent(*path);
                                 }
                             });
}

void ImprovementTargetEditorState::askProjectConsent(const QString& path)
{
    const std::optional<ImprovementProjectReference> project = ImprovementProjectReference::capture(path);
    // A folder that cannot be captured ends the chain before any question is asked.
    if (!project) {
        return;
    }
    // Settings and token are taken together before the question, since the draft can change while
    // it is open. The consent text is built from this same copy, so the user approves the settings
    // that the grant later uses.
    const ImprovementExecutionSettings selected = draft_.execution;
    const Uuid token = projectSetupFence_.capture();
    operations_.confirmProject(consent(selected, *project),
                               [self = QPointer<ImprovementTargetEditorState>(this), selected, project = *project,
                                token](bool approved) {
                                   if (self && approved) {
                                       self->useApprovedProject(selected, project, token);
                                   }
                               });
}

void ImprovementTargetEditorState::useApprovedProject(const ImprovementExecutionSettings& selected,
                                                      const ImprovementProjectReference& project, const Uuid& token)
{
    // changeExecution() invalidates the fence and write protection may have begun since the
    // question was asked. An approval that no longer applies is dropped without a message.
    if (!projectSetupFence_.canPublish(token, selected, draft_.execution, project, isWriteProtected())) {
        return;
    }
    if (selected.effectiveRuntime() == ImprovementExecutionSettings::Runtime::External) {
        // The external runtime must already allow the folder; only the choice is kept.
        changeExecution([&](ImprovementExecutionSettings& execution) { execution.projectDirectory = project.path; });
        return;
    }
    // Set before grant() starts: a QCoro task runs at once up to its first suspension, and without
    // an enroll operation it finishes right there. Setting the flag afterwards would leave it on.
    projectSetupBusy_ = true;
    feedback_.reset();
    Q_EMIT changed();
    grant(selected, project, token);
}

// The parameters are values because references to the caller's objects could dangle once the
// coroutine suspends. useApprovedProject() drops the returned task, and the coroutine still runs
// to its end.
QCoro::Task<void> ImprovementTargetEditorState::grant(ImprovementExecutionSettings selected,
                                                      ImprovementProjectReference project, Uuid token)
{
    QPointer<ImprovementTargetEditorState> self(this);
    std::optional<EnrollOutcome> outcome;
    if (operations_.enroll) {
        QCoro::Task<EnrollOutcome> enrolling = operations_.enroll(selected, project);
        outcome = co_await enrolling;
    }
    if (!self) {
        co_return;  // the sheet is gone with its draft; a saved grant stays in the configuration
    }
    projectSetupBusy_ = false;
    // Three layers can be empty: no enroll operation, an error instead of an answer, or no grant
    // made. Cancellation and protocol errors have no text of their own here and show the
    // OutcomeUnknown guidance.
    if (!outcome || !*outcome || !outcome->value()) {
        const QuirnSetupError* setup =
            outcome && !*outcome ? std::get_if<QuirnSetupError>(&outcome->error()) : nullptr;
        feedback_ = guidance(setup ? *setup : QuirnSetupError::OutcomeUnknown);
        Q_EMIT changed();
        co_return;
    }
    const QuirnAllowResult& result = *outcome->value();
    // A failed answer may still have saved the grant, so the two cases get different messages.
    if (result.status == u"failed") {
        feedback_ = result.grantSaved ? kGrantSavedThenFailed : kGrantNotSaved;
        Q_EMIT changed();
        co_return;
    }
    // Asked a second time because the draft may have changed during the grant. The runtime has
    // already answered by then; just the folder is kept out of the draft.
    if (!projectSetupFence_.canPublish(token, selected, draft_.execution, project, isWriteProtected())) {
        feedback_ = kSelectionChanged;
        Q_EMIT changed();
        co_return;
    }
    // Set before changeExecution(), which emits changed(), so listeners see the new text together
    // with the new folder. If the draft already holds this folder, changeExecution() returns
    // without a signal, and the last emit is what shows the feedback.
    feedback_ = result.status == u"already_allowed" ? kPermissionVerified : kPermissionSaved;
    changeExecution([&](ImprovementExecutionSettings& execution) { execution.projectDirectory = project.path; });
    Q_EMIT changed();
}

void ImprovementTargetEditorState::recheckReadiness()
{
    if (canCheckReadiness()) {
        checkLocalReadiness();
    }
}

QCoro::Task<void> ImprovementTargetEditorState::checkLocalReadiness()
{
    requireMainThread();
    QPointer<ImprovementTargetEditorState> self(this);
    const ImprovementExecutionSettings snapshot = draft_.execution;
    // Example: at revision 4 the check takes token 5. If setModel() then changes the draft, the
    // revision becomes 6 and the answer for 5 is dropped. A second check would also take 6, and
    // the first then leaves readinessBusy_ alone because the flag belongs to the second.
    const std::uint64_t token = ++readinessRevision_;
    readinessBusy_ = true;
    Q_EMIT changed();
    QString text = guidance(QuirnSetupError::RuntimeInvalid);
    if (operations_.checkReadiness) {
        QCoro::Task<QString> checking = operations_.checkReadiness(snapshot);
        text = co_await checking;
    }
    // `self` is tested first, as the other two conditions read members.
    if (!self || readinessRevision_ != token || draft_.execution != snapshot) {
        co_return;
    }
    readinessBusy_ = false;
    readiness_ = std::move(text);
    Q_EMIT changed();
}

void ImprovementTargetEditorState::save()
{
    requireMainThread();
    if (!canSave() || !inputs_.onSave) {
        return;
    }
    // onSave may lead to this object being destroyed, so `self` is checked before a member is
    // written. An absent answer clears the feedback.
    QPointer<ImprovementTargetEditorState> self(this);
    std::optional<QString> answer = inputs_.onSave(draft_.preference());
    if (!self) {
        return;
    }
    feedback_ = std::move(answer);
    Q_EMIT changed();
}

void ImprovementTargetEditorState::cancel()
{
    if (inputs_.onCancel) {
        inputs_.onCancel();
    }
}

void ImprovementTargetEditorState::sheetDisappeared()
{
    // The object may outlive its sheet: a check still running finds another revision and drops its
    // answer, and earlier project tokens belong to an invalidated fence.
    ++readinessRevision_;
    projectSetupFence_.invalidate();
}

} // namespace scrivlet
