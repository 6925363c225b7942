#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <QStringList>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace scrivlet {

class Log;

// The Linux name of an error number ("ENOENT"), or "E<number>" when the C
// library has none. Failures are reported by these names, never by the
// localised strerror text.
QString errnoName(int code);

// What an error number means, in a few plain words that fit after "cannot be
// opened: " in a sentence for a person ("a file stands where a folder should
// be"). Messages shown to people use these; the name stays for the log.
QString errnoWords(int code);

// A failed file operation: the error number and a short word for the step
// that failed ("open", "write", "fsync", "rename", "stat", "mkdir", ...).
struct FileError {
    int code = 0;
    QString operation;

    QString name() const { return errnoName(code); }
    bool operator==(const FileError&) const = default;
};

enum class FollowLinks { No, Yes };

// What a file was when it was looked at. Two identities are equal only when
// every field is, so a file that was replaced, rewritten, touched or had its
// mode changed no longer matches; callers compare right before they use a
// file or run an executable.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::uint64_t mode = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;

    static FileIdentity fromStat(const struct stat& status);
    static std::expected<FileIdentity, FileError> ofDescriptor(int fd);
    // FollowLinks::No describes a symbolic link itself rather than its target.
    static std::expected<FileIdentity, FileError> ofPath(const QString& path, FollowLinks follow);
};

// Writes all of `bytes` to `fd`, going on after interruptions and short
// writes. False with errno set when a write fails (EIO when one writes nothing).
bool writeAll(int fd, QByteArrayView bytes);

// Replaces `path` with `bytes` so that a reader sees either the old file or
// the whole new one, even across a crash: a fresh temporary file beside the
// target ("." + name + "." + 12 random letters and digits; a kill leaves it
// behind, see tidyOwnedFiles), written, synced, renamed over it, then the
// folder synced. The file
// ends up with exactly `mode`, whatever the umask. A symbolic link at `path`
// is replaced, not written through. When it fails before the rename, the
// temporary file is gone and the target is untouched; a failing sync of the
// folder is reported although the new content is already in place.
std::expected<void, FileError> writeFileAtomically(const QString& path, QByteArrayView bytes, mode_t mode = 0600);

// The first half of writeFileAtomically: `bytes` in a fresh temporary file
// beside `path`, named as writeFileAtomically names them, with exactly
// `mode`, written and synced; its path. The caller renames it into place or
// removes it; when this fails, nothing is left behind.
std::expected<QString, FileError> writeTemporaryFile(const QString& path, QByteArrayView bytes, mode_t mode = 0600);

// How readFile treats what it finds at the path.
struct ReadOptions {
    // No: a symbolic link at the path fails with ELOOP on "open".
    FollowLinks follow = FollowLinks::Yes;
    // Anything but a regular file (after following a link) fails on "stat",
    // with EISDIR for a folder and EINVAL for a fifo, socket or device.
    bool regularFileOnly = false;
};

// The whole file, when it holds at most `maxBytes` (>= 0) bytes; a longer one
// fails with EFBIG on "read" rather than being cut short. Never blocks on a
// fifo: it is opened non-blocking. When nothing at all is at the path the
// error is ENOENT on "open" (see isNothingAtPath); a link that leads nowhere
// is something, and fails with ENOENT on "resolve".
std::expected<QByteArray, FileError> readFile(const QString& path, qsizetype maxBytes, ReadOptions options = {});

// Whether a readFile error means that nothing at all is at the path.
bool isNothingAtPath(const FileError& error);

// Copies the regular file at `source` (a link there is followed) to the new
// name `target`, with exactly `mode` and synced together with its folder.
// The copy is made in a temporary file named as writeFileAtomically names
// them and then given the target's name, so the name never holds a partial
// copy, even across a crash. Never follows a link at `target` and never
// touches an existing item there: anything at that name fails with EEXIST on
// "create". A source that is not a regular file fails on "stat" as readFile's
// regularFileOnly does, without blocking on a fifo. A copy that fails removes
// its temporary file.
std::expected<void, FileError> copyFileExclusively(const QString& source, const QString& target,
                                                   mode_t mode = 0600);

// What a store keeps in its folder, told by file name.
struct OwnedFiles {
    // Its files (documents, copies, databases and their journals): one that
    // others could read or write is narrowed to 0600.
    std::function<bool(QByteArrayView name)> keeps;
    // The names it writes through temporary files (writeFileAtomically,
    // copyFileExclusively): the temporary files that interrupted writes of
    // them left behind are removed. None: it writes none that way.
    std::function<bool(QByteArrayView name)> replaces;
};

// What tidyOwnedFiles did.
struct FolderTidying {
    QStringList removed;   // stale temporary files
    QStringList narrowed;  // files narrowed to 0600
    std::optional<FileError> failure = {};  // the first step that failed; the others still ran

    // Logs what was done (file names only) and the failure, if any.
    void report(const Log& log, const QString& subject) const;
};

// Run when a store opens its folder. A kill during a write through a
// temporary file leaves that file (a partial copy of what was written)
// behind, and a file may have come from elsewhere with a wider mode; both are
// put right here. Only regular files directly in `folder` are touched: a link
// is neither followed nor removed, and a folder is left alone, whatever their
// names. A missing folder has nothing to tidy. The data folder is private, so
// nothing else writes there meanwhile.
FolderTidying tidyOwnedFiles(const QString& folder, const OwnedFiles& owned);

} // namespace scrivlet
