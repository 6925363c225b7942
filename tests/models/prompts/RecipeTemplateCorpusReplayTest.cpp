// Replays the fuzz target of the template parser over its seeds in the ordinary build.
#define LLVMFuzzerTestOneInput replayRecipeTemplateFuzzTarget
#include "../../../fuzz/RecipeTemplateFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, TemplateSeedsKeepEveryPromiseOfTheParser)
{
    test::replayFuzzSeeds(QStringLiteral("recipe-template"), &replayRecipeTemplateFuzzTarget);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
