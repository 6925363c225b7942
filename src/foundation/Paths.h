#pragma once

#include "foundation/Files.h"

#include <QString>

#include <expected>
#include <optional>

// The user's home folder, the "~" of paths people type, and paths resolved
// through their links: one rule each, so every value that names a file the
// user chose agrees on which file that is. Each reads the process's state on
// every call and is safe from any thread.
namespace scrivlet::paths {

// The effective user's entry in the user database (getpwuid_r).
struct Account {
    QString name;
    QString home;  // as the database has it, possibly empty or relative
};
std::optional<Account> currentAccount();

// The home folder for this value of $HOME (absent when unset): the variable
// when it is an absolute path, else the account's home folder when that is
// absolute, else empty. An empty or relative $HOME names no folder; built on,
// it would give paths a child resolves in its own working folder.
QString homeFolder(const std::optional<QString>& homeVariable);
// From the process's $HOME.
QString homeFolder();

// "~" and "~/..." with `home` in place of the "~". Every other path ("~name",
// "a~b", "/x/~") stays as written, and so does every path when `home` is
// empty, so an unknown home never turns "~/x" into "/x".
QString expandingTilde(const QString& path, const QString& home);
// With homeFolder().
QString expandingTilde(const QString& path);

// realpath(3) of the absolute `path`: every symbolic link, "." and ".."
// resolved, and the file must exist. A relative path, or one holding NUL or a
// lone surrogate, fails with EINVAL before the system is asked (either would
// name another file once encoded); a result that is not valid UTF-8 fails with
// EILSEQ for the same reason. The operation is "realpath".
std::expected<QString, FileError> resolvedPath(const QString& path);

} // namespace scrivlet::paths
