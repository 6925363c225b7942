#pragma once

#include "foundation/Files.h"

#include <QByteArray>
#include <QObject>
#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace scrivlet {

// The application's few user-defaults keys (the Workspace's frame, the
// repository library), kept in one file in Qt's INI text form, so that
// earlier versions, which wrote it through QSettings, read it as before. The
// text is turned into values and back in memory: reading and writing need
// nothing but the file and its folder.
//
// It is kept like the documents: only a regular file is ever opened (never
// blocking on a fifo), a link or anything else at the path is never written
// through nor replaced, and a file that cannot be read whole is kept byte for
// byte. Such a file is "kept": the keys that could be read are used for this
// run, nothing is written to it, and issue() says so until resetWithBackup().
// A write that fails is no such verdict: the changes stay and the next sync()
// tries again. Each save writes this object's own changes over what the file
// holds then, so that another program's keys, written meanwhile, stay.
//
// The application opens one for the run and hands it to every reader, so a
// reset is seen by all of them at once (issueChanged).
//
// Main thread only.
class UserDefaults final : public QObject {
    Q_OBJECT

public:
    // Larger files are not read: they are kept as damaged. The file holds a
    // window frame and the repository library, some hundred bytes a folder.
    static constexpr qsizetype kMaximumFileBytes = 1024 * 1024;

    enum class Kept {
        No,
        Damaged,     // a regular file that does not read whole as INI text
        Link,        // a symbolic link: its regular target is read, never written
        NotAFile,    // a fifo, device, socket, folder or dangling link: nothing is read
        Unreadable,  // a regular file that could not be read (access, size)
    };

    // The file calls of a save and a reset; tests replace them.
    struct Operations {
        // Replaces the file at the path with the bytes (writeFileAtomically).
        std::function<std::expected<void, FileError>(const QString& path, QByteArrayView bytes)> replace;
        // Writes the bytes to a new temporary file beside the path (writeTemporaryFile): its path.
        std::function<std::expected<QString, FileError>(const QString& path, QByteArrayView bytes)> writeBeside;
        // renameat2(2) with RENAME_NOREPLACE: 0, or -1 with errno.
        std::function<int(const QByteArray& from, const QByteArray& to)> renameExclusive;
        // link(2) of the item itself, a link never followed: 0, or -1 with errno.
        std::function<int(const QByteArray& from, const QByteArray& to)> link;
        // rename(2) over what is at `to`: 0, or -1 with errno.
        std::function<int(const QByteArray& from, const QByteArray& to)> rename;

        static Operations live();
    };

    // What resetWithBackup() did.
    struct Reset {
        // None: the new file is in place.
        std::optional<FileError> failure;
        // Where the item that was at the path is now, when it is no longer
        // there: its backup. After a failure the item is still at the path,
        // unless it could not be moved back from here.
        std::optional<QString> backup;

        bool operator==(const Reset&) const = default;
        // What the user is told.
        QString sentence() const;
    };

    // Reads the file at `path` now. Nothing there is an empty, writable file.
    static std::unique_ptr<UserDefaults> open(const QString& path, Operations operations = Operations::live());

    // Writes what is not written yet, as QSettings did.
    ~UserDefaults() override;
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const QString& path() const { return path_; }

    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    // Held in memory until sync(), and kept for this run whatever sync() does.
    void setValue(const QString& key, const QVariant& value);

    // Writes the changes not yet written. False when they could not be: the
    // file is kept (also when it is found kept only now) or the write failed,
    // which the next call tries again.
    bool sync();

    Kept kept() const { return kept_; }
    bool isKept() const { return kept_ != Kept::No; }
    // The sentence for the user while the file is kept.
    std::optional<QString> issue() const;

    // Writes a fresh file with the values of this run under a temporary name
    // beside the path, then moves the item at the path aside, unchanged, to
    // `<path>.backup-<id>` (never replacing anything there) and the new file
    // into its place. A failure at any step leaves the item at the path.
    Reset resetWithBackup();

    // Qt's INI text of these values, as QSettings writes it (see
    // initext::written for the characters it keeps that Qt loses); none
    // when a value has no text form or the text would be too large to read
    // whole.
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

Q_SIGNALS:
    // issue() changed: the file was found kept, or a reset started a new one.
    void issueChanged();

private:
    UserDefaults(QString path, Operations operations);
    void keep(Kept why, const QString& detail);

    QString path_;
    Operations operations_;
    QVariantMap values_;   // as last read or written
    QVariantMap changes_;  // set since
    Kept kept_ = Kept::No;
    bool writeFailed_ = false;  // the last write failed; said once until one succeeds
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
