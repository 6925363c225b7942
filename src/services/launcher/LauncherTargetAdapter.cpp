/*
 * Sends a paste to the application that was in front when a session was captured, or returns the
 * reason why it will not. capture records the application, window, control and permissions;
 * assessAndRestore brings the application forward and proves its identity; send repeats the proof
 * and the checks, then posts the two paste events. Copies of a capture share one Attempt, which
 * enforces that order and single use. The coroutines share an immutable Core, whose checks return
 * a CopyReason on failure and are repeated after each wait, because the target may have changed
 * meanwhile.
 */
#include "services/launcher/LauncherTargetAdapter.h"

#include "foundation/Log.h"
#include "foundation/MainThread.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <utility>

namespace scrivlet {

namespace {

using CopyReason = LauncherTargetAdapter::CopyReason;
// A failed check; empty when it passed.
using Check = std::optional<CopyReason>;
// Either the value read or the reason there is none, so a failure can be passed up unchanged.
template <typename T>
using Checked = std::expected<T, CopyReason>;

// Both conversions below read this table, so a reason and its text cannot drift apart. A
// CopyReason without a row here would turn into an empty string and could not be read back.
constexpr std::pair<CopyReason, const char*> kRawValues[] = {
    {CopyReason::NoTarget, "noTarget"},
    {CopyReason::MissingLaunchIdentity, "missingLaunchIdentity"},
    {CopyReason::TargetChanged, "targetChanged"},
    {CopyReason::FocusChanged, "focusChanged"},
    {CopyReason::AccessibilityRequired, "accessibilityRequired"},
    {CopyReason::PostEventPermissionRequired, "postEventPermissionRequired"},
    {CopyReason::PermissionChanged, "permissionChanged"},
    {CopyReason::ActivationFailed, "activationFailed"},
    {CopyReason::ActivationTimedOut, "activationTimedOut"},
    {CopyReason::AccessibilityUnavailable, "accessibilityUnavailable"},
    {CopyReason::DeadlineExceeded, "deadlineExceeded"},
    {CopyReason::UnverifiedControl, "unverifiedControl"},
    {CopyReason::StaleSession, "staleSession"},
    {CopyReason::ClipboardChanged, "clipboardChanged"},
    {CopyReason::EventAllocationFailed, "eventAllocationFailed"},
    {CopyReason::AlreadyUsed, "alreadyUsed"},
    {CopyReason::IdentityUnavailable, "identityUnavailable"},
    {CopyReason::IdentityRejected, "identityRejected"},
    {CopyReason::IdentityTimedOut, "identityTimedOut"},
    {CopyReason::IdentityBusy, "identityBusy"},
};

// Leaves the surrounding function with the failed check's reason, so it fits functions that return
// Checked. The variable lives inside the if, which lets one function use the macro several times.
#define LAUNCHER_CHECK(expression)                                                                                     \
    if (const Check failed_ = (expression)) {                                                                          \
        return std::unexpected(*failed_);                                                                              \
    }

// The same for coroutines, where a plain return is not allowed.
#define LAUNCHER_CO_CHECK(expression)                                                                                  \
    if (const Check failed_ = (expression)) {                                                                          \
        co_return std::unexpected(*failed_);                                                                           \
    }

} // namespace

QString LauncherTargetAdapter::rawValue(CopyReason reason)
{
    for (const auto& [value, raw] : kRawValues) {
        if (value == reason) {
            return QString::fromLatin1(raw);
        }
    }
    return {};
}

std::optional<LauncherTargetAdapter::CopyReason> LauncherTargetAdapter::copyReason(QStringView rawValue)
{
    for (const auto& [value, raw] : kRawValues) {
        if (rawValue == QLatin1String(raw)) {
            return value;
        }
    }
    return std::nullopt;
}

// Holds the operations and limits the coroutines work with. They take it as a shared pointer by
// value, so a suspended step keeps it alive even if the adapter is gone.
struct LauncherTargetAdapter::Core {
    Operations ops;
    Limits limits;
    Uuid ownerID;

    double now() const { return ops.now(); }

    Check checkDeadline(double deadline) const
    {
        // The deadline itself is already too late: with a deadline of 10.0, a clock at 9.9 passes
        // and one at 10.0 fails.
        return now() < deadline ? Check() : CopyReason::DeadlineExceeded;
    }

    // Asks whether the session still wants this paste. Once cancelled, isCurrent is not called.
    // Permissions must equal the captured ones exactly, so gaining one counts as a change just as
    // losing one does.
    Check checkIntent(const Capture& capture, const IsCurrent& isCurrent,
                      const LauncherCancellation& cancellation) const
    {
        if (cancellation.isCancelled() || !isCurrent(capture.sessionID)) {
            return CopyReason::StaleSession;
        }
        if (ops.permissions() != capture.permissions) {
            return CopyReason::PermissionChanged;
        }
        return std::nullopt;
    }

    bool isFrontmost(const Application& application) const
    {
        const auto front = ops.frontmostApplication();
        // Equal identity values are not enough; the platform's own comparison must agree as well.
        return front && front->identity == application.identity && ops.sameApplication(application, *front);
    }

    // Looks the identity up afresh instead of relying on the captured one, so a process that has
    // none any more, or a different one, is reported as changed. requireFrontmost is false while
    // the application may still be on its way to the front.
    Check checkApplication(const Application& application, bool requireFrontmost) const
    {
        const auto identity = ops.currentIdentity(application);
        if (!identity || *identity != application.identity) {
            return CopyReason::TargetChanged;
        }
        if (requireFrontmost && !isFrontmost(application)) {
            return CopyReason::TargetChanged;
        }
        return std::nullopt;
    }

    Checked<AttributeValue> read(const Element& element, Attribute attribute, double deadline) const
    {
        LAUNCHER_CHECK(checkDeadline(deadline));
        // One slow call may not use up more than its share. With a messagingTimeout of 0.25, 1.0
        // seconds left gives 0.25, and 0.1 seconds left gives 0.1.
        const double timeout = std::min(deadline - now(), limits.messagingTimeout);
        // The clock was read again after the check above, so the time may have run out in between.
        // Written as a negation so that NaN fails too.
        if (!(timeout > 0)) {
            return std::unexpected(CopyReason::DeadlineExceeded);
        }
        auto value = ops.read(element, attribute, timeout);
        if (!value) {
            return std::unexpected(CopyReason::AccessibilityUnavailable);
        }
        // A value that arrived after the deadline is thrown away, even though the read itself
        // worked.
        LAUNCHER_CHECK(checkDeadline(deadline));
        return std::move(*value);
    }

    Checked<Element> readElement(const Element& element, Attribute attribute, const Application& application,
                                 double deadline) const
    {
        auto value = read(element, attribute, deadline);
        if (!value) {
            return std::unexpected(value.error());
        }
        const Element* found = std::get_if<Element>(&*value);
        // An element that belongs to another process is refused here, so callers can compare and
        // follow what they get without leaving the application. A value that is no element counts
        // as a focus change too.
        if (!found || found->processID != application.identity.processID) {
            return std::unexpected(CopyReason::FocusChanged);
        }
        return *found;
    }

    Checked<QString> readString(const Element& element, Attribute attribute, double deadline) const
    {
        auto value = read(element, attribute, deadline);
        if (!value) {
            return std::unexpected(value.error());
        }
        const QString* found = std::get_if<QString>(&*value);
        // A value of another type is an error rather than an empty string, so the policy is not
        // asked about a role that was never read. readBool treats its flags the same way.
        if (!found) {
            return std::unexpected(CopyReason::AccessibilityUnavailable);
        }
        return *found;
    }

    Checked<bool> readBool(const Element& element, Attribute attribute, double deadline) const
    {
        auto value = read(element, attribute, deadline);
        if (!value) {
            return std::unexpected(value.error());
        }
        const bool* found = std::get_if<bool>(&*value);
        if (!found) {
            return std::unexpected(CopyReason::AccessibilityUnavailable);
        }
        return *found;
    }

    // Reads the focused window and control again from the application element and compares both
    // with the captured ones. Another control focused in the same window is enough to fail.
    Check checkFocus(const Application& application, const Element& window, const Element& control,
                     double deadline) const
    {
        const Element appElement = ops.applicationElement(application);
        if (appElement.processID != application.identity.processID) {
            return CopyReason::FocusChanged;
        }
        const auto focusedWindow = readElement(appElement, Attribute::FocusedWindow, application, deadline);
        if (!focusedWindow) {
            return focusedWindow.error();
        }
        const auto focusedControl = readElement(appElement, Attribute::FocusedControl, application, deadline);
        if (!focusedControl) {
            return focusedControl.error();
        }
        if (!ops.sameElement(window, *focusedWindow) || !ops.sameElement(control, *focusedControl)) {
            return CopyReason::FocusChanged;
        }
        return std::nullopt;
    }

    // Both strings must be readable; a missing subrole fails the whole profile instead of leaving
    // a gap for the policy to judge.
    Checked<LauncherTextEditPolicy::ElementProfile> elementProfile(const Element& element, double deadline) const
    {
        auto role = readString(element, Attribute::Role, deadline);
        if (!role) {
            return std::unexpected(role.error());
        }
        auto subrole = readString(element, Attribute::Subrole, deadline);
        if (!subrole) {
            return std::unexpected(subrole.error());
        }
        return LauncherTextEditPolicy::ElementProfile{std::move(*role), std::move(*subrole)};
    }

    // Collects what the policy judges: the control's own attributes, the elements between it and
    // the window, and the window itself. It climbs parent by parent and succeeds only on reaching
    // the captured window.
    Checked<LauncherTextEditPolicy::ControlProfile> controlProfile(const Element& control, const Element& window,
                                                                   const Application& application,
                                                                   double deadline) const
    {
        LauncherTextEditPolicy::ControlProfile profile;
        const auto own = elementProfile(control, deadline);
        if (!own) {
            return std::unexpected(own.error());
        }
        profile.role = own->role;
        profile.subrole = own->subrole;
        const auto enabled = readBool(control, Attribute::Enabled, deadline);
        if (!enabled) {
            return std::unexpected(enabled.error());
        }
        const auto settable = readBool(control, Attribute::ValueSettable, deadline);
        if (!settable) {
            return std::unexpected(settable.error());
        }
        profile.enabled = *enabled;
        profile.valueSettable = *settable;

        // Starts with the control itself, so a chain that leads straight back to it is caught as
        // well.
        QList<Element> visited{control};
        Element current = control;
        // The window counts as a step. With a limit of 3, control, group, scroll area, window
        // succeeds on the third read with two entries in ancestry; one more element in between
        // would run out of steps.
        for (int step = 0; step < limits.maximumAncestors; ++step) {
            if (application.identity.processID != control.processID) {
                return std::unexpected(CopyReason::FocusChanged);
            }
            const auto parent = readElement(current, Attribute::Parent, application, deadline);
            if (!parent) {
                return std::unexpected(parent.error());
            }
            // A chain that comes back on itself would never reach the window.
            if (std::any_of(visited.cbegin(), visited.cend(),
                            [&](const Element& seen) { return ops.sameElement(*parent, seen); })) {
                return std::unexpected(CopyReason::AccessibilityUnavailable);
            }
            // Tested before the append below, so ancestry runs from the nearest parent outwards
            // and holds neither the control nor the window.
            if (ops.sameElement(*parent, window)) {
                const auto windowProfile = elementProfile(window, deadline);
                if (!windowProfile) {
                    return std::unexpected(windowProfile.error());
                }
                const auto main = readBool(window, Attribute::Main, deadline);
                if (!main) {
                    return std::unexpected(main.error());
                }
                const auto modal = readBool(window, Attribute::Modal, deadline);
                if (!modal) {
                    return std::unexpected(modal.error());
                }
                profile.window = *windowProfile;
                profile.main = *main;
                profile.modal = *modal;
                return profile;
            }
            const auto ancestor = elementProfile(*parent, deadline);
            if (!ancestor) {
                return std::unexpected(ancestor.error());
            }
            profile.ancestry.append(*ancestor);
            visited.append(*parent);
            current = *parent;
        }
        // The limit was used up without meeting the window, so the position of the control is
        // unknown and the profile is not returned.
        return std::unexpected(CopyReason::AccessibilityUnavailable);
    }

    // The focused control is what it was at capture and TextEdit's policy takes it.
    Check validate(const Capture& capture, const IdentityProof& proof, double deadline, const IsCurrent& isCurrent,
                   const LauncherCancellation& cancellation) const
    {
        // The cheap questions come first, so a cancelled or stale session ends before the
        // accessibility calls start. The tests for missing parts must precede the dereferences
        // that follow.
        if (const Check failed = checkIntent(capture, isCurrent, cancellation)) {
            return failed;
        }
        if (!capture.application || !capture.window || !capture.control) {
            return CopyReason::NoTarget;
        }
        const Application& application = *capture.application;
        const Element& window = *capture.window;
        const Element& control = *capture.control;
        if (const Check failed = checkApplication(application, true)) {
            return failed;
        }
        if (const Check failed = checkFocus(application, window, control, deadline)) {
            return failed;
        }
        if (control.processID != application.identity.processID) {
            return CopyReason::FocusChanged;
        }
        // Focus alone does not show that the two belong together, so the control's own window must
        // be the captured one too.
        const auto controlWindow = readElement(control, Attribute::Window, application, deadline);
        if (!controlWindow) {
            return controlWindow.error();
        }
        if (!ops.sameElement(*controlWindow, window)) {
            return CopyReason::FocusChanged;
        }
        const auto profile = controlProfile(control, window, application, deadline);
        if (!profile) {
            return profile.error();
        }
        if (!LauncherTextEditPolicy::permits(proof, control.processID, application.identity.launchDate,
                                             application.identity.bundleIdentifier, *profile)) {
            return CopyReason::UnverifiedControl;
        }
        // Reading the profile takes a series of calls to the other application, during which focus
        // may move or the session may end. Repeating the checks in reverse order ties the policy's
        // verdict to a target that is still in place.
        if (const Check failed = checkFocus(application, window, control, deadline)) {
            return failed;
        }
        if (const Check failed = checkApplication(application, true)) {
            return failed;
        }
        if (const Check failed = checkIntent(capture, isCurrent, cancellation)) {
            return failed;
        }
        return checkDeadline(deadline);
    }

    // Static, with its arguments taken by value, because a coroutine keeps its parameters in its
    // frame; references to a caller's objects could dangle while the proof is awaited.
    static QCoro::Task<Checked<IdentityProof>> identityProof(std::shared_ptr<const Core> core, Capture capture,
                                                             double deadline, IsCurrent isCurrent,
                                                             LauncherCancellation cancellation)
    {
        LAUNCHER_CO_CHECK(core->checkIntent(capture, isCurrent, cancellation));
        if (!capture.application) {
            co_return std::unexpected(CopyReason::NoTarget);
        }
        const Application application = *capture.application;
        LAUNCHER_CO_CHECK(core->checkApplication(application, true));
        LAUNCHER_CO_CHECK(core->checkDeadline(deadline));
        // The proof gets its own cap but no more than what is left of the caller's deadline, which
        // the later validation must share.
        const double timeout = std::min(deadline - core->now(), core->limits.identityTimeout);
        // Tasks are named, never temporaries: GCC 12 mishandles temporaries in a co_await expression.
        auto attesting = core->ops.attest(application, timeout);
        const Attestation attestation = co_await attesting;
        // Anything may have changed while the proof ran.
        LAUNCHER_CO_CHECK(core->checkIntent(capture, isCurrent, cancellation));
        LAUNCHER_CO_CHECK(core->checkApplication(application, true));
        LAUNCHER_CO_CHECK(core->checkDeadline(deadline));
        // Looked at only after the checks above, so even a verified proof is dropped when the
        // target changed, and a cancelled session reports StaleSession rather than a failed proof.
        if (const auto* verified = std::get_if<Attestation::Verified>(&attestation.value)) {
            co_return verified->proof;
        }
        if (std::holds_alternative<Attestation::Unavailable>(attestation.value)) {
            co_return std::unexpected(CopyReason::IdentityUnavailable);
        }
        if (std::holds_alternative<Attestation::Rejected>(attestation.value)) {
            co_return std::unexpected(CopyReason::IdentityRejected);
        }
        if (std::holds_alternative<Attestation::TimedOut>(attestation.value)) {
            co_return std::unexpected(CopyReason::IdentityTimedOut);
        }
        // Whatever was not matched above is reported as busy, so a new kind of answer needs its
        // own branch before this line.
        co_return std::unexpected(CopyReason::IdentityBusy);
    }

    static QCoro::Task<Checked<VerifiedTarget>> assess(std::shared_ptr<const Core> core, Capture capture,
                                                       IsCurrent isCurrent, LauncherCancellation cancellation)
    {
        // A capture that already failed keeps its first reason and ends here, before the
        // application is brought forward.
        if (capture.copyOnlyReason) {
            co_return std::unexpected(*capture.copyOnlyReason);
        }
        LAUNCHER_CO_CHECK(core->checkIntent(capture, isCurrent, cancellation));
        if (!capture.application) {
            co_return std::unexpected(CopyReason::NoTarget);
        }
        const Application application = *capture.application;
        LAUNCHER_CO_CHECK(core->checkApplication(application, false));

        if (!core->isFrontmost(application)) {
            // Read before the activation call, so the time that call takes counts towards
            // activationTimeout.
            const double start = core->now();
            if (!core->ops.activate(application)) {
                co_return std::unexpected(CopyReason::ActivationFailed);
            }
            const double until = start + core->limits.activationTimeout;
            // Polls until the application is in front. Intent and identity are checked in each
            // round, so a cancellation or a replaced process ends the wait without using up the
            // timeout.
            while (true) {
                LAUNCHER_CO_CHECK(core->checkIntent(capture, isCurrent, cancellation));
                LAUNCHER_CO_CHECK(core->checkApplication(application, false));
                if (core->now() >= until) {
                    co_return std::unexpected(CopyReason::ActivationTimedOut);
                }
                const auto front = core->ops.frontmostApplication();
                const bool inFront = front && front->identity == application.identity &&
                                     core->ops.sameApplication(application, *front);
                // Coming to the front with no time left is still too late.
                const double left = until - core->now();
                if (!(left > 0)) {
                    co_return std::unexpected(CopyReason::ActivationTimedOut);
                }
                if (inFront) {
                    break;
                }
                // The last sleep is shortened to end at the limit: with 0.03 seconds left and an
                // interval of 0.05, it lasts 0.03. Passing the cancellation lets the sleep end
                // early, and the next round then returns StaleSession.
                auto sleeping = core->ops.sleep(std::min(left, core->limits.activationPollInterval), cancellation);
                co_await sleeping;
            }
        }

        // Starts after the activation, so a slow switch does not eat into the time for the proof
        // and the validation, which share this deadline.
        const double deadline = core->now() + core->limits.assessmentTimeout;
        auto proving = identityProof(core, capture, deadline, isCurrent, cancellation);
        const auto proof = co_await proving;
        if (!proof) {
            co_return std::unexpected(proof.error());
        }
        LAUNCHER_CO_CHECK(core->validate(capture, *proof, deadline, isCurrent, cancellation));
        // The proof travels with the target because sendChecked compares its own fresh proof
        // against it.
        co_return VerifiedTarget{capture.sessionID, capture, *proof};
    }

    // Repeats the identity proof and the full validation, since time may have passed since the
    // assessment. Clipboard authority is asked for before the proof, after it and again after the
    // validation, as the clipboard may change hands at each stage.
    static QCoro::Task<Checked<void>> sendChecked(std::shared_ptr<const Core> core, VerifiedTarget target,
                                                  IsCurrent isCurrent, HasClipboardAuthority hasAuthority,
                                                  LauncherCancellation cancellation)
    {
        // Refers into target, which lives in the coroutine frame and so outlasts the waits below.
        const Capture& capture = target.capture;
        const double deadline = core->now() + core->limits.sendTimeout;
        LAUNCHER_CO_CHECK(core->checkIntent(capture, isCurrent, cancellation));
        if (!hasAuthority()) {
            co_return std::unexpected(CopyReason::ClipboardChanged);
        }
        auto proving = identityProof(core, capture, deadline, isCurrent, cancellation);
        const auto fresh = co_await proving;
        if (!fresh) {
            co_return std::unexpected(fresh.error());
        }
        // A proof that verifies but differs from the assessed one is refused, so the paste goes to
        // the target that was assessed.
        if (*fresh != target.identityProof) {
            co_return std::unexpected(CopyReason::IdentityRejected);
        }
        LAUNCHER_CO_CHECK(core->checkIntent(capture, isCurrent, cancellation));
        if (!hasAuthority()) {
            co_return std::unexpected(CopyReason::ClipboardChanged);
        }
        // Both events exist before anything is checked for the last time, so
        // nothing can fail between the two posts.
        const auto down = core->ops.makePasteEvent(true);
        const auto up = core->ops.makePasteEvent(false);
        if (!down || !up) {
            co_return std::unexpected(CopyReason::EventAllocationFailed);
        }
        // From here to the second post there is no co_await, so the coroutine does not hand
        // control back to the event loop between its last checks and the paste.
        LAUNCHER_CO_CHECK(core->validate(capture, *fresh, deadline, isCurrent, cancellation));
        if (!hasAuthority()) {
            co_return std::unexpected(CopyReason::ClipboardChanged);
        }
        // The validation and the clipboard callback took time, so intent and deadline are tested
        // once more as the last step before posting.
        LAUNCHER_CO_CHECK(core->checkIntent(capture, isCurrent, cancellation));
        LAUNCHER_CO_CHECK(core->checkDeadline(deadline));
        // Key down must come before key up. Success below means that both events were posted;
        // whether the application took the text is not checked.
        core->ops.post(*down);
        core->ops.post(*up);
        co_return Checked<void>();
    }
};

LauncherTargetAdapter::LauncherTargetAdapter(Operations operations)
    : LauncherTargetAdapter(std::move(operations), Limits())
{
}

LauncherTargetAdapter::LauncherTargetAdapter(Operations operations, Limits limits)
{
    // A duration that is zero, negative or NaN would make deadlines fail at once, and an infinite
    // one would not expire. Such limits end the program here instead of surfacing later as
    // puzzling reasons.
    const double durations[] = {limits.messagingTimeout,       limits.captureTimeout, limits.assessmentTimeout,
                                limits.activationTimeout,      limits.activationPollInterval,
                                limits.sendTimeout,            limits.identityTimeout};
    for (const double duration : durations) {
        if (!std::isfinite(duration) || duration <= 0) {
            Log(QStringLiteral("LauncherTargetAdapter")).fault(QStringLiteral("Launcher limits must be positive"));
            std::abort();
        }
    }
    // Both ends are allowed: 1 accepts a control directly inside the window, and 64 bounds the
    // number of parent reads.
    if (limits.maximumAncestors < 1 || limits.maximumAncestors > 64) {
        Log(QStringLiteral("LauncherTargetAdapter")).fault(QStringLiteral("Launcher ancestor bound out of range"));
        std::abort();
    }
    // The new ownerID marks this adapter's captures, so another adapter refuses them.
    core_ = std::make_shared<const Core>(Core{std::move(operations), limits, Uuid::generate()});
}

const LauncherTargetAdapter::Limits& LauncherTargetAdapter::limits() const
{
    return core_->limits;
}

const Uuid& LauncherTargetAdapter::ownerID() const
{
    return core_->ownerID;
}

// Returns a Capture even on failure; the reason is then in copyOnlyReason, and assess hands it
// back without touching the application.
LauncherTargetAdapter::Capture LauncherTargetAdapter::capture(const Uuid& sessionID)
{
    requireMainThread();
    const Core& core = *core_;
    // Taken before the first query, so the calls for the application and permissions count towards
    // captureTimeout.
    const double start = core.now();
    Capture capture;
    capture.sessionID = sessionID;
    capture.application = core.ops.frontmostApplication();
    capture.permissions = core.ops.permissions();
    // Shared by all copies of this capture, so using one copy spends the others too.
    capture.attempt = std::make_shared<Attempt>(core.ownerID);

    // Called on the spot so that each failed step can return its reason. Parts already stored
    // stay: if reading the control fails, the window is still set, so copyOnlyReason decides and
    // not the presence of a window.
    const auto failure = [&]() -> Check {
        if (!capture.application) {
            return CopyReason::NoTarget;
        }
        const Application& application = *capture.application;
        // Process IDs are reused, so without a launch date a later process with the same number
        // could not be told from this one.
        if (application.identity.processID < 1 || !application.identity.launchDate) {
            return CopyReason::MissingLaunchIdentity;
        }
        if (!capture.permissions.accessibility) {
            return CopyReason::AccessibilityRequired;
        }
        if (!capture.permissions.postEvents) {
            return CopyReason::PostEventPermissionRequired;
        }
        if (const Check failed = core.checkApplication(application, true)) {
            return failed;
        }
        const Element appElement = core.ops.applicationElement(application);
        if (appElement.processID != application.identity.processID) {
            return CopyReason::FocusChanged;
        }
        const double deadline = start + core.limits.captureTimeout;
        auto window = core.readElement(appElement, Attribute::FocusedWindow, application, deadline);
        if (!window) {
            return window.error();
        }
        capture.window = *window;
        auto control = core.readElement(appElement, Attribute::FocusedControl, application, deadline);
        if (!control) {
            return control.error();
        }
        capture.control = *control;
        if (const Check failed = core.checkApplication(application, true)) {
            return failed;
        }
        // The reads above took time, and a permission withdrawn meanwhile would make the capture
        // misleading.
        const Permissions again = core.ops.permissions();
        if (!again.accessibility || !again.postEvents) {
            return CopyReason::PermissionChanged;
        }
        return core.checkDeadline(deadline);
    }();
    capture.copyOnlyReason = failure;
    return capture;
}

QCoro::Task<LauncherTargetAdapter::Assessment> LauncherTargetAdapter::assessAndRestore(
    Capture capture, IsCurrent isCurrent, LauncherCancellation cancellation)
{
    requireMainThread();
    const std::shared_ptr<Attempt> attempt = capture.attempt;
    // Refuses a capture without an attempt, one made by another adapter, and one that was already
    // assessed or spent.
    if (!attempt || attempt->ownerID != core_->ownerID || attempt->assessmentStarted || attempt->consumed) {
        co_return CopyReason::AlreadyUsed;
    }
    // Set before the first wait, so a second call made while this one is suspended is refused.
    attempt->assessmentStarted = true;
    auto assessing = Core::assess(core_, std::move(capture), std::move(isCurrent), cancellation);
    const auto verified = co_await assessing;
    if (!verified) {
        // A failed assessment spends the attempt, so trying again takes a new capture. After
        // success it stays unspent, which send requires.
        attempt->consumed = true;
        co_return verified.error();
    }
    co_return *verified;
}

QCoro::Task<LauncherTargetAdapter::SendResult> LauncherTargetAdapter::send(VerifiedTarget target,
                                                                           IsCurrent isCurrent,
                                                                           HasClipboardAuthority hasClipboardAuthority,
                                                                           LauncherCancellation cancellation)
{
    requireMainThread();
    const std::shared_ptr<Attempt> attempt = target.capture.attempt;
    // Unlike above, the assessment must have started, so a target cannot be sent on a capture that
    // skipped it.
    if (!attempt || attempt->ownerID != core_->ownerID || !attempt->assessmentStarted || attempt->consumed) {
        co_return CopyReason::AlreadyUsed;
    }
    // Spent before any check: a failed send can never be repeated.
    attempt->consumed = true;
    auto sending = Core::sendChecked(core_, std::move(target), std::move(isCurrent), std::move(hasClipboardAuthority),
                                     cancellation);
    const auto sent = co_await sending;
    if (!sent) {
        co_return sent.error();
    }
    // An empty result means the paste was posted; otherwise the caller gets the reason it was not.
    co_return std::nullopt;
}

} // namespace scrivlet
