#pragma once

#include "foundation/Files.h"

#include <QString>

#include <optional>

namespace scrivlet {

// Scrivlet's data folder when it can be read but not written this run (its
// mode, or a read-only mount): the stores show what they read there and keep
// every change in memory. A refusal that comes from it names it with these
// words, never a window that cannot help.
struct ReadOnlyFolder {
    QString path;
    // A read-only file system, rather than the folder's mode.
    bool readOnlyMount = false;

    // From appfolders::readOnlyFolder's answer for `path`.
    static std::optional<ReadOnlyFolder> from(const QString& path, const std::optional<FileError>& error);

    // "Scrivlet cannot write to its data folder <path>", or "… is on a
    // read-only file system".
    QString cannotBeWritten() const;
    // What lets Scrivlet write there again: "make the folder writable with
    // chmod u+w <path> and start Scrivlet again", or for a mount "mount it
    // writable, or start Scrivlet with XDG_DATA_HOME set to a folder you can
    // write".
    QString remedy() const;
    // "<action> cannot run: <cannotBeWritten>. To let it, <remedy>."
    QString refusal(const QString& action) const;
    // "<cannotBeWritten>: <shown> read from it, and what changes here is kept
    // for this session only. To change that, <remedy>.", where `shown` is
    // such as "the workspace shown is".
    QString shownFromIt(const QString& shown) const;

    // A path as one word of a shell command the user can paste: quoted when
    // it holds anything but the characters that need none.
    static QString shellWord(const QString& path);

    bool operator==(const ReadOnlyFolder&) const = default;
};

} // namespace scrivlet
