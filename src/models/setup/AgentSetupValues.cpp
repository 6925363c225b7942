/*
 * Turns a setup outcome or a connection status into one sentence of text. Both methods switch on
 * the stored kind and return from each case, reading a payload only for the kinds that use one.
 * Sentences that mention Terminal pass through platformWording before they are returned.
 */
#include "models/setup/AgentSetupValues.h"

#include "models/common/PlatformWording.h"

namespace scrivlet {

QString AgentSetupOutcome::label() const
{
    switch (kind_) {
    case Kind::Configured:
        return QStringLiteral("Agent configuration saved");
    case Kind::Failed:
        // With a grant saved, the message "Timed out." becomes "Project grant saved. Timed out.";
        // without one it stands alone.
        return grantSaved_.value_or(false) ? QStringLiteral("Project grant saved. ") + message_ : message_;
    case Kind::GrantOutcomeUnknown: {
        const QString unconfirmed =
            QStringLiteral("Final setup could not be confirmed. Recheck the project grant before connecting again.");
        // An empty grantSaved_ reads like false here, so the prefix appears only when the grant is
        // known to be saved.
        return grantSaved_.value_or(false) ? QStringLiteral("A project grant was saved. ") + unconfirmed
                                           : unconfirmed;
    }
    case Kind::Reconciled:
        return grantSaved_.value_or(false) ? QStringLiteral("Project grant found. Connect explicitly to finish.")
                                           : QStringLiteral("No project grant found. Connect explicitly to try again.");
    }
    // Reached only if kind_ holds none of the enumerators; without a default case the compiler can
    // warn when a new kind is left out.
    return {};
}

QString AgentConnectionStatus::label() const
{
    switch (kind_) {
    case Kind::Succeeded:
        return QStringLiteral("Connection succeeded · ") +
               actualModel_.value_or(QStringLiteral("actual model unknown"));
    case Kind::Failed:
        return message_;
    case Kind::Testing:
        return QStringLiteral("Testing connection…");
    case Kind::AuthenticationRequired:
        return platformWording(u"Sign in with this agent in Terminal, then test explicitly.");
    case Kind::PermissionRequired:
        return platformWording(
            u"Review this agent\u2019s native access to the Improve folder in Terminal, then test explicitly.");
    case Kind::Cancelled:
        return QStringLiteral("Connection test cancelled. Native effects are not rolled back.");
    }
    return {};
}

} // namespace scrivlet
