/*
 * Builds the identifier that a group's notification is delivered under, and recovers the group and
 * result from a request by rebuilding that identifier and comparing it.
 */
#include "PromptReadyNotificationTransport.h"

namespace scrivlet {

QString PromptReadyNotificationContract::identifier(const Uuid& groupID)
{
    return kCategoryIdentifier.toString() + u'.' + groupID.upperText();
}

PromptReadyNotificationIdentity PromptReadyNotificationIdentity::of(const PromptReadyNotificationRequest& request)
{
    const auto read = [&request](QStringView key) -> std::optional<Uuid> {
        const auto found = request.userInfo.constFind(key.toString());
        if (found == request.userInfo.constEnd()) {
            return std::nullopt;
        }
        return Uuid::parse(QStringView(*found));
    };
    const std::optional<Uuid> groupID = read(PromptReadyNotificationContract::kGroupIDKey);
    // The identifier is compared with the canonical text, so one written in
    // lower case never matches.
    if (!groupID || request.identifier != PromptReadyNotificationContract::identifier(*groupID)) {
        return {};
    }
    // A missing or unreadable result ID leaves just the result absent while the group stays, so
    // callers must check the two fields separately.
    return {groupID, read(PromptReadyNotificationContract::kResultIDKey)};
}

} // namespace scrivlet
