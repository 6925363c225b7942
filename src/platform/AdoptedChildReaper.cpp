/*
 * Carries the news of an ended child from a signal handler to the main thread, where the reaping
 * is done. The handler writes to one end of a socket pair, the notifier on the other end calls
 * reapPending, and the handler that was there before is called in turn. The write end and the
 * earlier handler are globals, since a signal handler gets no object to work on.
 */
#include "platform/AdoptedChildReaper.h"

#include "foundation/ChildKeeperClient.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace scrivlet {

namespace {

std::atomic<int> wakeEnd{-1};
struct sigaction handlerBefore {};

void onChildEnded(int signalNumber, siginfo_t* info, void* context)
{
    // The signal can land between a system call and the reading of its errno in the interrupted
    // code, so send must not leave its own value behind.
    const int saved = errno;
    const int fd = wakeEnd.load();
    if (fd >= 0) {
        const char byte = 0;
        // Non-blocking: when the pair is full a round is already pending.
        [[maybe_unused]] const ssize_t written = ::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    errno = saved;
    if ((handlerBefore.sa_flags & SA_SIGINFO) != 0) {
        if (handlerBefore.sa_sigaction != nullptr) {
            handlerBefore.sa_sigaction(signalNumber, info, context);
        }
    } else if (handlerBefore.sa_handler != SIG_DFL && handlerBefore.sa_handler != SIG_IGN) {
        handlerBefore.sa_handler(signalNumber);
    }
}

} // namespace

AdoptedChildReaper::AdoptedChildReaper(QObject* parent) : QObject(parent)
{
    requireMainThread();
    int pair[2];
    // A write end already set means another instance is alive. Returning here leaves readEnd_ at
    // -1, which tells the destructor that there is nothing to undo.
    if (wakeEnd.load() >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
        Log(QStringLiteral("AdoptedChildReaper")).error(QStringLiteral("Ended child processes cannot be watched"));
        return;
    }
    readEnd_ = pair[0];
    wakeEnd.store(pair[1]);
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &AdoptedChildReaper::reapPending);

    struct sigaction action {};
    action.sa_sigaction = &onChildEnded;
    sigemptyset(&action.sa_mask);
    // Stops and continues are no ending.
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    installed_ = ::sigaction(SIGCHLD, &action, &handlerBefore) == 0;
    // What ended before the handler was there.
    childkeeper::reapAdopted();
}

AdoptedChildReaper::~AdoptedChildReaper()
{
    if (readEnd_ < 0) {
        return;
    }
    // A handler installed later by other code is left in place. If that one still calls
    // onChildEnded, the write end of -1 makes it skip the byte and only pass the signal on.
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
        current.sa_sigaction == &onChildEnded) {
        ::sigaction(SIGCHLD, &handlerBefore, nullptr);
    }
    notifier_.reset();
    ::close(wakeEnd.exchange(-1));
    ::close(readEnd_);
}

void AdoptedChildReaper::reapPending()
{
    char bytes[64];
    // Emptied before reaping: a child that ends during the reaping then leaves a new byte and so
    // another round.
    while (::recv(readEnd_, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
    }
    childkeeper::reapAdopted();
}

} // namespace scrivlet
