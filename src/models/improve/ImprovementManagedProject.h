#pragma once

#include "models/improve/ImprovementFailure.h"
#include "models/improve/ImprovementProjectReference.h"
#include "models/runtime/QuirnErrors.h"

#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <sys/stat.h>

namespace scrivlet {

class ImprovementManagedRepository;

// The folder "PromptImprove" that the app lends a native agent run when its
// target has no project folder of its own. It lies beside the runtime's
// consumer configuration folder ("Scrivlet/Quirn/cli_clients"). Every walk of
// its path opens one folder at a time relative to the one before and never
// follows a symbolic link, so a link anywhere on the path is refused; the
// folder and "Quirn" above it must be private to the effective user. Nothing
// that fails a check is changed: it is preserved for the user to repair.
// capture() and isCurrent() look at the file system; resolve() and
// prepareCodexRepository() create folders and write files.
struct ImprovementManagedProject {
    // The absolute path of "PromptImprove" as built from the consumer
    // configuration folder; not resolved.
    QString path;
    // The identities of the path's folders below "/", in path order, as far
    // as they existed at capture: shorter than the path on a fresh install.
    QList<ImprovementDirectoryIdentity> captured;

    bool operator==(const ImprovementManagedProject&) const = default;

    // The managed folder beside `consumerConfigDirectory`, walked without
    // creating anything. Fails with ManagedProjectUnsafe when the path is not
    // usable or something on it is not a proper folder.
    static std::expected<ImprovementManagedProject, QuirnSetupError> capture(const QString& consumerConfigDirectory);

    // Creates what is missing of the folder (each 0700), proves it is still
    // the folder captured, and hands it out as a project reference. Fails with
    // ManagedProjectUnsafe.
    std::expected<ImprovementProjectReference, QuirnSetupError> resolve() const;

    // True only while `project` is still exactly this managed folder.
    bool isCurrent(const ImprovementProjectReference& project) const;

    // A folder of the effective user's that only that user can read, write
    // and enter: no group or other bit, all three owner bits.
    static bool acceptsPrivateDirectory(const struct stat& status);

    // The walk behind capture, resolve and isCurrent: opens each name of
    // `path` from "/", creating missing folders when `create` is set, and
    // requires the first identities to equal `expected`. Returns the
    // identities walked; without `create` it stops at the first missing name.
    static std::expected<QList<ImprovementDirectoryIdentity>, QuirnSetupError>
    traverse(const QString& path, bool create, const QList<ImprovementDirectoryIdentity>& expected);

    // A step the repository preparation runs; its failure is passed on
    // unchanged. An empty function does nothing.
    using RepositoryStep = std::function<std::expected<void, GenerationError>()>;

    // Gives the resolved managed folder `project` the minimal Git repository
    // the Codex tool needs, built in a private stage folder and published by
    // one exclusive rename to ".git"; an existing ".git" is only validated.
    // Fails with ManagedRepositoryUnsafe (nothing published; an owned stage
    // is removed), ManagedRepositoryPublished (".git" is in place but could
    // not be confirmed) or whatever a step returned. Defined with
    // ImprovementManagedRepository, whose header callers include.
    std::expected<ImprovementManagedRepository, GenerationError>
    prepareCodexRepository(const ImprovementProjectReference& project, const RepositoryStep& checkCancellation,
                           const RepositoryStep& beforePublication = {},
                           const RepositoryStep& afterPublication = {}) const;
};

} // namespace scrivlet
