#pragma once

#include "foundation/Date.h"
#include "foundation/Uuid.h"
#include "models/providers/Provider.h"
#include "models/session/PromptSession.h"
#include "models/workspace/WorkspaceResults.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace scrivlet {

class WorkspaceState;

// The two fixed slots of a split test.
enum class SplitSlot { A, B };

// "A" or "B".
QString slotLetter(SplitSlot slot);

// What the Split Tests screen shows and allows, worked out from the Workspace
// state without any widget.
namespace SplitTestsPresentation {

// Why no split test may start now, in the order the gate tests them.
enum class StartBlock {
    BlankPrompt,
    Terminating,
    SessionOpenPending,
    ProviderCheckPending,
    RevisionReplacementPending,
    SlotARunning,
    SlotBRunning,
};

// The first reason that holds; none when a test may start.
std::optional<StartBlock> startBlock(const WorkspaceState& state);
bool submissionDisabled(const WorkspaceState& state);
// "Run Split Test" and the judging re-run: the gate, or the same agent in both slots.
bool runDisabled(const WorkspaceState& state);
// "New split test": quitting, an open or a replacement waiting, or a slot running.
bool newTestDisabled(const WorkspaceState& state);

// The agent a slot shows: its pick, else the first (A) or second (B) core agent.
Provider setupProvider(const WorkspaceState& state, SplitSlot slot);

// What a slot's provider button shows: the agent it holds, or, once the
// availability check has found that agent missing, no agent and why.
struct PickerLabel {
    std::optional<Provider> provider;
    QString text;
    bool operator==(const PickerLabel&) const = default;
};

PickerLabel pickerLabel(const WorkspaceState& state, SplitSlot slot);

struct MenuRow {
    Provider provider;
    bool isCurrent = false;
    bool operator==(const MenuRow&) const = default;
};

// The installed agents a slot may pick, in the registry's order, less the
// other slot's agent.
QList<MenuRow> menuRows(const WorkspaceState& state, SplitSlot slot);
// Why a slot's menu has no rows, and where to install an agent; none while it has some.
std::optional<QString> emptyMenuText(const WorkspaceState& state, SplitSlot slot);

// The verdict's agents, the winner first, then the losers as stored, joined by " vs ".
QString pairText(const WorkspaceVerdict& verdict);

// One line of the history, without its age, which is read when it is drawn.
struct HistoryRow {
    Uuid id;
    QString taskLabel;
    QString pairText;
    bool blind = false;
    std::optional<QString> winnerName;  // none for a tie
    Date createdAt;
    bool operator==(const HistoryRow&) const = default;
};

HistoryRow historyRow(const WorkspaceVerdict& verdict);
QList<HistoryRow> historyRows(const WorkspaceState& state);

// "Current editable revision · N".
QString revisionLabel(std::uint64_t editRevision);

// The shown test's retained result of a slot: the first or second visible result.
std::optional<SessionResult> retainedResult(const WorkspaceState& state, SplitSlot slot);
// The name recorded on that result, never the live pick.
QString acceptedProviderLabel(const WorkspaceState& state, SplitSlot slot);

// The reveal banner's sentence; empty before a verdict.
QString revealText(const WorkspaceState& state);

// One slot's card in the judging section.
struct JudgingColumn {
    SplitSlot slot = SplitSlot::A;
    bool hidden = false;   // names withheld: a blind test before its verdict
    bool winner = false;
    bool dimmed = false;   // the other slot won
    // The capsule's "Output A" while hidden, else the badge: the name, and
    // " — was A" once judged.
    QString headerText;
    // What assistive tools read for the output: "Output A" while hidden,
    // else the agent's output.
    QString outputName;
    std::optional<QString> durationText;  // only after a verdict, for a done outcome
    std::optional<SessionResult> result;
    // A failed result whose live outcome failed: its sentence, naming the
    // slot ("Output B failed (exit 1).") while the labels are hidden.
    std::optional<QString> failureMessage;
    bool showsJudgeButton = false;
    bool judgeEnabled = false;
    bool operator==(const JudgingColumn&) const = default;
};

struct Judging {
    WorkspaceSubmissionProvenance provenance;
    std::optional<QString> verdictSlot;
    QString revealText;
    bool showsFailureBanner = false;
    bool rerunDisabled = false;
    bool showsTieButton = false;
    bool tieEnabled = false;
    bool showsDisplayOnlyNote = false;
    JudgingColumn a;
    JudgingColumn b;
    bool operator==(const Judging&) const = default;
};

JudgingColumn judgingColumn(const WorkspaceState& state, SplitSlot slot);
Judging judging(const WorkspaceState& state);

} // namespace SplitTestsPresentation

} // namespace scrivlet
