#pragma once

#include "foundation/Observed.h"
#include "models/providers/VerdictStatistics.h"
#include "models/workspace/TaskClassifier.h"

#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <utility>

namespace scrivlet {

class WorkspaceState;

// The Task Defaults screen's state: the saved default agent and auto-apply
// switch of each task, the one open provider menu and the dismissed
// suggestion. Both dictionaries are read from the settings once and written
// back whole on every change. Main thread only.
class TaskDefaultsState final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        TaskDefaults,
        TaskAutoApply,
        OpenDefaultMenu,
        DismissedSuggestionKey,
    };
    Q_ENUM(Field)

    explicit TaskDefaultsState(WorkspaceState& owner);

    const std::map<TaskKind, QString>& taskDefaults() const { return read(taskDefaults_, Field::TaskDefaults); }
    const std::map<TaskKind, bool>& taskAutoApply() const { return read(taskAutoApply_, Field::TaskAutoApply); }
    const std::optional<TaskKind>& openDefaultMenu() const { return read(openDefaultMenu_, Field::OpenDefaultMenu); }
    // The task whose default-provider menu is open on the Task Defaults
    // screen, or none; at most one is open.
    void setOpenDefaultMenu(std::optional<TaskKind> task);
    const std::optional<QString>& dismissedSuggestionKey() const
    {
        return read(dismissedSuggestionKey_, Field::DismissedSuggestionKey);
    }

    // The suggestion of a task default from the recorded verdicts, unless dismissed.
    std::optional<verdictstats::SuggestedDefault> currentSuggestion() const;
    // An absent id clears the task's default.
    void setDefault(TaskKind task, const std::optional<QString>& providerID);
    void toggleAutoApply(TaskKind task);
    void dismissSuggestion();
    void acceptSuggestion();

Q_SIGNALS:
    void changed(TaskDefaultsState::Field field);

private:
    friend class WorkspaceStateTesting;

    // Writes both task dictionaries into the settings, whole.
    void persistDefaults();

    template <class T>
    void assign(T& stored, T value, Field field)
    {
        assignIfChanged(stored, std::move(value), [&] { Q_EMIT changed(field); });
    }
    // What a view may show reads its field through this (see ObservedReads).
    template <class T>
    const T& read(const T& stored, Field field) const
    {
        ObservedReads::note(*this, static_cast<int>(field));
        return stored;
    }

    WorkspaceState& owner_;
    std::map<TaskKind, QString> taskDefaults_;
    std::map<TaskKind, bool> taskAutoApply_;
    std::optional<TaskKind> openDefaultMenu_;
    std::optional<QString> dismissedSuggestionKey_;
};

} // namespace scrivlet
