#pragma once

#include "foundation/Files.h"

#include <QString>

#include <expected>
#include <optional>

// Where the application keeps its data, its private temporary folders and its
// bundled resources. Each location has a function over explicit inputs, which
// tests call, and a live one that reads the process's environment.
namespace scrivlet::appfolders {

// The data folder for this value of $XDG_DATA_HOME and this home folder: the
// first if it is absolute, else <home>/.local/share; then "Scrivlet". Missing
// folders are created 0700; an existing Scrivlet folder of ours that others
// could enter is narrowed to 0700. Returns the path resolved with realpath.
// Fails when something other than a folder is in the way or `home` is not
// absolute.
std::expected<QString, FileError> prepareDataFolder(const QString& xdgDataHome, const QString& home);

// Where prepareDataFolder puts the data folder, as named, not resolved:
// empty when neither `xdgDataHome` nor `home` is absolute.
QString dataFolderPath(const QString& xdgDataHome, const QString& home);
// The same for the process's $XDG_DATA_HOME and paths::homeFolder().
QString dataFolderPath();

// Creates each missing folder of the absolute `path`, the last one included,
// with mode 0700 (less what the umask takes); folders already there are left
// as they are. Something other than a folder in the way fails with ENOTDIR on
// "mkdir", a relative path with EINVAL.
std::expected<void, FileError> makePrivateFolders(const QString& path);

// The application's data folder for the process's $XDG_DATA_HOME and
// paths::homeFolder(), prepared on first use; every later call in the same
// environment returns that first answer. Safe from any thread.
std::expected<QString, FileError> dataFolder();

// Why the folder at `path`, which this user can read, cannot be written:
// EROFS on a read-only file system, EACCES when its mode (or the mount's own
// rules) keep this user out. None when it can be written, or cannot even be
// read: that is no folder to work from.
std::optional<FileError> readOnlyFolder(const QString& path);

// readOnlyFolder() of dataFolder(), asked once for each answer of it; none when there is no
// data folder. Safe from any thread.
std::optional<FileError> dataFolderReadOnly();

// The application's cache folder for this value of $XDG_CACHE_HOME and this
// home folder: the first if it is absolute, else <home>/.cache; then
// "Scrivlet". Nothing is created. Empty when neither is absolute.
QString cacheFolderPath(const QString& xdgCacheHome, const QString& home);

// The folder private temporary folders go in: $XDG_RUNTIME_DIR, else $TMPDIR,
// each only when absolute and an existing folder; else "/tmp".
QString temporaryBase(const QString& xdgRuntimeDir, const QString& tmpDir);
// From the current environment, read on each call.
QString temporaryBase();

// Creates a new folder named `prefix` plus random characters in
// temporaryBase(), exclusively and with mode exactly 0700. `prefix` may not
// contain '/'.
std::expected<QString, FileError> makePrivateTemporaryFolder(const QString& prefix);

// Removes `path` and, when it is a folder, everything in it. Symbolic links are
// removed, never followed, so nothing outside the tree is touched; the folders
// leading to `path` may be links. Keeps going past an entry it cannot remove
// and reports the first failure.
std::expected<void, FileError> removeTree(const QString& path);

// The bundled resources: `resourcesVariable` ($SCRIVLET_RESOURCES) when not
// empty, else <executableFolder>/../share/scrivlet resolved with
// paths::resolvedPath when that folder exists, else `buildTreeFolder`.
QString resourcesFolder(const QString& resourcesVariable, const QString& executableFolder,
                        const QString& buildTreeFolder);

// The resources of the running executable, found once. Safe from any thread.
QString resourcesFolder();

} // namespace scrivlet::appfolders
