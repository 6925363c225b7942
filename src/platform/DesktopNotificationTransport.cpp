/*
 * Posts prompt-ready notifications to the desktop's notification server over D-Bus and passes the
 * user's clicks on them to one handler. The authorization queries ask the server what it can do
 * and leave bodyMarkup_ behind, which schedule reads, so one of them has to be answered before a
 * body can be escaped. schedule records what was delivered in posted_; remove, the close signal
 * and a change of owner take entries out again. A coroutine can outlive the object while it waits,
 * so those that touch members afterwards check a QPointer first.
 */
#include "platform/DesktopNotificationTransport.h"

#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "foundation/MainThreadCompletion.h"

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QVariantMap>

namespace scrivlet {

namespace {

namespace Contract = PromptReadyNotificationContract;

const Log& transportLog()
{
    static const Log instance(QStringLiteral("DesktopNotificationTransport"));
    return instance;
}

// The reply of an asynchronous call, or its error when nothing answered in
// time. Resumes on the main thread.
QCoro::Task<QDBusMessage> call(QDBusConnection connection, QDBusMessage message)
{
    MainThreadCompletion<QDBusMessage> answered;
    // The watcher has no parent, so it deletes itself once the reply is handed over. A timeout
    // ends in finished too, with an error message as the reply, so the waiting coroutine resumes
    // either way.
    auto* watcher = new QDBusPendingCallWatcher(
        connection.asyncCall(message, DesktopNotificationTransport::kCallTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [answered, watcher] {
        answered.complete(watcher->reply());
        watcher->deleteLater();
    });
    QDBusMessage reply = co_await answered;
    co_return reply;
}

PromptReadyNotificationError errorOf(const QDBusMessage& reply)
{
    return {reply.errorName(), reply.errorMessage()};
}

} // namespace

DesktopNotificationTransport::DesktopNotificationTransport(QDBusConnection connection,
                                                           PresentationOptionsFunction presentationOptions,
                                                           QObject* parent)
    : PromptReadyNotificationTransport(parent),
      connection_(std::move(connection)),
      presentationOptions_(std::move(presentationOptions))
{
    requireMainThread();
}

DesktopNotificationTransport::~DesktopNotificationTransport() = default;

void DesktopNotificationTransport::installActionHandler(ActionHandler handler)
{
    requireMainThread();
    actionHandler_ = std::move(handler);
    // A later call only swaps the handler. Without a bus the handler is still kept, and listening_
    // stays false so that the next call tries again.
    if (listening_ || !connection_.isConnected()) {
        return;
    }
    listening_ = true;
    // From any sender: the sender is checked here, against the owner that
    // posted the notification.
    const bool actions = connection_.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                             QStringLiteral("ActionInvoked"), this,
                                             SLOT(actionInvoked(uint, QString, QDBusMessage)));
    // The slots are found at run time by these signature strings, so a change to a slot's
    // parameters must be repeated here. The trailing QDBusMessage is the signal itself, from which
    // the slots take the sender.
    const bool closes = connection_.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                            QStringLiteral("NotificationClosed"), this,
                                            SLOT(notificationClosed(uint, uint, QDBusMessage)));
    if (!actions || !closes) {
        transportLog().error(QStringLiteral("Could not listen to the notification server's signals"));
    }
    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(kService), connection_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &DesktopNotificationTransport::serviceOwnerChanged);
}

// Reaches whichever server owns the name at that moment; remove builds its own call because it
// needs one particular owner.
QDBusMessage DesktopNotificationTransport::methodCall(const char* method) const
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                          QString::fromLatin1(kInterface), QString::fromLatin1(method));
}

QCoro::Task<std::optional<QStringList>> DesktopNotificationTransport::capabilities()
{
    if (!connection_.isConnected()) {
        co_return std::nullopt;
    }
    // Turns null if the object is deleted while the server answers; the test below then stops
    // before bodyMarkup_ is written.
    const QPointer<DesktopNotificationTransport> self(this);
    QCoro::Task<QDBusMessage> asking = call(connection_, methodCall("GetCapabilities"));
    const QDBusMessage reply = co_await asking;
    if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        co_return std::nullopt;
    }
    const QStringList found = reply.arguments().constFirst().toStringList();
    // Kept for schedule, which does not ask again; false until a server has answered.
    bodyMarkup_ = found.contains(QStringLiteral("body-markup"));
    co_return found;
}

QCoro::Task<PromptReadyNotificationAuthorization> DesktopNotificationTransport::authorization()
{
    requireMainThread();
    QCoro::Task<std::optional<QStringList>> asking = capabilities();
    const std::optional<QStringList> found = co_await asking;
    // Tests whether an answer came, not what it lists: an empty capability list still gives
    // Authorized, with alerts but no sound.
    if (!found) {
        co_return PromptReadyNotificationAuthorization{PromptReadyNotificationAuthorization::Status::Denied, false,
                                                       false};
    }
    co_return PromptReadyNotificationAuthorization{PromptReadyNotificationAuthorization::Status::Authorized, true,
                                                   found->contains(QStringLiteral("sound"))};
}

QCoro::Task<std::expected<bool, PromptReadyNotificationError>> DesktopNotificationTransport::requestAuthorization()
{
    requireMainThread();
    // Nothing to ask: a server that answers is permission enough.
    QCoro::Task<std::optional<QStringList>> asking = capabilities();
    const std::optional<QStringList> found = co_await asking;
    // No answer gives the value false, not an error.
    co_return found.has_value();
}

QCoro::Task<std::expected<void, PromptReadyNotificationError>> DesktopNotificationTransport::schedule(
    PromptReadyNotificationRequest request)
{
    requireMainThread();
    if (!connection_.isConnected()) {
        co_return std::unexpected(PromptReadyNotificationError{
            QStringLiteral("org.freedesktop.DBus.Error.Disconnected"), QStringLiteral("No session bus")});
    }
    const PromptReadyNotificationIdentity identity = PromptReadyNotificationIdentity::of(request);
    PromptReadyPresentationOptions options;
    if (identity.groupID && identity.resultID && presentationOptions_) {
        options = presentationOptions_(*identity.groupID, *identity.resultID, request.carriesSound);
    }
    // Being held back by the rule counts as success: nothing is sent, and an earlier entry for the
    // same identifier stays recorded.
    if (options.isEmpty()) {
        co_return {};
    }

    // A group has one notification: a new one replaces the old in place.
    uint replaces = 0;
    // Zero asks for a new notification. If the last post for this identifier got id 7, 7 is sent,
    // and the insert at the end overwrites that entry instead of adding a second.
    if (const auto found = posted_.constFind(request.identifier); found != posted_.constEnd()) {
        replaces = found->serverID;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), request.categoryIdentifier);
    if (options.sound) {
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    } else {
        // A server may play a sound of its own, so silence is asked for and not just left to a
        // missing sound name.
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    // A flat list of key and title pairs. The default action and the open button share a title, so
    // only the key tells the handler which one was chosen.
    const QStringList actions{Contract::kDefaultAction.toString(), Contract::kOpenTitle.toString(),
                              Contract::kCopyAction.toString(),    Contract::kCopyTitle.toString(),
                              Contract::kOpenAction.toString(),    Contract::kOpenTitle.toString()};
    QDBusMessage message = methodCall("Notify");
    // Order and types must fit the signature of Notify, hence the unsigned id and the explicit
    // qint32; -1 leaves the expiry to the server. A server without markup would show entities
    // literally, so its body goes out unescaped.
    message << QString::fromLatin1(kApplicationName) << replaces << QString() << request.title
            << (bodyMarkup_ ? escapedForMarkup(request.body) : request.body) << actions << hints << qint32(-1);

    const QPointer<DesktopNotificationTransport> self(this);
    QCoro::Task<QDBusMessage> sending = call(connection_, message);
    const QDBusMessage reply = co_await sending;
    if (!self) {
        co_return std::unexpected(PromptReadyNotificationError{QStringLiteral("org.scrivlet.Scrivlet.Gone"), {}});
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        transportLog().error(QStringLiteral("Notification could not be delivered: %1").arg(reply.errorName()));
        co_return std::unexpected(errorOf(reply));
    }
    // Copied because the next statement moves request, identifier included, into the entry. The
    // owner stored there is the unique name that answered, not the well-known name that was
    // called, since signals carry the unique one.
    const QString identifier = request.identifier;
    posted_.insert(identifier, Posted{reply.arguments().constFirst().toUInt(), reply.service(), std::move(request)});
    co_return {};
}

void DesktopNotificationTransport::remove(const QStringList& identifiers)
{
    requireMainThread();
    for (const QString& identifier : identifiers) {
        // Looked up afresh for each identifier, as the erase below ends the iterator. One that was
        // never posted, is already closed or is listed twice is passed over.
        const auto found = posted_.constFind(identifier);
        if (found == posted_.constEnd()) {
            continue;
        }
        // Sent to the server that showed it; if another has taken over, the
        // notification went with the old one.
        QDBusMessage close = QDBusMessage::createMethodCall(found->owner, QString::fromLatin1(kPath),
                                                            QString::fromLatin1(kInterface),
                                                            QStringLiteral("CloseNotification"));
        close << found->serverID;
        connection_.send(close);
        // Erased without waiting for the server, so the close signal that follows finds no entry
        // and does nothing.
        posted_.erase(found);
    }
}

// A linear search, as posted_ is keyed by request identifier. Id 3 from ":1.20" is not id 3 from
// ":1.50", so both parts must match. The result points into posted_ and holds only until the hash
// changes.
const DesktopNotificationTransport::Posted* DesktopNotificationTransport::postedWith(uint serverID,
                                                                                   const QString& sender) const
{
    for (const Posted& posted : posted_) {
        if (posted.serverID == serverID && posted.owner == sender) {
            return &posted;
        }
    }
    return nullptr;
}

void DesktopNotificationTransport::actionInvoked(uint id, const QString& actionKey, const QDBusMessage& message)
{
    const Posted* posted = postedWith(id, message.service());
    if (posted == nullptr || !actionHandler_) {
        return;
    }
    const PromptReadyNotificationIdentity identity = PromptReadyNotificationIdentity::of(posted->request);
    // Copied first: the handler may withdraw the notification.
    const ActionHandler handler = actionHandler_;
    // The entry stays until the close signal or a withdrawal. After this call posted may point to
    // nothing, so it must not be used again.
    handler(actionKey, identity.groupID, identity.resultID);
}

// The reason does not matter: expiry, dismissal and a requested close all end the entry.
void DesktopNotificationTransport::notificationClosed(uint id, uint /*reason*/, const QDBusMessage& message)
{
    if (const Posted* posted = postedWith(id, message.service())) {
        posted_.remove(posted->request.identifier);
    }
}

// When the service vanishes, newOwner is empty and matches no recorded unique name, so all entries
// go.
void DesktopNotificationTransport::serviceOwnerChanged(const QString& /*service*/, const QString& /*oldOwner*/,
                                                       const QString& newOwner)
{
    // What the old owner showed left with it; its ids mean nothing to a new one.
    posted_.removeIf([&newOwner](const auto& entry) { return entry.value().owner != newOwner; });
}

QString DesktopNotificationTransport::escapedForMarkup(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    // Each input character is looked at once, so the ampersand of an entity just added is not
    // escaped again: "a<b" becomes "a&lt;b", not "a&amp;lt;b".
    for (const QChar character : text) {
        if (character == u'&') {
            escaped += QStringLiteral("&amp;");
        } else if (character == u'<') {
            escaped += QStringLiteral("&lt;");
        } else if (character == u'>') {
            escaped += QStringLiteral("&gt;");
        } else {
            escaped += character;
        }
    }
    return escaped;
}

} // namespace scrivlet
