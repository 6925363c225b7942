#pragma once

#include "foundation/Uuid.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>

// What the prompt-ready notification coordinator needs of the desktop's
// notification service, and the identifiers both sides agree on. QtCore only:
// the live transport is platform code.
namespace scrivlet {

// The identifiers and keys of a prompt-ready notification, shared by the code
// that builds one and the transport that reads it back.
namespace PromptReadyNotificationContract {
inline constexpr QStringView kCategoryIdentifier = u"PROMPT_READY";
inline constexpr QStringView kGroupIDKey = u"groupID";
inline constexpr QStringView kResultIDKey = u"resultID";
inline constexpr QStringView kCopyAction = u"COPY";
inline constexpr QStringView kCopyTitle = u"Copy";
inline constexpr QStringView kOpenAction = u"OPEN";
inline constexpr QStringView kOpenTitle = u"Open";
// A click on the notification itself: the freedesktop servers' key for it.
inline constexpr QStringView kDefaultAction = u"default";

// "PROMPT_READY." followed by the group's upper-case UUID text. One group has
// at most one notification, and withdrawing it needs only the group's ID.
QString identifier(const Uuid& groupID);
} // namespace PromptReadyNotificationContract

// The notification service's state as the coordinator needs it.
struct PromptReadyNotificationAuthorization {
    enum class Status { NotDetermined, Denied, Authorized };

    Status status = Status::NotDetermined;
    bool alertsEnabled = false;
    bool soundsEnabled = false;

    bool allowsDelivery() const { return status == Status::Authorized && alertsEnabled; }

    bool operator==(const PromptReadyNotificationAuthorization&) const = default;
};

// One notification to deliver at once. The body is plain text: the transport
// makes sure no server renders it as markup.
struct PromptReadyNotificationRequest {
    QString identifier;
    QString title;
    QString body;
    QString categoryIdentifier;
    QString threadIdentifier;
    QMap<QString, QString> userInfo;
    bool carriesSound = false;

    bool operator==(const PromptReadyNotificationRequest&) const = default;
};

// The group and result a request names, read back from it. The group comes
// from the user info's "groupID" when it parses as a UUID (either case) and the
// request's identifier is exactly the contract's identifier for it (upper
// case); otherwise both are absent. The result is the parsed "resultID", which
// may be absent alone.
struct PromptReadyNotificationIdentity {
    std::optional<Uuid> groupID;
    std::optional<Uuid> resultID;

    static PromptReadyNotificationIdentity of(const PromptReadyNotificationRequest& request);

    bool operator==(const PromptReadyNotificationIdentity&) const = default;
};

// How a notification may show; none of them means it is not shown at all.
struct PromptReadyPresentationOptions {
    bool banner = false;
    bool list = false;
    bool sound = false;

    bool isEmpty() const { return !banner && !list && !sound; }

    bool operator==(const PromptReadyPresentationOptions&) const = default;
};

// A failure of the notification service, passed on as it reported it.
struct PromptReadyNotificationError {
    QString name;
    QString message;

    bool operator==(const PromptReadyNotificationError&) const = default;
};

// The notification service. Main thread only; the asynchronous operations
// resume on the main thread.
class PromptReadyNotificationTransport : public QObject {
public:
    // The action identifier, the group and the result (either may be absent).
    using ActionHandler =
        std::function<void(const QString& action, std::optional<Uuid> groupID, std::optional<Uuid> resultID)>;
    // Decides how the notification of this group and result shows; the flag
    // tells whether it carries a sound.
    using PresentationOptionsFunction =
        std::function<PromptReadyPresentationOptions(const Uuid& groupID, const Uuid& resultID, bool carriesSound)>;

    using QObject::QObject;

    // Replaces any earlier handler and starts listening for the user's
    // responses; called once, by the coordinator.
    virtual void installActionHandler(ActionHandler handler) = 0;
    // Never fails: a service that cannot be reached reads as not allowing
    // delivery.
    virtual QCoro::Task<PromptReadyNotificationAuthorization> authorization() = 0;
    // Whether permission to alert (and sound) was granted.
    virtual QCoro::Task<std::expected<bool, PromptReadyNotificationError>> requestAuthorization() = 0;
    // Delivers the request, replacing one of the same identifier.
    virtual QCoro::Task<std::expected<void, PromptReadyNotificationError>> schedule(
        PromptReadyNotificationRequest request) = 0;
    // Withdraws the notifications with these identifiers, pending and shown;
    // an empty list does nothing.
    virtual void remove(const QStringList& identifiers) = 0;
};

} // namespace scrivlet
