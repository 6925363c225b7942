// Settling an attempt: its final phase, its history response, the group's
// automatic copy and the cleanup latch.

#include "ImprovementJobCoordinator.h"

#include "foundation/Text.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace scrivlet {

const QString& ImprovementJobCoordinator::cleanupMessage()
{
    // The static is built on the first call and shared from then on, so the returned reference
    // stays valid while the program runs. The message functions below work the same way.
    static const QString message = ScrivletError::cleanupUnconfirmed().userMessage();
    return message;
}

const QString& ImprovementJobCoordinator::cancelledMessage()
{
    static const QString message = QStringLiteral("Cancelled. Your source was retained.");
    return message;
}

const QString& ImprovementJobCoordinator::noOutputMessage()
{
    static const QString message = QStringLiteral("The provider returned no valid output. Your source was retained.");
    return message;
}

const QString& ImprovementJobCoordinator::unknownFailureMessage()
{
    static const QString message = QStringLiteral("The improvement could not complete. Check the selected provider "
                                                  "and try again explicitly. Your source was retained.");
    return message;
}

const QString& ImprovementJobCoordinator::providerFailureMessage()
{
    static const QString message = QStringLiteral("The selected provider failed. Check its authentication and "
                                                  "configuration before trying again. Your source was retained.");
    return message;
}

std::pair<QString, bool> ImprovementJobCoordinator::boundedOutput(const QString& text)
{
    // The limit counts UTF-8 bytes, not characters: text of exactly kOutputByteLimit bytes comes
    // back whole with false. One byte more takes the cut below, whose true flag makes settle mark
    // the result incomplete.
    if (text::utf8ByteCount(text) <= kOutputByteLimit) {
        return {text, false};
    }
    return {text::prefixWithinUtf8Bytes(text, kOutputByteLimit), true};
}

// Copies field by field into a fresh object, so a value that fails its check is dropped alone and
// the others survive. Present input gives a present result even when all its fields were dropped,
// so in settle reported metadata still replaces the requested attribution.
std::optional<ImprovementExecutionMetadata> ImprovementJobCoordinator::safeMetadata(
    const std::optional<ImprovementExecutionMetadata>& metadata)
{
    if (!metadata) {
        return std::nullopt;
    }
    const auto keep = [](const std::optional<QString>& value) -> std::optional<QString> {
        if (value && !value->isEmpty() && valid(*value, kModelByteLimit)) {
            return value;
        }
        return std::nullopt;
    };
    ImprovementExecutionMetadata safe;
    safe.requestedModel = keep(metadata->requestedModel);
    safe.reportedModel = keep(metadata->reportedModel);
    safe.cli = keep(metadata->cli);
    if (metadata->modelSelection && metadata->modelSelection->isNativeDefault()) {
        safe.modelSelection = metadata->modelSelection;
    }
    return safe;
}

QString ImprovementJobCoordinator::failureMessage(const std::optional<ScrivletError>& error)
{
    if (!error) {
        return unknownFailureMessage();
    }
    // A CLI error gets a fixed text, so its own userMessage stays out of the history response and
    // the attempt's phase.
    if (error->kind() == ScrivletError::Kind::CliError) {
        return providerFailureMessage();
    }
    return text::graphemePrefix(error->userMessage(), kFailureMessageCharacterLimit);
}

HistoryResponseMetadata ImprovementJobCoordinator::historyMetadata(
    const ImprovementTarget& target, const std::optional<ImprovementExecutionMetadata>& metadata, bool incomplete,
    bool truncated)
{
    return HistoryResponseMetadata{
        .targetID = target.id,
        .targetName = target.name,
        .requestedModel = metadata ? metadata->requestedModel : std::nullopt,
        .reportedModel = metadata ? metadata->reportedModel : std::nullopt,
        .cli = metadata ? metadata->cli : std::nullopt,
        .incomplete = incomplete,
        .truncated = truncated,
    };
}

// Records a queued attempt that settle fails without running it. There is no outcome, so the
// duration is absent and the metadata comes from what the target's configuration requested.
void ImprovementJobCoordinator::appendUndispatchedFailure(const ImprovementJobAttempt& attempt,
                                                          const ImprovementJobGroup& group, Date completedAt)
{
    historyStore_.appendPaletteResponse(StubResponse{
        .id = attempt.id,
        .stubID = group.stubID,
        .text = QString(),
        .createdAt = completedAt,
        .instructionID = group.instruction.id,
        .instructionSnapshot = group.instruction.instructionText,
        .error = cleanupMessage(),
        .durationMs = std::nullopt,
        .paletteMetadata = historyMetadata(
            attempt.target, safeMetadata(attempt.target.configuration.requestedAttribution()), false, false),
    });
}

// Turns one outcome into a phase for the attempt and a history response under the same ID, then
// clears the active state and moves on to the next attempt. Changes are made on a copy of the
// group, which setGroup takes over near the end.
void ImprovementJobCoordinator::settle(const AttemptOutcome& outcome, const Uuid& groupID, const Uuid& attemptID,
                                       const AttemptStart& start, bool taskCancelled)
{
    // An outcome whose attempt or group is no longer the active one is dropped before it can touch
    // history, the clipboard or the draft.
    if (activeAttemptID_ != attemptID || !group_ || group_->id != groupID) {
        return;
    }
    ImprovementJobGroup group = *group_;
    const auto found = std::find_if(group.attempts.begin(), group.attempts.end(),
                                    [&](const ImprovementJobAttempt& attempt) { return attempt.id == attemptID; });
    if (found == group.attempts.end()) {
        return;
    }
    // This refers into the copy, so group.attempts must not grow or shrink while attempt is in
    // use.
    ImprovementJobAttempt& attempt = *found;

    const Date completedAt = clock_.now();
    // Measured on the monotonic clock, so a change of the wall clock moves
    // no duration.
    std::optional<std::int64_t> durationMs;
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(clock_.monotonicNow() - start.monotonic).count();
    // Casting NaN or infinity to an integer is undefined, so such a reading leaves the duration
    // absent. Otherwise -3.0 becomes 0, and 1234.7 becomes 1234 if the maximum allows it.
    if (std::isfinite(elapsedMs)) {
        durationMs = static_cast<std::int64_t>(std::clamp(elapsedMs, 0.0, static_cast<double>(kMaximumDurationMs)));
    }
    const bool cancelled = taskCancelled || cancelledAttempts_.contains(attemptID) || group.cancellationRequested ||
                           shuttingDown_;

    StubResponse response{
        .id = attemptID,
        .stubID = group.stubID,
        .text = QString(),
        .createdAt = completedAt,
        .instructionID = group.instruction.id,
        .instructionSnapshot = group.instruction.instructionText,
        .error = std::nullopt,
        .durationMs = durationMs,
        .paletteMetadata = std::nullopt,
    };
    const std::optional<ImprovementExecutionMetadata> baseMetadata =
        safeMetadata(attempt.target.configuration.requestedAttribution());
    std::optional<ImprovementExecutionMetadata> chosenMetadata = baseMetadata;

    if (outcome) {
        // Cancellation wins over a result that still came back: its text and reported models are
        // discarded and history gets the cancelled message.
        if (cancelled) {
            attempt.phase = ImprovementAttemptPhase::cancelled();
            response.error = cancelledMessage();
        } else {
            if (auto reported = safeMetadata(outcome->metadata)) {
                chosenMetadata = std::move(reported);
            }
            const auto [text, truncated] = boundedOutput(outcome->text);
            // The NUL check reads the full reply, so a NUL beyond the cut rejects it too.
            if (text.isEmpty() || text::containsNul(outcome->text)) {
                attempt.phase = ImprovementAttemptPhase::failed(noOutputMessage());
                response.error = noOutputMessage();
            } else {
                // A reply that ran to its end but was cut for length counts as incomplete, which
                // keeps it from the automatic copy below.
                const bool incomplete = outcome->incomplete || truncated;
                const PaletteRetainedOutput output{
                    .id = attemptID,
                    .targetID = attempt.target.id,
                    .targetName = attempt.target.name,
                    .text = text,
                    .metadata = chosenMetadata,
                    .durationMs = durationMs,
                    .completedAt = completedAt,
                    .incomplete = incomplete,
                    .truncated = truncated,
                };
                response.text = text;
                response.paletteMetadata = historyMetadata(attempt.target, chosenMetadata, incomplete, truncated);
                attempt.phase = incomplete ? ImprovementAttemptPhase::incomplete(output)
                                           : ImprovementAttemptPhase::complete(output);
                // When nothing is selected yet, this result becomes the selection, even an
                // incomplete one; later results then leave it alone.
                if (!group.selectedResultID) {
                    group.selectedResultID = output.id;
                }
                if (!incomplete && canPublish(group.stubID)) {
                    if (automaticTicket_) {
                        const ClipboardBroker::Outcome written = clipboardBroker_.write(text, *automaticTicket_);
                        group.clipboardWritten = written == ClipboardBroker::Outcome::Written;
                        group.automaticCopyResultID =
                            group.clipboardWritten ? std::optional<Uuid>(output.id) : std::nullopt;
                        finishAutomaticTicket();
                    }
                    if (capturedDraftRevisionID_) {
                        const std::optional<AppSettings::PendingDraft>& draft = settingsStore_.settings().pendingDraft;
                        // The draft goes only if it is still the captured revision. If revision A
                        // was captured and the draft is now B, B stays; the captured ID is dropped
                        // either way, so a later result does not try again.
                        if (draft && draft->revisionID == capturedDraftRevisionID_) {
                            settingsStore_.updateSettings([](AppSettings& settings) { settings.pendingDraft.reset(); });
                        }
                        capturedDraftRevisionID_.reset();
                    }
                }
            }
        }
    } else {
        const ImprovementError& thrown = outcome.error();
        std::optional<ScrivletError> error;
        std::optional<ImprovementExecutionMetadata> carried;
        if (const auto* failure = std::get_if<ImprovementFailure>(&thrown)) {
            error = failure->error;
            carried = failure->metadata;
        } else if (const auto* scrivletError = std::get_if<ScrivletError>(&thrown)) {
            error = *scrivletError;
        }
        if (auto safe = safeMetadata(carried)) {
            chosenMetadata = std::move(safe);
        }
        attempt.recovery = error ? error->recovery() : std::nullopt;
        // Must run before the phase is chosen, because the branches below and the sweep over
        // queued attempts read cleanupUnconfirmed_.
        if (error && error->kind() == ScrivletError::Kind::CleanupUnconfirmed) {
            latchCleanupUnconfirmed();
        }
        QString message;
        // The order ranks the reasons: unconfirmed cleanup outranks cancellation, and so does an
        // enrollment failure, so cancelling does not hide either of them.
        if (cleanupUnconfirmed_) {
            message = cleanupMessage();
            attempt.phase = ImprovementAttemptPhase::failed(message);
        } else if (error && error->kind() == ScrivletError::Kind::EnrollmentFailure) {
            message = failureMessage(error);
            attempt.phase = ImprovementAttemptPhase::failed(message);
        } else if (cancelled || std::holds_alternative<CancellationError>(thrown)) {
            message = cancelledMessage();
            attempt.phase = ImprovementAttemptPhase::cancelled();
        } else {
            message = failureMessage(error);
            attempt.phase = ImprovementAttemptPhase::failed(message);
        }
        response.error = message;
    }

    // Recovery advice belongs to a failed phase; a cancelled attempt whose error carried some
    // loses it here.
    if (attempt.phase.kind() != ImprovementAttemptPhase::Kind::Failed) {
        attempt.recovery.reset();
    }
    // Only a usable result has filled this in by now; the other endings get the chosen metadata
    // with both flags false.
    if (!response.paletteMetadata) {
        response.paletteMetadata = historyMetadata(attempt.target, chosenMetadata, false, false);
    }
    historyStore_.appendPaletteResponse(response);

    // Reached even after a good result if the latch was already set. The ticket is saved here
    // because activeCleanupTicket_ is reset further down, and attempts still queued are failed
    // with a history response of their own.
    if (cleanupUnconfirmed_) {
        uncertainCleanupTicket_ = activeCleanupTicket_;
        finishAutomaticTicket();
        for (ImprovementJobAttempt& queued : group.attempts) {
            if (queued.phase.kind() == ImprovementAttemptPhase::Kind::Queued) {
                queued.phase = ImprovementAttemptPhase::failed(cleanupMessage());
                appendUndispatchedFailure(queued, group, completedAt);
            }
        }
    }

    // The group is moved away here, so neither it nor attempt may be read afterwards. The active
    // fields are cleared before launchNextAttempt so that the resets cannot wipe what belongs to a
    // newly started attempt.
    setGroup(std::move(group));
    activeTask_.reset();
    activeAttemptID_.reset();
    activeService_.reset();
    activeCleanupTicket_.reset();
    persistRetainedResult();
    launchNextAttempt();
    changed();
}

} // namespace scrivlet
