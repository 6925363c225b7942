// Replays the fuzz target of the session document over its seeds in the ordinary build.
#include "FuzzTargets.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, SessionEnvelopeSeedsReadBackAsWritten)
{
    test::replayFuzzSeeds(QStringLiteral("session-envelope"), &replayPromptSessionEnvelopeFuzz);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
