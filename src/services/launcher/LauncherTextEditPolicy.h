#pragma once

#include "foundation/Date.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace scrivlet {

// What the code identity validator is asked to prove.
struct LauncherIdentityRequest {
    std::int32_t processID = 0;
    std::optional<Date> launchDate;
    std::optional<QString> bundleURL;      // file path of the application bundle
    std::optional<QString> executableURL;  // file path of its main executable

    bool operator==(const LauncherIdentityRequest&) const = default;
};

// What a successful attestation proves.
struct LauncherIdentityProof {
    std::int32_t processID = 0;
    Date launchDate;
    QString bundlePath;
    QString executablePath;
    QString bundleIdentifier;
    QString signingIdentifier;
    QString version;
    QString build;
    bool dynamicCodeValidated = false;
    bool appleRequirementSatisfied = false;
    QByteArray codeDirectoryHash;

    bool operator==(const LauncherIdentityProof&) const = default;
};

struct LauncherAttestation {
    struct Verified {
        LauncherIdentityProof proof;
        bool operator==(const Verified&) const = default;
    };
    struct Unavailable {
        std::int32_t status = 0;
        bool operator==(const Unavailable&) const = default;
    };
    struct Rejected {
        std::int32_t status = 0;
        bool operator==(const Rejected&) const = default;
    };
    struct TimedOut {
        bool operator==(const TimedOut&) const = default;
    };
    struct Busy {
        bool operator==(const Busy&) const = default;
    };

    std::variant<Verified, Unavailable, Rejected, TimedOut, Busy> value;

    static LauncherAttestation verified(LauncherIdentityProof proof) { return {Verified{std::move(proof)}}; }
    static LauncherAttestation unavailable(std::int32_t status) { return {Unavailable{status}}; }
    static LauncherAttestation rejected(std::int32_t status) { return {Rejected{status}}; }
    static LauncherAttestation timedOut() { return {TimedOut{}}; }
    static LauncherAttestation busy() { return {Busy{}}; }

    bool operator==(const LauncherAttestation&) const = default;
};

struct LauncherElementProfile {
    QString role;
    QString subrole;  // empty when the element has none

    bool operator==(const LauncherElementProfile&) const = default;
};

// What the Accessibility tree says about the focused control.
struct LauncherControlProfile {
    QString role;
    QString subrole;
    bool enabled = false;
    bool valueSettable = false;
    QList<LauncherElementProfile> ancestry;  // between control and window, nearest first
    LauncherElementProfile window;
    bool main = false;
    bool modal = false;

    bool operator==(const LauncherControlProfile&) const = default;
};

// The one rule for where the launcher may send a synthetic paste: one release
// of the system's TextEdit, proven by its code signature, with focus in a
// plain, enabled, editable text area directly inside a scroll area of a
// standard, main, non-modal window. Everything else is refused and the prompt
// stays on the clipboard. Pure values and a pure function.
class LauncherTextEditPolicy {
public:
    LauncherTextEditPolicy() = delete;

    using IdentityRequest = LauncherIdentityRequest;
    using IdentityProof = LauncherIdentityProof;
    using Attestation = LauncherAttestation;
    using ElementProfile = LauncherElementProfile;
    using ControlProfile = LauncherControlProfile;

    // The only identifier accepted, and the requirement text it is proven against.
    static const QString kTextEditIdentifier;
    static QString textEditRequirement();

    // `processID` is the focused control's process; `launchDate` and
    // `bundleIdentifier` the target application's as captured.
    static bool permits(const IdentityProof& proof, std::int32_t processID, const std::optional<Date>& launchDate,
                        const std::optional<QString>& bundleIdentifier, const ControlProfile& control);
};

} // namespace scrivlet
