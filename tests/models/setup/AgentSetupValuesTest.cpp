// The words agent setup shows for each family's outcome and each target's
// connection test.
#include "models/setup/AgentSetupValues.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(AgentSetupValuesTest, OutcomeLabels)
{
    // Three cases share this sentence. A grant known to be saved puts another sentence in front,
    // while false and an absent answer show it alone and so have the same label.
    const QString unconfirmed =
        QStringLiteral("Final setup could not be confirmed. Recheck the project grant before connecting again.");
    struct Case {
        AgentSetupOutcome outcome;
        QString label;
        // True for the three cases with an unknown grant and for no other; once reconciled, an
        // outcome needs no further check, whether or not a grant was found.
        bool needsReconciliation;
    };
    // The id of the configured case is generated anew on each run, so its fixed label also shows
    // that the id does not appear in it.
    const Case cases[] = {
        {AgentSetupOutcome::configured(Uuid::generate()), QStringLiteral("Agent configuration saved"), false},
        {AgentSetupOutcome::failed(QStringLiteral("It broke."), true), QStringLiteral("Project grant saved. It broke."),
         false},
        {AgentSetupOutcome::failed(QStringLiteral("It broke."), false), QStringLiteral("It broke."), false},
        {AgentSetupOutcome::grantOutcomeUnknown(true), QStringLiteral("A project grant was saved. ") + unconfirmed,
         true},
        {AgentSetupOutcome::grantOutcomeUnknown(false), unconfirmed, true},
        {AgentSetupOutcome::grantOutcomeUnknown(std::nullopt), unconfirmed, true},
        {AgentSetupOutcome::reconciled(true), QStringLiteral("Project grant found. Connect explicitly to finish."),
         false},
        {AgentSetupOutcome::reconciled(false),
         QStringLiteral("No project grant found. Connect explicitly to try again."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        EXPECT_EQ(c.outcome.label(), c.label);
        EXPECT_EQ(c.outcome.needsReconciliation(), c.needsReconciliation);
    }
    // Payloads take part in equality.
    EXPECT_NE(AgentSetupOutcome::grantOutcomeUnknown(false), AgentSetupOutcome::grantOutcomeUnknown(std::nullopt));
    // The message is the same, so the flag alone has to keep the two apart. It decides whether the
    // label mentions a saved grant.
    EXPECT_NE(AgentSetupOutcome::failed(QStringLiteral("a"), true),
              AgentSetupOutcome::failed(QStringLiteral("a"), false));
}

TEST(AgentSetupValuesTest, ConnectionStatusLabels)
{
    struct Case {
        AgentConnectionStatus status;
        QString label;
    };
    // A missing model name is spelled out as unknown, so the label does not break off after the
    // separator.
    const Case cases[] = {
        {AgentConnectionStatus::succeeded(QStringLiteral("gpt-5")), QStringLiteral("Connection succeeded · gpt-5")},
        {AgentConnectionStatus::succeeded(std::nullopt),
         QStringLiteral("Connection succeeded · actual model unknown")},
        {AgentConnectionStatus::failed(QStringLiteral("No.")), QStringLiteral("No.")},
        {AgentConnectionStatus::testing(), QStringLiteral("Testing connection…")},
        {AgentConnectionStatus::cancelled(),
         QStringLiteral("Connection test cancelled. Native effects are not rolled back.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status.label(), c.label);
    }
    // Only the beginning is compared; how the sentence goes on is left open here, and likewise for
    // the permission label.
    EXPECT_TRUE(AgentConnectionStatus::authenticationRequired().label().startsWith(u"Sign in with this agent in "));
    EXPECT_TRUE(AgentConnectionStatus::permissionRequired().label().startsWith(
        u"Review this agent\u2019s native access to the Improve folder in "));
    // Two generated ids differ, so the phases are unequal only if the id takes part in the
    // comparison.
    EXPECT_NE(AgentSetupPhase::testing(Uuid::generate()), AgentSetupPhase::testing(Uuid::generate()));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
