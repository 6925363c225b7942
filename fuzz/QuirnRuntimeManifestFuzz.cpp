// fuzz-corpus: runtime-manifest
// Fuzzes the check of the bundled runtime's manifest. A refusal is a
// protocol error (a wrong type or key set) or RuntimeInvalid, nothing else;
// an accepted manifest is one JSON value the runtime's reader accepts, and
// the verdict is the value's, not its spelling: written back compactly with
// members in key order it is accepted again.
#include "FuzzSupport.h"

#include "models/runtime/QuirnRuntimeManifest.h"

namespace {

using namespace scrivlet;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes = fuzzBytes(data, size);
    const auto verdict = QuirnRuntimeManifest::validate(bytes);
    if (!verdict) {
        if (const auto* protocol = std::get_if<QuirnProtocolError>(&verdict.error())) {
            check(protocol->kind() == QuirnProtocolError::Kind::InvalidResponse);
        } else {
            check(std::get<QuirnSetupError>(verdict.error()) == QuirnSetupError::RuntimeInvalid);
        }
        return 0;
    }
    check(bytes.size() <= QuirnRuntimeManifest::kByteLimit);
    const auto document = QuirnJSONParser(bytes).parse();
    check(document.has_value());
    const QByteArray written = writtenQuirnJSON(*document);
    if (written.size() <= QuirnRuntimeManifest::kByteLimit) {
        check(QuirnRuntimeManifest::validate(written).has_value());
    }
    return 0;
}
