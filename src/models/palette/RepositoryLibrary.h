#pragma once

#include "models/improve/ImprovementProjectReference.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace scrivlet {
class UserDefaults;
}


namespace scrivlet {

// The folders the user chose for repository questions, most recently chosen
// first, with at most one pinned as the default. A plain value; the
// repository question holds it and keeps it in the user defaults as JSON
// bytes under one key.
struct RepositoryLibrary {
    // The user-defaults key of the library, and the key of the plain path
    // list it replaced (read once, when the library key is missing).
    static constexpr const char* kStorageKey = "repositoryQuestion.library.v1";
    static constexpr const char* kLegacyKey = "repositoryQuestion.recentPaths";

    static const QString kReadIssue;
    static const QString kSaveIssue;
    // A save that did not reach the file: the next change saves again.
    static const QString kWriteIssue;

    // Whether the issue keeps what is stored as it is: nothing is written,
    // and forgetting and pinning are refused. A failed write does not.
    static bool keepsStored(const std::optional<QString>& issue) { return issue && *issue != kWriteIssue; }

    struct Entry {
        // The canonical path as captured; an entry carried over from the old
        // list keeps the path as it was stored.
        QString path;
        // Absent only for entries carried over from the old list.
        std::optional<ImprovementDirectoryIdentity> identity = {};

        QString id() const { return path; }
        // The last component of the path ("/" for the root).
        QString name() const;

        bool operator==(const Entry&) const = default;
    };

    QList<Entry> entries;
    std::optional<QString> pinnedPath = {};

    bool operator==(const RepositoryLibrary&) const = default;

    // Puts the folder first. Removes every other entry with its path or its
    // identity; a pin on an entry with the same identity follows the folder
    // to its current path, a pin on its path held by another folder goes.
    void remember(const ImprovementProjectReference& reference);

    // The entries whose name contains the filter, trimmed, compared without
    // case or diacritics, in library order; every entry for a blank filter.
    QList<Entry> matching(QStringView filter) const;

    // JSON: {"entries": [{"path", "identity": {"device", "inode"}}],
    // "pinnedPath"}, the identity and the pin left out when absent. None when
    // a text has no exact UTF-8 form.
    std::optional<QByteArray> encoded() const;
    // Needs "entries" and each entry's "path"; the rest may be missing or
    // null, and unknown keys are ignored. None for anything else. A leading
    // byte-order mark is not part of the document.
    static std::optional<RepositoryLibrary> decoded(QByteArrayView bytes);

    struct Loaded;

    // Reads the library key. A value that is not bytes of a library gives an
    // empty library and kReadIssue, and the value is left as it is. Without
    // the key, the old list is carried over once: its absolute paths (a
    // leading "/" or "~"), each once, in order, without identities or pin,
    // saved at once. A defaults file that is kept gives what could be read
    // of it, with the file's own issue, and nothing is saved.
    static Loaded load(UserDefaults& defaults);

    // Writes the library unless `issue` keeps what is stored; returns the
    // issue from now on: `issue` itself, kSaveIssue when it could not be
    // encoded, the file's own issue when it is found kept, kWriteIssue when
    // the write failed, none when it was written.
    static std::optional<QString> save(UserDefaults& defaults, const RepositoryLibrary& library,
                                       const std::optional<QString>& issue);
};

// What loading found: the library, and the issue that keeps it in memory only
// from now on.
struct RepositoryLibrary::Loaded {
    RepositoryLibrary library;
    std::optional<QString> issue;
};

} // namespace scrivlet
