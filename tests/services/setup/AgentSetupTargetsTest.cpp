// Where a connected agent goes in the settings document: the primary slot, an
// existing target or a new entry, and when it is refused.
#include "models/improve/ImprovementTarget.h"
#include "services/setup/AgentSetupCoordinator.h"

#include <gtest/gtest.h>

#include <functional>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Backend = ImprovementExecutionSettings::Backend;

// Only the native path varies. Giving stored settings another path than the default makes it
// visible whether the new execution replaced them.
ImprovementExecutionSettings connected(const QString& path = QStringLiteral("/opt/tools/codex"))
{
    return ImprovementExecutionSettings{
        .backend = Backend::Quirn,
        .executablePath = QString(),
        .cli = QStringLiteral("codex"),
        .model = QStringLiteral("gpt-5"),
        .modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5")),
        .runtime = ImprovementExecutionSettings::Runtime::Bundled,
        .nativeExecutablePath = path,
        .executionMode = QStringLiteral("native"),
        .projectDirectory = std::nullopt,
    };
}

// Disabled, hidden and on an old path, all unlike a newly connected agent. An update that reset
// more than the execution would therefore show up in the comparison.
ImprovementTargetPreference entry(const QString& name)
{
    return ImprovementTargetPreference{.id = Uuid::generate(),
                                       .name = name,
                                       .execution = connected(QStringLiteral("/old")),
                                       .enabled = false,
                                       .hidden = true,
                                       .legacyClaudePath = std::nullopt};
}

QList<ImprovementTargetPreference> entries(int count)
{
    QList<ImprovementTargetPreference> list;
    for (int index = 0; index < count; ++index) {
        list.append(entry(QStringLiteral("Target %1").arg(index)));
    }
    return list;
}

// Each case prepares settings, inserts one agent and compares the whole document with the expected
// one, so a field changed by accident fails as surely as a missing change.
TEST(AgentSetupTargetsTest, PlacesTheAgentByTheFirstRuleThatMatches)
{
    // An identifier that none of the prepared settings contain, so the agent counts as new.
    const Uuid fresh = Uuid::generate();
    const Uuid primary = Uuid::generate();
    const ImprovementExecutionSettings execution = connected();
    const QString name = QStringLiteral("Codex");
    // What the primary slot holds once a new agent has taken it, whether it was unconfigured or
    // removed before.
    const ImprovementTargetMetadata takenSlot{.name = name, .enabled = true, .hidden = false};
    // The expected result for an agent that goes to the list: added at the end, enabled, with the
    // hidden flag and legacy path unset. The list is created first where the settings have none.
    const auto appended = [&](AppSettings& s) {
        if (!s.improvementTargets) {
            s.improvementTargets.emplace();
        }
        s.improvementTargets->append({fresh, name, execution, true, std::nullopt, std::nullopt});
    };

    struct Case {
        const char* name;
        std::function<void(AppSettings&)> given;
        // Nil stands for the fifth stored entry, whose identifier does not exist until `given` has
        // run.
        Uuid targetID;
        std::function<void(AppSettings&)> expected;  // none: refused, unchanged
        std::optional<ImprovementExecutionSettings> sent = std::nullopt;  // else `execution`
    };
    // Differs from `execution` in the tool name alone. With the same empty settings the normal
    // execution is appended, so the refusal can only come from this name.
    ImprovementExecutionSettings unknownTool = execution;
    unknownTool.cli = QStringLiteral("gemini");
    const Case cases[] = {
        {"a recorded status and an unconfigured primary: the agent becomes primary and selected",
         [](AppSettings& s) { s.improvementSetupStatus = ImprovementSetupStatus::Pending; }, fresh,
         [&](AppSettings& s) {
             s.primaryImprovementTargetID = fresh;
             s.primaryImprovementTargetMetadata = takenSlot;
             s.improvementExecution = execution;
             s.selectedImprovementTargetID = fresh;
         }},
        {"no recorded status: a new entry", [](AppSettings&) {}, fresh, appended},
        {"a blank legacy path counts as empty",
         [](AppSettings& s) {
             // A skipped setup is a recorded status as well, so with the path counted as empty the
             // agent takes the primary slot just as it does when pending.
             s.improvementSetupStatus = ImprovementSetupStatus::Skipped;
             s.claudeCodeCLIPath = QStringLiteral(" \n\t ");
         },
         fresh,
         [&](AppSettings& s) {
             s.primaryImprovementTargetID = fresh;
             s.primaryImprovementTargetMetadata = takenSlot;
             s.improvementExecution = execution;
             s.selectedImprovementTargetID = fresh;
         }},
        {"a legacy path sends the agent to the list",
         [](AppSettings& s) {
             // The counterpart of the blank path above: real text here makes the primary count as
             // configured, so the slot is left alone and the agent is appended.
             s.improvementSetupStatus = ImprovementSetupStatus::Completed;
             s.claudeCodeCLIPath = QStringLiteral("/opt/claude");
         },
         fresh, appended},
        {"a configured primary sends the agent to the list",
         [&](AppSettings& s) {
             s.improvementSetupStatus = ImprovementSetupStatus::Pending;
             s.improvementExecution = connected(QStringLiteral("/opt/other"));
         },
         fresh, appended},
        {"the default identifier stored explicitly still counts as unconfigured",
         [](AppSettings& s) {
             // An explicit default identifier is treated like an absent one, and is replaced by
             // the agent's own.
             s.improvementSetupStatus = ImprovementSetupStatus::Pending;
             s.primaryImprovementTargetID = ImprovementTarget::defaultID();
         },
         fresh,
         [&](AppSettings& s) {
             s.primaryImprovementTargetID = fresh;
             s.primaryImprovementTargetMetadata = takenSlot;
             s.improvementExecution = execution;
             s.selectedImprovementTargetID = fresh;
         }},
        {"the primary's effective identifier updates only its execution",
         [](AppSettings& s) { s.improvementSetupStatus = ImprovementSetupStatus::Pending; },
         ImprovementTarget::defaultID(), [&](AppSettings& s) { s.improvementExecution = execution; }},
        {"reconnecting the primary keeps its name",
         [&](AppSettings& s) {
             // Only the name is set in the metadata. The expected document changes nothing but the
             // execution, so the name stays "Mine" and no selection is added.
             s.primaryImprovementTargetID = primary;
             s.primaryImprovementTargetMetadata = ImprovementTargetMetadata{.name = QStringLiteral("Mine")};
             s.improvementExecution = connected(QStringLiteral("/old"));
         },
         primary, [&](AppSettings& s) { s.improvementExecution = execution; }},
        {"a stored entry changes only its execution, also at the cap",
         [](AppSettings& s) { s.improvementTargets = entries(12); }, Uuid(),  // the fifth entry, below
         [&](AppSettings& s) { (*s.improvementTargets)[4].execution = execution; }},
        {"an eleventh entry is followed by a twelfth", [](AppSettings& s) { s.improvementTargets = entries(11); },
         fresh, appended},
        {"a thirteenth entry is refused", [](AppSettings& s) { s.improvementTargets = entries(12); }, fresh, {}},
        {"a removed primary's slot is taken, the removal dropped, the selection kept",
         [&](AppSettings& s) {
             // No setup status is recorded here, which would otherwise send the agent to the list.
             // The removal alone frees the slot.
             s.primaryImprovementTargetID = primary;
             s.primaryImprovementTargetRemoved = true;
             s.selectedImprovementTargetID = primary;
         },
         fresh,
         [&](AppSettings& s) {
             s.primaryImprovementTargetID = fresh;
             s.primaryImprovementTargetMetadata = takenSlot;
             s.improvementExecution = execution;
             // Reset rather than set to false, since the documents are compared whole. The
             // selection is not touched and still names the old primary.
             s.primaryImprovementTargetRemoved.reset();
         }},
        {"a removed primary's own identifier is refused",
         [&](AppSettings& s) {
             // The same removed slot, but the agent arrives under the removed identifier itself:
             // it is refused instead of reviving the target.
             s.primaryImprovementTargetID = primary;
             s.primaryImprovementTargetRemoved = true;
         },
         primary, {}},
        {"an entry the document could not hold is refused", [](AppSettings&) {}, fresh, {}, unknownTool},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings given;
        c.given(given);
        Uuid targetID = c.targetID;
        // Index 4 matches the entry that case's `expected` changes. The list already holds twelve
        // there, yet updating one of them adds nothing, while a new identifier would be the
        // thirteenth and is refused.
        if (targetID.isNil()) {
            targetID = given.improvementTargets->at(4).id;
        }
        // The starting document must be valid, so that a refusal below is due to the insertion and
        // not to the prepared settings.
        ASSERT_TRUE(given.hasValidImprovementTargets());
        // insert() works on a copy, keeping `given` as the reference for both the refused and the
        // accepted outcome.
        AppSettings changed = given;
        const auto result = AgentSetupCoordinator::insert(c.sent.value_or(execution), targetID, name, changed);
        // An empty function marks a refusal, which must also leave the settings exactly as they
        // were, with no half-made entry.
        if (!c.expected) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), QuirnSetupError::ProtectedConfiguration);
            EXPECT_EQ(changed, given);
            continue;
        }
        ASSERT_TRUE(result.has_value());
        // The expectation is applied to the same starting document, so each case states only its
        // differences.
        AppSettings expected = given;
        c.expected(expected);
        EXPECT_EQ(changed, expected);
        // An accepted agent must also leave a document that passes the validity check, for example
        // when the list has just reached twelve entries.
        EXPECT_TRUE(changed.hasValidImprovementTargets());
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
