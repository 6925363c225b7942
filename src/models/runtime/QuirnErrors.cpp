/*
 * Turns setup failures into the text a user reads, and maps failures of the keeper process onto
 * two of those setup cases. guidance holds the wording, while the two keeperFailure overloads
 * cover the two moments at which a keeper can fail: while a child is being started, reported as a
 * FileError, and after it has ended, reported as a ChildTermination. A case found by keeperFailure
 * can be passed straight to guidance. No state is kept between calls.
 */
#include "models/runtime/QuirnErrors.h"

#include "foundation/ChildKeeperClient.h"

namespace scrivlet {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// at a case added to QuirnSetupError without a sentence here.
QString guidance(QuirnSetupError error)
{
    switch (error) {
    case QuirnSetupError::RuntimeInvalid:
        return QStringLiteral("The bundled Quirn runtime is missing, unsupported, or damaged. Install a compatible "
                              "Scrivlet build or explicitly select an external Quirn executable.");
    case QuirnSetupError::ExternalMissing:
        return QStringLiteral(
            "The selected external Quirn executable is unavailable. Choose its absolute executable path.");
    case QuirnSetupError::NativeMissing:
        return QStringLiteral("The selected native CLI is unavailable. Install Claude Code, Codex, Antigravity or "
                              "Grok, then select its executable. Installation does not prove that it is signed in.");
    case QuirnSetupError::ProtectedConfiguration:
        return QStringLiteral("Scrivlet preserved an existing or unsafe private Quirn configuration. Repair it "
                              "explicitly; changing an existing native command requires reviewing that "
                              "configuration.");
    case QuirnSetupError::OutcomeUnknown:
        // U+2019 in "Scrivlet’s", not an ASCII apostrophe.
        return QStringLiteral("Project permission outcome is unknown. Inspect Scrivlet\u2019s private Quirn "
                              "configuration before retrying. No automatic retry or fallback was performed.");
    case QuirnSetupError::CleanupUnconfirmed:
        return QStringLiteral("Quirn permission helper cleanup could not be confirmed. Inspect the folder and "
                              "integrations before restarting Scrivlet.");
    case QuirnSetupError::ManagedProjectUnsafe:
        return QStringLiteral("The app-managed Improve folder is unsafe, inaccessible, or changed. Scrivlet "
                              "preserved it. Repair its ownership and private directory permissions before an "
                              "explicit retry.");
    case QuirnSetupError::ManagedRepositoryUnsafe:
        return QStringLiteral("Scrivlet could not safely prepare the app-managed Codex repository. Existing "
                              "repository or bootstrap metadata was preserved. Inspect the folder before an explicit "
                              "retry.");
    case QuirnSetupError::ManagedRepositoryPublished:
        return QStringLiteral("App-managed Codex repository metadata was published, but its durability or final "
                              "validation could not be confirmed. It was preserved. Inspect the folder before an "
                              "explicit retry.");
    case QuirnSetupError::KeeperMissing:
        // missingNotice may return nothing, so a sentence built from the program name stands in
        // and this case does not end up empty.
        return childkeeper::missingNotice().value_or(
            QStringLiteral("%1 is missing beside scrivlet.").arg(QLatin1String(childkeeper::kProgramName)));
    case QuirnSetupError::KeeperStopped:
        return childkeeper::stoppedNotice();
    }
    // Reached only by a value outside the enumerators, such as one made by a cast. The result is
    // then a null QString.
    return {};
}

std::optional<QuirnSetupError> keeperFailure(const FileError& startError)
{
    // Start errors are recognised by equality with the values childkeeper itself supplies. Another
    // start error gives nullopt and is left for the caller to report.
    if (startError == childkeeper::missingError()) {
        return QuirnSetupError::KeeperMissing;
    }
    return startError == childkeeper::stoppedError() ? std::optional(QuirnSetupError::KeeperStopped) : std::nullopt;
}

std::optional<QuirnSetupError> keeperFailure(const ChildTermination& termination)
{
    // Only the kind is examined; the other details of the end play no part.
    return termination.kind == ChildTermination::Kind::KeeperStopped ? std::optional(QuirnSetupError::KeeperStopped)
                                                                      : std::nullopt;
}

} // namespace scrivlet
