#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <variant>

namespace scrivlet {

// The local notification of a "show" request that reached this copy; the
// application delegate observes it and shows the palette.
class ShowRequestNotifications : public QObject {
    Q_OBJECT
public:
    static ShowRequestNotifications& center();

Q_SIGNALS:
    void scrivletShowFromIPC();
    // This copy began to end: its listener stops taking requests.
    void answeringStopped();
};

// Keeps one running copy per user and one per folder it writes. The first
// copy to take an exclusive lock listens for the cross-process "show"
// request; a copy that finds the lock held sends that request to the running
// copy and ends with status 0 once that copy answered it. A copy that is
// ending answers none: the new copy then waits for the lock and starts, so a
// start right after a Quit never leaves nothing running. A copy whose data or
// settings folder is held by a copy it did not find that way (another runtime
// folder) hands the request to that copy's socket, or ends with status 1
// naming the folder. A copy that can take no lock at all does not start: run
// beside another copy, it would write the same files.
class SingleInstanceGuard {
public:
    SingleInstanceGuard() = delete;

    static constexpr const char* kShowRequestSuffix = ".showPopover";
    static constexpr const char* kTestHostVariable = "XCTestConfigurationFilePath";
    static constexpr qsizetype kMaximumRequestSize = 256;
    // What a copy that takes a "show" request answers on the same connection.
    static constexpr const char* kShowAnswer = "shown\n";
    // How long a copy waits for the lock's holder to take its request or to
    // end: longer than the holder's cleanup wait at quit.
    static constexpr std::chrono::seconds kHolderPatience{25};
    // The exit status of a copy that cannot take the lock.
    static constexpr int kRefusedExitStatus = 1;

    // The lock has been taken by this copy.
    struct Acquired {};
    // Another copy holds the lock; its process id, 0 when it has not written
    // it yet, and the socket it listens on, when it wrote one.
    struct HeldElsewhere {
        pid_t processID = 0;
        QString socketPath = {};
    };
    // A folder this copy would write is another copy's: one started with
    // another runtime folder, so the first lock could not tell.
    struct FolderHeld {
        QString folder;
        HeldElsewhere holder;
    };
    // No lock could be taken (no private folder, no file): the copy must not start.
    struct Unavailable {
        // In words, for the person; never an error name.
        QString reason;
        // What the system answered ("open EACCES"), for the log only.
        QString detail = {};
        // The folder is fine, but something of the wrong kind stands in the
        // lock file's place (a link, a FIFO, a folder, another user's file):
        // `reason` names it, and removing it lets the copy start.
        bool lockFileInTheWay = false;
        // The lock file is this user's own, but its mode shuts this user out
        // (mode 000): `reason` says so, and giving back read and write lets
        // the copy start.
        bool lockFileShutsOut = false;
    };
    using LockOutcome = std::variant<Acquired, HeldElsewhere, Unavailable>;
    using FolderLockOutcome = std::variant<Acquired, FolderHeld, Unavailable>;

    struct Operations {
        std::function<bool()> runningUnderTestHost;
        std::function<std::optional<QString>()> bundleIdentifier;
        std::function<LockOutcome()> acquireLock;
        // Starts accepting requests from this user's other copies; each one
        // received arrives on the main thread. The reason when no listener
        // could start.
        // `onRequest` answers whether this copy took the request.
        std::function<std::expected<void, QString>(std::function<bool(const QByteArray&)> onRequest)> listen;
        // Takes the lock in each folder this copy writes (its data folder and
        // its settings folder), held for the life of the process. None: the
        // copy writes no folder of its own.
        std::function<FolderLockOutcome()> lockFolders;
        // Delivers a request to the copy holding the lock, once; true when
        // that copy answered that it took it.
        std::function<bool(const QByteArray& request)> post;
        // Delivers a request to the socket a folder's holder named; false
        // when nobody there takes it.
        std::function<bool(const QString& socketPath, const QByteArray& request)> postTo;
        std::function<void()> pause;  // 100 ms
        // The monotonic time, which the waits for a holder are measured on.
        std::function<std::chrono::steady_clock::time_point()> now;
        // One line for the person who started this copy (stderr).
        std::function<void(const QString& line)> report;
        // The same words where someone who started it from a launcher sees
        // them (a message box when there is a display). None: stderr only.
        std::function<void(const QString& line)> alert;
        std::function<void(int status)> exit;
    };

    enum class Outcome { skipped, primary, secondary, refused };

    // Runs once at start-up on the main thread, before any store opens. In a
    // secondary copy, and in one that can take no lock, `exit` ends the
    // process; with a record that returns, the outcome is `secondary` or
    // `refused`.
    static Outcome bootstrap(const Operations& operations);

    // Set by every "show" request that reaches this copy; cleared by the
    // application delegate when it shows the palette.
    static bool hasPendingShow;
    // Set once this copy begins to end (Quit, a termination signal): it takes
    // no request from then on, however long its cleanup lasts.
    static bool isEnding;
    // Sets isEnding and tells the listener, which closes.
    static void stopAnswering();

    // The request's bytes: its name and the sender's identifier, one line.
    static QByteArray showRequest(const QString& bundleIdentifier);
    // Handles one received request: only the "show" request of a copy with
    // this bundle identifier counts, and only while the copy is not ending.
    // Whether it was taken.
    static bool handleRequest(const QByteArray& request, const QString& bundleIdentifier);

private:
    // Says why this copy does not start, where it will be seen, and ends it.
    // `line` for the person; `detail` (what the system answered) follows it
    // only in the report, which is the log.
    static Outcome refuse(const Operations& operations, const QString& line, const QString& detail = {});
};

} // namespace scrivlet
