/*
 * Drives SettingsStore against a private home folder and checks what it keeps in memory, what it
 * reports and which bytes end up on disk. The fixture wraps the store's file operations so that a
 * test can count or fail writes, and hands it a manually advanced scheduler, so delayed saves run
 * only when a test moves time forward. A typical test puts a file in place, opens a store, acts on
 * it and then compares settings, health, provenance, write count and file contents. The order
 * matters: loading happens while the store is constructed, so files, replaced operations and, for
 * issues raised by loading, log captures must be ready before it. Tables of cases run the same
 * checks over damaged files, non-file items, unloadable settings, ways to save and signal
 * observers.
 */
#include "stores/SettingsStore.h"

#include "models/improve/ImprovementTarget.h"
#include "models/settings/JSONNumbers.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Files = SettingsStore::FileOperations;
using Operation = StorageIssue::Operation;
using Reason = StorageIssue::Reason;
using Provenance = SettingsStore::LoadProvenance;

StorageIssue issue(Operation operation, Reason reason)
{
    return StorageIssue{operation, reason};
}

class SettingsStoreTest : public test::TemporaryHomeTest {
protected:
    // Declared before the scheduler because members are initialised in declaration order and the
    // scheduler is built on this clock.
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    // Counts writes handed to the live operation through counted(), including the one a first run
    // makes while opening. Tests that care only about later saves set it back to zero after
    // open().
    int writes = 0;

    // The store is expected to create this folder itself on a first run; only the helpers that
    // place files beforehand make it.
    QString folder() const { return home.dataHome() + QStringLiteral("/Scrivlet"); }
    QString path() const { return folder() + QStringLiteral("/settings.json"); }

    bool failWrites = false;

    // The live operations, with every write counted (and failed while failWrites is set).
    Files counted()
    {
        Files files = Files::live();
        // The lambda holds `this`, so the operations must not outlive the fixture. The live write
        // is copied into the capture before the member is replaced; calling files.write from
        // inside would recurse.
        files.write = [this, live = files.write](const QByteArray& bytes,
                                                 const QString& target) -> std::expected<void, Files::Error> {
            // A simulated failure returns before the counter moves, so `writes` stays at the
            // number of writes that were really attempted on disk.
            if (failWrites) {
                return std::unexpected(Files::Error(FileError{ENOSPC, QStringLiteral("write")}));
            }
            ++writes;
            return live(bytes, target);
        };
        return files;
    }

    // The assertions here end only this helper, not the calling test, because a fatal gtest
    // assertion is a plain return from a void function. The parent folder is made first since
    // symlink() does not create it.
    void link(const QString& target, const QString& at)
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_EQ(::symlink(target.toUtf8().constData(), at.toUtf8().constData()), 0);
    }

    // A regular file, not a link, with the mode every file of the data folder has.
    void expectOwnFile(const QString& at) const
    {
        // The item itself is inspected without following links. A link to a proper file would
        // otherwise pass the regular-file check below, and tests could not tell that a save
        // replaced the link.
        const auto identity = FileIdentity::ofPath(at, FollowLinks::No);
        ASSERT_TRUE(identity.has_value());
        EXPECT_TRUE(S_ISREG(identity->mode));
        // Masking with 07777 drops the file type bits but keeps setuid, setgid and sticky, so the
        // mode has to be exactly 0600 with none of those set.
        EXPECT_EQ(identity->mode & 07777, 0600u);
    }

    QStringList backups() const
    {
        // QDir::System makes the listing include fifos and broken links too, so a backup of the
        // wrong kind would be noticed and not just left out of the list.
        return QDir(folder()).entryList({QStringLiteral("settings.json.backup-*")}, QDir::Files | QDir::System);
    }

    // Opens a store on the fixture's path with a 500 ms quiet period. Without an argument it uses
    // counted(), so the default store takes part in the write count; a test that passes its own
    // operations starts from counted() when it wants the same.
    std::unique_ptr<SettingsStore> open(std::optional<Files> files = std::nullopt)
    {
        return std::make_unique<SettingsStore>(path(), files ? *files : counted(), 500ms, &scheduler);
    }

    // Writes the file directly, past the store's operations, so it does not change `writes`. It
    // truncates in place instead of replacing the file, and follows a link if one is at the path.
    void put(const QByteArray& bytes)
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Gives an empty array both for an empty file and for one that cannot be opened, so a test
    // that must tell these apart checks existence separately.
    QByteArray contents(const QString& at = {}) const
    {
        QFile file(at.isEmpty() ? path() : at);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static nlohmann::json parsed(const QByteArray& bytes) { return nlohmann::json::parse(bytes.toStdString()); }

    // A complete, valid document holding these settings plus `extra` entries.
    static QByteArray documentFor(const AppSettings& settings, const nlohmann::json& extra = nlohmann::json::object())
    {
        nlohmann::json json = settings;
        // Extra entries are applied last and win over a setting of the same name. Their values
        // pass through nlohmann::json, so a number written as 1.50 comes out as 1.5; tests that
        // depend on the spelling of a number or on repeated keys use withTop() instead.
        for (const auto& [key, value] : extra.items()) {
            json[key] = value;
        }
        const std::string text = json.dump();
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    }

    // Defaults plus both target identifiers. The store fills in missing identifiers while loading,
    // so a document made from plain defaults would not compare equal after a load, whereas this
    // one does.
    static AppSettings saved()
    {
        AppSettings settings = AppSettings::makeDefault();
        settings.primaryImprovementTargetID = ImprovementTarget::defaultID();
        settings.selectedImprovementTargetID = ImprovementTarget::defaultID();
        return settings;
    }
};

// ---- first run and loading ----

TEST_F(SettingsStoreTest, FirstRunWritesTheDefaultDocumentAtOnce)
{
    auto store = open();
    // A first run differs from makeDefault() in three fields: both target identifiers are set and
    // the setup status is pending. The pending status marks a new user; an existing file without
    // the field does not get it.
    AppSettings expected = AppSettings::makeDefault();
    expected.primaryImprovementTargetID = ImprovementTarget::defaultID();
    expected.selectedImprovementTargetID = ImprovementTarget::defaultID();
    expected.improvementSetupStatus = ImprovementSetupStatus::Pending;

    EXPECT_EQ(store->settings(), expected);
    EXPECT_EQ(store->loadProvenance(), Provenance::confirmedAbsent());
    EXPECT_FALSE(store->isWriteProtected());
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
    EXPECT_EQ(writes, 1);

    const QByteArray bytes = contents();
    // The document is built again from the expected settings with nothing retained, so this pins
    // the exact bytes. The checks after it then pin a few values independently of that builder.
    EXPECT_EQ(bytes, RetainedSettingsKeys::document(nlohmann::json(expected), {}, {}));
    const auto json = parsed(bytes);
    EXPECT_EQ(json["primaryImprovementTargetID"], "93938E8D-457C-4261-94E7-66AB69E01B90");
    EXPECT_EQ(json["selectedImprovementTargetID"], "93938E8D-457C-4261-94E7-66AB69E01B90");
    EXPECT_EQ(json["improvementSetupStatus"], "pending");
    EXPECT_EQ(json["instructions"].size(), 3u);
    EXPECT_FALSE(json.contains("formatVersion"));
    EXPECT_TRUE(bytes.contains("\n  \"")) << "pretty-printed";

    // Modes are read with stat() right after opening: the file must be 0600 and the folder the
    // store created 0700.
    struct stat status {};
    ASSERT_EQ(::stat(path().toUtf8().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(folder().toUtf8().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // The first document is written during construction, not scheduled, so nothing may be left
    // waiting here.
    EXPECT_EQ(scheduler.queuedCount(), 0u);
}

// Opening also tidies the folder: leftovers of the store's own interrupted writes go away, and the
// settings file and its backups are brought to mode 0600. The names around the pattern and the
// link show where that tidying has to stop.
TEST_F(SettingsStoreTest, OpeningRemovesItsStaleTemporariesAndNarrowsItsFiles)
{
    put(documentFor(saved()));
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0644), 0);
    const auto at = [&](const char* name) { return folder() + QLatin1Char('/') + QLatin1String(name); };
    const auto placeAt = [&](const QString& where, mode_t mode) {
        QFile file(where);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(where).constData(), mode), 0);
    };
    const auto place = [&](const char* name, mode_t mode) { placeAt(at(name), mode); };
    // A leftover has a leading dot, the name of the settings file or of one of its backups,
    // another dot and twelve characters, as in Ab3dEf6hIj9K.
    const char* stale[] = {".settings.json.Ab3dEf6hIj9K", ".settings.json.backup-0A1B.Ab3dEf6hIj9K"};
    for (const char* name : stale) {
        place(name, 0600);
    }
    // Near misses that must survive: a temporary of a different file, a suffix of eleven
    // characters instead of twelve, and a name with neither the leading dot nor the suffix.
    const char* others[] = {".current-session.json.Ab3dEf6hIj9K", ".settings.json.Ab3dEf6hIj9", "settings.json~"};
    for (const char* name : others) {
        place(name, 0644);
    }
    place("settings.json.backup-0A1B", 0644);
    const QString outside = home.path() + QStringLiteral("/outside");
    placeAt(outside, 0644);
    // The name fits the pattern of a leftover, with LinkLinkLink as its twelve characters, but the
    // item is a link. It must neither be removed nor have its target's mode changed, which is why
    // the target starts at 0644.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(at(".settings.json.LinkLinkLink")).constData()), 0);

    auto store = open();
    EXPECT_EQ(store->loadProvenance(), Provenance::existing());
    // Tidying and narrowing modes must not go through the write operation: the document was valid,
    // so opening has nothing to save.
    EXPECT_EQ(writes, 0);
    for (const char* name : stale) {
        EXPECT_FALSE(QFileInfo::exists(at(name))) << name;
    }
    for (const char* name : others) {
        EXPECT_TRUE(QFileInfo::exists(at(name))) << name;
    }
    expectOwnFile(path());
    expectOwnFile(at("settings.json.backup-0A1B"));
    EXPECT_TRUE(QFileInfo(at(".settings.json.LinkLinkLink")).isSymLink());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u) << "never narrowed through a link";
}

// Loading a complete document must not rewrite it. The file here is compact while the store writes
// pretty-printed text, so even a save with equal values would change the bytes and fail the last
// check.
TEST_F(SettingsStoreTest, AValidFileIsLoadedAndLeftAlone)
{
    AppSettings settings = saved();
    settings.launchAtLogin = true;
    const QByteArray bytes = documentFor(settings);
    put(bytes);
    auto store = open();
    EXPECT_EQ(store->settings(), settings);
    EXPECT_EQ(store->loadProvenance(), Provenance::existing());
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(contents(), bytes);
}

// A UTF-8 byte order mark is accepted in front of the document and does not count as damage or as
// a reason to save. It disappears only when a later save rewrites the file, which then starts with
// the opening brace.
TEST_F(SettingsStoreTest, AFileThatStartsWithAByteOrderMarkIsLeftAloneUntilTheNextSave)
{
    AppSettings settings = saved();
    settings.launchAtLogin = true;
    const QByteArray marked = "\xEF\xBB\xBF" + documentFor(settings);
    put(marked);
    auto store = open();
    EXPECT_EQ(store->settings(), settings);
    EXPECT_FALSE(store->isWriteProtected());
    EXPECT_EQ(store->loadProvenance(), Provenance::existing());
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(contents(), marked);

    store->updateSettings([](AppSettings& changed) { changed.launchAtLogin = false; });
    EXPECT_EQ(store->flush(), std::nullopt);
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(contents().startsWith('{'));
    settings.launchAtLogin = false;
    // The first store is released before the file is opened again, so the comparison rests on what
    // is on disk and not on its memory.
    store.reset();
    EXPECT_EQ(open()->settings(), settings);
}

// The mark is skipped only at the start of the file. Inside a text, or in a map key, U+FEFF is
// user data and has to survive a save and a load, even when doubled.
TEST_F(SettingsStoreTest, TextsThatStartWithAByteOrderMarkComeBackByteForByte)
{
    const QString mark = QStringLiteral("\uFEFF");
    auto store = open();
    store->updateSettings([&](AppSettings& settings) {
        settings.instructions.first().instructionText = mark + QStringLiteral("Improve this.");
        settings.pendingDraft = AppSettings::PendingDraft{.text = mark + mark + QStringLiteral("draft"), .savedAt = Date(1)};
        settings.workspaceTaskAutoApply = QMap<QString, bool>{{mark + QStringLiteral("kind"), true}};
    });
    EXPECT_EQ(store->flush(), std::nullopt);
    // The literal is split before "draft" because a hexadecimal escape takes as many hex digits as
    // follow, and the d would be read as part of \xBF. Six bytes, the mark twice, must stand
    // directly after the quote.
    EXPECT_TRUE(contents().contains("\"\xEF\xBB\xBF\xEF\xBB\xBF" "draft\""));
    const AppSettings written = store->settings();
    store.reset();
    EXPECT_EQ(open()->settings(), written);
}

// The defaults carry no setup status, so neither does this document. The absence has to stay
// visible after loading: only a first run yields pending.
TEST_F(SettingsStoreTest, AnExistingFileWithoutSetupStatusIsNotPending)
{
    AppSettings settings = AppSettings::makeDefault();
    put(documentFor(settings));
    auto store = open();
    EXPECT_FALSE(store->settings().improvementSetupStatus.has_value());
    // Missing target identifiers are filled in without a write.
    EXPECT_EQ(store->settings().primaryImprovementTargetID, ImprovementTarget::defaultID());
    EXPECT_EQ(store->settings().selectedImprovementTargetID, ImprovementTarget::defaultID());
    EXPECT_EQ(writes, 0);
}

// An empty list is the kind of gap the store repairs on disk: it takes the seed instructions,
// makes the first of them the default and saves once while opening. Missing target identifiers, by
// contrast, are filled in memory only.
TEST_F(SettingsStoreTest, AnEmptyInstructionListIsSeededAndWrittenBack)
{
    AppSettings settings = saved();
    settings.instructions.clear();
    settings.defaultInstructionID.reset();
    put(documentFor(settings));
    auto store = open();
    EXPECT_EQ(store->settings().instructions, ImprovementInstruction::seedDefaults());
    EXPECT_EQ(store->settings().defaultInstructionID, ImprovementInstruction::seedDefaults().first().id);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(parsed(contents())["instructions"].size(), 3u);
}

TEST_F(SettingsStoreTest, AMissingDefaultInstructionBecomesTheFirstAndAnAbsentOneStaysAbsent)
{
    AppSettings settings = saved();
    // A fresh identifier names no instruction in the list, so it dangles. The store points the
    // default at the first instruction and saves that correction during opening.
    settings.defaultInstructionID = Uuid::generate();
    put(documentFor(settings));
    {
        auto store = open();
        EXPECT_EQ(store->settings().defaultInstructionID, settings.instructions.first().id);
        EXPECT_EQ(writes, 1);
    }
    // No default at all is a valid choice and differs from a dangling one: it is kept as it is.
    // The counter is not reset in between, so the expected total of 1 still comes from the first
    // half.
    settings.defaultInstructionID.reset();
    put(documentFor(settings));
    auto store = open();
    EXPECT_FALSE(store->settings().defaultInstructionID.has_value());
    EXPECT_EQ(writes, 1);
}

struct Refusal {
    // Becomes the suffix of the generated test name, so it may hold only letters and digits and
    // must be unique within the table.
    const char* name;
    QByteArray bytes;
    StorageIssue expected;
};

class DamagedFileTest : public SettingsStoreTest, public ::testing::WithParamInterface<Refusal> {};

// A file the loader refuses switches the store to write protection: it shows defaults, reports the
// issue and leaves the file's bytes as they are whatever is then asked of it. Editing, flushing,
// an acknowledged save and waiting are tried in turn, and none may reach the disk.
TEST_P(DamagedFileTest, IsWriteProtectedAndNeverOverwritten)
{
    const QByteArray bytes = GetParam().bytes;
    put(bytes);
    // The capture has to exist before the store, because the issue is logged while the constructor
    // loads the file.
    test::LogCapture log;
    auto store = open();
    const StorageIssue expected = GetParam().expected;
    EXPECT_TRUE(store->isWriteProtected());
    EXPECT_EQ(store->loadProvenance(), Provenance::protectedFile(expected));
    EXPECT_EQ(store->storageHealth().issue(), expected);
    // These are the plain defaults, without the target identifiers a first run or a successful
    // load fills in.
    EXPECT_EQ(store->settings(), AppSettings::makeDefault());
    EXPECT_TRUE(log.contains(QStringLiteral("Settings storage issue: %1/%2")
                                 .arg(StorageIssue::rawValue(expected.operation),
                                      StorageIssue::rawValue(expected.reason))));

    // Edits stay in memory: revision and dirty move, nothing is scheduled or written.
    const auto revision = store->currentRevision();
    store->updateSettings([](AppSettings& settings) { settings.launchAtLogin = true; });
    EXPECT_EQ(store->currentRevision(), revision + 1);
    EXPECT_TRUE(store->settings().launchAtLogin);
    // The edit exists only in memory, so reading the file again would lose it. The flag tells
    // callers that retry() needs consent to discard.
    EXPECT_TRUE(store->requiresDiscardBeforeRetry());
    EXPECT_EQ(scheduler.queuedCount(), 0u);
    // A protected store answers a save request with the issue that protected it, not with a write
    // error, since no write is tried.
    EXPECT_EQ(store->flush(), expected);
    EXPECT_EQ(store->saveAcknowledged(store->settings()), expected);
    scheduler.advance(10s);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(contents(), bytes);
}

// Splices raw text into a valid document: it drops the closing brace, adds a comma and the
// entries, and closes the object again. This way numbers keep their spelling and a key can occur
// twice, which setting entries on a json object could not express. The entries must be at least
// one complete member, or the comma dangles.
QByteArray withTop(const char* entries)
{
    AppSettings settings = AppSettings::makeDefault();
    nlohmann::json json = settings;
    std::string text = json.dump();
    text.pop_back();
    text += ",";
    text += entries;
    text += "}";
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Half of a valid document starts like a settings file but ends inside the object, so it must be
// refused for its form alone.
QByteArray truncatedDocument()
{
    nlohmann::json json = AppSettings::makeDefault();
    const std::string text = json.dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size() / 2));
}

// Builds a document whose nudge is `bytes` long: the letter n takes one byte in UTF-8, so
// characters and bytes agree. With withNul set the first character becomes NUL, which JSON can
// express as an escape, so the parser accepts the text and the refusal has to come from checking
// the value. That variant needs at least one character.
QByteArray draftWithNudge(qsizetype bytes, bool withNul)
{
    AppSettings settings = AppSettings::makeDefault();
    AppSettings::PendingDraft draft;
    draft.text = QStringLiteral("draft");
    draft.savedAt = Date(800'000'000.0);
    draft.nudge = QString(bytes, u'n');
    if (withNul) {
        (*draft.nudge)[0] = QChar(u'\0');
    }
    settings.pendingDraft = draft;
    nlohmann::json json = settings;
    const std::string text = json.dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Besides broken JSON and wrong types, this covers a format version that is not a positive whole
// number: 0, -1, 1.5, the text "1", null and an object.
const StorageIssue kInvalid{Operation::Read, Reason::InvalidFormat};
// Only a well-formed version above 1 counts as unsupported. The value decides, not the spelling:
// 2e3 is 2000 and lands here, while 1.5 is invalid.
const StorageIssue kUnsupported{Operation::Read, Reason::UnsupportedFormat};

INSTANTIATE_TEST_SUITE_P(
    SettingsStore, DamagedFileTest,
    ::testing::Values(
        Refusal{"Empty", QByteArray(), kInvalid}, Refusal{"Array", QByteArray("[]"), kInvalid},
        Refusal{"TextAfterTheObject", withTop("\"x\": 1") + " trailing", kInvalid},
        Refusal{"Truncated", truncatedDocument(), kInvalid},
        Refusal{"NotJSON", QByteArray("\xff\xfe garbage"), kInvalid},
        Refusal{"WrongType", QByteArray(R"({"instructions": 5, "claudeCodeCLIPath": "", "launchAtLogin": false})"),
                kInvalid},
        Refusal{"PromptUsageTwice", withTop(R"("promptUsage": {"enabled": false, "records": []},)"
                                            R"("promptUsage": {"enabled": false, "records": []})"),
                kInvalid},
        Refusal{"FormatVersion2", withTop("\"formatVersion\": 2"), kUnsupported},
        Refusal{"FormatVersion2e3", withTop("\"formatVersion\": 2e3"), kUnsupported},
        Refusal{"FormatVersion0", withTop("\"formatVersion\": 0"), kInvalid},
        Refusal{"FormatVersionNegative", withTop("\"formatVersion\": -1"), kInvalid},
        Refusal{"FormatVersionFraction", withTop("\"formatVersion\": 1.5"), kInvalid},
        Refusal{"FormatVersionText", withTop("\"formatVersion\": \"1\""), kInvalid},
        Refusal{"FormatVersionNull", withTop("\"formatVersion\": null"), kInvalid},
        Refusal{"FormatVersionObject", withTop("\"formatVersion\": {\"a\": 1}"), kInvalid},
        // The parser takes this one (it reads as 0.0); its exponent has no 64-bit form.
        Refusal{"ExponentBeyond64Bits", withTop("\"future\": 1e-99999999999999999999"),
                StorageIssue{Operation::Write, Reason::UnrepresentableValue}},
        // An overflowing number the parser itself refuses: a damaged file.
        Refusal{"NumberOverflow", withTop("\"future\": 1e99999999999999999999"), kInvalid},
        Refusal{"NudgeOverLimit", draftWithNudge(4'097, false), kInvalid},
        Refusal{"NudgeWithNul", draftWithNudge(10, true), kInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

// The other side of the limit: 4,096 bytes load, whereas the 4,097 bytes in the table above are
// refused.
TEST_F(SettingsStoreTest, ANudgeOfExactlyTheLimitLoads)
{
    put(draftWithNudge(4'096, false));
    auto store = open();
    EXPECT_FALSE(store->isWriteProtected());
    ASSERT_TRUE(store->settings().pendingDraft.has_value());
}

TEST_F(SettingsStoreTest, AcceptedFormatVersionsAreKeptOnTheNextSave)
{
    // Three spellings of the same value, since 10e-1 is 10 times 0.1. A loader that compared text
    // or required an integer token would refuse the last two.
    for (const char* version : {"1", "1.0", "10e-1"}) {
        put(withTop((std::string("\"formatVersion\": ") + version).c_str()));
        auto store = open();
        EXPECT_FALSE(store->isWriteProtected()) << version;
        EXPECT_EQ(store->flush(), std::nullopt) << version;
        // JSONNumbers gives a number as digits and a power of ten, so 1, 1.0 and 10e-1 all read as
        // 1e0. The check is thus on the value kept by the save, not on its spelling.
        const auto numbers = JSONNumbers::read(contents());
        EXPECT_EQ(numbers.at({"formatVersion"}), "1e0") << version;
    }
}

// A link is followed for reading but not for writing. The first save puts a regular file of the
// store's own where the link was, and the file the link led to keeps its bytes.
TEST_F(SettingsStoreTest, ALinkToAFileIsReadThroughAndReplacedByTheFirstSave)
{
    const QString target = home.path() + QStringLiteral("/elsewhere.json");
    AppSettings onDisk = saved();
    onDisk.claudeCodeCLIPath = QStringLiteral("/through/the/link");
    const QByteArray bytes = documentFor(onDisk);
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    link(target, path());
    auto store = open();
    EXPECT_FALSE(store->isWriteProtected());
    EXPECT_EQ(store->loadProvenance(), Provenance::existing());
    EXPECT_EQ(store->settings(), onDisk);

    store->updateSettings([](AppSettings& settings) { settings.launchAtLogin = true; });
    EXPECT_EQ(store->flush(), std::nullopt);
    expectOwnFile(path());
    EXPECT_EQ(parsed(contents())["launchAtLogin"], true);
    EXPECT_EQ(contents(target), bytes) << "the link's target is never written through";
}

// Items at the settings path that are not a regular file to read.
struct NotAFile {
    const char* name;
    // Makes the item at `at`; `home` is a folder outside the data folder.
    std::function<void(const QString& at, const QString& home)> make;
};

// Each entry makes one item at the settings path that exists but yields no document. The path must
// be free beforehand, since symlink() and mkfifo() both fail if something is already there, so the
// loops that use this table clear it after each turn.
const NotAFile kNotAFile[] = {
    {"DanglingLink",
     [](const QString& at, const QString&) {
         ASSERT_EQ(::symlink("/nonexistent/settings.json", at.toUtf8().constData()), 0);
     }},
    {"LinkToAFolder",
     [](const QString& at, const QString& home) {
         ASSERT_EQ(::symlink(home.toUtf8().constData(), at.toUtf8().constData()), 0);
     }},
    {"LinkToAFifo",
     [](const QString& at, const QString& home) {
         // The pipe sits outside the data folder and only the link stands at the settings path, so
         // a check that looks at the link alone would not discover it.
         const QByteArray fifo = (home + QStringLiteral("/pipe")).toUtf8();
         ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
         ASSERT_EQ(::symlink(fifo.constData(), at.toUtf8().constData()), 0);
     }},
    // Opened for reading without a writer, a fifo would block the store for ever.
    {"Fifo", [](const QString& at, const QString&) { ASSERT_EQ(::mkfifo(at.toUtf8().constData(), 0600), 0); }},
};

TEST_F(SettingsStoreTest, WhatIsNotAFileIsUnreadableAndLeftInPlace)
{
    for (const auto& item : kNotAFile) {
        SCOPED_TRACE(item.name);
        ASSERT_TRUE(QDir().mkpath(folder()));
        item.make(path(), home.path());
        // Taken without following links, and before the store opens. Comparing it again afterwards
        // shows that the same item is still there, not merely something of the same name.
        const auto before = FileIdentity::ofPath(path(), FollowLinks::No);
        ASSERT_TRUE(before.has_value());
        {
            auto store = open();
            EXPECT_TRUE(store->isWriteProtected());
            EXPECT_EQ(store->loadProvenance(), Provenance::protectedFile(issue(Operation::Read, Reason::Unreadable)));
            EXPECT_EQ(store->flush(), issue(Operation::Read, Reason::Unreadable));
        }
        EXPECT_EQ(writes, 0);
        EXPECT_EQ(FileIdentity::ofPath(path(), FollowLinks::No), before);
        // Removes the link or fifo itself so the next entry can be made. The pipe behind a link
        // exists for only one entry, which is why the result of the next removal is ignored.
        ASSERT_TRUE(QFile::remove(path()));
        QFile::remove(home.path() + QStringLiteral("/pipe"));
    }
}

// A read error is not the same as an absent file: defaults are shown in memory but must not be
// saved over the file. The error is injected and not produced by file modes, which would have no
// effect when the tests run as root.
TEST_F(SettingsStoreTest, AnUnreadableFileKeepsTheDefaultsInMemory)
{
    put("{}");
    Files files = counted();
    files.read = [](const QString&) -> std::expected<std::optional<QByteArray>, Files::Error> {
        return std::unexpected(Files::Error(FileError{EACCES, QStringLiteral("open")}));
    };
    auto store = open(files);
    EXPECT_EQ(store->loadProvenance(), Provenance::protectedFile(issue(Operation::Read, Reason::Unreadable)));
    EXPECT_EQ(store->settings(), AppSettings::makeDefault());
    EXPECT_EQ(contents(), QByteArray("{}"));
}

// A folder that can be read but not written (its mode, a read-only mount):
// the file is read and shown, and everything after stays in memory, as
// without a data folder; nothing is written, tidied or backed up there.
TEST_F(SettingsStoreTest, AFolderThatCanBeReadButNotWrittenIsReadAndKeptInMemory)
{
    AppSettings stored = AppSettings::makeDefault();
    stored.launchAtLogin = true;
    stored.defaultInstructionID = Uuid::generate();  // names no instruction: a writable store would save at once
    const QByteArray document = documentFor(stored, {{"fromAnotherVersion", 1.50}});
    // Counts calls that would alter the folder other than writes. The replacements report success
    // without doing anything, so a wrong call shows up in this count and not as a failure the
    // store might handle.
    int touches = 0;
    Files files = counted();
    files.readOnlyFolder = [](const QString&) { return std::optional(FileError{EROFS, QStringLiteral("access")}); };
    files.createDirectory = [&touches](const QString&) -> std::expected<void, Files::Error> {
        ++touches;
        return {};
    };
    files.copy = [&touches](const QString&, const QString&) -> std::expected<void, Files::Error> {
        ++touches;
        return {};
    };
    files.tidy = [&touches](const QString&) {
        ++touches;
        return FolderTidying{};
    };
    const StorageIssue unavailable = issue(Operation::Read, Reason::Unavailable);
    // The two turns share one set of operations and counters. With the file present its
    // launchAtLogin is true, without it the default is false, so `present` doubles as the expected
    // value after loading.
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "a settings file" : "none yet");
        if (present) {
            put(document);
        } else {
            QFile::remove(path());
        }
        const auto store = open(files);
        EXPECT_EQ(store->storageHealth().mode(), StorageHealth::Mode::MemoryOnly);
        EXPECT_EQ(store->storageHealth().issue(), unavailable);
        EXPECT_TRUE(store->isWriteProtected());
        EXPECT_EQ(store->settings().launchAtLogin, present);

        store->updateSettings([](AppSettings& settings) { settings.launchAtLogin = false; });
        EXPECT_FALSE(store->settings().launchAtLogin) << "kept in memory";
        EXPECT_EQ(store->flush(), unavailable);
        EXPECT_EQ(store->saveAcknowledged(store->settings()), unavailable);
        EXPECT_EQ(store->resetToDefaults(true), unavailable);
        // Even a retry that consents to discarding reads only: it brings back the stored value
        // over the edit made above and reports the same issue again, since the folder still cannot
        // be written.
        EXPECT_EQ(store->retry(true), unavailable);
        EXPECT_EQ(store->settings().launchAtLogin, present) << "a retry reads the file again";
        scheduler.advance(1s);
        EXPECT_EQ(writes, 0);
        EXPECT_EQ(touches, 0);
        EXPECT_EQ(QFileInfo::exists(path()), present);
        if (present) {
            EXPECT_EQ(contents(), document);
        }
        EXPECT_TRUE(backups().isEmpty());
    }
}

// mkpath() is given the path of the settings file itself, so a folder takes its place. It exists,
// so it must not be taken for a first run.
TEST_F(SettingsStoreTest, AFolderAtThePathIsUnreadable)
{
    ASSERT_TRUE(QDir().mkpath(path()));
    auto store = open();
    EXPECT_EQ(store->loadProvenance(), Provenance::protectedFile(issue(Operation::Read, Reason::Unreadable)));
}

TEST_F(SettingsStoreTest, AnEmptyPathWorksInMemoryLikeNoDataFolder)
{
    test::LogCapture log;
    // Built directly because open() always passes the fixture's path. With no path there is no
    // file to protect, yet the store counts as write-protected and answers saves, retries and
    // resets with the same unavailable issue.
    SettingsStore store(QString(), counted(), 500ms, &scheduler);
    const StorageIssue unavailable = issue(Operation::Read, Reason::Unavailable);
    EXPECT_EQ(store.storageHealth().mode(), StorageHealth::Mode::MemoryOnly);
    EXPECT_EQ(store.storageHealth().issue(), unavailable);
    EXPECT_TRUE(store.isWriteProtected());
    EXPECT_TRUE(store.fileURL().isEmpty());
    EXPECT_EQ(store.settings(), AppSettings::makeDefault());
    EXPECT_TRUE(log.contains(QStringLiteral("Settings storage issue: read/unavailable")));

    store.updateSettings([](AppSettings& settings) { settings.launchAtLogin = true; });
    EXPECT_TRUE(store.settings().launchAtLogin);
    EXPECT_EQ(store.flush(), unavailable);
    EXPECT_EQ(store.saveAcknowledged(store.settings()), unavailable);
    EXPECT_EQ(store.retry(true), unavailable);
    EXPECT_EQ(store.resetToDefaults(true), unavailable);
    scheduler.advance(1s);
    EXPECT_EQ(writes, 0);
    // The fixture's folder must not appear either: the store may not fall back to a default
    // location.
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

// ---- saving ----

TEST_F(SettingsStoreTest, ABurstOfChangesIsWrittenOnceAfterTheQuietPeriod)
{
    auto store = open();
    // Opening on an empty folder has already written once; from here only the debounced saves
    // count.
    writes = 0;
    store->updateSettings([](AppSettings& settings) { settings.launchAtLogin = true; });
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saving());
    scheduler.advance(300ms);
    store->updateSettings([](AppSettings& settings) { settings.claudeCodeCLIPath = QStringLiteral("/x/claude"); });
    // The second change, at 300 ms, restarts the 500 ms wait, so the save is due at 800 ms. This
    // step reaches 799 ms and the next millisecond triggers it; measured from the first change it
    // would have run at 500 ms.
    scheduler.advance(499ms);
    EXPECT_EQ(writes, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(writes, 1);
    const auto json = parsed(contents());
    EXPECT_EQ(json["launchAtLogin"], true);
    EXPECT_EQ(json["claudeCodeCLIPath"], "/x/claude");
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
    scheduler.advance(5s);
    EXPECT_EQ(writes, 1);
}

// Restarting the quiet period with each change would put off the save for as long as someone
// types. An upper bound of two seconds from the first unsaved change limits what can be lost.
TEST_F(SettingsStoreTest, SteadyTypingInThePaletteIsSavedAtLeastEveryTwoSeconds)
{
    auto store = open();
    writes = 0;
    // Reads the draft from disk, not from the store. If no draft was saved yet it falls back to an
    // empty text, so a wrong count fails the comparison instead of throwing.
    const auto draftIn = [&] {
        const auto pending = parsed(contents()).value("pendingDraft", nlohmann::json::object());
        return QString::fromStdString(pending.value("text", std::string()));
    };
    // Five seconds of typing, a key every 40 ms: key n changes the draft at (n - 1) * 40 ms.
    for (int key = 1; key <= 125; ++key) {
        store->updateSettings([&](AppSettings& settings) {
            settings.pendingDraft = AppSettings::PendingDraft{.text = QString(key, QLatin1Char('k')), .savedAt = Date()};
        });
        scheduler.advance(40ms);
        // Key 50 comes at 1,960 ms and the step after it ends at 2,000 ms, exactly two seconds
        // after key 1, so this save holds 50 letters.
        if (key == 50) {
            EXPECT_EQ(writes, 1) << "2 s after the first key, while the keys keep coming";
            EXPECT_EQ(draftIn(), QString(50, QLatin1Char('k')));
        }
    }
    // Key 51 at 2,000 ms starts a new period that ends at 4,000 ms, after key 100 at 3,960 ms.
    // Typing then stops with key 125 at 4,960 ms, and the loop ends at 5,000 ms.
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(draftIn(), QString(100, QLatin1Char('k')));
    // Now the quiet period comes first: 4,960 + 500 = 5,460 ms, well before the next two-second
    // bound at 6,000 ms. This step reaches 5,459 ms.
    scheduler.advance(459ms);
    EXPECT_EQ(writes, 2);
    scheduler.advance(1ms);
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(draftIn(), QString(125, QLatin1Char('k')));
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

// A flush takes over the pending save. If the scheduled one were left in the queue, the same
// settings would be written again half a second later.
TEST_F(SettingsStoreTest, FlushWritesOnceAndTheCancelledSaveDoesNothing)
{
    auto store = open();
    writes = 0;
    store->updateSettings([](AppSettings& settings) { settings.launchAtLogin = true; });
    EXPECT_EQ(store->flush(), std::nullopt);
    EXPECT_EQ(writes, 1);
    scheduler.advance(1s);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(parsed(contents())["launchAtLogin"], true);
}

// A flush writes even when nothing has changed, so a file that was removed behind the store's back
// comes back. Skipping the write for unchanged settings would break this.
TEST_F(SettingsStoreTest, FlushWithoutChangesStillRewrites)
{
    auto store = open();
    writes = 0;
    QFile::remove(path());
    EXPECT_EQ(store->flush(), std::nullopt);
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(QFileInfo::exists(path()));
}

// The whole chain of folders is missing. The mode is checked on a folder in the middle, because
// making only the last one private would leave its parents at the default mode.
TEST_F(SettingsStoreTest, ASaveCreatesMissingFoldersPrivately)
{
    const QString deep = home.path() + QStringLiteral("/a/b/c/settings.json");
    SettingsStore store(deep, Files::live(), 500ms, &scheduler);
    EXPECT_EQ(store.storageHealth().state(), StorageHealth::State::saved());
    EXPECT_TRUE(QFileInfo::exists(deep));
    struct stat status {};
    ASSERT_EQ(::stat((home.path() + QStringLiteral("/a/b")).toUtf8().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST_F(SettingsStoreTest, AWriteFailureLatchesUntilRetry)
{
    bool failing = false;
    Files files = counted();
    // Wraps the counted write once more. `failing` is captured by reference, so the test can let
    // the first-run write through and switch failures on later.
    files.write = [&, live = files.write](const QByteArray& bytes, const QString& target)
        -> std::expected<void, Files::Error> {
        if (failing) {
            return std::unexpected(Files::Error(FileError{ENOSPC, QStringLiteral("write")}));
        }
        return live(bytes, target);
    };
    auto store = open(files);
    const QByteArray before = contents();
    failing = true;
    test::LogCapture log;
    store->updateSettings([](AppSettings& settings) { settings.launchAtLogin = true; });
    scheduler.advance(500ms);
    const StorageIssue writeFailed = issue(Operation::Write, Reason::WriteFailed);
    EXPECT_EQ(store->storageHealth().issue(), writeFailed);
    EXPECT_TRUE(log.contains(QStringLiteral("Settings storage issue: write/writeFailed")));
    EXPECT_EQ(contents(), before);

    failing = false;
    // This flush does write the edit, as the next check shows, but still returns the earlier
    // failure. A failed save stays reported until someone calls retry(), so a later success does
    // not hide it.
    EXPECT_EQ(store->flush(), writeFailed) << "the first failure stays latched";
    EXPECT_EQ(parsed(contents())["launchAtLogin"], true);
    EXPECT_FALSE(store->requiresDiscardBeforeRetry());

    // Nothing has to be discarded here: the store is not protected, and retry() clears the latched
    // failure and returns to the saved state.
    EXPECT_EQ(store->retry(false), std::nullopt);
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

// Entries the store does not know are carried through a save, nested values included, and sorted
// in among the known keys: alpha comes before claudeCodeCLIPath and zeta after launchAtLogin.
TEST_F(SettingsStoreTest, UnknownKeysAndTheirNumbersSurviveASaveSorted)
{
    put(withTop(R"("zeta": {"n": 2.50, "list": [1, "3", true, null]}, "alpha": "kept", "formatVersion": 1.0)"));
    auto store = open();
    ASSERT_FALSE(store->isWriteProtected());
    store->updateSettings([](AppSettings& settings) { settings.launchAtLogin = true; });
    EXPECT_EQ(store->flush(), std::nullopt);
    const QByteArray bytes = contents();
    const auto json = parsed(bytes);
    EXPECT_EQ(json["alpha"], "kept");
    EXPECT_EQ(json["zeta"]["n"], 2.5);
    EXPECT_EQ(json["zeta"]["list"], nlohmann::json::parse(R"([1, "3", true, null])"));
    EXPECT_EQ(json["launchAtLogin"], true);
    EXPECT_LT(bytes.indexOf("\"alpha\""), bytes.indexOf("\"claudeCodeCLIPath\""));
    EXPECT_LT(bytes.indexOf("\"launchAtLogin\""), bytes.indexOf("\"zeta\""));
    const auto numbers = JSONNumbers::read(bytes);
    // 2.50 is 25 times 10 to the power of -1. Comparing this form checks the decimal value itself,
    // not the double it was read into.
    EXPECT_EQ(numbers.at({"zeta", "n"}), "25e-1");
    EXPECT_EQ(numbers.at({"formatVersion"}), "1e0");
}

TEST_F(SettingsStoreTest, AnUnknownNumberThatWouldChangeMakesEverySaveFail)
{
    // An integer of thirty digits does not fit in 64 bits, so the JSON library reads it as a
    // double, which keeps about seventeen digits. Writing it back would give another number, so
    // the store loads the file normally but refuses to save it.
    const QByteArray bytes = withTop(R"("future": 123456789012345678901234567890)");
    put(bytes);
    auto store = open();
    ASSERT_FALSE(store->isWriteProtected());
    store->updateSettings([](AppSettings& settings) { settings.launchAtLogin = true; });
    const StorageIssue unrepresentable = issue(Operation::Write, Reason::UnrepresentableValue);
    EXPECT_EQ(store->flush(), unrepresentable);
    // Waiting shows that the refused save is not tried again behind the caller's back with a
    // different outcome.
    scheduler.advance(1s);
    EXPECT_EQ(contents(), bytes);
    EXPECT_EQ(writes, 0);
}

// The store writes no file larger than it reads: such a save is refused and
// the file stays as it was.
TEST_F(SettingsStoreTest, ASaveLargerThanTheStoreReadsIsRefused)
{
    const QByteArray valid = documentFor(saved());
    put(valid);
    auto store = open();
    ASSERT_FALSE(store->isWriteProtected());
    writes = 0;
    const QString text(64'000, u'a');
    const Date now(800'000'000.0);
    store->updateSettings([&](AppSettings& settings) {
        // Each instruction adds 64,000 one-byte characters and the loop ends only when their sum
        // exceeds the limit, so the texts alone are too large before any JSON around them is
        // counted. Names are numbered from the list's size to keep them distinct.
        for (qsizetype added = 0; added <= SettingsStore::kMaximumFileBytes; added += text.size()) {
            const QString name = QStringLiteral("Instruction %1").arg(settings.instructions.size());
            settings.instructions.append(ImprovementInstruction{Uuid::generate(), name, text, now, now});
        }
    });
    EXPECT_EQ(store->flush(), issue(Operation::Write, Reason::UnrepresentableValue));
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(contents(), valid);
}

// Releasing the store drops its pending change: it does not save while being destroyed, and the
// callback left with the scheduler must not act on the store that is gone. Callers that need the
// change on disk have to flush first.
TEST_F(SettingsStoreTest, ASaveScheduledBeforeTheStoreIsReleasedDoesNothing)
{
    auto store = open();
    writes = 0;
    store->updateSettings([](AppSettings& settings) { settings.launchAtLogin = true; });
    store.reset();
    scheduler.advance(1s);
    EXPECT_EQ(writes, 0);
}

// Settings that can be made in memory but that the loader refuses.
struct Unloadable {
    const char* name;
    std::function<void(AppSettings&)> spoil;
};

// This overload takes the nudge itself and returns only the draft, for settings changed in memory.
// The one above takes a length and builds a whole document.
AppSettings::PendingDraft draftWithNudge(QString nudge)
{
    AppSettings::PendingDraft draft;
    draft.text = QStringLiteral("draft");
    draft.savedAt = Date(800'000'000.0);
    draft.nudge = std::move(nudge);
    return draft;
}

// The limit counts UTF-8 bytes, not characters: 2,049 times é is only 2,049 characters but 4,098
// bytes, two above 4,096. The NUL survives inside QStringLiteral because the literal's full length
// is used.
const Unloadable kUnloadable[] = {
    {"NudgeOverTheLimit", [](AppSettings& s) { s.pendingDraft = draftWithNudge(QString(4'097, u'n')); }},
    {"NudgeOverTheLimitInUTF8", [](AppSettings& s) { s.pendingDraft = draftWithNudge(QString(2'049, u'\u00e9')); }},
    {"NudgeWithNul", [](AppSettings& s) { s.pendingDraft = draftWithNudge(QStringLiteral("a\0b")); }},
    {"LastResultWithoutOutputs", [](AppSettings& s) { s.lastPaletteResult = LastResultRecord{}; }},
    {"RemovedPrimaryWithoutIdentifier",
     [](AppSettings& s) {
         s.primaryImprovementTargetRemoved = true;
         // A removed primary target still has to be named, so the flag without an identifier is a
         // contradiction the loader refuses.
         s.primaryImprovementTargetID.reset();
     }},
};

// How a save is asked for.
struct WritePath {
    const char* name;
    // The issue the call itself returns, when it returns one.
    std::function<std::optional<StorageIssue>(SettingsStore&, test::ManualScheduler&, const AppSettings&)> save;
};

// The first three install the spoiled settings and then cause a save; the last passes them
// straight to the save, which installs them only on success. The debounced save has no return
// value, so its result is read from the store's health.
const WritePath kWritePaths[] = {
    {"Debounced",
     [](SettingsStore& store, test::ManualScheduler& scheduler, const AppSettings& spoiled) {
         store.setSettings(spoiled);
         scheduler.advance(500ms);
         return store.storageHealth().issue();
     }},
    {"Flush",
     [](SettingsStore& store, test::ManualScheduler&, const AppSettings& spoiled) {
         store.setSettings(spoiled);
         return store.flush();
     }},
    {"Retry",
     [](SettingsStore& store, test::ManualScheduler&, const AppSettings& spoiled) {
         store.setSettings(spoiled);
         return store.retry(false);
     }},
    {"Acknowledged",
     [](SettingsStore& store, test::ManualScheduler&, const AppSettings& spoiled) {
         return store.saveAcknowledged(spoiled);
     }},
};

// A save checks the settings by the same rules as a load. Without that, a value accepted in memory
// could produce a file that write-protects the store at the next start. Each combination starts
// from a valid file and must leave it byte for byte.
TEST_F(SettingsStoreTest, NoWritePathWritesWhatTheLoaderWouldRefuse)
{
    const QByteArray valid = documentFor(saved());
    const StorageIssue invalid = issue(Operation::Write, Reason::InvalidFormat);
    for (const auto& spoiling : kUnloadable) {
        for (const auto& path : kWritePaths) {
            SCOPED_TRACE(::testing::Message() << spoiling.name << " by " << path.name);
            put(valid);
            writes = 0;
            {
                auto store = open();
                ASSERT_FALSE(store->isWriteProtected());
                AppSettings spoiled = store->settings();
                spoiling.spoil(spoiled);
                // Created after opening, so the expected line can come only from the refused save.
                test::LogCapture log;
                EXPECT_EQ(path.save(*store, scheduler, spoiled), invalid);
                EXPECT_EQ(store->storageHealth().issue(), invalid);
                EXPECT_TRUE(log.contains(QStringLiteral("Settings storage issue: write/invalidFormat")));
            }
            EXPECT_EQ(writes, 0);
            EXPECT_EQ(contents(), valid);
            // Opening the file once more proves the point of the refusal: what is on disk can
            // still be loaded and saved.
            auto reopened = open();
            EXPECT_FALSE(reopened->isWriteProtected());
        }
    }
}

TEST_F(SettingsStoreTest, EveryAssignmentAndEveryHealthOperationIsAnnounced)
{
    auto store = open();
    int settingsSignals = 0;
    int healthSignals = 0;
    int protectionSignals = 0;
    QObject::connect(store.get(), &SettingsStore::settingsChanged, [&] { ++settingsSignals; });
    QObject::connect(store.get(), &SettingsStore::storageHealthChanged, [&] { ++healthSignals; });
    QObject::connect(store.get(), &SettingsStore::writeProtectedChanged, [&] { ++protectionSignals; });
    // Signals are connected after opening, so the counts start at zero here. Assigning the same
    // settings must still notify, because the store announces the assignment and does not compare
    // values first.
    store->setSettings(store->settings());
    EXPECT_EQ(settingsSignals, 1) << "an equal value is still an assignment";
    EXPECT_EQ(healthSignals, 1);
    // Saving already: the health does not change, yet the operation was applied.
    store->updateSettings([](AppSettings&) {});
    EXPECT_EQ(settingsSignals, 2);
    EXPECT_EQ(healthSignals, 2);
    EXPECT_EQ(protectionSignals, 0) << "unchanged flags stay silent";
}

// Everything an observer can read of the store.
struct Observed {
    AppSettings settings;
    std::uint64_t revision = 0;
    StorageHealth health{StorageHealth::Mode::Persistent, StorageHealth::State::saved()};
    std::optional<Provenance> provenance;
    bool writeProtected = false;
    bool requiresDiscard = false;
    std::optional<QString> lastResetBackup;
};

// The values are matched to the struct by position. The two flags are both bool and stand next to
// each other, so swapping them would compile; keep this order in step with the fields.
Observed observe(const SettingsStore& store)
{
    return Observed{store.settings(),         store.currentRevision(),           store.storageHealth(),
                    store.loadProvenance(),   store.isWriteProtected(),          store.requiresDiscardBeforeRetry(),
                    store.lastResetBackup()};
}

// Compares field by field so that a failure names the part an observer saw too early. A field
// added to the struct needs a line here as well, or it goes unchecked.
void expectSame(const Observed& seen, const Observed& finished)
{
    EXPECT_EQ(seen.settings, finished.settings);
    EXPECT_EQ(seen.revision, finished.revision);
    EXPECT_EQ(seen.health, finished.health);
    EXPECT_EQ(seen.provenance, finished.provenance);
    EXPECT_EQ(seen.writeProtected, finished.writeProtected);
    EXPECT_EQ(seen.requiresDiscard, finished.requiresDiscard);
    EXPECT_EQ(seen.lastResetBackup, finished.lastResetBackup);
}

// Takes a snapshot of the store inside each signal and compares it with the state after the
// operation returns. If a signal went out while, say, the settings were new but the health still
// old, that snapshot would differ from the final one.
TEST_F(SettingsStoreTest, ObserversAreToldOnlyOnceAnOperationIsComplete)
{
    const QByteArray newer = withTop(R"("formatVersion": 2)");
    const struct {
        const char* name;
        std::function<void()> before;  // puts the file (and the write failure) in place
        // Runs on the open store but before the observers are connected, so edits made here are
        // not recorded; only the operation is watched.
        std::function<void(SettingsStore&)> prepare;
        std::function<void(SettingsStore&)> operation;
    } cases[] = {
        {"Change", [] {}, [](SettingsStore&) {},
         [](SettingsStore& store) { store.updateSettings([](AppSettings& s) { s.launchAtLogin = true; }); }},
        {"DebouncedSave", [] {},
         [](SettingsStore& store) { store.updateSettings([](AppSettings& s) { s.launchAtLogin = true; }); },
         [this](SettingsStore&) { scheduler.advance(500ms); }},
        {"FailedFlush", [this] { failWrites = true; }, [](SettingsStore&) {},
         [](SettingsStore& store) { store.flush(); }},
        {"RetryThatLoadsTheRepairedFile", [this] { put("{"); },
         [this](SettingsStore& store) {
             // The edit makes the store hold something unsaved, so the retry below must pass true.
             // The file is repaired while the store is still protected, and the retry then changes
             // settings, health, provenance and protection together.
             store.updateSettings([](AppSettings& s) { s.launchAtLogin = true; });
             put(documentFor(saved()));
         },
         [](SettingsStore& store) { store.retry(true); }},
        {"RetryThatFindsAnotherFault", [this, newer] { put(newer); }, [this](SettingsStore&) { put("{"); },
         [](SettingsStore& store) { store.retry(false); }},
        {"Reset", [this, newer] { put(newer); }, [](SettingsStore&) {},
         [](SettingsStore& store) { store.resetToDefaults(true); }},
        {"ResetWhoseSaveFails", [this, newer] { put(newer); }, [this](SettingsStore&) { failWrites = true; },
         [](SettingsStore& store) { store.resetToDefaults(true); }},
        {"AcknowledgedSave", [] {}, [](SettingsStore&) {},
         [](SettingsStore& store) {
             AppSettings next = store.settings();
             next.improvementSetupStatus = ImprovementSetupStatus::Completed;
             store.saveAcknowledged(next);
         }},
        {"RemovingTheDefaultInstruction", [] {}, [](SettingsStore&) {},
         [](SettingsStore& store) { store.removeInstruction(store.settings().instructions.first().id); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share the fixture, so the previous file and write failure are cleared first.
        // `before` runs after that and may set either one again, and the store is opened only
        // then.
        QFile::remove(path());
        failWrites = false;
        c.before();
        auto store = open();
        c.prepare(*store);
        std::vector<std::pair<const char*, Observed>> seen;
        // `name` is a parameter of this helper and is gone when a signal arrives, so it is
        // captured by value; the store and the list belong to the loop body and are captured by
        // reference.
        const auto watch = [&](auto signal, const char* name) {
            QObject::connect(store.get(), signal, [&, name] { seen.emplace_back(name, observe(*store)); });
        };
        watch(&SettingsStore::settingsChanged, "settingsChanged");
        watch(&SettingsStore::storageHealthChanged, "storageHealthChanged");
        watch(&SettingsStore::loadProvenanceChanged, "loadProvenanceChanged");
        watch(&SettingsStore::writeProtectedChanged, "writeProtectedChanged");
        watch(&SettingsStore::lastResetBackupChanged, "lastResetBackupChanged");
        c.operation(*store);
        // Without at least one recorded signal the loop below would check nothing and the case
        // would pass for the wrong reason.
        EXPECT_FALSE(seen.empty());
        const Observed finished = observe(*store);
        for (const auto& [signal, observed] : seen) {
            SCOPED_TRACE(signal);
            expectSame(observed, finished);
        }
    }
}

TEST_F(SettingsStoreTest, ImplementsThePromptUsageStore)
{
    auto store = open();
    writes = 0;
    // Calls go through the interface the recorder uses, not through the store's own type, to show
    // that both lead to the same settings and the same file.
    PromptUsageRecorder::Store& usage = *store;
    usage.setPromptUsage(PromptUsageSettings(true));
    EXPECT_EQ(usage.promptUsage(), PromptUsageSettings(true));
    EXPECT_EQ(usage.flush(), std::nullopt);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(parsed(contents())["promptUsage"]["enabled"], true);
}

// ---- retry ----

TEST_F(SettingsStoreTest, RetryOfAProtectedStoreWithEditsNeedsConsentToDiscard)
{
    const QByteArray damaged("{");
    put(damaged);
    auto store = open();
    store->updateSettings([](AppSettings& settings) { settings.launchAtLogin = true; });
    // Without consent nothing happens: the edit stays in memory and the file is not read again,
    // and the answer is that a discard is required, not the original fault.
    EXPECT_EQ(store->retry(false), issue(Operation::Read, Reason::DiscardRequired));
    EXPECT_EQ(contents(), damaged);
    EXPECT_TRUE(store->settings().launchAtLogin);

    // Still damaged: stays protected, the reload's issue is returned.
    EXPECT_EQ(store->retry(true), issue(Operation::Read, Reason::InvalidFormat));
    EXPECT_TRUE(store->isWriteProtected());

    AppSettings onDisk = saved();
    onDisk.claudeCodeCLIPath = QStringLiteral("/from/disk");
    put(documentFor(onDisk));
    // Once the file is valid, the same call replaces the edited settings with those on disk and
    // lifts the protection, leaving the store as a normal start would.
    EXPECT_EQ(store->retry(true), std::nullopt);
    EXPECT_EQ(store->settings(), onDisk);
    EXPECT_FALSE(store->isWriteProtected());
    EXPECT_EQ(store->loadProvenance(), Provenance::existing());
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

// With no edits in memory, retry() needs no consent. Since the file has gone, the reload goes the
// way of a first run: the provenance is confirmed absent, setup is pending and a new document is
// written at once.
TEST_F(SettingsStoreTest, RetryOfAProtectedStoreWhoseFileIsGoneStartsFresh)
{
    put("{");
    auto store = open();
    QFile::remove(path());
    EXPECT_EQ(store->retry(false), std::nullopt);
    EXPECT_EQ(store->loadProvenance(), Provenance::confirmedAbsent());
    EXPECT_EQ(store->settings().improvementSetupStatus, ImprovementSetupStatus::Pending);
    EXPECT_TRUE(QFileInfo::exists(path()));
}

// ---- reset ----

TEST_F(SettingsStoreTest, ResetWithoutConfirmationDoesNothing)
{
    put("{");
    auto store = open();
    // A copy kept for comparison: an unconfirmed reset returns its own issue but must not record
    // it as the store's health.
    const StorageHealth health = store->storageHealth();
    EXPECT_EQ(store->resetToDefaults(false), issue(Operation::Reset, Reason::ConfirmationRequired));
    EXPECT_EQ(store->storageHealth(), health);
    EXPECT_EQ(contents(), QByteArray("{"));
    // The damaged file is still the only one in the folder, so no backup was made before the
    // confirmation was checked.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 1);
}

// A reset copies the old bytes to a backup before writing defaults, so settings from a document
// this store does not support are not lost. The backup's name is the file's name, ".backup-" and
// an identifier, fixed here to B1.
TEST_F(SettingsStoreTest, ResetOfANewerDocumentKeepsItInTheBackup)
{
    const QByteArray newer = withTop(R"("formatVersion": 2, "future": {"x": 1})");
    put(newer);
    Files files = counted();
    files.backupID = [] { return QStringLiteral("B1"); };
    auto store = open(files);
    ASSERT_TRUE(store->isWriteProtected());
    EXPECT_EQ(store->resetToDefaults(true), std::nullopt);

    EXPECT_EQ(contents(path() + QStringLiteral(".backup-B1")), newer);
    EXPECT_EQ(store->lastResetBackup(), path() + QStringLiteral(".backup-B1"));
    EXPECT_FALSE(store->isWriteProtected());
    // A reset yields the plain defaults, unlike a first run: no target identifiers are filled in,
    // so they are missing from the file below too. Unknown keys and the old version are dropped as
    // well instead of being retained.
    EXPECT_EQ(store->settings(), AppSettings::makeDefault());
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
    const auto json = parsed(contents());
    EXPECT_FALSE(json.contains("future"));
    EXPECT_FALSE(json.contains("formatVersion"));
    EXPECT_FALSE(json.contains("primaryImprovementTargetID"));
    struct stat status {};
    ASSERT_EQ(::stat((path() + QStringLiteral(".backup-B1")).toUtf8().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(SettingsStoreTest, ResetWithoutAFileMakesNoBackupAndSaysSo)
{
    auto store = open();
    // Removed only after opening, since the first run has just created it. The reset then finds no
    // file, succeeds without a backup and leaves just the new document in the folder.
    QFile::remove(path());
    test::LogCapture log;
    EXPECT_EQ(store->resetToDefaults(true), std::nullopt);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("settings.json")});
    EXPECT_EQ(store->lastResetBackup(), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("Settings reset had nothing to back up")));
}

// The backup must hold the content the link leads to, in a regular file; copying the link would
// leave a backup that changes with its target. The link itself is then replaced and the target
// stays untouched.
TEST_F(SettingsStoreTest, ResetBacksUpWhatALinkLeadsToAndReplacesTheLink)
{
    const QString target = home.path() + QStringLiteral("/elsewhere.json");
    const QByteArray newer = withTop(R"("formatVersion": 2)");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(newer);
    }
    link(target, path());
    Files files = counted();
    files.backupID = [] { return QStringLiteral("L"); };
    auto store = open(files);
    ASSERT_TRUE(store->isWriteProtected());
    EXPECT_EQ(store->resetToDefaults(true), std::nullopt);

    const QString backup = path() + QStringLiteral(".backup-L");
    EXPECT_EQ(contents(backup), newer);
    expectOwnFile(backup);
    EXPECT_EQ(store->lastResetBackup(), backup);
    expectOwnFile(path());
    EXPECT_EQ(parsed(contents()), nlohmann::json(AppSettings::makeDefault()));
    EXPECT_EQ(contents(target), newer);
    EXPECT_FALSE(store->isWriteProtected());
}

// A link to nothing, a folder or a fifo holds no document that could be lost, so a confirmed reset
// may replace it without a backup. A file that exists but cannot be read is treated differently in
// the next test.
TEST_F(SettingsStoreTest, ResetReplacesAnItemThatHoldsNothingToBackUp)
{
    for (const auto& item : kNotAFile) {
        SCOPED_TRACE(item.name);
        ASSERT_TRUE(QDir().mkpath(folder()));
        item.make(path(), home.path());
        auto store = open();
        ASSERT_TRUE(store->isWriteProtected());
        test::LogCapture log;
        EXPECT_EQ(store->resetToDefaults(true), std::nullopt);
        EXPECT_TRUE(log.contains(QStringLiteral("Settings reset had nothing to back up")));
        EXPECT_EQ(store->lastResetBackup(), std::nullopt);
        EXPECT_TRUE(backups().isEmpty());
        expectOwnFile(path());
        EXPECT_EQ(parsed(contents()), nlohmann::json(AppSettings::makeDefault()));
        EXPECT_FALSE(store->isWriteProtected());
        EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
        // This releases the store through its pointer; it is not the reset of the settings. After
        // it, the path is cleared for the next item.
        store.reset();
        ASSERT_TRUE(QFile::remove(path()));
        QFile::remove(home.path() + QStringLiteral("/pipe"));
    }
}

// The file may hold settings that cannot be copied, so the reset stops at the backup step and
// writes nothing. Replacing the file here would destroy content that a later start might be able
// to read.
TEST_F(SettingsStoreTest, ResetNeverReplacesAFileItCannotRead)
{
    put("{");
    Files files = counted();
    files.read = [](const QString&) -> std::expected<std::optional<QByteArray>, Files::Error> {
        return std::unexpected(Files::Error(FileError{EACCES, QStringLiteral("open")}));
    };
    auto store = open(files);
    EXPECT_EQ(store->resetToDefaults(true), issue(Operation::Backup, Reason::BackupFailed));
    EXPECT_EQ(contents(), QByteArray("{"));
    EXPECT_TRUE(store->isWriteProtected());
    EXPECT_EQ(store->lastResetBackup(), std::nullopt);
    EXPECT_EQ(writes, 0);
}

// An existing backup is never overwritten. The identifier is asked for again when the name is
// taken, so the first call gives A, which is occupied, and the second gives B, which receives the
// copy.
TEST_F(SettingsStoreTest, ResetTakesANewNameWhenTheBackupNameExists)
{
    auto store = open();
    const QByteArray original = contents();
    {
        QFile taken(path() + QStringLiteral(".backup-A"));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        taken.write("other");
    }
    Files files = counted();
    int calls = 0;
    files.backupID = [&] { return ++calls == 1 ? QStringLiteral("A") : QStringLiteral("B"); };
    auto second = open(files);
    EXPECT_EQ(second->resetToDefaults(true), std::nullopt);
    EXPECT_EQ(contents(path() + QStringLiteral(".backup-A")), QByteArray("other"));
    EXPECT_EQ(contents(path() + QStringLiteral(".backup-B")), original);
}

// The search for a free name is bounded. An identifier source that keeps returning a used name
// ends after eight calls with a failed backup instead of looping for ever, and the reset goes no
// further.
TEST_F(SettingsStoreTest, EightCollisionsFailTheBackupAndTouchNothing)
{
    put("{");
    {
        QFile taken(path() + QStringLiteral(".backup-A"));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    }
    Files files = counted();
    int calls = 0;
    files.backupID = [&] {
        ++calls;
        return QStringLiteral("A");
    };
    auto store = open(files);
    test::LogCapture log;
    EXPECT_EQ(store->resetToDefaults(true), issue(Operation::Backup, Reason::BackupFailed));
    EXPECT_EQ(calls, 8);
    EXPECT_TRUE(store->isWriteProtected());
    EXPECT_EQ(contents(), QByteArray("{"));
    EXPECT_TRUE(log.contains(QStringLiteral("Settings storage issue: backup/backupFailed")));
}

TEST_F(SettingsStoreTest, AFileThatChangesDuringTheBackupFailsTheReset)
{
    put("{");
    Files files = counted();
    // The copy itself succeeds; the file changes between the copy and the replacement. The store
    // has to look at the file again after copying, because the backup no longer holds what the
    // reset would overwrite.
    files.copy = [this, live = files.copy](const QString& source, const QString& target) {
        auto result = live(source, target);
        put("{ changed");
        return result;
    };
    auto store = open(files);
    EXPECT_EQ(store->resetToDefaults(true), issue(Operation::Backup, Reason::BackupFailed));
    EXPECT_EQ(contents(), QByteArray("{ changed"));
    EXPECT_TRUE(store->isWriteProtected());
}

TEST_F(SettingsStoreTest, ABackupThatIsNotARegularFileFailsTheReset)
{
    put("{");
    Files files = counted();
    // The copy reports a storage issue of its own and not a system error, the other kind of value
    // this error type can carry. The reset must return it and leave the original in place.
    files.copy = [](const QString&, const QString&) -> std::expected<void, Files::Error> {
        return std::unexpected(Files::Error(StorageIssueError{issue(Operation::Backup, Reason::BackupFailed)}));
    };
    auto store = open(files);
    EXPECT_EQ(store->resetToDefaults(true), issue(Operation::Backup, Reason::BackupFailed));
    EXPECT_EQ(contents(), QByteArray("{"));
}

// The reset fails at its last step, after the old document was read for the backup. Memory has to
// return to the state before the call, with the edit, the protection and the need for consent, and
// the old file stays at its path.
TEST_F(SettingsStoreTest, AResetWhoseSaveFailsRestoresEverything)
{
    put(withTop(R"("formatVersion": 2)"));
    bool failing = false;
    Files files = counted();
    files.write = [&, live = files.write](const QByteArray& bytes, const QString& target)
        -> std::expected<void, Files::Error> {
        if (failing) {
            return std::unexpected(Files::Error(FileError{EIO, QStringLiteral("write")}));
        }
        return live(bytes, target);
    };
    auto store = open(files);
    store->updateSettings([](AppSettings& settings) { settings.launchAtLogin = true; });
    const AppSettings edited = store->settings();
    failing = true;
    EXPECT_EQ(store->resetToDefaults(true), issue(Operation::Write, Reason::WriteFailed));
    EXPECT_EQ(store->settings(), edited);
    EXPECT_TRUE(store->isWriteProtected());
    EXPECT_TRUE(store->requiresDiscardBeforeRetry());
    EXPECT_EQ(parsed(contents())["formatVersion"], 2);
}

// ---- acknowledged save ----

TEST_F(SettingsStoreTest, AnAcknowledgedSaveInstallsOnlyAfterTheWrite)
{
    auto store = open();
    // Taken before the change below, so `next` does not contain it. An acknowledged save installs
    // the given settings as a whole, which is why launchAtLogin is back at its earlier value
    // afterwards.
    AppSettings next = store->settings();
    next.improvementSetupStatus = ImprovementSetupStatus::Completed;
    store->updateSettings([](AppSettings& settings) { settings.launchAtLogin = true; });
    const auto revision = store->currentRevision();
    EXPECT_EQ(store->saveAcknowledged(next), std::nullopt);
    EXPECT_EQ(store->settings(), next);
    EXPECT_GT(store->currentRevision(), revision);
    EXPECT_EQ(parsed(contents())["improvementSetupStatus"], "completed");
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
    writes = 0;
    // The earlier change had scheduled a save. It must be cancelled by the acknowledged one,
    // otherwise the file would be written a second time.
    scheduler.advance(1s);
    EXPECT_EQ(writes, 0) << "the pending save was cancelled";
}

TEST_F(SettingsStoreTest, AChangeMadeByAnObserverOfAnAcknowledgedSaveFollowsIt)
{
    auto store = open();
    bool changeOnce = true;
    QObject::connect(store.get(), &SettingsStore::storageHealthChanged, [&] {
        // The guard lets the observer act only once. Its own change announces the health again, so
        // without the guard it would call itself without end.
        if (std::exchange(changeOnce, false)) {
            store->updateSettings([](AppSettings& settings) { settings.claudeCodeCLIPath = QStringLiteral("/x"); });
        }
    });
    AppSettings next = store->settings();
    next.launchAtLogin = true;
    EXPECT_EQ(store->saveAcknowledged(next), std::nullopt);
    // The save is on disk; the observer's change came after it and waits for its own save.
    EXPECT_EQ(parsed(contents())["launchAtLogin"], true);
    EXPECT_EQ(parsed(contents())["claudeCodeCLIPath"], "");
    EXPECT_TRUE(store->settings().launchAtLogin);
    EXPECT_EQ(store->settings().claudeCodeCLIPath, QStringLiteral("/x"));
    // The observer's change must not be marked as saved by the operation that triggered it. The
    // store reports saving, and the change reaches the disk after its own quiet period.
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saving());
    scheduler.advance(500ms);
    EXPECT_EQ(parsed(contents())["claudeCodeCLIPath"], "/x");
}

// The write comes before the installation: when it fails, the new settings are dropped and the
// current ones stay, while the failure still shows in the store's health.
TEST_F(SettingsStoreTest, AnAcknowledgedSaveThatFailsChangesNothingInMemory)
{
    Files files = counted();
    bool failing = false;
    files.write = [&, live = files.write](const QByteArray& bytes, const QString& target)
        -> std::expected<void, Files::Error> {
        if (failing) {
            return std::unexpected(Files::Error(FileError{EIO, QStringLiteral("write")}));
        }
        return live(bytes, target);
    };
    auto store = open(files);
    const AppSettings current = store->settings();
    AppSettings next = current;
    next.launchAtLogin = true;
    failing = true;
    EXPECT_EQ(store->saveAcknowledged(next), issue(Operation::Write, Reason::WriteFailed));
    EXPECT_EQ(store->settings(), current);
    EXPECT_EQ(store->storageHealth().issue(), issue(Operation::Write, Reason::WriteFailed));
}

// ---- the revision of a set of fields ----

TEST_F(SettingsStoreTest, AFieldSetsRevisionMovesOnlyWhenOneOfItsFieldsTakesAnotherValue)
{
    // A revision for a set of fields lets a caller see whether something it depends on has
    // changed, without being disturbed by the rest, such as a draft saved while typing.
    const AppSettings::Fields targets = AppSettings::targetAndSelectionFields();
    const AppSettings::Fields draft{AppSettings::CodingKeys::PendingDraft};
    const struct {
        const char* name;
        std::function<void(SettingsStore&)> change;
        // The two flags say which set the change must move. The claudeCodeCLIPath cases move the
        // targets, so that path belongs to the first set although it is not a selection.
        bool movesTargets;
        bool movesDraft;
    } cases[] = {
        {"a draft saved",
         [](SettingsStore& store) {
             store.updateSettings([](AppSettings& s) {
                 s.pendingDraft = AppSettings::PendingDraft{.text = QStringLiteral("fix teh"), .savedAt = Date(1)};
             });
         },
         false, true},
        {"an equal value assigned", [](SettingsStore& store) { store.setSettings(store.settings()); }, false, false},
        {"the selection changed",
         [](SettingsStore& store) {
             store.updateSettings([](AppSettings& s) { s.selectedImprovementTargetID = Uuid::generate(); });
         },
         true, false},
        {"a target saved with acknowledgement",
         [](SettingsStore& store) {
             AppSettings next = store.settings();
             next.claudeCodeCLIPath = QStringLiteral("/opt/claude");
             ASSERT_EQ(store.saveAcknowledged(next), std::nullopt);
         },
         true, false},
        {"a target and the draft in one change",
         [](SettingsStore& store) {
             store.updateSettings([](AppSettings& s) {
                 s.claudeCodeCLIPath = QStringLiteral("/opt/claude");
                 s.pendingDraft = AppSettings::PendingDraft{.text = QStringLiteral("fix"), .savedAt = Date(2)};
             });
         },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        auto store = open();
        // A change of either kind first, so that neither starts at the current revision.
        store->updateSettings([](AppSettings& s) { s.launchAtLogin = !s.launchAtLogin; });
        const std::uint64_t targetsBefore = store->revisionOf(targets);
        const std::uint64_t draftBefore = store->revisionOf(draft);
        ASSERT_LT(targetsBefore, store->currentRevision());
        c.change(*store);
        // A set that moved reports the store's current revision, one that did not keeps its old
        // number. When one change touches both sets, both therefore end at the same revision.
        EXPECT_EQ(store->revisionOf(targets), c.movesTargets ? store->currentRevision() : targetsBefore);
        EXPECT_EQ(store->revisionOf(draft), c.movesDraft ? store->currentRevision() : draftBefore);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
