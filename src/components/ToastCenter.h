#pragma once

#include "foundation/Scheduler.h"
#include "foundation/Uuid.h"

#include <QObject>
#include <QString>

#include <optional>

namespace scrivlet {

// Holds at most one transient message for the window content that owns it and
// takes it away again after its duration. Draws nothing: a view of the owner
// reads `toast` and redraws on `toastChanged`. Main thread only.
class ToastCenter final : public QObject {
    Q_OBJECT

public:
    enum class ToastKind {
        Info,
        Success,
    };

    struct Toast {
        Uuid id;  // new for every toast shown
        QString message;
        ToastKind kind = ToastKind::Info;
        double duration = 0;  // seconds

        bool operator==(const Toast&) const = default;
    };

    explicit ToastCenter(Scheduler& scheduler = Scheduler::live(), QObject* parent = nullptr);
    ~ToastCenter() override;

    const std::optional<Toast>& toast() const;
    // Replaces or clears the toast without touching the pending dismissal.
    // An equal value is stored without notifying.
    void setToast(std::optional<Toast> toast);

    // Shows a new toast at once, replacing the current one, and clears it
    // after `duration` seconds unless another toast has replaced it by then.
    void show(const QString& message, ToastKind kind, double duration);
    // Rewords the toast while it still reads `shown`: the same toast, kind and
    // dismissal with the new message. Nothing once it has gone or been replaced.
    void revise(const QString& shown, const QString& message);

Q_SIGNALS:
    void toastChanged();

private:
    Scheduler& scheduler_;
    std::optional<Toast> toast_;
    Scheduler::Handle dismissTask_;
};

} // namespace scrivlet
