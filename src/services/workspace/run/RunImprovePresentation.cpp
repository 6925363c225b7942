/*
 * Works out afresh, on each call, the values that the Improve controls and the improvement card
 * display, reading the Workspace state through const references and keeping nothing between calls.
 * controls() joins the instruction choice, the Improve phase and whatever blocks a start into one
 * value; card() does the same for the newest visible Improve result. recoveryToOffer() also
 * supplies the title of the recovery button, and applyFeedback() words a rejected apply in the
 * form that card() accepts as its feedback. Controls and Card compare by value, so a caller can
 * tell whether two of them would show the same thing.
 */
#include "services/workspace/run/RunImprovePresentation.h"

#include "models/compare/CompareText.h"
#include "models/workspace/WorkspaceLabels.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/RunScreenPresentation.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/session/SessionState.h"
#include "stores/PromptSessionStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"

#include <algorithm>

namespace scrivlet::RunImprovePresentation {

namespace {

// The provenance shows of the open session only whether the submission is its
// current revision: keeping just that makes a keystroke leave the card as it is.
void forgetRevisionBeyondItsLine(WorkspaceSubmissionProvenance& provenance)
{
    // Both fields are cleared together. For a submission of revision 5, cards built at revisions 7
    // and 8 both end with no session and revision 0, so these fields cannot make them unequal.
    if (!provenance.isFromCurrentRevision()) {
        provenance.currentSessionID.reset();
        provenance.currentRevision = 0;
    }
}

} // namespace

bool hasAvailableInstruction(const WorkspaceState& state)
{
    const std::optional<Uuid> selected = state.improve().selectedInstructionID();
    if (!selected) {
        return false;
    }
    // Held in a local because the getter returns a new list by value: both iterators must come
    // from the same list.
    const QList<ImprovementInstruction> instructions = state.improve().improvementInstructions();
    return std::any_of(instructions.cbegin(), instructions.cend(),
                       [&](const ImprovementInstruction& instruction) { return instruction.id == *selected; });
}

Controls controls(const WorkspaceState& state, bool submissionDisabled)
{
    Controls shown;
    const std::optional<Uuid> selected = state.improve().selectedInstructionID();
    const bool available = hasAvailableInstruction(state);
    // This row carries no id, so it is the one found below when the session has chosen nothing.
    shown.instructionRows.append({QStringLiteral("Choose instruction"), std::nullopt});
    if (selected && !available) {
        // The lost choice stays visible instead of a blank picker.
        shown.instructionRows.append({QStringLiteral("Deleted instruction \u2014 choose another"), selected});
    }
    for (const ImprovementInstruction& instruction : state.improve().improvementInstructions()) {
        shown.instructionRows.append({instruction.name, instruction.id});
    }
    // Rows are matched by id, an absent choice matching the absent id of the first row. A deleted
    // choice therefore gives index 1, right after the first row, while choosing the second stored
    // instruction gives index 2. The search must follow the last append, or later rows would be
    // missed.
    const auto row = std::find_if(shown.instructionRows.cbegin(), shown.instructionRows.cend(),
                                  [&](const InstructionRow& entry) { return entry.id == selected; });
    shown.selectedRow = row == shown.instructionRows.cend() ? 0 : row - shown.instructionRows.cbegin();

    const RunPhase& phase = state.improve().improvementPhase();
    const bool running = phase.kind == RunPhase::Kind::Running;
    shown.improveTitle = running ? QStringLiteral("Improving\u2026") : QStringLiteral("Improve");
    // Nothing can run while the settings' folder cannot be written, without
    // the keeper, nor after a cleanup that could not be confirmed, which only
    // a restart lifts; agent setup helps with none of them.
    const bool readOnly = state.settingsStore().readOnlyFolder().has_value();
    const bool keeperMissing = state.keeperMissingNotice().has_value();
    const bool cleanupUnconfirmed = state.improve().improvementCleanupUnconfirmed();
    // `available` is false both when nothing is chosen and when the chosen instruction is gone, so
    // either case keeps the button off.
    shown.improveEnabled =
        !running && !submissionDisabled && available && !readOnly && !keeperMissing && !cleanupUnconfirmed;
    shown.showsCancel = running;
    shown.cancelTitle = state.improve().improvementIsCancelling() ? QStringLiteral("Cancelling\u2026")
                                                         : QStringLiteral("Cancel Improve");
    shown.cancelEnabled = !state.improve().improvementIsCancelling();
    shown.guidance = state.improve().improvementExecutionGuidance();
    // The guidance is compared with the exact refusal text, so a sentence giving another reason is
    // left as it is. Both stores must report a read-only folder before the shorter wording
    // replaces it.
    if (const auto& folder = state.settingsStore().readOnlyFolder();
        folder && state.sessionStore().readOnlyFolder() && shown.guidance == folder->refusal(QStringLiteral("Improve"))) {
        // The storage bar above every screen names the folder and what lets
        // Scrivlet write there: here only why Improve is not offered.
        shown.guidance = QStringLiteral("Improve cannot run: the data folder named above cannot be written.");
    }
    // The title is filled in even when the button is hidden; showsRecovery alone decides whether
    // it appears.
    shown.recoveryTitle = CompareText::recoveryActionLabel(recoveryToOffer(state));
    shown.showsRecovery = !readOnly && !keeperMissing && !cleanupUnconfirmed;
    if (phase.kind == RunPhase::Kind::Failed) {
        shown.failureMessage = phase.message;
        shown.failureMetadata = state.improve().currentImprovementFailureMetadata();
        // A sentence is said once: the failure already says why Improve cannot run.
        if (shown.guidance == shown.failureMessage) {
            shown.guidance.reset();
        }
    }
    return shown;
}

// The button's title is derived from this same result, so a caller that hands over what this
// returns for an unchanged state acts on the recovery the label names.
ImprovementRecovery recoveryToOffer(const WorkspaceState& state)
{
    if (const auto& recovery = state.improve().improvementRecovery()) {
        return *recovery;
    }
    return ImprovementRecovery{ImprovementRecovery::Reason::SetupRequired, std::nullopt,
                               QStringLiteral("Connect an agent, then return and submit Improve explicitly."),
                               ImprovementRecovery::Action::Setup};
}

QString recoveryUnavailableToast()
{
    return QStringLiteral("Agent recovery is unavailable right now. Your revision was retained.");
}

Card card(const WorkspaceState& state, const std::optional<QString>& feedback)
{
    Card shown;
    const auto& session = state.session();
    // Set before the check for results, because the card returned early without a result carries
    // this provenance too.
    shown.provenance.currentSessionID = session ? std::optional(session->sessionID) : std::nullopt;
    shown.provenance.currentRevision = state.editRevision();
    const QList<SessionResult> results = state.requests().visibleResults(SessionAction::Improve);
    if (results.isEmpty()) {
        // Only a finished Improve whose submission is really gone, and never
        // as a second card over a Run's: that card is about the newer request.
        if (state.improve().improvementPhase().kind == RunPhase::Kind::Done
            && state.requests().visibleSubmissionIsMissing(SessionAction::Improve)
            && !RunScreenPresentation::showsOutputCard(state)) {
            shown.kind = Card::Kind::UnattributedResult;
        }
        forgetRevisionBeyondItsLine(shown.provenance);
        return shown;
    }
    shown.kind = Card::Kind::Result;
    // Taking the last entry is valid only because an empty list has returned above. The reference
    // points into the local list, while the card keeps its own copy.
    const SessionResult& result = results.last();
    shown.result = result;
    shown.provenance.submission = state.requests().visibleSubmission(SessionAction::Improve);
    // Only the result on the card is listed, even when several Improve results are visible.
    shown.provenance.results = {result};

    const bool completed = result.status == SessionResultStatus::Completed;
    // A reason why applying is unavailable takes precedence over the note about an applied
    // candidate. That second note needs a completed result, no such reason and no candidate on
    // offer; an unfinished result without a reason gets no note.
    if (const auto reason = state.improve().improvementApplyUnavailableReason()) {
        shown.note = *reason;
    } else if (completed && !state.improve().improvementCandidate()) {
        shown.note = QStringLiteral("This candidate has already been applied.");
    }
    // The buttons follow different rules: Copy and Apply need a completed result, saving needs
    // only some output and a library that takes saves. An interrupted Improve with partial text
    // thus gets the incomplete note and possibly the save button, but neither Copy nor Apply.
    shown.showsIncompleteNote = result.status == SessionResultStatus::Interrupted && !result.output.isEmpty();
    shown.showsCopy = completed;
    shown.showsSaveAsPrompt = !result.output.isEmpty() && state.recipeStore().acceptsSaves();
    shown.showsApply = completed;
    // A pending replacement of whatever kind disables Apply, as does a session waiting to open;
    // the button itself stays visible. The id below is narrower: it is set only when the pending
    // replacement comes from an Improve.
    shown.applyEnabled = state.improve().canApplyImprovement() && !state.requests().pendingRevisionReplacement()
                         && !state.sessionState().pendingSessionOpen();
    if (const auto& pending = state.requests().pendingRevisionReplacement();
        pending && pending->action.kind == PendingRevisionReplacement::Action::Kind::Improvement) {
        shown.pendingReplacementID = pending->pendingID;
    }
    shown.feedback = feedback;
    forgetRevisionBeyondItsLine(shown.provenance);
    return shown;
}

std::optional<QString> applyFeedback(const RevisionApplyResult& result)
{
    if (result.kind != RevisionApplyResult::Kind::Rejected) {
        return std::nullopt;
    }
    // A rejection that carries no issue is worded as invalid records.
    return workspaceRevisionApplyGuidance(result.issue.value_or(SessionInputIssue::InvalidRecords));
}

} // namespace scrivlet::RunImprovePresentation
