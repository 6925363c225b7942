/*
 * Drives the desktop notification transport against a fake notification server on a private
 * session bus. Requests go from the transport over D-Bus to the fake, which records each call
 * before answering; actions travel back as signals and end up in the fixture's `actions`. Client,
 * server and forger ask the bus for connections under separate roles, so the transport can be
 * tested on whom it listens to. Both ends live in the test's process, so a test that waits has to
 * keep the event loop running, through await or runEventLoopUntil.
 */
#include "platform/DesktopNotificationTransport.h"

#include "support/EventLoop.h"
#include "support/PrivateSessionBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Authorization = PromptReadyNotificationAuthorization;
namespace Contract = PromptReadyNotificationContract;

// Taken from the transport's own constants, so the fake listens exactly where the transport calls.
const QString kService = QString::fromLatin1(DesktopNotificationTransport::kService);
const QString kPath = QString::fromLatin1(DesktopNotificationTransport::kPath);
const QString kInterface = QString::fromLatin1(DesktopNotificationTransport::kInterface);

// A notification server in the test's own process, on its own connection to
// the private bus: records every call and answers as a desktop would.
class FakeNotificationServer final : public QDBusVirtualObject {
public:
    struct Call {
        QString member;
        QList<QVariant> arguments;
    };

    explicit FakeNotificationServer(QDBusConnection connection) : connection_(std::move(connection)) {}
    ~FakeNotificationServer() override { stop(); }

    // The object is registered before the name is claimed, so whoever sees the name owned also
    // finds something that answers. If the object cannot be registered, the name is not claimed.
    bool start()
    {
        return connection_.registerVirtualObject(kPath, this) && connection_.registerService(kService);
    }
    // Gives up the name and the object but leaves the connection open, so a stopped server can
    // still send signals. It can run twice, once from a test and again from the destructor.
    void stop()
    {
        connection_.unregisterService(kService);
        connection_.unregisterObject(kPath);
    }

    QString introspect(const QString&) const override { return {}; }

    // Returning false leaves a message for another interface to QtDBus; true means it was dealt
    // with here.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != kInterface) {
            return false;
        }
        // Recorded before any reply goes out, so a caller that has its answer can rely on the call
        // being listed.
        calls.push_back({message.member(), message.arguments()});
        if (message.member() == QStringLiteral("Notify")) {
            const uint replaces = message.arguments().value(1).toUInt();
            // A nonzero replaced id is handed back and nextID stays put; zero takes a new id. With
            // nextID at 7, a first notification gets 7, a replacement of it gets 7 again, and the
            // next new one gets 8. The value stays a uint because the variant's type decides the
            // D-Bus type sent.
            connection.send(message.createReply(QVariant::fromValue(replaces != 0 ? replaces : nextID++)));
        } else if (message.member() == QStringLiteral("GetCapabilities")) {
            connection.send(message.createReply(capabilities));
        } else if (message.member() == QStringLiteral("CloseNotification")) {
            connection.send(message.createReply());
            emitSignal(connection_, QStringLiteral("NotificationClosed"),
                       {message.arguments().value(0), QVariant::fromValue(uint(3))});
        } else {
            // An error reply ends an unexpected call at once, where silence would leave the caller
            // waiting for a timeout.
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        }
        return true;
    }

    // Returns copies, so a result stays valid while later calls make `calls` grow.
    std::vector<Call> callsTo(const QString& member) const
    {
        std::vector<Call> found;
        for (const Call& call : calls) {
            if (call.member == member) {
                found.push_back(call);
            }
        }
        return found;
    }

    // Static, with the sender passed in, so that a test can emit the same signal from a connection
    // that is not the server's.
    static void emitSignal(QDBusConnection from, const QString& name, const QList<QVariant>& arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
        signal.setArguments(arguments);
        from.send(signal);
    }

    // The id is not checked against those handed out, which lets tests send actions for unknown or
    // withdrawn notifications.
    void invoke(uint id, const QString& action) const
    {
        emitSignal(connection_, QStringLiteral("ActionInvoked"), {QVariant::fromValue(id), action});
    }

    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    std::vector<Call> calls;
    // The id the next new notification gets; after one was posted, its id is nextID - 1.
    uint nextID = 7;

private:
    QDBusConnection connection_;
};

// Runs an event loop until the task is done. Blocking without one would deadlock, as the fake
// server has to handle the call in this same process.
template <typename T>
T await(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

class DesktopNotificationTransportTest : public ::testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running, but TearDown still runs, so
    // it has to cope with no transport, no servers and a bus that never started.
    void SetUp() override
    {
        if (!test::PrivateSessionBus::isDaemonInstalled()) {
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
        }
        const QString failure = bus.start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        client = connect("client");
        ASSERT_TRUE(client.isConnected());
    }

    // The transport goes first: its callbacks use this fixture, and `actions` is declared after it
    // and would otherwise be destroyed before it. The servers go next, while there is still a bus
    // on which to release their names.
    void TearDown() override
    {
        transport.reset();
        servers.clear();
        bus.stop();
    }

    QDBusConnection connect(const char* role) { return bus.connect(QString::fromLatin1(role)); }

    // The reference stays good when another server is added, since the vector holds pointers.
    // EXPECT is used because ASSERT cannot return from a function with a result.
    FakeNotificationServer& startServer()
    {
        servers.push_back(std::make_unique<FakeNotificationServer>(connect("server")));
        EXPECT_TRUE(servers.back()->start());
        return *servers.back();
    }

    void makeTransport(QDBusConnection connection)
    {
        // The presentation callback reads `options` each time it is called, so a test can change
        // them after the transport is made. Sound needs both the option and a request that carries
        // it.
        transport = std::make_unique<DesktopNotificationTransport>(
            std::move(connection), [this](const Uuid&, const Uuid&, bool carriesSound) {
                PromptReadyPresentationOptions shown = options;
                shown.sound = shown.sound && carriesSound;
                return shown;
            });
        transport->installActionHandler(
            [this](const QString& action, std::optional<Uuid> groupID, std::optional<Uuid> resultID) {
                actions.emplace_back(action, groupID, resultID);
            });
    }

    // Each call within a test uses the same group, and so the same identifier; scheduling twice
    // asks for a replacement unless the first was removed or its server went away.
    PromptReadyNotificationRequest request(QString body = QStringLiteral("Not copied automatically"))
    {
        PromptReadyNotificationRequest made;
        made.identifier = Contract::identifier(groupID);
        made.title = QStringLiteral("Improved prompt ready");
        made.body = std::move(body);
        made.categoryIdentifier = Contract::kCategoryIdentifier.toString();
        made.threadIdentifier = groupID.upperText();
        made.userInfo.insert(QStringLiteral("groupID"), groupID.upperText());
        made.userInfo.insert(QStringLiteral("resultID"), resultID.upperText());
        made.carriesSound = true;
        return made;
    }

    // True means that no error came back, not that something was shown: with empty options it is
    // true without any Notify call.
    bool schedule(PromptReadyNotificationRequest made)
    {
        return await(transport->schedule(std::move(made))).has_value();
    }

    // Waits until `count` actions reached the handler; anything sent before
    // the last one has been dispatched by then.
    bool actionsReach(std::size_t count)
    {
        return test::runEventLoopUntil([&] { return actions.size() >= count; });
    }

    test::PrivateSessionBus bus;
    // QDBusConnection has no default constructor, so this is a placeholder until SetUp assigns the
    // real connection.
    QDBusConnection client{QString()};
    std::vector<std::unique_ptr<FakeNotificationServer>> servers;
    std::unique_ptr<DesktopNotificationTransport> transport;
    PromptReadyPresentationOptions options{true, true, true};
    std::vector<std::tuple<QString, std::optional<Uuid>, std::optional<Uuid>>> actions;
    const Uuid groupID = Uuid::generate();
    const Uuid resultID = Uuid::generate();
};

TEST_F(DesktopNotificationTransportTest, PostsThePromptReadyNotificationWithItsActionsAndAPlainBody)
{
    FakeNotificationServer& server = startServer();
    server.capabilities.append(QStringLiteral("sound"));
    makeTransport(client);

    EXPECT_EQ(await(transport->authorization()), (Authorization{Authorization::Status::Authorized, true, true}));
    EXPECT_EQ(await(transport->requestAuthorization()), true);
    ASSERT_TRUE(schedule(request(QStringLiteral("Reported: <b>m</b> & co"))));

    auto notify = server.callsTo(QStringLiteral("Notify"));
    ASSERT_EQ(notify.size(), 1u);
    // Refers into `notify`, so it must not be used once `notify` is assigned again below.
    const QList<QVariant>& arguments = notify.front().arguments;
    ASSERT_EQ(arguments.size(), 8);
    EXPECT_EQ(arguments[0].toString(), QStringLiteral("Scrivlet"));
    EXPECT_EQ(arguments[1].toUInt(), 0u);
    EXPECT_EQ(arguments[3].toString(), QStringLiteral("Improved prompt ready"));
    EXPECT_EQ(arguments[4].toString(), QStringLiteral("Reported: <b>m</b> & co")) << "the server renders no markup";
    // The list alternates action key and label, so these six strings are three actions.
    EXPECT_EQ(arguments[5].toStringList(),
              (QStringList{QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("COPY"),
                           QStringLiteral("Copy"), QStringLiteral("OPEN"), QStringLiteral("Open")}));
    // QtDBus hands over the hint map still marshalled, as a QDBusArgument, so it needs a cast
    // before its keys can be read.
    const QVariantMap hints = qdbus_cast<QVariantMap>(arguments[6].value<QDBusArgument>());
    EXPECT_EQ(hints.value(QStringLiteral("category")).toString(), QStringLiteral("PROMPT_READY"));
    EXPECT_TRUE(hints.contains(QStringLiteral("sound-name")));
    EXPECT_FALSE(hints.contains(QStringLiteral("suppress-sound")));
    EXPECT_EQ(arguments[7].toInt(), -1);

    // A server that renders markup gets the body escaped; the group's second
    // notification replaces its first.
    server.capabilities.append(QStringLiteral("body-markup"));
    // The server's capabilities have just changed, so the transport is asked again before the next
    // body is posted.
    ASSERT_TRUE(await(transport->authorization()).allowsDelivery());
    // The request still carries sound; the option alone turns it off, and the hint has to switch
    // from sound-name to suppress-sound.
    options.sound = false;
    ASSERT_TRUE(schedule(request(QStringLiteral("Reported: <b>m</b> & co"))));
    notify = server.callsTo(QStringLiteral("Notify"));
    ASSERT_EQ(notify.size(), 2u);
    // 7 is the id the fake gave the first notification, so this is a replacement and not a second
    // bubble.
    EXPECT_EQ(notify.back().arguments[1].toUInt(), 7u);
    EXPECT_EQ(notify.back().arguments[4].toString(), QStringLiteral("Reported: &lt;b&gt;m&lt;/b&gt; &amp; co"));
    const QVariantMap quiet = qdbus_cast<QVariantMap>(notify.back().arguments[6].value<QDBusArgument>());
    EXPECT_EQ(quiet.value(QStringLiteral("suppress-sound")).toBool(), true);
    EXPECT_FALSE(quiet.contains(QStringLiteral("sound-name")));
}

TEST_F(DesktopNotificationTransportTest, PresentationRuleWithoutOptionsPostsNothing)
{
    FakeNotificationServer& server = startServer();
    makeTransport(client);
    options = {};
    // Having nothing to present counts as success, not as a failed delivery.
    EXPECT_TRUE(schedule(request()));
    EXPECT_TRUE(server.callsTo(QStringLiteral("Notify")).empty());
}

TEST_F(DesktopNotificationTransportTest, ActionsCountOnlyFromTheServerForItsLiveNotifications)
{
    FakeNotificationServer& server = startServer();
    makeTransport(client);
    ASSERT_TRUE(schedule(request()));

    // A forged action from another bus name, then a real one: only the real
    // one arrives.
    QDBusConnection forger = connect("forger");
    FakeNotificationServer::emitSignal(forger, QStringLiteral("ActionInvoked"),
                                       {QVariant::fromValue(uint(7)), QStringLiteral("COPY")});
    // This blocking call uses the forger's own connection, and the bus handles one connection's
    // messages in order, so its answer proves that the earlier signal has been passed on.
    forger.interface()->serviceOwner(kService);  // the bus has routed the forgery
    server.invoke(99, QStringLiteral("COPY"));  // not ours
    server.invoke(7, QStringLiteral("OPEN"));
    ASSERT_TRUE(actionsReach(1));
    ASSERT_EQ(actions.size(), 1u);
    // Both COPY actions were sent earlier, so had either been accepted, it would stand at the
    // front instead of OPEN.
    EXPECT_EQ(actions.front(),
              std::make_tuple(QStringLiteral("OPEN"), std::optional(groupID), std::optional(resultID)));

    // Withdrawn: the server is told, and later actions for it are ignored.
    transport->remove({});
    // An empty list withdraws nothing; it must not be taken to mean everything.
    EXPECT_TRUE(server.callsTo(QStringLiteral("CloseNotification")).empty());
    transport->remove({Contract::identifier(groupID)});
    // remove() hands back nothing to await, so the test turns the event loop until the call
    // reaches the server.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !server.callsTo(QStringLiteral("CloseNotification")).empty(); }));
    EXPECT_EQ(server.callsTo(QStringLiteral("CloseNotification")).front().arguments.value(0).toUInt(), 7u);
    server.invoke(7, QStringLiteral("COPY"));

    // Sent after the withdrawn one's, a new notification's action arrives alone.
    ASSERT_TRUE(schedule(request()));
    // The withdrawn notification had 7, so this one is new and gets 8, leaving nextID at 9.
    const uint second = server.nextID - 1;
    server.invoke(second, QStringLiteral("COPY"));
    ASSERT_TRUE(actionsReach(2));
    EXPECT_EQ(std::get<0>(actions.back()), QStringLiteral("COPY"));
    EXPECT_EQ(actions.size(), 2u) << "the withdrawn notification's action was ignored";
}

TEST_F(DesktopNotificationTransportTest, ServerThatVanishesAndReturnsIsPickedUpAgain)
{
    // The transport is made before any server exists and is kept throughout, so it has to notice
    // servers coming and going by itself.
    makeTransport(client);
    EXPECT_EQ(await(transport->authorization()), (Authorization{Authorization::Status::Denied, false, false}));
    EXPECT_EQ(await(transport->requestAuthorization()), false);
    EXPECT_FALSE(schedule(request()));

    FakeNotificationServer& first = startServer();
    EXPECT_TRUE(await(transport->authorization()).allowsDelivery());
    ASSERT_TRUE(schedule(request()));

    // The server leaves; another takes the name.
    QDBusServiceWatcher watcher(kService, client, QDBusServiceWatcher::WatchForOwnerChange);
    int ownerChanges = 0;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, [&] { ++ownerChanges; });
    first.stop();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return ownerChanges >= 1; }));
    EXPECT_FALSE(await(transport->authorization()).allowsDelivery());
    FakeNotificationServer& second = startServer();
    // Starts far from 7, so ids from the two servers cannot be confused.
    second.nextID = 40;
    ASSERT_TRUE(test::runEventLoopUntil([&] { return ownerChanges >= 2; }));
    EXPECT_TRUE(await(transport->authorization()).allowsDelivery());

    // The old server's notification went with it: the new one gets a fresh
    // notification, and the old server's name is no one to take actions from.
    ASSERT_TRUE(schedule(request()));
    ASSERT_EQ(second.callsTo(QStringLiteral("Notify")).size(), 1u);
    // The request has the same identifier as before, yet 7 meant something only to the first
    // server, so zero has to be sent.
    EXPECT_EQ(second.callsTo(QStringLiteral("Notify")).front().arguments[1].toUInt(), 0u);
    first.invoke(7, QStringLiteral("COPY"));
    second.invoke(40, QStringLiteral("OPEN"));
    ASSERT_TRUE(actionsReach(1));
    EXPECT_EQ(actions.size(), 1u);
    EXPECT_EQ(std::get<0>(actions.front()), QStringLiteral("OPEN"));
}

TEST_F(DesktopNotificationTransportTest, WithoutASessionBusNotificationsAreUnavailable)
{
    // A connection that never reached a bus. Each operation has to come back with a refusal
    // instead of waiting for an answer.
    QDBusConnection nowhere = bus.connectNowhere(QStringLiteral("nobus"));
    ASSERT_FALSE(nowhere.isConnected());
    makeTransport(nowhere);
    EXPECT_EQ(await(transport->authorization()), (Authorization{Authorization::Status::Denied, false, false}));
    EXPECT_EQ(await(transport->requestAuthorization()), false);
    EXPECT_FALSE(schedule(request()));
    // Nothing was posted, so there is nothing to withdraw; the check is that the call returns
    // normally.
    transport->remove({Contract::identifier(groupID)});
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
