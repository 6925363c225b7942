/*
 * Follows changes to task defaults, auto-apply and the active agent from the Workspace state into
 * the stored settings and the toasts that report them. A change takes effect in the session at
 * once and its write to disk comes later, so tests read the settings straight after a change and
 * call settle only where the outcome of the write matters. Suggestions arise from wins in the
 * verdict log and turn into a default when accepted. Tests that need a failing disk replace the
 * settings store before they open a state over it.
 */
#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/run/RunState.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using test::WorkspaceScreenTest;

const QString kClaude = QStringLiteral("claude");
const QString kCodex = QStringLiteral("codex");
const QString kGemini = QStringLiteral("gemini");

class WorkspaceDefaultsScreenTest : public WorkspaceScreenTest {
protected:
    // Records wins of one agent over another directly in the log. Each verdict gets its own id,
    // and the fields not set here keep their defaults.
    void recordVerdicts(TaskKind task, const QString& winner, int times, const QString& loser)
    {
        for (int i = 0; i < times; ++i) {
            WorkspaceVerdict verdict;
            verdict.id = Uuid::generate();
            verdict.task = task;
            verdict.winnerID = winner;
            verdict.loserIDs = {loser};
            verdict.createdAt = clock.now();
            verdicts->recordVerdict(verdict);
        }
    }

    const AppSettings& stored() const { return settings->settings(); }

    // Lets the settings reach their file (or fail to).
    void settle()
    {
        // The stores in the tests that call this wait 500ms on the scheduler before writing, so
        // one second is enough to begin the write. The event loop then runs until the store leaves
        // Saving, whether the write worked or not.
        scheduler.advance(1s);
        // A failing ASSERT returns from this helper only, and the calling test carries on.
        ASSERT_TRUE(test::runEventLoopUntil(
            [&] { return settings->storageHealth().state().kind() != StorageHealth::State::Kind::Saving; }, 5s));
    }
};

TEST_F(WorkspaceDefaultsScreenTest, EveryChangeRewritesBothDictionariesWholeAndSaysSo)
{
    // "bogus" is not the key of any task. It has to vanish with the first change, because the
    // dictionary is written anew from the known tasks, while the valid review entry survives every
    // step.
    preferences([](AppSettings& value) {
        value.workspaceTaskDefaults = QMap<QString, QString>{{QStringLiteral("bogus"), kGemini}};
        value.workspaceTaskAutoApply = QMap<QString, bool>{{QStringLiteral("review"), true}};
    });
    WorkspaceState& workspace = open();
    const QString saving = QStringLiteral(" \u00b7 applied for this session \u00b7 saving\u2026");

    struct Step {
        const char* name;
        std::function<void()> act;
        QMap<QString, QString> defaults;
        QMap<QString, bool> autoApply;
        QString toast;
    };
    // The steps build on one another, and each expects both dictionaries whole. A task without an
    // auto-apply entry counts as off, so its first toggle stores true. The second stores false and
    // keeps the key. Clearing a default removes its key but leaves the auto-apply entry of that
    // task alone.
    const std::vector<Step> steps = {
        {"set", [&] { workspace.taskDefaults().setDefault(TaskKind::Debugging, kCodex); },
         {{QStringLiteral("debugging"), kCodex}}, {{QStringLiteral("review"), true}},
         QStringLiteral("Debugging default \u2192 ") + nameOf(kCodex) + saving},
        {"toggle a task without an entry", [&] { workspace.taskDefaults().toggleAutoApply(TaskKind::Debugging); },
         {{QStringLiteral("debugging"), kCodex}}, {{QStringLiteral("review"), true}, {QStringLiteral("debugging"), true}},
         QStringLiteral("Debugging auto-apply on") + saving},
        {"toggle again", [&] { workspace.taskDefaults().toggleAutoApply(TaskKind::Debugging); },
         {{QStringLiteral("debugging"), kCodex}}, {{QStringLiteral("review"), true}, {QStringLiteral("debugging"), false}},
         QStringLiteral("Debugging auto-apply off") + saving},
        {"unknown agent is kept", [&] { workspace.taskDefaults().setDefault(TaskKind::Shell, QStringLiteral("mystery")); },
         {{QStringLiteral("debugging"), kCodex}, {QStringLiteral("shell"), QStringLiteral("mystery")}},
         {{QStringLiteral("review"), true}, {QStringLiteral("debugging"), false}},
         QStringLiteral("Shell one-liners default cleared") + saving},
        {"clear keeps auto-apply", [&] { workspace.taskDefaults().setDefault(TaskKind::Debugging, std::nullopt); },
         {{QStringLiteral("shell"), QStringLiteral("mystery")}},
         {{QStringLiteral("review"), true}, {QStringLiteral("debugging"), false}},
         QStringLiteral("Debugging default cleared") + saving},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        toasts.clear();
        // The toasts are emptied just before each step, so each step must raise exactly one.
        step.act();
        EXPECT_EQ(stored().workspaceTaskDefaults, step.defaults);
        EXPECT_EQ(stored().workspaceTaskAutoApply, step.autoApply);
        EXPECT_EQ(toasts, QStringList{step.toast});
    }
    // What Run reads follows at once.
    EXPECT_EQ(workspace.taskDefaults().taskAutoApply().at(TaskKind::Debugging), false);
    // A cleared default is absent from the map, not present with an empty value.
    EXPECT_FALSE(workspace.taskDefaults().taskDefaults().contains(TaskKind::Debugging));
}

TEST_F(WorkspaceDefaultsScreenTest, AFailedSettingsSaveKeepsTheChangeAndSaysItWasNotSaved)
{
    auto files = SettingsStore::FileOperations::live();
    // Only writing is replaced and always fails; the other file operations remain the live ones.
    files.write = [](const QByteArray&, const QString&) -> std::expected<void, SettingsStore::FileOperations::Error> {
        return std::unexpected(StorageIssueError{StorageIssue{StorageIssue::Operation::Write, StorageIssue::Reason::WriteFailed}});
    };
    settings = std::make_unique<SettingsStore>(home.filePath(QStringLiteral("settings.json")), files, 500ms, &scheduler);
    WorkspaceState& workspace = open();
    // This first change is there to make the store try a write and fail, before the changes whose
    // toasts are compared.
    workspace.taskDefaults().setDefault(TaskKind::Review, kCodex);
    settle();
    // The wording below depends on the store having failed already, so the test stops here if it
    // has not.
    ASSERT_EQ(settings->storageHealth().state().kind(), StorageHealth::State::Kind::Failed);
    toasts.clear();
    // With a failure on record, new changes are announced as not saved at once, without passing
    // through the saving text.
    workspace.run().makeActive(kGemini);
    workspace.taskDefaults().toggleAutoApply(TaskKind::Review);
    const QString failed = QStringLiteral(" · applied for this session · some changes were not saved");
    EXPECT_EQ(toasts, QStringList({nameOf(kGemini) + QStringLiteral(" active fallback") + failed,
                                   QStringLiteral("Code review auto-apply on") + failed}));
    // The failed write does not roll anything back: the active agent and the default set before
    // the failure both hold for the session.
    EXPECT_EQ(workspace.run().activeProviderID(), kGemini);
    EXPECT_EQ(workspace.taskDefaults().taskDefaults().at(TaskKind::Review), kCodex);
}

TEST_F(WorkspaceDefaultsScreenTest, APreferenceToastSavingAtFirstTellsWhereTheSettingsEndedUp)
{
    struct Case {
        const char* name;
        bool writes;
        QString settled;
    };
    // The settled text replaces the whole saving ending. A successful write therefore also loses
    // the words "applied for this session".
    const std::vector<Case> cases = {
        {"written", true, QStringLiteral(" \u00b7 saved")},
        {"refused by the disk", false,
         QStringLiteral(" \u00b7 applied for this session \u00b7 some changes were not saved")},
    };
    const QString saving = QStringLiteral(" \u00b7 applied for this session \u00b7 saving\u2026");
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The state from the previous row is dropped before the settings store it was opened over
        // is replaced.
        state.reset();
        auto files = SettingsStore::FileOperations::live();
        if (!row.writes) {
            files.write = [](const QByteArray&, const QString&)
                -> std::expected<void, SettingsStore::FileOperations::Error> {
                return std::unexpected(
                    StorageIssueError{StorageIssue{StorageIssue::Operation::Write, StorageIssue::Reason::WriteFailed}});
            };
        }
        settings =
            std::make_unique<SettingsStore>(home.filePath(QStringLiteral("settings.json")), files, 500ms, &scheduler);
        WorkspaceState& workspace = open();
        toasts.clear();
        // Both changes are made before the delayed write has run, so both toasts first say saving,
        // and the second takes the place of the first on screen.
        workspace.run().makeActive(kGemini);
        workspace.taskDefaults().toggleAutoApply(TaskKind::Review);
        // The settings file is shared by the cases, so the switch may have gone either way.
        const QString change = QStringLiteral("Code review auto-apply ")
            + (workspace.taskDefaults().taskAutoApply().at(TaskKind::Review) ? QStringLiteral("on") : QStringLiteral("off"));
        // Read before settle, because settling rewrites the last entry.
        EXPECT_EQ(toasts, QStringList({nameOf(kGemini) + QStringLiteral(" active fallback") + saving, change + saving}));
        settle();
        // Only the toast still up is worded again; the one it replaced has gone.
        EXPECT_EQ(toasts, QStringList({nameOf(kGemini) + QStringLiteral(" active fallback") + saving,
                                       change + row.settled}));
    }
}

TEST_F(WorkspaceDefaultsScreenTest, MakingAnAgentActiveChoosesItForThePromptAndIgnoresUnknownIDs)
{
    WorkspaceState& workspace = open();
    // An unknown id is ignored without a toast, and claude stays the active agent.
    workspace.run().makeActive(QStringLiteral("not-a-tool"));
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_EQ(workspace.run().activeProviderID(), kClaude);

    // One call sets the stored fallback and the agent chosen for the current prompt, and leaves
    // the provider menu closed.
    workspace.run().makeActive(kCodex);
    EXPECT_EQ(workspace.run().activeProviderID(), kCodex);
    EXPECT_EQ(stored().workspaceActiveProviderID, kCodex);
    EXPECT_EQ(workspace.run().selectedProviderID(), kCodex);
    EXPECT_FALSE(workspace.run().providerMenuOpen());
}

TEST_F(WorkspaceDefaultsScreenTest, TheSuggestionSkipsCurrentDefaultsAndForgetsOnlyTheDismissedOne)
{
    // Two tasks qualify with five wins each, and review is the one offered first.
    recordVerdicts(TaskKind::Review, kCodex, 5, kClaude);
    recordVerdicts(TaskKind::Writing, kGemini, 5, kClaude);
    WorkspaceState& workspace = open();
    ASSERT_TRUE(workspace.taskDefaults().currentSuggestion());
    EXPECT_EQ(workspace.taskDefaults().currentSuggestion()->task, TaskKind::Review);
    EXPECT_EQ(workspace.taskDefaults().currentSuggestion()->providerID, kCodex);

    workspace.taskDefaults().dismissSuggestion();
    // The key joins task and agent, so a dismissal covers this pair and not every later suggestion
    // for review.
    EXPECT_EQ(workspace.taskDefaults().dismissedSuggestionKey(), QStringLiteral("review:codex"));
    // Writing also qualifies at this point, but a dismissed suggestion is not followed by the next
    // one in line.
    EXPECT_EQ(workspace.taskDefaults().currentSuggestion(), std::nullopt) << "only one suggestion is offered at a time";

    // Another leader for review is a new suggestion.
    recordVerdicts(TaskKind::Review, kGemini, 25, kCodex);
    // Gemini now leads review with 25 wins to codex's 5. The pair is no longer the dismissed one,
    // so a suggestion appears again.
    ASSERT_TRUE(workspace.taskDefaults().currentSuggestion());
    EXPECT_EQ(workspace.taskDefaults().currentSuggestion()->providerID, kGemini);

    // With gemini as the default for review, that task drops out of the search, and the suggestion
    // for writing gets its turn.
    workspace.taskDefaults().setDefault(TaskKind::Review, kGemini);
    ASSERT_TRUE(workspace.taskDefaults().currentSuggestion());
    EXPECT_EQ(workspace.taskDefaults().currentSuggestion()->task, TaskKind::Writing) << "a current default is never suggested";
}

TEST_F(WorkspaceDefaultsScreenTest, AcceptingASuggestionSetsTheDefaultWithAutoApplyAndShowsTheDefaults)
{
    recordVerdicts(TaskKind::Docs, kGemini, 5, kClaude);
    // Accepting must end on the Defaults screen both when it has to switch there and when that
    // screen is already shown.
    for (const WorkspaceScreen shownFirst : {WorkspaceScreen::Insights, WorkspaceScreen::Defaults}) {
        SCOPED_TRACE(label(shownFirst).toStdString());
        WorkspaceState& workspace = open();
        workspace.setScreen(shownFirst);
        toasts.clear();
        // One call sets the default, turns auto-apply on and changes the screen, and it must
        // report all this in a single toast.
        workspace.taskDefaults().acceptSuggestion();
        EXPECT_EQ(workspace.screen(), WorkspaceScreen::Defaults);
        EXPECT_EQ(workspace.taskDefaults().taskDefaults().at(TaskKind::Docs), kGemini);
        EXPECT_TRUE(workspace.taskDefaults().taskAutoApply().at(TaskKind::Docs));
        EXPECT_EQ(stored().workspaceTaskDefaults->value(QStringLiteral("docs")), kGemini);
        EXPECT_EQ(stored().workspaceTaskAutoApply->value(QStringLiteral("docs")), true);
        // Guards the access to the first toast below.
        ASSERT_EQ(toasts.size(), 1);
        // Only the start is compared; what follows tells how far the settings were saved.
        EXPECT_TRUE(toasts[0].startsWith(QStringLiteral("Explaining default → ") + nameOf(kGemini)
                                         + QStringLiteral(" · auto-apply on · ")));
        EXPECT_EQ(workspace.taskDefaults().currentSuggestion(), std::nullopt);
        // Removes both dictionaries for the second pass. The wins stay in the log, but with gemini
        // still the default for docs there would be no suggestion left to accept.
        preferences([](AppSettings& value) {
            value.workspaceTaskDefaults.reset();
            value.workspaceTaskAutoApply.reset();
        });
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
