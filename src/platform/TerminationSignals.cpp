/*
 * Carries termination signals out of the asynchronous handler and into the event loop. The
 * constructor publishes one end of a socket pair in writeEnd and only then installs onSignal(),
 * which sends the signal's number as one byte. The notifier on the other end runs readPending(),
 * which emits terminationRequested for each byte. The destructor takes the handlers down first,
 * then the notifier and the sockets.
 */
#include "platform/TerminationSignals.h"

#include "foundation/Log.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace scrivlet {

namespace {

// SIGHUP too: closing the terminal Scrivlet was started from ends it the
// orderly way, not at once with the last typing unwritten.
constexpr int kHandled[] = {SIGTERM, SIGINT, SIGHUP};

// Started under nohup, SIGHUP is ignored on purpose and stays so.
bool keepsIgnored(int signalNumber)
{
    struct sigaction current {};
    // A null new action makes sigaction() report the present one without changing it.
    return signalNumber == SIGHUP && ::sigaction(signalNumber, nullptr, &current) == 0 &&
           current.sa_handler == SIG_IGN;
}

// The handler has no object to reach, so it finds its socket here; -1 means nobody is watching.
std::atomic<int> writeEnd{-1};

void onSignal(int signalNumber)
{
    // The signal may land between a failed call and the interrupted code's look at errno, which
    // send() can overwrite.
    const int saved = errno;
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // Non-blocking: when the pair is full a request is already pending.
        [[maybe_unused]] const ssize_t written = ::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    int pair[2];
    // A second instance stops here with readEnd_ still -1, so its destructor leaves the first
    // one's handlers and sockets alone.
    if (writeEnd.load() >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
        Log(QStringLiteral("TerminationSignals")).error(QStringLiteral("Termination signals cannot be watched"));
        return;
    }
    readEnd_ = pair[0];
    writeEnd.store(pair[1]);
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    // Blocking calls that support it resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    installed_ = true;
    for (const int signalNumber : kHandled) {
        if (keepsIgnored(signalNumber)) {
            continue;
        }
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            installed_ = false;
        }
    }
}

TerminationSignals::~TerminationSignals()
{
    if (readEnd_ < 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kHandled) {
        struct sigaction current {};
        // A SIGHUP left ignored, or a handler installed by someone else since, is not ours to
        // reset.
        if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == &onSignal) {
            ::sigaction(signalNumber, &action, nullptr);
        }
    }
    notifier_.reset();
    ::close(writeEnd.exchange(-1));
    ::close(readEnd_);
}

void TerminationSignals::endAtOnceFromNowOn()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kHandled) {
        if (!keepsIgnored(signalNumber)) {
            ::sigaction(signalNumber, &action, nullptr);
        }
    }
}

void TerminationSignals::readPending()
{
    unsigned char bytes[16];
    for (;;) {
        // One wake-up may stand for several signals: 20 waiting bytes arrive as 16 and then 4, and
        // the next call finds nothing and ends the loop.
        const ssize_t count = ::recv(readEnd_, bytes, sizeof bytes, MSG_DONTWAIT);
        if (count <= 0) {
            return;
        }
        for (ssize_t index = 0; index < count; ++index) {
            Q_EMIT terminationRequested(bytes[index]);
        }
    }
}

} // namespace scrivlet
