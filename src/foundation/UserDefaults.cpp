#include "foundation/UserDefaults.h"

#include "foundation/AppFolders.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"

#include <QFile>
#include <QSet>
#include <QSettings>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace scrivlet {

namespace {

const Log& defaultsLog()
{
    static const Log log(QStringLiteral("UserDefaults"));
    return log;
}

QByteArrayView trimmedIniLine(QByteArrayView line)
{
    while (!line.isEmpty() && (line.front() == ' ' || line.front() == '\t')) {
        line = line.sliced(1);
    }
    while (!line.isEmpty() && (line.back() == ' ' || line.back() == '\t')) {
        line.chop(1);
    }
    return line;
}

// One line as Qt's INI writer would have written it, or a ";" comment: a
// blank line, a whole "[section]" header or "key=value" with a key. Qt's
// reader lets some damage pass without a word (a typed value cut short, an
// empty key); in this file it is damage all the same.
bool isWholeIniLine(QByteArrayView raw)
{
    const QByteArrayView line = trimmedIniLine(raw);
    if (line.isEmpty() || line.front() == ';') {
        return true;
    }
    if (line.front() == '[') {
        return line.back() == ']';
    }
    const qsizetype equals = line.indexOf('=');
    if (equals <= 0 || trimmedIniLine(line.first(equals)).isEmpty()) {
        return false;
    }
    // Qt writes a typed value as "@Type(...)" and a text starting with "@"
    // as "@@...": a typed value without its ")" was cut short.
    const QByteArrayView value = trimmedIniLine(line.sliced(equals + 1));
    return !value.startsWith('@') || value.startsWith("@@") || value.endsWith(')');
}

bool isIniText(QByteArrayView content)
{
    return !content.contains('\0') && text::isValidUtf8(content);
}

bool isWholeIniText(QByteArrayView content)
{
    QByteArray logical;
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = start;
        while (end < content.size() && content.at(end) != '\n' && content.at(end) != '\r') {
            ++end;
        }
        logical += content.sliced(start, end - start);
        start = end + (end + 1 < content.size() && content.at(end) == '\r' && content.at(end + 1) == '\n' ? 2 : 1);
        // A backslash at the end of a line goes on with the next, as Qt reads it.
        if (logical.endsWith('\\') && start < content.size()) {
            logical.chop(1);
            continue;
        }
        if (!isWholeIniLine(logical)) {
            return false;
        }
        logical.clear();
    }
    return logical.isEmpty() || isWholeIniLine(logical);
}

// Qt reads and writes INI text only through a file: a private one of ours.
template <class Work>
auto throughPrivateIniFile(Work work) -> decltype(work(QString()))
{
    const auto folder = appfolders::makePrivateTemporaryFolder(QStringLiteral("scrivlet-defaults-"));
    if (!folder) {
        return {};
    }
    auto result = work(*folder + QStringLiteral("/defaults.ini"));
    (void)appfolders::removeTree(*folder);
    return result;
}

// What is at the path, read without following a link or opening anything
// but a regular file.
struct DefaultsFileRead {
    std::optional<QByteArray> bytes;  // none: nothing to read
    UserDefaults::Kept kept = UserDefaults::Kept::No;
    QString detail;                   // for the log
};

DefaultsFileRead readDefaultsFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    if (path.isEmpty()) {
        return {std::nullopt, UserDefaults::Kept::Unreadable, QStringLiteral("no folder for the file")};
    }
    if (::lstat(native.constData(), &status) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return {std::nullopt, UserDefaults::Kept::Unreadable, QStringLiteral("stat: ") + errnoName(errno)};
    }
    UserDefaults::Kept kept = UserDefaults::Kept::No;
    ReadOptions options{.follow = FollowLinks::No, .regularFileOnly = true};
    if (S_ISLNK(status.st_mode)) {
        // What it leads to is read for this run when it is a regular file;
        // nothing else is even opened.
        if (::stat(native.constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return {std::nullopt, UserDefaults::Kept::NotAFile, QStringLiteral("a link to no regular file")};
        }
        kept = UserDefaults::Kept::Link;
        options.follow = FollowLinks::Yes;
    } else if (!S_ISREG(status.st_mode)) {
        return {std::nullopt, UserDefaults::Kept::NotAFile, QStringLiteral("not a regular file")};
    }
    // Opened non-blocking and checked again, should it have changed since.
    auto bytes = readFile(path, UserDefaults::kMaximumFileBytes, options);
    if (!bytes) {
        if (isNothingAtPath(bytes.error())) {
            return {};
        }
        const QString detail = bytes.error().operation + QStringLiteral(": ") + bytes.error().name();
        const bool other = bytes.error().operation == QStringLiteral("stat") || bytes.error().code == ELOOP;
        return {std::nullopt, other ? UserDefaults::Kept::NotAFile : UserDefaults::Kept::Unreadable, detail};
    }
    return {std::move(*bytes), kept, kept == UserDefaults::Kept::Link ? QStringLiteral("a link") : QString()};
}

} // namespace

UserDefaults::Decoded UserDefaults::decoded(QByteArrayView bytes)
{
    const QByteArrayView content = withoutByteOrderMark(bytes);
    // Bytes that are no text hold no key worth taking, even where Qt finds one.
    if (!isIniText(content)) {
        return {};
    }
    Decoded read = throughPrivateIniFile([content](const QString& path) -> Decoded {
        if (!writeFileAtomically(path, content, 0600)) {
            return {};
        }
        const QSettings ini(path, QSettings::IniFormat);
        Decoded found;
        // Qt keeps the keys it read before a format error; so do we, for this run.
        for (const QString& key : ini.allKeys()) {
            if (!key.isEmpty()) {
                found.values.insert(key, ini.value(key));
            }
        }
        found.whole = ini.status() == QSettings::NoError;
        return found;
    });
    read.whole = read.whole && isWholeIniText(content);
    return read;
}

std::optional<QByteArray> UserDefaults::encoded(const QVariantMap& values)
{
    return throughPrivateIniFile([&values](const QString& path) -> std::optional<QByteArray> {
        {
            QSettings ini(path, QSettings::IniFormat);
            for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
                ini.setValue(entry.key(), entry.value());
            }
            ini.sync();
            if (ini.status() != QSettings::NoError) {
                return std::nullopt;
            }
        }
        if (values.isEmpty()) {
            return QByteArray();
        }
        auto bytes = readFile(path, kMaximumFileBytes, ReadOptions{.follow = FollowLinks::No, .regularFileOnly = true});
        return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
    });
}

std::unique_ptr<UserDefaults> UserDefaults::open(const QString& path)
{
    std::unique_ptr<UserDefaults> defaults(new UserDefaults(path));
    DefaultsFileRead read = readDefaultsFile(path);
    Kept kept = read.kept;
    if (read.bytes) {
        Decoded found = decoded(*read.bytes);
        defaults->values_ = std::move(found.values);
        if (kept == Kept::No && !found.whole) {
            kept = Kept::Damaged;
            read.detail = QStringLiteral("not whole INI text");
        }
    }
    if (kept != Kept::No) {
        defaults->keep(kept, read.detail);
    }
    return defaults;
}

UserDefaults::~UserDefaults()
{
    if (!changes_.isEmpty()) {
        (void)sync();
    }
}

void UserDefaults::keep(Kept why, const QString& detail)
{
    kept_ = why;
    // Said once per file and process, though every reader of it finds it kept.
    static QSet<QString> told;
    if (!told.contains(path_)) {
        told.insert(path_);
        defaultsLog().error(QStringLiteral("Defaults file %1 kept as it is (%2); changes last for this session")
                                .arg(path_, detail));
    }
}

QVariant UserDefaults::value(const QString& key) const
{
    const auto changed = changes_.constFind(key);
    return changed != changes_.cend() ? *changed : values_.value(key);
}

bool UserDefaults::contains(const QString& key) const
{
    return changes_.contains(key) || values_.contains(key);
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    changes_.insert(key, value);
}

bool UserDefaults::sync()
{
    if (changes_.isEmpty()) {
        return !isKept();
    }
    if (isKept()) {
        return false;
    }
    // What the file holds now, with this object's changes over it.
    DefaultsFileRead read = readDefaultsFile(path_);
    QVariantMap current;
    if (read.bytes) {
        Decoded found = decoded(*read.bytes);
        if (!found.whole && read.kept == Kept::No) {
            read.kept = Kept::Damaged;
            read.detail = QStringLiteral("not whole INI text");
        }
        current = std::move(found.values);
    }
    if (read.kept != Kept::No) {
        keep(read.kept, read.detail);
        return false;
    }
    QVariantMap merged = current;
    for (auto change = changes_.cbegin(); change != changes_.cend(); ++change) {
        merged.insert(change.key(), change.value());
    }
    if (merged != current || !read.bytes) {
        const std::optional<QByteArray> bytes = encoded(merged);
        if (!bytes) {
            defaultsLog().error(QStringLiteral("Defaults could not be written as INI text"));
            return false;
        }
        const qsizetype slash = path_.lastIndexOf(u'/');
        if (slash > 0) {
            if (auto made = appfolders::makePrivateFolders(path_.left(slash)); !made) {
                defaultsLog().error(QStringLiteral("Defaults folder could not be made: %1 (%2)")
                                        .arg(made.error().operation, made.error().name()));
                return false;
            }
        }
        // Only a regular file or nothing was found there: replacing it never
        // writes through a link.
        if (auto written = writeFileAtomically(path_, *bytes, 0600); !written) {
            defaultsLog().error(QStringLiteral("Defaults file %1 not written: %2 (%3)")
                                    .arg(path_, written.error().operation, written.error().name()));
            return false;
        }
    }
    values_ = std::move(merged);
    changes_.clear();
    return true;
}

std::optional<QString> UserDefaults::issue() const
{
    QString what;
    switch (kept_) {
    case Kept::No:
        return std::nullopt;
    case Kept::Damaged:
        what = QStringLiteral("could not be read whole");
        break;
    case Kept::Link:
        what = QStringLiteral("is a link");
        break;
    case Kept::NotAFile:
        what = QStringLiteral("is not a regular file");
        break;
    case Kept::Unreadable:
        what = QStringLiteral("could not be read");
        break;
    }
    return QStringLiteral("The defaults file %1 %2 and is kept as it is. Window and repository changes last for "
                          "this session; Reset with Backup in the Workspace starts a new file.")
        .arg(path_.isEmpty() ? QStringLiteral("Scrivlet.conf") : path_, what);
}

std::expected<std::optional<QString>, FileError> UserDefaults::resetWithBackup()
{
    std::optional<QString> backup = path_ + QStringLiteral(".backup-") + Uuid::generate().upperText();
    // The item itself is moved, whatever it is, so the backup is exactly it;
    // nothing already at the backup's name is replaced.
    if (::renameat2(AT_FDCWD, QFile::encodeName(path_).constData(), AT_FDCWD, QFile::encodeName(*backup).constData(),
                    RENAME_NOREPLACE) != 0) {
        if (errno != ENOENT) {
            return std::unexpected(FileError{errno, QStringLiteral("rename")});
        }
        backup.reset();
    }
    if (const qsizetype slash = path_.lastIndexOf(u'/'); slash > 0) {
        if (auto made = appfolders::makePrivateFolders(path_.left(slash)); !made) {
            return std::unexpected(made.error());
        }
    }
    QVariantMap kept = values_;
    for (auto change = changes_.cbegin(); change != changes_.cend(); ++change) {
        kept.insert(change.key(), change.value());
    }
    const std::optional<QByteArray> bytes = encoded(kept);
    if (!bytes) {
        return std::unexpected(FileError{EINVAL, QStringLiteral("encode")});
    }
    if (auto written = writeFileAtomically(path_, *bytes, 0600); !written) {
        return std::unexpected(written.error());
    }
    values_ = std::move(kept);
    changes_.clear();
    kept_ = Kept::No;
    defaultsLog().notice(QStringLiteral("Defaults file %1 reset; the previous one is kept at %2")
                             .arg(path_, backup.value_or(QStringLiteral("(nothing was there)"))));
    return backup;
}

namespace userdefaults {

QString standardDefaultsFile(const QString& xdgConfigHome, const QString& home)
{
    const QString config = xdgConfigHome.startsWith(u'/') ? xdgConfigHome
                           : home.startsWith(u'/')          ? home + QStringLiteral("/.config")
                                                            : QString();
    return config.isEmpty() ? QString() : config + QStringLiteral("/Scrivlet/Scrivlet.conf");
}

std::unique_ptr<UserDefaults> standardDefaults()
{
    return UserDefaults::open(standardDefaultsFile(qEnvironmentVariable("XDG_CONFIG_HOME"), paths::homeFolder()));
}

} // namespace userdefaults

} // namespace scrivlet
