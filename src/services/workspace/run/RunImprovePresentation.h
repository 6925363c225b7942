#pragma once

#include "foundation/Uuid.h"
#include "models/improve/ImprovementExecutionMetadata.h"
#include "models/improve/ScrivletError.h"
#include "models/session/PromptSession.h"
#include "models/workspace/WorkspaceResults.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QList>
#include <QString>

#include <optional>

namespace scrivlet {

class WorkspaceState;

// What the Run screen's Improve controls and improvement card show, worked
// out from the Workspace state without any widget.
namespace RunImprovePresentation {

// One entry of the instruction picker; choosing it selects `id`.
struct InstructionRow {
    QString text;
    std::optional<Uuid> id;
    bool operator==(const InstructionRow&) const = default;
};

struct Controls {
    QList<InstructionRow> instructionRows;
    qsizetype selectedRow = 0;  // the row showing the session's choice
    QString improveTitle;
    bool improveEnabled = false;
    bool showsCancel = false;
    QString cancelTitle;
    bool cancelEnabled = false;
    std::optional<QString> guidance;
    QString recoveryTitle;
    // Not while the settings' folder cannot be written: no agent can run and
    // agent setup could save nothing, as the guidance says.
    bool showsRecovery = true;
    std::optional<QString> failureMessage;  // only while the Improve failed
    std::optional<ImprovementExecutionMetadata> failureMetadata;

    bool operator==(const Controls&) const = default;
};

// The session's instruction still exists in the settings.
bool hasAvailableInstruction(const WorkspaceState& state);
// `submissionDisabled` is the Run screen's gate.
Controls controls(const WorkspaceState& state, bool submissionDisabled);
// The recovery the button hands over: the state's, else the set-up one.
ImprovementRecovery recoveryToOffer(const WorkspaceState& state);
QString recoveryUnavailableToast();

// The Run screen's Improve result area: the card for the newest Improve
// result, the provenance alone once a finished Improve's submission is gone
// (unless a Run's card is shown below), or nothing.
struct Card {
    enum class Kind { Empty, UnattributedResult, Result };

    Kind kind = Kind::Empty;
    std::optional<SessionResult> result;
    WorkspaceSubmissionProvenance provenance;
    std::optional<QString> note;
    bool showsIncompleteNote = false;
    bool showsCopy = false;
    bool showsSaveAsPrompt = false;  // any output, whatever the status
    bool showsApply = false;
    bool applyEnabled = false;
    std::optional<Uuid> pendingReplacementID;  // an Improve replacement waits for consent
    std::optional<QString> feedback;

    bool operator==(const Card&) const = default;
};

// `feedback` is the message of the last refused apply, held by the screen.
Card card(const WorkspaceState& state, const std::optional<QString>& feedback);

// The card's message after an apply: none when it was applied or asks for
// consent, else why it was refused.
std::optional<QString> applyFeedback(const RevisionApplyResult& result);

} // namespace RunImprovePresentation

} // namespace scrivlet
