#include "services/shell/SingleInstanceGuard.h"

#include "foundation/Log.h"

namespace scrivlet {

namespace {

const Log& guardLog()
{
    static const Log log(QStringLiteral("SingleInstanceGuard"));
    return log;
}

// The line for a lock file that keeps the copy from starting, with the way
// out; none when the lock file is not what is wrong. The way out is the
// person's to take: the thing in the way may be theirs.
std::optional<QString> lockFileLine(const SingleInstanceGuard::Unavailable& unavailable)
{
    if (unavailable.lockFileInTheWay) {
        return QStringLiteral("Scrivlet cannot start: %1. Removing it lets Scrivlet start.").arg(unavailable.reason);
    }
    if (unavailable.lockFileShutsOut) {
        return QStringLiteral("Scrivlet cannot start: %1. Running chmod u+rw on it lets Scrivlet start.")
            .arg(unavailable.reason);
    }
    return std::nullopt;
}

QByteArray requestName()
{
    return QByteArray(Log::kSubsystem) + SingleInstanceGuard::kShowRequestSuffix;
}

} // namespace

bool SingleInstanceGuard::hasPendingShow = false;
bool SingleInstanceGuard::isEnding = false;

ShowRequestNotifications& ShowRequestNotifications::center()
{
    static ShowRequestNotifications center;
    return center;
}

QByteArray SingleInstanceGuard::showRequest(const QString& bundleIdentifier)
{
    return requestName() + ' ' + bundleIdentifier.toUtf8() + '\n';
}

void SingleInstanceGuard::stopAnswering()
{
    if (isEnding) {
        return;
    }
    isEnding = true;
    Q_EMIT ShowRequestNotifications::center().answeringStopped();
}

bool SingleInstanceGuard::handleRequest(const QByteArray& request, const QString& bundleIdentifier)
{
    if (request != showRequest(bundleIdentifier)) {
        return false;
    }
    if (isEnding) {
        // Taken now, it would be lost as this copy goes; unanswered, its
        // sender waits for the lock instead.
        guardLog().info(QStringLiteral("Show request from another instance left unanswered: this copy is ending"));
        return false;
    }
    guardLog().info(QStringLiteral("Received show request from another instance"));
    hasPendingShow = true;
    Q_EMIT ShowRequestNotifications::center().scrivletShowFromIPC();
    return true;
}

SingleInstanceGuard::Outcome SingleInstanceGuard::refuse(const Operations& operations, const QString& line,
                                                        const QString& detail)
{
    operations.report(detail.isEmpty() ? line : line + QStringLiteral(" [") + detail + u']');
    if (operations.alert) {
        operations.alert(line);
    }
    operations.exit(kRefusedExitStatus);
    return Outcome::refused;
}

SingleInstanceGuard::Outcome SingleInstanceGuard::bootstrap(const Operations& operations)
{
    if (operations.runningUnderTestHost()) {
        guardLog().info(QStringLiteral("Running under XCTest; skipping single-instance bootstrap"));
        return Outcome::skipped;
    }
    const std::optional<QString> identifier = operations.bundleIdentifier();
    if (!identifier || identifier->isEmpty()) {
        return Outcome::skipped;
    }
    // The lock decides, so two copies started at once cannot both go on or
    // both give way; only the copy holding it listens.
    LockOutcome lock = operations.acquireLock();
    // The holder takes the request, or it is still starting (not listening
    // yet) or ending (it answers none): then it is asked again until it takes
    // it, or its lock is free and this copy starts in its place.
    std::optional<std::chrono::steady_clock::time_point> waitingSince;
    while (const auto* held = std::get_if<HeldElsewhere>(&lock)) {
        if (operations.post(showRequest(*identifier))) {
            guardLog().info(
                QStringLiteral("Another instance found (pid=%1); signalling and exiting").arg(held->processID));
            operations.exit(0);
            return Outcome::secondary;
        }
        const auto now = operations.now();
        if (!waitingSince) {
            waitingSince = now;
            guardLog().info(QStringLiteral("Another instance (pid=%1) takes no show request yet; waiting for it to "
                                           "answer or end")
                                .arg(held->processID));
        } else if (now - *waitingSince >= kHolderPatience) {
            const QString process =
                held->processID > 0 ? QStringLiteral(" (process %1)").arg(held->processID) : QString();
            return refuse(operations, QStringLiteral("Scrivlet is already running%1 but does not answer. Quit it, or "
                                                     "end that process, and start Scrivlet again.")
                                          .arg(process));
        }
        operations.pause();
        lock = operations.acquireLock();
    }
    if (const auto* unavailable = std::get_if<Unavailable>(&lock)) {
        if (const std::optional<QString> line = lockFileLine(*unavailable)) {
            return refuse(operations, *line, unavailable->detail);
        }
        // Without the lock nothing keeps a second copy from writing the same files.
        return refuse(operations,
                      QStringLiteral("Scrivlet cannot start: no private folder for its single-instance lock (%1). "
                                     "Start it with XDG_RUNTIME_DIR set to a folder only you can use.")
                          .arg(unavailable->reason),
                      unavailable->detail);
    }
    // Before any store opens: the runtime folder's lock cannot see a copy
    // started with another one, the folders' own locks can.
    const FolderLockOutcome folders = operations.lockFolders ? operations.lockFolders() : FolderLockOutcome{};
    if (const auto* unavailable = std::get_if<Unavailable>(&folders)) {
        const QString line = QStringLiteral("Scrivlet cannot start: %1.").arg(unavailable->reason);
        return refuse(operations, lockFileLine(*unavailable).value_or(line), unavailable->detail);
    }
    if (const auto* held = std::get_if<FolderHeld>(&folders)) {
        const QString process = held->holder.processID > 0
                                    ? QStringLiteral(" (process %1)").arg(held->holder.processID)
                                    : QString();
        if (!held->holder.socketPath.isEmpty() && operations.postTo &&
            operations.postTo(held->holder.socketPath, showRequest(*identifier))) {
            guardLog().info(QStringLiteral("Scrivlet is already running for %1%2; signalled it and exiting")
                                .arg(held->folder, process));
            operations.exit(0);
            return Outcome::secondary;
        }
        return refuse(operations, QStringLiteral("Scrivlet is already running for %1%2, and this copy cannot reach "
                                                 "it. Use the copy that is running, or quit it first.")
                                      .arg(held->folder, process));
    }
    const QString own = *identifier;
    // The lock alone keeps this copy the only one; without the listener, a
    // later launch just cannot bring it forward.
    if (const auto listening =
            operations.listen([own](const QByteArray& request) { return handleRequest(request, own); });
        !listening) {
        guardLog().error(QStringLiteral("Show requests cannot be received (%1): launching Scrivlet again will not "
                                        "open this copy's palette")
                             .arg(listening.error()));
    }
    guardLog().info(QStringLiteral("No other instances found; proceeding as primary"));
    return Outcome::primary;
}

} // namespace scrivlet
