#pragma once

#include "foundation/Observed.h"
#include "foundation/Uuid.h"
#include "models/improve/ImprovementExecutionMetadata.h"
#include "models/improve/ScrivletError.h"
#include "models/session/PromptSession.h"
#include "models/settings/ImprovementInstruction.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <set>
#include <utility>

namespace scrivlet {

class WorkspaceState;

// Workspace Improve, on the Run screen: the Improve shown with its phase and
// recovery, the one started in this life of the state (the only one that may
// be applied), the failure shown and the results already applied, with the
// instruction and target choices. Owned by the Workspace state, whose request
// engine shows an Improve's start and outcome here and whose revision apply
// marks a candidate applied. Main thread only.
class ImproveState final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        ImprovementPhase,
        ImprovementRecovery,
        ImproveRequestID,
        LiveImproveRequestID,
        ImprovementFailureRequestID,
        AppliedImprovementIDs,
        RepeatedRefusals,
        ImprovementCleanupUnconfirmed,
    };
    Q_ENUM(Field)

    explicit ImproveState(WorkspaceState& owner);

    const RunPhase& improvementPhase() const { return read(improvementPhase_, Field::ImprovementPhase); }
    const std::optional<ImprovementRecovery>& improvementRecovery() const
    {
        return read(improvementRecovery_, Field::ImprovementRecovery);
    }
    const std::optional<Uuid>& improveRequestID() const { return read(improveRequestID_, Field::ImproveRequestID); }
    const std::optional<Uuid>& liveImproveRequestID() const
    {
        return read(liveImproveRequestID_, Field::LiveImproveRequestID);
    }
    const std::optional<Uuid>& improvementFailureRequestID() const
    {
        return read(improvementFailureRequestID_, Field::ImprovementFailureRequestID);
    }
    const std::set<Uuid>& appliedImprovementIDs() const
    {
        return read(appliedImprovementIDs_, Field::AppliedImprovementIDs);
    }
    // How many Improve presses were refused with the failure shown unchanged:
    // each one is shown again, so the press is seen.
    int repeatedRefusals() const { return read(repeatedRefusals_, Field::RepeatedRefusals); }

    // The settings' instructions, in stored order, and the session's choice
    // among them (none without a session).
    QList<ImprovementInstruction> improvementInstructions() const;
    std::optional<Uuid> selectedInstructionID() const;
    bool improvementIsCancelling() const;
    // The completed Improve result offered as the candidate until it is
    // applied; only the last Improve started in this life of the state may be
    // applied, so a restored one is read-only.
    std::optional<SessionResult> improvementCandidate() const;
    bool canApplyImprovement() const;
    std::optional<QString> improvementApplyUnavailableReason() const;
    // What the failed live Improve reported of its run, if it is the one shown.
    std::optional<ImprovementExecutionMetadata> currentImprovementFailureMetadata() const;

    // An absent id selects no instruction; an unknown one changes nothing.
    void selectInstruction(const std::optional<Uuid>& id);
    // Improves the editable revision with the selected instruction on the
    // selected target; a missing target or instruction fails at once.
    void startImprove();
    // A runtime-backed Improve ends when its cancelled event arrives; any
    // other is revoked at once.
    void cancelImprove();
    // Copies the partial text of an interrupted Improve; false for any other result.
    bool copyIncompleteImprovement(const Uuid& requestID);

    // The Improve target shared with the rest of the application; an id must
    // name an eligible target, none clears the choice.
    void selectImprovementTarget(const std::optional<Uuid>& targetID);
    // A cleanup could not be confirmed: no Improve runs until Scrivlet restarts.
    bool improvementCleanupUnconfirmed() const;
    // Why the chosen Improve target cannot run, if it cannot.
    std::optional<QString> unavailableImprovementTargetReason() const;
    // The sentence shown beside the Improve action.
    std::optional<QString> improvementExecutionGuidance() const;

Q_SIGNALS:
    void changed(ImproveState::Field field);

private:
    friend class WorkspaceState;
    friend class WorkspaceRequestEngine;
    friend class WorkspaceStateTesting;

    // The Improve `requestID` has just started over `session`; a completed
    // candidate already shown stays shown while it runs.
    void presentStart(const Uuid& requestID, const PromptSession& session);
    // The Improve `requestID` ended incomplete: its card shows the partial text.
    void presentPartial(const Uuid& requestID);
    // An event of the Improve `requestID`, with the recovery its failure offers.
    void presentOutcome(const Uuid& requestID, const ProviderOutcome& outcome,
                        const std::optional<ImprovementRecovery>& recovery);
    // The stored Improve shown again: `shownRequestID` (none keeps the
    // result shown) in `phase`.
    void restore(const std::optional<Uuid>& shownRequestID, const RunPhase& phase);
    // Nothing of an Improve shown.
    void resetPresentation();
    // A running Improve stops showing as running.
    void stopRunning();
    // The candidate `requestID` became the editable revision.
    void markApplied(const Uuid& requestID);

    // Improve refused before anything started: `message` is the failure shown.
    void refuse(const QString& message, std::optional<ImprovementRecovery> recovery = std::nullopt);

    template <class T>
    void assign(T& stored, T value, Field field)
    {
        assignIfChanged(stored, std::move(value), [&] { Q_EMIT changed(field); });
    }
    // What a view may show reads its field through this (see ObservedReads).
    template <class T>
    const T& read(const T& stored, Field field) const
    {
        ObservedReads::note(*this, static_cast<int>(field));
        return stored;
    }

    WorkspaceState& owner_;
    RunPhase improvementPhase_ = RunPhase::idle();
    std::optional<ImprovementRecovery> improvementRecovery_;
    std::optional<Uuid> improveRequestID_;
    std::optional<Uuid> liveImproveRequestID_;
    std::optional<Uuid> improvementFailureRequestID_;
    std::set<Uuid> appliedImprovementIDs_;
    int repeatedRefusals_ = 0;
};

} // namespace scrivlet
