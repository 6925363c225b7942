#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace scrivlet {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread. The handler
// only writes the signal's number to a socket pair that the main thread
// watches; nothing else runs inside it. A SIGHUP ignored at start (nohup)
// stays ignored. One instance per process; the default handlers come back
// when it goes.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the socket pair or a handler could not be set up; the
    // signals then keep their default action.
    bool isInstalled() const { return installed_; }

    // Gives SIGTERM, SIGINT and SIGHUP back their default action at once, for
    // a copy that is ending anyway and may wait on the user before it does
    // (the reason it cannot start, in a box): nobody would hear a request.
    static void endAtOnceFromNowOn();

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readPending();

    bool installed_ = false;
    int readEnd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace scrivlet
