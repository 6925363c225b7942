/*
 * Folds repeated requests into one queued call, guarded by a single flag.
 */
#include "components/DeferredRefresh.h"

#include <QMetaObject>
#include <QObject>

namespace scrivlet {

DeferredRefresh::DeferredRefresh(QObject& owner, std::function<void()> refresh)
    : owner_(owner), refresh_(std::move(refresh))
{
}

void DeferredRefresh::schedule()
{
    if (queued_) {
        return;
    }
    queued_ = true;
    QMetaObject::invokeMethod(
        &owner_,
        [this] {
            // Cleared before the refresh runs, so a schedule() made during it queues another turn
            // instead of being dropped.
            queued_ = false;
            refresh_();
        },
        Qt::QueuedConnection);
}

} // namespace scrivlet
