/*
 * Runs a dbus-daemon on a configuration written into a temporary folder and hands out connections
 * to it. start() has to succeed before connect() is of use, since it reads the address that the
 * daemon prints. The name of each connection is kept in a list, and stop(), which the destructor
 * calls too, closes them by name before it ends the daemon.
 */
#include "support/PrivateSessionBus.h"

#include <QFile>
#include <QStandardPaths>

namespace scrivlet::test {

namespace {

QString daemonPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
}

} // namespace

PrivateSessionBus::~PrivateSessionBus()
{
    stop();
}

bool PrivateSessionBus::isDaemonInstalled()
{
    return !daemonPath().isEmpty();
}

QString PrivateSessionBus::start()
{
    if (!folder_.isValid()) {
        return QStringLiteral("no temporary folder for the bus");
    }
    QFile config(folder_.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        return QStringLiteral("cannot write the bus configuration");
    }
    // The socket is made in the temporary folder (%1). The policy lets any connection own any name
    // and listen in on the others' messages.
    config.write(QStringLiteral(
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                     .arg(folder_.path())
                     .toUtf8());
    config.close();
    // Without --nofork the daemon could detach, and the signals sent in stop() would miss it.
    daemon_.start(daemonPath(), {QStringLiteral("--config-file=") + config.fileName(),
                                 QStringLiteral("--print-address"), QStringLiteral("--nofork")});
    if (!daemon_.waitForStarted(5000)) {
        return QStringLiteral("dbus-daemon did not start");
    }
    // Output may come in pieces, so this goes on until a whole line is there; the five seconds
    // apply to each wait, not to their sum.
    while (!daemon_.canReadLine()) {
        if (!daemon_.waitForReadyRead(5000)) {
            return QStringLiteral("dbus-daemon printed no address");
        }
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    return address_.isEmpty() ? QStringLiteral("dbus-daemon printed an empty address") : QString();
}

QString PrivateSessionBus::nextName(const QString& role)
{
    // Shared by all instances, since Qt keeps connection names for the whole process.
    static int counter = 0;
    const QString name = QStringLiteral("private-bus-%1-%2").arg(role).arg(++counter);
    names_.append(name);
    return name;
}

QDBusConnection PrivateSessionBus::connect(const QString& role)
{
    return QDBusConnection::connectToBus(address_, nextName(role));
}

QDBusConnection PrivateSessionBus::connectNowhere(const QString& role)
{
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=") + folder_.filePath(QStringLiteral("none")),
                                         nextName(role));
}

void PrivateSessionBus::stop()
{
    for (const QString& name : std::as_const(names_)) {
        QDBusConnection::disconnectFromBus(name);
    }
    names_.clear();
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
}

} // namespace scrivlet::test
