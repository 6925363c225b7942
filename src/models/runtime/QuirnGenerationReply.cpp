/*
 * Checks a runtime reply step by step against the request that caused it and turns it into an
 * ImprovementResult or a QuirnProtocolError. parse stops at the first step that fails: size, JSON
 * shape, plain members, request identifier, digests, then warnings, execution and error through
 * the helpers, and last the pairing of status with exit code. Warnings are read before execution
 * because their codes become part of its metadata, and the status decides how strictly execution
 * is held to the request. Nothing is kept between calls.
 */
#include "models/runtime/QuirnGenerationReply.h"

#include "foundation/Text.h"
#include "models/runtime/QuirnJSONReader.h"

#include <QStringList>

#include <array>
#include <optional>
#include <utility>

namespace scrivlet::QuirnGenerationProtocol {

namespace {

using Failure = std::unexpected<QuirnProtocolError>;

// The one refusal for a broken rule found in these functions. Errors from the JSON helpers are
// passed on as they are instead.
Failure invalidReply()
{
    return std::unexpected(QuirnProtocolError::invalidResponse());
}

// Equality of Unicode strings: canonically equivalent texts are equal.
bool replyCanonicallyEqual(const QString& left, const QString& right)
{
    // The plain comparison comes first, so identical texts skip normalising. Form D makes a
    // precomposed é (U+00E9) equal to e followed by U+0301, which a plain comparison would call
    // different.
    return left == right ||
           left.normalized(QString::NormalizationForm_D) == right.normalized(QString::NormalizationForm_D);
}

// Compares the number's text instead of a converted value, so rounding cannot make two numbers
// look equal. A missing value, or one without number text, does not match.
bool isNumberText(const std::optional<QuirnJSON>& value, QStringView text)
{
    return value && value->numberText() && *value->numberText() == text;
}

// A missing value and one that holds no boolean give the same nullopt, so callers refuse both with
// one test.
std::optional<bool> boolean(const std::optional<QuirnJSON>& value)
{
    return value ? value->boolValue() : std::nullopt;
}

// The sanitised warning codes in order, absent when there are none.
std::expected<std::optional<QStringList>, QuirnProtocolError> warnings(const std::optional<QuirnJSON>& value)
{
    const QuirnJSON::Array* elements = value ? value->arrayValue() : nullptr;
    // The count is checked before an element is read: eight warnings pass, a ninth refuses the
    // whole reply. An empty array is valid, but a missing value or one that is not an array is
    // refused.
    if (!elements || elements->size() > kMaximumWarnings) {
        return invalidReply();
    }
    QStringList codes;
    for (const QuirnJSON& element : *elements) {
        const auto members = element.object({u"code", u"message"});
        if (!members) {
            return Failure(members.error());
        }
        const std::optional<QString> code = QuirnJSON::stringCopy(QuirnJSON::memberOf(*members, u"code"));
        const std::optional<QString> message = QuirnJSON::stringCopy(QuirnJSON::memberOf(*members, u"message"));
        // The message is checked and then dropped; only the code travels on. Its length is counted
        // in Unicode scalars, so an emoji stored as a surrogate pair counts once, not twice.
        if (!code || !message || text::scalarCount(*message) > kMessageScalarLimit) {
            return invalidReply();
        }
        // A code with disallowed characters does not refuse the reply. safeCode puts a fixed code
        // in its place, so the list keeps one entry for each warning.
        codes.append(QuirnWire::safeCode(*code));
    }
    if (codes.isEmpty()) {
        return std::optional<QStringList>();
    }
    return std::optional<QStringList>(std::move(codes));
}

// The runtime's error code as written (sanitised by the caller), absent for null.
std::expected<std::optional<QString>, QuirnProtocolError> remoteError(const std::optional<QuirnJSON>& value)
{
    // A missing value is refused, while an explicit null is how a reply says that there was no
    // error.
    if (!value) {
        return invalidReply();
    }
    if (value->isNull()) {
        return std::optional<QString>();
    }
    const auto members = value->object({u"code", u"message", u"retry_after_seconds"});
    if (!members) {
        return Failure(members.error());
    }
    const std::optional<QString> code = QuirnJSON::stringCopy(QuirnJSON::memberOf(*members, u"code"));
    const std::optional<QString> message = QuirnJSON::stringCopy(QuirnJSON::memberOf(*members, u"message"));
    // An empty code has to be refused here, because safeCode would let it through unchanged.
    if (!code || !message || code->isEmpty() || text::scalarCount(*message) > kMessageScalarLimit) {
        return invalidReply();
    }
    // This lookup relies on object having succeeded, as it has no branch for a missing key.
    const QuirnJSON& retry = members->at(QStringLiteral("retry_after_seconds"));
    // The delay is validated but not passed on. Null and 0 are accepted; a negative or non-finite
    // number refuses the reply.
    if (!retry.isNull()) {
        const std::optional<double> seconds = retry.finiteNumber();
        if (!seconds || *seconds < 0) {
            return invalidReply();
        }
    }
    return std::optional<QString>(*code);
}

// Validates the execution object and builds the metadata from it. requireVerified is set for a
// reply that carries output and demands complete, verified details. Without it many members may be
// null, but requested and effective models that are present must still match the request.
// requireSelector is set when the identifier and all three digests were echoed, and makes a null
// model_selection unacceptable under schema 3.
std::expected<ImprovementExecutionMetadata, QuirnProtocolError> execution(const std::optional<QuirnJSON>& value,
                                                                          const QuirnGenerationRequest& request,
                                                                          bool requireVerified,
                                                                          const std::optional<QStringList>& warningCodes,
                                                                          bool requireSelector)
{
    const int schema = request.schemaVersion();
    // A native default selection names no model, so none is expected back. In every other case the
    // request's model is the expected name.
    const std::optional<QString> expectedModel =
        request.modelSelection && request.modelSelection->isNativeDefault() ? std::nullopt
                                                                            : std::optional<QString>(request.model);

    // Step 1: the key set of the schema.
    std::expected<QuirnJSON::Object, QuirnProtocolError> object;
    // Each schema adds to the one before: 2 brings the native execution members and 3 the model
    // selection. The request's schema picks the set, so the reply cannot choose its own.
    if (schema == 1) {
        object = QuirnJSON::object(value, {u"cli", u"profile", u"requested_model", u"effective_model",
                                           u"actual_model", u"recipe_sha256", u"executable_sha256",
                                           u"catalog_sha256", u"admission"});
    } else if (schema == 2) {
        object = QuirnJSON::object(value, {u"cli", u"profile", u"requested_model", u"effective_model",
                                           u"actual_model", u"recipe_sha256", u"executable_sha256",
                                           u"catalog_sha256", u"admission", u"execution_mode", u"project_dir",
                                           u"side_effects_possible", u"permission_observability",
                                           u"fulfillment_verified"});
    } else {
        object = QuirnJSON::object(value, {u"cli", u"profile", u"requested_model", u"effective_model",
                                           u"actual_model", u"recipe_sha256", u"executable_sha256",
                                           u"catalog_sha256", u"admission", u"execution_mode", u"project_dir",
                                           u"side_effects_possible", u"permission_observability",
                                           u"fulfillment_verified", u"model_selection"});
    }
    if (!object) {
        return Failure(object.error());
    }
    const auto member = [&](QStringView key) { return QuirnJSON::memberOf(*object, key); };

    // Step 2: the selection must be the one that was asked for.
    std::optional<ImprovementModelSelection> selection;
    if (schema == 3) {
        const std::optional<QuirnJSON> selectionValue = member(u"model_selection");
        // A null selection is tolerated only for a failure that did not echo the request in full.
        if (selectionValue->isNull()) {
            if (requireVerified || requireSelector) {
                return invalidReply();
            }
        } else {
            auto read = modelSelectionFromQuirnWire(selectionValue);
            if (!read) {
                return Failure(read.error());
            }
            // Comparing the canonical JSON covers kind and identifier at once: two explicit
            // selections with different ids give different bytes. The first test guards the
            // dereference.
            if (!request.modelSelection ||
                quirnCanonicalJSON(*read) != quirnCanonicalJSON(*request.modelSelection)) {
                return invalidReply();
            }
            selection = std::move(*read);
        }
    }

    // Step 3.
    std::array<std::optional<QString>, 4> texts;  // cli, requested, effective, actual
    // The order matters, since the structured binding below names the four slots by position. A
    // change to this list must be matched there.
    const std::array<QStringView, 4> textKeys = {u"cli", u"requested_model", u"effective_model", u"actual_model"};
    for (size_t index = 0; index < texts.size(); ++index) {
        auto read = QuirnJSON::nullableString(member(textKeys[index]));
        if (!read) {
            return Failure(read.error());
        }
        texts[index] = std::move(*read);
    }
    const auto& [cli, requestedModel, effectiveModel, actualModel] = texts;

    // Step 4.
    for (const auto* model : {&requestedModel, &effectiveModel, &actualModel}) {
        // These limits also cover a name that is not compared with the request, such as the actual
        // model of a schema 1 failure.
        if (*model && (text::utf8ByteCount(**model) > kModelNameByteLimit || text::containsNul(**model))) {
            return invalidReply();
        }
    }

    // Step 5.
    const std::optional<QString> admission = QuirnJSON::stringCopy(member(u"admission"));
    const std::optional<QString> profile = QuirnJSON::stringCopy(member(u"profile"));
    if (!admission || !profile) {
        return invalidReply();
    }
    // Schema 1 has its own profile name; schemas 2 and 3 share the native one.
    if (*profile != (schema == 1 ? QStringView(u"generation_v1") : QStringView(u"generation_native_v1"))) {
        return invalidReply();
    }
    // All three words are well formed at this point. Whether one other than "verified" is
    // acceptable is decided in step 9, and again at the end once a model was reported.
    if (*admission != u"verified" && *admission != u"unverified" && *admission != u"not_checked") {
        return invalidReply();
    }

    // Step 6.
    if (cli && !replyCanonicallyEqual(*cli, request.cli)) {
        return invalidReply();
    }
    for (const auto* model : {&requestedModel, &effectiveModel}) {
        // Without an expected model, a name here contradicts the request and only null passes. A
        // name that is present must match even in a failure.
        if (*model && (!expectedModel || !replyCanonicallyEqual(**model, *expectedModel))) {
            return invalidReply();
        }
    }

    // Step 7.
    if (schema == 3) {
        // Step 6 accepts canonical equivalents, but schema 3 wants the very same text. The Kelvin
        // sign U+212A, for instance, is canonically equal to K and yet fails here.
        if (expectedModel) {
            for (const auto* model : {&requestedModel, &effectiveModel}) {
                if (*model && **model != *expectedModel) {
                    return invalidReply();
                }
            }
        }
        // Under a native default there is no name to compare the actual model with, so its form is
        // what can be checked.
        if (actualModel && !QuirnWire::validModelIdentifier(*actualModel)) {
            return invalidReply();
        }
    }

    // Step 8.
    std::array<std::optional<QString>, 3> hashes;  // recipe, executable, catalog
    const std::array<QStringView, 3> hashKeys = {u"recipe_sha256", u"executable_sha256", u"catalog_sha256"};
    for (size_t index = 0; index < hashes.size(); ++index) {
        auto read = QuirnJSON::nullableString(member(hashKeys[index]));
        if (!read) {
            return Failure(read.error());
        }
        // A null digest is accepted for now; a present one must have the right form. Which digests
        // are mandatory depends on the schema and on requireVerified.
        if (*read && !QuirnWire::isHash(**read)) {
            return invalidReply();
        }
        hashes[index] = std::move(*read);
    }
    const auto& [recipeSHA256, executableSHA256, catalogSHA256] = hashes;

    // Both models present and equal to the expected one, or both null without one.
    const auto modelsMatchExpectation = [&] {
        // One rule for both kinds of request. Step 9 applies it to replies with output, and the
        // end of the function applies it again when a native run reported a model.
        if (expectedModel) {
            return requestedModel && effectiveModel && replyCanonicallyEqual(*requestedModel, *expectedModel) &&
                   replyCanonicallyEqual(*effectiveModel, *expectedModel);
        }
        return !requestedModel && !effectiveModel;
    };

    // Step 9.
    if (requireVerified) {
        if (!cli || !modelsMatchExpectation()) {
            return invalidReply();
        }
        // The actual model may be null even in a verified reply, but when one was asked for, a
        // reported name must match it.
        if (expectedModel && actualModel && !replyCanonicallyEqual(*actualModel, request.model)) {
            return invalidReply();
        }
        if (*admission != u"verified" || !recipeSHA256 || !executableSHA256) {
            return invalidReply();
        }
        // The catalog digest is mandatory for schema 1 only; step 11 refuses one in the later
        // schemas.
        if (schema == 1 && !catalogSHA256) {
            return invalidReply();
        }
    }

    // The names are kept in the reply's own spelling, which in schemas 1 and 2 can be a
    // canonically equivalent form of the request's.
    ImprovementExecutionMetadata metadata{
        .requestedModel = requestedModel,
        .reportedModel = actualModel,
        .cli = cli,
        .admission = *admission,
        .recipeSHA256 = recipeSHA256,
        .executableSHA256 = executableSHA256,
        .catalogSHA256 = catalogSHA256,
        .warningCodes = warningCodes,
    };

    // Step 10.
    if (schema == 1) {
        // Schema 1 has no native members, so those metadata fields are left as they were
        // initialised.
        return metadata;
    }

    // Step 11.
    auto projectDirectory = QuirnJSON::nullableString(member(u"project_dir"));
    if (!projectDirectory) {
        return Failure(projectDirectory.error());
    }
    const std::optional<QString> executionMode = QuirnJSON::stringCopy(member(u"execution_mode"));
    if (!executionMode || *executionMode != u"native") {
        return invalidReply();
    }
    // Even a well-formed catalog digest refuses the reply here, as it belongs to schema 1 alone.
    if (catalogSHA256) {
        return invalidReply();
    }
    const std::optional<QString> permissionObservability = QuirnJSON::stringCopy(member(u"permission_observability"));
    if (!permissionObservability || *permissionObservability != u"limited") {
        return invalidReply();
    }
    // An empty optional is unequal to false, so this refuses a missing or non-boolean value as
    // well as true.
    if (boolean(member(u"fulfillment_verified")) != false) {
        return invalidReply();
    }
    // Both values are readable here; the tests below decide when false is unacceptable.
    const std::optional<bool> sideEffectsPossible = boolean(member(u"side_effects_possible"));
    if (!sideEffectsPossible) {
        return invalidReply();
    }
    if (*projectDirectory) {
        // Byte identity: equal UTF-16 is equal UTF-8 for valid text.
        if (!request.projectDirectory || **projectDirectory != *request.projectDirectory) {
            return invalidReply();
        }
    } else if (requireVerified) {
        // A reply with output must name the directory it worked in; a failure may leave it null.
        return invalidReply();
    }
    // Native execution that produced output may not claim that side effects were impossible.
    if (requireVerified && !*sideEffectsPossible) {
        return invalidReply();
    }

    // The literals can be stored because the checks above have pinned these members to exactly
    // these values. The selection stays empty under schema 2.
    metadata.executionMode = QStringLiteral("native");
    metadata.projectDirectory = *projectDirectory;
    metadata.sideEffectsPossible = *sideEffectsPossible;
    metadata.permissionObservability = QStringLiteral("limited");
    metadata.fulfillmentVerified = false;
    metadata.modelSelection = selection;

    // A failure that reports no model needs no more than the checks above. A reply with output has
    // already met the stricter ones in step 9.
    if (!actualModel) {
        return metadata;
    }
    // A model was reported, so the tool ran: hold the reply to the verified rules.
    if (!requireVerified && (!*sideEffectsPossible || !*projectDirectory)) {
        return invalidReply();
    }
    // New for failures, a repeat of step 9 for replies with output: a run that names its model
    // must also show the expected models and a verified admission.
    if (!modelsMatchExpectation() || *admission != u"verified") {
        return invalidReply();
    }
    // The selection is still empty if the reply sent null for it, which step 2 may have let pass.
    // A reported model withdraws that allowance.
    if (schema == 3 && (!selection || !recipeSHA256 || !executableSHA256)) {
        return invalidReply();
    }
    return metadata;
}

} // namespace

std::expected<ImprovementResult, QuirnProtocolError> parse(QByteArrayView standardOutput, std::int32_t exitCode,
                                                           const QuirnGenerationRequest& request)
{
    // Step 1: a request that does not encode was never sent as it stands.
    if (const auto encoded = request.encoded(); !encoded) {
        return Failure(encoded.error());
    }
    // Step 2.
    if (standardOutput.size() > kReplyByteLimit) {
        return invalidReply();
    }
    // Step 3.
    const auto document = QuirnJSONParser(standardOutput).parse();
    if (!document) {
        return Failure(document.error());
    }
    // Step 4.
    const auto reply = document->object({u"schema_version", u"request_id", u"status", u"output", u"truncated",
                                         u"error", u"duration_ms", u"request_sha256", u"instructions_sha256",
                                         u"input_sha256", u"execution", u"warnings"});
    if (!reply) {
        return Failure(reply.error());
    }
    const auto member = [&](QStringView key) { return QuirnJSON::memberOf(*reply, key); };

    // Steps 5 to 8.
    if (!isNumberText(member(u"schema_version"), QString::number(request.schemaVersion()))) {
        return invalidReply();
    }
    const std::optional<bool> truncated = boolean(member(u"truncated"));
    if (!truncated) {
        return invalidReply();
    }
    const std::optional<QuirnJSON> durationValue = member(u"duration_ms");
    const std::optional<double> duration = durationValue->finiteNumber();
    // The duration is checked and then not used further; 0 is allowed.
    if (!duration || *duration < 0) {
        return invalidReply();
    }
    const std::optional<QString> statusText = QuirnJSON::stringCopy(member(u"status"));
    if (!statusText) {
        return invalidReply();
    }
    const QString status = *statusText;
    // The flag later makes all digests and the verified execution details mandatory. An unknown
    // status is not refused yet: it is handled like a failure until step 17 finds no exit code to
    // pair it with.
    const bool producedOutput = status == u"completed" || status == u"incomplete";

    // Step 9.
    const auto requestID = QuirnJSON::nullableString(member(u"request_id"));
    if (!requestID) {
        return Failure(requestID.error());
    }
    // A present identifier must equal the request's lower-case text. A null one is accepted only
    // for "failed" with exit code 2, so "failed" with exit code 1 and no identifier is refused.
    if (*requestID) {
        if (**requestID != request.requestID.lowerText()) {
            return invalidReply();
        }
    } else if (status != u"failed" || exitCode != 2) {
        return invalidReply();
    }

    // Step 10.
    const std::array<std::pair<QStringView, QString>, 3> digests = {{
        {u"request_sha256", request.requestSHA256()},
        {u"instructions_sha256", request.instructionsSHA256()},
        {u"input_sha256", request.inputSHA256()},
    }};
    // Counts the digests that were echoed. A present one must match, and a null one is allowed
    // only in a reply without output, so a "completed" reply leaves the loop with a count of 3.
    int presentDigests = 0;
    for (const auto& [key, expected] : digests) {
        const auto digest = QuirnJSON::nullableString(member(key));
        if (!digest) {
            return Failure(digest.error());
        }
        if (*digest) {
            if (**digest != expected) {
                return invalidReply();
            }
            ++presentDigests;
        } else if (producedOutput) {
            return invalidReply();
        }
    }
    // True when the identifier and all digests tie the reply to this very request. Only then is a
    // plain failure's metadata handed on.
    const bool echoComplete = requestID->has_value() && presentDigests == 3;

    // Step 11.
    if (request.schemaVersion() == 3) {
        // Schema 3 allows no partial echo: 0 or 3 digests pass, 1 or 2 do not, and 3 also need the
        // identifier. Schemas 1 and 2 let a failure echo just some of them.
        if (presentDigests != 0 && presentDigests != 3) {
            return invalidReply();
        }
        if (presentDigests == 3 && !requestID->has_value()) {
            return invalidReply();
        }
    }

    // Steps 12 to 16.
    const auto warningCodes = warnings(member(u"warnings"));
    if (!warningCodes) {
        return Failure(warningCodes.error());
    }
    const bool requireVerified = producedOutput;
    auto metadata = execution(member(u"execution"), request, requireVerified, *warningCodes, echoComplete);
    if (!metadata) {
        return Failure(metadata.error());
    }
    const auto errorCode = remoteError(member(u"error"));
    if (!errorCode) {
        return Failure(errorCode.error());
    }
    const auto output = QuirnJSON::nullableString(member(u"output"));
    if (!output) {
        return Failure(output.error());
    }

    // Step 17.
    if (status == u"completed") {
        // The output must also pass validText, so a blank one is refused, as is one above 131072
        // bytes in UTF-8.
        if (exitCode != 0 || *truncated || errorCode->has_value() || !output->has_value() ||
            !QuirnWire::validText(**output, kOutputByteLimit)) {
            return invalidReply();
        }
        return ImprovementResult{.text = **output, .metadata = std::move(*metadata), .incomplete = false};
    }
    if (status == u"incomplete") {
        // The truncated flag and the error code must agree in both directions: "output_limit"
        // needs true, and any other code needs false.
        if (exitCode != 3 || !errorCode->has_value() || *truncated != (**errorCode == u"output_limit") ||
            !output->has_value() || !QuirnWire::validText(**output, kOutputByteLimit)) {
            return invalidReply();
        }
        // The output is dropped here although it was valid, and the caller gets a failure instead
        // of a partial result. The metadata can go along unconditionally, since a reply with
        // output has echoed the identifier and all digests.
        if (**errorCode == u"cleanup_unconfirmed") {
            return Failure(QuirnProtocolError::remoteFailure(QStringLiteral("cleanup_unconfirmed"),
                                                             std::move(*metadata)));
        }
        return ImprovementResult{.text = **output, .metadata = std::move(*metadata), .incomplete = true};
    }
    // Status and exit code must fit together. "cancelled" with exit code 1, or an unknown status
    // with whatever code, leaves this false.
    const bool failureStatus = (status == u"failed" && (exitCode == 1 || exitCode == 2)) ||
                               (status == u"cancelled" && exitCode == 130) ||
                               (status == u"timed_out" && exitCode == 124);
    if (!failureStatus || *truncated || output->has_value() || !errorCode->has_value()) {
        return invalidReply();
    }
    // The metadata was validated either way, but without a complete echo it is left out, as its
    // details are not fully tied to this request.
    return Failure(QuirnProtocolError::remoteFailure(
        QuirnWire::safeCode(**errorCode),
        echoComplete ? std::optional<ImprovementExecutionMetadata>(std::move(*metadata)) : std::nullopt));
}

} // namespace scrivlet::QuirnGenerationProtocol
