/*
 * Checks how the answers of fcitx5 and IBus become one input source, how IBus's address file is
 * found and parsed, and how both frameworks are read over D-Bus. Classification and file lookup
 * work on plain values and need no bus. The bus tests start a private session bus with two
 * connections: one serves a fake framework living on its own thread, the other is handed to the
 * reader. A test first reads with nothing registered, then calls serve() and reads again, so the
 * framework appears between the two reads.
 */
#include "platform/InputSource.h"

#include "support/PrivateSessionBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Answer = InputSourceReader::Answer;
using Source = PromptLauncherController::InputSource;

// fcitx5's answer decides unless it is not running, and then IBus's does. An fcitx5 that runs but
// cannot be read gives Unknown even where IBus names a plain layout, and keyboard-de from fcitx5
// wins over anthy from IBus. An engine named keyboard-… or xkb:… counts as a layout, the other
// names here as composing.
TEST(InputSourceClassification, PlainLayoutUnlessAFrameworkSelectsAnInputMethod)
{
    struct Case {
        const char* name;
        Answer fcitx5;
        Answer ibus;
        Source expected;
    };
    const std::vector<Case> cases = {
        {"noFramework", Answer::notRunning(), Answer::notRunning(), Source::KeyboardLayout},
        {"fcitxLayout", Answer::selected(QStringLiteral("keyboard-us")), Answer::notRunning(), Source::KeyboardLayout},
        {"fcitxPinyin", Answer::selected(QStringLiteral("pinyin")), Answer::notRunning(), Source::Composing},
        {"fcitxUnreadable", Answer::unreadable(), Answer::selected(QStringLiteral("xkb:us::eng")), Source::Unknown},
        {"fcitxBeforeIBus", Answer::selected(QStringLiteral("keyboard-de")), Answer::selected(QStringLiteral("anthy")),
         Source::KeyboardLayout},
        {"ibusLayout", Answer::notRunning(), Answer::selected(QStringLiteral("xkb:us::eng")), Source::KeyboardLayout},
        {"ibusAnthy", Answer::notRunning(), Answer::selected(QStringLiteral("anthy")), Source::Composing},
        {"ibusUnreadable", Answer::notRunning(), Answer::unreadable(), Source::Unknown},
    };
    for (const Case& row : cases) {
        InputSourceReader::Operations operations;
        // The lambdas hold the row by reference, which is enough because classify() runs within
        // the same turn of the loop.
        operations.fcitx5 = [&] { return row.fcitx5; };
        operations.ibus = [&] { return row.ibus; };
        EXPECT_EQ(InputSourceReader::classify(operations), row.expected) << row.name;
    }
}

// The file name joins machine ID, host and display number. An empty host becomes unix and the
// screen is dropped, so :0.1 gives 0123abcd-unix-0 while box:2 gives 0123abcd-box-2. A Wayland
// display goes before the X one, and an explicit file before both. Without a machine ID or a
// display that can be parsed there is no path at all.
TEST(InputSourceClassification, FindsTheIBusAddressFileAsIBusDoes)
{
    struct Case {
        const char* name;
        InputSourceReader::IBusLocation location;
        std::optional<QString> expected;
    };
    const QString home = QStringLiteral("/home/u/.config");
    const QString id = QStringLiteral("0123abcd");
    const std::vector<Case> cases = {
        {"x11",
         {std::nullopt, std::nullopt, QStringLiteral(":1"), id, home},
         home + QStringLiteral("/ibus/bus/0123abcd-unix-1")},
        {"x11Screen",
         {std::nullopt, std::nullopt, QStringLiteral(":0.1"), id, home},
         home + QStringLiteral("/ibus/bus/0123abcd-unix-0")},
        {"remoteHost",
         {std::nullopt, std::nullopt, QStringLiteral("box:2"), id, home},
         home + QStringLiteral("/ibus/bus/0123abcd-box-2")},
        {"wayland",
         {std::nullopt, QStringLiteral("wayland-0"), QStringLiteral(":0"), id, home},
         home + QStringLiteral("/ibus/bus/0123abcd-unix-wayland-0")},
        {"explicitFile",
         {QStringLiteral("/tmp/ibus-address"), std::nullopt, QStringLiteral(":0"), id, home},
         QStringLiteral("/tmp/ibus-address")},
        {"noDisplay", {std::nullopt, std::nullopt, std::nullopt, id, home}, std::nullopt},
        {"noMachineID", {std::nullopt, std::nullopt, QStringLiteral(":0"), QString(), home}, std::nullopt},
        {"malformedDisplay", {std::nullopt, std::nullopt, QStringLiteral("nodisplay"), id, home}, std::nullopt},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(InputSourceReader::ibusAddressFile(row.location), row.expected) << row.name;
    }

    // The address has equals signs of its own, so the line may be split at the first one alone:
    // the value runs from unix:path= to guid=42. The comment line above it is passed over.
    const auto parsed = InputSourceReader::parseIBusAddress(
        "# This file is created by ibus-daemon, please do not modify it.\n"
        "IBUS_ADDRESS=unix:path=/home/u/.cache/ibus/dbus-x1,guid=42\nIBUS_DAEMON_PID=1234\n");
    EXPECT_EQ(parsed,
              (InputSourceReader::IBusAddress{QStringLiteral("unix:path=/home/u/.cache/ibus/dbus-x1,guid=42"), 1234}));
    // A process number without an address gives no result, since there would be nothing to connect
    // to.
    EXPECT_FALSE(InputSourceReader::parseIBusAddress("IBUS_DAEMON_PID=1234\n"));
}

// fcitx5's controller and IBus's global engine, served from a thread of their
// own so the reader's blocking call gets its answer.
class FakeFramework final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }

    // Returning true tells QtDBus that the message has been answered; false leaves it to QtDBus to
    // send the caller an error. An error reply made here therefore also returns true.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == u"CurrentInputMethod" && message.interface() == u"org.fcitx.Fcitx.Controller1") {
            connection.send(message.createReply(fcitxEngine));
            return true;
        }
        // A property Get carries the interface name and then the property name, so the second
        // argument is the one to compare. With fewer arguments value(1) gives an invalid variant,
        // whose text does not match.
        if (message.member() == u"Get" && message.arguments().value(1).toString() == u"GlobalEngine") {
            if (!ibusAnswers) {
                connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("no engine")));
                return true;
            }
            // The fields go in the order the reader has to walk them: type name, attachments,
            // engine name, then the two longer texts. The map holds one entry, so a reader that
            // takes the attachments for empty would miss the engine name behind them.
            QDBusArgument description;
            description.beginStructure();
            description << QStringLiteral("IBusEngineDesc");
            description.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
            description.beginMapEntry();
            description << QStringLiteral("note") << QDBusVariant(QStringLiteral("attached"));
            description.endMapEntry();
            description.endMap();
            description << ibusEngine << QStringLiteral("Long name") << QStringLiteral("Description");
            description.endStructure();
            // The inner QDBusVariant is the variant that a property Get returns; the QVariant
            // around it is what createReply() takes as an argument.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(description)))));
            return true;
        }
        return false;
    }

    QString fcitxEngine = QStringLiteral("pinyin");
    QString ibusEngine = QStringLiteral("xkb:us::eng");
    // Atomic because the test's thread clears it while the framework's thread reads it. The two
    // engine names stay as they are once the thread runs.
    std::atomic<bool> ibusAnswers = true;
};

class InputSourceBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::PrivateSessionBus::isDaemonInstalled()) {
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
        }
        const QString failure = bus.start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        server = bus.connect(QStringLiteral("framework"));
        client = bus.connect(QStringLiteral("reader"));
        thread.start();
        // An object can be pushed to another thread only from the one it lives in, so this happens
        // here and not on the new thread.
        framework.moveToThread(&thread);
    }

    // Runs even after SetUp() has skipped or failed, when the thread may not have been started;
    // wait() then returns at once. The objects are unregistered before their thread ends, and the
    // bus goes last because the connections depend on it.
    void TearDown() override
    {
        server.unregisterObject(QStringLiteral("/controller"));
        server.unregisterObject(QStringLiteral("/org/freedesktop/IBus"));
        thread.quit();
        thread.wait();
        bus.stop();
    }

    // The object is registered before the service name, so a reader that finds the name also finds
    // the object behind it.
    void serve(const QString& service, const QString& path)
    {
        ASSERT_TRUE(server.registerVirtualObject(path, &framework));
        ASSERT_TRUE(server.registerService(service));
    }

    test::PrivateSessionBus bus;
    QDBusConnection server{QString()};
    QDBusConnection client{QString()};
    QThread thread;
    FakeFramework framework;
};

TEST_F(InputSourceBusTest, ReadsFcitx5sCurrentInputMethodOnlyWhileItRuns)
{
    EXPECT_EQ(InputSourceReader::readFcitx5(client, 2000), Answer::notRunning());
    serve(QStringLiteral("org.fcitx.Fcitx5"), QStringLiteral("/controller"));
    EXPECT_EQ(InputSourceReader::readFcitx5(client, 2000), Answer::selected(QStringLiteral("pinyin")));
}

TEST_F(InputSourceBusTest, ReadsIBussGlobalEngineFromItsDescription)
{
    // With no service on the bus, IBus reads as unreadable where fcitx5 reads as not running. The
    // error reply further down gives the same answer, so neither case passes for a plain layout.
    EXPECT_EQ(InputSourceReader::readIBus(client, 2000), Answer::unreadable());
    serve(QStringLiteral("org.freedesktop.IBus"), QStringLiteral("/org/freedesktop/IBus"));
    EXPECT_EQ(InputSourceReader::readIBus(client, 2000), Answer::selected(QStringLiteral("xkb:us::eng")));
    framework.ibusAnswers = false;
    EXPECT_EQ(InputSourceReader::readIBus(client, 2000), Answer::unreadable());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
