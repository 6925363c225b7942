/*
 * Reads one setting from the desktop portal over D-Bus without blocking, and follows its change
 * signal afterwards. Replies and signals both pass through the same unwrapping into one stored
 * scheme, which is announced only when it differs. The first read ends exactly once, whether by an
 * answer, an error or a timeout.
 */
#include "components/SystemColorScheme.h"

#include "foundation/MainThread.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace scrivlet {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

} // namespace

SystemColorScheme::SystemColorScheme(QDBusConnection bus, int timeoutMs, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), timeoutMs_(timeoutMs)
{
    requireMainThread();
    if (!bus_.isConnected()) {
        // Set without emitting: nobody can be connected to the signal during construction, so
        // callers check the flag first.
        settled_ = true;
        return;
    }
    // Subscribed before the read is sent, so a change made while the reply is under way is not
    // missed.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QDBusMessage)));
    // ReadOne is the current method; portals before version 2 only have Read.
    read(QStringLiteral("ReadOne"));
}

void SystemColorScheme::read(const QString& method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << kGroup << kKey;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* finished) {
        // Deleted later because the watcher is still emitting this signal.
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            if (method == QStringLiteral("ReadOne") &&
                reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) {
                // Not settled yet: the second call's reply does that. An error from Read itself
                // fails the method test above, so there is no further retry.
                read(QStringLiteral("Read"));
                return;
            }
            settle();
            return;
        }
        if (!changeSeen_ && !reply.arguments().isEmpty()) {
            setScheme(schemeFromReply(reply.arguments().constFirst()));
        }
        settle();
    });
}

// Read's variant(variant(uint 1)) takes two turns of the loop and ReadOne's variant(uint 1) takes
// one; both leave uint 1. Anything that is not then exactly a uint gives no scheme.
std::optional<DesktopColorScheme> SystemColorScheme::schemeFromReply(const QVariant& value)
{
    QVariant current = value;
    // At most the two levels that Read wraps its answer in.
    for (int depth = 0; depth < 2 && current.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth) {
        current = current.value<QDBusVariant>().variant();
    }
    if (current.metaType() != QMetaType::fromType<uint>()) {
        return std::nullopt;
    }
    return desktopColorSchemeFromValue(current.toUInt());
}

void SystemColorScheme::onSettingChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    // The portal sends this signal for its other settings too, so group and key are both checked.
    if (arguments.size() == 3 && arguments[0].toString() == kGroup && arguments[1].toString() == kKey) {
        changeSeen_ = true;
        setScheme(schemeFromReply(arguments[2]));
    }
}

void SystemColorScheme::settle()
{
    if (!settled_) {
        settled_ = true;
        Q_EMIT settled();
    }
}

void SystemColorScheme::setScheme(std::optional<DesktopColorScheme> scheme)
{
    // An answer without a usable value, arriving while none is stored, ends here, so settled can
    // come without schemeChanged.
    if (scheme == scheme_) {
        return;
    }
    scheme_ = scheme;
    Q_EMIT schemeChanged();
}

} // namespace scrivlet
