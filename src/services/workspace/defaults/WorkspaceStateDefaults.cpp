/*
 * Changes and saves the per-task default providers, the per-task auto-apply flags and the active
 * provider, and handles the suggested default. A change goes through assign with its Field first,
 * then into the settings store, and last into a toast that also reports the store's save state.
 * The task maps are edited as copies and assigned whole. Suggestions come from the verdict store
 * and are filtered by one remembered dismissal key. Entry points that change state or read the
 * suggestion require the main thread.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "models/workspace/WorkspaceLabels.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"

namespace scrivlet {

namespace {

// Built from task and provider only, so a change in the suggestion's win counts leaves the key the
// same and a dismissal still holds.
QString suggestionKey(const verdictstats::SuggestedDefault& suggestion)
{
    return rawValue(suggestion.task) + QLatin1Char(':') + suggestion.providerID;
}

} // namespace

const StorageHealth& WorkspaceState::settingsStorageHealth() const
{
    return settingsStore_.storageHealth();
}

QString WorkspaceState::preferenceFeedback() const
{
    switch (settingsStore_.storageHealth().state().kind()) {
    // Saving and Failed both say the change applies for this session, because the callers update
    // the members in memory before the toast is shown.
    case StorageHealth::State::Kind::Saved: return QStringLiteral("saved");
    case StorageHealth::State::Kind::Saving: return QStringLiteral("applied for this session \u00b7 saving\u2026");
    case StorageHealth::State::Kind::Failed:
        return QStringLiteral("applied for this session \u00b7 some changes were not saved");
    }
    return QStringLiteral("saved");
}

void WorkspaceState::showPreferenceToast(const QString& change)
{
    // The text is passed as a callable, so preferenceFeedback reads the storage state when the
    // text is asked for, not when the toast is requested. The change text is captured by value
    // because the reference may not outlive this call.
    showSaveToast(SavingStore::Settings,
                  [this, change] { return change + QStringLiteral(" \u00b7 ") + preferenceFeedback(); },
                  WorkspaceToasts::Kind::Info);
}

// Rebuilds both stored maps in full from the members, so a task erased by setDefault also
// disappears from the settings. It has to run after assign, or the old values would be written.
void WorkspaceState::persistDefaults()
{
    QMap<QString, QString> defaults;
    for (const auto& [task, providerID] : taskDefaults_) {
        defaults.insert(rawValue(task), providerID);
    }
    QMap<QString, bool> autoApply;
    for (const auto& [task, on] : taskAutoApply_) {
        autoApply.insert(rawValue(task), on);
    }
    settingsStore_.updateSettings([&](AppSettings& settings) { settings.workspaceTaskDefaults = defaults; });
    settingsStore_.updateSettings([&](AppSettings& settings) { settings.workspaceTaskAutoApply = autoApply; });
}

void WorkspaceState::setOpenDefaultMenu(std::optional<TaskKind> task)
{
    requireMainThread();
    assign(openDefaultMenu_, task, Field::OpenDefaultMenu);
}

void WorkspaceState::setDefault(TaskKind task, const std::optional<QString>& providerID)
{
    requireMainThread();
    std::map<TaskKind, QString> defaults = taskDefaults_;
    if (providerID) {
        defaults[task] = *providerID;
    } else {
        // Clearing removes the entry instead of storing an empty id, so a task without a default
        // is simply absent from the map.
        defaults.erase(task);
    }
    assign(taskDefaults_, std::move(defaults), Field::TaskDefaults);
    assign(openDefaultMenu_, std::optional<TaskKind>(), Field::OpenDefaultMenu);
    persistDefaults();
    const std::optional<Provider> provider = providerID ? Provider::byID(*providerID) : std::nullopt;
    const QString change = provider ? displayName(task) + QStringLiteral(" default \u2192 ") + provider->name
                                    : displayName(task) + QStringLiteral(" default cleared");
    showPreferenceToast(change);
}

void WorkspaceState::toggleAutoApply(TaskKind task)
{
    requireMainThread();
    std::map<TaskKind, bool> autoApply = taskAutoApply_;
    const auto entry = autoApply.find(task);
    // A task without an entry counts as off, so the first toggle stores true; later toggles invert
    // the stored flag, giving absent, true, false, true.
    const bool on = entry == autoApply.end() ? true : !entry->second;
    autoApply[task] = on;
    assign(taskAutoApply_, std::move(autoApply), Field::TaskAutoApply);
    persistDefaults();
    showPreferenceToast(displayName(task) + QStringLiteral(" auto-apply ")
                        + (on ? QStringLiteral("on") : QStringLiteral("off")));
}

std::optional<verdictstats::SuggestedDefault> WorkspaceState::currentSuggestion() const
{
    requireMainThread();
    std::optional<verdictstats::SuggestedDefault> suggestion = verdictStore_.suggestedDefault(taskDefaults_);
    // Only the latest dismissal is held. Dismissing a second suggestion replaces the key, so the
    // first may appear again if the store still offers it.
    if (!suggestion || dismissedSuggestionKey_ == suggestionKey(*suggestion)) {
        return std::nullopt;
    }
    return suggestion;
}

void WorkspaceState::dismissSuggestion()
{
    requireMainThread();
    // Going through currentSuggestion means that with nothing on offer the earlier key stays in
    // place.
    if (const auto suggestion = currentSuggestion()) {
        assign(dismissedSuggestionKey_, std::optional(suggestionKey(*suggestion)), Field::DismissedSuggestionKey);
    }
}

void WorkspaceState::acceptSuggestion()
{
    requireMainThread();
    const auto suggestion = currentSuggestion();
    // The suggestion is a copy taken before any assign. The toast below uses it again, since the
    // store takes taskDefaults_ as input and might answer differently once that has changed.
    const std::optional<Provider> provider = suggestion ? Provider::byID(suggestion->providerID) : std::nullopt;
    if (!provider) {
        return;
    }
    std::map<TaskKind, QString> defaults = taskDefaults_;
    defaults[suggestion->task] = suggestion->providerID;
    std::map<TaskKind, bool> autoApply = taskAutoApply_;
    autoApply[suggestion->task] = true;
    // Both maps are assigned before the single persistDefaults call, so the new default and its
    // auto-apply flag are saved together.
    assign(taskDefaults_, std::move(defaults), Field::TaskDefaults);
    assign(taskAutoApply_, std::move(autoApply), Field::TaskAutoApply);
    persistDefaults();
    setScreen(WorkspaceScreen::Defaults);
    showPreferenceToast(displayName(suggestion->task) + QStringLiteral(" default \u2192 ") + provider->name
                        + QStringLiteral(" \u00b7 auto-apply on"));
}

void WorkspaceState::makeActive(const QString& providerID)
{
    requireMainThread();
    const std::optional<Provider> provider = Provider::byID(providerID);
    // An id the catalogue does not know changes nothing and shows no toast.
    if (!provider) {
        return;
    }
    assign(activeProviderID_, providerID, Field::ActiveProviderID);
    // Saved here directly because persistDefaults covers only the two task maps.
    settingsStore_.updateSettings([&](AppSettings& settings) { settings.workspaceActiveProviderID = providerID; });
    selectProvider(providerID);
    showPreferenceToast(provider->name + QStringLiteral(" active fallback"));
}

} // namespace scrivlet
