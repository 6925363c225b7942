#pragma once

#include "foundation/Clock.h"
#include "foundation/Scheduler.h"
#include "services/launcher/LauncherCodeIdentityValidator.h"
#include "services/launcher/LauncherTargetAdapter.h"
#include "services/settings/LauncherPermissionRequests.h"

namespace scrivlet {

// The launcher's system operations on Linux. The paste is only ever sent to a
// target whose identity and focused text area the system itself proves, and
// no Linux desktop offers that proof: there is no Accessibility tree to read
// with bounded calls, no code-signature identity of a running program, and no
// sanctioned way to post keys into another client. So the record is
// fail-closed: both permissions answer false, no application is ever
// reported in front, every read and identity proof is unavailable and no
// event is made, and every pick ends with the prompt on the clipboard. A
// window's class or title is never taken as proof of anything.
class LauncherSystemOperations {
public:
    LauncherSystemOperations() = delete;

    // Time is `clock`'s monotonic time in seconds; sleeps run on `scheduler`.
    static LauncherTargetAdapter::Operations live(const Clock& clock = Clock::live(),
                                                  Scheduler& scheduler = Scheduler::live());

    // The adapter the application hands to its launcher: these operations on
    // the real clocks, with the default limits.
    static LauncherTargetAdapter adapter();

    // The Settings window's permission requests: no desktop grants either
    // permission, so both answer unavailable, as the paste path sees them.
    static LauncherPermissionRequests permissionRequests();

    // The identity proof of a running program. Without code-signing services
    // only an incomplete request can be told apart (rejected(-50)); anything
    // else is unavailable(-67072), the services' own "unimplemented".
    static LauncherTextEditPolicy::Attestation authenticate(const LauncherTextEditPolicy::IdentityRequest& request);

    // The one validator of the process, over authenticate(); made on first use.
    static LauncherCodeIdentityValidator& sharedValidator();

    // Suspends for `seconds` on `scheduler`; ends early once cancelled.
    static QCoro::Task<void> sleep(Scheduler& scheduler, double seconds, LauncherCancellation cancellation);
};

} // namespace scrivlet
