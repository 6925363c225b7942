#pragma once

#include "models/providers/Provider.h"
#include "models/session/PromptSession.h"
#include "models/workspace/WorkspaceResults.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace scrivlet {

class WorkspaceState;

// What the Compare screen shows and allows, worked out from the Workspace
// state without any widget.
namespace CompareScreenPresentation {

// Why Run All is disabled, in the order the gate tests them.
enum class RunAllBlock {
    Running,
    ProviderCheckPending,
    TooFewProviders,
    BlankPrompt,
    Terminating,
    SessionOpenPending,
    RevisionReplacementPending,
};

// The first reason that holds; none when Run All may be pressed.
std::optional<RunAllBlock> runAllBlock(const WorkspaceState& state);
bool runAllDisabled(const WorkspaceState& state);
// "Running…" during a batch, else the button's title with its shortcut in Linux key names.
QString runAllTitle(const WorkspaceState& state);

// The registry knows the agent and its credentials have expired.
bool isAuthExpired(const WorkspaceState& state, const QString& providerID);

// One agent's chip in the controls row.
struct Chip {
    Provider provider;
    bool selected = false;
    bool authExpired = false;
    QString helpText;  // empty unless its credentials have expired
    bool operator==(const Chip&) const = default;
};
// One chip per visible agent, in the registry's order.
QList<Chip> chips(const WorkspaceState& state);

// "median 4.0s on your machine", or "no runs yet on your machine" without a median.
QString medianCaption(std::optional<std::int64_t> medianDurationMs);

// A stand-in column while the board holds no batch.
struct Placeholder {
    Provider provider;
    QString medianCaption;
    bool operator==(const Placeholder&) const = default;
};

// One result of the shown batch as its column draws it.
struct ResultColumn {
    SessionResult result;
    QString providerName;
    std::optional<QString> providerID;  // none without a provider snapshot
    bool preferred = false;
    bool glows = false;                  // completed
    std::optional<QString> durationText;
    bool showsRunningBars = false;       // running without output yet
    // The failure panel: a failed result whose live or restored outcome failed.
    std::optional<QString> failureMessage;
    bool failureIsAuth = false;
    bool showsActions = false;
    bool showsPreferredMark = false;
    bool showsPreferButton = false;
    bool preferEnabled = false;
    bool showsCopy = false;
    QString copyLabel;
    bool showsSaveAsPrompt = false;
    bool operator==(const ResultColumn&) const = default;
};

struct Board {
    enum class Kind { Results, Pruned, Placeholders };
    Kind kind = Kind::Placeholders;
    int columns = 1;  // 1 to 3
    QList<ResultColumn> results;
    QList<Placeholder> placeholders;
    bool operator==(const Board&) const = default;
};

// The number of columns: the shown results, else the selected agents, within 1 to 3.
int columnCount(const WorkspaceState& state);
Board board(const WorkspaceState& state);

// The provenance line shows while the board has outcomes or results.
bool showsProvenance(const WorkspaceState& state);
WorkspaceSubmissionProvenance provenance(const WorkspaceState& state);

// "● auth expired" or "● failed".
QString failureBadge(bool isAuth);

// The sentence under the board, by the first of its four cases that holds.
QString footnoteText(const WorkspaceState& state);

// A run of an output's text, in UTF-16 positions.
struct LineRange {
    qsizetype start = 0;
    qsizetype length = 0;
    bool operator==(const LineRange&) const = default;
};
// The output's lines: every newline character (LF, VT, FF, CR, NEL, LS, PS)
// ends one, so CR LF leaves an empty line between them.
QList<LineRange> outputLines(QStringView output);
// The lines of `output` that `distinctive` holds exactly, in order.
QList<LineRange> distinctiveRanges(QStringView output, const QSet<QString>& distinctive);

} // namespace CompareScreenPresentation

} // namespace scrivlet
