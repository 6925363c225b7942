// fuzz-corpus: session-envelope
// Fuzzes the reading of current-session.json: the byte bound, the exact
// integer guard, the document's decoding and the session's rules. A stored
// envelope that is read must be one the store can write again, and what it
// writes must be read as the same envelope and written as the same bytes.
#include "FuzzSupport.h"

#include "models/session/PromptSessionEnvelope.h"

namespace {

using namespace scrivlet;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes = fuzzBytes(data, size);
    const auto decoded = PromptSessionEnvelope::decode(bytes);
    if (!decoded) {
        return 0;
    }
    check(decoded->schemaVersion == PromptSessionEnvelope::kSchemaVersion);
    const auto bounded = decoded->boundedData();
    check(bounded.has_value());
    check(bounded->data.size() <= PromptSessionEnvelope::kMaximumBytes);
    // Within the bound nothing is evicted: the envelope is written whole.
    check(bounded->envelope == *decoded);

    const auto again = PromptSessionEnvelope::decode(bounded->data);
    check(again.has_value() && *again == *decoded);
    const auto rewritten = again->boundedData();
    check(rewritten.has_value() && rewritten->data == bounded->data);
    return 0;
}
