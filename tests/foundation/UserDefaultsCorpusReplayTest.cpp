// Replays the fuzz target of the user-defaults file over its seeds in the ordinary build.
#include "FuzzTargets.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, UserDefaultsSeedsReadBackAsWritten)
{
    test::replayFuzzSeeds(QStringLiteral("user-defaults"), &replayUserDefaultsFuzz);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
