#pragma once

#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Scheduler.h"
#include "foundation/SerialQueue.h"
#include "models/settings/AppSettings.h"
#include "models/settings/ImprovementInstruction.h"
#include "models/improve/ImprovementTarget.h"
#include "models/settings/JSONNumbers.h"
#include "models/prompts/PromptUsageSettings.h"
#include "models/common/ReadOnlyFolder.h"
#include "models/common/StorageHealth.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

namespace scrivlet {

// The only owner of settings.json and of its in-memory value. Lives on the
// main thread and aborts when used from any other. It never gives up on the
// user's document: a file it cannot read, understand or reproduce exactly is
// left untouched, the store turns write-protected and keeps working in
// memory until the user retries or resets with a backup. Changes reach the
// disk through one debounced, atomic save; every file access goes through
// `FileOperations`, and runs on the store's own serial queue while the main
// thread waits for it, so each operation still returns its outcome at once.
class SettingsStore final : public QObject, public PromptUsageRecorder::Store {
    Q_OBJECT

public:
    // How the current settings were obtained by the latest load.
    struct LoadProvenance {
        enum class Kind {
            ProtectedFile,   // the file exists but was not accepted; `issue` says why
            ConfirmedAbsent, // there was no file; defaults were installed
            Existing,        // read from the file
        };
        Kind kind = Kind::Existing;
        std::optional<StorageIssue> issue = {};

        static LoadProvenance protectedFile(StorageIssue issue) { return {Kind::ProtectedFile, issue}; }
        static LoadProvenance confirmedAbsent() { return {Kind::ConfirmedAbsent, std::nullopt}; }
        static LoadProvenance existing() { return {Kind::Existing, std::nullopt}; }
        bool operator==(const LoadProvenance&) const = default;
    };

    // Every file access of the store. A failure is either an error number of
    // the step that failed or the exact issue the operation already knows.
    struct FileOperations {
        using Error = std::variant<FileError, StorageIssueError>;
        // The whole file, or none when nothing at all is at the path. A link
        // is read through; a link that leads nowhere or to anything but a
        // regular file, or such an item itself, fails. Never blocks on a fifo.
        std::function<std::expected<std::optional<QByteArray>, Error>(const QString& path)> read;
        // The folder with any missing parents (0700); an existing folder is fine.
        std::function<std::expected<void, Error>(const QString& path)> createDirectory;
        // Atomic replacement of the file (0600); a link at the path is
        // replaced, never written through.
        std::function<std::expected<void, Error>(const QByteArray& bytes, const QString& path)> write;
        // Copies a regular file (a link at the source is followed) to a new
        // name; EEXIST when anything is at the target, and (backup,
        // backupFailed) when the copy is not a regular file.
        std::function<std::expected<void, Error>(const QString& source, const QString& target)> copy;
        // Whether the item at the path is itself a regular file (a link is
        // not followed); false when nothing is there. Reset replaces nothing
        // else without a backup, since nothing else holds data of its own.
        std::function<std::expected<bool, Error>(const QString& path)> isRegularFile;
        // A new random identifier for a backup's name.
        std::function<QString()> backupID;
        // When the store opens: removes what interrupted saves and backups
        // of the file left in its folder, and narrows the file and its
        // backups to 0600 (tidyOwnedFiles). None: nothing to tidy.
        std::function<FolderTidying(const QString& path)> tidy;
        // Why the folder can be read but not written (appfolders::readOnlyFolder);
        // none when it can be written. None: it can.
        std::function<std::optional<FileError>(const QString& folder)> readOnlyFolder;

        static FileOperations live();
    };

    // The 25 top-level keys the document's own coding writes. Everything else
    // (including "formatVersion") is kept as it was read.
    static bool isKnownKey(std::string_view key);
    static const QStringList& knownKeys();

    // Backups are made in at most this many attempts at a fresh name.
    static constexpr int kBackupAttempts = 8;
    // A settings file larger than this is refused as unreadable, and the
    // store writes none. The largest a real one reaches is some megabytes:
    // the last palette result and the draft (about 1.2 MB of text, up to six
    // times that as JSON escapes) and the instructions (64 KiB of text each
    // at most); reading one costs a few times its size (bench: settings.read_peak_memory).
    static constexpr qsizetype kMaximumFileBytes = 16 * 1024 * 1024;

    // `fileURL` none: settings.json in the application's data folder. When no
    // data folder can be had, or the path is empty, the store works in memory
    // only, write-protected with a failed health. When the file's folder can
    // be read but not written, the store reads the file and then works the
    // same way: in memory, writing nothing there. `scheduler` none: the main
    // thread's live timers.
    // Loads the file before returning; the outcome shows in storageHealth(),
    // isWriteProtected() and loadProvenance().
    SettingsStore(std::optional<QString> fileURL, FileOperations files, Scheduler::Duration debounceInterval,
                  Scheduler* scheduler = nullptr, QObject* parent = nullptr);
    ~SettingsStore() override;

    const AppSettings& settings() const;
    // Assigning or changing the settings raises the revision, marks the store
    // dirty and (re)starts the debounced save unless write-protected; while
    // changes keep coming, a save still runs Debouncer::kLongestSaveWait after
    // the first one not yet saved.
    void setSettings(AppSettings settings);
    void updateSettings(const std::function<void(AppSettings&)>& change);

    const StorageHealth& storageHealth() const;
    const std::optional<LoadProvenance>& loadProvenance() const;
    bool isWriteProtected() const;
    // The folder the file was read from when it cannot be written there: the
    // store is then write-protected for that alone, and a refusal that comes
    // of it names the folder rather than a damaged file.
    const std::optional<ReadOnlyFolder>& readOnlyFolder() const;
    // Changes made since the last save that reached the disk. Told through
    // settingsChanged (a change) and storageHealthChanged (a save).
    bool hasUnsavedChanges() const;
    std::uint64_t currentRevision() const;
    // The revision of the latest change that gave any of `fields` another
    // value (0 before any): what a holder fences by when only those fields
    // matter to it, since the palette saves its draft at every keystroke.
    std::uint64_t revisionOf(AppSettings::Fields fields) const;
    // The settings file's location; empty while working without a data folder.
    QString fileURL() const;
    // Where the latest successful reset kept a copy of what it replaced; none
    // before any reset, and when there was nothing readable to back up.
    const std::optional<QString>& lastResetBackup() const;

    // Cancels the pending save and writes the current settings now; the
    // health's issue afterwards (possibly an earlier, latched one).
    std::optional<StorageIssue> flush() override;

    // Retry and reset, for the Settings window's storage banner.
    bool requiresDiscardBeforeRetry() const;
    std::optional<StorageIssue> retry(bool discardVolatileEdits);
    std::optional<StorageIssue> resetToDefaults(bool confirmed);

    // Writes `settings` and makes them current only once they are on disk.
    std::optional<StorageIssue> saveAcknowledged(const AppSettings& settings);

    // ---- Improve targets ----
    // Every caller edits the target fields through these operations, never
    // directly; each refusal returns false and changes nothing. Lists are
    // rebuilt from the current settings on every call.

    // The primary target (unless removed), then one target per record.
    QList<ImprovementTarget> allImprovementTargets() const;

    // While one is alive, the targets are derived once and every list above
    // and below is read from that one derivation, until the settings or
    // their write protection change. A view's refresh asks for the targets
    // many times over, and each derivation looks up the agent executables,
    // the runtime and the managed folder. Readings nest; main thread only.
    class TargetReading {
    public:
        explicit TargetReading(const SettingsStore& store);
        ~TargetReading();
        TargetReading(const TargetReading&) = delete;
        TargetReading& operator=(const TargetReading&) = delete;

    private:
        const SettingsStore& store_;
    };
    // How many times the targets were derived from the settings.
    std::uint64_t targetDerivations() const;
    // Where the targets' configurations look for the bundled runtime and the
    // agents' private configuration folder.
    struct TargetFolders {
        std::optional<QString> resources;
        QString consumerDirectory;
        bool operator==(const TargetFolders&) const = default;
    };
    static TargetFolders targetFolders();
    // The targets that may run Improve now, in the same order.
    QList<ImprovementTarget> eligibleImprovementTargets() const;
    // The same list as eligibleImprovementTargets().
    QList<ImprovementTarget> configuredImprovementTargets() const;
    // What an agent picker lists: the eligible targets, and while the folder
    // cannot be written and that alone protects the settings, the targets
    // they hold that would be eligible in a writable folder, as Settings
    // shows them. None of those can run there (selectedImprovementTarget()
    // stays none, and Improve refuses in the folder's words); a target of a
    // damaged document, or one whose own entry is unusable, is never listed.
    QList<ImprovementTarget> listedImprovementTargets() const;
    // The eligible target named by selectedImprovementTargetID; never a fallback.
    std::optional<ImprovementTarget> selectedImprovementTarget() const;
    // Why the target named by selectedImprovementTargetID cannot run; none
    // when nothing is named, the name is unknown or the target can run.
    std::optional<QString> selectedImprovementTargetUnavailableReason() const;

    // Adds a record, or replaces the one with the same identifier.
    bool setImprovementTarget(const ImprovementTargetPreference& preference);
    // Edits an existing target (record or primary) while the revision is unchanged.
    bool updateImprovementTarget(const ImprovementTargetPreference& preference, std::uint64_t expectedRevision);
    // Sets the flags that are present; an absent flag is left as it is.
    bool setImprovementTargetMetadata(const Uuid& id, std::optional<bool> enabled, std::optional<bool> hidden);
    // Removes a record, or removes the primary target (only once it is on disk).
    bool removeImprovementTarget(const Uuid& id);
    // Makes a record the primary target.
    bool makeDefaultImprovementTarget(const Uuid& id);

    // ---- instructions ----

    // The instruction named by defaultInstructionID, else the first; none without instructions.
    std::optional<ImprovementInstruction> defaultInstruction() const;
    void addInstruction(const ImprovementInstruction& instruction);
    // Replaces the first instruction with the same identifier, stamping updatedAt.
    void updateInstruction(const ImprovementInstruction& instruction);
    // Never removes the last instruction.
    void removeInstruction(const Uuid& id);

    // ---- first-run agent setup ----

    bool isImprovementSetupPending() const;
    std::optional<StorageIssue> completeImprovementSetup(bool skipped);

    // PromptUsageRecorder::Store
    std::optional<PromptUsageSettings> promptUsage() const override;
    void setPromptUsage(std::optional<PromptUsageSettings> value) override;

Q_SIGNALS:
    // Emitted once the public operation that caused them is complete, so an
    // observer always reads the finished state; several changes within one
    // operation are announced once. settingsChanged follows every assignment
    // of the settings, even of an equal value, and storageHealthChanged every
    // health operation applied, even one that leaves the health as it was;
    // the others only when their value changed. `changed` names the fields
    // the operation gave another value (none for an equal one), so that an
    // observer refreshes only for the fields it shows: the palette saves its
    // draft at every keystroke.
    void settingsChanged(AppSettings::Fields changed);
    void storageHealthChanged();
    void loadProvenanceChanged();
    void writeProtectedChanged();
    void lastResetBackupChanged();

private:
    struct LoadedSettings {
        AppSettings settings;
        RetainedSettingsKeys::Values extras;
        JSONNumbers::Values numbers;
        bool needsSave = false;
    };
    enum class HealthChange { BeginSaving, DidSave, Fail, Recover };
    // The signals an operation has to announce once it is complete.
    enum Notice : unsigned {
        SettingsNotice = 1U << 0,
        HealthNotice = 1U << 1,
        ProvenanceNotice = 1U << 2,
        WriteProtectionNotice = 1U << 3,
        ResetBackupNotice = 1U << 4,
    };
    // Held by every public operation: the signals it causes are collected and
    // emitted when the outermost one ends.
    class NotificationBatch {
    public:
        explicit NotificationBatch(SettingsStore& store);
        ~NotificationBatch();
        NotificationBatch(const NotificationBatch&) = delete;
        NotificationBatch& operator=(const NotificationBatch&) = delete;

    private:
        SettingsStore& store_;
    };

    void notify(Notice notice);
    void emitPending();
    void changePath();
    // The invariant every document's target fields keep.
    static bool validImprovementSettings(const AppSettings& settings);
    // Every rule a document must keep to be loaded, and so to be written:
    // the target invariant, a valid retained last result, and a draft nudge
    // of at most 4,096 UTF-8 bytes without NUL.
    static bool validDocument(const AppSettings& settings);
    static QString defaultPrimaryTargetName(const AppSettings& settings);
    void scheduleSave();
    void cancelPendingSave();
    std::optional<StorageIssue> saveImmediately(std::uint64_t expectedRevision);
    std::expected<QByteArray, StorageIssue> encodedSettings(const std::optional<AppSettings>& override) const;
    // Encodes `override` (else the store's settings), makes the folder and
    // writes the file, recording a failure in the health. The revision is
    // checked right before the write: a change made meanwhile makes it stale.
    struct WriteOutcome {
        bool stale = false;
        std::optional<StorageIssue> issue;
    };
    WriteOutcome writeEncoded(const std::optional<AppSettings>& override, std::uint64_t expectedRevision);
    std::optional<StorageIssue> reload(std::uint64_t expectedRevision);
    // The file's bytes as read; a leading byte-order mark is not part of the document.
    std::expected<LoadedSettings, StorageIssue> decode(QByteArrayView bytes) const;
    // Every check of decode() after the byte-level preflight.
    std::expected<LoadedSettings, StorageIssue> decodeParsed(QByteArrayView bytes) const;
    void install(LoadedSettings loaded);
    void assignSettings(AppSettings settings);
    // One change or install: the revision and that of every field it changed.
    void raiseRevision();
    void record(const StorageIssue& issue);
    void updateHealth(HealthChange change, std::optional<StorageIssue> issue = std::nullopt);
    std::optional<StorageIssue> healthIssue() const;
    void setWriteProtected(bool value);
    void setLoadProvenance(std::optional<LoadProvenance> value);
    QString backupPath(const QString& identifier) const;
    QString folderPath() const;

    // File operations on the store's queue, waited for.
    std::expected<std::optional<QByteArray>, FileOperations::Error> readFile(const QString& path);
    std::expected<void, FileOperations::Error> createFolder();
    std::expected<void, FileOperations::Error> writeFile(const QByteArray& bytes);
    std::expected<void, FileOperations::Error> copyFile(const QString& source, const QString& target);
    std::expected<bool, FileOperations::Error> isRegularFile(const QString& path);
    // Whether a document read back holds exactly the retained keys and numbers.
    bool keepsRetainedValues(const LoadedSettings& readBack) const;

    AppSettings settings_;
    StorageHealth storageHealth_;
    // The failure last logged, until a save or a recovery ends it: a retry
    // that fails the same way again is no news.
    std::optional<StorageIssue> loggedIssue_;
    std::optional<LoadProvenance> loadProvenance_;
    bool isWriteProtected_ = false;
    QString fileURL_;                              // empty: no data folder, memory only
    std::optional<ReadOnlyFolder> readOnly_;      // the file is read, never written
    std::optional<StorageIssue> unavailableIssue_; // why there is no file to use or write
    FileOperations files_;
    Scheduler::Duration debounceInterval_;
    std::unique_ptr<Debouncer> pendingSave_;
    std::uint64_t revision_ = 0;
    // Per field, the revision that last gave it another value; the fields
    // assigned since the last raise get the next one.
    std::array<std::uint64_t, AppSettings::kCodingKeyCount> fieldRevisions_{};
    AppSettings::Fields unrevisedFields_;
    std::uint64_t saveGeneration_ = 0;
    bool dirty_ = false;
    bool installingSettings_ = false;
    RetainedSettingsKeys::Values retainedValues_;
    JSONNumbers::Values retainedNumbers_;
    std::unique_ptr<SerialQueue> queue_;
    std::optional<QString> lastResetBackup_;
    unsigned pendingNotices_ = 0;
    AppSettings::Fields pendingFields_;
    int batchDepth_ = 0;

    // The targets of the current TargetReading; dropped whenever the
    // settings or their write protection are assigned.
    QList<ImprovementTarget> deriveImprovementTargets() const;
    mutable int targetReadings_ = 0;
    mutable std::optional<QList<ImprovementTarget>> readTargets_;
    mutable std::uint64_t targetDerivations_ = 0;
};

} // namespace scrivlet
