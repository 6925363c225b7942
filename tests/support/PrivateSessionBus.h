#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace scrivlet::test {

// A dbus-daemon of the test's own, with no service activation, so no real
// desktop service (notification server, settings portal) can start on it.
// Connections made through connect() are closed before the daemon stops.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    static bool isDaemonInstalled();

    // Starts the daemon and reads its address; an empty text on success, else
    // what went wrong.
    QString start();

    // A new named connection to the bus; `role` makes the name readable.
    QDBusConnection connect(const QString& role);
    // A connection to a socket where no bus listens, for the no-bus paths.
    QDBusConnection connectNowhere(const QString& role);

    // Closes every connection made here and stops the daemon.
    void stop();

private:
    QString nextName(const QString& role);

    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

} // namespace scrivlet::test
