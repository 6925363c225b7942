// Replays the fuzz target of the Coach reply over its seeds in the ordinary build.
#define LLVMFuzzerTestOneInput replayCoachReplyFuzzTarget
#include "../../../fuzz/CoachReplyFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, CoachReplySeedsReadBackAsWritten)
{
    test::replayFuzzSeeds(QStringLiteral("coach-reply"), &replayCoachReplyFuzzTarget);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
