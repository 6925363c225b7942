/*
 * Drives a real `SettingsStore` over a settings file in a temporary home and checks how it lists,
 * selects, edits, removes and promotes improvement targets, and how it handles instructions and
 * first-run setup. The file operations are the live ones except that writes are counted and can be
 * made to fail, and time moves only when a test advances the manual scheduler. Tests put a
 * document in place through the store's checked operations, or through `updateSettings`, which
 * also accepts states those operations refuse. A refused operation is checked by comparing a
 * snapshot from just before it with the store, the scheduler and the file afterwards. Accepted
 * edits mostly end by letting the debounced save run and loading the file into a second store.
 */
#include "stores/SettingsStore.h"

#include "models/improve/ImprovementTarget.h"
#include "support/ManualScheduler.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Files = SettingsStore::FileOperations;
using Operation = StorageIssue::Operation;
using Reason = StorageIssue::Reason;
using Backend = ImprovementExecutionSettings::Backend;
using Records = QList<ImprovementTargetPreference>;

// Builds a valid runtime record. The model is written both to `execution.model` and to the
// explicit selection, because the store refuses a record where the two disagree.
// `legacyClaudePath` and `hidden` stay unset: a runtime record may not carry the former, and an
// unset `hidden` means "keep what is stored" when the record replaces another. Each call generates
// a new identifier, so two calls with the same name give two different targets.
ImprovementTargetPreference runtimeRecord(const QString& name, const QString& cli = QStringLiteral("codex"),
                                          const QString& model = QStringLiteral("gpt-5"))
{
    ImprovementTargetPreference record;
    record.id = Uuid::generate();
    record.name = name;
    record.execution.backend = Backend::Quirn;
    record.execution.cli = cli;
    record.execution.model = model;
    record.execution.modelSelection = ImprovementModelSelection::explicitModel(model);
    return record;
}

// A record for the `agy` family, which the store accepts and lists but never offers to run. It
// uses the native default selection, since an explicit model on this cli makes the execution
// invalid.
ImprovementTargetPreference agyRecord(const QString& name)
{
    ImprovementTargetPreference record;
    record.id = Uuid::generate();
    record.name = name;
    record.execution.backend = Backend::Quirn;
    record.execution.cli = QStringLiteral("agy");
    record.execution.modelSelection = ImprovementModelSelection::nativeDefault();
    return record;
}

// A legacy record keeps its executable path on the record itself and not in `execution`. The path
// is mandatory here: with `legacyClaudePath` unset the store refuses the record.
ImprovementTargetPreference legacyRecord(const QString& name, const QString& path = QStringLiteral("/opt/claude"))
{
    ImprovementTargetPreference record;
    record.id = Uuid::generate();
    record.name = name;
    record.execution.backend = Backend::LegacyClaude;
    record.legacyClaudePath = path;
    return record;
}

// Keeps the order of the list, so comparing the result with an expected list checks the positions
// of the targets as well as which ones are present.
QList<Uuid> idsOf(const QList<ImprovementTarget>& targets)
{
    QList<Uuid> ids;
    for (const auto& target : targets) {
        ids.append(target.id);
    }
    return ids;
}

// Shares one clock, one scheduler and one write counter among the stores a test opens, so a
// reopened store works on the same file and its writes count towards the same total.
class SettingsStoreTargetsTest : public test::TemporaryHomeTest {
protected:
    // Must stay declared before `scheduler`, whose initializer uses it: members are initialized in
    // declaration order.
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    // Counts only the writes passed on to the live operation. An attempt stopped by `failWrites`
    // is not counted, so a failed write leaves this number as it was.
    int writes = 0;
    // Looked at on each write and not when the store is opened, so a test can open a working store
    // first and make its writes fail afterwards.
    bool failWrites = false;

    QString folder() const { return home.dataHome() + QStringLiteral("/Scrivlet"); }
    QString path() const { return folder() + QStringLiteral("/settings.json"); }

    // Returns the live file operations with `write` wrapped. The wrapper holds `this`, so a store
    // made from the result must not write after the fixture is gone.
    Files files()
    {
        Files files = Files::live();
        // The capture copies the live function before the assignment replaces it. Calling
        // `files.write` from inside the wrapper instead would not reach the original.
        files.write = [this, live = files.write](const QByteArray& bytes, const QString& target)
            -> std::expected<void, Files::Error> {
            if (failWrites) {
                return std::unexpected(Files::Error(FileError{EIO, QStringLiteral("write")}));
            }
            ++writes;
            return live(bytes, target);
        };
        return files;
    }

    // Opens a new store on the same path with a 500 ms save delay. An ordinary edit therefore
    // stays in memory until the scheduler is advanced by that much, and calling this again shows
    // what is really on disk.
    std::unique_ptr<SettingsStore> open()
    {
        return std::make_unique<SettingsStore>(path(), files(), 500ms, &scheduler);
    }

    // A store over a file it refuses: write-protected.
    std::unique_ptr<SettingsStore> openProtected()
    {
        // No store has created the data folder in the new home yet, so it has to exist before the
        // file can be opened for writing.
        EXPECT_TRUE(QDir().mkpath(folder()));
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A lone brace is incomplete JSON, so the store cannot load it. The file is closed before
        // the store opens, which makes sure the byte has left the buffer.
        file.write("{");
        file.close();
        auto store = open();
        EXPECT_TRUE(store->isWriteProtected());
        return store;
    }

    // Gives an empty array when the file cannot be opened, so a file that does not exist yet
    // compares equal before and after a refusal.
    QByteArray contents() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A store whose document holds these records (set up through the store itself).
    std::unique_ptr<SettingsStore> openWith(const Records& records)
    {
        // Each record passes the store's own checks, so only valid records can be set up here, and
        // no more than twelve. The additions are not flushed: a save may still be queued when the
        // store is returned, which matters to tests that count writes or queued work.
        auto store = open();
        for (const auto& record : records) {
            EXPECT_TRUE(store->setImprovementTarget(record));
        }
        return store;
    }

    // The invariant holds in memory, and what reaches the disk loads back as the same document.
    void expectPersistedInvariant(SettingsStore& store)
    {
        EXPECT_TRUE(store.settings().hasValidImprovementTargets());
        // Advances by exactly the debounce delay, so a save still pending runs now. Without this
        // step the file would lag behind the memory and the comparison with the reopened store
        // would fail.
        scheduler.advance(500ms);
        EXPECT_EQ(store.storageHealth().state(), StorageHealth::State::saved());
        // A second store reads the file while the first one is still alive. Equal settings show
        // that nothing was lost or altered on the way through JSON, and the check before it that
        // the store does not refuse its own output.
        auto reopened = open();
        EXPECT_FALSE(reopened->isWriteProtected());
        EXPECT_EQ(reopened->settings(), store.settings());
    }

    // The snapshot a refusal must leave untouched.
    struct Snapshot {
        // A copy and not a reference, since the store's own settings may change after the snapshot
        // is taken.
        AppSettings settings;
        // Catches a change that was made and then undone, which comparing the settings alone would
        // miss.
        std::uint64_t revision;
        int writes;
        // Shows whether a refused operation scheduled a save, or dropped one that was already
        // waiting.
        std::size_t queued;
        QByteArray file;
    };
    // Take it after the setup steps and directly before the operation under test, because
    // `updateSettings` moves the revision even when it only prepares the scene.
    Snapshot snapshot(const SettingsStore& store) const
    {
        return {store.settings(), store.currentRevision(), writes, scheduler.queuedCount(), contents()};
    }
    // Compares what is visible now and does not advance the scheduler, so a save that was pending
    // at the snapshot must still be pending here.
    void expectUnchanged(const SettingsStore& store, const Snapshot& before) const
    {
        EXPECT_EQ(store.settings(), before.settings);
        EXPECT_EQ(store.currentRevision(), before.revision);
        EXPECT_EQ(writes, before.writes);
        EXPECT_EQ(scheduler.queuedCount(), before.queued);
        EXPECT_EQ(contents(), before.file);
    }
};

// ---- target lists ----

TEST_F(SettingsStoreTargetsTest, AFreshDocumentYieldsOnlyThePrimary)
{
    auto store = open();
    const auto targets = store->allImprovementTargets();
    // An assertion and not an expectation, because the lines below index into the list.
    ASSERT_EQ(targets.size(), 1);
    EXPECT_EQ(targets[0].id, ImprovementTarget::defaultID());
    EXPECT_EQ(targets[0].name, QStringLiteral("Claude Code"));
    EXPECT_TRUE(targets[0].enabled);
    EXPECT_FALSE(targets[0].hidden);
    EXPECT_TRUE(targets[0].isPrimary);
    EXPECT_FALSE(targets[0].configuration.settingsProtected);
    EXPECT_EQ(idsOf(store->eligibleImprovementTargets()), QList<Uuid>{ImprovementTarget::defaultID()});
    // Compares whole targets and not just identifiers, so the configured list must also agree on
    // names, flags and configuration.
    EXPECT_EQ(store->configuredImprovementTargets(), store->eligibleImprovementTargets());
    ASSERT_TRUE(store->selectedImprovementTarget());
    EXPECT_EQ(store->selectedImprovementTarget()->id, ImprovementTarget::defaultID());
}

TEST_F(SettingsStoreTargetsTest, ThePrimaryDefaultNameFollowsItsExecution)
{
    auto store = open();
    store->updateSettings([](AppSettings& settings) {
        // Only the execution is taken from the record; its name "x" is left behind. With no name
        // in the primary's metadata, the listed name has to come from the model, "gpt-5.2".
        settings.improvementExecution = runtimeRecord(QStringLiteral("x"), QStringLiteral("codex"),
                                                      QStringLiteral("gpt-5.2"))
                                            .execution;
    });
    EXPECT_EQ(store->allImprovementTargets()[0].name, QStringLiteral("gpt-5.2"));

    // The older form without a selection is named after `model`.
    store->updateSettings([](AppSettings& settings) { settings.improvementExecution->modelSelection.reset(); });
    // The selection is gone but `model` still holds "gpt-5.2" from the first step, so the name
    // does not change.
    EXPECT_EQ(store->allImprovementTargets()[0].name, QStringLiteral("gpt-5.2"));

    store->updateSettings([](AppSettings& settings) { settings.improvementExecution = agyRecord(QStringLiteral("a")).execution; });
    EXPECT_EQ(store->allImprovementTargets()[0].name, QStringLiteral("Native default"));

    // An invalid model choice also reads "Native default", and protects the primary.
    store->updateSettings([](AppSettings& settings) {
        // The cli is still `agy` from the step before, and it is this combination with an explicit
        // model that makes the choice invalid.
        settings.improvementExecution->modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("m"));
    });
    EXPECT_EQ(store->allImprovementTargets()[0].name, QStringLiteral("Native default"));
    EXPECT_TRUE(store->allImprovementTargets()[0].configuration.settingsProtected);
    // The primary is the only target in this document, so once it is protected nothing is left to
    // run.
    EXPECT_TRUE(store->eligibleImprovementTargets().isEmpty());

    store->updateSettings([](AppSettings& settings) {
        settings.improvementExecution = legacyRecord(QStringLiteral("l")).execution;
        // A name in the metadata wins over the derived one. Without it a legacy primary would read
        // "Claude Code".
        settings.primaryImprovementTargetMetadata = ImprovementTargetMetadata{QStringLiteral("Mine"), true, false};
    });
    EXPECT_EQ(store->allImprovementTargets()[0].name, QStringLiteral("Mine"));
}

TEST_F(SettingsStoreTargetsTest, RecordsFollowThePrimaryAndRunWithTheirOwnExecution)
{
    auto legacy = legacyRecord(QStringLiteral("Legacy"), QStringLiteral("/opt/other-claude"));
    auto runtime = runtimeRecord(QStringLiteral("Codex"));
    runtime.enabled = false;
    auto store = openWith({legacy, runtime});
    const auto targets = store->allImprovementTargets();
    ASSERT_EQ(targets.size(), 3);
    // The primary takes index 0, so the first stored record is at index 1 and the second at index
    // 2.
    EXPECT_EQ(targets[1].id, legacy.id);
    EXPECT_EQ(targets[1].name, QStringLiteral("Legacy"));
    EXPECT_FALSE(targets[1].isPrimary);
    EXPECT_EQ(targets[1].configuration.execution, legacy.execution);
    EXPECT_EQ(targets[1].configuration.legacyClaudePath, QStringLiteral("/opt/other-claude"));
    EXPECT_EQ(targets[2].id, runtime.id);
    EXPECT_FALSE(targets[2].enabled);
    EXPECT_EQ(targets[2].configuration.execution, runtime.execution);
    // A runtime record has no path of its own, so its configuration shows the document's path. The
    // legacy record above shows its own, "/opt/other-claude".
    EXPECT_EQ(targets[2].configuration.legacyClaudePath, store->settings().claudeCodeCLIPath);
    // The runtime record was disabled before it was added: it stays in the full list but is
    // missing here.
    EXPECT_EQ(idsOf(store->eligibleImprovementTargets()), (QList<Uuid>{ImprovementTarget::defaultID(), legacy.id}));
}

TEST_F(SettingsStoreTargetsTest, AnAgyTargetIsListedButNeverEligible)
{
    const auto agy = agyRecord(QStringLiteral("Agy"));
    auto store = openWith({agy});
    EXPECT_TRUE(idsOf(store->allImprovementTargets()).contains(agy.id));
    EXPECT_FALSE(idsOf(store->eligibleImprovementTargets()).contains(agy.id));
    // `updateSettings` stores the identifier without asking whether the target may run. The check
    // comes when the selection is resolved, and gives no target instead of another one.
    store->updateSettings([&](AppSettings& settings) { settings.selectedImprovementTargetID = agy.id; });
    EXPECT_FALSE(store->selectedImprovementTarget());
}

TEST_F(SettingsStoreTargetsTest, AnInvalidRecordInMemoryIsProtected)
{
    auto bad = runtimeRecord(QStringLiteral("Bad"));
    bad.legacyClaudePath = QString();  // a runtime record may not carry one
    auto store = open();
    // Put in through `updateSettings` because the checked operations validate a record first. The
    // store then lists the record as protected rather than dropping it, so one bad record neither
    // disappears nor takes the primary down with it.
    store->updateSettings([&](AppSettings& settings) { settings.improvementTargets = Records{bad}; });
    const auto targets = store->allImprovementTargets();
    ASSERT_EQ(targets.size(), 2);
    EXPECT_TRUE(targets[1].configuration.settingsProtected);
    EXPECT_EQ(store->eligibleImprovementTargets().size(), 1);
}

// ---- selection ----

TEST_F(SettingsStoreTargetsTest, TheSelectionNeverFallsBack)
{
    const auto record = runtimeRecord(QStringLiteral("Codex"));
    auto store = openWith({record});
    store->updateSettings([&](AppSettings& settings) { settings.selectedImprovementTargetID = record.id; });
    ASSERT_TRUE(store->selectedImprovementTarget());
    EXPECT_EQ(store->selectedImprovementTarget()->id, record.id);

    // `nullopt` leaves a flag as it is, so here only `hidden` changes and the record stays
    // enabled.
    ASSERT_TRUE(store->setImprovementTargetMetadata(record.id, std::nullopt, true));
    EXPECT_FALSE(store->selectedImprovementTarget()) << "hidden";
    // Unhides and disables in one call, so being disabled is the only reason left for the
    // selection to resolve to nothing.
    ASSERT_TRUE(store->setImprovementTargetMetadata(record.id, false, false));
    EXPECT_FALSE(store->selectedImprovementTarget()) << "disabled";
    // Enables the record again while `hidden` keeps the false from the call before, and the
    // untouched selection resolves once more.
    ASSERT_TRUE(store->setImprovementTargetMetadata(record.id, true, std::nullopt));
    EXPECT_TRUE(store->selectedImprovementTarget());

    ASSERT_TRUE(store->removeImprovementTarget(record.id));
    EXPECT_FALSE(store->selectedImprovementTarget()) << "removed";
    // The stored identifier now names no target. Removal does not clean it up, so code that reads
    // it must go through `selectedImprovementTarget` and be ready for no result.
    EXPECT_EQ(store->settings().selectedImprovementTargetID, record.id) << "left as it was";

    store->updateSettings([](AppSettings& settings) { settings.selectedImprovementTargetID.reset(); });
    EXPECT_FALSE(store->selectedImprovementTarget());
    expectPersistedInvariant(*store);
}

TEST_F(SettingsStoreTargetsTest, AHiddenPrimarySelectionResolvesToNothing)
{
    auto store = open();
    // A new document selects the primary, so hiding it is enough to leave the selection empty
    // without touching the stored identifier.
    ASSERT_TRUE(store->setImprovementTargetMetadata(ImprovementTarget::defaultID(), std::nullopt, true));
    EXPECT_FALSE(store->selectedImprovementTarget());
    EXPECT_TRUE(store->eligibleImprovementTargets().isEmpty());
}

// ---- adding and replacing ----

TEST_F(SettingsStoreTargetsTest, AddingAppendsThroughTheChangePath)
{
    auto store = open();
    const auto revision = store->currentRevision();
    const auto first = runtimeRecord(QStringLiteral("One"));
    const auto second = legacyRecord(QStringLiteral("Two"));
    ASSERT_TRUE(store->setImprovementTarget(first));
    EXPECT_EQ(store->currentRevision(), revision + 1);
    // The addition is only queued as a debounced save. Operations that write at once, such as
    // removing the primary, behave differently.
    EXPECT_EQ(scheduler.queuedCount(), 1u);
    ASSERT_TRUE(store->setImprovementTarget(second));
    EXPECT_EQ(store->settings().improvementTargets, (Records{first, second}));
    expectPersistedInvariant(*store);
}

TEST_F(SettingsStoreTargetsTest, AThirteenthTargetIsRefusedButReplacingStillWorks)
{
    Records records;
    // Twelve records are the limit. With the primary the store then lists 13 targets, which is why
    // the next addition is the "thirteenth" although it would be the fourteenth entry in the list.
    for (int index = 0; index < 12; ++index) {
        records.append(runtimeRecord(QStringLiteral("Target %1").arg(index)));
    }
    auto store = openWith(records);
    EXPECT_EQ(store->allImprovementTargets().size(), 13);

    const auto before = snapshot(*store);
    EXPECT_FALSE(store->setImprovementTarget(runtimeRecord(QStringLiteral("Thirteenth"))));
    expectUnchanged(*store, before);

    // Carries the identifier of the record at index 5, so it counts as a replacement and not an
    // addition: the size stays 12 and the new name appears at the same index.
    auto replacement = records[5];
    replacement.name = QStringLiteral("Renamed");
    ASSERT_TRUE(store->setImprovementTarget(replacement));
    EXPECT_EQ(store->settings().improvementTargets->size(), 12);
    EXPECT_EQ(store->settings().improvementTargets->at(5).name, QStringLiteral("Renamed"));
    expectPersistedInvariant(*store);
}

TEST_F(SettingsStoreTargetsTest, AddingRefusesInvalidAndPrimaryRecords)
{
    auto store = open();
    // One snapshot serves all four attempts, since none of them may change anything. Each record
    // below breaks a single rule, so a refusal can be traced to that rule.
    const auto before = snapshot(*store);

    auto primary = runtimeRecord(QStringLiteral("Primary"));
    // The primary's identifier may not be used for a stored record here; `updateImprovementTarget`
    // is the operation that edits the primary.
    primary.id = ImprovementTarget::defaultID();
    EXPECT_FALSE(store->setImprovementTarget(primary));

    auto unnamed = runtimeRecord(QString());
    EXPECT_FALSE(store->setImprovementTarget(unnamed));

    auto noPath = legacyRecord(QStringLiteral("Legacy"));
    noPath.legacyClaudePath.reset();
    EXPECT_FALSE(store->setImprovementTarget(noPath));

    auto badModel = runtimeRecord(QStringLiteral("Bad"), QStringLiteral("codex"), QStringLiteral("gpt-5"));
    // `model` now says "other" while the explicit selection still says "gpt-5", and the two have
    // to match.
    badModel.execution.model = QStringLiteral("other");
    EXPECT_FALSE(store->setImprovementTarget(badModel));
    expectUnchanged(*store, before);
}

TEST_F(SettingsStoreTargetsTest, AddingRefusesTheCustomPrimaryIdentifier)
{
    const auto record = runtimeRecord(QStringLiteral("Codex"));
    auto store = openWith({record});
    // Promotion takes the record out of the list and makes its identifier the primary's. Adding a
    // record under that identifier would no longer replace anything but create a second target
    // with the same identifier.
    ASSERT_TRUE(store->makeDefaultImprovementTarget(record.id));
    const auto before = snapshot(*store);
    auto again = runtimeRecord(QStringLiteral("Again"));
    again.id = record.id;
    EXPECT_FALSE(store->setImprovementTarget(again));
    expectUnchanged(*store, before);
}

TEST_F(SettingsStoreTargetsTest, AReplacementWithoutHiddenKeepsTheStoredFlag)
{
    auto record = runtimeRecord(QStringLiteral("Codex"));
    record.hidden = true;
    auto store = openWith({record});
    auto replacement = record;
    // Unset is not the same as false. A caller that knows nothing about the flag sends it unset,
    // and the stored true survives while the name is replaced.
    replacement.hidden.reset();
    replacement.name = QStringLiteral("Renamed");
    ASSERT_TRUE(store->setImprovementTarget(replacement));
    EXPECT_EQ(store->settings().improvementTargets->at(0).hidden, std::optional<bool>(true));
    EXPECT_EQ(store->settings().improvementTargets->at(0).name, QStringLiteral("Renamed"));

    // A set value, even false, overwrites the stored flag.
    replacement.hidden = false;
    ASSERT_TRUE(store->setImprovementTarget(replacement));
    EXPECT_EQ(store->settings().improvementTargets->at(0).hidden, std::optional<bool>(false));
    expectPersistedInvariant(*store);
}

// ---- updating under a revision ----

TEST_F(SettingsStoreTargetsTest, UpdatingARecordNeedsTheCurrentRevision)
{
    const auto record = runtimeRecord(QStringLiteral("Codex"));
    auto store = openWith({record});
    auto edited = record;
    edited.name = QStringLiteral("Edited");

    // `openWith` has made one change, so the current revision has already moved and the value
    // below it is out of date.
    const auto stale = store->currentRevision() - 1;
    const auto before = snapshot(*store);
    EXPECT_FALSE(store->updateImprovementTarget(edited, stale));
    expectUnchanged(*store, before);

    // Same edit, current revision: the only difference from the refused call is the number, which
    // shows that the revision was what stopped it.
    ASSERT_TRUE(store->updateImprovementTarget(edited, store->currentRevision()));
    EXPECT_EQ(store->settings().improvementTargets, Records{edited});
    expectPersistedInvariant(*store);
}

TEST_F(SettingsStoreTargetsTest, AnUpdateNeverAddsATarget)
{
    auto store = open();
    const auto before = snapshot(*store);
    // Uses the current revision, so the refusal comes from the unknown identifier and not from
    // staleness.
    EXPECT_FALSE(store->updateImprovementTarget(runtimeRecord(QStringLiteral("New")), store->currentRevision()));
    auto invalid = runtimeRecord(QString());
    EXPECT_FALSE(store->updateImprovementTarget(invalid, store->currentRevision()));
    expectUnchanged(*store, before);
    // The list is still unset and has not turned into an empty one, which would change the saved
    // document.
    EXPECT_FALSE(store->settings().improvementTargets);
}

TEST_F(SettingsStoreTargetsTest, UpdatingWithThePrimaryIdentifierEditsThePrimary)
{
    auto store = open();
    store->updateSettings([](AppSettings& settings) {
        // Stored as no name, enabled and hidden. The edit below changes the first two and leaves
        // `hidden` unset, so each part of the result can be traced to its source.
        settings.primaryImprovementTargetMetadata = ImprovementTargetMetadata{std::nullopt, true, true};
    });
    auto edit = legacyRecord(QStringLiteral("My Claude"), QStringLiteral("/opt/my-claude"));
    // The identifier decides what is edited: with the primary's, the fields go to the document's
    // own execution, metadata and path, and no record list is created.
    edit.id = ImprovementTarget::defaultID();
    edit.enabled = false;
    const auto revision = store->currentRevision();
    ASSERT_TRUE(store->updateImprovementTarget(edit, revision));
    EXPECT_EQ(store->currentRevision(), revision + 1) << "one change";
    const auto& settings = store->settings();
    EXPECT_EQ(settings.improvementExecution, edit.execution);
    EXPECT_EQ(settings.primaryImprovementTargetMetadata,
              (ImprovementTargetMetadata{QStringLiteral("My Claude"), false, true}))
        << "hidden falls back to the stored flag";
    // The primary has no record to hold a path, so the edit's legacy path becomes the document's
    // path.
    EXPECT_EQ(settings.claudeCodeCLIPath, QStringLiteral("/opt/my-claude"));
    EXPECT_FALSE(settings.improvementTargets);

    const auto target = store->allImprovementTargets()[0];
    EXPECT_TRUE(target.isPrimary);
    EXPECT_EQ(target.name, QStringLiteral("My Claude"));

    // A runtime primary keeps the legacy path as it was.
    auto runtime = runtimeRecord(QStringLiteral("Codex"));
    runtime.id = ImprovementTarget::defaultID();
    // Set explicitly this time, so it replaces the stored true.
    runtime.hidden = false;
    ASSERT_TRUE(store->updateImprovementTarget(runtime, store->currentRevision()));
    EXPECT_EQ(store->settings().claudeCodeCLIPath, QStringLiteral("/opt/my-claude"));
    EXPECT_EQ(store->settings().primaryImprovementTargetMetadata,
              (ImprovementTargetMetadata{QStringLiteral("Codex"), true, false}));
    expectPersistedInvariant(*store);
}

TEST_F(SettingsStoreTargetsTest, UpdatingThePrimaryRefusesACopyThatBreaksTheInvariant)
{
    auto store = open();
    const auto duplicate = runtimeRecord(QStringLiteral("Twin"));
    // Held in memory only: two records with one identifier.
    store->updateSettings([&](AppSettings& settings) { settings.improvementTargets = Records{duplicate, duplicate}; });
    // The edit is valid by itself and has the current revision. It is refused because the whole
    // document that would result still holds the twins, so the check covers more than the edited
    // part.
    auto edit = runtimeRecord(QStringLiteral("Primary"));
    edit.id = ImprovementTarget::defaultID();
    const auto before = snapshot(*store);
    EXPECT_FALSE(store->updateImprovementTarget(edit, store->currentRevision()));
    expectUnchanged(*store, before);
}

// ---- flags ----

TEST_F(SettingsStoreTargetsTest, MetadataFlagsOfThePrimary)
{
    auto store = open();
    const auto id = ImprovementTarget::defaultID();
    ASSERT_TRUE(store->setImprovementTargetMetadata(id, false, std::nullopt));
    // There was no metadata before. The first flag creates it: the name stays unset, so it is
    // still derived, and the flag not given becomes false.
    EXPECT_EQ(store->settings().primaryImprovementTargetMetadata, (ImprovementTargetMetadata{std::nullopt, false, false}));
    ASSERT_TRUE(store->setImprovementTargetMetadata(id, std::nullopt, true));
    EXPECT_EQ(store->settings().primaryImprovementTargetMetadata, (ImprovementTargetMetadata{std::nullopt, false, true}));

    // Adds a name directly, because the flag operation has no parameter for one, to see whether
    // the next call preserves it.
    store->updateSettings([](AppSettings& settings) { settings.primaryImprovementTargetMetadata->name = QStringLiteral("Named"); });
    ASSERT_TRUE(store->setImprovementTargetMetadata(id, true, false));
    EXPECT_EQ(store->settings().primaryImprovementTargetMetadata,
              (ImprovementTargetMetadata{QStringLiteral("Named"), true, false}))
        << "the name is kept";
    expectPersistedInvariant(*store);
}

TEST_F(SettingsStoreTargetsTest, MetadataFlagsOfARecord)
{
    const auto record = runtimeRecord(QStringLiteral("Codex"));
    auto store = openWith({record});
    ASSERT_TRUE(store->setImprovementTargetMetadata(record.id, false, std::nullopt));
    EXPECT_FALSE(store->settings().improvementTargets->at(0).enabled);
    // Tests whether the optional holds a value, not whether the value is false. A record whose
    // `hidden` was never given keeps it unset, unlike the primary, whose metadata stores false in
    // the same case.
    EXPECT_FALSE(store->settings().improvementTargets->at(0).hidden);
    ASSERT_TRUE(store->setImprovementTargetMetadata(record.id, std::nullopt, true));
    EXPECT_FALSE(store->settings().improvementTargets->at(0).enabled);
    EXPECT_EQ(store->settings().improvementTargets->at(0).hidden, std::optional<bool>(true));

    const auto before = snapshot(*store);
    // An identifier that matches neither the primary nor a record is refused and is not taken as a
    // new target.
    EXPECT_FALSE(store->setImprovementTargetMetadata(Uuid::generate(), true, false));
    expectUnchanged(*store, before);
    expectPersistedInvariant(*store);
}

// ---- removing ----

TEST_F(SettingsStoreTargetsTest, RemovingARecord)
{
    const auto first = runtimeRecord(QStringLiteral("One"));
    const auto second = legacyRecord(QStringLiteral("Two"));
    auto store = openWith({first, second});
    const auto revision = store->currentRevision();
    ASSERT_TRUE(store->removeImprovementTarget(first.id));
    EXPECT_EQ(store->currentRevision(), revision + 1);
    EXPECT_EQ(store->settings().improvementTargets, Records{second});

    const auto before = snapshot(*store);
    // Removing the same record again is refused and leaves the revision alone. Instructions
    // differ: removing an unknown one there still counts as a change.
    EXPECT_FALSE(store->removeImprovementTarget(first.id));
    EXPECT_FALSE(store->removeImprovementTarget(Uuid::generate()));
    expectUnchanged(*store, before);
    expectPersistedInvariant(*store);
}

TEST_F(SettingsStoreTargetsTest, RemovingThePrimaryIsWrittenAtOnce)
{
    const auto record = runtimeRecord(QStringLiteral("Codex"));
    auto store = openWith({record});
    // Gives the primary an execution and metadata so that their absence from the file below means
    // they were cleared. The primary's identifier is unset, which shows that removal writes it out
    // by itself. This edit also leaves a debounced save pending.
    store->updateSettings([](AppSettings& settings) {
        settings.primaryImprovementTargetID.reset();
        settings.improvementExecution = legacyRecord(QStringLiteral("x")).execution;
        settings.primaryImprovementTargetMetadata = ImprovementTargetMetadata{QStringLiteral("Old"), true, false};
    });
    const int writesBefore = writes;
    ASSERT_TRUE(store->removeImprovementTarget(ImprovementTarget::defaultID()));
    // Counted before the scheduler moves, so the write happened inside the call.
    EXPECT_EQ(writes, writesBefore + 1);
    // Passes the moment when the pending save would have run. A second write would show here.
    scheduler.advance(500ms);
    EXPECT_EQ(writes, writesBefore + 1) << "the pending debounced save was cancelled";
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());

    EXPECT_EQ(idsOf(store->allImprovementTargets()), QList<Uuid>{record.id});
    const auto json = nlohmann::json::parse(contents().toStdString());
    // The identifier was unset in memory before the removal and is now stored explicitly, next to
    // the flag saying that the primary is gone.
    EXPECT_EQ(json["primaryImprovementTargetID"], "93938E8D-457C-4261-94E7-66AB69E01B90");
    EXPECT_EQ(json["primaryImprovementTargetRemoved"], true);
    EXPECT_FALSE(json.contains("improvementExecution"));
    EXPECT_FALSE(json.contains("primaryImprovementTargetMetadata"));

    // Removed: every primary operation is refused.
    const auto before = snapshot(*store);
    auto edit = runtimeRecord(QStringLiteral("Back"));
    edit.id = ImprovementTarget::defaultID();
    EXPECT_FALSE(store->removeImprovementTarget(ImprovementTarget::defaultID()));
    EXPECT_FALSE(store->updateImprovementTarget(edit, store->currentRevision()));
    EXPECT_FALSE(store->setImprovementTargetMetadata(ImprovementTarget::defaultID(), true, false));
    EXPECT_FALSE(store->setImprovementTarget(edit)) << "the pinned identifier stays the primary's";
    expectUnchanged(*store, before);

    // The removal has to survive a restart: a new store must not bring back the default primary.
    auto reopened = open();
    EXPECT_EQ(reopened->settings(), store->settings());
    EXPECT_EQ(idsOf(reopened->allImprovementTargets()), QList<Uuid>{record.id});
}

TEST_F(SettingsStoreTargetsTest, RemovingThePrimaryChangesNothingWhenTheWriteFails)
{
    auto store = open();
    // Set after the store is open, so only the removal meets the failing write.
    failWrites = true;
    const auto before = snapshot(*store);
    EXPECT_FALSE(store->removeImprovementTarget(ImprovementTarget::defaultID()));
    // Neither the settings nor the revision moved, so a failed write leaves no half-done removal
    // in memory. Only the storage health, checked next, reports the failure.
    expectUnchanged(*store, before);
    EXPECT_EQ(store->storageHealth().issue(), (StorageIssue{Operation::Write, Reason::WriteFailed}));
    EXPECT_EQ(store->allImprovementTargets().size(), 1);
}

// ---- making a record the primary ----

TEST_F(SettingsStoreTargetsTest, MakingARecordThePrimarySwapsPlaces)
{
    const auto first = runtimeRecord(QStringLiteral("One"));
    auto chosen = runtimeRecord(QStringLiteral("Chosen"), QStringLiteral("claude"), QStringLiteral("opus"));
    // Hidden and disabled on purpose: neither flag prevents promotion, and both must arrive in the
    // primary's metadata.
    chosen.hidden = true;
    chosen.enabled = false;
    const auto last = legacyRecord(QStringLiteral("Three"));
    auto store = openWith({first, chosen, last});
    store->updateSettings([](AppSettings& settings) {
        settings.claudeCodeCLIPath = QStringLiteral("/opt/primary-claude");
        settings.improvementExecution = legacyRecord(QStringLiteral("x")).execution;
        settings.primaryImprovementTargetMetadata = ImprovementTargetMetadata{std::nullopt, false, true};
        settings.selectedImprovementTargetID = ImprovementTarget::defaultID();
    });
    // Copied before the swap, because afterwards the document's execution is the chosen record's.
    const auto formerExecution = *store->settings().improvementExecution;
    const auto revision = store->currentRevision();
    ASSERT_TRUE(store->makeDefaultImprovementTarget(chosen.id));
    EXPECT_EQ(store->currentRevision(), revision + 1);

    const auto& settings = store->settings();
    EXPECT_EQ(settings.primaryImprovementTargetID, chosen.id);
    EXPECT_EQ(settings.improvementExecution, chosen.execution);
    EXPECT_EQ(settings.primaryImprovementTargetMetadata, (ImprovementTargetMetadata{QStringLiteral("Chosen"), false, true}));
    EXPECT_FALSE(settings.primaryImprovementTargetRemoved);
    EXPECT_EQ(settings.claudeCodeCLIPath, QStringLiteral("/opt/primary-claude")) << "the chosen had no legacy path";
    // The selection still holds the default identifier, which after the swap belongs to a stored
    // record. The user's selected target therefore stays the same although it is no longer the
    // primary.
    EXPECT_EQ(settings.selectedImprovementTargetID, ImprovementTarget::defaultID()) << "not touched";

    ASSERT_EQ(settings.improvementTargets->size(), 3);
    // The former primary takes index 1, where the chosen record was, so the records before and
    // after it keep their places.
    const auto& former = settings.improvementTargets->at(1);
    EXPECT_EQ(former.id, ImprovementTarget::defaultID());
    // The metadata held no name, so the derived one is written into the record. A stored record
    // needs a name of its own.
    EXPECT_EQ(former.name, QStringLiteral("Claude Code"));
    EXPECT_EQ(former.execution, formerExecution);
    EXPECT_FALSE(former.enabled);
    EXPECT_EQ(former.hidden, std::optional<bool>(true));
    // As a legacy record it must carry a path, and it takes the one the document held as primary.
    EXPECT_EQ(former.legacyClaudePath, std::optional<QString>(QStringLiteral("/opt/primary-claude")));
    EXPECT_EQ(settings.improvementTargets->at(0), first);
    EXPECT_EQ(settings.improvementTargets->at(2), last);

    EXPECT_EQ(idsOf(store->allImprovementTargets()),
              (QList<Uuid>{chosen.id, first.id, ImprovementTarget::defaultID(), last.id}));
    EXPECT_TRUE(store->allImprovementTargets()[0].isPrimary);
    expectPersistedInvariant(*store);

    // And back: the former primary, a legacy record, lends its path to the document.
    ASSERT_TRUE(store->makeDefaultImprovementTarget(ImprovementTarget::defaultID()));
    EXPECT_EQ(store->settings().primaryImprovementTargetID, ImprovementTarget::defaultID());
    EXPECT_EQ(store->settings().claudeCodeCLIPath, QStringLiteral("/opt/primary-claude"));
    const auto& back = store->settings().improvementTargets->at(1);
    EXPECT_EQ(back.id, chosen.id);
    EXPECT_FALSE(back.legacyClaudePath) << "a runtime record carries no legacy path";
    EXPECT_EQ(back.name, QStringLiteral("Chosen"));
    expectPersistedInvariant(*store);
}

TEST_F(SettingsStoreTargetsTest, APrimaryWithoutExecutionBecomesALegacyRecord)
{
    const auto chosen = legacyRecord(QStringLiteral("Chosen"), QStringLiteral("/opt/chosen"));
    auto store = openWith({chosen});
    // Two different paths make the exchange visible: "/opt/old" has to move into the former
    // primary's record before "/opt/chosen" replaces it in the document.
    store->updateSettings([](AppSettings& settings) { settings.claudeCodeCLIPath = QStringLiteral("/opt/old"); });
    ASSERT_TRUE(store->makeDefaultImprovementTarget(chosen.id));
    const auto& former = store->settings().improvementTargets->at(0);
    // This document never stored an execution for its primary. A record cannot do without one, so
    // a legacy execution is filled in, with the model selection and the runtime left unset.
    EXPECT_EQ(former.execution.backend, Backend::LegacyClaude);
    EXPECT_EQ(former.execution.executablePath, QString());
    EXPECT_EQ(former.execution.cli, QStringLiteral("codex"));
    EXPECT_EQ(former.execution.model, QStringLiteral("gpt-6.1-sol"));
    EXPECT_FALSE(former.execution.modelSelection);
    EXPECT_FALSE(former.execution.runtime);
    EXPECT_EQ(former.legacyClaudePath, std::optional<QString>(QStringLiteral("/opt/old")));
    EXPECT_TRUE(former.enabled);
    // With no metadata stored, the former primary becomes an enabled record whose `hidden` is set
    // to false and not left unset.
    EXPECT_EQ(former.hidden, std::optional<bool>(false));
    EXPECT_EQ(store->settings().claudeCodeCLIPath, QStringLiteral("/opt/chosen"));
    expectPersistedInvariant(*store);
}

TEST_F(SettingsStoreTargetsTest, MakingARecordThePrimaryAfterRemovalDropsItFromTheList)
{
    const auto first = runtimeRecord(QStringLiteral("One"));
    const auto chosen = runtimeRecord(QStringLiteral("Chosen"));
    auto store = openWith({first, chosen});
    // With the primary gone there is nothing to put in the chosen record's place, so the list
    // shrinks from two records to one instead of swapping.
    ASSERT_TRUE(store->removeImprovementTarget(ImprovementTarget::defaultID()));
    ASSERT_TRUE(store->makeDefaultImprovementTarget(chosen.id));
    const auto& settings = store->settings();
    EXPECT_EQ(settings.improvementTargets, Records{first});
    EXPECT_EQ(settings.primaryImprovementTargetID, chosen.id);
    EXPECT_FALSE(settings.primaryImprovementTargetRemoved);
    EXPECT_EQ(settings.primaryImprovementTargetMetadata, (ImprovementTargetMetadata{QStringLiteral("Chosen"), true, false}));
    EXPECT_EQ(idsOf(store->allImprovementTargets()), (QList<Uuid>{chosen.id, first.id}));
    expectPersistedInvariant(*store);
}

TEST_F(SettingsStoreTargetsTest, MakingThePrimaryIsRefusedForUnknownOrInvalidTargets)
{
    auto store = open();
    auto before = snapshot(*store);
    EXPECT_FALSE(store->makeDefaultImprovementTarget(Uuid::generate())) << "no records at all";
    // The default identifier is already the primary's and is not in the list, so there is no
    // record to promote.
    EXPECT_FALSE(store->makeDefaultImprovementTarget(ImprovementTarget::defaultID()));
    expectUnchanged(*store, before);

    const auto record = runtimeRecord(QStringLiteral("Codex"));
    ASSERT_TRUE(store->setImprovementTarget(record));
    before = snapshot(*store);
    EXPECT_FALSE(store->makeDefaultImprovementTarget(Uuid::generate()));
    expectUnchanged(*store, before);

    // The former primary could not be kept as a record: its path holds a NUL.
    store->updateSettings([](AppSettings& settings) {
        // The NUL is joined on as a `QChar`, so it becomes part of the string and the text after
        // it is kept. This primary has no execution, so it would turn into a legacy record
        // carrying this very path.
        settings.claudeCodeCLIPath = QStringLiteral("/opt/cl") + QChar(u'\0') + QStringLiteral("aude");
    });
    before = snapshot(*store);
    EXPECT_FALSE(store->makeDefaultImprovementTarget(record.id));
    expectUnchanged(*store, before);

    // An invalid record held in memory is never promoted.
    auto bad = runtimeRecord(QStringLiteral("Bad"));
    bad.legacyClaudePath = QString();
    store->updateSettings([&](AppSettings& settings) {
        // Clears the path with the NUL from the step before, so the invalid record is the only
        // possible cause of the refusal.
        settings.claudeCodeCLIPath.clear();
        settings.improvementTargets = Records{bad};
    });
    before = snapshot(*store);
    EXPECT_FALSE(store->makeDefaultImprovementTarget(bad.id));
    expectUnchanged(*store, before);
}

// ---- write protection ----

TEST_F(SettingsStoreTargetsTest, WhileWriteProtectedEveryTargetOperationIsRefused)
{
    auto store = openProtected();
    const auto primary = ImprovementTarget::defaultID();
    const auto record = runtimeRecord(QStringLiteral("Codex"));
    // `updateSettings` still works in memory on a protected store. It supplies a record to operate
    // on and a pending setup, so the refusals below are not merely due to missing targets.
    store->updateSettings([&](AppSettings& settings) {
        settings.improvementTargets = Records{record};
        settings.improvementSetupStatus = ImprovementSetupStatus::Pending;
    });
    const auto before = snapshot(*store);

    EXPECT_FALSE(store->setImprovementTarget(runtimeRecord(QStringLiteral("New"))));
    auto edit = record;
    edit.name = QStringLiteral("Edited");
    EXPECT_FALSE(store->updateImprovementTarget(edit, store->currentRevision()));
    EXPECT_FALSE(store->setImprovementTargetMetadata(primary, false, true));
    EXPECT_FALSE(store->setImprovementTargetMetadata(record.id, false, true));
    EXPECT_FALSE(store->removeImprovementTarget(record.id));
    EXPECT_FALSE(store->removeImprovementTarget(primary));
    EXPECT_FALSE(store->makeDefaultImprovementTarget(record.id));
    // Covers the file too: it must still hold the single byte it was opened with.
    expectUnchanged(*store, before);

    // The targets stay listed, the primary and the one record, but each is marked protected. That
    // keeps them out of the lists of what may run.
    EXPECT_EQ(store->allImprovementTargets().size(), 2);
    for (const auto& target : store->allImprovementTargets()) {
        EXPECT_TRUE(target.configuration.settingsProtected);
    }
    EXPECT_TRUE(store->eligibleImprovementTargets().isEmpty());
    EXPECT_TRUE(store->configuredImprovementTargets().isEmpty());
    EXPECT_FALSE(store->selectedImprovementTarget());
    // The stored status is Pending, yet setup is not reported as pending, because its result could
    // not be saved.
    EXPECT_FALSE(store->isImprovementSetupPending());
    // Refused like the target operations, but this one returns the reason: the same issue that the
    // storage health already shows.
    EXPECT_EQ(store->completeImprovementSetup(false), store->storageHealth().issue());
    EXPECT_EQ(store->settings().improvementSetupStatus, ImprovementSetupStatus::Pending);
}

// In a data folder that cannot be written the settings are
// read whole and only the folder keeps them from being written. An agent
// picker lists the agents they hold, as Settings does, although none can run
// there; a damaged file's defaults, a hidden entry and a family that never
// runs are not listed.
TEST_F(SettingsStoreTargetsTest, AReadOnlyFolderListsTheSavedAgentsThatNoneCanRun)
{
    const auto codex = runtimeRecord(QStringLiteral("Codex"));
    auto hidden = runtimeRecord(QStringLiteral("Hidden"));
    hidden.hidden = true;
    const auto agy = agyRecord(QStringLiteral("Agy"));
    {
        // The inner scope destroys this store before the read-only one opens the file.
        auto writable = openWith({codex, hidden, agy});
        writable->updateSettings([&](AppSettings& settings) { settings.selectedImprovementTargetID = codex.id; });
        // Writes immediately instead of waiting for the debounce. Otherwise the read-only store
        // below would find no saved agents.
        ASSERT_EQ(writable->flush(), std::nullopt);
        EXPECT_EQ(idsOf(writable->listedImprovementTargets()), idsOf(writable->eligibleImprovementTargets()))
            << "a writable folder lists what may run";
    }
    const auto readOnly = [this] {
        Files given = files();
        // Only the store is told that the folder is read-only. On disk it stays writable, which
        // lets the test overwrite the settings file further down.
        given.readOnlyFolder = [](const QString&) {
            return std::optional(FileError{EACCES, QStringLiteral("access")});
        };
        return std::make_unique<SettingsStore>(path(), std::move(given), 500ms, &scheduler);
    };
    auto store = readOnly();
    ASSERT_TRUE(store->readOnlyFolder());
    ASSERT_TRUE(store->isWriteProtected());
    EXPECT_TRUE(store->eligibleImprovementTargets().isEmpty()) << "nothing runs there";
    // The saved selection names the Codex record, but a protected target is not handed out, so
    // nothing resolves.
    EXPECT_FALSE(store->selectedImprovementTarget());
    // Of the four saved targets two remain: the hidden record and the `agy` record are left out,
    // as they would be in a writable folder.
    EXPECT_EQ(idsOf(store->listedImprovementTargets()), (QList<Uuid>{ImprovementTarget::defaultID(), codex.id}));
    for (const ImprovementTarget& target : store->listedImprovementTargets()) {
        EXPECT_TRUE(target.configuration.settingsProtected) << "listed, still refused";
    }

    // The same folder holding a file it cannot read: its defaults are no
    // saved agents, and nothing is listed.
    store.reset();
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{");
    file.close();
    store = readOnly();
    ASSERT_TRUE(store->readOnlyFolder());
    // Two reasons for protection apply at once here. The read-only folder alone would still list
    // agents, but the provenance says that the file itself could not be used, and that decides.
    ASSERT_EQ(store->loadProvenance()->kind, SettingsStore::LoadProvenance::Kind::ProtectedFile);
    EXPECT_TRUE(store->listedImprovementTargets().isEmpty());

    // A damaged file in a writable folder lists nothing either.
    store.reset();
    // Uses the plain `open`, so the folder counts as writable and the damaged file is the only
    // reason for protection.
    store = open();
    ASSERT_TRUE(store->isWriteProtected());
    EXPECT_TRUE(store->listedImprovementTargets().isEmpty());
}

// ---- the invariant through a run of edits ----

TEST_F(SettingsStoreTargetsTest, TheInvariantHoldsThroughEveryEdit)
{
    auto store = open();
    const auto a = runtimeRecord(QStringLiteral("A"));
    const auto b = legacyRecord(QStringLiteral("B"));
    const auto c = agyRecord(QStringLiteral("C"));
    const auto primary = ImprovementTarget::defaultID();

    // The steps run in order and each builds on the document left by the one before. After three
    // additions the records are A, B, C. Promoting B puts the old primary P in its place: A, P, C.
    // Removing B then leaves no primary at all, and promoting A gives the records P, C. Removing P
    // leaves C, which is renamed; A goes as primary, C takes over, and the last step edits C as
    // the primary. Reordering or dropping a step would make later ones fail.
    const std::vector<std::function<bool()>> steps = {
        [&] { return store->setImprovementTarget(a); },
        [&] { return store->setImprovementTarget(b); },
        [&] { return store->setImprovementTarget(c); },
        [&] { return store->setImprovementTargetMetadata(primary, false, true); },
        [&] { return store->makeDefaultImprovementTarget(b.id); },
        [&] { return store->setImprovementTargetMetadata(primary, true, std::nullopt); },
        [&] { return store->removeImprovementTarget(b.id); },
        [&] { return store->makeDefaultImprovementTarget(a.id); },
        [&] { return store->removeImprovementTarget(primary); },
        [&] {
            auto edit = c;
            edit.name = QStringLiteral("C2");
            return store->updateImprovementTarget(edit, store->currentRevision());
        },
        [&] { return store->removeImprovementTarget(a.id); },
        [&] { return store->makeDefaultImprovementTarget(c.id); },
        [&] {
            // C is the primary by now, so this edit goes to the document's own fields. It also
            // exchanges the `agy` execution for a runtime one.
            auto edit = runtimeRecord(QStringLiteral("C3"));
            edit.id = c.id;
            return store->updateImprovementTarget(edit, store->currentRevision());
        },
    };
    for (std::size_t index = 0; index < steps.size(); ++index) {
        SCOPED_TRACE(index);
        // Stops at the first refused step, since the following ones depend on its result.
        ASSERT_TRUE(steps[index]());
        const auto all = store->allImprovementTargets();
        // Twelve records and one primary at most.
        EXPECT_LE(all.size(), 13);
        const auto ids = idsOf(all);
        // A set drops repeated identifiers, so it is as large as the list only when no two targets
        // share one.
        EXPECT_EQ(QSet<Uuid>(ids.cbegin(), ids.cend()).size(), ids.size()) << "distinct";
        expectPersistedInvariant(*store);
    }
    // Ends with C as the primary, A's former place taken, and B gone.
    EXPECT_EQ(store->settings().primaryImprovementTargetID, c.id);
    EXPECT_EQ(store->allImprovementTargets()[0].name, QStringLiteral("C3"));
    EXPECT_EQ(store->allImprovementTargets().size(), 1);
}

// ---- instructions ----

ImprovementInstruction instruction(const QString& name)
{
    // Generates a new identifier on each call. To get two entries with the same identifier, a test
    // has to reuse the returned value.
    return ImprovementInstruction{Uuid::generate(), name, QStringLiteral("Rewrite."), Date(1.0), Date(1.0)};
}

TEST_F(SettingsStoreTargetsTest, DefaultInstructionFallsBackToTheFirst)
{
    auto store = open();
    ASSERT_TRUE(store->defaultInstruction());
    EXPECT_EQ(store->defaultInstruction()->id, *store->settings().defaultInstructionID);

    // Taken by value, because `updateSettings` changes the document it was read from. A new
    // document comes with three instructions, so index 1 exists.
    const auto second = store->settings().instructions[1];
    store->updateSettings([&](AppSettings& settings) { settings.defaultInstructionID = second.id; });
    EXPECT_EQ(store->defaultInstruction(), second);

    // An identifier that matches nothing and an unset one, tried next, are treated alike: the
    // first instruction is used. Only an empty list gives no default.
    store->updateSettings([](AppSettings& settings) { settings.defaultInstructionID = Uuid::generate(); });
    EXPECT_EQ(store->defaultInstruction(), store->settings().instructions.first());
    store->updateSettings([](AppSettings& settings) { settings.defaultInstructionID.reset(); });
    EXPECT_EQ(store->defaultInstruction(), store->settings().instructions.first());

    store->updateSettings([](AppSettings& settings) { settings.instructions.clear(); });
    EXPECT_FALSE(store->defaultInstruction());
}

TEST_F(SettingsStoreTargetsTest, AddingAnInstructionAppendsWithoutChecks)
{
    auto store = open();
    const auto added = instruction(QStringLiteral("Mine"));
    const auto revision = store->currentRevision();
    store->addInstruction(added);
    // Adds the very same value again. The duplicate identifier is accepted, so the three built-in
    // instructions grow to five and the revision moves twice, and the file still loads.
    store->addInstruction(added);
    EXPECT_EQ(store->currentRevision(), revision + 2);
    EXPECT_EQ(store->settings().instructions.size(), 5);
    EXPECT_EQ(store->settings().instructions.last(), added);
    expectPersistedInvariant(*store);
}

TEST_F(SettingsStoreTargetsTest, InstructionEditsStayInMemoryWhileWriteProtected)
{
    auto store = openProtected();
    const auto before = store->settings().instructions.size();
    store->addInstruction(instruction(QStringLiteral("Mine")));
    EXPECT_EQ(store->settings().instructions.size(), before + 1);
    // The edit is visible in memory, but no save is queued, so the damaged file cannot be
    // overwritten by a debounce that fires later.
    EXPECT_EQ(scheduler.queuedCount(), 0u);
    EXPECT_EQ(contents(), QByteArray("{"));
    EXPECT_TRUE(store->requiresDiscardBeforeRetry());
}

TEST_F(SettingsStoreTargetsTest, UpdatingAnInstructionStampsIt)
{
    auto store = open();
    auto edited = store->settings().instructions[1];
    edited.name = QStringLiteral("Edited");
    // Taken before the call, so the stamp made by the store cannot be earlier. Both may fall on
    // the same instant, hence greater or equal below.
    const Date before = Date::fromSystemTime(std::chrono::system_clock::now());
    store->updateInstruction(edited);
    const auto stored = store->settings().instructions[1];
    EXPECT_EQ(stored.name, QStringLiteral("Edited"));
    EXPECT_EQ(stored.createdAt, edited.createdAt);
    EXPECT_GE(stored.updatedAt.secondsSinceReferenceDate(), before.secondsSinceReferenceDate());

    const auto snap = snapshot(*store);
    // An unknown identifier changes nothing, not even the revision, and is not added.
    store->updateInstruction(instruction(QStringLiteral("Unknown")));
    expectUnchanged(*store, snap);
    expectPersistedInvariant(*store);
}

TEST_F(SettingsStoreTargetsTest, TheLastInstructionIsNeverRemoved)
{
    auto store = open();
    const auto only = instruction(QStringLiteral("Only"));
    store->updateSettings([&](AppSettings& settings) {
        settings.instructions = {only};
        settings.defaultInstructionID = only.id;
    });
    const auto before = snapshot(*store);
    // The call reports no result, so only the unchanged snapshot shows that it was refused.
    store->removeInstruction(only.id);
    expectUnchanged(*store, before);

    // Two entries sharing one identifier would both go: refused as well.
    store->updateSettings([&](AppSettings& settings) { settings.instructions = {only, only}; });
    // A new snapshot is needed because putting in the pair moved the revision. Counting two
    // entries would not be enough of a check for the store: removal goes by identifier and would
    // empty the list.
    const auto shared = snapshot(*store);
    store->removeInstruction(only.id);
    expectUnchanged(*store, shared);
}

TEST_F(SettingsStoreTargetsTest, RemovingTheDefaultInstructionMovesTheDefault)
{
    auto store = open();
    // A copy, so the original three can still be named after the store's list has shrunk.
    const auto instructions = store->settings().instructions;
    ASSERT_EQ(store->settings().defaultInstructionID, instructions[0].id);
    const auto revision = store->currentRevision();
    store->removeInstruction(instructions[0].id);
    // The removal and the move of the default count separately, so an observer may see the
    // revision move twice for one call.
    EXPECT_EQ(store->currentRevision(), revision + 2) << "two changes";
    EXPECT_EQ(store->settings().instructions, (QList<ImprovementInstruction>{instructions[1], instructions[2]}));
    EXPECT_EQ(store->settings().defaultInstructionID, instructions[1].id);

    // Removes an instruction that is not the default, so the default has to stay where it is.
    store->removeInstruction(instructions[2].id);
    EXPECT_EQ(store->settings().defaultInstructionID, instructions[1].id);
    EXPECT_EQ(store->settings().instructions, QList<ImprovementInstruction>{instructions[1]});
    expectPersistedInvariant(*store);
}

TEST_F(SettingsStoreTargetsTest, RemovingAnUnknownInstructionIsStillAChange)
{
    auto store = open();
    const auto instructions = store->settings().instructions;
    const auto revision = store->currentRevision();
    store->removeInstruction(Uuid::generate());
    // The list comes out equal, but the revision still moves. Code that takes a new revision to
    // mean different content would be wrong here.
    EXPECT_EQ(store->currentRevision(), revision + 1);
    EXPECT_EQ(store->settings().instructions, instructions);
}

// ---- first-run agent setup ----

TEST_F(SettingsStoreTargetsTest, CompletingSetupIsWrittenAtOnce)
{
    auto store = open();
    EXPECT_TRUE(store->isImprovementSetupPending());
    const int before = writes;
    // The argument says whether setup was skipped: true is stored as "skipped", false, used
    // further down, as "completed". An empty result means that it was saved.
    EXPECT_EQ(store->completeImprovementSetup(true), std::nullopt);
    EXPECT_EQ(writes, before + 1);
    EXPECT_EQ(store->settings().improvementSetupStatus, ImprovementSetupStatus::Skipped);
    EXPECT_FALSE(store->isImprovementSetupPending());
    // Read from the file without advancing the scheduler, which confirms that the status did not
    // wait for the debounce.
    EXPECT_EQ(nlohmann::json::parse(contents().toStdString())["improvementSetupStatus"], "skipped");

    EXPECT_EQ(store->completeImprovementSetup(false), std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(contents().toStdString())["improvementSetupStatus"], "completed");

    store->updateSettings([](AppSettings& settings) { settings.improvementSetupStatus.reset(); });
    EXPECT_FALSE(store->isImprovementSetupPending()) << "absent is not pending";
}

TEST_F(SettingsStoreTargetsTest, CompletingSetupChangesNothingWhenTheWriteFails)
{
    auto store = open();
    failWrites = true;
    const auto before = snapshot(*store);
    // The issue is returned to the caller, while the status in memory stays pending, so a failed
    // write is never taken for a finished setup.
    EXPECT_EQ(store->completeImprovementSetup(false), (StorageIssue{Operation::Write, Reason::WriteFailed}));
    expectUnchanged(*store, before);
    EXPECT_TRUE(store->isImprovementSetupPending());
}

// ---- what a change names, and reading the targets once ----

TEST_F(SettingsStoreTargetsTest, EachChangeNamesTheFieldsItGaveAnotherValue)
{
    using Key = AppSettings::CodingKeys;
    auto store = open();
    std::vector<AppSettings::Fields> told;
    // Connected without a receiver object, so the lambda runs directly inside the emission and
    // `told` is filled by the time the change returns.
    QObject::connect(store.get(), &SettingsStore::settingsChanged,
                     [&](AppSettings::Fields fields) { told.push_back(fields); });
    const auto draft = [](const QString& text) {
        // Holds the text by value, because the returned function is called after the argument to
        // `draft` may be gone.
        return [text](AppSettings& settings) {
            settings.pendingDraft = AppSettings::PendingDraft{.text = text, .savedAt = Date()};
        };
    };
    struct Case {
        const char* name;
        std::function<void(SettingsStore&)> change;
        AppSettings::Fields fields;
    };
    // The cases run in this order on one store. The first draft is "Draft" and the last "Draft!",
    // so the field really gets another value the second time; setting the same document again
    // still sends a signal, but with no fields in it.
    const Case cases[] = {
        {"a draft saved", [&](SettingsStore& s) { s.updateSettings(draft(QStringLiteral("Draft"))); },
         {Key::PendingDraft}},
        {"the same document again", [](SettingsStore& s) { s.setSettings(s.settings()); }, {}},
        {"a target added",
         [](SettingsStore& s) { EXPECT_TRUE(s.setImprovementTarget(runtimeRecord(QStringLiteral("Codex")))); },
         {Key::ImprovementTargets}},
        {"two fields at once",
         [&](SettingsStore& s) {
             s.updateSettings([&](AppSettings& settings) {
                 draft(QStringLiteral("Draft!"))(settings);
                 // Flipped and not set to a fixed value, so the field differs whatever it held
                 // before.
                 settings.launchAtLogin = !settings.launchAtLogin;
             });
         },
         {Key::PendingDraft, Key::LaunchAtLogin}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        c.change(*store);
        // One signal per change, even when two fields change together.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told.front() == c.fields);
    }
}

TEST_F(SettingsStoreTargetsTest, AReadingDerivesTheTargetsOnceUntilTheSettingsChange)
{
    auto store = openWith({runtimeRecord(QStringLiteral("Codex"))});
    // The counter may already have moved while the store was set up, so the checks below are
    // relative to this value.
    const std::uint64_t derived = store->targetDerivations();
    {
        // Needs a name: an unnamed temporary would end at the semicolon and the calls below would
        // run outside a reading.
        const SettingsStore::TargetReading reading(*store);
        store->allImprovementTargets();
        store->eligibleImprovementTargets();
        store->selectedImprovementTarget();
        // Three different lists were asked for and the targets were derived once, so the reading
        // shares one result among them.
        EXPECT_EQ(store->targetDerivations(), derived + 1);

        // A change within the reading is read at once.
        const Uuid record = store->allImprovementTargets().last().id;
        ASSERT_TRUE(store->setImprovementTargetMetadata(record, std::nullopt, true));
        EXPECT_TRUE(store->allImprovementTargets().last().hidden);
        // The change made the shared result stale, so the next call derived again: one before the
        // change and one after it. Keeping the old list would have shown the record as not hidden.
        EXPECT_EQ(store->targetDerivations(), derived + 2);
        {
            // Uses the outer reading's result, and ending it must not throw that result away, as
            // the unchanged count after the inner scope shows.
            const SettingsStore::TargetReading nested(*store);
            store->allImprovementTargets();
        }
        store->allImprovementTargets();
        EXPECT_EQ(store->targetDerivations(), derived + 2) << "a nested reading that ends keeps the outer one's";
    }
    // Outside a reading every list is derived afresh: an agent executable
    // may have been replaced meanwhile.
    store->allImprovementTargets();
    store->allImprovementTargets();
    // Two from the reading and one for each of the two calls outside it, 2 + 2 = 4.
    EXPECT_EQ(store->targetDerivations(), derived + 4);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
