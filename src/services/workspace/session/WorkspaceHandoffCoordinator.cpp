/*
 * Follows one text handed to a Workspace from its opening to the moment the keyboard focus lands
 * in the editor. open records the receiving state as owner, and resolve turns the outcome into a
 * pending id, a focus request or a request to restore the source. confirm and cancel carry a
 * parked opening on, and focusWorkspace uses up the focus request. Most steps first check that the
 * state is still the owner, so a Workspace that did not receive the latest hand-off cannot alter
 * its progress.
 */
#include "services/workspace/session/WorkspaceHandoffCoordinator.h"

#include "foundation/MainThread.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/session/SessionState.h"

namespace scrivlet {

WorkspaceHandoffCoordinator& WorkspaceHandoffCoordinator::shared()
{
    requireMainThread();
    // Lives as long as the process; made on first use.
    static WorkspaceHandoffCoordinator instance;
    return instance;
}

WorkspaceState* WorkspaceHandoffCoordinator::owner() const
{
    return owner_.data();
}

// Compares addresses, so it asks for this very object, and is false before the first hand-off.
bool WorkspaceHandoffCoordinator::isOwner(const WorkspaceState& state) const
{
    return owner_ && owner_.data() == &state;
}

SessionOpenResult WorkspaceHandoffCoordinator::open(QuickPromptHandoff handoff, WorkspaceState& state)
{
    requireMainThread();
    // Set before the session is opened, so anything reacting during openSession already finds the
    // new owner. The requests left by the previous hand-off are withdrawn at the same time; its
    // pending id is replaced in resolve.
    owner_ = &state;
    setFocusRequest(std::nullopt);
    setSourceRestoreRequested(false);
    SessionOpenResult result = state.sessionState().openSession(std::move(handoff.text), std::move(handoff.provenance));
    resolve(result, state);
    return result;
}

void WorkspaceHandoffCoordinator::resolve(const SessionOpenResult& result, WorkspaceState& state)
{
    requireMainThread();
    switch (result.kind) {
    case SessionOpenResult::Kind::Opened:
        setPendingID(std::nullopt);
        state.setScreen(WorkspaceScreen::Run);
        // Revision and generation are read after the install, so the request describes exactly the
        // session just opened. focusWorkspace compares all of them before it moves the focus.
        setFocusRequest(FocusRequest{
            .id = Uuid::generate(),
            .sessionID = result.sessionID.value_or(Uuid()),
            .editRevision = state.editRevision(),
            .generation = state.sessionGeneration(),
        });
        return;
    case SessionOpenResult::Kind::RequiresReplacement:
        // The Workspace shows its replacement dialog for this id.
        setPendingID(result.pending ? std::optional(result.pending->pendingID) : std::nullopt);
        return;
    case SessionOpenResult::Kind::Rejected:
        setPendingID(std::nullopt);
        setSourceRestoreRequested(true);
        return;
    }
}

SessionOpenResult WorkspaceHandoffCoordinator::confirm(const Uuid& pendingID, WorkspaceState& state)
{
    requireMainThread();
    SessionOpenResult result = state.sessionState().confirmSessionReplacement(pendingID);
    // Another opening's confirmation is the state's business only.
    if (isOwner(state) && pendingID_ == pendingID) {
        resolve(result, state);
    }
    return result;
}

void WorkspaceHandoffCoordinator::cancel(const Uuid& pendingID, WorkspaceState& state)
{
    requireMainThread();
    const std::optional<PendingSessionOpen>& pending = state.sessionState().pendingSessionOpen();
    if (!pending || pending->pendingID != pendingID) {
        return;
    }
    // The state drops its parked open whoever started it; only the hand-off that owns this id also
    // asks for its source back.
    state.sessionState().cancelSessionReplacement(pendingID);
    if (isOwner(state) && pendingID_ == pendingID) {
        setPendingID(std::nullopt);
        setSourceRestoreRequested(true);
    }
}

void WorkspaceHandoffCoordinator::restoreSourceIfRequested(WorkspaceState& state)
{
    requireMainThread();
    // The request is used up here, so a second call changes nothing and sends no signal.
    if (isOwner(state) && sourceRestoreRequested_) {
        setSourceRestoreRequested(false);
    }
}

void WorkspaceHandoffCoordinator::focusWorkspace(const WorkspaceFocusWindow* window, WorkspaceState& state)
{
    requireMainThread();
    if (!isOwner(state) || !focusRequest_) {
        return;
    }
    const std::optional<PromptSession>& session = state.session();
    // Any change since the opening makes the request stale: one made at revision 0 no longer moves
    // the focus once the session is at revision 1.
    if (!session || focusRequest_->sessionID != session->sessionID ||
        focusRequest_->editRevision != session->editRevision ||
        focusRequest_->generation != state.sessionGeneration()) {
        return;
    }
    // With no window yet, or a sheet in front, the request is kept, so a later call can still
    // place the focus.
    if (!window || (window->hasAttachedSheet && window->hasAttachedSheet()) || !window->textViews) {
        return;
    }
    const QString prompt = state.prompt();
    for (const WorkspaceFocusWindow::TextView& view : window->textViews()) {
        // Byte for byte: the editing model's text, never a widget's.
        if (view.editable && view.text && *view.text == prompt && view.makeFirstResponder) {
            view.makeFirstResponder();
            setFocusRequest(std::nullopt);
            return;
        }
    }
}

// The focus has already been placed, so the request is dropped; otherwise a later focusWorkspace
// could move it again.
void WorkspaceHandoffCoordinator::focusPlacedByAnswer(WorkspaceState& state)
{
    requireMainThread();
    if (isOwner(state)) {
        setFocusRequest(std::nullopt);
    }
}

// Like the two setters below, stores the value before signalling, so a listener reads the new
// state, and stays silent when nothing changed.
void WorkspaceHandoffCoordinator::setPendingID(std::optional<Uuid> pendingID)
{
    if (pendingID_ != pendingID) {
        pendingID_ = pendingID;
        Q_EMIT changed(Field::PendingID);
    }
}

void WorkspaceHandoffCoordinator::setFocusRequest(std::optional<FocusRequest> request)
{
    if (focusRequest_ != request) {
        focusRequest_ = request;
        Q_EMIT changed(Field::FocusRequest);
    }
}

void WorkspaceHandoffCoordinator::setSourceRestoreRequested(bool requested)
{
    if (sourceRestoreRequested_ != requested) {
        sourceRestoreRequested_ = requested;
        Q_EMIT changed(Field::SourceRestoreRequested);
    }
}

} // namespace scrivlet
