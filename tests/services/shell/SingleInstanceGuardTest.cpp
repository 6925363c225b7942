#include "services/shell/SingleInstanceGuard.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Records what the guard asked of the system.
struct Recorder {
    bool testHost = false;
    std::optional<QString> identifier = QStringLiteral("org.scrivlet.Scrivlet");
    SingleInstanceGuard::LockOutcome lock = SingleInstanceGuard::Acquired{};
    std::expected<void, QString> listening;

    QStringList calls;
    std::function<void(const QByteArray&)> onRequest;
    QByteArray posted;
    QStringList reported;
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
                    return listening;
                },
            .post = [this](const QByteArray& request) { calls << QStringLiteral("post"); posted = request; },
            .pause = [this] { calls << QStringLiteral("pause"); },
            .report = [this](const QString& line) { calls << QStringLiteral("report"); reported << line; },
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

// Without the lock nothing would keep a second copy from writing the same
// files beside this one: the copy says why on one line and ends, non-zero.
TEST_F(SingleInstanceGuardTest, NoLockMeansNoStartOneLineAndANonZeroStatusWithoutListening)
{
    Recorder recorder;
    recorder.lock = SingleInstanceGuard::Unavailable{QStringLiteral("/home/u/.cache/Scrivlet belongs to another user")};
    EXPECT_EQ(SingleInstanceGuard::bootstrap(recorder.operations()), SingleInstanceGuard::Outcome::refused);
    EXPECT_EQ(recorder.calls, (QStringList{QStringLiteral("testHost"), QStringLiteral("identifier"),
                                           QStringLiteral("lock"), QStringLiteral("report"), QStringLiteral("exit")}));
    EXPECT_EQ(recorder.reported,
              QStringList{QStringLiteral("Scrivlet cannot start: no private folder for its single-instance lock "
                                         "(/home/u/.cache/Scrivlet belongs to another user). Start it with "
                                         "XDG_RUNTIME_DIR set to a folder only you can use.")});
    EXPECT_EQ(recorder.exitStatus, SingleInstanceGuard::kRefusedExitStatus);
    EXPECT_NE(SingleInstanceGuard::kRefusedExitStatus, 0);
    EXPECT_FALSE(log.contains(QStringLiteral("proceeding")));
}

// The lock alone keeps the copy the only writer, so a listener that cannot
// start does not stop it; it says what a later launch will not do.
TEST_F(SingleInstanceGuardTest, AListenerThatCannotStartIsReportedAndTheCopyStillRuns)
{
    Recorder recorder;
    recorder.listening = std::unexpected(QStringLiteral("bind EACCES"));
    EXPECT_EQ(SingleInstanceGuard::bootstrap(recorder.operations()), SingleInstanceGuard::Outcome::primary);
    EXPECT_FALSE(recorder.exitStatus.has_value());
    const auto entries = log.entries();
    const auto error = std::find_if(entries.begin(), entries.end(),
                                    [](const Log::Entry& entry) { return entry.level == Log::Level::Error; });
    ASSERT_NE(error, entries.end());
    EXPECT_EQ(error->message, QStringLiteral("Show requests cannot be received (bind EACCES): launching Scrivlet "
                                             "again will not open this copy's palette"));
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
