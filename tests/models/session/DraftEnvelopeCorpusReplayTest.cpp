// Replays the fuzz target of the local draft document over its seeds in the ordinary build.
#define LLVMFuzzerTestOneInput replayLocalPromptDraftEnvelopeFuzzTarget
#include "../../../fuzz/LocalPromptDraftEnvelopeFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, DraftEnvelopeSeedsReadBackAsWritten)
{
    test::replayFuzzSeeds(QStringLiteral("draft-envelope"), &replayLocalPromptDraftEnvelopeFuzzTarget);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
