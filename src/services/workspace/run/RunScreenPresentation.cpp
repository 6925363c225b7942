/*
 * Answers the Run screen's yes-or-no questions and words its labels through free functions that
 * keep nothing between calls. The gates read the Workspace state and build on one another:
 * runDisabled() includes submissionDisabled(), so whatever blocks a submission blocks a Run as
 * well. showsOutputCard() is also consulted by the improvement card, which stays empty rather than
 * show a lone provenance beside a Run's card. The wording functions do not take the state.
 */
#include "services/workspace/run/RunScreenPresentation.h"

#include "foundation/Text.h"
#include "models/common/PlatformWording.h"
#include "models/workspace/WorkspaceLabels.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/session/SessionState.h"
#include "stores/RecipeStore.h"

#include <algorithm>

namespace scrivlet::RunScreenPresentation {

bool submissionDisabled(const WorkspaceState& state)
{
    // The blank test looks at the ends only, so a large prompt costs nothing here.
    return text::isBlank(state.prompt()) || state.isTerminating() || state.sessionState().pendingSessionOpen().has_value()
        || state.requests().pendingRevisionReplacement().has_value();
}

bool runDisabled(const WorkspaceState& state)
{
    return state.run().isRunning() || submissionDisabled(state) || state.providerCheckNotice().has_value();
}

bool showsOutputCard(const WorkspaceState& state)
{
    // Either condition is enough: a phase other than idle shows the card before a result exists,
    // and a visible result keeps it while the phase is idle.
    return state.run().runPhase().kind != RunPhase::Kind::Idle || !state.requests().visibleResults(SessionAction::Run).isEmpty();
}

bool showsMissingResultNote(const WorkspaceState& state)
{
    return state.requests().visibleSubmissionIsMissing(SessionAction::Run);
}

bool offersSaveAsPrompt(const WorkspaceState& state, const SessionResult& result)
{
    return !result.output.isEmpty() && state.recipeStore().acceptsSaves();
}

bool offersSaveAsRecipe(const WorkspaceState& state)
{
    return state.recipeStore().acceptsSaves();
}

QString revisionLabel(std::uint64_t editRevision)
{
    return QStringLiteral("Editable revision \u00B7 ") + QString::number(editRevision);
}

QString editRejectionNotice(SessionInputIssue issue)
{
    if (issue == SessionInputIssue::PromptTooLarge) {
        return QStringLiteral("Prompt exceeds the 256 KiB limit. Your previous revision is unchanged.");
    }
    return QStringLiteral("This edit could not be accepted. Your previous revision is unchanged.");
}

QString providerMenuMeta(const ProviderStatus& status, const QString& effectiveProviderID,
                         std::optional<std::int64_t> medianDurationMs)
{
    // The order of the tests decides the caption: a selected provider whose sign-in has expired
    // reads "auth expired", not "selected". A median of 0 still counts as a value; only an absent
    // one reads "no runs yet".
    if (status.health.kind() == ProviderHealth::Kind::AuthExpired) {
        return QStringLiteral("auth expired");
    }
    if (status.provider.id == effectiveProviderID) {
        return QStringLiteral("selected");
    }
    if (!medianDurationMs) {
        return QStringLiteral("no runs yet");
    }
    return QStringLiteral("median ") + WorkspaceFormat::seconds(*medianDurationMs);
}

QString providerMenuKeyHint(qsizetype index)
{
    return linuxKeyGlyphs(QString(QStringLiteral("\u2318") + QString::number(index + 1)));
}

QString composerHint()
{
    return linuxKeyGlyphs(u"\u2318\u21A9 Run \u00B7 \u21E7\u2318\u21A9 Run All in Compare");
}

bool offersReconnect(const QString& failureMessage)
{
    // The decision rests on the message text, in any letter case, so rewording a failure message
    // can add or remove the offer.
    return failureMessage.contains(QStringLiteral("authentication"), Qt::CaseInsensitive);
}

QString previewColumnHint(const QString& changeLabel, const QList<qsizetype>& changedIndexes)
{
    if (changedIndexes.isEmpty()) {
        return QStringLiteral("No ") + changeLabel.toLower() + QStringLiteral(" lines.");
    }
    // The caller's list is const, so a copy is sorted. Indexes 4 and 1 become 1 and 4, shown as
    // "2, 5"; a repeated index would be listed twice.
    QList<qsizetype> sorted = changedIndexes;
    std::sort(sorted.begin(), sorted.end());
    QStringList numbers;
    numbers.reserve(sorted.size());
    for (const qsizetype index : sorted) {
        numbers << QString::number(index + 1);
    }
    return changeLabel + QStringLiteral(" lines: ") + numbers.join(QStringLiteral(", ")) + QLatin1Char('.');
}

} // namespace scrivlet::RunScreenPresentation
