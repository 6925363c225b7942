#pragma once

#include "foundation/ChildProcess.h"
#include "models/improve/ImprovementFailure.h"
#include "models/improve/ImprovementManagedRepository.h"
#include "models/improve/ImprovementProjectReference.h"
#include "models/runtime/AgentFamily.h"
#include "models/runtime/QuirnErrors.h"
#include "models/runtime/QuirnLaunchDescriptor.h"
#include "models/settings/ExecutableReference.h"
#include "models/settings/ImprovementExecutionSettings.h"
#include "QuirnCancellation.h"

#include <QByteArrayView>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

namespace scrivlet {

// The runtime's verified answer to a project grant. A "failed" answer is a
// result, not an error: the caller reads its status and code.
struct QuirnAllowResult {
    static constexpr qsizetype kReplyByteLimit = 65'536;

    QString status;  // "allowed", "already_allowed" or "failed"
    bool grantSaved = false;
    // Absent for the two successes; for "failed" 1 to 64 of a-z, 0-9 and "_".
    std::optional<QString> errorCode;

    bool operator==(const QuirnAllowResult&) const = default;

    // The allow reply on standard output, with the child's exit status,
    // against the tool and folder that were asked for: exactly its six keys,
    // "schema_version" written 1, the tool echoed, the folder echoed byte for
    // byte, and one of the accepted pairings of status, exit status, saved
    // grant and code. Every refusal is OutcomeUnknown.
    static std::expected<QuirnAllowResult, QuirnSetupError> parse(QByteArrayView standardOutput, std::int32_t exitCode,
                                                                  const QString& cli,
                                                                  const ImprovementProjectReference& project);
};

// Granting a project folder to an agent tool through the runtime's "allow"
// command, and the warning shown before a very wide folder is granted.
class QuirnProjectPermission {
public:
    QuirnProjectPermission() = delete;

    using AllowOutcome = std::expected<QuirnAllowResult, std::variant<CancellationError, QuirnSetupError>>;
    using EnrollOutcome = std::expected<std::optional<QuirnAllowResult>,
                                        std::variant<CancellationError, QuirnProtocolError, QuirnSetupError>>;

    // A grant child: its deadline, the time from SIGTERM to SIGKILL, and the
    // time its pipes may take to close once it ended or was killed.
    static constexpr auto kDeadline = std::chrono::seconds(10);
    static constexpr auto kTerminationGrace = std::chrono::seconds(1);
    static constexpr auto kDrainInterval = std::chrono::seconds(1);

    // Runs "allow <project> --cli <cli> --yes --json" of the bundled runtime in
    // "/", with the null device as standard input and `environment` (else the
    // runtime's own environment), on a worker thread; resumes on the main
    // thread. Several grants may run at once. Fails with:
    // - CancellationError when the owner was cancelled before the launch;
    // - OutcomeUnknown when the descriptor has no consumer configuration
    //   folder, `cli` is no agent family, the project or the runtime changed,
    //   the child cannot start, was cancelled or stopped after the launch,
    //   died of a signal, wrote too much, or its reply is refused;
    // - ManagedRepositoryUnsafe or NativeMissing when the given repository or
    //   agent executable changed;
    // - CleanupUnconfirmed when the child or its pipes did not end within a
    //   second of its exit or of SIGKILL.
    // `timeout` is what callers ask for (always 10 s); the deadline is kDeadline.
    static QCoro::Task<AllowOutcome> allow(QuirnLaunchDescriptor launch, ImprovementProjectReference project,
                                           QString cli, double timeout, std::optional<Environment> environment,
                                           std::shared_ptr<QuirnCancellationOwner> cancellationOwner,
                                           std::optional<ImprovementManagedRepository> repository,
                                           std::optional<AgentExecutableSnapshot> nativeExecutable);

    // The Settings window's grant of a chosen folder: captures the runtime for
    // `selected`, makes sure the tool's consumer configuration exists (off the
    // main thread), then runs allow() with a new owner. Nothing happens and
    // nothing is returned unless `approved`. The tool is `nativeExecutable`,
    // else the one `selected` names or discovery finds (NativeMissing when
    // there is none). `configDirectory` absent is the application's own.
    static QCoro::Task<EnrollOutcome> enroll(bool approved, ImprovementExecutionSettings selected,
                                             ImprovementProjectReference project, std::optional<QString> resourceURL,
                                             std::optional<QString> configDirectory,
                                             std::optional<ExecutableReference> nativeExecutable,
                                             std::optional<Environment> environment);

    // The warning for a grant of the file system's root, the home folder or a
    // folder above it; none for anything narrower, or when the home folder
    // cannot be pinned.
    static std::optional<QString> projectScopeWarning(const ImprovementProjectReference& project,
                                                      const QString& homeDirectory);
};

} // namespace scrivlet
