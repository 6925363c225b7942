#pragma once

#include "models/session/PromptSession.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QWidget>

#include <optional>

namespace scrivlet {

class RunState;
class WorkspaceState;

// Everything the Run output card shows, read from the state at one moment;
// the Run screen builds a new card only when these differ, so typing in the
// composer never lays out a long output again.
struct RunOutputCardInputs {
    RunPhase phase;
    bool copied = false;
    bool runDisabled = false;
    std::optional<SessionSubmission> submission;
    std::optional<SessionResult> result;  // the last visible Run result
    std::optional<Uuid> sessionID;
    // The submission is of the open session and its current edit revision.
    bool fromCurrentRevision = false;
    // Without a result: the submitted Run's snapshot is gone, so say so.
    bool resultIsMissing = false;
    // "Save as Prompt" under the result.
    bool offersSaveAsPrompt = false;

    static RunOutputCardInputs read(const WorkspaceState& state);
    bool operator==(const RunOutputCardInputs&) const = default;
};

// The card under the composer with the state of the Run: a failure with its
// recovery buttons, and the newest Run result with its provider, duration,
// status, attribution, output and actions (or a note that it is missing).
class RunOutputCard final : public QWidget {
    Q_OBJECT

public:
    RunOutputCard(RunState& run, WorkspaceState& state, RunOutputCardInputs inputs, QWidget* parent = nullptr);

    const RunOutputCardInputs& inputs() const { return inputs_; }

private:
    QWidget* failedOutput(const QString& message, QWidget* parent);
    QWidget* liveOutput(const SessionResult& result, QWidget* parent);

    RunState& run_;
    WorkspaceState& state_;
    RunOutputCardInputs inputs_;
};

} // namespace scrivlet
