#include "services/shell/SingleInstanceGuard.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>


namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Records what the guard asked of the system.
struct Recorder {
    bool testHost = false;
    std::optional<QString> identifier = QStringLiteral("org.scrivlet.Scrivlet");
    SingleInstanceGuard::LockOutcome lock = SingleInstanceGuard::Acquired{};
    bool listenSucceeds = true;

    QStringList calls;
    std::function<void(const QByteArray&)> onRequest;
    QByteArray posted;
    std::optional<int> exitStatus;

    SingleInstanceGuard::Operations operations()
    {
        return {
            .runningUnderTestHost = [this] { calls << QStringLiteral("testHost"); return testHost; },
            .bundleIdentifier = [this] { calls << QStringLiteral("identifier"); return identifier; },
            .acquireLock = [this] { calls << QStringLiteral("lock"); return lock; },
            .listen =
                [this](std::function<void(const QByteArray&)> handler) {
                    calls << QStringLiteral("listen");
                    onRequest = std::move(handler);
                    return listenSucceeds;
                },
            .post = [this](const QByteArray& request) { calls << QStringLiteral("post"); posted = request; },
            .pause = [this] { calls << QStringLiteral("pause"); },
            .exit = [this](int status) { calls << QStringLiteral("exit"); exitStatus = status; },
        };
    }
};

class SingleInstanceGuardTest : public ::testing::Test {
protected:
    void SetUp() override { SingleInstanceGuard::hasPendingShow = false; }
    void TearDown() override { SingleInstanceGuard::hasPendingShow = false; }
    test::LogCapture log;
};

TEST_F(SingleInstanceGuardTest, TestHostAndMissingIdentifierLeaveEverythingAlone)
{
    Recorder underTest;
    underTest.testHost = true;
    EXPECT_EQ(SingleInstanceGuard::bootstrap(underTest.operations()), SingleInstanceGuard::Outcome::skipped);
    EXPECT_EQ(underTest.calls, QStringList{QStringLiteral("testHost")});
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("Running under XCTest; skipping single-instance bootstrap")});

    Recorder anonymous;
    anonymous.identifier = std::nullopt;
    EXPECT_EQ(SingleInstanceGuard::bootstrap(anonymous.operations()), SingleInstanceGuard::Outcome::skipped);
    EXPECT_EQ(anonymous.calls, (QStringList{QStringLiteral("testHost"), QStringLiteral("identifier")}));
}

TEST_F(SingleInstanceGuardTest, CopyThatLosesTheLockPostsShowPausesAndExitsZeroWithoutListening)
{
    Recorder second;
    second.lock = SingleInstanceGuard::HeldElsewhere{4242};
    EXPECT_EQ(SingleInstanceGuard::bootstrap(second.operations()), SingleInstanceGuard::Outcome::secondary);
    EXPECT_EQ(second.calls, (QStringList{QStringLiteral("testHost"), QStringLiteral("identifier"),
                                         QStringLiteral("lock"), QStringLiteral("post"), QStringLiteral("pause"),
                                         QStringLiteral("exit")}));
    EXPECT_EQ(second.posted, QByteArray("org.scrivlet.Scrivlet.showPopover org.scrivlet.Scrivlet\n"));
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Another instance found (pid=4242); signalling and exiting")));
    EXPECT_FALSE(SingleInstanceGuard::hasPendingShow);
}

TEST_F(SingleInstanceGuardTest, LockUnavailableProceedsUnguardedWithoutExiting)
{
    Recorder recorder;
    recorder.lock = SingleInstanceGuard::Unavailable{QStringLiteral("lock file is not ours")};
    EXPECT_EQ(SingleInstanceGuard::bootstrap(recorder.operations()), SingleInstanceGuard::Outcome::unguarded);
    EXPECT_FALSE(recorder.calls.contains(QStringLiteral("listen")));
    EXPECT_FALSE(recorder.exitStatus.has_value());
}

TEST_F(SingleInstanceGuardTest, PrimaryListensAndEachShowRequestSetsTheFlagAndNotifies)
{
    Recorder primary;
    EXPECT_EQ(SingleInstanceGuard::bootstrap(primary.operations()), SingleInstanceGuard::Outcome::primary);
    EXPECT_TRUE(log.contains(QStringLiteral("No other instances found; proceeding as primary")));
    ASSERT_TRUE(primary.onRequest);
    EXPECT_FALSE(primary.exitStatus.has_value());

    int shown = 0;
    QObject observer;
    QObject::connect(&ShowRequestNotifications::center(), &ShowRequestNotifications::scrivletShowFromIPC, &observer,
                     [&shown] { ++shown; });
    // Only the exact request of a copy with the same identifier counts.
    const QByteArray ignored[] = {
        "org.scrivlet.Scrivlet.showPopover org.other.App\n",
        "org.scrivlet.Scrivlet.showPopover org.scrivlet.Scrivlet",
        "org.scrivlet.Scrivlet.quit org.scrivlet.Scrivlet\n",
        "",
    };
    for (const QByteArray& request : ignored) {
        primary.onRequest(request);
    }
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(SingleInstanceGuard::hasPendingShow);

    primary.onRequest(SingleInstanceGuard::showRequest(QStringLiteral("org.scrivlet.Scrivlet")));
    EXPECT_TRUE(SingleInstanceGuard::hasPendingShow);
    SingleInstanceGuard::hasPendingShow = false;
    primary.onRequest(SingleInstanceGuard::showRequest(QStringLiteral("org.scrivlet.Scrivlet")));
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(SingleInstanceGuard::hasPendingShow);
    EXPECT_EQ(log.messages().count(QStringLiteral("Received show request from another instance")), 2);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
