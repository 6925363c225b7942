/*
 * Tells whether the user types with a plain keyboard layout or a composing input method, by asking
 * fcitx5 and then IBus over D-Bus. classify runs the two queries, and the first framework found
 * running decides. Not running moves on to the next query, unreadable ends in Unknown, and a
 * selected engine is judged by the prefix of its name. IBus has a bus of its own, so its address
 * must first be found in the environment or in a file. The D-Bus calls block the calling thread.
 */
#include "platform/InputSource.h"

#include "foundation/MainThread.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QUuid>

#include <cerrno>
#include <csignal>

namespace scrivlet {

namespace {

const QString kFcitxService = QStringLiteral("org.fcitx.Fcitx5");
const QString kIBusService = QStringLiteral("org.freedesktop.IBus");

// An unset variable and an empty one both count as none.
std::optional<QString> environmentValue(const QProcessEnvironment& environment, const QString& name)
{
    const QString value = environment.value(name);
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

// The first file with content wins, and trimming drops its newline. Without an id, ibusAddressFile
// cannot build a path.
QString machineID()
{
    for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            const QString id = QString::fromLatin1(file.readAll()).trimmed();
            if (!id.isEmpty()) {
                return id;
            }
        }
    }
    return {};
}

bool processAlive(qint64 pid)
{
    // Signal 0 only checks that the process exists; EPERM means it does but belongs to another
    // user. Zero and negative numbers address groups of processes, so they are ruled out first.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Callers deal with NotRunning beforehand, as only Unreadable is told apart here. With the prefix
// "keyboard-", "keyboard-us" gives KeyboardLayout and "pinyin" gives Composing.
PromptLauncherController::InputSource sourceOf(const InputSourceReader::Answer& answer, QStringView layoutPrefix)
{
    using Source = PromptLauncherController::InputSource;
    if (answer.kind == InputSourceReader::Answer::Kind::Unreadable) {
        return Source::Unknown;
    }
    return answer.engine.startsWith(layoutPrefix) ? Source::KeyboardLayout : Source::Composing;
}

InputSourceReader::Answer liveIBus()
{
    using Answer = InputSourceReader::Answer;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::optional<QString> address = environmentValue(environment, QStringLiteral("IBUS_ADDRESS"));
    // An address from the environment is used as it stands; only one read from a file has its
    // daemon's process checked.
    if (!address) {
        InputSourceReader::IBusLocation location;
        location.addressFile = environmentValue(environment, QStringLiteral("IBUS_ADDRESS_FILE"));
        location.waylandDisplay = environmentValue(environment, QStringLiteral("WAYLAND_DISPLAY"));
        location.display = environmentValue(environment, QStringLiteral("DISPLAY"));
        location.machineID = machineID();
        location.configHome = environmentValue(environment, QStringLiteral("XDG_CONFIG_HOME"))
                                  .value_or(QDir::homePath() + QStringLiteral("/.config"));
        const auto path = InputSourceReader::ibusAddressFile(location);
        if (!path) {
            return Answer::notRunning();
        }
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly)) {
            return Answer::notRunning();
        }
        const auto recorded = InputSourceReader::parseIBusAddress(file.read(64 * 1024));
        // A file left by a daemon that has ended names no running IBus.
        if (!recorded || (recorded->daemonPID && !processAlive(*recorded->daemonPID))) {
            return Answer::notRunning();
        }
        address = recorded->address;
    }
    // Qt keeps connections by name for the whole process, so a fresh name keeps this call from
    // getting an earlier connection back.
    const QString name = QStringLiteral("scrivlet-ibus-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Stays so when the connection fails: an address was found, so the engine counts as unknown
    // and not IBus as absent.
    Answer answer = Answer::unreadable();
    {
        // The inner scope ends this object before disconnectFromBus, because Qt closes a
        // connection only once no QDBusConnection refers to it.
        const QDBusConnection bus = QDBusConnection::connectToBus(*address, name);
        if (bus.isConnected()) {
            answer = InputSourceReader::readIBus(bus, InputSourceReader::kTimeoutMs);
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return answer;
}

} // namespace

// Builds the path from the config directory, machine id, host and display number. DISPLAY ":0.0"
// with machine id "abc" has an empty host, so the file name is "abc-unix-0". WAYLAND_DISPLAY wins
// when both are set: "wayland-0" gives "abc-unix-wayland-0".
std::optional<QString> InputSourceReader::ibusAddressFile(const IBusLocation& location)
{
    if (location.addressFile) {
        return location.addressFile;
    }
    QString host;
    QString number;
    if (location.waylandDisplay) {
        number = *location.waylandDisplay;
    } else if (location.display) {
        // "host:number.screen"
        const QString& display = *location.display;
        // The last colon, since a host can contain colons itself.
        const qsizetype colon = display.lastIndexOf(u':');
        if (colon < 0) {
            return std::nullopt;
        }
        host = display.left(colon);
        number = display.mid(colon + 1).section(u'.', 0, 0);
    } else {
        return std::nullopt;
    }
    if (number.isEmpty() || location.machineID.isEmpty()) {
        return std::nullopt;
    }
    if (host.isEmpty()) {
        host = QStringLiteral("unix");
    }
    return location.configHome + QStringLiteral("/ibus/bus/") + location.machineID + u'-' + host + u'-' + number;
}

std::optional<InputSourceReader::IBusAddress> InputSourceReader::parseIBusAddress(const QByteArray& contents)
{
    IBusAddress parsed;
    for (const QByteArray& raw : contents.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("IBUS_ADDRESS=")) {
            // Cuts only the 13 characters of the key, since a D-Bus address has equals signs of
            // its own. A repeated key overrides the earlier line.
            parsed.address = QString::fromUtf8(line.mid(13));
        } else if (line.startsWith("IBUS_DAEMON_PID=")) {
            bool ok = false;
            const qint64 pid = line.mid(16).toLongLong(&ok);
            // A PID that does not parse is passed over; with none at all the address is still
            // returned, and the caller skips the process check.
            if (ok) {
                parsed.daemonPID = pid;
            }
        }
    }
    if (parsed.address.isEmpty()) {
        return std::nullopt;
    }
    return parsed;
}

InputSourceReader::Answer InputSourceReader::readFcitx5(const QDBusConnection& session, int timeoutMs)
{
    if (!session.isConnected()) {
        return Answer::notRunning();
    }
    // Asked first because a call to an absent name gives an error, which would read as unreadable
    // and keep classify from trying IBus.
    const QDBusReply<bool> registered = session.interface()->isServiceRegistered(kFcitxService);
    if (!registered.isValid() || !registered.value()) {
        return Answer::notRunning();
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(kFcitxService, QStringLiteral("/controller"),
                                                             QStringLiteral("org.fcitx.Fcitx.Controller1"),
                                                             QStringLiteral("CurrentInputMethod"));
    const QDBusMessage reply = session.call(call, QDBus::Block, timeoutMs);
    // The type must be exactly a string, as toString would convert a number too.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        reply.arguments().front().metaType() != QMetaType::fromType<QString>()) {
        return Answer::unreadable();
    }
    const QString engine = reply.arguments().front().toString();
    return engine.isEmpty() ? Answer::unreadable() : Answer::selected(engine);
}

// Does not check whether IBus runs: the caller has already reached its bus, so every failure here
// is unreadable.
InputSourceReader::Answer InputSourceReader::readIBus(const QDBusConnection& ibusBus, int timeoutMs)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kIBusService, QStringLiteral("/org/freedesktop/IBus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kIBusService << QStringLiteral("GlobalEngine");
    const QDBusMessage reply = ibusBus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        return Answer::unreadable();
    }
    // Properties.Get answers a variant, holding the engine description: a
    // structure of its type name, its attachments and then the engine's name.
    QVariant value = reply.arguments().front();
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    if (value.metaType() != QMetaType::fromType<QDBusArgument>()) {
        return Answer::unreadable();
    }
    const QDBusArgument description = value.value<QDBusArgument>();
    if (description.currentType() != QDBusArgument::StructureType) {
        return Answer::unreadable();
    }
    // QDBusArgument is read like a stream: fields must be taken in order, and currentType looks at
    // the next one without taking it.
    description.beginStructure();
    QString typeName;
    QString engine;
    description >> typeName;
    if (typeName == u"IBusEngineDesc" && description.currentType() == QDBusArgument::MapType) {
        description.beginMap();
        while (!description.atEnd()) {
            QString key;
            QDBusVariant attachment;
            description.beginMapEntry();
            // The attachments are not used; they are read only to get to the name behind them.
            description >> key >> attachment;
            description.endMapEntry();
        }
        description.endMap();
        // Any other shape leaves engine empty, which ends in unreadable below.
        if (description.currentType() == QDBusArgument::BasicType) {
            description >> engine;
        }
    }
    // Closing the structure releases what opening it took.
    description.endStructure();
    return engine.isEmpty() ? Answer::unreadable() : Answer::selected(engine);
}

// An operation left unset counts as not running.
PromptLauncherController::InputSource InputSourceReader::classify(const Operations& operations)
{
    const Answer fcitx = operations.fcitx5 ? operations.fcitx5() : Answer::notRunning();
    if (fcitx.kind != Answer::Kind::NotRunning) {
        // fcitx5 names its layouts "keyboard-us", "keyboard-de-nodeadkeys", …
        return sourceOf(fcitx, u"keyboard-");
    }
    const Answer ibus = operations.ibus ? operations.ibus() : Answer::notRunning();
    if (ibus.kind != Answer::Kind::NotRunning) {
        // IBus names its layouts "xkb:us::eng", …
        return sourceOf(ibus, u"xkb:");
    }
    // No framework runs, so nothing composes and the keys come from the layout alone.
    return PromptLauncherController::InputSource::KeyboardLayout;
}

InputSourceReader::Operations InputSourceReader::Operations::live()
{
    Operations operations;
    // The session bus is looked up when the query runs, not when live() is called.
    operations.fcitx5 = [] { return readFcitx5(QDBusConnection::sessionBus(), kTimeoutMs); };
    operations.ibus = [] { return liveIBus(); };
    return operations;
}

PromptLauncherController::InputSource InputSourceReader::current()
{
    requireMainThread();
    return classify(Operations::live());
}

} // namespace scrivlet
