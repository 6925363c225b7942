// Replays the fuzz target of the runtime manifest over its seeds in the ordinary build.
#include "FuzzTargets.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, RuntimeManifestSeedsKeepEveryPromiseOfTheCheck)
{
    test::replayFuzzSeeds(QStringLiteral("runtime-manifest"), &replayQuirnRuntimeManifestFuzz);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
