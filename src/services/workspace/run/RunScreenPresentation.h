#pragma once

#include "models/providers/Provider.h"
#include "models/session/PromptSession.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace scrivlet {

class VerdictStore;
class WorkspaceState;

// What the Run screen shows and allows, worked out from the Workspace state
// without any widget, so each rule is tested on its own.
namespace RunScreenPresentation {

// No Improve, Run or Compare may start: the prompt is blank, the Workspace is
// quitting, or a session open or a revision replacement waits for an answer.
// The phases and the provider check do not enter into it.
bool submissionDisabled(const WorkspaceState& state);

// The gate of "Run" and "Run Current Revision Again": a Run in flight, the
// submission gate, or agent availability not known yet.
bool runDisabled(const WorkspaceState& state);

// The output card stands unless no Run ever ran for the shown submission.
bool showsOutputCard(const WorkspaceState& state);
// The card's note that the result's attribution is unavailable: only for a
// Run that was submitted and whose submission the session no longer holds,
// never under a Run refused before anything was submitted.
bool showsMissingResultNote(const WorkspaceState& state);

// "Save as Prompt" under a Run result: any output, while the library can
// take a save.
bool offersSaveAsPrompt(const WorkspaceState& state, const SessionResult& result);
// "Save as Recipe" saves into the library: only while it can take a save.
bool offersSaveAsRecipe(const WorkspaceState& state);

// "Editable revision · N".
QString revisionLabel(std::uint64_t editRevision);

// The sentence under the composer after a refused edit.
QString editRejectionNotice(SessionInputIssue issue);

// The caption of a provider menu row: "auth expired", "selected", "no runs
// yet" or "median 2.3s".
QString providerMenuMeta(const ProviderStatus& status, const QString& effectiveProviderID,
                         std::optional<std::int64_t> medianDurationMs);

// The key hint of the row at `index` (from 0): "Ctrl+1" and on.
QString providerMenuKeyHint(qsizetype index);

// The footer's shortcut hint, in Linux key names.
QString composerHint();

// Whether a failed Run offers "Reconnect": its message names authentication.
bool offersReconnect(const QString& failureMessage);

// A preview column's hint for screen readers: "No removed lines." or
// "Added lines: 2, 5." (line numbers from 1, ascending).
QString previewColumnHint(const QString& changeLabel, const QList<qsizetype>& changedIndexes);

} // namespace RunScreenPresentation

} // namespace scrivlet
