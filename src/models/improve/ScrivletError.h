#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace scrivlet {

// The part of a failed Improve call the user can act on: why it failed, the
// agent tool it concerns, the sentence shown and the one action offered.
struct ImprovementRecovery {
    enum class Reason {
        SetupRequired,           // no agent set up, or its native access not approved yet
        RuntimeUnavailable,      // the agent-bridge runtime is missing, damaged, incompatible or changed
        NativeMissing,           // the agent tool's executable is missing or changed
        AdmissionUnverified,     // the runtime does not admit this tool and model selection
        NativePermission,        // the agent tool needs native permission or configuration
        ProjectPermission,       // the project folder is not allowed, or the Codex repository is unsafe
        AuthenticationRequired,  // the agent tool needs sign-in
        ModelUnavailable,        // the model is not admitted or the selection is inconsistent
        SettingsProtected,       // the settings document is write-protected after damage
        ConfigurationChanged,    // agent, runtime, project or private configuration changed or unsafe
    };

    enum class Action {
        Setup,                 // open agent setup
        Settings,              // open the agent settings
        NativeAuthentication,  // sign in to the agent tool outside the application
        InspectProject,        // inspect the project and the tool's native configuration
    };

    Reason reason = Reason::SetupRequired;
    std::optional<QString> cli;  // the configured tool name, e.g. "claude"
    QString message;             // the complete sentence; also the error's userMessage
    Action action = Action::Setup;

    bool operator==(const ImprovementRecovery&) const = default;
};

// Why an agent call failed. Each case has one fixed sentence for the user,
// which every window shows unchanged. An error value: no equality, never stored.
class ScrivletError {
public:
    enum class Kind {
        CliError,               // a one-shot command-line call exited with a failure status
        ImprovementFailure,     // a failure without a recovery action
        EnrollmentFailure,      // a project permission grant failed or its outcome is unknown
        ImprovementRecovery,    // a failure the user can act on
        ImprovementIncomplete,  // incomplete output; only its sentence is used
        CliNotFound,            // the tool was not found or could not be started
        AuthRequired,           // the tool needs sign-in
        Timeout,                // a one-shot call ran out of time
        EmptyOutput,            // a one-shot call returned no text
        CleanupUnconfirmed,     // the cleanup of native work could not be confirmed
    };

    // `stderr` is a macro of <cstdio>, hence stderrText.
    static ScrivletError cliError(std::int32_t exitCode, QString stderrText);
    static ScrivletError improvementFailure(QString message);
    static ScrivletError enrollmentFailure(QString message);
    static ScrivletError improvementRecovery(ImprovementRecovery recovery);
    static ScrivletError improvementIncomplete(QString text);
    static ScrivletError cliNotFound();
    static ScrivletError authRequired();
    static ScrivletError timeout();
    static ScrivletError emptyOutput();
    static ScrivletError cleanupUnconfirmed();
    // What every Improve refused after an unconfirmed cleanup says: the
    // cleanup sentence, then that nothing but a restart lets Improve run again.
    static QString cleanupRefusalMessage();

    Kind kind() const { return kind_; }

    // The payloads; each is empty (0) for every other case.
    std::int32_t exitCode() const { return kind_ == Kind::CliError ? exitCode_ : 0; }
    QString stderrText() const { return kind_ == Kind::CliError ? text_ : QString(); }
    // The carried message of improvementFailure and enrollmentFailure.
    QString message() const;
    // The partial output of improvementIncomplete.
    QString text() const { return kind_ == Kind::ImprovementIncomplete ? text_ : QString(); }
    // The payload of improvementRecovery; absent for every other case.
    std::optional<ImprovementRecovery> recovery() const { return recovery_; }

    // The sentence shown to the user.
    QString userMessage() const;
    // The same for a request that carried no source of the user's (agent
    // setup's connection test): without the sentence that one was retained.
    QString userMessageWithoutSource() const;
    // "Your source was retained.", the sentence the runtime path adds.
    static QString sourceRetainedSentence();

private:
    explicit ScrivletError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::int32_t exitCode_ = 0;
    QString text_;
    std::optional<ImprovementRecovery> recovery_;
};

} // namespace scrivlet
