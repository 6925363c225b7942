/*
 * Turns the effects that requests produce into calls on the clipboard, the history, the run log
 * and the provider registry. The returned executor looks at which kind of effect it was handed and
 * passes it to the matching target, rewording run sources and sign-in failures on the way. A
 * target that is absent or already destroyed makes its effect a no-op.
 */
#include "services/workspace/WorkspaceState.h"

#include "services/ProviderRegistry.h"
#include "stores/HistoryStore.h"
#include "stores/VerdictStore.h"

namespace scrivlet {

namespace {

// The run log names the screen, not the session action.
QString runLogSource(const QString& source)
{
    // Two session names are translated and others pass through: a run from "splitTests" is logged
    // as "test", one from "coach" as "workshop".
    if (source == u"splitTests") {
        return QStringLiteral("test");
    }
    if (source == u"coach") {
        return QStringLiteral("workshop");
    }
    return source;
}

QString authenticationDetail(const QString& providerID)
{
    // An identifier that matches no provider stands in for the program name, and the command falls
    // back to a plain "login".
    const std::optional<Provider> provider = Provider::byID(providerID);
    return (provider ? provider->binaryName : providerID) + QStringLiteral(": authentication rejected. Run `")
        + (provider ? provider->loginCommand : QStringLiteral("login")) + QStringLiteral("` to re-authenticate.");
}

} // namespace

WorkspaceEffectExecutor WorkspaceState::productionWorkspaceEffects(ProviderRegistry& registry,
                                                                   VerdictStore& verdictStore,
                                                                   HistoryStore* historyStore,
                                                                   std::function<void(const QString&)> clipboardWriter)
{
    // QPointer turns null when its object is destroyed, so the executor can outlive the registry
    // and the stores; each use below tests the pointer first. The writer is captured by value for
    // the same reason.
    const QPointer<ProviderRegistry> weakRegistry(&registry);
    const QPointer<VerdictStore> weakVerdicts(&verdictStore);
    const QPointer<HistoryStore> weakHistory(historyStore);
    return [weakRegistry, weakVerdicts, weakHistory, clipboardWriter](const WorkspaceEffect& effect) {
        if (const auto* copy = std::get_if<WorkspaceEffects::Clipboard>(&effect)) {
            if (clipboardWriter) {
                clipboardWriter(copy->text);
            }
        } else if (const auto* automatic = std::get_if<WorkspaceEffects::AutomaticClipboard>(&effect)) {
            if (clipboardWriter) {
                clipboardWriter(automatic->text);
            }
        } else if (const auto* history = std::get_if<WorkspaceEffects::ImprovementHistory>(&effect)) {
            const auto& instruction = history->submission.instruction;
            // Without an instruction nothing is recorded, as both the stub and its response need
            // the instruction's identifier. The stub comes first because its identifier ties the
            // response to it.
            if (weakHistory && instruction) {
                const Uuid stubID = weakHistory->beginStub(history->submission.text, instruction->id, std::nullopt);
                weakHistory->appendResponse(stubID, history->text, instruction->id, instruction->text,
                                            history->durationMs);
            }
        } else if (const auto* run = std::get_if<WorkspaceEffects::ProviderRun>(&effect)) {
            if (weakVerdicts) {
                // The effect is const, so the source is rewritten on a copy of the record.
                ProviderRunRecord record = run->record;
                record.source = runLogSource(record.source);
                weakVerdicts->recordRun(record);
            }
        } else if (const auto* verdict = std::get_if<WorkspaceEffects::Verdict>(&effect)) {
            if (weakVerdicts) {
                weakVerdicts->recordVerdict(verdict->record);
            }
        } else if (const auto* health = std::get_if<WorkspaceEffects::ProviderHealth>(&effect)) {
            if (!weakRegistry) {
                return;
            }
            if (health->health == WorkspaceProviderHealth::Healthy) {
                weakRegistry->markHealthy(health->providerID, health->identity);
            } else {
                weakRegistry->markAuthExpired(health->providerID, health->identity,
                                              authenticationDetail(health->providerID));
            }
        }
    };
}

} // namespace scrivlet
