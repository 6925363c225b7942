/*
 * Keeps the application's settings in memory and mirrors them to one JSON file. Loading reads,
 * decodes and installs a document; an edit is assigned, raises revision_ and schedules a delayed
 * save, which encodes the settings, decodes the result again as a check and only then writes it.
 * revision_ ties these paths together: work that began at an older revision gives way to the newer
 * edit. A file that could not be loaded turns on write protection, and edits then stay in memory
 * until a retry or a confirmed reset succeeds. File work runs on the store's queue while the
 * caller waits, and signals are collected in batches.
 */
#include "stores/SettingsStore.h"

#include "foundation/AppFolders.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "models/improve/ImprovementTarget.h"
#include "models/prompts/PromptUsagePreflight.h"
#include "models/settings/JSONNumbers.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace scrivlet {

namespace {

using Error = SettingsStore::FileOperations::Error;

// Counted in UTF-8 bytes, not characters: 4,096 ASCII letters just fit, but only 2,048 letters of
// two bytes each.
constexpr qsizetype kNudgeByteLimit = 4'096;

const Log& settingsLog()
{
    static const Log log(QStringLiteral("SettingsStore"));
    return log;
}

StorageIssue issueOf(StorageIssue::Operation operation, StorageIssue::Reason reason)
{
    return StorageIssue{operation, reason};
}

// The issue an error carries, else the fallback for plain errors.
StorageIssue issueFrom(const Error& error, StorageIssue fallback)
{
    if (const auto* carried = std::get_if<StorageIssueError>(&error)) {
        return carried->issue;
    }
    // A plain file error does not say what it means to the store, so the caller does: Unreadable
    // for a load, WriteFailed for a save.
    return fallback;
}

// ---- number scanning ----

std::expected<JSONNumbers::Values, StorageIssue> scanNumbers(QByteArrayView bytes, StorageIssue fallback)
{
    // Turns the scanner's exceptions into a result: an issue it names itself is kept, while a JSON
    // error becomes the caller's fallback.
    try {
        return JSONNumbers::read(bytes);
    } catch (const StorageIssueError& error) {
        return std::unexpected(error.issue);
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(fallback);
    }
}

// ---- live file operations ----

std::expected<std::optional<QByteArray>, Error> liveRead(const QString& path)
{
    // Read through a link, as any reader of the path would; what is not a
    // regular file in the end is refused, and a fifo never blocks the read.
    auto bytes = readFile(path, SettingsStore::kMaximumFileBytes,
                          ReadOptions{.follow = FollowLinks::Yes, .regularFileOnly = true});
    if (!bytes) {
        // A missing file is a success with an empty value. reload() takes that as a first run,
        // whereas any other error write-protects the store.
        if (isNothingAtPath(bytes.error())) {
            return std::optional<QByteArray>();
        }
        return std::unexpected(Error(bytes.error()));
    }
    return std::optional<QByteArray>(std::move(*bytes));
}

std::expected<void, Error> liveCreateDirectory(const QString& path)
{
    if (auto made = appfolders::makePrivateFolders(path); !made) {
        return std::unexpected(Error(made.error()));
    }
    return {};
}

std::expected<void, Error> liveWrite(const QByteArray& bytes, const QString& path)
{
    // Mode 0600 lets only the owner read and write the file.
    if (auto written = writeFileAtomically(path, bytes, 0600); !written) {
        return std::unexpected(Error(written.error()));
    }
    return {};
}

std::expected<void, Error> liveCopy(const QString& source, const QString& target)
{
    // The copy must fail with EEXIST when the target name is taken: resetToDefaults() looks for
    // that code to try another name.
    if (auto copied = copyFileExclusively(source, target, 0600); !copied) {
        return std::unexpected(Error(copied.error()));
    }
    // Looks at the target itself without following a link, so only a regular file is accepted as a
    // backup.
    const auto copy = FileIdentity::ofPath(target, FollowLinks::No);
    if (!copy) {
        return std::unexpected(Error(copy.error()));
    }
    if (!S_ISREG(copy->mode)) {
        return std::unexpected(Error(StorageIssueError{
            issueOf(StorageIssue::Operation::Backup, StorageIssue::Reason::BackupFailed)}));
    }
    return {};
}

std::expected<bool, Error> liveIsRegularFile(const QString& path)
{
    // A link is judged as a link, so one that leads to a regular file still answers false.
    const auto item = FileIdentity::ofPath(path, FollowLinks::No);
    if (!item) {
        // Nothing at the path is an answer, not a failure. Other errors are passed on, as they
        // leave the question open.
        if (item.error().code == ENOENT) {
            return false;
        }
        return std::unexpected(Error(item.error()));
    }
    return S_ISREG(item->mode);
}

FolderTidying liveTidy(const QString& path)
{
    const QFileInfo info(path);
    // Names are compared as bytes in the file system's encoding. For settings.json, `ours` accepts
    // that name and any name starting with settings.json.backup-.
    const QByteArray file = QFile::encodeName(info.fileName());
    const QByteArray backups = file + ".backup-";
    // The file itself and its backups (named by SettingsStore::backupPath).
    const auto ours = [file, backups](QByteArrayView name) { return name == file || name.startsWith(backups); };
    return tidyOwnedFiles(info.path(), OwnedFiles{.keeps = ours, .replaces = ours});
}

} // namespace

// ---- file operations ----

SettingsStore::FileOperations SettingsStore::FileOperations::live()
{
    // The store does its file work through these members, so a caller can pass a different set.
    // The constructor tests tidy and readOnlyFolder before calling them, so those two may be
    // empty; the others are called without a test and must be set.
    FileOperations files;
    files.read = liveRead;
    files.createDirectory = liveCreateDirectory;
    files.write = liveWrite;
    files.copy = liveCopy;
    files.isRegularFile = liveIsRegularFile;
    files.backupID = [] { return Uuid::generate().upperText(); };
    files.tidy = liveTidy;
    files.readOnlyFolder = &appfolders::readOnlyFolder;
    return files;
}

const QStringList& SettingsStore::knownKeys()
{
    // Built on the first call and shared afterwards. The size is passed with each name, so the
    // text need not end in a null character.
    static const QStringList keys = [] {
        QStringList list;
        for (const auto key : AppSettings::allCodingKeys()) {
            const auto text = AppSettings::rawValue(key);
            list << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
        return list;
    }();
    return keys;
}

bool SettingsStore::isKnownKey(std::string_view key)
{
    return RetainedSettingsKeys::isKnownKey(key);
}

// ---- construction ----

SettingsStore::SettingsStore(std::optional<QString> fileURL, FileOperations files,
                             Scheduler::Duration debounceInterval, Scheduler* scheduler, QObject* parent)
    : QObject(parent),
      storageHealth_(StorageHealth::Mode::Persistent, StorageHealth::State::saving()),
      files_(std::move(files)),
      debounceInterval_(debounceInterval),
      pendingSave_(std::make_unique<Debouncer>(scheduler ? *scheduler : Scheduler::live(), debounceInterval,
                                               Debouncer::kLongestSaveWait)),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("org.scrivlet.Scrivlet.settings")))
{
    requireMainThread();
    // Loading may raise several notices; they are held back until the constructor ends.
    const NotificationBatch batch(*this);
    // A path that was passed in wins, even an empty one; the data folder is consulted only when
    // there was none.
    if (fileURL) {
        fileURL_ = *fileURL;
        if (fileURL_.isEmpty()) {
            settingsLog().error(QStringLiteral("Settings file path is empty"));
        }
    } else if (const auto folder = appfolders::dataFolder()) {
        fileURL_ = *folder + QStringLiteral("/settings.json");
    } else {
        settingsLog().error(QStringLiteral("Settings data folder unavailable: %1 (%2)")
                           .arg(folder.error().operation, folder.error().name()));
    }
    if (!fileURL_.isEmpty() && files_.readOnlyFolder) {
        // Checked before tidying and loading, as both would otherwise try to change files in this
        // folder.
        if (const auto readOnly = files_.readOnlyFolder(folderPath())) {
            readOnly_ = ReadOnlyFolder::from(folderPath(), readOnly);
            settingsLog().error(QStringLiteral("Settings folder is read-only: %1 (%2); nothing is written")
                                    .arg(readOnly->operation, readOnly->name()));
        }
    }
    if (fileURL_.isEmpty() || readOnly_) {
        // Nowhere to keep the file: work in memory, visibly failed, never abort.
        storageHealth_ = StorageHealth(StorageHealth::Mode::MemoryOnly, StorageHealth::State::saving());
        // Set exactly when there is no path or the folder is read-only. reload() and
        // resetToDefaults() dereference it under those same two conditions, so a new condition
        // there needs a value here too.
        unavailableIssue_ = issueOf(StorageIssue::Operation::Read, StorageIssue::Reason::Unavailable);
    }
    // The defaults are in place before the load, so a file that cannot be read leaves the store
    // with usable settings.
    settings_ = AppSettings::makeDefault();
    if (!fileURL_.isEmpty() && !readOnly_ && files_.tidy) {
        queue_->sync([&] { return files_.tidy(fileURL_); }).report(settingsLog(), QStringLiteral("Settings"));
    }
    // With no file yet, this also writes the first one.
    reload(revision_);
}

SettingsStore::~SettingsStore()
{
    // A save still scheduled must never fire into a destroyed store.
    pendingSave_->cancel();
}

// ---- observable state ----

const AppSettings& SettingsStore::settings() const
{
    requireMainThread();
    return settings_;
}

void SettingsStore::setSettings(AppSettings settings)
{
    requireMainThread();
    // Even an equal value raises revision_ and schedules a save; only the set of changed fields
    // announced with it is then empty.
    const NotificationBatch batch(*this);
    assignSettings(std::move(settings));
    changePath();
}

void SettingsStore::updateSettings(const std::function<void(AppSettings&)>& change)
{
    requireMainThread();
    const NotificationBatch batch(*this);
    // The change works on a copy, so assignSettings() can still compare old with new. `change`
    // must not edit the store itself: the copy, taken earlier, would overwrite that edit.
    AppSettings copy = settings_;
    change(copy);
    assignSettings(std::move(copy));
    changePath();
}

const StorageHealth& SettingsStore::storageHealth() const
{
    requireMainThread();
    return storageHealth_;
}

const std::optional<SettingsStore::LoadProvenance>& SettingsStore::loadProvenance() const
{
    requireMainThread();
    return loadProvenance_;
}

const std::optional<ReadOnlyFolder>& SettingsStore::readOnlyFolder() const
{
    requireMainThread();
    return readOnly_;
}

bool SettingsStore::isWriteProtected() const
{
    requireMainThread();
    return isWriteProtected_;
}

bool SettingsStore::hasUnsavedChanges() const
{
    requireMainThread();
    return dirty_;
}

std::uint64_t SettingsStore::currentRevision() const
{
    requireMainThread();
    return revision_;
}

std::uint64_t SettingsStore::revisionOf(AppSettings::Fields fields) const
{
    requireMainThread();
    // The newest revision among the requested fields: if two of them last changed at revisions 3
    // and 7, the result is 7. An empty set gives 0. A caller can compare results to learn whether
    // its own fields changed, whatever happened to others.
    std::uint64_t latest = 0;
    for (const AppSettings::CodingKeys key : AppSettings::allCodingKeys()) {
        if (fields.contains(key)) {
            latest = std::max(latest, fieldRevisions_[std::size_t(key)]);
        }
    }
    return latest;
}

QString SettingsStore::fileURL() const
{
    requireMainThread();
    return fileURL_;
}

const std::optional<QString>& SettingsStore::lastResetBackup() const
{
    requireMainThread();
    return lastResetBackup_;
}

std::optional<PromptUsageSettings> SettingsStore::promptUsage() const
{
    requireMainThread();
    return settings_.promptUsage;
}

void SettingsStore::setPromptUsage(std::optional<PromptUsageSettings> value)
{
    requireMainThread();
    updateSettings([&](AppSettings& settings) { settings.promptUsage = std::move(value); });
}

// ---- notifications ----

SettingsStore::NotificationBatch::NotificationBatch(SettingsStore& store) : store_(store)
{
    // Batches nest by counting. With depth going 1, 2, 1, 0, only the last step sends the signals.
    ++store_.batchDepth_;
}

SettingsStore::NotificationBatch::~NotificationBatch()
{
    // The depth is already 0 while signals go out, so an observer that edits the store opens its
    // own batch and has its change announced when that one closes.
    if (--store_.batchDepth_ == 0) {
        store_.emitPending();
    }
}

void SettingsStore::notify(Notice notice)
{
    // Notices are bits, so a health change reported three times within a batch becomes one signal.
    pendingNotices_ |= notice;
    if (batchDepth_ == 0) {
        emitPending();
    }
}

void SettingsStore::emitPending()
{
    // An observer may call back into the store: its operation announces its
    // own changes, and anything it adds here is not announced twice.
    const unsigned notices = std::exchange(pendingNotices_, 0U);
    // An observer may delete the store. Each later signal checks this pointer first and is dropped
    // if the store is gone.
    const QPointer<SettingsStore> alive(this);
    const auto emitIf = [&](Notice notice, void (SettingsStore::*signal)()) {
        if ((notices & notice) != 0 && alive) {
            Q_EMIT(this->*signal)();
        }
    };
    // Taken out before the first signal for the same reason as the notices: fields changed by an
    // observer belong to its own announcement.
    const AppSettings::Fields fields = std::exchange(pendingFields_, AppSettings::Fields());
    if ((notices & SettingsNotice) != 0 && alive) {
        Q_EMIT settingsChanged(fields);
    }
    emitIf(ProvenanceNotice, &SettingsStore::loadProvenanceChanged);
    emitIf(WriteProtectionNotice, &SettingsStore::writeProtectedChanged);
    emitIf(ResetBackupNotice, &SettingsStore::lastResetBackupChanged);
    emitIf(HealthNotice, &SettingsStore::storageHealthChanged);
}

void SettingsStore::assignSettings(AppSettings settings)
{
    // Compared before the assignment overwrites the old value. The changed fields go into two sets
    // with different lifetimes: pendingFields_ is emptied when the signal is sent,
    // unrevisedFields_ when raiseRevision() stamps them.
    const AppSettings::Fields changed = AppSettings::changedFields(settings_, settings);
    pendingFields_ |= changed;
    unrevisedFields_ |= changed;
    settings_ = std::move(settings);
    // Dropped here and in setWriteProtected(), so what it held under the earlier settings or
    // protection is not used again.
    readTargets_.reset();
    notify(SettingsNotice);
}

void SettingsStore::setWriteProtected(bool value)
{
    if (isWriteProtected_ != value) {
        isWriteProtected_ = value;
        readTargets_.reset();
        notify(WriteProtectionNotice);
    }
}

void SettingsStore::setLoadProvenance(std::optional<LoadProvenance> value)
{
    if (loadProvenance_ != value) {
        loadProvenance_ = std::move(value);
        notify(ProvenanceNotice);
    }
}

void SettingsStore::updateHealth(HealthChange change, std::optional<StorageIssue> issue)
{
    // Only Fail reads `issue`, and it dereferences it: that change must come with a value.
    requireMainThread();
    switch (change) {
    case HealthChange::BeginSaving:
        storageHealth_.beginSaving();
        break;
    case HealthChange::DidSave:
        storageHealth_.didSave();
        break;
    case HealthChange::Fail:
        storageHealth_.fail(*issue);
        break;
    case HealthChange::Recover:
        storageHealth_.recover();
        break;
    }
    // BeginSaving does not count as a solution. A failure, a new attempt and the same failure
    // again therefore log one error, and the notice follows only after a save or recovery
    // succeeds.
    if (loggedIssue_ && (change == HealthChange::DidSave || change == HealthChange::Recover)) {
        settingsLog().notice(QStringLiteral("Settings storage issue resolved: %1/%2")
                                 .arg(StorageIssue::rawValue(loggedIssue_->operation),
                                      StorageIssue::rawValue(loggedIssue_->reason)));
        loggedIssue_.reset();
    }
    // Announced even when unchanged: observers learn that the operation ran.
    notify(HealthNotice);
}

std::optional<StorageIssue> SettingsStore::healthIssue() const
{
    requireMainThread();
    return storageHealth_.issue();
}

void SettingsStore::record(const StorageIssue& issue)
{
    // Health is updated before the log is considered, so observers hear of a repeated failure even
    // though it is logged once.
    updateHealth(HealthChange::Fail, issue);
    // The palette retries a failed save every few seconds while a disk stays
    // full: the log says when the failure began or changed, not every try.
    if (loggedIssue_ == issue) {
        return;
    }
    loggedIssue_ = issue;
    settingsLog().error(QStringLiteral("Settings storage issue: %1/%2")
                       .arg(StorageIssue::rawValue(issue.operation), StorageIssue::rawValue(issue.reason)));
}

// ---- file work on the store's queue ----

std::expected<std::optional<QByteArray>, SettingsStore::FileOperations::Error>
SettingsStore::readFile(const QString& path)
{
    // sync() returns the function's own result, so the caller waits for it and the captured
    // references stay valid meanwhile. The other file helpers below work the same way.
    return queue_->sync([&] { return files_.read(path); });
}

std::expected<void, SettingsStore::FileOperations::Error> SettingsStore::createFolder()
{
    const QString folder = folderPath();
    return queue_->sync([&] { return files_.createDirectory(folder); });
}

std::expected<void, SettingsStore::FileOperations::Error> SettingsStore::writeFile(const QByteArray& bytes)
{
    return queue_->sync([&] { return files_.write(bytes, fileURL_); });
}

std::expected<void, SettingsStore::FileOperations::Error> SettingsStore::copyFile(const QString& source,
                                                                                  const QString& target)
{
    return queue_->sync([&] { return files_.copy(source, target); });
}

std::expected<bool, SettingsStore::FileOperations::Error> SettingsStore::isRegularFile(const QString& path)
{
    return queue_->sync([&] { return files_.isRegularFile(path); });
}

QString SettingsStore::folderPath() const
{
    // "/home/me/settings.json" gives "/home/me". For "/settings.json" the slash is at index 0 and
    // the part before it would be empty, so the root is returned.
    const qsizetype slash = fileURL_.lastIndexOf(u'/');
    if (slash <= 0) {
        return QStringLiteral("/");
    }
    return fileURL_.left(slash);
}

QString SettingsStore::backupPath(const QString& identifier) const
{
    // The identifier is added to the full path, which puts the backup beside the settings file,
    // where liveTidy() recognises its prefix.
    return fileURL_ + QStringLiteral(".backup-") + identifier;
}

// ---- loading ----

std::optional<StorageIssue> SettingsStore::reload(std::uint64_t expectedRevision)
{
    // Returns no value when the settings were loaded and any save they needed succeeded. Without a
    // path there is nothing to read, and protection keeps later edits from scheduling a save.
    if (fileURL_.isEmpty()) {
        setWriteProtected(true);
        record(*unavailableIssue_);
        return unavailableIssue_;
    }
    // Starts as an error only because it needs some value; each branch below replaces it.
    std::expected<LoadedSettings, StorageIssue> loaded = std::unexpected(StorageIssue{});
    bool existed = false;
    const auto read = readFile(fileURL_);
    // Three outcomes are kept apart: an error, the bytes, or no file. Only a missing file counts
    // as a first run. If an unreadable one did too, the defaults would be saved over the user's
    // data.
    if (!read) {
        loaded = std::unexpected(
            issueFrom(read.error(), issueOf(StorageIssue::Operation::Read, StorageIssue::Reason::Unreadable)));
    } else if (*read) {
        existed = true;
        loaded = decode(**read);
        releaseMemoryAfterReading((*read)->size());
    } else {
        // The defaults, with the improvement targets chosen and setup still pending; needsSave
        // creates the file during this same load.
        LoadedSettings firstRun;
        firstRun.settings = AppSettings::makeDefault();
        firstRun.settings.primaryImprovementTargetID = ImprovementTarget::defaultID();
        firstRun.settings.selectedImprovementTargetID = ImprovementTarget::defaultID();
        firstRun.settings.improvementSetupStatus = ImprovementSetupStatus::Pending;
        firstRun.needsSave = true;
        loaded = std::move(firstRun);
    }
    if (!loaded) {
        // The file stays exactly as it is; the store works on in memory.
        const StorageIssue issue = loaded.error();
        // Stays on until a later reload() succeeds or a confirmed reset has been saved.
        setWriteProtected(true);
        setLoadProvenance(LoadProvenance::protectedFile(issue));
        record(issue);
        return issue;
    }
    // The settings moved on after the caller noted its revision, so the loaded document is dropped
    // and the newer state stays.
    if (revision_ != expectedRevision) {
        return healthIssue();
    }
    // Read now, because the next line moves the document away.
    const bool needsSave = loaded->needsSave;
    install(std::move(*loaded));
    setLoadProvenance(existed ? LoadProvenance::existing() : LoadProvenance::confirmedAbsent());
    // Returns before the save, even for a document that needs one. The settings are installed, yet
    // the caller still gets the issue.
    if (readOnly_) {
        // Shown as read, kept in memory: nothing may be written there.
        setWriteProtected(true);
        record(*unavailableIssue_);
        return unavailableIssue_;
    }
    setWriteProtected(false);
    if (needsSave) {
        // install() has raised revision_, so the current value must be passed: with
        // expectedRevision the save would take itself for outdated and do nothing.
        if (auto issue = saveImmediately(revision_)) {
            return issue;
        }
    }
    dirty_ = false;
    updateHealth(HealthChange::Recover);
    return std::nullopt;
}

std::expected<SettingsStore::LoadedSettings, StorageIssue> SettingsStore::decode(QByteArrayView bytes) const
{
    // The mark is dropped before every scan, so the preflight, the parser and
    // the number scanner read one document; the file keeps it until a save.
    const QByteArrayView document = withoutByteOrderMark(bytes);
    // The byte-level check first, so a repeated "promptUsage" or a damaged
    // counter is refused even where a tolerant parser would pick one.
    if (!PromptUsagePreflight::validate(document)) {
        return std::unexpected(issueOf(StorageIssue::Operation::Read, StorageIssue::Reason::InvalidFormat));
    }
    return decodeParsed(document);
}

std::expected<SettingsStore::LoadedSettings, StorageIssue> SettingsStore::decodeParsed(QByteArrayView bytes) const
{
    // Shared by loading and by the read-back in encodedSettings(). Failures are named as read
    // issues here, and the save path renames them.
    const StorageIssue invalid = issueOf(StorageIssue::Operation::Read, StorageIssue::Reason::InvalidFormat);
    std::optional<nlohmann::json> parsed = parseJson(bytes);
    if (!parsed) {
        return std::unexpected(invalid);
    }
    const nlohmann::json document = std::move(*parsed);
    if (!document.is_object()) {
        return std::unexpected(invalid);
    }
    // A quoted text the scanner cannot decode was already refused by the parser.
    auto numbers = scanNumbers(bytes, invalid);
    if (!numbers) {
        return std::unexpected(numbers.error());
    }
    // A document without a version is accepted. Otherwise the scanner's text for the number
    // decides: "1e0" passes, another positive integer such as 2 is an unsupported format, and 0,
    // 1.5 or a quoted "1" is invalid.
    if (document.contains("formatVersion")) {
        const auto found = numbers->find(JSONNumbers::KeyPath{"formatVersion"});
        if (found == numbers->end() || !document.at("formatVersion").is_number()) {
            return std::unexpected(invalid);
        }
        if (JSONNumbers::isPositiveInteger(found->second)) {
            if (found->second != "1e0") {
                return std::unexpected(
                    issueOf(StorageIssue::Operation::Read, StorageIssue::Reason::UnsupportedFormat));
            }
        } else {
            return std::unexpected(invalid);
        }
    }
    LoadedSettings loaded;
    // The JSON exceptions derive from std::exception, so their handler must stand first; after the
    // general one it would never be reached and a wrong type would be reported as Unreadable.
    try {
        loaded.settings = document.get<AppSettings>();
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(invalid);
    } catch (const std::exception&) {
        return std::unexpected(issueOf(StorageIssue::Operation::Read, StorageIssue::Reason::Unreadable));
    }
    AppSettings& settings = loaded.settings;
    if (!validDocument(settings)) {
        return std::unexpected(invalid);
    }
    // Filled in silently: an older document simply predates these fields.
    if (!settings.primaryImprovementTargetID) {
        settings.primaryImprovementTargetID = ImprovementTarget::defaultID();
        // Filled in only along with a missing primary target. A document that names a primary
        // target but no selection keeps the selection empty.
        if (!settings.selectedImprovementTargetID) {
            settings.selectedImprovementTargetID = ImprovementTarget::defaultID();
        }
    }
    // Unlike the targets above, this repair sets needsSave, so the seeded instructions reach the
    // file during the load.
    if (settings.instructions.isEmpty()) {
        settings.instructions = ImprovementInstruction::seedDefaults();
        settings.defaultInstructionID = settings.instructions.first().id;
        loaded.needsSave = true;
    } else if (settings.defaultInstructionID) {
        // A default that names no existing instruction moves to the first one. With instructions A
        // and B and a default of C, the default becomes A and the document is saved. An absent
        // default is left absent.
        const bool named = std::any_of(settings.instructions.cbegin(), settings.instructions.cend(),
                                       [&](const auto& instruction) {
                                           return instruction.id == *settings.defaultInstructionID;
                                       });
        if (!named) {
            settings.defaultInstructionID = settings.instructions.first().id;
            loaded.needsSave = true;
        }
    }
    // Entries this program does not know are kept, with their numbers held separately as the
    // scanner read them, so that a later save can write them back and check that they survived.
    loaded.extras = RetainedSettingsKeys::unknownEntries(document);
    loaded.numbers = RetainedSettingsKeys::unknownNumbers(*numbers);
    return loaded;
}

void SettingsStore::install(LoadedSettings loaded)
{
    // While this is set, changePath() returns early, so an installed document is not treated as an
    // edit and schedules no save. raiseRevision() below still counts it, which voids work begun on
    // the old settings.
    installingSettings_ = true;
    assignSettings(std::move(loaded.settings));
    installingSettings_ = false;
    retainedValues_ = std::move(loaded.extras);
    retainedNumbers_ = std::move(loaded.numbers);
    raiseRevision();
    dirty_ = loaded.needsSave;
}

void SettingsStore::raiseRevision()
{
    // If revision_ goes from 4 to 5 and only promptUsage changed, that field is stamped 5 and the
    // others keep their older numbers. The set is then cleared so the next raise does not stamp it
    // again.
    ++revision_;
    for (const AppSettings::CodingKeys key : AppSettings::allCodingKeys()) {
        if (unrevisedFields_.contains(key)) {
            fieldRevisions_[std::size_t(key)] = revision_;
        }
    }
    unrevisedFields_ = {};
}

// ---- saving ----

void SettingsStore::changePath()
{
    requireMainThread();
    if (installingSettings_) {
        return;
    }
    // The revision must rise first: scheduleSave() captures it, and a save holding the old number
    // would be discarded when it fires.
    raiseRevision();
    dirty_ = true;
    scheduleSave();
}

void SettingsStore::scheduleSave()
{
    if (isWriteProtected_) {
        // The change lives in memory only; the file must not be overwritten.
        cancelPendingSave();
        return;
    }
    // Voids the pending save's item but not its longest wait: the new item
    // replaces it in the debouncer, so steady typing is still saved.
    ++saveGeneration_;
    updateHealth(HealthChange::BeginSaving);
    const std::uint64_t revision = revision_;
    const std::uint64_t generation = saveGeneration_;
    // The item runs later and saves only if nothing has overtaken it. Scheduled at revision 7 and
    // generation 3, it does nothing once an edit has made them 8 and 4. The generation is needed
    // as well because a cancellation leaves the revision unchanged.
    pendingSave_->schedule([store = QPointer<SettingsStore>(this), revision, generation] {
        if (!store || store->revision_ != revision || store->saveGeneration_ != generation) {
            return;
        }
        const NotificationBatch batch(*store);
        store->saveImmediately(revision);
    });
}

void SettingsStore::cancelPendingSave()
{
    // The new generation also stops an item that the debouncer can no longer take back.
    pendingSave_->cancel();
    ++saveGeneration_;
}

std::optional<StorageIssue> SettingsStore::saveImmediately(std::uint64_t expectedRevision)
{
    // Nothing is written in these cases and the current health issue is returned, so an empty
    // result here does not prove that a save took place.
    if (isWriteProtected_ || revision_ != expectedRevision) {
        return healthIssue();
    }
    updateHealth(HealthChange::BeginSaving);
    const WriteOutcome outcome = writeEncoded(std::nullopt, expectedRevision);
    if (outcome.stale) {
        return healthIssue();
    }
    // Already recorded by writeEncoded(), so it is only passed on.
    if (outcome.issue) {
        return outcome.issue;
    }
    // Only the revision that was written counts as saved; a newer edit keeps the store dirty.
    if (revision_ == expectedRevision) {
        dirty_ = false;
    }
    updateHealth(HealthChange::DidSave);
    return std::nullopt;
}

std::optional<StorageIssue> SettingsStore::flush()
{
    requireMainThread();
    const NotificationBatch batch(*this);
    // The delayed save is dropped first, since the immediate one below does its work. It writes
    // even when there are no unsaved changes.
    cancelPendingSave();
    saveImmediately(revision_);
    return healthIssue();
}

SettingsStore::WriteOutcome SettingsStore::writeEncoded(const std::optional<AppSettings>& override,
                                                       std::uint64_t expectedRevision)
{
    // Encodes the override, or the current settings if there is none. Failures are recorded here,
    // so callers must not record them again; a stale outcome is not a failure and records nothing.
    const StorageIssue writeFailed = issueOf(StorageIssue::Operation::Write, StorageIssue::Reason::WriteFailed);
    const auto bytes = encodedSettings(override);
    if (!bytes) {
        record(bytes.error());
        return {.stale = false, .issue = bytes.error()};
    }
    // The folder may be missing on a first run, or have been removed since.
    if (const auto made = createFolder(); !made) {
        const StorageIssue issue = issueFrom(made.error(), writeFailed);
        record(issue);
        return {.stale = false, .issue = issue};
    }
    // The last check before the file is replaced: an outdated document must not overwrite what a
    // newer edit is about to save.
    if (revision_ != expectedRevision) {
        return {.stale = true, .issue = std::nullopt};
    }
    if (const auto written = writeFile(*bytes); !written) {
        const StorageIssue issue = issueFrom(written.error(), writeFailed);
        record(issue);
        return {.stale = false, .issue = issue};
    }
    return {};
}

bool SettingsStore::validDocument(const AppSettings& settings)
{
    // These rules apply when loading and when saving, so tightening one also makes existing files
    // that break it fail to load. Absent parts pass.
    if (settings.lastPaletteResult && !settings.lastPaletteResult->isValid()) {
        return false;
    }
    if (!settings.hasValidImprovementTargets()) {
        return false;
    }
    if (settings.pendingDraft && settings.pendingDraft->nudge) {
        const QString& nudge = *settings.pendingDraft->nudge;
        // Exactly 4,096 bytes still pass. A null character is refused whatever the length.
        if (text::utf8ByteCount(nudge) > kNudgeByteLimit || nudge.contains(QChar(u'\0'))) {
            return false;
        }
    }
    return true;
}

std::expected<QByteArray, StorageIssue> SettingsStore::encodedSettings(const std::optional<AppSettings>& override) const
{
    const StorageIssue writeFailed = issueOf(StorageIssue::Operation::Write, StorageIssue::Reason::WriteFailed);
    const StorageIssue invalid = issueOf(StorageIssue::Operation::Write, StorageIssue::Reason::InvalidFormat);
    const AppSettings& value = override ? *override : settings_;
    // Checked before encoding too: a record that breaks the rules may not even encode.
    if (!validDocument(value)) {
        return std::unexpected(invalid);
    }
    nlohmann::json encoded;
    try {
        encoded = value;
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(writeFailed);
    }
    // Merged with the retained entries and written pretty-printed with sorted keys.
    QByteArray bytes;
    // Adds the retained entries to the known ones. An issue raised while doing so keeps its own
    // reason, while a plain JSON error becomes WriteFailed.
    try {
        bytes = RetainedSettingsKeys::written(RetainedSettingsKeys::merged(encoded, retainedValues_));
    } catch (const StorageIssueError& error) {
        return std::unexpected(error.issue);
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(writeFailed);
    }
    // The bytes go through the loader's own checks: the store never writes a
    // document it would refuse on the next start, and what it keeps for
    // others must read back unchanged. The byte-level preflight is left out:
    // a JSON writer's single object cannot repeat a key or carry trailing
    // text, kept values are nested no deeper than when they were loaded, and
    // usage counts exist only within their limits; it would cost as much as
    // the rest of the save.
    // Nor one larger than it reads.
    if (bytes.size() > kMaximumFileBytes) {
        return std::unexpected(issueOf(StorageIssue::Operation::Write, StorageIssue::Reason::UnrepresentableValue));
    }
    const auto readBack = decodeParsed(bytes);
    if (!readBack) {
        const StorageIssue& issue = readBack.error();
        // The decoder speaks of reading, but here it is a save that fails, so its read issues
        // become Write with InvalidFormat. An issue that names another operation is kept.
        return std::unexpected(issue.operation == StorageIssue::Operation::Read ? invalid : issue);
    }
    // If a retained number would come back different, the save is refused and the file keeps the
    // original.
    if (!keepsRetainedValues(*readBack)) {
        return std::unexpected(
            issueOf(StorageIssue::Operation::Write, StorageIssue::Reason::UnrepresentableValue));
    }
    return bytes;
}

bool SettingsStore::keepsRetainedValues(const LoadedSettings& readBack) const
{
    // The sizes are compared first because std::equal takes its length from the first range and
    // would run past the end of a shorter second one. Entries are compared in order, key and value
    // together.
    return readBack.numbers == retainedNumbers_ && readBack.extras.size() == retainedValues_.size()
        && std::equal(readBack.extras.cbegin(), readBack.extras.cend(), retainedValues_.cbegin(),
                      [](const auto& written, const auto& retained) {
                          return written.first == retained.first
                              && RetainedSettingsKeys::sameValue(written.second, retained.second);
                      });
}

// ---- retry and reset ----

bool SettingsStore::requiresDiscardBeforeRetry() const
{
    requireMainThread();
    // Edits made under write protection exist only in memory, and a successful reload would
    // replace them.
    return isWriteProtected_ && dirty_;
}

std::optional<StorageIssue> SettingsStore::retry(bool discardVolatileEdits)
{
    requireMainThread();
    const NotificationBatch batch(*this);
    // Refuses before anything changes, so the caller can ask the user and call again with
    // discardVolatileEdits set.
    if (requiresDiscardBeforeRetry() && !discardVolatileEdits) {
        return issueOf(StorageIssue::Operation::Read, StorageIssue::Reason::DiscardRequired);
    }
    cancelPendingSave();
    // Protection means that the load failed or the folder is read-only, so the file is read again.
    // Otherwise it was a save that may have failed, and that is repeated.
    if (isWriteProtected_) {
        return reload(revision_);
    }
    if (auto issue = saveImmediately(revision_)) {
        return issue;
    }
    updateHealth(HealthChange::Recover);
    return std::nullopt;
}

std::optional<StorageIssue> SettingsStore::resetToDefaults(bool confirmed)
{
    requireMainThread();
    // Checked before the pending save is cancelled, so an unconfirmed call leaves everything as it
    // was.
    if (!confirmed) {
        return issueOf(StorageIssue::Operation::Reset, StorageIssue::Reason::ConfirmationRequired);
    }
    const NotificationBatch batch(*this);
    cancelPendingSave();
    // Compared again after the backup, so that an edit made in the meantime is not replaced by
    // defaults.
    const std::uint64_t noted = revision_;
    if (fileURL_.isEmpty() || readOnly_) {
        // Nowhere to write: the store stays in memory with its failure.
        return healthIssue().value_or(*unavailableIssue_);
    }
    const StorageIssue backupFailed = issueOf(StorageIssue::Operation::Backup, StorageIssue::Reason::BackupFailed);
    // Records the failure and returns it. All its uses lie before the defaults are installed, so a
    // failed backup changes neither the settings nor the file.
    auto failBackup = [&] {
        record(backupFailed);
        return backupFailed;
    };

    std::optional<QString> backup;
    const auto original = readFile(fileURL_);
    if (!original) {
        // Only a regular file of its own holds data that replacing it would
        // lose; a link (whatever it leads to) or a fifo is simply replaced.
        const auto regular = isRegularFile(fileURL_);
        // When the kind of item cannot be determined, it is treated like a regular file: it may
        // hold data, so the reset stops.
        if (!regular || *regular) {
            return failBackup();
        }
        settingsLog().notice(QStringLiteral("Settings reset had nothing to back up: the item at the settings path "
                                       "could not be read and holds no data of its own"));
    } else if (!*original) {
        settingsLog().notice(QStringLiteral("Settings reset had nothing to back up: there was no settings file"));
    } else {
        // The document is replaced only once a byte-identical copy is on disk.
        bool copied = false;
        // Only a name that is already taken is worth another try, with a new identifier. Any other
        // error, such as a full disk, ends the loop at once.
        for (int attempt = 0; attempt < kBackupAttempts; ++attempt) {
            backup = backupPath(files_.backupID());
            const auto result = copyFile(fileURL_, *backup);
            if (result) {
                copied = true;
                break;
            }
            const auto* error = std::get_if<FileError>(&result.error());
            if (!error || error->code != EEXIST) {
                break;
            }
        }
        if (!copied) {
            return failBackup();
        }
        // Reads the copy back, as a successful copy call alone does not prove that its content
        // matches.
        const auto inBackup = readFile(*backup);
        if (!inBackup || !*inBackup || **inBackup != **original) {
            return failBackup();
        }
        // Reads the settings file once more. If another program changed it during the backup, the
        // copy is out of date and replacing the file would lose that change.
        const auto again = readFile(fileURL_);
        if (!again || !*again || **again != **original) {
            return failBackup();
        }
        settingsLog().notice(QStringLiteral("Settings reset backed up the previous file to %1").arg(*backup));
    }
    if (revision_ != noted) {
        return healthIssue();
    }

    // Everything needed to undo the reset, including the dirty flag, in case the save below fails.
    LoadedSettings kept{settings_, retainedValues_, retainedNumbers_, dirty_};
    // The empty lists also drop the retained entries of others, which now live only in the backup.
    // The final true keeps the store dirty until the defaults are written.
    install(LoadedSettings{AppSettings::makeDefault(), {}, {}, true});
    const bool wasProtected = isWriteProtected_;
    // Must be lifted before saving, because saveImmediately() writes nothing under protection.
    setWriteProtected(false);
    if (auto issue = saveImmediately(revision_)) {
        // Restores the earlier settings under a new revision; the number never goes back, so work
        // from before the reset remains outdated.
        install(std::move(kept));
        setWriteProtected(wasProtected);
        return issue;
    }
    // Empty when there was nothing to back up, which also clears the path left by an earlier
    // reset.
    if (lastResetBackup_ != backup) {
        lastResetBackup_ = backup;
        notify(ResetBackupNotice);
    }
    updateHealth(HealthChange::Recover);
    return std::nullopt;
}

// ---- acknowledged save ----

std::optional<StorageIssue> SettingsStore::saveAcknowledged(const AppSettings& settings)
{
    // Writes first and installs afterwards, the reverse of setSettings(): if the write fails,
    // settings_ keeps its old value. An empty result means that the file was written and the
    // settings are in use.
    requireMainThread();
    const StorageIssue unavailable = issueOf(StorageIssue::Operation::Write, StorageIssue::Reason::Unavailable);
    if (isWriteProtected_) {
        // Falls back to Unavailable so that a refusal is never mistaken for success, even if
        // health carries no issue.
        return healthIssue().value_or(unavailable);
    }
    const NotificationBatch batch(*this);
    cancelPendingSave();
    const std::uint64_t noted = revision_;
    const StorageHealth found = storageHealth_;
    // Leaving early puts back the health as it was found, not "saving".
    auto stale = [&] {
        // Assigned directly, since none of the changes in updateHealth() can restore an earlier
        // state; the notice therefore has to be raised by hand.
        storageHealth_ = found;
        notify(HealthNotice);
        return unavailable;
    };
    updateHealth(HealthChange::BeginSaving);
    // A change made meanwhile wins.
    const WriteOutcome outcome = writeEncoded(settings, noted);
    if (outcome.stale) {
        return stale();
    }
    if (outcome.issue) {
        return outcome.issue;
    }
    if (revision_ != noted) {
        return stale();
    }
    // The retained entries are passed along because install() replaces them too; left out, they
    // would vanish from the next save. The false marks memory and file as equal.
    install(LoadedSettings{settings, retainedValues_, retainedNumbers_, false});
    updateHealth(HealthChange::DidSave);
    return std::nullopt;
}

} // namespace scrivlet
