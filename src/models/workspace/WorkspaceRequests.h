#pragma once

#include "foundation/Uuid.h"
#include "models/improve/ImprovementConfiguration.h"
#include "models/improve/ImprovementExecutionMetadata.h"
#include "models/improve/ScrivletError.h"
#include "models/providers/Provider.h"
#include "models/session/PromptSession.h"
#include "models/settings/ExecutableReference.h"

#include <QString>

#include <optional>
#include <variant>

// The vocabulary between the Workspace's request engine, the driver that runs
// each request and the executor of its side effects.
namespace scrivlet {

// One admitted request: one provider run, or one Improve.
struct WorkspaceOperation {
    // Run one catalogue tool with the executable found for it. `token` is the
    // run's identity in the runner, by which it can be cancelled.
    struct ProviderInput {
        Provider provider;
        ExecutableReference executable;
        QString prompt;
        Uuid token;
        bool operator==(const ProviderInput&) const = default;
    };
    // Improve the submission's text with the instruction kept in the session.
    struct ImprovementInput {
        SessionInstructionSnapshot instruction;
        bool operator==(const ImprovementInput&) const = default;
    };
    using Input = std::variant<ProviderInput, ImprovementInput>;

    Uuid requestID;  // also the identity of the request's session result
    SessionSubmission submission;
    Input input;
    std::optional<ImprovementConfiguration> improvementConfiguration;  // Improve only, captured at admission

    bool isImprovement() const { return std::holds_alternative<ImprovementInput>(input); }
    // The input's provider by id and name; none for an Improve.
    std::optional<SessionProviderSnapshot> provider() const;

    bool operator==(const WorkspaceOperation&) const = default;
};

// Why a Workspace request failed.
class WorkspaceFailure {
public:
    enum class Kind {
        ProcessExit,
        Improvement,
        ImprovementRecovery,
        Authentication,
        Timeout,
        EmptyOutput,
        Unavailable,
        Incomplete,
        CleanupUnconfirmed,
        Other,
    };

    // `toolReason`: what the tool itself said of it (see from()), shown
    // under the sentence.
    static WorkspaceFailure processExit(int exitCode, QString toolReason = QString());
    static WorkspaceFailure improvement(QString message);
    static WorkspaceFailure improvementRecovery(ImprovementRecovery recovery);
    static WorkspaceFailure authentication() { return WorkspaceFailure(Kind::Authentication); }
    static WorkspaceFailure timeout() { return WorkspaceFailure(Kind::Timeout); }
    static WorkspaceFailure emptyOutput() { return WorkspaceFailure(Kind::EmptyOutput); }
    static WorkspaceFailure unavailable() { return WorkspaceFailure(Kind::Unavailable); }
    static WorkspaceFailure incomplete() { return WorkspaceFailure(Kind::Incomplete); }
    static WorkspaceFailure cleanupUnconfirmed() { return WorkspaceFailure(Kind::CleanupUnconfirmed); }
    static WorkspaceFailure other() { return WorkspaceFailure(Kind::Other); }

    // The failure an agent call's error stands for; never `incomplete`, which
    // only the engine makes. A tool's error keeps the line the tool printed
    // that says what went wrong (the last one that names an error, with the
    // next when it ends in a colon, else the last that is more than
    // punctuation and a code excerpt), trimmed and cut at kToolReasonLength.
    static WorkspaceFailure from(const ScrivletError& error);
    static constexpr qsizetype kToolReasonLength = 500;

    Kind kind() const { return kind_; }
    int exitCode() const { return exitCode_; }                    // processExit
    const QString& toolReason() const { return toolReason_; }     // processExit
    const QString& message() const { return message_; }           // improvement
    const std::optional<ImprovementRecovery>& recovery() const { return recovery_; }  // improvementRecovery

    // The sentence told of the failure, naming `subject` (the agent's name,
    // or "Improve") where the sentence names the one that failed, with the
    // tool's reason on a line of its own below it.
    QString sentence(const QString& subject) const;
    // The sentence alone, for a place that must not tell which tool failed:
    // a tool's own words may name it.
    QString sentenceWithoutToolReason(const QString& subject) const;

    bool operator==(const WorkspaceFailure&) const = default;

private:
    explicit WorkspaceFailure(Kind kind) : kind_(kind) {}

    Kind kind_;
    int exitCode_ = 0;
    QString toolReason_;
    QString message_;
    std::optional<ImprovementRecovery> recovery_;
};

// What the driver reports of a request; every case names its request first.
namespace WorkspaceEvents {
struct Improved {
    Uuid requestID;
    ImprovementResult result;
    std::int64_t durationMs = 0;
    bool operator==(const Improved&) const = default;
};
struct Partial {
    Uuid requestID;
    QString text;  // the provider's output so far
    bool operator==(const Partial&) const = default;
};
struct Completed {
    Uuid requestID;
    QString text;
    std::int64_t durationMs = 0;
    std::int64_t droppedBytes = 0;  // what the tool wrote past the text that was kept
    bool operator==(const Completed&) const = default;
};
struct Failed {
    Uuid requestID;
    WorkspaceFailure error;
    bool operator==(const Failed&) const = default;
};
struct ImprovementFailed {
    Uuid requestID;
    WorkspaceFailure error;
    ImprovementExecutionMetadata metadata;
    bool operator==(const ImprovementFailed&) const = default;
};
struct Cancelled {
    Uuid requestID;
    bool operator==(const Cancelled&) const = default;
};
} // namespace WorkspaceEvents

using WorkspaceEvent = std::variant<WorkspaceEvents::Improved, WorkspaceEvents::Partial, WorkspaceEvents::Completed,
                                    WorkspaceEvents::Failed, WorkspaceEvents::ImprovementFailed,
                                    WorkspaceEvents::Cancelled>;

const Uuid& requestID(const WorkspaceEvent& event);
// Every case but `partial` ends its request.
bool isFinal(const WorkspaceEvent& event);

enum class WorkspaceProviderHealth { Healthy, AuthenticationExpired };

// A side effect the engine asks for once a request has settled.
namespace WorkspaceEffects {
struct Clipboard {  // a manual copy of a result's text
    Uuid requestID;
    QString text;
    bool operator==(const Clipboard&) const = default;
};
struct AutomaticClipboard {  // the automatic copy of a finished Run
    Uuid requestID;
    QString text;
    bool operator==(const AutomaticClipboard&) const = default;
};
struct ImprovementHistory {
    SessionSubmission submission;
    QString text;
    std::int64_t durationMs = 0;
    bool operator==(const ImprovementHistory&) const = default;
};
struct ProviderRun {
    SessionSubmission submission;
    ProviderRunRecord record;
    bool operator==(const ProviderRun&) const = default;
};
struct Verdict {
    Uuid submissionID;
    WorkspaceVerdict record;
    bool operator==(const Verdict&) const = default;
};
// Valid only while the provider's executable still has `identity`.
struct ProviderHealth {
    Uuid requestID;
    QString providerID;
    ExecutableReference identity;
    WorkspaceProviderHealth health = WorkspaceProviderHealth::Healthy;
    bool operator==(const ProviderHealth&) const = default;
};
} // namespace WorkspaceEffects

using WorkspaceEffect = std::variant<WorkspaceEffects::Clipboard, WorkspaceEffects::AutomaticClipboard,
                                     WorkspaceEffects::ImprovementHistory, WorkspaceEffects::ProviderRun,
                                     WorkspaceEffects::Verdict, WorkspaceEffects::ProviderHealth>;

} // namespace scrivlet
