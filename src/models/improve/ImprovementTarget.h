#pragma once

#include "foundation/Date.h"
#include "foundation/Uuid.h"
#include "models/settings/AppSettings.h"
#include "models/improve/ImprovementConfiguration.h"
#include "models/settings/ImprovementInstruction.h"
#include "models/improve/LastResultRecord.h"
#include "models/improve/ScrivletError.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The records an Improve group passes around: the target an attempt runs on,
// and the group, its attempts and their phases. The two stored forms of a
// target (ImprovementTargetPreference, ImprovementTargetMetadata) are declared
// with the settings document in AppSettings.h. All are plain values compared
// field by field; lists identify them by `id`.
namespace scrivlet {

// An agent target Improve can run on, built by the settings store: the
// primary target from the document's top-level execution settings, or one
// added entry.
struct ImprovementTarget {
    Uuid id;
    QString name;
    ImprovementConfiguration configuration;
    bool enabled = true;
    bool hidden = false;
    bool isPrimary = false;  // never for a target built from an added entry

    // The primary target's identity when the document names none:
    // 93938E8D-457C-4261-94E7-66AB69E01B90.
    static Uuid defaultID();

    // The model shown for the target, first match wins: the name unless the
    // target runs on the agent-bridge runtime; "Native default" for a
    // native-default selection; the name when the model choice does not fit
    // the tool; the explicit model's identifier when it is usable; else the
    // name.
    QString modelLabel() const;

    bool operator==(const ImprovementTarget&) const = default;
};

// Where one attempt stands. Only running, complete, incomplete and failed
// carry a payload; two phases are equal when they are the same kind with
// equal payloads. Default-constructed, it is queued.
class ImprovementAttemptPhase {
public:
    enum class Kind {
        Running,
        Complete,
        Incomplete,
        Failed,
        Queued,
        Cancelled,
    };

    ImprovementAttemptPhase() = default;

    static ImprovementAttemptPhase running(Date startedAt) { return {Kind::Running, startedAt}; }
    static ImprovementAttemptPhase complete(PaletteRetainedOutput output) { return {Kind::Complete, std::move(output)}; }
    static ImprovementAttemptPhase incomplete(PaletteRetainedOutput output)
    {
        return {Kind::Incomplete, std::move(output)};
    }
    static ImprovementAttemptPhase failed(QString message) { return {Kind::Failed, std::move(message)}; }
    static ImprovementAttemptPhase queued() { return {}; }
    static ImprovementAttemptPhase cancelled() { return {Kind::Cancelled, std::monostate()}; }

    Kind kind() const { return kind_; }

    // "Running", "Complete", "Incomplete", "Failed", "Queued" or "Cancelled".
    QString label() const;

    // The output of a complete or incomplete attempt; nothing otherwise.
    std::optional<PaletteRetainedOutput> output() const;
    // When a running attempt started; nothing otherwise.
    std::optional<Date> startedAt() const;
    // The message of a failed attempt; nothing otherwise.
    std::optional<QString> failureMessage() const;

    // Running or queued: the attempt has not settled yet.
    bool isActive() const { return kind_ == Kind::Running || kind_ == Kind::Queued; }

    bool operator==(const ImprovementAttemptPhase&) const = default;

private:
    using Payload = std::variant<std::monostate, Date, PaletteRetainedOutput, QString>;

    ImprovementAttemptPhase(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_ = Kind::Queued;
    Payload payload_;
};

// One target's run inside a group.
struct ImprovementJobAttempt {
    Uuid id;  // also the id of its output and of its history response
    ImprovementTarget target;  // a copy, as it was at submission
    ImprovementAttemptPhase phase;
    std::optional<ImprovementRecovery> recovery = {};  // what the user can do about a failure

    bool operator==(const ImprovementJobAttempt&) const = default;
};

// One Improve request over one to three targets, owned by the job
// coordinator.
struct ImprovementJobGroup {
    Uuid id;      // its prompt-ready notification is named after it
    Uuid stubID;  // the history source its responses are appended to
    QString source;
    ImprovementInstruction instruction;  // a snapshot
    std::optional<QString> nudge = {};
    Date admittedAt;
    QList<ImprovementJobAttempt> attempts;  // in the order the targets were given
    std::optional<Uuid> selectedResultID = {};
    std::optional<Uuid> keptResultID = {};
    bool cancellationRequested = false;
    bool clipboardWritten = false;
    std::optional<Uuid> automaticCopyResultID = {};

    // The outputs of complete attempts, in attempt order; incomplete ones are
    // left out.
    QList<PaletteRetainedOutput> completeOutputs() const;

    // The complete or incomplete output the user selected, else the first
    // complete output; never an unselected incomplete one.
    std::optional<PaletteRetainedOutput> selectedOutput() const;

    // Some attempt is running or queued.
    bool isActive() const;

    bool operator==(const ImprovementJobGroup&) const = default;
};

} // namespace scrivlet
