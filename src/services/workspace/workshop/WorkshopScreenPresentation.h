#pragma once

#include "foundation/Uuid.h"
#include "models/workspace/CoachReply.h"
#include "models/workspace/WorkspaceResults.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace scrivlet {

class WorkspaceState;

// What the Prompt Workshop screen shows and allows, worked out from the
// Workspace state without any widget, so each rule is tested on its own.
namespace WorkshopScreenPresentation {

// Why no Coach request may start, the first that holds in this order.
enum class SubmissionBlock { BlankPrompt, ProviderCheck, CoachLoading, Terminating, SessionOpenPending, ReplacementPending };
std::optional<SubmissionBlock> submissionBlock(const WorkspaceState& state);
// The gate of "Get suggestions", "Retry" and "Refresh suggestions".
bool submissionDisabled(const WorkspaceState& state);

// Why the suggestions cannot be applied or handed on, the first that holds in
// this order. The Coach phase and quitting do not enter into it.
enum class HandoffBlock { NoCoachResult, LatestNotCompleted, SessionOpenPending, ReplacementPending };
std::optional<HandoffBlock> handoffBlock(const WorkspaceState& state);
// The gate of the suggestion chips, the apply-all button and both hand-offs.
bool handoffDisabled(const WorkspaceState& state);

// As many applied ids as suggestions (so also when both are empty).
bool allSuggestionsApplied(const WorkspaceState& state);

// The score's tier, which picks the colour of the number.
enum class StrengthTier { Vague, Workable, Sharp, Surgical };
StrengthTier strengthTier(std::int64_t score);
// "/ 100 · " and the strength word.
QString strengthCaption(std::int64_t score);
// The width of the bar's fill for `score` on a bar `barWidth` wide, none below 0.
double strengthFillWidth(std::int64_t score, double barWidth);

// "additions land here", or "2 of 4 additions appended".
QString afterCaption(qsizetype applied, qsizetype suggestions);

// The candidate prompt as shown: the base with the applied additions, and the
// addition of the last applied suggestion marked while its why is on display.
struct Candidate {
    QString text;  // always the state's workshopResult()
    qsizetype markStart = 0;
    qsizetype markLength = 0;  // 0: nothing marked
    bool operator==(const Candidate&) const = default;
};
Candidate candidate(const WorkspaceState& state);

// One suggestion chip.
struct Chip {
    CoachSuggestion suggestion;
    bool applied = false;
    bool operator==(const Chip&) const = default;
};
QList<Chip> chips(const WorkspaceState& state);

// The apply-all button's symbol, title and tooltip, by `allSuggestionsApplied`.
struct ApplyAllButton {
    QString symbol;
    QString title;
    QString toolTip;
    bool operator==(const ApplyAllButton&) const = default;
};
ApplyAllButton applyAllButton(bool allApplied);

// The question shown while a Workshop hand-off waits for consent.
struct Confirmation {
    Uuid pendingID;
    QString message;
    QString confirmTitle;  // "Replace and Open Run" or "… Compare"
    // Asked by the hand-off to Compare, else by the one to Run.
    bool opensCompare = false;
    bool operator==(const Confirmation&) const = default;
};
// None unless the pending replacement is a Workshop hand-off.
std::optional<Confirmation> confirmation(const WorkspaceState& state);

// The feedback line after a hand-off or a confirmation: the refusal's
// sentence, none once one was applied or asks for consent.
std::optional<QString> applyFeedback(const RevisionApplyResult& result);

// Everything the screen draws, to redraw only the parts that changed.
struct Screen {
    CoachPhase phase;
    std::optional<QString> notice;
    bool submissionDisabled = false;
    bool handoffDisabled = false;
    std::int64_t score = 0;
    bool showsProvenance = false;
    WorkspaceSubmissionProvenance provenance;
    // The submitted base prompt, none when that submission is gone.
    std::optional<QString> baseText;
    Candidate candidate;
    QString afterCaption;
    QList<Chip> chips;
    bool allSuggestionsApplied = false;
    std::optional<QString> why;
    std::optional<Confirmation> confirmation;
    bool operator==(const Screen&) const = default;
};
Screen screen(const WorkspaceState& state);

} // namespace WorkshopScreenPresentation
} // namespace scrivlet
