#pragma once

#include "foundation/Files.h"
#include "models/improve/ImprovementManagedProject.h"
#include "models/improve/ImprovementProjectReference.h"

#include <QString>

#include <map>
#include <optional>

namespace scrivlet {

// The minimal Git repository ".git" that the app writes itself into the
// managed Improve folder for the Codex tool, and the proof of every entry it
// made: a run re-checks it with isCurrent right before it uses the folder, so
// a repository changed behind the app's back is refused. Made only by
// ImprovementManagedProject::prepareCodexRepository; isCurrent() reads the
// repository on disk.
class ImprovementManagedRepository {
public:
    // What one entry was when it was proved.
    struct Node {
        ImprovementDirectoryIdentity identity;
        // Absent for a folder; for a file its size, mode and times as well.
        std::optional<FileIdentity> file;

        bool operator==(const Node&) const = default;
    };
    // Keyed by the name relative to ".git": "" (the folder itself),
    // "objects", "refs", "refs/heads", "refs/tags", "HEAD" and "config".
    using Nodes = std::map<QString, Node>;

    const ImprovementManagedProject& managed() const { return managed_; }
    const ImprovementProjectReference& project() const { return project_; }
    const Nodes& nodes() const { return nodes_; }

    // Validates the repository again: true only when the managed folder is
    // still current for `project`, no stage folder exists, and ".git" reads as
    // exactly the minimal repository with the same entries as recorded.
    bool isCurrent() const;

    bool operator==(const ImprovementManagedRepository&) const = default;

private:
    friend class ImprovementManagedRepositoryBuilder;
    ImprovementManagedRepository(ImprovementManagedProject managed, ImprovementProjectReference project, Nodes nodes);

    ImprovementManagedProject managed_;
    ImprovementProjectReference project_;
    Nodes nodes_;
};

} // namespace scrivlet
