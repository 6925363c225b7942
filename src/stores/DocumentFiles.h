#pragma once

#include "foundation/Files.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

// The live file steps of the Workspace session and local draft stores.
// DocumentFileOperations::live wraps these and words their failures as each
// store's storage issues.
namespace scrivlet::documentfiles {

// The bytes of the regular file at `path`, when it holds at most `limit`
// bytes; none when nothing at all is there. Never follows a link and never
// blocks on a fifo. A link fails with ELOOP on "open"; anything else that is
// not a regular file fails on "stat" (EISDIR for a folder, EINVAL otherwise);
// more than `limit` bytes, even when the file grows while it is read, fail
// with EFBIG on "read".
std::expected<std::optional<QByteArray>, FileError> readRegularFile(const QString& path, qsizetype limit);

// The folder and its missing parents, each created 0700.
std::expected<void, FileError> createFolder(const QString& path);

// Replaces what is at `path` (or creates it) atomically with a regular file of
// mode 0600. A link or a fifo there is replaced itself, never written
// through, so a document that was refused for being one can be written again;
// a folder is left alone and fails with EEXIST on "stat".
std::expected<void, FileError> replaceDocumentFile(const QByteArray& bytes, const QString& path);

// Renames the item at `from`, whatever it is, to `to`, replacing a file or a
// link there; the item is neither opened nor followed.
std::expected<void, FileError> moveItem(const QString& from, const QString& to);

// Removes the file at `path`; nothing there counts as done.
std::expected<void, FileError> removeFile(const QString& path);

// The folder that holds `path`, and the last name in it.
QString folderOf(const QString& path);
QString nameOf(const QString& path);

// The recovery copy kept beside a document: its path with ".recovery" appended.
QString recoveryPath(const QString& path);

} // namespace scrivlet::documentfiles
