#pragma once

#include "models/workspace/WorkspaceScreens.h"

#include <QSet>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace scrivlet {

class SerialQueue;

// The lines of each finished Compare output that (trimmed and lowercased) are
// long enough and occur in no other finished output, worked out once per
// change of the finished outputs. Asked to, it works them out ahead on a
// worker thread, so that the board shows them without the cost; asked for
// them before the worker is done, it waits for it.
class CompareDistinctiveLines {
public:
    CompareDistinctiveLines();
    ~CompareDistinctiveLines();

    CompareDistinctiveLines(const CompareDistinctiveLines&) = delete;
    CompareDistinctiveLines& operator=(const CompareDistinctiveLines&) = delete;

    // Follows the board's outcomes: what is known stays while the finished
    // outputs are the same. With `ahead`, what is not known yet is worked out
    // on the worker.
    void follow(const std::map<QString, ProviderOutcome>& outcomes, bool ahead);

    // The distinctive lines of `providerID`'s finished output, each as the
    // output has it; none while fewer than two outputs are finished.
    QSet<QString> linesOf(const QString& providerID) const;

private:
    using Outputs = std::vector<std::pair<QString, QString>>;
    using Board = std::map<QString, QSet<QString>>;
    struct Work;

    void abandonWork() const;

    Outputs outputs_;
    mutable std::optional<Board> board_;
    mutable std::shared_ptr<Work> work_;
    // Made when first needed: most Workspaces never compare.
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace scrivlet
