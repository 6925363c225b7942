/*
 * Turns the workspace state into the labels, menu rows and flags of the split test screens. Every
 * function reads a const state and computes its answer anew, so nothing here needs to be kept in
 * step. Setup reads the two chosen provider IDs, while judging reads the submitted run's results
 * and outcomes, so a later choice does not rename a finished column. In a blind test the provider
 * labels are withheld until a verdict exists, and judgingColumn and judging apply that same
 * condition.
 */
#include "services/workspace/splittests/SplitTestsPresentation.h"

#include "models/workspace/WorkspaceLabels.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/splittests/SplitTestsState.h"

#include <QStringBuilder>

#include <algorithm>

namespace scrivlet {

namespace {

bool isRunning(const ProviderOutcome& outcome)
{
    return outcome.kind == ProviderOutcome::Kind::Running;
}

// The catalogue name of an agent, else its id as stored.
QString splitTestAgentName(const QString& id)
{
    const std::optional<Provider> provider = Provider::byID(id);
    return provider ? provider->name : id;
}

const ProviderOutcome& slotOutcome(const WorkspaceState& state, SplitSlot slot)
{
    return slot == SplitSlot::A ? state.splitTests().testOutcomeA() : state.splitTests().testOutcomeB();
}

} // namespace

QString slotLetter(SplitSlot slot)
{
    return slot == SplitSlot::A ? QStringLiteral("A") : QStringLiteral("B");
}

namespace SplitTestsPresentation {

// Gives the first reason that a test cannot start, or nothing if it can. The order decides which
// one is reported: a blank prompt while slot A is running gives BlankPrompt, not SlotARunning.
std::optional<StartBlock> startBlock(const WorkspaceState& state)
{
    if (state.prompt().trimmed().isEmpty()) {
        return StartBlock::BlankPrompt;
    }
    if (state.isTerminating()) {
        return StartBlock::Terminating;
    }
    if (state.sessionState().pendingSessionOpen()) {
        return StartBlock::SessionOpenPending;
    }
    if (state.providerCheckNotice()) {
        return StartBlock::ProviderCheckPending;
    }
    if (state.requests().pendingRevisionReplacement()) {
        return StartBlock::RevisionReplacementPending;
    }
    if (isRunning(state.splitTests().testOutcomeA())) {
        return StartBlock::SlotARunning;
    }
    if (isRunning(state.splitTests().testOutcomeB())) {
        return StartBlock::SlotBRunning;
    }
    return std::nullopt;
}

bool submissionDisabled(const WorkspaceState& state)
{
    return startBlock(state).has_value();
}

// Adds one rule to submissionDisabled: the two slots must hold different provider IDs.
bool runDisabled(const WorkspaceState& state)
{
    return submissionDisabled(state) || state.splitTests().testAID() == state.splitTests().testBID();
}

// Looser than startBlock: a blank prompt or an unfinished provider check does not prevent setting
// up a new test.
bool newTestDisabled(const WorkspaceState& state)
{
    return state.isTerminating() || state.sessionState().pendingSessionOpen() || state.requests().pendingRevisionReplacement()
        || isRunning(state.splitTests().testOutcomeA()) || isRunning(state.splitTests().testOutcomeB());
}

// Resolves a slot's stored ID to a provider. An ID that the catalogue does not know falls back to
// the first core provider for A and the second for B, so the core list needs at least two entries.
Provider setupProvider(const WorkspaceState& state, SplitSlot slot)
{
    const QString& id = slot == SplitSlot::A ? state.splitTests().testAID() : state.splitTests().testBID();
    if (std::optional<Provider> provider = Provider::byID(id)) {
        return *provider;
    }
    return Provider::core().at(slot == SplitSlot::A ? 0 : 1);
}

// Chooses the picker's text. The provider is left empty when the slot's own one is not installed,
// and the text then asks for a choice or says why there is none.
PickerLabel pickerLabel(const WorkspaceState& state, SplitSlot slot)
{
    const Provider provider = setupProvider(state, slot);
    const std::vector<ProviderStatus> installed = state.registry().installedStatuses();
    // Before the first check nothing is known to be missing.
    if (state.providerCheckNotice()
        || std::ranges::any_of(installed, [&](const ProviderStatus& status) { return status.id() == provider.id; })) {
        return {provider, provider.name};
    }
    // A picker names only what can be chosen.
    if (!menuRows(state, slot).isEmpty()) {
        return {std::nullopt, QStringLiteral("Choose a provider")};
    }
    // With one provider installed and already taken by the other slot, the menu has no rows but
    // the installed list is not empty, which gives the second wording.
    return {std::nullopt, installed.empty() ? QStringLiteral("No provider is installed")
                                            : QStringLiteral("No other provider is installed")};
}

// Lists the installed providers except the one stored for the other slot, so one provider cannot
// be picked twice. The current mark follows setupProvider, including its fallback; if that
// provider is not installed, no row is marked.
QList<MenuRow> menuRows(const WorkspaceState& state, SplitSlot slot)
{
    const QString& excluded = slot == SplitSlot::A ? state.splitTests().testBID() : state.splitTests().testAID();
    const QString current = setupProvider(state, slot).id;
    QList<MenuRow> rows;
    for (const ProviderStatus& status : state.registry().installedStatuses()) {
        if (status.id() != excluded) {
            rows.append(MenuRow{status.provider, status.id() == current});
        }
    }
    return rows;
}

// Empty when the menu has rows. Otherwise a provider check notice takes precedence over the two
// wordings for missing providers.
std::optional<QString> emptyMenuText(const WorkspaceState& state, SplitSlot slot)
{
    if (!menuRows(state, slot).isEmpty()) {
        return std::nullopt;
    }
    // Before the first check nothing is known to be missing.
    if (std::optional<QString> notice = state.providerCheckNotice()) {
        return notice;
    }
    return state.registry().installedStatuses().empty()
               ? QStringLiteral("No provider is installed. The Providers screen shows how to install one.")
               : QStringLiteral("No other provider is installed. The Providers screen shows how to install one.");
}

// Puts the winner first, so winner X and loser Y give "X vs Y". Without a winner only the loser
// IDs are joined, in their stored order.
QString pairText(const WorkspaceVerdict& verdict)
{
    QStringList names;
    if (verdict.winnerID) {
        names.append(splitTestAgentName(*verdict.winnerID));
    }
    for (const QString& loser : verdict.loserIDs) {
        names.append(splitTestAgentName(loser));
    }
    return names.join(QStringLiteral(" vs "));
}

HistoryRow historyRow(const WorkspaceVerdict& verdict)
{
    return HistoryRow{
        .id = verdict.id,
        .taskLabel = taskLabel(verdict.task),
        .pairText = pairText(verdict),
        .blind = verdict.blind,
        .winnerName = verdict.winnerID ? std::optional(splitTestAgentName(*verdict.winnerID)) : std::nullopt,
        .createdAt = verdict.createdAt,
    };
}

QList<HistoryRow> historyRows(const WorkspaceState& state)
{
    QList<HistoryRow> rows;
    const std::vector<WorkspaceVerdict> history = state.splitTests().testHistory();
    rows.reserve(static_cast<qsizetype>(history.size()));
    for (const WorkspaceVerdict& verdict : history) {
        rows.append(historyRow(verdict));
    }
    return rows;
}

// Edit revision 7 gives "Current editable revision · 7".
QString revisionLabel(std::uint64_t editRevision)
{
    return QStringLiteral("Current editable revision \u00B7 ") + QString::number(editRevision);
}

// Results are matched to slots by position, the first to A and the second to B. With a single
// visible result, B has none.
std::optional<SessionResult> retainedResult(const WorkspaceState& state, SplitSlot slot)
{
    const QList<SessionResult> results = state.requests().visibleResults(SessionAction::SplitTests);
    const qsizetype index = slot == SplitSlot::A ? 0 : 1;
    if (index < results.size()) {
        return results.at(index);
    }
    return std::nullopt;
}

// Takes the name from the result itself and not from the picker, which may have changed since the
// run.
QString acceptedProviderLabel(const WorkspaceState& state, SplitSlot slot)
{
    const std::optional<SessionResult> result = retainedResult(state, slot);
    return WorkspaceResultPresentation::providerName(result ? result->provider : std::nullopt);
}

// Empty until there is a verdict. For verdict "B" from a blind test it reads "B was", the
// provider, "— +1 for", the task, and then the notes that it is recorded and that labels were
// hidden.
QString revealText(const WorkspaceState& state)
{
    const std::optional<QString>& verdict = state.splitTests().testVerdictSlot();
    if (!verdict) {
        return {};
    }
    const QString task = WorkspaceResultPresentation::taskName(state.requests().visibleSubmission(SessionAction::SplitTests));
    QString suffix = QStringLiteral(" \u00B7 recorded for this session");
    if (state.splitTests().testWasBlind()) {
        suffix += QStringLiteral(" \u00B7 labels hidden");
    }
    // A tie credits neither side, so both providers are named and no point is mentioned.
    if (*verdict == QStringLiteral("tie")) {
        return u"Tie for " % task % u": A was " % acceptedProviderLabel(state, SplitSlot::A) % u", B was "
            % acceptedProviderLabel(state, SplitSlot::B) % suffix;
    }
    const SplitSlot slot = *verdict == QStringLiteral("A") ? SplitSlot::A : SplitSlot::B;
    return *verdict % u" was " % acceptedProviderLabel(state, slot) % u" \u2014 +1 for " % task % suffix;
}

// Builds one column of the judging view from the verdict, the slot's outcome and its retained
// result. The header is settled first, because the failure text of a hidden column reuses it.
JudgingColumn judgingColumn(const WorkspaceState& state, SplitSlot slot)
{
    const std::optional<QString>& verdict = state.splitTests().testVerdictSlot();
    const QString letter = slotLetter(slot);
    const ProviderOutcome& outcome = slotOutcome(state, slot);
    JudgingColumn column;
    column.slot = slot;
    column.hidden = state.splitTests().testWasBlind() && !verdict;
    // An empty verdict equals no letter, so without a verdict neither column wins. Verdict "A"
    // makes A the winner and dims B, while "tie" does neither to either column.
    column.winner = verdict == letter;
    column.dimmed = verdict && *verdict != letter && *verdict != QStringLiteral("tie");
    if (column.hidden) {
        column.headerText = QStringLiteral("Output ") + letter;
        column.outputName = column.headerText;
    } else {
        column.headerText = acceptedProviderLabel(state, slot);
        column.outputName = QStringLiteral("Output of ") + column.headerText;
        // After a verdict the name also carries its letter, such as the provider's name followed
        // by "— was A", to link it to what was judged.
        if (verdict) {
            column.headerText += QStringLiteral(" \u2014 was ") + letter;
        }
    }
    // The time appears only after a verdict, in open tests as well as blind ones; a blind test
    // also says that it was disclosed late.
    if (verdict && outcome.kind == ProviderOutcome::Kind::Done) {
        QString duration = WorkspaceFormat::seconds(outcome.durationMs);
        if (state.splitTests().testWasBlind()) {
            duration += QStringLiteral(" \u00B7 disclosed after verdict");
        }
        column.durationText = duration;
    }
    column.result = retainedResult(state, slot);
    // Both the retained result and the slot's present outcome must be failures before a message is
    // taken from the outcome.
    if (column.result && column.result->status == SessionResultStatus::Failed
        && outcome.kind == ProviderOutcome::Kind::Failed) {
        // While the labels are hidden the failure names the slot, never the agent.
        column.failureMessage = column.hidden && outcome.failure ? outcome.failure->sentenceWithoutToolReason(column.headerText)
                                                                 : outcome.message;
    }
    // Visibility and enabling are separate: a finished test that cannot be judged still shows its
    // button, but disabled.
    column.showsJudgeButton = state.splitTests().testReady() && !verdict;
    column.judgeEnabled = column.showsJudgeButton && state.splitTests().canJudgeTest();
    return column;
}

// Collects what the judging view shows for both slots. The provenance sets the submitted run
// beside the current session and edit revision; with no session the ID is empty and the revision
// is 0.
Judging judging(const WorkspaceState& state)
{
    const std::optional<QString>& verdict = state.splitTests().testVerdictSlot();
    const std::optional<PromptSession>& session = state.session();
    Judging shown;
    shown.provenance = WorkspaceSubmissionProvenance{
        .submission = state.requests().visibleSubmission(SessionAction::SplitTests),
        .results = state.requests().visibleResults(SessionAction::SplitTests),
        .currentSessionID = session ? std::optional(session->sessionID) : std::nullopt,
        .currentRevision = session ? session->editRevision : 0,
        .hidesProviders = state.splitTests().testWasBlind() && !verdict,
    };
    shown.verdictSlot = verdict;
    shown.revealText = revealText(state);
    // A recorded verdict removes the banner, even if the test counts as failed.
    shown.showsFailureBanner = state.splitTests().testFailed() && !verdict;
    shown.rerunDisabled = runDisabled(state);
    shown.showsTieButton = state.splitTests().testReady() && !verdict;
    shown.tieEnabled = shown.showsTieButton && state.splitTests().canJudgeTest();
    // Does not depend on testReady, so the note also shows for a test that is not ready, as long
    // as it cannot be judged and has no verdict.
    shown.showsDisplayOnlyNote = !state.splitTests().canJudgeTest() && !verdict;
    shown.a = judgingColumn(state, SplitSlot::A);
    shown.b = judgingColumn(state, SplitSlot::B);
    return shown;
}

} // namespace SplitTestsPresentation

} // namespace scrivlet
