#pragma once

#include "models/improve/ImprovementExecutionMetadata.h"
#include "models/runtime/QuirnErrors.h"
#include "models/improve/ScrivletError.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

namespace scrivlet {

// An Improve call was cancelled. Never a ScrivletError: callers tell it apart
// from every other failure and show no message for it.
struct CancellationError {
    bool operator==(const CancellationError&) const = default;
};

// A failure of the generation call that is none of the kinds below.
struct UnexpectedGenerationError {
    bool operator==(const UnexpectedGenerationError&) const = default;
};

// Whatever the runtime generation call can fail with.
using GenerationError =
    std::variant<CancellationError, QuirnProtocolError, QuirnSetupError, ScrivletError, UnexpectedGenerationError>;

// A failed Improve call after the runtime had answered: the error together
// with the models and tool of the attempt, so views can still say which model
// was asked for and which answered.
struct ImprovementFailure {
    // The failure's metadata keeps only the requested model (reported, else the
    // fallback's), the reported model (never the fallback's) and the tool
    // (reported, else the fallback's); every other field is left absent.
    ImprovementFailure(ScrivletError error, const std::optional<ImprovementExecutionMetadata>& reported,
                       const std::optional<ImprovementExecutionMetadata>& fallback);

    ScrivletError error;
    ImprovementExecutionMetadata metadata;
};

// What the classification of a generation failure reads of the request.
struct GenerationFailureContext {
    // The configured tool name; every recovery carries it.
    QString cli;
    // The model and tool asked for; the fallback of a failure's metadata.
    std::optional<ImprovementExecutionMetadata> requestedAttribution;
    // The runtime in effect is the external one, as it is whenever the
    // settings store no runtime.
    bool externalRuntime = true;
    // The executable the launch descriptor starts, and the project folder the
    // request was sent for (custom or app-managed): the grant command that an
    // external runtime asks the user to run names both.
    QString runtimeExecutablePath;
    QString projectDirectory;
};

// How a generation failure leaves the Improve call: a cancellation, an
// ImprovementFailure or a bare ScrivletError, never anything else.
struct ClassifiedGenerationFailure {
    std::variant<CancellationError, ImprovementFailure, ScrivletError> failure;
    // The runtime's cleanup could not be confirmed: the service refuses every
    // later request from now on.
    bool cleanupUncertain = false;
};

// The first rule that matches decides: cancellation; the runtime's
// "cleanup_unconfirmed"; any other runtime code; an unconfirmed child; a setup
// error; an invalid request; a ScrivletError, unchanged; anything else.
ClassifiedGenerationFailure classifyGenerationFailure(const GenerationError& error,
                                                      const GenerationFailureContext& context);

// A runtime setup failure as the user sees it, ending "Your source was
// retained."; a recovery carries `cli`.
ScrivletError setupFailure(QuirnSetupError error, const QString& cli);

// A failure code of the runtime (compared exactly) as the user sees it; every
// sentence ends with the runtime-failure suffix. "cleanup_unconfirmed" is
// classifyGenerationFailure's, not this table's.
ScrivletError runtimeFailure(const QString& code, const GenerationFailureContext& context);

// The command that grants `projectDirectory` to `cli` through an external
// runtime, each word single-quoted so that it pastes into a POSIX shell
// unchanged.
QString quirnGrantCommand(QStringView runtimeExecutablePath, QStringView projectDirectory, QStringView cli);

} // namespace scrivlet
