// Replays the fuzz target of the local draft document over its seeds in the ordinary build.
#include "FuzzTargets.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, DraftEnvelopeSeedsReadBackAsWritten)
{
    test::replayFuzzSeeds(QStringLiteral("draft-envelope"), &replayLocalPromptDraftEnvelopeFuzz);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
