// fuzz-corpus: draft-envelope
// Fuzzes the reading of local-prompt-draft.json: the byte bound, the exact
// integer guard, the schema version, the document's decoding and the draft's
// rules. A stored envelope that is read must be one the store can write
// again, and what it writes must be read as the same envelope and written as
// the same bytes.
#include "FuzzSupport.h"

#include "models/session/LocalPromptDraft.h"

namespace {

using namespace scrivlet;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes = fuzzBytes(data, size);
    const auto decoded = LocalPromptDraftEnvelope::decode(bytes);
    if (!decoded) {
        return 0;
    }
    check(decoded->schemaVersion == LocalPromptDraftEnvelope::kSchemaVersion);
    const auto written = decoded->boundedData();
    check(written.has_value());
    check(written->size() <= LocalPromptDraftEnvelope::kMaximumBytes);

    const auto again = LocalPromptDraftEnvelope::decode(*written);
    check(again.has_value() && *again == *decoded);
    const auto rewritten = again->boundedData();
    check(rewritten.has_value() && *rewritten == *written);
    return 0;
}
