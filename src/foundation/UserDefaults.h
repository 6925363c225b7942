#pragma once

#include "foundation/Files.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <expected>
#include <memory>
#include <optional>

namespace scrivlet {

// The application's few user-defaults keys (the Workspace's frame, the
// repository library), kept in one file in Qt's INI text form, so that
// earlier versions, which wrote it through QSettings, read it as before.
//
// It is kept like the documents: only a regular file is ever opened (never
// blocking on a fifo), a link or anything else at the path is never written
// through nor replaced, and a file that cannot be read whole is kept byte for
// byte. Such a file is "kept": the keys that could be read are used for this
// run, nothing is written to it, and issue() says so until resetWithBackup().
// Each save writes this object's own changes over what the file holds then,
// so two objects on one file keep each other's keys, as QSettings did.
//
// Main thread only.
class UserDefaults {
public:
    // Larger files are not read: they are kept as damaged.
    static constexpr qsizetype kMaximumFileBytes = 4 * 1024 * 1024;

    enum class Kept {
        No,
        Damaged,     // a regular file that does not read whole as INI text
        Link,        // a symbolic link: its regular target is read, never written
        NotAFile,    // a fifo, device, socket, folder or dangling link: nothing is read
        Unreadable,  // a regular file that could not be read (access, size)
    };

    // Reads the file at `path` now. Nothing there is an empty, writable file.
    static std::unique_ptr<UserDefaults> open(const QString& path);

    // Writes what is not written yet, as QSettings did.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const QString& path() const { return path_; }

    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    // Held in memory until sync(), and kept for this run whatever sync() does.
    void setValue(const QString& key, const QVariant& value);

    // Writes the changes not yet written. False when they could not be: the
    // file is kept (also when it is found kept only now) or the write failed.
    bool sync();

    Kept kept() const { return kept_; }
    bool isKept() const { return kept_ != Kept::No; }
    // The sentence for the user while the file is kept.
    std::optional<QString> issue() const;

    // Moves the kept item aside, unchanged, to `<path>.backup-<id>` and writes
    // a fresh file with the values of this run. The backup's path; none when
    // nothing was at the path.
    std::expected<std::optional<QString>, FileError> resetWithBackup();

    // Qt's INI text of these values, exactly as QSettings writes it; none
    // when it could not be made.
    static std::optional<QByteArray> encoded(const QVariantMap& values);
    // The values Qt's INI reader finds in `bytes` (past one leading
    // byte-order mark, which Qt would take for text), none for bytes that are
    // not UTF-8 text, and whether every line reads as INI text: a file cut
    // short or written over does not, though Qt's reader reports no error for
    // some such files.
    struct Decoded {
        QVariantMap values;
        bool whole = false;
    };
    static Decoded decoded(QByteArrayView bytes);

private:
    explicit UserDefaults(QString path) : path_(std::move(path)) {}
    void keep(Kept why, const QString& detail);

    QString path_;
    QVariantMap values_;   // as last read or written
    QVariantMap changes_;  // set since
    Kept kept_ = Kept::No;
};

namespace userdefaults {

// The file for these values of $XDG_CONFIG_HOME and the home folder: the
// first if it is absolute, else <home>/.config; empty when neither is usable.
QString standardDefaultsFile(const QString& xdgConfigHome, const QString& home);

// The defaults of that file for the current environment, read at each call.
// Without a file name they are kept in memory and say so.
std::unique_ptr<UserDefaults> standardDefaults();

} // namespace userdefaults

} // namespace scrivlet
