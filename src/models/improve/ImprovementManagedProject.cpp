#include "models/improve/ImprovementManagedProject.h"

#include "foundation/Descriptor.h"
#include "foundation/Text.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet {

namespace {

constexpr qsizetype kMaximumPathBytes = 4096;
constexpr qsizetype kMinimumNames = 2;
constexpr qsizetype kMaximumNames = 512;
// Only "Quirn" and "PromptImprove" are ours to hold private; the folders
// above them belong to the user's home and the system.
constexpr qsizetype kPrivateTrailingNames = 2;
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<QuirnSetupError> unsafe()
{
    return std::unexpected(QuirnSetupError::ManagedProjectUnsafe);
}

} // namespace

bool ImprovementManagedProject::acceptsPrivateDirectory(const struct stat& status)
{
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 0077) == 0
        && (status.st_mode & 0700) == 0700;
}

std::expected<QList<ImprovementDirectoryIdentity>, QuirnSetupError>
ImprovementManagedProject::traverse(const QString& path, bool create, const QList<ImprovementDirectoryIdentity>& expected)
{
    if (!path.startsWith(QLatin1Char('/')) || text::containsNul(path)
        || text::utf8ByteCount(path) > kMaximumPathBytes) {
        return unsafe();
    }
    const QByteArray encoded = QFile::encodeName(path);
    QList<QByteArray> names;
    for (const QByteArray& part : encoded.split('/')) {
        if (!part.isEmpty()) {
            names.append(part);
        }
    }
    if (names.size() < kMinimumNames || names.size() > kMaximumNames) {
        return unsafe();
    }

    Descriptor parent(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) {
        return unsafe();
    }
    QList<ImprovementDirectoryIdentity> identities;
    identities.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray& name = names[i];
        if (name == "." || name == "..") {
            return unsafe();
        }
        Descriptor current(::openat(parent.get(), name.constData(), kFolderOpenFlags));
        if (current.get() < 0) {
            if (errno != ENOENT || i < expected.size()) {
                // Anything but a missing folder (a link, a file, no access), or
                // a folder that was there at capture and has gone.
                return unsafe();
            }
            if (!create) {
                return identities;
            }
            bool madeHere = true;
            if (::mkdirat(parent.get(), name.constData(), 0700) < 0) {
                if (errno != EEXIST) {
                    return unsafe();
                }
                madeHere = false;
            }
            current.reset(::openat(parent.get(), name.constData(), kFolderOpenFlags));
            if (current.get() < 0) {
                return unsafe();
            }
            if (madeHere) {
                // The umask may have taken owner bits, or an inherited
                // set-group-ID bit be added; a folder this walk made is ours to
                // set to exactly 0700. One found in place is never changed.
                struct stat made {};
                if (::fstat(current.get(), &made) < 0 || !S_ISDIR(made.st_mode) || made.st_uid != ::geteuid()
                    || ((made.st_mode & 07777) != 0700 && ::fchmod(current.get(), 0700) < 0)) {
                    return unsafe();
                }
            }
        }
        parent.reset();

        struct stat status {};
        if (::fstat(current.get(), &status) < 0 || !S_ISDIR(status.st_mode)) {
            return unsafe();
        }
        if (i >= names.size() - kPrivateTrailingNames && !acceptsPrivateDirectory(status)) {
            return unsafe();
        }
        const ImprovementDirectoryIdentity identity{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
        if (i < expected.size() && !(expected[i] == identity)) {
            return unsafe();
        }
        identities.append(identity);
        parent.reset(current.release());
    }
    return identities;
}

std::expected<ImprovementManagedProject, QuirnSetupError>
ImprovementManagedProject::capture(const QString& consumerConfigDirectory)
{
    // The configuration folder's parent, as its URL would give it: trailing
    // slashes are not a component.
    QString folder = consumerConfigDirectory;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    const QString path = folder.left(slash + 1) + QStringLiteral("PromptImprove");
    auto walked = traverse(path, false, {});
    if (!walked) {
        return std::unexpected(walked.error());
    }
    return ImprovementManagedProject{path, *walked};
}

std::expected<ImprovementProjectReference, QuirnSetupError> ImprovementManagedProject::resolve() const
{
    const auto made = traverse(path, true, captured);
    if (!made) {
        return unsafe();
    }
    const std::optional<ImprovementProjectReference> reference = ImprovementProjectReference::capture(path);
    if (!reference || made->isEmpty() || !(made->last() == reference->identity)) {
        return unsafe();
    }
    // isCurrent compares the paths as text; a reference it would refuse (a
    // path spelled with "//" or a trailing "/") is not handed out.
    if (reference->path != path) {
        return unsafe();
    }
    const auto again = traverse(path, false, *made);
    if (!again || *again != *made) {
        return unsafe();
    }
    return *reference;
}

bool ImprovementManagedProject::isCurrent(const ImprovementProjectReference& project) const
{
    if (project.path != path || !project.isCurrent()) {
        return false;
    }
    const auto walked = traverse(path, false, captured);
    return walked && !walked->isEmpty() && walked->last() == project.identity;
}

} // namespace scrivlet
