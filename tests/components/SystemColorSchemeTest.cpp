/*
 * Tests how SystemColorScheme learns the desktop's colour scheme over D-Bus, against a fake portal
 * on a private bus. SetUp starts the bus; a test may then put the portal on it, and builds the
 * client on a connection under another role. Requests, replies and signals arrive through the
 * event loop, so each test runs the loop until the state it waits for appears, and only then
 * compares the scheme.
 */
#include "components/SystemColorScheme.h"

#include "support/EventLoop.h"
#include "support/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// A settings portal on its own connection to a private bus, answering the
// colour scheme as a desktop would; `hasReadOne` false makes it an older
// portal that only knows Read.
class FakePortal final : public QDBusVirtualObject {
public:
    explicit FakePortal(QDBusConnection connection) : connection_(std::move(connection)) {}
    ~FakePortal() override
    {
        // The connection is a shared handle that may outlive this object, so the name and path are
        // given up here; otherwise calls could still be routed to a destroyed portal.
        connection_.unregisterService(kService);
        connection_.unregisterObject(kPath);
    }

    // The object goes first, so a caller that sees the name owned also finds the path answering;
    // if that fails, the name is not claimed.
    bool start() { return connection_.registerVirtualObject(kPath, this) && connection_.registerService(kService); }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QList<QVariant> args = message.arguments();
        // The size is checked first, which keeps the two index reads in range.
        const bool asksScheme = args.size() == 2 && args[0].toString() == QStringLiteral("org.freedesktop.appearance") &&
                                args[1].toString() == QStringLiteral("color-scheme");
        QDBusMessage reply;
        if (message.member() == QStringLiteral("ReadOne") && hasReadOne && asksScheme) {
            reply = message.createReply(QVariant::fromValue(QDBusVariant(QVariant(value))));
        } else if (message.member() == QStringLiteral("Read") && asksScheme) {
            // Read nests the number in two D-Bus variants where ReadOne uses one: a value of 1
            // leaves as variant(variant(1)), and the client must unwrap both.
            reply = message.createReply(
                QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(value))))));
        } else {
            // With hasReadOne false, ReadOne ends here too, and this error is what the client gets
            // before Read can serve it.
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                             QStringLiteral("No such method"));
        }
        return connection.send(reply);
    }

    // Leaves `value` as it was, so a scheme that changes afterwards came from the signal and not
    // from a second read.
    void announce(uint newValue)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant(newValue)));
        connection_.send(signal);
    }

    bool hasReadOne = true;
    uint value = 1;

private:
    QDBusConnection connection_;
};

class SystemColorSchemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here keeps the test body from running, but TearDown still runs, with no portal
        // and a bus never started.
        if (!test::PrivateSessionBus::isDaemonInstalled()) {
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
        }
        const QString failure = bus.start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }

    void TearDown() override
    {
        // The portal goes while the bus is still up, because its destructor unregisters over that
        // connection.
        portal.reset();
        bus.stop();
    }

    QDBusConnection connect(const char* role) { return bus.connect(QString::fromLatin1(role)); }

    FakePortal& startPortal()
    {
        portal = std::make_unique<FakePortal>(connect("portal"));
        EXPECT_TRUE(portal->start());
        return *portal;
    }

    test::PrivateSessionBus bus;
    std::unique_ptr<FakePortal> portal;
};

TEST_F(SystemColorSchemeTest, ReadsTheSchemeAndFollowsItsChanges)
{
    FakePortal& fake = startPortal();
    fake.value = 1;
    SystemColorScheme scheme(connect("client"));
    EXPECT_EQ(scheme.scheme(), std::nullopt);  // never waits for the portal
    ASSERT_TRUE(test::runEventLoopUntil([&] { return scheme.scheme().has_value(); }));
    EXPECT_EQ(scheme.scheme(), DesktopColorScheme::PreferDark);

    // Watching starts after the first answer, so the count of 1 is the announced change alone.
    QSignalSpy changes(&scheme, &SystemColorScheme::schemeChanged);
    fake.announce(2);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return changes.count() == 1; }));
    EXPECT_EQ(scheme.scheme(), DesktopColorScheme::PreferLight);
}

TEST_F(SystemColorSchemeTest, AnOlderPortalAnswersThroughRead)
{
    FakePortal& fake = startPortal();
    fake.hasReadOne = false;
    fake.value = 2;
    SystemColorScheme scheme(connect("client"));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return scheme.isSettled(); }));
    EXPECT_EQ(scheme.scheme(), DesktopColorScheme::PreferLight);
}

TEST_F(SystemColorSchemeTest, WithoutAPortalThereIsNoAnswer)
{
    SystemColorScheme scheme(connect("client"));
    QSignalSpy changes(&scheme, &SystemColorScheme::schemeChanged);
    // The bus answers at once that nobody owns the portal's name.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return scheme.isSettled(); }));
    // Settled does not imply a value: a failed request settles the client too, leaving the scheme
    // empty and sending no change.
    EXPECT_EQ(scheme.scheme(), std::nullopt);
    EXPECT_EQ(changes.count(), 0);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
