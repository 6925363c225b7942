/*
 * Gives the launcher's adapter a set of operations in which only the clock and sleeping do real
 * work; the rest refuse or answer empty. The adapter and the permission requests both draw on
 * live(), so they see the same permissions. A sleep suspends its coroutine until a timer or a
 * cancellation fires, then resumes it through the main thread's queue. The identity check behind
 * the shared validator stands apart from that record and never confirms an identity.
 */
#include "platform/LauncherSystemOperations.h"

#include "foundation/MainThread.h"

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>

namespace scrivlet {

namespace {

using Adapter = LauncherTargetAdapter;
using Attestation = LauncherTextEditPolicy::Attestation;

constexpr std::int32_t kParameterError = -50;           // errSecParam
constexpr std::int32_t kServicesUnimplemented = -67072;  // errSecCSUnimplemented

// Wakes one sleeping step, once, from the event loop.
struct Wake {
    // Filled when the coroutine suspends and emptied just before it resumes, so the handle is used
    // once.
    std::coroutine_handle<> waiter;
    bool due = false;

    static void fire(const std::shared_ptr<Wake>& wake)
    {
        // The timer and the cancellation can both fire; the second must not queue another resume.
        if (wake->due) {
            return;
        }
        wake->due = true;
        // Resuming from a posted task keeps the code after co_await, which cancels the timer and
        // drops the watch, from running inside the callback that fired. The captured pointer keeps
        // the Wake alive until then.
        postToMainThread([wake] {
            if (wake->waiter) {
                std::exchange(wake->waiter, nullptr).resume();
            }
        });
    }

    struct Awaiter {
        std::shared_ptr<Wake> wake;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { wake->waiter = handle; }
        void await_resume() const noexcept {}
    };
};

} // namespace

QCoro::Task<void> LauncherSystemOperations::sleep(Scheduler& scheduler, double seconds,
                                                  LauncherCancellation cancellation)
{
    requireMainThread();
    // Written as a negation so that NaN also returns at once; `seconds <= 0` would let it through
    // to the duration conversion.
    if (cancellation.isCancelled() || !(seconds > 0)) {
        co_return;
    }
    auto wake = std::make_shared<Wake>();
    // Rounds up so the wait is not cut short: with millisecond ticks, 0.0105 s would become 11 ms.
    Scheduler::Handle timer = scheduler.schedule(
        std::chrono::ceil<Scheduler::Duration>(std::chrono::duration<double>(seconds)), [wake] { Wake::fire(wake); });
    const auto key = cancellation.watch([wake] { Wake::fire(wake); });
    // Named, not a temporary: GCC 12 mishandles temporaries in a co_await expression.
    Wake::Awaiter woken{wake};
    co_await woken;
    // Either source may have woken the step, so both are released. The sleep ends the same way in
    // both cases, and a caller that cares must check the cancellation itself.
    timer.cancel();
    cancellation.forget(key);
}

// The clock and scheduler are captured by reference and must outlive the returned record.
Adapter::Operations LauncherSystemOperations::live(const Clock& clock, Scheduler& scheduler)
{
    Adapter::Operations ops;
    ops.permissions = [] { return Adapter::Permissions{false, false}; };
    ops.frontmostApplication = []() -> std::optional<Adapter::Application> { return std::nullopt; };
    ops.currentIdentity = [](const Adapter::Application&) -> std::optional<Adapter::ApplicationIdentity> {
        return std::nullopt;
    };
    ops.sameApplication = [](const Adapter::Application&, const Adapter::Application&) { return false; };
    ops.applicationElement = [](const Adapter::Application& application) {
        return Adapter::Element{nullptr, application.identity.processID};
    };
    ops.sameElement = [](const Adapter::Element&, const Adapter::Element&) { return false; };
    ops.read = [](const Adapter::Element&, Adapter::Attribute, double) -> std::optional<Adapter::AttributeValue> {
        return std::nullopt;
    };
    // No reference here is ever a running application the system can prove.
    ops.attest = [](const Adapter::Application&, double) -> QCoro::Task<Attestation> {
        // The inner lambda is the coroutine and captures nothing, so the task holds no reference
        // to the application passed in.
        return []() -> QCoro::Task<Attestation> { co_return Attestation::unavailable(kParameterError); }();
    };
    ops.activate = [](const Adapter::Application&) { return false; };
    ops.makePasteEvent = [](bool) -> std::optional<Adapter::Event> { return std::nullopt; };
    ops.post = [](const Adapter::Event&) {};
    // Seconds as a double, the same unit that sleep takes.
    ops.now = [&clock] {
        return std::chrono::duration<double>(clock.monotonicNow().time_since_epoch()).count();
    };
    ops.sleep = [&scheduler](double seconds, LauncherCancellation cancellation) {
        return sleep(scheduler, seconds, std::move(cancellation));
    };
    return ops;
}

LauncherTargetAdapter LauncherSystemOperations::adapter()
{
    return LauncherTargetAdapter(live());
}

LauncherPermissionRequests LauncherSystemOperations::permissionRequests()
{
    // Asking changes nothing here: each request answers what the paste path sees.
    return {.accessibility = [] { return live().permissions().accessibility; },
            .postEvents = [] { return live().permissions().postEvents; }};
}

Attestation LauncherSystemOperations::authenticate(const LauncherTextEditPolicy::IdentityRequest& request)
{
    // A process ID of 0 is rejected just like a missing launch date or URL.
    if (request.processID < 1 || !request.launchDate || !request.bundleURL || !request.executableURL) {
        return Attestation::rejected(kParameterError);
    }
    return Attestation::unavailable(kServicesUnimplemented);
}

LauncherCodeIdentityValidator& LauncherSystemOperations::sharedValidator()
{
    requireMainThread();
    // Allocated once and never deleted, so references stay valid while other statics are destroyed
    // at exit.
    static LauncherCodeIdentityValidator* const validator = new LauncherCodeIdentityValidator(&authenticate);
    return *validator;
}

} // namespace scrivlet
