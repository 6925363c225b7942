#pragma once

#include "foundation/Uuid.h"
#include "models/improve/ImprovementConfiguration.h"
#include "models/improve/ImprovementExecutionMetadata.h"
#include "models/improve/ImprovementFailure.h"
#include "models/improve/ScrivletError.h"
#include "models/settings/ImprovementInstruction.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <expected>
#include <memory>
#include <optional>
#include <variant>

namespace scrivlet {

class ImprovementCleanupTicket;

// Everything an Improve call can end with besides a result: cancelled, a
// failure after the runtime answered (with the attempt's models), or any other
// user-facing error.
using ImprovementError = std::variant<CancellationError, ImprovementFailure, ScrivletError>;

// How the owners of Improve calls (the job coordinator, the repository
// question, agent setup's connection test, the Workspace) run one. Every owner
// has its own instance; an instance runs at most one call at a time. Main
// thread only.
class ImprovementJobServicing {
public:
    virtual ~ImprovementJobServicing() = default;

    virtual QCoro::Task<std::expected<ImprovementResult, ImprovementError>>
    improvePrompt(QString userPrompt, ImprovementInstruction instruction,
                  std::optional<ImprovementConfiguration> configuration, Uuid requestID) = 0;

    // Cancels the call that is running, if any.
    virtual void cancel() = 0;

    // A cleanup could not be confirmed, here or by another run in a folder
    // this service leases: it refuses every request until Scrivlet restarts.
    virtual bool cleanupUnconfirmed() const { return false; }

    // Marks the service as shutting down, cancels it, shuts its runtime
    // generation service down and hands over its outstanding cleanup ticket.
    virtual std::shared_ptr<ImprovementCleanupTicket> beginShutdown() = 0;
};

} // namespace scrivlet
