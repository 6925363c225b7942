/*
 * Turns the installed agents into menu rows and routes the clicks on them. The rows are computed
 * once, in the call to the base constructor, so an open menu does not follow later changes by
 * itself. A click on a usable agent goes to the Run state as the new choice; an agent with an
 * expired login and the footer link both close the menu and switch to the Providers screen. The
 * handlers do nothing once either state has gone.
 */
#include "views/workspace/run/RunProviderMenu.h"

#include "components/PlainText.h"
#include "components/StyledButton.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/run/RunScreenPresentation.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/run/RunState.h"
#include "stores/VerdictStore.h"

#include <QPointer>

#include <vector>

namespace scrivlet {

namespace {

// The installed agents as the menu lists them, the effective one selected.
std::vector<ProviderPickerEntry> runProviderMenuEntries(const RunState& run, const WorkspaceState& state)
{
    // Read once and used for both the selection mark and the meta text, so the two agree within
    // one menu.
    const QString effectiveID = run.effectiveRunProvider().id;
    const std::vector<ProviderStatus> installed = state.registry().installedStatuses();
    std::vector<ProviderPickerEntry> entries;
    // Counts by index because the key hint comes from the row's position, starting at 0; filtering
    // or sorting the rows here would shift the hints.
    for (std::size_t index = 0; index < installed.size(); ++index) {
        const ProviderStatus& status = installed[index];
        // Only an expired login marks a row as broken; an agent with another health problem can
        // still be chosen. A row can be selected and broken at once.
        entries.push_back(ProviderPickerEntry{
            .providerID = status.provider.id,
            .name = status.provider.name,
            .dotHex = status.provider.colorHex,
            .isSelected = status.provider.id == effectiveID,
            .isBroken = status.health.kind() == ProviderHealth::Kind::AuthExpired,
            .meta = RunScreenPresentation::providerMenuMeta(
                status, effectiveID, state.verdictStore().medianDurationMs(status.provider.id)),
            .keyHint = RunScreenPresentation::providerMenuKeyHint(static_cast<qsizetype>(index)),
        });
    }
    return entries;
}

} // namespace

ProviderPickerButton* makeRunProviderPicker(QWidget* parent)
{
    auto* picker = new ProviderPickerButton(ProviderPickerStyle::Capsule, QStringLiteral("Run provider: "), parent);
    picker->setObjectName(QStringLiteral("runProviderPicker"));
    setPlainToolTip(*picker, QStringLiteral("For this prompt. Editing the prompt clears this choice."));
    return picker;
}

ProviderMenu::ProviderMenu(RunState& run, WorkspaceState& state, QWidget* parent)
    : ProviderPickerMenu(ProviderPickerStyle::Capsule, runProviderMenuEntries(run, state), parent)
{
    setObjectName(QStringLiteral("providerMenu"));
    addHeading(QStringLiteral("For this prompt"), QStringLiteral("Editing the prompt clears this choice."));
    // Guarded pointers turn null when their object is deleted, which the handlers check before
    // use.
    const QPointer<RunState> runTarget(&run);
    const QPointer<WorkspaceState> target(&state);
    connect(this, &ProviderPickerMenu::chosen, this, [runTarget, target](const ProviderPickerEntry& entry) {
        if (!runTarget || !target) {
            return;
        }
        // An agent whose login expired is not chosen: the way leads to Providers.
        if (entry.isBroken) {
            runTarget->setProviderMenuOpen(false);
            target->setScreen(WorkspaceScreen::Providers);
            return;
        }
        // Safe to dereference because `runProviderMenuEntries` fills in `providerID` for each row.
        runTarget->selectProvider(*entry.providerID);
    });
    StyledButton* manage = addFooterLink(QStringLiteral("Manage providers \u2192"));
    manage->setObjectName(QStringLiteral("providerMenuManage"));
    connect(manage, &QAbstractButton::clicked, this, [runTarget, target] {
        if (runTarget && target) {
            runTarget->setProviderMenuOpen(false);
            target->setScreen(WorkspaceScreen::Providers);
        }
    });
}

} // namespace scrivlet
