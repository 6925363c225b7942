// Replays the fuzz target of the capability reply over its seeds in the ordinary build.
#include "FuzzTargets.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, CapabilityReplySeedsKeepEveryPromiseOfTheParser)
{
    test::replayFuzzSeeds(QStringLiteral("capability-reply"), &replayQuirnCapabilityReplyFuzz);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
