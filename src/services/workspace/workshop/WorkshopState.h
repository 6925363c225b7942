#pragma once

#include "foundation/Observed.h"
#include "foundation/Uuid.h"
#include "models/workspace/CoachReply.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

namespace scrivlet {

class WorkspaceState;

// The Prompt Workshop screen: the prompt last sent to the coach, the coach's
// phase, score and suggestions, and the suggestions appended to the base.
// Owned by the Workspace state, whose request engine shows a Coach request's
// start and reply here. Main thread only.
class WorkshopState final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        WorkshopBase,
        CoachPhase,
        CoachBaselineScore,
        CoachSuggestions,
        AppliedSuggestionIDs,
        ActiveWhy,
        CoachToken,
        CoachResultID,
    };
    Q_ENUM(Field)

    explicit WorkshopState(WorkspaceState& owner);

    const QString& workshopBase() const { return read(workshopBase_, Field::WorkshopBase); }
    const CoachPhase& coachPhase() const { return read(coachPhase_, Field::CoachPhase); }
    std::int64_t coachBaselineScore() const { return read(coachBaselineScore_, Field::CoachBaselineScore); }
    const QList<CoachSuggestion>& coachSuggestions() const { return read(coachSuggestions_, Field::CoachSuggestions); }
    const QStringList& appliedSuggestionIDs() const { return read(appliedSuggestionIDs_, Field::AppliedSuggestionIDs); }
    const std::optional<QString>& activeWhy() const { return read(activeWhy_, Field::ActiveWhy); }
    // The Coach request running, and the one whose result the screen shows.
    const std::optional<Uuid>& coachToken() const { return read(coachToken_, Field::CoachToken); }
    const std::optional<Uuid>& coachResultID() const { return read(coachResultID_, Field::CoachResultID); }

    // The baseline plus the applied suggestions' deltas, at most 98.
    std::int64_t workshopScore() const;
    // The base prompt with the applied additions, in the suggestions' order.
    QString workshopResult() const;
    // The word shown after the score.
    QString workshopStrengthLabel() const;
    // Asks Claude Code to coach the current prompt; without `force`, a prompt
    // whose suggestions are shown or coming starts nothing.
    void requestCoach(bool force);
    // Appends one suggestion of the current reply; an applied one changes nothing.
    void applySuggestion(const CoachSuggestion& suggestion);
    void applyAllSuggestions();
    // Takes the appended additions away; the suggestions stay.
    void resetWorkshop();
    // Writes the Workshop result into the session as the next revision (or
    // asks for consent, see WorkspaceRequestEngine::applyImprovement()) and goes on to
    // Run with Claude Code or to Compare; nothing is applied without a ready
    // Coach result.
    RevisionApplyResult applyWorkshopRevision(const PendingRevisionReplacement::Action& action);
    RevisionApplyResult workshopRun();
    RevisionApplyResult workshopSendToCompare();

Q_SIGNALS:
    void changed(WorkshopState::Field field);

private:
    friend class WorkspaceState;
    friend class WorkspaceRequestEngine;
    friend class WorkspaceStateTesting;

    // The Coach request `requestID` has just started on `base`.
    void presentStart(const Uuid& requestID, const QString& base);
    // The request shown has ended in `phase`, with the reply read from it, if any.
    void presentEnd(const CoachPhase& phase, const std::optional<CoachResponse>& reply);
    // The stored Coach result `requestID` for `base` shown again.
    void restore(const Uuid& requestID, const QString& base, const CoachPhase& phase,
                 const std::optional<CoachResponse>& reply);
    // Nothing of a Coach result shown; a running request stays followed.
    void resetPresentation();
    // No request runs any more.
    void stopRunning();
    // Shows a read Coach reply: its score kept within range and only the
    // first suggestion of each id.
    void adoptCoachReply(const CoachResponse& reply);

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
    QString workshopBase_;
    CoachPhase coachPhase_ = CoachPhase::idle();
    std::int64_t coachBaselineScore_ = 30;
    QList<CoachSuggestion> coachSuggestions_;
    QStringList appliedSuggestionIDs_;
    std::optional<QString> activeWhy_;
    std::optional<Uuid> coachToken_;
    std::optional<Uuid> coachResultID_;
};

} // namespace scrivlet
