#include "models/improve/ImprovementProjectReference.h"

#include "foundation/Paths.h"
#include "foundation/Text.h"

#include <QStringList>

#include <sys/stat.h>

namespace scrivlet {

void to_json(nlohmann::json& json, const ImprovementDirectoryIdentity& identity)
{
    json = nlohmann::json::object();
    json["device"] = identity.device;
    json["inode"] = identity.inode;
}

void from_json(const nlohmann::json& json, ImprovementDirectoryIdentity& identity)
{
    // at() throws for a missing key or a value that is no object; readValue
    // for anything that is not an exact unsigned 64-bit number.
    ImprovementDirectoryIdentity read;
    read.device = readValue<std::uint64_t>(json.at("device"));
    read.inode = readValue<std::uint64_t>(json.at("inode"));
    identity = read;
}

namespace {

// "/" counts as one component, as a file URL's path components give it.
qsizetype componentCount(const QString& path)
{
    return 1 + path.split(u'/', Qt::SkipEmptyParts).size();
}

// The item at `path` itself (a final link is not followed), when it is a folder.
std::optional<ImprovementDirectoryIdentity> directoryIdentity(const QString& path)
{
    struct stat status {};
    if (::lstat(path.toUtf8().constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return ImprovementDirectoryIdentity{static_cast<std::uint64_t>(status.st_dev),
                                        static_cast<std::uint64_t>(status.st_ino)};
}

// The path without its last component: "/a/b" → "/a", "/a" → "/".
QString parentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) {
        return {};
    }
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

std::optional<ImprovementProjectReference> ImprovementProjectReference::capture(const std::optional<QString>& path)
{
    // A NUL would cut the path short at the system call, and a lone surrogate
    // would be written as '?': either names another folder.
    if (!path || path->isEmpty() || text::containsNul(*path) || !QStringView(*path).isValidUtf16() ||
        text::utf8ByteCount(*path) > kMaximumPathBytes) {
        return std::nullopt;
    }
    // "~name" stays as written and so is refused as relative.
    const auto resolved = paths::resolvedPath(paths::expandingTilde(*path));
    if (!resolved || text::utf8ByteCount(*resolved) > kMaximumPathBytes ||
        componentCount(*resolved) > kMaximumPathComponents) {
        return std::nullopt;
    }
    const std::optional<ImprovementDirectoryIdentity> identity = directoryIdentity(*resolved);
    if (!identity) {
        return std::nullopt;
    }

    ImprovementProjectReference reference{*resolved, *identity, {}};
    QString current = *resolved;
    for (int level = 0; level < kMaximumPathComponents; ++level) {
        const std::optional<ImprovementDirectoryIdentity> ancestor = directoryIdentity(current);
        if (!ancestor) {
            return std::nullopt;
        }
        reference.ancestorIdentities.insert(*ancestor);
        if (current == u"/") {
            return reference;
        }
        const QString parent = parentPath(current);
        if (parent.isEmpty() || parent == current) {
            return std::nullopt;
        }
        current = parent;
    }
    // Deeper than any path the component cap lets through.
    return std::nullopt;
}

bool ImprovementProjectReference::isCurrent() const
{
    return capture(path) == *this;
}

} // namespace scrivlet
