// The Workspace sidebar over a real Workspace state: what it names follows
// every field it shows.
#include "views/workspace/WorkspaceSidebar.h"

#include "components/KitText.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "services/workspace/run/RunState.h"
#include "views/workspace/WorkspaceFollowChecks.h"
#include "views/workspace/WorkspaceScreenViewFixture.h"

#include <gtest/gtest.h>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;

const QString kClaude = u"claude"_s;
const QString kCodex = u"codex"_s;

class WorkspaceSidebarTest : public WorkspaceScreenViewTest<> {
protected:
    WorkspaceSidebar& show()
    {
        // The sidebar goes before the Workspace it shows.
        window.reset();
        settle();
        // The active agent and the task defaults start afresh.
        preferences([](AppSettings& value) { value = AppSettings(); });
        install({kClaude, kCodex});
        open();
        sidebar = &showScreen([this] { return new WorkspaceSidebar(*state); }, Appearance::Light, QSize(200, 640));
        settle();
        return *sidebar;
    }

    void editPrompt(const QString& text)
    {
        PromptSession edited = *state->session();
        ASSERT_TRUE(edited.edit(text, clock.now()));
        WorkspaceStateTesting::commit(*state, std::move(edited));
    }

    WorkspaceSidebar* sidebar = nullptr;
};

TEST_F(WorkspaceSidebarTest, TheNextRunCardNamesTheAgentThatATaskDefaultNowChooses)
{
    WorkspaceSidebar& view = show();
    ASSERT_EQ(state->run().inferredTask(), TaskKind::Debugging);
    EXPECT_EQ(view.nextRunCard()->providerName()->text(), Provider::byID(kClaude)->name);

    // As Task Defaults does: a default for the prompt's task, applied automatically.
    state->taskDefaults().setDefault(TaskKind::Debugging, kCodex);
    state->taskDefaults().toggleAutoApply(TaskKind::Debugging);
    settle();
    EXPECT_EQ(view.nextRunCard()->providerName()->text(), Provider::byID(kCodex)->name);
}

TEST_F(WorkspaceSidebarTest, FollowsEachFieldItShows)
{
    const auto codexForDebugging = [this] { state->taskDefaults().setDefault(TaskKind::Debugging, kCodex); };
    const QList<FieldChange> changes{
        {{u"WorkspaceState::Screen"_s}, {}, [this] { state->setScreen(WorkspaceScreen::Compare); }},
        // The prompt's task chooses the default; a blank prompt has none.
        {{u"WorkspaceState::Session"_s},
         [&] {
             codexForDebugging();
             state->taskDefaults().toggleAutoApply(TaskKind::Debugging);
         },
         [this] { editPrompt(u" "_s); }},
        {{u"RunState::ActiveProviderID"_s}, {}, [this] { state->run().makeActive(kCodex); }},
        {{u"RunState::SelectedProviderID"_s}, {}, [this] { state->run().selectProvider(kCodex); }},
        {{u"TaskDefaultsState::TaskDefaults"_s}, [this] { state->taskDefaults().toggleAutoApply(TaskKind::Debugging); },
         codexForDebugging},
        {{u"TaskDefaultsState::TaskAutoApply"_s}, codexForDebugging,
         [this] { state->taskDefaults().toggleAutoApply(TaskKind::Debugging); }},
    };
    expectFollowsEachField(
        [this] {
            WorkspaceSidebar& view = show();
            return ShownView{&view, {&view.redraw()}};
        },
        changes);
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
