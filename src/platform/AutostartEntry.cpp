/*
 * Keeps launch at login as a desktop entry file and reads its state back from that file. The
 * static functions work out the path and the text and judge an entry's content, while the instance
 * methods apply them to one path and one executable. The operations handed out at the end build a
 * new instance for each call, so nothing is remembered between calls and an entry changed by the
 * desktop is seen the next time.
 */
#include "platform/AutostartEntry.h"

#include "foundation/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace scrivlet {

namespace {

const QString kFileName = QStringLiteral("org.scrivlet.Scrivlet.desktop");
constexpr qsizetype kMaximumEntryBytes = 64 * 1024;

QString describe(const FileError& error)
{
    return error.operation + QStringLiteral(": ") + error.name();
}

} // namespace

QString AutostartEntry::path(const QString& xdgConfigHome, const QString& home)
{
    // A relative value is passed over, not resolved: "conf" with the home "/home/u" gives
    // "/home/u/.config". When neither is absolute the path is empty, which the instance methods
    // test for first.
    const QString config = xdgConfigHome.startsWith(u'/') ? xdgConfigHome
                           : home.startsWith(u'/')          ? home + QStringLiteral("/.config")
                                                            : QString();
    return config.isEmpty() ? QString() : config + QStringLiteral("/autostart/") + kFileName;
}

// Two layers of escaping are applied, and their order matters because the reader undoes them in
// reverse. For /a$b the first gives "/a\$b" and the second "/a\\$b", quotes included; a single
// backslash in the argument ends up as four.
QString AutostartEntry::quotedExecArgument(const QString& argument)
{
    // Inside double quotes only ", `, $ and \ need a backslash; % starts a
    // field code anywhere, so it is doubled.
    QString quoted = QStringLiteral("\"");
    for (QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';

    // The key file unescapes string values before the quoting is read.
    QString value;
    for (QChar c : quoted) {
        switch (c.unicode()) {
        case '\\': value += QStringLiteral("\\\\"); break;
        case '\n': value += QStringLiteral("\\n"); break;
        case '\t': value += QStringLiteral("\\t"); break;
        case '\r': value += QStringLiteral("\\r"); break;
        default: value += c;
        }
    }
    return value;
}

QByteArray AutostartEntry::text(const QString& executable)
{
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Scrivlet\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(quotedExecArgument(executable));
    return entry.toUtf8();
}

// A single hiding line is enough to make the entry inactive, even if a later line for the same key
// says otherwise. Names and values are matched with their case, after the spaces around them are
// trimmed, so "Hidden = true" counts.
bool AutostartEntry::isActive(const QByteArray& entry)
{
    bool inMainGroup = false;
    bool sawMainGroup = false;
    for (const QByteArray& rawLine : entry.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Each group header decides anew, so a Hidden key in an action's group further down
            // does not switch the entry off.
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
    }
    // An empty file, or one without the main group, is not active.
    return sawMainGroup;
}

AutostartEntry::AutostartEntry(QString path, QString executable)
    : path_(std::move(path)), executable_(std::move(executable))
{
}

bool AutostartEntry::isEnabled() const
{
    if (path_.isEmpty())
        return false;
    // A file that is missing or cannot be read counts as off, with no error told to the caller.
    const auto contents = readFile(path_, kMaximumEntryBytes, ReadOptions{.regularFileOnly = true});
    return contents && isActive(*contents);
}

std::expected<void, FileError> AutostartEntry::enable() const
{
    if (path_.isEmpty())
        return std::unexpected(FileError{ENOENT, QStringLiteral("resolve")});
    if (executable_.isEmpty())
        return std::unexpected(FileError{ENOENT, QStringLiteral("executable")});
    const QString folder = QFileInfo(path_).absolutePath();
    // mkpath succeeds when the folder is already there, and on failure gives only false, so the
    // error code is a fixed one and not the system's own.
    if (!QDir().mkpath(folder))
        return std::unexpected(FileError{EACCES, QStringLiteral("mkdir")});
    return writeFileAtomically(path_, text(executable_), 0644);
}

std::expected<void, FileError> AutostartEntry::disable() const
{
    // Without a path there can be no entry, so disabling has already succeeded, whereas enable
    // reports the same case as an error.
    if (path_.isEmpty())
        return {};
    if (::unlink(QFile::encodeName(path_).constData()) != 0 && errno != ENOENT)
        return std::unexpected(FileError{errno, QStringLiteral("unlink")});
    return {};
}

LaunchAtLoginOperations AutostartEntry::launchAtLoginOperations()
{
    // Looked up at each call, so a changed environment is followed.
    const auto current = [] {
        return AutostartEntry(path(qEnvironmentVariable("XDG_CONFIG_HOME"), paths::homeFolder()),
                              QCoreApplication::applicationFilePath());
    };
    LaunchAtLoginOperations operations;
    // Each callable holds its own copy of current, which captures nothing, so the operations can
    // outlive this function. The two that change the file turn a FileError into text, the
    // operation's name followed by the error's.
    operations.isEnabled = [current] { return current().isEnabled(); };
    operations.registerItem = [current]() -> std::expected<void, QString> {
        const auto done = current().enable();
        if (!done)
            return std::unexpected(describe(done.error()));
        return {};
    };
    operations.unregisterItem = [current]() -> std::expected<void, QString> {
        const auto done = current().disable();
        if (!done)
            return std::unexpected(describe(done.error()));
        return {};
    };
    return operations;
}

} // namespace scrivlet
