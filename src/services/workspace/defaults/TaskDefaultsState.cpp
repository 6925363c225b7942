/*
 * Holds the saved default and the auto-apply flag of each task as two maps, loaded from the
 * settings when the object is built. A change edits a copy of a map, assigns it so that the signal
 * goes out, then has persistDefaults write both maps and shows a toast. The assignment has to come
 * before the write, because persistDefaults reads the members. Suggestions come from the verdict
 * store and pass through currentSuggestion, which dismissing and accepting also use, so a
 * dismissed one can't be accepted.
 */
#include "services/workspace/defaults/TaskDefaultsState.h"

#include "foundation/MainThread.h"
#include "models/workspace/WorkspaceLabels.h"
#include "services/workspace/WorkspaceState.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"

namespace scrivlet {

namespace {

// Joins task and provider, so after a dismissal another provider can still be suggested for the
// same task. One key is kept at a time: a later dismissal replaces the earlier one.
QString suggestionKey(const verdictstats::SuggestedDefault& suggestion)
{
    return rawValue(suggestion.task) + QLatin1Char(':') + suggestion.providerID;
}

// The entries of a settings map whose keys name a task kind; others are dropped.
template <class Value>
std::map<TaskKind, Value> byTaskKind(const std::optional<QMap<QString, Value>>& stored)
{
    std::map<TaskKind, Value> entries;
    if (!stored) {
        return entries;
    }
    // An entry dropped here also leaves the settings at the next change, since persistDefaults
    // replaces the stored map whole.
    for (auto entry = stored->cbegin(); entry != stored->cend(); ++entry) {
        if (const auto kind = taskKindFromRawValue(entry.key())) {
            entries.emplace(*kind, entry.value());
        }
    }
    return entries;
}

} // namespace

// Reads the settings through the owner, whose settings store must therefore be usable by now. The
// maps are set directly, without a signal, as nothing can be connected to an object still being
// built.
TaskDefaultsState::TaskDefaultsState(WorkspaceState& owner) : owner_(owner)
{
    const AppSettings& settings = owner_.settingsStore().settings();
    taskDefaults_ = byTaskKind(settings.workspaceTaskDefaults);
    taskAutoApply_ = byTaskKind(settings.workspaceTaskAutoApply);
}

// Writes both maps even when one changed. An empty map is stored as an empty map, not as an absent
// setting; byTaskKind reads the two alike.
void TaskDefaultsState::persistDefaults()
{
    QMap<QString, QString> defaults;
    for (const auto& [task, providerID] : taskDefaults_) {
        defaults.insert(rawValue(task), providerID);
    }
    QMap<QString, bool> autoApply;
    for (const auto& [task, on] : taskAutoApply_) {
        autoApply.insert(rawValue(task), on);
    }
    SettingsStore& settingsStore = owner_.settingsStore();
    settingsStore.updateSettings([&](AppSettings& settings) { settings.workspaceTaskDefaults = defaults; });
    settingsStore.updateSettings([&](AppSettings& settings) { settings.workspaceTaskAutoApply = autoApply; });
}

void TaskDefaultsState::setOpenDefaultMenu(std::optional<TaskKind> task)
{
    requireMainThread();
    assign(openDefaultMenu_, task, Field::OpenDefaultMenu);
}

void TaskDefaultsState::setDefault(TaskKind task, const std::optional<QString>& providerID)
{
    requireMainThread();
    std::map<TaskKind, QString> defaults = taskDefaults_;
    if (providerID) {
        defaults[task] = *providerID;
    } else {
        // Erased rather than set to an empty id, so a missing entry is the one form of "no
        // default".
        defaults.erase(task);
    }
    assign(taskDefaults_, std::move(defaults), Field::TaskDefaults);
    // Making a choice closes the menu, also when it is the choice already saved.
    assign(openDefaultMenu_, std::optional<TaskKind>(), Field::OpenDefaultMenu);
    persistDefaults();
    const std::optional<Provider> provider = providerID ? Provider::byID(*providerID) : std::nullopt;
    const QString change = provider ? displayName(task) + QStringLiteral(" default \u2192 ") + provider->name
                                    : displayName(task) + QStringLiteral(" default cleared");
    owner_.toasts_.showPreferenceToast(change);
}

void TaskDefaultsState::toggleAutoApply(TaskKind task)
{
    requireMainThread();
    std::map<TaskKind, bool> autoApply = taskAutoApply_;
    const auto entry = autoApply.find(task);
    // A missing entry counts as off, so the first flip stores on. The flag is independent of the
    // default: it can be switched for a task that has none.
    const bool on = entry == autoApply.end() ? true : !entry->second;
    autoApply[task] = on;
    assign(taskAutoApply_, std::move(autoApply), Field::TaskAutoApply);
    persistDefaults();
    owner_.toasts_.showPreferenceToast(displayName(task) + QStringLiteral(" auto-apply ")
                               + (on ? QStringLiteral("on") : QStringLiteral("off")));
}

std::optional<verdictstats::SuggestedDefault> TaskDefaultsState::currentSuggestion() const
{
    requireMainThread();
    std::optional<verdictstats::SuggestedDefault> suggestion = owner_.verdictStore().suggestedDefault(taskDefaults());
    // Before any dismissal the stored key is empty and equals no suggestion's key, so nothing is
    // held back.
    if (!suggestion || dismissedSuggestionKey() == suggestionKey(*suggestion)) {
        return std::nullopt;
    }
    return suggestion;
}

void TaskDefaultsState::dismissSuggestion()
{
    requireMainThread();
    // Without a current suggestion the earlier dismissed key stays as it was.
    if (const auto suggestion = currentSuggestion()) {
        assign(dismissedSuggestionKey_, std::optional(suggestionKey(*suggestion)), Field::DismissedSuggestionKey);
    }
}

void TaskDefaultsState::acceptSuggestion()
{
    requireMainThread();
    // Held as a copy for the whole method: once the default is assigned, asking again could give a
    // different suggestion or none.
    const auto suggestion = currentSuggestion();
    const std::optional<Provider> provider = suggestion ? Provider::byID(suggestion->providerID) : std::nullopt;
    // Also covers a suggested provider the catalogue does not know; then neither map changes.
    if (!provider) {
        return;
    }
    std::map<TaskKind, QString> defaults = taskDefaults_;
    defaults[suggestion->task] = suggestion->providerID;
    std::map<TaskKind, bool> autoApply = taskAutoApply_;
    autoApply[suggestion->task] = true;
    // Both maps are assigned before the one write below, so the settings receive the default and
    // its switch together.
    assign(taskDefaults_, std::move(defaults), Field::TaskDefaults);
    assign(taskAutoApply_, std::move(autoApply), Field::TaskAutoApply);
    persistDefaults();
    owner_.setScreen(WorkspaceScreen::Defaults);
    owner_.toasts_.showPreferenceToast(displayName(suggestion->task) + QStringLiteral(" default \u2192 ") + provider->name
                               + QStringLiteral(" \u00b7 auto-apply on"));
}

} // namespace scrivlet
