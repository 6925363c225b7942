#pragma once

#include "foundation/Uuid.h"
#include "models/session/PromptSession.h"
#include "models/workspace/WorkspaceRequests.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// The Workspace's screens and the values its screens keep.
namespace scrivlet {

enum class WorkspaceScreen { Run, Compare, Tests, Insights, Defaults, Workshop, Recipes, Providers };

inline constexpr std::array<WorkspaceScreen, 8> kAllWorkspaceScreens = {
    WorkspaceScreen::Run,      WorkspaceScreen::Compare,  WorkspaceScreen::Tests,   WorkspaceScreen::Insights,
    WorkspaceScreen::Defaults, WorkspaceScreen::Workshop, WorkspaceScreen::Recipes, WorkspaceScreen::Providers};

// "run", "compare", "tests", …: the screen's identity.
QString rawValue(WorkspaceScreen screen);
std::optional<WorkspaceScreen> workspaceScreenFromRawValue(QStringView text);
// The sidebar label and the name of the symbol drawn beside it.
QString label(WorkspaceScreen screen);
QString symbolName(WorkspaceScreen screen);

// The sidebar's titled groups, in order.
struct WorkspaceScreenSection {
    QString title;
    QList<WorkspaceScreen> screens;
    bool operator==(const WorkspaceScreenSection&) const = default;
};
const QList<WorkspaceScreenSection>& workspaceScreenSections();

// The phase of the Run screen's request and of the Workspace Improve.
struct RunPhase {
    enum class Kind { Done, Failed, Idle, Running };

    static RunPhase done(std::int64_t durationMs) { return {Kind::Done, durationMs, {}}; }
    static RunPhase failed(QString message) { return {Kind::Failed, 0, std::move(message)}; }
    static RunPhase idle() { return {Kind::Idle, 0, {}}; }
    static RunPhase running() { return {Kind::Running, 0, {}}; }

    Kind kind = Kind::Idle;
    std::int64_t durationMs = 0;  // done
    QString message;              // failed

    bool operator==(const RunPhase&) const = default;
};

// One provider's outcome on the Compare board and in a split-test slot.
struct ProviderOutcome {
    enum class Kind { Done, Failed, Idle, Running };

    static ProviderOutcome done(QString text, std::int64_t durationMs) { return {Kind::Done, std::move(text), durationMs, {}, false, {}}; }
    static ProviderOutcome failed(QString message, bool isAuth) { return {Kind::Failed, {}, 0, std::move(message), isAuth, {}}; }
    // A request that failed with `failure`, told as `message`.
    static ProviderOutcome failed(WorkspaceFailure failure, QString message)
    {
        const bool isAuth = failure.kind() == WorkspaceFailure::Kind::Authentication;
        return {Kind::Failed, {}, 0, std::move(message), isAuth, std::move(failure)};
    }
    static ProviderOutcome idle() { return {Kind::Idle, {}, 0, {}, false, {}}; }
    static ProviderOutcome running() { return {Kind::Running, {}, 0, {}, false, {}}; }

    // The output of `done`; none for every other case.
    std::optional<QString> text() const { return kind == Kind::Done ? std::optional(output) : std::nullopt; }
    bool isDone() const { return kind == Kind::Done; }

    Kind kind = Kind::Idle;
    QString output;               // done
    std::int64_t durationMs = 0;  // done
    QString message;              // failed
    bool isAuth = false;          // failed: the provider rejected its credentials
    // failed: what went wrong, so that the failure can be told naming
    // something else than the agent (a blind test's slot); none once restored.
    std::optional<WorkspaceFailure> failure;

    bool operator==(const ProviderOutcome&) const = default;
};

// The Workshop's Coach request.
struct CoachPhase {
    enum class Kind { Failed, Idle, Loading, Ready };

    static CoachPhase failed(QString message) { return {Kind::Failed, std::move(message)}; }
    static CoachPhase idle() { return {Kind::Idle, {}}; }
    static CoachPhase loading() { return {Kind::Loading, {}}; }
    static CoachPhase ready() { return {Kind::Ready, {}}; }

    Kind kind = Kind::Idle;
    QString message;  // failed

    bool operator==(const CoachPhase&) const = default;
};

// A confirmation to replace the editable revision with a captured result.
struct PendingRevisionReplacement {
    struct Action {
        enum class Kind { Improvement, WorkshopRun, WorkshopCompare };
        static Action improvement(Uuid requestID) { return {Kind::Improvement, requestID}; }
        static Action workshopRun() { return {Kind::WorkshopRun, std::nullopt}; }
        static Action workshopCompare() { return {Kind::WorkshopCompare, std::nullopt}; }

        Kind kind = Kind::Improvement;
        std::optional<Uuid> improvementRequestID;  // improvement
        bool operator==(const Action&) const = default;
    };

    Uuid pendingID;
    Action action;
    Uuid sessionID;
    std::uint64_t editRevision = 0;
    Uuid resultID;
    QString text;

    bool operator==(const PendingRevisionReplacement&) const = default;
};

// How an attempt to make a captured result the editable revision ended.
struct RevisionApplyResult {
    enum class Kind {
        RequiresReplacement,  // the revision moved on; pending asks for consent and is also stored
        Rejected,             // nothing changed; issue says why
        Applied,
    };
    static RevisionApplyResult requiresReplacement(PendingRevisionReplacement pending)
    {
        return {Kind::RequiresReplacement, std::move(pending), {}};
    }
    static RevisionApplyResult rejected(SessionInputIssue issue) { return {Kind::Rejected, {}, issue}; }
    static RevisionApplyResult applied() { return {Kind::Applied, {}, {}}; }

    Kind kind = Kind::Rejected;
    std::optional<PendingRevisionReplacement> pending;
    std::optional<SessionInputIssue> issue;

    bool operator==(const RevisionApplyResult&) const = default;
};

// An open of text into the session that waits for the user to confirm
// replacing the current session, with what it was asked against.
struct PendingSessionOpen {
    Uuid pendingID;
    QString text;
    SessionProvenance provenance;
    std::optional<Uuid> expectedSessionID;
    std::optional<std::uint64_t> expectedEditRevision;
    std::uint64_t expectedGeneration = 0;

    bool operator==(const PendingSessionOpen&) const = default;
};

// How an open of text into the session ended.
struct SessionOpenResult {
    enum class Kind {
        Opened,               // installed; sessionID names the new session
        RequiresReplacement,  // parked; pending is the open that waits for confirmation
        Rejected,             // nothing opened; issue says why
    };
    static SessionOpenResult opened(Uuid sessionID) { return {Kind::Opened, sessionID, {}, {}}; }
    static SessionOpenResult requiresReplacement(PendingSessionOpen pending)
    {
        return {Kind::RequiresReplacement, {}, std::move(pending), {}};
    }
    static SessionOpenResult rejected(SessionInputIssue issue) { return {Kind::Rejected, {}, {}, issue}; }

    Kind kind = Kind::Rejected;
    std::optional<Uuid> sessionID;
    std::optional<PendingSessionOpen> pending;
    std::optional<SessionInputIssue> issue;

    bool operator==(const SessionOpenResult&) const = default;
};

} // namespace scrivlet
