#include "components/ToastCenter.h"

#include "foundation/MainThread.h"

#include <QPointer>

#include <algorithm>

#include <chrono>
#include <cmath>

namespace scrivlet {

namespace {

// A duration that is not a finite positive number of seconds dismisses at the
// next turn of the event loop; a huge one is held to about a day instead of
// overflowing the timer.
Scheduler::Duration dismissalDelay(double seconds)
{
    constexpr double kLongest = 86'400.0;
    if (!std::isfinite(seconds) || seconds <= 0) {
        return Scheduler::Duration(0);
    }
    const double bounded = std::min(seconds, kLongest);
    return Scheduler::Duration(static_cast<Scheduler::Duration::rep>(std::ceil(bounded * 1000.0)));
}

} // namespace

ToastCenter::ToastCenter(Scheduler& scheduler, QObject* parent) : QObject(parent), scheduler_(scheduler)
{
    requireMainThread();
}

ToastCenter::~ToastCenter()
{
    dismissTask_.cancel();
}

const std::optional<ToastCenter::Toast>& ToastCenter::toast() const
{
    requireMainThread();
    return toast_;
}

void ToastCenter::setToast(std::optional<Toast> toast)
{
    requireMainThread();
    if (toast == toast_) {
        toast_ = std::move(toast);
        return;
    }
    toast_ = std::move(toast);
    Q_EMIT toastChanged();
}

void ToastCenter::show(const QString& message, ToastKind kind, double duration)
{
    requireMainThread();
    const Toast shown{Uuid::generate(), message, kind, duration};
    setToast(shown);
    dismissTask_.cancel();
    // Even a cancelled dismissal that still runs clears only the toast it was
    // started for, never a newer one.
    QPointer<ToastCenter> self(this);
    dismissTask_ = scheduler_.schedule(dismissalDelay(duration), [self, id = shown.id] {
        if (self && self->toast_ && self->toast_->id == id) {
            self->setToast(std::nullopt);
        }
    });
}

void ToastCenter::revise(const QString& shown, const QString& message)
{
    requireMainThread();
    if (!toast_ || toast_->message != shown) {
        return;
    }
    Toast revised = *toast_;
    revised.message = message;
    setToast(revised);
}

} // namespace scrivlet
