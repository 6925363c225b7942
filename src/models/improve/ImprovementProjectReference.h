#pragma once

#include "foundation/Json.h"

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>

// Project folders pinned by identity: ImprovementProjectReference's capture()
// and isCurrent() look at the file system; the identities are plain values.
namespace scrivlet {

// Which folder a path named when it was looked at: the volume's number and
// the folder's file number on it.
struct ImprovementDirectoryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const ImprovementDirectoryIdentity&) const = default;
};

// Combines device, then inode.
inline size_t qHash(const ImprovementDirectoryIdentity& identity, size_t seed = 0) noexcept
{
    return qHashMulti(seed, identity.device, identity.inode);
}

// JSON: an object with exactly the keys "device" and "inode", both unsigned
// whole numbers. Reading ignores other keys and throws a nlohmann::json
// exception when either key is missing or not an exact unsigned 64-bit number.
void to_json(nlohmann::json& json, const ImprovementDirectoryIdentity& identity);
void from_json(const nlohmann::json& json, ImprovementDirectoryIdentity& identity);

} // namespace scrivlet

template <>
struct std::hash<scrivlet::ImprovementDirectoryIdentity> {
    std::size_t operator()(const scrivlet::ImprovementDirectoryIdentity& identity) const noexcept
    {
        return scrivlet::qHash(identity);
    }
};

namespace scrivlet {

// A folder an agent works in, pinned when it was chosen: its canonical path,
// its identity and the identities of every folder from it up to "/". Compared
// with the disk again right before every use, so a folder moved, replaced or
// redirected through a link since then is never used.
struct ImprovementProjectReference {
    // Caps that keep every capture bounded.
    static constexpr qsizetype kMaximumPathBytes = 4096;
    static constexpr int kMaximumPathComponents = 512;

    // Absolute, with "~", every symbolic link, "." and ".." resolved.
    QString path;
    ImprovementDirectoryIdentity identity;
    // The folder's own identity and that of every folder above it, "/" included.
    std::unordered_set<ImprovementDirectoryIdentity> ancestorIdentities;

    bool operator==(const ImprovementProjectReference&) const = default;

    // The reference of the folder `path` names, or nothing when it names none
    // that can be pinned: absent, empty, holding NUL, longer than 4,096 UTF-8
    // bytes, not absolute after "~" or "~/" is expanded to the home folder,
    // unresolvable, resolving to more than 4,096 bytes or 512 components, not
    // a folder, or with a folder above it that cannot be read. Reads the file
    // system only; never logs; callable from any thread.
    static std::optional<ImprovementProjectReference> capture(const std::optional<QString>& path);

    // Capturing `path` again now yields a reference equal to this one.
    bool isCurrent() const;
};

} // namespace scrivlet
