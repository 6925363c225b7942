// Replays the fuzz target of the user-defaults file over its seeds in the ordinary build.
#define LLVMFuzzerTestOneInput replayUserDefaultsFuzzTarget
#include "../../fuzz/UserDefaultsFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, UserDefaultsSeedsReadBackAsWritten)
{
    test::replayFuzzSeeds(QStringLiteral("user-defaults"), &replayUserDefaultsFuzzTarget);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
