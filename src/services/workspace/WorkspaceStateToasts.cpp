/*
 * Shows toasts whose wording depends on whether a store has finished saving, and corrects that
 * wording once it has. A save toast is composed from the store's current health; if the store is
 * still saving, the text and the function that made it are remembered. When the store's health
 * changes, saveSettled composes the text again and revises the toast shown earlier.
 */
#include "services/workspace/WorkspaceStateToasts.h"

#include "models/common/StorageHealth.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"

#include <utility>

namespace scrivlet {

WorkspaceStateToasts::WorkspaceStateToasts(WorkspaceToasts center, SettingsStore& settingsStore,
                                           VerdictStore& verdictStore)
    : center_(std::move(center)), settingsStore_(settingsStore), verdictStore_(verdictStore)
{
}

void WorkspaceStateToasts::show(const QString& message, WorkspaceToasts::Kind kind, double seconds) const
{
    // The callback is optional; without it the message is dropped silently.
    if (center_.show) {
        center_.show(message, kind, seconds);
    }
}

void WorkspaceStateToasts::showSaveToast(SavingStore store, std::function<QString()> compose,
                                         WorkspaceToasts::Kind kind)
{
    const QString message = compose();
    show(message, kind);
    // There is one slot, so each new save toast replaces or clears the remembered one, and the
    // earlier toast is no longer revised.
    if (isSaving(store)) {
        settlingToast_ = SettlingToast{store, message, std::move(compose)};
    } else {
        settlingToast_.reset();
    }
}

void WorkspaceStateToasts::saveSettled(SavingStore store)
{
    // Health signals can arrive while a save is still running or for the other store; the
    // remembered toast then stays for a later signal.
    if (!settlingToast_ || settlingToast_->store != store || isSaving(store)) {
        return;
    }
    // The slot is emptied before composing and revising, so each remembered toast is settled at
    // most once.
    const SettlingToast settled = std::exchange(settlingToast_, std::nullopt).value();
    const QString message = settled.compose();
    // The old text identifies the toast to revise. Identical wording needs no update.
    if (message != settled.shown && center_.revise) {
        center_.revise(settled.shown, message);
    }
}

bool WorkspaceStateToasts::isSaving(SavingStore store) const
{
    const StorageHealth& health =
        store == SavingStore::Settings ? settingsStore_.storageHealth() : verdictStore_.storageHealth();
    return health.state().kind() == StorageHealth::State::Kind::Saving;
}

QString WorkspaceStateToasts::preferenceFeedback() const
{
    switch (settingsStore_.storageHealth().state().kind()) {
    case StorageHealth::State::Kind::Saved: return QStringLiteral("saved");
    case StorageHealth::State::Kind::Saving: return QStringLiteral("applied for this session \u00b7 saving\u2026");
    case StorageHealth::State::Kind::Failed:
        return QStringLiteral("applied for this session \u00b7 some changes were not saved");
    }
    return QStringLiteral("saved");
}

void WorkspaceStateToasts::showPreferenceToast(const QString& change)
{
    // The function is kept and may run again later, so change is captured by value. A toast ending
    // in "saving…" can thus become one ending in "saved".
    showSaveToast(SavingStore::Settings,
                  [this, change] { return change + QStringLiteral(" \u00b7 ") + preferenceFeedback(); },
                  WorkspaceToasts::Kind::Info);
}

QString WorkspaceStateToasts::recordFeedback() const
{
    const StorageHealth& health = verdictStore_.storageHealth();
    // Checked before the save state, since a store that lives only in memory must not claim that
    // the verdict was saved.
    if (health.mode() == StorageHealth::Mode::MemoryOnly) {
        return QStringLiteral("Recorded for this session only");
    }
    switch (health.state().kind()) {
    case StorageHealth::State::Kind::Saved: return QStringLiteral("Verdict saved");
    case StorageHealth::State::Kind::Saving: return QStringLiteral("Recorded for this session \u00b7 saving\u2026");
    case StorageHealth::State::Kind::Failed:
        return QStringLiteral("Recorded for this session \u00b7 some changes were not saved");
    }
    return QStringLiteral("Verdict saved");
}

} // namespace scrivlet
