#pragma once

#include "foundation/ChildProcess.h"
#include "foundation/Files.h"
#include "models/improve/ImprovementExecutionMetadata.h"

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <optional>
#include <utility>

namespace scrivlet {

// The failures of every exchange with the Quirn runtime: the generation
// request, its reply and any other runtime JSON we read.
class QuirnProtocolError {
public:
    enum class Kind {
        RemoteFailure,       // the runtime reported a failure in a reply that passed every check
        InvalidRequest,      // the request, or what it would run with, is not acceptable: nothing was sent or read
        InvalidResponse,     // the reply or other runtime JSON breaks a rule
        CleanupUnconfirmed,  // the end of a child process and its clean-up was not confirmed
    };

    // `code` is the runtime's sanitised error code, or exactly
    // "cleanup_unconfirmed"; `metadata` is there only when the reply carried
    // the request identifier and all three digests.
    static QuirnProtocolError remoteFailure(QString code, std::optional<ImprovementExecutionMetadata> metadata)
    {
        return QuirnProtocolError(Kind::RemoteFailure, std::move(code), std::move(metadata));
    }
    static QuirnProtocolError invalidRequest() { return QuirnProtocolError(Kind::InvalidRequest, {}, {}); }
    static QuirnProtocolError invalidResponse() { return QuirnProtocolError(Kind::InvalidResponse, {}, {}); }
    static QuirnProtocolError cleanupUnconfirmed() { return QuirnProtocolError(Kind::CleanupUnconfirmed, {}, {}); }

    Kind kind() const { return kind_; }
    // The payload of remoteFailure; empty and absent for every other case.
    const QString& code() const { return code_; }
    const std::optional<ImprovementExecutionMetadata>& metadata() const { return metadata_; }

    // The same case and, for a remote failure, the same code and metadata.
    bool operator==(const QuirnProtocolError&) const = default;

private:
    QuirnProtocolError(Kind kind, QString code, std::optional<ImprovementExecutionMetadata> metadata)
        : kind_(kind), code_(std::move(code)), metadata_(std::move(metadata))
    {
    }

    Kind kind_;
    QString code_;
    std::optional<ImprovementExecutionMetadata> metadata_;
};

// The setup failures of the runtime, its private configuration, the
// app-managed Improve folder and the installation. Each has one fixed
// guidance sentence.
enum class QuirnSetupError {
    RuntimeInvalid,              // the bundled runtime is missing, unsupported or damaged
    ExternalMissing,             // the chosen external runtime executable is unavailable
    NativeMissing,               // the agent tool's executable is unavailable
    ProtectedConfiguration,      // an existing or unsafe private configuration was preserved
    OutcomeUnknown,              // the outcome of a project grant is unknown
    CleanupUnconfirmed,          // a runtime helper child's end could not be confirmed
    ManagedProjectUnsafe,        // the app-managed Improve folder is unsafe or changed
    ManagedRepositoryUnsafe,     // the app-managed Codex repository could not be prepared safely
    ManagedRepositoryPublished,  // the Codex repository was published but not confirmed durable and valid
    KeeperMissing,               // no scrivlet-keeper beside the application: no child is started
    KeeperStopped,               // the runtime's scrivlet-keeper stopped before the runtime finished
};

// The error's sentence, shown as it stands.
QString guidance(QuirnSetupError error);

// KeeperMissing or KeeperStopped for a start error or an end that the
// runtime's keeper, not the runtime, is the cause of; absent otherwise.
std::optional<QuirnSetupError> keeperFailure(const FileError& startError);
std::optional<QuirnSetupError> keeperFailure(const ChildTermination& termination);

inline size_t qHash(QuirnSetupError error, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(error), seed);
}

} // namespace scrivlet
