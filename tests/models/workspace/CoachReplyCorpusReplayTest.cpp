// Replays the fuzz target of the Coach reply over its seeds in the ordinary build.
#include "FuzzTargets.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, CoachReplySeedsReadBackAsWritten)
{
    test::replayFuzzSeeds(QStringLiteral("coach-reply"), &replayCoachReplyFuzz);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
