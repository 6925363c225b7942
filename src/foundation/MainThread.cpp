/*
 * Tells whether the caller is on the main thread, aborts if it must be and is not, and queues
 * calls for that thread. The application object decides both which thread that is and whose event
 * loop runs the calls.
 */
#include "foundation/MainThread.h"

#include "foundation/Log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cstdlib>
#include <unistd.h>

namespace scrivlet {

bool isMainThread()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        return QThread::currentThread() == app->thread();
    }
    // On Linux the first thread's id equals the process id.
    return gettid() == getpid();
}

void requireMainThread(std::source_location where)
{
    if (isMainThread()) {
        return;
    }
    Log(QStringLiteral("MainThread"))
        .fault(QStringLiteral("%1 called off the main thread").arg(QString::fromUtf8(where.function_name())));
    std::abort();
}

void postToMainThread(std::function<void()> call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        Log(QStringLiteral("MainThread")).error(QStringLiteral("Dropped a main-thread call: no application object"));
        return;
    }
    // Queued even from the main thread, so the call never runs inside this function.
    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

} // namespace scrivlet
