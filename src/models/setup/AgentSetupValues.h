#pragma once

#include "foundation/Uuid.h"
#include "models/improve/ImprovementManagedProject.h"
#include "models/runtime/AgentFamily.h"
#include "models/runtime/QuirnLaunchDescriptor.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The vocabulary of agent setup: what the setup coordinator is doing, how the
// setup of each agent family ended, the last connection test of each saved
// target, and the consent the user reviews before anything is connected.
// Plain values compared by case and payload.
namespace scrivlet {

// What the setup coordinator is doing; only a test names its target.
class AgentSetupPhase {
public:
    enum class Kind { Testing, Idle, Discovering, Connecting, Reconciling };

    AgentSetupPhase() = default;
    static AgentSetupPhase testing(Uuid targetID) { return {Kind::Testing, targetID}; }
    static AgentSetupPhase idle() { return {}; }
    static AgentSetupPhase discovering() { return {Kind::Discovering, {}}; }
    static AgentSetupPhase connecting() { return {Kind::Connecting, {}}; }
    static AgentSetupPhase reconciling() { return {Kind::Reconciling, {}}; }

    Kind kind() const { return kind_; }
    // The target under test; none for every other phase.
    std::optional<Uuid> testedTargetID() const { return targetID_; }
    bool isIdle() const { return kind_ == Kind::Idle; }

    bool operator==(const AgentSetupPhase&) const = default;

private:
    AgentSetupPhase(Kind kind, std::optional<Uuid> targetID) : kind_(kind), targetID_(targetID) {}

    Kind kind_ = Kind::Idle;
    std::optional<Uuid> targetID_;
};

// How setting up one agent family ended.
class AgentSetupOutcome {
public:
    enum class Kind { Configured, Failed, GrantOutcomeUnknown, Reconciled };

    static AgentSetupOutcome configured(Uuid targetID) { return {Kind::Configured, targetID, {}, std::nullopt}; }
    static AgentSetupOutcome failed(QString message, bool grantSaved)
    {
        return {Kind::Failed, {}, std::move(message), grantSaved};
    }
    static AgentSetupOutcome grantOutcomeUnknown(std::optional<bool> grantSaved)
    {
        return {Kind::GrantOutcomeUnknown, {}, {}, grantSaved};
    }
    static AgentSetupOutcome reconciled(bool grantSaved) { return {Kind::Reconciled, {}, {}, grantSaved}; }

    Kind kind() const { return kind_; }
    // The saved target of a configured family; nil otherwise.
    const Uuid& targetID() const { return targetID_; }
    // The message of a failure; empty otherwise.
    const QString& message() const { return message_; }
    // Whether the runtime saved the project grant: always known for a failure
    // and a reconciliation, perhaps unknown for an unknown outcome, none for a
    // configured family.
    std::optional<bool> grantSaved() const { return grantSaved_; }

    // Only an unknown grant outcome must be rechecked before connecting again.
    bool needsReconciliation() const { return kind_ == Kind::GrantOutcomeUnknown; }
    QString label() const;

    bool operator==(const AgentSetupOutcome&) const = default;

private:
    AgentSetupOutcome(Kind kind, Uuid targetID, QString message, std::optional<bool> grantSaved)
        : kind_(kind), targetID_(targetID), message_(std::move(message)), grantSaved_(grantSaved)
    {
    }

    Kind kind_;
    Uuid targetID_;
    QString message_;
    std::optional<bool> grantSaved_;
};

// The last connection test of one saved target.
class AgentConnectionStatus {
public:
    enum class Kind { Succeeded, Failed, Testing, AuthenticationRequired, PermissionRequired, Cancelled };

    static AgentConnectionStatus succeeded(std::optional<QString> actualModel)
    {
        return {Kind::Succeeded, std::move(actualModel), {}};
    }
    static AgentConnectionStatus failed(QString message) { return {Kind::Failed, std::nullopt, std::move(message)}; }
    static AgentConnectionStatus testing() { return {Kind::Testing, std::nullopt, {}}; }
    static AgentConnectionStatus authenticationRequired() { return {Kind::AuthenticationRequired, std::nullopt, {}}; }
    static AgentConnectionStatus permissionRequired() { return {Kind::PermissionRequired, std::nullopt, {}}; }
    static AgentConnectionStatus cancelled() { return {Kind::Cancelled, std::nullopt, {}}; }

    Kind kind() const { return kind_; }
    // The model the agent reported on success; none otherwise.
    const std::optional<QString>& actualModel() const { return actualModel_; }
    // The message of a failure; empty otherwise.
    const QString& message() const { return message_; }
    QString label() const;

    bool operator==(const AgentConnectionStatus&) const = default;

private:
    AgentConnectionStatus(Kind kind, std::optional<QString> actualModel, QString message)
        : kind_(kind), actualModel_(std::move(actualModel)), message_(std::move(message))
    {
    }

    Kind kind_;
    std::optional<QString> actualModel_;
    QString message_;
};

// The reviewed request to connect agent families: exactly what the consent
// panel shows and what the connection will do, with the fences by which the
// connection recognises that anything changed since.
struct AgentSetupConsent {
    // One family to connect, under the target identifier it will be saved as.
    struct Selection {
        Uuid targetID;
        AgentDiscoveryResult discovery;  // as it stood when the consent was made

        bool operator==(const Selection&) const = default;
    };

    Uuid id;
    std::uint64_t generation = 0;        // the coordinator's, when made
    std::uint64_t settingsRevision = 0;  // that of the targets and selection, when made
    QuirnLaunchDescriptor launch;        // the one the accepted discovery used
    ImprovementManagedProject managedProject;
    QList<Selection> selections;  // in discovery order

    // The app-managed Improve folder the consent grants.
    const QString& folder() const { return managedProject.path; }

    bool operator==(const AgentSetupConsent&) const = default;
};

} // namespace scrivlet
