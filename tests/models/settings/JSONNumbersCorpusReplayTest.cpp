// Replays the fuzz target of the settings number scanner over its seeds in the ordinary build.
#define LLVMFuzzerTestOneInput replayJSONNumbersFuzzTarget
#include "../../../fuzz/JSONNumbersFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, NumberScannerSeedsFindWhatTheParserReads)
{
    test::replayFuzzSeeds(QStringLiteral("json-numbers"), &replayJSONNumbersFuzzTarget);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
