#pragma once

#include "services/notifications/PromptReadyNotificationTransport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QString>

#include <cstdint>

class QDBusServiceWatcher;

namespace scrivlet {

// The prompt-ready notification over the desktop's notification service,
// org.freedesktop.Notifications on the session bus.
//
// The service has no permission of its own: a server that answers counts as
// authorized with alerts on (sounds when it lists the "sound" capability);
// with no bus or no server, delivery is not allowed and permission is not
// granted. Every call goes to the well-known name, so a server that vanishes
// and returns is reached again; the notifications of a server that left are
// forgotten with it.
//
// The desktop has no foreground hook, so the presentation rule is asked right
// before each notification is sent: no options, nothing is shown; the sound
// hint only when the rule allows sound.
//
// Actions are taken only from the unique name that posted the notification,
// while it still owns the service, and only for notifications this transport
// posted and has not withdrawn or seen closed. Bodies stay plain text: a
// server that renders markup gets & < > escaped. Main thread only.
class DesktopNotificationTransport final : public PromptReadyNotificationTransport {
    Q_OBJECT

public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    static constexpr const char* kApplicationName = "Scrivlet";
    // Past this a call counts as unanswered.
    static constexpr int kCallTimeoutMs = 5000;

    DesktopNotificationTransport(QDBusConnection connection, PresentationOptionsFunction presentationOptions,
                                 QObject* parent = nullptr);
    ~DesktopNotificationTransport() override;

    void installActionHandler(ActionHandler handler) override;
    QCoro::Task<PromptReadyNotificationAuthorization> authorization() override;
    QCoro::Task<std::expected<bool, PromptReadyNotificationError>> requestAuthorization() override;
    QCoro::Task<std::expected<void, PromptReadyNotificationError>> schedule(
        PromptReadyNotificationRequest request) override;
    void remove(const QStringList& identifiers) override;

    // & < > as entities, for a server that renders body markup.
    static QString escapedForMarkup(const QString& text);

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);
    void notificationClosed(uint id, uint reason, const QDBusMessage& message);
    void serviceOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
    struct Posted {
        uint serverID = 0;
        QString owner;  // the unique name that answered the Notify call
        PromptReadyNotificationRequest request;
    };

    QDBusMessage methodCall(const char* method) const;
    // The capabilities of the server, or none when nothing answers.
    QCoro::Task<std::optional<QStringList>> capabilities();
    const Posted* postedWith(uint serverID, const QString& sender) const;

    QDBusConnection connection_;
    PresentationOptionsFunction presentationOptions_;
    ActionHandler actionHandler_;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool listening_ = false;
    bool bodyMarkup_ = false;  // as the server last reported
    QHash<QString, Posted> posted_;  // by request identifier
};

} // namespace scrivlet
