// Replays the fuzz target of the version probe output over its seeds in the ordinary build.
#include "FuzzTargets.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, VersionOutputSeedsGiveTheLabelsTheyShould)
{
    test::replayFuzzSeeds(QStringLiteral("version-probe"), &replayVersionProbeFuzz);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
