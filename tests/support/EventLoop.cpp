#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace scrivlet::test {

bool runEventLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    QDeadlineTimer deadline(bound);
    // The loop sleeps until an event comes, so a test waiting on a child or a
    // real deadline leaves the processor to the tests beside it. What no event
    // announces (a file a child writes, another thread's result) is looked at
    // again on this tick. processEvents with a time limit never sleeps.
    QTimer tick;
    tick.start(std::chrono::milliseconds(5));
    while (!condition()) {
        if (deadline.hasExpired()) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void drainPostedEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace scrivlet::test
