/*
 * Checks what an agent picker shows: its list of entries, the index of the selected one, and its
 * help text. The tests fill in the public fields directly and then read the results, which follow
 * from the targets, the selected id, the hint and the reason for unavailability.
 */
#include "models/palette/AgentPickerChoices.h"
#include "services/jobs/ImprovementJobCoordinatorTesting.h"

#include <gtest/gtest.h>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Item = AgentPickerChoices::Item;

// Each row lists the full expected entries in order: the placeholder, then a stale choice if there
// is one, then the targets as the caller ordered them.
TEST(AgentPickerChoicesTest, ItemsKeepAStaleChoiceVisibleAndNameEachTargetsModel)
{
    const ImprovementTarget claude = runtimeTarget(QStringLiteral("Claude"), QStringLiteral("claude-opus-4-1"));
    const ImprovementTarget codex = makeTarget(QStringLiteral("Codex"));
    // This id belongs to no target in the table, so selecting it stands for a choice whose target
    // has since gone.
    const Uuid removed = Uuid::generate();
    const Item choose{QStringLiteral("Choose an agent"), std::nullopt};
    const Item claudeItem{QStringLiteral("Claude \u00B7 claude-opus-4-1"), claude.id};
    // A model label equal to the name is not repeated.
    const Item codexItem{QStringLiteral("Codex"), codex.id};
    // A target that waits for agent setup says so, as Improve will.
    ImprovementTarget waiting = makeTarget(QStringLiteral("Claude Code"));
    waiting.configuration.requiresAgentSetup = true;
    const Item waitingItem{QStringLiteral("Claude Code \u2014 not set up"), waiting.id};

    struct Case {
        const char* name;
        QList<ImprovementTarget> targets;
        std::optional<Uuid> selected;
        std::optional<QString> reason;
        std::vector<Item> items;
        // Counts the placeholder at 0. With targets {claude, codex} and codex chosen, the entries
        // are placeholder 0, Claude 1, Codex 2, so the index is 2.
        std::size_t selectedIndex;
    };
    // A reason alters the list only when the chosen id is missing: "Sign in first" appears in no
    // entry because codex is still offered. Without a reason, the stale entry falls back to
    // "choose another".
    const std::vector<Case> cases = {
        {"no targets, nothing chosen", {}, std::nullopt, std::nullopt, {choose}, 0},
        {"targets in the caller's order", {codex, claude}, std::nullopt, std::nullopt, {choose, codexItem, claudeItem},
         0},
        {"a chosen target that is offered", {claude, codex}, codex.id, QStringLiteral("Sign in first"),
         {choose, claudeItem, codexItem}, 2},
        {"a chosen target waiting for setup", {waiting, codex}, waiting.id, std::nullopt,
         {choose, waitingItem, codexItem}, 1},
        {"a removed choice without a reason",
         {claude},
         removed,
         std::nullopt,
         {choose, {QStringLiteral("Unavailable agent \u2014 choose another"), removed}, claudeItem},
         1},
        {"a removed choice with its reason",
         {},
         removed,
         QStringLiteral("Codex is not installed"),
         {choose, {QStringLiteral("Unavailable agent \u2014 Codex is not installed"), removed}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentPickerChoices choices;
        choices.targets = c.targets;
        choices.selectedID = c.selected;
        choices.unavailableReason = c.reason;
        EXPECT_EQ(choices.items(), c.items);
        EXPECT_EQ(choices.selectedIndex(), c.selectedIndex);
    }
}

TEST(AgentPickerChoicesTest, TheReasonReplacesTheHint)
{
    AgentPickerChoices choices;
    EXPECT_EQ(choices.label, u"Agent for Improve");
    EXPECT_EQ(choices.helpText(), u"Select the agent for your next explicit Improve request. Running requests keep "
                                  u"their captured agent.");
    choices.hint = QStringLiteral("Only this repository question uses this selection.");
    EXPECT_EQ(choices.helpText(), choices.hint);
    // The hint set above is still in place, so this proves precedence rather than mere fallback.
    choices.unavailableReason = QStringLiteral("Codex is not installed");
    EXPECT_EQ(choices.helpText(), u"Codex is not installed");
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
