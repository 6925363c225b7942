// Replays the fuzz target of the single-instance request over its seeds in the ordinary build.
#include "FuzzTargets.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, ShowRequestSeedsAreFramedAlikeHoweverSplit)
{
    test::replayFuzzSeeds(QStringLiteral("show-request"), &replayShowRequestFuzz);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
