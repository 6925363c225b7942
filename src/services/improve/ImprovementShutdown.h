#pragma once

#include "foundation/Scheduler.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace scrivlet {

// The one-shot answer to "did the native work this owner started really
// end?". The owner creates it before the work starts and finishes it once the
// work has settled; quit waits for the tickets still held. Shared between
// threads.
class ImprovementCleanupTicket {
public:
    using Observer = std::function<void(bool confirmed)>;

    ImprovementCleanupTicket() = default;
    ImprovementCleanupTicket(const ImprovementCleanupTicket&) = delete;
    ImprovementCleanupTicket& operator=(const ImprovementCleanupTicket&) = delete;

    // Records the first result and calls every observer with it, in the order
    // they were added, on the calling thread; later calls do nothing.
    void finish(bool confirmed);

    // Stores `observer` for finish(), or calls it at once with the recorded
    // result when the ticket has already settled. Never called under the lock.
    void observe(Observer observer);

    std::optional<bool> result() const;

private:
    mutable std::mutex lock_;
    std::optional<bool> result_;
    std::vector<Observer> observers_;
};

// The bounded wait at quit for the collected cleanup tickets. Created once by
// the application; main thread only. Spent after its one reply.
class ImprovementShutdownCoordinator final : public QObject {
    Q_OBJECT

public:
    // How long the application waits at quit.
    static constexpr std::chrono::milliseconds kQuitTimeout{17'000};

    explicit ImprovementShutdownCoordinator(std::chrono::milliseconds timeout = kQuitTimeout,
                                            Scheduler& scheduler = Scheduler::live(), QObject* parent = nullptr);
    ~ImprovementShutdownCoordinator() override;

    // True when a wait is in progress and `reply` will run exactly once later on
    // the main thread (never inside begin): true when every ticket confirmed,
    // false when one did not or the timeout came first. False when there is
    // nothing to wait for (no tickets, or the coordinator is spent); `reply`
    // is then never called. A begin during a wait keeps the first reply.
    bool begin(const std::vector<std::shared_ptr<ImprovementCleanupTicket>>& tickets,
               std::function<void(bool confirmed)> reply);

    bool isWaiting() const { return waiting_; }

    // The quit reply's log line, written at error level when cleanup could not
    // be confirmed; nothing otherwise.
    static void logQuitOutcome(bool confirmed);

private:
    void ticketSettled(bool confirmed);
    void finish(bool confirmed);

    std::chrono::milliseconds timeout_;
    Scheduler& scheduler_;
    bool waiting_ = false;
    bool replied_ = false;
    std::size_t remaining_ = 0;
    bool confirmed_ = true;
    Scheduler::Handle timer_;
    std::function<void(bool)> reply_;
};

} // namespace scrivlet
