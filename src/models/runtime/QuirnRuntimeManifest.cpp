/*
 * Reads the runtime manifest as one unchanged file and checks its JSON against a fixed shape. The
 * two steps are separate: read() judges only the file and returns its bytes with its identity,
 * validate() judges only bytes, so a caller needs both. validate() parses the document, demands
 * the exact top-level keys, compares the fixed values and then hands each section to a function of
 * its own; the first failure ends the check and becomes the result. Both schema versions share
 * that outer frame and differ in their protocol, capabilities and native_clis members.
 */
#include "models/runtime/QuirnRuntimeManifest.h"

#include "foundation/Descriptor.h"
#include "foundation/Text.h"
#include "models/runtime/QuirnCapabilityReply.h"

#include <QFile>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using ManifestError = QuirnRuntimeManifest::Error;
using ManifestUnexpected = std::unexpected<ManifestError>;
using Result = std::expected<void, ManifestError>;

// The machine this build targets, by the name `uname -m` gives it.
constexpr QStringView kBuildArchitecture =
#if defined(__x86_64__)
    u"x86_64";
#elif defined(__aarch64__)
    u"aarch64";
#elif defined(__riscv) && __riscv_xlen == 64
    u"riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    u"ppc64le";
#elif defined(__s390x__)
    u"s390x";
#else
    // An unknown machine: no manifest can name it, so none passes.
    u"";
#endif

// Both limits are applied by text(), which counts UTF-8 bytes and not characters: 128 two-byte
// letters such as "é" just fit into 256.
constexpr qsizetype kTextLimit = 256;
constexpr qsizetype kURLLimit = 2'048;

// The error for a value that was understood but is not acceptable. Checks built on integer(),
// hex() and hash() use it for a missing or wrongly typed member too, since those helpers answer
// only yes or no.
ManifestUnexpected invalidManifest()
{
    return ManifestUnexpected(QuirnSetupError::RuntimeInvalid);
}

// The error for a member that is missing or is not a string where one is read, the same one the
// JSON reader gives for a wrong shape.
ManifestUnexpected manifestShape()
{
    return ManifestUnexpected(QuirnProtocolError::invalidResponse());
}

// Converts the reader's error to this file's wider error type without changing it.
ManifestUnexpected manifestPassOn(const QuirnProtocolError& error)
{
    return ManifestUnexpected(error);
}

// A string member that must equal a fixed text: another type is a manifestShape
// error, another text an unacceptable value.
Result fixedString(const std::optional<QuirnJSON>& value, QStringView expected)
{
    // A missing member gives no text either, so it ends as a shape error like a member of another
    // type.
    const std::optional<QString> text = QuirnJSON::stringCopy(value);
    if (!text) {
        return manifestShape();
    }
    if (*text != expected) {
        return invalidManifest();
    }
    return {};
}

// Empty text is not a number here. The range is compared directly because QChar::isDigit() would
// also accept the digits of other scripts.
bool asciiDigits(QStringView text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar unit) { return unit >= u'0' && unit <= u'9'; });
}

// An array of exactly the texts in `expected`, in any order, each once.
Result capabilitySet(const std::optional<QuirnJSON>& value, std::initializer_list<QStringView> expected)
{
    const QuirnJSON::Array* elements = value ? value->arrayValue() : nullptr;
    // The count and the set comparison below work together. With three names expected, "generate",
    // "generate", "allow_json" passes the count but leaves a set of two, so a repeated name cannot
    // hide a missing one.
    if (!elements || elements->size() != expected.size()) {
        return invalidManifest();
    }
    QSet<QString> found;
    for (const QuirnJSON& element : *elements) {
        auto text = QuirnRuntimeManifest::text(element, kTextLimit);
        if (!text) {
            return ManifestUnexpected(text.error());
        }
        found.insert(*text);
    }
    QSet<QString> wanted;
    for (const QStringView name : expected) {
        wanted.insert(name.toString());
    }
    if (found != wanted) {
        return invalidManifest();
    }
    return {};
}

// Demands exactly the four keys, then checks their values. The order of the checks decides which
// error is reported when several members are wrong, so moving one can change the result for the
// same bad manifest.
Result pythonSection(const std::optional<QuirnJSON>& value)
{
    const auto python = QuirnJSON::object(value, {u"version", u"executable", u"source_url", u"source_sha256"});
    if (!python) {
        return manifestPassOn(python.error());
    }
    const auto sourceURL = QuirnRuntimeManifest::text(QuirnJSON::memberOf(*python, u"source_url"), kURLLimit);
    if (!sourceURL) {
        return ManifestUnexpected(sourceURL.error());
    }
    const auto version = QuirnRuntimeManifest::text(QuirnJSON::memberOf(*python, u"version"), kTextLimit);
    if (!version) {
        return ManifestUnexpected(version.error());
    }
    if (const auto executable =
            fixedString(QuirnJSON::memberOf(*python, u"executable"), QuirnRuntimeManifest::kPythonExecutable);
        !executable) {
        return executable;
    }
    // Strict parsing refuses what a tolerant parser would quietly repair.
    const QUrl url(*sourceURL, QUrl::StrictMode);
    // A valid URL may have any scheme, so https is required separately.
    if (!url.isValid() || url.scheme() != u"https") {
        return invalidManifest();
    }
    if (!QuirnRuntimeManifest::hash(QuirnJSON::memberOf(*python, u"source_sha256"))) {
        return invalidManifest();
    }
    // The dot belongs to the prefix, so a longer minor number cannot match. If the minor version
    // were 3.12, 3.12.7 would pass, while 3.120.1 fails the prefix and 3.12, 3.12. and 3.12.7rc1
    // fail as well, the last two because the rest must be digits only.
    const QString prefix = QuirnRuntimeManifest::kPythonMinorVersion.toString() + u'.';
    if (!version->startsWith(prefix) || !asciiDigits(QStringView(*version).mid(prefix.size()))) {
        return invalidManifest();
    }
    return {};
}

Result quirnSection(const std::optional<QuirnJSON>& value)
{
    const auto quirn = QuirnJSON::object(value, {u"version", u"source_commit", u"wheel_sha256"});
    if (!quirn) {
        return manifestPassOn(quirn.error());
    }
    const auto version = QuirnRuntimeManifest::text(QuirnJSON::memberOf(*quirn, u"version"), kTextLimit);
    if (!version) {
        return ManifestUnexpected(version.error());
    }
    // One exact version is accepted, not a range, so a new runtime needs this constant changed
    // together with its manifest.
    if (*version != QuirnRuntimeManifest::kQuirnVersion) {
        return invalidManifest();
    }
    // The full 40 digits are required; an abbreviated commit is refused.
    if (!QuirnRuntimeManifest::hex(QuirnJSON::memberOf(*quirn, u"source_commit"), 40)) {
        return invalidManifest();
    }
    if (!QuirnRuntimeManifest::hash(QuirnJSON::memberOf(*quirn, u"wheel_sha256"))) {
        return invalidManifest();
    }
    return {};
}

// Checks one native_clis entry of schema 1. `seen` is shared by the calls for one manifest and
// collects the ids met so far. As the caller demands two entries and only two ids are allowed,
// both must appear, each once, in either order.
Result nativeAgentV1(const QuirnJSON& value, QSet<QString>& seen)
{
    const auto entry = value.object({u"id", u"admission_status", u"admitted_version", u"executable_sha256",
                                     u"recipe_sha256", u"parser_sha256", u"evidence_sha256"});
    if (!entry) {
        return manifestPassOn(entry.error());
    }
    const auto id = QuirnRuntimeManifest::text(QuirnJSON::memberOf(*entry, u"id"), kTextLimit);
    if (!id) {
        return ManifestUnexpected(id.error());
    }
    if ((*id != u"codex" && *id != u"claude") || seen.contains(*id)) {
        return invalidManifest();
    }
    seen.insert(*id);

    const auto status = QuirnRuntimeManifest::text(QuirnJSON::memberOf(*entry, u"admission_status"), kTextLimit);
    if (!status) {
        return ManifestUnexpected(status.error());
    }
    // Both statuses go through this one list, so a digest added here is required for a verified
    // entry and must be null for an unverified one.
    constexpr std::array<QStringView, 4> kDigests = {u"executable_sha256", u"recipe_sha256", u"parser_sha256",
                                                     u"evidence_sha256"};
    // A verified entry must state its version and all four digests.
    if (*status == u"verified") {
        const auto version = QuirnRuntimeManifest::text(QuirnJSON::memberOf(*entry, u"admitted_version"), kTextLimit);
        if (!version) {
            return ManifestUnexpected(version.error());
        }
        for (const QStringView key : kDigests) {
            if (!QuirnRuntimeManifest::hash(QuirnJSON::memberOf(*entry, key))) {
                return invalidManifest();
            }
        }
        return {};
    }
    // An unverified entry must hold null in the same five members. Leaving them out is not enough,
    // since the key set was already checked, and a digest left beside this status is refused.
    if (*status == u"unverified") {
        const auto isNull = [&](QStringView key) {
            const auto member = QuirnJSON::memberOf(*entry, key);
            return member && member->isNull();
        };
        if (!isNull(u"admitted_version")) {
            return invalidManifest();
        }
        for (const QStringView key : kDigests) {
            if (!isNull(key)) {
                return invalidManifest();
            }
        }
        return {};
    }
    // A status other than the two above is refused, even though it is well-formed text.
    return invalidManifest();
}

// The members peculiar to schema 1: a single generation schema number, three capabilities and the
// pair of native agents. The common top-level members are checked by validate().
Result schemaVersion1(const QuirnJSON::Object& manifest)
{
    const auto protocol = QuirnJSON::object(QuirnJSON::memberOf(manifest, u"protocol"),
                                            {u"generation_schema", u"generation_profile", u"consumer_config_schema",
                                             u"allow_result_schema"});
    if (!protocol) {
        return manifestPassOn(protocol.error());
    }
    if (!QuirnRuntimeManifest::integer(QuirnJSON::memberOf(*protocol, u"generation_schema"), 2) ||
        !QuirnRuntimeManifest::integer(QuirnJSON::memberOf(*protocol, u"consumer_config_schema"), 1) ||
        !QuirnRuntimeManifest::integer(QuirnJSON::memberOf(*protocol, u"allow_result_schema"), 1)) {
        return invalidManifest();
    }
    if (const auto profile =
            fixedString(QuirnJSON::memberOf(*protocol, u"generation_profile"), QuirnRuntimeManifest::kGenerationProfile);
        !profile) {
        return profile;
    }
    if (const auto capabilities =
            capabilitySet(QuirnJSON::memberOf(manifest, u"capabilities"), {u"generate", u"consumer_config", u"allow_json"});
        !capabilities) {
        return capabilities;
    }

    const std::optional<QuirnJSON> agents = QuirnJSON::memberOf(manifest, u"native_clis");
    const QuirnJSON::Array* elements = agents ? agents->arrayValue() : nullptr;
    // Exactly two entries; together with `seen` this means one for each allowed id.
    if (!elements || elements->size() != 2) {
        return invalidManifest();
    }
    QSet<QString> seen;
    for (const QuirnJSON& element : *elements) {
        if (const auto agent = nativeAgentV1(element, seen); !agent) {
            return agent;
        }
    }
    return {};
}

// Differs from schema 1 in three ways: the generation schemas are a member of their own kind,
// judged by QuirnGenerationCapabilities; there is a capability schema with a matching fourth
// capability; and the native_clis are parsed by QuirnGenerationFamily, whose error is passed on.
Result schemaVersion2(const QuirnJSON::Object& manifest)
{
    const auto protocol = QuirnJSON::object(QuirnJSON::memberOf(manifest, u"protocol"),
                                            {u"generation_schemas", u"generation_profile", u"capability_schema",
                                             u"consumer_config_schema", u"allow_result_schema"});
    if (!protocol) {
        return manifestPassOn(protocol.error());
    }
    if (!QuirnGenerationCapabilities::supportedSchemas(QuirnJSON::memberOf(*protocol, u"generation_schemas"))) {
        return invalidManifest();
    }
    if (const auto profile =
            fixedString(QuirnJSON::memberOf(*protocol, u"generation_profile"), QuirnRuntimeManifest::kGenerationProfile);
        !profile) {
        return profile;
    }
    if (!QuirnRuntimeManifest::integer(QuirnJSON::memberOf(*protocol, u"capability_schema"), 1) ||
        !QuirnRuntimeManifest::integer(QuirnJSON::memberOf(*protocol, u"consumer_config_schema"), 1) ||
        !QuirnRuntimeManifest::integer(QuirnJSON::memberOf(*protocol, u"allow_result_schema"), 1)) {
        return invalidManifest();
    }
    if (const auto capabilities =
            capabilitySet(QuirnJSON::memberOf(manifest, u"capabilities"),
                          {u"generate", u"consumer_config", u"allow_json", u"generation_capabilities"});
        !capabilities) {
        return capabilities;
    }
    // Only success matters here; the parsed families are dropped.
    if (const auto families = QuirnGenerationFamily::parseFamilies(QuirnJSON::memberOf(manifest, u"native_clis"));
        !families) {
        return ManifestUnexpected(families.error());
    }
    return {};
}

// An empty array passes, and so does one of exactly kMaximumDependencies entries. A missing member
// or one that is not an array is RuntimeInvalid, while an entry with wrong keys is a shape error.
Result dependencies(const std::optional<QuirnJSON>& value)
{
    const QuirnJSON::Array* elements = value ? value->arrayValue() : nullptr;
    if (!elements || qsizetype(elements->size()) > QuirnRuntimeManifest::kMaximumDependencies) {
        return invalidManifest();
    }
    QSet<QString> names;
    for (const QuirnJSON& element : *elements) {
        const auto dependency = element.object({u"name", u"version", u"wheel_sha256"});
        if (!dependency) {
            return manifestPassOn(dependency.error());
        }
        const auto name = QuirnRuntimeManifest::text(QuirnJSON::memberOf(*dependency, u"name"), kTextLimit);
        if (!name) {
            return ManifestUnexpected(name.error());
        }
        const auto version = QuirnRuntimeManifest::text(QuirnJSON::memberOf(*dependency, u"version"), kTextLimit);
        if (!version) {
            return ManifestUnexpected(version.error());
        }
        // Names are compared exactly as written, so "Foo" and "foo" count as two dependencies.
        if (names.contains(*name)) {
            return invalidManifest();
        }
        names.insert(*name);
        if (!QuirnRuntimeManifest::hash(QuirnJSON::memberOf(*dependency, u"wheel_sha256"))) {
            return invalidManifest();
        }
    }
    return {};
}

}  // namespace SCRIVLET_FILE_LOCAL
using namespace SCRIVLET_FILE_LOCAL;
} // namespace

const QString& QuirnRuntimeManifest::expectedArchitecture()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const QString architecture = kBuildArchitecture.toString();
    return architecture;
}

bool QuirnRuntimeManifest::runningSystemSupported()
{
    return true;
}

std::expected<QuirnRuntimeManifest::FileSnapshot, QuirnSetupError> QuirnRuntimeManifest::read(const QString& path)
{
    // The leading :: picks the system call; a plain read here would mean this class's own methods.
    return read(path, [](int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); });
}

// `readBytes` must behave like read(2): the number of bytes stored, 0 at the end, or a negative
// value with errno set. The file is opened, tested, read to its end and then tested again, and any
// failure gives RuntimeInvalid without partial bytes. O_NOFOLLOW refuses a link only as the last
// part of the path; links among the folders above it are still followed.
std::expected<QuirnRuntimeManifest::FileSnapshot, QuirnSetupError> QuirnRuntimeManifest::read(
    const QString& path, const ReadFunction& readBytes)
{
    const auto fail = [] { return std::unexpected(QuirnSetupError::RuntimeInvalid); };
    // A NUL would cut the path short at the system call and name another file.
    if (path.isEmpty() || text::containsNul(path) || !readBytes) {
        return fail();
    }

    // Non-blocking, so a FIFO put in its place cannot hold the caller at open.
    Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        return fail();
    }
    // The open descriptor is asked, not the path, so the answer is about the file that will be
    // read. A file already too large is refused before any of it is read.
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size > kByteLimit) {
        return fail();
    }
    const FileIdentity identity = FileIdentity::fromStat(opened);

    // One byte past the limit tells a file that grew from one of exactly the limit.
    QByteArray bytes;
    std::array<char, kReadChunk> buffer{};
    for (;;) {
        // This test also keeps the request below at one byte or more. A request of zero bytes
        // would return 0 and look like the end of the file.
        if (bytes.size() > kByteLimit) {
            return fail();
        }
        // With a limit of 100 and 100 bytes read, the next request is for 1 byte: a result of 0
        // means the file fits exactly, while a result of 1 makes 101 and the test above refuses
        // it.
        const size_t request = size_t(std::min(kReadChunk, kByteLimit + 1 - bytes.size()));
        const ssize_t count = readBytes(file.get(), buffer.data(), request);
        if (count < 0) {
            // A signal interrupted the call before it read anything, so the same request is made
            // again.
            if (errno == EINTR) {
                continue;
            }
            return fail();
        }
        // A count above the request would make the append below read beyond what was asked for,
        // perhaps past the buffer.
        if (size_t(count) > request) {
            return fail();
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer.data(), qsizetype(count));
    }
    // The total must equal the size seen at the start; a difference means the file grew or shrank
    // during the read.
    if (bytes.size() > kByteLimit || bytes.size() != opened.st_size) {
        return fail();
    }

    // The file must still be the one opened, and still be at the path.
    struct stat again {};
    // The open file and the path are asked separately: after another file is renamed into place,
    // the descriptor still refers to the old one while the path names the new one. lstat() does
    // not follow a link, so a link put at the path is refused too.
    struct stat atPath {};
    if (::fstat(file.get(), &again) != 0 || !S_ISREG(again.st_mode) || FileIdentity::fromStat(again) != identity) {
        return fail();
    }
    if (::lstat(QFile::encodeName(path).constData(), &atPath) != 0 || !S_ISREG(atPath.st_mode) ||
        FileIdentity::fromStat(atPath) != identity) {
        return fail();
    }
    return FileSnapshot{.bytes = std::move(bytes), .identity = identity};
}

std::expected<void, QuirnRuntimeManifest::Error> QuirnRuntimeManifest::validate(QByteArrayView bytes)
{
    // The parser sets no size limit of its own, and callers may pass bytes that did not come from
    // read().
    if (bytes.size() > kByteLimit) {
        return invalidManifest();
    }
    const auto document = QuirnJSONParser(bytes).parse();
    if (!document) {
        return manifestPassOn(document.error());
    }
    // The key set must match exactly, so an unknown extra member fails just as a missing one does.
    // After this, each lookup of these keys finds a value.
    const auto manifest =
        document->object({u"schema_version", u"architecture", u"minimum_macos", u"python", u"quirn", u"protocol",
                          u"capabilities", u"native_clis", u"dependencies", u"licenses_path"});
    if (!manifest) {
        return manifestPassOn(manifest.error());
    }
    const auto member = [&](QStringView key) { return QuirnJSON::memberOf(*manifest, key); };

    const std::optional<QuirnJSON> schema = member(u"schema_version");
    // Only 1 and 2 pass, so where `version1` is false further down, the schema is 2. A version
    // given as 1.0 or as a string matches neither.
    const bool version1 = integer(schema, 1);
    if (!version1 && !integer(schema, 2)) {
        return invalidManifest();
    }
    if (const auto architecture = fixedString(member(u"architecture"), expectedArchitecture()); !architecture) {
        return architecture;
    }
    // An unknown machine expects the empty text, which no manifest can hold.
    if (expectedArchitecture().isEmpty()) {
        return invalidManifest();
    }
    if (const auto minimum = fixedString(member(u"minimum_macos"), kMinimumSystemVersion); !minimum) {
        return minimum;
    }
    if (const auto licenses = fixedString(member(u"licenses_path"), kLicensesPath); !licenses) {
        return licenses;
    }
    if (!runningSystemSupported()) {
        return invalidManifest();
    }
    if (const auto python = pythonSection(member(u"python")); !python) {
        return python;
    }
    if (const auto quirn = quirnSection(member(u"quirn")); !quirn) {
        return quirn;
    }
    // Called only after the common fixed values and the two shared sections have passed, so an
    // error from here means those were in order.
    if (const auto bySchema = version1 ? schemaVersion1(*manifest) : schemaVersion2(*manifest); !bySchema) {
        return bySchema;
    }
    return dependencies(member(u"dependencies"));
}

// The text of a string member that is not empty, holds no NUL and takes at most `limit` bytes in
// UTF-8, the limit itself included. A missing or non-string value is a shape error; a string that
// breaks one of these rules is RuntimeInvalid.
std::expected<QString, QuirnRuntimeManifest::Error> QuirnRuntimeManifest::text(const std::optional<QuirnJSON>& value,
                                                                               qsizetype limit)
{
    std::optional<QString> string = QuirnJSON::stringCopy(value);
    if (!string) {
        return manifestShape();
    }
    // In text:: the name can only mean the namespace, as lookup before :: skips functions, so this
    // method of the same name does not get in the way.
    if (string->isEmpty() || text::utf8ByteCount(*string) > limit || text::containsNul(*string)) {
        return invalidManifest();
    }
    return std::move(*string);
}

// A SHA-256 digest in hexadecimal: 32 bytes, two digits each.
bool QuirnRuntimeManifest::hash(const std::optional<QuirnJSON>& value)
{
    return hex(value, 64);
}

// True for a string of exactly `count` digits from 0-9 and a-f. Capital letters are refused, which
// leaves each digest a single spelling, so digests can be compared as plain text.
bool QuirnRuntimeManifest::hex(const std::optional<QuirnJSON>& value, qsizetype count)
{
    const QString* string = value ? value->stringValue() : nullptr;
    if (!string || string->size() != count) {
        return false;
    }
    return std::all_of(string->begin(), string->end(),
                       [](QChar unit) { return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'); });
}

// Compares the number as written with the usual decimal form: for an expected 2 only 2 matches,
// not 2.0, 2e0 or the string "2". A missing value gives false.
bool QuirnRuntimeManifest::integer(const std::optional<QuirnJSON>& value, std::int64_t expected)
{
    const QString* number = value ? value->numberText() : nullptr;
    return number && *number == QString::number(expected);
}

} // namespace scrivlet
