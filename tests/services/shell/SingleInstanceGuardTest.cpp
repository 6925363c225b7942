/*
 * Runs SingleInstanceGuard::bootstrap on scripted operations and checks the outcome, the order of
 * the operations, the messages and the exit status. The path leads through test host, identifier,
 * lock, folders and listener, and a test makes it leave or falter at one of these steps. A copy
 * that finds the lock or a folder held tries to hand its show request to the holder: it exits with
 * 0 if the request is taken, and is refused with another status if it has to give up. A copy that
 * gets the lock and the folders becomes primary and receives requests through the handler it gave
 * to listen.
 */
#include "services/shell/SingleInstanceGuard.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <utility>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Records what the guard asked of the system.
struct Recorder {
    // The defaults describe an ordinary first copy: no test host, lock and folders free, listener
    // working. A test changes just the answers that its case is about.
    bool testHost = false;
    std::optional<QString> identifier = QStringLiteral("org.scrivlet.Scrivlet");
    // The answer to the first request for the lock, and to later ones once laterLocks is empty.
    SingleInstanceGuard::LockOutcome lock = SingleInstanceGuard::Acquired{};
    // What the lock answers when asked again, in turn; then `lock` again.
    std::deque<SingleInstanceGuard::LockOutcome> laterLocks;
    // Default-constructed it means success; a test assigns a std::unexpected to make listening
    // fail.
    std::expected<void, QString> listening;
    SingleInstanceGuard::FolderLockOutcome folders = SingleInstanceGuard::Acquired{};
    bool reachable = true;
    // Whether the holder takes each request, in turn; then it takes it.
    std::deque<bool> holderTakes;
    // The monotonic time, moved on by each pause.
    std::chrono::steady_clock::time_point time{};

    // The operations in the order they were asked for, so a test can also show what was not done.
    // Reading the time leaves no entry.
    QStringList calls;
    // The handler given to listen, kept so that a test can send requests as another copy would.
    std::function<bool(const QByteArray&)> onRequest;
    QByteArray posted;
    QString postedTo;
    QStringList reported;
    QStringList alerted;
    // Stays empty unless the guard asks to exit. The exit operation here only notes the status and
    // returns, so bootstrap still hands its outcome to the test.
    std::optional<int> exitStatus;

    SingleInstanceGuard::Operations operations()
    {
        return {
            .runningUnderTestHost = [this] { calls << QStringLiteral("testHost"); return testHost; },
            .bundleIdentifier = [this] { calls << QStringLiteral("identifier"); return identifier; },
            .acquireLock =
                [this, asked = false]() mutable {
                    calls << QStringLiteral("lock");
                    // std::exchange gives the old value of asked, which is false the first time,
                    // so the first call skips laterLocks. With lock held and laterLocks {held,
                    // Acquired} the answers are held, held, Acquired. The flag belongs to one set
                    // of operations, so a new call of operations() starts afresh.
                    if (std::exchange(asked, true) && !laterLocks.empty()) {
                        auto outcome = laterLocks.front();
                        laterLocks.pop_front();
                        return outcome;
                    }
                    return lock;
                },
            .listen =
                [this](std::function<bool(const QByteArray&)> handler) {
                    calls << QStringLiteral("listen");
                    onRequest = std::move(handler);
                    return listening;
                },
            .lockFolders = [this] { calls << QStringLiteral("folders"); return folders; },
            .post =
                [this](const QByteArray& request) {
                    calls << QStringLiteral("post");
                    posted = request;
                    // With no answers listed, or none left, the holder takes the request.
                    if (holderTakes.empty()) {
                        return true;
                    }
                    const bool taken = holderTakes.front();
                    holderTakes.pop_front();
                    return taken;
                },
            .postTo =
                [this](const QString& socket, const QByteArray& request) {
                    calls << QStringLiteral("postTo");
                    postedTo = socket;
                    posted = request;
                    return reachable;
                },
            .pause =
                [this] {
                    calls << QStringLiteral("pause");
                    // Waiting costs no real time: each pause moves on the clock that now returns,
                    // so a test can count the patience in steps of 100 ms.
                    time += std::chrono::milliseconds(100);
                },
            .now = [this] { return time; },
            .report = [this](const QString& line) { calls << QStringLiteral("report"); reported << line; },
            .alert = [this](const QString& line) { calls << QStringLiteral("alert"); alerted << line; },
            .exit = [this](int status) { calls << QStringLiteral("exit"); exitStatus = status; },
        };
    }
};

// Both flags are static and outlive a test, so they are lowered before and after each one. A flag
// left set would let one test's result depend on which test ran before it.
class SingleInstanceGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SingleInstanceGuard::hasPendingShow = false;
        SingleInstanceGuard::isEnding = false;
    }
    void TearDown() override
    {
        SingleInstanceGuard::hasPendingShow = false;
        SingleInstanceGuard::isEnding = false;
    }
    test::LogCapture log;
};

TEST_F(SingleInstanceGuardTest, TestHostAndMissingIdentifierLeaveEverythingAlone)
{
    Recorder underTest;
    underTest.testHost = true;
    // The test host is asked about before anything else, and a yes ends the bootstrap there: no
    // lock, no listener and no exit.
    EXPECT_EQ(SingleInstanceGuard::bootstrap(underTest.operations()), SingleInstanceGuard::Outcome::skipped);
    EXPECT_EQ(underTest.calls, QStringList{QStringLiteral("testHost")});
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("Running under XCTest; skipping single-instance bootstrap")});

    Recorder anonymous;
    anonymous.identifier = std::nullopt;
    EXPECT_EQ(SingleInstanceGuard::bootstrap(anonymous.operations()), SingleInstanceGuard::Outcome::skipped);
    EXPECT_EQ(anonymous.calls, (QStringList{QStringLiteral("testHost"), QStringLiteral("identifier")}));
}

TEST_F(SingleInstanceGuardTest, CopyThatLosesTheLockPostsShowAndExitsZeroOnceTakenWithoutListening)
{
    Recorder second;
    second.lock = SingleInstanceGuard::HeldElsewhere{4242};
    EXPECT_EQ(SingleInstanceGuard::bootstrap(second.operations()), SingleInstanceGuard::Outcome::secondary);
    // The whole path of a losing copy whose request is taken at once: one post, then the exit,
    // with no pause in between and without asking for the folders.
    EXPECT_EQ(second.calls, (QStringList{QStringLiteral("testHost"), QStringLiteral("identifier"),
                                         QStringLiteral("lock"), QStringLiteral("post"), QStringLiteral("exit")}));
    // The request is the identifier with .showPopover added, a space, the sender's identifier and
    // a newline. The newline counts: the last test has a request without it turned down.
    EXPECT_EQ(second.posted, QByteArray("org.scrivlet.Scrivlet.showPopover org.scrivlet.Scrivlet\n"));
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Another instance found (pid=4242); signalling and exiting")));
    EXPECT_FALSE(SingleInstanceGuard::hasPendingShow);
}

// A holder that takes no request is still starting (not listening yet) or
// ending: this copy asks again between pauses and starts once the lock is
// free, hands over once it is taken, and gives up, saying so, only after
// the holder's patience. Exactly one of them runs afterwards.
TEST_F(SingleInstanceGuardTest, AHolderThatTakesNoRequestIsAskedAgainUntilItTakesItOrEnds)
{
    using Guard = SingleInstanceGuard;
    const Guard::LockOutcome held = Guard::HeldElsewhere{4242};
    // The patience counted in pauses, each of which moves the recorder's time by 100 ms.
    const int patience = static_cast<int>(Guard::kHolderPatience / std::chrono::milliseconds(100));
    // Each round posts, and if the request is not taken, asks for the lock again. In the first row
    // three posts fail while the lock answers held, held, Acquired, so the copy becomes primary
    // after 3 posts. In the third row the third post is taken, after two lock answers, and the
    // copy ends as secondary. In the last row one post comes before the first pause and one after
    // each pause, so patience + 1 posts fail before the copy gives up.
    const struct {
        const char* name;
        std::deque<bool> takes;
        std::deque<Guard::LockOutcome> laterLocks;
        Guard::Outcome outcome;
        int posts;
    } cases[] = {
        {"ending: its lock is free after three pauses", {false, false, false},
         {held, held, Guard::Acquired{}}, Guard::Outcome::primary, 3},
        {"ending: free at once", {false}, {Guard::Acquired{}}, Guard::Outcome::primary, 1},
        {"starting: it listens after two pauses", {false, false, true}, {held, held}, Guard::Outcome::secondary, 3},
        {"never answering nor ending", std::deque<bool>(static_cast<std::size_t>(patience) + 1, false),
         std::deque<Guard::LockOutcome>(static_cast<std::size_t>(patience), held), Guard::Outcome::refused,
         patience + 1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Recorder second;
        second.lock = held;
        second.holderTakes = row.takes;
        second.laterLocks = row.laterLocks;
        EXPECT_EQ(Guard::bootstrap(second.operations()), row.outcome);
        EXPECT_EQ(second.calls.count(QStringLiteral("post")), row.posts);
        EXPECT_EQ(second.calls.contains(QStringLiteral("listen")), row.outcome == Guard::Outcome::primary)
            << "only the copy that took the lock listens";
        EXPECT_EQ(second.calls.contains(QStringLiteral("folders")), row.outcome == Guard::Outcome::primary);
        switch (row.outcome) {
        case Guard::Outcome::primary: EXPECT_FALSE(second.exitStatus.has_value()); break;
        case Guard::Outcome::secondary: EXPECT_EQ(second.exitStatus, 0); break;
        default:
            EXPECT_EQ(second.exitStatus, Guard::kRefusedExitStatus);
            EXPECT_EQ(second.alerted, QStringList{QStringLiteral(
                                          "Scrivlet is already running (process 4242) but does not answer. Quit "
                                          "it, or end that process, and start Scrivlet again.")});
            // The time started at zero, so its value is the sum of the pauses: the copy must wait
            // out the whole patience and not a pause longer.
            EXPECT_EQ(second.time - std::chrono::steady_clock::time_point{}, Guard::kHolderPatience);
        }
    }
}

// A copy that is ending takes no "show": acted on, the request would be lost
// as the copy goes, so its sender is left to wait for the lock.
TEST_F(SingleInstanceGuardTest, AnEndingCopyTakesNoShowRequestAndTellsItsListenerOnce)
{
    int stopped = 0;
    int shown = 0;
    QObject observer;
    // The center outlives this test. With observer as context the connections end when it is
    // destroyed, which happens before the counters that the lambdas refer to are gone.
    QObject::connect(&ShowRequestNotifications::center(), &ShowRequestNotifications::answeringStopped, &observer,
                     [&stopped] { ++stopped; });
    QObject::connect(&ShowRequestNotifications::center(), &ShowRequestNotifications::scrivletShowFromIPC, &observer,
                     [&shown] { ++shown; });
    const QString own = QStringLiteral("org.scrivlet.Scrivlet");
    // Taken, because the copy is not ending yet; this is the one showing counted at the end.
    EXPECT_TRUE(SingleInstanceGuard::handleRequest(SingleInstanceGuard::showRequest(own), own));
    // Lowered so that the check after stopAnswering can tell whether the refused request raised it
    // again.
    SingleInstanceGuard::hasPendingShow = false;

    SingleInstanceGuard::stopAnswering();
    // Repeating the call is allowed and must not send a second signal.
    SingleInstanceGuard::stopAnswering();
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(SingleInstanceGuard::handleRequest(SingleInstanceGuard::showRequest(own), own));
    EXPECT_FALSE(SingleInstanceGuard::hasPendingShow);
    EXPECT_EQ(shown, 1);
}

// Without the lock nothing would keep a second copy from writing the same
// files beside this one: the copy says why on one line and ends, non-zero.
TEST_F(SingleInstanceGuardTest, NoLockMeansNoStartOneLineAndANonZeroStatusWithoutListening)
{
    Recorder recorder;
    recorder.lock = SingleInstanceGuard::Unavailable{QStringLiteral("/home/u/.cache/Scrivlet belongs to another user")};
    EXPECT_EQ(SingleInstanceGuard::bootstrap(recorder.operations()), SingleInstanceGuard::Outcome::refused);
    // There is no post, as no holder is known, and the folders are not asked about. Report and
    // alert come before the exit, because a real exit would not return to show them.
    EXPECT_EQ(recorder.calls,
              (QStringList{QStringLiteral("testHost"), QStringLiteral("identifier"), QStringLiteral("lock"),
                           QStringLiteral("report"), QStringLiteral("alert"), QStringLiteral("exit")}));
    // The reason carries neither of the lock file flags, so the message blames the folder: it puts
    // the reason in brackets and adds the advice about XDG_RUNTIME_DIR.
    EXPECT_EQ(recorder.reported,
              QStringList{QStringLiteral("Scrivlet cannot start: no private folder for its single-instance lock "
                                         "(/home/u/.cache/Scrivlet belongs to another user). Start it with "
                                         "XDG_RUNTIME_DIR set to a folder only you can use.")});
    EXPECT_EQ(recorder.alerted, recorder.reported) << "started from a launcher, stderr is read by nobody";
    EXPECT_EQ(recorder.exitStatus, SingleInstanceGuard::kRefusedExitStatus);
    EXPECT_NE(SingleInstanceGuard::kRefusedExitStatus, 0);
    EXPECT_FALSE(log.contains(QStringLiteral("proceeding")));
}

// A copy started with another runtime folder finds the data or settings
// folder held: it hands its request to the holder's socket when it can, and
// otherwise ends, naming the folder, before anything else is touched.
TEST_F(SingleInstanceGuardTest, AFolderHeldByAnotherCopyHandsOverOrEndsNamingTheFolder)
{
    const QString folder = QStringLiteral("/home/u/.local/share/Scrivlet");
    const QString socket = QStringLiteral("/run/user/1000/org.scrivlet.Scrivlet.socket");
    const QString unreachable = QStringLiteral(
        "Scrivlet is already running for /home/u/.local/share/Scrivlet (process 77), and this copy cannot reach it. "
        "Use the copy that is running, or quit it first.");
    // A row's calls are what follows the common start of test host, identifier, lock and folders.
    // The last row leaves reachable true but has no socket path, so postTo must not even be tried;
    // its message is the same as for a holder that cannot be reached.
    const struct {
        const char* name;
        SingleInstanceGuard::HeldElsewhere holder;
        bool reachable;
        SingleInstanceGuard::Outcome outcome;
        QStringList calls;
        QString line;
    } cases[] = {
        {"reached", {77, socket}, true, SingleInstanceGuard::Outcome::secondary,
         {QStringLiteral("postTo"), QStringLiteral("exit")}, {}},
        {"not listening", {77, socket}, false, SingleInstanceGuard::Outcome::refused,
         {QStringLiteral("postTo"), QStringLiteral("report"), QStringLiteral("alert"), QStringLiteral("exit")},
         unreachable},
        {"no socket written", {77, {}}, true, SingleInstanceGuard::Outcome::refused,
         {QStringLiteral("report"), QStringLiteral("alert"), QStringLiteral("exit")}, unreachable},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Recorder recorder;
        recorder.folders = SingleInstanceGuard::FolderHeld{folder, row.holder};
        recorder.reachable = row.reachable;
        EXPECT_EQ(SingleInstanceGuard::bootstrap(recorder.operations()), row.outcome);
        EXPECT_EQ(recorder.calls, QStringList({QStringLiteral("testHost"), QStringLiteral("identifier"),
                                               QStringLiteral("lock"), QStringLiteral("folders")}) +
                                      row.calls);
        // Handing over did what the user wanted, so the status is 0; the other two rows end with
        // the refused status.
        EXPECT_EQ(recorder.exitStatus, row.outcome == SingleInstanceGuard::Outcome::secondary
                                           ? 0
                                           : SingleInstanceGuard::kRefusedExitStatus);
        EXPECT_EQ(recorder.reported, row.line.isEmpty() ? QStringList() : QStringList{row.line});
        EXPECT_EQ(recorder.alerted, recorder.reported);
        // For the row that reaches its holder: the request goes to the socket path found with the
        // folder's holder, in the same form that post uses for the holder of the lock.
        if (row.reachable && !row.holder.socketPath.isEmpty()) {
            EXPECT_EQ(recorder.postedTo, socket);
            EXPECT_EQ(recorder.posted, QByteArray("org.scrivlet.Scrivlet.showPopover org.scrivlet.Scrivlet\n"));
        }
    }

    Recorder locked;
    // Here the folder cannot be locked at all, so there is no holder to hand over to. The reason
    // completes the sentence by itself, without the XDG_RUNTIME_DIR advice that goes with a
    // missing runtime folder.
    locked.folders = SingleInstanceGuard::Unavailable{
        .reason = QStringLiteral("its folder /home/u/.config/Scrivlet cannot be locked: the system has no locks left"),
        .detail = QStringLiteral("flock ENOLCK")};
    EXPECT_EQ(SingleInstanceGuard::bootstrap(locked.operations()), SingleInstanceGuard::Outcome::refused);
    // The box says it in words; the error's name follows only in the log.
    const QString words = QStringLiteral("Scrivlet cannot start: its folder /home/u/.config/Scrivlet cannot be "
                                         "locked: the system has no locks left.");
    EXPECT_EQ(locked.alerted, QStringList{words});
    EXPECT_EQ(locked.reported, QStringList{words + QStringLiteral(" [flock ENOLCK]")});
    EXPECT_FALSE(locked.calls.contains(QStringLiteral("listen")));
}

// A lock file in the wrong form, or one that shuts its user out, stops the
// start like a missing folder, but the folder is fine: the line names the
// file, what is wrong with it, and the way out.
TEST_F(SingleInstanceGuardTest, SomethingInALockFilesPlaceIsNamedWithTheWayOut)
{
    const QString fifo = QStringLiteral("its lock file /run/user/1000/org.scrivlet.Scrivlet.lock is a FIFO, not a "
                                        "regular file");
    const QString link = QStringLiteral("its lock file /home/u/.local/share/Scrivlet/running.lock is a link");
    const QString shutOut = QStringLiteral("its lock file %1 does not let you read and write it");
    // lockFileInTheWay adds the advice to remove the file, lockFileShutsOut the advice to run
    // chmod u+rw on it. Each flag is tried once on the runtime lock and once on the folder lock,
    // since either step can meet such a file, and the sentence is built the same way for both.
    const struct {
        const char* name;
        SingleInstanceGuard::LockOutcome lock;
        SingleInstanceGuard::FolderLockOutcome folders;
        QString line;
    } cases[] = {
        {"the runtime folder's lock", SingleInstanceGuard::Unavailable{.reason = fifo, .lockFileInTheWay = true},
         SingleInstanceGuard::Acquired{},
         QStringLiteral("Scrivlet cannot start: its lock file /run/user/1000/org.scrivlet.Scrivlet.lock is a FIFO, "
                        "not a regular file. Removing it lets Scrivlet start.")},
        {"the data folder's lock", SingleInstanceGuard::Acquired{},
         SingleInstanceGuard::Unavailable{.reason = link, .lockFileInTheWay = true},
         QStringLiteral("Scrivlet cannot start: its lock file /home/u/.local/share/Scrivlet/running.lock is a link. "
                        "Removing it lets Scrivlet start.")},
        {"the runtime folder's lock shutting its user out",
         SingleInstanceGuard::Unavailable{.reason = shutOut.arg(QStringLiteral("/run/user/1000/org.scrivlet.Scrivlet.lock")),
                                          .lockFileShutsOut = true},
         SingleInstanceGuard::Acquired{},
         QStringLiteral("Scrivlet cannot start: its lock file /run/user/1000/org.scrivlet.Scrivlet.lock does not let "
                        "you read and write it. Running chmod u+rw on it lets Scrivlet start.")},
        {"the data folder's lock shutting its user out", SingleInstanceGuard::Acquired{},
         SingleInstanceGuard::Unavailable{.reason = shutOut.arg(QStringLiteral("/home/u/.local/share/Scrivlet/running.lock")),
                                          .lockFileShutsOut = true},
         QStringLiteral("Scrivlet cannot start: its lock file /home/u/.local/share/Scrivlet/running.lock does not let "
                        "you read and write it. Running chmod u+rw on it lets Scrivlet start.")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Recorder recorder;
        recorder.lock = row.lock;
        // In the rows about the runtime lock the start ends before the folders are asked about, so
        // Acquired there only fills the field.
        recorder.folders = row.folders;
        EXPECT_EQ(SingleInstanceGuard::bootstrap(recorder.operations()), SingleInstanceGuard::Outcome::refused);
        EXPECT_EQ(recorder.reported, QStringList{row.line});
        EXPECT_EQ(recorder.alerted, recorder.reported);
        EXPECT_EQ(recorder.exitStatus, SingleInstanceGuard::kRefusedExitStatus);
        EXPECT_FALSE(recorder.calls.contains(QStringLiteral("listen")));
    }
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
    // Searches by level, so other lines logged during the start do not disturb the check.
    const auto error = std::find_if(entries.begin(), entries.end(),
                                    [](const Log::Entry& entry) { return entry.level == Log::Level::Error; });
    // Has to stop the test on failure: going on would dereference the end iterator.
    ASSERT_NE(error, entries.end());
    EXPECT_EQ(error->message, QStringLiteral("Show requests cannot be received (bind EACCES): launching Scrivlet "
                                             "again will not open this copy's palette"));
}

TEST_F(SingleInstanceGuardTest, PrimaryListensAndEachShowRequestSetsTheFlagAndNotifies)
{
    // An ordinary first copy with every default answer. Its bootstrap leaves the handler in
    // onRequest, and the requests below go through that.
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
    // They fall short in different ways: another identifier, no closing newline, another command,
    // nothing at all. None of them may raise the flag or notify anyone.
    for (const QByteArray& request : ignored) {
        EXPECT_FALSE(primary.onRequest(request)) << "left unanswered";
    }
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(SingleInstanceGuard::hasPendingShow);

    EXPECT_TRUE(primary.onRequest(SingleInstanceGuard::showRequest(QStringLiteral("org.scrivlet.Scrivlet"))));
    EXPECT_TRUE(SingleInstanceGuard::hasPendingShow);
    // Lowered so that the second request can be seen to raise it again. Requests are not merged:
    // two of them give two notifications and two log lines.
    SingleInstanceGuard::hasPendingShow = false;
    primary.onRequest(SingleInstanceGuard::showRequest(QStringLiteral("org.scrivlet.Scrivlet")));
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(SingleInstanceGuard::hasPendingShow);
    EXPECT_EQ(log.messages().count(QStringLiteral("Received show request from another instance")), 2);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
