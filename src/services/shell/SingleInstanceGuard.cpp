#include "services/shell/SingleInstanceGuard.h"

#include "foundation/Log.h"

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

const Log& guardLog()
{
    static const Log log(QStringLiteral("SingleInstanceGuard"));
    return log;
}

QByteArray requestName()
{
    return QByteArray(Log::kSubsystem) + SingleInstanceGuard::kShowRequestSuffix;
}

}  // namespace SCRIVLET_FILE_LOCAL
using namespace SCRIVLET_FILE_LOCAL;
} // namespace

bool SingleInstanceGuard::hasPendingShow = false;

ShowRequestNotifications& ShowRequestNotifications::center()
{
    static ShowRequestNotifications center;
    return center;
}

QByteArray SingleInstanceGuard::showRequest(const QString& bundleIdentifier)
{
    return requestName() + ' ' + bundleIdentifier.toUtf8() + '\n';
}

void SingleInstanceGuard::handleRequest(const QByteArray& request, const QString& bundleIdentifier)
{
    if (request != showRequest(bundleIdentifier)) {
        return;
    }
    guardLog().info(QStringLiteral("Received show request from another instance"));
    hasPendingShow = true;
    Q_EMIT ShowRequestNotifications::center().scrivletShowFromIPC();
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
    const LockOutcome lock = operations.acquireLock();
    if (const auto* unavailable = std::get_if<Unavailable>(&lock)) {
        guardLog().info(QStringLiteral("Single-instance lock unavailable (%1); proceeding without it")
                            .arg(unavailable->reason));
        return Outcome::unguarded;
    }
    if (const auto* held = std::get_if<HeldElsewhere>(&lock)) {
        guardLog().info(QStringLiteral("Another instance found (pid=%1); signalling and exiting").arg(held->processID));
        operations.post(showRequest(*identifier));
        operations.pause();
        operations.exit(0);
        return Outcome::secondary;
    }
    const QString own = *identifier;
    if (!operations.listen([own](const QByteArray& request) { handleRequest(request, own); })) {
        guardLog().info(QStringLiteral("Show requests cannot be received; proceeding as primary"));
    }
    guardLog().info(QStringLiteral("No other instances found; proceeding as primary"));
    return Outcome::primary;
}

} // namespace scrivlet
