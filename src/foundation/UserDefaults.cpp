/*
 * Keeps key-value settings in one INI file, as two maps: what the file was last known to hold, and
 * the changes set since, which lookups consult first. Opening and syncing share one guarded read
 * that reports both the bytes and a verdict on the path. Any verdict but No blocks writing until a
 * reset succeeds. A sync reads the file again, lays the changes over it and replaces it; the two
 * maps are folded into one only after that succeeds. A reset instead builds the new file from
 * memory alone and swaps it in by renames, undoing its steps when one fails.
 */
#include "foundation/UserDefaults.h"

#include "foundation/AppFolders.h"
#include "foundation/IniText.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"

#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace scrivlet {

namespace {

const Log& defaultsLog()
{
    static const Log log(QStringLiteral("UserDefaults"));
    return log;
}

bool isIniText(QByteArrayView content)
{
    // NUL is itself valid UTF-8, so the UTF-8 check alone would let it through.
    return !content.contains('\0') && text::isValidUtf8(content);
}

// What is at the path, read without following a link or opening anything
// but a regular file.
struct DefaultsFileRead {
    std::optional<QByteArray> bytes;  // none: nothing to read
    // No without bytes means nothing is at the path, so a file may be created there. Link is the
    // one other verdict that comes with bytes.
    UserDefaults::Kept kept = UserDefaults::Kept::No;
    QString detail;                   // for the log
};

DefaultsFileRead readDefaultsFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    // Tested before lstat, which fails with ENOENT for an empty path; that would pass for a
    // missing file that may be written.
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
    // The stat below follows the link and overwrites status, so the regular-file test applies to
    // the target. A dangling link fails there and counts as NotAFile, not as nothing there.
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
        // The file can vanish between lstat and this read; that too counts as nothing there.
        if (isNothingAtPath(bytes.error())) {
            return {};
        }
        const QString detail = bytes.error().operation + QStringLiteral(": ") + bytes.error().name();
        // The path can also change its kind after lstat. ELOOP is what an open that refuses links
        // reports when it meets one, so it is put down to what the item is, not to failed access.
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
    // Qt keeps the keys it read before a format error; so do we, for this run.
    initext::Read read = initext::read(content);
    return Decoded{.values = std::move(read.values), .whole = read.whole};
}

std::optional<QByteArray> UserDefaults::encoded(const QVariantMap& values)
{
    // The text is read back before it is accepted: if the reader would not take it whole, or it is
    // over the size limit, a save would produce a file that the next open reports as kept.
    std::optional<QByteArray> bytes = initext::written(values);
    // Never a file that its own reader would refuse.
    if (bytes && (bytes->size() > kMaximumFileBytes || !initext::read(*bytes).whole)) {
        return std::nullopt;
    }
    return bytes;
}

UserDefaults::Operations UserDefaults::Operations::live()
{
    Operations operations;
    operations.replace = [](const QString& path, QByteArrayView bytes) {
        // Mode 0600 leaves the file readable and writable by its owner only; the temporary file of
        // a reset gets the same, since it becomes the defaults file by a rename.
        return writeFileAtomically(path, bytes, 0600);
    };
    operations.writeBeside = [](const QString& path, QByteArrayView bytes) {
        return writeTemporaryFile(path, bytes, 0600);
    };
    operations.renameExclusive = [](const QByteArray& from, const QByteArray& to) {
        // Fails with EEXIST when something is already at the new name, where a plain rename would
        // replace it.
        return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    };
    operations.link = [](const QByteArray& from, const QByteArray& to) {
        // With flags 0 a symbolic link is given the second name itself, not its target.
        return ::linkat(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), 0);
    };
    operations.rename = [](const QByteArray& from, const QByteArray& to) {
        return ::rename(from.constData(), to.constData());
    };
    return operations;
}

UserDefaults::UserDefaults(QString path, Operations operations)
    : path_(std::move(path)), operations_(std::move(operations))
{
}

std::unique_ptr<UserDefaults> UserDefaults::open(const QString& path, Operations operations)
{
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<UserDefaults> defaults(new UserDefaults(path, std::move(operations)));
    DefaultsFileRead read = readDefaultsFile(path);
    Kept kept = read.kept;
    if (read.bytes) {
        Decoded found = decoded(*read.bytes);
        defaults->values_ = std::move(found.values);
        // A verdict from the path itself comes first: a link whose target is damaged stays Link,
        // and the readable keys are used either way.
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
    // Nobody is left to take the result: changes that cannot be written now, as with a kept file,
    // end with the object.
    if (!changes_.isEmpty()) {
        (void)sync();
    }
}

void UserDefaults::keep(Kept why, const QString& detail)
{
    const bool changed = kept_ != why;
    kept_ = why;
    // Said once per file and process, though every reader of it finds it kept.
    static QSet<QString> told;
    if (!told.contains(path_)) {
        told.insert(path_);
        defaultsLog().error(QStringLiteral("Defaults file %1 kept as it is (%2); changes last for this session")
                                .arg(path_, detail));
    }
    if (changed) {
        Q_EMIT issueChanged();
    }
}

QVariant UserDefaults::value(const QString& key) const
{
    // A pending change hides the stored value; a key in neither map gives an invalid QVariant.
    const auto changed = changes_.constFind(key);
    return changed != changes_.cend() ? *changed : values_.value(key);
}

bool UserDefaults::contains(const QString& key) const
{
    return changes_.contains(key) || values_.contains(key);
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    // Setting a key again replaces its pending value. Setting it to what the file already holds
    // still counts as a change until sync() compares the two.
    changes_.insert(key, value);
}

bool UserDefaults::sync()
{
    if (changes_.isEmpty()) {
        // With nothing to write, the answer still tells whether the file could be written to.
        return !isKept();
    }
    // Once kept, the file is not even looked at again, so repairing it on disk does not lift the
    // verdict for this object; a successful reset does.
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
    // The file may have turned into a link or been damaged since it was opened. Leaving here keeps
    // both maps as they were, so lookups go on giving this run's values.
    if (read.kept != Kept::No) {
        keep(read.kept, read.detail);
        return false;
    }
    QVariantMap merged = current;
    for (auto change = changes_.cbegin(); change != changes_.cend(); ++change) {
        merged.insert(change.key(), change.value());
    }
    // If the file holds a=1 and the only change is a=1, the maps are equal and nothing is written.
    // A missing file is written in any case.
    if (merged != current || !read.bytes) {
        const std::optional<QByteArray> bytes = encoded(merged);
        if (!bytes) {
            defaultsLog().error(QStringLiteral("Defaults could not be written as INI text"));
            return false;
        }
        const auto written = [&]() -> std::expected<void, FileError> {
            // The position must be above 0: a bare file name has no folder part, and for a file
            // directly in the root it would be empty.
            if (const qsizetype slash = path_.lastIndexOf(u'/'); slash > 0) {
                if (auto made = appfolders::makePrivateFolders(path_.left(slash)); !made) {
                    return std::unexpected(made.error());
                }
            }
            // Only a regular file or nothing was found there: replacing it
            // never writes through a link.
            return operations_.replace(path_, *bytes);
        }();
        // The flag is set by the first failure and cleared by the next successful write, so a run
        // of failures gives one error line and one notice at its end.
        if (!written) {
            // Said once while it lasts; the changes stay for the next save.
            if (!std::exchange(writeFailed_, true)) {
                defaultsLog().error(
                    QStringLiteral("Defaults file %1 not written: %2 (%3); tried again at the next save")
                        .arg(path_, written.error().operation, written.error().name()));
            }
            return false;
        }
        if (std::exchange(writeFailed_, false)) {
            defaultsLog().notice(QStringLiteral("Defaults file %1 written again").arg(path_));
        }
    }
    // This also takes in keys that another program wrote since the last read, so they become
    // visible through value() only now.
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
    // With an empty path there is no name to show, so the plain file name stands in for it.
    return QStringLiteral("The defaults file %1 %2 and is kept as it is. Window and repository changes last for "
                          "this session; Reset with Backup in the Workspace starts a new file.")
        .arg(path_.isEmpty() ? QStringLiteral("Scrivlet.conf") : path_, what);
}

QString UserDefaults::Reset::sentence() const
{
    // A failure that carries a backup means the item was moved aside and could not be put back, so
    // the user must be told where it is.
    if (failure) {
        const QString what = QStringLiteral("The defaults file could not be reset (%1: %2).")
                                 .arg(failure->operation, failure->name());
        return backup ? what + QStringLiteral(" The previous one is now at %1.").arg(*backup)
                      : what + QStringLiteral(" It is kept as it is.");
    }
    return backup ? QStringLiteral("The defaults file was reset. The previous one is kept at %1.").arg(*backup)
                  : QStringLiteral("The defaults file was reset.");
}

UserDefaults::Reset UserDefaults::resetWithBackup()
{
    Reset done;
    const auto fail = [&](FileError error) {
        done.failure = std::move(error);
        defaultsLog().error(QStringLiteral("Defaults file %1 not reset: %2 (%3)%4")
                                .arg(path_, done.failure->operation, done.failure->name(),
                                     done.backup ? QStringLiteral("; the previous one is at ") + *done.backup
                                                 : QStringLiteral("; it is kept as it is")));
        return done;
    };
    // Only memory is used, not the file as it is now: keys another program wrote since the last
    // read end up in the backup, not in the new file.
    QVariantMap values = values_;
    for (auto change = changes_.cbegin(); change != changes_.cend(); ++change) {
        values.insert(change.key(), change.value());
    }
    // Encoding comes before any file call, so values without a text form leave the disk untouched.
    const std::optional<QByteArray> bytes = encoded(values);
    if (!bytes) {
        return fail(FileError{EINVAL, QStringLiteral("encode")});
    }
    if (const qsizetype slash = path_.lastIndexOf(u'/'); slash > 0) {
        if (auto made = appfolders::makePrivateFolders(path_.left(slash)); !made) {
            return fail(made.error());
        }
    }
    // The new file first, so that nothing is moved before it exists.
    const auto temporary = operations_.writeBeside(path_, *bytes);
    if (!temporary) {
        return fail(temporary.error());
    }
    const QByteArray fresh = QFile::encodeName(*temporary);
    const QByteArray target = QFile::encodeName(path_);
    // The random identifier gives each reset its own name, and the shared folder keeps the renames
    // within one directory.
    const QString backup = path_ + QStringLiteral(".backup-") + Uuid::generate().upperText();
    const QByteArray aside = QFile::encodeName(backup);
    // For failures after the temporary file exists: it removes that file, then reports. Callers
    // pass errno by value, so the unlink cannot change the reported error.
    const auto abandon = [&](FileError error) {
        ::unlink(fresh.constData());
        return fail(std::move(error));
    };

    // The item itself is moved, whatever it is, so the backup is exactly it;
    // nothing already at the backup's name is replaced. A file system that
    // cannot rename that way gets a second name for it, which never replaces
    // anything either, and the item stays at the path until the new file
    // takes its place.
    enum class Aside { Nothing, Moved, Linked };
    Aside moved = Aside::Moved;
    if (operations_.renameExclusive(target, aside) != 0) {
        if (errno == ENOENT) {
            // EINVAL and ENOSYS mean that the exclusive rename is not supported here, so the link
            // is tried. Other errors, such as EACCES, are real failures and end the reset with the
            // item still in place.
            moved = Aside::Nothing;
        } else if (errno != EINVAL && errno != ENOSYS) {
            return abandon(FileError{errno, QStringLiteral("rename")});
        } else if (operations_.link(target, aside) == 0) {
            moved = Aside::Linked;
        } else if (errno == ENOENT) {
            moved = Aside::Nothing;
        } else {
            return abandon(FileError{errno, QStringLiteral("link")});
        }
    }
    // After Linked this replaces the old item in one step, and its content lives on under the
    // backup name. After Moved the path was empty in between.
    if (operations_.rename(fresh, target) != 0) {
        // Saved first, because the calls that undo the move may set errno again.
        const FileError error{errno, QStringLiteral("rename")};
        // A linked item never left the path, so only its second name is dropped. A moved one is
        // renamed back, without replacing anything that has appeared there; if that fails, the
        // backup name is reported as its place.
        if (moved == Aside::Linked) {
            ::unlink(aside.constData());
        } else if (moved == Aside::Moved && operations_.renameExclusive(aside, target) != 0) {
            done.backup = backup;
        }
        return abandon(error);
    }
    // Makes the renames survive a crash.
    if (const qsizetype slash = path_.lastIndexOf(u'/'); slash > 0) {
        if (const int folder = ::open(QFile::encodeName(path_.left(slash)).constData(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            folder >= 0) {
            (void)::fsync(folder);
            ::close(folder);
        }
    }
    // Set only now, so that a backup is reported only when there was an item to keep.
    if (moved != Aside::Nothing) {
        done.backup = backup;
    }
    values_ = std::move(values);
    changes_.clear();
    writeFailed_ = false;
    defaultsLog().notice(QStringLiteral("Defaults file %1 reset; the previous one is kept at %2")
                             .arg(path_, done.backup.value_or(QStringLiteral("(nothing was there)"))));
    // Done last: whoever receives the signal finds the new values and no issue. A reset of a file
    // that was not kept emits nothing.
    if (std::exchange(kept_, Kept::No) != Kept::No) {
        Q_EMIT issueChanged();
    }
    return done;
}

namespace userdefaults {

QString standardDefaultsFile(const QString& xdgConfigHome, const QString& home)
{
    // A relative XDG_CONFIG_HOME is ignored: "conf" with home "/home/u" gives
    // "/home/u/.config/Scrivlet/Scrivlet.conf", while "/etc/x" gives
    // "/etc/x/Scrivlet/Scrivlet.conf". An empty result makes open() report the file as Unreadable,
    // so values stay in memory.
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
