#pragma once

#include "services/shell/SingleInstanceGuard.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace scrivlet {

// The lock file and the socket of the single-instance guard, in a folder only
// this user can enter.
struct SingleInstanceLocation {
    QString lockPath;
    QString socketPath;
};

// What the choice of that folder reads of the file system, and as whom, so a
// test can play a folder of another user without being root.
struct SingleInstanceFolders {
    uid_t uid = 0;
    // The entry itself (lstat): a link is never followed. None when missing.
    std::function<std::optional<struct stat>(const QByteArray& path)> status;

    // This user, the real file system.
    static SingleInstanceFolders live();
};

// A folder that only this user can have made: $XDG_RUNTIME_DIR when it is an
// absolute folder of the user's with no access for others; else the
// application's cache folder (appfolders::cacheFolderPath), made 0700 when
// missing and set to 0700 when it is the user's own. Never a folder others can
// make first, such as one in /tmp. The reason when there is none (the cache
// folder is another user's, is not a folder, or cannot be made): the
// application must then not start, or a second copy could write beside it.
std::expected<SingleInstanceLocation, SingleInstanceGuard::Unavailable>
singleInstanceLocation(const QString& xdgRuntimeDir, const QString& xdgCacheHome, const QString& home,
                       const SingleInstanceFolders& folders);

// The exclusive lock of the running copy: an flock on the lock file, held until
// the process ends. The holder writes its process id into the file, and on a
// second line the socket it listens on, so a copy that meets the lock in a
// data folder can find it.
class SingleInstanceLock {
public:
    // The lock file in each folder a copy writes.
    static constexpr const char* kFolderLockName = "running.lock";

    // `lockedDescriptor` receives the open, locked file on success.
    static SingleInstanceGuard::LockOutcome acquire(const QString& path, uid_t uid, int& lockedDescriptor,
                                                    const QString& socketPath = {});
    // The lock of `folder`, by its lock file. In a folder that can be read
    // but not written nothing is written: a lock file already there is
    // locked as it stands, else the folder itself (then a holder is named by
    // nobody). A holder whose record is not written yet is asked again after
    // `pause`, a few times; a record that names this process, or a process
    // that has ended, is never taken for another copy's.
    static SingleInstanceGuard::FolderLockOutcome acquireFolder(const QString& folder, uid_t uid,
                                                                int& lockedDescriptor, const QString& socketPath,
                                                                const std::function<void()>& pause);
    // The locks of `folders`, in order, each folder once however it is
    // reached (one device and inode is one folder, so a settings folder that
    // is the data folder, or a link to it, is not locked twice); each
    // descriptor taken is added to `lockedDescriptors`. Stops at the first
    // folder this copy cannot have.
    static SingleInstanceGuard::FolderLockOutcome acquireFolders(const QStringList& folders, uid_t uid,
                                                                 std::vector<int>& lockedDescriptors,
                                                                 const QString& socketPath,
                                                                 const std::function<void()>& pause);
    // What a lock file's bytes say of its holder.
    static SingleInstanceGuard::HeldElsewhere heldBy(const QByteArray& record);

private:
    // The existing lock file at `path`, locked without writing a record;
    // Unavailable when there is none of this user's to lock.
    static SingleInstanceGuard::LockOutcome acquireWithoutWriting(const QString& path, uid_t uid,
                                                                  int& lockedDescriptor);
    static SingleInstanceGuard::FolderLockOutcome lockFolderItself(const QString& folder, int& lockedDescriptor);

    static constexpr int kRecordAttempts = 50;
    static constexpr qsizetype kMaximumRecordSize = 4200;
};

// Accepts requests on a Unix socket from processes of `uid` only (the peer's
// credentials are read with SO_PEERCRED): one line of at most the guard's
// request size per connection; anything longer or from someone else is dropped.
// A request `onRequest` takes is answered with the guard's answer line before
// the connection closes; any other closes unanswered.
// Connections that stay silent cannot shut the door: past a few, the oldest goes.
class ShowRequestServer : public QObject {
    Q_OBJECT
public:
    using PeerUid = std::function<std::optional<uid_t>(int descriptor)>;

    ShowRequestServer(uid_t uid, std::function<bool(const QByteArray&)> onRequest, PeerUid peerUid = {});
    ~ShowRequestServer() override;

    // Replaces a stale socket file at `path` (only the lock holder may call
    // this) and listens there, the socket 0600. The reason when it cannot.
    std::expected<void, QString> listen(const QString& path);
    // Stops for good: the socket file goes, and connections not yet read
    // close unanswered, so their senders know nobody took them.
    void stopListening();

    static std::optional<uid_t> livePeerUid(int descriptor);

    // What a connection's bytes so far come to: more is needed, its request
    // (the first line, line feed included, of at most the guard's request
    // size), or a first line too long to be one. The same however the bytes
    // were split into reads.
    struct Frame {
        enum class Kind { Incomplete, Request, Oversized };
        Kind kind = Kind::Incomplete;
        QByteArray request = {};

        bool operator==(const Frame&) const = default;
    };
    static Frame frame(const QByteArray& received);

private:
    void acceptPending();
    void readFrom(int descriptor);
    // Forgets a connection, leaving it open; false when it was not one.
    bool release(int descriptor);
    void drop(int descriptor);

    struct Connection {
        std::unique_ptr<QSocketNotifier> notifier;
        QByteArray received;
        std::uint64_t order = 0;
    };

    static constexpr std::size_t kMaximumConnections = 8;

    uid_t uid_;
    std::function<bool(const QByteArray&)> onRequest_;
    PeerUid peerUid_;
    int listener_ = -1;
    QString path_;
    std::unique_ptr<QSocketNotifier> listenerNotifier_;
    std::map<int, Connection> connections_;
    std::uint64_t nextOrder_ = 0;
};

// Sends `request` to the socket at `path`, trying again until `patience` has
// passed while nobody listens yet (the holder of the lock may still be starting).
// True once the listener answered that it took it, within `answerWait`.
// A path longer than a socket address holds is reached all the same.
bool postShowRequest(const QString& path, const QByteArray& request, std::chrono::milliseconds patience,
                     std::chrono::milliseconds answerWait = std::chrono::seconds(2));

// The guard's live operations: the lock and socket in this user's private
// folder, the application identifier, a real pause, stderr and exit.
SingleInstanceGuard::Operations liveSingleInstanceOperations();

} // namespace scrivlet
