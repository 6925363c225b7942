#pragma once

#include "foundation/Observed.h"
#include "foundation/Uuid.h"
#include "models/session/PromptSession.h"
#include "models/workspace/WorkspaceRequests.h"
#include "models/workspace/WorkspaceScreens.h"
#include "services/clipboard/ClipboardBroker.h"
#include "services/workspace/requests/WorkspaceRequestDriver.h"

#include <QList>
#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace scrivlet {

class HistoryStore;
class ProviderRegistry;
class VerdictStore;
class WorkspaceState;

// The main-thread operation that carries out the request engine's side effects.
using WorkspaceEffectExecutor = std::function<void(const WorkspaceEffect&)>;

// The Workspace's request engine: admits a screen's batch as one submission,
// hands it to the driver, records the driver's events in the owner's session,
// shows them on the owning screen and carries out the effects of finished
// requests; also applies a captured result as the next revision. Owned by the
// Workspace state, whose session it writes through the owner. Main thread only.
//
// The registry of running requests and the automatic clipboard tickets never
// notify; the other fields notify through changed() only when they change.
class WorkspaceRequestEngine final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        CancellingImprovements,
        DecisionSubmissionIDs,
        PendingRevisionReplacement,
    };
    Q_ENUM(Field)

    WorkspaceRequestEngine(WorkspaceState& owner, WorkspaceRequestDriver driver, WorkspaceEffectExecutor effects);

    // The executor over the registry, the verdict log, an optional history
    // store and an optional clipboard writer; it holds the stores weakly.
    static WorkspaceEffectExecutor productionWorkspaceEffects(ProviderRegistry& registry, VerdictStore& verdictStore,
                                                              HistoryStore* historyStore,
                                                              std::function<void(const QString&)> clipboardWriter);

    const WorkspaceRequestDriver& workspaceDriver() const { return workspaceDriver_; }
    const WorkspaceEffectExecutor& workspaceEffects() const { return workspaceEffects_; }
    const std::set<Uuid>& cancellingImprovements() const
    {
        return read(cancellingImprovements_, Field::CancellingImprovements);
    }
    const std::set<Uuid>& decisionSubmissionIDs() const
    {
        return read(decisionSubmissionIDs_, Field::DecisionSubmissionIDs);
    }
    const std::optional<PendingRevisionReplacement>& pendingRevisionReplacement() const
    {
        return read(pendingRevisionReplacement_, Field::PendingRevisionReplacement);
    }
    const std::map<Uuid, WorkspaceOperation>& workspaceRequests() const { return workspaceRequests_; }
    const std::map<Uuid, ClipboardBroker::Ticket>& automaticClipboardTickets() const { return automaticClipboardTickets_; }

    // Admits a batch of one to eight inputs of one action as one submission,
    // records a running result per request and saves the session at once,
    // cancels the superseded requests, opens a Run's automatic clipboard
    // ticket, shows the start and hands every operation to the driver.
    // Returns the started operations in input order. A refusal before the
    // commit leaves every field as it was (but for the owner's
    // sessionInputIssue when the generation is exhausted).
    std::expected<QList<WorkspaceOperation>, SessionInputIssue> beginWorkspaceRequests(
        SessionAction action, const QList<WorkspaceOperation::Input>& inputs, const QList<Uuid>& superseding);

    // Records one driver event in its request's result, shows it on the
    // owning screen and, once the request ends, carries out its effects.
    // False when the event was stale or could not be recorded.
    bool admitWorkspaceEvent(const WorkspaceEvent& event);

    // Removes the requests from the registry, ends their automatic clipboard
    // tickets and cancels them in the driver; with `persist` and while not
    // terminating, their running results are first marked cancelled and the
    // session committed at once.
    // True when at least one of them was registered.
    bool revokeWorkspaceRequests(const QList<Uuid>& requestIDs, bool persist);

    // The submission whose results the screen of `action` shows, and those
    // results in session order.
    std::optional<SessionSubmission> visibleSubmission(SessionAction action) const;
    QList<SessionResult> visibleResults(SessionAction action) const;
    // The screen of `action` points at a request that was submitted, and the
    // session no longer holds its submission: the only case in which a screen
    // says that a result's attribution is unavailable. A request refused
    // before anything was submitted points at nothing.
    bool visibleSubmissionIsMissing(SessionAction action) const;

    // A captured result becomes the next editable revision only while the
    // revision is the one it was submitted from, or with a consent that still
    // matches the session; otherwise a consent is asked for (and stored).
    RevisionApplyResult applyImprovement(const Uuid& requestID);
    RevisionApplyResult confirmRevisionReplacement(const Uuid& pendingID);
    void cancelRevisionReplacement(const Uuid& pendingID);

Q_SIGNALS:
    void changed(WorkspaceRequestEngine::Field field);

private:
    friend class WorkspaceState;
    friend class WorkspaceStateTesting;
    // The screens start, follow and revoke their own requests.
    friend class CompareState;
    friend class ImproveState;
    friend class RunState;
    friend class SplitTestsState;
    friend class WorkshopState;

    // Sets the owning screen's state for a batch that has just started.
    void presentWorkspaceStart(const QList<WorkspaceOperation>& operations);
    // Ends the automatic clipboard ticket held for the request, if any.
    void finishAutomaticClipboard(const Uuid& requestID);
    // Sets the owning screen's state for an admitted event; `unreadableCoachReply`
    // marks a Coach reply that could not be used.
    void presentWorkspaceEvent(const WorkspaceEvent& event, const WorkspaceOperation& operation,
                               const SessionResult& result, bool unreadableCoachReply);
    // Carries out an effect of a finished request while its gates hold.
    void emitWorkspaceEffect(const WorkspaceEffect& effect, const WorkspaceOperation& operation,
                             bool requiresCurrentRevision);
    // Writes a clipboard effect through the broker, then hands every effect
    // to the executor; true when its clipboard part (if any) was carried out.
    bool deliverWorkspaceEffect(const WorkspaceEffect& effect);
    // The input of one agent request, or none when the agent cannot run.
    std::optional<WorkspaceOperation::Input> providerInput(const QString& providerID,
                                                           const QString& executionPrompt) const;
    // Starts a batch that supersedes the live requests of the same action.
    void launchWorkspaceAction(SessionAction action, const QList<WorkspaceOperation::Input>& inputs);
    // The registered requests of an action, in a stable order.
    QList<Uuid> activeWorkspaceRequestIDs(SessionAction action) const;
    // Delivers a decision's effect only while its submission is on a board.
    bool emitDecision(const WorkspaceEffect& effect, const Uuid& submissionID);
    // The sentence for a failed Workspace request; "Improve" names a request
    // without a provider.
    QString message(const WorkspaceFailure& failure, const std::optional<SessionProviderSnapshot>& provider) const;
    // Makes the captured result's text (an Improve candidate or the Workshop
    // result) the next revision, or asks for consent; see applyImprovement().
    RevisionApplyResult applyCapturedRevision(const PendingRevisionReplacement::Action& action, const Uuid& resultID,
                                              const std::optional<PendingRevisionReplacement>& consent);
    // Drops the consent asked for, if any.
    void clearPendingRevisionReplacement();
    // Nothing of the session's decisions or consent shown.
    void resetPresentation();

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
    WorkspaceRequestDriver workspaceDriver_;
    WorkspaceEffectExecutor workspaceEffects_;
    std::map<Uuid, ClipboardBroker::Ticket> automaticClipboardTickets_;
    std::map<Uuid, WorkspaceOperation> workspaceRequests_;
    std::set<Uuid> cancellingImprovements_;
    std::set<Uuid> decisionSubmissionIDs_;
    std::optional<PendingRevisionReplacement> pendingRevisionReplacement_;
};

} // namespace scrivlet
