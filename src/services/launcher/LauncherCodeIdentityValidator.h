#pragma once

#include "foundation/Clock.h"
#include "foundation/Scheduler.h"
#include "foundation/SerialQueue.h"
#include "foundation/Uuid.h"
#include "services/launcher/LauncherTextEditPolicy.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace scrivlet {

// Proves what a running process is, off the main thread, while its caller on
// the main thread waits at most a given time. One proof at a time: a request
// made while one is in progress answers busy instead of queueing, so a slow
// proof can never pile up work behind it.
class LauncherCodeIdentityValidator {
public:
    using IdentityRequest = LauncherTextEditPolicy::IdentityRequest;
    using Attestation = LauncherTextEditPolicy::Attestation;
    // The proof itself; runs on the validator's queue.
    using Work = std::function<Attestation(const IdentityRequest&)>;

    static constexpr const char* kQueueLabel = "org.scrivlet.Scrivlet.launcher-code-identity";

    explicit LauncherCodeIdentityValidator(Work work, const Clock& clock = Clock::live(),
                                           Scheduler& scheduler = Scheduler::live());
    ~LauncherCodeIdentityValidator();

    LauncherCodeIdentityValidator(const LauncherCodeIdentityValidator&) = delete;
    LauncherCodeIdentityValidator& operator=(const LauncherCodeIdentityValidator&) = delete;

    // Main thread. Answers within about `timeout` seconds; a timeout that is
    // not a finite positive number answers timedOut at once. A proof that
    // outlives its caller's time keeps the validator busy until it returns,
    // and its result is dropped.
    QCoro::Task<Attestation> validate(IdentityRequest request, double timeout);

    // Whether a proof is in progress.
    bool isBusy() const;

private:
    struct Job;
    struct State;

    static void deliver(const std::shared_ptr<Job>& job, Attestation attestation);

    Work work_;
    const Clock& clock_;
    Scheduler& scheduler_;
    std::shared_ptr<State> state_;
    // Last: joins first on destruction, while the members it reads still exist.
    SerialQueue queue_;
};

} // namespace scrivlet
