// What the Task Defaults screen shows for each task, and what its select and
// switch call, over the real Workspace state, registry and verdict log.
#include "services/workspace/defaults/TaskDefaultsScreenModel.h"

#include "services/workspace/WorkspaceScreenFixture.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::WorkspaceScreenTest;

const QString kClaudeTool = QStringLiteral("claude");
const QString kCodexTool = QStringLiteral("codex");
const QString kGeminiTool = QStringLiteral("gemini");

class TaskDefaultsScreenModelTest : public WorkspaceScreenTest {
protected:
    // Builds the rows afresh on each call and returns a copy, so a row shows the state at that
    // moment and has to be asked for again after a change. If the task has no row, the failure is
    // recorded and an empty row is returned, which lets the test go on to its other checks.
    TaskDefaultRow row(TaskKind task) const
    {
        for (const TaskDefaultRow& found : taskDefaultRows(*state)) {
            if (found.task == task) {
                return found;
            }
        }
        ADD_FAILURE() << "no row for " << rawValue(task).toStdString();
        return {};
    }

    // Writes a menu as one list of names with " *" after a selected entry, so that names, order
    // and selection are compared together. A second selected entry, or none, shows up as well.
    static QStringList menuNames(const TaskDefaultRow& row)
    {
        QStringList names;
        for (const TaskDefaultMenuEntry& entry : row.menu) {
            names << entry.name + (entry.isSelected ? QStringLiteral(" *") : QString());
        }
        return names;
    }

    // Puts the wins straight into the verdict log, with no Compare board involved, so it can be
    // called before or after the state is opened. Claude is the loser in each verdict, so the
    // winner should be another agent.
    void recordWins(TaskKind task, const QString& winner, int times)
    {
        for (int i = 0; i < times; ++i) {
            verdicts->recordVerdict(WorkspaceVerdict{
                .id = Uuid::generate(), .task = task, .winnerID = winner, .loserIDs = {kClaudeTool},
                .source = VerdictSource::Compare, .blind = false, .createdAt = clock.now()});
        }
    }
};

TEST_F(TaskDefaultsScreenModelTest, WithNothingSavedEveryTaskAsksEachTimeInTheListedOrder)
{
    open();
    const std::vector<TaskDefaultRow> rows = taskDefaultRows(*state);
    struct Expected {
        TaskKind task;
        const char* title;
        QString caption;
    };
    const std::vector<Expected> expected = {
        {TaskKind::Review, "Code review", QStringLiteral("PR diffs, review comments")},
        {TaskKind::Debugging, "Debugging", QStringLiteral("stack traces, race conditions, \u201cwhy is this failing\u201d")},
        {TaskKind::Writing, "Writing", QStringLiteral("docs, announcements, commit messages")},
        {TaskKind::Codegen, "Code generation", QStringLiteral("new functions, tests, scaffolding")},
        {TaskKind::Shell, "Shell one-liners", QStringLiteral("\u201cfind files larger than\u2026\u201d")},
        {TaskKind::Docs, "Explaining", QStringLiteral("unfamiliar code, errors, concepts")},
    };
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(rows[i].task, expected[i].task);
        EXPECT_EQ(rows[i].title, QString::fromUtf8(expected[i].title));
        EXPECT_EQ(rows[i].caption, expected[i].caption);
        // With nothing saved, the select shows the same words as the first menu entry, and that
        // entry carries the mark.
        EXPECT_EQ(rows[i].selectName, QStringLiteral("Ask each time"));
        EXPECT_EQ(rows[i].selectDotHex, std::nullopt) << "a muted dot";
        EXPECT_FALSE(rows[i].autoApply);
        EXPECT_FALSE(rows[i].menuOpen);
        EXPECT_EQ(rows[i].suggestionBadge, std::nullopt);
        EXPECT_EQ(rows[i].unavailableWarning, std::nullopt);
        EXPECT_EQ(menuNames(rows[i]), QStringList{QStringLiteral("Ask each time *")}) << "no tool is installed yet";
    }
}

TEST_F(TaskDefaultsScreenModelTest, ASavedDefaultIsShownAsStoredAndWarnedAboutOnceTheToolsWereChecked)
{
    // The saved values cover three kinds of id: a tool that gets installed below, one the
    // catalogue knows but that stays uninstalled, and one the catalogue does not know. Shell has
    // no entry and serves as the fourth case. Only writing has auto-apply on.
    preferences([](AppSettings& value) {
        value.workspaceTaskDefaults = QMap<QString, QString>{
            {QStringLiteral("review"), kCodexTool},
            {QStringLiteral("debugging"), kGeminiTool},
            {QStringLiteral("writing"), QStringLiteral("my-own-tool")},
        };
        value.workspaceTaskAutoApply = QMap<QString, bool>{{QStringLiteral("writing"), true}};
        value.workspaceActiveProviderID = kCodexTool;
    });
    // The tool named here is the active provider saved above, which stands in for a default that
    // cannot be used.
    const QString warning = QStringLiteral("Saved default unavailable. Auto-apply would use ") + nameOf(kCodexTool)
        + QStringLiteral(".");
    // Each case is checked twice, before and after the tools are known; the name, dot and switch
    // come from the saved settings and the catalogue and need no check of the tools.
    struct Case {
        const char* name;
        TaskKind task;
        QString selectName;
        bool catalogueDot;
        bool autoApply;
        QStringList menuBeforeCheck;
        std::optional<QString> warningAfterCheck;
        QStringList menuAfterCheck;
    };
    // When the saved tool is not in the menu, no entry is marked. A mark on "Ask each time" would
    // claim that nothing is saved.
    const QStringList noneMarked = {QStringLiteral("Ask each time"), nameOf(kClaudeTool), nameOf(kCodexTool)};
    // The id outside the catalogue is shown as it was typed and gets no dot colour, while gemini,
    // not installed either, still has its catalogue name and dot.
    const std::vector<Case> cases = {
        {"installed tool", TaskKind::Review, nameOf(kCodexTool), true, false, {QStringLiteral("Ask each time")},
         std::nullopt,
         {QStringLiteral("Ask each time"), nameOf(kClaudeTool), nameOf(kCodexTool) + QStringLiteral(" *")}},
        {"catalogue tool not installed", TaskKind::Debugging, nameOf(kGeminiTool), true, false,
         {QStringLiteral("Ask each time")}, warning, noneMarked},
        {"id the catalogue does not know", TaskKind::Writing, QStringLiteral("my-own-tool"), false, true,
         {QStringLiteral("Ask each time")}, warning, noneMarked},
        {"nothing saved", TaskKind::Shell, QStringLiteral("Ask each time"), false, false,
         {QStringLiteral("Ask each time *")}, std::nullopt,
         {QStringLiteral("Ask each time *"), nameOf(kClaudeTool), nameOf(kCodexTool)}},
    };

    open();
    // Until the first check, a tool that has not been found cannot be told from one that is
    // missing. That is why the rows below carry no warnings and their menus list no tools.
    ASSERT_TRUE(state->providerCheckNotice()) << "the tools are not checked yet";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskDefaultRow before = row(c.task);
        EXPECT_EQ(before.selectName, c.selectName);
        EXPECT_EQ(before.selectDotHex.has_value(), c.catalogueDot);
        EXPECT_EQ(before.autoApply, c.autoApply);
        EXPECT_EQ(before.unavailableWarning, std::nullopt) << "no warning before the first check";
        EXPECT_EQ(menuNames(before), c.menuBeforeCheck);
    }

    // This counts as the first check. The open state takes it up by itself, so the rows are simply
    // read again.
    install({kClaudeTool, kCodexTool});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskDefaultRow after = row(c.task);
        EXPECT_EQ(after.selectName, c.selectName) << "never dropped or rewritten";
        EXPECT_EQ(after.unavailableWarning, c.warningAfterCheck);
        EXPECT_EQ(menuNames(after), c.menuAfterCheck);
    }
    // The warning does not depend on the switch.
    state->taskDefaults().toggleAutoApply(TaskKind::Debugging);
    // Auto-apply was off for debugging when the warning first appeared, and the same text must
    // remain now that it is on.
    EXPECT_EQ(row(TaskKind::Debugging).unavailableWarning, warning);
}

TEST_F(TaskDefaultsScreenModelTest, TheSuggestionBadgeSitsOnItsOneTaskAndGoesWithTheSuggestion)
{
    // Five wins in one task are enough for a suggestion here.
    recordWins(TaskKind::Codegen, kGeminiTool, 5);
    open();
    install({kClaudeTool, kGeminiTool});
    // Goes through the rows of all tasks, so a badge on a wrong row would fail too.
    for (const TaskDefaultRow& shown : taskDefaultRows(*state)) {
        SCOPED_TRACE(rawValue(shown.task).toStdString());
        EXPECT_EQ(shown.suggestionBadge, shown.task == TaskKind::Codegen
                                             ? std::optional(QStringLiteral("\u25c6 suggested: ") + nameOf(kGeminiTool))
                                             : std::nullopt);
    }
    // Once the suggested tool is the task's default there is nothing left to suggest, and the
    // badge goes.
    state->taskDefaults().setDefault(TaskKind::Codegen, kGeminiTool);
    EXPECT_EQ(row(TaskKind::Codegen).suggestionBadge, std::nullopt);

    // A leader outside the catalogue is named by its id.
    recordWins(TaskKind::Shell, QStringLiteral("my-own-tool"), 6);
    EXPECT_EQ(row(TaskKind::Shell).suggestionBadge, QStringLiteral("\u25c6 suggested: my-own-tool"));
}

TEST_F(TaskDefaultsScreenModelTest, TheSelectOpensClosesAndMovesTheOneMenuAndTheSwitchFlipsOnlyOnAChange)
{
    open();
    std::vector<std::optional<TaskKind>> notified;
    // Reads the open menu from inside the signal, which shows that the new value is already in
    // place when listeners are told.
    QObject::connect(&state->taskDefaults(), &TaskDefaultsState::changed, [&](TaskDefaultsState::Field field) {
        if (field == TaskDefaultsState::Field::OpenDefaultMenu) {
            notified.push_back(state->taskDefaults().openDefaultMenu());
        }
    });
    using TaskDefaultsScreenActions::toggleMenu;
    toggleMenu(state->taskDefaults(), TaskKind::Writing);
    // Opening Shell's menu while Writing's is open moves the one open menu in a single step:
    // listeners hear Shell, with no separate closing before it.
    toggleMenu(state->taskDefaults(), TaskKind::Shell);
    EXPECT_FALSE(row(TaskKind::Writing).menuOpen);
    EXPECT_TRUE(row(TaskKind::Shell).menuOpen);
    toggleMenu(state->taskDefaults(), TaskKind::Shell);
    // The menu is already closed by the toggle before, so this call changes nothing and must not
    // notify.
    state->taskDefaults().setOpenDefaultMenu(std::nullopt);
    EXPECT_EQ(notified, (std::vector<std::optional<TaskKind>>{TaskKind::Writing, TaskKind::Shell, std::nullopt}))
        << "only real changes notify";

    struct Write {
        bool value;
        bool storedAfter;
        int toasts;
    };
    // The toast counts add up over the rows. Writing false to a switch that is off gives none, the
    // first true gives one, the repeated true leaves it at one, and the last false makes two.
    const std::vector<Write> writes = {{false, false, 0}, {true, true, 1}, {true, true, 1}, {false, false, 2}};
    toasts.clear();
    for (const Write& write : writes) {
        // Takes the wanted value, whereas the state itself offers a toggle. A repeated write must
        // therefore be recognised, or the second true would turn the switch off again.
        TaskDefaultsScreenActions::writeAutoApply(state->taskDefaults(), TaskKind::Docs, write.value);
        EXPECT_EQ(row(TaskKind::Docs).autoApply, write.storedAfter);
        EXPECT_EQ(toasts.size(), write.toasts);
    }
    EXPECT_EQ(toasts.last(), QStringLiteral("Explaining auto-apply off \u00b7 applied for this session \u00b7 saving\u2026"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
