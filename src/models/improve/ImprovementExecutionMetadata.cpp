/*
 * Converts the metadata of an Improve execution, and the model selection nested in it, to and from
 * JSON, and decides which model IDs are acceptable. The metadata converter passes the selection on
 * to the selection's own converter, so both directions share one format for it. The two readers
 * differ in strictness: the metadata reader looks up the keys it knows and passes over others,
 * while the selection reader accepts exactly two shapes and refuses extra members. Both return a
 * finished value or throw, so a caller never receives a half-read one.
 */
#include "models/improve/ImprovementExecutionMetadata.h"

#include "foundation/Text.h"

#include <string>
#include <string_view>
#include <utility>

namespace scrivlet {

bool ImprovementModelSelection::isValidModelID(QStringView id)
{
    // The limit is inclusive and counts UTF-8 bytes, not QString's UTF-16 units: "é" is one unit
    // but counts as two.
    return !text::isBlank(id) && text::utf8ByteCount(id) <= kModelIDByteLimit && !text::containsNul(id);
}

} // namespace scrivlet

namespace nlohmann {

namespace {

using scrivlet::ImprovementExecutionMetadata;
using scrivlet::ImprovementModelSelection;
using scrivlet::readOptional;
using scrivlet::readValue;
using scrivlet::writeOptional;

// These words are the stored format, {"kind":"native_default"} or {"kind":"explicit","id":"…"};
// changing one makes values already written unreadable.
constexpr std::string_view kKindKey = "kind";
constexpr std::string_view kIDKey = "id";
constexpr std::string_view kExplicitKind = "explicit";
constexpr std::string_view kNativeDefaultKind = "native_default";

// The metadata's keys are its field names.
constexpr std::string_view kRequestedModel = "requestedModel";
constexpr std::string_view kReportedModel = "reportedModel";
constexpr std::string_view kCli = "cli";
constexpr std::string_view kAdmission = "admission";
constexpr std::string_view kRecipeSHA256 = "recipeSHA256";
constexpr std::string_view kExecutableSHA256 = "executableSHA256";
constexpr std::string_view kCatalogSHA256 = "catalogSHA256";
constexpr std::string_view kExecutionMode = "executionMode";
constexpr std::string_view kProjectDirectory = "projectDirectory";
constexpr std::string_view kSideEffectsPossible = "sideEffectsPossible";
constexpr std::string_view kPermissionObservability = "permissionObservability";
constexpr std::string_view kFulfillmentVerified = "fulfillmentVerified";
constexpr std::string_view kWarningCodes = "warningCodes";
constexpr std::string_view kModelSelection = "modelSelection";

// Being [[noreturn]], it lets from_json end on this call without a return value. The exception
// derives from json::exception, so one handler for the base type catches it together with the
// library's other errors.
[[noreturn]] void throwInvalidModelSelection(const json& source)
{
    throw json::other_error::create(501, "Invalid model selection", &source);
}

} // namespace

void adl_serializer<ImprovementModelSelection>::to_json(json& target, const ImprovementModelSelection& value)
{
    target = json::object();
    // The ID is written for an explicit model only: the reader counts members, so an "id" beside
    // "native_default" would make the value unreadable.
    if (value.isNativeDefault()) {
        target[std::string(kKindKey)] = kNativeDefaultKind;
    } else {
        target[std::string(kKindKey)] = kExplicitKind;
        target[std::string(kIDKey)] = value.id();
    }
}

ImprovementModelSelection adl_serializer<ImprovementModelSelection>::from_json(const json& source)
{
    if (!source.is_object()) {
        scrivlet::jsondetail::throwTypeError(source, "object");
    }
    // A missing or non-text kind is a plain decoding error; every other
    // shape that is not one of the two is an invalid selection.
    const auto kindMember = source.find(kKindKey);
    // Checked by hand because find() reports a missing key through end(), which must not be
    // dereferenced.
    if (kindMember == source.end()) {
        throw json::out_of_range::create(403, "key 'kind' not found", &source);
    }
    if (!kindMember->is_string()) {
        scrivlet::jsondetail::throwTypeError(*kindMember, "string");
    }
    // A view into the string owned by source, not a copy; it stays valid because source is not
    // changed here.
    const std::string_view kind = kindMember->get_ref<const std::string&>();
    // The size test makes "kind" the sole member: {"kind":"native_default","id":"x"} matches
    // neither branch and is refused.
    if (kind == kNativeDefaultKind && source.size() == 1) {
        return ImprovementModelSelection::nativeDefault();
    }
    // Two members, of which "kind" is one and "id" the other, leave no room for a third;
    // contains() also ensures that at() finds its key.
    if (kind == kExplicitKind && source.size() == 2 && source.contains(kIDKey)) {
        auto id = readValue<QString>(source.at(std::string(kIDKey)));
        // A blank, overlong or NUL-containing ID falls through to the throw below; it is not
        // turned into the native default.
        if (ImprovementModelSelection::isValidModelID(id)) {
            return ImprovementModelSelection::explicitModel(std::move(id));
        }
    }
    throwInvalidModelSelection(source);
}

void adl_serializer<ImprovementExecutionMetadata>::to_json(json& target, const ImprovementExecutionMetadata& value)
{
    // An object even when nothing is set: never null, never a missing value.
    target = json::object();
    writeOptional(target, kRequestedModel, value.requestedModel);
    writeOptional(target, kReportedModel, value.reportedModel);
    writeOptional(target, kCli, value.cli);
    writeOptional(target, kAdmission, value.admission);
    writeOptional(target, kRecipeSHA256, value.recipeSHA256);
    writeOptional(target, kExecutableSHA256, value.executableSHA256);
    writeOptional(target, kCatalogSHA256, value.catalogSHA256);
    writeOptional(target, kExecutionMode, value.executionMode);
    writeOptional(target, kProjectDirectory, value.projectDirectory);
    writeOptional(target, kSideEffectsPossible, value.sideEffectsPossible);
    writeOptional(target, kPermissionObservability, value.permissionObservability);
    writeOptional(target, kFulfillmentVerified, value.fulfillmentVerified);
    // Absent and empty stay distinct: no list writes no key, an empty list writes [], and the
    // reader restores each as it was.
    if (value.warningCodes) {
        json codes = json::array();
        for (const auto& code : *value.warningCodes) {
            codes.push_back(code);
        }
        target[std::string(kWarningCodes)] = std::move(codes);
    }
    writeOptional(target, kModelSelection, value.modelSelection);
}

ImprovementExecutionMetadata adl_serializer<ImprovementExecutionMetadata>::from_json(const json& source)
{
    if (!source.is_object()) {
        scrivlet::jsondetail::throwTypeError(source, "object");
    }
    ImprovementExecutionMetadata metadata;
    // Each field is read under the same key constant that to_json writes it with, so a new field
    // needs its line in both functions or it is lost on a round trip.
    metadata.requestedModel = readOptional<QString>(source, kRequestedModel);
    metadata.reportedModel = readOptional<QString>(source, kReportedModel);
    metadata.cli = readOptional<QString>(source, kCli);
    metadata.admission = readOptional<QString>(source, kAdmission);
    metadata.recipeSHA256 = readOptional<QString>(source, kRecipeSHA256);
    metadata.executableSHA256 = readOptional<QString>(source, kExecutableSHA256);
    metadata.catalogSHA256 = readOptional<QString>(source, kCatalogSHA256);
    metadata.executionMode = readOptional<QString>(source, kExecutionMode);
    metadata.projectDirectory = readOptional<QString>(source, kProjectDirectory);
    metadata.sideEffectsPossible = readOptional<bool>(source, kSideEffectsPossible);
    metadata.permissionObservability = readOptional<QString>(source, kPermissionObservability);
    metadata.fulfillmentVerified = readOptional<bool>(source, kFulfillmentVerified);
    // A missing key and an explicit null both leave the list absent. The null test must come
    // before the array test, which would otherwise reject null as a wrong type.
    if (const auto codes = source.find(kWarningCodes); codes != source.end() && !codes->is_null()) {
        if (!codes->is_array()) {
            scrivlet::jsondetail::throwTypeError(*codes, "array of strings");
        }
        QStringList list;
        // The JSON size is unsigned and Qt's is signed, hence the cast.
        list.reserve(qsizetype(codes->size()));
        for (const auto& code : *codes) {
            list.append(readValue<QString>(code));  // anything but a string fails the whole value
        }
        metadata.warningCodes = std::move(list);
    }
    metadata.modelSelection = readOptional<ImprovementModelSelection>(source, kModelSelection);
    return metadata;
}

} // namespace nlohmann
