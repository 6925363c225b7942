/*
 * Gives the managed folder a minimal Git repository, or proves that the one already there is
 * exactly as expected. Preparation opens and checks the managed folder, then either validates an
 * existing ".git" or fills a private stage folder and renames it into place. A map from relative
 * name to node is shared along the way: it records what was created, limits what a failed build
 * may remove, and is compared with what is read back later. The same reading routine proves the
 * stage, the published folder and a repository value that is asked whether it is still current.
 * Checks are repeated around slow steps because other processes can change the folder at the same
 * time.
 */
#include "models/improve/ImprovementManagedRepository.h"

#include "foundation/Descriptor.h"
#include "foundation/Files.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QList>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace scrivlet {

// The one way to make a repository value; used only by the code below.
class ImprovementManagedRepositoryBuilder {
public:
    static ImprovementManagedRepository make(const ImprovementManagedProject& managed,
                                             const ImprovementProjectReference& project,
                                             ImprovementManagedRepository::Nodes nodes)
    {
        return ImprovementManagedRepository(managed, project, std::move(nodes));
    }
};

ImprovementManagedRepository::ImprovementManagedRepository(ImprovementManagedProject managed,
                                                           ImprovementProjectReference project, Nodes nodes)
    : managed_(std::move(managed)), project_(std::move(project)), nodes_(std::move(nodes))
{
}

namespace {

using Node = ImprovementManagedRepository::Node;
using Nodes = ImprovementManagedRepository::Nodes;

// Every failure of the file work below is the same refusal; the caller
// decides whether it is "unsafe" or "published".
struct Refused {};
// The error carries no detail, not even errno, so a caller can only tell success from refusal.
template <typename T>
using Checked = std::expected<T, Refused>;

constexpr char kRepositoryName[] = ".git";
// The stage lies in the same folder as ".git", so publishing is a rename within one directory and
// no half-filled ".git" is seen. A leftover stage also acts as a marker: both preparation and
// validation refuse while it exists.
constexpr char kStageName[] = ".scrivlet-git-bootstrap";
// Parents stand before their children, because mkdirat makes one level at a time: "refs" must
// exist before "refs/heads". Walking the list backwards gives the children first.
constexpr std::array<const char*, 4> kRepositoryDirectories = {"objects", "refs", "refs/heads", "refs/tags"};

// The view points at a string literal, which lives as long as the program, so nothing has to own
// the text.
struct RepositoryFile {
    const char* name;
    QByteArrayView content;
};
// Validation compares these texts byte for byte, so changing a single character makes repositories
// created earlier fail. Pointing hooksPath at /dev/null leaves Git no folder in which to find hook
// scripts.
constexpr std::array<RepositoryFile, 2> kRepositoryFiles = {{
    {"HEAD", "ref: refs/heads/main\n"},
    {"config", "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n\thooksPath = /dev/null\n"},
}};
// The order an owned stage is emptied in: files, then folders deepest first.
constexpr std::array<const char*, 6> kRemovalOrder = {"HEAD", "config", "refs/tags", "refs/heads", "refs", "objects"};

// A symbolic link or a non-folder at the last part of the name makes the open fail. O_NOFOLLOW
// says nothing about earlier parts, so longer names are walked one part at a time.
constexpr int kRepositoryFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::unexpected<Refused> repositoryRefused()
{
    return std::unexpected(Refused{});
}

// The alternative is named explicitly, so the result is a QuirnSetupError whatever else the
// variant could be built from.
std::unexpected<GenerationError> setupError(QuirnSetupError error)
{
    return std::unexpected(GenerationError(std::in_place_type<QuirnSetupError>, error));
}

// A failed open comes back as an invalid descriptor, which the caller has to test. The name should
// be a single component, since a link in an earlier one would be followed.
Descriptor openFolder(int parent, const QByteArray& name)
{
    return Descriptor(::openat(parent, name.constData(), kRepositoryFolderFlags));
}

ImprovementDirectoryIdentity identityOfStatus(const struct stat& status)
{
    return ImprovementDirectoryIdentity{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
}

// A folder the app made: the effective user's, private, and exactly 0700 in
// the twelve low bits (no set-ID or sticky bit).
bool isRepositoryFolder(const struct stat& status)
{
    // The last test is stricter than acceptsPrivateDirectory, which looks only at the permission
    // bits: a folder with mode 02700 passes there and is refused here.
    return status.st_uid == ::geteuid() && ImprovementManagedProject::acceptsPrivateDirectory(status)
        && (status.st_mode & 07777) == kFolderMode;
}

// A file the app made: the effective user's regular file, exactly 0600, one link.
bool isRepositoryFile(const struct stat& status)
{
    // A second hard link would let the content change under another name, and a count of zero
    // means the file has already been unlinked.
    return status.st_uid == ::geteuid() && S_ISREG(status.st_mode) && (status.st_mode & 07777) == kFileMode
        && status.st_nlink == 1;
}

// The node of the entry open as `fd`, which must be what `directory` says.
Checked<Node> repositoryNode(int fd, bool directory)
{
    // The status is read from the open descriptor, not from the name, so it describes the entry
    // that was really opened.
    struct stat status {};
    if (::fstat(fd, &status) < 0) {
        return repositoryRefused();
    }
    if (directory) {
        if (!isRepositoryFolder(status)) {
            return repositoryRefused();
        }
        // An empty file part marks the node as a folder. Name checks and stage removal both decide
        // by it.
        return Node{identityOfStatus(status), std::nullopt};
    }
    if (!isRepositoryFile(status)) {
        return repositoryRefused();
    }
    return Node{identityOfStatus(status), FileIdentity::fromStat(status)};
}

// The entry at `name` in `parent`, not following a link, is still `node`.
bool verifyRepositoryName(int parent, const QByteArray& name, const Node& node)
{
    struct stat status {};
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) < 0) {
        return false;
    }
    // A link put at this name has an inode of its own, so it fails here even if it points to the
    // right entry.
    if (!(identityOfStatus(status) == node.identity)) {
        return false;
    }
    if (!node.file) {
        return isRepositoryFolder(status);
    }
    // The inode stays the same when a file is rewritten in place, so the recorded file state,
    // which includes the size, is compared too.
    return isRepositoryFile(status) && FileIdentity::fromStat(status) == *node.file;
}

// Opens the folders of a relative name from `folder`, each proved by the
// folder rules, and runs `body` with the last folder and the last part.
template <typename Body>
Checked<void> withRepositoryParent(int folder, const QByteArray& name, Body&& body)
{
    // "refs/heads" becomes two parts: "refs" is opened and the body receives "heads". "HEAD" has
    // one part, so the body works directly in the given folder.
    QList<QByteArray> parts;
    for (const QByteArray& part : name.split('/')) {
        if (!part.isEmpty()) {
            parts.append(part);
        }
    }
    if (parts.isEmpty()) {
        return repositoryRefused();
    }
    // Works on a duplicate, so that the walk can replace its parent folder without closing the
    // descriptor the caller still uses.
    Descriptor parent(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!parent.valid()) {
        return repositoryRefused();
    }
    // Stops before the last part, which may not exist yet when the body is about to create it.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        Descriptor next = openFolder(parent.get(), parts[i]);
        if (!next.valid() || !repositoryNode(next.get(), true)) {
            return repositoryRefused();
        }
        parent = std::move(next);
    }
    // The descriptor given to the body belongs to this function, so the body must not keep it
    // after returning.
    return body(parent.get(), parts.last());
}

// Exactly `content`, and nothing after it, from the start of `fd`.
bool holdsExactly(int fd, QByteArrayView content)
{
    // One byte more than expected is requested, so that a longer file shows. The HEAD text has 21
    // bytes: a file with an added byte fills all 22 and fails the length comparison. Reading
    // starts at the current offset, so the descriptor must be freshly opened.
    QByteArray buffer(content.size() + 1, '\0');
    qsizetype total = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the buffer is full or
    // the file ends.
    while (total < buffer.size()) {
        const ssize_t count = ::read(fd, buffer.data() + total, size_t(buffer.size() - total));
        if (count < 0) {
            // A signal interrupted the read before it delivered data; trying again loses nothing.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (count == 0) {
            break;
        }
        total += count;
    }
    return total == content.size() && QByteArrayView(buffer.constData(), total) == content;
}

// Sets what the app has just created exclusively to exactly `mode`: the
// umask may have taken bits and a set-group-ID parent adds one to folders.
bool setCreatedMode(int fd, mode_t mode)
{
    struct stat status {};
    if (::fstat(fd, &status) < 0 || status.st_uid != ::geteuid()) {
        return false;
    }
    // The mode is not read back here. Callers run repositoryNode next, which demands the exact
    // bits.
    return (status.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

// Reads the minimal repository in the folder `name` of `root`. Entries other
// than the seven it knows are neither read nor refused.
Checked<Nodes> readRepository(int root, const QByteArray& name)
{
    Descriptor repository = openFolder(root, name);
    if (!repository.valid()) {
        return repositoryRefused();
    }
    Nodes nodes;
    const Checked<Node> top = repositoryNode(repository.get(), true);
    if (!top) {
        return repositoryRefused();
    }
    // The empty key stands for the repository folder itself; other entries use their path relative
    // to it, such as "refs/heads".
    nodes.emplace(QString(), *top);

    for (const char* directory : kRepositoryDirectories) {
        const QByteArray relative(directory);
        const Checked<void> read = withRepositoryParent(repository.get(), relative,
                                                        [&](int parent, const QByteArray& last) -> Checked<void> {
            const Descriptor folder = openFolder(parent, last);
            if (!folder.valid()) {
                return repositoryRefused();
            }
            const Checked<Node> node = repositoryNode(folder.get(), true);
            // The node comes from the descriptor and is then compared with the name, which shows
            // that the name still leads to the folder just opened.
            if (!node || !verifyRepositoryName(parent, last, *node)) {
                return repositoryRefused();
            }
            nodes.emplace(QString::fromLatin1(relative), *node);
            return {};
        });
        if (!read) {
            return repositoryRefused();
        }
    }

    for (const RepositoryFile& expected : kRepositoryFiles) {
        const QByteArray fileName(expected.name);
        // Non-blocking, so a FIFO put in its place cannot stall the read.
        const Descriptor file(
            ::openat(repository.get(), fileName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.valid()) {
            return repositoryRefused();
        }
        const Checked<Node> node = repositoryNode(file.get(), false);
        // The size test comes first, so a file of the wrong length is refused without being read.
        if (!node || node->file->size != expected.content.size() || !holdsExactly(file.get(), expected.content)) {
            return repositoryRefused();
        }
        // A second status read catches a file that changed while its content was being compared.
        const Checked<Node> again = repositoryNode(file.get(), false);
        if (!again || !(*again == *node) || !verifyRepositoryName(repository.get(), fileName, *node)) {
            return repositoryRefused();
        }
        nodes.emplace(QString::fromLatin1(fileName), *node);
    }

    // Every entry once more by name, after all were read.
    for (const auto& [relative, node] : nodes) {
        // The repository folder has no name relative to itself. It is checked after the loop, from
        // its parent.
        if (relative.isEmpty()) {
            continue;
        }
        const Checked<void> checked = withRepositoryParent(
            repository.get(), relative.toLatin1(), [&node](int parent, const QByteArray& last) -> Checked<void> {
                return verifyRepositoryName(parent, last, node) ? Checked<void>() : repositoryRefused();
            });
        if (!checked) {
            return repositoryRefused();
        }
    }
    // Done last, so that a repository folder moved aside or replaced during the reading is
    // noticed. The empty key was stored at the start, so at() finds it.
    if (!verifyRepositoryName(root, name, nodes.at(QString()))) {
        return repositoryRefused();
    }
    return nodes;
}

// The managed folder itself, opened once it is proved to be `project`.
Checked<Descriptor> openRepositoryRoot(const ImprovementManagedProject& managed,
                                       const ImprovementProjectReference& project)
{
    if (!managed.isCurrent(project)) {
        return repositoryRefused();
    }
    // This opens a whole path, and O_NOFOLLOW covers only its last part. The identity test and the
    // isCurrent calls before and after tie the descriptor to the folder that was meant.
    Descriptor root(::open(QFile::encodeName(managed.path).constData(), kRepositoryFolderFlags));
    if (!root.valid()) {
        return repositoryRefused();
    }
    const Checked<Node> node = repositoryNode(root.get(), true);
    if (!node || !(node->identity == project.identity) || !managed.isCurrent(project)) {
        return repositoryRefused();
    }
    return root;
}

// The name is absent from `folder`: a status read fails because nothing is there.
Checked<bool> nameExists(int folder, const char* name)
{
    struct stat status {};
    // The link itself is examined, so a dangling link counts as present. An error other than
    // ENOENT is a refusal, because it does not prove that the name is free.
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    return repositoryRefused();
}

Checked<ImprovementManagedRepository> validateCodexRepository(const ImprovementManagedProject& managed,
                                                              const ImprovementProjectReference& project)
{
    const Checked<Descriptor> root = openRepositoryRoot(managed, project);
    if (!root) {
        return repositoryRefused();
    }
    const Checked<bool> stage = nameExists(root->get(), kStageName);
    // Refuses both when the check failed and when a stage is there, even if ".git" beside it is in
    // order.
    if (!stage || *stage) {
        return repositoryRefused();
    }
    Checked<Nodes> nodes = readRepository(root->get(), QByteArray(kRepositoryName));
    // Asked again after the reading, since the managed folder could have been replaced in the
    // meantime.
    if (!nodes || !managed.isCurrent(project)) {
        return repositoryRefused();
    }
    return ImprovementManagedRepositoryBuilder::make(managed, project, std::move(*nodes));
}

// Best effort: removes only what is still provably the entry recorded in
// `owned`; anything else, and so the stage folder around it, stays.
void removeOwnedRepositoryStage(int root, int stage, const Nodes& owned)
{
    // Children go before their parents, because AT_REMOVEDIR removes only an empty folder. A child
    // that is left in place therefore keeps the folders above it too.
    for (const char* name : kRemovalOrder) {
        const auto found = owned.find(QString::fromLatin1(name));
        if (found == owned.end()) {
            continue;
        }
        const Node& node = found->second;
        (void)withRepositoryParent(stage, QByteArray(name), [&node](int parent, const QByteArray& last) -> Checked<void> {
            // Checked by name right before the removal, so an entry that was replaced after it was
            // recorded is left alone.
            if (verifyRepositoryName(parent, last, node)) {
                (void)::unlinkat(parent, last.constData(), node.file ? 0 : AT_REMOVEDIR);
            }
            return {};
        });
    }
    // The stage goes last, and only if it was recorded. An unknown entry inside makes the removal
    // fail, and the folder stays.
    const auto top = owned.find(QString());
    if (top != owned.end() && verifyRepositoryName(root, QByteArray(kStageName), top->second)) {
        (void)::unlinkat(root, kStageName, AT_REMOVEDIR);
    }
}

std::expected<void, GenerationError> run(const ImprovementManagedProject::RepositoryStep& step)
{
    // Calling an empty std::function would throw std::bad_function_call.
    if (!step) {
        return {};
    }
    return step();
}

// Steps 6 to 14 of a preparation: fills the stage, proves it and publishes
// it. Everything recorded in `owned` is what the caller may remove.
std::expected<Nodes, GenerationError> buildAndPublish(const ImprovementManagedProject& managed,
                                                      const ImprovementProjectReference& project, int root,
                                                      int stage, Nodes& owned,
                                                      const ImprovementManagedProject::RepositoryStep& checkCancellation,
                                                      const ImprovementManagedProject::RepositoryStep& beforePublication)
{
    const auto unsafe = [] { return setupError(QuirnSetupError::ManagedRepositoryUnsafe); };

    // The mode is set before the node is read, because repositoryNode accepts nothing but exactly
    // 0700.
    if (!setCreatedMode(stage, kFolderMode)) {
        return unsafe();
    }
    const Checked<Node> stageNode = repositoryNode(stage, true);
    if (!stageNode) {
        return unsafe();
    }
    // If an earlier step fails, the map is still empty and the caller's cleanup leaves the stage
    // in place.
    owned.emplace(QString(), *stageNode);

    for (const char* directory : kRepositoryDirectories) {
        const QByteArray relative(directory);
        const Checked<void> made =
            withRepositoryParent(stage, relative, [&](int parent, const QByteArray& last) -> Checked<void> {
                // Also fails when the name already exists. Nothing has been recorded at that
                // point, so a folder made by someone else is not removed later.
                if (::mkdirat(parent, last.constData(), kFolderMode) < 0) {
                    return repositoryRefused();
                }
                const Descriptor folder = openFolder(parent, last);
                if (!folder.valid() || !setCreatedMode(folder.get(), kFolderMode)) {
                    return repositoryRefused();
                }
                const Checked<Node> node = repositoryNode(folder.get(), true);
                if (!node) {
                    return repositoryRefused();
                }
                // Recorded before the flush, so that a failing fsync still leaves the folder known
                // to the cleanup.
                owned.insert_or_assign(QString::fromLatin1(relative), *node);
                return ::fsync(folder.get()) == 0 ? Checked<void>() : repositoryRefused();
            });
        if (!made) {
            return unsafe();
        }
    }

    for (const RepositoryFile& content : kRepositoryFiles) {
        const QByteArray fileName(content.name);
        const QString key = QString::fromLatin1(fileName);
        // O_EXCL refuses a name that already exists, so a file found in place is neither opened
        // nor overwritten.
        const Descriptor file(::openat(stage, fileName.constData(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
        if (!file.valid()) {
            return unsafe();
        }
        // Held in a lambda so that each early return still reaches the bookkeeping that follows
        // it.
        const auto write = [&]() -> Checked<void> {
            if (!setCreatedMode(file.get(), kFileMode)) {
                return repositoryRefused();
            }
            const Checked<Node> first = repositoryNode(file.get(), false);
            if (!first) {
                return repositoryRefused();
            }
            // Recorded before the first byte is written. Writing changes the size, which is part
            // of the node, so a new record is taken after the flush.
            owned.insert_or_assign(key, *first);
            if (!writeAll(file.get(), content.content) || ::fsync(file.get()) < 0) {
                return repositoryRefused();
            }
            const Checked<Node> written = repositoryNode(file.get(), false);
            if (!written) {
                return repositoryRefused();
            }
            owned.insert_or_assign(key, *written);
            return {};
        };
        const Checked<void> written = write();
        // Whatever happened, the owned map holds the file as it is now, or
        // not at all when it can no longer be proved ours.
        if (const Checked<Node> last = repositoryNode(file.get(), false)) {
            owned.insert_or_assign(key, *last);
        } else {
            owned.erase(key);
        }
        if (!written) {
            return unsafe();
        }
    }

    // Flushes a second time, children first. "refs" was flushed while still empty, before "heads"
    // and "tags" were made in it, and syncing a folder is what makes its new entries durable.
    for (auto directory = kRepositoryDirectories.rbegin(); directory != kRepositoryDirectories.rend(); ++directory) {
        const QByteArray relative(*directory);
        // The first loop recorded all four folders or returned, so at() finds the key. The map
        // does not change in this loop, which keeps the reference valid.
        const Node& recorded = owned.at(QString::fromLatin1(relative));
        const Checked<void> flushed =
            withRepositoryParent(stage, relative, [&recorded](int parent, const QByteArray& last) -> Checked<void> {
                const Descriptor folder = openFolder(parent, last);
                if (!folder.valid()) {
                    return repositoryRefused();
                }
                const Checked<Node> node = repositoryNode(folder.get(), true);
                if (!node || !(*node == recorded) || ::fsync(folder.get()) < 0) {
                    return repositoryRefused();
                }
                return {};
            });
        if (!flushed) {
            return unsafe();
        }
    }

    const Checked<Nodes> staged = readRepository(root, QByteArray(kStageName));
    // The stage is read back from disk and must match the record entry for entry. Its own flush
    // makes the names directly inside it durable.
    if (!staged || *staged != owned || !managed.isCurrent(project) || ::fsync(stage) < 0) {
        return unsafe();
    }

    if (auto done = run(beforePublication); !done) {
        return std::unexpected(done.error());
    }
    // The last chance to cancel before the rename. The error goes to the caller, which then clears
    // the stage.
    if (auto done = run(checkCancellation); !done) {
        return std::unexpected(done.error());
    }

    // The two steps are outside code and may take any length of time, so both the managed folder
    // and the stage are proved anew.
    if (!managed.isCurrent(project)) {
        return unsafe();
    }
    const Checked<Nodes> again = readRepository(root, QByteArray(kStageName));
    if (!again || *again != *staged) {
        return unsafe();
    }
    // Exclusive: refuses a ".git" that appeared meanwhile instead of replacing it.
    if (::renameat2(root, kStageName, root, kRepositoryName, RENAME_NOREPLACE) < 0) {
        return unsafe();
    }
    // Renaming the stage keeps the inodes inside it, so the caller can expect these same nodes
    // under ".git".
    return *staged;
}

} // namespace

// Validates everything on disk at each call and compares the result with this value, so being some
// valid repository is not enough. A stage folder left beside ".git" also gives false.
bool ImprovementManagedRepository::isCurrent() const
{
    const Checked<ImprovementManagedRepository> validated = validateCodexRepository(managed_, project_);
    return validated && *validated == *this;
}

// The rename divides the failures in two. Before it, an error triggers removal of the recorded
// stage; after it, ".git" stays in place whatever happens and failed checks report
// ManagedRepositoryPublished. Errors from the steps are passed on in both halves.
std::expected<ImprovementManagedRepository, GenerationError>
ImprovementManagedProject::prepareCodexRepository(const ImprovementProjectReference& project,
                                                  const RepositoryStep& checkCancellation,
                                                  const RepositoryStep& beforePublication,
                                                  const RepositoryStep& afterPublication) const
{
    const auto unsafe = [] { return setupError(QuirnSetupError::ManagedRepositoryUnsafe); };
    const auto published = [] { return setupError(QuirnSetupError::ManagedRepositoryPublished); };

    // Asked first, so that a request already cancelled does not touch the disk.
    if (auto done = run(checkCancellation); !done) {
        return std::unexpected(done.error());
    }
    const Checked<Descriptor> root = openRepositoryRoot(*this, project);
    if (!root) {
        return unsafe();
    }
    const Checked<bool> stageExists = nameExists(root->get(), kStageName);
    // A leftover stage is neither reused nor removed, since nothing here records who made it.
    if (!stageExists || *stageExists) {
        return unsafe();
    }
    const Checked<bool> repositoryExists = nameExists(root->get(), kRepositoryName);
    if (!repositoryExists) {
        return unsafe();
    }
    if (*repositoryExists) {
        // An existing repository is only ever validated, never written.
        Checked<ImprovementManagedRepository> existing = validateCodexRepository(*this, project);
        if (!existing) {
            return unsafe();
        }
        // Asked again because validation takes time. The two publication steps are not run on this
        // path, as nothing is published.
        if (auto done = run(checkCancellation); !done) {
            return std::unexpected(done.error());
        }
        // The explicit move avoids copying the nodes, because an object inside an expected is not
        // moved on return by itself.
        return std::move(*existing);
    }

    // Creation fails if the name has appeared since the check, so two preparations running at once
    // cannot share a stage.
    if (::mkdirat(root->get(), kStageName, kFolderMode) < 0) {
        return unsafe();
    }
    // A stage made here that cannot be opened stays, and blocks the next try.
    const Descriptor stage = openFolder(root->get(), QByteArray(kStageName));
    if (!stage.valid()) {
        return unsafe();
    }
    // Declared here and filled by reference, so the record outlives an early return from
    // buildAndPublish.
    Nodes owned;
    const std::expected<Nodes, GenerationError> nodes =
        buildAndPublish(*this, project, root->get(), stage.get(), owned, checkCancellation, beforePublication);
    if (!nodes) {
        removeOwnedRepositoryStage(root->get(), stage.get(), owned);
        return std::unexpected(nodes.error());
    }

    // Published: from here on nothing is removed.
    if (::fsync(root->get()) < 0 || !isCurrent(project)) {
        // The new name ".git" is durable only once the managed folder has been flushed, so a
        // failed flush counts as unconfirmed.
        return published();
    }
    const Checked<Nodes> publishedNodes = readRepository(root->get(), QByteArray(kRepositoryName));
    // Equal nodes show that ".git" is the very folder that was staged, not another one with the
    // same text.
    if (!publishedNodes || *publishedNodes != *nodes) {
        return published();
    }
    // When this step fails ".git" remains, so a later call takes the path that only validates.
    if (auto done = run(afterPublication); !done) {
        return std::unexpected(done.error());
    }
    if (auto done = run(checkCancellation); !done) {
        return std::unexpected(done.error());
    }
    ImprovementManagedRepository repository = ImprovementManagedRepositoryBuilder::make(*this, project, *nodes);
    // The full check runs once more, because the steps above may have given others time to change
    // the folder.
    if (!repository.isCurrent()) {
        return published();
    }
    return repository;
}

} // namespace scrivlet
