#pragma once

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Scheduler.h"
#include "foundation/SerialQueue.h"
#include "foundation/Uuid.h"
#include "models/common/StorageHealth.h"
#include "stores/PendingSignals.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace scrivlet {

// The main-thread side shared by the Workspace session and local draft
// stores: where the document lives, its generation, write protection and
// storage health, the serial queue, the hand-over of the latest staged write
// (at once or debounced) and the change signals owed. The owning store keeps
// its document, its staged write and writer, and the rules of its operations.
class DocumentStoreCore {
public:
    using Acknowledge = std::function<void(std::function<void()> work)>;

    enum class SaveMode {
        Debounced,  // hand the write over 0.5 s after the last change (2 s after the first at most)
        Immediate,  // hand it over at once
    };

    static constexpr Scheduler::Duration kDebounce{500};

    struct Setup {
        const char* fileName;  // in the data folder when the store is given no file
        QString queueLabel;
        QString logCategory;
        QString subject;  // starts the logged messages, e.g. "Session"
    };

    // As the stores' constructors: `fileURL` none means `setup.fileName` in
    // the data folder, and without one the store works in memory with a
    // failed health. `documentChanged` is the owner's signal for its
    // document; the others have the same names in every store.
    template <class Store>
    DocumentStoreCore(Store& owner, void (Store::*documentChanged)(), Setup setup, std::optional<QString> fileURL,
                      StorageHealth::Mode storageMode, Scheduler* scheduler, Acknowledge acknowledge)
        : DocumentStoreCore(owner, std::move(setup), emitterOf(owner, documentChanged), std::move(fileURL),
                            storageMode, scheduler, std::move(acknowledge))
    {
    }
    // Cancels the debounce and lets the writes handed over reach the disk;
    // their acknowledgements find the store gone and do nothing.
    ~DocumentStoreCore();

    DocumentStoreCore(const DocumentStoreCore&) = delete;
    DocumentStoreCore& operator=(const DocumentStoreCore&) = delete;

    // ---- for the store's writer ----
    const QString& path() const { return fileURL_; }
    StorageHealth::Mode writerMode() const { return writerMode_; }
    SerialQueue& queue() { return *queue_; }
    const Log& log() const { return log_; }
    const QString& subject() const { return subject_; }

    // The loaded file's generation, whether it was refused, and its issue;
    // `readOnly`, why its folder could be read but not written: the document
    // then stays in memory, as without a data folder.
    void adoptLoad(std::uint64_t generation, bool writeProtected, const std::optional<StorageIssue>& issue,
                   const std::optional<FileError>& readOnly);

    // ---- published state ----
    std::uint64_t generation() const { return generation_; }
    bool isWriteProtected() const { return isWriteProtected_; }
    const StorageHealth& storageHealth() const { return storageHealth_; }
    // Empty while working without a data folder.
    QString fileURL() const;
    std::optional<StorageIssue> healthIssue() const { return storageHealth_.issue(); }

    // ---- changes, each marking its signal when the value changed ----
    PendingSignals& pendingSignals() { return signals_; }
    void documentChanged() { signals_.mark(DocumentSignal); }
    void setGeneration(std::uint64_t generation);
    void setWriteProtected(bool value);
    void beginSaving();
    void didSave();
    void fail(const StorageIssue& issue);
    // Fails the health with a refused write's issue, unless it only asks the
    // user to confirm.
    void failRefused(const std::optional<StorageIssue>& issue);
    void recover();

    // ---- hand-over of the latest staged write ----
    // Staging a write leaves the armed save alone: the next save re-arms it
    // without restarting its longest wait, and every other path hands the
    // latest write over at once or cancels the armed save first.
    void cancelPendingSave();
    // The ticket last handed to the queue (or written at once), none when
    // the next hand-over must write again.
    void setHandedOver(std::optional<Uuid> ticket) { enqueuedTicket_ = std::move(ticket); }
    // The latest write was staged: nothing more while write-protected (the
    // refused file stays as it is); else it is handed over at once or after
    // the debounce, when `latestTicket` still names it. While changes keep
    // coming, the debounce hands the latest write over at most
    // Debouncer::kLongestSaveWait after the first change it did not hand
    // over yet. The health issue.
    std::optional<StorageIssue> save(SaveMode mode, const Uuid& ticket, std::function<Uuid()> latestTicket,
                                     std::function<void()> enqueueLatest);

    // Hands `write` to the queue unless it was already; its outcome reaches
    // `publish` on the main thread while the store lives.
    template <class Writer, class Write, class Publish>
    void enqueue(Writer& writer, const Write& write, Publish publish)
    {
        cancelPendingSave();
        if (enqueuedTicket_ == write.ticket) {
            return;
        }
        enqueuedTicket_ = write.ticket;
        queue_->async([writer = &writer, write, acknowledge = acknowledge_, owner = QPointer<QObject>(&owner_),
                       pending = &signals_, publish = std::move(publish)] {
            auto outcome = writer->write(write, false);
            acknowledge([owner, pending, publish, outcome = std::move(outcome)] {
                if (owner) {
                    PendingSignals::Scope notifications(*pending);
                    publish(outcome);
                }
            });
        });
    }

    // Hands the latest write over unless write-protected, waits for every
    // write handed over and publishes the last outcome. The health issue.
    template <class Writer, class Publish>
    std::optional<StorageIssue> flush(Writer& writer, const std::function<void()>& enqueueLatest, Publish publish)
    {
        PendingSignals::Scope notifications(signals_);
        cancelPendingSave();
        if (!isWriteProtected_) {
            enqueueLatest();
        }
        const auto outcome = queue_->sync([&writer] { return writer.lastOutcome(); });
        if (outcome) {
            publish(*outcome);
        }
        return healthIssue();
    }

private:
    enum Signal : unsigned {
        DocumentSignal = 1u << 0,
        GenerationSignal = 1u << 1,
        WriteProtectedSignal = 1u << 2,
        HealthSignal = 1u << 3,
    };

    DocumentStoreCore(QObject& owner, Setup setup, std::function<void(unsigned)> emitSignals,
                      std::optional<QString> fileURL, StorageHealth::Mode storageMode, Scheduler* scheduler,
                      Acknowledge acknowledge);
    // Keeps the document in memory with a failed health, for `why`.
    void workInMemory(const FileError& why);

    template <class Store>
    static std::function<void(unsigned)> emitterOf(Store& owner, void (Store::*documentChanged)())
    {
        return [&owner, documentChanged](unsigned marked) {
            const std::pair<unsigned, void (Store::*)()> order[] = {
                {DocumentSignal, documentChanged},
                {GenerationSignal, &Store::generationChanged},
                {WriteProtectedSignal, &Store::writeProtectedChanged},
                {HealthSignal, &Store::storageHealthChanged},
            };
            for (const auto& [bit, signal] : order) {
                if (marked & bit) {
                    Q_EMIT(owner.*signal)();
                }
            }
        };
    }

    QObject& owner_;
    Log log_;
    QString subject_;
    std::uint64_t generation_ = 0;
    bool isWriteProtected_ = false;
    StorageHealth storageHealth_;
    StorageHealth::Mode writerMode_;
    QString fileURL_;
    std::optional<StorageIssue> unavailableIssue_;  // no data folder, or a read-only one: health stays failed
    Acknowledge acknowledge_;
    Debouncer pendingSave_;
    std::optional<Uuid> enqueuedTicket_;
    std::unique_ptr<SerialQueue> queue_;
    PendingSignals signals_;
};

} // namespace scrivlet
