// Replays the fuzz target of the template parser over its seeds in the ordinary build.
#include "FuzzTargets.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, TemplateSeedsKeepEveryPromiseOfTheParser)
{
    test::replayFuzzSeeds(QStringLiteral("recipe-template"), &replayRecipeTemplateFuzz);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
