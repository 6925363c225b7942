#pragma once

#include "models/improve/ImprovementExecutionMetadata.h"
#include "models/runtime/QuirnErrors.h"
#include "models/runtime/QuirnGenerationRequest.h"

#include <QByteArrayView>

#include <cstdint>
#include <expected>

namespace scrivlet {

// Reads what a "generate" child wrote to standard output, with its exit
// status, against the request it was given. Nothing in the reply is trusted:
// the document must have its exact shape, echo the request's identifier and
// digests, describe the execution that was asked for and pair its status with
// the right exit status.
namespace QuirnGenerationProtocol {

// Standard output beyond this is refused without being read.
inline constexpr qsizetype kReplyByteLimit = 1'048'576;
// The longest output a reply may carry. The reply path never cuts: a longer
// output is refused, and a cut output comes only from the runtime itself, as
// an "incomplete" reply with the code "output_limit" and "truncated" true.
inline constexpr qsizetype kOutputByteLimit = 131'072;
inline constexpr int kMaximumWarnings = 8;
inline constexpr qsizetype kMessageScalarLimit = 1'024;
inline constexpr qsizetype kModelNameByteLimit = 256;

// The result of a "completed" or "incomplete" reply, or:
// - invalidRequest when the request itself does not encode (checked first);
// - remoteFailure with the sanitised code for a well-formed failure report
//   ("failed" 1 or 2, "cancelled" 130, "timed_out" 124) and for "incomplete"
//   with "cleanup_unconfirmed"; metadata only when the reply echoed the
//   request identifier and all three digests;
// - invalidResponse for everything else.
std::expected<ImprovementResult, QuirnProtocolError> parse(QByteArrayView standardOutput, std::int32_t exitCode,
                                                           const QuirnGenerationRequest& request);

} // namespace QuirnGenerationProtocol

} // namespace scrivlet
