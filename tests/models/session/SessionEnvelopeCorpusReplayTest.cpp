// Replays the fuzz target of the session document over its seeds in the ordinary build.
#define LLVMFuzzerTestOneInput replayPromptSessionEnvelopeFuzzTarget
#include "../../../fuzz/PromptSessionEnvelopeFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, SessionEnvelopeSeedsReadBackAsWritten)
{
    test::replayFuzzSeeds(QStringLiteral("session-envelope"), &replayPromptSessionEnvelopeFuzzTarget);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
