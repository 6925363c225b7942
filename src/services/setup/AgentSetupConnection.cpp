/*
 * Works through a consent's selections in order: it checks that nothing moved, prepares the
 * runtime configuration, leases the managed project, asks for the project grant, reads the grant
 * back and saves the target. A step that fails leaves a StepFailure, which skips the remaining
 * steps and is turned into the family's outcome at the end of the loop body. Waits can let the
 * settings, the generation or the coordinator itself change, so state is checked again after them.
 * The cancellation owner, the lease coordinator and the expected settings revision tie the steps
 * together.
 */
#include "AgentSetupCoordinator.h"

#include "foundation/MainThread.h"
#include "models/runtime/QuirnConsumerConfiguration.h"
#include "foundation/MainThreadCompletion.h"
#include "stores/SettingsStore.h"

#include <QPointer>

#include <utility>
#include <variant>

// Connecting the families of a consent, one after another.
namespace scrivlet {

namespace {

using Rejection = ImprovementProjectCoordinator::ReservationRejection;

const QString kSettingsChanged = QStringLiteral("Settings changed while connecting. Review Providers and try again.");

// How one family's step failed: a cancellation, a setup error, or a failure
// with a sentence of its own.
struct StepFailure {
    // A QString is shown to the user word for word. A QuirnSetupError goes through guidance(), and
    // a cancellation gets its wording where the failure is handled.
    std::variant<CancellationError, QuirnSetupError, QString> error;
    // Ends the loop whatever else holds.
    bool stops = false;

    // Cancellation ends the loop by itself, so a cancelled step doesn't need to set stops.
    bool isCancellation() const { return std::holds_alternative<CancellationError>(error); }
    bool is(QuirnSetupError setup) const
    {
        const auto* found = std::get_if<QuirnSetupError>(&error);
        return found && *found == setup;
    }
};

// Chosen over the template below when the argument is a GenerationError, because a non-template
// overload wins an equal match.
StepFailure connectionFailureOf(const GenerationError& error)
{
    if (std::holds_alternative<CancellationError>(error)) {
        return {CancellationError{}};
    }
    if (const auto* setup = std::get_if<QuirnSetupError>(&error)) {
        return {*setup};
    }
    // Anything else is worded as a preserved private configuration.
    return {QuirnSetupError::ProtectedConfiguration};
}

// Accepts the differing error variants of the steps. The type test happens at compile time on the
// visited value, so a variant that lacks CancellationError or QuirnSetupError still compiles,
// which std::holds_alternative would not allow.
template <typename... Errors>
StepFailure connectionFailureOf(const std::variant<Errors...>& error)
{
    return std::visit(
        [](const auto& value) -> StepFailure {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, CancellationError>) {
                return {CancellationError{}};
            } else if constexpr (std::is_same_v<Value, QuirnSetupError>) {
                return {value};
            } else {
                return {QuirnSetupError::ProtectedConfiguration};
            }
        },
        error);
}

// The execution settings a connection saves for a family.
ImprovementExecutionSettings connectedExecution(const AgentDiscoveryResult& discovery)
{
    // Both optionals of the discovery are dereferenced here, so the caller must have passed
    // fenceFailure(true), which rejects a selection without an executable or a capability.
    const ImprovementModelSelection selection = discovery.capability->defaultModelSelection;
    // matches() compares the tool, runtime, native path, mode, project directory and model
    // selection with a discovery result. Changing one of these here without changing it there
    // would stop the next discovery from recognising the saved target. The native default leaves
    // the model text empty and is carried by modelSelection alone; another selection fills in
    // both.
    return ImprovementExecutionSettings{
        .backend = ImprovementExecutionSettings::Backend::Quirn,
        .executablePath = QString(),
        .cli = AgentFamilies::rawValue(discovery.family),
        .model = selection.isNativeDefault() ? QString() : selection.id(),
        .modelSelection = selection,
        .runtime = ImprovementExecutionSettings::Runtime::Bundled,
        .nativeExecutablePath = discovery.executable->executable.path,
        .executionMode = QStringLiteral("native"),
        .projectDirectory = std::nullopt,
    };
}

} // namespace

// Prepares the runtime's configuration for one tool on a separate thread and resumes the caller
// with the result. The lambda holds copies of the directory, tool, snapshot and owner, so the work
// does not touch the coordinator, which may be destroyed meanwhile.
QCoro::Task<std::expected<void, GenerationError>>
AgentSetupCoordinator::prepareConsumer(QString cli, AgentExecutableSnapshot binary,
                                       std::shared_ptr<QuirnCancellationOwner> owner)
{
    using Prepared = std::expected<void, GenerationError>;
    MainThreadCompletion<Prepared> preparing =
        completeOnOwnThread<Prepared>([directory = configDirectory_, cli, binary, owner]() -> Prepared {
            if (!owner->checkCancellation()) {
                return std::unexpected(GenerationError(CancellationError{}));
            }
            // The tool may have been replaced since it was discovered, and the configuration must
            // not be prepared for a file that nobody checked.
            if (!binary.isCurrent()) {
                return std::unexpected(GenerationError(QuirnSetupError::NativeMissing));
            }
            const auto prepared = QuirnConsumerConfiguration::prepare(directory, cli, binary.executable, std::nullopt);
            if (!prepared) {
                // The preparation has its own error variant; visiting it rewraps whichever
                // alternative is held as a GenerationError.
                return std::unexpected(
                    std::visit([](const auto& error) { return GenerationError(error); }, prepared.error()));
            }
            // A cancel that arrives during the preparation wins over its success, so the caller
            // does not go on to the grant.
            if (!owner->checkCancellation()) {
                return std::unexpected(GenerationError(CancellationError{}));
            }
            return {};
        });
    co_return co_await preparing;
}

// Runs on the main thread and suspends at two points for each family: the preparation and the
// grant. A family ends as configured, failed or of unknown grant outcome, and some failures end
// the whole run.
QCoro::Task<void> AgentSetupCoordinator::connect(AgentSetupConsent consent)
{
    requireMainThread();
    // A consent is good for one run: it must be the pending one, from the current generation and
    // settings revision. A consent made at revision 7 is refused once a target edit has moved the
    // revision to 8. Refusal also drops whatever consent is pending, so the user has to review a
    // new one.
    if (!canStart() || !pendingConsent_ || pendingConsent_->id != consent.id || consent.generation != generation_ ||
        consent.settingsRevision != setupRevision()) {
        setPendingConsent(std::nullopt);
        setIssue(QStringLiteral("That selection changed. Discover and review the agents again."));
        co_return;
    }
    // Members may be touched after a co_await only once this pointer has been found non-null. The
    // locals live in the coroutine frame and survive the coordinator.
    const QPointer<AgentSetupCoordinator> self(this);
    // Outlives the coordinator, so a lease taken here is always given back.
    ImprovementProjectCoordinator& leases = projectCoordinator_;
    setPendingConsent(std::nullopt);
    const std::shared_ptr<QuirnCancellationOwner> owner = begin(Phase::connecting());
    setIssue(std::nullopt);
    // Follows this run's own saves. If the consent was made at revision 5 and the first family's
    // save moves it to 6, the second family expects 6; any other value means someone else changed
    // the targets or the selection.
    std::uint64_t expectedRevision = consent.settingsRevision;

    for (const AgentSetupConsent::Selection& selection : consent.selections) {
        const AgentDiscoveryResult& discovery = selection.discovery;
        const QString raw = AgentFamilies::rawValue(discovery.family);
        const std::optional<AgentExecutableSnapshot>& executable = discovery.executable;
        std::optional<ImprovementProjectCoordinator::Token> reservation;
        // Separates failures before the grant was asked for, which leave no grant behind, from
        // later ones, where the runtime may already have stored it.
        bool grantRequested = false;
        std::optional<QuirnAllowResult> reply;

        // Exactly once on every way out of the family's step.
        const auto releaseReservation = [&] {
            if (reservation) {
                // A child whose end is unconfirmed may still be using the project, so its lease is
                // marked instead of freed. The flag must therefore be raised before this runs, as
                // the failure handling below does.
                if (cleanupBlocked_) {
                    leases.markUncertain(*reservation);
                } else {
                    leases.release(*reservation);
                }
                // Clearing the token turns a second call into a no-op.
                reservation.reset();
            }
        };
        // What every step after a wait re-checks; none while all holds.
        const auto fenceFailure = [&](bool beforeGrant) -> std::optional<StepFailure> {
            // Cancellation is tested first so that it is reported as such even when the settings
            // moved too.
            if (!owner->checkCancellation()) {
                return StepFailure{CancellationError{}};
            }
            if (setupRevision() != expectedRevision) {
                return StepFailure{kSettingsChanged, true};
            }
            // The first check, with beforeGrant true, also demands writable settings and a
            // connectable result. The check after the preparation leaves these out; write
            // protection is tested again right before the save. This failure doesn't set stops, so
            // one replaced tool does not keep the next family from being tried.
            if (generation_ != consent.generation || (beforeGrant && settingsStore_.isWriteProtected()) ||
                !consent.launch.isCurrent() || !executable || !executable->isCurrent() ||
                (beforeGrant && (!discovery.capability || !discovery.canConnect()))) {
                return StepFailure{QuirnSetupError::NativeMissing};
            }
            return std::nullopt;
        };

        // Runs the family's step up to the save; a failure is handled below.
        std::optional<StepFailure> failure = fenceFailure(true);
        if (!failure) {
            QCoro::Task<std::expected<void, GenerationError>> preparing = prepareConsumer(raw, *executable, owner);
            const std::expected<void, GenerationError> prepared = co_await preparing;
            // No lease has been taken yet, so there is nothing to give back.
            if (!self) {
                co_return;
            }
            if (!prepared) {
                failure = connectionFailureOf(prepared.error());
            } else {
                failure = fenceFailure(false);
            }
        }
        std::optional<ImprovementProjectReference> project;
        std::optional<ImprovementManagedRepository> repository;
        if (!failure) {
            auto resolved = consent.managedProject.resolve();
            if (!resolved) {
                failure = StepFailure{resolved.error()};
            } else {
                // The lease is taken before the repository is prepared and the grant requested, so
                // both happen while the project is reserved. Each family reserves it anew, since
                // the previous step has given its lease back.
                project = std::move(*resolved);
                auto reserved = leases.reserve(*project);
                if (!reserved) {
                    // An overlap fails this family but lets the loop go on, as the other request
                    // may settle in the meantime. An unconfirmed cleanup stops the loop, because
                    // the following families would need the same project.
                    failure = reserved.error() == Rejection::Overlap
                                  ? StepFailure{QStringLiteral("The project folder is in use by a running request. "
                                                               "Try again when it settles.")}
                              : reserved.error() == Rejection::CleanupUnconfirmed
                                  // Held until a restart: no settling to wait for.
                                  ? StepFailure{ScrivletError::cleanupRefusalMessage(), true}
                                  : StepFailure{QuirnSetupError::ManagedProjectUnsafe};
                } else {
                    reservation = *reserved;
                }
            }
        }
        // Codex alone gets a prepared repository; for the other families the optional stays empty
        // and is handed to the grant that way. The callback lets the preparation notice a cancel.
        if (!failure && discovery.family == AgentFamily::Codex) {
            auto prepared = consent.managedProject.prepareCodexRepository(
                *project, [owner]() -> std::expected<void, GenerationError> {
                    if (!owner->checkCancellation()) {
                        return std::unexpected(GenerationError(CancellationError{}));
                    }
                    return {};
                });
            if (!prepared) {
                failure = connectionFailureOf(prepared.error());
            } else {
                repository = std::move(*prepared);
            }
        }
        if (!failure) {
            // Set before the call, so that a cancel or an unknown result during the wait counts as
            // a grant that may exist.
            grantRequested = true;
            QCoro::Task<QuirnProjectPermission::AllowOutcome> granting =
                allow_(consent.launch, *project, raw, owner, repository, executable);
            const QuirnProjectPermission::AllowOutcome granted = co_await granting;
            if (!self) {
                // Nobody is left to record the outcome; the lease still ends
                // as the grant's child did.
                const bool unconfirmed =
                    !granted && connectionFailureOf(granted.error()).is(QuirnSetupError::CleanupUnconfirmed);
                // Works on the local reference and token only: releaseReservation() reads
                // cleanupBlocked_, a member of the destroyed coordinator.
                if (unconfirmed) {
                    leases.markUncertain(*reservation);
                } else {
                    leases.release(*reservation);
                }
                co_return;
            }
            if (!granted) {
                failure = connectionFailureOf(granted.error());
            } else {
                reply = *granted;
            }
        }
        // The runtime answered, but with neither accepted status. That is a definite refusal, so
        // the outcome is failed and not unknown, and grantSaved keeps what the reply said about
        // the stored grant.
        if (!failure && reply->status != QStringLiteral("allowed") &&
            reply->status != QStringLiteral("already_allowed")) {
            setOutcome(raw, AgentSetupOutcome::failed(QStringLiteral("Project access setup failed. Inspect the private "
                                                                     "configuration before an explicit retry."),
                                                      reply->grantSaved));
            releaseReservation();
            // A cancel while the grant ran ends the loop here.
            if (generation_ != consent.generation) {
                break;
            }
            continue;
        }
        if (!failure) {
            if (!owner->checkCancellation()) {
                failure = StepFailure{CancellationError{}};
            } else {
                // Last check before the save, now covering the project and the repository as well.
                // From here to the save there is no co_await, so the settings copied below belong
                // to the revision tested here. The grant already exists at this point, which is
                // why the outcome carries grantSaved.
                const bool settingsMoved = setupRevision() != expectedRevision;
                if (settingsMoved || generation_ != consent.generation || settingsStore_.isWriteProtected() ||
                    !executable->isCurrent() || !consent.launch.isCurrent() ||
                    !consent.managedProject.isCurrent(*project) || (repository && !repository->isCurrent())) {
                    setOutcome(raw, AgentSetupOutcome::failed(
                                        settingsMoved ? kSettingsChanged
                                                      : QStringLiteral("The selection changed before it could be "
                                                                       "saved. Discover again explicitly."),
                                        reply->grantSaved));
                    releaseReservation();
                    break;
                }
            }
        }
        if (!failure) {
            // Reads the configuration back instead of relying on the reply alone. A grant that was
            // reported but does not show up as allowed becomes OutcomeUnknown, and no target is
            // saved for it.
            const auto inspected =
                QuirnConsumerConfiguration::inspect(configDirectory_, raw, executable->executable, *project);
            if (!inspected) {
                failure = connectionFailureOf(inspected.error());
            } else if (!inspected->allowed) {
                failure = StepFailure{QuirnSetupError::OutcomeUnknown};
            }
        }
        ImprovementExecutionSettings execution;
        AppSettings changed;
        if (!failure) {
            execution = connectedExecution(discovery);
            // The target is put into a copy, so a failed insert leaves the stored settings as they
            // were.
            changed = settingsStore_.settings();
            if (const auto inserted =
                    insert(execution, selection.targetID, AgentFamilies::name(discovery.family), changed);
                !inserted) {
                failure = StepFailure{inserted.error()};
            }
        }
        if (!failure) {
            // The grant was just read back as allowed, hence the true. A store that refused this
            // save ends the run instead of collecting further grants that could not be recorded.
            if (const std::optional<StorageIssue> issue = settingsStore_.saveAcknowledged(changed)) {
                setOutcome(raw, AgentSetupOutcome::failed(issue->guidance(), true));
                releaseReservation();
                break;
            }
            // Must follow the save and precede the next family's check, or this run's own change
            // would look like a foreign one.
            expectedRevision = setupRevision();
            setOutcome(raw, AgentSetupOutcome::configured(selection.targetID));
            configuredExecutions_.insert_or_assign(selection.targetID, execution);
            Q_EMIT recordsChanged();
            releaseReservation();
            continue;
        }

        // Comes first because the choice of outcome, the handling of the lease and the loop's exit
        // below all read this flag.
        if (failure->is(QuirnSetupError::CleanupUnconfirmed)) {
            setCleanupBlocked();
        }
        // Once the grant was requested, these failures cannot say whether it was stored. A cancel
        // during the wait has no reply and reports nullopt; a cancel noticed after a reply with
        // grantSaved reports true.
        if (grantRequested &&
            (failure->isCancellation() || failure->is(QuirnSetupError::OutcomeUnknown) || cleanupBlocked_)) {
            setOutcome(raw, AgentSetupOutcome::grantOutcomeUnknown(reply && reply->grantSaved ? std::optional(true)
                                                                                               : std::nullopt));
        } else {
            QString message;
            if (const auto* text = std::get_if<QString>(&failure->error)) {
                message = *text;
            } else if (const auto* setup = std::get_if<QuirnSetupError>(&failure->error)) {
                message = guidance(*setup);
            } else {
                // Reached for a cancellation only when no grant was requested, since the branch
                // above takes the others.
                message = QStringLiteral("Connection cancelled before the project grant was requested.");
            }
            setOutcome(raw, AgentSetupOutcome::failed(message, reply ? reply->grantSaved : false));
        }
        releaseReservation();
        // Other failures, such as one missing tool, cost only their own family and the loop moves
        // on.
        if (failure->stops || failure->isCancellation() || cleanupBlocked_ || generation_ != consent.generation) {
            break;
        }
    }

    // Completion needs every selected family to be configured, with no foreign change since the
    // last save. An empty list would pass all_of, but prepareConnectionConsent() refuses to build
    // a consent without picks.
    if (generation_ == consent.generation && setupRevision() == expectedRevision &&
        std::ranges::all_of(consent.selections, [&](const AgentSetupConsent::Selection& selection) {
            const auto outcome = outcomes_.find(selection.discovery.id());
            return outcome != outcomes_.end() && outcome->second.kind() == AgentSetupOutcome::Kind::Configured;
        })) {
        // Without a stored status, completion is only noted in memory. Otherwise it counts only
        // after the new status has been saved, and a failed save shows its guidance while the
        // families stay configured.
        if (!settingsStore_.settings().improvementSetupStatus) {
            setCompleted();
        } else {
            AppSettings finished = settingsStore_.settings();
            finished.improvementSetupStatus = ImprovementSetupStatus::Completed;
            if (const std::optional<StorageIssue> issue = settingsStore_.saveAcknowledged(finished)) {
                setIssue(issue->guidance());
            } else {
                // Keeps the status save from looking like a foreign change in the comparison after
                // finish().
                expectedRevision = setupRevision();
                setCompleted();
            }
        }
    }
    finish(owner);
    // After a clean run another consent needs no new discovery.
    discoveredRevision_ =
        setupRevision() == expectedRevision ? std::optional(expectedRevision) : std::nullopt;
    Q_EMIT recordsChanged();
}

} // namespace scrivlet
