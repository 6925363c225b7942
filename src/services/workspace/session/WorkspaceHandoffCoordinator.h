#pragma once

#include "foundation/Uuid.h"
#include "models/session/PromptSession.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace scrivlet {

class WorkspaceState;

// The window a focus attempt works in, as the Workspace window shows it.
struct WorkspaceFocusWindow {
    // One text view of the window.
    struct TextView {
        bool editable = false;
        // The text of the view's editing model; none for a view without one,
        // which is never focused (a widget's own text loses line breaks).
        std::optional<QString> text = {};
        std::function<void()> makeFirstResponder = {};
    };

    // A sheet or modal dialog is open on the window.
    std::function<bool()> hasAttachedSheet = {};
    // Lays the window's content out, then lists its text views in walk
    // order; empty without content.
    std::function<QList<TextView>()> textViews = {};
};

// Text to open as the Workspace session, and where it came from.
struct QuickPromptHandoff {
    QString text;
    SessionProvenance provenance;

    bool operator==(const QuickPromptHandoff&) const = default;
};

// Carries an opening of text as the Workspace session through the
// replacement confirmation the Workspace may ask for, and then asks for the
// editor that shows the new text to take the keyboard focus. One instance for
// the process (shared()); main thread only.
//
// Confirmation, cancellation and the source restore act only for the
// Workspace state of the latest opening (owner()), which is held weakly and
// lapses with its state. The observed fields notify through changed() only
// when their value really changes.
class WorkspaceHandoffCoordinator final : public QObject {
    Q_OBJECT

public:
    enum class Field { PendingID, FocusRequest, SourceRestoreRequested };
    Q_ENUM(Field)

    // The editor to focus once it is on screen: it must still show this
    // session at this edit revision and generation.
    struct FocusRequest {
        Uuid id;  // fresh for every request
        Uuid sessionID;
        std::uint64_t editRevision = 0;  // 0 when the state had no session
        std::uint64_t generation = 0;

        bool operator==(const FocusRequest&) const = default;
    };

    static WorkspaceHandoffCoordinator& shared();

    WorkspaceHandoffCoordinator(const WorkspaceHandoffCoordinator&) = delete;
    WorkspaceHandoffCoordinator& operator=(const WorkspaceHandoffCoordinator&) = delete;

    // This coordinator's opening that waits for the user's confirmation.
    const std::optional<Uuid>& pendingID() const { return pendingID_; }
    const std::optional<FocusRequest>& focusRequest() const { return focusRequest_; }
    // An opening was refused or its replacement cancelled; consumed by
    // restoreSourceIfRequested().
    bool sourceRestoreRequested() const { return sourceRestoreRequested_; }
    // The Workspace state of the latest opening, while it exists.
    WorkspaceState* owner() const;

    // Makes `state` the owner, forgets the previous focus and restore
    // requests, opens the text through the state and applies the result.
    SessionOpenResult open(QuickPromptHandoff handoff, WorkspaceState& state);
    // Opened: the Run screen and a focus request for the new session;
    // waiting for confirmation: remembers the pending id; rejected: asks for
    // the source to be restored.
    void resolve(const SessionOpenResult& result, WorkspaceState& state);
    // Always passed to the state; the result is applied here only when it
    // answers this coordinator's own pending opening in its own state.
    SessionOpenResult confirm(const Uuid& pendingID, WorkspaceState& state);
    // Does nothing unless `pendingID` is the state's pending opening.
    void cancel(const Uuid& pendingID, WorkspaceState& state);
    // Consumes the restore request raised for `state`.
    void restoreSourceIfRequested(WorkspaceState& state);
    // One attempt to carry out the focus request in `window`: the first
    // editable text view whose text is the state's prompt exactly takes the
    // focus and the request is done. Anything that does not hold (another
    // owner, a request for another session, revision or generation, no
    // window, a sheet, no such view) leaves the request for a later attempt.
    void focusWorkspace(const WorkspaceFocusWindow* window, WorkspaceState& state);
    // The opening was confirmed by the user's answer, which opened no editor:
    // the Workspace has placed the keys itself, and the request for `state`
    // is done.
    void focusPlacedByAnswer(WorkspaceState& state);

Q_SIGNALS:
    void changed(WorkspaceHandoffCoordinator::Field field);

private:
    WorkspaceHandoffCoordinator() = default;

    bool isOwner(const WorkspaceState& state) const;
    void setPendingID(std::optional<Uuid> pendingID);
    void setFocusRequest(std::optional<FocusRequest> request);
    void setSourceRestoreRequested(bool requested);

    std::optional<Uuid> pendingID_;
    std::optional<FocusRequest> focusRequest_;
    bool sourceRestoreRequested_ = false;
    QPointer<WorkspaceState> owner_;
};

} // namespace scrivlet
