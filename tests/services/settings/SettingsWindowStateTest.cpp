/*
 * Checks the window state over real settings and history stores in a temporary home, from section
 * choice and settings recovery to the target and instruction editors. Tests build the stores with
 * make(), drive the state by the calls a view would make, and compare settings, feedback and
 * dialog flags. Several actions take two steps: a request opens a question, and its confirmation
 * acts. A connection test or a target save goes through only if the targets stayed the same in
 * between. The home outlives a make(), so files written earlier in a test are read again by the
 * next one.
 */
#include "services/settings/SettingsWindowState.h"

#include "database/SQLiteDatabase.h"
#include "stores/HistoryStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"

#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/TemporaryHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <limits>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Section = PaletteSettingsSection;
using Backend = ImprovementExecutionSettings::Backend;

ImprovementTargetPreference runtimeRecord(const QString& name)
{
    ImprovementTargetPreference record;
    record.id = Uuid::generate();
    record.name = name;
    record.execution.backend = Backend::Quirn;
    record.execution.cli = QStringLiteral("codex");
    record.execution.model = QStringLiteral("gpt-5");
    record.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
    return record;
}

// What make() varies. The navigation and recipe pointers are borrowed, and null means that the
// window has none. The version is a QVariant because the version line depends on the type of the
// value, not only on its text.
struct Options {
    PaletteSettingsNavigation* navigation = nullptr;
    RecipeStore* recipes = nullptr;
    bool withCoordinator = true;
    QVariant version = {};
    // The settings are read from a folder that cannot be written.
    bool readOnlyFolder = false;
};

// The fixture owns settings and history, and state holds raw pointers to them. Members are
// destroyed in reverse, so state goes first without a TearDown(), as long as it stays declared
// after both.
class SettingsWindowStateTest : public test::TemporaryHomeTest {
protected:
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<SettingsWindowState> state;
    // Stands for the login item of the system. The state asks for it through a callback, so a test
    // can change it while the state lives.
    bool loginItemEnabled = false;
    std::vector<Uuid> startedTests;

    QString settingsPath() const { return home.path() + QStringLiteral("/settings.json"); }

    // Replaces the whole file. QFile writes out and closes when it leaves scope, so the bytes are
    // there for the store that make() opens next.
    void put(const QByteArray& bytes)
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Gives empty bytes when the file cannot be opened, so a missing and an empty file look the
    // same here.
    QByteArray contents() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void make() { make(Options{}); }

    // May be called several times in one test. The settings and history paths are the same each
    // time, so what an earlier store wrote is read again.
    void make(Options options)
    {
        // The old state points into the stores replaced below, so it has to go before them.
        state.reset();
        SettingsStore::FileOperations files = SettingsStore::FileOperations::live();
        // An injected answer reports the folder as read-only whatever its path, so no permission
        // on disk is changed and the result does not depend on the user running the test.
        if (options.readOnlyFolder) {
            files.readOnlyFolder = [](const QString&) {
                return std::optional(FileError{EACCES, QStringLiteral("access")});
            };
        }
        // The new store is built while the old one still exists. Edits the old one has not written
        // by now are therefore not in the file the new one reads; call flush() first when they
        // matter.
        settings = std::make_unique<SettingsStore>(settingsPath(), std::move(files), 500ms, &scheduler);
        auto db = SQLiteDatabase::open(home.path() + QStringLiteral("/history.sqlite"));
        ASSERT_TRUE(db.has_value());
        history = std::make_unique<HistoryStore>(std::move(*db), StorageHealth::Mode::Persistent, std::nullopt,
                                                 clock);
        SettingsWindowState::Inputs inputs;
        inputs.settingsStore = settings.get();
        inputs.historyStore = history.get();
        inputs.recipeStore = options.recipes;
        inputs.navigation = options.navigation;
        inputs.launchAtLogin.isEnabled = [this] { return loginItemEnabled; };
        // Left empty, this callback is what tells the state that no connection test can be
        // started.
        if (options.withCoordinator)
            inputs.startConnectionTest = [this](const Uuid& id) { startedTests.push_back(id); };
        inputs.shortVersion = options.version;
        inputs.clock = &clock;
        state = std::make_unique<SettingsWindowState>(std::move(inputs));
    }

    // A damaged file leaves the store write-protected; an edit then lives in memory only.
    void makeWriteProtectedWithEdits()
    {
        put("{ not json");
        make();
        ASSERT_TRUE(settings->isWriteProtected());
        // Flipping the value makes this a real change whatever the default is. The store then
        // holds edits that a reload would lose, which is why a retry has to ask.
        settings->updateSettings([](AppSettings& s) { s.launchAtLogin = !s.launchAtLogin; });
        ASSERT_TRUE(settings->requiresDiscardBeforeRetry());
    }
};

// ---- sections ----

TEST_F(SettingsWindowStateTest, WithoutNavigationTheWindowStartsOnInstructionsAndKeepsItsOwnChoice)
{
    make();
    int changes = 0;
    QObject::connect(state.get(), &SettingsWindowState::changed, [&changes] { ++changes; });
    EXPECT_EQ(state->section(), Section::Instructions);
    state->selectSection(Section::Instructions);
    EXPECT_EQ(changes, 0);
    state->selectSection(Section::General);
    EXPECT_EQ(state->section(), Section::General);
    EXPECT_EQ(changes, 1);
}

TEST_F(SettingsWindowStateTest, WithNavigationARowClickWritesTheModelAndTheModelMovesTheWindow)
{
    PaletteSettingsNavigation navigation;
    navigation.setSection(Section::History);
    make({.navigation = &navigation});
    EXPECT_EQ(state->section(), Section::History);

    state->selectSection(Section::Providers);
    EXPECT_EQ(navigation.section(), Section::Providers);

    // Connected only after the click above, so the count covers the change made in the model
    // alone.
    int changes = 0;
    QObject::connect(state.get(), &SettingsWindowState::changed, [&changes] { ++changes; });
    navigation.setSection(Section::SavedPrompts);
    EXPECT_EQ(state->section(), Section::SavedPrompts);
    EXPECT_EQ(changes, 1);
}

TEST_F(SettingsWindowStateTest, SidebarCounts)
{
    make();
    EXPECT_EQ(state->sectionCount(Section::SavedPrompts), std::nullopt) << "no library, no count";
    EXPECT_EQ(state->sectionCount(Section::History), std::nullopt) << "an empty history shows no count";
    EXPECT_EQ(state->sectionCount(Section::Instructions), std::nullopt);

    history->beginStub(QStringLiteral("a prompt"), std::nullopt, std::nullopt);
    EXPECT_EQ(state->sectionCount(Section::History), QStringLiteral("1"));

    // A store object without prompts is enough for a count of 0, while a null pointer gave no
    // count. History differs: there an empty store shows none either.
    auto recipes = RecipeStore::unavailable();
    make({.recipes = recipes.get()});
    EXPECT_EQ(state->sectionCount(Section::SavedPrompts), QStringLiteral("0")) << "an empty library shows 0";
}

TEST_F(SettingsWindowStateTest, VersionLineNeedsTextElseShowsTheProductName)
{
    // Only a QString counts as text. Qt could convert the number and the byte array to strings as
    // well, so a check for mere convertibility would let them through and fail the last two cases.
    const struct {
        QVariant value;
        QString line;
    } cases[] = {
        {QVariant(), QStringLiteral("Scrivlet")},
        {QVariant(QStringLiteral("2.4.1")), QStringLiteral("2.4.1")},
        {QVariant(241), QStringLiteral("Scrivlet")},
        {QVariant(QByteArray("2.4.1")), QStringLiteral("Scrivlet")},
    };
    for (const auto& c : cases) {
        make({.version = c.value});
        EXPECT_EQ(state->versionLine(), c.line) << c.value.typeName();
    }
}

// ---- settings recovery ----

TEST_F(SettingsWindowStateTest, RetryWhileWriteProtectedWithEditsAsksFirstAndTouchesNothing)
{
    makeWriteProtectedWithEdits();
    // Taken after the edit, so a write, a reload or a change of health made by the retry itself
    // would show as a difference.
    const std::uint64_t revision = settings->currentRevision();
    const StorageHealth health = settings->storageHealth();

    state->retrySettings();
    EXPECT_TRUE(state->showDiscardConfirmation());
    EXPECT_EQ(settings->currentRevision(), revision);
    EXPECT_EQ(settings->storageHealth(), health);
    EXPECT_TRUE(settings->requiresDiscardBeforeRetry());

    // Cancel keeps the edits and the message as they were.
    state->cancelRecoveryDialogs();
    EXPECT_FALSE(state->showDiscardConfirmation());
    EXPECT_TRUE(settings->requiresDiscardBeforeRetry());
    EXPECT_EQ(state->recoveryFeedback(), std::nullopt);

    // Discarding reloads the still damaged file: its guidance shows, the file stays.
    state->retrySettings();
    state->confirmDiscardAndReload();
    EXPECT_FALSE(state->showDiscardConfirmation());
    ASSERT_TRUE(settings->storageHealth().issue());
    EXPECT_EQ(state->recoveryFeedback(), settings->storageHealth().issue()->guidance());
    EXPECT_EQ(contents(), QByteArray("{ not json"));
}

TEST_F(SettingsWindowStateTest, ASuccessfulRetryClearsAnEarlierMessage)
{
    put("{ not json");
    make();
    state->retrySettings();  // no edits: retried at once, still damaged
    EXPECT_FALSE(state->showDiscardConfirmation());
    ASSERT_TRUE(state->recoveryFeedback());

    QFile::remove(settingsPath());  // the damage is gone: the retry loads defaults
    state->retrySettings();
    EXPECT_FALSE(settings->isWriteProtected());
    // Success has to clear the message itself, or the guidance of the first retry would stay on
    // show beside working settings.
    EXPECT_EQ(state->recoveryFeedback(), std::nullopt);
}

TEST_F(SettingsWindowStateTest, ResetRunsOnlyFromItsConfirmationAndKeepsABackup)
{
    put("{ not json");
    make();
    state->confirmReset();  // never asked: nothing happens
    EXPECT_TRUE(settings->isWriteProtected());

    state->requestReset();
    EXPECT_TRUE(state->showResetConfirmation());
    state->cancelRecoveryDialogs();
    EXPECT_TRUE(settings->isWriteProtected());

    // Puts a message in place first, so that the reset can be seen to clear it.
    state->retrySettings();
    ASSERT_TRUE(state->recoveryFeedback());
    state->requestReset();
    state->confirmReset();
    EXPECT_FALSE(state->showResetConfirmation());
    EXPECT_FALSE(settings->isWriteProtected());
    EXPECT_EQ(state->recoveryFeedback(), std::nullopt);
    ASSERT_TRUE(settings->lastResetBackup());
    QFile backup(*settings->lastResetBackup());
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), QByteArray("{ not json"));
}

// ---- connection test ----

TEST_F(SettingsWindowStateTest, ConnectionTestStartsOnlyWhileTheTargetsAreUnchanged)
{
    // The CLI path and the selected target belong to what the question rests on, so changing
    // either makes it stale although no saved record was touched. The draft and the login
    // preference change the settings too, but not the targets. Without a coordinator the message
    // is the same as for a stale question.
    const struct {
        const char* name;
        bool withCoordinator;
        std::function<void(AppSettings&)> meanwhile;
        bool starts;
    } cases[] = {
        {"fresh", true, {}, true},
        {"a target changed meanwhile", true,
         [](AppSettings& s) { s.claudeCodeCLIPath = QStringLiteral("/opt/claude"); }, false},
        {"the selection changed meanwhile", true,
         [](AppSettings& s) { s.selectedImprovementTargetID = Uuid::generate(); }, false},
        {"the palette's draft saved meanwhile", true,
         [](AppSettings& s) {
             s.pendingDraft = AppSettings::PendingDraft{.text = QStringLiteral("fix teh"), .savedAt = Date(1)};
         },
         true},
        {"another preference saved meanwhile", true, [](AppSettings& s) { s.launchAtLogin = !s.launchAtLogin; },
         true},
        {"no coordinator", false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startedTests.clear();
        make({.withCoordinator = c.withCoordinator});
        // This identifier is in no saved target, and the fresh case starts all the same: the state
        // passes it on without looking it up.
        const Uuid target = Uuid::generate();
        state->requestConnectionTest(target);
        if (c.meanwhile)
            settings->updateSettings(c.meanwhile);
        state->confirmConnectionTest();
        EXPECT_FALSE(state->connectionTest());
        if (c.starts) {
            EXPECT_EQ(startedTests, std::vector<Uuid>{target});
            EXPECT_EQ(state->providerFeedback(), std::nullopt);
        } else {
            EXPECT_TRUE(startedTests.empty());
            EXPECT_EQ(state->providerFeedback(), SettingsWindowState::kStaleConnectionTest);
        }
    }
}

TEST_F(SettingsWindowStateTest, CancelledConnectionTestSendsAndShowsNothing)
{
    make();
    state->requestConnectionTest(Uuid::generate());
    state->cancelConnectionTest();
    state->confirmConnectionTest();  // a stray second button press finds nothing pending
    EXPECT_TRUE(startedTests.empty());
    EXPECT_FALSE(state->connectionTest());
    // Only the stray press reports, as a confirmation with nothing behind it.
    EXPECT_EQ(state->providerFeedback(), SettingsWindowState::kStaleConnectionTest);

    // A new state, because the stray press above left its message in the old one.
    make();
    state->requestConnectionTest(Uuid::generate());
    state->cancelConnectionTest();
    EXPECT_EQ(state->providerFeedback(), std::nullopt);
}

// ---- target editor ----

// An unrelated write (a retained result, the launch-at-login mirror) leaves
// the editor's save alone; a change to the targets refuses it, new or edited.
TEST_F(SettingsWindowStateTest, TargetEditorIsRefusedOnlyAfterTheTargetsChanged)
{
    // write runs between opening the editor and saving. editsExisting chooses whether the editor
    // holds the saved first target or a new one, and with that whether the save replaces or
    // appends.
    struct Case {
        const char* name;
        bool editsExisting;
        std::function<void(AppSettings&)> write;
        bool refused;
    };
    const Case cases[] = {
        {"unrelated write, new target", false, [](AppSettings& s) { s.launchAtLogin = !s.launchAtLogin; }, false},
        {"unrelated write, edit", true, [](AppSettings& s) { s.workspaceBlindTests = true; }, false},
        {"another target added, new target", false,
         [](AppSettings& s) { s.improvementTargets->append(runtimeRecord(QStringLiteral("Other"))); }, true},
        {"target under edit renamed elsewhere", true,
         [](AppSettings& s) { s.improvementTargets->front().name = QStringLiteral("Elsewhere"); }, true},
        {"primary target changed, edit", true,
         [](AppSettings& s) { s.claudeCodeCLIPath = QStringLiteral("/usr/local/bin/claude"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        // A target is saved in each case, so that the writes that dereference improvementTargets
        // or take its front() have something to work on.
        const auto first = runtimeRecord(QStringLiteral("First"));
        state->requestTargetEditor(std::nullopt);
        ASSERT_EQ(state->saveTarget(first), std::nullopt);
        // Removes the message of this first save, so a later kTargetSaved can only come from the
        // save under test.
        state->setProviderFeedback(std::nullopt);

        state->requestTargetEditor(c.editsExisting ? std::optional(first) : std::nullopt);
        settings->updateSettings(c.write);
        auto saved = c.editsExisting ? first : runtimeRecord(QStringLiteral("Second"));
        saved.name = QStringLiteral("Saved");
        // Taken after the write, so it contains that change: a refused save must leave the other
        // writer's value in place and add nothing to it.
        const auto before = settings->settings().improvementTargets;
        if (c.refused) {
            EXPECT_EQ(state->saveTarget(saved), SettingsWindowState::kTargetRefused);
            EXPECT_TRUE(state->targetEditor()) << "the editor stays open";
            EXPECT_EQ(settings->settings().improvementTargets, before);
            EXPECT_EQ(state->providerFeedback(), std::nullopt);
        } else {
            EXPECT_EQ(state->saveTarget(saved), std::nullopt);
            EXPECT_FALSE(state->targetEditor());
            EXPECT_EQ(state->providerFeedback(), SettingsWindowState::kTargetSaved);
            const auto targets = settings->settings().improvementTargets.value_or(QList<ImprovementTargetPreference>());
            EXPECT_TRUE(std::ranges::any_of(
                targets, [&](const auto& target) { return target.id == saved.id && target.name == saved.name; }));
        }
    }
}

TEST_F(SettingsWindowStateTest, SavedTargetClosesTheEditorWithFeedback)
{
    make();
    state->requestTargetEditor(std::nullopt);
    const Uuid firstEditor = state->targetEditor()->id;
    const auto record = runtimeRecord(QStringLiteral("Second"));
    EXPECT_EQ(state->saveTarget(record), std::nullopt);
    EXPECT_FALSE(state->targetEditor());
    EXPECT_EQ(state->providerFeedback(), SettingsWindowState::kTargetSaved);
    ASSERT_TRUE(settings->settings().improvementTargets);
    ASSERT_EQ(settings->settings().improvementTargets->size(), 1);
    state->requestTargetEditor(record);
    EXPECT_NE(state->targetEditor()->id, firstEditor);
}

// ---- instruction editor ----

TEST_F(SettingsWindowStateTest, InstructionEditorAddsOrUpdatesThenCloses)
{
    make();
    // A copy of the instructions that new settings start with. Later sizes are counted from it, so
    // the test does not depend on how many there are.
    const auto before = settings->settings().instructions;
    ASSERT_FALSE(before.empty());

    state->openInstructionEditor(std::nullopt);
    EXPECT_TRUE(state->showEditor());
    EXPECT_TRUE(state->isAddingNew());
    ImprovementInstruction added{Uuid::generate(), QStringLiteral("Terse"), QStringLiteral("Be terse."),
                                 clock.now(), clock.now()};
    state->saveInstruction(added);
    EXPECT_FALSE(state->showEditor());
    ASSERT_EQ(settings->settings().instructions.size(), before.size() + 1);
    EXPECT_EQ(settings->settings().instructions.back().id, added.id);

    // Opened with an instruction, the editor is no longer adding. The save with the same
    // identifier replaces the entry where it stands, so the count stays at one more than before.
    state->openInstructionEditor(added);
    EXPECT_FALSE(state->isAddingNew());
    added.name = QStringLiteral("Terser");
    state->saveInstruction(added);
    EXPECT_EQ(settings->settings().instructions.size(), before.size() + 1);
    EXPECT_EQ(settings->settings().instructions.back().name, QStringLiteral("Terser"));
}

// ---- instruction list ----

class InstructionListTest : public SettingsWindowStateTest {
protected:
    // The three instructions get new identifiers for each test, since gtest builds a fresh fixture
    // every time. They are in the settings only once makeWith() puts them there.
    ImprovementInstruction first{Uuid::generate(), QStringLiteral("Make it clearer"), QStringLiteral("Clearer."),
                                 Date(700'000'000.0), Date(700'000'000.0)};
    ImprovementInstruction second{Uuid::generate(), QStringLiteral("Shorten"), QStringLiteral("Shorter."),
                                  Date(700'000'000.0), Date(700'000'000.0)};
    ImprovementInstruction third{Uuid::generate(), QStringLiteral("Formal"), QStringLiteral("Formal."),
                                 Date(700'000'000.0), Date(700'000'000.0)};

    // Replaces the whole list, so the instructions that new settings start with are gone and
    // names() gives exactly the ones passed. defaultID is stored as given and may be empty.
    // Nothing is selected afterwards, because the state is new.
    void makeWith(QList<ImprovementInstruction> instructions, std::optional<Uuid> defaultID)
    {
        make();
        settings->updateSettings([&](AppSettings& s) {
            s.instructions = std::move(instructions);
            s.defaultInstructionID = defaultID;
        });
    }

    QStringList names() const
    {
        QStringList names;
        for (const auto& instruction : settings->settings().instructions)
            names << instruction.name;
        return names;
    }
};

TEST_F(InstructionListTest, NothingSelectedDisablesTheSelectionActions)
{
    makeWith({first, second}, first.id);
    EXPECT_FALSE(state->canEditSelected());
    EXPECT_FALSE(state->canDeleteSelected());
    EXPECT_FALSE(state->canSetSelectedAsDefault());
    const std::uint64_t revision = settings->currentRevision();
    // A disabled action can still be called, so each of these must check the selection for itself
    // and leave the revision alone.
    state->editSelected();
    state->duplicateSelected();
    state->requestDeleteSelected();
    state->setAsDefault();
    EXPECT_FALSE(state->showEditor());
    EXPECT_FALSE(state->pendingDelete());
    EXPECT_EQ(settings->currentRevision(), revision);
}

TEST_F(InstructionListTest, TheLastInstructionCannotBeDeleted)
{
    makeWith({first}, first.id);
    state->setSelectedID(first.id);
    EXPECT_FALSE(state->canDeleteSelected());
    state->requestDeleteSelected();
    EXPECT_FALSE(state->pendingDelete());
    EXPECT_EQ(names(), QStringList{first.name});
}

// Deleted from settings that cannot be written, an instruction would come
// back at the next start: no deletion is offered or done there.
TEST_F(InstructionListTest, InSettingsThatCannotBeWrittenNoInstructionIsDeleted)
{
    makeWith({first, second}, first.id);
    // Without this the store opened next would not find the two instructions on disk. An empty
    // result means that the write had no error.
    ASSERT_EQ(settings->flush(), std::nullopt);
    make(Options{.readOnlyFolder = true});
    ASSERT_TRUE(settings->readOnlyFolder());
    state->setSelectedID(second.id);
    EXPECT_TRUE(state->canEditSelected()) << "an edit is kept for this session, and says so";
    EXPECT_FALSE(state->canDeleteSelected());
    state->requestDeleteSelected();
    EXPECT_FALSE(state->pendingDelete());
    EXPECT_EQ(names(), (QStringList{first.name, second.name}));
}

TEST_F(InstructionListTest, DeletingAsksFirstThenMovesDefaultAndSelection)
{
    const struct {
        const char* name;
        bool deleteDefault;
        QString expectedDefault;
    } cases[] = {
        {"the default: the first remaining becomes default", true, QStringLiteral("Shorten")},
        {"another: the default stays", false, QStringLiteral("Make it clearer")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds the list again for each case, as the one before has removed an instruction.
        makeWith({first, second, third}, first.id);
        // Removing first leaves Shorten and Formal, and Shorten takes over as default. Removing
        // third leaves Make it clearer and Shorten, and the default is untouched.
        const Uuid victim = c.deleteDefault ? first.id : third.id;
        state->setSelectedID(victim);
        state->requestDeleteSelected();
        ASSERT_EQ(state->pendingDelete(), victim);
        EXPECT_EQ(settings->settings().instructions.size(), 3) << "nothing removed before the confirmation";

        state->cancelDelete();
        EXPECT_EQ(settings->settings().instructions.size(), 3);
        EXPECT_EQ(state->selectedID(), victim);

        state->requestDeleteSelected();
        state->confirmDelete();
        EXPECT_EQ(settings->settings().instructions.size(), 2);
        // The selected instruction no longer exists, so the selection moves to the first one left
        // rather than pointing at nothing.
        EXPECT_EQ(state->selectedID(), settings->settings().instructions.front().id);
        const auto defaultInstruction = settings->defaultInstruction();
        ASSERT_TRUE(defaultInstruction);
        EXPECT_EQ(defaultInstruction->name, c.expectedDefault);
        EXPECT_TRUE(state->isDefaultInstruction(defaultInstruction->id));
    }
}

TEST_F(InstructionListTest, DuplicateAppendsASelectedCopyThatIsNotTheDefault)
{
    makeWith({first, second}, first.id);
    state->setSelectedID(first.id);
    state->duplicateSelected();
    EXPECT_EQ(names(), (QStringList{first.name, second.name, QStringLiteral("Copy of Make it clearer")}));
    const auto& copy = settings->settings().instructions.back();
    EXPECT_EQ(copy.instructionText, first.instructionText);
    EXPECT_NE(copy.id, first.id);
    EXPECT_EQ(copy.createdAt, clock.now());
    EXPECT_EQ(state->selectedID(), copy.id);
    EXPECT_FALSE(state->isDefaultInstruction(copy.id));
    EXPECT_FALSE(state->showEditor());

    // The copy is selected now, so this copies the copy; the prefix is added again rather than
    // recognised.
    state->duplicateSelected();
    EXPECT_EQ(names().back(), QStringLiteral("Copy of Copy of Make it clearer"));
}

// A copy of a name near the limit is cut to 512 bytes between characters,
// so every Improve still takes it.
TEST_F(InstructionListTest, DuplicateCutsTheCopysNameToTheLimitBetweenCharacters)
{
    struct Case {
        const char* name;
        QString original;
        QString expected;
    };
    // 8 bytes in UTF-8, which leaves 504 of the 512 for the original name.
    const QString copyOf = QStringLiteral("Copy of ");
    const QString ascii(512, u'a');
    // "e" and a combining acute: one character of 3 bytes.
    const QString accented = QString(502, u'a') + QStringLiteral("e\u0301");
    // 8 + 502 + 4 makes 514 bytes. The emoji is dropped whole, leaving 510, since the two of its
    // four bytes that fit are no character.
    const QString emoji = QString(502, u'a') + QStringLiteral("\U0001F600");
    // In the accented case the total is 513 bytes. The bare "e" would still fit as byte 511, but
    // keeping it would change the letter, so both go and 510 bytes remain.
    const Case cases[] = {
        {"fits as it is", QStringLiteral("Short"), copyOf + QStringLiteral("Short")},
        {"plain text cut at the limit", ascii, copyOf + QString(504, u'a')},
        {"a letter is not parted from its combining mark", accented, copyOf + QString(502, u'a')},
        {"a four-byte character that does not fit is left out", emoji, copyOf + QString(502, u'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImprovementInstruction original = first;
        original.name = c.original;
        makeWith({original, second}, original.id);
        state->setSelectedID(original.id);
        state->duplicateSelected();
        const QString name = settings->settings().instructions.back().name;
        EXPECT_EQ(name, c.expected);
        // Measured in UTF-8, because QString::size() counts UTF-16 units: the emoji is 2 there but
        // 4 in bytes.
        EXPECT_LE(name.toUtf8().size(), 512);
    }
}

TEST_F(InstructionListTest, DefaultMarkFollowsTheStoredIdentifierOnly)
{
    makeWith({first, second}, std::nullopt);
    // Without a stored default no instruction is marked, not even the first. The loop leaves
    // second selected, and setAsDefault() below relies on that.
    for (const auto& instruction : {first, second}) {
        EXPECT_FALSE(state->isDefaultInstruction(instruction.id));
        state->setSelectedID(instruction.id);
        EXPECT_TRUE(state->canSetSelectedAsDefault());
    }
    state->setAsDefault();
    EXPECT_EQ(settings->settings().defaultInstructionID, second.id);
    EXPECT_FALSE(state->canSetSelectedAsDefault()) << "already the default";
}

TEST_F(InstructionListTest, AddKeepsTheSelectionAndEditOpensTheSelectedInstruction)
{
    makeWith({first, second}, first.id);
    state->addInstruction();
    EXPECT_TRUE(state->isAddingNew());
    state->cancelInstructionEditor();
    EXPECT_EQ(names(), (QStringList{first.name, second.name}));
    EXPECT_EQ(state->selectedID(), std::nullopt);

    state->setSelectedID(second.id);
    state->editSelected();
    ASSERT_TRUE(state->showEditor());
    EXPECT_FALSE(state->isAddingNew());
    EXPECT_EQ(state->editorInstruction()->id, second.id);
}

// ---- launch at login ----

TEST_F(SettingsWindowStateTest, LoginItemStateWinsAndAnAgreeingDocumentIsNotWritten)
{
    make();
    // Lets anything the stores have scheduled run first, so the revision taken below changes only
    // through the calls under test.
    scheduler.advance(1s);
    ASSERT_FALSE(settings->settings().launchAtLogin);
    const std::uint64_t revision = settings->currentRevision();

    state->refreshLaunchAtLogin();
    EXPECT_EQ(settings->currentRevision(), revision) << "agreeing: nothing written";

    loginItemEnabled = true;  // switched on elsewhere
    // Only the step from inactive to active asks the login item, so the state has to go inactive
    // first.
    state->setAppearsActive(false);
    EXPECT_EQ(settings->currentRevision(), revision) << "going inactive reads nothing";
    state->setAppearsActive(true);
    EXPECT_TRUE(settings->settings().launchAtLogin);
    const std::uint64_t after = settings->currentRevision();
    EXPECT_GT(after, revision);

    // Differs from the settings again, but without a new activation the state does not notice.
    loginItemEnabled = false;
    state->setAppearsActive(true);  // still active: not a new activation
    EXPECT_EQ(settings->currentRevision(), after);
}

TEST_F(SettingsWindowStateTest, RemovingTheViewFencesABindingsLoad)
{
    make();
    // A bindings read that began before this number moved no longer counts when its result
    // arrives, since the view that wanted it is gone.
    state->viewRemoved();
    EXPECT_EQ(state->recipeBindingsRevision(), 1u);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
