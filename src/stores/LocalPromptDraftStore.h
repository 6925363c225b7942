#pragma once

#include "foundation/Scheduler.h"
#include "models/common/ReadOnlyFolder.h"
#include "models/common/StorageHealth.h"
#include "models/session/LocalPromptDraft.h"
#include "stores/DocumentStoreCore.h"
#include "stores/LocalPromptDraftStoreWriter.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace scrivlet {

// The only owner of local-prompt-draft.json, the file that keeps the one local
// copy of a saved literal prompt under edit. Lives on the main thread and
// aborts when used from any other. Each change advances the store's own write
// generation and is staged under a fresh ticket; ordinary edits reach the
// file through the store's serial queue at once or after a 0.5 s debounce (at
// most 2 s after the first edit not yet handed over), while replace, discard,
// retry and reset write synchronously and are adopted only once committed. A
// file found damaged, unreadable, linked or newer at start is never
// overwritten: the store turns write-protected and keeps the draft in memory
// until a retry reads the file again or a confirmed reset replaces it behind
// a verified recovery copy. Every failure reaches the storage health; nothing
// throws.
class LocalPromptDraftStore final : public QObject {
    Q_OBJECT

public:
    using FileOperations = DraftFileOperations;
    // Carries a write outcome back to the main thread; called on the queue.
    using Acknowledge = DocumentStoreCore::Acknowledge;

    using SaveMode = DocumentStoreCore::SaveMode;

    static constexpr Scheduler::Duration kDebounce = DocumentStoreCore::kDebounce;
    static constexpr const char* kFileName = "local-prompt-draft.json";

    // `fileURL` none: local-prompt-draft.json in the application's data
    // folder; without a usable data folder the store works in memory with a
    // failed health. `scheduler` none: the main thread's live timers;
    // `acknowledge` empty: a call posted to the main thread. Loads the file
    // before returning.
    explicit LocalPromptDraftStore(std::optional<QString> fileURL = std::nullopt,
                                   FileOperations files = FileOperations::live(),
                                   StorageHealth::Mode storageMode = StorageHealth::Mode::Persistent,
                                   Scheduler* scheduler = nullptr, Acknowledge acknowledge = {},
                                   QObject* parent = nullptr);
    ~LocalPromptDraftStore() override;

    // The application's store: local-prompt-draft.json in the data folder.
    static std::unique_ptr<LocalPromptDraftStore> makeDefault();
    // A store that never touches the disk, for a Workspace built without one.
    static std::unique_ptr<LocalPromptDraftStore> makeMemoryOnly();

    // ---- published state ----
    const std::optional<LocalPromptDraft>& draft() const;
    std::uint64_t generation() const;
    bool isWriteProtected() const;
    const StorageHealth& storageHealth() const;
    // Empty while working without a data folder.
    QString fileURL() const;
    // The folder the file was read from when it cannot be written there: a
    // draft held now is kept for this session only.
    std::optional<ReadOnlyFolder> readOnlyFolder() const;

    // ---- changes ----

    // Records an accepted edit of the held draft (or a first draft): same
    // source, greater draft generation; an equal draft changes nothing. A
    // draft that fails its own rules, or a refused one (invalidDraft,
    // generationExhausted), is returned as the error and nothing changes.
    // Otherwise the health issue: while write-protected the draft is held in
    // memory only.
    std::expected<std::optional<StorageIssue>, LocalPromptDraftError> checkpoint(LocalPromptDraft draft, SaveMode mode);
    // Installs a new copy and writes it at once. Replacing a held draft needs
    // confirmation; refused while write-protected.
    std::optional<StorageIssue> replace(LocalPromptDraft draft, bool confirmed);
    // Writes an envelope without a draft and deletes the recovery copy.
    // Refused while write-protected: the refused file is replaced only by a
    // reset, behind a verified copy.
    std::optional<StorageIssue> discard(bool confirmed);
    // Write-protected: reads the file again and, once it decodes, raises the
    // generation to the file's and takes its draft when none is held. Then
    // writes the held draft as a recovering write.
    std::optional<StorageIssue> retry();
    // Copies the current file to local-prompt-draft.json.recovery, verifies
    // the copy and the file, then writes the held draft. An existing (or
    // unreadable) recovery copy is replaced only when allowed; otherwise
    // (reset, confirmationRequired) comes back and nothing changes.
    std::optional<StorageIssue> protectedReset(bool confirmed, bool replacingRecoveryBackup);
    // Hands the latest write over unless write-protected, waits for every
    // write handed over and publishes the last outcome. The health issue.
    std::optional<StorageIssue> flush();

Q_SIGNALS:
    // Each once the operation that changed the value has finished, and only
    // when the value changed.
    void draftChanged();
    void generationChanged();
    void writeProtectedChanged();
    void storageHealthChanged();

private:
    std::expected<DraftWrite, LocalPromptDraftIssue> nextJob(std::optional<LocalPromptDraft> draft,
                                                             bool removesBackup);
    void install(DraftWrite write);
    void enqueueLatest();
    std::optional<StorageIssue> commitStaged(const DraftWrite& write, bool recovering);
    std::optional<StorageIssue> finishStaged(const DraftWrite& write, const DraftWriteOutcome& outcome,
                                             bool recovering);
    void publish(const DraftWriteOutcome& outcome, bool recovery);
    std::optional<StorageIssue> invalidWrite();
    void setDraft(std::optional<LocalPromptDraft> draft);

    std::optional<LocalPromptDraft> draft_;
    DraftWrite latest_;
    // The writer outlives the core's queue, whose tasks use it.
    std::unique_ptr<LocalDraftWriter> writer_;
    DocumentStoreCore core_;
};

} // namespace scrivlet
