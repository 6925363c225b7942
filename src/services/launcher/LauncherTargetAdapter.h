#pragma once

#include "foundation/Date.h"
#include "foundation/Uuid.h"
#include "services/launcher/LauncherCancellation.h"
#include "services/launcher/LauncherTextEditPolicy.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace scrivlet {

// Decides whether the launcher may paste into the application that was in
// front when the palette opened, and performs that paste. It records the
// target when the palette opens (a capture), brings it back and proves it
// again after the pick (an assessment), and proves everything once more just
// before posting Ctrl+V (a send); each phase has an absolute deadline on the
// monotonic clock and every failed check names a CopyReason. It talks to the
// system only through its Operations. Main thread only.
class LauncherTargetAdapter {
public:
    using IdentityProof = LauncherTextEditPolicy::IdentityProof;
    using Attestation = LauncherTextEditPolicy::Attestation;

    struct Limits {
        double messagingTimeout = 0.04;
        double captureTimeout = 0.2;
        double assessmentTimeout = 0.35;
        double activationTimeout = 0.75;
        double activationPollInterval = 0.025;
        double sendTimeout = 0.25;
        int maximumAncestors = 12;
        double identityTimeout = 0.2;
    };

    struct Permissions {
        bool accessibility = false;
        bool postEvents = false;
        bool operator==(const Permissions&) const = default;
    };

    struct ApplicationIdentity {
        std::int32_t processID = 0;
        std::optional<Date> launchDate;
        std::optional<QString> bundleIdentifier;
        bool operator==(const ApplicationIdentity&) const = default;
    };

    // The platform's objects are held opaquely; the operations that made them
    // know what they are.
    using Reference = std::shared_ptr<const void>;

    struct Application {
        Reference reference;
        ApplicationIdentity identity;
    };

    struct Element {
        Reference reference;
        std::int32_t processID = 0;
    };

    enum class Attribute {
        FocusedWindow,
        FocusedControl,
        Window,
        Parent,
        Role,
        Subrole,
        Enabled,
        ValueSettable,
        Main,
        Modal,
    };

    using AttributeValue = std::variant<Element, QString, bool>;
    using Event = Reference;

    struct Operations {
        std::function<Permissions()> permissions;
        std::function<std::optional<Application>()> frontmostApplication;
        std::function<std::optional<ApplicationIdentity>(const Application&)> currentIdentity;
        std::function<bool(const Application&, const Application&)> sameApplication;
        std::function<Element(const Application&)> applicationElement;
        std::function<bool(const Element&, const Element&)> sameElement;
        // Bounded by the given seconds; none is any failure of the read.
        std::function<std::optional<AttributeValue>(const Element&, Attribute, double)> read;
        std::function<QCoro::Task<Attestation>(const Application&, double)> attest;
        std::function<bool(const Application&)> activate;
        std::function<std::optional<Event>(bool keyDown)> makePasteEvent;
        std::function<void(const Event&)> post;
        // Seconds on a clock that never goes backwards.
        std::function<double()> now;
        // At least that long; ends early, without failing, once cancelled.
        std::function<QCoro::Task<void>(double, LauncherCancellation)> sleep;
    };

    enum class CopyReason {
        NoTarget,
        MissingLaunchIdentity,
        TargetChanged,
        FocusChanged,
        AccessibilityRequired,
        PostEventPermissionRequired,
        PermissionChanged,
        ActivationFailed,
        ActivationTimedOut,
        AccessibilityUnavailable,
        DeadlineExceeded,
        UnverifiedControl,
        StaleSession,
        ClipboardChanged,
        EventAllocationFailed,
        AlreadyUsed,
        IdentityUnavailable,
        IdentityRejected,
        IdentityTimedOut,
        IdentityBusy,
    };

    // The case name, e.g. "noTarget"; an unknown text gives none.
    static QString rawValue(CopyReason reason);
    static std::optional<CopyReason> copyReason(QStringView rawValue);

    // Makes a capture single-use: at most one assessment and then one send.
    class Attempt;

    struct Capture {
        Uuid sessionID;
        std::optional<CopyReason> copyOnlyReason;
        std::shared_ptr<Attempt> attempt;
        std::optional<Application> application;
        std::optional<Element> window;
        std::optional<Element> control;
        Permissions permissions;
    };

    struct VerifiedTarget {
        Uuid sessionID;
        Capture capture;
        IdentityProof identityProof;
    };

    // A verified target, or why not.
    using Assessment = std::variant<VerifiedTarget, CopyReason>;
    // Sent when empty, otherwise why not.
    using SendResult = std::optional<CopyReason>;

    using IsCurrent = std::function<bool(const Uuid& sessionID)>;
    using HasClipboardAuthority = std::function<bool()>;

    // The default limits. Limits outside their bounds are a programming
    // error and abort.
    explicit LauncherTargetAdapter(Operations operations);
    LauncherTargetAdapter(Operations operations, Limits limits);

    const Limits& limits() const;
    const Uuid& ownerID() const;

    Capture capture(const Uuid& sessionID);
    // `cancellation` is the calling task's.
    QCoro::Task<Assessment> assessAndRestore(Capture capture, IsCurrent isCurrent,
                                             LauncherCancellation cancellation = {});
    QCoro::Task<SendResult> send(VerifiedTarget target, IsCurrent isCurrent,
                                 HasClipboardAuthority hasClipboardAuthority,
                                 LauncherCancellation cancellation = {});

private:
    struct Core;
    // Shared with every running step, so a step resumed after the adapter is
    // gone still finds what it runs on.
    std::shared_ptr<const Core> core_;
};

class LauncherTargetAdapter::Attempt {
public:
    explicit Attempt(const Uuid& ownerID) : ownerID(ownerID) {}
    const Uuid ownerID;
    bool assessmentStarted = false;
    bool consumed = false;
};

} // namespace scrivlet
