// Replays the fuzz target of the settings document over its seeds in the ordinary build.
#include "FuzzTargets.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, SettingsDocumentSeedsReadBackAsWritten)
{
    test::replayFuzzSeeds(QStringLiteral("settings-document"), &replaySettingsDocumentFuzz);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
