/*
 * Exercises the controller that edits a local copy of a saved prompt, with a fake folder, a manual
 * scheduler and a fake clock in place of disk and time. Tests typically write a saved prompt
 * through the recipe store, build the controller over a draft store, open the snapshot and then
 * change the session or the form. Two kinds of waiting matter: recipe saves and reads answer when
 * settle runs, while ordinary draft edits reach the file after a debounce on the scheduler.
 * Opening, replacing and quitting write the draft at once. State set by one step is often left in
 * place on purpose, so that the next step can show whether it was kept or dropped.
 */
#include "services/editing/LocalPromptEditorController.h"

#include "services/editing/LocalPromptEditorControllerTesting.h"

#include "stores/DocumentStoreTesting.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/RecipeStoreTesting.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Controller = LocalPromptEditorController;
using Field = LocalPromptEditorController::Field;
using Testing = LocalPromptEditorControllerTesting;
using Operation = StorageIssue::Operation;
using Reason = StorageIssue::Reason;

// The fake folder logs calls by file name alone, so the counts below look for "write
// local-prompt-draft.json". Changing the name here means changing those strings too, or the checks
// for zero writes would pass without testing anything.
const QString kDraftPath = QStringLiteral("/data/Scrivlet/local-prompt-draft.json");
// The fake clock starts here and the saved prompts carry this time, so a timestamp taken from the
// clock differs from it only after a test advances the clock.
const Date kNow(800'000'000.0);
// Expected in two situations below: opening a slot template as a local copy, and an edit that the
// draft store turns down because it holds a different draft.
const StorageIssue kUnrepresentable{Operation::Write, Reason::UnrepresentableValue};
// Expected while the draft file cannot be decoded. It is a read issue, and it stays the reported
// one even after a copy has been opened in memory.
const StorageIssue kDamaged{Operation::Read, Reason::InvalidFormat};

// Folds three situations into an empty result: no file, bytes that do not decode, and an envelope
// that carries no draft. An empty result therefore does not prove that the file is gone.
std::optional<LocalPromptDraft> draftInFile(const test::FakeDocumentFolder& folder)
{
    const auto bytes = folder.file(kDraftPath);
    if (!bytes) {
        return std::nullopt;
    }
    const auto envelope = LocalPromptDraftEnvelope::decode(*bytes);
    return envelope ? envelope->draft : std::nullopt;
}

// A revision of a saved prompt that was never stored, for the cases the
// library itself would not hold (a third revision, a captured provenance).
RecipeStoreSnapshot madeSnapshot(const QString& name, const QString& text, std::int64_t number = 1,
                                 std::optional<RecipeProvenance> provenance = std::nullopt)
{
    // The new recipe's id is passed on to the revision below, which is what makes the two belong
    // together. Both create results are dereferenced directly, so callers must pass a name and
    // text that create accepts.
    const Recipe recipe = *Recipe::create(Uuid::generate(), name, false, kNow, kNow);
    const RecipeRevision revision =
        *RecipeRevision::create(Uuid::generate(), recipe.id, number, text, 1, RecipeContentKind::LiteralPrompt,
                                std::nullopt, std::move(provenance), kNow);
    return {recipe, revision};
}

// Owns the whole set of collaborators. The controller holds on to both stores and the draft store
// works on the folder and the scheduler, so members are declared from the most basic to the most
// dependent and are destroyed the other way round.
class LocalPromptEditorControllerTest : public test::RecipeStoreTest {
protected:
    LocalPromptEditorControllerTest() { recipes = open(); }

    // The controller goes first because it uses both stores. The recipe store is then settled
    // while it still exists, so that work a test left queued can finish, and events posted
    // meanwhile are drained before the members they may refer to are destroyed.
    ~LocalPromptEditorControllerTest() override
    {
        controller.reset();
        drafts.reset();
        settle(*recipes);
        test::drainPostedEvents();
    }

    // Opens a new store over whatever the folder holds at that moment, which is how a test
    // imitates a restart. A file meant to be loaded, or a damaged one, has to be put in the folder
    // before this call.
    LocalPromptDraftStore& openDrafts()
    {
        drafts = std::make_unique<LocalPromptDraftStore>(kDraftPath, folder.operations<DraftFileOperations>(),
                                                         StorageHealth::Mode::Persistent, &scheduler);
        return *drafts;
    }

    // Reuses a draft store that is already open and opens one only when there is none. A test that
    // wants the file read again must therefore call openDrafts itself before building.
    Controller& build()
    {
        if (!drafts) {
            openDrafts();
        }
        controller = std::make_unique<Controller>(
            *drafts, *recipes,
            [this](const QString& text) {
                // Records the text and reports success. The return value decides which notice
                // copyCandidate shows; the failing answer is tried with a separate controller
                // further down.
                copied.push_back(text);
                return true;
            },
            clock);
        // Connected after construction, so whatever the constructor announces is not recorded. The
        // connection belongs to the controller and ends with it, which lets a test build several
        // controllers in turn.
        QObject::connect(controller.get(), &Controller::changed, [this](Field field) { fields.push_back(field); });
        return *controller;
    }

    // A saved prompt written through the recipe store.
    RecipeStoreSnapshot saved(const QString& name, const QString& text,
                              RecipeContentKind kind = RecipeContentKind::LiteralPrompt,
                              std::optional<QString> topic = std::nullopt)
    {
        // The store answers through this reply, so the value can be read only after settle has run
        // the queued work. Returning the store's own snapshot gives tests the ids that were really
        // stored.
        test::Reply<RecipeStoreSnapshot> reply;
        EXPECT_TRUE(recipes->createRecipe(name, text, 1, kind, topic, std::nullopt, std::nullopt, std::nullopt,
                                          Uuid::generate(), kNow, reply.callback()));
        settle(*recipes);
        return *reply.value();
    }

    // Needs an installed session, so tests check session first or have just opened a copy. The
    // result follows the session; tests that compare before and after an edit keep a copy of the
    // draft instead.
    const LocalPromptDraft& shown() const { return controller->session()->draft(); }

    // Replaces the whole candidate as the user would in the editor.
    static void retype(LocalPromptEditorSession& session, const QString& text)
    {
        WorkspaceEditorSession& editor = session.editor();
        // Selecting from 0 over the full length makes the insertion replace everything. With an
        // empty replacement text it acts as a deletion, which the validation cases rely on.
        editor.select({0, editor.text().size()});
        // A fatal assertion returns from this helper only. The calling test carries on, so a
        // refused edit shows up as this failure followed by others.
        ASSERT_TRUE(editor.insertText(text, EditingSession::EditKind::Other));
    }

    // Counts announcements since fields was last cleared, or since the controller was built and
    // connected if it never was. Clearing just before the step under test is what gives the exact
    // counts their meaning.
    int count(Field field) const { return int(std::count(fields.begin(), fields.end(), field)); }

    test::FakeClock clock{kNow};
    // Built from the clock, so it has to be declared after it.
    test::ManualScheduler scheduler{clock};
    // Outlives any single draft store, which is why a file written through one store is there for
    // the next one to load.
    test::FakeDocumentFolder folder;
    std::unique_ptr<RecipeStore> recipes;
    std::unique_ptr<LocalPromptDraftStore> drafts;
    std::unique_ptr<Controller> controller;
    std::vector<Field> fields;
    std::vector<QString> copied;
};

// ---- construction and opening ----

TEST_F(LocalPromptEditorControllerTest, BuildingInstallsTheStoredDraftOnceAndNeverWatchesTheStore)
{
    // The topic is stored with the revision and not given to the draft's create call below, so
    // seeing it in the form later shows that it came from the source revision the draft carries.
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"),
                                             RecipeContentKind::LiteralPrompt, QStringLiteral("code"));
    LocalPromptDraft stored = *LocalPromptDraft::create(source.revision, source.recipe.name, Uuid::generate(), kNow);
    ASSERT_EQ(stored.edit(QStringLiteral("Review this carefully")), true);
    // Has to be in the folder before build, which opens the store. The draft has already been
    // edited, so a controller that merely recopied the source text would fail the comparison.
    folder.put(kDraftPath, *LocalPromptDraftEnvelope(stored, 4).boundedData());

    Controller& editor = build();
    ASSERT_TRUE(editor.session());
    EXPECT_EQ(shown(), stored);
    EXPECT_EQ(editor.name(), QStringLiteral("Review"));
    EXPECT_EQ(editor.topic(), QStringLiteral("code"));
    // The stored draft has moved on from its source, yet the base for a later append is still the
    // revision it was copied from.
    EXPECT_EQ(editor.expectedLatestRevisionID(), std::optional(source.revision.id));
    EXPECT_EQ(editor.storageIssue(), std::nullopt);
    EXPECT_EQ(editor.pendingSource(), std::nullopt);

    // A draft put into the store behind the controller's back is not picked up.
    const LocalPromptDraft other = *LocalPromptDraft::create(source.revision, QStringLiteral("Other"), Uuid::generate(), kNow);
    // An empty result means the store accepted the draft. Without that, the next check would pass
    // simply because nothing had changed.
    ASSERT_EQ(drafts->replace(other, true), std::nullopt);
    EXPECT_EQ(shown(), stored);

    // An empty store gives an editor without a draft.
    folder.erase(kDraftPath);
    // The store must be reopened after the erase; build alone would keep using the store that
    // still holds a draft in memory.
    openDrafts();
    Controller& empty = build();
    EXPECT_FALSE(empty.session());
    EXPECT_EQ(empty.name(), QString());
    EXPECT_EQ(empty.expectedLatestRevisionID(), std::nullopt);
}

TEST_F(LocalPromptEditorControllerTest, OpeningWithoutADraftWritesTheCopyAtOnceAndShowsItsNameAndTopic)
{
    // The text mixes a CRLF with a Unicode line separator and the topic has outer spaces. Any
    // normalising or trimming on the way into the draft would change them.
    const RecipeStoreSnapshot source = saved(QStringLiteral("Summary"), QStringLiteral("Summarise\r\nthis\u2028now"),
                                             RecipeContentKind::LiteralPrompt, QStringLiteral(" notes "));
    Controller& editor = build();
    folder.clearCalls();
    // Moves the clock away from the time in the saved prompt, so the check on createdAt can tell
    // the moment of opening from the moment of saving.
    clock.advance(30s);

    ASSERT_TRUE(editor.open(source));

    // Written synchronously, before any debounce.
    EXPECT_EQ(folder.count(QStringLiteral("write local-prompt-draft.json")), 1);
    // Nothing is left queued either, so the immediate write is not followed by a second, delayed
    // one.
    EXPECT_EQ(scheduler.queuedCount(), 0u);
    const auto inFile = draftInFile(folder);
    ASSERT_TRUE(inFile);
    EXPECT_EQ(*inFile, shown());
    EXPECT_EQ(shown().source, source.revision);
    EXPECT_EQ(shown().sourceName, QStringLiteral("Summary"));
    // Compared as UTF-8 bytes to show that line endings came through exactly as stored.
    EXPECT_EQ(shown().candidate.toUtf8(), source.revision.templateText.toUtf8());
    EXPECT_EQ(shown().generation, 0u);
    EXPECT_EQ(shown().createdAt, clock.now());
    EXPECT_EQ(shown().metadata, LocalPromptDraft::Metadata{});
    EXPECT_EQ(editor.name(), QStringLiteral("Summary"));
    EXPECT_EQ(editor.topic(), QStringLiteral(" notes "));
    EXPECT_EQ(editor.expectedLatestRevisionID(), std::optional(source.revision.id));
    EXPECT_EQ(editor.storageIssue(), std::nullopt);
    EXPECT_EQ(count(Field::Session), 1);
}

TEST_F(LocalPromptEditorControllerTest, ARefusedOpenInstallsNothing)
{
    const RecipeStoreSnapshot literal = saved(QStringLiteral("Literal"), QStringLiteral("Say hi"));
    const RecipeStoreSnapshot slotTemplate =
        saved(QStringLiteral("Template"), QStringLiteral("Hi {{who}}"), RecipeContentKind::SlotTemplate);
    RecipeStoreSnapshot mismatched = literal;
    // Only the recipe's id changes; the revision still names the old recipe. Each half is valid
    // alone, so the refusal must come from comparing them.
    mismatched.recipe.id = Uuid::generate();
    // Made from the same revision that the case tries to open, so the refusal cannot be put down
    // to different content: the store holds a draft the editor does not show.
    const LocalPromptDraft held = *LocalPromptDraft::create(literal.revision, QStringLiteral("Held"), Uuid::generate(), kNow);

    struct Case {
        const char* why;
        RecipeStoreSnapshot snapshot;
        std::function<void(Controller&)> arrange;
        // Empty where the refusal is not a storage matter, as with a mismatched snapshot or
        // quitting. Those cases must not leave an issue on screen.
        std::optional<StorageIssue> storageIssue;
    };
    // Each row brings about one reason for refusal. The arrange step runs after the controller is
    // built, so a draft it puts in the store is one that the controller did not install at
    // construction.
    const std::vector<Case> cases = {
        {"the recipe and revision do not belong together", mismatched, [](Controller&) {}, std::nullopt},
        {"a slot template cannot become a local copy", slotTemplate, [](Controller&) {}, kUnrepresentable},
        {"quitting", literal, [](Controller& editor) { editor.prepareForTermination(); }, std::nullopt},
        {"the store holds a draft this editor never installed", literal,
         [this, held](Controller&) { ASSERT_EQ(drafts->replace(held, true), std::nullopt); },
         StorageIssue{Operation::Reset, Reason::ConfirmationRequired}},
        {"the write fails", literal,
         [this](Controller&) { folder.failing(QStringLiteral("write"), kDraftPath); },
         StorageIssue{Operation::Write, Reason::WriteFailed}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        // The old controller goes before openDrafts replaces the store it uses. Failures and the
        // file left by the previous row are cleared too, so that each row starts from an empty,
        // working store.
        controller.reset();
        folder.stopFailing();
        folder.erase(kDraftPath);
        openDrafts();
        Controller& editor = build();
        test.arrange(editor);
        // Read after arrange, because one row puts a draft into the store. The check is that open
        // leaves the store as it found it, not that the store is empty.
        const std::optional<LocalPromptDraft> before = drafts->draft();
        // Cleared after arrange as well, since quitting or storing the held draft may cause calls
        // and announcements that are not the work of open.
        folder.clearCalls();
        fields.clear();

        EXPECT_FALSE(editor.open(test.snapshot));

        EXPECT_FALSE(editor.session());
        EXPECT_EQ(editor.pendingSource(), std::nullopt);
        EXPECT_EQ(editor.name(), QString());
        EXPECT_EQ(editor.storageIssue(), test.storageIssue);
        EXPECT_EQ(drafts->draft(), before);
        EXPECT_EQ(count(Field::Session), 0);
        // These refusals must come before any folder access. The other two rows are left out, as
        // the store itself is involved in them.
        if (!test.storageIssue || test.storageIssue == kUnrepresentable) {
            EXPECT_TRUE(folder.calls().empty());
        }
    }
}

TEST_F(LocalPromptEditorControllerTest, OpeningWhileEditingOffersOnlyTheLastOtherRevisionAndTouchesNoStorage)
{
    const RecipeStoreSnapshot first = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    const RecipeStoreSnapshot second = saved(QStringLiteral("Tests"), QStringLiteral("Write tests"));
    const RecipeStoreSnapshot third = saved(QStringLiteral("Docs"), QStringLiteral("Document it"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(first));
    retype(*editor.session(), QStringLiteral("Review this slowly"));
    editor.setName(QStringLiteral("Slow review"));
    editor.setTopic(QStringLiteral("review"));
    // A copy, taken after the edit and the form changes, to compare with once several other
    // sources have been offered.
    const LocalPromptDraft edited = shown();
    // The form revision changes whenever the name or topic does, so comparing it catches a form
    // that was reset and refilled with the same values.
    const Uuid form = editor.formRevision();
    // The opening write has happened and the debounced one for the edit has not, so the count at
    // the end of the test starts from zero here.
    folder.clearCalls();

    ASSERT_TRUE(editor.open(second));
    // An offered source is held beside the draft. Opening a third revision overwrites the second
    // instead of queueing behind it.
    EXPECT_EQ(editor.pendingSource()->source, second.revision);
    ASSERT_TRUE(editor.open(third));
    EXPECT_EQ(editor.pendingSource()->source, third.revision);
    EXPECT_EQ(editor.pendingSource()->sourceName, QStringLiteral("Docs"));

    // The installed draft's own revision under its own name: nothing to choose.
    ASSERT_TRUE(editor.open(first));
    EXPECT_EQ(editor.pendingSource(), std::nullopt);

    // The same revision after the saved prompt was renamed is another source.
    RecipeStoreSnapshot renamed = first;
    // Only the name differs; the revision id is the same. The draft records the source name, so a
    // match needs both the revision and the name.
    renamed.recipe.name = QStringLiteral("Careful review");
    ASSERT_TRUE(editor.open(renamed));
    EXPECT_EQ(editor.pendingSource()->sourceName, QStringLiteral("Careful review"));
    // Resuming and cancelling both drop the offer and keep the draft. They are tried one after the
    // other, with a new offer made in between.
    editor.resumeExisting();
    EXPECT_EQ(editor.pendingSource(), std::nullopt);
    ASSERT_TRUE(editor.open(second));
    editor.cancelPendingSource();
    EXPECT_EQ(editor.pendingSource(), std::nullopt);

    // The copy being edited and its form stayed as they were throughout.
    EXPECT_EQ(shown(), edited);
    EXPECT_EQ(editor.name(), QStringLiteral("Slow review"));
    EXPECT_EQ(editor.topic(), QStringLiteral("review"));
    EXPECT_EQ(editor.formRevision(), form);
    // One second is well past the 500 ms debounce, and flush then waits for the write that was
    // handed over.
    scheduler.advance(1s);
    drafts->flush();
    EXPECT_EQ(drafts->draft(), edited);
    EXPECT_EQ(folder.count(QStringLiteral("write local-prompt-draft.json")), 1);  // the debounced edit only
}

TEST_F(LocalPromptEditorControllerTest, ReplacingWithThePendingSourceStoresAndInstallsItUnderANewOwner)
{
    const RecipeStoreSnapshot first = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    const RecipeStoreSnapshot second = saved(QStringLiteral("Tests"), QStringLiteral("Write tests"),
                                             RecipeContentKind::LiteralPrompt, QStringLiteral("qa"));
    Controller& editor = build();
    EXPECT_FALSE(editor.replacePendingSource());  // nothing pending
    ASSERT_TRUE(editor.open(first));
    // Holding the shared pointer keeps the old session alive after it is replaced, so that a late
    // edit can be made in it below.
    const std::shared_ptr<LocalPromptEditorSession> previous = editor.session();
    const Uuid previousOwner = editor.editorOwnerID();
    const Uuid previousForm = editor.formRevision();
    // Sets up a saved mark and an open confirmation, both of which belong to the first draft.
    // Without them the two checks after the replacement would hold trivially.
    Testing::markSaved(editor);
    Testing::confirmAppend(editor);
    ASSERT_TRUE(editor.open(second));

    ASSERT_TRUE(editor.replacePendingSource());

    EXPECT_EQ(editor.pendingSource(), std::nullopt);
    EXPECT_NE(editor.session(), previous);
    EXPECT_EQ(shown().source, second.revision);
    // The scheduler has not been advanced, so finding the new draft in the file shows that the
    // replacement was written synchronously.
    EXPECT_EQ(draftInFile(folder), shown());
    // The owner id tells the current session's reports from those of a replaced one, so it must
    // change with each installation.
    EXPECT_NE(editor.editorOwnerID(), previousOwner);
    EXPECT_NE(editor.formRevision(), previousForm);
    EXPECT_EQ(editor.name(), QStringLiteral("Tests"));
    EXPECT_EQ(editor.topic(), QStringLiteral("qa"));
    EXPECT_EQ(editor.expectedLatestRevisionID(), std::optional(second.revision.id));
    EXPECT_FALSE(editor.savedCurrentGeneration());
    EXPECT_EQ(editor.confirmation(), std::nullopt);

    // The replaced session's later edits never reach the store.
    retype(*previous, QStringLiteral("Stale edit"));
    scheduler.advance(1s);
    test::drainPostedEvents();
    EXPECT_EQ(drafts->draft(), shown());
    EXPECT_EQ(editor.storageIssue(), std::nullopt);
}

TEST_F(LocalPromptEditorControllerTest, AWriteProtectedStoreKeepsAnOpenedCopyInMemoryAndRefusesToReplaceIt)
{
    // A JSON object cut off after its first key. It cannot be decoded, and its exact bytes are
    // compared at the end to show that they were left alone.
    const QByteArray damaged("{\"draft\":");
    folder.put(kDraftPath, damaged);
    ASSERT_TRUE(openDrafts().isWriteProtected());
    const RecipeStoreSnapshot first = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    const RecipeStoreSnapshot second = saved(QStringLiteral("Tests"), QStringLiteral("Write tests"));
    Controller& editor = build();
    EXPECT_FALSE(editor.session());

    // Opening succeeds although nothing can be written: the copy lives in the session and in the
    // store's memory, and the read issue stays visible to say why it is not on disk.
    ASSERT_TRUE(editor.open(first));
    EXPECT_EQ(shown().source, first.revision);
    EXPECT_EQ(drafts->draft(), shown());
    EXPECT_EQ(editor.storageIssue(), kDamaged);

    ASSERT_TRUE(editor.open(second));
    // The replacement is refused and the offer stays pending, so the choice is not lost. The first
    // copy exists only in memory here and would have no file to be recovered from.
    EXPECT_FALSE(editor.replacePendingSource());
    EXPECT_EQ(editor.pendingSource()->source, second.revision);
    EXPECT_EQ(shown().source, first.revision);
    EXPECT_EQ(editor.storageIssue(), kDamaged);

    // Goes past the debounce to show that no delayed write overwrites the damaged file later on.
    scheduler.advance(1s);
    test::drainPostedEvents();
    EXPECT_EQ(folder.file(kDraftPath), damaged);
}

// ---- edits, name and topic ----

TEST_F(LocalPromptEditorControllerTest, AcceptedEditsAreCheckpointedAfterTheDebounceAndDropTheConfirmation)
{
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(source));
    Testing::confirmAppend(editor);
    // Opening wrote the file once; from here on only the edit's own write is counted.
    folder.clearCalls();

    retype(*editor.session(), QStringLiteral("Review this\r\ntwice"));
    EXPECT_EQ(editor.confirmation(), std::nullopt);
    // The store takes the edit into memory at once and only the file lags behind, so reading the
    // store and reading the file can give different drafts during the debounce.
    EXPECT_EQ(drafts->draft(), shown());
    EXPECT_EQ(folder.count(QStringLiteral("write local-prompt-draft.json")), 0);
    // The debounce is 500 ms: at 499 nothing has been written, and the one further millisecond
    // below makes the write due.
    scheduler.advance(499ms);
    test::drainPostedEvents();
    EXPECT_EQ(folder.count(QStringLiteral("write local-prompt-draft.json")), 0);
    scheduler.advance(1ms);
    drafts->flush();  // waits for the write handed over
    ASSERT_TRUE(draftInFile(folder));
    EXPECT_EQ(draftInFile(folder)->candidate.toUtf8(), QByteArray("Review this\r\ntwice"));

    // Notes are changes of the draft too.
    LocalPromptDraft::Metadata notes;
    notes.context = QStringLiteral("Backend");
    // Metadata goes along the same route as the text. The store is checked in memory, so there is
    // no need to wait here.
    ASSERT_TRUE(editor.session()->updateMetadata(notes));
    EXPECT_EQ(drafts->draft()->metadata, notes);
}

TEST_F(LocalPromptEditorControllerTest, OnlyAReportOfTheCurrentSessionsOwnDraftReachesTheStore)
{
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(source));
    const LocalPromptDraft installed = shown();
    // An edited copy of the installed draft that the session itself does not have. Reporting it
    // imitates a report that no longer matches the editor's content.
    LocalPromptDraft unseen = installed;
    ASSERT_EQ(unseen.edit(QStringLiteral("Never shown")), true);

    // Serves as a probe: an accepted report would drop the confirmation, so its survival shows
    // that both reports below were ignored and not merely stored without effect.
    Testing::confirmAppend(editor);
    Testing::reportChange(editor, Uuid::generate(), installed);     // another owner
    Testing::reportChange(editor, editor.editorOwnerID(), unseen);  // not what the session holds
    EXPECT_TRUE(editor.confirmation());
    EXPECT_EQ(drafts->draft(), installed);
    EXPECT_EQ(editor.storageIssue(), std::nullopt);

    // A change the store refuses stays in the session and is reported.
    const LocalPromptDraft other = *LocalPromptDraft::create(source.revision, QStringLiteral("Other"), Uuid::generate(), kNow);
    // Puts a different draft into the store while the session stays on its own. The next edit is
    // genuine and comes from the current owner, yet the store does not take it.
    ASSERT_EQ(drafts->replace(other, true), std::nullopt);
    retype(*editor.session(), QStringLiteral("Kept in the editor"));
    EXPECT_EQ(editor.storageIssue(), kUnrepresentable);
    // The refusal does not roll the editor back: the typed text stays in the session, while the
    // store keeps the other draft.
    EXPECT_EQ(shown().candidate, QStringLiteral("Kept in the editor"));
    EXPECT_EQ(drafts->draft(), other);
}

TEST_F(LocalPromptEditorControllerTest, NameAndTopicRenewTheFormOnlyWhenTheirBytesChange)
{
    // Written with the single character é. A case below assigns e followed by a combining accent,
    // which looks the same but has other bytes.
    const RecipeStoreSnapshot source = saved(QStringLiteral("Caf\u00e9"), QStringLiteral("Order"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(source));

    struct Case {
        const char* why;
        std::function<void(Controller&)> assign;
        bool renews;
    };
    // The rows run in order on one controller and build on each other. The second leaves the name
    // in its decomposed form, and the last leaves a topic of one space.
    const std::vector<Case> cases = {
        {"the same name", [](Controller& c) { c.setName(QStringLiteral("Caf\u00e9")); }, false},
        {"a canonically equal name with other bytes", [](Controller& c) { c.setName(QStringLiteral("Cafe\u0301")); },
         true},
        {"the same topic (none is empty)", [](Controller& c) { c.setTopic(QString()); }, false},
        {"a topic of one space", [](Controller& c) { c.setTopic(QStringLiteral(" ")); }, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        // Set again for each row, because a row that renews the form removes it.
        Testing::confirmAppend(editor);
        const Uuid before = editor.formRevision();
        fields.clear();
        test.assign(editor);
        EXPECT_EQ(editor.formRevision() != before, test.renews);
        EXPECT_EQ(editor.confirmation().has_value(), !test.renews);
        EXPECT_EQ(count(Field::FormRevision), test.renews ? 1 : 0);
        // Exactly one of the two fields is announced on a real change, so setting the name does
        // not announce the topic or the other way round.
        EXPECT_EQ(count(Field::Name) + count(Field::Topic), test.renews ? 1 : 0);
    }
    EXPECT_EQ(editor.name().toUtf8(), QStringLiteral("Cafe\u0301").toUtf8());
    EXPECT_EQ(editor.topic(), QStringLiteral(" "));
}

TEST_F(LocalPromptEditorControllerTest, ASaveTicketGoesStaleWithAnyEditFormChangeOrInstallation)
{
    const RecipeStoreSnapshot first = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    const RecipeStoreSnapshot second = saved(QStringLiteral("Tests"), QStringLiteral("Write tests"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(first));
    EXPECT_FALSE(editor.savedCurrentGeneration());

    // A save is remembered together with the exact draft and form it was made from. Each row
    // changes one part of that, and the mark is set afresh before each row, since the previous one
    // has removed it.
    const struct {
        const char* why;
        std::function<void()> change;
    } changes[] = {
        {"a candidate edit", [&] { retype(*editor.session(), QStringLiteral("Review that")); }},
        {"a notes edit",
         [&] {
             LocalPromptDraft::Metadata notes;
             notes.sourceY = QStringLiteral("terse");
             ASSERT_TRUE(editor.session()->updateMetadata(notes));
         }},
        {"a name change", [&] { editor.setName(QStringLiteral("Reviewed")); }},
        {"a topic change", [&] { editor.setTopic(QStringLiteral("qa")); }},
        {"another draft installed",
         [&] {
             // Kept last because it replaces the draft that the earlier rows edit. Opening alone
             // would only offer the second source; the replacement is what installs it.
             ASSERT_TRUE(editor.open(second));
             ASSERT_TRUE(editor.replacePendingSource());
         }},
    };
    for (const auto& test : changes) {
        SCOPED_TRACE(test.why);
        Testing::markSaved(editor);
        EXPECT_TRUE(editor.savedCurrentGeneration());
        test.change();
        // The mark must go as soon as the change is made, with no settling or advancing of time in
        // between.
        EXPECT_FALSE(editor.savedCurrentGeneration());
    }
}

// ---- what a save records and checks ----

TEST_F(LocalPromptEditorControllerTest, ASavedCopyNamesItsSourceRevisionAndKeepsItsCaptureFlags)
{
    // No copy is opened: the provenance is worked out from the draft passed in, so the
    // controller's own session plays no part.
    Controller& editor = build();
    // Has a source kind, a result id and a result label of its own, besides the two flags at the
    // end. Only the flags are expected to carry over into the new provenance.
    RecipeProvenance captured = *RecipeProvenance::create(QStringLiteral("paletteOutput"), std::nullopt, Uuid::generate(),
                                                          std::nullopt, std::nullopt, QStringLiteral("Claude"),
                                                          std::nullopt, true, true);
    const struct {
        const char* why;
        RecipeStoreSnapshot snapshot;
        bool partial;
        bool truncated;
    } cases[] = {
        {"a plain third revision", madeSnapshot(QStringLiteral("Review"), QStringLiteral("Text"), 3), false, false},
        {"a partial, truncated capture",
         madeSnapshot(QStringLiteral("Captured"), QStringLiteral("Cut"), 12, captured), true, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.why);
        const LocalPromptDraft draft =
            *LocalPromptDraft::create(test.snapshot.revision, test.snapshot.recipe.name, Uuid::generate(), kNow);
        const auto provenance = Testing::provenance(editor, draft);
        ASSERT_TRUE(provenance);
        // The source's own kind is not inherited: for the captured row too, the result names a
        // local edit and points to the saved prompt it was copied from.
        EXPECT_EQ(provenance->sourceKind, QStringLiteral("localEdit"));
        EXPECT_EQ(provenance->sourceID, std::optional(test.snapshot.recipe.id));
        EXPECT_EQ(provenance->resultID, std::nullopt);
        EXPECT_EQ(provenance->revisionID, std::optional(test.snapshot.revision.id));
        EXPECT_EQ(provenance->sourceLabel, std::optional(test.snapshot.recipe.name));
        EXPECT_EQ(provenance->resultLabel, std::nullopt);
        // Built from the source's revision number, so the two rows give "Revision 3" and "Revision
        // 12". It is not the number that the new revision will get.
        EXPECT_EQ(provenance->revisionLabel,
                  std::optional(QStringLiteral("Revision ") + QString::number(test.snapshot.revision.revisionNumber)));
        EXPECT_EQ(provenance->isPartial, test.partial);
        EXPECT_EQ(provenance->isTruncated, test.truncated);
    }
}

TEST_F(LocalPromptEditorControllerTest, TheDraftIsCheckedAsASavedRevisionWouldBe)
{
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    using Issue = RecipeStoreIssue;
    struct Case {
        const char* why;
        QString name;
        QString topic;
        QString candidate;
        // Saving as a new prompt needs a name, while appending to an existing one does not. The
        // same blank name therefore fails or passes depending on this flag.
        bool requireName;
        std::optional<Issue> issue;
    };
    // Exactly at the limit with one plain letter per grapheme, so adding a single space below
    // takes it one over. If the topic were trimmed first, that row would pass.
    const QString longTopic = QString(RecipeRevision::kTopicMaximumGraphemes, QLatin1Char('t'));
    // The name limit is 80: the row with 81 letters is the shortest that fails. A name of only
    // spaces, newlines and tabs counts as blank, whereas a topic of one space is a value in its
    // own right.
    const std::vector<Case> cases = {
        {"a valid copy", QStringLiteral("Review"), QString(), QStringLiteral("Review this"), true, std::nullopt},
        {"a blank name when the name counts", QStringLiteral(" \n\t"), QString(), QStringLiteral("x"), true,
         Issue::validation(RecipeValidationIssue::blankName())},
        {"a blank name when it does not", QStringLiteral(" \n\t"), QString(), QStringLiteral("x"), false, std::nullopt},
        {"a name with NUL", QStringLiteral("Re") + QChar(0) + QStringLiteral("view"), QString(), QStringLiteral("x"),
         true, Issue::validation(RecipeValidationIssue::nameContainsNUL())},
        {"a name over 80 characters", QString(81, QLatin1Char('n')), QString(), QStringLiteral("x"), true,
         Issue::validation(RecipeValidationIssue::nameTooManyGraphemes(80))},
        {"a topic of one space is kept", QStringLiteral("Review"), QStringLiteral(" "), QStringLiteral("x"), true,
         std::nullopt},
        {"a topic at its limit", QStringLiteral("Review"), longTopic, QStringLiteral("x"), true, std::nullopt},
        {"a topic one space over its limit is not trimmed", QStringLiteral("Review"), longTopic + QLatin1Char(' '),
         QStringLiteral("x"), false, Issue::content(RecipeContentIssue::invalidTopic())},
        {"an empty candidate", QStringLiteral("Review"), QString(), QString(), false,
         Issue::content(RecipeContentIssue::emptyLiteral())},
        {"a candidate with NUL", QStringLiteral("Review"), QString(), QStringLiteral("a") + QChar(0), false,
         Issue::content(RecipeContentIssue::literalContainsNUL())},
    };
    Controller& editor = build();
    ASSERT_TRUE(editor.open(source));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        // Gives each row the same text to start from, whatever the row before left behind, and
        // makes even the first row's unchanged text arrive through real edits.
        retype(*editor.session(), QStringLiteral("placeholder"));
        retype(*editor.session(), test.candidate);
        editor.setName(test.name);
        editor.setTopic(test.topic);
        const LocalPromptDraft current = shown();
        // Read after the setters, since changing the name can itself clear an issue about the
        // name. Issues from earlier rows may still be present here.
        const std::optional<Issue> before = editor.issue();

        const std::optional<LocalPromptDraft> validated = Testing::validatedDraft(editor, test.requireName);

        EXPECT_EQ(validated.has_value(), !test.issue.has_value());
        if (validated) {
            EXPECT_EQ(*validated, current);
            EXPECT_EQ(editor.issue(), before);  // a pass leaves an earlier issue alone
        } else {
            EXPECT_EQ(editor.issue(), test.issue);
        }
        // Validation judges the values as typed. It must not trim, shorten or normalise the draft
        // or the form, even where it finds fault with them.
        EXPECT_EQ(shown(), current);
        EXPECT_EQ(editor.name(), test.name);
        EXPECT_EQ(editor.topic(), test.topic);
    }
}

TEST_F(LocalPromptEditorControllerTest, NothingIsValidatedWithoutADraftWhileASaveRunsOrWhileQuitting)
{
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    Controller& editor = build();
    // A blank name would fail validation, so it shows whether validation ran at all: an empty
    // result with no issue means that it stopped before looking at the name.
    editor.setName(QStringLiteral(" "));
    EXPECT_EQ(Testing::validatedDraft(editor, true), std::nullopt);  // no draft
    EXPECT_EQ(editor.issue(), std::nullopt);

    ASSERT_TRUE(editor.open(source));
    // Set again because opening the copy filled the form with the name of its source.
    editor.setName(QStringLiteral(" "));
    // Imitates a save under way without involving the recipe store. It is switched back before
    // quitting is tried, so that each state is shown to be enough by itself.
    Testing::setPending(editor, true);
    EXPECT_EQ(Testing::validatedDraft(editor, true), std::nullopt);
    EXPECT_EQ(editor.issue(), std::nullopt);
    Testing::setPending(editor, false);

    editor.prepareForTermination();
    EXPECT_EQ(Testing::validatedDraft(editor, true), std::nullopt);
    EXPECT_EQ(editor.issue(), std::nullopt);
}

// ---- lifetime ----

TEST_F(LocalPromptEditorControllerTest, QuittingWritesTheLatestEditAtOnceAndRefusesLaterOpens)
{
    const RecipeStoreSnapshot first = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    const RecipeStoreSnapshot second = saved(QStringLiteral("Tests"), QStringLiteral("Write tests"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(first));
    ASSERT_TRUE(editor.open(second));
    // The scheduler is not advanced after this, so the edit is still waiting for its debounce when
    // quitting begins.
    retype(*editor.session(), QStringLiteral("Last words"));
    fields.clear();

    // An empty result means that the flush met no storage issue. The file is read straight
    // afterwards, which shows that the write was finished before the call returned.
    EXPECT_EQ(editor.prepareForTermination(), std::nullopt);
    EXPECT_TRUE(editor.isTerminating());
    ASSERT_TRUE(draftInFile(folder));
    EXPECT_EQ(draftInFile(folder)->candidate, QStringLiteral("Last words"));
    EXPECT_FALSE(editor.open(first));
    // The second source was offered before quitting and is still there to be used, so this refusal
    // is due to quitting and not to a missing offer.
    EXPECT_FALSE(editor.replacePendingSource());
    EXPECT_EQ(shown().source, first.revision);

    // Again: flushed once more, announced once; a failing write is reported.
    folder.failing(QStringLiteral("write"), kDraftPath);
    // The session still takes edits after quitting has begun. That is why a second call has to
    // flush again and can report a new failure.
    retype(*editor.session(), QStringLiteral("After quitting"));
    EXPECT_EQ(editor.prepareForTermination(), std::optional(StorageIssue{Operation::Write, Reason::WriteFailed}));
    // Counted since the clear before the first call, so two calls give one announcement.
    EXPECT_EQ(count(Field::IsTerminating), 1);
}

TEST_F(LocalPromptEditorControllerTest, ASessionThatOutlivesItsControllerChangesNothing)
{
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    build();
    ASSERT_TRUE(controller->open(source));
    // Shared ownership lets the session live on without its controller, as it would if a view
    // still held it.
    const std::shared_ptr<LocalPromptEditorSession> kept = controller->session();
    const std::optional<LocalPromptDraft> stored = drafts->draft();
    controller.reset();

    retype(*kept, QStringLiteral("Nobody listens"));
    // Lets any delayed write or posted report come due. With the controller gone, the edit has no
    // way to the store, which must still hold the earlier draft.
    scheduler.advance(1s);
    test::drainPostedEvents();
    EXPECT_EQ(drafts->draft(), stored);
}

// ---- saving as a new saved prompt ----

const QString kSavedNotice = QStringLiteral("Saved revision %1. The local copy and notes are retained.");
// Used when a save succeeds but the draft or form has changed since it was started, so that the
// success is not taken to cover what is on screen now.
const QString kEarlierCompleted =
    QStringLiteral("An earlier save completed. Current edits remain unsaved; inspect library revisions before saving again.");
// The matching text for a failure. It goes into the notice and not into the issue, which is kept
// for the save that belongs to the current screen.
const QString kEarlierFailed =
    QStringLiteral("An earlier save failed. Current edits are retained; inspect library revisions before saving again.");

TEST_F(LocalPromptEditorControllerTest, SavingAsNewCreatesASecondSavedPromptAndKeepsTheDraft)
{
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(source));
    // The CRLF and the trailing space must reach the stored revision byte for byte; prompt text is
    // not trimmed, unlike the name set below.
    retype(*editor.session(), QStringLiteral("Review this\r\nslowly "));
    LocalPromptDraft::Metadata notes;
    notes.sourceY = QStringLiteral("legacy");
    ASSERT_TRUE(editor.session()->updateMetadata(notes));
    // Stored without its outer spaces as "Slow review", while the form keeps what was typed. The
    // two are checked separately further down.
    editor.setName(QStringLiteral("  Slow review "));
    Testing::confirmAppend(editor);

    // True means only that the save was accepted and queued. The outcome arrives with settle, and
    // until then isPending blocks a second save.
    ASSERT_TRUE(editor.saveAsNew());
    EXPECT_TRUE(editor.isPending());
    EXPECT_EQ(editor.confirmation(), std::nullopt);
    EXPECT_FALSE(editor.saveAsNew());  // one save at a time
    settle(*recipes);

    EXPECT_FALSE(editor.isPending());
    EXPECT_EQ(editor.issue(), std::nullopt);
    // The copy is a new prompt, so its numbering starts at 1 whatever the number of its source.
    EXPECT_EQ(editor.notice(), std::optional(kSavedNotice.arg(1)));
    EXPECT_TRUE(editor.savedCurrentGeneration());
    ASSERT_EQ(recipes->recipes().size(), 2u);
    // The list holds the source and the copy in no assumed order, so the copy is found as the one
    // whose id differs.
    const auto copy = std::find_if(recipes->recipes().begin(), recipes->recipes().end(),
                                   [&](const Recipe& recipe) { return recipe.id != source.recipe.id; });
    EXPECT_EQ(copy->name, QStringLiteral("Slow review"));
    EXPECT_EQ(editor.name(), QStringLiteral("  Slow review "));
    // The store's list gives recipes and not their text, so it takes two reads: the summaries for
    // the revision id, then that revision in full. Each needs its own settle before its reply is
    // used.
    test::Reply<std::vector<RecipeRevisionSummary>> listed;
    recipes->loadRevisions(copy->id, listed.callback());
    settle(*recipes);
    ASSERT_EQ(listed.value()->size(), 1u);
    test::Reply<RecipeStoreSnapshot> read;
    recipes->loadRevision(copy->id, listed.value()->front().id, read.callback());
    settle(*recipes);
    const RecipeRevision& stored = read.value()->revision;
    EXPECT_EQ(stored.templateText.toUtf8(), QByteArray("Review this\r\nslowly "));
    // The form's empty topic is stored as no topic, not as an empty string.
    EXPECT_EQ(stored.topic, std::nullopt);
    ASSERT_TRUE(stored.provenance);
    EXPECT_EQ(stored.provenance->sourceKind, QStringLiteral("localEdit"));
    EXPECT_EQ(stored.provenance->revisionID, std::optional(source.revision.id));
    EXPECT_EQ(stored.provenance->revisionLabel, std::optional(QStringLiteral("Revision 1")));
    // The draft and its notes stay, and the source is untouched.
    EXPECT_EQ(drafts->draft(), shown());
    EXPECT_EQ(shown().metadata, notes);
    // Saving as new does not move the base: a later append would still go to the original prompt,
    // not to the copy just made.
    EXPECT_EQ(editor.expectedLatestRevisionID(), std::optional(source.revision.id));

    retype(*editor.session(), QStringLiteral("One more"));
    EXPECT_FALSE(editor.savedCurrentGeneration());
}

// "Save as New Prompt" makes one prompt of what is on screen; pressed again
// it would make an identical second one. Notes are not saved with the
// prompt, so they do not count; the candidate, name and topic do.
TEST_F(LocalPromptEditorControllerTest, ACopySavedAsNewIsNotSavedAgainUntilWhatItSavedChanges)
{
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(source));
    EXPECT_FALSE(editor.isSavedAsNew());
    ASSERT_TRUE(editor.saveAsNew());
    EXPECT_FALSE(editor.isSavedAsNew()) << "not before it is stored";
    settle(*recipes);
    ASSERT_EQ(recipes->recipes().size(), 2u);
    EXPECT_TRUE(editor.isSavedAsNew());

    // Refused without becoming pending, and the success notice stays, since nothing has gone
    // wrong.
    EXPECT_FALSE(editor.saveAsNew());
    EXPECT_FALSE(editor.isPending());
    EXPECT_EQ(editor.notice(), std::optional(kSavedNotice.arg(1)));
    EXPECT_EQ(editor.issue(), std::nullopt);
    LocalPromptDraft::Metadata notes;
    notes.context = QStringLiteral("for me");
    // A change of notes makes savedCurrentGeneration false but leaves isSavedAsNew true, because
    // notes are not part of what was stored. The two answers must not be used for each other.
    ASSERT_TRUE(editor.session()->updateMetadata(notes));
    EXPECT_TRUE(editor.isSavedAsNew());
    EXPECT_FALSE(editor.saveAsNew());
    settle(*recipes);
    EXPECT_EQ(recipes->recipes().size(), 2u);

    // Each row changes one stored value and then puts it back. The answer must become true again,
    // so it rests on comparing contents and not on whether an edit has happened since the save.
    const struct {
        const char* what;
        std::function<void(Controller&)> change;
        std::function<void(Controller&)> undo;
    } cases[] = {
        {"the candidate", [](Controller& c) { retype(*c.session(), QStringLiteral("Review that")); },
         [](Controller& c) { retype(*c.session(), QStringLiteral("Review this")); }},
        {"the name", [](Controller& c) { c.setName(QStringLiteral("Review 2")); },
         [](Controller& c) { c.setName(QStringLiteral("Review")); }},
        {"the topic", [](Controller& c) { c.setTopic(QStringLiteral("code")); },
         [](Controller& c) { c.setTopic(QString()); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        row.change(editor);
        EXPECT_FALSE(editor.isSavedAsNew());
        row.undo(editor);
        EXPECT_TRUE(editor.isSavedAsNew()) << "the same prompt again";
    }

    retype(*editor.session(), QStringLiteral("Review that"));
    ASSERT_TRUE(editor.saveAsNew());
    settle(*recipes);
    // The source, the first copy and now "Review that" make three.
    EXPECT_EQ(recipes->recipes().size(), 3u);
    EXPECT_TRUE(editor.isSavedAsNew());

    // A save that completes after the screen moved on still made its prompt:
    // coming back to what it stored does not offer it again.
    retype(*editor.session(), QStringLiteral("Review more"));
    ASSERT_TRUE(editor.saveAsNew());
    // Typed between the queueing and the settle, so the save stores "Review more" while the screen
    // shows "Review other".
    retype(*editor.session(), QStringLiteral("Review other"));
    settle(*recipes);
    ASSERT_EQ(recipes->recipes().size(), 4u);
    EXPECT_FALSE(editor.isSavedAsNew());
    retype(*editor.session(), QStringLiteral("Review more"));
    // What was stored is remembered even though the save finished after the screen had moved on;
    // returning to that text is recognised without another save.
    EXPECT_TRUE(editor.isSavedAsNew());
    EXPECT_FALSE(editor.saveAsNew());

    // Another copy opened in its place starts unsaved.
    const RecipeStoreSnapshot other = saved(QStringLiteral("Tests"), QStringLiteral("Write tests"));
    // Opening only offers the other prompt. The remembered save goes with the replacement, which
    // installs a new draft.
    ASSERT_TRUE(editor.open(other));
    ASSERT_TRUE(editor.replacePendingSource());
    EXPECT_FALSE(editor.isSavedAsNew());
}

TEST_F(LocalPromptEditorControllerTest, ASaveCompletingAfterTheDraftOrFormMovedOnIsReportedAsAnEarlierSave)
{
    const RecipeStoreSnapshot first = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    const RecipeStoreSnapshot second = saved(QStringLiteral("Tests"), QStringLiteral("Write tests"));
    struct Case {
        const char* why;
        // Runs after the save has been queued and before it completes. Each row changes something
        // different: text, topic, the whole draft, or only a note.
        std::function<void(Controller&)> during;
        bool fails;
        QString notice;
    };
    const std::vector<Case> cases = {
        {"an edit of the candidate, then success",
         [](Controller& c) { retype(*c.session(), QStringLiteral("Typed meanwhile")); }, false, kEarlierCompleted},
        {"a topic, then success", [](Controller& c) { c.setTopic(QStringLiteral("t")); }, false, kEarlierCompleted},
        {"another copy installed, then success",
         [&](Controller& c) {
             ASSERT_TRUE(c.open(second));
             ASSERT_TRUE(c.replacePendingSource());
         },
         false, kEarlierCompleted},
        // Last: a failed write leaves the library's storage failed.
        {"a note, then failure",
         [](Controller& c) {
             LocalPromptDraft::Metadata notes;
             notes.targetX = QStringLiteral("x");
             c.session()->updateMetadata(notes);
         },
         true, kEarlierFailed},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        // The controller goes first, as it uses the draft store that is about to be replaced. The
        // recipe store is kept across rows, so its list grows with each successful save.
        controller.reset();
        folder.erase(kDraftPath);
        openDrafts();
        Controller& editor = build();
        ASSERT_TRUE(editor.open(first));
        if (test.fails) {
            failOn(test::Operation::Create);
        }
        // Taken per row because earlier rows have added prompts: the list starts at 2 and is 5 by
        // the time the last row runs, which adds none.
        const std::size_t before = recipes->recipes().size();
        ASSERT_TRUE(editor.saveAsNew());
        test.during(editor);
        settle(*recipes);

        EXPECT_FALSE(editor.isPending());
        EXPECT_EQ(editor.notice(), std::optional(test.notice));
        // Empty even in the failing row. An issue would read as a verdict on the current text,
        // which is not what the failed save tried to store.
        EXPECT_EQ(editor.issue(), std::nullopt);
        EXPECT_FALSE(editor.savedCurrentGeneration());
        // The prompt was stored in the successful rows, but its revision is not taken up as the
        // saved one for a screen that now shows something else.
        EXPECT_EQ(editor.savedRevisionID(), std::nullopt);
        EXPECT_EQ(recipes->recipes().size(), before + (test.fails ? 0 : 1));
    }
}

TEST_F(LocalPromptEditorControllerTest, ARefusedOrFailedSaveOnScreenSetsTheIssue)
{
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(source));

    editor.setName(QStringLiteral(" \n"));
    // Refused by validation before anything is queued, so the issue is there without a settle.
    EXPECT_FALSE(editor.saveAsNew());
    EXPECT_EQ(editor.issue(), std::optional(RecipeStoreIssue::validation(RecipeValidationIssue::blankName())));
    EXPECT_FALSE(editor.isPending());
    // The refusal is about the name: it goes once a name is typed.
    editor.setName(QStringLiteral("Copy"));
    EXPECT_EQ(editor.issue(), std::nullopt);

    failOn(test::Operation::Create);
    // Accepted, because the values are valid now. The failure happens in the store and is seen
    // only after settle, as an issue, since nothing on screen has changed meanwhile.
    ASSERT_TRUE(editor.saveAsNew());
    settle(*recipes);
    ASSERT_TRUE(editor.issue());
    EXPECT_EQ(editor.issue()->kind(), RecipeStoreIssue::Kind::StorageFailure);
    EXPECT_EQ(editor.notice(), std::nullopt);
    EXPECT_FALSE(editor.isPending());
    // A failed save takes nothing away: the store and the session still hold the same draft.
    EXPECT_EQ(drafts->draft(), shown());
}

// ---- appending as a new revision ----

TEST_F(LocalPromptEditorControllerTest, AConfirmedAppendAddsARevisionAndTheNextOneAppendsAfterIt)
{
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(source));
    editor.setName(QString());  // an append does not need the name
    retype(*editor.session(), QStringLiteral("Review this twice"));

    // Only puts up the question. Nothing is queued until confirm is called with the id of that
    // question.
    ASSERT_TRUE(editor.requestAppend());
    ASSERT_TRUE(editor.confirmation());
    EXPECT_EQ(editor.confirmation()->title, QStringLiteral("Save as New Revision?"));
    // Names the saved prompt from the draft's source, which is why "Review" appears although the
    // name in the form has just been emptied.
    EXPECT_EQ(editor.confirmation()->message,
              QStringLiteral("Append this candidate to \u201CReview\u201D only if the captured latest revision still "
                             "matches. Existing revisions and pinned slots remain unchanged."));
    EXPECT_EQ(editor.confirmation()->actionTitle, QStringLiteral("Confirm New Revision"));
    ASSERT_TRUE(editor.confirm(editor.confirmation()->id));
    EXPECT_TRUE(editor.isPending());
    settle(*recipes);
    // The source is revision 1, so the append becomes 2 and the next one below becomes 3.
    EXPECT_EQ(editor.notice(), std::optional(kSavedNotice.arg(2)));
    ASSERT_TRUE(editor.savedRevisionID());
    // A successful append moves the base to the revision it stored. Without that, the second
    // append would still expect revision 1 and end in a conflict.
    EXPECT_EQ(editor.expectedLatestRevisionID(), editor.savedRevisionID());

    retype(*editor.session(), QStringLiteral("Review this three times"));
    ASSERT_TRUE(editor.requestAppend());
    ASSERT_TRUE(editor.confirm(editor.confirmation()->id));
    settle(*recipes);
    EXPECT_EQ(editor.notice(), std::optional(kSavedNotice.arg(3)));
    EXPECT_EQ(editor.issue(), std::nullopt);
    // Both appends went to the same prompt, so the library still holds one.
    EXPECT_EQ(recipes->recipes().size(), 1u);
}

TEST_F(LocalPromptEditorControllerTest, ARevisionAddedElsewhereIsAConflictUntilTheLatestIsRefreshedAndConfirmed)
{
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(source));
    retype(*editor.session(), QStringLiteral("My version"));
    ASSERT_TRUE(editor.requestAppend());
    // Kept from before the other append, to show that the question stays valid on screen: the
    // conflict is found by the store and not by the controller.
    const Uuid asked = editor.confirmation()->id;

    // Somebody else appends while the confirmation is on screen.
    test::Reply<RecipeAppendResult> elsewhere;
    // Names the source revision as the expected latest, which is still true here, so it is
    // accepted and becomes revision 2. The editor's base is now out of date.
    ASSERT_TRUE(recipes->appendRecipeRevision(source.recipe.id, source.revision.id, QStringLiteral("Their version"), 1,
                                              RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, kNow,
                                              elsewhere.callback()));
    settle(*recipes);
    const RecipeRevision theirs = elsewhere.value()->revision;

    EXPECT_TRUE(editor.confirm(asked));  // the queue took it
    settle(*recipes);
    // The base is left at the old revision after a conflict. Moving it silently would let the next
    // attempt land on top of text that nobody had looked at.
    EXPECT_EQ(editor.issue(), std::optional(RecipeStoreIssue::latestRevisionConflict()));
    EXPECT_EQ(editor.expectedLatestRevisionID(), std::optional(source.revision.id));
    EXPECT_EQ(editor.notice(), std::nullopt);

    // Inspecting shows it without adopting it.
    ASSERT_TRUE(editor.inspectLatest());
    // The read is queued like a save. Inspecting and refreshing share this one slot, so a refresh
    // is refused until settle delivers the answer.
    EXPECT_TRUE(editor.isLoadingLatest());
    EXPECT_FALSE(editor.refreshLatest());  // one read at a time
    settle(*recipes);
    EXPECT_FALSE(editor.isLoadingLatest());
    ASSERT_TRUE(editor.latestSnapshot());
    EXPECT_EQ(editor.latestSnapshot()->revision.id, theirs.id);
    EXPECT_EQ(editor.expectedLatestRevisionID(), std::optional(source.revision.id));

    // A confirmation shown before a refresh goes when the refresh starts.
    ASSERT_TRUE(editor.requestAppend());
    ASSERT_TRUE(editor.refreshLatest());
    EXPECT_EQ(editor.confirmation(), std::nullopt);
    settle(*recipes);
    // Unlike inspecting, a refresh adopts the revision it has read as the new base and clears the
    // conflict. The user must still ask and confirm again.
    EXPECT_EQ(editor.expectedLatestRevisionID(), std::optional(theirs.id));
    EXPECT_EQ(editor.issue(), std::nullopt);
    EXPECT_EQ(editor.notice(),
              std::optional(QStringLiteral("Latest revision refreshed. Confirm Save as New Revision to append after it.")));

    ASSERT_TRUE(editor.requestAppend());
    ASSERT_TRUE(editor.confirm(editor.confirmation()->id));
    settle(*recipes);
    // Revision 1 is the source and 2 the one added elsewhere, so this append becomes 3.
    EXPECT_EQ(editor.notice(), std::optional(kSavedNotice.arg(3)));
    EXPECT_EQ(editor.issue(), std::nullopt);
    // Revision 2 is no longer the latest: the sheet does not go on offering
    // it as the inspected latest beside the new base.
    EXPECT_EQ(editor.latestSnapshot(), std::nullopt);
    EXPECT_EQ(editor.expectedLatestRevisionID(), editor.savedRevisionID());
}

// The status lines tell how the last save went: a conflict of an append is
// not shown beside the success line of the save as new before it.
TEST_F(LocalPromptEditorControllerTest, AFailedSaveIsNeverShownBesideAnEarlierSuccess)
{
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(source));
    retype(*editor.session(), QStringLiteral("My version"));
    editor.setName(QStringLiteral("Mine"));
    ASSERT_TRUE(editor.saveAsNew());
    settle(*recipes);
    ASSERT_TRUE(editor.savedCurrentGeneration());

    test::Reply<RecipeAppendResult> elsewhere;
    // Makes the source's latest revision differ from the editor's base, so that the append below
    // is bound to conflict.
    ASSERT_TRUE(recipes->appendRecipeRevision(source.recipe.id, source.revision.id, QStringLiteral("Their version"), 1,
                                              RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, kNow,
                                              elsewhere.callback()));
    settle(*recipes);
    ASSERT_TRUE(editor.requestAppend());
    // Accepting the append must take down the success of the save before it at once, not only when
    // the new outcome is known.
    ASSERT_TRUE(editor.confirm(editor.confirmation()->id));
    EXPECT_FALSE(editor.savedCurrentGeneration()) << "the new save is under way";
    settle(*recipes);
    EXPECT_EQ(editor.issue(), std::optional(RecipeStoreIssue::latestRevisionConflict()));
    EXPECT_FALSE(editor.savedCurrentGeneration());
    EXPECT_EQ(editor.notice(), std::nullopt);
    EXPECT_TRUE(editor.isSavedAsNew()) << "the prompt it made is still that";
}

TEST_F(LocalPromptEditorControllerTest, AConfirmationIsVoidedByAnythingAcceptedSinceItWasShown)
{
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(source));

    ASSERT_TRUE(editor.requestAppend());
    const Uuid shownID = editor.confirmation()->id;
    // An unknown id is refused and has no side effect, so a stray answer cannot dismiss the
    // question on screen.
    EXPECT_FALSE(editor.confirm(Uuid::generate()));  // another id keeps it
    EXPECT_EQ(editor.confirmation()->id, shownID);
    retype(*editor.session(), QStringLiteral("x"));
    EXPECT_EQ(editor.confirmation(), std::nullopt);
    // The id was the right one a moment ago, but the edit removed its question. This keeps an
    // answer from applying to text that the user was not asked about.
    EXPECT_FALSE(editor.confirm(shownID));
    EXPECT_FALSE(editor.isPending());

    // Quitting keeps the confirmation on screen; cancelling still removes it.
    ASSERT_TRUE(editor.requestAppend());
    const Uuid again = editor.confirmation()->id;
    editor.prepareForTermination();
    EXPECT_FALSE(editor.confirm(again));
    EXPECT_TRUE(editor.confirmation());
    editor.cancelConfirmation(again);
    EXPECT_EQ(editor.confirmation(), std::nullopt);
    settle(*recipes);
    test::Reply<std::vector<RecipeRevisionSummary>> listed;
    recipes->loadRevisions(source.recipe.id, listed.callback());
    settle(*recipes);
    // Only the source revision is listed, so none of the refused confirmations reached the recipe
    // store.
    EXPECT_EQ(listed.value()->size(), 1u);
}

// ---- copying, discarding, resetting and retrying ----

TEST_F(LocalPromptEditorControllerTest, DiscardingDuringALatestReadDropsTheReadsAnswer)
{
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(source));
    editor.setName(QStringLiteral("Kept name"));
    // Leaves a read queued, so its answer is still to come when the copy is discarded.
    ASSERT_TRUE(editor.refreshLatest());

    editor.requestDiscard();
    ASSERT_TRUE(editor.confirmation());
    EXPECT_EQ(editor.confirmation()->title, QStringLiteral("Discard Local Copy?"));
    ASSERT_TRUE(editor.confirm(editor.confirmation()->id));
    EXPECT_FALSE(editor.session());
    EXPECT_FALSE(editor.isLoadingLatest());
    // The id marks which read is being waited for. Clearing it is how the late answer, delivered
    // by the settle below, is recognised as no longer wanted.
    EXPECT_EQ(editor.latestReadID(), std::nullopt);
    EXPECT_EQ(editor.expectedLatestRevisionID(), std::nullopt);
    EXPECT_EQ(drafts->draft(), std::nullopt);
    // Both the store's memory and the file are without a draft straight away, with no debounce to
    // wait for.
    EXPECT_EQ(draftInFile(folder), std::nullopt);
    settle(*recipes);

    EXPECT_EQ(editor.latestSnapshot(), std::nullopt);
    EXPECT_EQ(editor.notice(), std::nullopt);
    // The form keeps its name after a discard. Appending and copying are refused all the same,
    // since they need a draft.
    EXPECT_EQ(editor.name(), QStringLiteral("Kept name"));
    EXPECT_FALSE(editor.requestAppend());
    EXPECT_FALSE(editor.copyCandidate());
    EXPECT_EQ(recipes->recipes().size(), 1u);
}

TEST_F(LocalPromptEditorControllerTest, AWriteProtectedDraftCannotBeDiscardedOnlyResetBehindABackup)
{
    const QByteArray damaged("{\"draft\":");
    folder.put(kDraftPath, damaged);
    // An older backup already in place is what brings up the second question; its bytes differ
    // from the damaged file so that the two can be told apart later.
    folder.put(kDraftPath + QStringLiteral(".recovery"), QByteArray("older backup"));
    ASSERT_TRUE(openDrafts().isWriteProtected());
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(source));
    retype(*editor.session(), QStringLiteral("Kept in memory"));

    // Puts up no question at all for a protected store, because discarding would give up the
    // damaged file without a backup.
    editor.requestDiscard();
    EXPECT_EQ(editor.confirmation(), std::nullopt);

    editor.requestReset();
    ASSERT_TRUE(editor.confirmation());
    EXPECT_EQ(editor.confirmation()->actionTitle, QStringLiteral("Back Up and Reset"));
    // A recovery copy is already there: replacing it is asked separately.
    ASSERT_TRUE(editor.confirm(editor.confirmation()->id));
    ASSERT_TRUE(editor.confirmation());
    EXPECT_EQ(editor.confirmation()->title, QStringLiteral("Replace Existing Recovery Backup?"));
    EXPECT_EQ(editor.storageIssue(), std::optional(StorageIssue{Operation::Reset, Reason::ConfirmationRequired}));
    EXPECT_EQ(folder.file(kDraftPath), damaged);

    // An edit between the two voids the second.
    const Uuid second = editor.confirmation()->id;
    // Voids the second question just as it would an append, so the backup cannot be replaced on
    // the strength of an outdated answer.
    retype(*editor.session(), QStringLiteral("Kept in memory, twice"));
    EXPECT_FALSE(editor.confirm(second));
    EXPECT_EQ(folder.file(kDraftPath), damaged);

    // The whole sequence starts over. The two confirm calls look alike, but each reads the id of
    // the question showing at that moment: first the reset, then the replacement of the backup.
    editor.requestReset();
    ASSERT_TRUE(editor.confirm(editor.confirmation()->id));
    ASSERT_TRUE(editor.confirm(editor.confirmation()->id));
    EXPECT_EQ(editor.confirmation(), std::nullopt);
    EXPECT_EQ(editor.storageIssue(), std::nullopt);
    // The damaged bytes have taken the place of the older backup, and the draft held in memory,
    // with its latest edit, has become the new file.
    EXPECT_EQ(folder.file(kDraftPath + QStringLiteral(".recovery")), damaged);
    ASSERT_TRUE(draftInFile(folder));
    EXPECT_EQ(draftInFile(folder)->candidate, QStringLiteral("Kept in memory, twice"));
    EXPECT_EQ(shown().candidate, QStringLiteral("Kept in memory, twice"));
    EXPECT_FALSE(drafts->isWriteProtected());
}

TEST_F(LocalPromptEditorControllerTest, CopyingAndRetryingTellTheirOutcome)
{
    const RecipeStoreSnapshot source = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(source));
    EXPECT_TRUE(editor.copyCandidate());
    EXPECT_EQ(copied, std::vector<QString>{QStringLiteral("Review this")});
    EXPECT_EQ(editor.notice(), std::optional(QStringLiteral("Candidate copied.")));

    // Retrying the healthy store keeps the session, its form and base.
    const std::shared_ptr<LocalPromptEditorSession> session = editor.session();
    // Differs from the source's name, so a retry that reinstalled the stored draft would be
    // noticed by the name going back to "Review".
    editor.setName(QStringLiteral("Renamed"));
    editor.retryStorage();
    EXPECT_EQ(editor.session(), session);
    EXPECT_EQ(editor.name(), QStringLiteral("Renamed"));
    EXPECT_EQ(editor.storageIssue(), std::nullopt);

    // A second controller over the same stores, with a copier that reports failure. It has a
    // candidate to copy because it installs the stored draft when it is built.
    Controller refusing(*drafts, *recipes, [](const QString&) { return false; }, clock);
    EXPECT_FALSE(refusing.copyCandidate());
    EXPECT_EQ(refusing.notice(), std::optional(QStringLiteral("Copy failed. The draft is retained.")));
}

TEST_F(LocalPromptEditorControllerTest, ReplacingWithThePendingSourceIsConfirmedFirst)
{
    const RecipeStoreSnapshot first = saved(QStringLiteral("Review"), QStringLiteral("Review this"));
    const RecipeStoreSnapshot second = saved(QStringLiteral("Tests"), QStringLiteral("Write tests"));
    Controller& editor = build();
    ASSERT_TRUE(editor.open(first));
    ASSERT_TRUE(editor.open(second));

    editor.requestReplacePendingSource();
    ASSERT_TRUE(editor.confirmation());
    EXPECT_EQ(editor.confirmation()->actionTitle, QStringLiteral("Replace Local Copy"));
    // Asking changes nothing by itself; the first copy stays installed until the question is
    // confirmed.
    EXPECT_EQ(shown().source, first.revision);
    // Another revision opened meanwhile is not what was confirmed.
    const Uuid asked = editor.confirmation()->id;
    const RecipeStoreSnapshot third = saved(QStringLiteral("Docs"), QStringLiteral("Document it"));
    // Changes the pending source from the second prompt to the third. The old answer must not
    // replace the copy with a prompt that the question did not refer to.
    ASSERT_TRUE(editor.open(third));
    EXPECT_FALSE(editor.confirm(asked));
    EXPECT_EQ(shown().source, first.revision);

    editor.requestReplacePendingSource();
    // Confirmed for the third source, so the replacement goes ahead and the offer is used up.
    ASSERT_TRUE(editor.confirm(editor.confirmation()->id));
    EXPECT_EQ(shown().source, third.revision);
    EXPECT_EQ(editor.pendingSource(), std::nullopt);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
