// fuzz-corpus: capability-reply
// Fuzzes the reply of the runtime's "generation-capabilities" command. The
// first byte picks the probed tool (none, each of the four, one we do not
// support) and the digest the caller expects; the rest is the reply. An
// accepted reply must keep every promise of the parser, and written back the
// way the runtime writes it, it must be read again as the same value.
#include "FuzzSupport.h"

#include "models/runtime/QuirnCapabilityReply.h"

#include <QSet>

#include <array>
#include <optional>

namespace {

using namespace scrivlet;

// Two different digests of 64 lowercase hex digits, so a reply naming one can be tried against an
// expectation of the other.
const QString kDigestA = QString(64, u'a');
const QString kDigestB = QStringLiteral("0123456789abcdef").repeated(4);

// An absent text becomes a bare null, while an empty one is still written as a quoted string, so
// the two stay distinct when read again.
void appendNullable(QByteArray& out, const std::optional<QString>& text)
{
    if (text) {
        QuirnWire::appendQuoted(out, *text);
    } else {
        out += "null";
    }
}

void appendList(QByteArray& out, const QStringList& texts)
{
    out += '[';
    for (qsizetype index = 0; index < texts.size(); ++index) {
        out += index == 0 ? "" : ",";
        QuirnWire::appendQuoted(out, texts[index]);
    }
    out += ']';
}

// The reply as the runtime writes it: compact, keys sorted.
QByteArray encoded(const QuirnGenerationCapabilities& value)
{
    // Each literal closes what came before and opens the next key, so the order of these lines is
    // the order of keys in the reply. A field added to the reply has to be inserted at its sorted
    // place.
    QByteArray out = R"({"families":[)";
    for (std::size_t index = 0; index < value.families.size(); ++index) {
        const QuirnGenerationFamily& family = value.families[index];
        const QuirnGenerationAdmission& admission = family.admission;
        out += index == 0 ? "" : ",";
        out += R"({"admission":{"admitted_version":)";
        appendNullable(out, admission.admittedVersion);
        out += R"(,"evidence_sha256":)";
        appendNullable(out, admission.evidenceSHA256);
        out += R"(,"executable_sha256":)";
        appendNullable(out, admission.executableSHA256);
        out += R"(,"parser_sha256":)";
        appendNullable(out, admission.parserSHA256);
        out += R"(,"recipe_sha256":)";
        appendNullable(out, admission.recipeSHA256);
        out += R"(,"status":)";
        QuirnWire::appendQuoted(out, admission.status);
        out += R"(},"default_model_selection":)";
        // The selection is already JSON, so it goes in without quoting.
        out += quirnCanonicalJSON(family.defaultModelSelection);
        out += R"(,"display_name":)";
        QuirnWire::appendQuoted(out, family.displayName);
        out += R"(,"executable_names":)";
        appendList(out, family.executableNames);
        out += R"(,"generation_schema":)";
        out += QByteArray::number(family.generationSchema);
        out += R"(,"id":)";
        QuirnWire::appendQuoted(out, family.id);
        out += R"(,"model_selection_kinds":)";
        appendList(out, family.modelSelectionKinds);
        out += '}';
    }
    // Both the schema list here and the schema version at the end are fixed text, not taken from
    // the value. The second parse therefore depends on the parser accepting exactly these.
    out += R"(],"generation_schemas":[2,3],"preflight":)";
    if (value.preflight) {
        out += R"({"cli":)";
        QuirnWire::appendQuoted(out, value.preflight->cli);
        out += R"(,"executable_sha256":)";
        appendNullable(out, value.preflight->executableSHA256);
        out += R"(,"status":)";
        QuirnWire::appendQuoted(out, value.preflight->status);
        out += '}';
    } else {
        out += "null";
    }
    out += R"(,"schema_version":1})";
    return out;
}

// An admission is all or nothing: a verified one carries a non-empty version and four well-formed
// digests, any other has the status "unverified" and none of the five.
void checkAdmission(const QuirnGenerationAdmission& admission)
{
    // Pointers let both branches loop over the four optionals without copying them.
    const std::array<const std::optional<QString>*, 4> digests = {
        &admission.executableSHA256, &admission.recipeSHA256, &admission.parserSHA256, &admission.evidenceSHA256};
    if (admission.isVerified()) {
        check(admission.admittedVersion.has_value() && !admission.admittedVersion->isEmpty());
        for (const auto* digest : digests) {
            check(digest->has_value() && QuirnWire::isHash(**digest));
        }
    } else {
        check(admission.status == u"unverified");
        check(!admission.admittedVersion.has_value());
        for (const auto* digest : digests) {
            check(!digest->has_value());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        // Without a first byte there is no choice to make, and size - 1 below would wrap around.
        // Returning -1 asks libFuzzer to keep the input out of its corpus.
        return -1;
    }
    static const std::array<std::optional<QString>, 6> kProbes = {
        std::nullopt,           QStringLiteral("codex"), QStringLiteral("claude"),
        QStringLiteral("agy"),  QStringLiteral("grok"),  QStringLiteral("aider")};
    // The remainder by six picks the tool and the quotient, taken modulo three, the digest. A
    // first byte of 14 gives 14 % 6 = 2, "claude", and 14 / 6 = 2, kDigestB. Reordering kProbes
    // changes what existing corpus files test.
    const std::optional<QString>& probe = kProbes[data[0] % kProbes.size()];
    const int digestChoice = (data[0] / kProbes.size()) % 3;
    const std::optional<QString> expectedDigest =
        digestChoice == 0 ? std::nullopt : std::optional<QString>(digestChoice == 1 ? kDigestA : kDigestB);
    const QByteArrayView reply = fuzzBytes(data + 1, size - 1);

    const auto parsed = QuirnGenerationCapabilities::parse(reply, probe, expectedDigest);
    if (!parsed) {
        // A refusal has to be one of two errors: an invalid response, or a setup error saying the
        // runtime is invalid. Another setup error traps.
        if (const auto* protocol = std::get_if<QuirnProtocolError>(&parsed.error())) {
            check(protocol->kind() == QuirnProtocolError::Kind::InvalidResponse);
        } else {
            check(std::get<QuirnSetupError>(parsed.error()) == QuirnSetupError::RuntimeInvalid);
        }
        return 0;
    }
    check(reply.size() <= QuirnGenerationCapabilities::kReplyByteLimit);
    // These two hold the parser to refusing some requests whatever the reply says: a probe for an
    // unsupported tool, and an expected digest without a probe. A first byte of 6 makes the
    // latter, with no tool and kDigestA.
    check(!probe || QuirnGenerationFamily::isSupportedID(*probe));
    check(!expectedDigest || probe);

    QSet<QString> ids;
    // Together with the supported-ID check in the loop and the distinct count after it, this means
    // no supported family is missing or listed twice.
    check(parsed->families.size() == QuirnGenerationFamily::kSupportedIDs.size());
    for (const QuirnGenerationFamily& family : parsed->families) {
        check(QuirnGenerationFamily::isSupportedID(family.id));
        ids.insert(family.id);
        check(family.executableNames == QStringList{family.id});
        check(family.modelSelectionKinds.size() == 1);
        check(family.generationSchema == 2 || family.generationSchema == 3);
        checkAdmission(family.admission);
    }
    check(ids.size() == qsizetype(parsed->families.size()));

    // A preflight appears exactly when a tool was probed, which also makes reading *probe below
    // valid.
    check(parsed->preflight.has_value() == probe.has_value());
    if (parsed->preflight) {
        const QuirnGenerationPreflight& preflight = *parsed->preflight;
        check(preflight.cli == *probe);
        check(!preflight.executableSHA256 || QuirnWire::isHash(*preflight.executableSHA256));
        // Comparing the optionals makes an absent digest a mismatch. Together with the rule for
        // "missing" below, a reply with that status cannot be accepted while a digest is expected.
        check(!expectedDigest || preflight.executableSHA256 == expectedDigest);
        static const QStringList kStatuses = {QStringLiteral("compatible"), QStringLiteral("admission_unverified"),
                                              QStringLiteral("missing"), QStringLiteral("invalid_executable")};
        check(kStatuses.contains(preflight.status));
        check(preflight.status != u"missing" || !preflight.executableSHA256);
    }

    // The same probe and digest are passed again because acceptance depends on them. The values
    // are compared, not the bytes, so the input's own layout does not matter.
    const QByteArray again = encoded(*parsed);
    const auto reread = QuirnGenerationCapabilities::parse(again, probe, expectedDigest);
    check(reread.has_value() && *reread == *parsed);
    return 0;
}
