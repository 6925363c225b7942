#pragma once

#include "foundation/Observed.h"
#include "foundation/Uuid.h"
#include "models/workspace/TaskClassifier.h"
#include "models/workspace/WorkspaceScreens.h"
#include "services/workspace/compare/CompareDistinctiveLines.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>

namespace scrivlet {

class WorkspaceState;

// The Compare screen: the agents selected, the board of their outcomes for
// the submission shown, the preferred output and the highlight of distinctive
// lines. Owned by the Workspace state, whose request engine shows a
// comparison's start and outcomes here. Main thread only.
class CompareState final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        CompareSelection,
        CompareOutcomes,
        ComparePreferredID,
        CompareDiffEnabled,
        CompareSubmissionID,
        CompareTask,
        CompareRunning,
    };
    Q_ENUM(Field)

    explicit CompareState(WorkspaceState& owner);

    const QStringList& compareSelection() const { return read(compareSelection_, Field::CompareSelection); }
    const std::map<QString, ProviderOutcome>& compareOutcomes() const
    {
        return read(compareOutcomes_, Field::CompareOutcomes);
    }
    const std::optional<QString>& comparePreferredID() const
    {
        return read(comparePreferredID_, Field::ComparePreferredID);
    }
    bool compareDiffEnabled() const { return read(compareDiffEnabled_, Field::CompareDiffEnabled); }
    // The Compare screen's highlight switch.
    void setCompareDiffEnabled(bool enabled);
    // The submission the board shows.
    const std::optional<Uuid>& compareSubmissionID() const
    {
        return read(compareSubmissionID_, Field::CompareSubmissionID);
    }
    const std::optional<TaskKind>& compareTask() const { return read(compareTask_, Field::CompareTask); }
    bool compareRunning() const { return read(compareRunning_, Field::CompareRunning); }

    // Preselects the first three installed agents when nothing is selected.
    void prepareCompareSelection();
    void toggleCompareProvider(const QString& providerID);
    void startCompare();
    bool canPreferCompare() const;
    void preferCompareOutput(const QString& providerID);
    // The lines of one finished output that no other finished output contains;
    // worked out for the whole board once per change of its outcomes.
    QSet<QString> distinctiveLines(const QString& providerID) const;
    // How far the verdict log has saved.
    QString compareRecordFeedback() const;

Q_SIGNALS:
    void changed(CompareState::Field field);

private:
    friend class WorkspaceState;
    friend class WorkspaceRequestEngine;
    friend class WorkspaceStateTesting;

    // Empties the board and stops its requests; the selection stays.
    void resetCompareBoard();
    // A comparison has just started with these running outcomes.
    void presentStart(const Uuid& submissionID, const std::optional<TaskKind>& task,
                      std::map<QString, ProviderOutcome> outcomes);
    // An event of the comparison `submissionID`; without an agent only the
    // running flag is worked out again.
    void presentOutcome(const Uuid& submissionID, const std::optional<QString>& providerID,
                        const ProviderOutcome& outcome);
    // The stored comparison shown again.
    void restore(const Uuid& submissionID, QStringList selection, const std::optional<TaskKind>& task,
                 std::map<QString, ProviderOutcome> outcomes);
    // Nothing of a comparison shown; the selection and the running flag stay.
    void resetPresentation();
    // No outcome shows as running any more.
    void stopRunning();

    template <class T>
    void assign(T& stored, T value, Field field)
    {
        assignIfChanged(stored, std::move(value), [&] {
            if (field == Field::CompareOutcomes || field == Field::CompareDiffEnabled) {
                // Worked out ahead while the highlight is on, before a screen asks.
                distinctiveLines_.follow(compareOutcomes_, compareDiffEnabled_);
            }
            Q_EMIT changed(field);
        });
    }
    // What a view may show reads its field through this (see ObservedReads).
    template <class T>
    const T& read(const T& stored, Field field) const
    {
        ObservedReads::note(*this, static_cast<int>(field));
        return stored;
    }

    WorkspaceState& owner_;
    QStringList compareSelection_;
    std::map<QString, ProviderOutcome> compareOutcomes_;
    std::optional<QString> comparePreferredID_;
    bool compareDiffEnabled_ = false;
    CompareDistinctiveLines distinctiveLines_;
    std::optional<Uuid> compareSubmissionID_;
    std::optional<TaskKind> compareTask_;
    bool compareRunning_ = false;
};

} // namespace scrivlet
