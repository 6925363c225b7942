#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace scrivlet {

// Reaps the children the application was given as the child subreaper of
// last resort once they end (childkeeper::reapAdopted), on the main thread,
// where the kernel hands every orphan: a link's opener that ends at once
// leaves no zombie, and nothing it waits for is taken from another wait.
// SIGCHLD only wakes it: the handler writes a byte to a socket pair that the
// main thread watches, and calls the handler that was there before. One
// instance per process, made on the main thread; the handler before it comes
// back when it goes.
class AdoptedChildReaper final : public QObject {
    Q_OBJECT
public:
    explicit AdoptedChildReaper(QObject* parent = nullptr);
    ~AdoptedChildReaper() override;

    AdoptedChildReaper(const AdoptedChildReaper&) = delete;
    AdoptedChildReaper& operator=(const AdoptedChildReaper&) = delete;

    // False when the socket pair or the handler could not be set up: ended
    // strangers then stay zombies until Scrivlet ends.
    bool isInstalled() const { return installed_; }

private:
    void reapPending();

    bool installed_ = false;
    int readEnd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace scrivlet
