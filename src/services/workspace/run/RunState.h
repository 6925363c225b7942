#pragma once

#include "foundation/Observed.h"
#include "foundation/Uuid.h"
#include "models/providers/Provider.h"
#include "models/workspace/TaskClassifier.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace scrivlet {

class WorkspaceState;

// The Run screen: the Workspace's active agent and the choice for this
// prompt, the provider menu, and the Run shown with its phase, output and
// copy state. Owned by the Workspace state, whose request engine shows a
// Run's start, outcome and automatic copy here. Main thread only.
class RunState final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        ActiveProviderID,
        SelectedProviderID,
        ProviderMenuOpen,
        RunPhase,
        RunText,
        RunCopied,
        RunProviderID,
        RunTask,
        RunRouteDescription,
        RunToken,
        RunResultID,
    };
    Q_ENUM(Field)

    // Reads the active agent from the owner's settings.
    explicit RunState(WorkspaceState& owner);

    const QString& activeProviderID() const { return read(activeProviderID_, Field::ActiveProviderID); }
    const std::optional<QString>& selectedProviderID() const
    {
        return read(selectedProviderID_, Field::SelectedProviderID);
    }
    bool providerMenuOpen() const { return read(providerMenuOpen_, Field::ProviderMenuOpen); }
    // The Run screen's provider menu, opened and closed by its picker.
    void setProviderMenuOpen(bool open);
    const RunPhase& runPhase() const { return read(runPhase_, Field::RunPhase); }
    const QString& runText() const { return read(runText_, Field::RunText); }
    bool runCopied() const { return read(runCopied_, Field::RunCopied); }
    const std::optional<QString>& runProviderID() const { return read(runProviderID_, Field::RunProviderID); }
    const std::optional<TaskKind>& runTask() const { return read(runTask_, Field::RunTask); }
    const QString& runRouteDescription() const { return read(runRouteDescription_, Field::RunRouteDescription); }
    // The request the screen waits for.
    const std::optional<Uuid>& runToken() const { return read(runToken_, Field::RunToken); }
    const std::optional<Uuid>& runResultID() const { return read(runResultID_, Field::RunResultID); }

    // The Workspace's active agent, else the first core agent.
    Provider activeProvider() const;
    // The agent a Run would use now: the choice for this prompt, else an
    // installed task default that is applied automatically, else the active one.
    Provider effectiveRunProvider() const;
    struct DefaultNote {
        QString text;
        bool isOverride = false;
        bool operator==(const DefaultNote&) const = default;
    };
    // How the Run agent was chosen, shown above the composer.
    std::optional<DefaultNote> defaultNote() const;
    bool manualOverride() const { return selectedProviderID().has_value(); }
    bool isRunning() const { return runPhase().kind == RunPhase::Kind::Running; }
    std::optional<TaskKind> inferredTask() const;

    void selectProvider(const QString& providerID);
    // The index-th installed agent, for this prompt, with a toast.
    void selectProvider(qsizetype index);
    void startRun();
    void cancelRun();
    void copyRunOutput();
    // The fallback agent, also chosen for the current prompt.
    void makeActive(const QString& providerID);

Q_SIGNALS:
    void changed(RunState::Field field);

private:
    friend class WorkspaceState;
    friend class WorkspaceRequestEngine;
    friend class WorkspaceStateTesting;
    friend class SessionState;  // a new revision forgets the choice for the prompt

    // The Run `requestID` has just started.
    void presentStart(const Uuid& requestID);
    // An event of the Run `requestID`; a running outcome changes nothing.
    void presentOutcome(const Uuid& requestID, const ProviderOutcome& outcome);
    // The automatic copy of the shown Run's output was (or was not) written.
    void presentCopied(bool copied);
    // The stored Run shown again.
    void restore(const Uuid& resultID, const QString& text, const std::optional<QString>& providerID,
                 const std::optional<TaskKind>& task, const RunPhase& phase);
    // Nothing of a Run or of the choice for the prompt shown.
    void resetPresentation();
    // The Run waited for stops showing as running.
    void stopRunning();
    // A per-prompt agent choice lasts only until the prompt changes.
    void forgetPromptChoice();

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
    QString activeProviderID_;
    std::optional<QString> selectedProviderID_;
    bool providerMenuOpen_ = false;
    RunPhase runPhase_ = RunPhase::idle();
    QString runText_;
    bool runCopied_ = false;
    std::optional<QString> runProviderID_;
    std::optional<TaskKind> runTask_;
    QString runRouteDescription_;
    std::optional<Uuid> runToken_;
    std::optional<Uuid> runResultID_;
};

} // namespace scrivlet
