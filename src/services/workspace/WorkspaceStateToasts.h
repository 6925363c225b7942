#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace scrivlet {

class SettingsStore;
class VerdictStore;

// The Workspace window's toast, shown through the window's toast centre, which
// lives with the views; the Workspace state only asks for a message.
struct WorkspaceToasts {
    enum class Kind { Info, Success };
    std::function<void(const QString& message, Kind kind, double seconds)> show;
    // Rewords the toast while it still reads `shown`; empty: toasts are never reworded.
    std::function<void(const QString& shown, const QString& message)> revise = {};
};

// The Workspace state's toasts: plain messages, and the preference and verdict
// toasts that tell how far their store has saved. Main thread only.
class WorkspaceStateToasts final {
public:
    // The stores whose saves the preference and verdict toasts tell of.
    enum class SavingStore { Settings, Verdicts };

    WorkspaceStateToasts(WorkspaceToasts center, SettingsStore& settingsStore, VerdictStore& verdictStore);

    const WorkspaceToasts& center() const { return center_; }
    void show(const QString& message, WorkspaceToasts::Kind kind, double seconds = 2.0) const;
    // A toast worded by `compose` from a store's save state: shown at once
    // and, while that store is saving, worded again once the save settles,
    // so that it tells the outcome the store reached.
    void showSaveToast(SavingStore store, std::function<QString()> compose, WorkspaceToasts::Kind kind);
    // The store's save state changed.
    void saveSettled(SavingStore store);
    // How far the verdict log has saved.
    QString recordFeedback() const;
    // How far the settings have saved, for the preference toasts.
    QString preferenceFeedback() const;
    // "<change> · " and how far the settings have saved, until they settle.
    void showPreferenceToast(const QString& change);

private:
    bool isSaving(SavingStore store) const;

    // The toast that waits for a save to settle.
    struct SettlingToast {
        SavingStore store;
        QString shown;
        std::function<QString()> compose;
    };

    WorkspaceToasts center_;
    SettingsStore& settingsStore_;
    VerdictStore& verdictStore_;
    std::optional<SettlingToast> settlingToast_;
};

} // namespace scrivlet
