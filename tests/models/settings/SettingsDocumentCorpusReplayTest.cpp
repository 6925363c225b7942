// Replays the fuzz target of the settings document over its seeds in the ordinary build.
#define LLVMFuzzerTestOneInput replaySettingsDocumentFuzzTarget
#include "../../../fuzz/SettingsDocumentFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(FuzzCorpusReplay, SettingsDocumentSeedsReadBackAsWritten)
{
    test::replayFuzzSeeds(QStringLiteral("settings-document"), &replaySettingsDocumentFuzzTarget);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
