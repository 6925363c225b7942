// What a view reads of the Workspace's state objects is noted for a
// recording: the getters note their own field, and a derived value the
// fields it is worked out from.
#include "foundation/Observed.h"
#include "services/workspace/WorkspaceScreenFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;

class WorkspaceStateReadsTest : public WorkspaceScreenTest {
protected:
    // Runs `read` while an ObservedReads is alive and returns the names of the fields it noted.
    // The names are sorted, so the order in which a getter reads its fields does not matter, but
    // an expected list has to be written in ascending order.
    QStringList readsOf(const std::function<void()>& read) const
    {
        ObservedReads reads;
        read();
        QStringList names;
        for (const ObservedReads::Read& each : reads.reads()) {
            names << ObservedReads::name(each);
        }
        names.sort();
        return names;
    }
};

TEST_F(WorkspaceStateReadsTest, EachValueAViewShowsNotesTheFieldsItIsWorkedOutFrom)
{
    install({u"claude"_s, u"codex"_s});
    WorkspaceState& workspace = open();
    // The prompt is a debugging task whose default applies itself.
    workspace.taskDefaults().setDefault(TaskKind::Debugging, u"codex"_s);
    // With a default that applies itself, the agent of the next Run depends on the prompt's task
    // as well as on the selected provider. That case therefore lists four fields, the session
    // among them.
    workspace.taskDefaults().toggleAutoApply(TaskKind::Debugging);
    struct Case {
        const char* value;
        std::function<void()> read;
        QStringList fields;
    };
    // The lambdas throw their values away, since only the reads count. Several cases cross
    // objects: the Run's results are asked of the requests object but depend on RunState and on
    // the session.
    const Case cases[] = {
        {"the prompt", [&] { workspace.prompt(); }, {u"WorkspaceState::Session"_s}},
        {"a Run running", [&] { workspace.run().isRunning(); }, {u"RunState::RunPhase"_s}},
        {"the agent of the next Run", [&] { workspace.run().effectiveRunProvider(); },
         {u"RunState::SelectedProviderID"_s, u"TaskDefaultsState::TaskAutoApply"_s,
          u"TaskDefaultsState::TaskDefaults"_s, u"WorkspaceState::Session"_s}},
        {"the Run's results", [&] { workspace.requests().visibleResults(SessionAction::Run); },
         {u"RunState::RunResultID"_s, u"WorkspaceState::Session"_s}},
        {"an Improve candidate", [&] { workspace.improve().improvementCandidate(); },
         {u"ImproveState::ImproveRequestID"_s, u"WorkspaceState::Session"_s}},
        {"the Workshop's score", [&] { workspace.workshop().workshopScore(); },
         {u"WorkshopState::AppliedSuggestionIDs"_s, u"WorkshopState::CoachBaselineScore"_s,
          u"WorkshopState::CoachSuggestions"_s}},
        {"a failed test slot", [&] { workspace.splitTests().testFailed(); },
         {u"SplitTestsState::TestOutcomeA"_s, u"SplitTestsState::TestOutcomeB"_s}},
        {"the highlighted lines", [&] { workspace.compare().distinctiveLines(u"claude"_s); },
         {u"CompareState::CompareDiffEnabled"_s, u"CompareState::CompareOutcomes"_s}},
        {"an open local prompt", [&] { workspace.localPrompt().hasActiveLocalPrompt(); },
         {u"LocalPromptState::LocalPromptOpen"_s, u"LocalPromptState::LocalPromptPresentation"_s,
          u"LocalPromptState::LocalPromptSheetDismissingID"_s}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.value);
        // The whole lists are compared, so a field that is no longer read fails the case just as
        // an extra one does. Each call makes its own recording, so nothing carries over between
        // cases.
        EXPECT_EQ(readsOf(each.read), each.fields);
    }
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
