// Replays the fuzz target of the settings number scanner over its seeds in the ordinary build.
#include "FuzzTargets.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, NumberScannerSeedsFindWhatTheParserReads)
{
    test::replayFuzzSeeds(QStringLiteral("json-numbers"), &replayJSONNumbersFuzz);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
